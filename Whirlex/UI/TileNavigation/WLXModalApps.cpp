/*
 * Lets one entitled client at a time ask for an application to be brought to the front, and
 * follows that application until its launch fails or it exits. A start message passes from accept
 * to startModalAppWithBundleIdentifier, which returns to the clock face, asks for the lock
 * assertion and creates a manager that launches the application. The manager reports through its
 * blocks, and failure or exit leads to finished(), which drops the assertion and the manager. The
 * state has no lock and the events and deferred blocks run on the main queue, so all calls belong
 * there.
 */
#include "Whirlex/UI/TileNavigation/WLXModalApps.h"

#include <fmt/format.h>

#include <chrono>

#include "HandrosSystemShell/Workspace/HDRSHLApplicationsManager.h"
#include "HandrosSystemShell/Workspace/HDRSHLWorkspace.h"
#include "HandrosSystemShell/Workspace/HDRSHLWorkspaceTransactions.h"
#include "Whirlex/Backlight/WLXShellBacklight.h"
#include "Whirlex/UI/TileNavigation/WLXNavigationRequest.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/qpc/Connection.h"
#include "kestros/wlx/WLXPI.h"

namespace whirlex {

using namespace kestros;
using namespace kestros::qpc;

// ---- manager ----

WLXModalAppManager::~WLXModalAppManager() {
    for (auto& t : tokens_) notify::NotificationCenter::defaultCenter().removeObserver(t);
}

void WLXModalAppManager::invalidate() {
    for (auto& t : tokens_) notify::NotificationCenter::defaultCenter().removeObserver(t);
    tokens_.clear();
    bundleID.clear();
    activatedBlock = firstActivatedBlock = deactivatedBlock = exitedBlock = nullptr;
    initialTransactionComplete_ = initialActivationComplete_ = false;
}

void WLXModalAppManager::launch() {
    // A launch refused at once fails inside this call, and the failure may drop the owner's reference.
    auto keepAlive = shared_from_this();
    auto request = WLXNavigationRequest::navigationRequest(
        WLXNavigationLocationApplication, false,
        plist::Value::dictionary({{WLXNavigationRequestBundleIdentifierKey, bundleID},
                                  {WLXNavigationRequestCanRunDuringGuidelKey, true}}));
    auto nav = std::dynamic_pointer_cast<HDRSHLTransaction>(
        WLXNavigationHandler::sharedInstance()->transactionForHandlingNavigationRequest(request, nullptr));
    auto app = HDRSHLApplicationsManager::sharedInstance().applicationWithBundleIdentifier(bundleID);
    // The observers, the transaction blocks and the timer hold the manager weakly: once the
    // service lets go of it, they find nothing and do nothing.
    std::weak_ptr<WLXModalAppManager> weakSelf = shared_from_this();
    auto& center = notify::NotificationCenter::defaultCenter();
    tokens_.push_back(center.addObserver(kHDRSHLWorkspaceApplicationExitedNotification, nullptr,
                                         [weakSelf](const notify::Notification& n) {
                                             if (auto self = weakSelf.lock()) self->didExit(n);
                                         }));
    tokens_.push_back(center.addObserver(kHDRSHLApplicationActivationStateDidChange, nullptr,
                                         [weakSelf](const notify::Notification& n) {
                                             if (auto self = weakSelf.lock()) self->activationStateDidChange(n.object);
                                         }));
    // An unknown application never reports an open error; the time-out below ends it.
    if (app && nav) {
        app->setFlagForActivationSetting(false, WLXActivationSettingSuspended);
        app->setWatchdogExtension(20.0);
        // The workspace's own factory: the setup application gets its setup variant, and a refused
        // launch answers its error code through the result block and yields none.
        auto activate = HDRSHLActivateAppTransaction::create(app, HDRSHLActionSet{}, [weakSelf](int64_t code) {
            auto self = weakSelf.lock();
            if (!self || code == 0 || self->settled_) return;
            self->settled_ = true;
            if (self->failedBlock) self->failedBlock();
        });
        // The transaction may complete before or after the application becomes active. The first
        // activation is reported by whichever comes second: here if the activation was first,
        // otherwise in activationStateDidChange.
        if (activate) activate->setCompletionBlock([weakSelf](bool) {
            auto self = weakSelf.lock();
            if (!self) return;
            self->initialTransactionComplete_ = true;
            if (self->initialActivationComplete_) {
                self->settled_ = true;
                if (self->firstActivatedBlock) self->firstActivatedBlock();
                if (self->activatedBlock) self->activatedBlock();
            }
        });
        if (activate)
            nav->setTransactionContextObject(std::any(scene::TransactionPtr(activate)), WLXTransactionActivateAppTransactionKey);
        WLXNavigationHandler::executeOrAppendTransaction(nav, fmt::format("activate modal app {}", bundleID));
    }
    // Armed even when no transaction could be made, so that such a launch also reaches
    // failedBlock.
    dispatch::Queue::main()->after(std::chrono::duration_cast<time::Duration>(std::chrono::duration<double>(kLaunchTimeoutSeconds)),
                                   [weakSelf] {
                                       if (auto self = weakSelf.lock()) self->launchTimedOut();
                                   });
}

void WLXModalAppManager::launchTimedOut() {
    if (settled_) return;
    settled_ = true;
    KESTROS_LOG(log::kNotice, "Modal application {} did not come to the front in {} s; giving it up", bundleID,
                kLaunchTimeoutSeconds);
    if (failedBlock) failedBlock();
}

void WLXModalAppManager::didExit(const notify::Notification& n) {
    auto id = n.userInfo.getString(kHDRSHLWorkspaceApplicationToKey);
    if (!id || bundleID.empty() || *id != bundleID) return;
    // Settles the launch as well: an exit after 5 s is reported as an exit, and the time-out at 30
    // s then stays quiet.
    settled_ = true;
    if (exitedBlock) exitedBlock();
}

void WLXModalAppManager::activationStateDidChange(const void* object) {
    auto app = HDRSHLApplicationsManager::sharedInstance().applicationWithBundleIdentifier(bundleID);
    // The notification's object is compared by address only and never used as an application.
    if (!app || app.get() != object) return;
    // State 3 leads to the activation blocks; any other state counts as a deactivation, even
    // before the first activation.
    if (app->activationState() == 3) {
        if (!initialActivationComplete_) {
            // If the transaction is still running, only the flag below is set, and the completion
            // block in launch() calls both activation blocks later. If it is done,
            // firstActivatedBlock runs here, followed by activatedBlock; later activations reach
            // activatedBlock alone.
            if (initialTransactionComplete_) {
                settled_ = true;
                if (firstActivatedBlock) firstActivatedBlock();
            }
            initialActivationComplete_ = true;
        }
        if (!initialTransactionComplete_) return;
        if (activatedBlock) activatedBlock();
    } else if (deactivatedBlock) {
        deactivatedBlock();
    }
}

// ---- service ----

WLXModalAppService::~WLXModalAppService() {
    if (listener_) qpc_connection_cancel(listener_);
    if (connection_) qpc_connection_cancel(connection_);
}

void WLXModalAppService::start() {
    // A second call would empty the list of modal applications and put another listener in place
    // of the first.
    if (started_) return;
    started_ = true;
    modalApps_.clear();
    listener_ = qpc_connection_create_mach_service(WLXSModalAppServiceMachServiceName, dispatch::Queue::main(),
                                                   QPC_CONNECTION_MACH_SERVICE_LISTENER);
    if (!listener_) {
        KESTROS_LOG(log::kErr, "cannot serve {}", WLXSModalAppServiceMachServiceName);
        return;
    }
    qpc_connection_set_event_handler(listener_, [](qpc_object_t peer) {
        if (qpc_get_type(peer) != QPC_TYPE_CONNECTION) return;
        if (exists()) sharedInstance()->accept(peer);
    });
    qpc_connection_resume(listener_);
}

void WLXModalAppService::accept(const qpc_connection_t& connection) {
    auto value = qpc_connection_copy_entitlement_value(connection, WLXSModalAppServiceEntitlement);
    // Boolean true or a non-zero integer counts; a missing value or another type, such as a
    // string, refuses the client.
    bool entitled = value && ((qpc_get_type(value) == QPC_TYPE_BOOL && qpc_bool_get_value(value)) ||
                              (qpc_get_type(value) == QPC_TYPE_INT64 && qpc_int64_get_value(value) != 0));
    if (!entitled) {
        // Every refusal names its client.
        auto peer = Connection::from(connection);
        const std::string program = peer ? peer->peer().program : std::string();
        KESTROS_LOG(log::kNotice, "Modal app service: refusing pid {} ({}) without {}", qpc_connection_get_pid(connection),
                    program.empty() ? "unknown program" : program, WLXSModalAppServiceEntitlement);
        qpc_connection_cancel(connection);
        return;
    }
    // A new client takes the place of the last one. The same connection accepted again must not be
    // cancelled.
    if (connection_ && connection_ != connection) qpc_connection_cancel(connection_);
    connection_ = connection;
    std::weak_ptr<Object> weakConnection = connection;
    qpc_connection_set_event_handler(connection, [weakConnection](qpc_object_t event) {
        if (!exists()) return;
        auto self = sharedInstance();
        if (qpc_get_type(event) == QPC_TYPE_ERROR) {
            // The client went away or was interrupted: the application keeps running, unguarded.
            self->releaseAssertion();
            return;
        }
        if (qpc_get_type(event) != QPC_TYPE_DICTIONARY) return;
        const char* message = qpc_dictionary_get_string(event, kWLXSModalAppServiceMessageKey);
        const char* id = qpc_dictionary_get_string(event, kWLXSModalAppServiceBundleIdentifierKey);
        // A missing or different message, or a missing or empty id, drops the event and leaves the
        // connection open.
        if (!message || std::string(message) != kWLXSModalAppServiceStartMessage || !id || !*id) {
            KESTROS_LOG(log::kNotice, "WLXModalAppService: dropping a malformed message");
            return;
        }
        // Copied, because id points to text obtained from the event, and the block below runs
        // after this handler has returned.
        std::string bundle = id;
        dispatch::Queue::main()->async([bundle] {
            if (exists()) sharedInstance()->startModalAppWithBundleIdentifier(bundle);
        });
    });
    qpc_connection_resume(connection);
}

// An id stays listed after its application has finished, so WLXUIApplicationLaunchTracker goes on
// leaving it out.
bool WLXModalAppService::isModalApp(const std::string& id) const {
    return std::find(modalApps_.begin(), modalApps_.end(), id) != modalApps_.end();
}

void WLXModalAppService::startModalAppWithBundleIdentifier(const std::string& bundleIdentifier) {
    // A request made during a launch or a run is dropped, without an answer to the client.
    if (isModalAppRunning()) return;
    // The return to the clock face is handed over before the launch, so the navigation to the
    // application comes after it.
    auto clock = WLXNavigationRequest::navigationRequest(
        WLXNavigationLocationClockFace, true, plist::Value::dictionary({{WLXNavigationRequestDismissAllAlertsKey, false}}));
    WLXNavigationHandler::executeOrAppendTransaction(
        WLXNavigationHandler::sharedInstance()->transactionForHandlingNavigationRequest(clock, nullptr, true),
        "ReturnToClockFace");
    // Asked for before launch(): if the launch fails at once, the release queued by finished()
    // comes after this, and the assertion does not stay behind.
    takeAssertion();
    manager_ = std::make_shared<WLXModalAppManager>();
    manager_->bundleID = bundleIdentifier;
    modalApps_.push_back(bundleIdentifier);
    manager_->firstActivatedBlock = [bundleIdentifier] {
        wlx::WLXPIUsageMetering::logAppActivation(bundleIdentifier, "WLXModalAppService");
    };
    // Each activation counts as the wearer's interaction: the screen does not dim under it.
    manager_->activatedBlock = [] { WLXShellBacklight::tickleUserInteraction(); };
    manager_->failedBlock = [] {
        if (exists()) sharedInstance()->finished();
    };
    manager_->exitedBlock = [] {
        wlx::WLXPIUsageMetering::popUILayer(300);
        if (exists()) sharedInstance()->finished();
    };
    // Comes last: launch() can fail before it returns, which calls failedBlock and finished() and
    // empties manager_, so nothing may use manager_ after this.
    manager_->launch();
}

// Reached from failed launches and from exits. Once manager_ is empty, isModalAppRunning() is
// false and a new request is accepted.
void WLXModalAppService::finished() {
    releaseAssertion();
    // The manager may be the caller: keep it until this turn of the main queue is over.
    auto keep = std::move(manager_);
    manager_ = nullptr;
    // The block does nothing but hold the last reference; without it the manager, and the block of
    // it that is running now, could be destroyed under their caller.
    dispatch::Queue::main()->async([keep] {});
}

// Taken and released on a later turn of the main queue, in the order asked.
void WLXModalAppService::takeAssertion() {
    dispatch::Queue::main()->async([] {
        if (!exists()) return;
        auto self = sharedInstance();
        // Held once and not counted: a second request keeps the existing assertion, and a single
        // release ends it.
        if (!self->lockAssertion_) self->lockAssertion_ = std::make_unique<WLXDeviceLockDisableAssertion>(0, "WLXModalAppService");
    });
}

void WLXModalAppService::releaseAssertion() {
    dispatch::Queue::main()->async([] {
        if (exists()) sharedInstance()->lockAssertion_.reset();
    });
}

bool WLXModalAppService::isModalAppRunning() const { return manager_ != nullptr; }

}  // namespace whirlex
