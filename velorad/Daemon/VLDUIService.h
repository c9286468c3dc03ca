#pragma once

// The service for user-interface commands: it hands each command to the client of the request
// that the command belongs to. Its delegate (the command centre) decides when the hand-over runs.

#include <functional>
#include <memory>
#include <string>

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

    // "com.quillon.velora.uiservice.<address>": one per client.
    std::string identifier() const override;
    std::shared_ptr<VLDCommandCenterRequestDelegate> handle() const { return requestDelegate_.lock(); }
    void setDelegate(std::weak_ptr<VLDUIServiceDelegate> delegate) { delegate_ = std::move(delegate); }
    std::shared_ptr<VLDUIServiceDelegate> delegate() const { return delegate_.lock(); }

    void handleCommand(const kestros::vco::AceObjectPtr& command, const std::string& domain, Reply reply) override;

private:
    std::weak_ptr<VLDCommandCenterRequestDelegate> requestDelegate_;
    std::weak_ptr<VLDUIServiceDelegate> delegate_;
};
