/*
 * Joins callers that want an application shown, suspended or ended to the transactions that do the
 * work. The short public calls fill in default arguments and pass to a fuller one, such as
 * activateApplicationWithActions or terminateApplication; the _select methods produce a
 * transaction, which the UI delegate may replace, and executeOrAppendTransaction takes one with a
 * name. Completion, watchdog, process and scene events return through the overridden observer
 * callbacks. Work in progress, launch suppressions, relaunch state and lock state belong to the
 * workspace object, whereas boot, power and usage-time calls are static and need no object.
 */
#pragma once

// The shell layer's single owner of application lifecycle work. Every activation, shell
// activation, suspension, exit clean-up and relaunch is a transaction; the workspace runs exactly
// one as its current transaction, holding a lock on the scene server's workspace event queue
// while it runs and arming a 60 s watchdog for it. It is the delegate of the scene server's
// system service (open-application and open-URL requests, the launch check), observes the
// process manager (exits, relaunch, pended auto-launch) and the scene manager (activation steps
// of the application records, the occlusion scene under lock). Main queue.

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "HandrosSystemShell/Workspace/HDRSHLApplication.h"
#include "HandrosSystemShell/Workspace/HDRSHLTransaction.h"
#include "HandrosSystemShell/Workspace/HDRSHLWorkspaceTransactions.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/scene/EventFocus.h"
#include "kestros/scene/ProcessManager.h"
#include "kestros/scene/SceneManager.h"
#include "kestros/scene/SystemService.h"
#include "kestros/scene/WorkspaceEventQueue.h"

// Workspace notifications (object: the workspace; user info: the bundle identifier under
// kHDRSHLWorkspaceApplicationToKey, "nil" when there is none).
inline constexpr const char* kHDRSHLWorkspaceApplicationToKey = "kHDRSHLWorkspaceApplicationToKey";
inline constexpr const char* kHDRSHLWorkspaceEmptyBundleIdentifier = "nil";
// From here to the memory-pressure names, each string equals the name of its constant. Observers
// have to match the text, so changing a string breaks any listener that spells it out. Being
// inline, each constant is one entity across all the sources that include this header.
inline constexpr const char* kHDRSHLWorkspaceApplicationWillBecomeReceiverNotification = "kHDRSHLWorkspaceApplicationWillBecomeReceiverNotification";
inline constexpr const char* kHDRSHLWorkspaceApplicationDidBecomeReceiverNotification = "kHDRSHLWorkspaceApplicationDidBecomeReceiverNotification";
inline constexpr const char* kHDRSHLWorkspaceApplicationActivatedNotification = "kHDRSHLWorkspaceApplicationActivatedNotification";
inline constexpr const char* kHDRSHLWorkspaceApplicationSuspendedNotification = "kHDRSHLWorkspaceApplicationSuspendedNotification";
inline constexpr const char* kHDRSHLWorkspaceApplicationDidStartLaunchingNotification = "kHDRSHLWorkspaceApplicationDidStartLaunchingNotification";
inline constexpr const char* kHDRSHLWorkspaceApplicationDidFinishLaunchingNotification = "kHDRSHLWorkspaceApplicationDidFinishLaunchingNotification";
inline constexpr const char* kHDRSHLWorkspaceApplicationDidFailToLaunchNotification = "kHDRSHLWorkspaceApplicationDidFailToLaunchNotification";
inline constexpr const char* kHDRSHLWorkspaceApplicationExitedNotification = "kHDRSHLWorkspaceApplicationExitedNotification";
inline constexpr const char* kHDRSHLWorkspaceApplicationDebugStateChangedNotification = "kHDRSHLWorkspaceApplicationDebugStateChangedNotification";
inline constexpr const char* kHDRSHLWorkspaceDidWakeFromSleepNotification = "kHDRSHLWorkspaceDidWakeFromSleepNotification";
inline constexpr const char* kHDRSHLWorkspaceWillSuspendNotification = "kHDRSHLWorkspaceWillSuspendNotification";
inline constexpr const char* kHDRSHLWorkspaceDidSuspendNotification = "kHDRSHLWorkspaceDidSuspendNotification";
inline constexpr const char* kHDRSHLWorkspaceWillResumeNotification = "kHDRSHLWorkspaceWillResumeNotification";
inline constexpr const char* kHDRSHLWorkspaceDidResumeNotification = "kHDRSHLWorkspaceDidResumeNotification";
inline constexpr const char* kHDRSHLNotificationSetupAppCompleted = "kHDRSHLNotificationSetupAppCompleted";
inline constexpr const char* kHDRSHLNotificationApplicationLaunchSuppressionReleased = "kHDRSHLNotificationApplicationLaunchSuppressionReleased";
inline constexpr const char* kHDRSHLApplicationFinishedBackgroundNotificationAction = "kHDRSHLApplicationFinishedBackgroundNotificationAction";
inline constexpr const char* kHDRSHLNotificationMemoryPressureUnderPressure = "kHDRSHLNotificationMemoryPressureUnderPressure";
inline constexpr const char* kHDRSHLNotificationMemoryPressureReturnedToNormal = "kHDRSHLNotificationMemoryPressureReturnedToNormal";

