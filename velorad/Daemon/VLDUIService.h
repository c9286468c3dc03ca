#pragma once

// The service for user-interface commands, one per connected client: it hands each command of its
// domains to that client. Its delegate (the command centre) decides when the hand-over runs.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "velorad/Daemon/VLDService.h"

class VLDCommandCenterRequestDelegate;
class VLDUIService;

class VLDUIServiceDelegate {
public:
    virtual ~VLDUIServiceDelegate() = default;
    // Runs the hand-over now or later, on the delegate's queue.
    virtual void UIServiceExecuteCommandHandler(VLDUIService& service, std::function<void()> handler) = 0;
};

class VLDUIService : public VLDService {
public:
    explicit VLDUIService(std::weak_ptr<VLDCommandCenterRequestDelegate> requestDelegate);
    static std::shared_ptr<VLDUIService> initWithRequestDelegate(std::weak_ptr<VLDCommandCenterRequestDelegate> d) {
        return std::make_shared<VLDUIService>(std::move(d));
    }

    // "com.quillon.velora.uiservice.<client's address>": two clients, two services.
    std::string identifier() const override { return identifier_; }
    // The client it stands for; the command centre finds a client's service by it.
    std::shared_ptr<VLDCommandCenterRequestDelegate> handle() const { return requestDelegate_.lock(); }
    const void* handleAddress() const { return handleAddress_; }
    // The user-interface, glance, phone, setting, messages, guidance and content-shelf groups.
    std::vector<std::string> domains() const override;
    std::vector<std::string> commandsForDomain(const std::string& domain) const override;
    bool implementsCommand(const std::string&, const std::string&) const override { return true; }
    void setDelegate(std::weak_ptr<VLDUIServiceDelegate> delegate) { delegate_ = std::move(delegate); }
    std::shared_ptr<VLDUIServiceDelegate> delegate() const { return delegate_.lock(); }

    void handleCommand(const kestros::vco::AceObjectPtr& command, const std::string& domain, Reply reply) override;

private:
    // Held weakly: the client's connection owns the client, and its end removes this service.
    std::weak_ptr<VLDCommandCenterRequestDelegate> requestDelegate_;
    const void* handleAddress_;
    std::string identifier_;
    std::weak_ptr<VLDUIServiceDelegate> delegate_;
};
