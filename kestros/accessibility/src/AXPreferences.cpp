/*
 * Reads and writes accessibility preferences and announces their changes to the system and inside
 * the process. Most setters go through writeAndAnnounce, which stores the value first and posts a
 * system notification only for a real change; the screen reader switch goes through the device
 * layer instead. startInProcessRelay records a baseline and subscribes on the main queue, after
 * which relayChanges compares three preferences with the values kept in Relay and posts an
 * in-process notification for each that differs. Relay::mutex guards those remembered values and
 * is released before anything is posted.
 */
#include "kestros/accessibility/AXPreferences.h"

#include <mutex>

#include "kestros/accessibility/AccessibilityDomain.h"
#include "kestros/accessibility/SRLog.h"
#include "kestros/base/Singleton.h"
#include "kestros/device/ScreenReader.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/notify/Notify.h"

namespace kestros::accessibility {

// string_view makes this a comparison of the texts, where plain char pointers would compare
// addresses. The relay subscribes under the AX name while the switch itself is set through the
// device layer, so both names must agree.
static_assert(std::string_view(kAXScreenReaderEnabledNotification) == device::kScreenReaderChangedNotification,
              "the screen reader switch has one notification");
static_assert(std::string_view(kAXScreenReaderEnabledKey) == device::kScreenReaderEnabledKey,
              "the screen reader switch has one key");

namespace {

// The fallback covers both a missing value and one that cannot be read as a boolean.
bool readBool(const char* key, bool fallback) {
    auto v = copyAccessibilityValue(key);
    return v ? boolValue(*v).value_or(fallback) : fallback;
}

// Writes the key and, when that changed its value, tells the system.
bool writeAndAnnounce(const char* key, plist::Value value, const char* notification) {
    auto old = copyAccessibilityValue(key);
    // An equal value counts as success without a write or a post. A missing value equals nothing:
    // storing false where no value exists is written and announced, although a getter with
    // fallback false already returned false.
    if (old && *old == value) return true;
    if (!setAccessibilityValue(key, value)) return false;
    // Posted after the write, so that an observer who reads the preference in response gets the
    // new value.
    notify::notify_post(notification);
    return true;
}

// The in-process relay: what each relayed preference was when last looked at.
struct Relay {
    std::mutex mutex;
    bool started = false;
    std::vector<int> tokens;
    // Empty means not looked at yet. An empty optional differs from both true and false, so
    // comparing before the baseline is recorded would report a change that never happened.
    std::optional<bool> screenReader, inspector;
    std::optional<int32_t> typingMode;
};

// Never deleted, so the reference stays valid for callbacks that arrive late in the life of the
// process.
Relay& relay() {
    static Relay* r = [] {
        auto* made = new Relay;
        registerSingletonReset([] { AXPreferences::resetForTests(); });
        return made;
    }();
    return *r;
}

// On the main queue: posts the in-process notification of each relayed value that changed.
void relayChanges() {
    // The preferences are read before the lock is taken, which keeps the locked part down to
    // comparing and storing.
    bool sr = AXPreferences::screenReaderEnabled();
    bool inspector = AXPreferences::inspectorModeEnabled();
    int32_t typing = AXPreferences::typingMode();
    std::vector<const char*> changed;
    {
        auto& r = relay();
        std::lock_guard l(r.mutex);
        // A callback queued before resetForTests may still run after it; it stops here instead of
        // comparing with cleared values.
        if (!r.started) return;
        // One change can arrive twice, through its named notification and through the domain's. If
        // typing mode goes from 0 to 1, the first call posts and stores 1, and the second finds 1
        // and posts nothing.
        if (r.screenReader != sr) changed.push_back(kAXScreenReaderEnabledNotification);
        if (r.inspector != inspector) changed.push_back(kAXInspectorModeNotification);
        if (r.typingMode != typing) changed.push_back(kAXTypingModeNotification);
        r.screenReader = sr;
        r.inspector = inspector;
        r.typingMode = typing;
    }
    // The lock is already released here, so code run by a post may call AXSettings::shared(),
    // which takes the same mutex through startInProcessRelay.
    for (const char* name : changed) {
        SR_LOG(kSRLogSettings, 3, "AX: {} changed", name);
        notify::NotificationCenter::defaultCenter().post(name);
    }
}

}  // namespace

bool AXPreferences::screenReaderEnabled() { return device::screenReaderEnabled(); }

bool AXPreferences::setScreenReaderEnabled(bool on) { return device::setScreenReaderEnabled(on); }

void AXPreferences::rereadScreenReaderPreference() { synchronizeAccessibilityDomain(); }

bool AXPreferences::screenReaderUsageConfirmed() { return readBool(kAXUsageConfirmedKey, false); }
bool AXPreferences::setScreenReaderUsageConfirmed(bool on) {
    return writeAndAnnounce(kAXUsageConfirmedKey, plist::Value(on), kAXScreenReaderUsageConfirmedNotification);
}

bool AXPreferences::applicationAccessibilityEnabled() { return readBool(kAXApplicationAccessibilityKey, false); }
bool AXPreferences::setApplicationAccessibilityEnabled(bool on) {
    return writeAndAnnounce(kAXApplicationAccessibilityKey, plist::Value(on), kAXApplicationAccessibilityNotification);
}
bool AXPreferences::canDisableApplicationAccessibility() {
    // The screen reader is the only assistive service on this device that needs application
    // accessibility; while it is on, switching it off would leave it blind.
    return !screenReaderEnabled();
}

bool AXPreferences::screenCurtainEnabled() { return readBool(kAXScreenCurtainKey, false); }
bool AXPreferences::setScreenCurtainEnabled(bool on) {
    return writeAndAnnounce(kAXScreenCurtainKey, plist::Value(on), kAXScreenCurtainNotification);
}

// A missing value, or one that is not an integer, reads as mode 0.
int32_t AXPreferences::typingMode() {
    auto v = copyAccessibilityValue(kAXTypingModeKey);
    auto n = v ? integerValue(*v) : std::nullopt;
    return n ? static_cast<int32_t>(*n) : 0;
}
bool AXPreferences::setTypingMode(int32_t mode) {
    return writeAndAnnounce(kAXTypingModeKey, plist::Value(static_cast<int64_t>(mode)), kAXTypingModeNotification);
}

plist::Value AXPreferences::languageRotorItems() {
    auto v = copyAccessibilityValue(kAXLanguageRotorKey);
    // Callers get an array in every case, empty when nothing usable is stored, and can walk it
    // without a type check.
    return v && v->isArray() ? *v : plist::Value::array(std::vector<plist::Value>{});
}
bool AXPreferences::setLanguageRotorItems(const plist::Value& items) {
    if (!items.isArray()) {
        SRLog(kSRLogSettings, 1, "AX: language rotor items must be an array, not {}", items.description());
        return false;
    }
    return writeAndAnnounce(kAXLanguageRotorKey, items, kAXLanguageRotorNotification);
}

bool AXPreferences::inspectorModeEnabled() { return readBool(kAXInspectorModeKey, false); }
bool AXPreferences::setInspectorModeEnabled(bool on) {
    return writeAndAnnounce(kAXInspectorModeKey, plist::Value(on), kAXInspectorModeNotification);
}

bool AXPreferences::enabledThroughAccessory() { return readBool(kAXEnabledThroughAccessoryKey, false); }
bool AXPreferences::setEnabledThroughAccessory(bool on) {
    return writeAndAnnounce(kAXEnabledThroughAccessoryKey, plist::Value(on), kAXEnabledThroughAccessoryNotification);
}

// Unlike the other switches, this one keeps "no usable value stored" apart from "off" and leaves
// the default to the caller.
std::optional<bool> AXPreferences::mediaSyncEnabled() {
    auto v = copyAccessibilityValue(kAXMediaSyncEnabledKey);
    return v ? boolValue(*v) : std::nullopt;
}
bool AXPreferences::setMediaSyncEnabled(bool on) {
    return writeAndAnnounce(kAXMediaSyncEnabledKey, plist::Value(on), kAXMediaSyncEnabledNotification);
}

bool AXPreferences::accessibilityEnabled() { return readBool(kAccessibilityEnabledKey, false); }
bool AXPreferences::setAccessibilityEnabled(bool on) {
    return writeAndAnnounce(kAccessibilityEnabledKey, plist::Value(on), kAXAccessibilityEnabledNotification);
}

void AXPreferences::startInProcessRelay() {
    auto& r = relay();
    {
        std::lock_guard l(r.mutex);
        // Makes repeated calls cheap and harmless; AXSettings::shared() calls this each time it is
        // used.
        if (r.started) return;
        r.started = true;
        r.screenReader = device::screenReaderEnabled();
    }
    bool inspector = inspectorModeEnabled();
    int32_t typing = typingMode();
    {
        // The baseline must be complete before the registrations below, or the first notification
        // would find empty values and report them as changes.
        std::lock_guard l(r.mutex);
        r.inspector = inspector;
        r.typingMode = typing;
    }
    // The named notifications come from the setters here and from other processes' setters; the
    // domain's own change notification also covers a plain `defaults write`.
    std::vector<int> tokens;
    // Kept in a named string because the loop uses its c_str(); a temporary would be gone before
    // the name is used.
    std::string domainChanged = accessibilityDomainChangedNotification();
    for (const char* name : {kAXScreenReaderEnabledNotification, kAXInspectorModeNotification,
                             kAXTypingModeNotification, domainChanged.c_str()}) {
        int token = notify::NOTIFY_TOKEN_INVALID;
        if (notify::notify_register_dispatch(name, &token, dispatch::Queue::main(), [](int) { relayChanges(); }) ==
            notify::NOTIFY_STATUS_OK)
            tokens.push_back(token);
        else
            SRLog(kSRLogSettings, 0, "AX: cannot observe {}", name);
    }
    // Tokens are collected locally and stored at the end, so the mutex is not held while
    // registering.
    std::lock_guard l(r.mutex);
    r.tokens.insert(r.tokens.end(), tokens.begin(), tokens.end());
}

void AXPreferences::resetForTests() {
    std::vector<int> tokens;
    {
        auto& r = relay();
        std::lock_guard l(r.mutex);
        // The tokens are taken out under the lock and cancelled after it is released. Clearing
        // started lets the next startInProcessRelay record a new baseline and subscribe again.
        tokens.swap(r.tokens);
        r.started = false;
        r.screenReader.reset();
        r.inspector.reset();
        r.typingMode.reset();
    }
    for (int t : tokens) notify::notify_cancel(t);
}

}  // namespace kestros::accessibility
