/*
 * Runs the daemon's request state on one serial queue: clients connect, start, cancel and roll
 * back requests, and commands go from here to the server session, to local services or to a
 * client's UI. Most public calls capture their arguments and a weak handle, hop to the queue and
 * continue in an underscore-named twin there. The session, speech manager, service registry and
 * caches are built on first use by accessors. Starting a request replaces the request delegate,
 * which cancels the running request, then the speech delegate, which may have to wait for a
 * capture to end, and then sends. When no client, delegate, sync or call is left, a delayed step
 * cancels the session.
 */
#include "velorad/Daemon/VLDCommandCenter.h"
#include "velorad/Domains/VLDGenericIntent.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "kestros/af/AFAggregator.h"
#include "kestros/af/AFConstants.h"
#include "kestros/af/AFLog.h"
#include "kestros/af/AFPreferences.h"
#include "kestros/base/Singleton.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/notify/Notify.h"
#include "kestros/prefs/ManagedConfiguration.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/qpc/Api.h"
#include "kestros/time/Clock.h"
#include "kestros/af/AFAnalytics.h"
#include "kestros/af/AFDevice.h"
#include "velorad/Connection/VLDConnectionMetrics.h"
#include "velorad/Connection/VLDConnectionMetricsUtilities.h"
#include "velorad/Daemon/AFRequestInfoVeloraAce.h"
#include "velorad/Daemon/VLDAccount.h"
#include "velorad/Daemon/VLDAnalyticsMetricsUtilities.h"
#include "velorad/Daemon/VLDClientConnection.h"
#include "velorad/Connection/VLDPeerStreamConnection.h"
#include "velorad/Daemon/VLDDaemon.h"
#include "velorad/Daemon/VLDDiagnosticsManager.h"
#include "velorad/Daemon/VLDCommandCenterClient.h"
#include "velorad/Daemon/VLDMotionManager.h"
#include "velorad/Daemon/VLDOfflineVCOMetricsManager.h"
#include "velorad/Daemon/VLDPreferences.h"
#include "velorad/Daemon/VLDRemoteRequestHelper.h"
#include "velorad/Daemon/VLDDomainObjectCache.h"
#include "velorad/Daemon/VLDResultObjectCache.h"
#include "velorad/Daemon/VLDService.h"
#include "velorad/Daemon/VLDServiceManager.h"
#include "velorad/Domains/VLDServiceConnection.h"
#include "velorad/Daemon/VLDSharedInstance.h"
#include "velorad/Daemon/VLDSystemService.h"
#include "velorad/Domains/VLDAceDomainSignalRequestHandler.h"
#include "velorad/Domains/VLDBuiltInServices.h"
#include "velorad/Daemon/VLDUtilities.h"
#include "velorad/Domains/VLDDezuzuzuzAataManager.h"
#include "velorad/Peer/VLDSharedDataConnection.h"
#include "velorad/Session/VLDRequestStatistics.h"
#include "velorad/Session/VLDRetryManager.h"
#include "velorad/Session/VLDSession.h"
#include "velorad/Session/VLDVCOExtensions.h"
#include "velorad/Speech/VLDSpeechManager.h"

using kestros::af::AFLog;
using kestros::af::AFLogContext;
using kestros::dispatch::Priority;
using kestros::dispatch::Queue;
using namespace kestros::vco;

namespace {

constexpr uint32_t kTraceDefrost = 0x2b1004b0;
constexpr uint32_t kTracePreheat = 0x2b1004b4;

// Speech request failures the command centre reports itself.
constexpr int64_t kAFSpeechRequestInterruptedErrorCode = 209;

// Handed to a speech delegate that loses its place: as a recording failure while audio is still
// being captured, or as a recognition failure when a dictation command was under way.
kestros::Error interruptedError() { return kestros::Error(kestros::af::kAFAssistantErrorDomain, kAFSpeechRequestInterruptedErrorCode); }

// Turns fractional seconds into the nanoseconds the queue's timers take, cutting whatever lies
// below one nanosecond. Half of the 16 second idle delay, 8.0, becomes 8,000,000,000 ns.
std::chrono::nanoseconds seconds(double s) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(s));
}

// The session is cancelled after this much idle time; the wrist device keeps it longer, because
// opening it again costs it more.
double idleShutdownDelay() { return VLDIsPeltoDevice() ? 60.0 : 16.0; }

}  // namespace

// Hands out one process-wide speech manager, built on demand. The singleton reset drops just the
// shared reference: whoever still holds the old manager keeps it alive, while the next call here
// builds a new one.
std::shared_ptr<VLDSpeechManager> VLDSharedSpeechManager(bool preheat) {
    static std::once_flag once;
    static std::mutex lock;
    static std::shared_ptr<VLDSpeechManager> shared;
    // The reset hook is registered once, although the manager itself can be dropped and rebuilt
    // many times; tying the two together would register another hook after each reset.
    std::call_once(once, [] {
        kestros::registerSingletonReset([] {
            std::lock_guard l(lock);
            shared.reset();
        });
    });
    std::shared_ptr<VLDSpeechManager> manager;
    {
        std::lock_guard l(lock);
        if (!shared) shared = std::make_shared<VLDSpeechManager>();
        manager = shared;
    }
    // Done after the lock is released, on the local copy, so a slow preheat does not hold up other
    // threads asking for the manager and a reset in the meantime cannot pull it away.
    if (preheat) manager->preheat();
    return manager;
}

VLDCommandCenter& VLDCommandCenter::sharedCommandCenter() {
    return VLDSharedInstance<VLDCommandCenter>::get([] { return new VLDCommandCenter(); });
}

// Asking for the queue goes through the shared instance, so the command centre exists, with its
// listeners registered, by the time a caller has the queue.
kestros::dispatch::QueuePtr VLDCommandCenter::sharedQueue() { return sharedCommandCenter()._queue; }

// Sets up the queue, the weak handle and the change listeners, and leaves the collaborators to
// their accessors. Work that needs those accessors is queued rather than done here, because they
// assert that they run on the queue. The queue has to exist before the blocks and notification
// handlers below are given it.
VLDCommandCenter::VLDCommandCenter()
    : _queue(Queue::createSerial("VLDCommandCenterQueue", Queue::global(Priority::UserInteractive))),
      // Not an owner: it only lends out weak handles, which expire with this object.
      self_(this, [](VLDCommandCenter*) {}) {
    requestEffectiveStartTime_ = 0;
    if (VLDIsPeltoDevice()) {
        auto& preferences = kestros::af::RIVevodazuvud::sharedPreferences();
        if (preferences.assistantIsEnabled() || preferences.dictationIsEnabled()) {
            std::weak_ptr<VLDCommandCenter> weak = self_;
            // The weak handle makes this block do nothing if the object is gone before its turn
            // comes. It is queued ahead of the two checks below, so on this device the
            // collaborators are built before those checks run.
            _queue->async([weak] {
                auto self = weak.lock();
                if (!self) return;
                // Get everything a first request needs going before one comes.
                self->_speechManager()->preheat();
                self->_speechManager()->endSession();
                self->_session()->eagerlyFetchDezuzuzuzAata();
                self->_session()->preheatAndMakeQuiet(false);
                self->_locationManager();
                self->_serviceManager()->preheat();
                self->_requestStatistics();
                // Comes last, once the accessors have built what they need. Without a shared root
                // queue the queue stays on the user-interactive global queue it was created on.
                if (auto root = VLDGetSharedRootQueue()) self->_queue->setTarget(root);
            });
        }
    }
    {
        std::weak_ptr<VLDCommandCenter> weak = self_;
        // The first check is queued by hand, because the notification registered below tells of
        // later changes and not of the state at start.
        _queue->async([weak] {
            if (auto self = weak.lock()) self->_activityContinuationIsAllowedFlagMayHaveChanged();
        });
        // The handler is delivered on the queue, as
        // _activityContinuationIsAllowedFlagMayHaveChanged asserts. The token is kept so that the
        // destructor can cancel the registration.
        kestros::notify::notify_register_dispatch(kestros::prefs::mdm::kEffectiveSettingsChangedNotification, &profileToken_,
                                                  _queue, [weak](int) {
                                                      if (auto self = weak.lock())
                                                          self->_activityContinuationIsAllowedFlagMayHaveChanged();
                                                  });
    }
    {
        // The server is read from the assistant's preferences, which another process (the simulated
        // world's server, a developer's tool) may change while the daemon runs.
        std::weak_ptr<VLDCommandCenter> weak = self_;
        _queue->async([weak] {
            if (auto self = weak.lock()) self->_serverPreferencesMayHaveChanged();
        });
        const std::string changed = kestros::prefs::changeNotificationName(kestros::af::kInternalPreferencesDomain);
        kestros::notify::notify_register_dispatch(changed.c_str(), &serverPreferencesToken_, _queue, [weak](int) {
            if (auto self = weak.lock()) self->_serverPreferencesMayHaveChanged();
        });
    }
    // A weak reference, so the analytics service does not keep this object alive. The destructor
    // takes it back if it is still the one installed.
    VLDAnalyticsService::sharedService()->setEventsHandler(std::weak_ptr<VLDAnalyticsServiceEventsHandler>(self_));
}

