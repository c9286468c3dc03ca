#include "HandrosSystemShell/Workspace/HDRSHLWorkspaceTransactions.h"

#include <algorithm>
#include <typeinfo>

#include "HandrosSystemShell/Workspace/HDRSHLApplicationsManager.h"
#include "HandrosSystemShell/Workspace/HDRSHLUIDelegate.h"
#include "HandrosSystemShell/Workspace/HDRSHLWorkspace.h"
#include "Whirlex/Launch/HDRSHLSystem.h"
#include "Whirlex/Testing/HDRSHLWirelessDiagnosticLog.h"
#include "kestros/device/PowerAssertion.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/ui/Screen.h"

namespace scene = kestros::scene;
using kestros::plist::Value;

// ---- update scenes ------------------------------------------------------------------------------

scene::SceneSettings HDRSHLApplicationUpdateScenesTransaction::_mainSceneSettingsForApplication(const HDRSHLApplication& app,
                                                                                               bool suspended) {
    scene::SceneSettings s;
    auto screen = kestros::ui::Screen::main().bounds();
    s.frame = {0, 0, screen.size.width, screen.size.height};
    s.level = 1.0;
    auto d = HDRSHLCurrentUIDelegate();
    s.interfaceOrientation = app.launchingInterfaceOrientationForOrientation(d ? static_cast<int>(d->activeInterfaceOrientation()) : 1);
    s.backgrounded = suspended;
    return s;
}

std::shared_ptr<HDRSHLApplicationUpdateScenesTransaction> HDRSHLApplicationUpdateScenesTransaction::create(
    const HDRSHLApplicationPtr& application, const HDRSHLActionSet& actions) {
    return std::make_shared<HDRSHLApplicationUpdateScenesTransaction>(application, actions);
}

HDRSHLApplicationUpdateScenesTransaction::HDRSHLApplicationUpdateScenesTransaction(const HDRSHLApplicationPtr& application,
                                                                                   const HDRSHLActionSet& actions)
    : scene::ApplicationUpdateScenesTransaction(application->bundleIdentifier(),
                                                [weak = std::weak_ptr<HDRSHLApplication>(application)] {
                                                    auto a = weak.lock();
                                                    return a ? a->executionContext() : scene::ExecutionContext{};
                                                }),
      application_(application),
      activateSuspended_(application->boolForActivationSetting(kHDRSHLActivationSettingSuspended)),
      sceneIdentifier_(application->mainSceneID()),
      actions_(actions) {
    scene::SceneSettings settings;
    auto existing = scene::SceneManager::sharedInstance().sceneWithIdentifier(sceneIdentifier_);
    if (activateSuspended_ && existing && existing->isValid()) settings = existing->settings();
    else settings = _mainSceneSettingsForApplication(*application, activateSuspended_);
    scene::SceneTransitionContext context = application->transitionContext();
    for (auto& a : actions_) context.actions.push_back(a->kind == scene::SceneAction::Kind::OpenURL ? "OpenURL:" + a->url : "action");
    scene::SceneClientSettings client;
    client.statusBarHidden = application->statusBarHidden();
    client.statusBarStyle = application->statusBarStyle();
    updateSceneWithIdentifier(sceneIdentifier_, settings, context, [client] { return std::optional<scene::SceneClientSettings>(client); });
}

void HDRSHLApplicationUpdateScenesTransaction::_willAddChildTransaction(scene::Transaction& child) {
    if (activateSuspended_)
        if (auto* u = dynamic_cast<scene::SceneUpdateTransaction*>(&child)) u->setWaitsForSceneCommit(false);
    scene::ApplicationUpdateScenesTransaction::_willAddChildTransaction(child);
}

std::map<std::string, std::string> HDRSHLApplicationUpdateScenesTransaction::_customizedDescriptionProperties() const {
    std::map<std::string, std::string> m;
    m["Application"] = application_->bundleIdentifier() + (process() && process()->isPendingExit() ? " (pendingExit)" : "");
    m["Launch Suspended"] = activateSuspended_ ? "YES" : "NO";
    m["SceneID"] = sceneIdentifier_;
    if (!actions_.empty()) {
        std::string a;
        for (auto& x : actions_) a += (a.empty() ? "" : ", ") + (x->kind == scene::SceneAction::Kind::OpenURL ? x->url : std::string("action"));
        m["Actions"] = a;
    }
    return m;
}

