/*
 * Keeps the live record of one installed application: facts read once from its information list,
 * and the state that changes as its process launches, activates, deactivates and exits. An
 * activation runs willActivate, setActivateTransactionID, then didActivateWithTransactionID; calls
 * that come out of order are logged or dropped without changing the state. Activation,
 * deactivation and state settings steer the launch contexts, the status bar and the orientation
 * until a launch, an activation or an exit clears them. Delayed work runs on the main queue
 * through weak pointers and generation numbers, so a timer that has been replaced does nothing
 * when it fires. The exit type and the failed-launch count outlive the process, and the automatic
 * relaunch decision rests on them.
 */
#include "HandrosSystemShell/Workspace/HDRSHLApplication.h"

#include <algorithm>
#include <atomic>
#include <chrono>

#include "HandrosSystemShell/Workspace/HDRSHLApplicationTerminationAssertionManager.h"
#include "HandrosSystemShell/Workspace/HDRSHLApplicationsManager.h"
#include "HandrosSystemShell/Workspace/HDRSHLImageFunctions.h"
#include "Whirlex/Launch/HDRSHLBackedUpDataStoreManager.h"
#include "Whirlex/Launch/HDRSHLSystem.h"
#include "Whirlex/Testing/WLXNextActivationIsForTesting.h"
#include "HandrosSystemShell/Workspace/HDRSHLShellServices.h"
#include "HandrosSystemShell/Workspace/HDRSHLUIDelegate.h"
#include "HandrosSystemShell/Workspace/HDRSHLWorkspace.h"
#include "HandrosSystemShell/Workspace/HDRSHLWorkspaceLog.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/notify/Notify.h"
#include "kestros/time/Clock.h"
#include "kestros/base/Singleton.h"
#include "kestros/bundle/Bundle.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"
#include "kestros/scene/Application.h"

using kestros::plist::Value;
namespace scene = kestros::scene;

namespace {

// A missing key and a value of another type both read as false, so a string such as "YES" does not
// switch a feature on.
bool boolOf(const Value* v) { return v && (v->isBool() || v->isNumber()) && v->truthValue(); }

// The numbers 1 to 4 are the orientation codes used throughout the record, in the constructor's
// switch, supportsOrientation and launchingInterfaceOrientationForOrientation. 0 means the name
// was not recognized, and callers replace it with a default rather than store it.
int orientationNamed(const std::string& s) {
    if (s == "UIInterfaceOrientationPortrait") return 1;
    if (s == "UIInterfaceOrientationPortraitUpsideDown") return 2;
    if (s == "UIInterfaceOrientationLandscapeRight") return 3;
    if (s == "UIInterfaceOrientationLandscapeLeft") return 4;
    return 0;
}

// Before the applications manager reads any application, it learns which information keys the
// records read and the class each must have, so that it loads them into the extended information.
[[maybe_unused]] const bool kInfoKeysRegistered = [] {
    using C = HDRSHLInfoValueClass;
    // The constructor reads these keys through the extended information when there is one. A key
    // newly read from there needs an entry here too, or it may be absent although the
    // application's own list has it. Keys read straight from infoDictionary, such as
    // UIStatusBarStyle, do not depend on this table.
    const std::pair<const char*, C> keys[] = {
        {"UISystemProvisioning", C::Number},        {"LDIsLaunchableDuringSetup", C::Number},
        {"UILaunchImageFile", C::Any},              {"LDPrefersSavedSnapshots", C::Number},
        {"disabled", C::Number},                    {"UIInterfaceOrientation", C::String},
        {"UISupportedInterfaceOrientations", C::Array}, {"LDGlintraIcons", C::Dictionary},
        {"LDMatchingApplicationGenres", C::Array},  {"MRNSearchDomainLaunchInfo", C::Dictionary},
        {"UIBackgroundModes", C::Array},            {"UIApplicationExitsOnSuspend", C::Number},
        {"UIRequiredDeviceCapabilities", C::Any},   {"TQDisplayBrightnessAbsoluteOverride", C::Number},
        {"LDDomainsToPreheat", C::Array},           {"LDAppUsesLocalNotifications", C::Number},
        {"VNKVantleKitApp", C::Number},
    };
    // This runs while the file's static objects are being initialized. C++ leaves the order
    // against other files' statics open, so the call has to work whichever of them already exist.
    for (auto& [key, valueClass] : keys) HDRSHLApplicationsManagerAddInfoKeyForLoad(key, valueClass);
    return true;
}();

// Genre names through the shell's own "FolderNaming" table.
std::string HDRSHLLocalizedFolderName(const std::string& genre) {
    // Without a main bundle the raw genre name is returned, so a folder still gets some name.
    auto shell = kestros::bundle::Bundle::main();
    return shell ? shell->localizedString(genre, "", "FolderNaming") : genre;
}

constexpr const char* kIsNewlyInstalledKey = "kHDRSHLApplicationIsNewlyInstalledKey";
constexpr const char* kHasSetBadgeLocallyKey = "kHDRSHLApplicationHasSetBadgeLocallyKey";
constexpr const char* kAutoLaunchForVoIPKey = "kHDRSHLApplicationAutoLaunchForVoIPKey";

// Absent and wrongly typed entries come back as nullopt, which keeps "never stored" apart from a
// stored false. The callers here settle both with value_or(false).
std::optional<bool> storedBool(const std::string& id, const char* key) {
    auto v = whirlex::HDRSHLBackedUpDataStore::storeForApplication(id)->objectForKey(key);
    if (!v || !(v->isNumber() || v->isBool())) return std::nullopt;
    return v->truthValue();
}

void storeBool(const std::string& id, const char* key, bool value) {
    whirlex::HDRSHLBackedUpDataStore::storeForApplication(id)->setObject(Value(value), key);
}

// Turns fractional seconds into whole nanoseconds, cutting off any remainder: 0.5 becomes
// 500000000. A 64-bit count of nanoseconds spans about 292 years, so the argument has to stay
// within that.
std::chrono::nanoseconds seconds(double s) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(s));
}

}  // namespace

Value HDRSHLProcessState::value() const {
    return Value::dictionary({{"pid", Value(pid)}, {"running", Value(running)}, {"foreground", Value(foreground)},
                              {"suspended", Value(suspended)}});
}

// Records should be made here rather than through the constructor, which dereferences the
// information without a check and cannot arm a timer. Null information gives a null record.
HDRSHLApplicationPtr HDRSHLApplication::create(scene::ApplicationInfoPtr info) {
    if (!info) return nullptr;
    // The timer code uses weak_from_this, which stays empty until make_shared has finished. Arming
    // from inside the constructor would capture an expired pointer, and the timer would never act.
    auto app = std::make_shared<HDRSHLApplication>(std::move(info));
    // The wake timer is armed later on the main queue, once the record is in the registry.
    kestros::dispatch::Queue::main()->async([weak = std::weak_ptr<HDRSHLApplication>(app)] {
        if (auto a = weak.lock()) a->_updateApplicationWakeTimers();
    });
    return app;
}

