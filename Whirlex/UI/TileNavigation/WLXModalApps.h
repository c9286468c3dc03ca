#pragma once

// Modal applications: the shell brings an application to the front on behalf of an entitled
// client process and follows it until its process exits, keeping the device from passcode-locking
// meanwhile. A launch that never reports back is given up after a time-out, so the service cannot
// be left believing an application runs.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Whirlex/Backlight/WLXPowerServices.h"
#include "Whirlex/Launch/WLXSharedComponent.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/qpc/Api.h"
#include "kestros/wlx/WLXSConstants.h"

namespace whirlex {

using kestros::wlx::kWLXSModalAppServiceBundleIdentifierKey;
using kestros::wlx::kWLXSModalAppServiceMessageKey;
using kestros::wlx::kWLXSModalAppServiceStartMessage;
using kestros::wlx::WLXSModalAppServiceEntitlement;
using kestros::wlx::WLXSModalAppServiceMachServiceName;

class WLXModalAppManager : public std::enable_shared_from_this<WLXModalAppManager> {
public:
    using Block = std::function<void()>;
    ~WLXModalAppManager();
    std::string bundleID;
    Block failedBlock, firstActivatedBlock, activatedBlock, deactivatedBlock, exitedBlock;
    // Without a first activation, a failure or an exit within this time the launch counts as failed.
    static constexpr double kLaunchTimeoutSeconds = 30;

    void launch();
    void invalidate();

private:
    void activationStateDidChange(const void* application);
    void didExit(const kestros::notify::Notification& n);
    void launchTimedOut();
    bool initialTransactionComplete_ = false;
    bool initialActivationComplete_ = false;
    bool settled_ = false;
    std::vector<kestros::notify::ObserverToken> tokens_;
};

class WLXModalAppService : public WLXSharedComponent<WLXModalAppService> {
public:
    static constexpr const char* kComponentName = "WLXModalAppService";
    void start();
    bool isStarted() const { return started_; }
    // Main queue only.
    bool isModalAppRunning() const;
    bool isModalApp(const std::string& bundleIdentifier) const;
    bool holdsLockAssertion() const { return lockAssertion_ != nullptr; }
    const std::shared_ptr<WLXModalAppManager>& modalAppManager() const { return manager_; }
    // The QPC message, on the main queue.
    void startModalAppWithBundleIdentifier(const std::string& bundleIdentifier);
    ~WLXModalAppService();

private:
    friend class WLXSharedComponent<WLXModalAppService>;
    WLXModalAppService() = default;
    void accept(const kestros::qpc::qpc_connection_t& connection);
    void takeAssertion();
    void releaseAssertion();
    void finished();

    bool started_ = false;
    kestros::qpc::qpc_connection_t listener_;
    kestros::qpc::qpc_connection_t connection_;
    std::unique_ptr<WLXDeviceLockDisableAssertion> lockAssertion_;
    std::vector<std::string> modalApps_;
    std::shared_ptr<WLXModalAppManager> manager_;
};

}  // namespace whirlex
