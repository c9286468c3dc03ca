/*
 * Runs the shell's transactions one at a time and turns scene changes into application state
 * changes and notifications. Requests are wrapped in events on the shared workspace queue; a
 * running event makes its transaction current, and that transaction holds a queue lock until it is
 * replaced or cleared. A watchdog follows the current transaction and reports one that hangs.
 * Scene manager callbacks tell the application objects when they activate, deactivate or suspend.
 * Boot and shutdown flags, entitlement overrides and the single workspace live in one
 * mutex-guarded global record.
 */
#include "HandrosSystemShell/Workspace/HDRSHLWorkspace.h"

#include <algorithm>
#include <atomic>
#include <fstream>

#include "HandrosSystemShell/Workspace/HDRSHLApplicationsManager.h"
#include "HandrosSystemShell/Workspace/HDRSHLSceneManager.h"
#include "HandrosSystemShell/Workspace/HDRSHLUIDelegate.h"
#include "HandrosSystemShell/Workspace/HDRSHLWorkspaceLog.h"
#include "kestros/base/Assert.h"
#include "kestros/base/Singleton.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/dispatch/MainQueue.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/qpc/ClientIdentity.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"
#include "kestros/ui/Screen.h"
#include "kestros/wlx/WLXPI.h"

namespace scene = kestros::scene;
using kestros::plist::Value;

namespace {

// Process-wide state behind the static methods. The mutex m guards every field, and the accessors
// copy values out rather than hand out references. It is a plain std::mutex, so code that holds it
// must not call another accessor here, or it would deadlock.
struct WorkspaceGlobals {
    std::mutex m;
    std::shared_ptr<HDRSHLWorkspace> main;
    bool finishedBoot = false;
    bool shutDownWhenFinished = false;
    bool rebootWhenFinished = false;
    bool relaunching = false;
    std::map<int32_t, Value> entitlementOverrides;
};

WorkspaceGlobals& globals() {
    // The record is allocated once and not deleted, so static accessors still work while other
    // static objects are being destroyed at exit.
    static auto* g = [] {
        auto* created = new WorkspaceGlobals;
        kestros::registerSingletonReset([created] {
            // Declared outside the locked block so the last reference may drop after the mutex is
            // released. The workspace destructor then runs unlocked and can reach code that takes
            // the same mutex.
            std::shared_ptr<HDRSHLWorkspace> old;
            {
                std::lock_guard l(created->m);
                old = std::move(created->main);
                created->finishedBoot = false;
                created->shutDownWhenFinished = false;
                created->rebootWhenFinished = false;
                created->relaunching = false;
                created->entitlementOverrides.clear();
            }
        });
        return created;
    }();
    return *g;
}

std::atomic<int> gOcclusionCounter{0};

// Queues the work even when the caller is already on the main thread, so it runs after the current
// call stack has unwound. transactionDidComplete depends on that delay.
void onMain(std::function<void()> work) { kestros::dispatch::Queue::main()->async(std::move(work)); }

// The plug-in library's tracker tells the whole restricted set; the workspace acts on what became
// restricted or unrestricted since the last answer.
struct RestrictionsObserver : kestros::wlx::WLXPIRestrictedApplicationsObserver {
    std::weak_ptr<HDRSHLWorkspace> workspace;
    std::set<std::string> known;
    // Turns a full set into two differences. With known {a, b} and a new set {b, c}, added is {c}
    // and removed is {a}. Both std::set inputs are sorted, as set_difference requires.
    void restrictedApplicationsDidChange(const std::set<std::string>& restricted) override {
        std::set<std::string> added, removed;
        std::set_difference(restricted.begin(), restricted.end(), known.begin(), known.end(), std::inserter(added, added.end()));
        std::set_difference(known.begin(), known.end(), restricted.begin(), restricted.end(), std::inserter(removed, removed.end()));
        // Updated before the early return, so the next difference starts from the latest set even
        // if nobody was told about this one.
        known = restricted;
        auto w = workspace.lock();
        if (!w || (added.empty() && removed.empty())) return;
        // On the main thread the workspace hears at once; from elsewhere the two sets are copied
        // into a main queue block, which does nothing if the workspace has gone by then.
        if (kestros::dispatch::mainqueue::isMainThread()) return w->restrictedApplicationsDidChange(added, removed);
        onMain([weak = workspace, added, removed] {
            if (auto self = weak.lock()) self->restrictedApplicationsDidChange(added, removed);
        });
    }
};

}  // namespace

// ---- creation -----------------------------------------------------------------------------------