// Two sources are read here: d for keys the applications manager may have loaded, and
// info_->infoDictionary for keys taken from the list itself. Several features are honoured just
// for system applications, so system_ has to be set before the lines that test it.
HDRSHLApplication::HDRSHLApplication(scene::ApplicationInfoPtr info) : info_(std::move(info)) {
    // The extended information the applications manager loaded; a record made straight from the
    // library's information (no manager yet) reads the information list itself.
    const Value& d = info_->extendedInfo.isDictionary() ? info_->extendedInfo : info_->infoDictionary;
    bundleIdentifier_ = info_->bundleIdentifier;
    internal_ = info_->type == scene::kApplicationTypeInternal;
    system_ = info_->type == scene::kApplicationTypeInternal || info_->type == scene::kApplicationTypeSystem;
    context_ = std::make_shared<HDRSHLPresentationContext>(bundleIdentifier_, info_->displayName);
    // Assertions may have been taken on this identifier before the record existed. Counting them
    // now keeps the later added and removed calls balanced; otherwise a removal would find the
    // counter at 0 while others are still held.
    for (auto& a : HDRSHLApplicationTerminationAssertionManager::sharedInstance().assertionsForBundleIdentifier(bundleIdentifier_)) {
        ++terminationAssertions_;
        if (a->reason() == 1) ++terminationAssertionsForCacheCleaning_;
    }
    bundleVersion_ = info_->bundleVersion;
    systemProvisioning_ = boolOf(d.get("UISystemProvisioning"));
    launchableDuringSetup_ = boolOf(d.get("LDIsLaunchableDuringSetup"));
    prefersSavedSnapshots_ = system_ && boolOf(d.get("LDPrefersSavedSnapshots"));
    enabled_ = !boolOf(d.get("disabled"));
    if (auto s = info_->infoDictionary.getInt("UIStatusBarStyle")) defaultStatusBarStyle_ = static_cast<uint8_t>(*s);
    auto single = d.getString("UIInterfaceOrientation");
    auto list = d.getArray("UISupportedInterfaceOrientations");
    // A non-empty list takes precedence over the single orientation key. Its first entry becomes
    // the default and its string entries set the support flags. With the list LandscapeRight,
    // Portrait the default is 3, and both supportsLandscapeRight_ and supportsPortrait_ are set.
    if (list && list->size() > 0) {
        defaultOrientation_ = orientationNamed(list->getString(size_t(0)).value_or(""));
        // An unknown or non-string first entry falls back to portrait, so the default taken from
        // the information list is never 0.
        if (defaultOrientation_ == 0) defaultOrientation_ = 1;
        for (auto& e : list->elements()) {
            if (!e.isString()) continue;
            switch (orientationNamed(e.stringValue())) {
                case 1: supportsPortrait_ = true; break;
                case 2: supportsUpsideDown_ = true; break;
                case 3: supportsLandscapeRight_ = true; break;
                case 4: supportsLandscapeLeft_ = true; break;
                default: break;
            }
        }
    } else {
        // The single key sets just the default orientation and leaves the support flags as they
        // were. A missing or unknown name gives 1.
        int o = single ? orientationNamed(*single) : 0;
        defaultOrientation_ = o ? o : 1;
    }
    if (auto p = info_->infoDictionary.getArray("UISupportedExternalAccessoryProtocols"))
        for (auto& e : p->elements())
            if (e.isString()) eaProtocols_.push_back(e.stringValue());
    if (system_)
        if (auto genres = d.getArray("LDMatchingApplicationGenres")) {
            for (auto& g : genres->elements())
                if (g.isString()) folderNames_.push_back(HDRSHLLocalizedFolderName(g.stringValue()));
            // The first genre in the list serves as the fallback name, so the order in the
            // information list matters.
            if (!folderNames_.empty()) fallbackFolderName_ = folderNames_.front();
        }
    if (auto* table = d.get("MRNSearchDomainLaunchInfo"); table && table->isDictionary() && table->size() > 0)
        searchDomainLaunchInfo_ = *table;
    // Without a UIBackgroundModes array in d no mode flag is set, even if backgroundModes has
    // entries. The last two modes are granted to system applications alone.
    if (d.getArray("UIBackgroundModes")) {
        auto& modes = info_->backgroundModes;
        auto has = [&](const char* m) { return std::find(modes.begin(), modes.end(), m) != modes.end(); };
        audioMode_ = has("audio");
        locationMode_ = has("location");
        voipMode_ = has("voip");
        eaMode_ = has("external-accessory");
        remoteNotificationMode_ = info_->supportsBackgroundMode("remote-notification");
        fetchMode_ = info_->supportsBackgroundMode("fetch");
        if (system_) {
            continuousMode_ = has("continuous");
            unboundedTasks_ = has("unboundedTaskCompletion");
        }
    }
    // The key may be a number or a real boolean, and each form has its own line. Any other type
    // leaves the member's initial value alone.
    if (auto* v = d.get("UIApplicationExitsOnSuspend"); v && v->isNumber()) suspendingUnsupported_ = v->truthValue();
    if (auto* v = d.get("UIApplicationExitsOnSuspend"); v && v->isBool()) suspendingUnsupported_ = v->boolValue();
    if (system_)
        if (auto b = d.getDouble("TQDisplayBrightnessAbsoluteOverride")) minimumBrightness_ = *b;
    // The presence of the entitlement is what counts; its value is not looked at, so an entry
    // holding false would count as well. launchIntent uses the result for suspended launches.
    viewServiceEntitlement_ = info_->entitlements.get("com.quillon.Panokit.vends-view-services") != nullptr;
    if (boolOf(d.get("VNKVantleKitApp"))) {
        vantleKit_ = true;
        vantleKitVersion_ = 1;
        // Version 1 is assumed for an application with the flag, and a matching plug-in protocol
        // raises it to 2. The protocol without the flag has no effect.
        for (auto& protocol : info_->pluginProtocols)
            if (protocol == "com.quillon.vantlekit") vantleKitVersion_ = 2;
    }
    if (system_)
        if (auto* domains = d.get("LDDomainsToPreheat"); domains && domains->isArray()) domainsToPreheat_ = *domains;
    systemAppSupportsLocalNotifications_ = boolOf(d.get("LDAppUsesLocalNotifications"));
    _initializeLaunchImages();
    iconImageSize_ = HDRSHLIconImageSizeForFormat(0);
}

// Assertions are ended explicitly with the record. Timers still waiting on the main queue hold
// weak pointers, find the record gone and return.
HDRSHLApplication::~HDRSHLApplication() {
    if (transientAssertion_) transientAssertion_->invalidate();
    if (periodicAssertion_) periodicAssertion_->invalidate();
}

bool HDRSHLApplication::isShellApplication() const {
    auto d = HDRSHLCurrentUIDelegate();
    return d && d->systemAppBundleIdentifier() == bundleIdentifier_;
}

// Compares identifiers, not paths or processes. A null argument or an empty identifier never
// matches, so two records without an identifier are not taken for the same application.
bool HDRSHLApplication::isSameExecutableAsApplication(const HDRSHLApplication* other) const {
    return other && !other->bundleIdentifier_.empty() && other->bundleIdentifier_ == bundleIdentifier_;
}

std::string HDRSHLApplication::debugDescription() const {
    return fmt::format("<HDRSHLApplication: {}> {}", static_cast<const void*>(this), bundleIdentifier_);
}

// The record itself is the sender, so observers can tell which application a notification is about
// even when the info is empty.
void HDRSHLApplication::post_(const char* name, Value info) const {
    kestros::notify::NotificationCenter::defaultCenter().post(name, this, std::move(info));
}

// ---- per-presentation defaults -----------------------------------------------------------------

namespace {

std::filesystem::path perAppStorePath(const std::string& id) {
    return kestros::root::path("/var/mobile/Library/HandrosSystemShell/ApplicationData/" + id + ".plist");
}

// The cached defaults are allocated once and never freed, so they stay usable while static objects
// are being destroyed. The registered reset empties the optional but keeps the object, so
// references to it remain valid.
std::optional<Value>& shippedDefaults() {
    static auto* v = [] {
        auto* created = new std::optional<Value>;
        kestros::registerSingletonReset([created] { created->reset(); });
        return created;
    }();
    return *v;
}

// Reads the file on first use and keeps the result. A missing or malformed file is remembered as
// an empty dictionary, so it is not read again until the cache is reset.
const Value& shipped() {
    auto& s = shippedDefaults();
    if (!s) {
        auto r = kestros::plist::readFile(kestros::root::path("/System/Library/CoreServices/Whirlex.app/DefaultApplicationState.plist"));
        s = r.ok() && r->isDictionary() ? *r : Value::dictionary({});
    }
    return *s;
}

}  // namespace

// Given a value, this replaces the cache and the file is not consulted until the next reset. Given
// a null Value it still counts as filled, because the optional then holds something.
void HDRSHLApplication::setShippedDefaultsForTests(Value defaults) { shippedDefaults() = std::move(defaults); }