// Works from the outside in: listeners that could call in are cancelled first, then the
// collaborators are let go on the queue where they are used, and last it waits for blocks that had
// already locked the handle. That wait is skipped when destruction happens on the queue, since the
// block running there may itself hold the handle and the loop would not end.
VLDCommandCenter::~VLDCommandCenter() {
    // The instance is never destroyed at exit, so the services it asks here are still there.
    auto analytics = VLDAnalyticsService::sharedService();
    // Compared first, so that a handler installed later by somebody else is not removed along with
    // this one.
    if (analytics->eventsHandler().get() == static_cast<VLDAnalyticsServiceEventsHandler*>(this))
        analytics->setEventsHandler({});
    // A token of -1 marks a registration that does not exist, and cancelling is skipped for it.
    if (profileToken_ != -1) kestros::notify::notify_cancel(profileToken_);
    if (serverPreferencesToken_ != -1) kestros::notify::notify_cancel(serverPreferencesToken_);
    // After a shutdown the session was cancelled already and the stopped queue runs nothing
    // any more: only the links back to this object are cut.
    const bool shutDown = shutDown_;
    const bool onQueue = _queue->isCurrent();
    // A weak copy is taken now because self_ itself is reset during the teardown; this copy is
    // what the loop at the end watches.
    const std::weak_ptr<VLDCommandCenter> handle = self_;
    // The delegate links are cut before the session is cancelled, so its cancellation has no way
    // to call back into an object being destroyed. Nothing here uses the accessors, which would
    // build a collaborator just to tear it down.
    auto tearDown = [this, shutDown] {
        if (session_) {
            session_->setDelegate({});
            if (!shutDown) session_->cancel();
        }
        if (speechManager_) speechManager_->setDelegate({});
        _context_reset();
        if (locationManager_) locationManager_->setDelegate({});
        // After a shutdown this runs off the stopped queue: stop the observer directly.
        if (auto observer = std::exchange(callObserver_, nullptr)) observer->stopObservingCallStateWithCompletion(nullptr);
        // Blocks queued behind this one, those of the session's cancellation among them, find the
        // handle expired rather than a command centre on its way out.
        self_.reset();
    };
    // A sync would wait for itself when already on the queue, and for good when the queue is
    // suspended after a shutdown. In both cases the teardown runs right here; otherwise it takes
    // its turn behind the blocks queued earlier.
    if (onQueue || shutDown)
        tearDown();
    else
        _queue->sync(tearDown);
    // A block on another thread that took the handle before it expired still uses this object.
    if (!onQueue)
        while (!handle.expired()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// ---- what the daemon object and its listeners call -----------------------------------------------

void VLDCommandCenter::preheatWithStyle(int64_t style) {
    // The style decides two things separately. Styles 0 and 1 create and preheat the speech
    // manager, 2 creates it without preheating, 3 leaves it alone. Style 1 makes the session
    // preheat quiet, the others do not. The speech part runs on the calling thread, which
    // VLDSharedSpeechManager allows through its own lock; the session part has to go to the queue.
    if (style != 3) {
        AFLog(6, AFLogContext::Daemon, "Preheating speech manager");
        VLDSharedSpeechManager(style != 2);
    }
    std::weak_ptr<VLDCommandCenter> weak = self_;
    _queue->async([weak, style] {
        if (auto self = weak.lock()) self->_preheatWithStyle(style);
    });
}

void VLDCommandCenter::_preheatWithStyle(int64_t style) {
    _queue->assertCurrent();
    kestros::metrics::tracePoint(kTracePreheat);
    AFLog(6, AFLogContext::Daemon, "{} {}", __func__, style);
    // Kept for lastPreheatStyle(), which reports the style of the latest preheat that reached the
    // queue and not of one still waiting its turn.
    lastPreheatStyle_ = style;
    _session()->preheatAndMakeQuiet(style == 1);
}

// The location manager is confined to the queue, so the assertion is taken there. The completion
// goes along to the manager, which decides when to call it.
void VLDCommandCenter::acquireLocationInUseAssertionForReason(const std::string& reason, std::function<void()> completion) {
    _queue->async([this, reason, completion = std::move(completion)] {
        _locationManager()->acquireLocationInUseAssertionForReason(reason, completion);
    });
}

void VLDCommandCenter::releaseLocationInUseAssertionForReason(const std::string& reason) {
    _queue->async([this, reason] { _locationManager()->releaseLocationInUseAssertionForReason(reason); });
}

void VLDCommandCenter::clientConnected(const std::shared_ptr<VLDClientConnection>& client) {
    std::weak_ptr<VLDCommandCenter> weak = self_;
    // Held strongly under its client interface until the block has run, so a connection released
    // by its listener in the meantime is still registered.
    std::shared_ptr<VLDCommandCenterClient> c = client;
    _queue->async([weak, c] {
        if (auto self = weak.lock()) self->_clientConnected(c);
    });
}

void VLDCommandCenter::clientDisconnected(const std::shared_ptr<VLDClientConnection>& client) {
    std::weak_ptr<VLDCommandCenter> weak = self_;
    // The strong reference matters more here than on connecting: _clientDisconnected finds the
    // client's UI service by the client's address, which must not be reused by a new object before
    // the block runs.
    std::shared_ptr<VLDCommandCenterClient> c = client;
    _queue->async([weak, c] {
        if (auto self = weak.lock()) self->_clientDisconnected(c);
    });
}

// The pointer serves as an identity and is not dereferenced, so the object may be gone when the
// block runs. It is compared with what VLDDelegateIdentity yields, so callers must pass the
// address of the complete object and not that of one of its base classes.
void VLDCommandCenter::removeDelegate(const void* delegate) {
    std::weak_ptr<VLDCommandCenter> weak = self_;
    _queue->async([weak, delegate] {
        if (auto self = weak.lock()) self->_removeDelegate(delegate);
    });
}

// Ends the session and stops the queue before the process exits, and blocks the caller for at most
// one second. Call it from another thread: on the queue itself the block could not start until the
// wait had given up.
void VLDCommandCenter::prepareForShutdown() {
    kestros::dispatch::Group group;
    auto queue = _queue;
    group.async(_queue, [this, queue, group]() mutable {
        AFLog(6, AFLogContext::Daemon, "Canceling session for shutdown");
        // Stopping the call observer finishes through a completion, so the group is entered a
        // second time; otherwise the wait below would end as soon as the block returned.
        if (callObserver_) {
            group.enter();
            _stopObserveringCallState([group]() mutable { group.leave(); });
        }
        // Synchronously: the queue is suspended next, so a reset left for a later block would never finish.
        if (session_) session_->cancelSynchronously();
        // Nothing queued after this runs again: the process is about to exit.
        shutDown_ = true;
        // The block that suspends the queue still runs to its end, while blocks behind it stay
        // where they are. From here on a sync on this queue would not come back, which is why the
        // destructor looks at shutDown_ before using one.
        queue->suspend();
    });
    // Time running out is logged and nothing more: shutdown goes on whether or not the session and
    // the call observer have finished.
    if (!group.wait(std::chrono::seconds(1))) AFLog(4, AFLogContext::Daemon, "Command center did not prepare for shutdown in time");
}

void VLDCommandCenter::setSyncVerificationNeededAndFullReportNeededShouldPostNotification(bool fullReportNeeded,
                                                                                           bool shouldPostNotification) {
    std::weak_ptr<VLDCommandCenter> weak = self_;
    _queue->async([weak, fullReportNeeded, shouldPostNotification] {
        if (auto self = weak.lock())
            self->_sync_setSyncVerificationNeededAndFullReportNeededShouldPostNotification(fullReportNeeded,
                                                                                          shouldPostNotification);
    });
}

// Compares the active account's host with the one last seen. The first reading, against an empty
// knownServer_, is stored and logged but clears nothing. Going later from one host to another
// drops the session and the account, provided an account had been loaded; without one there is
// nothing tied to the old host.
void VLDCommandCenter::_serverPreferencesMayHaveChanged() {
    _queue->assertCurrent();
    // The daemon writes this domain too; only a change of the server counts (the first reading,
    // at start, is logged as one).
    kestros::af::AFInternalPreferencesSynchronize();
    const std::string server = VLDAccount::activeAccount()->hostname();
    if (server == knownServer_) return;
    // Has to be worked out before the next line overwrites knownServer_, or the first reading
    // would look like a change.
    const bool changed = !knownServer_.empty();
    knownServer_ = server;
    AFLog(5, AFLogContext::Daemon, "The assistant's server is now {}", server);
    // The session and its connection belong to the old server; the next request starts afresh.
    if (changed && account_) _clearAccount();
}

// The last value is an optional kept in shared preferences code, so it can be empty. Empty equals
// neither YES nor NO, and the first check therefore posts a change whatever the current value is.
void VLDCommandCenter::_activityContinuationIsAllowedFlagMayHaveChanged() {
    _queue->assertCurrent();
    const auto last = kestros::af::_RIVevodazuvudLastObservedValueOfActivityContinuationIsAllowedFlag();
    const bool current = VLDIsActivityContinuationAllowed();
    if (last == current) return;
    AFLog(6, AFLogContext::Daemon,
          "Activity continuation allowed flag changed (from {} to {}); posting shared data did change notification",
          last ? (*last ? "YES" : "NO") : "(null)", current ? "YES" : "NO");
    // Recorded before the notification goes out, so that a further check finds both values equal
    // and does not post again.
    kestros::af::_RIVevodazuvudSetLastObservedValueOfActivityContinuationIsAllowedFlag(current);
    kestros::notify::NotificationCenter::defaultCenter().post(VLDSharedDataDidChangeNotification);
}

// Gives 0 or 1, because a single current client is tracked and a new one takes the place of the
// old. The sync makes the caller wait behind the blocks already queued, so a connect queued just
// before is counted.
size_t VLDCommandCenter::connectedClientCount() const {
    size_t n = 0;
    _queue->sync([&] { n = currentClient_ ? 1 : 0; });
    return n;
}

// Empty until a preheat block has run on the queue.
std::optional<int64_t> VLDCommandCenter::lastPreheatStyle() const {
    std::optional<int64_t> s;
    _queue->sync([&] { s = lastPreheatStyle_; });
    return s;
}

// The cast is needed because the accessor builds the location manager on first use, so even a
// plain count may create it.
size_t VLDCommandCenter::locationInUseAssertionCount() const {
    size_t n = 0;
    _queue->sync([&] { n = const_cast<VLDCommandCenter*>(this)->_locationManager()->locationInUseAssertionCount(); });
    return n;
}

// ---- collaborators -------------------------------------------------------------------------------

const std::shared_ptr<VLDSession>& VLDCommandCenter::_session() {
    // Built on first use with the account that is active then, and on the same queue, so its
    // delegate calls fit the state here. What comes back is a reference to the field itself: a
    // caller that keeps it across _cancelSession sees it become null. Copy the pointer when it
    // must outlast such a call.
    _queue->assertCurrent();
    if (!session_) {
        session_ = VLDSession::initOnQueue(_queue, _account());
        session_->setDelegate(std::weak_ptr<VLDSessionDelegate>(self_));
    }
    return session_;
}

// Borrows the process-wide manager instead of owning one, and names this object as its delegate at
// first use. The request group is created at the same moment, so code that has obtained the
// manager this way also has the group.
const std::shared_ptr<VLDSpeechManager>& VLDCommandCenter::_speechManager() {
    _queue->assertCurrent();
    if (!speechManager_) {
        speechManager_ = VLDSharedSpeechManager(false);
        speechRequestGroup_.emplace();
        speechManager_->setDelegate(std::weak_ptr<VLDSpeechManagerDelegate>(self_));
    }
    return speechManager_;
}

// The account is read once and then kept. A change of the active account shows after _clearAccount
// has reset the field and the next use loads it again.
const std::shared_ptr<VLDAccount>& VLDCommandCenter::_account() {
    _queue->assertCurrent();
    if (!account_) account_ = VLDAccount::activeAccount();
    return account_;
}

// Builds the registry at first use and fills it in one go. The field is set before the services
// are added, so a nested call to this accessor returns the registry under construction and does
// not start a second one. Services get weak handles, since the registry belongs to this object and
// strong ones would form a cycle.
const std::shared_ptr<VLDServiceManager>& VLDCommandCenter::_serviceManager() {
    _queue->assertCurrent();
    if (!serviceManager_) {
        serviceManager_ = std::make_shared<VLDServiceManager>();
        // Plug-in services answer on this queue and reach this command centre.
        auto plugIns = std::make_shared<VLDPlugInEnvironment>();
        plugIns->targetQueue = _queue;
        plugIns->commandCenter = VLDCommandCenterForPlugIns(std::weak_ptr<VLDCommandCenter>(self_));
        serviceManager_->setPlugInEnvironment(plugIns);
        // The commands the command centre handles itself reach it through the registry like any other.
        serviceManager_->addService(std::make_shared<VLDSystemService>(std::weak_ptr<VLDCommandCenter>(self_)));
        serviceManager_->addService(std::make_shared<VLDTwitterService>());
        serviceManager_->addService(std::make_shared<VLDDomiloService>());
        // Apps opened for a request report their outcomes from their own processes: those of a
        // generic intent on every device, those of the wrist device's own domains besides.
        if (!punchoutOutcomeListener_)
            punchoutOutcomeListener_ = kestros::af::AFVeloraPunchoutOutcomeListener::listen(punchoutOutcomeProcessResolver_);
        // Created apart from the simpler services because its request handler needs wiring to this
        // object, which has to be done before the service is registered and can be asked for.
        auto intents = VLDGenericIntentService::create();
        intents->setAppLaunchPreparer(_taskServiceAppLaunchPreparer());
        // An app's task-completion metrics name the request that was running when the app was
        // asked, not whichever runs when it answers.
        if (auto handler = std::dynamic_pointer_cast<VLDGenericIntentRequestHandler>(intents->requestHandler())) {
            std::weak_ptr<VLDCommandCenter> weak = self_;
            // Reads the identifier through currentRequestAceId(), which takes a lock and not the
            // queue, so the handler may ask from whatever thread it is on. With the command centre
            // gone the answer is empty.
            handler->setCurrentRequestIdReader([weak]() -> std::optional<std::string> {
                auto self = weak.lock();
                return self ? self->currentRequestAceId() : std::nullopt;
            });
            // Goes through the public recordVCOMetrics, which hops to the queue, so an app's late
            // answer need not arrive there.
            handler->setMetricsRecorder([weak](std::shared_ptr<VCOMetrics> metrics) {
                if (auto self = weak.lock()) self->recordVCOMetrics(std::move(metrics));
            });
            handler->setTaskmasterDelegate(std::weak_ptr<kestros::af::AFVeloraTaskmasterDelegate>(self_));
        }
        serviceManager_->addService(intents);
        _registerDomainSignalServiceWithServiceManager(*serviceManager_);
        if (VLDIsPeltoDevice()) _registerPeltoServicesWithServiceManager(*serviceManager_);
    }
    return serviceManager_;
}

// Registers a service for one command of the system group. When the signal names a domain, the
// handler calls preheatServicesForDomain, which queues the work, so services of that domain warm
// up in a later block and not inside the handling of the signal.
void VLDCommandCenter::_registerDomainSignalServiceWithServiceManager(VLDServiceManager& manager) {
    std::weak_ptr<VLDCommandCenter> weak = self_;
    auto handler = std::make_shared<VLDAceDomainSignalRequestHandler>([weak](const std::string& domain) {
        if (auto self = weak.lock()) self->preheatServicesForDomain(domain);
    });
    auto service = VLDVeloraTaskService::initWithCommandType(
        VLDServiceCommandType::initWithDomainName(VCOSystemGroupIdentifier, VCOAceDomainSignalClassIdentifier),
        std::make_shared<VLDAcePassthroughRequestTransformer>(), std::make_shared<VLDAcePassthroughResponseTransformer>(),
        std::move(handler));
    service->setAppLaunchPreparer(_taskServiceAppLaunchPreparer());
    manager.addService(service);
}

// Created on this object's queue with this object as its weak delegate. _cancelSession and
// _requestDidEnd go through here as well, so either of them can be what creates the manager.
const std::shared_ptr<VLDLocationManager>& VLDCommandCenter::_locationManager() {
    _queue->assertCurrent();
    if (!locationManager_) {
        locationManager_ = VLDLocationManager::initWithSerialQueue(_queue);
        locationManager_->setDelegate(std::weak_ptr<VLDLocationManagerDelegate>(self_));
    }
    return locationManager_;
}

const std::shared_ptr<VLDDiagnosticsManager>& VLDCommandCenter::_diagnosticsManager() {
    _queue->assertCurrent();
    if (!diagnosticsManager_) diagnosticsManager_ = VLDDiagnosticsManager::initWithQueue(_queue);
    return diagnosticsManager_;
}

// Installs the service whose callbacks are listened to, or none for null. The old one loses its
// delegate first, so a service that has been replaced no longer reaches this object, although it
// may stay in the registry until its own client disconnects.
void VLDCommandCenter::_setUIService(std::shared_ptr<VLDUIService> service) {
    _queue->assertCurrent();
    if (uiService_) uiService_->setDelegate({});
    uiService_ = std::move(service);
    if (uiService_) uiService_->setDelegate(std::weak_ptr<VLDUIServiceDelegate>(self_));
}

// Runs a UI command's handler on the queue, but holds it back while a speech recognition group
// exists, so that the handler does not overtake recognition results still being processed. A null
// handler is logged and dropped.
void VLDCommandCenter::UIServiceExecuteCommandHandler(VLDUIService&, std::function<void()> handler) {
    if (!handler) {
        AFLog(4, AFLogContext::Daemon, "{} called with nil command handler; returning", __func__);
        return;
    }
    std::weak_ptr<VLDCommandCenter> weak = self_;
    _queue->async([weak, handler = std::move(handler)] {
        auto self = weak.lock();
        if (!self) return;
        if (self->speechRecognitionGroup_) {
            AFLog(6, AFLogContext::Daemon,
                  "{} speech recognition processing may be active; waiting to finish UI command handling until it completes",
                  "UIServiceExecuteCommandHandler");
            // Notify puts the handler on the same queue once the group is empty, so both ways out
            // of this method run it there. If the group is already empty, the handler is simply
            // queued.
            self->speechRecognitionGroup_->notify(self->_queue, handler);
            return;
        }
        handler();
    });
}

// Writes an accessor for a collaborator that needs no arguments, delegate or wiring: assert the
// queue, create on first use, return the field. A collaborator that needs more than a default
// constructor gets an accessor written out like those above.
#define VLD_PLAIN_COLLABORATOR(Type, accessor, field)          \
    const std::shared_ptr<Type>& VLDCommandCenter::accessor() { \
        _queue->assertCurrent();                                \
        if (!field) field = std::make_shared<Type>();           \
        return field;                                           \
    }
VLD_PLAIN_COLLABORATOR(VLDRetryManager, _retryManager, retryManager_)
VLD_PLAIN_COLLABORATOR(VLDResultObjectCache, _resultObjectCache, resultObjectCache_)
VLD_PLAIN_COLLABORATOR(VLDDomainObjectCache, _domainObjectCache, _domainObjectCache_)
VLD_PLAIN_COLLABORATOR(VLDRequestStatistics, _requestStatistics, requestStatistics_)
VLD_PLAIN_COLLABORATOR(VLDRemoteRequestHelper, _remoteRequestHelper, remoteRequestHelper_)
VLD_PLAIN_COLLABORATOR(VLDOfflineVCOMetricsManager, _offlineVCOMetricsManager, offlineVCOMetricsManager_)
VLD_PLAIN_COLLABORATOR(VLDMotionManager, _motionManager, motionManager_)
#undef VLD_PLAIN_COLLABORATOR

void VLDCommandCenter::_clearAccount() {
    // Drops what belongs to the current account in a fixed order: the session, which was built
    // with that account, then the sync state, then the account itself. Resetting the account first
    // would let a use of it in between load the new account while the old session was still in
    // place.
    _queue->assertCurrent();
    _cancelSession();
    _sync_reset();
    // The next use loads the account that is active then.
    account_.reset();
}

void VLDCommandCenter::_startUpdatingMotionActivity() { _motionManager()->startUpdatingMotionActivityOnQueue(_queue); }

void VLDCommandCenter::_stopUpdatingMotionActivity() { _motionManager()->stopUpdatingMotionActivity(); }

// Goes through the accessor, so calling this on a command centre without a registry builds one
// first.
void VLDCommandCenter::_resetServices() {
    for (const auto& service : _serviceManager()->allServices()) service->resetExternalResources();
}

std::string VLDCommandCenter::_languageModelForSpeechRequest(const std::shared_ptr<VCOSStartSpeech>& request) {
    // A dictation names its own language; other speech requests use the session's.
    if (auto dictation = std::dynamic_pointer_cast<VCOSStartSpeechDictation>(request))
        if (auto language = dictation->language()) return *language;
    return _session()->languageCode();
}

// ---- request state ---------------------------------------------------------------------------------

void VLDCommandCenter::_addOutstandingRequestId(const std::string& identifier) {
    // The set is created with its first entry; until then the field is empty, and the two methods
    // below treat that as no outstanding request.
    if (!outstandingRequestIds_) outstandingRequestIds_.emplace();
    outstandingRequestIds_->insert(identifier);
}

// Both an empty identifier and one that is not in the set are accepted and change nothing, so
// callers may remove without checking first.
void VLDCommandCenter::_removeOutstandingRequestId(const std::optional<std::string>& identifier) {
    if (identifier && outstandingRequestIds_) outstandingRequestIds_->erase(*identifier);
}

bool VLDCommandCenter::_hasOutstandingRequestId(const std::optional<std::string>& identifier) const {
    return identifier && outstandingRequestIds_ && outstandingRequestIds_->count(*identifier) > 0;
}

// Stores what is to run when an answer referring to this command arrives. One completion is kept
// for each identifier: a second one for the same command replaces the first, which is then not
// called. Without a completion or an identifier nothing is stored.
void VLDCommandCenter::_addCompletion(AceCompletion completion, const std::optional<std::string>& commandId) {
    if (!completion || !commandId) return;
    AFLog(6, AFLogContext::Daemon, "Adding completion for {}", *commandId);
    if (!aceCompletionMap_) aceCompletionMap_.emplace();
    (*aceCompletionMap_)[*commandId] = std::move(completion);
}

bool VLDCommandCenter::_hasCompletionForCommandId(const std::string& commandId) const {
    return aceCompletionMap_ && aceCompletionMap_->count(commandId) > 0;
}

// Matches by the answer's refId, which names the command it replies to, not by the answer's own
// identifier. For a command sent as "A", an answer with refId "A" finds the entry; an answer
// without a refId is ignored.
void VLDCommandCenter::_invokeCompletionForCommand(const AceObjectPtr& command) {
    if (!command || !command->refId() || !aceCompletionMap_) return;
    auto found = aceCompletionMap_->find(*command->refId());
    if (found == aceCompletionMap_->end()) return;
    // Taken out before it runs, so a completion that sends the next command may wait on the same
    // identifier again.
    auto completion = std::move(found->second);
    aceCompletionMap_->erase(found);
    completion(command);
}

// Ends the waiting of every stored completion by calling it with null, so a completion passed to
// _addCompletion has to cope with a null answer.
void VLDCommandCenter::_invokeAllCompletions() {
    if (!aceCompletionMap_) return;
    // The map is emptied before the first call. A completion that sends another command adds its
    // entry to the fresh map, without disturbing this loop and without being called by it.
    auto waiting = std::exchange(*aceCompletionMap_, {});
    for (auto& [id, completion] : waiting) completion(nullptr);
}

// The lock lets other threads read the identifier without going through the queue. It guards this
// copy alone; currentRequest_ itself stays confined to the queue.
std::optional<std::string> VLDCommandCenter::currentRequestAceId() const {
    std::lock_guard l(currentRequestAceIdLock_);
    return currentRequestAceId_;
}

// The one step for changing the running request, null meaning that none runs. It keeps the locked
// identifier, the statistics and the waiting blocks in line; assigning currentRequest_ by hand
// would leave the identifier stale and the waiting blocks unrun.
void VLDCommandCenter::_setCurrentRequest(RequestPtr request) {
    auto old = std::exchange(currentRequest_, std::move(request));
    {
        std::lock_guard l(currentRequestAceIdLock_);
        // Updated under the lock before anything else happens, so that blocks run further down
        // already see the new state through currentRequestAceId().
        currentRequestAceId_ = currentRequest_ ? currentRequest_->aceId() : std::nullopt;
    }
    if (currentRequest_) {
        // A new request starts with empty statistics, so numbers of the one before must have been
        // recorded by now; _recordRequestStatisticsMetrics takes its copy for that reason.
        auto& statistics = _requestStatistics();
        statistics->reset();
        statistics->setRequestId(currentRequest_->aceId());
        statistics->markBaselineTime();
    } else if (old && requestEndCompletion_) {
        // Runs when a request ends with no successor. Replacing request A directly by B skips
        // this, and the completion goes on waiting until B has ended. It is taken out of the field
        // before it runs, so that it may store a new one.
        std::exchange(requestEndCompletion_, nullptr)();
    }
    // Comes after the end completion, so blocks waiting at the barrier find a session end that was
    // put off already carried out.
    if (!currentRequest_ && requestBarrier_) std::exchange(requestBarrier_, nullptr)();
}

// Counterpart of _requestDidEnd. It also clears the likely-call mark, so a mark left from an
// earlier request does not make _telephonyRequestCompleted finish this one.
void VLDCommandCenter::_requestWillStart() {
    _session()->setHasActiveRequest(true);
    VLDStartDataSpinny();
    _setCallIsLikely(false);
}

// Undoes _requestWillStart and stops location updates as well. It leaves currentRequest_ alone;
// _cancelCurrentRequest calls this first and clears the request afterwards.
void VLDCommandCenter::_requestDidEnd() {
    _session()->setHasActiveRequest(false);
    _locationManager()->stopLocationUpdates();
    VLDStopDataSpinny();
}

// Stores a block to run when no request is left. Several are chained into one and keep their
// order: after A, B and C the stored block runs A, then B, then C. A null block is ignored, so the
// chain does not contain an empty function.
void VLDCommandCenter::_requestBarrier(Block barrier) {
    if (!barrier) return;
    if (!requestBarrier_) {
        requestBarrier_ = std::move(barrier);
        return;
    }
    requestBarrier_ = [earlier = std::move(requestBarrier_), later = std::move(barrier)] {
        earlier();
        later();
    };
}

// ---- delegates -------------------------------------------------------------------------------------

void VLDCommandCenter::_replaceRequestDelegate(std::shared_ptr<VLDCommandCenterRequestDelegate> delegate) {
    // Installs the receiver of a request's callbacks and ends whatever ran for the previous one.
    // With no delegate before and none now it returns at once and cancels nothing; callers that
    // need a cancel in that case get it from the speech delegate's replacement.
    _queue->assertCurrent();
    if (!delegate && !requestDelegate_) return;
    if (requestDelegate_ && requestDelegate_ != delegate) {
        AFLog(4, AFLogContext::Daemon, "Interrupting current request delegate");
    } else if (!requestDelegate_ && delegate) {
        AFLog(6, AFLogContext::Daemon, "Informing session it's ok to send assistant data");
        // Reached when a delegate is installed where there was none, and not when one takes over
        // from another.
        _session()->beginUpdatingDezuzuzuzAata();
    }
    // Even the same delegate again starts a new request: the old one must not run on.
    _cancelCurrentRequest();
    // Runs after the cancel, which still needs the current request to name it to the server. It
    // clears the last request too, so the new delegate cannot roll back a request that belonged to
    // the old one.
    _clearRequestDelegateState();
    requestDelegate_ = std::move(delegate);
    // Skipped for null, so removing the delegate does not mark the session as having an active
    // request.
    if (requestDelegate_) _requestWillStart();
}

void VLDCommandCenter::_clearRequestDelegateState() {
    AFLog(6, AFLogContext::Daemon, "Clearing request delegate state");
    _setCurrentRequest(nullptr);
    _setLastRequest(nullptr);
}

// Forgets everything tied to one speech request, the delegate included. Failure callbacks to the
// old delegate must go out before this, since it drops both the delegate and the command that
// tells a dictation from other speech.
void VLDCommandCenter::_clearSpeechDelegateState() {
    AFLog(6, AFLogContext::Daemon, "Clearing speech delegate state");
    startSpeechCommand_.reset();
    currentSpeechRequestOptions_.reset();
    pronunciationContext_.reset();
    speechRecognitionGroup_.reset();
    speechDelegate_.reset();
    startingPronunciationRequest_ = false;
    speechDelegateHasReceivedSpeechRecognized_ = false;
    speechDelegateHasReceivedPartialResult_ = false;
    _acousticId_clearPartialResultTimer();
}

void VLDCommandCenter::_replaceSpeechDelegateWhenReadySuppressAlertWithCompletion(
    std::shared_ptr<VLDCommandCenterSpeechDelegate> delegate, bool suppressAlert, Block completion) {
    // Shorthand for the usual case, in which the current request is cancelled even when the new
    // speech delegate is the one already installed.
    _replaceSpeechDelegateWhenReadyCancelRequestIfDelegatesMatchSuppressAlertWithCompletion(std::move(delegate), true,
                                                                                           suppressAlert, std::move(completion));
}

void VLDCommandCenter::_replaceSpeechDelegateWhenReadyCancelRequestIfDelegatesMatchSuppressAlertWithCompletion(
    std::shared_ptr<VLDCommandCenterSpeechDelegate> delegate, bool cancelRequest, bool suppressAlert, Block completion) {
    // Has two ways through. If the speech manager has not stopped and another delegate is being
    // interrupted or an earlier replacement still waits, this one is appended to speechCompletion_
    // and takes effect in _speechCaptureCompleted. Otherwise it happens before the method returns.
    // The completion runs in both cases, so work that depends on the new delegate belongs there
    // and not after the call.
    _queue->assertCurrent();
    // A replacement that waits for the capture to complete makes every later one wait behind it:
    // installed at once, a later delegate would be overwritten by the earlier one afterwards.
    const bool interrupting = speechDelegate_ && speechDelegate_ != delegate;
    // A stored completion means that an earlier replacement has not taken effect yet, even though
    // speechDelegate_ may already be null.
    const bool waiting = static_cast<bool>(speechCompletion_);
    if ((interrupting || waiting) && speechManager_ && !speechManager_->isStopped()) {
        if (!interrupting) {
            // Nothing installed to interrupt: the capture is already ending for the earlier one.
        } else if (speechManager_->isCapturing()) {
            AFLog(4, AFLogContext::Daemon, "Interrupting current recording speech delegate");
            // Cancelling starts the end of the capture; the replacement itself waits for the
            // capture's completion. The old delegate hears of the failure now and not at that
            // later point.
            speechManager_->cancelSpeechCaptureSuppressingAlert(suppressAlert);
            // Emptied before the callback, so if the old delegate calls back in from its failure
            // handler it is no longer the installed one.
            auto old = std::exchange(speechDelegate_, nullptr);
            old->vldSpeechRecordingDidFail(interruptedError(), speechManager_->sessionUUID());
            _requestDidEnd();
        } else {
            AFLog(4, AFLogContext::Daemon, "Interrupting current canceling or stopping speech delegate");
        }
        // The new delegate takes over once the capture has completed, after whatever waited before.
        std::weak_ptr<VLDCommandCenter> weak = self_;
        // Wraps the block stored so far and runs it first. Suppose X is installed, Y is asked for
        // during the capture and then Z: on completion Y is installed and its completion runs,
        // then the state is cleared and Z is installed, so the latest request wins.
        speechCompletion_ = [previous = std::move(speechCompletion_), weak, delegate = std::move(delegate),
                             completion = std::move(completion)] {
            if (previous) previous();
            if (auto self = weak.lock()) {
                self->_clearSpeechDelegateState();
                self->speechDelegate_ = delegate;
            }
            // Runs even if the command centre is gone, so a caller waiting for it is not left
            // hanging; such completions therefore lock their own weak handle.
            if (completion) completion();
        };
        return;
    }
    // A dictation has no request delegate to report its end, so the speech delegate is told. Must
    // come before the state is cleared, which drops the command tested here.
    if (speechDelegate_ && std::dynamic_pointer_cast<VCOSStartSpeechDictation>(startSpeechCommand_))
        speechDelegate_->vldSpeechRecognitionDidFail(interruptedError(),
                                                     speechManager_ ? speechManager_->sessionUUID() : std::nullopt);
    // Callers pass true here even after replacing the request delegate. When there was neither an
    // old nor a new request delegate, that replacement returned early, and this is where a running
    // request is cancelled.
    if (cancelRequest) _cancelCurrentRequest();
    _clearSpeechDelegateState();
    speechDelegate_ = std::move(delegate);
    if (completion) completion();
}

// Called when the capture has ended, and lets the waiting delegate replacements go ahead. Without
// a client the speech session is ended first, so replacements run after that.
void VLDCommandCenter::_speechCaptureCompleted() {
    _queue->assertCurrent();
    if (!currentClient_ && speechManager_) speechManager_->endSession();
    // Taken out of the field before it runs: a completion may ask for another replacement, and
    // that one's waiting block must not be wiped out when this one returns.
    if (speechCompletion_) std::exchange(speechCompletion_, nullptr)();
    _acousticId_speechCaptureCompleted();
}

// ---- cancellation and idle shutdown ------------------------------------------------------------------

void VLDCommandCenter::_cancelCurrentRequest() {
    // Ends the running request locally and tells the server. The current request is cleared last,
    // because the steps before need it and because _setCurrentRequest then runs the blocks that
    // wait for the request's end, which should find the clean-up done. With no request running
    // nothing happens, so it may be called freely.
    _queue->assertCurrent();
    if (!currentRequest_) return;
    AFLog(6, AFLogContext::Daemon, "Canceling current request");
    // Zero stands for no start time recorded, and then no duration is logged. Otherwise whole
    // seconds are reported with the fraction cut: started at 100.0 and cancelled at 112.9 gives
    // 12. Setting it back to zero keeps one request from being logged twice.
    if (requestEffectiveStartTime_ != 0) {
        const auto elapsed = static_cast<int64_t>(kestros::time::uptimeSeconds() - requestEffectiveStartTime_);
        AFLog(6, AFLogContext::Daemon, "Logging Cancel for {} seconds", elapsed);
        kestros::af::AFAggregator::logRequestCancelAfterSeconds(elapsed);
        requestEffectiveStartTime_ = 0;
    }
    _setCallIsLikely(false);
    // Copied now, since the identifier is used for the server, the result cache and the
    // outstanding set in turn.
    const auto requestId = currentRequest_->aceId();
    auto cancel = VCOCancelRequest::create();
    cancel->setRefId(requestId);
    // Outstanding like any request, so that the server's answer to it is taken.
    _sendRequestToServer(cancel);
    _resultObjectCache()->clearResultObjectsForRequestId(requestId);
    _requestDidEnd();
    // From here on the cancelled request no longer counts as outstanding, while the cancel command
    // sent above has an entry of its own.
    _removeOutstandingRequestId(requestId);
    // A pronunciation request hangs on a parent request with its own identifier. The parent has to
    // leave the outstanding set too, or it would stay there after its child was cancelled.
    if (std::dynamic_pointer_cast<VCOSStartPronunciationRequest>(currentRequest_))
        if (auto parent = std::dynamic_pointer_cast<AceObject>(currentRequest_->associatedObject("parentRequest")))
            _removeOutstandingRequestId(parent->aceId());
    _setCurrentRequest(nullptr);
}

void VLDCommandCenter::_cancelSession() {
    _queue->assertCurrent();
    // Taken out of the field and freed of its delegate before the cancel, so callbacks from the
    // cancellation do not reach this object and a nested _session() call builds a new one. Unlike
    // the idle shutdown, this lets the object go.
    if (session_) {
        auto session = std::exchange(session_, nullptr);
        session->setDelegate({});
        session->cancel();
    }
    // The next session has not been told the location yet, so the location manager is marked as
    // having to send it again. This happens even if there was no session to cancel.
    _locationManager()->setNeedsToSendLocation(true);
}

// Lists what keeps the session open: a client, a request, speech or speech file delegate, a sync,
// a phone call or flushed events being processed. The current request is not looked at itself, so
// one without a delegate or client does not count here.
bool VLDCommandCenter::_hasActiveClientOrSyncing() {
    return currentClient_ || requestDelegate_ || speechDelegate_ || speechFileDelegate_ || _sync_isSyncing() ||
           _isInCall() || isProcessingFlushedEvents_;
}

// Starts one attempt to cancel the session after the idle delay. Several attempts may be pending
// at once; each checks for activity on its own, so an extra one does no more than cancel an idle
// session again.
void VLDCommandCenter::_shutdownSessionWhenIdle() {
    _queue->assertCurrent();
    auto step = std::make_shared<ShutdownStep>();
    shutdownSteps_.insert(step);
    runShutdownStep(step, idleShutdownDelay());
}

// Called twice for one attempt: at the start with the full delay, and by its timer with 0.
// Activity is checked on both calls, so a client that connects during the delay stops the
// shutdown. The step lives in shutdownSteps_, and its timer holds it weakly, so erasing it from
// the set turns the timer into a no-op.
void VLDCommandCenter::runShutdownStep(const std::shared_ptr<ShutdownStep>& step, double delaySeconds) {
    if (_hasActiveClientOrSyncing()) {
        AFLog(6, AFLogContext::Daemon, "Still active. Ignoring session shutdown request");
        shutdownSteps_.erase(step);
        return;
    }
    if (delaySeconds > 0) {
        AFLog(6, AFLogContext::Daemon, "Delaying shutdown block");
        std::weak_ptr<VLDCommandCenter> weak = self_;
        std::weak_ptr<ShutdownStep> weakStep = step;
        _queue->after(seconds(delaySeconds), [weak, weakStep] {
            auto self = weak.lock();
            auto step = weakStep.lock();
            if (self && step) self->runShutdownStep(step, 0);
        });
        // Halfway through the wait, while the session is still open, offline metrics get a chance
        // to go out: after 8 of 16 seconds, or 30 of 60. This timer does not look at the step; the
        // method it calls does its own deciding.
        _queue->after(seconds(delaySeconds / 2), [weak] {
            if (auto self = weak.lock()) self->_processNextOfflineMetricsWhenIdle();
        });
        return;
    }
    AFLog(6, AFLogContext::Daemon, "Shutting down session now");
    // Cancelled, not dropped: the next request reuses the object.
    if (session_) session_->cancel();
    shutdownSteps_.erase(step);
}

// ---- request metrics ----------------------------------------------------------------------------------

void VLDCommandCenter::_recordRequestMetric(const std::string& name, double timestamp) {
    _queue->assertCurrent();
    AFLog(6, AFLogContext::Daemon, "{} {} (requestMetric = {}, timestamp = {:f})", "VLDCommandCenter", __func__, name,
          timestamp);
    _requestStatistics()->recordRequestMetric(name, timestamp);
}

// Finishes a request's record in two stages. The record is taken and the statistics are reset
// right away, so that the next request can start counting; the record is committed when the
// session has delivered the connection metrics. Failure or cancellation marks must be set before
// this is called.
void VLDCommandCenter::_recordRequestStatisticsMetrics() {
    _queue->assertCurrent();
    const auto& statistics = _requestStatistics();
    // The copy is the only link between this request and its record: the statistics are reset
    // before the connection metrics arrive.
    auto record = statistics->metrics();
    // Nothing is reset on this path, so the statistics stay as they were.
    if (!record) {
        AFLog(3, AFLogContext::Daemon, "Trying to commit nil request statistics metrics!");
        return;
    }
    std::weak_ptr<VLDCommandCenter> weak = self_;
    auto queue = _queue;
    _session()->getConnectionMetrics([weak, queue, record](std::shared_ptr<VLDConnectionMetrics> metrics) {
        // Comes back to the queue whatever thread the session answers on. The record travels in
        // the block, so if the command centre has gone by then, it is not committed.
        queue->async([weak, record, metrics] {
            auto self = weak.lock();
            if (!self) return;
            VLDRequestStatisticsSetConnectionMetrics(*record, metrics.get());
            self->_reallyCommitOrSaveMetrics(record);
        });
        auto& analytics = kestros::af::AFAnalytics::sharedAnalytics();
        analytics.logEventWithType(47, [metrics]() -> std::optional<kestros::plist::Value> {
            return VLDConnectionMetricsCopyDictionary(metrics.get());
        });
        // Event 47 above carries the connection metrics as a whole, event 48 the remote part
        // inside them. Missing metrics are passed on as null in both cases.
        analytics.logEventWithType(48, [metrics]() -> std::optional<kestros::plist::Value> {
            return VLDConnectionMetricsCopyDictionary(metrics ? metrics->remoteMetrics().get() : nullptr);
        });
    });
    // Runs before the metrics callback's queued block gets its turn, as this method still occupies
    // the queue. The block works on the record alone and does not read the statistics again.
    statistics->reset();
    statistics->setRecordingWillStartTime(std::nullopt);
}

// The order matters: the failure mark and the error are set on the statistics first, then
// _recordRequestStatisticsMetrics takes its copy and resets them. Marks set afterwards would land
// on the next request.
void VLDCommandCenter::_recordFailureMetricsForError(const kestros::Error& error) {
    _queue->assertCurrent();
    AFLog(6, AFLogContext::Daemon, "{} {}", "VLDCommandCenter", __func__);
    auto& analytics = kestros::af::AFAnalytics::sharedAnalytics();
    analytics.logEventWithType(102, [&error]() -> std::optional<kestros::plist::Value> {
        return kestros::af::AFAnalyticsContextCreateWithError(error);
    });
    _requestStatistics()->setIsFailure(true);
    _requestStatistics()->setFailureError(error);
    _recordRequestStatisticsMetrics();
    analytics.logEventWithType(2);
}

// Same pattern as for a failure, with the cancelled mark set before the statistics are copied and
// reset.
void VLDCommandCenter::_recordCancellationMetrics() {
    _queue->assertCurrent();
    AFLog(6, AFLogContext::Daemon, "{} {}", "VLDCommandCenter", __func__);
    auto& analytics = kestros::af::AFAnalytics::sharedAnalytics();
    analytics.logEventWithType(103);
    _requestStatistics()->setIsCancelled(true);
    _recordRequestStatisticsMetrics();
    analytics.logEventWithType(2);
}

void VLDCommandCenter::_recordUIMetrics(const std::shared_ptr<VCOMetrics>& aceMetrics) {
    _queue->assertCurrent();
    AFLog(6, AFLogContext::Daemon, "{} {} {}", "VLDCommandCenter", __func__,
          aceMetrics ? aceMetrics->category().value_or("") : std::string("(null)"));
    if (!aceMetrics) {
        AFLog(3, AFLogContext::Daemon, "Trying to commit nil interaction metrics!");
        return;
    }
    _reallyCommitOrSaveMetrics(aceMetrics);
}

// Metrics that belong to no single request, recorded when the last client leaves. Done on one
// device class, and only if there is a record to write.
void VLDCommandCenter::_recordRequestIndifferentMetrics() {
    _queue->assertCurrent();
    if (!kestros::af::AFIsPelto()) return;
    if (auto record = VLDRequestStatistics::requestIndifferentMetrics()) _reallyCommitOrSaveMetrics(record);
}

void VLDCommandCenter::_recordDefrostQPCMessageToProcessLaunchDuration(double seconds) {
    _queue->assertCurrent();
    _requestStatistics()->recordDefrostQPCMessageToProcessLaunchDuration(seconds);
}

// May be called from another thread; the metrics are held by the block until it runs. Null is not
// filtered out here, unlike in _recordUIMetrics, so callers should pass a real object.
void VLDCommandCenter::recordVCOMetrics(std::shared_ptr<VCOMetrics> metrics) {
    std::weak_ptr<VLDCommandCenter> weak = self_;
    _queue->async([weak, metrics = std::move(metrics)] {
        if (auto self = weak.lock()) self->_reallyCommitOrSaveMetrics(metrics);
    });
}

// The timestamp is taken by the caller and carried along, so the time spent waiting for the queue
// does not distort the metric.
void VLDCommandCenter::recordRequestMetric(const std::string& name, double timestamp) {
    std::weak_ptr<VLDCommandCenter> weak = self_;
    _queue->async([weak, name, timestamp] {
        if (auto self = weak.lock()) self->_recordRequestMetric(name, timestamp);
    });
}

void VLDCommandCenter::recordUIMetrics(std::shared_ptr<VCOMetrics> aceMetrics) {
    std::weak_ptr<VLDCommandCenter> weak = self_;
    _queue->async([weak, aceMetrics = std::move(aceMetrics)] {
        if (auto self = weak.lock()) self->_recordUIMetrics(aceMetrics);
    });
}

void VLDCommandCenter::recordDefrostQPCMessageToProcessLaunchDuration(double seconds) {
    std::weak_ptr<VLDCommandCenter> weak = self_;
    _queue->async([weak, seconds] {
        if (auto self = weak.lock()) self->_recordDefrostQPCMessageToProcessLaunchDuration(seconds);
    });
}

// Packs the feedback into a metrics command. Type 2, for instance, gives an engagementInfo
// dictionary with type 2 and description "Closed". A type outside 0 to 3 is sent as well, with its
// number and the description "unknown", so a new type is not lost.
void VLDCommandCenter::_sendEngagementFeedback(int64_t type, const std::string& voiceQueryIdentifier) {
    _queue->assertCurrent();
    auto command = VCOMetrics::metrics();
    command->setCategory("FindrelEngagementFeedback");
    command->setOriginalCommandId(voiceQueryIdentifier);
    const char* description = "unknown";
    switch (type) {
        case 0: description = "Selected"; break;
        case 1: description = "Cleared"; break;
        case 2: description = "Closed"; break;
        case 3: description = "LostFocus"; break;
        default: break;
    }
    kestros::plist::Dictionary info;
    info.set("type", kestros::plist::Value::integer(type));
    info.set("description", kestros::plist::Value(description));
    kestros::plist::Dictionary eventInformation;
    // The inner dictionary is frozen into a value before it is nested, and the outer one before it
    // is attached; both builders are used up by that and must not be touched afterwards.
    eventInformation.set("engagementInfo", std::move(info).freeze());
    auto value = std::move(eventInformation).freeze();
    AFLog(6, AFLogContext::Daemon, "{} {} {}", __func__, value.description(), voiceQueryIdentifier);
    command->setEventInformation(value);
    _reallyCommitOrSaveMetrics(command);
}

// ---- client operations -------------------------------------------------------------------------------
// The least each call needs: the delegates it installs or matches, the state it records and the
// request it sends. Speech capture itself starts through the speech manager once it serves it.




void VLDCommandCenter::recordCancellationMetrics() {
    std::weak_ptr<VLDCommandCenter> weak = self_;
    _queue->async([weak] {
        if (auto self = weak.lock()) self->_recordCancellationMetrics();
    });
}

void VLDCommandCenter::recordFailureMetricsForError(kestros::Error error) {
    std::weak_ptr<VLDCommandCenter> weak = self_;
    // The error is moved into the block, so it outlives the caller's copy while the block waits
    // for its turn.
    _queue->async([weak, error = std::move(error)] {
        if (auto self = weak.lock()) self->_recordFailureMetricsForError(error);
    });
}

void VLDCommandCenter::sendEngagementFeedback(int64_t type, std::string voiceQueryIdentifier) {
    std::weak_ptr<VLDCommandCenter> weak = self_;
    _queue->async([weak, type, id = std::move(voiceQueryIdentifier)] {
        if (auto self = weak.lock()) self->_sendEngagementFeedback(type, id);
    });
}

// The completion is still called on the queue, with an empty value, so callers get their answer in
// the same way as from the other fetch methods.
void VLDCommandCenter::fetchContext(std::function<void(kestros::plist::Value)> completion) {
    _queue->async([completion = std::move(completion)] {
        // No context is kept to hand out.
        if (completion) completion(kestros::plist::Value());
    });
}

// Runs the block once no request is active: at once on the queue if none runs, else when
// _setCurrentRequest sets the request to null. A request directly followed by another does not
// release it. The check and the storing happen in one queue block, so the request cannot end in
// between.
void VLDCommandCenter::requestBarrier(Block barrier) {
    _queue->async([this, barrier = std::move(barrier)]() mutable {
        // With no request running nothing is to be waited for.
        if (!currentRequest_) {
            if (barrier) barrier();
            return;
        }
        _requestBarrier(std::move(barrier));
    });
}


// Waits for the queue and may build the registry on the way. The service is returned as a shared
// pointer, so it stays valid if it is removed from the registry afterwards.
std::shared_ptr<VLDService> VLDCommandCenter::serviceForIdentifier(const std::string& identifier) {
    std::shared_ptr<VLDService> out;
    _queue->sync([&] { out = _serviceManager()->serviceForIdentifier(identifier); });
    return out;
}

std::shared_ptr<VLDService> VLDCommandCenter::serviceForDomain(const std::string& domain, const std::string& command) {
    std::shared_ptr<VLDService> out;
    _queue->sync([&] { out = _serviceManager()->serviceForDomain(domain, command); });
    return out;
}




// ---- client operations ----------------------------------------------------------------------------
// Each public form captures its arguments and runs the private form on the queue, so the calls of
// every client run one at a time in the order they came.

namespace {

// Deferred objects the server did not return.
constexpr int64_t kAFDeferredObjectsMissingErrorCode = 900;
// A supported-languages query that got no list.
constexpr int64_t kAFSupportedLanguagesErrorCode = 8;

// The object a delegate belongs to: a client connection is request and speech delegate at once,
// under two addresses.
template <class T>
const void* VLDDelegateIdentity(const T* delegate) {
    // A dynamic_cast to void pointer yields the address of the complete object. A client
    // connection seen once as a request delegate and once as a speech delegate therefore gives the
    // same address, which a plain pointer comparison would miss. The object must still be alive
    // when this is called, and its type must be polymorphic.
    return delegate ? dynamic_cast<const void*>(delegate) : nullptr;
}

}  // namespace

// Opens a queued block that ends with VLD_END_ON_QUEUE. The arguments are written as lambda
// captures, and the lambda is mutable so the body can move them on. The body reaches the object
// through self, which is held until the block ends; the destructor waits for that. A return in the
// body leaves the block, not the public method, which has already returned or soon will.
#define VLD_ON_QUEUE(...)                                   \
    std::weak_ptr<VLDCommandCenter> weak = self_;            \
    _queue->async([weak __VA_OPT__(, ) __VA_ARGS__]() mutable { \
        auto self = weak.lock();                             \
        if (!self) return;
#define VLD_END_ON_QUEUE \
    });

void VLDCommandCenter::defrost() { kestros::metrics::tracePoint(kTraceDefrost); }

// Domain signals arrive here from the handler registered in
// _registerDomainSignalServiceWithServiceManager, so the preheating runs after the block that
// handled the signal.
void VLDCommandCenter::preheatServicesForDomain(std::string domain) {
    VLD_ON_QUEUE(domain = std::move(domain))
    self->_serviceManager()->preheatServicesForDomain(domain);
    VLD_END_ON_QUEUE
}

void VLDCommandCenter::forceAudioSessionActive() {
    VLD_ON_QUEUE()
    self->_forceAudioSessionActive();
    VLD_END_ON_QUEUE
}

void VLDCommandCenter::forceAudioSessionInactive() {
    VLD_ON_QUEUE()
    self->_forceAudioSessionInactive();
    VLD_END_ON_QUEUE
}

void VLDCommandCenter::_forceAudioSessionActive() {
    AFLog(6, AFLogContext::Daemon, "{}", __func__);
    // The accessor creates the speech manager if there is none, and no request options are given
    // because no request exists yet.
    _speechManager()->prepareAudioSystemWithOptions(std::nullopt);
}

void VLDCommandCenter::_forceAudioSessionInactive() {
    AFLog(6, AFLogContext::Daemon, "{}", __func__);
    // Only an idle manager gives its session up: a capture keeps it.
    _speechManager()->endSessionIfIdle();
}

// The completion is called after the code and the output voice have been processed, still on the
// queue, so a read queued from within it sees the new language.
void VLDCommandCenter::setLanguageCode(std::string code, Block completion) {
    VLD_ON_QUEUE(code = std::move(code), completion = std::move(completion))
    self->_setLanguageCode(code);
    if (completion) completion();
    VLD_END_ON_QUEUE
}

// Recorded in queue order with the other client calls, so a request queued after this one is sent
// under the new lock state.
void VLDCommandCenter::setLockState(bool isLocked, bool showingLockScreen) {
    VLD_ON_QUEUE(isLocked, showingLockScreen)
    self->_setLockStateShowingLockScreen(isLocked, showingLockScreen);
    VLD_END_ON_QUEUE
}

void VLDCommandCenter::setIsIronel(bool isIronel) {
    VLD_ON_QUEUE(isIronel)
    self->_setIronelRestriction(isIronel);
    VLD_END_ON_QUEUE
}

// Kept here for clientOperationState() and passed on to the shared data manager, so both places
// have to be updated together.
void VLDCommandCenter::setSpokelIsActive(bool active) {
    VLD_ON_QUEUE(active)
    self->spokelIsActive_ = active;
    VLDDezuzuzuzAataManager::sharedDataManager().setSpokelIsActive(active);
    VLD_END_ON_QUEUE
}

// The address is worked out before the hop, while the caller's object is known to exist. On the
// queue it is compared and not dereferenced, so the delegate may be destroyed in the meantime.
void VLDCommandCenter::endSessionForDelegate(const VLDCommandCenterSpeechDelegate* delegate) {
    VLD_ON_QUEUE(d = VLDDelegateIdentity(delegate))
    self->_endSessionForDelegate(d);
    VLD_END_ON_QUEUE
}

void VLDCommandCenter::startRequest(kestros::af::AFRequestInfo info, DelegatePtr delegate) {
    VLD_ON_QUEUE(info = std::move(info), delegate = std::move(delegate))
    self->_startRequestWithDelegate(std::move(info), std::move(delegate));
    VLD_END_ON_QUEUE
}

// Serves requests that come without a client of their own. The completion is called with false if
// no client picks the request up in time; see _handleRemoteRequest.
void VLDCommandCenter::handleRemoteRequest(kestros::af::AFRequestInfo info, BoolCompletion completion) {
    VLD_ON_QUEUE(info = std::move(info), completion = std::move(completion))
    self->_handleRemoteRequest(std::move(info), std::move(completion));
    VLD_END_ON_QUEUE
}

void VLDCommandCenter::cancelRequestForDelegate(const VLDCommandCenterRequestDelegate* delegate) {
    VLD_ON_QUEUE(d = VLDDelegateIdentity(delegate))
    self->_cancelRequestForDelegate(d);
    VLD_END_ON_QUEUE
}

// Rolls back on behalf of the installed request delegate; for another one the private method does
// nothing, so a client that has been replaced cannot undo its successor's request.
void VLDCommandCenter::rollbackRequestForDelegate(const VLDCommandCenterRequestDelegate* delegate) {
    VLD_ON_QUEUE(d = VLDDelegateIdentity(delegate))
    self->_rollbackRequestForDelegate(d);
    VLD_END_ON_QUEUE
}

void VLDCommandCenter::handleGenericAceCommand(AceObjectPtr command, DelegatePtr delegate, bool interruptOutstandingRequest,
                                               GenericReply reply) {
    VLD_ON_QUEUE(command = std::move(command), delegate = std::move(delegate), interruptOutstandingRequest,
                 reply = std::move(reply))
    self->_handleGenericConcreteAceCommand(command, delegate, interruptOutstandingRequest, std::move(reply));
    VLD_END_ON_QUEUE
}

void VLDCommandCenter::clearContext() {
    VLD_ON_QUEUE()
    self->_clearContext();
    VLD_END_ON_QUEUE
}

// Marks a call as likely. The mark is what lets telephonyRequestCompleted finish the running
// request, and it holds back the sync after a client disconnects.
void VLDCommandCenter::prepareForPhoneCall() {
    VLD_ON_QUEUE()
    AFLog(6, AFLogContext::Daemon, "{}", "_prepareForPhoneCall");
    self->_setCallIsLikely(true);
    VLD_END_ON_QUEUE
}

void VLDCommandCenter::telephonyRequestCompleted() {
    VLD_ON_QUEUE()
    self->_telephonyRequestCompleted();
    VLD_END_ON_QUEUE
}

void VLDCommandCenter::getDeferredObjectsWithIdentifiers(std::vector<std::string> identifiers,
                                                         DeferredObjectsCompletion completion) {
    VLD_ON_QUEUE(identifiers = std::move(identifiers), completion = std::move(completion))
    self->_getDeferredObjectsWithIdentifiers(identifiers, std::move(completion));
    VLD_END_ON_QUEUE
}

void VLDCommandCenter::addService(std::shared_ptr<VLDService> service) {
    VLD_ON_QUEUE(service = std::move(service))
    self->_serviceManager()->addService(service);
    VLD_END_ON_QUEUE
}

void VLDCommandCenter::removeService(std::shared_ptr<VLDService> service) {
    VLD_ON_QUEUE(service = std::move(service))
    self->_serviceManager()->removeService(service);
    VLD_END_ON_QUEUE
}

void VLDCommandCenter::openApplicationWithBundleID(std::string bundleIdentifier, std::optional<std::string> url,
                                                   BoolCompletion completion) {
    VLD_ON_QUEUE(bundleIdentifier = std::move(bundleIdentifier), url = std::move(url), completion = std::move(completion))
    if (self->currentClient_) {
        // Opening an app is left to the current client, which then owes the completion its answer.
        // Without a client the completion gets false.
        self->currentClient_->vldRequestRequestedOpenApplicationWithBundleID(bundleIdentifier, url, std::move(completion));
        return;
    }
    if (completion) completion(false);
    VLD_END_ON_QUEUE
}

void VLDCommandCenter::openURL(std::string url, BoolCompletion completion) {
    VLD_ON_QUEUE(url = std::move(url), completion = std::move(completion))
    self->_openURL(url, std::move(completion));
    VLD_END_ON_QUEUE
}

// Shared by the public openURL and by requests that carry a URL in place of a command. The caller
// has to have checked the URL, as _startRequestWithDelegate does; nothing is checked here.
void VLDCommandCenter::_openURL(const std::string& url, BoolCompletion completion) {
    if (currentClient_) {
        currentClient_->vldRequestRequestedOpenURL(url, std::move(completion));
        return;
    }
    if (completion) completion(false);
}

void VLDCommandCenter::dismissAssistant() {
    VLD_ON_QUEUE()
    if (self->requestDelegate_) self->requestDelegate_->vldRequestRequestedDismissAssistant();
    VLD_END_ON_QUEUE
}

// Waits for the queue, so lock state changes queued before this call are already included in the
// answer.
bool VLDCommandCenter::isDeviceLocked() const {
    bool locked = false;
    _queue->sync([&] { locked = deviceIsLocked_; });
    return locked;
}

void VLDCommandCenter::fetchManagedStoreObjectForKey(std::string key,
                                                     std::function<void(std::optional<kestros::plist::Value>)> completion) {
    VLD_ON_QUEUE(key = std::move(key), completion = std::move(completion))
    if (completion) completion(self->_managedStoreObjectForKey(key));
    VLD_END_ON_QUEUE
}

void VLDCommandCenter::setManagedStoreObject(std::optional<kestros::plist::Value> object, std::string key) {
    VLD_ON_QUEUE(object = std::move(object), key = std::move(key))
    self->_setManagedStoreObject(std::move(object), key);
    VLD_END_ON_QUEUE
}

// The value may be empty; it is handed to the cache as it is, under the same key that
// _managedStoreObjectForKey reads. _clearContext resets that cache, so stored objects do not
// outlast it.
void VLDCommandCenter::_setManagedStoreObject(std::optional<kestros::plist::Value> object, const std::string& key) {
    _queue->assertCurrent();
    _domainObjectCache()->setDomainObject(std::move(object), key);
}

std::optional<kestros::plist::Value> VLDCommandCenter::_managedStoreObjectForKey(const std::string& key) {
    _queue->assertCurrent();
    return _domainObjectCache()->domainObjectForKey(key);
}

void VLDCommandCenter::prepareForAppLaunchForRequest(std::string requestIdentifier) {
    VLD_ON_QUEUE(requestIdentifier = std::move(requestIdentifier))
    self->_prepareForAppLaunchForRequest(requestIdentifier);
    VLD_END_ON_QUEUE
}

// Answers on the calling thread, without the queue. The status is optional inside the provider but
// not for the caller: a missing provider or an empty answer turns into a default
// OfflineDictationStatus, and the error stays empty.
void VLDCommandCenter::getOfflineDictationStatusWithCompletion(
    std::function<void(std::optional<OfflineDictationStatus>, std::optional<kestros::Error>)> completion) {
    if (!completion) return;
    std::function<std::optional<OfflineDictationStatus>()> provider;
    {
        // The lock covers just the copying of the provider. It is called after the lock is
        // released, so a provider that takes its time or sets a new one does not block on it.
        std::lock_guard l(offlineDictationStatusLock_);
        provider = offlineDictationStatusProvider_;
    }
    // Without an on-device recogniser nothing is installed.
    auto status = provider ? provider() : std::nullopt;
    completion(status.value_or(OfflineDictationStatus{}), std::nullopt);
}

// Copies the five values in a single block, so they belong together; reading them one by one could
// mix the states before and after a change.
VLDCommandCenter::ClientOperationState VLDCommandCenter::clientOperationState() const {
    ClientOperationState out;
    _queue->sync([&] {
        out.isLocked = deviceIsLocked_;
        out.showingLockScreen = deviceIsShowingLockScreen_;
        out.isIronel = isInIronelMode_;
        out.spokelIsActive = spokelIsActive_;
        out.applicationContextRefId = applicationContextRefId_;
    });
    return out;
}

// ---- on the queue ------------------------------------------------------------------------------------

void VLDCommandCenter::_clientConnected(const std::shared_ptr<VLDCommandCenterClient>& client) {
    // Makes the client current without waiting for the previous one to disconnect. The earlier
    // client's UI service stays registered until its own disconnect arrives, but it loses its
    // delegate when the new service is installed.
    _queue->assertCurrent();
    AFLog(6, AFLogContext::Daemon, "{} {}", __func__, static_cast<const void*>(client.get()));
    // Must be read before the field is replaced. It keeps the connection preference from being set
    // again when one client follows another directly.
    const bool hadClient = currentClient_ != nullptr;
    currentClient_ = client;
    // Built from a weak reference to the client, so the registry does not keep a closed connection
    // alive. The service goes into the registry first and then becomes the one whose callbacks are
    // listened to.
    auto service = VLDUIService::initWithRequestDelegate(std::weak_ptr<VLDCommandCenterRequestDelegate>(client));
    _serviceManager()->addService(service);
    _setUIService(service);
    _startUpdatingMotionActivity();
    isInIronelMode_ = false;
    if (!hadClient && client && VLDIsPeltoDevice()) VLDSetProxyStreamPrefersBluetoothClassic(true);
}

void VLDCommandCenter::_clientDisconnected(const std::shared_ptr<VLDCommandCenterClient>& client) {
    // The leaving client need not be the current one, as a newer client may have connected first.
    // Its own service is removed in either case, while the clean-up of shared state waits until no
    // client is left.
    _queue->assertCurrent();
    AFLog(6, AFLogContext::Daemon, "{} {}", __func__, static_cast<const void*>(client.get()));
    if (currentClient_ == client) currentClient_.reset();
    // Only the leaving client's own service goes; another client's stays.
    if (client) {
        // The UI service was made from the client's request delegate side, so that base class
        // address is what handleAddress is compared with. The complete object's address from
        // VLDDelegateIdentity may differ from it.
        const void* handle = static_cast<VLDCommandCenterRequestDelegate*>(client.get());
        for (const auto& service : _serviceManager()->allServices())
            if (auto ui = std::dynamic_pointer_cast<VLDUIService>(service); ui && ui->handleAddress() == handle) {
                ui->setDelegate({});
                _serviceManager()->removeService(ui);
                // Clears the field only if this was the service being listened to; otherwise the
                // service of a newer client stays in place.
                if (ui == uiService_) _setUIService(nullptr);
            }
    }
    // With no client left, the result cache is emptied entirely, since nothing is named as an
    // exception, and the services let go of their external resources.
    if (!currentClient_) {
        _session()->setHasActiveRequest(false);
        _stopUpdatingMotionActivity();
        _resetServices();
        _resultObjectCache()->clearResultObjectsForAllRequestIdsExcept(std::nullopt);
        VLDStopDataSpinny();
        _recordRequestIndifferentMetrics();
        if (VLDIsPeltoDevice()) VLDSetProxyStreamPrefersBluetoothClassic(false);
    }
    auto& preferences = kestros::af::RIVevodazuvud::sharedPreferences();
    const bool assistantEnabled = preferences.assistantIsEnabled();
    if (assistantEnabled || preferences.dictationIsEnabled()) {
        VLDPostSessionDidFinishNotification();
        AFLog(6, AFLogContext::Daemon, "Client disconnected, sanity checking");
        if (assistantEnabled) sanityCheckAutodownloadedAssetsForced(false);
        // A sync is held back while a call is under way or expected. It needs the assistant or
        // dictation to be enabled, whereas the asset check above needs the assistant.
        if (!callIsLikely_ && !_isInCall()) {
            AFLog(6, AFLogContext::Daemon, "Client disconnected and no phone call underway, syncing if needed");
            _sync_syncIfNeeded();
        }
    }
    // Called whichever client left: runShutdownStep gives up by itself if another client or a sync
    // is still active.
    _shutdownSessionWhenIdle();
}

void VLDCommandCenter::_startRequestWithDelegate(kestros::af::AFRequestInfo info, DelegatePtr delegate) {
    // Turns request info into a command, or failing that opens its URL. The completion comes from
    // the helper, where _handleRemoteRequest parked it, and reports whether the request was
    // started, not how it ended. Info with neither a command nor a URL answers false.
    _queue->assertCurrent();
    AFLog(6, AFLogContext::Daemon, "{} {} {}", "VLDCommandCenter", __func__, kestros::af::AFRequestInfoDescription(info));
    const auto& helper = _remoteRequestHelper();
    // The command and the completion are read before the helper is cleared below, since clearing
    // removes both. The clearing also tells the timeout block in _handleRemoteRequest that the
    // request was picked up.
    auto command = vldRequestCommandWithRequestHelper(info, helper.get());
    auto completion = helper->completion();
    // The parked request is consumed whatever comes of it.
    helper->setRemoteRequestInfo(std::nullopt);
    helper->setCompletion(nullptr);
    if (auto request = std::dynamic_pointer_cast<VCOBaseCommand>(command)) {
        _startNonSpeechRequestForDelegateOptionsSuppressAlert(request, std::move(delegate), vldRequestOptions(info), false);
        if (completion) completion(true);
        return;
    }
    if (info.relavoURLString) {
        if (!VLDIsValidURLString(*info.relavoURLString)) {
            AFLog(3, AFLogContext::Daemon, "Not a URL in the request info");
            if (completion) completion(false);
            return;
        }
        _openURL(*info.relavoURLString, std::move(completion));
        return;
    }
    if (completion) completion(false);
}

void VLDCommandCenter::_startNonSpeechRequestForDelegate(const RequestPtr& request, DelegatePtr delegate) {
    _startNonSpeechRequestForDelegateOptionsSuppressAlert(request, std::move(delegate), std::nullopt, false);
}

void VLDCommandCenter::_startNonSpeechRequestForDelegateOptionsSuppressAlert(
    const RequestPtr& request, DelegatePtr delegate, std::optional<kestros::af::AFSpeechRequestOptions> options,
    bool suppressAlert) {
    // Sends a request in a fixed order: install the request delegate, which cancels what ran
    // before, clear the speech delegate, then prepare and send. The sending sits in the
    // completion, because a capture still ending delays it; placed after the call, it would go out
    // while the old capture was still running.
    _queue->assertCurrent();
    AFLog(6, AFLogContext::Daemon, "{} {} {} {}", __func__, request ? request->description() : "(null)",
          static_cast<const void*>(delegate.get()), suppressAlert ? 1 : 0);
    _replaceRequestDelegate(delegate);
    std::weak_ptr<VLDCommandCenter> weak = self_;
    _replaceSpeechDelegateWhenReadyCancelRequestIfDelegatesMatchSuppressAlertWithCompletion(
        nullptr, true, suppressAlert, [weak, request, options = std::move(options)] {
            auto self = weak.lock();
            if (!self) return;
            // Every device class here readies the audio system before a request.
            self->_speechManager()->prepareAudioSystemWithOptions(options);
            // Restrictions and alert context go out ahead of the request, so the server has the
            // device state when it starts on it.
            self->_sendRestrictionsInPreparationForRequest();
            self->_context_updateAlertContext();
            self->_reallyHandleNewStartRequest(request);
        });
}

void VLDCommandCenter::_sendRestrictionsInPreparationForRequest() {
    _queue->assertCurrent();
    // Sent once and then skipped until something resets the flag: a change of lock state or Ironel
    // mode, or a cleared context. Code that adds another input to _restrictionsForDeviceState has
    // to reset it too.
    if (restrictionsWereSetForRequest_) return;
    restrictionsWereSetForRequest_ = true;
    // A thunk is sent in place of a finished list: the restrictions are worked out when it is
    // invoked, so they match the device state at that moment and not at this one.
    _sendCommandToServer(_lockStateSetRestrictionsThunk(), true);
}

void VLDCommandCenter::_handleGenericAceCommand(const kestros::plist::Value& dictionary, DelegatePtr delegate,
                                                bool interruptOutstandingRequest, GenericReply reply) {
    // Only classes of the fixed table are made from outside input.
    AceObjectContext context;
    context.policy = AceObjectContext::Policy::KnownOnly;
    auto made = AceObject::newAceObjectWithDictionary(dictionary, &context);
    // A dictionary that yields no object is passed on as null. The caller still gets its reply,
    // and the command is then rejected as invalid.
    _handleGenericConcreteAceCommand(made ? *made : nullptr, std::move(delegate), interruptOutstandingRequest, std::move(reply));
}

void VLDCommandCenter::_handleGenericConcreteAceCommand(const AceObjectPtr& command, DelegatePtr delegate,
                                                        bool interruptOutstandingRequest, GenericReply reply) {
    // Sorts a client's command by kind: a batch of commands, a server-bound command or a
    // client-bound one. The order of the tests matters, as a batch is taken apart before its own
    // direction is looked at. The delegate is used for batches and start requests; other commands
    // leave the installed one alone.
    _queue->assertCurrent();
    AFLog(6, AFLogContext::Daemon, "{} {} {} {}", "VLDCommandCenter", __func__, static_cast<const void*>(delegate.get()),
          command ? command->description() : "(null)");
    const RequestPtr current = currentRequest_;
    if (reply) {
        // Tells the caller whether a request was running when the command came in, and says
        // nothing about whether the command was accepted. It goes out on a global queue, so the
        // caller's code does not hold up this one.
        Queue::global(Priority::Default)->async([reply = std::move(reply), outstanding = static_cast<bool>(current)] {
            reply(outstanding);
        });
    }
    // A caller that does not want to interrupt is turned away here while a request runs. Getting
    // past this point cancels nothing by itself; for a start request the replacement of the
    // request delegate does that.
    if (!interruptOutstandingRequest && current) {
        AFLog(6, AFLogContext::Daemon, "Requested command conflicts with existing: {}", current->description());
        return;
    }
    auto base = std::dynamic_pointer_cast<VCOBaseCommand>(command);
    if (!base) {
        AFLog(3, AFLogContext::Daemon, "Ignoring invalid ace command {}", command ? command->description() : "(null)");
        return;
    }
    if (auto send = VCOCast<VCOSendCommands>(command)) {
        AFLog(6, AFLogContext::Daemon, "Handling generic send commands");
        _handleSendCommands(send, delegate);
        return;
    }
    if (command->isServerBound()) {
        AFLog(6, AFLogContext::Daemon, "Handling generic server bound command");
        if (auto start = VCOCast<VCOStartRequest>(command)) {
            // The one server-bound kind that becomes the current request. Others are sent on the
            // side and leave currentRequest_ unchanged.
            _startNonSpeechRequestForDelegate(start, delegate);
        } else if (command->encodedClassName() == VCOGuidanceCheckForGuideUpdatesClassIdentifier) {
            std::weak_ptr<VLDCommandCenter> weak = self_;
            _sendCommandToServerOpportunisticallyCompletion(command, false, [weak](const AceObjectPtr& answer) {
                auto self = weak.lock();
                // The answer may be null when waiting is given up, and an answer that is not
                // client-bound has nothing for the services to do. Both are dropped here.
                if (!self || !answer || !answer->isClientBound()) return;
                self->_processCallbacksForCommand(answer);
                self->_handleServiceCommand(answer);
            });
        } else {
            _sendCommandToServer(command);
        }
        return;
    }
    if (command->isClientBound()) {
        // The session's own replies (connection header, assistant created, ...) come only from
        // the server: one from a client would rewrite the account or the connection.
        if (command->classInfo().has(kVCOSessionReply)) {
            AFLog(3, AFLogContext::Daemon, "Refusing a session reply from a client {}", command->description());
            return;
        }
        AFLog(6, AFLogContext::Daemon, "Handling generic client bound command");
        // As a command from the server, but through the dispatch only: the session's own replies
        // (connection header, assistant created) are never taken from a client.
        _handleCommand(command);
        return;
    }
    AFLog(3, AFLogContext::Daemon, "Don't know how to handle generic ace command {}", command->description());
}

void VLDCommandCenter::_cancelRequestForDelegate(const void* delegate) {
    // Acts for the installed request delegate alone. A cancel from a client that has been replaced
    // arrives with another address and must not stop the new client's request. The capture is
    // cancelled before the request it feeds.
    _queue->assertCurrent();
    AFLog(6, AFLogContext::Daemon, "{} {}", __func__, delegate);
    if (!requestDelegate_ || VLDDelegateIdentity(requestDelegate_.get()) != delegate) return;
    if (speechManager_ && speechManager_->isCapturing()) speechManager_->cancelSpeechCaptureSuppressingAlert(false);
    _cancelCurrentRequest();
}

void VLDCommandCenter::_rollbackRequestForDelegate(const void* delegate) {
    // Undoes the running request, or else the last one. A running request is cancelled first and
    // rolled back afterwards, in that order towards the server.
    _queue->assertCurrent();
    AFLog(6, AFLogContext::Daemon, "{} {}", __func__, delegate);
    if (!requestDelegate_ || VLDDelegateIdentity(requestDelegate_.get()) != delegate) return;
    if (currentRequest_) {
        // An owning copy is needed, since _cancelCurrentRequest sets currentRequest_ to null
        // before the rollback is sent.
        const RequestPtr request = currentRequest_;
        _cancelCurrentRequest();
        _sendRollbackCommandForCommand(request);
    } else if (lastRequest_) {
        _sendRollbackCommandForCommand(lastRequest_);
    } else {
        AFLog(4, AFLogContext::Daemon, "Trying to rollback a request, but don't have one");
    }
}

void VLDCommandCenter::_prepareForAppLaunchForRequest(const std::string& requestIdentifier) {
    // Notes the request that is about to bring an app to the front. The client may end its session
    // when that happens, and _endSessionForDelegate then waits for this request. A later call
    // replaces the identifier.
    _queue->assertCurrent();
    AFLog(6, AFLogContext::Daemon, "{} {}", __func__, requestIdentifier);
    deferredRequestEndIdentifier_ = requestIdentifier;
}

void VLDCommandCenter::_endSessionForDelegate(const void* delegate) {
    // Ends the session now, or after the current request if that request was named for an app
    // launch. With "A" noted and A running, the end waits for A; with "A" noted and B running, it
    // happens at once.
    _queue->assertCurrent();
    if (deferredRequestEndIdentifier_ && currentRequest_ && currentRequest_->aceId() == deferredRequestEndIdentifier_) {
        AFLog(6, AFLogContext::Daemon, "{} delaying session end because there is an active request", __func__);
        std::weak_ptr<VLDCommandCenter> weak = self_;
        const std::string deferred = *deferredRequestEndIdentifier_;
        // Run by _setCurrentRequest when the request ends without a successor. There is one slot,
        // so a second deferral replaces the first. The delegate is carried as a bare address for
        // comparison.
        requestEndCompletion_ = [weak, delegate, deferred] {
            auto self = weak.lock();
            if (!self) return;
            self->_reallyEndSessionForDelegate(delegate);
            // Compared first, so an identifier noted for a newer app launch in the meantime is not
            // wiped out.
            if (self->deferredRequestEndIdentifier_ == deferred) self->deferredRequestEndIdentifier_.reset();
        };
        return;
    }
    AFLog(6, AFLogContext::Daemon, "{} ending session immediately", __func__);
    _reallyEndSessionForDelegate(delegate);
}

void VLDCommandCenter::_reallyEndSessionForDelegate(const void* delegate) {
    // Lets go of the delegate's speech role, its request role, or both. A delegate other than the
    // current client is turned away while a client is connected. If the delegate holds neither
    // role, the method returns before the retry commands and the session's active mark are
    // touched.
    _queue->assertCurrent();
    // Both addresses are read before anything is replaced, since the replacements below can clear
    // the fields they come from.
    const void* speech = VLDDelegateIdentity(speechDelegate_.get());
    const void* request = VLDDelegateIdentity(requestDelegate_.get());
    AFLog(6, AFLogContext::Daemon, "{} {}, _speechDelegate {}, _requestDelegate {}", __func__, delegate, speech, request);
    if (currentClient_ && VLDDelegateIdentity(currentClient_.get()) != delegate) {
        AFLog(6, AFLogContext::Daemon, "Ignoring request to end session. Current client is {}",
              VLDDelegateIdentity(currentClient_.get()));
        return;
    }
    const bool speechWasDelegate = speech == delegate;
    // Also done when no speech delegate is installed, so the speech session is ended in that case
    // too. The end sits in the completion because a capture may still have to finish.
    if (speechWasDelegate || !speech) {
        std::weak_ptr<VLDCommandCenter> weak = self_;
        _replaceSpeechDelegateWhenReadySuppressAlertWithCompletion(nullptr, true, [weak] {
            auto self = weak.lock();
            if (!self) return;
            AFLog(6, AFLogContext::Daemon, "Asking the speech delegate to end session");
            self->_speechManager()->endSession();
        });
    }
    if (request && request == delegate) {
        // The context is reset before the delegate is removed; removing the delegate cancels its
        // running request.
        _context_reset();
        _replaceRequestDelegate(nullptr);
    } else if (!speechWasDelegate) {
        return;
    }
    _retryManager()->clearNakedCommands();
    _session()->setHasActiveRequest(false);
}

void VLDCommandCenter::_removeDelegate(const void* delegate) {
    // Ends the delegate's session, then looks in a later block at whether a sync can go on and the
    // session can close. Blocks that ending the session queued meanwhile run before that check.
    _queue->assertCurrent();
    _reallyEndSessionForDelegate(delegate);
    std::weak_ptr<VLDCommandCenter> weak = self_;
    _queue->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        self->_sync_continueIfConditionsMet();
        self->_shutdownSessionWhenIdle();
    });
}