std::shared_ptr<HDRSHLWorkspace> HDRSHLMainWorkspace::sharedInstance() {
    auto& g = globals();
    std::shared_ptr<HDRSHLWorkspace> created;
    {
        std::lock_guard l(g.m);
        if (g.main) return g.main;
        created = std::shared_ptr<HDRSHLWorkspace>(new HDRSHLMainWorkspace);
        // Stored before init_ runs, and init_ runs after the lock is released. Set-up code that
        // asks for the shared workspace therefore gets this object instead of blocking on the
        // mutex or creating a second one.
        g.main = created;
    }
    created->init_();
    return created;
}

std::shared_ptr<HDRSHLWorkspace> HDRSHLMainWorkspace::sharedInstanceIfExists() {
    auto& g = globals();
    std::lock_guard l(g.m);
    return g.main;
}

HDRSHLWorkspace::HDRSHLWorkspace() = default;

// Second half of construction. shared_from_this needs an owning shared_ptr, which does not exist
// inside the constructor, so registering as observer and delegate has to wait until here.
void HDRSHLWorkspace::init_() {
    HDRSHLWorkspaceLogConfigureOnce();
    HDRSHLWorkspaceLog("{}()", "-[HDRSHLWorkspace init]");
    auto self = shared_from_this();
    scene::SceneManager::sharedInstance().addObserver(self);
    HDRSHLSceneManager::sharedInstance();
    scene::SystemService::sharedInstance().setDelegate(self);
    scene::ProcessManager::sharedInstance().addObserver(self);
    auto& nc = kestros::notify::NotificationCenter::defaultCenter();
    // The notification blocks capture a weak pointer; a strong one would let the notification
    // center keep the workspace alive, and the destructor that removes the tokens would not run.
    std::weak_ptr<HDRSHLWorkspace> weak = self;
    tokens_.push_back(nc.addObserver(kHDRSHLNotificationMemoryPressureReturnedToNormal, nullptr, [weak](auto&) {
        if (auto s = weak.lock()) s->_memoryPressureRelieved();
    }));
    tokens_.push_back(nc.addObserver(kHDRSHLNotificationMemoryPressureUnderPressure, nullptr, [weak](auto&) {
        if (auto s = weak.lock()) s->_memoryPressureWarn();
    }));
    updateFrontMostApplicationEventPort();
    _createOcclusionScene();
    auto restrictions = std::make_shared<RestrictionsObserver>();
    restrictions->workspace = self;
    auto& tracker = kestros::wlx::WLXPIRestrictedApplications::sharedInstance();
    // Seeded before the observer is added, so the first callback reports what changed since now
    // and not every application that is already restricted.
    restrictions->known = tracker.restrictedApplications();
    tracker.addObserver(restrictions);
    // Looks the manager up without creating it; while there is none, no application counts as
    // restricted by this test.
    tracker.setRestrictionTest([](const std::string& bundleIdentifier) {
        auto* manager = HDRSHLApplicationsManager::sharedInstanceIfExists();
        return manager && manager->isApplicationRestricted(bundleIdentifier);
    });
    restrictionsObserver_ = restrictions;
    // The tracker learns of every change of the installed set; asked from the main queue, as the
    // manager may announce a change while it holds its own lock.
    tokens_.push_back(nc.addObserver(kHDRSHLInstalledApplicationsDidChangeNotification, nullptr, [](auto&) {
        onMain([] {
            auto* manager = HDRSHLApplicationsManager::sharedInstanceIfExists();
            if (!manager) return;
            auto ids = manager->allApplicationsBundleIdentifiers();
            kestros::wlx::WLXPIRestrictedApplications::sharedInstance().installedApplicationsDidChange({ids.begin(), ids.end()});
        });
    }));
    watchdogHandler_ = std::make_shared<HDRSHLTransactionWatchdogHandler>();
}

// Removes the notification blocks and gives back the queue lock. A lock left behind by a dead
// workspace would hold up the events queued after it.
HDRSHLWorkspace::~HDRSHLWorkspace() {
    auto& nc = kestros::notify::NotificationCenter::defaultCenter();
    for (auto& t : tokens_) nc.removeObserver(t);
    relaunchTimerGeneration_ = 0;
    if (eventQueueLock_) eventQueueLock_->relinquish();
}

// Posts with the workspace as sender and the bundle identifier under one key. An empty identifier
// is replaced by a fixed constant, so observers always find a non-empty key to read or compare,
// provided they know that constant.
void HDRSHLWorkspace::post_(const char* name, const std::string& bundleIdentifier) {
    kestros::notify::NotificationCenter::defaultCenter().post(
        name, this,
        Value::dictionary({{kHDRSHLWorkspaceApplicationToKey,
                            Value(bundleIdentifier.empty() ? std::string(kHDRSHLWorkspaceEmptyBundleIdentifier) : bundleIdentifier)}}));
}