// Changes one key by reading the application's whole file, editing it and writing it back. An
// absent or null value removes the key. A file that cannot be read counts as empty, so the write
// then starts from a dictionary holding just this key.
void HDRSHLApplication::setDefaultValue(std::optional<Value> value, const std::string& key, const std::string& id) {
    // The identifier becomes a file name, so one that is empty or could lead out of the data
    // directory is refused without a word to the caller.
    if (id.empty() || id.find('/') != std::string::npos || id == "..") return;
    auto path = perAppStorePath(id);
    auto old = kestros::plist::readFile(path);
    kestros::plist::Dictionary d(old.ok() ? *old : Value::dictionary({}));
    if (value && !value->isNull()) d.set(key, *value);
    else if (!d.get(key)) return;  // nothing to clear: every failed exit asks
    else d.remove(key);
    std::error_code ec;
    // Failures to create the directory or write the file are swallowed. Callers get no result and
    // must not assume that the value was stored.
    std::filesystem::create_directories(path.parent_path(), ec);
    (void)kestros::plist::writeFile(path, d, kestros::plist::Format::Binary);
}

// The order of lookup depends on the scheme. With one, the shipped entry named "id-scheme" comes
// before the stored value; without one, the stored value comes before the shipped entry for the
// plain identifier. For com.example.a and scheme tel the shipped entry asked for is
// "com.example.a-tel".
std::optional<Value> HDRSHLApplication::defaultValueForKey(const std::string& key, const std::string& id,
                                                           const std::optional<std::string>& scheme) {
    auto stored = [&]() -> std::optional<Value> {
        if (id.empty() || id.find('/') != std::string::npos) return std::nullopt;
        auto r = kestros::plist::readFile(perAppStorePath(id));
        if (!r.ok()) return std::nullopt;
        if (auto* v = r->get(key)) return *v;
        return std::nullopt;
    };
    auto shippedFor = [&](const std::string& entry) -> std::optional<Value> {
        if (auto* d = shipped().get(entry))
            if (auto* v = d->get(key)) return *v;
        return std::nullopt;
    };
    if (scheme) {
        if (auto v = shippedFor(id + "-" + *scheme)) return v;
        // The plain shipped entry is not tried on this path. Callers who want it ask again without
        // a scheme, as defaultStatusBarStyle does.
        return stored();
    }
    if (auto v = stored()) return v;
    return shippedFor(id);
}

// ---- orientation and status bar ----------------------------------------------------------------

bool HDRSHLApplication::supportsOrientation(int o) const {
    switch (o) {
        case 1: return supportsPortrait_;
        case 2: return supportsUpsideDown_;
        case 3: return supportsLandscapeRight_;
        case 4: return supportsLandscapeLeft_;
        default: return false;
    }
}

// Returns the wanted orientation if the application supports it, else the override or the default.
// With landscape right (3) wanted, portrait alone supported and no override, the result is 1.
// Values outside 2 to 4, 0 included, are handled as a wish for portrait.
int HDRSHLApplication::launchingInterfaceOrientationForOrientation(int o) const {
    int base = orientationOverrideSet_ ? orientationOverride_ : defaultOrientation_;
    if (o == 2) return supportsUpsideDown_ ? 2 : base;
    if (o == 3) return supportsLandscapeRight_ ? 3 : base;
    if (o == 4) return supportsLandscapeLeft_ ? 4 : base;
    return supportsPortrait_ ? 1 : base;
}

int HDRSHLApplication::launchingInterfaceOrientationForCurrentOrientation() const {
    auto d = HDRSHLCurrentUIDelegate();
    return launchingInterfaceOrientationForOrientation(d ? static_cast<int>(d->activeInterfaceOrientation()) : 1);
}

bool HDRSHLApplication::orientationChangedEventsEnabled() const {
    auto scene = mainScene();
    return scene && scene->clientSettings().wantsOrientationEvents;
}

void HDRSHLApplication::overrideDefaultInterfaceOrientation(int o) {
    // Stored in 8 bits and without a check. The override stays in force until didExitWithType
    // clears its flag, so it lasts for one run of the application.
    orientationOverride_ = static_cast<uint8_t>(o);
    orientationOverrideSet_ = true;
}

// Settles the orientation the application will start in, records it for the status bar and tells
// the delegate if the screen has to turn. With 3 active and an application that gets 1, the state
// setting becomes 1 and the delegate hears of a change to 1.
void HDRSHLApplication::_updateOrientationForActivationIfNecessary() {
    // The test is for a flag that was set at all, not for Yes. A suspended launch does not reach
    // the screen, so it must not turn what the user is looking at.
    if (flagForActivationSetting(kHDRSHLActivationSettingSuspended) != kHDRSHLFlagNotSet) return;
    auto d = HDRSHLCurrentUIDelegate();
    int active = d ? static_cast<int>(d->activeInterfaceOrientation()) : 1;
    int o = launchingInterfaceOrientationForOrientation(active);
    setObjectForStateSetting(Value(int64_t(o)), kHDRSHLStateSettingStatusBarOrientation);
    if (o != 0 && o != active && d) d->noteInterfaceOrientationChanged(o, 0);
}

int64_t HDRSHLApplication::statusBarOrientation() const {
    if (auto v = objectForStateSetting(kHDRSHLStateSettingStatusBarOrientation); v && v->isNumber()) return v->asInt64();
    auto d = HDRSHLCurrentUIDelegate();
    return d ? d->activeInterfaceOrientation() : 1;
}

// A style the application set while running counts just as long as no URL is being opened. With a
// URL scheme present the defaults decide, since they may hold an entry for that scheme.
int64_t HDRSHLApplication::statusBarStyle() const {
    if (auto v = objectForStateSetting(kHDRSHLStateSettingStatusBarStyle); v && v->isNumber() && !urlScheme())
        return v->asInt64();
    return defaultStatusBarStyle();
}

bool HDRSHLApplication::statusBarHidden() const {
    int64_t f = flagForStateSetting(kHDRSHLStateSettingStatusBarHidden);
    if (f != kHDRSHLFlagNotSet && !urlScheme()) return f == kHDRSHLFlagYes;
    return defaultStatusBarHidden();
}

// The full search with a scheme is the shipped entry for the scheme, the stored value, then the
// shipped plain entry by way of the second call. A value that is not a number ends the search and
// gives the style from the information list.
int64_t HDRSHLApplication::defaultStatusBarStyle() const {
    auto scheme = urlScheme();
    std::optional<Value> v = defaultValueForKey(kHDRSHLDefaultStatusBarStyleKey, presentationIdentifier(), scheme);
    if (!v && scheme) v = defaultValueForKey(kHDRSHLDefaultStatusBarStyleKey, presentationIdentifier(), std::nullopt);
    if (v && v->isNumber()) return v->asInt64();
    return defaultStatusBarStyle_;
}

// Asks in this order: the search domain's launch information, the per-scheme and per-application
// defaults, then the information list. If none of them has a usable answer, the status bar is
// shown.
bool HDRSHLApplication::defaultStatusBarHidden() const {
    // A search result may ask for its own status bar.
    if (auto domain = _searchResultDomain())
        if (auto hidden = searchDomainLaunchInfoValue(*domain, "UIStatusBarHidden"); hidden && (hidden->isBool() || hidden->isNumber()))
            return hidden->truthValue();
    auto scheme = urlScheme();
    std::optional<Value> v = defaultValueForKey(kHDRSHLDefaultStatusBarHiddenKey, presentationIdentifier(), scheme);
    if (!v && scheme) v = defaultValueForKey(kHDRSHLDefaultStatusBarHiddenKey, presentationIdentifier(), std::nullopt);
    if (v && (v->isBool() || v->isNumber())) return v->truthValue();
    return info_->infoDictionary.getBool("UIStatusBarHidden").value_or(false);
}

// The detection settings are recomputed for the whole system, so a repeated request is stopped
// before that work. The member has to change before the call so that the recomputation can see it.
void HDRSHLApplication::setOrientationChangedEventsEnabled(bool enabled) {
    if (enabled == orientationEvents_) return;
    orientationEvents_ = enabled;
    whirlex::HDRSHLSystem::updateOrientationDetectionSettings();
}

std::filesystem::path HDRSHLApplication::_restorationArchivePath() const {
    // The state-restoration archive an application leaves in its data container.
    return HDRSHLApplicationCachesPath(bundleIdentifier_).parent_path().parent_path() / "Saved Application State" /
           (bundleIdentifier_ + ".savedState");
}