void VLDCommandCenter::_setLockStateShowingLockScreen(bool isLocked, bool showingLockScreen) {
    _queue->assertCurrent();
    AFLog(6, AFLogContext::Daemon, "{} {} {}, {}", "VLDCommandCenter", __func__, isLocked ? "Locked" : "Unlocked",
          showingLockScreen ? "On Lock Screen" : "Not on lock screen");
    // Compared before the fields are overwritten. A report that repeats the same state keeps the
    // restrictions already sent valid and does not cause another sending.
    const bool changed = isLocked != deviceIsLocked_ || showingLockScreen != deviceIsShowingLockScreen_;
    deviceIsLocked_ = isLocked;
    deviceIsShowingLockScreen_ = showingLockScreen;
    if (changed) restrictionsWereSetForRequest_ = false;
}

void VLDCommandCenter::_setIronelRestriction(bool isIronel) {
    _queue->assertCurrent();
    if (isIronel == isInIronelMode_) return;
    AFLog(6, AFLogContext::Daemon, "{} {} {}", "VLDCommandCenter", __func__,
          isIronel ? "Add Ironel Restriction" : "Remove Ironel Restriction");
    isInIronelMode_ = isIronel;
    // The restriction list depends on this mode, so it has to be sent again before the next
    // request.
    restrictionsWereSetForRequest_ = false;
}