// ---- context switch -----------------------------------------------------------------------------

HDRSHLContextSwitchTransaction::HDRSHLContextSwitchTransaction(HDRSHLResultBlock resultBlock) : resultBlock_(std::move(resultBlock)) {}

HDRSHLContextSwitchTransaction::~HDRSHLContextSwitchTransaction() {
    if (resultBlock_) {
        auto block = std::move(resultBlock_);
        block(1);
    }
}

void HDRSHLContextSwitchTransaction::_fireAndClearResultBlockIfNecessaryForErrorCode(int64_t code) {
    if (!resultBlock_) return;
    _addAuditHistory(fmt::format("Firing result block with error code {}", scene::openApplicationErrorDescription(code)));
    auto block = std::move(resultBlock_);
    resultBlock_ = nullptr;
    block(code);
}

void HDRSHLContextSwitchTransaction::_captureDepartingContext() {
    std::vector<scene::ScenePtr> departing;
    for (auto& s : HDRSHLMainWorkspace::sharedInstance()->foregroundApplicationScenes())
        if (_isDepartingContext(s->clientBundleIdentifier())) departing.push_back(s);
    fromScenes_ = departing;
}

void HDRSHLContextSwitchTransaction::_begin() {
    HDRSHLWorkspaceTransaction::_begin();
    began_ = true;
    if (!fromScenes_) _captureDepartingContext();
    if (fromScenes_) backgroundedAssertion_ = HDRSHLSceneManager::sharedInstance()->assertBackgroundedStatusForScenes(*fromScenes_);
    _activateEnteringScenes();
}

bool HDRSHLContextSwitchTransaction::_departingContextContainsScene(const scene::Scene* s) const {
    if (!fromScenes_) return false;
    return std::any_of(fromScenes_->begin(), fromScenes_->end(), [s](auto& x) { return x.get() == s; });
}

void HDRSHLContextSwitchTransaction::_didComplete() {
    HDRSHLWorkspaceTransaction::_didComplete();
    auto& sm = scene::SceneManager::sharedInstance();
    if (fromScenes_)
        for (auto& s : *fromScenes_) {
            if (!s->isValid()) continue;
            auto settings = s->settings();
            settings.backgrounded = true;
            settings.underLock = false;
            sm.updateSceneWithIdentifier(s->identifier(), settings);
        }
    if (backgroundedAssertion_) backgroundedAssertion_->invalidate();
    backgroundedAssertion_.reset();
    _cleanupEnteringScenes();
    // A switch that was failed (a launch the wearer cancelled) completes too, but is no success.
    if (isFailed()) _fireAndClearResultBlockIfNecessaryForFailure();
    else _fireAndClearResultBlockIfNecessaryForSuccess();
    whirlex::HDRSHLSystem::updateOrientationDetectionSettings();
}

void HDRSHLContextSwitchTransaction::_didInterruptWithReason(const std::string& reason) {
    HDRSHLWorkspaceTransaction::_didInterruptWithReason(reason);
    _fireAndClearResultBlockIfNecessaryForFailure();
}

// ---- basic activation ---------------------------------------------------------------------------

namespace {

struct UpdateObserver : scene::ApplicationUpdateScenesObserver {
    std::weak_ptr<scene::Transaction> owner;
    void transactionWillCommitSceneUpdate(scene::ApplicationUpdateScenesTransaction&, const scene::ScenePtr& s) override {
        if (auto o = std::dynamic_pointer_cast<HDRSHLBasicActivateAppTransaction>(owner.lock())) o->_sceneWillCommit(s);
    }
};

}  // namespace

