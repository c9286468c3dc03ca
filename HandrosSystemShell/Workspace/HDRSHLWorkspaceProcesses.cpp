// Process callbacks: launches, failed launches, exits and the relaunch rules, the pended
// auto-launch queue, and termination of applications.

#include <algorithm>

#include "HandrosSystemShell/Workspace/HDRSHLApplicationsManager.h"
#include "HandrosSystemShell/Workspace/HDRSHLUIDelegate.h"
#include "HandrosSystemShell/Workspace/HDRSHLWorkspace.h"
#include "HandrosSystemShell/Workspace/HDRSHLWorkspaceLog.h"
#include "Whirlex/Testing/HDRSHLWirelessDiagnosticLog.h"
#include "kestros/dispatch/MainQueue.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/prefs/UserDefaults.h"

namespace scene = kestros::scene;
using kestros::plist::Value;

HDRSHLProcessState HDRSHLWorkspace::stateOf_(const scene::ApplicationProcessPtr& p) const {
    HDRSHLProcessState s;
    if (!p) return s;
    s.pid = p->pid();
    s.running = p->isRunning();
    s.foreground = p->isForeground();
    s.suspended = p->taskState() == scene::ProcessTaskState::Suspended;
    return s;
}

int32_t HDRSHLWorkspace::exitTypeForContext(const scene::ExitContext& c) {
    if (c.launchFailed) return kHDRSHLExitTypeFailed;
    if (c.flags & (scene::ExitContext::kExitedVoluntarily | scene::ExitContext::kMemoryKill)) return kHDRSHLExitTypeNormal;
    if (c.isGracefulTermination()) return kHDRSHLExitTypeGracefulTermination;
    if (c.flags & scene::ExitContext::kCrashed) return kHDRSHLExitTypeCrash;
    return kHDRSHLExitTypeFailed;
}

namespace {

// Process callbacks touch the records only on the main queue. The process manager calls on the
// main queue, and there the work runs at once (a launch may end before queued work would run); a
// call from any other thread is moved to the main queue.
bool handOffToMain(const std::weak_ptr<HDRSHLWorkspace>& weak, std::function<void(HDRSHLWorkspace&)> work) {
    if (kestros::dispatch::mainqueue::isMainThread()) return false;
    kestros::dispatch::Queue::main()->async([weak, work = std::move(work)] {
        if (auto self = weak.lock()) work(*self);
    });
    return true;
}

}  // namespace

void HDRSHLWorkspace::processManagerDidAddProcess(const scene::ApplicationProcessPtr& p) {
    if (handOffToMain(weak_from_this(), [p](HDRSHLWorkspace& w) { w.processManagerDidAddProcess(p); })) return;
    auto app = applicationForBundleIdentifier(p->bundleIdentifier());
    if (!app) return;
    wasForeground_[p->pid()] = p->isForeground();
    app->setRunning(true);
    app->updateProcessState(stateOf_(p));
}

void HDRSHLWorkspace::processDidFinishLaunching(const scene::ApplicationProcessPtr& p) {
    if (handOffToMain(weak_from_this(), [p](HDRSHLWorkspace& w) { w.processDidFinishLaunching(p); })) return;
    auto app = applicationForBundleIdentifier(p->bundleIdentifier());
    if (!app || !p->isRunning()) return;
    app->processDidLaunch(p);
    post_(kHDRSHLWorkspaceApplicationDidFinishLaunchingNotification, p->bundleIdentifier());
}

void HDRSHLWorkspace::processManagerWillLaunchProcess(const scene::ApplicationProcessPtr& p) {
    if (handOffToMain(weak_from_this(), [p](HDRSHLWorkspace& w) { w.processManagerWillLaunchProcess(p); })) return;
    auto app = applicationForBundleIdentifier(p->bundleIdentifier());
    if (!app) return;
    app->processWillLaunch(p);
    post_(kHDRSHLWorkspaceApplicationDidStartLaunchingNotification, p->bundleIdentifier());
}

void HDRSHLWorkspace::processStateDidChange(const scene::ApplicationProcessPtr& p) {
    auto state = stateOf_(p);
    kestros::dispatch::Queue::main()->async([weak = weak_from_this(), p, state] {
        auto self = weak.lock();
        if (!self) return;
        if (state.running) self->wasForeground_[p->pid()] = state.foreground;
        if (auto app = applicationForBundleIdentifier(p->bundleIdentifier())) app->updateProcessState(state);
    });
}