std::shared_ptr<VCOSetRestrictionsThunk> VLDCommandCenter::_lockStateSetRestrictionsThunk() {
    // The thunk holds this object weakly, as it may still be waiting to be sent when the object
    // goes. Invoked without it, the thunk carries no restrictions property.
    std::weak_ptr<VLDCommandCenter> weak = self_;
    auto queue = _queue;
    return VCOSetRestrictionsThunk::create([weak, queue](VCOSetRestrictionsThunk& command) {
        queue->assertCurrent();
        AFLog(6, AFLogContext::Daemon, "SetRestrictionsThunk Invoked");
        auto self = weak.lock();
        auto restrictions = self ? self->_restrictionsForDeviceState() : std::nullopt;
        if (restrictions)
            command.setRestrictions(*restrictions);
        else
            command.removeProperty("restrictions");
    });
}

std::optional<std::vector<std::string>> VLDCommandCenter::_restrictionsForDeviceState() {
    // Builds the list of what the server must not ask for in the present state. No list at all, as
    // opposed to an empty one, means that the property is removed from the command. Unlocked with
    // the lock screen away and outside car mode, the list holds one entry, the notification key;
    // locked with the lock screen showing, it holds the services' lock entries and no notification
    // key.
    _queue->assertCurrent();
    if (!deviceIsLocked_ && deviceIsShowingLockScreen_ && !isInIronelMode_) return std::nullopt;
    std::vector<std::string> restrictions;
    const std::string phoneCall = VLDCreateCommandKey(VCOPhoneGroupIdentifier, VCOPhoneCallClassIdentifier);
    if (deviceIsLocked_) {
        const auto& services = _serviceManager();
        for (const auto& entry : services->lockRestrictedCommands()) restrictions.push_back(entry);
        // Until the first unlock after a start, the services' stricter entries are added to the
        // ordinary lock entries and do not replace them.
        if (!kestros::af::AFHasUnlockedSinceBoot())
            for (const auto& entry : services->firstUnlockRestrictedCommands()) restrictions.push_back(entry);
        if (VLDIsVoiceDialingRestricted()) restrictions.push_back(phoneCall);
    }
    if (!deviceIsShowingLockScreen_)
        restrictions.push_back(VLDCreateCommandKey(VCONotificationGroupIdentifier, VCONotificationObjectClassIdentifier));
    if (isInIronelMode_) {
        restrictions.push_back(VCODeviceRestrictionIRONELValue);
        // The car display offers these itself.
        for (const auto& key : {VLDCreateCommandKey(VCOSmsGroupIdentifier, VCOUISayItClassIdentifier), phoneCall,
                                VLDCreateCommandKey(VCOAppsGroupIdentifier, VCOAppsLaunchAppClassIdentifier)}) {
            if (std::find(restrictions.begin(), restrictions.end(), key) == restrictions.end()) continue;
            AFLog(6, AFLogContext::Daemon, "Removing restriction {} in car-display mode", key);
            // Removes all equal entries at once, which matters for the phone call key: the
            // services' list and the voice dialing rule may both have added it.
            std::erase(restrictions, key);
        }
    }
    return restrictions;
}

