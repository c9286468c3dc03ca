#pragma once

// The glance service other programs reach: each call goes to the glance manager or the glance
// alert provider. Only entitled clients are served: the calls put glances on screen, change
// install states and warm apps.

#include <memory>
#include <mutex>
#include <vector>

#include "Whirlex/Launch/WLXSharedComponent.h"
#include "kestros/qpc/Interface.h"
#include "kestros/wlx/WLXSGlanceService.h"

namespace whirlex {

class WLXGlanceServiceServer : public WLXSharedComponent<WLXGlanceServiceServer>,
                               public kestros::qpc::ListenerDelegate,
                               public kestros::wlx::WLXSGlanceServiceServerExportedInterface,
                               public std::enable_shared_from_this<WLXGlanceServiceServer> {
public:
    static constexpr const char* kComponentName = "WLXGlanceServiceServer";
    static std::shared_ptr<WLXGlanceServiceServer> sharedGlanceServiceServer() { return sharedInstance(); }
    ~WLXGlanceServiceServer() override;

    bool shouldAcceptNewConnection(kestros::qpc::ObjectListener& listener,
                                   const kestros::qpc::ObjectConnection::Ptr& connection) override;

    void hasMaximumNumberOfActiveGlances(std::function<void(bool)> completion) override;
    void isVantleKitGlanceWithIdentifierActive(std::string identifier, std::function<void(bool)> completion) override;
    void updateInstallStateForVantleKitGlanceWithIdentifier(std::string identifier, uint64_t installState) override;
    void displayGlanceWithVantleKitIdentifier(std::string identifier,
                                              std::function<void(bool, kestros::plist::Value)> completion) override;
    void dismissGlanceWithVantleKitIdentifier(std::string identifier) override;
    void preheatGlanceWithVantleKitIdentifiers(std::vector<std::string> identifiers,
                                               std::function<void(bool, kestros::plist::Value)> completion) override;

    size_t clientConnectionCount() const;
    bool isListening() const { return listener_ != nullptr; }

private:
    friend class WLXSharedComponent<WLXGlanceServiceServer>;
    WLXGlanceServiceServer() = default;
    void didCreate();
    void removeClientConnection(const kestros::qpc::ObjectConnection::Ptr& connection);

    mutable std::mutex m_;
    std::vector<kestros::qpc::ObjectConnection::Ptr> clientConnections_;
    kestros::qpc::ObjectListener::Ptr listener_;
};

}  // namespace whirlex