bool HDRSHLApplication::_hasRestorationArchive() const {
    std::error_code ec;
    // The directory alone does not count; the data file has to exist as a regular file. Errors
    // read as "no archive".
    return std::filesystem::is_regular_file(_restorationArchivePath() / "data.data", ec);
}

void HDRSHLApplication::_deleteRestorationArchive() {
    std::error_code ec;
    std::filesystem::remove_all(_restorationArchivePath(), ec);
}

// ---- URLs and launch contexts -------------------------------------------------------------------

std::optional<std::string> HDRSHLApplication::url() const {
    auto v = objectForActivationSetting(kHDRSHLActivationSettingURL);
    if (v && v->isString()) return v->stringValue();
    return std::nullopt;
}

// Yields the text before the first colon: "tel:123" gives "tel". A text without a colon or
// starting with one has no scheme. The result follows the activation setting, so it disappears
// once that setting is cleared.
std::optional<std::string> HDRSHLApplication::urlScheme() const {
    auto u = url();
    if (!u) return std::nullopt;
    auto colon = u->find(':');
    if (colon == std::string::npos || colon == 0) return std::nullopt;
    return u->substr(0, colon);
}

void HDRSHLApplication::noteDidOpenURL(const std::optional<std::string>& url) {
    if (!url) return post_(kHDRSHLApplicationURLDidOpenNotification, Value::dictionary({}));
    post_(kHDRSHLApplicationURLDidOpenNotification,
          Value::dictionary({{kHDRSHLNotificationKeyApplicationURL, Value(*url)},
                             {kHDRSHLNotificationKeyPresentationIdentifier, Value(presentationIdentifier())}}));
}

std::optional<std::string> HDRSHLApplication::veloraRequestURL() const {
    auto v = objectForActivationSetting(kHDRSHLActivationSettingVeloraRequestIdentifier);
    if (!v) return std::nullopt;
    std::string id = v->isString() ? v->stringValue() : v->isNumber() ? std::to_string(v->asInt64()) : std::string();
    if (id.empty()) return std::nullopt;
    return "veloraRequest://" + id;
}

std::optional<std::string> HDRSHLApplication::_additionalDisplayQualification() const {
    if (auto u = veloraRequestURL()) return u;
    return urlScheme();
}

// Gathers the activation settings into what the scene receives. It has to be called before
// processDidLaunch or didActivateWithTransactionID clears those settings, or the payload comes out
// empty.
scene::SceneTransitionContext HDRSHLApplication::transitionContext() const {
    scene::SceneTransitionContext c;
    kestros::plist::Dictionary payload;
    if (auto source = objectForActivationSetting(kHDRSHLActivationSettingOriginatingURLPresentationIdentifier))
        payload.set("UIApplicationLaunchOptionsSourceApplicationKey", *source);
    if (auto u = url()) payload.set("UIApplicationLaunchOptionsURLKey", Value(*u));
    if (auto annotation = objectForActivationSetting(kHDRSHLActivationSettingAnnotation))
        payload.set("UIApplicationLaunchOptionsAnnotationKey", *annotation);
    // The explicit launch options come last so that their entries win.
    if (auto options = objectForActivationSetting(kHDRSHLActivationSettingLaunchOptions); options && options->isDictionary())
        for (auto& [k, v] : options->entries()) payload.set(k, v);
    kestros::plist::Dictionary info;
    // An empty payload is left out altogether, so a receiver has to cope with the key being
    // absent.
    if (payload.size() > 0) info.set("payload", payload);
    bool suspended = flagForActivationSetting(kHDRSHLActivationSettingSuspended) != kHDRSHLFlagNotSet;
    // Setting 45 may be held as a flag or as an object, so both are asked. launchIntent makes the
    // same test, and the two must stay in step for the watchdog entry to agree with the intent.
    bool setting45 = flagForActivationSetting(45) != kHDRSHLFlagNotSet || objectForActivationSetting(45).has_value();
    info.set("runWatchdogIndependently", Value(suspended && setting45));
    // 0 stands for a launch whose start was never marked by markUserLaunchInitiationTime.
    double launchTime = 0;
    if (auto t = objectForActivationSetting(kHDRSHLActivationSettingUserLaunchTime); t && t->isNumber()) launchTime = t->asDouble();
    info.set("userLaunchEventTime", Value(launchTime));
    // The named test harness raised it for exactly one launch.
    info.set("forTesting", Value(whirlex::WLXTakeNextActivationIsForTesting()));
    c.info = info;
    return c;
}

void HDRSHLApplication::markUserLaunchInitiationTime() {
    // Seconds since the reference date, as every launch time of the scene server.
    setObjectForActivationSetting(Value(kestros::time::absoluteTime()), kHDRSHLActivationSettingUserLaunchTime);
    if (currentTestName.empty()) return;
    // The named test's start mark: the name's hash and its length, used once.
    kestros::metrics::tracePoint(0x24000005, std::hash<std::string>{}(currentTestName), currentTestName.size());
    currentTestName.clear();
}

// The order of the tests sets the priority. Without the suspended flag the intent is 4, the
// foreground one. Suspended launches give 3 for an application with the view service entitlement,
// then 1 if setting 45 is present, and 2 otherwise.
int64_t HDRSHLApplication::launchIntent() const {
    if (flagForActivationSetting(kHDRSHLActivationSettingSuspended) == kHDRSHLFlagNotSet) return 4;
    if (viewServiceEntitlement_) return 3;
    if (flagForActivationSetting(45) != kHDRSHLFlagNotSet || objectForActivationSetting(45)) return 1;
    return 2;
}

scene::ExecutionContext HDRSHLApplication::executionContext() const {
    scene::ExecutionContext c;
    c.executablePath = info_->executablePath.string();
    // Entries of the environment and arguments that are not strings are skipped one by one, and
    // the rest still reach the process.
    if (auto env = objectForStateSetting(kHDRSHLStateSettingEnvironment); env && env->isDictionary())
        for (auto& [k, v] : env->entries())
            if (v.isString()) c.environment[k] = v.stringValue();
    if (auto args = objectForStateSetting(kHDRSHLStateSettingArguments); args && args->isArray())
        for (auto& a : args->elements())
            if (a.isString()) c.arguments.push_back(a.stringValue());
    if (auto o = objectForStateSetting(kHDRSHLStateSettingStandardOut); o && o->isString()) c.standardOutPath = o->stringValue();
    if (auto e = objectForStateSetting(kHDRSHLStateSettingStandardError); e && e->isString()) c.standardErrorPath = e->stringValue();
    // What the application is opened with reaches its process as the launch options it hands to
    // its delegate: the payload's options and the address it was opened for.
    {
        kestros::plist::Dictionary options;
        if (auto o = objectForActivationSetting(kHDRSHLActivationSettingLaunchOptions); o && o->isDictionary())
            options = kestros::plist::Dictionary(*o);
        // Set after the launch options, so the opened address replaces an entry of the same key.
        // In transitionContext it is the other way round: there the explicit options win over the
        // URL.
        if (auto u = objectForActivationSetting(kHDRSHLActivationSettingURL); u && u->isString())
            options.set(scene::kApplicationLaunchOptionURLKey, *u);
        if (options.size() > 0) {
            if (auto json = kestros::plist::encodeJson(options.freeze(), false); json.ok())
                c.environment[scene::kApplicationLaunchOptionsEnvironmentKey] = *json;
            else
                KESTROS_LOG(kestros::log::kWarning, "launch options for {} have no text form; launching without them",
                            bundleIdentifier());
        }
    }
    c.waitForDebugger = boolForStateSetting(kHDRSHLStateSettingWaitForDebugger);
    c.disableASLR = boolForStateSetting(kHDRSHLStateSettingDisableASLR);
    c.watchdogExtension = watchdogExtension_;
    int64_t intent = launchIntent();
    // An extension set on the record is kept if it is positive; 600 is filled in for intent 1 when
    // there is none.
    if (intent == 1 && watchdogExtension_ <= 0) c.watchdogExtension = 600;
    c.foreground = intent == 4;
    return c;
}

scene::ScenePtr HDRSHLApplication::mainScene() const {
    return scene::SceneManager::sharedInstance().sceneWithIdentifier(mainSceneID());
}

// ---- process ------------------------------------------------------------------------------------