HDRSHLBasicActivateAppTransaction::HDRSHLBasicActivateAppTransaction(const HDRSHLApplicationPtr& application,
                                                                     HDRSHLResultBlock resultBlock)
    : HDRSHLContextSwitchTransaction(std::move(resultBlock)), application_(application) {
    activatingSuspended_ = application->boolForActivationSetting(kHDRSHLActivationSettingSuspended);
    auto reason = application->objectForActivationSetting(kHDRSHLActivationSettingReason);
    reason_ = reason && reason->isNumber() ? static_cast<uint32_t>(reason->asUInt64()) : activatingSuspended_ ? 1000 : 0;
    powerAssertionName_ = "com.quillon.Whirlex.activateApplicationTransaction." + application->bundleIdentifier();
    markUserLaunchInitiationTime(*application);
}

HDRSHLBasicActivateAppTransaction::~HDRSHLBasicActivateAppTransaction() { _relinquishPowerAssertion(); }

void HDRSHLBasicActivateAppTransaction::markUserLaunchInitiationTime(HDRSHLApplication& application) {
    application.setObjectForActivationSetting(Value(kestros::time::absoluteTime()), 42);
    if (application.currentTestName.empty()) return;
    auto& name = application.currentTestName;
    kestros::metrics::tracePoint(0x24000005, std::hash<std::string>{}(name), name.size());
    application.currentTestName.clear();
}

void HDRSHLBasicActivateAppTransaction::_willBegin() {
    HDRSHLContextSwitchTransaction::_willBegin();
    // The device must not idle-sleep while an application is brought up.
    if (powerAssertionID_) return;
    auto id = kestros::device::createPowerAssertion(kestros::device::kPowerAssertionNoIdleSleep,
                                                    kestros::device::kPowerAssertionLevelOn, powerAssertionName_);
    if (id) powerAssertionID_ = *id;
    else kestros::log::message(kestros::log::kErr, "Could not take {}: {}", powerAssertionName_, id.error().description());
}

void HDRSHLBasicActivateAppTransaction::_relinquishPowerAssertion() {
    if (!powerAssertionID_) return;
    (void)kestros::device::releasePowerAssertion(*powerAssertionID_);
    powerAssertionID_.reset();
}

bool HDRSHLBasicActivateAppTransaction::_isDepartingContext(const std::string& bundleIdentifier) {
    if (activatingSuspended_) return false;
    return !application_ || bundleIdentifier != application_->bundleIdentifier();
}

void HDRSHLBasicActivateAppTransaction::_activateApplication() {
    if (!application_->boolForActivationSetting(kHDRSHLActivationSettingSuspended)) {
        kestros::metrics::tracePoint(0x2BB80014);
        auto top = HDRSHLMainWorkspace::sharedInstance()->topActiveApplication();
        if (top && !top->isSameExecutableAsApplication(application_.get()))
            kestros::log::message(kestros::log::kErr, "ERROR: Multiple foreground applications is unsupported! {} != {}",
                                  top->bundleIdentifier(), application_->bundleIdentifier());
    }
    auto update = HDRSHLApplicationUpdateScenesTransaction::create(application_, {});
    auto observer = std::make_shared<UpdateObserver>();
    observer->owner = weak_from_this();
    update->addUpdateObserver(observer);
    observers_.push_back(observer);
    addChildTransaction(update);
}

void HDRSHLBasicActivateAppTransaction::_sceneWillCommit(const scene::ScenePtr& s) {
    if (_departingContextContainsScene(s.get())) _departingContextDidNotChange();
    _fireAndClearResultBlockIfNecessaryForSuccess();
}

void HDRSHLBasicActivateAppTransaction::_departingContextDidNotChange() { application_->clearActivationSettings(); }

void HDRSHLBasicActivateAppTransaction::_childTransactionDidComplete(scene::Transaction& child) {
    if (child.isFailed() && dynamic_cast<scene::ApplicationUpdateScenesTransaction*>(&child)) {
        kestros::log::message(kestros::log::kErr, "###ERROR: {} failed: {}", child.description(), child.failureReason());
        // The application did not come up: the caller hears a failure, not the success the
        // completion would report.
        _fireAndClearResultBlockIfNecessaryForFailure();
    }
    HDRSHLContextSwitchTransaction::_childTransactionDidComplete(child);
}

