#include "SpokelTouch/Core/SPTWorkspace.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>

#include <kestros/accessibility/AXConstants.h>
#include <kestros/accessibility/AXEventServer.h>
#include <kestros/accessibility/AXPreferences.h>
#include <kestros/accessibility/AXSettings.h>
#include <kestros/accessibility/AccessibilityDomain.h>
#include <kestros/accessibility/SRLog.h>
#include <kestros/device/DeviceInfo.h>
#include <kestros/device/PowerSource.h>
#include <kestros/device/System.h>
#include <kestros/dispatch/Queue.h>
#include <kestros/launch/CheckIn.h>
#include <kestros/launch/Control.h>
#include <kestros/launch/JobRecord.h>
#include <kestros/metrics/Metrics.h>
#include <kestros/notify/NotificationCenter.h>
#include <kestros/notify/Notify.h>
#include <kestros/runloop/RunLoop.h>
#include <kestros/runloop/Timer.h>
#include <kestros/time/Clock.h>
#include <kestros/bundle/Bundle.h>
#include <kestros/plist/Serialization.h>
#include <kestros/prefs/Preferences.h>

#include "SpokelTouch/Core/SPTConstants.h"
#include "SpokelTouch/Core/SPTWorkspaceAppCache.h"
#include "SpokelTouch/ElementManager/SPTElementManager.h"
#include "SpokelTouch/Input/SPTCommandHelper.h"
#include "SpokelTouch/Input/SPTEvent.h"
#include "SpokelTouch/Input/SPTKeyInfo.h"
#include "SpokelTouch/Input/SPTEventCommands.h"

#include "SpokelTouch/Core/SPTHelpers.h"
#include "SpokelTouch/Output/SPTOutputManager.h"
#include "SpokelTouch/Core/SPTSystemServerInstance.h"
#include "SpokelTouch/Core/SPTDebugManager.h"
#include "SpokelTouch/Core/SPTDisplayManager.h"
#include "SpokelTouch/Core/SPTLeapdeckConnection.h"
#include "SpokelTouch/ElementManager/SPTElementUtilities.h"
#include "SpokelTouch/Output/SPTBrailleManager.h"
#include "SpokelTouch/Input/SPTEventFactory.h"

namespace spokeltouch {

namespace ax = kestros::accessibility;
namespace plist = kestros::plist;

namespace {

constexpr const char* kLanguageChangedNotification = "com.quillon.language.changed";
constexpr const char* kLanguageResetReadyNotification = "com.quillon.ambrelguidel.LanguageResetReady";
constexpr const char* kSoundsChangedNotification = "com.quillon.preferences.sounds.changed";
constexpr const char* kMagnifyModeNotification = "PSMagnifyModeDidChangeNotification";
constexpr const char* kCurrentLocaleDidChangeNotification = "kestros.ui.CurrentLocaleDidChange";
constexpr const char* kUsageCounterKey = "com.quillon.accessibility.spokel.enabled";
constexpr double kUsageCounterInterval = 216000;  // 60 hours
constexpr double kConfirmationWait = 30;
constexpr double kStopFallback = 5;
// The jobs the side button's self-destruct restarts, in this order: the media server, the
// display and event server, the shell.
constexpr const char* kSelfDestructLabels[] = {"com.quillon.sonterad", "com.quillon.accessibility.AXServer",
                                               "com.quillon.whirlex"};
// The guided-access code of a guided session: the wearer is held in one application, so the side
// button must not restart the system under it.
constexpr int32_t kGuidedAccessSessionActive = 6;

std::mutex gSharedMutex;
std::weak_ptr<SPTWorkspace> gShared;
std::mutex gExitMutex;
std::function<void(int)> gExitHandler;
std::atomic<bool> gPreUnlockEnvironment{false};
std::function<bool()> gEventRegistrationForTests;

std::optional<bool> boolPreference(const char* key) {
    auto v = ax::copyAccessibilityValue(key);
    if (!v) return std::nullopt;
    return ax::boolValue(*v);
}

void setPreference(const char* key, std::optional<plist::Value> value) {
    if (auto status = ax::setAccessibilityValue(key, std::move(value)); !status) {
        SR_LOG(ax::kSRLogSettings, 1, "could not write preference {}", key);
    }
}

std::optional<std::string> canonicalLanguage(const std::string& code) {
    // Language codes name resource files: anything else is refused.
    if (!ax::AXSettings::isValidLanguageCode(code)) {
        SR_LOG(ax::kSRLogSettings, 1, "refusing language code of {} bytes", code.size());
        return std::nullopt;
    }
    std::string out = code;
    for (char& c : out) {
        if (c == '_') c = '-';
    }
    return out;
}

std::string beforeDash(const std::string& s) { return s.substr(0, s.find('-')); }

// A press edge as the wearer's button makes it, through the event server (which stamps it with
// this process's identifier whatever is claimed).
void postSystemButton(ax::AXEventType type) {
    ax::AXEventServer::shared().sendHIDSystemEvent(ax::AXEventRecord::button(type, kestros::time::ticks()),
                                                   ax::kAXScreenReaderSenderID);
}

// Whether the launcher still runs (or is stopping) its job of the label.
bool launcherJobRunning(const char* label) {
    auto list = kestros::launch::sendControlRequest(plist::Value::dictionary({{"command", plist::Value("list")}}));
    if (!list) return false;
    const plist::Value* jobs = list->get("jobs");
    if (jobs == nullptr) return false;
    for (const auto& job : jobs->elements()) {
        if (job.getString("Label") != label) continue;
        auto state = job.getString("State").value_or("");
        return job.getInt("PID").value_or(0) != 0 || state == "running" || state == "stopping";
    }
    return false;
}

}  // namespace

struct SPTWorkspace::Private {
    kestros::runloop::RunLoopPtr runLoop;
    kestros::runloop::TimerPtr keepLoopTimer;
    std::shared_ptr<SPTElementManager> elementManager;
    std::shared_ptr<SPTEventFactory> eventFactory;
    SPTOutputRequestPtr completionRequest;
    int stopCounter = 0;

    mutable std::mutex retryMutex;
    SPTRetryState retry;

    // Delayed calls of the workspace: a call runs only while its generation is current, so that
    // cancelling them all (outputRequestFinished) is one increment.
    std::atomic<uint64_t> delayedGeneration{0};
    std::atomic<uint64_t> confirmationCheckGeneration{0};

    mutable std::mutex languageLock;
    std::optional<std::string> selectedLanguage;
    std::string systemSpokenLanguage;

    mutable std::mutex stateLock;
    std::map<std::string, std::string> phoneticsTable;
    std::optional<std::vector<SPTLanguageRotorItem>> enabledLanguageRotorItems;
    std::optional<std::string> additionalLanguageRotorItem;
    plist::Value websiteLanguageMappingOverrides = plist::Value::dictionary({});
    std::string reachabilityIdentifier;
    std::string lastGreeting;

    std::unique_ptr<SPTWorkspaceAppCache<std::shared_ptr<SPTElement>>> appCache;