void HDRSHLApplication::updateProcessState(const HDRSHLProcessState& state) {
    if (processState_ && *processState_ == state) return;
    Value info;
    if (processState_) info = Value::dictionary({{kHDRSHLNotificationKeyPreviousProcessState, processState_->value()}});
    // Stored before posting, so an observer that asks the record sees the new state and takes the
    // old one from the info.
    processState_ = state;
    post_(kHDRSHLApplicationProcessStateDidChange, info);
}

void HDRSHLApplication::processWillLaunch(const scene::ApplicationProcessPtr& process) {
    process_ = process;
    _setNewlyInstalled(false);
}

// Records a finished launch. A null process is accepted and gives a default state, which then
// counts as a launch in whatever mode that default's foreground field says.
void HDRSHLApplication::processDidLaunch(const scene::ApplicationProcessPtr& process) {
    clearActivationSettings();
    HDRSHLProcessState s;
    if (process) {
        s.pid = process->pid();
        s.running = process->isRunning();
        s.foreground = process->isForeground();
        s.suspended = process->taskState() == scene::ProcessTaskState::Suspended;
    }
    updateProcessState(s);
    // The frontmost mark follows how the process started. A background launch leaves it at No
    // until didActivateWithTransactionID sets it to Yes.
    setFlagForStateSetting(s.foreground ? kHDRSHLFlagYes : kHDRSHLFlagNo, kHDRSHLStateSettingFinishedLaunchingFrontmost);
    setFlagForStateSetting(kHDRSHLFlagNo, kHDRSHLStateSettingRelaunchAfterExiting);
    setBeingDebugged(process && process->isBeingDebugged());
    // A background launch is announced from here with the suspended key true. A foreground launch
    // is announced by didActivateWithTransactionID with false, so this test keeps a launch from
    // being announced twice.
    if (!s.foreground)
        post_(kHDRSHLPresentationDidLaunchNotification,
              Value::dictionary({{kHDRSHLNotificationKeyPresentationIdentifier, Value(presentationIdentifier())},
                                 {kHDRSHLNotificationKeyPresentationSuspended, Value(true)}}));
    kestros::notify::notify_post(fmt::format("{}-launched", bundleIdentifier_).c_str());
    // Reaching this point counts as success, so the relaunch limit applies to failures in a row,
    // not to failures over the record's lifetime.
    failedLaunchCount_ = 0;
    _setHasBeenLaunched();
}

// Takes the record back to "not running". First it judges the exit and removes saved data that may
// be stale, then it clears what belonged to the process. lastExitType_ and failedLaunchCount_ are
// kept on purpose of the later relaunch decision. Exit type 0 leaves the failure count and the
// saved data alone.
void HDRSHLApplication::didExitWithType(int32_t exitType, int64_t terminationReason) {
    process_.reset();
    lastExitType_ = exitType;
    if (exitType != 0) {
        // 8 bits that stop at the top: a wrap to 0 would make a crashing application relaunchable again.
        if (failedLaunchCount_ < 255) ++failedLaunchCount_;
        if (exitType == kHDRSHLExitTypeGracefulTermination) {
            // The system ended it on purpose: what it saved is stale, except for reason 6.
            if (terminationReason != 6) _deleteRestorationArchive();
        } else {
            // A crash may have come from what the last run left behind for the next launch.
            setDefaultValue(std::nullopt, kHDRSHLDefaultStatusBarStyleKey, presentationIdentifier());
            setDefaultValue(std::nullopt, kHDRSHLDefaultStatusBarHiddenKey, presentationIdentifier());
            // The launch image name is kept while a restoration archive exists, and is dropped
            // when there is nothing to restore. The archive itself is not deleted on this path.
            if (!_hasRestorationArchive()) setDefaultValue(std::nullopt, kLDDefaultPNGNameKey, presentationIdentifier());
        }
    }
    restorationCheckState_ = 0;
    showsProgress_ = 0;
    orientationEvents_ = false;
    idleReasons_.clear();
    alertSuppression_.clear();
    purgeBundleCaches();
    _dropTransientProcessAssertion();
    _dropPeriodicWakeProcessAssertion();
    // Disarms the wake timer as well, since the setter goes through _updateApplicationWakeTimers,
    // which invalidates the generation before looking at the date.
    setApplicationNextWakeDate(std::nullopt);
    orientationOverrideSet_ = false;
    clearStateSettings();
    // Reset directly, without a process state notification. It comes before the activation change,
    // so observers of that notification already find no process state.
    processState_.reset();
    _setActivationState(0);
    kestros::notify::notify_post(fmt::format("{}-exited", bundleIdentifier_).c_str());
}

// ---- activation ---------------------------------------------------------------------------------

const char* HDRSHLApplication::_stringForActivationState(int32_t s) {
    static const char* const names[] = {"NOT RUNNING",          "ACTIVATING",  "ACTIVATING_EVENTS_ONLY",
                                        "ACTIVATED",            "DEACTIVATING_EVENTS_ONLY",
                                        "DEACTIVATED_EVENTS_ONLY", "DEACTIVATING", "DEACTIVATED"};
    // Values outside 0 to 7 give null, and _setActivationState prints a placeholder for it in the
    // log.
    return s >= 0 && s <= 7 ? names[s] : nullptr;
}

// The one place here where the activation state changes. Setting the state it already has does
// nothing and keeps the transaction token; a real change discards the token, so an identifier is
// valid just for the phase it was given in.
void HDRSHLApplication::_setActivationState(int32_t state) {
    if (state == activationState_) return;
    activationState_ = state;
    activationToken_ = 0;
    const char* name = _stringForActivationState(state);
    HDRSHLWorkspaceLog("Activation state changed for {}: {}", bundleIdentifier_, name ? name : "(null)");
    // hasBeenFrontMost_ survives deactivation and is forgotten when the application stops running.
    if (state == 0) hasBeenFrontMost_ = false;
    if (state == 3) hasBeenFrontMost_ = true;
    post_(kHDRSHLApplicationActivationStateDidChange);
}

void HDRSHLApplication::logIgnoring_(const char* method) const {
    HDRSHLWorkspaceLog("{} {}; Ignoring unexpected ordering: currentActivationState={}", method, presentationIdentifier(),
                       _activationStateToString());
}

void HDRSHLApplication::willActivate() {
    const char* m = "-[HDRSHLApplication willActivate]";
    HDRSHLWorkspaceLog("{} {}", m, presentationIdentifier());
    // A stopped (0) or fully deactivated (7) application begins a full activation. One that lost
    // just its events (5) takes the shorter way through state 2. Any other state means an
    // activation or deactivation is still under way, or the application is already active.
    int32_t next;
    if (activationState_ == 0 || activationState_ == 7) next = 1;
    else if (activationState_ == 5) next = 2;
    else return logIgnoring_(m);
    // Temporary assertions from background resumes end here, because the activation takes over.
    // Their pending timers are cancelled in the same step.
    _dropPeriodicWakeProcessAssertion();
    _dropTransientProcessAssertion();
    _setActivationState(next);
    // Needs the activation settings still in place and comes before the notification, so observers
    // already find the new orientation recorded.
    _updateOrientationForActivationIfNecessary();
    post_(kHDRSHLPresentationWillActivateNotification,
          Value::dictionary({{kHDRSHLNotificationKeyPresentationIdentifier, Value(presentationIdentifier())},
                             {kHDRSHLNotificationKeyPresentationSuspended,
                              Value(boolForActivationSetting(kHDRSHLActivationSettingSuspended))}}));
}

// Must follow willActivate: the change of state there sets the token to 0, so an identifier given
// earlier would be lost. Outside an activation the call is ignored.
void HDRSHLApplication::setActivateTransactionID(uint64_t identifier) {
    if (!isActivating()) return;
    HDRSHLWorkspaceLog("{} {} {}", "-[HDRSHLApplication setActivateTransactionID:]", bundleIdentifier_, identifier);
    activationToken_ = identifier;
}

