#pragma once

// Navigation: every change of what the shell's screen shows is a request for a location, handed
// to the process-wide handler. The handler asks the root handler (the application object) when
// the workspace's queue reaches the request, so it is judged against the views as they are then.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "HandrosSystemShell/Workspace/HDRSHLApplication.h"
#include "HandrosSystemShell/Workspace/HDRSHLTransaction.h"
#include "Whirlex/Launch/WLXSharedComponent.h"
#include "kestros/plist/Value.h"
#include "kestros/ui/ViewController.h"

namespace whirlex {

inline constexpr const char* WLXNavigationLocationAppLauncher = "appLauncher";
inline constexpr const char* WLXNavigationLocationClockFace = "clockFace";
inline constexpr const char* WLXNavigationLocationNotificationCenter = "notificationCenter";
inline constexpr const char* WLXNavigationLocationGlance = "atAGlance";
inline constexpr const char* WLXNavigationLocationApplication = "application";
inline constexpr const char* WLXNavigationLocationWhirlex = "Whirlex";

// User-info keys.
inline constexpr const char* WLXNavigationRequestBundleIdentifierKey = "bundleIdentifier";
inline constexpr const char* WLXNavigationRequestLaunchAppReasonKey = "launchAppReason";
inline constexpr const char* WLXNavigationRequestInteractiveKey = "interactive";
inline constexpr const char* WLXNavigationRequestStartKey = "start";
inline constexpr const char* WLXNavigationRequestEndKey = "end";
inline constexpr const char* WLXNavigationRequestCenterClockThenZoomKey = "centerClockThenZoom";
inline constexpr const char* WLXNavigationRequestDismissAllAlertsKey = "dismissAllAlerts";
inline constexpr const char* WLXNavigationRequestAppExitedKey = "appExited";
inline constexpr const char* WLXNavigationRequestLaunchAppWithURLKey = "launchAppWithURL";
inline constexpr const char* WLXNavigationRequestLaunchAppAnnotationKey = "launchAppAnnotation";
inline constexpr const char* WLXNavigationRequestCanRunDuringGuidelKey = "WLXNavigationRequestCanRunDuringGuidelKey";

// Transaction context keys (each is its own value).
inline constexpr const char* WLXTransactionNavigationRequestKey = "WLXTransactionNavigationRequestKey";
inline constexpr const char* WLXTransactionActivateAppTransactionKey = "WLXTransactionActivateAppTransactionKey";
inline constexpr const char* WLXTransactionActivateShellTransactionKey = "WLXTransactionActivateShellTransactionKey";
inline constexpr const char* WLXTransactionSuspendAppTransactionKey = "WLXTransactionSuspendAppTransactionKey";
inline constexpr const char* WLXTransactionAppExitedTransactionKey = "WLXTransactionAppExitedTransactionKey";

// Launch reasons of this layer.
inline constexpr int64_t WLXLaunchReasonDoubleCrown = 2;
inline constexpr int64_t WLXLaunchReasonSticky = 8;
// Activation setting numbers of the application records.
inline constexpr uint32_t WLXActivationSettingSuspended = 2;
inline constexpr uint32_t WLXActivationSettingURL = 4;
inline constexpr uint32_t WLXActivationSettingAnnotation = 27;
inline constexpr uint32_t WLXActivationSettingReason = 46;

class WLXNavigationRequest;
using WLXNavigationRequestPtr = std::shared_ptr<WLXNavigationRequest>;

class WLXNavigationRequest {
public:
    static WLXNavigationRequestPtr navigationRequest(std::optional<std::string> location, bool animated = false,
                                                     std::optional<kestros::plist::Value> userInfo = std::nullopt);
    // A voice-assistant request carries only its task (an opaque value of the assistant).
    static WLXNavigationRequestPtr navigationRequestWithVeloraTask(kestros::plist::Value task);

    bool animated() const { return animated_; }
    const std::optional<std::string>& navigationLocation() const { return location_; }
    bool isLocation(const char* location) const { return location_ && *location_ == location; }
    const std::optional<kestros::plist::Value>& userInfo() const { return userInfo_; }
    const std::optional<kestros::plist::Value>& veloraTask() const { return veloraTask_; }

    const kestros::plist::Value* userInfoValue(const char* key) const;
    std::optional<std::string> userInfoString(const char* key) const;
    // Present and true (a number counts by its truth).
    std::optional<bool> userInfoBool(const char* key) const;

    bool isActivationRequest() const { return userInfoValue(WLXNavigationRequestBundleIdentifierKey) != nullptr; }
    std::optional<std::string> bundleIdentifier() const { return userInfoString(WLXNavigationRequestBundleIdentifierKey); }
    // The installed application the request names, or none.
    HDRSHLApplicationPtr application() const;