void HDRSHLBasicActivateAppTransaction::_cleanupEnteringScenes() {
    HDRSHLContextSwitchTransaction::_cleanupEnteringScenes();
    // A begin refused by the record check activated nothing: nothing entered to clean up or announce.
    if (!began_ || !application_) return;
    auto ws = HDRSHLMainWorkspace::sharedInstance();
    if (!activatingSuspended_) {
        kestros::metrics::tracePoint(0x2BB80018);
        auto& sm = scene::SceneManager::sharedInstance();
        for (auto& s : ws->foregroundApplicationScenes())
            if (s->settings().underLock != ws->isUnderLock()) {
                auto settings = s->settings();
                settings.underLock = ws->isUnderLock();
                sm.updateSceneWithIdentifier(s->identifier(), settings);
            }
    }
    if (auto d = ws->delegate()) d->workspaceWillActivateApplication(*ws, application_, *this, activatingSuspended_);
}

void HDRSHLBasicActivateAppTransaction::_didComplete() {
    HDRSHLContextSwitchTransaction::_didComplete();
    _relinquishPowerAssertion();
    if (!began_ || !application_) return;
    kestros::log::message(kestros::log::kDebug, "{} activation of {} with reason {}", activatingSuspended_ ? "background" : "foreground",
                          application_->bundleIdentifier(), reason_);
    auto metrics = whirlex::HDRSHLWirelessDiagnosticLog::sharedInstance();
    if (activatingSuspended_) metrics->logBackgroundActivationForAppWithBundleID(application_->bundleIdentifier(), reason_);
    else metrics->logForegroundActivationForAppWithBundleID(application_->bundleIdentifier(), reason_);
}

bool HDRSHLBasicActivateAppTransaction::shouldWatchdog(std::string* reason) {
    bool base = HDRSHLContextSwitchTransaction::shouldWatchdog(reason);
    if (application_ && application_->process() && application_->process()->isBeingDebugged()) {
        const auto& id = application_->bundleIdentifier();
        if (reason) *reason = fmt::format("\"{}\" is being debugged", id.empty() ? kestros::log::identity() : id);
        return false;
    }
    return base;
}

std::string HDRSHLBasicActivateAppTransaction::debugDescriptionText() const {
    return debugDescription() + "\n\tactivatingApplication = " + (application_ ? application_->debugDescription() : "(null)");
}

// ---- activation ---------------------------------------------------------------------------------

std::shared_ptr<HDRSHLActivateAppTransaction> HDRSHLActivateAppTransaction::create(const HDRSHLApplicationPtr& application,
                                                                                   HDRSHLActionSet actions,
                                                                                   HDRSHLResultBlock resultBlock) {
    if (!application) return nullptr;
    std::shared_ptr<HDRSHLActivateAppTransaction> t;
    auto d = HDRSHLCurrentUIDelegate();
    if (d && d->hasSetupApp() && application->bundleIdentifier() == d->setupApplicationBundleID())
        t = std::make_shared<HDRSHLActivateGuidelTransaction>(application, std::move(actions), std::move(resultBlock));
    else
        t = std::make_shared<HDRSHLActivateAppTransaction>(application, std::move(actions), std::move(resultBlock));
    return prepare_(t) ? t : nullptr;
}

HDRSHLActivateAppTransaction::HDRSHLActivateAppTransaction(const HDRSHLApplicationPtr& application, HDRSHLActionSet actions,
                                                           HDRSHLResultBlock resultBlock)
    : HDRSHLBasicActivateAppTransaction(application, std::move(resultBlock)),
      bundleIdentifier_(application->bundleIdentifier()),
      actions_(std::move(actions)),
      url_(application->url()) {}

bool HDRSHLActivateAppTransaction::prepare_(const std::shared_ptr<HDRSHLActivateAppTransaction>& t) { return t->_checkLaunch(); }

bool HDRSHLActivateAppTransaction::_checkLaunch() {
    launchChecked_ = true;
    int64_t error = 0;
    if (HDRSHLMainWorkspace::sharedInstance()->canLaunchApplication(application_, activatingSuspended_, url_, &error)) return true;
    application_->clearStateSettings();
    application_->clearActivationSettings();
    _fireAndClearResultBlockIfNecessaryForErrorCode(error);
    return false;
}