bool HDRSHLApplication::didActivateWithTransactionID(uint64_t identifier) {
    const char* m = "-[HDRSHLApplication didActivateWithTransactionID:]";
    HDRSHLWorkspaceLog("{} {}", m, presentationIdentifier());
    // Happens even if the call is then refused, so an address is not opened again by a later
    // activation. It also ends the effect of the URL scheme on the status bar.
    setObjectForActivationSetting(std::nullopt, kHDRSHLActivationSettingURL);
    if (!isActivating()) {
        logIgnoring_(m);
        return false;
    }
    // An answer for an older transaction leaves the state untouched, so the current activation can
    // still finish with its own identifier.
    if (identifier != activationToken_) return false;
    setFlagForStateSetting(kHDRSHLFlagYes, kHDRSHLStateSettingFinishedLaunchingFrontmost);
    setFlagForStateSetting(kHDRSHLFlagNo, kHDRSHLStateSettingRelaunchAfterExiting);
    // The settings belong to this one activation and are cleared before the state changes, so
    // observers of the change do not find the old ones.
    clearActivationSettings();
    _setActivationState(3);
    post_(kHDRSHLPresentationDidLaunchNotification,
          Value::dictionary({{kHDRSHLNotificationKeyPresentationIdentifier, Value(presentationIdentifier())},
                             {kHDRSHLNotificationKeyPresentationSuspended, Value(false)}}));
    if (systemProvisioning_) {
        // The check needs the token the server built for the application's own process: its pid
        // with the start time taken when the shell launched it (the pid version), so that a pid
        // reused since names nobody.
        std::optional<std::vector<uint32_t>> token;
        if (process_) {
            token = HDRSHLWorkspace::auditTokenForPID(process_->pid());
            (*token)[7] = static_cast<uint32_t>(process_->startTime());
        }
        validateSystemProvisioningEntitlements(token);
    }
    return true;
}

void HDRSHLApplication::didFailToActivate() {
    const char* m = "-[HDRSHLApplication didFailToActivate]";
    HDRSHLWorkspaceLog("{} {}", m, presentationIdentifier());
    // A failed activation ends as DEACTIVATED (7) even if the application had not been running
    // before. willActivate accepts 7, so another attempt can follow.
    if (isActivating()) _setActivationState(7);
    else logIgnoring_(m);
}

void HDRSHLApplication::willDeactivateForEventsOnly(bool eventsOnly) {
    const char* m = "-[HDRSHLApplication willDeactivateForEventsOnly:]";
    int32_t s = activationState_;
    // Repeated steps are refused, but a full deactivation may overtake an events-only one. From
    // state 5, eventsOnly false passes and leads to 6, while eventsOnly true is ignored.
    if (((s == 4 || s == 5) && eventsOnly) || s == 6 || s == 7) {
        HDRSHLWorkspaceLog("{} {}; Ignoring unexpected ordering: SEO={} from currentActivationState={}", m,
                           presentationIdentifier(), eventsOnly ? "YES" : "NO", _activationStateToString());
        return;
    }
    HDRSHLWorkspaceLog("{} {}; SEO: {}", m, presentationIdentifier(), eventsOnly ? "YES" : "NO");
    // Posted while the old activation state is still in place, so an observer that asks the record
    // sees what it is leaving.
    post_(kHDRSHLPresentationDidDeactivateNotification,
          Value::dictionary({{kHDRSHLNotificationKeyPresentationIdentifier, Value(presentationIdentifier())}}));
    // If the application is no longer running, there is nothing to deactivate and the state goes
    // straight to 0.
    _setActivationState(!running_ ? 0 : eventsOnly ? 4 : 6);
}

void HDRSHLApplication::didDeactivateForEventsOnly(bool eventsOnly) {
    const char* m = "-[HDRSHLApplication didDeactivateForEventsOnly:]";
    int32_t s = activationState_;
    // The kind must match the one announced: 6 is completed by a full deactivation and 4 by an
    // events-only one. State 0 is accepted too, since willDeactivateForEventsOnly may have gone
    // there, and the deactivation settings still need clearing.
    bool accepted = (s == 6 && !eventsOnly) || (s == 4 && eventsOnly) || s == 0;
    if (!accepted) {
        HDRSHLWorkspaceLog("{} {}; Ignoring unexpected ordering: SEO={} from currentActivationState={}", m,
                           presentationIdentifier(), eventsOnly ? "YES" : "NO", _activationStateToString());
        return;
    }
    HDRSHLWorkspaceLog("{} {}; SEO: {}", m, presentationIdentifier(), eventsOnly ? "YES" : "NO");
    if (!eventsOnly) setFlagForStateSetting(kHDRSHLFlagNo, kHDRSHLStateSettingFinishedLaunchingFrontmost);
    clearDeactivationSettings();
    _setActivationState(!running_ ? 0 : eventsOnly ? 5 : 7);
}

void HDRSHLApplication::didSuspend() {
    HDRSHLWorkspaceLog("{} {}", "-[HDRSHLApplication didSuspend]", presentationIdentifier());
    setFlagForStateSetting(kHDRSHLFlagNo, kHDRSHLStateSettingFinishedLaunchingFrontmost);
}

void HDRSHLApplication::willAnimateActivation() {
    HDRSHLWorkspaceLog("{} {}", "-[HDRSHLApplication willAnimateActivation]", presentationIdentifier());
}

void HDRSHLApplication::didAnimateActivation() {
    HDRSHLWorkspaceLog("{} {}", "-[HDRSHLApplication didAnimateActivation]", presentationIdentifier());
}

void HDRSHLApplication::willAnimateDeactivation(bool) {
    HDRSHLWorkspaceLog("{} {}", "-[HDRSHLApplication willAnimateDeactivation:]", presentationIdentifier());
}

void HDRSHLApplication::didAnimateDeactivation() {
    HDRSHLWorkspaceLog("{} {}", "-[HDRSHLApplication didAnimateDeactivation]", presentationIdentifier());
}

void HDRSHLApplication::pushActivationContext() { contextStack_.push_back(activationContext()); }

void HDRSHLApplication::popActivationContext() {
    if (contextStack_.empty()) {
        HDRSHLWorkspaceLog("Attempt to pop activation context stack when nothing was on the stack.");
        return;
    }
    // The popped entry is held in a local, so it stays alive while its settings are applied and
    // after it leaves the stack.
    auto top = contextStack_.back();
    setActivationContext(*top);
    contextStack_.pop_back();
}

// Moves the settings over into the record's own context instead of replacing it, so whoever holds
// context_ keeps seeing the live one.
void HDRSHLApplication::setActivationContext(const HDRSHLPresentationContext& c) {
    context_->setActivationSettings(c.activationSettings().get());
    context_->setDeactivationSettings(c.deactivationSettings().get());
}

// ---- resumes, timers, automatic launch ----------------------------------------------------------

std::string HDRSHLApplication::_transientIdentifier() const {
    std::string s = (transientType_ & 1) ? "Quit" : "";
    if (transientType_ & 2) s += (s.empty() ? "" : ", ") + std::string("ContentAvailable");
    return s;
}

// Keeps the process alive for a short while, 10 seconds for type 1 and 5 for type 2. Overlapping
// requests share one assertion and one deadline, and the later deadline wins. An assertion is
// created just while the application runs, but the type bit and timer are set in either case.
void HDRSHLApplication::_transientResumeForType(int type) {
    transientType_ |= type;
    double duration = type == 1 ? 10 : type == 2 ? 5 : 0;
    if (running_) {
        if (transientAssertion_) {
            // Renamed by replacing it: the server's assertion names are fixed at creation.
            auto renamed = scene::ProcessAssertion::create(bundleIdentifier_, 7, 10002, _transientIdentifier());
            // The replacement already exists when the old assertion ends, so the process is not
            // left without one in between.
            transientAssertion_->invalidate();
            transientAssertion_ = renamed;
        } else {
            transientAssertion_ = scene::ProcessAssertion::create(bundleIdentifier_, 7, 10002, _transientIdentifier());
        }
    }
    int64_t now = kestros::time::monotonicNanoseconds();
    int64_t wanted = now + seconds(duration).count();
    // A pending deadline that is late enough is kept. Type 1 at second 0 ends at 10; type 2 at
    // second 3 wants 8 and changes nothing, whereas type 2 at second 7 wants 12 and arms a new
    // timer.
    if (transientGeneration_ != 0 && transientFireNs_ >= wanted) return;
    bool rearm = transientGeneration_ != 0;
    transientFireNs_ = std::max(transientFireNs_, wanted);
    // The new number makes the earlier closure give up when it fires, since queued work is not
    // taken back from the main queue.
    uint64_t gen = ++transientGeneration_;
    (void)rearm;
    kestros::dispatch::Queue::main()->after(std::chrono::nanoseconds(transientFireNs_ - now),
                                            [weak = weak_from_this(), gen] {
                                                auto self = weak.lock();
                                                if (!self || self->transientGeneration_ != gen) return;
                                                self->_dropTransientProcessAssertion();
                                            });
}

