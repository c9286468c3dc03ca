#pragma once

// Keeps the display blanked when the screen turns on until the application in front has drawn
// its fresh content: an application that enabled synchronisation is told prepareForUnblank: while
// the service holds blanking assertion 10 of the backlight, and the display unblanks at its
// readyForUnblank:, at a change of the front application, or after 1.5 s. One connection per
// process.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Whirlex/Launch/WLXSharedComponent.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/qpc/Interface.h"
#include "kestros/wlx/WLXSBacklightServices.h"

namespace whirlex {

class WLXUnblankingSynchronizationService;

class WLXUnblankingSynchronizationConnection : public kestros::wlx::WLXUnblankingSynchronizationServerInterface {
public:
    WLXUnblankingSynchronizationConnection(int32_t pid, std::weak_ptr<WLXUnblankingSynchronizationService> service);
    ~WLXUnblankingSynchronizationConnection() override;
    void enableUnblankingSynchronization(bool enabled) override;
    void readyForUnblank(uint32_t unblankingID) override;

    int32_t pid() const { return pid_; }
    bool enabled() const { return enabled_; }
    const std::shared_ptr<kestros::qpc::ObjectConnection>& connection() const { return connection_; }
    void setConnection(std::shared_ptr<kestros::qpc::ObjectConnection> c) { connection_ = std::move(c); }

private:
    bool enabled_ = false;
    int32_t pid_;
    std::shared_ptr<kestros::qpc::ObjectConnection> connection_;
    std::weak_ptr<WLXUnblankingSynchronizationService> service_;
};

class WLXUnblankingSynchronizationService : public WLXSharedComponent<WLXUnblankingSynchronizationService>,
                                            public kestros::qpc::ListenerDelegate,
                                            public std::enable_shared_from_this<WLXUnblankingSynchronizationService> {
public:
    static constexpr const char* kComponentName = "WLXUnblankingSynchronizationService";
    static constexpr uint32_t kBlankingReason = 10;
    static constexpr double kBlankingSeconds = 1.5;

    struct FrontApplication {
        std::string displayIdentifier;
        int32_t pid = 0;
    };
    // The workspace's top active or activating application (tests replace the answer).
    static void setFrontApplicationQuery(std::function<std::optional<FrontApplication>()> query);

    ~WLXUnblankingSynchronizationService();
    bool shouldAcceptNewConnection(kestros::qpc::ObjectListener& listener,
                                   const kestros::qpc::ObjectConnection::Ptr& connection) override;

    void enableUnblankingSynchronizationForConnection(bool enabled, WLXUnblankingSynchronizationConnection& record);
    void readyForUnblankForConnection(uint32_t unblankingID, WLXUnblankingSynchronizationConnection& record);

    uint32_t unblankingID() const;
    int32_t blankingAssertionPid() const;
    bool isEnabled(int32_t pid) const;

private:
    friend class WLXSharedComponent<WLXUnblankingSynchronizationService>;
    WLXUnblankingSynchronizationService() = default;
    void didCreate();
    void noteBacklightWillBeOn();
    void prepareToUnblank();
    void takeUnblankingAssertionAndSendPrepareToUnblankToConnection(const std::shared_ptr<kestros::qpc::ObjectConnection>& c,
                                                                    int32_t pid, const std::string& application);
    void takeUnblankingAssertionForPid(int32_t pid);
    void releaseBlankingAssertion();
    void blankingAssertionTimedOut();
    void notifyOfBlankingTimeout(int32_t pid);
    void handleAppLifeCycleEvent();
    void removeConnection(const std::shared_ptr<kestros::qpc::ObjectConnection>& c);
    std::shared_ptr<kestros::qpc::ObjectConnection> enabledConnectionOf(int32_t pid) const;
    std::string connectionsDescription() const;

    mutable std::recursive_mutex lock_;
    uint32_t unblankingID_ = 0;
    std::set<int32_t> enabledUnblankingPids_;
    int32_t blankingAssertionPid_ = 0;
    std::shared_ptr<kestros::qpc::ObjectListener> listener_;
    std::map<int32_t, std::shared_ptr<WLXUnblankingSynchronizationConnection>> connectionsByPid_;
    std::vector<kestros::notify::ObserverToken> observers_;
};

}  // namespace whirlex