// Open-application option: the text of the notification action the application is launched for.
inline constexpr const char* kHDRSHLOpenApplicationOptionNotificationAction = "__NotificationAction";

// Entitlements the workspace checks of requesters.
inline constexpr const char* kHDRSHLOpenSensitiveURLEntitlement = "com.quillon.leapdeck.opensensitiveurl";
inline constexpr const char* kHDRSHLOpenURLInBackgroundEntitlement = "com.quillon.leapdeck.openurlinbackground";
// Needed to pass debugging options (arguments, environment, output paths, wait for the debugger,
// no address randomisation) to another application's launch.
inline constexpr const char* kHDRSHLLaunchDebuggingEntitlement = "com.quillon.leapdeck.launch-debugging";

// Declared ahead because the delegate interface below takes a workspace by reference, while the
// workspace class itself refers to the delegate.
class HDRSHLWorkspace;

// Hooks through which the UI layer takes part in transactions. The first four receive a prepared
// transaction and return the one to use; the last two receive a transaction by non-const
// reference, so an implementer can change it but is given no ownership. All six are pure virtual,
// so a concrete delegate must implement every one.
class HDRSHLWorkspaceUIDelegate {
public:
    // Virtual so that deleting an implementer through this interface runs its own destructor.
    virtual ~HDRSHLWorkspaceUIDelegate() = default;
    // The argument has the concrete class but the result is the general transaction pointer, so a
    // substitute need not be an activation transaction itself. Code that uses the result must not
    // cast it back unchecked.
    virtual kestros::scene::TransactionPtr transactionForActivateAppTransaction(const std::shared_ptr<HDRSHLActivateAppTransaction>&) = 0;
    virtual kestros::scene::TransactionPtr transactionForActivateShellTransaction(const std::shared_ptr<HDRSHLActivateShellTransaction>&) = 0;
    virtual kestros::scene::TransactionPtr transactionForSuspendAppTransaction(const std::shared_ptr<HDRSHLSuspendAppTransaction>&) = 0;
    virtual kestros::scene::TransactionPtr transactionForAppExitedTransaction(const std::shared_ptr<HDRSHLAppExitedTransaction>&) = 0;
    virtual void workspaceWillActivateApplication(HDRSHLWorkspace&, const HDRSHLApplicationPtr&, kestros::scene::Transaction&,
                                                  bool suspended) = 0;
    virtual void workspaceWillActivateSystemApplicationWithTransaction(HDRSHLWorkspace&, kestros::scene::Transaction&) = 0;
};