// Returns the transient state to its start, including the type bits, so the next resume is named
// for its own reason alone.
void HDRSHLApplication::_dropTransientProcessAssertion() {
    if (transientAssertion_) transientAssertion_->invalidate();
    transientAssertion_.reset();
    transientGeneration_ = 0;
    transientFireNs_ = 0;
    transientType_ = 0;
}

// The first reason names the assertion and stays while it is held. Each further call renews the 10
// seconds by raising the generation, which makes the earlier timer void.
void HDRSHLApplication::_resumeForPeriodicWakeWithReason(const std::string& reason) {
    if (running_ && !periodicAssertion_) periodicAssertion_ = scene::ProcessAssertion::create(bundleIdentifier_, 7, 10003, reason);
    uint64_t gen = ++periodicGeneration_;
    kestros::dispatch::Queue::main()->after(std::chrono::seconds(10), [weak = weak_from_this(), gen] {
        auto self = weak.lock();
        if (!self || self->periodicGeneration_ != gen) return;
        self->_dropPeriodicWakeProcessAssertion();
    });
}

void HDRSHLApplication::_dropPeriodicWakeProcessAssertion() {
    if (!periodicAssertion_) return;
    periodicAssertion_->invalidate();
    periodicAssertion_.reset();
    ++periodicGeneration_;
}

// A date that has passed reads as none, though the member keeps it until the setter runs again.
std::optional<double> HDRSHLApplication::applicationNextWakeDate() const {
    if (nextWakeDate_ && *nextWakeDate_ <= kestros::time::wallSeconds()) return std::nullopt;
    return nextWakeDate_;
}

void HDRSHLApplication::setApplicationNextWakeDate(std::optional<double> date) {
    // A date that is not in the future is dropped, so asking for a wake in the past cancels the
    // wake instead of firing at once.
    if (date && *date <= kestros::time::wallSeconds()) date.reset();
    nextWakeDate_ = date;
    _updateApplicationWakeTimers();
}

void HDRSHLApplication::_updateApplicationWakeTimers() {
    // 0 means no timer is armed. Clearing it first voids the pending timer even when the function
    // then returns without arming another.
    wakeTimerGeneration_ = 0;
    if (!nextWakeDate_ || uninstalled_) return;
    // The counter is shared by the records and only grows, so a number is not handed out twice and
    // an old closure cannot match a newer timer. It has no lock, so the calls have to stay on one
    // thread; create posts to the main queue for its own.
    static uint64_t counter = 0;
    uint64_t gen = ++counter;
    wakeTimerGeneration_ = gen;
    // A date that slips into the past before arming gives a delay of 0 rather than a negative one.
    double delay = std::max(0.0, *nextWakeDate_ - kestros::time::wallSeconds());
    kestros::dispatch::Queue::main()->after(seconds(delay), [weak = weak_from_this(), gen] {
        auto self = weak.lock();
        if (!self || self->wakeTimerGeneration_ != gen) return;
        self->wakeTimerFired();
    });
}

void HDRSHLApplication::wakeTimerFired() {
    wakeTimerGeneration_ = 0;
    // The assertion is asked for before the activation, so an application that is already running
    // is held awake while the workspace deals with the request.
    _resumeForPeriodicWakeWithReason("Periodic Wake Timer Fired");
    HDRSHLMainWorkspace::sharedInstance()->activateApplicationIdempotent(shared_from_this());
}

void HDRSHLApplication::_setAutoLaunchForVoIP(bool v) {
    HDRSHLWorkspaceLog("{}egistering {} for VoIP automatic relaunch.", v ? "R" : "De-r", debugDescription());
    // Kept in the backed-up store so that the wish outlives the shell.
    storeBool(presentationIdentifier(), kAutoLaunchForVoIPKey, v);
}

// Both are needed: the application must declare the voip mode and the wish must be stored. A
// stored wish without the mode has no effect.
bool HDRSHLApplication::_shouldAutoLaunchForVoIP() const {
    return voipMode_ && storedBool(presentationIdentifier(), kAutoLaunchForVoIPKey).value_or(false);
}

bool HDRSHLApplication::_shouldAutoRelaunchForEA() const {
    return eaMode_ && HDRSHLWorkspace::isUsingExternalAccessory(this);
}

// Decides whether a dead application should be started unasked. VoIP and system provisioning
// applications qualify after an abnormal exit or at boot or install; accessory applications
// qualify after an abnormal exit of a type other than 2. A VoIP application that exited with 0 is
// started at boot but not right after that exit.
bool HDRSHLApplication::_shouldAutoLaunchOnBootOrInstall(bool bootOrInstall) const {
    if (running_ || pid() >= 0) return false;
    bool abnormal = lastExitType_ != 0;
    bool candidate = !uninstalled_ && (((_shouldAutoLaunchForVoIP() || systemProvisioning_) && (abnormal || bootOrInstall)) ||
                                       (abnormal && lastExitType_ != 2 && _shouldAutoRelaunchForEA()));
    if (!candidate) return false;
    // Stops a crash loop. A system application is given up at 10 failures in a row and any other
    // at 5; one successful launch sets the count back to 0.
    if (failedLaunchCount_ >= (system_ ? 10 : 5)) {
        kestros::log::message(kestros::log::kNotice, "Application '{}' has failed to launch too many times. Not relaunching.",
                              bundleIdentifier_);
        return false;
    }
    // Asked last, once the application is known to qualify. A held assertion, a running executable
    // or a shutdown in progress each prevent the launch.
    return !isAnyTerminationAssertionHeld() && !HDRSHLWorkspace::isAppExecutableRunning(this) &&
           !HDRSHLWorkspace::isRelaunchingRebootingOrShuttingDown();
}

void HDRSHLApplication::autoLaunchIfNecessaryOnBootOrInstall(bool bootOrInstall) {
    if (!_shouldAutoLaunchOnBootOrInstall(bootOrInstall)) return;
    // The decision is made now and the launch follows in a later turn of the main queue. The flag
    // is set just before activating, so that it belongs to this launch, and a record destroyed in
    // between is skipped.
    kestros::dispatch::Queue::main()->async([weak = weak_from_this(), bootOrInstall] {
        auto self = weak.lock();
        if (!self) return;
        self->setFlagForActivationSetting(bootOrInstall ? kHDRSHLFlagYes : kHDRSHLFlagNo,
                                          kHDRSHLActivationSettingFirstLaunchAfterBoot);
        HDRSHLMainWorkspace::sharedInstance()->activateApplicationSuspended(self);
    });
}

// ---- termination assertions ---------------------------------------------------------------------

void HDRSHLApplication::terminationAssertionAddedWithReason(int64_t reason) {
    // 8-bit counters that stop at their top instead of wrapping to "none held".
    if (terminationAssertions_ < 255) ++terminationAssertions_;
    // Reason 1 is counted twice, in the total and in the cache cleaning counter, as the
    // constructor does. The total alone decides whether a termination assertion is held.
    if (reason == 1 && terminationAssertionsForCacheCleaning_ < 255) ++terminationAssertionsForCacheCleaning_;
    _noteIconDataSourceDidChange();
}

void HDRSHLApplication::terminationAssertionRemovedWithReason(int64_t reason) {
    if (terminationAssertions_ > 0) --terminationAssertions_;
    if (reason == 1 && terminationAssertionsForCacheCleaning_ > 0) --terminationAssertionsForCacheCleaning_;
    _noteIconDataSourceDidChange();
    // The launch that was held back may go ahead when the last assertion is gone, and not before.
    // A VoIP application or one with launch options waiting is then activated; others stay as they
    // are.
    if (isAnyTerminationAssertionHeld()) return;
    bool launchOptions = flagForActivationSetting(kHDRSHLActivationSettingLaunchOptions) != kHDRSHLFlagNotSet ||
                         objectForActivationSetting(kHDRSHLActivationSettingLaunchOptions).has_value();
    if ((voipMode_ && _shouldAutoLaunchForVoIP()) || launchOptions)
        HDRSHLMainWorkspace::sharedInstance()->activateApplicationIdempotent(shared_from_this());
}