void VLDCommandCenter::_telephonyRequestCompleted() {
    // Finishes the current request as though the server had reported it complete, by building that
    // report and sending it through the normal dispatch. It needs a running request and the
    // likely-call mark from prepareForPhoneCall, so a completed call unrelated to a request
    // changes nothing.
    _queue->assertCurrent();
    AFLog(6, AFLogContext::Daemon, "{}", __func__);
    if (!currentRequest_ || !callIsLikely_) return;
    auto completed = VCORequestCompleted::create();
    // The report gets an identifier of its own, while its refId names the running request; the
    // dispatch matches on the latter.
    completed->setAceId(VLDCreateUUIDString());
    completed->setRefId(currentRequest_->aceId());
    AFLog(6, AFLogContext::Daemon, "{} {}: Looking up and sending the VCORequestCompleted callback for {}", "VLDCommandCenter",
          __func__, completed->description());
    _handleCommand(completed);
}

void VLDCommandCenter::_getDeferredObjectsWithIdentifiers(const std::vector<std::string>& identifiers,
                                                          DeferredObjectsCompletion completion) {
    // Collects result objects by identifier, from the cache first and from the server for the
    // rest. For a, b and c with b missing from the cache, just b is asked for, and the answer
    // comes back in the order a, b, c.
    _queue->assertCurrent();
    std::optional<std::vector<std::string>> missingReferences;
    auto cached = _resultObjectCache()->objectsForIds(identifiers, &missingReferences).value_or(VLDResultObjectCache::Objects{});
    const auto missing = missingReferences.value_or(std::vector<std::string>{});
    auto finish = [identifiers, completion](std::vector<AceObjectPtr> result) {
        if (!completion) return;
        std::optional<kestros::Error> error;
        // Found objects are delivered even when some are missing, together with the error. Three
        // identifiers with two objects found give those two and error 900, so callers should look
        // at both arguments.
        if (result.size() != identifiers.size())
            error = kestros::Error(kestros::af::kAFAssistantErrorDomain, kAFDeferredObjectsMissingErrorCode,
                                   "Some deferred objects were not found");
        completion(std::move(result), std::move(error));
    };
    if (missing.empty()) {
        finish(std::move(cached));
        return;
    }
    auto get = VCOGetResultObjects::create();
    get->setObjectIdentifiers(missing);
    std::weak_ptr<VLDCommandCenter> weak = self_;
    _sendCommandToServerOpportunisticallyCompletion(get, false, [weak, identifiers, cached = std::move(cached), finish](const AceObjectPtr& reply) {
        auto self = weak.lock();
        auto add = VCOCast<VCOAddResultObjects>(reply);
        // Reached for an answer of another kind, for no answer and for a command centre that is
        // gone. The completion still runs, with what the cache had supplied.
        if (!self || !add) {
            AFLog(3, AFLogContext::Daemon, "Failed getting deferred objects");
            finish(cached);
            return;
        }
        self->_resultObjectCache()->addResultObjects(*add);
        // Merged by identifier, so that the result can follow the order asked for. An object from
        // the server replaces a cached one of the same identifier, since it is put in second.
        std::map<std::string, AceObjectPtr> byId;
        for (const auto& object : cached)
            if (object && object->aceId()) byId[*object->aceId()] = object;
        for (const auto& object : add->objects())
            if (object && object->aceId()) byId[*object->aceId()] = object;
        std::vector<AceObjectPtr> result;
        for (const auto& id : identifiers)
            if (auto found = byId.find(id); found != byId.end()) result.push_back(found->second);
        finish(std::move(result));
    });
}