// ---- current transaction ------------------------------------------------------------------------

void HDRSHLWorkspace::executeOrAppendTransaction(const scene::TransactionPtr& transaction, const std::string& name) {
    if (!transaction) return;
    // The event may wait in the queue for a long time. It keeps the transaction alive but not the
    // workspace, and does nothing if the workspace is gone when its turn comes.
    std::weak_ptr<HDRSHLWorkspace> weak = shared_from_this();
    // The transaction's address is part of the event name, so two requests with the same label
    // still get different names.
    auto event = scene::WorkspaceEvent::eventWithName(fmt::format("{}-{}", name, static_cast<const void*>(transaction.get())),
                                                      [weak, transaction] {
                                                          if (auto s = weak.lock()) s->setCurrentTransaction(transaction);
                                                      });
    scene::WorkspaceEventQueue::sharedInstance().executeOrAppendEvent(event);
}

// Swaps the current transaction; null clears it. Every change of current_ goes through here, so
// the observer, the watchdog and the queue lock stay in step with it. Passing the transaction that
// is already current does nothing, so it is not begun twice.
void HDRSHLWorkspace::setCurrentTransaction(const scene::TransactionPtr& transaction) {
    if (transaction == current_) return;
    // The old lock is held in a local until the end. The new lock is taken before the old one is
    // released, so the queue stays locked during the swap and no waiting event can slip in between
    // the two transactions.
    auto oldLock = std::move(eventQueueLock_);
    eventQueueLock_.reset();
    // Must come before the watchdog is dropped and current_ is reset, since it reads both. A
    // watchdog that has fired here means the stuck transaction did move on after all.
    if (watchdog_ && watchdog_->hasFired()) {
        HDRSHLTransactionLogger::shared().log(
            3, fmt::format("Changing transactions after a watchdog timer fired.  We recovered from a \"stuck\" transaction\n{}",
                           current_ ? current_->description() : "(null)"));
        kestros::metrics::addValueForScalarKey("com.quillon.Whirlex.transactionWatchdogRecovered", 1);
    }
    if (watchdog_) watchdog_->invalidate();
    watchdog_.reset();
    if (current_) current_->removeObserver(this);
    current_.reset();
    if (transaction) {
        // Set, observed and locked before begin, because begin may finish the transaction
        // synchronously. The completion callback then finds it as current_ and can clear it.
        current_ = transaction;
        transaction->addObserver(shared_from_this());
        eventQueueLock_ = scene::WorkspaceEventQueue::sharedInstance().acquireLockForReason("CurrentTransaction");
        transaction->begin();
        // A transaction that completed inside begin is cleared from the main queue like any other.
        scheduleWatchdogWithTransaction(transaction);
    }
    // Last step: with a null transaction no new lock was taken, so this is where waiting events
    // become free to run.
    if (oldLock) oldLock->relinquish();
}

// Clearing is deferred to the main queue because this is called from inside the transaction,
// possibly within its begin. The shared pointer keeps it alive until then, and the comparison with
// current_ leaves a newer transaction alone if one has taken its place.
void HDRSHLWorkspace::transactionDidComplete(scene::Transaction& t) {
    auto done = t.shared_from_this();
    onMain([weak = weak_from_this(), done] {
        auto self = weak.lock();
        if (self && self->current_ == done) self->setCurrentTransaction(nullptr);
    });
}

// Busy until boot has finished, even with no transaction, so callers hold off during start-up.
bool HDRSHLWorkspace::isBusy() const { return !finishedBoot() || isBusyForTransaction(); }

void HDRSHLWorkspace::failCurrentTransactionAfterUserCanceledLaunch() {
    if (current_) current_->failWithReason("UserAbortedApplicationLaunchWithButtonPress");
}

void HDRSHLWorkspace::scheduleWatchdogWithTransaction(const scene::TransactionPtr& t) {
    // A transaction that completed during begin gets no watchdog; it only waits for the queued
    // clean-up.
    if (!t || t->isComplete()) return;
    watchdog_ = std::make_shared<HDRSHLTransactionWatchdog>(t);
    watchdog_->setDelegate(std::static_pointer_cast<HDRSHLTransactionWatchdogDelegate>(shared_from_this()));
    watchdog_->start();
}