void HDRSHLWorkspace::applicationProcessDidFailToLaunch(const HDRSHLApplicationPtr& app) {
    if (!app) return;
    HDRSHLSceneServerWorkspaceLog(fmt::format("Application process failed to launch: {}", app->bundleIdentifier()));
    bool wasActivating = app->isActivating();
    app->didFailToActivate();
    app->didExitWithType(kHDRSHLExitTypeFailed, scene::kTerminationReasonWatchdog);
    if (wasActivating) {
        std::weak_ptr<HDRSHLWorkspace> weak = weak_from_this();
        scene::WorkspaceEventQueue::sharedInstance().executeOrPrependEvent(scene::WorkspaceEvent::eventWithName(
            fmt::format("CleanupLaunchFailure = {}", app->bundleIdentifier()), [weak, app] {
                auto self = weak.lock();
                if (!self) return;
                if (auto t = self->_selectAppExitedTransaction(app)) self->setCurrentTransaction(t);
            }));
    }
    post_(kHDRSHLWorkspaceApplicationDidFailToLaunchNotification, app->bundleIdentifier());
}

void HDRSHLWorkspace::processDebuggingStateDidChange(const scene::ApplicationProcessPtr& p) {
    // Handled at once: the watchdog's consent reads the flag.
    if (auto app = applicationForBundleIdentifier(p->bundleIdentifier())) app->setBeingDebugged(p->isBeingDebugged());
    post_(kHDRSHLWorkspaceApplicationDebugStateChangedNotification, p->bundleIdentifier());
}

void HDRSHLWorkspace::processDidExit(const scene::ApplicationProcessPtr& p, const scene::ExitContext& c) {
    kestros::dispatch::Queue::main()->async([weak = weak_from_this(), p, c] {
        if (auto self = weak.lock()) self->_applicationProcessExited(p, c);
    });
}

bool HDRSHLWorkspace::_handleSetupExited(const HDRSHLApplicationPtr& app) {
    auto d = HDRSHLCurrentUIDelegate();
    if (!d || !d->hasSetupApp() || d->relaunchingForSetupLanguageChange()) return false;
    d->updateInSetupMode();
    kestros::prefs::UserDefaults(app->presentationIdentifier()).synchronize();
    if (d->isInSetupMode()) return true;
    d->handleNotRelaunchingSetup();
    kestros::notify::NotificationCenter::defaultCenter().post(kHDRSHLNotificationSetupAppCompleted);
    return false;
}

bool HDRSHLWorkspace::_applicationProcessExitedDecision(const HDRSHLApplicationPtr& app, const scene::ApplicationProcessPtr& p,
                                                       const scene::ExitContext& c) {
    if (!app) return false;
    auto d = HDRSHLCurrentUIDelegate();
    bool isSetup = d && d->hasSetupApp() && app->bundleIdentifier() == d->setupApplicationBundleID();
    bool candidate;
    bool forceSetup = false;
    if (isSetup) {
        candidate = forceSetup = _handleSetupExited(app);
    } else {
        bool wasForeground = wasForeground_.count(p->pid()) ? wasForeground_[p->pid()] : false;
        candidate = (c.flags & 1) && !(c.flags & 8) && wasForeground &&
                    app->flagForStateSetting(kHDRSHLStateSettingFinishedLaunchingFrontmost) != kHDRSHLFlagYes;
    }
    bool alreadyRelaunched = app->flagForStateSetting(kHDRSHLStateSettingRelaunchAfterExiting) == kHDRSHLFlagYes;
    // A launch that failed was recorded as such when it was reported.
    if (!c.launchFailed) app->didExitWithType(exitTypeForContext(c), c.terminationReason);
    bool relaunch = candidate && (forceSetup || !alreadyRelaunched);
    if (relaunch) HDRSHLSceneServerWorkspaceLog(fmt::format("Flagging {} for relaunch", app->bundleIdentifier()));
    // The mark outlives the exit's reset of the state settings: a second exit before activating is final.
    app->setFlagForStateSetting(relaunch ? kHDRSHLFlagYes : kHDRSHLFlagNo, kHDRSHLStateSettingRelaunchAfterExiting);
    if (!relaunch) {
        app->clearActivationSettings();
        app->clearDeactivationSettings();
    }
    if (c.flags & 8) kestros::notify::NotificationCenter::defaultCenter().post(kHDRSHLDidReceiveMemoryWarningNotification);
    return relaunch;
}