void VLDCommandCenter::_clearContext() {
    // Drops the stored objects, the commands kept for a retry and the context, and has the
    // restrictions sent again before the next request. A command centre that has not built its
    // registry yet does not build one for this.
    _queue->assertCurrent();
    AFLog(6, AFLogContext::Daemon, "{}", __func__);
    _domainObjectCache()->reset();
    _retryManager()->clearNakedCommands();
    restrictionsWereSetForRequest_ = false;
    _context_clearContext();
    if (!serviceManager_) return;
    std::weak_ptr<VLDCommandCenter> weak = self_;
    // The services are cleared in a block of their own, so this call returns first. The registry
    // is looked up again there, as it may have gone by then.
    _queue->async([weak] {
        auto self = weak.lock();
        if (!self || !self->serviceManager_) return;
        for (const auto& service : self->serviceManager_->allServices()) service->clearDomainObjects();
    });
}

void VLDCommandCenter::_broadcastCommand(AceObjectPtr command) {
    VLD_ON_QUEUE(command = std::move(command))
    if (!self->serviceManager_) return;
    // Copied: a client's handling may change the registry.
    const auto services = self->serviceManager_->allServices();
    // Reaches the UI service of every connected client, not just that of the current one. The
    // command must not be null, since its group identifier is read for each UI service.
    for (const auto& service : services)
        if (auto ui = std::dynamic_pointer_cast<VLDUIService>(service)) ui->handleCommand(command, command->groupIdentifier(), nullptr);
    VLD_END_ON_QUEUE
}