void HDRSHLWorkspace::watchdogTimerFireDeclinedForReason(HDRSHLTransactionWatchdog& w, const std::string& reason) {
    // A late callback from a replaced watchdog must not touch the one that belongs to the current
    // transaction.
    if (&w != watchdog_.get()) return;
    // Taken before the watchdog is reset, since the transaction is needed again to start a fresh
    // watchdog, which begins its timing anew.
    auto t = watchdog_->transaction();
    watchdog_->invalidate();
    watchdog_.reset();
    HDRSHLSceneServerWorkspaceLog(fmt::format("Watchdog was declined for reason: {}.  Rescheduling watchdog.", reason));
    scheduleWatchdogWithTransaction(t);
}

void HDRSHLWorkspace::watchdogFired(scene::Watchdog& w) {
    if (&w != watchdog_.get()) return;
    auto t = watchdog_->transaction();
    // A breakpoint can stop a transaction for longer than the watchdog allows, so under a debugger
    // the event is logged and neither counted nor passed on to the handler.
    if (scene::ProcessManager::sharedInstance().systemApplicationIsBeingDebugged()) {
        kestros::log::message(kestros::log::kNotice,
                              "The system application was being debugged when a watchdog fired.  Not raising an exception.  "
                              "If you want to catch this in a debugger, set a breakpoint at {}\n{}",
                              "-[HDRSHLWorkspace watchdogFired:]", t ? t->description() : "(null)");
        return;
    }
    kestros::metrics::addValueForScalarKey("com.quillon.Whirlex.transactionWatchdogFired", 1);
    kestros::log::write(kestros::log::kErr,
                        "Transaction watchdog fired. Please include the preceding system log with a bug report.");
    if (kestros::device::isInternalBuild()) kestros::metrics::requestStackshot("Transaction watchdog fired (0x1055414D)");
    // Waits five more seconds, then calls the handler only if the same transaction is still
    // current. If it finishes after two seconds, setCurrentTransaction has already moved on, the
    // comparison fails and nothing further happens. The watchdog stays in place meanwhile, which
    // lets setCurrentTransaction see that it fired.
    kestros::dispatch::Queue::main()->after(std::chrono::seconds(5), [weak = weak_from_this(), t] {
        auto self = weak.lock();
        if (self && self->current_ == t) self->watchdogHandler_->watchdogFiredForTransaction(t);
    });
}

// ---- selection ----------------------------------------------------------------------------------

scene::TransactionPtr HDRSHLWorkspace::_selectActivateApplicationTransaction(const HDRSHLApplicationPtr& app,
                                                                            HDRSHLActionSet actions, HDRSHLResultBlock result) {
    // No application means the shell itself, so a null argument is a valid request and not an
    // error.
    if (!app) return _selectActivateShellTransaction(std::move(result));
    auto top = topActiveApplication();
    // Only logged; the new transaction is still built. Two application objects that share an
    // executable do not count as a conflict.
    if (top && !top->isSameExecutableAsApplication(app.get()))
        kestros::log::write(kestros::log::kErr, "ERROR: Multiple foreground applications is unsupported!");
    auto t = HDRSHLActivateAppTransaction::create(app, std::move(actions), std::move(result));
    if (!t) return nullptr;
    // The delegate is offered the finished default transaction and may return one to run in its
    // place; null keeps the default. The shell, suspend and exit selectors follow the same
    // pattern.
    if (auto d = delegate())
        if (auto sub = d->transactionForActivateAppTransaction(t)) return sub;
    return t;
}

scene::TransactionPtr HDRSHLWorkspace::_selectActivateShellTransaction(HDRSHLResultBlock result) {
    auto t = std::make_shared<HDRSHLActivateShellTransaction>(std::move(result));
    if (auto d = delegate())
        if (auto sub = d->transactionForActivateShellTransaction(t)) return sub;
    return t;
}

scene::TransactionPtr HDRSHLWorkspace::_selectSuspendTransaction(const HDRSHLApplicationPtr& app, HDRSHLResultBlock result) {
    if (!app) return nullptr;
    auto t = std::make_shared<HDRSHLSuspendAppTransaction>(app, std::move(result));
    if (auto d = delegate())
        if (auto sub = d->transactionForSuspendAppTransaction(t)) return sub;
    return t;
}

scene::TransactionPtr HDRSHLWorkspace::_selectAppExitedTransaction(const HDRSHLApplicationPtr& app,
                                                                  scene::ApplicationProcessPtr exited) {
    if (!app) return nullptr;
    auto t = std::make_shared<HDRSHLAppExitedTransaction>(app, nullptr);
    // The exited process is attached before the delegate is asked, so a substitute transaction can
    // read it from the default one.
    t->setExitedProcess(std::move(exited));
    if (auto d = delegate())
        if (auto sub = d->transactionForAppExitedTransaction(t)) return sub;
    return t;
}