    std::string description() const;

private:
    bool animated_ = false;
    std::optional<std::string> location_;
    std::optional<kestros::plist::Value> userInfo_;
    std::optional<kestros::plist::Value> veloraTask_;
};

// Whatever answers navigation requests. An adopter that answers nothing of its own answers as
// the application object does as root: it hands the request to the root view controller and
// wraps the result in a context switch, refusing while setup runs what may not run then.
class WLXNavigationHandling {
public:
    virtual ~WLXNavigationHandling() = default;
    virtual bool canHandleNavigationRequest(const WLXNavigationRequestPtr& request);
    virtual kestros::scene::TransactionPtr transactionForHandlingNavigationRequest(const WLXNavigationRequestPtr& request);
};

// Resolves a request when it begins: the block's transaction becomes its child.
class WLXNavigationHandlerDeferredTransaction : public HDRSHLTransaction {
public:
    explicit WLXNavigationHandlerDeferredTransaction(std::function<kestros::scene::TransactionPtr()> block)
        : block_(std::move(block)) {}
    std::string className() const override { return "WLXNavigationHandlerDeferredTransaction"; }

protected:
    void _begin() override;

private:
    std::function<kestros::scene::TransactionPtr()> block_;
};

// Runs a block in transaction order in place of a view change.
class WLXNavigationHandlerTransaction : public HDRSHLTransaction {
public:
    static std::shared_ptr<WLXNavigationHandlerTransaction> transactionWithBlock(std::function<void()> block);
    explicit WLXNavigationHandlerTransaction(std::function<void()> block) : block_(std::move(block)) {}
    std::string className() const override { return "WLXNavigationHandlerTransaction"; }

protected:
    void _begin() override;

private:
    std::function<void()> block_;
};

// Makes the controller first responder unless it already is in the chain that starts at its
// window's first responder (a child of it may hold first-responder status).
bool WLXIsInResponderChain(const kestros::ui::ViewController& vc);
void WLXBecomeFirstResponderIfNotAlreadyInResponderChain(kestros::ui::ViewController& vc);

// Base of the view controllers that take part in navigation; they opt in by overriding.
class WLXNavigableViewController : public kestros::ui::ViewController, public WLXNavigationHandling {
public:
    // Both log what they did in the navigation category.
    bool becomeFirstResponder() override;
    bool resignFirstResponder() override;
    bool canHandleNavigationRequest(const WLXNavigationRequestPtr&) override { return false; }
    kestros::scene::TransactionPtr transactionForHandlingNavigationRequest(const WLXNavigationRequestPtr&) override {
        return nullptr;
    }
    virtual void handleNavigationRequest(const WLXNavigationRequestPtr&) {}
    bool canBecomeFirstResponder() const override { return true; }
    void viewDidAppear(bool animated) override;
};

class WLXNavigationHandler : public WLXSharedComponent<WLXNavigationHandler> {
public:
    static constexpr const char* kComponentName = "WLXNavigationHandler";
    using Completion = std::function<void(bool success)>;

    void setRootHandler(std::weak_ptr<WLXNavigationHandling> handler) { root_ = std::move(handler); }
    std::shared_ptr<WLXNavigationHandling> rootHandler() const { return root_.lock(); }

    // Queues the request on the main workspace ("NavigationTransaction").
    void handleNavigationRequest(const WLXNavigationRequestPtr& request, Completion completion = nullptr);
    // The deferred transaction, for the caller to queue or to add as a child.
    kestros::scene::TransactionPtr transactionForHandlingNavigationRequest(const WLXNavigationRequestPtr& request,
                                                                           Completion completion);
    // Not deferred: resolved now (none when nobody handles the request).
    kestros::scene::TransactionPtr transactionForHandlingNavigationRequest(const WLXNavigationRequestPtr& request,
                                                                           Completion completion, bool willBeDeferred);

    // Hands a transaction to the main workspace; the workspace runs one at a time in this order.
    static void executeOrAppendTransaction(const kestros::scene::TransactionPtr& transaction, const std::string& name);

    // The application object's setup question (true: setup runs or should run).
    static void setSetupRunningQuery(std::function<bool()> query);
    static bool isSetupRunningOrShouldBeRunning();
    // The device-setup application's identifier (the application object's answer).
    static void setSetupApplicationBundleIdentifier(std::string id);
    static bool isSetupApplication(const std::string& bundleIdentifier);

private:
    friend class WLXSharedComponent<WLXNavigationHandler>;
    WLXNavigationHandler() = default;
    // Plug-ins reach navigation through the service made with the handler.
    void didCreate();
    void logNavigationRequest(const WLXNavigationRequestPtr& request);
    std::weak_ptr<WLXNavigationHandling> root_;
};

}  // namespace whirlex