void HDRSHLWorkspace::_applicationProcessExited(const scene::ApplicationProcessPtr& p, const scene::ExitContext& c) {
    HDRSHLSceneServerWorkspaceLog(fmt::format("Process {} ({}) exited: {}", p->bundleIdentifier(), p->pid(), c.description));
    auto app = applicationForBundleIdentifier(p->bundleIdentifier());
    if (!app) {
        kestros::log::message(kestros::log::kNotice,
                              "An application that system is not tracking with bundle identifier {} just exited.", p->bundleIdentifier());
        return;
    }
    app->setRunning(false);
    // A memory kill outranks a kill by the system.
    whirlex::HDRSHLWirelessDiagnosticLog::sharedInstance()->logExitForAppWithBundleID(
        app->bundleIdentifier(), c.wasMemoryKill() ? 2 : c.terminatedBySystem() ? 1 : 0);
    // A process that ended before it finished launching failed to launch: that is handled (and
    // its clean-up queued) before the exit itself.
    if (c.launchFailed) applicationProcessDidFailToLaunch(app);
    // The top application before the exit's reset of the records.
    auto top = topActiveOrActivatingApplication();
    bool relaunchForeground = _applicationProcessExitedDecision(app, p, c);
    wasForeground_.erase(p->pid());
    bool stopping = isRelaunchingRebootingOrShuttingDown();
    bool relaunchBackground = false;
    if (relaunchForeground && stopping) {
        HDRSHLSceneServerWorkspaceLog(fmt::format("Not actually relaunching {} because we are shutting down", app->bundleIdentifier()));
        relaunchForeground = false;
    } else if (relaunchForeground && app->isAnyTerminationAssertionHeld()) {
        HDRSHLSceneServerWorkspaceLog(
            fmt::format("Not actually relaunching {} because it has outstanding termination assertions", app->bundleIdentifier()));
        relaunchForeground = false;
    }
    if (!relaunchForeground && !stopping && app->shouldAutoRelaunchAfterExit()) {
        HDRSHLSceneServerWorkspaceLog(fmt::format("{} wants to be auto-relaunched after exiting", app->bundleIdentifier()));
        auto d = HDRSHLCurrentUIDelegate();
        if ((d && d->underMemoryPressure()) || c.wasMemoryKill()) {
            kestros::log::message(kestros::log::kNotice,
                                  "Memory level is not normal or this app was killed by jetsam. Pending auto-relaunch of '{}'.",
                                  app->bundleIdentifier());
            if (!toRelaunch_) toRelaunch_.emplace();
            if (std::find(toRelaunch_->begin(), toRelaunch_->end(), app) == toRelaunch_->end()) toRelaunch_->push_back(app);
            _scheduleRelaunchTimerIfNecessary();
        } else {
            relaunchBackground = true;
        }
    }
    std::vector<scene::WorkspaceEventPtr> events;
    std::weak_ptr<HDRSHLWorkspace> weak = weak_from_this();
    if (!stopping && !relaunchForeground && top && top->bundleIdentifier() == app->bundleIdentifier()) {
        events.push_back(scene::WorkspaceEvent::eventWithName(
            fmt::format("ApplicationExited = {}", app->presentationIdentifier()), [weak, app, p] {
                auto self = weak.lock();
                if (!self) return;
                if (auto t = self->_selectAppExitedTransaction(app, p)) self->setCurrentTransaction(t);
            }));
    }
    if (relaunchForeground || relaunchBackground) {
        bool background = !relaunchForeground;
        events.push_back(scene::WorkspaceEvent::eventWithName(
            fmt::format("RelaunchAfterApplicationExited = {}", app->presentationIdentifier()), [weak, app, background] {
                auto self = weak.lock();
                if (!self) return;
                if (isAppExecutableRunning(app.get())) {
                    HDRSHLSceneServerWorkspaceLog(fmt::format(
                        "Not creating an app relaunch transaction because {} is already running", app->bundleIdentifier()));
                    return;
                }
                app->setFlagForActivationSetting(background ? kHDRSHLFlagYes : kHDRSHLFlagNo, kHDRSHLActivationSettingSuspended);
                if (auto t = self->_selectRelaunchTransaction(app)) self->setCurrentTransaction(t);
            }));
    }
    auto d = HDRSHLCurrentUIDelegate();
    if (d && d->hasSetupApp() && d->isInSetupMode() && app->bundleIdentifier() != d->setupApplicationBundleID() && top == app)
        if (auto setup = applicationForBundleIdentifier(d->setupApplicationBundleID())) activateApplication(setup);
    if (!events.empty()) scene::WorkspaceEventQueue::sharedInstance().executeOrPrependEvents(events);
    else HDRSHLSceneServerWorkspaceLog("No transaction needed for exiting app.");
    post_(kHDRSHLWorkspaceApplicationExitedNotification, app->bundleIdentifier());
}

void HDRSHLWorkspace::_scheduleRelaunchTimerIfNecessary() {
    if (!toRelaunch_ || relaunchTimerGeneration_ != 0) return;
    // Pended launches wait for memory to be normal again, also when they were pended under pressure.
    if (auto d = HDRSHLCurrentUIDelegate(); d && d->underMemoryPressure()) return;
    static uint64_t counter = 0;
    uint64_t gen = ++counter;
    relaunchTimerGeneration_ = gen;
    _armRelaunchTick(gen);
}