// Must be owned by a shared_ptr before anything calls shared_from_this() on it. That call throws
// std::bad_weak_ptr inside the constructor, because ownership has not been set up yet, so set-up
// that needs a shared or weak pointer to the workspace has to come after construction.
class HDRSHLWorkspace : public kestros::scene::TransactionObserver,
                        public kestros::scene::SystemServiceDelegate,
                        public kestros::scene::ProcessManagerObserver,
                        public kestros::scene::SceneManagerObserver,
                        public HDRSHLTransactionWatchdogDelegate,
                        public std::enable_shared_from_this<HDRSHLWorkspace> {
public:
    virtual ~HDRSHLWorkspace();

    // ---- transactions ----
    void executeOrAppendTransaction(const kestros::scene::TransactionPtr& transaction, const std::string& name);
    // Replaces what currentTransaction() reports and so affects isBusyForTransaction() as well. To
    // queue ordinary work, use executeOrAppendTransaction, which takes account of a transaction
    // already present.
    void setCurrentTransaction(const kestros::scene::TransactionPtr& transaction);
    // Returns a reference to the member, not a copy. A caller that keeps the reference sees the
    // next transaction once the current one is replaced; copy the pointer to keep hold of this
    // one.
    const kestros::scene::TransactionPtr& currentTransaction() const { return current_; }
    // A finished transaction may still sit in current_, so presence alone does not mean busy. With
    // no transaction the null test ends the expression before isComplete() is called; with a
    // completed one the result is also false.
    bool isBusyForTransaction() const { return current_ && !current_->isComplete(); }
    bool isBusy() const;
    // The launch gate follows isBusy(), not isBusyForTransaction(), so any condition added to
    // isBusy() also holds back application launches.
    bool shouldAllowAppLaunch() const { return !isBusy(); }
    void failCurrentTransactionAfterUserCanceledLaunch();
    const std::shared_ptr<HDRSHLTransactionWatchdogHandler>& watchdogHandler() const { return watchdogHandler_; }
    const std::shared_ptr<HDRSHLTransactionWatchdog>& transactionWatchdog() const { return watchdog_; }
    // Gives null when no delegate was set or when it has been destroyed, so test the result. The
    // returned shared_ptr keeps the delegate alive while the caller uses it, even if its owner
    // lets go meanwhile.
    std::shared_ptr<HDRSHLWorkspaceUIDelegate> delegate() const { return delegate_.lock(); }
    // Held weakly: the workspace does not keep its delegate alive, so the caller must own it
    // elsewhere for as long as the hooks are wanted.
    void setDelegate(std::weak_ptr<HDRSHLWorkspaceUIDelegate> d) { delegate_ = std::move(d); }

    // ---- activation and suspension (true when a transaction was queued) ----
    bool activateApplication(const HDRSHLApplicationPtr& app) { return activateApplicationWithActions(app, {}, nullptr); }
    // Same path as activateApplication, with an empty action set, but the outcome also goes to the
    // block. The returned bool tells only whether a transaction was queued, not whether the
    // activation succeeded.
    bool activateApplicationWithResult(const HDRSHLApplicationPtr& app, HDRSHLResultBlock result) {
        return activateApplicationWithActions(app, {}, std::move(result));
    }
    // The common entry for the two calls above. Actions and result are taken by value so that
    // callers can move them in; a null result is allowed, as activateApplication passes one.
    bool activateApplicationWithActions(const HDRSHLApplicationPtr& app, HDRSHLActionSet actions, HDRSHLResultBlock result);
    bool activateApplicationSuspended(const HDRSHLApplicationPtr& app);
    bool activateApplicationIdempotent(const HDRSHLApplicationPtr& app);
    bool activateShellWithInterruptionResultBlock(bool interrupt, HDRSHLResultBlock result);
    // Takes a callable that makes the transaction in place of a finished transaction. Whatever the
    // callable captures must stay valid until it has been called, so capture shared or weak
    // pointers rather than references to locals.
    bool activateShellWithInterruptionTransactionFactory(bool interrupt, std::function<kestros::scene::TransactionPtr()> factory);
    bool suspendApplication(const HDRSHLApplicationPtr& app);
    // Goes home by activating the shell with interruption switched on. No result block is passed,
    // so the bool for queued or not is all the caller learns.
    bool suspendAllPresentations() { return activateShellWithInterruptionResultBlock(true, nullptr); }

    // ---- queries ----
    static HDRSHLApplicationPtr applicationForBundleIdentifier(const std::string& bundleIdentifier, bool frontmost = false);
    // Returned by value, so the list is a snapshot; later scene changes do not show in it.
    // foregroundApplications() feeds this list straight into applicationsForScenes().
    std::vector<kestros::scene::ScenePtr> foregroundApplicationScenes() const;
    std::vector<HDRSHLApplicationPtr> applicationsForScenes(const std::vector<kestros::scene::ScenePtr>& scenes) const;
    std::vector<HDRSHLApplicationPtr> foregroundApplications() const { return applicationsForScenes(foregroundApplicationScenes()); }
    HDRSHLApplicationPtr topActiveApplication() const;
    // Gives exactly the topActiveApplication() answer, which agrees with
    // topActivatingApplication() below reporting no application.
    HDRSHLApplicationPtr topActiveOrActivatingApplication() const { return topActiveApplication(); }
    HDRSHLApplicationPtr topActivatingApplication() const { return nullptr; }
    bool hasForegroundApplication() const;
    std::vector<HDRSHLApplicationPtr> runningApps() const;
    static bool isAppWithBundleIDRunning(const std::string& bundleIdentifier);
    // A null record gives false before its identifier is read. The test is by bundle identifier,
    // so two records with the same identifier get the same answer.
    static bool isAppExecutableRunning(const HDRSHLApplication* app) { return app && isAppWithBundleIDRunning(app->bundleIdentifier()); }
    static bool isUsingExternalAccessory(const HDRSHLApplication* app);

    // ---- open requests, launch check, suppression ----
    bool canLaunchApplication(const HDRSHLApplicationPtr& app, bool background, const std::optional<std::string>& url,
                              int64_t* error) const;
    // Assertions are named by identifier, and a count is kept per name beside the list of names.
    // Pair each call with a removal that uses the same string, since another spelling is another
    // assertion.
    void addApplicationLaunchSupressionAssertion(const std::string& identifier);
    void removeApplicationLaunchSupressionAssertion(const std::string& identifier);
    // Looks at the list of names and not at the counts, so a name must leave suppressions_ when
    // its last assertion ends, or launches stay suppressed. One remaining name out of several is
    // enough to give true.
    bool hasApplicationLaunchSupressionAssertion() const { return !suppressions_.empty(); }
    // A reference to the live list. Copy it before a loop that adds or removes assertions, because
    // changing a vector can invalidate its iterators.
    const std::vector<std::string>& applicationLaunchSupressionAssertions() const { return suppressions_; }
    // The answer travels through the result callback, as the return type is void. The same holds
    // for the two open requests below, so every path through them has to account for the callback.
    void systemServiceCanActivateApplication(const std::string& bundleIdentifier, const kestros::scene::RequestClient& client,
                                             const Result& result) override;
    void systemServiceOpenApplication(const std::string& bundleIdentifier, const kestros::plist::Value& options,
                                      const kestros::scene::RequestClient& client, const Result& result) override;
    void systemServiceOpenURL(const std::string& url, const kestros::plist::Value& options,
                              const kestros::scene::RequestClient& client, const Result& result) override;
    void systemServicePrepareForShutdown(bool reboot) override;
    // Runs the same static clean-up that _shutdownTasks() offers to direct callers, so a task
    // added there also runs when the system service asks for an exit.
    void systemServicePrepareForExit() override { _shutdownTasks(); }
    // The application for a URL; error 0, or -1 no record, -2 no scheme, -3 no application, -4 restricted.
    static HDRSHLApplicationPtr applicationForURL(const std::string& url, bool isPublic, int64_t* error,
                                                  std::string* outURL = nullptr);

    // ---- exits, relaunch, termination ----
    void killApplication(const HDRSHLApplicationPtr& app, const std::optional<std::string>& description) {
        terminateApplication(app, kestros::scene::kTerminationReasonWatchdog, false, description);
    }
    // Differs from killApplication only in the reason it passes on: user-initiated here, watchdog
    // there. Both pass false for the report argument.
    void forceQuitApplication(const HDRSHLApplicationPtr& app, const std::optional<std::string>& description) {
        terminateApplication(app, kestros::scene::kTerminationReasonUserInitiated, false, description);
    }
    // The full form behind killApplication and forceQuitApplication. It lets the caller choose the
    // reason and the report flag, and an absent description is distinct from an empty one.
    void terminateApplication(const HDRSHLApplicationPtr& app, int64_t reason, bool report,
                              const std::optional<std::string>& description);
    void killActiveApps(bool forceQuit, bool crashDump);
    void killAllApps(bool report);
    void terminateAllApps();
    void restrictedApplicationsDidChange(const std::set<std::string>& restricted, const std::set<std::string>& unrestricted);
    // The optional separates no list at all from a list that is empty, so check has_value() before
    // reading the applications.
    const std::optional<std::vector<HDRSHLApplicationPtr>>& applicationsToRelaunch() const { return toRelaunch_; }
    // Zero is reserved for no timer; any other generation counts as armed. A new timer must
    // therefore take a non-zero number.
    bool hasRelaunchTimer() const { return relaunchTimerGeneration_ != 0; }
    static int32_t exitTypeForContext(const kestros::scene::ExitContext& context);

    // ---- boot, shutdown ----
    static bool finishedBoot();
    static void setFinishedBoot(bool finished);
    static bool isRelaunchingRebootingOrShuttingDown();
    // Takes a flag for later use, as do the reboot and relaunch setters named the same way.
    // Passing false withdraws the wish, whereas shutDownNow and relaunchNow take no such
    // condition.
    static void shutDownWhenFinishedTerminating(bool v);
    static void rebootWhenFinishedTerminating(bool v);
    static bool willShutDownWhenFinishedTerminating();
    static void setRelaunching(bool v);
    void shutDownNow(bool reboot);
    void relaunchNow();
    void tearDownNow();
    static void finishSetupLaunchAfterLanguageChange(bool v);
    static void relaunchWhenFinishedTerminating(bool v);
    static void noteSystemBootComplete();
    static bool isSleeping();
    static bool hasStartedWake();
    // System power messages (the platform's message numbers).
    enum PowerMessage : uint32_t {
        // These numbers are above 0x7fffffff, so the enum is fixed to uint32_t to hold them
        // unsigned. Their size is not the order of events: on wake, kSystemWillPowerOn
        // (0xe0000320) comes before kSystemHasPoweredOn (0xe0000300), so compare for equality
        // only.
        kCanSystemSleep = 0xe0000270,
        kSystemWillSleep = 0xe0000280,
        kSystemWillNotSleep = 0xe0000290,
        kSystemHasPoweredOn = 0xe0000300,
        kSystemWillPowerOn = 0xe0000320,
    };
    // Takes the raw number rather than the enum, so a message outside the list above can reach it
    // and must be allowed for.
    static void handleSystemPowerMessage(uint32_t message);
    static void createShutdownCookie();
    static void removeShutdownCookie();
    static bool shutdownCookieExists();
    static void _shutdownTasks();
    // The usage-time calls are static, so the figures belong to the process; a second workspace
    // object would share them rather than keep its own.
    static void loadUsageTimes();
    static void saveUsageTimes();
    static void resetBatteryUsageTimes();
    static void startUsageTimesIfNecessary();
    static void logUsage(bool onExternalPower);
    static double getBatteryUsageTimeInSeconds();
    static double getBatteryStandbyTimeInSeconds();
    static bool areUsageTimesTrusted();
    static bool haveChargedPartially();
    static void setHavePartiallyCharged(bool v);

    // ---- scenes, lock ----
    void setUnderLock(bool underLock);
    bool isUnderLock() const { return underLock_; }
    const kestros::scene::ScenePtr& occlusionScene() const { return occlusionScene_; }
    // The display server's focus manager decides event focus on the main display, not the shell.
    void updateFrontMostApplicationEventPort() {
        // Passes false for the main display only; this call says nothing about focus on other
        // displays.
        kestros::scene::EventFocusManager::sharedInstance().setSystemAppControlsFocusOnDisplay(false, kestros::scene::kMainDisplayID);
    }

    // ---- entitlements of other processes (the installed program each runs) ----
    // A token of the pid alone (no pid version): it names nobody to the checks below.
    static std::vector<uint32_t> auditTokenForPID(int32_t pid);
    // Word 5 is the pid, word 7 its pid version (the process start time the server took when the
    // client connected); a token without the version is refused.
    static bool auditTokenHasEntitlement(const std::vector<uint32_t>& token, const std::string& entitlement);
    // The entitlements of the process of pid that started at startTime; empty when it is gone,
    // reused, runs no installed program, or no start time is given.
    static kestros::plist::Value entitlementsForPID(int32_t pid, uint64_t startTime);
    // The pid alone: only what a test set for it; a pid may name another process by now.
    static kestros::plist::Value entitlementsForPID(int32_t pid);
    // Supplies what the pid-only lookup above returns. It is static, so an entry is not tied to a
    // workspace object and may carry over into a later test that uses the same pid.
    static void setEntitlementsForPIDForTests(int32_t pid, kestros::plist::Value entitlements);

    // ---- observer callbacks ----
    void transactionDidComplete(kestros::scene::Transaction& t) override;
    void watchdogFired(kestros::scene::Watchdog& w) override;
    void watchdogTimerFireDeclinedForReason(HDRSHLTransactionWatchdog& w, const std::string& reason) override;
    void processManagerWillLaunchProcess(const kestros::scene::ApplicationProcessPtr&) override;
    void processManagerDidAddProcess(const kestros::scene::ApplicationProcessPtr&) override;
    void processDidFinishLaunching(const kestros::scene::ApplicationProcessPtr&) override;
    void processStateDidChange(const kestros::scene::ApplicationProcessPtr&) override;
    void processDidExit(const kestros::scene::ApplicationProcessPtr&, const kestros::scene::ExitContext&) override;
    void processDebuggingStateDidChange(const kestros::scene::ApplicationProcessPtr&) override;
    // Not an override, unlike its neighbours, so it is no observer callback: code that learns of a
    // failed launch has to call it. It takes the application record and not a process.
    void applicationProcessDidFailToLaunch(const HDRSHLApplicationPtr& app);
    void sceneManagerDidCreateScene(const kestros::scene::ScenePtr&) override;
    void sceneManagerWillUpdateScene(const kestros::scene::ScenePtr&, const kestros::scene::SceneSettings&,
                                     const kestros::scene::SceneTransitionContext&) override;
    void sceneManagerWillCommitUpdateForScene(const kestros::scene::ScenePtr&, uint64_t) override;
    void sceneManagerDidCommitUpdateForScene(const kestros::scene::ScenePtr&, uint64_t) override;
    void sceneManagerDidDestroyScene(const kestros::scene::ScenePtr&) override;

    // Transaction selection (the UI delegate may substitute).
    kestros::scene::TransactionPtr _selectActivateApplicationTransaction(const HDRSHLApplicationPtr& app, HDRSHLActionSet actions,
                                                                         HDRSHLResultBlock result);
    // Callers get the general transaction type because a substitute may be of another class; they
    // can run it but must not assume the class they asked for.
    kestros::scene::TransactionPtr _selectActivateShellTransaction(HDRSHLResultBlock result);
    kestros::scene::TransactionPtr _selectSuspendTransaction(const HDRSHLApplicationPtr& app, HDRSHLResultBlock result);
    kestros::scene::TransactionPtr _selectAppExitedTransaction(const HDRSHLApplicationPtr& app,
                                                               kestros::scene::ApplicationProcessPtr exited = nullptr);
    // The UI delegate interface has no hook that takes a relaunch transaction, unlike the
    // activation, suspension and exit selections above.
    kestros::scene::TransactionPtr _selectRelaunchTransaction(const HDRSHLApplicationPtr& app);

    void _memoryPressureWarn();
    void _memoryPressureRelieved();
    void _launchNextPendedAutoLaunchApp();

protected:
    // Protected, so outside code cannot create a second workspace and must go through the
    // accessors of HDRSHLMainWorkspace.
    HDRSHLWorkspace();
    // A second set-up step, separate from the constructor. Whoever constructs a workspace must
    // call it too, once a shared_ptr owns the object if the set-up uses shared_from_this().
    void init_();
    // Deriving alone would not be enough: a derived class may use a protected constructor only for
    // its own base part, not to create a separate HDRSHLWorkspace. Friendship lifts that limit and
    // also opens init_() on such an object.
    friend class HDRSHLMainWorkspace;

private:
    void scheduleWatchdogWithTransaction(const kestros::scene::TransactionPtr& t);
    void post_(const char* name, const std::string& bundleIdentifier);
    void _handleOpenApplicationRequest(const std::string& bundleIdentifier, const kestros::plist::Value& options,
                                       const kestros::scene::RequestClient& client, const Result& result);
    void _handleOpenURLRequest(const std::string& url, const std::string& bundleIdentifier, const kestros::plist::Value& options,
                               const kestros::scene::RequestClient& client, const Result& result);
    void _applicationProcessExited(const kestros::scene::ApplicationProcessPtr& process, const kestros::scene::ExitContext& context);
    bool _applicationProcessExitedDecision(const HDRSHLApplicationPtr& app, const kestros::scene::ApplicationProcessPtr& process,
                                           const kestros::scene::ExitContext& context);
    bool _handleSetupExited(const HDRSHLApplicationPtr& app);
    void _scheduleRelaunchTimerIfNecessary();
    // The tick carries the generation it was armed for, so it can be compared with the field. If
    // it was armed for 3 and the timer is then invalidated, the field holds 0, and 3 no longer
    // matches.
    void _armRelaunchTick(uint64_t generation);
    // Cancels by resetting the number alone; a tick already scheduled is not removed here and may
    // still arrive, so it has to check its generation.
    void _invalidateRelaunchTimer() { relaunchTimerGeneration_ = 0; }
    void _createOcclusionScene();
    HDRSHLProcessState stateOf_(const kestros::scene::ApplicationProcessPtr& p) const;

    std::optional<std::vector<HDRSHLApplicationPtr>> toRelaunch_;
    uint64_t relaunchTimerGeneration_ = 0;
    // A member rather than a local because a transaction can outlast the call that starts it; the
    // lock has to remain until the work is complete.
    kestros::scene::WorkspaceEventQueueLockPtr eventQueueLock_;
    std::shared_ptr<HDRSHLTransactionWatchdog> watchdog_;
    kestros::scene::ScenePtr occlusionScene_;
    // The names currently asserted. This list and the counts below describe the same assertions,
    // so update them together.
    std::vector<std::string> suppressions_;
    std::map<std::string, int> suppressionCounts_;
    bool underLock_ = false;
    std::weak_ptr<HDRSHLWorkspaceUIDelegate> delegate_;
    // Members are destroyed in reverse order of declaration, so this pointer is released before
    // the watchdog and the event queue lock declared above it. Keep that in mind when moving
    // fields.
    kestros::scene::TransactionPtr current_;
    std::shared_ptr<HDRSHLTransactionWatchdogHandler> watchdogHandler_;
    std::vector<kestros::notify::ObserverToken> tokens_;
    std::map<int32_t, bool> wasForeground_;
    // The type is erased, yet the shared_ptr still destroys the object with the deleter it was
    // created with. Holding it here ties this share of the observer to the workspace's lifetime.
    std::shared_ptr<void> restrictionsObserver_;
};

// Adds no data or overrides of its own, only static access to the shared workspace. Both accessors
// return the base type, so callers depend on HDRSHLWorkspace and share ownership of it.
class HDRSHLMainWorkspace : public HDRSHLWorkspace {
public:
    static std::shared_ptr<HDRSHLWorkspace> sharedInstance();
    static std::shared_ptr<HDRSHLWorkspace> sharedInstanceIfExists();
};
