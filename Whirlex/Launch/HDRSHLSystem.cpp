/*
 * Holds process-wide shell state and answers: who receives orientation events, the UI delegate,
 * the start-up order of the shell's components, device facts and screen naming. Orientation
 * updates ask the top display first, fall back to the shell itself, and pass the outcome to the
 * HID services when it differs from the recorded client. The delegate, the creators and the
 * orientation record share gMutex, which is not recursive, so functions copy what they need and
 * release it before calling out. Without the shell layer, the parts that depend on it give fixed
 * answers.
 */
#include "Whirlex/Launch/HDRSHLSystem.h"

#include <map>
#include <mutex>

#include <fmt/format.h>

#include "Whirlex/Launch/HDRSHLBackedUpDataStoreManager.h"
#include "Whirlex/Launch/WLXSharedComponent.h"
#include "kestros/base/Singleton.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/device/HIDServices.h"
#include "kestros/log/Log.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/ui/Display.h"
#include "kestros/wlx/WLXSConstants.h"

#if WHIRLEX_HAS_SHELL_LAYER
#include "HandrosSystemShell/Workspace/HDRSHLUIDelegate.h"
#include "HandrosSystemShell/Workspace/HDRSHLWorkspace.h"
#include "HandrosSystemShell/Workspace/HDRSHLWorkspaceLog.h"
#endif