void HDRSHLActivateAppTransaction::peformBlockAfterSceneUpdate(std::function<void(const HDRSHLApplicationPtr&)> block) {
    if (block) blocks_.push_back(std::move(block));
}

bool HDRSHLActivateAppTransaction::_checkApplicationFlags() {
    auto current = HDRSHLApplicationsManager::sharedInstance().applicationWithBundleIdentifier(bundleIdentifier_);
    if (current != application_) application_ = current;
    return application_ && !application_->isUninstalled() && !application_->isAnyTerminationAssertionHeld();
}

void HDRSHLActivateAppTransaction::_begin() {
    // An activation built directly rather than through create() has not met the launch check yet.
    if (!launchChecked_ && !_checkLaunch()) return;
    if (!_checkApplicationFlags()) {
        _fireAndClearResultBlockIfNecessaryForErrorCode(application_ ? 6 : 4);
        return;
    }
    HDRSHLBasicActivateAppTransaction::_begin();
}

void HDRSHLActivateAppTransaction::_activateEnteringScenes() {
    auto app = application_;
    bool suspended = activatingSuspended_;
    bool animate = !(suspended || app->flagForActivationSetting(3) != kHDRSHLFlagNotSet ||
                     app->flagForStateSetting(kHDRSHLStateSettingLaunchedViaSystemGesture) != kHDRSHLFlagNotSet ||
                     app->flagForStateSetting(kHDRSHLStateSettingRelaunchAfterExiting) == kHDRSHLFlagYes) &&
                   !app->boolForActivationSetting(kHDRSHLActivationSettingNoAnimate);
    app->setFlagForStateSetting(animate ? kHDRSHLFlagYes : kHDRSHLFlagNotSet, kHDRSHLStateSettingAnimate);
    app->setFlagForActivationSetting(animate ? kHDRSHLFlagNo : kHDRSHLFlagYes, kHDRSHLActivationSettingNoAnimate);
    app->setFlagForActivationSetting(suspended ? kHDRSHLFlagYes : kHDRSHLFlagNo, kHDRSHLActivationSettingSuspended);
    app->setObjectForActivationSetting(url_ ? std::optional<Value>(Value(*url_)) : std::nullopt, kHDRSHLActivationSettingURL);
    HDRSHLActionSet actions = actions_;
    if (url_ && std::none_of(actions.begin(), actions.end(), [](auto& a) { return a->kind == scene::SceneAction::Kind::OpenURL; })) {
        auto open = std::make_shared<scene::SceneAction>();
        open->kind = scene::SceneAction::Kind::OpenURL;
        open->url = *url_;
        actions.push_back(open);
    }
    update_ = HDRSHLApplicationUpdateScenesTransaction::create(app, actions);
    auto observer = std::make_shared<UpdateObserver>();
    observer->owner = weak_from_this();
    update_->addUpdateObserver(observer);
    observers_.push_back(observer);
    std::weak_ptr<HDRSHLActivateAppTransaction> weak = std::static_pointer_cast<HDRSHLActivateAppTransaction>(shared_from_this());
    // After the update, in either kind of launch, the callbacks run on the main queue.
    struct Done : scene::TransactionObserver {
        std::weak_ptr<HDRSHLActivateAppTransaction> owner;
        bool background = false;
        void transactionDidComplete(scene::Transaction& u) override {
            auto self = owner.lock();
            if (!self) return;
            if (background && u.isFailed()) {
                self->_fireAndClearResultBlockIfNecessaryForFailure();
                self->satisfyMilestone("processHasPIDMilestone");
            }
            kestros::dispatch::Queue::main()->async([weak = owner] {
                auto self = weak.lock();
                if (!self) return;
                auto blocks = std::move(self->blocks_);
                self->blocks_.clear();
                for (auto& b : blocks) b(self->application_);
                self->update_.reset();
            });
        }
    };
    auto done = std::make_shared<Done>();
    done->owner = weak;
    done->background = suspended;
    update_->addObserver(done);
    observers_.push_back(done);
    if (suspended) {
        // A background launch completes once the process exists, not when the whole update ends.
        addMilestone("processHasPIDMilestone");
        update_->listenForSatisfiedMilestone(scene::kSynchronizedCommitMilestone, [weak] {
            auto self = weak.lock();
            if (!self || !self->application_) return;
            auto& a = *self->application_;
            auto fg = HDRSHLMainWorkspace::sharedInstance()->foregroundApplications();
            bool front = std::find(fg.begin(), fg.end(), self->application_) != fg.end();
            a.setFlagForStateSetting(front ? kHDRSHLFlagYes : kHDRSHLFlagNotSet, kHDRSHLStateSettingFinishedLaunchingFrontmost);
            for (auto s : {kHDRSHLStateSettingAnimate, kHDRSHLStateSettingLaunchedViaSystemGesture,
                           kHDRSHLStateSettingRelaunchAfterExiting, kHDRSHLStateSettingWaitForDebugger, kHDRSHLStateSettingDisableASLR})
                a.setFlagForStateSetting(kHDRSHLFlagNotSet, s);
            for (auto s : {kHDRSHLStateSettingArguments, kHDRSHLStateSettingEnvironment, kHDRSHLStateSettingStandardOut,
                           kHDRSHLStateSettingStandardError})
                a.setObjectForStateSetting(std::nullopt, s);
            a.clearActivationSettings();
            self->satisfyMilestone("processHasPIDMilestone");
        });
        update_->begin();
        return;
    }
    update_->listenForSatisfiedMilestone(scene::kSynchronizedCommitMilestone, [weak] {
        if (auto self = weak.lock()) self->_fireAndClearResultBlockIfNecessaryForSuccess();
    });
    addChildTransaction(update_);
}