scene::TransactionPtr HDRSHLWorkspace::_selectRelaunchTransaction(const HDRSHLApplicationPtr& app) {
    return HDRSHLRelaunchTransaction::create(app, nullptr);
}

// ---- activation ---------------------------------------------------------------------------------

bool HDRSHLWorkspace::activateApplicationWithActions(const HDRSHLApplicationPtr& app, HDRSHLActionSet actions,
                                                     HDRSHLResultBlock result) {
    scene::TransactionPtr t;
    if (app && app->flagForActivationSetting(kHDRSHLActivationSettingSuspended) == kHDRSHLFlagYes)
        t = HDRSHLActivateAppTransaction::create(app, std::move(actions), std::move(result));  // no navigation behind
    else
        t = _selectActivateApplicationTransaction(app, std::move(actions), std::move(result));
    // True means that the request was handed to the queue, not that the application is active; the
    // outcome arrives through the result block.
    if (!t) return false;
    executeOrAppendTransaction(t, fmt::format("ActivateApplication = {}", app ? app->bundleIdentifier() : "(null)"));
    return true;
}

// Marks the application first, because activateApplicationWithActions reads that flag to choose
// the direct path that bypasses the delegate.
bool HDRSHLWorkspace::activateApplicationSuspended(const HDRSHLApplicationPtr& app) {
    if (!app) return false;
    app->setFlagForActivationSetting(kHDRSHLFlagYes, kHDRSHLActivationSettingSuspended);
    return activateApplication(app);
}

bool HDRSHLWorkspace::activateApplicationIdempotent(const HDRSHLApplicationPtr& app) {
    if (!app) return false;
    // A process that already exists, in front or behind, makes this return false without queueing
    // anything, so repeated calls do not launch again.
    if (scene::ProcessManager::sharedInstance().applicationProcessForBundleIdentifier(app->bundleIdentifier())) return false;
    return activateApplicationSuspended(app);
}

bool HDRSHLWorkspace::activateShellWithInterruptionResultBlock(bool interrupt, HDRSHLResultBlock result) {
    std::weak_ptr<HDRSHLWorkspace> weak = weak_from_this();
    // std::function needs a copyable callable, and copies of the factory share this one block.
    // Running the factory moves the block out, so the factory is meant to run once.
    auto shared = std::make_shared<HDRSHLResultBlock>(std::move(result));
    return activateShellWithInterruptionTransactionFactory(interrupt, [weak, shared]() -> scene::TransactionPtr {
        auto self = weak.lock();
        return self ? self->_selectActivateShellTransaction(std::move(*shared)) : nullptr;
    });
}

// The factory runs when the event does, not now, so the transaction is chosen from the state at
// that moment. A factory that returns null leaves the current transaction as it is, and the call
// has still returned true.
bool HDRSHLWorkspace::activateShellWithInterruptionTransactionFactory(bool interrupt,
                                                                      std::function<scene::TransactionPtr()> factory) {
    std::weak_ptr<HDRSHLWorkspace> weak = weak_from_this();
    auto event = scene::WorkspaceEvent::eventWithName("ActivateShell", [weak, factory] {
        auto self = weak.lock();
        if (!self || !factory) return;
        if (auto t = factory()) self->setCurrentTransaction(t);
    });
    auto& q = scene::WorkspaceEventQueue::sharedInstance();
    if (interrupt && current_ && current_->canBeInterrupted()) {
        KESTROS_ASSERT(q.isLocked());  // a current transaction always holds the queue
        // The order matters: the event goes to the head of the queue before the interrupt. When
        // the interrupted transaction ends and its lock is released, the shell is next, ahead of
        // events that were already waiting.
        q.executeOrPrependEvent(event);
        current_->interrupt();
    } else {
        q.executeOrAppendEvent(event);
    }
    return true;
}

// Uses the event path of shell activation without interruption, so it waits for a running
// transaction. The application is captured strongly and stays alive until its turn.
bool HDRSHLWorkspace::suspendApplication(const HDRSHLApplicationPtr& app) {
    std::weak_ptr<HDRSHLWorkspace> weak = weak_from_this();
    return activateShellWithInterruptionTransactionFactory(false, [weak, app]() -> scene::TransactionPtr {
        auto self = weak.lock();
        return self ? self->_selectSuspendTransaction(app, nullptr) : nullptr;
    });
}

// ---- queries ------------------------------------------------------------------------------------

HDRSHLApplicationPtr HDRSHLWorkspace::applicationForBundleIdentifier(const std::string& bundleIdentifier, bool) {
    return HDRSHLApplicationsManager::sharedInstance().applicationWithBundleIdentifier(bundleIdentifier);
}

