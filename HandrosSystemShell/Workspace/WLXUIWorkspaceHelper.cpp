/*
 * Wraps workspace switches in navigation requests and announces activations. Each transactionFor
 * method picks a location and passes its transaction to navigate(), which obtains the navigation's
 * transaction and may store the workspace's one in it under a key. The exit case instead attaches
 * its transaction as a child. Separately, the workspace callbacks log, observe the activation and
 * post notifications as it proceeds.
 */
#include "HandrosSystemShell/Workspace/WLXUIWorkspaceHelper.h"


#include "HandrosSystemShell/Workspace/HDRSHLWorkspaceTransactions.h"
#include "Whirlex/Backlight/WLXShellBacklight.h"
#include "Whirlex/UI/TileNavigation/WLXNavigationRequest.h"
#include "kestros/log/Log.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/wlx/WLXLogging.h"

using kestros::plist::Value;
using namespace whirlex;

namespace {

// The navigation's transaction with the workspace's transaction kept in its context.
kestros::scene::TransactionPtr navigate(const char* location, bool animated, std::optional<Value> userInfo,
                                        const kestros::scene::TransactionPtr& workspaceTransaction, const char* key) {
    auto request = WLXNavigationRequest::navigationRequest(std::string(location), animated, std::move(userInfo));
    auto t = WLXNavigationHandler::sharedInstance()->transactionForHandlingNavigationRequest(request, nullptr);
    // The context object is stored only when the result is an HDRSHLTransaction and a key was
    // given; a null result fails the cast and is returned as it is.
    if (auto shell = std::dynamic_pointer_cast<HDRSHLTransaction>(t); shell && key)
        shell->setTransactionContextObject(std::any(workspaceTransaction), key);
    return t;
}

}  // namespace

// Follows the backlight at the moment of the call, so a request made while it is off is not
// animated.
bool WLXUIWorkspaceHelper::wantsAnimatedNavigationRequests() { return WLXShellBacklight::isOn(); }

kestros::scene::TransactionPtr WLXUIWorkspaceHelper::transactionForActivateAppTransaction(
    const std::shared_ptr<HDRSHLActivateAppTransaction>& activation) {
    const auto& app = activation->activatingApplication();
    std::string bundle = app ? app->bundleIdentifier() : std::string();
    bool animated = wantsAnimatedNavigationRequests();
    const auto& url = activation->url();
    // rfind with position 0 can match only at the start, so "test:run" qualifies and "app:test:"
    // does not.
    if (url && url->rfind("test:", 0) == 0) {
        // Test launches of the shell itself need no navigation; others go without animation.
        if (bundle == "com.quillon.Whirlex") return activation;
        animated = false;
    }
    return navigate(WLXNavigationLocationApplication, animated,
                    Value::dictionary({{WLXNavigationRequestBundleIdentifierKey, Value(bundle)}}), activation,
                    WLXTransactionActivateAppTransactionKey);
}

kestros::scene::TransactionPtr WLXUIWorkspaceHelper::transactionForActivateShellTransaction(
    const std::shared_ptr<HDRSHLActivateShellTransaction>& t) {
    return navigate(WLXNavigationLocationWhirlex, wantsAnimatedNavigationRequests(), std::nullopt, t,
                    WLXTransactionActivateShellTransactionKey);
}

kestros::scene::TransactionPtr WLXUIWorkspaceHelper::transactionForSuspendAppTransaction(
    const std::shared_ptr<HDRSHLSuspendAppTransaction>& t) {
    return navigate(WLXNavigationLocationWhirlex, wantsAnimatedNavigationRequests(), std::nullopt, t,
                    WLXTransactionSuspendAppTransactionKey);
}

kestros::scene::TransactionPtr WLXUIWorkspaceHelper::transactionForAppExitedTransaction(
    const std::shared_ptr<HDRSHLAppExitedTransaction>& exit) {
    kestros::plist::Dictionary info;
    info.set(WLXNavigationRequestAppExitedKey, Value(true));
    const auto& app = exit->exitingApplication();
    // Setup applications are marked so that the navigation after their exit may run while setup is
    // in progress; for others the key is left out rather than set to false.
    if (app && WLXNavigationHandler::isSetupApplication(app->bundleIdentifier()))
        info.set(WLXNavigationRequestCanRunDuringGuidelKey, Value(true));
    // No context key is passed, because the exit transaction is attached as a child below. The
    // navigation is never animated here, whatever the backlight's state.
    auto t = navigate(WLXNavigationLocationWhirlex, false, Value(std::move(info)), exit, nullptr);
    // The clean-up runs inside the navigation.
    if (t) t->addChildTransaction(exit);
    // Without a navigation the exit transaction itself is returned, so that the caller still has
    // the clean-up to run.
    return t ? t : exit;
}

void WLXUIWorkspaceHelper::workspaceWillActivateApplication(HDRSHLWorkspace&, const HDRSHLApplicationPtr& app,
                                                            kestros::scene::Transaction& transaction, bool) {
    // This registration is what leads to transactionDidComplete() and its notification. It uses
    // shared_from_this(), so the helper must be owned by a shared pointer.
    transaction.addObserver(shared_from_this());
    WLXLOG(kestros::wlx::WLXLogCategory::kGeneral, 2, "Workspace will activate application: {}",
           app ? app->bundleIdentifier() : std::string());
}

// Posts the suspend notification at once and, unlike the application case, does not observe the
// transaction, so no activation notification follows from here.
void WLXUIWorkspaceHelper::workspaceWillActivateSystemApplicationWithTransaction(HDRSHLWorkspace&, kestros::scene::Transaction&) {
    WLXLOG(kestros::wlx::WLXLogCategory::kGeneral, 2, "Will show system application");
    kestros::notify::NotificationCenter::defaultCenter().post(kWLXApplicationWillSuspendNotification);
}

// Posts the activation notification on completion without looking at the outcome. The transaction
// is the notification's object, and the user info carries only its description as text.
void WLXUIWorkspaceHelper::transactionDidComplete(kestros::scene::Transaction& transaction) {
    WLXLOG(kestros::wlx::WLXLogCategory::kGeneral, 2, "Activation transaction did complete");
    kestros::notify::NotificationCenter::defaultCenter().post(
        kWLXApplicationDidActivateNotification, &transaction,
        Value::dictionary({{kWLXUIWorkspaceHelperTransaction, Value(transaction.description())}}));
}