    std::vector<int> notifyTokens;
    bool observing = false;
};

// ---- Life -----------------------------------------------------------------------------------------

std::shared_ptr<SPTWorkspace> SPTWorkspace::sharedWorkspace() {
    std::lock_guard lock(gSharedMutex);
    return gShared.lock();
}

bool SPTWorkspace::isAccessibilityEnabled() { return ax::AXPreferences::accessibilityEnabled(); }

bool SPTWorkspace::isSpokelTouchPreferenceEnabled() { return ax::AXPreferences::screenReaderEnabled(); }

double SPTWorkspace::now() { return kestros::time::absoluteTime(); }

std::optional<double> SPTWorkspace::systemBootTime() {
    auto v = kestros::device::kernelValue("kern.boottime");
    if (!v || !v->isDictionary()) return std::nullopt;
    auto sec = v->getInt("tv_sec");
    auto usec = v->getInt("tv_usec");
    if (!sec) return std::nullopt;
    return kestros::time::absoluteTimeFromUnix(double(*sec) + double(usec.value_or(0)) / 1e6);
}

SPTWorkspace::SPTWorkspace() : d_(std::make_unique<Private>()) {}

std::shared_ptr<SPTWorkspace> SPTWorkspace::create(bool inspectorMode) {
    if (auto existing = sharedWorkspace()) return existing;
    if (!isAccessibilityEnabled()) {
        if (!inspectorMode) SR_LOG(ax::kSRLogGeneral, 0, "{}", kSPTAccessibilityNotEnabledMessage);
        return nullptr;
    }
    std::shared_ptr<SPTWorkspace> ws(new SPTWorkspace());
    {
        std::lock_guard lock(gSharedMutex);
        gShared = ws;
    }
    // Read once to warm the preference cache.
    (void)ax::AXPreferences::screenReaderEnabled();
    (void)ax::AXPreferences::screenReaderUsageConfirmed();
    (void)ax::AXPreferences::applicationAccessibilityEnabled();

    const double t = now();
    ws->lastUserEvent_ = t;
    ws->lastUnmuteEvent_ = t;

    std::optional<int64_t> level;
    if (auto v = ax::copyAccessibilityValue(kSPTPunctuationKey)) level = ax::integerValue(*v);
    ws->setPunctuationLevel(int32_t(level.value_or(0)));
    if (ws->punctuationLevel() == 0) ws->setPunctuationLevel(2);

    ws->forcedOrientation_ = 0;
    if (auto v = ax::copyAccessibilityValue(kSPTWebsiteLanguageMappingOverrideKey); v && v->isDictionary()) {
        std::lock_guard lock(ws->d_->stateLock);
        ws->d_->websiteLanguageMappingOverrides = *v;
    }
    ws->updateKeyboardHardwareState();
    // Known before the greeting, which reads it (registration refreshes it later).
    ws->isInternalInstall_ = kestros::device::isInternalBuild();
    return ws;
}

SPTWorkspace::~SPTWorkspace() {
    for (int token : d_->notifyTokens) kestros::notify::notify_cancel(token);
    kestros::notify::NotificationCenter::defaultCenter().removeObservers(this);
    ax::AXSettings::shared().removeListeners(this);
    std::lock_guard lock(gSharedMutex);
    if (auto s = gShared.lock(); !s || s.get() == this) gShared.reset();
}

void SPTWorkspace::setExitHandlerForTests(std::function<void(int)> handler) {
    std::lock_guard lock(gExitMutex);
    gExitHandler = std::move(handler);
}

void SPTWorkspace::setPreUnlockEnvironmentForTests(bool preUnlock) { gPreUnlockEnvironment = preUnlock; }

bool SPTWorkspace::isPreUnlockEnvironment() { return gPreUnlockEnvironment.load(); }

void SPTWorkspace::setEventRegistrationForTests(std::function<bool()> registration) {
    std::lock_guard lock(gExitMutex);
    gEventRegistrationForTests = std::move(registration);
}


void SPTWorkspace::removeRunningKey() { setPreference(kSPTIsRunningKey, std::nullopt); }

void SPTWorkspace::exitProcess(int status) {
    // A planned end is a clean stop: the next start greets again.
    removeRunningKey();
    std::function<void(int)> handler;
    {
        std::lock_guard lock(gExitMutex);
        handler = gExitHandler;
    }
    if (handler) {
        handler(status);
        return;
    }
    std::fflush(nullptr);
    std::_Exit(status);
}

void SPTWorkspace::performAfter(double seconds, std::function<void()> call) {
    std::weak_ptr<SPTWorkspace> weak = weak_from_this();
    const uint64_t generation = d_->delayedGeneration.load();
    kestros::dispatch::Queue::main()->after(
        std::chrono::duration_cast<kestros::time::Duration>(std::chrono::duration<double>(seconds)),
        [weak, generation, call = std::move(call)] {
            auto self = weak.lock();
            if (!self || self->d_->delayedGeneration.load() != generation) return;
            call();
        });
}

void SPTWorkspace::cancelDelayedCalls() { d_->delayedGeneration.fetch_add(1); }

void SPTWorkspace::initialize() {
    // 1-2: the screen must be known before anything measures with it.
    while (SPTGetScreenMetrics().width == 0) {
        SPTInitializeScreenMetrics();
        if (SPTGetScreenMetrics().width != 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    // 3
    observeSystemWide(kMagnifyModeNotification, [](SPTWorkspace& ws) { ws.stop(true); });
    // 4
    if (!ax::AXPreferences::screenReaderEnabled() && !ax::AXPreferences::inspectorModeEnabled() && !inUnitTestMode()) {
        SR_LOG(ax::kSRLogGeneral, 0,
               "SpokelTouch preference and inspector preference are both off: SpokelTouch turns itself off");
        ax::AXPreferences::setScreenReaderEnabled(false);
        stop(true);
        return;
    }
    // 5
    orientation_ = 1;
    applicationOrientation_ = 1;
    screenOn_ = true;
    // 6
    SPTSystemServerInstance::serverInstance();
    // 7-8
    updateSelectedLanguage();
    d_->appCache = std::make_unique<SPTWorkspaceAppCache<std::shared_ptr<SPTElement>>>(
        // The kernel's start tick itself: a wall-clock start time is worked out from two clock
        // reads and differs by a little every time it is asked, so no entry would ever match.
        [](pid_t pid) -> std::optional<int64_t> {
            auto ticks = kestros::launch::processStartTime(pid);
            if (!ticks) return std::nullopt;
            return static_cast<int64_t>(*ticks);
        });
    // 9
    SPTLoadAccessibilityBundle();
    // 10
    migratePreferencesIfNeeded();
    // 11-13
    setElementManager(SPTElementManager::create());
    d_->eventFactory = SPTEventFactory::create();
    d_->eventFactory->setElementManager(d_->elementManager);
    d_->eventFactory->setRotorManager(d_->elementManager);
    d_->eventFactory->setDirectTouchManager(d_->elementManager);
    d_->eventFactory->setDelegate(weak_from_this());
    // 14
    {
        std::lock_guard lock(d_->retryMutex);
        d_->retry.lastTime = kSPTTimeNever;
        d_->retry.connected = true;
    }
    // 15-16
    observeNotifications();
    registerForPreferenceChanges();
    // 17
    if (!ax::AXPreferences::applicationAccessibilityEnabled()) ax::AXPreferences::setApplicationAccessibilityEnabled(true);
    // 18
    wasEnabledThroughAccessory_ = ax::AXPreferences::enabledThroughAccessory();
    performAfter(1.0, [] {
        if (ax::AXPreferences::enabledThroughAccessory()) ax::AXEventServer::shared().wake();
    });
    // 19
    if (!spokelIsConfirmed()) {
        const uint64_t generation = d_->confirmationCheckGeneration.load();
        std::weak_ptr<SPTWorkspace> weak = weak_from_this();
        performAfter(kConfirmationWait, [weak, generation] {
            auto self = weak.lock();
            if (self && self->d_->confirmationCheckGeneration.load() == generation) self->checkSpokelWasConfirmed();
        });
        performAfter(0.5, [weak] {
            if (auto self = weak.lock()) self->showConfirmPanel();
        });
    }
    // 20 is in observeNotifications; 21 has nothing to register on this device.
    // 22
    activeAudioRouteChanged();
    preferencesTypingFeedbackChange();
    preferencesTypingPitchChange();
    preferencesLanguageRotorItemsChanged();
    systemSpokenLanguageChanged();
    preferencesSpeakingRateInRotorChanged();
    preferencesBrailleTableLanguageChange();
    preferencesAlwaysUseNemethForMathChange();
    preferencesCompactVoiceChanged();
    preferencesSpeakHintsChange();
    preferencesNavigateImagesOptionChange();
    preferencesSpeakNotifications();
    preferencesKeyboardClickStatusChange();
    // 23-24
    sendGreetingMessage();
    registerWithSystem();
    // 25; 26 has nothing to register on this device.
    restoreUserPreferencesChangedByHandwritingIfNeeded();
    // 27: a touch an application was following when the reader came up ends there.
    SPTElement::systemWideElement()->sendTouchCancelledEvent();
    // 28
    {
        std::weak_ptr<SPTWorkspace> weak = weak_from_this();
        performAfter(600, [weak] {
            if (auto self = weak.lock()) self->registerWithTallyrel();
        });
    }
    // 29
    if (!ax::AXPreferences::mediaSyncEnabled()) {
        performAfter(3600, [] { ax::AXPreferences::setMediaSyncEnabled(true); });
    }
    // 30
    typingMode_ = ax::AXPreferences::typingMode();
    // 31
    if (isPreUnlockEnvironment()) {
        SPTOutputManager::outputManager().setSystemVolume(0.75f);
    }
    // 32
    SPTDebugManager::sharedInstance().setElementManager(d_->elementManager);
}

void SPTWorkspace::preUnlockEnvironmentChanged() {
    if (isPreUnlockEnvironment()) return;
    SR_LOG(ax::kSRLogGeneral, 0, "SpokelTouch: the pre-unlock environment ended; exiting to start with the full shell");
    exitProcess(kSPTExitStatusNormal);
}

void SPTWorkspace::enableRunLoop() {
    d_->runLoop = kestros::runloop::RunLoop::current();
    runLoopEnabled_ = true;
}

void SPTWorkspace::run() {
    enableRunLoop();
    initialize();
    // A far timer keeps the default mode from running empty while the main queue is idle.
    d_->keepLoopTimer = kestros::runloop::Timer::create(std::chrono::hours(24 * 365), std::chrono::hours(24 * 365), [](kestros::runloop::Timer&) {});
    d_->runLoop->addTimer(d_->keepLoopTimer, kestros::runloop::kDefaultMode);
    kestros::launch::transactionBegin();
    servingRunLoop_ = true;
    while (runLoopEnabled_.load()) {
        d_->runLoop->runInMode(kestros::runloop::kDefaultMode, kestros::runloop::kForever, true);
    }
    servingRunLoop_ = false;
    kestros::launch::transactionEnd();
    d_->runLoop->removeTimer(d_->keepLoopTimer, kestros::runloop::kDefaultMode);
}

void SPTWorkspace::stopRunLoop() {
    // Every end through the run loop is a planned one (stop, the set-up assistant's language
    // reset, the self-destruct, inspector mode): the next start greets.
    removeRunningKey();
    runLoopEnabled_ = false;
    // The element model's run-loop stop, the one every stop goes through.
    if (d_->runLoop) SPTStopRunLoop(d_->runLoop);
}

void SPTWorkspace::stop(bool immediately) {
    if (inspectorModeEnabled()) {
        stopRunLoop();
        return;
    }
    SPTElement::systemWideElement()->setEventCaptureMode(0);
    if (!d_->completionRequest) {
        if (auto* output = SPTOutputManager::outputManagerIfExists()) output->stopSpeakingAtBoundary(0);
    }
    if (d_->stopCounter == 0) {
        if (d_->eventFactory) d_->eventFactory->shutdown();
        if (auto* display = SPTDisplayManager::displayManager()) display->shutdown();
        if (!immediately) {
            const std::string text = localizedString("spokel.off");
            SR_LOG(ax::kSRLogGeneral, 0, "SpokelTouch stopping: {}", text);
            auto request = SPTOutputRequest::createRequest();
            request->addString(text, selectedLanguage());
            request->setLastSystemRequest(true);
            request->setCannotBeInterrupted(true);
            request->setGeneratesBraille(true);
            request->addCompletionDelegate(shared_from_this());
            d_->completionRequest = request;
            request->send();
        }
    }
    // A touch the reader was holding ends, so no application waits for its lift.
    SPTElement::systemWideElement()->sendTouchCancelledEvent();
    SPTLeapdeckConnection::setScreenCurtainEnabled(false);
    if (auto* display = SPTDisplayManager::displayManager()) display->setScreenCurtainEnabled(false);
    removeRunningKey();
    if (immediately) {
        d_->stopCounter = 2;
        stopRunLoop();
    } else if (d_->stopCounter == 2) {
        stopRunLoop();
    } else if (d_->stopCounter == 0) {
        // The announcement may never finish: the run loop stops 5 s from now all the same.
        std::weak_ptr<SPTWorkspace> weak = weak_from_this();
        performAfter(kStopFallback, [weak] {
            if (auto self = weak.lock()) self->outputRequestFinished(self->d_->completionRequest);
        });
    }
    d_->stopCounter += 1;
}

void SPTWorkspace::outputRequestFinished(const SPTOutputRequestPtr& request) {
    // Told on the output manager's thread; the workspace's state is the main thread's.
    std::weak_ptr<SPTWorkspace> weak = weak_from_this();
    auto onMain = [weak, request] {
        auto self = weak.lock();
        if (!self) return;
        self->cancelDelayedCalls();
        if (request == self->d_->completionRequest && self->d_->stopCounter > 0) self->stopRunLoop();
    };
    kestros::dispatch::Queue::main()->async(onMain);
}

int SPTWorkspace::stopCount() const { return d_->stopCounter; }

std::string SPTWorkspace::lastGreeting() const {
    std::lock_guard lock(d_->stateLock);
    return d_->lastGreeting;
}

// ---- Notifications ------------------------------------------------------------------------------

void SPTWorkspace::observeSystemWide(const char* name, std::function<void(SPTWorkspace&)> handler) {
    std::weak_ptr<SPTWorkspace> weak = weak_from_this();
    int token = kestros::notify::NOTIFY_TOKEN_INVALID;
    const uint32_t status = kestros::notify::notify_register_dispatch(
        name, &token, kestros::dispatch::Queue::main(), [weak, handler](int) {
            if (auto self = weak.lock()) handler(*self);
        });
    if (status != kestros::notify::NOTIFY_STATUS_OK) {
        SR_LOG(ax::kSRLogGeneral, 1, "could not observe {}: {}", name, status);
        return;
    }
    d_->notifyTokens.push_back(token);
}

void SPTWorkspace::observeLocal(const char* name, std::function<void(SPTWorkspace&, const std::string&)> handler) {
    std::weak_ptr<SPTWorkspace> weak = weak_from_this();
    kestros::notify::NotificationCenter::defaultCenter().addObserver(
        name, nullptr, kestros::dispatch::Queue::main(),
        [weak, handler](const kestros::notify::Notification& n) {
            if (auto self = weak.lock()) handler(*self, n.name);
        },
        this);
}

void SPTWorkspace::observeNotifications() {
    if (d_->observing) return;
    d_->observing = true;
    ax::AXPreferences::startInProcessRelay();
    std::weak_ptr<SPTWorkspace> weak = weak_from_this();
    observeSystemWide(ax::kAXScreenReaderUsageConfirmedNotification, [](SPTWorkspace& ws) { ws.spokelUsageConfirmed(); });
    observeSystemWide(kSoundsChangedNotification, [](SPTWorkspace& ws) { ws.preferencesKeyboardClickStatusChange(); });
    observeSystemWide(kLanguageChangedNotification, [weak](SPTWorkspace& ws) {
        ws.performAfter(2.0, [weak] {
            if (auto self = weak.lock()) self->languageChanged();
        });
    });
    observeSystemWide(kLanguageResetReadyNotification, [weak](SPTWorkspace& ws) {
        ws.performAfter(2.0, [weak] {
            if (auto self = weak.lock()) self->languageChangedInGuidel();
        });
    });
    observeSystemWide(ax::kAXSpeakingRateNotification, [](SPTWorkspace& ws) { ws.preferencesSpeechRateChange(); });
    observeSystemWide(ax::kAXLanguageRotorNotification, [](SPTWorkspace& ws) { ws.preferencesLanguageRotorItemsChanged(); });
    observeSystemWide(ax::kAXSpokenLanguageNotification, [](SPTWorkspace& ws) { ws.systemSpokenLanguageChanged(); });
    observeSystemWide(ax::kAXScreenCurtainNotification, [](SPTWorkspace& ws) { ws.preferencesScreenCurtainChanged(); });
    observeLocal(ax::kAXScreenReaderEnabledNotification,
                 [](SPTWorkspace& ws, const std::string& name) { ws.spokelTouchEnabledChange(name); });
    observeLocal(ax::kAXInspectorModeNotification,
                 [](SPTWorkspace& ws, const std::string& name) { ws.spokelTouchEnabledChange(name); });
    observeLocal(ax::kAXTypingModeNotification, [](SPTWorkspace& ws, const std::string&) { ws.preferencesTypingModeChanged(); });
    observeLocal(kCurrentLocaleDidChangeNotification, [](SPTWorkspace& ws, const std::string&) { ws.localeChanged(); });
}

void SPTWorkspace::registerForPreferenceChanges() {
    auto& settings = ax::AXSettings::shared();
    auto on = [this, &settings](ax::AXSetting setting, void (SPTWorkspace::*handler)()) {
        settings.registerListener(setting, this, [handler] {
            if (auto ws = sharedWorkspace()) ((*ws).*handler)();
        });
    };
    on(ax::AXSetting::CompactVoiceEnabled, &SPTWorkspace::preferencesCompactVoiceChanged);
    on(ax::AXSetting::SpeakCorrectionsEnabled, &SPTWorkspace::speakCorrectionsChanged);
    on(ax::AXSetting::SpeakHintsEnabled, &SPTWorkspace::preferencesSpeakHintsChange);
    on(ax::AXSetting::PitchChangeEnabled, &SPTWorkspace::preferencesTypingPitchChange);
    on(ax::AXSetting::SpeakNotificationsEnabled, &SPTWorkspace::preferencesSpeakNotifications);
    on(ax::AXSetting::SpeakingRateInRotorEnabled, &SPTWorkspace::preferencesSpeakingRateInRotorChanged);
    on(ax::AXSetting::SoftwareTypingFeedback, &SPTWorkspace::preferencesTypingFeedbackChange);
    on(ax::AXSetting::HardwareTypingFeedback, &SPTWorkspace::preferencesTypingFeedbackChange);
    on(ax::AXSetting::BrailleGesturesTypingFeedback, &SPTWorkspace::preferencesTypingFeedbackChange);
    on(ax::AXSetting::NavigateImagesOption, &SPTWorkspace::preferencesNavigateImagesOptionChange);
    on(ax::AXSetting::SpeakingRateForLanguage, &SPTWorkspace::preferencesSpeechRateChange);
    on(ax::AXSetting::BrailleTableIdentifier, &SPTWorkspace::preferencesBrailleTableLanguageChange);
    on(ax::AXSetting::AlwaysUseNemethForMath, &SPTWorkspace::preferencesAlwaysUseNemethForMathChange);
}

// ---- System registration ------------------------------------------------------------------------

void SPTWorkspace::registerWithSystem() {
    if (inUnitTestMode()) return;
    std::function<bool()> registration;
    {
        std::lock_guard lock(gExitMutex);
        registration = gEventRegistrationForTests;
    }
    if (registration) {
        if (!registration()) return;
    } else {
        if (!d_->eventFactory || !d_->eventFactory->registerForEvents()) return;
    }
    if (isPreUnlockEnvironment()) return;
    bool wasConnected;
    {
        std::lock_guard lock(d_->retryMutex);
        wasConnected = d_->retry.connected;
        d_->retry.connected = true;
    }
    if (wasConnected && d_->elementManager) d_->elementManager->spokelDidRegisterWithSystem();
    // The system routes events to the reader once it has settled: a quarter of a second later, or
    // a second and the inspector's own mode. A delayed call rather than a sleep, so the main thread
    // goes on serving the wearer meanwhile; a stop in between keeps the events with the system.
    const bool inspector = inspectorModeEnabled();
    std::weak_ptr<SPTWorkspace> weak = weak_from_this();
    performAfter(inspector ? 1.0 : 0.25, [weak, inspector] {
        auto self = weak.lock();
        if (!self || self->d_->stopCounter != 0) return;
        if (inspector) {
            if (auto manager = self->elementManager()) manager->spokelDidRegisterWithSystem();
        }
        SPTElement::systemWideElement()->setEventCaptureMode(inspector ? 2 : 1);
    });
    registerWithLeapdeck();
    resetSystemBatteryLowState();
    isInternalInstall_ = kestros::device::isInternalBuild();
}

void SPTWorkspace::handleSystemWideServerDied() {
    bool wasConnected;
    {
        std::lock_guard lock(d_->retryMutex);
        wasConnected = d_->retry.connected;
        d_->retry.connected = false;
    }
    if (wasConnected) {
        SPTLeapdeckConnection::informConnectionDied();
        if (d_->eventFactory) d_->eventFactory->resetEventFactory();
        if (d_->elementManager) d_->elementManager->systemServerDied();
    }
    if (d_->eventFactory) d_->eventFactory->unregisterForEvents();
    double delay;
    {
        std::lock_guard lock(d_->retryMutex);
        auto& r = d_->retry;
        const double t = now();
        if (t - r.lastTime > 60) {
            r.delay = 0.5;
            r.count = 1;
        } else {
            r.count += 1;
            if (r.count % 10 == 0) {
                r.count = 0;
                r.delay *= 2;
            }
        }
        if (r.delay > 5) r.delay = 5;
        r.lastTime = t;
        delay = r.delay;
    }
    std::weak_ptr<SPTWorkspace> weak = weak_from_this();
    performAfter(delay, [weak] {
        if (auto self = weak.lock()) self->registerWithSystem();
    });
}

bool SPTWorkspace::isSystemWideServerAlive() const {
    std::lock_guard lock(d_->retryMutex);
    return d_->retry.connected;
}

SPTRetryState SPTWorkspace::retryState() const {
    std::lock_guard lock(d_->retryMutex);
    return d_->retry;
}

void SPTWorkspace::registerWithLeapdeck() {
    if (!screenCurtainEnabled()) {
        if (ax::AXPreferences::screenReaderUsageConfirmed()) {
            if (auto old = boolPreference(kSPTScreenCurtainKey)) {
                ax::AXPreferences::setScreenCurtainEnabled(*old);
                setPreference(kSPTScreenCurtainKey, std::nullopt);
            }
            updateScreenCurtainEnabled();
        } else {
            ax::AXPreferences::setScreenCurtainEnabled(false);
        }
    }
    updateScreenCurtainEnabled();
    // The wearer's rotation lock (written by the speech rotor's toggle) outlives the process.
    if (auto rotation = boolPreference(kSPTDeviceRotationKey)) {
        SPTElement::systemWideElement()->setRotationCapabilityEnabled(*rotation);
    }
}

void SPTWorkspace::resetSystemBatteryLowState() {
    // The braille line shows the shell's low-battery state: redrawn when it changes.
    auto shell = SPTElement::systemAppApplication();
    const bool low = shell && shell->isSystemBatteryLow();
    if (low == isSystemBatteryLow_.load()) return;
    isSystemBatteryLow_ = low;
    refreshBraille(false, std::nullopt);
}

void SPTWorkspace::registerWithTallyrel() {
    kestros::metrics::setValueForScalarKey(kUsageCounterKey, 1);
    std::weak_ptr<SPTWorkspace> weak = weak_from_this();
    performAfter(kUsageCounterInterval, [weak] {
        if (auto self = weak.lock()) self->registerWithTallyrel();
    });
}

// ---- Greeting and confirmation --------------------------------------------------------------------

std::string SPTWorkspace::localizedString(const std::string& key) const {
    if (auto s = SPTLocalizedString(kSPTLocalizedStringsTable, key, selectedLanguage())) return *s;
    return key;
}

void SPTWorkspace::sendGreetingMessage() {
    if (inUnitTestMode()) return;
    std::optional<std::string> text = localizedString("welcome.message");
    if (!ax::copyAccessibilityValue(kSPTIsRunningKey)) {
        setPreference(kSPTIsRunningKey, plist::Value(true));
    } else {
        // The previous run did not end cleanly.
        auto boot = systemBootTime();
        if (isInternalInstall() && boot && now() - *boot > 25) {
            text = *text + ", " + localizedString("Crashed");
        } else {
            text.reset();
        }
    }
    // The voice assistant or voice control has the audio: the greeting would talk over it.
    auto shell = SPTElement::systemAppApplication();
    if (text && shell && (shell->isVeloraTalkingOrListening() || shell->isVoiceControlRunning())) text.reset();
    if (text) {
        SR_LOG(ax::kSRLogGeneral, 0, "SpokelTouch greeting: {}", *text);
        {
            std::lock_guard lock(d_->stateLock);
            d_->lastGreeting = *text;
        }
        SPTOutputString(*text, kSPTOutputStringCannotBeInterrupted, std::nullopt);
    }
    // Started while the system sleeps: the manager takes the screen as locked.
    if (shell && shell->isSystemSleeping()) {
        constexpr int32_t kScreenLockedNotification = 1004;
        if (auto manager = elementManager()) manager->handleNotification(kScreenLockedNotification, plist::Value());
    }
}

bool SPTWorkspace::spokelIsConfirmed() const {
    return ax::AXPreferences::screenReaderUsageConfirmed() || inspectorModeEnabled() ||
           ax::AXPreferences::mediaSyncEnabled().value_or(false);
}

void SPTWorkspace::showConfirmPanel() {
    SPTLeapdeckConnection::showLeapdeckSpkConfirmation(true);
}

void SPTWorkspace::checkSpokelWasConfirmed() {
    if (spokelIsConfirmed()) return;
    SPTLeapdeckConnection::showLeapdeckSpkConfirmation(false);
    ax::AXPreferences::setScreenReaderEnabled(false);
    if (ax::AXPreferences::canDisableApplicationAccessibility()) ax::AXPreferences::setApplicationAccessibilityEnabled(false);
}

void SPTWorkspace::spokelUsageConfirmed() {
    checkSpokelWasConfirmed();
    d_->confirmationCheckGeneration.fetch_add(1);
}

void SPTWorkspace::spokelTouchEnabledChange(const std::string& notificationName) {
    ax::AXPreferences::rereadScreenReaderPreference();
    if (notificationName == ax::kAXInspectorModeNotification) {
        SR_LOG(ax::kSRLogGeneral, 0, "*** SpokelTouch received inspector mode pref change");
    } else {
        SR_LOG(ax::kSRLogGeneral, 0, "*** SpokelTouch received status pref change");
    }
    const bool enabled = ax::AXPreferences::screenReaderEnabled();
    const bool inspector = ax::AXPreferences::inspectorModeEnabled();
    if (!enabled && !inspector) {
        stop(false);
        return;
    }
    if (isPreUnlockEnvironment()) {
        exitProcess(kSPTExitStatusNormal);
        return;
    }
    SR_LOG(ax::kSRLogGeneral, 0, "SpokelTouch does not shut down: enabled {} inspector {}", enabled, inspector);
}

// ---- Commands and queries -------------------------------------------------------------------------

void SPTWorkspace::dispatchCommand(const std::shared_ptr<SPTEvent>& event) {
    if (auto manager = elementManager()) manager->handleEvent(event);
}

std::shared_ptr<SPTElement> SPTWorkspace::currentElement() const {
    auto manager = elementManager();
    return manager ? manager->currentElement() : nullptr;
}

std::vector<std::shared_ptr<SPTElement>> SPTWorkspace::focusedApplications() const {
    // The item chooser is the shell's: while it shows, nothing else has the focus.
    if (auto manager = elementManager(); manager && manager->isItemChooserVisible()) {
        auto system = SPTElement::systemAppApplication();
        return system ? std::vector<std::shared_ptr<SPTElement>>{system} : std::vector<std::shared_ptr<SPTElement>>{};
    }
    // Asked afresh: the element manager refreshes its own list from this answer. The platform
    // answers the focused applications on the system-wide element.
    return SPTElement::systemWideElement()->focusedApplications();
}

std::shared_ptr<SPTElement> SPTWorkspace::applicationForElement(const std::shared_ptr<SPTElement>& element) {
    if (!element) return nullptr;
    const int32_t pid = element->pid();
    // The application of an element is its own process's application element.
    auto fetch = [pid] { return SPTElement::initWithUIElement(kestros::accessibility::AXUIElement::application(pid)); };
    if (inUnitTestMode() || !d_->appCache) return fetch();
    return d_->appCache->lookup(pid, fetch, [&](const std::shared_ptr<SPTElement>& app) {
        return app->pid() == pid || element->doesHaveTraits(kestros::accessibility::kAXTraitWebContent);
    });
}

std::shared_ptr<SPTElement> SPTWorkspace::applicationForCurrentElement() { return applicationForElement(currentElement()); }

double SPTWorkspace::lastScreenChangeTime() const {
    auto manager = elementManager();
    if (!manager) return kestros::time::unixFromAbsoluteTime(kSPTTimeNever);
    return kestros::time::unixFromAbsoluteTime(manager->lastScreenChangeNotificationTime());
}

std::string SPTWorkspace::currentElementRotorString() const {
    auto manager = elementManager();
    return manager ? manager->currentElementRotorString() : std::string();
}

std::shared_ptr<SPTElementManager> SPTWorkspace::elementManager() const {
    std::lock_guard lock(d_->stateLock);
    return d_->elementManager;
}

void SPTWorkspace::setElementManager(std::shared_ptr<SPTElementManager> manager) {
    // The old manager goes outside the lock: its thread may be asking for the manager meanwhile.
    std::shared_ptr<SPTElementManager> old;
    std::lock_guard lock(d_->stateLock);
    old = std::exchange(d_->elementManager, std::move(manager));
}

std::shared_ptr<SPTEventFactory> SPTWorkspace::eventFactory() const { return d_->eventFactory; }
void SPTWorkspace::setEventFactoryForTests(std::shared_ptr<SPTEventFactory> factory) { d_->eventFactory = std::move(factory); }

std::string SPTWorkspace::reachabilityIdentifier() const {
    std::lock_guard lock(d_->stateLock);
    return d_->reachabilityIdentifier;
}

void SPTWorkspace::setReachabilityIdentifier(const std::string& identifier) {
    std::lock_guard lock(d_->stateLock);
    d_->reachabilityIdentifier = identifier;
}

// ---- Preferences, settings and language ------------------------------------------------------------

void SPTWorkspace::migratePreferencesIfNeeded() {
    // The old typing-mode key of the screen reader's own domain moves to the platform preference.
    if (auto v = kestros::prefs::copyAppValue(kSPTSpokelTypingModeKey, kSPTPreferencesDomain)) {
        if (auto mode = ax::integerValue(*v)) ax::AXPreferences::setTypingMode(int32_t(*mode));
        if (!kestros::prefs::setAppValue(kSPTSpokelTypingModeKey, std::nullopt, kSPTPreferencesDomain)) {
            SR_LOG(ax::kSRLogSettings, 1, "could not remove {}", kSPTSpokelTypingModeKey);
        }
        kestros::prefs::appSynchronize(kSPTPreferencesDomain);
    }
}

void SPTWorkspace::updateSelectedLanguage() {
    std::optional<std::string> language;
    if (auto v = ax::copyAccessibilityValue(kSPTSelectedLanguageKey); v && v->isString()) {
        language = canonicalLanguage(v->stringValue());
    }
    std::lock_guard lock(d_->languageLock);
    d_->selectedLanguage = language;
}

void SPTWorkspace::setSelectedLanguage(const std::optional<std::string>& language) {
    std::optional<std::string> value;
    if (language) {
        value = canonicalLanguage(*language);
        if (!value) return;
    }
    {
        std::lock_guard lock(d_->languageLock);
        if (d_->selectedLanguage == value) return;
        d_->selectedLanguage = value;
    }
    std::weak_ptr<SPTWorkspace> weak = weak_from_this();
    kestros::dispatch::Queue::main()->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        auto current = self->selectedLanguage();
        setPreference(kSPTSelectedLanguageKey, current ? std::optional<plist::Value>(plist::Value(*current)) : std::nullopt);
        self->systemSpokenLanguageChanged();
    });
    kestros::notify::NotificationCenter::defaultCenter().post(kSPTSelectedLanguageChangedNotification);
}

std::optional<std::string> SPTWorkspace::selectedLanguage() const {
    std::lock_guard lock(d_->languageLock);
    return d_->selectedLanguage;
}

std::string SPTWorkspace::systemSpokenLanguage() const {
    std::lock_guard lock(d_->languageLock);
    return d_->systemSpokenLanguage;
}

std::optional<std::string> SPTWorkspace::defaultDialect() const {
    auto d = ax::AXSettings::shared().defaultDialect();
    if (!d || d->find('-') == std::string::npos) return std::nullopt;
    if (systemSpokenLanguage().rfind(beforeDash(*d), 0) != 0) return std::nullopt;
    return d;
}

bool SPTWorkspace::isBaseSystemSpokenEqualToLocalization() const {
    auto selected = selectedLanguage();
    if (!selected) return true;
    auto spoken = systemSpokenLanguage();
    if (spoken.empty()) return false;
    return beforeDash(*selected) == beforeDash(spoken);
}

std::string SPTWorkspace::defaultOutputLanguage() {
    // The wearer's speech language: the platform's text-to-speech answer, from the domain.
    if (auto v = ax::copyAccessibilityValue("SpeechOutputLanguage"); v && v->isString()) {
        if (auto code = canonicalLanguage(v->stringValue())) return *code;
    }
    return "en-US";
}

void SPTWorkspace::systemSpokenLanguageChanged() {
    {
        std::string language = defaultOutputLanguage();
        std::lock_guard lock(d_->languageLock);
        d_->systemSpokenLanguage = language;
    }
    SPTBrailleManager::manager().updateBrailleLanguage();
    updatePhoneticsTable();
    SPTOutputManager::outputManager().resetSpeechRate();
}

void SPTWorkspace::setPhoneticsDirectoryForTests(std::optional<std::filesystem::path> directory) {
    phoneticsDirectoryOverride() = std::move(directory);
}

std::optional<std::filesystem::path>& SPTWorkspace::phoneticsDirectoryOverride() {
    static std::optional<std::filesystem::path> directory;
    return directory;
}

std::optional<std::filesystem::path> SPTWorkspace::phoneticsFile(const std::string& language) {
    // Only codes that can name a file in the folder (no separators, no dots).
    if (!ax::AXSettings::isValidLanguageCode(language)) return std::nullopt;
    std::optional<std::filesystem::path> dir = phoneticsDirectoryOverride();
    if (!dir) {
        auto bundle = kestros::bundle::Bundle::main();
        if (!bundle) return std::nullopt;
        return bundle->pathForResource(language, "plist", "SPTPhonetics");
    }
    auto path = *dir / (language + ".plist");
    if (!std::filesystem::exists(path)) return std::nullopt;
    return path;
}

void SPTWorkspace::updatePhoneticsTable() {
    std::string language = selectedLanguage().value_or(systemSpokenLanguage());
    auto file = phoneticsFile(language);
    if (!file) {
        if (language.find('-') == std::string::npos) {
            std::string upper = language;
            for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
            file = phoneticsFile(language + "-" + upper);
        } else {
            file = phoneticsFile(beforeDash(language));
        }
    }
    std::map<std::string, std::string> table;
    if (file) {
        auto value = kestros::plist::readFile(*file);
        if (value && value->isDictionary()) {
            for (const auto& [letter, word] : value->entries()) {
                if (!word.isString()) continue;
                std::string text = word.stringValue();
                for (size_t at; (at = text.find("_ESC_")) != std::string::npos;) text.replace(at, 5, "\x1b");
                table[letter] = text;
            }
        } else {
            SR_LOG(ax::kSRLogSettings, 1, "phonetics file for {} does not read as a dictionary", language);
        }
    }
    std::lock_guard lock(d_->stateLock);
    d_->phoneticsTable = std::move(table);
}

std::optional<std::string> SPTWorkspace::phoneticStringForKey(const std::string& key) const {
    std::lock_guard lock(d_->stateLock);
    auto it = d_->phoneticsTable.find(key);
    if (it == d_->phoneticsTable.end()) return std::nullopt;
    return it->second;
}

std::map<std::string, std::string> SPTWorkspace::phoneticsTable() const {
    std::lock_guard lock(d_->stateLock);
    return d_->phoneticsTable;
}

void SPTWorkspace::preferencesLanguageRotorItemsChanged() {
    std::vector<SPTLanguageRotorItem> items;
    items.push_back(plist::Value::dictionary({{"Default", plist::Value(true)}}));
    plist::Value list = ax::AXPreferences::languageRotorItems();
    if (list.isArray()) {
        for (const auto& item : list.elements()) {
            if (!item.isDictionary()) continue;
            const plist::Value* enabled = item.get("Enabled");
            if (enabled != nullptr && ax::boolValue(*enabled).value_or(false)) items.push_back(item);
        }
    }
    if (items.size() == 1) items.clear();
    std::lock_guard lock(d_->stateLock);
    d_->enabledLanguageRotorItems = std::move(items);
}

std::vector<SPTLanguageRotorItem> SPTWorkspace::languageRotorItems() {
    bool built;
    {
        std::lock_guard lock(d_->stateLock);
        built = d_->enabledLanguageRotorItems.has_value();
    }
    if (!built) preferencesLanguageRotorItemsChanged();
    std::lock_guard lock(d_->stateLock);
    std::vector<SPTLanguageRotorItem> answer = *d_->enabledLanguageRotorItems;
    if (d_->additionalLanguageRotorItem) {
        answer.push_back(plist::Value::dictionary({{"RotorItem", plist::Value(*d_->additionalLanguageRotorItem)}}));
    }
    return answer;
}

std::optional<std::string> SPTWorkspace::additionalLanguageRotorItem() const {
    std::lock_guard lock(d_->stateLock);
    return d_->additionalLanguageRotorItem;
}

void SPTWorkspace::setAdditionalLanguageRotorItem(const std::optional<std::string>& code) {
    std::lock_guard lock(d_->stateLock);
    d_->additionalLanguageRotorItem = code;
}

plist::Value SPTWorkspace::websiteLanguageMappingOverrides() const {
    std::lock_guard lock(d_->stateLock);
    return d_->websiteLanguageMappingOverrides;
}

void SPTWorkspace::setWebsiteLanguageMappingOverrides(const plist::Value& overrides) {
    std::lock_guard lock(d_->stateLock);
    d_->websiteLanguageMappingOverrides = overrides.isDictionary() ? overrides : plist::Value::dictionary({});
}

void SPTWorkspace::setPunctuationLevel(int32_t level) {
    punctuationLevel_ = level;
    auto write = [level] { setPreference(kSPTPunctuationKey, plist::Value::integer(int64_t(level))); };
    // The write belongs to the main thread; before the run loop there is only the main thread.
    if (!d_->runLoop || kestros::runloop::RunLoop::current() == d_->runLoop) {
        write();
    } else {
        kestros::dispatch::Queue::main()->async(write);
    }
}

void SPTWorkspace::setTypingMode(int32_t mode) {
    if (typingMode_.load() == mode) return;
    typingMode_ = mode;
    ax::AXPreferences::setTypingMode(mode);
}

void SPTWorkspace::preferencesTypingModeChanged() { typingMode_ = ax::AXPreferences::typingMode(); }

void SPTWorkspace::setScreenCurtainEnabled(bool enabled) {
    if (!spokelIsConfirmed()) return;
    screenCurtainEnabled_ = enabled;
    SPTLeapdeckConnection::setScreenCurtainEnabled(enabled);
    if (auto* display = SPTDisplayManager::displayManager()) display->setScreenCurtainEnabled(enabled);
    speakSimple(localizedString(enabled ? "screen.curtain.on" : "screen.curtain.off"));
    if (ax::AXPreferences::screenReaderUsageConfirmed()) ax::AXPreferences::setScreenCurtainEnabled(enabled);
}

void SPTWorkspace::updateScreenCurtainEnabled() {
    const bool pref = ax::AXPreferences::screenCurtainEnabled();
    if (screenCurtainEnabled() == pref) return;
    if (ax::AXPreferences::screenReaderUsageConfirmed()) screenCurtainEnabled_ = pref;
    const bool value = screenCurtainEnabled();
    SPTLeapdeckConnection::setScreenCurtainEnabled(value);
    if (auto* display = SPTDisplayManager::displayManager()) display->setScreenCurtainEnabled(value);
    speakSimple(localizedString(value ? "screen.curtain.on" : "screen.curtain.off"));
}

void SPTWorkspace::setScreenCurtainSuspended(bool suspended) {
    if (screenCurtainEnabled() && screenCurtainSuspended() != suspended) {
        SPTLeapdeckConnection::setScreenCurtainEnabled(!suspended);
        if (auto* display = SPTDisplayManager::displayManager()) {
            display->setScreenCurtainEnabled(!suspended);
            display->clearCursorFrame();
        }
    }
    screenCurtainSuspended_ = suspended;
}

void SPTWorkspace::preferencesScreenCurtainChanged() { updateScreenCurtainEnabled(); }

void SPTWorkspace::speakSimple(const std::string& text) {
    SR_LOG(ax::kSRLogOutput, 3, "workspace speaks: {}", text);
    SPTOutputManager::outputManager().speakSimpleString(text);
}

void SPTWorkspace::setSpokelMuted(bool muted) {
    if (!spokelIsConfirmed()) return;
    spokelMuted_ = muted;
    setSpeechMuted(muted);
    const std::string text = localizedString(muted ? "spokel.muted.off" : "spokel.muted.on");
    SR_LOG(ax::kSRLogOutput, 3, "workspace speaks: {}", text);
    auto request = SPTOutputRequest::createRequest();
    request->addString(text, selectedLanguage());
    if (auto action = request->lastAction()) action->setObject(true, SPTOutputVariantSpeakWhenMuted);
    request->setGeneratesBraille(true);
    request->send();
}

void SPTWorkspace::refreshBraille(bool refresh, const std::optional<plist::Value>& rotorSelection) {
    SPTEventInfo info;
    info[kSPTEventInfoKeyRefreshWithRotorSelection] = refresh;
    if (rotorSelection) info[kSPTEventInfoKeyRotorSelection] = *rotorSelection;
    dispatchCommand(SPTEvent::brailleEventWithCommand(SPTEventCommandBrailleRefreshBrailleLine, info));
}

bool SPTWorkspace::allowSingleLetterSearching() const { return ax::AXSettings::shared().singleLetterQuickNav(); }

void SPTWorkspace::setAllowSingleLetterSearching(bool allow) { ax::AXSettings::shared().setSingleLetterQuickNav(allow); }

void SPTWorkspace::restoreUserPreferencesChangedByHandwritingIfNeeded() {
    if (!ax::AXSettings::shared().keyboardChangedByHandwriting()) return;
    SR_LOG(ax::kSRLogSettings, 3, "Spk detected user keyboard prefs were changed by handwriting. Restoring them now");
    // The shell restores them. Only once it did is the flag cleared: while the shell is missing or
    // refuses, the next start tries again.
    auto shell = SPTElement::systemAppApplication();
    if (shell && shell->restoreUserPreferencesChangedByHandwriting()) ax::AXSettings::shared().setKeyboardChangedByHandwriting(false);
}

void SPTWorkspace::activeAudioRouteChanged() {
    audioIsRoutedToSpeaker_ = SPTOutputManager::outputManager().currentRouteName() == "Speaker";
    SPTOutputManager::outputManager().updateVolume();
}

void SPTWorkspace::localeChanged() { preferencesAlwaysUseNemethForMathChange(); }

void SPTWorkspace::languageChanged() {
    // In the setup assistant the language is changed again and again; the wearer is not left silent.
    auto element = currentElement();
    auto application = element ? element->application() : nullptr;
    if (application && application->isSetupAssistant()) return;
    SR_LOG(ax::kSRLogGeneral, 0, "SpokelTouch: system language changed; exiting to start in the new language");
    exitProcess(kSPTExitStatusLanguageChanged);
}

void SPTWorkspace::languageChangedInGuidel() { stopRunLoop(); }

void SPTWorkspace::preferencesKeyboardClickStatusChange() { playKeyboardClicksOnHWInput_ = false; }

void SPTWorkspace::preferencesCompactVoiceChanged() {
    useCompactVoice_ = ax::AXSettings::shared().compactVoiceEnabled();
    SPTOutputManager::outputManager().setUseCompactVoice(useCompactVoice_.load());
}

void SPTWorkspace::speakCorrectionsChanged() { speakAutocorrectionsEnabled_ = ax::AXSettings::shared().speakCorrectionsEnabled(); }

void SPTWorkspace::preferencesSpeakHintsChange() {
    setHintsEnabled(hintsRequestedOnCommandLine_.load() || ax::AXSettings::shared().speakHintsEnabled());
}

void SPTWorkspace::preferencesTypingPitchChange() { typingPitchChangeEnabled_ = ax::AXSettings::shared().pitchChangeEnabled(); }

void SPTWorkspace::preferencesSpeakNotifications() { speakNotifications_ = ax::AXSettings::shared().speakNotificationsEnabled(); }

void SPTWorkspace::preferencesSpeakingRateInRotorChanged() {
    speakingRateInRotor_ = ax::AXSettings::shared().speakingRateInRotorEnabled();
}

void SPTWorkspace::preferencesTypingFeedbackChange() {
    auto& s = ax::AXSettings::shared();
    swTypingFeedback_ = s.softwareTypingFeedback();
    hwTypingFeedback_ = s.hardwareTypingFeedback();
    brailleGesturesTypingFeedback_ = s.brailleGesturesTypingFeedback();
}

void SPTWorkspace::preferencesNavigateImagesOptionChange() {
    setNavigateImagesOption(ax::AXSettings::shared().navigateImagesOption());
}

void SPTWorkspace::preferencesSpeechRateChange() {
    SPTOutputManager::outputManager().resetSpeechRate();
}

void SPTWorkspace::preferencesBrailleTableLanguageChange() {
    SPTBrailleManager::manager().updateBrailleLanguage();
}

void SPTWorkspace::preferencesAlwaysUseNemethForMathChange() {
    SPTBrailleManager::manager().updateUsesNemethForMath();
}

// ---- Buttons, keys, orientation, idle ---------------------------------------------------------------

void SPTWorkspace::handleKeyboardKeyEvent(const ax::AXEventRecord&, int32_t) {
    // No hardware keyboard manager on this device: keyboard key events end here.
}

void SPTWorkspace::handleVolumeButtonPress(const ax::AXEventRecord& event) {
    auto& output = SPTOutputManager::outputManager();
    const bool up = event.type == ax::kAXEventTypeVolumeUpUp;
    output.alterSpokelVolume(up);
    if (!output.isSpeaking()) {
        // Volume up takes the picture while the camera's shutter is open: no sound over it.
        auto factory = eventFactory();
        auto shutterOpen = [&] {
            auto application = applicationForElement(factory ? factory->currentElement() : nullptr);
            return application && application->isCameraIrisOpen();
        };
        if (!(up && shutterOpen())) output.playSoundFast("Sounds/Volume.aiff");
    }
    auto& help = SPTCommandHelper::commandHelper();
    if (help.helpEnabled() && event.subtype != 226) {
        help.processHelpForEvent(SPTEvent::keyEventWithCommand(std::string(), SPTKeyInfo::create(event)));
    }
}

void SPTWorkspace::handleMenuButtonPress(const ax::AXEventRecord&) {
    checkSpokelWasConfirmed();
    if (d_->eventFactory) d_->eventFactory->resetEventFactory();
    auto& help = SPTCommandHelper::commandHelper();
    if (help.helpEnabled()) help.stopHelpModeForHomeButton();
    if (auto manager = elementManager()) manager->handleStateReset();
    lastHomeButtonPress_ = now();
}

void SPTWorkspace::handleLockButtonPress(const ax::AXEventRecord&) {
    checkSpokelWasConfirmed();
    const double t = now();
    const int32_t count = lockButtonPressCount_.load();
    if (count == 0) {
        lockButtonPressCount_ = 1;
    } else if (t - lastLockButtonPress_.load() < 0.5) {
        lockButtonPressCount_ = count + 1;
        if (count + 1 >= 5) {
            lockButtonPressCount_ = 0;
            selfDestruct();
        }
    } else {
        lockButtonPressCount_ = 1;
    }
    lastLockButtonPress_ = t;
    SPTCommandHelper::commandHelper().setHelpEnabled(false);
    if (d_->eventFactory) d_->eventFactory->resetEventFactory();
}

void SPTWorkspace::selfDestruct() {
    if (ax::AXSettings::shared().guidedAccessAvailability() == kGuidedAccessSessionActive) {
        SR_LOG(ax::kSRLogGeneral, 3, "SpokelTouch: five side-button presses ignored during a guided session");
        return;
    }
    // The media server, the display and event server and the shell are restarted through the
    // launcher, which reaches only its own jobs: never a process of the host. A label without a
    // job is skipped.
    SR_LOG(ax::kSRLogGeneral, 0, "SpokelTouch self-destruct");
    // The run loop stops only once every restart was handed to the launcher: the process ends
    // right after run() returns, and a job stopped but not yet started again would stay down.
    std::weak_ptr<SPTWorkspace> weak = weak_from_this();
    kestros::dispatch::Queue::global()->async([weak] {
        for (const char* label : kSelfDestructLabels) {
            auto stopped = kestros::launch::sendControlRequest(
                plist::Value::dictionary({{"command", plist::Value("stop")}, {"label", plist::Value(label)}}));
            if (!stopped || !stopped->getBool("ok").value_or(false)) {
                SR_LOG(ax::kSRLogGeneral, 3, "self-destruct: no job {}", label);
                continue;
            }
            // A job is started again only once it has ended (the launcher refuses to start one
            // still stopping); its exit time-out bounds the wait.
            for (int i = 0; i < 200 && launcherJobRunning(label); ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            (void)kestros::launch::sendControlRequest(
                plist::Value::dictionary({{"command", plist::Value("start")}, {"label", plist::Value(label)}}));
        }
        if (auto self = weak.lock()) self->stopRunLoop();
    });
}

void SPTWorkspace::handleMediaKeyPress(const ax::AXEventRecord& event) {
    auto keyInfo = SPTKeyInfo::create(event);
    auto& help = SPTCommandHelper::commandHelper();
    if (help.helpEnabled()) {
        if (keyInfo && keyInfo->isMediaKey()) help.processHelpForEvent(SPTEvent::keyEventWithCommand(std::string(), keyInfo));
        return;
    }
    if ((event.type == 1022 || event.type == 1023) && event.subtype == 226) {
        std::weak_ptr<SPTWorkspace> weak = weak_from_this();
        performAfter(0.5, [weak, event] {
            if (auto self = weak.lock()) self->handleSystemMuteKey(event);
        });
        return;
    }
    postEvent(event);
}

void SPTWorkspace::handlePlayPauseKeyPress(const ax::AXEventRecord&) {
    if (auto manager = elementManager()) manager->handlePlayPauseButtonPress();
}

void SPTWorkspace::handleRingerSwitchSwitched(const ax::AXEventRecord&) {}

void SPTWorkspace::handleProximityEvent(const ax::AXEventRecord&) {
    if (auto manager = elementManager()) manager->handleEvent(SPTEvent::internalEventWithCommand(SPTEventCommandCancelSpeaking));
}

void SPTWorkspace::handleOrientationChanged() {
    std::weak_ptr<SPTWorkspace> weak = weak_from_this();
    performAfter(0.35, [weak] {
        if (auto self = weak.lock()) self->resetOrientation();
    });
}

void SPTWorkspace::handleReturnToLeapdeck() {
    if (auto manager = elementManager()) manager->handleHomeButtonPress();
    handleOrientationChanged();
}

void SPTWorkspace::handleSetForcedOrientation(int32_t orientation, bool shouldAnnounce) {
    if (orientation == 0 || orientation == forcedOrientation_.load()) return;
    forcedOrientation_ = orientation;
    resetOrientationAndAnnounce(shouldAnnounce, false);
}

void SPTWorkspace::handleUnsetForcedOrientationAndAnnounce(bool shouldAnnounce) {
    if (forcedOrientation_.load() == 0) return;
    forcedOrientation_ = 0;
    resetOrientationAndAnnounce(shouldAnnounce, false);
}

void SPTWorkspace::performHomeButtonPress() {
    postSystemButton(ax::kAXEventTypeHomeButtonDown);
    postSystemButton(ax::kAXEventTypeHomeButtonUp);
    // The shell acts on the press before the caller's next step looks at the screen.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
}

namespace {

// Both edges of a volume button, then the workspace's own handling of the release on the main
// thread, as if the wearer had pressed it (the event server does not hand a process's own presses
// back to it).
void performVolumePress(const std::weak_ptr<SPTWorkspace>& weak, ax::AXEventType down, ax::AXEventType up) {
    postSystemButton(down);
    postSystemButton(up);
    kestros::dispatch::Queue::main()->async([weak, release = ax::AXEventRecord::button(up, kestros::time::ticks())] {
        if (auto self = weak.lock()) self->handleVolumeButtonPress(release);
    });
}

}  // namespace

void SPTWorkspace::performVolumeUpButtonPress() {
    performVolumePress(weak_from_this(), ax::kAXEventTypeVolumeUpDown, ax::kAXEventTypeVolumeUpUp);
}

void SPTWorkspace::performVolumeDownButtonPress() {
    performVolumePress(weak_from_this(), ax::kAXEventTypeVolumeDownDown, ax::kAXEventTypeVolumeDownUp);
}

void SPTWorkspace::performEjectButtonPress() {
    std::vector<ax::AXEventRecord> records;
    for (const auto& application : focusedApplications()) {
        if (!application) continue;
        // The eject key is sent to one application, named by its bundle identifier.
        const std::string client = application->bundleIdentifier().value_or(std::string());
        for (ax::AXEventType type : {ax::kAXEventTypeEjectDown, ax::kAXEventTypeEjectUp}) {
            auto record = ax::AXEventRecord::button(type, kestros::time::ticks());
            record.clientIdentifier = client;
            records.push_back(std::move(record));
        }
    }
    std::weak_ptr<SPTWorkspace> weak = weak_from_this();
    for (auto& record : records) {
        kestros::dispatch::Queue::main()->async([weak, record = std::move(record)] {
            if (auto self = weak.lock()) self->handleMediaKeyPress(record);
        });
    }
}

void SPTWorkspace::postEvent(const ax::AXEventRecord& event) {
    // No hardware keyboard manager on this device: dropped.
    SR_LOG(ax::kSRLogEvents, 3, "no keyboard manager: event {} for \"{}\" dropped", event.type, event.clientIdentifier);
}

void SPTWorkspace::updateKeyboardHardwareState() {
    originalKBAttachedState_ = false;
    triggeredKBAttachState_ = 0;
}

void SPTWorkspace::resetOrientation() { resetOrientationAndAnnounce(true, true); }

void SPTWorkspace::resetOrientationAndAnnounce(bool announce, bool updateApplication) {
    // The application orientation is the system application element's; portrait until it exists.
    // Read afresh each time: the system application says how its screen is turned.
    if (auto system = SPTElement::systemAppApplication()) applicationOrientation_ = static_cast<int32_t>(system->applicationOrientation());
    const int32_t forced = forcedOrientation_.load();
    setDeviceOrientation(forced != 0 ? forced : applicationOrientation_.load(), announce, updateApplication);
}

void SPTWorkspace::setDeviceOrientation(int32_t orientation, bool, bool updateApplication) {
    const int32_t current = orientation_.load();
    if (orientation == current) return;
    if ((orientation == 0 && current == 1) || (orientation == 1 && current == 0)) return;  // unknown is portrait
    orientation_ = orientation;
    int32_t factoryOrientation = -1;
    switch (orientation) {
        case 0:
        case 1: factoryOrientation = 0; break;
        case 2: factoryOrientation = 1; break;
        case 3: factoryOrientation = 3; break;
        case 4: factoryOrientation = 2; break;
        default: break;
    }
    if (d_->eventFactory && factoryOrientation >= 0) d_->eventFactory->setOrientation(factoryOrientation);
    // Nothing is announced on this device (announceOrientationChanges).
    if (auto* display = SPTDisplayManager::displayManager()) display->setCursorFrameForElement(nullptr);
    if (updateApplication) {
        // Once the turned screen settles, the cursor is placed again, silently.
        std::weak_ptr<SPTWorkspace> weak = weak_from_this();
        performAfter(0.35, [weak] {
            auto self = weak.lock();
            if (auto manager = self ? self->elementManager() : nullptr) manager->updateApplicationAndSpeak(false);
        });
    } else if (auto* display = SPTDisplayManager::displayManager()) {
        display->setCursorFrameForElement(currentElement());
    }
}

void SPTWorkspace::rotateDeviceOrientation(bool clockwise) {
    // Unknown (no system application to ask) counts as portrait.
    auto system = SPTElement::systemAppApplication();
    const int64_t from = system ? system->applicationOrientation() : 0;
    int64_t to;
    switch (from) {
        case 0:
        case 1: to = clockwise ? 4 : 3; break;
        case 2: to = clockwise ? 3 : 4; break;
        case 3: to = clockwise ? 1 : 2; break;
        case 4: to = clockwise ? 2 : 1; break;
        default: return;
    }
    const bool done = SPTElement::systemWideElement()->setDeviceOrientation(to);
    SR_LOG(ax::kSRLogGeneral, 3, "device orientation {} asked for (from {}): {}", to, from, done ? "done" : "refused");
}

void SPTWorkspace::userEventOccured() { lastUserEvent_ = now(); }

void SPTWorkspace::unmuteEligibleEventOccured() { lastUnmuteEvent_ = now(); }

void SPTWorkspace::setScreenOn(bool on, bool silently) {
    screenOn_ = on;
    if (on) {
        screenOnTime_ = now();
        if (!silently) unmuteEligibleEventOccured();
    } else {
        screenOffTime_ = now();
    }
}

bool SPTWorkspace::spokelIsIdle() const {
    const double t = now();
    if (!ax::AXSettings::shared().speakTimeOnWake()) {
        if (lastUnmuteEvent_.load() < screenOnTime_.load()) return true;
        if (!screenOn_.load() && t > screenOffTime_.load() + 1) return true;
    }
    if (t - lastUserEvent_.load() < 60) return false;
    if (!deviceIsCharging_.load() && t - lastPowerCheck_.load() <= 15) return false;
    auto source = kestros::device::readSimulatedPowerSource();
    deviceIsCharging_ = source && source->externalConnected;
    lastPowerCheck_ = t;
    return deviceIsCharging_.load();
}

bool SPTWorkspace::userRecentlyUnlockedDevice() const {
    const double t = now();
    return t - lastLockButtonPress_.load() < 4 || t - lastHomeButtonPress_.load() < 4;
}

void SPTWorkspace::handleSystemMuteKey(const ax::AXEventRecord& record) {
    if (record.type == 1023) return;  // only the key-down acts
    ax::AXEventRecord up = record;
    up.type = ax::AXEventType(1023);
    const bool muted = SPTOutputManager::outputManager().isSystemMuted();
    std::weak_ptr<SPTWorkspace> weak = weak_from_this();
    if (muted) {
        postEvent(record);
        postEvent(up);
        performAfter(0.5, [weak] {
            if (auto self = weak.lock()) self->speakSimple(self->localizedString("system.unmuted"));
        });
    } else {
        speakSimple(localizedString("system.muted"));
        performAfter(0.75, [weak, record, up] {
            if (auto self = weak.lock()) {
                self->postEvent(record);
                self->postEvent(up);
            }
        });
    }
}

}  // namespace spokeltouch