void VLDCommandCenter::_listInstalledServicesWithCompletion(std::function<void(kestros::plist::Value)> completion) {
    kestros::plist::Dictionary services;
    // Collected on the queue in one go, then frozen and logged on the calling thread. Services
    // without info are left out. The completion runs on a global queue, so a slow receiver holds
    // up neither the caller nor the queue.
    _queue->sync([&] {
        for (const auto& service : _serviceManager()->allServices())
            if (auto info = service->info()) services.set(service->identifier(), *info);
    });
    auto value = std::move(services).freeze();
    AFLog(6, AFLogContext::Daemon, "Services {}", value.description());
    if (completion) Queue::global(Priority::Default)->async([completion = std::move(completion), value] { completion(value); });
}

// ---- accounts, language, remote requests and sync ----------------------------------------------------

void VLDCommandCenter::fetchAccounts(std::function<void(std::vector<std::shared_ptr<VLDAccount>>)> completion) {
    VLD_ON_QUEUE(completion = std::move(completion))
    if (completion) completion(self->_accounts());
    VLD_END_ON_QUEUE
}

void VLDCommandCenter::deleteAccountWithIdentifier(std::optional<std::string> identifier) {
    VLD_ON_QUEUE(identifier = std::move(identifier))
    self->_deleteAccountWithIdentifier(identifier);
    VLD_END_ON_QUEUE
}