void HDRSHLActivateAppTransaction::_cleanupEnteringScenes() {
    HDRSHLBasicActivateAppTransaction::_cleanupEnteringScenes();
    // A caller that built a plain activation for the setup application gets the setup activation's
    // ending all the same (create() would have made it the setup variant).
    if (typeid(*this) != typeid(HDRSHLActivateAppTransaction) || !began_ || !application_) return;
    auto d = HDRSHLCurrentUIDelegate();
    if (d && d->hasSetupApp() && application_->bundleIdentifier() == d->setupApplicationBundleID())
        HDRSHLWorkspace::finishSetupLaunchAfterLanguageChange(true);
}

void HDRSHLActivateAppTransaction::_departingContextDidNotChange() {
    HDRSHLBasicActivateAppTransaction::_departingContextDidNotChange();
    if (url_) application_->noteDidOpenURL(url_);
}

std::string HDRSHLActivateAppTransaction::debugDescriptionText() const {
    auto d = HDRSHLBasicActivateAppTransaction::debugDescriptionText();
    if (url_) d += "\n\turl = " + *url_;
    if (!actions_.empty()) {
        std::string a;
        for (auto& x : actions_)
            a += (a.empty() ? "" : ", ") + (x->kind == scene::SceneAction::Kind::OpenURL ? "OpenURL " + x->url : std::string("action"));
        d += "\n\tactions = " + a;
    }
    return d;
}

std::map<std::string, std::string> HDRSHLActivateAppTransaction::_customizedDescriptionProperties() const {
    auto m = HDRSHLBasicActivateAppTransaction::_customizedDescriptionProperties();
    if (!bundleIdentifier_.empty()) m["bundleID"] = bundleIdentifier_;
    return m;
}

void HDRSHLActivateGuidelTransaction::_cleanupEnteringScenes() {
    HDRSHLActivateAppTransaction::_cleanupEnteringScenes();  // not again there: this is no plain activation
    HDRSHLWorkspace::finishSetupLaunchAfterLanguageChange(true);
}

// ---- shell, exit, relaunch ----------------------------------------------------------------------

void HDRSHLActivateShellTransaction::_activateEnteringScenes() {
    auto ws = HDRSHLMainWorkspace::sharedInstance();
    if (auto d = ws->delegate()) d->workspaceWillActivateSystemApplicationWithTransaction(*ws, *this);
}