// A repeating 15 s timer: each tick re-arms itself while it is still the current one.
void HDRSHLWorkspace::_armRelaunchTick(uint64_t gen) {
    kestros::dispatch::Queue::main()->after(std::chrono::seconds(15), [weak = weak_from_this(), gen] {
        auto self = weak.lock();
        if (!self || self->relaunchTimerGeneration_ != gen) return;
        self->_launchNextPendedAutoLaunchApp();
        if (self->relaunchTimerGeneration_ == gen) self->_armRelaunchTick(gen);
    });
}

void HDRSHLWorkspace::_launchNextPendedAutoLaunchApp() {
    if (!toRelaunch_) return;
    if (!toRelaunch_->empty()) {
        auto app = toRelaunch_->front();
        toRelaunch_->erase(toRelaunch_->begin());
        activateApplicationIdempotent(app);
    }
    if (toRelaunch_->empty()) {
        toRelaunch_.reset();
        _invalidateRelaunchTimer();
    }
}

void HDRSHLWorkspace::_memoryPressureWarn() { _invalidateRelaunchTimer(); }

void HDRSHLWorkspace::_memoryPressureRelieved() { _scheduleRelaunchTimerIfNecessary(); }

void HDRSHLWorkspace::terminateApplication(const HDRSHLApplicationPtr& app, int64_t reason, bool,
                                           const std::optional<std::string>& description) {
    std::string why = description.value_or(scene::terminationReasonDescription(reason));
    HDRSHLSceneServerWorkspaceLog(fmt::format("Terminate {}: {}", app ? app->bundleIdentifier() : "(null)", why));
    auto d = HDRSHLCurrentUIDelegate();
    if (app && d && d->systemAppBundleIdentifier() == app->bundleIdentifier()) {
        kestros::log::message(kestros::log::kErr,
                              "The workspace was told to terminate the system application ({}; {}). Please file a bug report.",
                              scene::terminationReasonDescription(reason), description.value_or("(null)"));
        return;
    }
    if (!app) {
        kestros::log::message(kestros::log::kErr,
                              "The workspace was told to terminate a nil application ({}; {}). Please file a bug report.",
                              scene::terminationReasonDescription(reason), description.value_or("(null)"));
        return;
    }
    if (scene::isGracefulTerminationReason(reason)) {
        auto fg = foregroundApplications();
        if (std::find(fg.begin(), fg.end(), app) != fg.end()) suspendAllPresentations();
    }
    std::string id = app->bundleIdentifier();
    std::string text = description.value_or("");
    scene::WorkspaceEventQueue::sharedInstance().executeOrAppendEvent(scene::WorkspaceEvent::eventWithName(
        fmt::format("TerminateApp: {} ({})", id, why), [id, reason, text] {
            auto& pm = scene::ProcessManager::sharedInstance();
            for (auto& p : pm.allApplicationProcesses())
                if (p->bundleIdentifier() == id) pm.killProcess(p, reason, text);
        }));
}

namespace {

void terminateGroup(const char* name, bool activeOnly, int64_t reason, const std::string& description) {
    kestros::log::message(kestros::log::kInfo, "{}", name);
    scene::WorkspaceEventQueue::sharedInstance().executeOrAppendEvent(
        scene::WorkspaceEvent::eventWithName(name, [activeOnly, reason, description] {
            auto& pm = scene::ProcessManager::sharedInstance();
            for (auto& p : pm.allApplicationProcesses())
                if (!activeOnly || p->isForeground()) pm.killProcess(p, reason, description);
        }));
}

}  // namespace

void HDRSHLWorkspace::killActiveApps(bool forceQuit, bool) {
    terminateGroup("KillActiveApps", true, forceQuit ? 1 : 5, "User initiated force quit of application");
}

void HDRSHLWorkspace::killAllApps(bool) { terminateGroup("KillAllApps", false, 5, "User initiated force quit of application"); }

void HDRSHLWorkspace::terminateAllApps() { terminateGroup("TerminateAllApps", false, 6, ""); }

void HDRSHLWorkspace::restrictedApplicationsDidChange(const std::set<std::string>& restricted, const std::set<std::string>&) {
    for (auto& id : restricted) {
        if (!isAppWithBundleIDRunning(id)) continue;
        kestros::log::message(kestros::log::kNotice, "Killing {} due to restrictions change", id);
        killApplication(applicationForBundleIdentifier(id), std::string(scene::terminationReasonDescription(3)));
    }
}
