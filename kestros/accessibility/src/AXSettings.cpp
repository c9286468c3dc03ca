/*
 * Gives typed access to the screen reader's settings and tells listeners when one changes. A
 * single table maps each AXSetting to its stored key, kind and default; the getters go through
 * read, which converts the stored value or falls back, and the setters go through write. Both a
 * local write and a change notification from the system lead to checkForChanges, which compares
 * the watched settings with lastSeen and queues the affected listeners on the main queue.
 * Impl::mutex guards the registrations and lastSeen, while Impl::checkMutex keeps whole checks
 * from overlapping.
 */
#include "kestros/accessibility/AXSettings.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <utility>

#include "kestros/accessibility/AXPreferences.h"
#include "kestros/accessibility/AccessibilityDomain.h"
#include "kestros/accessibility/SRLog.h"
#include "kestros/base/Assert.h"
#include "kestros/base/Singleton.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/notify/Notify.h"

namespace kestros::accessibility {

namespace {

// Selects the conversion that coerce applies to a stored value.
enum class Kind { Bool, Int, Float, Double, String, Dictionary, Array };

struct SettingInfo {
    AXSetting setting;
    // The name appears in log messages and AXSettingName; the key below is what the value is
    // stored under. The two often differ.
    const char* name;
    const char* key;
    Kind kind;
    // read returns this without passing it through coerce, so it must already have the type of
    // kind: readBool and readInt convert the result without testing it.
    plist::Value fallback;  // the default (null: none)
};

// Declared ahead because the table needs it, while its body uses the item list that is defined
// further down, outside the unnamed namespace.
plist::Value defaultRotorItems();

// The rows must stand in the order of the AXSetting enumeration, because infoOf uses the
// enumerator's number as an index. A new setting needs its row at the matching place, not just at
// the end.
const std::vector<SettingInfo>& settingTable() {
    // Built on first use and never deleted, so settings can still be read while static objects are
    // being destroyed.
    static const std::vector<SettingInfo>* table = new std::vector<SettingInfo>{
        {AXSetting::CompactVoiceEnabled, "CompactVoiceEnabled", "ScreenReaderCompactVoice", Kind::Bool, false},
        {AXSetting::SpeakCorrectionsEnabled, "SpeakCorrectionsEnabled", "ScreenReaderSpeakCorrections", Kind::Bool, true},
        {AXSetting::SpeakHintsEnabled, "SpeakHintsEnabled", "ScreenReaderSpeakHints", Kind::Bool, true},
        {AXSetting::PitchChangeEnabled, "PitchChangeEnabled", "ScreenReaderPitchChange", Kind::Bool, true},
        {AXSetting::SpeakNotificationsEnabled, "SpeakNotificationsEnabled", "ScreenReaderSpeakNotifications", Kind::Bool, true},
        {AXSetting::SpeakingRateInRotorEnabled, "SpeakingRateInRotorEnabled", "ScreenReaderSpeakingRateInRotor", Kind::Bool, true},
        {AXSetting::SoftwareTypingFeedback, "SoftwareTypingFeedback", "ScreenReaderSoftwareTypingFeedback", Kind::Int, int64_t{2}},
        {AXSetting::HardwareTypingFeedback, "HardwareTypingFeedback", "ScreenReaderHardwareTypingFeedback", Kind::Int, int64_t{2}},
        {AXSetting::BrailleGesturesTypingFeedback, "BrailleGesturesTypingFeedback", "ScreenReaderBrailleGesturesTypingFeedback", Kind::Int, int64_t{2}},
        {AXSetting::NavigateImagesOption, "NavigateImagesOption", "ScreenReaderNavigateImages", Kind::Int, int64_t{1}},
        {AXSetting::SpeakingRate, "SpeakingRate", "ScreenReaderSpeakingRate", Kind::Float, kAXRateNotSet},
        {AXSetting::SpeakingRateForLanguage, "SpeakingRateForLanguage", "ScreenReaderSpeakingRatesByLanguage", Kind::Dictionary, plist::Value::dictionary(std::vector<plist::Entry>{})},
        {AXSetting::BrailleTableIdentifier, "BrailleTableIdentifier", "ScreenReaderBrailleTable", Kind::String, ""},
        {AXSetting::AlwaysUseNemethForMath, "AlwaysUseNemethForMath", "ScreenReaderAlwaysUseNemeth", Kind::Bool, false},
        {AXSetting::ScreenReaderVolume, "ScreenReaderVolume", "ScreenReaderVolume", Kind::Float, 0.8f},
        {AXSetting::SoundEffectsEnabled, "SoundEffectsEnabled", "ScreenReaderSoundEffects", Kind::Bool, true},
        {AXSetting::AudioDuckingEnabled, "AudioDuckingEnabled", "ScreenReaderAudioDucking", Kind::Bool, false},
        {AXSetting::HearingAidOutputEnabled, "HearingAidOutputEnabled", "ScreenReaderHearingAidOutput", Kind::Bool, false},
        {AXSetting::CaptionPanelEnabled, "CaptionPanelEnabled", "ScreenReaderCaptionPanel", Kind::Bool, false},
        {AXSetting::DoubleTapInterval, "DoubleTapInterval", "ScreenReaderDoubleTapInterval", Kind::Double, kAXDoubleTapIntervalDefault},
        {AXSetting::HelpStyle, "HelpStyle", "ScreenReaderHelpStyle", Kind::Int, int64_t{0}},
        {AXSetting::NavigationDirectionMode, "NavigationDirectionMode", "ScreenReaderNavigationDirection", Kind::Int, int64_t{0}},
        {AXSetting::PhoneticsFeedback, "PhoneticsFeedback", "ScreenReaderPhoneticsFeedback", Kind::Int, int64_t{1}},
        {AXSetting::SpeakTimeOnWake, "SpeakTimeOnWake", "ScreenReaderSpeakTimeOnWake", Kind::Bool, false},
        {AXSetting::BrailleDisplayInputMode, "BrailleDisplayInputMode", "ScreenReaderBrailleInputMode", Kind::Int, int64_t{0}},
        {AXSetting::BluetoothBrailleDisplay, "BluetoothBrailleDisplay", "ScreenReaderBluetoothBrailleDisplay", Kind::String, plist::Value()},
        {AXSetting::BrailleStatusCellIndex, "BrailleStatusCellIndex", "ScreenReaderBrailleStatusCellIndex", Kind::Int, int64_t{0}},
        {AXSetting::SingleLetterQuickNav, "SingleLetterQuickNav", "ScreenReaderSingleLetterQuickNav", Kind::Bool, true},
        {AXSetting::KeyboardChangedByHandwriting, "KeyboardChangedByHandwriting", "ScreenReaderKeyboardChangedByHandwriting", Kind::Bool, false},
        {AXSetting::RotorItems, "RotorItems", "ScreenReaderRotorItems", Kind::Array, defaultRotorItems()},
        {AXSetting::DefaultDialect, "DefaultDialect", "ScreenReaderDefaultDialect", Kind::String, plist::Value()},
        {AXSetting::CrownNavigationEnabled, "CrownNavigationEnabled", "ScreenReaderCrownNavigation", Kind::Bool, false},
        {AXSetting::GuidedAccessAvailability, "GuidedAccessAvailability", "GuidedAccessAvailability", Kind::Int, int64_t{0}},
        {AXSetting::UsageConfirmed, "UsageConfirmed", kAXUsageConfirmedKey, Kind::Bool, false},
        {AXSetting::ScreenCurtain, "ScreenCurtain", kAXScreenCurtainKey, Kind::Bool, false},
        {AXSetting::TypingMode, "TypingMode", kAXTypingModeKey, Kind::Int, int64_t{0}},
        {AXSetting::LanguageRotorItems, "LanguageRotorItems", kAXLanguageRotorKey, Kind::Array, plist::Value::array(std::vector<plist::Value>{})},
        {AXSetting::InspectorMode, "InspectorMode", kAXInspectorModeKey, Kind::Bool, false},
        {AXSetting::ScreenReaderEnabled, "ScreenReaderEnabled", kAXScreenReaderEnabledKey, Kind::Bool, false},
    };
    return *table;
}

const SettingInfo& infoOf(AXSetting s) {
    const auto& t = settingTable();
    // CompactVoiceEnabled is the first row, so its enumerator must have the value 0. The assertion
    // below catches a row that has slipped out of place, which would otherwise give one setting
    // the key and default of another.
    const SettingInfo& found = t[static_cast<size_t>(s)];
    KESTROS_ASSERT(found.setting == s);  // the table follows the enumeration
    return found;
}

// A stored value read as the setting's kind; none when it cannot be.
std::optional<plist::Value> coerce(const plist::Value& v, Kind kind) {
    // A case whose conversion fails breaks out of the switch and ends at the nullopt below; none
    // of them substitutes a default, since that is left to read.
    switch (kind) {
        case Kind::Bool:
            if (auto b = boolValue(v)) return plist::Value(*b);
            break;
        case Kind::Int:
            if (auto n = integerValue(v)) return plist::Value(*n);
            break;
        case Kind::Float:
            // Narrowed to float, the precision in which the float setters store their values.
            if (auto d = doubleValue(v)) return plist::Value(static_cast<float>(*d));
            break;
        case Kind::Double:
            if (auto d = doubleValue(v)) return plist::Value(*d);
            break;
        case Kind::String:
            // Strings, dictionaries and arrays are only checked, not converted: a number stored
            // under a string setting counts as unusable.
            if (v.isString()) return v;
            break;
        case Kind::Dictionary:
            if (v.isDictionary()) return v;
            break;
        case Kind::Array:
            if (v.isArray()) return v;
            break;
    }
    return std::nullopt;
}

// Has three outcomes: the converted value, the default when nothing is stored, and the default
// with a log entry when the stored value does not fit the kind. In the last case the stored value
// is left as it is.
plist::Value read(AXSetting s) {
    const SettingInfo& info = infoOf(s);
    if (auto stored = copyAccessibilityValue(info.key)) {
        if (auto v = coerce(*stored, info.kind)) return *v;
        SR_LOG(kSRLogSettings, 2, "AX: setting {} holds {}, read as its default", info.name, stored->description());
    }
    return info.fallback;
}

void write(AXSetting s, std::optional<plist::Value> v);

}  // namespace

const char* const kAXDefaultRotorItems[] = {
    "header", "link", "form element", "table start", "list start", "visited link", "non-visited link", "image",
    "static text", "landmark", "button", "text field", "internal link", "search field", "characters", "words",
    "lines", "speaking rate", "volume", "languages",
};
// Computed from the array, so adding an item to the list needs no second change.
const size_t kAXDefaultRotorItemCount = sizeof(kAXDefaultRotorItems) / sizeof(kAXDefaultRotorItems[0]);

namespace {

// Each name becomes a dictionary with RotorItem and Enabled, the shape that rotorItemEnabled looks
// for. All 20 default items start enabled.
plist::Value defaultRotorItems() {
    std::vector<plist::Value> items;
    for (size_t i = 0; i < kAXDefaultRotorItemCount; ++i)
        items.push_back(plist::Value::dictionary({{"RotorItem", plist::Value(kAXDefaultRotorItems[i])},
                                                  {"Enabled", plist::Value(true)}}));
    return plist::Value::array(std::move(items));
}

}  // namespace

const char* AXSettingKey(AXSetting setting) { return infoOf(setting).key; }
const char* AXSettingName(AXSetting setting) { return infoOf(setting).name; }

// The result follows the table and therefore the enumeration order.
std::vector<AXSetting> AXAllSettings() {
    std::vector<AXSetting> out;
    for (const auto& s : settingTable()) out.push_back(s.setting);
    return out;
}

struct AXSettings::Impl {
    struct Registration {
        AXSetting setting;
        // Only compared with the argument of removeListeners and never dereferenced, so it may be
        // any address that identifies the registrant.
        const void* owner;
        // Shared so that a call already queued on the main queue owns the function it will run,
        // even if the registration is erased in the meantime.
        std::shared_ptr<Listener> listener;
    };
    std::mutex checkMutex;  // taken before mutex, never inside it
    std::mutex mutex;
    // Keyed by token. Tokens only grow, so walking the map visits listeners in the order of their
    // registration.
    std::map<uint64_t, Registration> listeners;
    std::map<AXSetting, plist::Value> lastSeen;  // of the settings that have listeners
    // Starts at 1 because registerListener returns 0 for a registration it refuses.
    uint64_t nextToken = 1;
    // Holds only tokens of registrations that succeeded, which are the ones stopObserving has to
    // cancel.
    std::vector<int> notifyTokens;
    bool observing = false;