void HDRSHLApplication::_noteIconDataSourceDidChange() { post_(kHDRSHLApplicationIconDataSourceDidChange); }

void HDRSHLApplication::validateSystemProvisioningEntitlements(const std::optional<std::vector<uint32_t>>& auditToken) {
    if (!systemProvisioning_) return;
    // A missing token is treated like a missing entitlement, so an application whose process is
    // not known does not pass.
    if (auditToken && HDRSHLWorkspace::auditTokenHasEntitlement(*auditToken, "system-provisioning")) return;
    kestros::log::message(kestros::log::kErr, "'{}' entitlement not found for {}. Killing.", "system-provisioning",
                          bundleIdentifier_);
    // Cleared before the termination, so that _shouldAutoLaunchOnBootOrInstall does not bring the
    // application back on the strength of it, and a second validation returns at once.
    systemProvisioning_ = false;
    HDRSHLMainWorkspace::sharedInstance()->terminateApplication(shared_from_this(), 2, false,
                                                                "system provioning entitlement not found");
}

// ---- misc live state ----------------------------------------------------------------------------

void HDRSHLApplication::setShowsProgress(bool shows) {
    bool before = showsProgress();
    if (shows) ++showsProgress_;
    else if (showsProgress_ > 0) --showsProgress_;
    if (before != showsProgress()) post_(kHDRSHLApplicationShowsProgressChangedNotification);
}

void HDRSHLApplication::setBeingDebugged(bool debugged) {
    if (debugged == beingDebugged_) return;
    beingDebugged_ = debugged;
    post_(kHDRSHLApplicationDebugStateChangedNotification);
}

// Reasons form a set: disabling twice for the same reason is undone by one release, while
// different reasons must each be released. A call without a reason is ignored.
void HDRSHLApplication::setIdleTimerDisabled(bool disabled, const std::optional<std::string>& reason) {
    if (!reason) return;
    if (disabled) idleReasons_.insert(*reason);
    else idleReasons_.erase(*reason);
}

// One shared context between the caller's set and the section's own is enough to suppress the
// alert. An unknown section suppresses nothing.
bool HDRSHLApplication::shouldSuppressAlertForSuppressionContexts(const std::set<std::string>& contexts,
                                                                  const std::string& section) const {
    auto it = alertSuppression_.find(section);
    if (it == alertSuppression_.end()) return false;
    for (auto& c : contexts)
        if (it->second.count(c)) return true;
    return false;
}

bool HDRSHLApplication::isSticky() const {
    // The hook is optional; without it no application is sticky.
    auto& f = HDRSHLShellServices::shared().isViewSticky;
    return f && f(bundleIdentifier_);
}

void HDRSHLApplication::prepareForUninstallation() {
    // Set before anything else, because _updateApplicationWakeTimers and the relaunch decision
    // refuse to act once it is true. Clearing the generation also voids a timer that is already
    // pending.
    uninstalled_ = true;
    wakeTimerGeneration_ = 0;
    purgeBundleCaches();
}

bool HDRSHLApplication::newlyInstalled() const {
    if (system_ || internal_) return false;
    return storedBool(presentationIdentifier(), kIsNewlyInstalledKey).value_or(false);
}

// Remembers the first answer from the store, unlike newlyInstalled, which reads the store every
// time. Code that writes the key therefore has to update newlyInstalled_ as well.
bool HDRSHLApplication::_isNewlyInstalled() const {
    if (system_ || internal_) return false;
    if (!newlyInstalled_) newlyInstalled_ = storedBool(presentationIdentifier(), kIsNewlyInstalledKey).value_or(false);
    return *newlyInstalled_;
}

void HDRSHLApplication::_setNewlyInstalled(bool v) {
    if (v == _isNewlyInstalled()) return;
    storeBool(presentationIdentifier(), kIsNewlyInstalledKey, v);
    newlyInstalled_ = v;
}

void HDRSHLApplication::_setHasBeenLaunched() {
    if (!newlyInstalled()) return;
    // The store, the remembered value and then the notification: whoever redraws the icon on
    // hearing it finds the new answer in both places.
    storeBool(presentationIdentifier(), kIsNewlyInstalledKey, false);
    newlyInstalled_ = false;
    _noteIconDataSourceDidChange();
}

void HDRSHLApplication::noteBadgeSetLocally() {
    // Writes once; after that the stored true makes further calls free of writes.
    if (!badgeHasBeenSetLocally()) storeBool(presentationIdentifier(), kHasSetBadgeLocallyKey, true);
}

bool HDRSHLApplication::badgeHasBeenSetLocally() const {
    return storedBool(presentationIdentifier(), kHasSetBadgeLocallyKey).value_or(false);
}

// Opens the bundle on first use, under the lock it shares with purgeBundleCaches. A failed open is
// not remembered, so the next call tries again. Callers hold their own reference, so a purge does
// not pull the bundle away from them.
std::shared_ptr<kestros::bundle::Bundle> HDRSHLApplication::bundle() const {
    std::lock_guard lock(appBundleMutex_);
    if (!cachedBundle_ && !info_->bundlePath.empty()) {
        auto opened = kestros::bundle::Bundle::open(info_->bundlePath);
        if (opened.ok()) cachedBundle_ = *opened;
    }
    return cachedBundle_;
}

void HDRSHLApplication::purgeBundleCaches() {
    std::lock_guard lock(appBundleMutex_);
    cachedBundle_.reset();
}

std::optional<Value> HDRSHLApplication::_copyApplicationMetadata() const {
    if (info_->bundlePath.empty()) return std::nullopt;
    // The metadata lies beside the bundle, in the directory that contains it, not inside it. A
    // missing file or one that is not a dictionary gives nothing.
    auto r = kestros::plist::readFile(info_->bundlePath.parent_path() / "MelodelMetadata.plist");
    if (!r.ok() || !r->isDictionary()) return std::nullopt;
    return *r;
}

namespace {
std::atomic<int64_t> gGoToSafeModeAfterCount{3}, gMaxRelaunchCountSystem{10}, gMaxRelaunchCountUser{5};
}  // namespace

int64_t HDRSHLApplication::goToSafeModeAfterCount() { return gGoToSafeModeAfterCount; }
void HDRSHLApplication::setGoToSafeModeAfterCount(int64_t n) { gGoToSafeModeAfterCount = n; }
int64_t HDRSHLApplication::maxRelaunchCountSystem() { return gMaxRelaunchCountSystem; }
void HDRSHLApplication::setMaxRelaunchCountSystem(int64_t n) { gMaxRelaunchCountSystem = n; }
int64_t HDRSHLApplication::maxRelaunchCountUser() { return gMaxRelaunchCountUser; }
void HDRSHLApplication::setMaxRelaunchCountUser(int64_t n) { gMaxRelaunchCountUser = n; }

void HDRSHLApplication::purgeAllCaches() {
    purgeBundleCaches();
    if (!system_) {
        // Not rebuilt: only system applications keep genre names.
        folderNames_.clear();
        fallbackFolderName_.reset();
    }
}

void HDRSHLApplication::bulletinWithLocalNotificationShouldLaunch() {
    // The flag has to be set before the activation, which takes its settings from the record.
    setFlagForActivationSetting(kHDRSHLFlagYes, kHDRSHLActivationSettingLocalNotification);
    HDRSHLMainWorkspace::sharedInstance()->activateApplication(shared_from_this());
}

void HDRSHLApplication::bulletinWithLocalNotificationShouldLaunchSuspended() {
    // The suspended flag makes launchIntent return something other than 4 and keeps willActivate
    // from turning the screen, so the application is woken without coming to the front.
    setFlagForActivationSetting(kHDRSHLFlagYes, kHDRSHLActivationSettingSuspended);
    HDRSHLMainWorkspace::sharedInstance()->activateApplication(shared_from_this());
}