void HDRSHLAppExitedTransaction::_activateEnteringScenes() {
    auto ws = HDRSHLMainWorkspace::sharedInstance();
    auto top = ws->topActiveApplication();
    if (!top || !application_ || !top->isSameExecutableAsApplication(application_.get())) return;
    auto mainScene = application_->mainScene();
    auto process = mainScene ? scene::ProcessManager::sharedInstance().processForPID(mainScene->clientPID()) : nullptr;
    if (!process) return;
    if (process->isPendingExit() || !process->isRunning()) {
        addChildTransaction(std::make_shared<scene::WaitForSceneDestructionTransaction>(mainScene));
    } else {
        _addAuditHistory(fmt::format("Skip waiting for scene destruction because {} is not pending exit", process->bundleIdentifier()));
    }
}

std::map<std::string, std::string> HDRSHLAppExitedTransaction::_customizedDescriptionProperties() const {
    auto m = HDRSHLActivateShellTransaction::_customizedDescriptionProperties();
    if (application_) m["Exiting Application"] = application_->bundleIdentifier();
    auto process = exitedProcess_;
    if (!process && application_)
        if (auto mainScene = application_->mainScene()) process = scene::ProcessManager::sharedInstance().processForPID(mainScene->clientPID());
    if (process && process->exitContext()) {
        const auto& c = *process->exitContext();
        m["Exit Reason"] = c.description.empty() ? fmt::format("flags {}", c.flags) : c.description;
        m["Termination Reason"] = scene::terminationReasonDescription(c.terminationReason);
    }
    return m;
}

std::shared_ptr<HDRSHLRelaunchTransaction> HDRSHLRelaunchTransaction::create(const HDRSHLApplicationPtr& application,
                                                                             HDRSHLResultBlock resultBlock) {
    if (!application) return nullptr;
    auto d = HDRSHLCurrentUIDelegate();
    if (d && d->hasSetupApp() && application->bundleIdentifier() == d->setupApplicationBundleID())
        return std::make_shared<HDRSHLRelaunchGuidelTransaction>(application, std::move(resultBlock));
    return std::make_shared<HDRSHLRelaunchTransaction>(application, std::move(resultBlock));
}

HDRSHLRelaunchTransaction::HDRSHLRelaunchTransaction(const HDRSHLApplicationPtr& application, HDRSHLResultBlock resultBlock)
    : HDRSHLBasicActivateAppTransaction(application, std::move(resultBlock)) {
    relaunchSuspended_ = application->boolForActivationSetting(kHDRSHLActivationSettingSuspended);
}

std::string HDRSHLRelaunchTransaction::debugDescriptionText() const {
    return HDRSHLBasicActivateAppTransaction::debugDescriptionText() +
           fmt::format("\n\trelaunchSuspended = {}; keepWorkspaceSuspended = {}", relaunchSuspended_ ? "YES" : "NO",
                       keepWorkspaceSuspended_ ? "YES" : "NO");
}

void HDRSHLRelaunchTransaction::_activateEnteringScenes() {
    auto top = HDRSHLMainWorkspace::sharedInstance()->topActiveApplication();
    auto mainScene = application_->mainScene();
    if (top && top->bundleIdentifier() == application_->bundleIdentifier() && mainScene) {
        auto wait = std::make_shared<scene::WaitForSceneDestructionTransaction>(mainScene);
        std::weak_ptr<HDRSHLRelaunchTransaction> weak = std::static_pointer_cast<HDRSHLRelaunchTransaction>(shared_from_this());
        wait->setCompletionBlock([weak](bool) {
            if (auto self = weak.lock()) self->_relaunchApplication();
        });
        addChildTransaction(wait);
        return;
    }
    _relaunchApplication();
}

void HDRSHLRelaunchTransaction::_relaunchApplication() {
    if (relaunchSuspended_) application_->setFlagForActivationSetting(kHDRSHLFlagYes, kHDRSHLActivationSettingSuspended);
    _activateApplication();
    if (relaunchSuspended_) application_->clearActivationSettings();
}