std::vector<scene::ScenePtr> HDRSHLWorkspace::foregroundApplicationScenes() const {
    return HDRSHLSceneManager::sharedInstance()->externalForegroundApplicationScenes();
}

// Keeps the order of first appearance and drops repeats: scenes of A, B, A give A, B. Scenes
// without a known application are skipped.
std::vector<HDRSHLApplicationPtr> HDRSHLWorkspace::applicationsForScenes(const std::vector<scene::ScenePtr>& scenes) const {
    std::vector<HDRSHLApplicationPtr> out;
    for (auto& s : scenes)
        if (auto a = applicationForBundleIdentifier(s->clientBundleIdentifier()))
            if (std::find(out.begin(), out.end(), a) == out.end()) out.push_back(a);
    return out;
}

HDRSHLApplicationPtr HDRSHLWorkspace::topActiveApplication() const {
    auto apps = foregroundApplications();
    return apps.empty() ? nullptr : apps.front();
}

bool HDRSHLWorkspace::hasForegroundApplication() const { return !HDRSHLSceneManager::sharedInstance()->externalApplicationScenes().empty(); }

// One entry per process with a known application, so an application with two processes appears
// twice. Returns an empty list while there is no applications manager, without creating one.
std::vector<HDRSHLApplicationPtr> HDRSHLWorkspace::runningApps() const {
    std::vector<HDRSHLApplicationPtr> out;
    auto* manager = HDRSHLApplicationsManager::sharedInstanceIfExists();
    if (!manager) return out;
    for (auto& p : scene::ProcessManager::sharedInstance().allApplicationProcesses())
        if (auto a = manager->applicationWithBundleIdentifier(p->bundleIdentifier())) out.push_back(a);
    return out;
}

bool HDRSHLWorkspace::isAppWithBundleIDRunning(const std::string& bundleIdentifier) {
    return scene::ProcessManager::sharedInstance().applicationProcessForBundleIdentifier(bundleIdentifier) != nullptr;
}

bool HDRSHLWorkspace::isUsingExternalAccessory(const HDRSHLApplication* app) {
    if (!app) return false;
    // Checks every process of the bundle and does not stop at the first match, since another
    // process may hold the accessory connection.
    for (auto& p : scene::ProcessManager::sharedInstance().allApplicationProcesses())
        if (p->bundleIdentifier() == app->bundleIdentifier() && p->hasExternalAccessoryConnection()) return true;
    return false;
}

// ---- entitlements -------------------------------------------------------------------------------

std::vector<uint32_t> HDRSHLWorkspace::auditTokenForPID(int32_t pid) {
    std::vector<uint32_t> token(8, 0);
    token[5] = static_cast<uint32_t>(pid);
    return token;
}

namespace {

std::optional<Value> entitlementOverride(int32_t pid) {
    auto& g = globals();
    std::lock_guard l(g.m);
    auto it = g.entitlementOverrides.find(pid);
    if (it == g.entitlementOverrides.end()) return std::nullopt;
    return it->second;
}

}  // namespace

// An override for the pid wins over everything, even an invalid pid or start time. Otherwise both
// values are needed: a pid alone can be reused by a new process, and the start time tells the two
// apart.
Value HDRSHLWorkspace::entitlementsForPID(int32_t pid, uint64_t startTime) {
    if (auto given = entitlementOverride(pid)) return *given;
    if (pid <= 0 || startTime == 0) return Value::dictionary({});
    // One look-up of the installed program the process runs, checked against its start time.
    return kestros::qpc::identifyProcess(pid, startTime).entitlements;
}

Value HDRSHLWorkspace::entitlementsForPID(int32_t pid) {
    // Without a start time only an override can answer; any other pid gets an empty dictionary,
    // which grants nothing.
    if (auto given = entitlementOverride(pid)) return *given;
    KESTROS_LOG(kestros::log::kNotice, "No start time for pid {}: its entitlements are not looked up", pid);
    return Value::dictionary({});
}

void HDRSHLWorkspace::setEntitlementsForPIDForTests(int32_t pid, Value entitlements) {
    auto& g = globals();
    std::lock_guard l(g.m);
    g.entitlementOverrides[pid] = std::move(entitlements);
}