namespace whirlex {

using namespace kestros;

namespace {

std::mutex gMutex;
std::weak_ptr<HDRSHLUIDelegate> gDelegate;
// Allocated once and not freed, so no static destructor removes the map while the process is
// exiting. Callers hold gMutex while they use the reference.
std::map<std::string, std::function<void()>>& creators() {
    static auto* c = new std::map<std::string, std::function<void()>>;
    return *c;
}

constexpr const char* kLanguageRestartKey = "HDRSHLLanguageRestart";
constexpr const char* kOrientationEntitlement = "com.quillon.whirlex.allowsOrientationEvents";

// The record behind the orientation functions, guarded by gMutex. client and wants hold what was
// last sent to the HID services, and updates counts those sends.
struct Orientation {
    std::function<std::optional<HDRSHLSystem::TopDisplay>()> topDisplay;
    std::optional<std::string> client;
    bool wants = false;
    int updates = 0;
    bool exitObserver = false;
    std::optional<std::pair<std::string, bool>> systemAppForTests;
};
Orientation& orientation() {
    static Orientation* o = [] {
        auto* created = new Orientation;
        registerSingletonReset([created] {
            std::lock_guard lock(gMutex);
            *created = Orientation{};
        });
        return created;
    }();
    return *o;
}

// The shell's own bundle identifier and whether it wants orientation events itself.
std::pair<std::string, bool> systemAppOrientationAnswers() {
    {
        // The lock ends with this block because delegate() below takes the same mutex; holding it
        // there would deadlock.
        std::lock_guard lock(gMutex);
        if (orientation().systemAppForTests) return *orientation().systemAppForTests;
    }
#if WHIRLEX_HAS_SHELL_LAYER
    if (auto d = HDRSHLSystem::delegate()) return {d->systemAppBundleIdentifier(), d->systemAppWantsOrientationEvents()};
#endif
    return {"com.quillon.Whirlex", false};
}

bool hasOrientationEntitlement(const HDRSHLSystem::TopDisplay& top) {
#if WHIRLEX_HAS_SHELL_LAYER
    // Looks the process up by start time as well as pid, since a pid can be reused after a process
    // exits.
    auto entitlements = HDRSHLWorkspace::entitlementsForPID(top.pid, top.startTime);
    const plist::Value* v = entitlements.get(kOrientationEntitlement);
    // Only a boolean true grants it.
    return v && v->isBool() && v->boolValue();
#else
    (void)top;
    return false;
#endif
}

}  // namespace

void HDRSHLSystem::setTopDisplayQuery(std::function<std::optional<TopDisplay>()> query) {
    std::lock_guard lock(gMutex);
    orientation().topDisplay = std::move(query);
}

void HDRSHLSystem::setSystemAppOrientationAnswersForTests(std::optional<std::pair<std::string, bool>> answers) {
    std::lock_guard lock(gMutex);
    orientation().systemAppForTests = std::move(answers);
}

void HDRSHLSystem::topDisplayWantsOrientationEvents(bool* wants, std::optional<std::string>* bundleIdentifier,
                                                    bool* hasEntitlement) {
    std::function<std::optional<TopDisplay>()> query;
    {
        std::lock_guard lock(gMutex);
        // Copied so that the query runs without gMutex and may call back into this class.
        query = orientation().topDisplay;
    }
    auto top = query ? query() : std::nullopt;
    if (top) {
        // Each output pointer may be null, in which case that answer is left out.
        if (bundleIdentifier) *bundleIdentifier = top->bundleIdentifier;
        if (hasEntitlement) *hasEntitlement = hasOrientationEntitlement(*top);
        if (wants) *wants = top->wantsOrientationEvents;
        return;
    }
    // With no top display the shell stands in: it counts as entitled but does not want events. The
    // caller asks separately whether the shell wants them.
    if (bundleIdentifier) *bundleIdentifier = systemAppOrientationAnswers().first;
    if (hasEntitlement) *hasEntitlement = true;
    if (wants) *wants = false;
}

void HDRSHLSystem::updateOrientationDetectionSettings() {
    bool wants = false, entitled = false;
    std::optional<std::string> bundleIdentifier;
    topDisplayWantsOrientationEvents(&wants, &bundleIdentifier, &entitled);
    // The shell gets its turn when the top display does not want the events or may not have them.
    // If the shell declines too, an entitled top display stays the client with wants false.
    if (!wants || !entitled) {
        auto [shellId, shellWants] = systemAppOrientationAnswers();
        if (shellWants) {
            // The shell takes the events itself.
            bundleIdentifier = shellId;
            wants = entitled = true;
        }
    }
    bool registerObserver = false;
    {
        std::lock_guard lock(gMutex);
        auto& o = orientation();
        registerObserver = !o.exitObserver;
        o.exitObserver = true;
        // Compares the client as well as the flag, so a switch between two applications that both
        // want events is still sent on.
        if (o.client == bundleIdentifier && o.wants == wants) return;  // nothing changed
    }
    if (registerObserver) {
        notify::NotificationCenter::defaultCenter().addObserver(
            "kHDRSHLWorkspaceApplicationExitedNotification", nullptr, [](const notify::Notification& n) {
                auto id = n.userInfo.getString("kHDRSHLWorkspaceApplicationToKey");
                std::lock_guard lock(gMutex);
                // Forgetting an exited client makes the next update differ from the record, so the
                // same application is sent to the HID services again after a relaunch.
                if (id && orientation().client == *id) orientation().client.reset();
            });
    }
    // Reached without an entitlement only when the shell declined as well; the HID services are
    // then given no client.
    if (!entitled) {
        bundleIdentifier.reset();
        wants = false;
    }
#if WHIRLEX_HAS_SHELL_LAYER
    // These lines belong to the scene server's workspace log, and only when it is verbose.
    if (HDRSHLSceneServerWorkspaceLogLevel() > 2) {
        if (entitled)
            HDRSHLSceneServerWorkspaceLog(fmt::format("{} has the orientation entitlement; orientation client {} wants events: {}",
                                                      bundleIdentifier.value_or("(null)"), bundleIdentifier.value_or("(null)"),
                                                      wants));
        else
            HDRSHLSceneServerWorkspaceLog("orientation entitlement missing; resetting the orientation client");
    }
#endif
    // The display server's HID services deliver the orientation events to this client.
    device::HIDServicesSetOrientationClient(bundleIdentifier, wants);
    std::lock_guard lock(gMutex);
    auto& o = orientation();
    o.client = bundleIdentifier;
    o.wants = wants;
    ++o.updates;
}

std::optional<std::string> HDRSHLSystem::orientationClient() {
    std::lock_guard lock(gMutex);
    return orientation().client;
}
bool HDRSHLSystem::orientationClientWantsEvents() {
    std::lock_guard lock(gMutex);
    return orientation().wants;
}
int HDRSHLSystem::orientationClientUpdates() {
    std::lock_guard lock(gMutex);
    return orientation().updates;
}

// Turns the weak pointer into a strong one, so the delegate stays alive while the caller uses it.
// The result is null when none is set or it is gone.
std::shared_ptr<HDRSHLUIDelegate> HDRSHLSystem::delegate() {
    std::lock_guard lock(gMutex);
    return gDelegate.lock();
}

void HDRSHLSystem::setDelegate(std::weak_ptr<HDRSHLUIDelegate> delegate) {
    static std::once_flag once;
    std::call_once(once, [] {
        registerSingletonReset([] {
            std::lock_guard lock(gMutex);
            gDelegate.reset();
        });
    });
    {
        std::lock_guard lock(gMutex);
        gDelegate = delegate;
    }
#if WHIRLEX_HAS_SHELL_LAYER
    HDRSHLSetCurrentUIDelegate(delegate);
#endif
}

// Names in the order primeSingletons works through them. The position is also the step number in
// its log, from 1 for HDRSHLPlatform to 8 for HDRSHLBackedUpDataStoreManager.
const std::vector<std::string>& HDRSHLSystem::shellLayerSingletonOrder() {
    static const std::vector<std::string> order = {
        "HDRSHLPlatform",      "HDRSHLApplicationsManager", "HDRSHLMainWorkspace", "HDRSHLUserIdleMonitor",
        "HDRSHLBacklight",     "HDRSHLBatteryStatus",       "HDRSHLSceneManager",  "HDRSHLBackedUpDataStoreManager",
    };
    return order;
}

// A second call for the same name replaces the first, and an empty function counts as no creator.
void HDRSHLSystem::setSingletonCreator(const std::string& className, std::function<void()> create) {
    std::lock_guard lock(gMutex);
    creators()[className] = std::move(create);
}

// Goes through the fixed order and creates what it can. The platform and the data store manager
// are made directly, even if a creator is registered under their names; the others depend on
// setSingletonCreator.
void HDRSHLSystem::primeSingletons() {
    int step = 0;
    for (const auto& name : shellLayerSingletonOrder()) {
        ++step;
        std::function<void()> create;
        {
            std::lock_guard lock(gMutex);
            auto it = creators().find(name);
            // Copied so that the creator runs unlocked; one that calls delegate() or
            // setSingletonCreator would otherwise deadlock.
            if (it != creators().end()) create = it->second;
        }
        if (name == "HDRSHLPlatform") {
            HDRSHLPlatform::sharedInstance();
        } else if (name == "HDRSHLBackedUpDataStoreManager") {
            HDRSHLBackedUpDataStoreManager::sharedInstance();
        } else if (create) {
            create();
            WLXNoteComponentCreated(name.c_str());
        } else {
            KESTROS_LOG(log::kNotice, "primeSingletons: shell layer {} {} is not part of this build", step, name);
            // A component without a creator is skipped but keeps its step number, so the numbers
            // in the log match the list.
            continue;
        }
        KESTROS_LOG(log::kNotice, "primeSingletons: shell layer {} {}", step, name);
    }
}

// Creates one component by name through its registered creator, outside the fixed order. It has no
// built-in cases, so even HDRSHLPlatform needs a creator here. Calling it twice runs the creator
// twice.
bool HDRSHLSystem::primeComponent(const std::string& className) {
    std::function<void()> create;
    {
        std::lock_guard lock(gMutex);
        auto it = creators().find(className);
        if (it != creators().end()) create = it->second;
    }
    if (!create) {
        KESTROS_LOG(log::kNotice, "primeSingletons: {} is not part of this build", className);
        return false;
    }
    create();
    WLXNoteComponentCreated(className.c_str());
    return true;
}

bool HDRSHLSystem::launchedAfterLanguageRestart() {
    // Read from preferences rather than from memory, so a flag set by one process can be seen by
    // the next.
    return prefs::UserDefaults(wlx::kWLXSPreferencesDomain).boolForKey(kLanguageRestartKey);
}

void HDRSHLSystem::setLaunchedAfterLanguageRestart() {
    prefs::UserDefaults(wlx::kWLXSPreferencesDomain).setBool(true, kLanguageRestartKey);
}

void HDRSHLSystem::clearLaunchedAfterLanguageRestart() {
    prefs::UserDefaults d(wlx::kWLXSPreferencesDomain);
    d.setBool(false, kLanguageRestartKey);
    d.synchronize();
}

int64_t HDRSHLSystem::voltrecClientID() {
#if WHIRLEX_HAS_SHELL_LAYER
    if (auto d = delegate()) return d->voltrecClientID();
#endif
    // Answer when no delegate is set or the shell layer is not built in.
    return 1;
}

// Compares the whole name, case included, so "whirlex" is refused. A refusal is logged and
// returned; acting on it is left to the caller.
bool HDRSHLSystem::processMayLinkShellLayer(const std::string& processName) {
    for (const char* allowed : {"Whirlex", "Whirlexo", "systemprefs"})
        if (processName == allowed) return true;
    KESTROS_LOG(log::kErr, "{} links against the shell layer; this is an error", processName);
    return false;
}

std::shared_ptr<HDRSHLPlatform> HDRSHLPlatform::sharedInstance() {
    static std::mutex m;
    static std::shared_ptr<HDRSHLPlatform> shared;
    static std::once_flag once;
    std::call_once(once, [] {
        registerSingletonReset([] {
            std::lock_guard lock(m);
            shared.reset();
        });
    });
    // Held during construction too, so threads that arrive together get the same object. After a
    // reset the next call builds a new one, while callers that kept the old pointer can go on
    // using it.
    std::lock_guard lock(m);
    if (!shared) {
        shared = std::make_shared<HDRSHLPlatform>();
        WLXNoteComponentCreated("HDRSHLPlatform");
    }
    return shared;
}

namespace {
// A missing answer counts as false.
bool answerBool(const char* key) {
    auto v = device::copyAnswer(key);
    return v && v->truthValue();
}
// A missing answer, or one that is not a string, gives an empty string, so callers cannot tell the
// two apart.
std::string answerString(const char* key) {
    auto v = device::copyAnswer(key);
    return v && v->isString() ? v->stringValue() : std::string();
}
}  // namespace

// These answers are read once and kept for the life of the object, unlike the functions below,
// which ask again on each call.
HDRSHLPlatform::HDRSHLPlatform()
    : localizedDeviceName_(answerString("device-name-localized")),
      hasGasGauge_(answerBool("gas-gauge-battery")),
      supportsOpenGLES2_(answerBool("opengles-2")),
      internalInstall_(answerBool("quillon-internal-install")),
      carrierInstall_(answerBool("CarrierInstallCapability")) {}

std::string HDRSHLPlatform::systemBuildVersion() { return answerString("BuildVersion"); }
std::string HDRSHLPlatform::hardwareModel() { return answerString("HWModelStr"); }
std::string HDRSHLPlatform::productType() { return answerString("ProductType"); }
std::string HDRSHLPlatform::deviceClass() { return answerString("DeviceClass"); }
std::string HDRSHLPlatform::uniqueDeviceIdentifier() { return answerString("UniqueDeviceID"); }

// ---- screen types -------------------------------------------------------------------------------

namespace {
// True for 2 and for 4 upwards. Types 1 and 3 are ordinary, as are 0 and negative numbers.
bool isSpecialScreenType(int64_t type) { return type == 2 || type > 3; }
}  // namespace

const std::vector<int64_t>& HDRSHLScreenTypes::screenTypes() {
    static const std::vector<int64_t> types = {1, 2};
    return types;
}

std::string HDRSHLScreenTypes::nameOfType(int64_t type) {
    switch (type) {
    case 1: return "main";
    case 2: return "external";
    case 3: return "car";
    default: return "screen" + std::to_string(type);
    }
}

// Type 2 gives "-external" and type 4 gives "-screen4", while types 1 and 3 give an empty string
// and so use the unmodified key.
std::string HDRSHLScreenTypes::launchImageInfoPlistKeyModifier(int64_t type) {
    return isSpecialScreenType(type) ? "-" + nameOfType(type) : std::string();
}

// Ordinary types share the main screen's component: type 3 gives "main", not "car", while type 5
// gives "screen5".
std::string HDRSHLScreenTypes::snapshotImagePathComponent(int64_t type) {
    return nameOfType(isSpecialScreenType(type) ? type : 1);
}

// Compares addresses, so it needs a reference to the screen object itself; a copy would not match.
bool HDRSHLScreenTypes::isMainScreen(const ui::Screen& screen) { return &screen == &ui::Screen::main(); }

// When carScreen() returns null the answer is false, as the address of a reference is not null.
bool HDRSHLScreenTypes::isCarScreen(const ui::Screen& screen) { return &screen == ui::carScreen(); }

// Matches by display identifier and returns a copy, which does not follow later changes to the
// display.
std::optional<ui::Display> HDRSHLScreenTypes::display(const ui::Screen& screen) {
    const int64_t id = ui::displayIdentifierOfScreen(screen);
    for (auto& d : ui::displays())
        if (d.displayIdentifier == id) return d;
    return std::nullopt;
}

// A screen with no matching display counts as not cloned.
bool HDRSHLScreenTypes::isCloned(const ui::Screen& screen) {
    auto d = display(screen);
    return d && d->isCloned;
}

int64_t HDRSHLScreenTypes::screenType(const ui::Screen& screen) {
    // Tested first, so the car screen is type 3 whatever its display reports. A screen without a
    // display falls back to 1, the main type.
    if (isCarScreen(screen)) return 3;
    auto d = display(screen);
    return d ? d->screenType : 1;
}

std::string HDRSHLScreenTypes::launchImageInfoPlistKeyModifier(const ui::Screen& screen) {
    return launchImageInfoPlistKeyModifier(screenType(screen));
}

std::string HDRSHLScreenTypes::snapshotImagePathComponent(const ui::Screen& screen) {
    return snapshotImagePathComponent(screenType(screen));
}

}  // namespace whirlex