void VLDCommandCenter::fetchActiveAccountIdentifier(std::function<void(std::string)> completion) {
    VLD_ON_QUEUE(completion = std::move(completion))
    if (completion) completion(self->_activeAccountIdentifier());
    VLD_END_ON_QUEUE
}

void VLDCommandCenter::setActiveAccountIdentifier(std::optional<std::string> identifier) {
    VLD_ON_QUEUE(identifier = std::move(identifier))
    self->_setActiveAccountIdentifier(identifier);
    VLD_END_ON_QUEUE
}

void VLDCommandCenter::destroyActiveAccount() {
    VLD_ON_QUEUE()
    self->_destroyActiveAccount();
    VLD_END_ON_QUEUE
}

void VLDCommandCenter::fetchSupportedLanguagesWithCompletion(SupportedLanguagesCompletion completion) {
    VLD_ON_QUEUE(completion = std::move(completion))
    self->_fetchSupportedLanguagesWithCompletion(std::move(completion));
    VLD_END_ON_QUEUE
}

void VLDCommandCenter::fetchSupportedLanguages() { fetchSupportedLanguagesWithCompletion(nullptr); }

void VLDCommandCenter::syncAnchorKeys(std::vector<std::string> keys, bool forceReset, std::optional<std::string> reason) {
    // Call observation is started before the sync, so a call that begins during the sync is
    // noticed. The speech profile is updated afterwards, and just on devices capable of offline
    // dictation.
    VLD_ON_QUEUE(keys = std::move(keys), forceReset, reason = std::move(reason))
    self->_startObservingCallState();
    self->_sync_syncAnchorKeysForceResetReason(keys, forceReset, reason);
    if (kestros::af::AFOfflineDictationCapable())
        self->_speechManager()->updateSpeechProfileWithServiceManager(self->_serviceManager());
    VLD_END_ON_QUEUE
}

void VLDCommandCenter::syncNeeded() {
    VLD_ON_QUEUE()
    self->_sync_setSyncNeeded();
    VLD_END_ON_QUEUE
}

void VLDCommandCenter::setSyncDelegate(std::weak_ptr<VLDCommandCenterSyncDelegate> delegate) {
    VLD_ON_QUEUE(delegate = std::move(delegate))
    self->_sync_setSyncDelegate(std::move(delegate));
    VLD_END_ON_QUEUE
}

std::vector<std::shared_ptr<VLDAccount>> VLDCommandCenter::_accounts() {
    // Identifiers in the preferences for which no account can be loaded are skipped, so the result
    // may be shorter than the stored list.
    std::vector<std::shared_ptr<VLDAccount>> accounts;
    for (const auto& identifier : VLDPreferences::sharedPreferences().accountIdentifiers())
        if (auto account = VLDAccount::accountForIdentifier(identifier)) accounts.push_back(std::move(account));
    return accounts;
}

// An empty or unknown identifier changes nothing. The cached account_ is not reset here, so
// deleting the active account does not by itself replace the one in use.
void VLDCommandCenter::_deleteAccountWithIdentifier(const std::optional<std::string>& identifier) {
    if (!identifier) return;
    if (auto account = VLDAccount::accountForIdentifier(*identifier)) account->removeAndSave();
}

std::string VLDCommandCenter::_activeAccountIdentifier() { return _account()->identifier(); }

void VLDCommandCenter::_setActiveAccountIdentifier(const std::optional<std::string>& identifier) {
    // Switches to a known account. An empty or unknown identifier leaves the preferences as they
    // are, but the sync notification and the clearing still happen, so the same active account is
    // then loaded afresh on next use.
    _queue->assertCurrent();
    auto& preferences = VLDPreferences::sharedPreferences();
    const auto known = preferences.accountIdentifiers();
    if (identifier && std::find(known.begin(), known.end(), *identifier) != known.end()) {
        preferences.setActiveAccountIdentifier(identifier);
        // Written out before the account is cleared, since the next use of _account() reads the
        // active one again.
        preferences.synchronize();
    }
    VLDPostSyncNeededNotification();
    _clearAccount();
}

void VLDCommandCenter::_destroyActiveAccount() {
    // Marks the account for destruction and resets the connection. An account with neither an
    // assistant nor a speech identifier has nothing to destroy and is left alone.
    _queue->assertCurrent();
    AFLog(6, AFLogContext::Daemon, "{} {}", "VLDCommandCenter", __func__);
    auto& preferences = VLDPreferences::sharedPreferences();
    if (preferences.bootstrapSpeechIdentifier()) preferences.setBootstrapSpeechIdentifier(std::nullopt);
    const auto account = _account();
    if (!account->assistantIdentifier() && !account->speechIdentifier()) return;
    // The mark is saved with the account, so a repeated call schedules no second job, although it
    // still resets the connection below.
    if (!account->needsDestruction()) {
        ++destroyJobRequestCount_;
        if (destroyJobScheduler_)
            destroyJobScheduler_();
        else
            VLDDaemon::sharedDaemon().scheduleDestroyJob();
        account->setNeedsDestruction(true);
        account->save();
    }
    // A fresh connection at once: one marked for destruction destroys the assistant first.
    _session()->resetConnection();
}

void VLDCommandCenter::_setLanguageCode(const std::optional<std::string>& code) {
    // Stores the language and brings the output voice in line with it. The voice is checked even
    // if the code has not changed, because its language may still not fit.
    _queue->assertCurrent();
    AFLog(6, AFLogContext::Daemon, "{} {}", __func__, code.value_or("(null)"));
    auto& preferences = VLDPreferences::sharedPreferences();
    const auto old = preferences.languageCode();
    bool languageChanged = false;
    if (old != code) {
        preferences.setLanguageCode(code);
        preferences.synchronize();
        AFLog(6, AFLogContext::Daemon, "language code changed from {} to {}", old.value_or("(null)"), code.value_or("(null)"));
        languageChanged = true;
    } else {
        AFLog(6, AFLogContext::Daemon, "no need to language code to {} becasue it is already set to {}",
              code.value_or("(null)"), old.value_or("(null)"));
    }
    const auto outputLanguage = VLDOutputVoiceLanguageForRecognitionLanguage(code);
    auto voice = preferences.outputVoice();
    // A chosen voice is kept while its language fits the output language and is otherwise replaced
    // by that language's default. If the output language is en-GB and the stored voice is en-US, a
    // new en-GB voice info is made.
    if (!voice || voice->languageCode != outputLanguage) voice = kestros::af::AFVoiceInfo::initWithLanguageCode(outputLanguage);
    const bool voiceChanged = setOutputVoice(*voice);
    // One notification covers both changes, and none is posted when neither the language nor the
    // voice has changed.
    if (languageChanged || voiceChanged) kestros::notify::NotificationCenter::defaultCenter().post(VLDSharedDataDidChangeNotification);
}

void VLDCommandCenter::_fetchSupportedLanguagesWithCompletion(SupportedLanguagesCompletion completion) {
    _queue->assertCurrent();
    AFLog(6, AFLogContext::Daemon, "{} {}", "VLDCommandCenter", __func__);
    auto get = VCOGetSupportedLocales::create();
    // An answer of another kind and a missing answer are treated alike: the completion gets no
    // list and error 8. It does not touch this object, so no weak handle is needed.
    _sendCommandToServerOpportunisticallyCompletion(get, true, [completion = std::move(completion)](const AceObjectPtr& reply) {
        if (!completion) return;
        AFLog(6, AFLogContext::Daemon, "Sending fetch supported languages completion");
        if (auto set = VCOCast<VCOSetSupportedLocales>(reply)) {
            completion(set->locales(), std::nullopt);
            return;
        }
        completion(std::nullopt, kestros::Error(kestros::af::kAFAssistantErrorDomain, kAFSupportedLanguagesErrorCode,
                                                "No supported languages"));
    });
}

void VLDCommandCenter::_handleRemoteRequest(kestros::af::AFRequestInfo info, BoolCompletion completion) {
    // A URL is opened straight away. Other requests are parked in the helper while the UI is
    // started; the client that comes up then calls startRequest, which takes the request out
    // again. The completion has to stay with the helper until then or until the time runs out.
    _queue->assertCurrent();
    AFLog(6, AFLogContext::Daemon, "{} {}", __func__, kestros::af::AFRequestInfoDescription(info));
    if (info.relavoURLString) {
        const std::string url = *info.relavoURLString;
        auto reply = [completion = std::move(completion)](bool opened) {
            if (completion) completion(opened);
        };
        // A replacement opener, if one is set, takes the place of the built-in one that asks for
        // an unlock; the completion then depends on the opener calling its reply.
        if (sensitiveURLOpener_)
            sensitiveURLOpener_(url, std::move(reply));
        else
            VLDOpenSensitiveURLPromptingUnlock(url, std::move(reply));
        return;
    }
    const auto& helper = _remoteRequestHelper();
    helper->setRemoteRequestInfo(std::move(info));
    helper->setCompletion(completion);
    // Remembers which parked request this timer belongs to. If a newer one raises the generation
    // from, say, 5 to 6, the timer for 5 finds a mismatch and leaves the newer request to its own
    // timer.
    const uint64_t parked = helper->remoteRequestGeneration();
    VLDDaemon::sharedDaemon().startUIRequest();
    std::weak_ptr<VLDCommandCenter> weak = self_;
    _queue->after(seconds(kRemoteRequestTimeout), [weak, parked, completion] {
        auto self = weak.lock();
        if (!self) return;
        const auto& helper = self->_remoteRequestHelper();
        // Consumed (or replaced by a newer one) in the meantime: nothing to do.
        if (!helper->remoteRequestInfo() || helper->remoteRequestGeneration() != parked) return;
        AFLog(4, AFLogContext::Daemon, "Failed to handle remote request in {:f}s", kRemoteRequestTimeout);
        // The timer holds its own copy of the completion, so it can report the failure first and
        // clear the helper afterwards. Clearing keeps a client that comes up too late from
        // starting a request already reported as failed.
        if (completion) completion(false);
        helper->setRemoteRequestInfo(std::nullopt);
        helper->setCompletion(nullptr);
    });
}

#undef VLD_ON_QUEUE
#undef VLD_END_ON_QUEUE