bool HDRSHLWorkspace::auditTokenHasEntitlement(const std::vector<uint32_t>& token, const std::string& entitlement) {
    if (token.size() < 8) return false;
    // Slot 5 carries the pid and slot 7 is passed as the start time. A token built by
    // auditTokenForPID(42) has 42 in slot 5 and 0 in slot 7, so without an override the look-up
    // returns an empty dictionary and the answer is false.
    auto e = entitlementsForPID(static_cast<int32_t>(token[5]), token[7]);
    const Value* v = e.get(entitlement);
    return v && v->isBool() && v->boolValue();  // the string "true" is not a grant
}

// ---- boot and shutdown --------------------------------------------------------------------------

bool HDRSHLWorkspace::finishedBoot() {
    auto& g = globals();
    std::lock_guard l(g.m);
    return g.finishedBoot;
}

void HDRSHLWorkspace::setFinishedBoot(bool finished) {
    auto& g = globals();
    std::lock_guard l(g.m);
    g.finishedBoot = finished;
}

bool HDRSHLWorkspace::isRelaunchingRebootingOrShuttingDown() {
    auto& g = globals();
    std::lock_guard l(g.m);
    // One lock covers all three reads, so the answer comes from a single moment. Each flag stays
    // set until its setter is called with false or the singletons are reset.
    return g.relaunching || g.rebootWhenFinished || g.shutDownWhenFinished;
}

void HDRSHLWorkspace::relaunchWhenFinishedTerminating(bool v) {
    HDRSHLWorkspaceLog("{} {}", "+[HDRSHLWorkspace relaunchWhenFinishedTerminating:]", v ? "YES" : "NO");
    setRelaunching(v);
}

void HDRSHLWorkspace::shutDownWhenFinishedTerminating(bool v) {
    HDRSHLWorkspaceLog("{} {}", "+[HDRSHLWorkspace shutDownWhenFinishedTerminating:]", v ? "YES" : "NO");
    auto& g = globals();
    std::lock_guard l(g.m);
    g.shutDownWhenFinished = v;
}

void HDRSHLWorkspace::rebootWhenFinishedTerminating(bool v) {
    HDRSHLWorkspaceLog("{} {}", "+[HDRSHLWorkspace rebootWhenFinishedTerminating:]", v ? "YES" : "NO");
    auto& g = globals();
    std::lock_guard l(g.m);
    g.rebootWhenFinished = v;
}

bool HDRSHLWorkspace::willShutDownWhenFinishedTerminating() {
    auto& g = globals();
    std::lock_guard l(g.m);
    return g.shutDownWhenFinished;
}

void HDRSHLWorkspace::setRelaunching(bool v) {
    auto& g = globals();
    std::lock_guard l(g.m);
    g.relaunching = v;
}

void HDRSHLWorkspace::systemServicePrepareForShutdown(bool reboot) {
    // The application hears of the shutdown before the workspace's own shutdown tasks start; with
    // no delegate set, the tasks still run.
    if (auto d = HDRSHLCurrentUIDelegate()) d->shellSystemServicePrepareForShutdown(reboot);
    _shutdownTasks();
}

// ---- scenes and lock ----------------------------------------------------------------------------

void HDRSHLWorkspace::_createOcclusionScene() {
    auto& sm = scene::SceneManager::sharedInstance();
    scene::SceneSettings s;
    auto screen = kestros::ui::Screen::main().bounds();
    s.frame = {0, 0, screen.size.width, screen.size.height};
    s.level = 5000.0;
    // Starts in the background and so covers nothing until setUnderLock(true) brings it forward.
    s.backgrounded = true;
    s.interfaceOrientation = 1;
    // What the shell draws in the scene covers the whole screen: the scene's own settings occlude
    // nothing, so it hides what lies under it only while it is in front.
    scene::SceneClientSettings client;
    client.occlusions = {s.frame};
    // The counter keeps identifiers unique when the workspace is built again in one process: on
    // the same screen the first ends in -0 and the next in -1.
    std::string id = fmt::format("com.quillon.systemapp.occlusionscene-{}{{{}, {}}}-{}", 1, screen.size.width,
                                 screen.size.height, gOcclusionCounter++);
    auto d = HDRSHLCurrentUIDelegate();
    // Owned by this process and not external, so the scene callbacks below, which return early for
    // scenes that are not external, send no application notifications for it.
    occlusionScene_ = sm.createSceneWithIdentifier(id, d ? d->systemAppBundleIdentifier() : "com.quillon.Whirlex", getpid(), s,
                                                   client, /*external=*/false);
}