    void startObserving();
    void stopObserving();
};

void AXSettings::Impl::startObserving() {
    // Under the lock (observing is set once).
    if (observing) return;
    observing = true;
    // The wearer's file (any process, `defaults write` included) and the device's switch.
    std::string domainChanged = accessibilityDomainChangedNotification();
    // Each name is registered on its own, so a failure for one is logged and the other can still
    // be observed.
    for (const std::string& name : {domainChanged, std::string(kAXScreenReaderEnabledNotification)}) {
        int token = notify::NOTIFY_TOKEN_INVALID;
        if (notify::notify_register_dispatch(name.c_str(), &token, dispatch::Queue::main(),
                                             [](int) { AXSettings::shared().checkForChanges(); }) ==
            notify::NOTIFY_STATUS_OK)
            notifyTokens.push_back(token);
        else
            SRLog(kSRLogSettings, 0, "AX: cannot observe {}", name);
    }
}

// The caller holds the mutex, as with startObserving. Clearing observing lets the next
// registerListener subscribe again.
void AXSettings::Impl::stopObserving() {
    for (int t : notifyTokens) notify::notify_cancel(t);
    notifyTokens.clear();
    observing = false;
}

AXSettings::AXSettings() : impl_(std::make_unique<Impl>()) {}
AXSettings::~AXSettings() = default;

namespace {
// Lets resetForTests find an existing instance without calling shared(), which would create one
// and start the relay.
std::atomic<AXSettings*> gShared{nullptr};
}  // namespace

AXSettings& AXSettings::shared() {
    // Never destroyed: listeners may be called from the main queue until the process ends.
    static AXSettings* s = [] {
        auto* made = new AXSettings;
        gShared.store(made);
        registerSingletonReset([] { AXSettings::resetForTests(); });
        return made;
    }();
    // Stands outside the one-time initialization so that the relay is started again after
    // AXPreferences::resetForTests has stopped it. While it is running, the call returns at once.
    AXPreferences::startInProcessRelay();
    return *s;
}

plist::Value AXSettings::value(AXSetting setting) const { return read(setting); }

namespace {

void write(AXSetting s, std::optional<plist::Value> v) {
    const SettingInfo& info = infoOf(s);
    // If the store refuses the value, nothing has changed here and the check for listeners is
    // skipped. An empty optional is passed on as it is; the setters use it for "no value".
    if (!setAccessibilityValue(info.key, std::move(v))) return;
    // Listeners of this process hear at once; the change notification then finds nothing new.
    AXSettings::shared().checkForChanges();
}

bool readBool(AXSetting s) { return read(s).boolValue(); }
// Stored integers are 64 bits wide and are narrowed here to the 32 bits that the getters return.
int32_t readInt(AXSetting s) { return static_cast<int32_t>(read(s).asInt64()); }

}  // namespace

// Defines one getter and setter pair per line. The third argument is the bare enumerator name and
// must belong to a row of Kind::Bool, since the getter reads the result as a boolean.
#define AX_BOOL(getter, setter, setting)                                            \
    bool AXSettings::getter() const { return readBool(AXSetting::setting); }        \
    void AXSettings::setter(bool on) { write(AXSetting::setting, plist::Value(on)); }
// The same for rows of Kind::Int. The setter widens to 64 bits before storing and applies no range
// check of its own.
#define AX_INT(getter, setter, setting)                                             \
    int32_t AXSettings::getter() const { return readInt(AXSetting::setting); }      \
    void AXSettings::setter(int32_t v) { write(AXSetting::setting, plist::Value(static_cast<int64_t>(v))); }

AX_BOOL(compactVoiceEnabled, setCompactVoiceEnabled, CompactVoiceEnabled)
AX_BOOL(speakCorrectionsEnabled, setSpeakCorrectionsEnabled, SpeakCorrectionsEnabled)
AX_BOOL(speakHintsEnabled, setSpeakHintsEnabled, SpeakHintsEnabled)
AX_BOOL(pitchChangeEnabled, setPitchChangeEnabled, PitchChangeEnabled)
AX_BOOL(speakNotificationsEnabled, setSpeakNotificationsEnabled, SpeakNotificationsEnabled)
AX_BOOL(speakingRateInRotorEnabled, setSpeakingRateInRotorEnabled, SpeakingRateInRotorEnabled)
AX_BOOL(alwaysUseNemethForMath, setAlwaysUseNemethForMath, AlwaysUseNemethForMath)
AX_BOOL(soundEffectsEnabled, setSoundEffectsEnabled, SoundEffectsEnabled)
AX_BOOL(audioDuckingEnabled, setAudioDuckingEnabled, AudioDuckingEnabled)
AX_BOOL(hearingAidOutputEnabled, setHearingAidOutputEnabled, HearingAidOutputEnabled)
AX_BOOL(captionPanelEnabled, setCaptionPanelEnabled, CaptionPanelEnabled)
AX_BOOL(speakTimeOnWake, setSpeakTimeOnWake, SpeakTimeOnWake)
AX_BOOL(singleLetterQuickNav, setSingleLetterQuickNav, SingleLetterQuickNav)
AX_BOOL(keyboardChangedByHandwriting, setKeyboardChangedByHandwriting, KeyboardChangedByHandwriting)
AX_BOOL(crownNavigationEnabled, setCrownNavigationEnabled, CrownNavigationEnabled)
AX_INT(softwareTypingFeedback, setSoftwareTypingFeedback, SoftwareTypingFeedback)
AX_INT(hardwareTypingFeedback, setHardwareTypingFeedback, HardwareTypingFeedback)
AX_INT(brailleGesturesTypingFeedback, setBrailleGesturesTypingFeedback, BrailleGesturesTypingFeedback)
AX_INT(navigateImagesOption, setNavigateImagesOption, NavigateImagesOption)
AX_INT(helpStyle, setHelpStyle, HelpStyle)
AX_INT(navigationDirectionMode, setNavigationDirectionMode, NavigationDirectionMode)
AX_INT(phoneticsFeedback, setPhoneticsFeedback, PhoneticsFeedback)
AX_INT(brailleDisplayInputMode, setBrailleDisplayInputMode, BrailleDisplayInputMode)
AX_INT(brailleStatusCellIndex, setBrailleStatusCellIndex, BrailleStatusCellIndex)
AX_INT(guidedAccessAvailability, setGuidedAccessAvailability, GuidedAccessAvailability)

#undef AX_BOOL
#undef AX_INT

float AXSettings::screenReaderVolume() const {
    // Clamped on reading as well as on writing, because the stored number may have been written by
    // something other than the setter below. A stored 1.5 is returned as 1.0.
    return std::clamp(static_cast<float>(read(AXSetting::ScreenReaderVolume).asDouble()), 0.0f, 1.0f);
}

void AXSettings::setScreenReaderVolume(float v) {
    // A finite number goes to the nearest bound, so 1.7 becomes 1.0. An infinity or NaN becomes 0,
    // because clamping alone would turn positive infinity into full volume.
    float clamped = std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f;
    // NaN compares unequal to everything, so this line reports it too.
    if (clamped != v) SRLog(kSRLogSettings, 1, "AX: screen reader volume {} clamped to {}", v, clamped);
    write(AXSetting::ScreenReaderVolume, plist::Value(clamped));
}

// The marker itself gives a difference of 0 and counts as not set. A rate of 0.5 differs from it
// hugely and is set. An infinite rate passes the first test as well, which is why finiteness is
// tested separately.
bool AXSettings::rateIsSet(float rate) { return std::fabs(rate - kAXRateNotSet) >= 1.1920929e-07f && std::isfinite(rate); }

float AXSettings::speakingRate() const { return static_cast<float>(read(AXSetting::SpeakingRate).asDouble()); }

namespace {

// Rates run from 0 to 1; FLT_MAX stands for "not set" and is kept as it is.
float clampedRate(float rate) {
    // Must come before the clamp, which would turn the marker into 1.0, the highest rate.
    if (rate == kAXRateNotSet) return rate;
    float clamped = std::clamp(rate, 0.0f, 1.0f);
    if (clamped != rate) SRLog(kSRLogSettings, 1, "AX: speaking rate {} clamped to {}", rate, clamped);
    return clamped;
}

}  // namespace

void AXSettings::setSpeakingRate(float rate) {
    // Tested before clampedRate, which would accept positive infinity as 1.0. A refused rate is
    // neither stored nor announced.
    if (!std::isfinite(rate)) {
        SRLog(kSRLogSettings, 1, "AX: speaking rate {} refused", rate);
        return;
    }
    rate = clampedRate(rate);
    // The marker is not stored as a number; the store is given an empty value in its place.
    if (rate == kAXRateNotSet)
        write(AXSetting::SpeakingRate, std::nullopt);
    else
        write(AXSetting::SpeakingRate, plist::Value(rate));
    // Posted after the write, so that a receiver who reads the rate again sees the result of this
    // call.
    notify::notify_post(kAXSpeakingRateNotification);
}

// Accepts "en-US" and "pt_BR" but refuses an empty string, "en US" and anything longer than 35
// characters. The language serves as a dictionary key for the rates, so both per-language methods
// check it first.
bool AXSettings::isValidLanguageCode(std::string_view language) {
    if (language.empty() || language.size() > 35) return false;
    for (char c : language) {
        // Explicit ASCII ranges keep the result independent of the locale, and each byte of a
        // non-ASCII UTF-8 character fails.
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

float AXSettings::speakingRateForLanguage(std::string_view language) const {
    // An invalid code gets the same answer as a language without a rate, so callers need only
    // rateIsSet to tell whether to use the result.
    if (!isValidLanguageCode(language)) return kAXRateNotSet;
    plist::Value rates = read(AXSetting::SpeakingRateForLanguage);
    // The language must match the stored key exactly: a rate kept under "en" is not found for
    // "en-US".
    auto r = rates.getDouble(language);
    return r ? static_cast<float>(*r) : kAXRateNotSet;
}

void AXSettings::setSpeakingRateForLanguage(float rate, std::string_view language) {
    if (!isValidLanguageCode(language)) {
        SRLog(kSRLogSettings, 1, "AX: speaking rate for language \"{}\" refused: not a language code", language);
        return;
    }
    if (!std::isfinite(rate)) {
        SRLog(kSRLogSettings, 1, "AX: speaking rate {} refused", rate);
        return;
    }
    rate = clampedRate(rate);
    // The rates of all languages live in one stored dictionary, so the whole of it is read,
    // altered and written back. With {"en": 0.5} stored, setting "de" to 1.4 clamps to 1.0 and
    // writes {"en": 0.5, "de": 1.0}.
    plist::Dictionary rates(read(AXSetting::SpeakingRateForLanguage));
    // "Not set" is expressed by the absence of the language, so its entry is removed and the other
    // languages keep theirs.
    if (rate == kAXRateNotSet)
        rates.remove(language);
    else
        rates.set(std::string(language), plist::Value(rate));
    write(AXSetting::SpeakingRateForLanguage, std::move(rates).freeze());
    notify::notify_post(kAXSpeakingRateNotification);
}

double AXSettings::doubleTapInterval() const {
    // The limits are applied again on reading, so a number stored by other means still comes back
    // within range.
    return std::clamp(read(AXSetting::DoubleTapInterval).asDouble(), kAXDoubleTapIntervalMinimum, kAXDoubleTapIntervalMaximum);
}

void AXSettings::setDoubleTapInterval(double seconds) {
    // An infinity or NaN has no sensible nearest bound, so it becomes the default, whereas a
    // finite number goes to the minimum or maximum.
    double clamped = std::isfinite(seconds) ? std::clamp(seconds, kAXDoubleTapIntervalMinimum, kAXDoubleTapIntervalMaximum)
                                            : kAXDoubleTapIntervalDefault;
    if (clamped != seconds) SRLog(kSRLogSettings, 1, "AX: double-tap interval {} clamped to {}", seconds, clamped);
    write(AXSetting::DoubleTapInterval, plist::Value(clamped));
}

std::string AXSettings::brailleTableIdentifier() const {
    plist::Value v = read(AXSetting::BrailleTableIdentifier);
    return v.isString() ? v.stringValue() : std::string();
}

void AXSettings::setBrailleTableIdentifier(const std::string& identifier) {
    write(AXSetting::BrailleTableIdentifier, plist::Value(identifier));
}

std::optional<std::string> AXSettings::bluetoothBrailleDisplay() const {
    plist::Value v = read(AXSetting::BluetoothBrailleDisplay);
    // The default for this setting is a null value, which is not a string, so "nothing stored"
    // comes out as an empty optional.
    return v.isString() ? std::optional<std::string>(v.stringValue()) : std::nullopt;
}

void AXSettings::setBluetoothBrailleDisplay(std::optional<std::string> display) {
    // An empty optional is passed on as such and not as an empty string, which keeps "no display"
    // apart from a display with an empty name.
    write(AXSetting::BluetoothBrailleDisplay, display ? std::optional<plist::Value>(plist::Value(*display)) : std::nullopt);
}

std::optional<std::string> AXSettings::defaultDialect() const {
    plist::Value v = read(AXSetting::DefaultDialect);
    // Works like bluetoothBrailleDisplay: the null default becomes an empty optional.
    return v.isString() ? std::optional<std::string>(v.stringValue()) : std::nullopt;
}

void AXSettings::setDefaultDialect(std::optional<std::string> dialect) {
    write(AXSetting::DefaultDialect, dialect ? std::optional<plist::Value>(plist::Value(*dialect)) : std::nullopt);
}

plist::Value AXSettings::rotorItems() const { return read(AXSetting::RotorItems); }

void AXSettings::setRotorItems(const plist::Value& items) {
    // Only the outer type is checked here. Entries that are not dictionaries are accepted, and
    // rotorItemEnabled passes over them.
    if (!items.isArray()) {
        SRLog(kSRLogSettings, 1, "AX: rotor items must be an array, not {}", items.description());
        return;
    }
    write(AXSetting::RotorItems, items);
}

bool AXSettings::rotorItemEnabled(std::string_view name) const {
    plist::Value items = rotorItems();
    for (const auto& item : items.elements()) {
        if (!item.isDictionary()) continue;
        // The first entry with this name decides, and later duplicates are not looked at. An entry
        // without a readable Enabled value counts as disabled, as does a name that is not in the
        // list.
        if (item.getString("RotorItem") == std::optional<std::string>(std::string(name)))
            return item.get("Enabled") && boolValue(*item.get("Enabled")).value_or(false);
    }
    return false;
}

uint64_t AXSettings::registerListener(AXSetting setting, const void* owner, Listener listener) {
    // An empty function could not be called later, so it is refused with token 0, which no
    // registration uses.
    if (!listener) return 0;
    // Read before the lock is taken. If the setting changes between here and the insertion below,
    // lastSeen starts with the older value and the next check reports the change.
    plist::Value current = read(setting);
    std::lock_guard l(impl_->mutex);
    uint64_t token = impl_->nextToken++;
    impl_->listeners.emplace(token, Impl::Registration{setting, owner, std::make_shared<Listener>(std::move(listener))});
    // try_emplace keeps a value that is already there. If an earlier listener's setting was last
    // seen as 1 and the store now holds 2, overwriting the 1 would hide from that listener a
    // change it has not been told about.
    impl_->lastSeen.try_emplace(setting, std::move(current));
    // Observation starts with the first listener; later calls return at once. It needs the mutex,
    // which is held here.
    impl_->startObserving();
    return token;
}

// Erases the registration only. The setting remains in lastSeen and is still compared on later
// checks, and a call that was already queued still runs. An unknown token, or 0, has no effect.
void AXSettings::removeListener(uint64_t token) {
    std::lock_guard l(impl_->mutex);
    impl_->listeners.erase(token);
}

// Removes the registrations of one owner for every setting, so an owner need not keep its tokens.
void AXSettings::removeListeners(const void* owner) {
    std::lock_guard l(impl_->mutex);
    std::erase_if(impl_->listeners, [owner](const auto& e) { return e.second.owner == owner; });
}

void AXSettings::checkForChanges() {
    // One check at a time: a slow reader must not put back a value that a later check saw replaced.
    std::lock_guard checking(impl_->checkMutex);
    // The settings are copied out so that the store can be read without holding the mutex, leaving
    // other threads free to register and remove listeners meanwhile.
    std::vector<AXSetting> watched;
    {
        std::lock_guard l(impl_->mutex);
        for (const auto& [s, v] : impl_->lastSeen) watched.push_back(s);
    }
    // Nothing has been watched yet, so a write from a process without listeners ends here and
    // spares the reads.
    if (watched.empty()) return;
    synchronizeAccessibilityDomain();
    std::vector<std::pair<AXSetting, plist::Value>> now;
    for (AXSetting s : watched) now.emplace_back(s, read(s));
    std::vector<std::shared_ptr<Listener>> toCall;
    {
        std::lock_guard l(impl_->mutex);
        for (auto& [s, v] : now) {
            auto it = impl_->lastSeen.find(s);
            // The entry may have vanished through resetForTests while the mutex was free. An equal
            // value ends the matter: with 0.8 last seen and 0.5 now stored, the first check
            // records 0.5 and queues the listeners, and a second notification for the same write
            // finds 0.5 and queues none.
            if (it == impl_->lastSeen.end() || it->second == v) continue;
            it->second = v;
            SR_LOG(kSRLogSettings, 3, "AX: setting {} is now {}", AXSettingName(s), v.description());
            // Listeners are collected here and queued after the mutex is released. Since they run
            // later from the main queue and not inside the check, a listener may call a setter
            // without meeting a lock held by this check.
            for (const auto& [token, r] : impl_->listeners)
                if (r.setting == s) toCall.push_back(r.listener);
        }
    }
    // Every listener runs on the main queue, whoever noticed the change.
    for (auto& listener : toCall) dispatch::Queue::main()->async([listener] { (*listener)(); });
}

void AXSettings::resetForTests() {
    // Without an instance there is nothing to reset, and none is created for the purpose.
    AXSettings* s = gShared.load();
    if (!s) return;
    // Held to the end because stopObserving changes state that the mutex guards. A check running
    // at the same time finds its entries gone from lastSeen and skips them.
    std::lock_guard l(s->impl_->mutex);
    // nextToken is not reset, so a token from before the reset cannot remove a listener registered
    // after it.
    s->impl_->listeners.clear();
    s->impl_->lastSeen.clear();
    s->impl_->stopObserving();
}

}  // namespace kestros::accessibility