void HDRSHLWorkspace::setUnderLock(bool underLock) {
    auto& sm = scene::SceneManager::sharedInstance();
    // Groups the cover scene and the application scenes into one synchronized change, so they are
    // meant to switch together.
    sm.synchronizeChanges([&] {
        if (occlusionScene_ && occlusionScene_->isValid()) {
            auto s = occlusionScene_->settings();
            // The sense is inverted: under lock the cover comes to the front, and without lock it
            // goes back.
            s.backgrounded = !underLock;
            sm.updateSceneWithIdentifier(occlusionScene_->identifier(), s);
        }
        underLock_ = underLock;
        for (auto& scene : foregroundApplicationScenes()) {
            // Settings are copied, changed in one field and sent back through the manager, so the
            // rest of the scene's state is kept and the update callbacks run.
            auto s = scene->settings();
            s.underLock = underLock;
            sm.updateSceneWithIdentifier(scene->identifier(), s);
        }
    });
}

void HDRSHLWorkspace::sceneManagerDidCreateScene(const scene::ScenePtr& s) {
    // A scene created in the foreground never passes from background to foreground, so the update
    // callback would miss its activation. One created in the background is left to that callback.
    if (!s->isExternalApplicationScene() || s->settings().backgrounded) return;
    if (auto app = applicationForBundleIdentifier(s->clientBundleIdentifier())) app->willActivate();
    post_(kHDRSHLWorkspaceApplicationWillBecomeReceiverNotification, s->clientBundleIdentifier());
}

void HDRSHLWorkspace::sceneManagerWillUpdateScene(const scene::ScenePtr& s, const scene::SceneSettings& settings,
                                                  const scene::SceneTransitionContext&) {
    if (!s->isExternalApplicationScene()) return;
    auto app = applicationForBundleIdentifier(s->clientBundleIdentifier());
    // Called before the update is applied, so the scene still holds the old settings and the
    // change can be read by comparing the two.
    const auto& old = s->settings();
    if (old.backgrounded && !settings.backgrounded) {
        if (app) app->willActivate();
        post_(kHDRSHLWorkspaceApplicationWillBecomeReceiverNotification, s->clientBundleIdentifier());
    } else if (!old.backgrounded && settings.backgrounded) {
        // Both steps run in order before the scene moves to the background. Unlike the two
        // activation branches, this one posts no notification.
        if (app) {
            app->willDeactivateForEventsOnly(false);
            app->didDeactivateForEventsOnly(false);
        }
    } else if (!old.backgrounded && !settings.backgrounded && !old.occlusions.empty() && settings.occlusions.empty()) {
        // A scene that stays in front counts as activated again once its last occlusion goes.
        // Going from one occlusion to none lands here; from two to one, or from none to one, does
        // nothing.
        if (app) app->willActivate();
        post_(kHDRSHLWorkspaceApplicationWillBecomeReceiverNotification, s->clientBundleIdentifier());
    }
}

void HDRSHLWorkspace::sceneManagerWillCommitUpdateForScene(const scene::ScenePtr& s, uint64_t txn) {
    if (!s->isExternalApplicationScene() || s->settings().backgrounded) return;
    auto app = applicationForBundleIdentifier(s->clientBundleIdentifier());
    // Notes which commit carries the activation, so the matching didCommit can be recognised.
    // Backgrounded scenes returned above, and the shell's own application is left out.
    if (app && !app->isShellApplication()) app->setActivateTransactionID(txn);
}

void HDRSHLWorkspace::sceneManagerDidCommitUpdateForScene(const scene::ScenePtr& s, uint64_t txn) {
    if (!s->isExternalApplicationScene()) return;
    HDRSHLSceneServerWorkspaceLog(fmt::format("{} scene={}, token={}", "-[HDRSHLWorkspace sceneManager:didCommitUpdateForScene:]",
                                              s->identifier(), txn));
    auto app = applicationForBundleIdentifier(s->clientBundleIdentifier());
    // Both notifications go out only when the application accepts this transaction number as its
    // activation. If willCommit stored 7, the commit of 7 is the one to match, and unrelated
    // commits stay silent.
    if (app && app->didActivateWithTransactionID(txn)) {
        post_(kHDRSHLWorkspaceApplicationDidBecomeReceiverNotification, app->bundleIdentifier());
        post_(kHDRSHLWorkspaceApplicationActivatedNotification, app->bundleIdentifier());
    }
}

void HDRSHLWorkspace::sceneManagerDidDestroyScene(const scene::ScenePtr& s) {
    if (!s->isExternalApplicationScene()) return;
    // The application object changes state before observers are told, so a handler that queries it
    // sees it suspended. The notification is posted even when no application is found for the
    // identifier.
    if (auto app = applicationForBundleIdentifier(s->clientBundleIdentifier())) app->didSuspend();
    post_(kHDRSHLWorkspaceApplicationSuspendedNotification, s->clientBundleIdentifier());
}
