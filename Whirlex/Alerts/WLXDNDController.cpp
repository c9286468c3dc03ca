/*
 * Mirrors the board's quiet mode and turns it into notices, a status bar item and answers on
 * whether an alert may sound. didCreate wires the inputs: board observer, settings gateway, cover
 * gesture and a system-wide notification. Quiet-mode reports pass through setDoNotDisturbActive to
 * _noteDNDChangedIfNecessary, which drops repeats. An emergency mute edits a copy of the active
 * overrides and sends it to the gateway; the quiet flag itself moves when the board reports back.
 * m_ guards the quiet-mode flags, mute identifier and overrides, and is released before outside
 * calls.
 */
#include "Whirlex/Alerts/WLXDNDController.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "Whirlex/Alerts/WLXAlertManager.h"
#include "Whirlex/Alerts/WLXAlertPlayerLogger.h"
#include "Whirlex/Launch/WLXStoreDemoSupport.h"
#include "kestros/base/Singleton.h"
#include "kestros/bundle/Locale.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/notify/Notify.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/time/Clock.h"
#include "kestros/ui/StatusBarServer.h"
#include "kestros/wlx/WLXLogging.h"
#include "kestros/wlx/WLXPI.h"

namespace whirlex {

namespace postrel = kestros::postrel;
namespace notify = kestros::notify;
using kestros::UUID;
namespace Cat = kestros::wlx::WLXLogCategory;

namespace {
std::mutex gQueryMutex;
WLXDNDController::OverrideQuery& overrideQuery() {
    static auto* q = new WLXDNDController::OverrideQuery;
    return *q;
}
// Installed with the bulletin alert provider, so they go with it.
WLXDNDController::IdentifierQuery& identifierQuery() {
    static auto* q = [] {
        auto* made = new WLXDNDController::IdentifierQuery;
        // The reset empties the slot but keeps the allocation, so references to it stay valid. It
        // takes gQueryMutex itself and must not run with that mutex held.
        kestros::registerSingletonReset([made] {
            std::lock_guard l(gQueryMutex);
            *made = nullptr;
        });
        return made;
    }();
    return *q;
}

// The short date style with the full time style, as the current locale writes them.
std::string formatShortDateFullTime(double absolute) {
    // Rounding down keeps times before 1970 in the right second: -0.5 becomes -1, not 0.
    auto unix = int64_t(std::floor(kestros::time::unixFromAbsoluteTime(absolute)));
    auto t = kestros::time::localTime(unix);
    auto locale = kestros::bundle::currentLocaleIdentifier();
    // Template j asks for the locale's preferred hour format; an a in the pattern is the AM/PM
    // marker and so means a 12-hour clock.
    bool twelveHour = kestros::bundle::dateFormatFromTemplate("j", locale).find('a') != std::string::npos;
    int offset = t.utcOffsetSeconds;
    // The sign is written apart and the digits come from the absolute value: -12600 s gives 12600
    // / 3600 = 3 and 12600 % 3600 / 60 = 30, so GMT-03:30.
    std::string zone = offset == 0 ? "GMT"
                                   : fmt::format("GMT{}{:02}:{:02}", offset < 0 ? '-' : '+', std::abs(offset) / 3600,
                                                 std::abs(offset) % 3600 / 60);
    // The clock style also picks the date order, month first or day first. Hours 0 and 12 both
    // print as 12, told apart by AM and PM.
    if (twelveHour)
        return fmt::format("{}/{}/{:02}, {}:{:02}:{:02} {} {}", t.month, t.day, t.year % 100,
                           t.hour % 12 == 0 ? 12 : t.hour % 12, t.minute, t.second, t.hour < 12 ? "AM" : "PM", zone);
    return fmt::format("{:02}/{:02}/{:04}, {:02}:{:02}:{:02} {}", t.day, t.month, t.year, t.hour, t.minute, t.second, zone);
}
}  // namespace

void WLXDNDController::setBulletinOverrideQuery(OverrideQuery query) {
    std::lock_guard l(gQueryMutex);
    overrideQuery() = std::move(query);
}

void WLXDNDController::setBulletinIdentifierQuery(IdentifierQuery query) {
    std::lock_guard l(gQueryMutex);
    identifierQuery() = std::move(query);
}

WLXDNDController::~WLXDNDController() {
    if (gestureToken_.valid()) kestros::wlx::WLXPIWeakNotificationCenter::defaultCenter().removeObserver(gestureToken_);
    if (emergencyMuteToken_ != -1) notify::notify_cancel(emergencyMuteToken_);
    if (notifyToken_ != -1) notify::notify_cancel(notifyToken_);
}

// Needs an owning shared_ptr, because shared_from_this and weak_from_this do, so this wiring
// cannot sit in the constructor.
void WLXDNDController::didCreate() {
    // Cleared before the observer is added: the first report arrives at once and has to be
    // announced even when it says inactive.
    hasNotifiedAtLeastOnce_ = false;
    _readDefaultTimeouts();
    // Restores the identifier of a mute from an earlier run, so that the next mute can replace it.
    // Written directly, because the setter would save the same text again.
    if (auto text = kestros::prefs::UserDefaults::standard().stringForKey(kWLXEmergencyMuteIntervalIDKey))
        emergencyMuteIntervalID_ = UUID::parse(*text);
    observer_ = std::make_shared<postrel::PSTObserver>();
    observer_->setDelegate(std::weak_ptr<postrel::PSTObserverDelegate>(shared_from_this()));
    observer_->setObserverFeed(kWLXDNDObserverFeed);
    // The board reports its quiet mode to the observer from now on, the first time at once.
    postrel::PSTBehaviorOverrideBoard::shared().addQuietModeObserver(observer_);
    _setupGestureRecognitionSystem();
    setUpSettingsGateway();
    std::weak_ptr<WLXDNDController> weak = weak_from_this();
    notify::notify_register_dispatch(kWLXDNDEmergencyMuteNotification, &emergencyMuteToken_,
                                     kestros::dispatch::Queue::main(), [weak](int) {
                                         auto self = weak.lock();
                                         if (!self) return;
                                         WLXLOG(Cat::kDND, 5, "Scheduling emergency mute for kernix notification");
                                         self->scheduleEmergencyMute();
                                     });
    WLXAlertSoundPolicyManager::addSourceOnceCreated(std::weak_ptr<WLXAlertSoundPolicySource>(shared_from_this()));
    // This token serves to set the ringer state. After a failure it is -1, which makes the cover
    // gesture do nothing.
    if (notify::notify_register_check(kWLXRingerStateNotification, &notifyToken_) != notify::NOTIFY_STATUS_OK) {
        notifyToken_ = -1;
        WLXLOG(Cat::kDND, 3, "notify_register_check() failed");
    }
}

void WLXDNDController::_readDefaultTimeouts() {
    double t = kestros::prefs::UserDefaults::standard().doubleForKey(kWLXEmergencyMuteTimeoutKey);
    // A value that is not above zero falls back to 3600 s. It is read at creation, so a later
    // change to the preference does not reach this controller.
    emergencyMuteTimeOut_ = t > 0 ? t : kWLXDefaultEmergencyMuteTimeout;
}

void WLXDNDController::_setupGestureRecognitionSystem() {
    // In demo mode gestureToken_ stays invalid: the cover gesture does not mute, and
    // isGestureDelegate reports false.
    if (WLXStoreDemoSupport::sharedInstance()->isRunningInDemoMode()) return;
    // The cover gesture manager tells its recognitions through its notice.
    std::weak_ptr<WLXDNDController> weak = weak_from_this();
    gestureToken_ = kestros::wlx::WLXPIWeakNotificationCenter::defaultCenter().addObserver<WLXDNDController>(
        weak, kWLXDNDGestureDidRecognizeNotification,
        [](WLXDNDController& self, const notify::Notification&) { self.gestureManagerDidRecognizeDNDGesture(); });
}

void WLXDNDController::setUpSettingsGateway() {
    gateway_ = postrel::PSTSettingsGateway::create(kestros::dispatch::Queue::main());
    std::weak_ptr<WLXDNDController> weak = weak_from_this();
    // The controller owns the gateway and the gateway keeps this handler, so a strong capture
    // would form a cycle. Each report replaces the stored list whole.
    gateway_->setBehaviorOverridesChangeHandler([weak](const std::vector<postrel::PSTBehaviorOverride>& overrides) {
        auto self = weak.lock();
        if (!self) return;
        WLXLOG(Cat::kDND, 6, "WLXDNDController overrides changed: {} override(s)", overrides.size());
        self->setActiveOverrides(overrides);
    });
}

bool WLXDNDController::doNotDisturbActive() const {
    std::lock_guard l(m_);
    return quietModeActive_;
}

void WLXDNDController::observerNoteAlertBehaviorOverridesChanged(postrel::PSTObserver&, bool quietModeActive) {
    setDoNotDisturbActive(quietModeActive);
}

void WLXDNDController::setDoNotDisturbActive(bool active) {
    {
        std::lock_guard l(m_);
        quietModeActive_ = active;
    }
    _noteDNDChangedIfNecessary();
}

void WLXDNDController::_noteDNDChangedIfNecessary() {
    bool state;
    {
        std::lock_guard l(m_);
        state = quietModeActive_;
        // previousNotifydState_ starts false, so without the second condition a first inactive
        // report would pass for a repeat and go unannounced. Comparing and recording happen under
        // one lock, so two threads with the same change announce it once.
        if (state == previousNotifydState_ && hasNotifiedAtLeastOnce_) return;
        hasNotifiedAtLeastOnce_ = true;
        previousNotifydState_ = state;
    }
    WLXLOG(Cat::kDND, 5, "Note Do Not Disturb status changed to {}", state ? "Active" : "Inactive");
    std::weak_ptr<WLXDNDController> weak = weak_from_this();
    // The block runs without m_ held, so an observer of the notice may call doNotDisturbActive. It
    // uses the state captured here, not the one current when it runs.
    kestros::dispatch::Queue::main()->async([weak, state] {
        auto self = weak.lock();
        if (!self) return;
        kestros::wlx::WLXPIWeakNotificationCenter::defaultCenter().post(kWLXDNDChangedNotification, self.get());
        auto& statusBar = kestros::ui::StatusBarServer::shared();
        if (state) statusBar.addStatusBarItem(kestros::ui::kStatusBarDoNotDisturbItem);
        else statusBar.removeStatusBarItem(kestros::ui::kStatusBarDoNotDisturbItem);
    });
}

unsigned WLXDNDController::allowedAudioFeedbackForAlertName(const std::string& alertName) {
    if (!doNotDisturbActive()) return kestros::ui::WUISAlertAudioFeedbackAll;
    WLXLOG(Cat::kDND, 5, "DND is active. No sound/haptic for alert:{}", alertName);
    return kestros::ui::WUISAlertAudioFeedbackNone;
}

unsigned WLXDNDController::allowedAudioFeedbackForAlertName(const std::string&, const WLXBulletinAlertItem* item) {
    if (!doNotDisturbActive()) return kestros::ui::WUISAlertAudioFeedbackAll;
    OverrideQuery query;
    IdentifierQuery identify;
    {
        // The queries are copied under the lock and called after it, so a query may itself install
        // another without a deadlock.
        std::lock_guard l(gQueryMutex);
        query = overrideQuery();
        identify = identifierQuery();
    }
    // A null item or a missing query counts as no bypass, and the alert stays silent.
    bool bypass = item && query && query(*item);
    std::string seedID = item && identify ? identify(*item) : std::string("(null)");
    WLXLOG(Cat::kDND, 5, "DND is active. shouldBypassDND={} for bulletin {}", bypass ? "YES" : "NO",
           fmt::ptr(static_cast<const void*>(item)));
    if (bypass) return kestros::ui::WUISAlertAudioFeedbackAll;
    WLXLOG(Cat::kDND, 5, "DND is active. No sound/haptic for bulletin alert {}", seedID);
    return kestros::ui::WUISAlertAudioFeedbackNone;
}

void WLXDNDController::gestureManagerDidRecognizeDNDGesture() {
    if (notifyToken_ == -1) return;
    WLXLOG(Cat::kDND, 5, "Cover gesture detected. Muting audio.");
    kestros::metrics::addValueForScalarKey(kWLXDNDGestureStatisticKey, 1);
    // The state is set before the post, because a client woken by the post may read it at once and
    // would otherwise see the old value.
    notify::notify_set_state(notifyToken_, 0);
    notify::notify_post(kWLXRingerStateNotification);
    nudge();
}

void WLXDNDController::nudge() { WLXAlertPlayerLogger::sharedInstance()->audioServicesPlaySystemSound(kWLXDNDNudgeSoundID); }

// Uses the timeout from the preferences; the other two entry points take the caller's.
void WLXDNDController::scheduleEmergencyMute() { _scheduleEmergencyMuteWithTimeout(emergencyMuteTimeOut_); }

std::optional<UUID> WLXDNDController::emergencyMuteIntervalID() const {
    std::lock_guard l(m_);
    return emergencyMuteIntervalID_;
}

void WLXDNDController::setEmergencyMuteIntervalID(std::optional<UUID> identifier) {
    {
        std::lock_guard l(m_);
        emergencyMuteIntervalID_ = identifier;
    }
    auto& defaults = kestros::prefs::UserDefaults::standard();
    if (identifier) defaults.setObject(kestros::plist::Value(identifier->string()), kWLXEmergencyMuteIntervalIDKey);
    else defaults.removeObject(kWLXEmergencyMuteIntervalIDKey);
    defaults.synchronize();
}

std::vector<postrel::PSTBehaviorOverride> WLXDNDController::activeOverrides() const {
    std::lock_guard l(m_);
    return activeOverrides_;
}

void WLXDNDController::setActiveOverrides(std::vector<postrel::PSTBehaviorOverride> overrides) {
    std::lock_guard l(m_);
    activeOverrides_ = std::move(overrides);
}

// One live interval is enough to keep the override. An interval that is no fixed period counts as
// live, and so does a fixed period with a transition still ahead of now. An override without
// intervals can go at once.
bool WLXDNDController::_isOverridePermanentlyInactive(const postrel::PSTBehaviorOverride& o, double now) {
    if (o.effectiveIntervals.empty()) return true;
    for (const auto& i : o.effectiveIntervals) {
        if (!i.isFixedPeriod()) return false;
        if (i.nextTransitionDateAfterDate(now) < postrel::kPSTDistantFuture) return false;
    }
    return true;
}

void WLXDNDController::_removeOverrideContainingIntervalWithIdentifier(const std::optional<UUID>& identifier,
                                                                       std::vector<postrel::PSTBehaviorOverride>& overrides) {
    if (!identifier) return;
    auto text = identifier->string();
    auto it = std::find_if(overrides.begin(), overrides.end(), [&](const postrel::PSTBehaviorOverride& o) {
        return std::any_of(o.effectiveIntervals.begin(), o.effectiveIntervals.end(), [&](const auto& i) {
            // Comparing parsed values keeps a difference in letter case from hiding a match; an
            // identifier that is no UUID is compared as text.
            auto parsed = UUID::parse(i.identifier);
            return parsed ? *parsed == *identifier : i.identifier == text;
        });
    });
    if (it == overrides.end()) return;
    WLXLOG(Cat::kDND, 5, "Removing override {} for identifier {}", it - overrides.begin(), text);
    // The whole override goes, with any other intervals it holds, and later matches stay.
    overrides.erase(it);
}

void WLXDNDController::_removePermanentlyInactiveOverridesFromArray(std::vector<postrel::PSTBehaviorOverride>& overrides) {
    double now = kestros::time::absoluteTime();
    std::erase_if(overrides, [now](const auto& o) { return _isOverridePermanentlyInactive(o, now); });
}

postrel::PSTBehaviorOverride WLXDNDController::_behaviorOverrideWithTimeout(double seconds, const UUID& identifier) {
    // The interval takes a start and a length, not an end: 3600 s set at 1000 runs to 4600. The
    // identifier lets a later mute find and remove this one.
    return {1, 3,
            {postrel::PSTBehaviorOverrideEffectiveInterval::fixedPeriod(kestros::time::absoluteTime(), seconds,
                                                                        identifier.string())}};
}

void WLXDNDController::_scheduleEmergencyMuteWithTimeout(double seconds) {
    // Written as a negation so that NaN is refused along with zero and negative values.
    if (!(seconds > 0)) {
        WLXLOG(Cat::kDND, 3, "Temporary DND timeout {:f} is invalid", seconds);
        return;
    }
    WLXLOG(Cat::kDND, 5, "Scheduling emergency mute timer for {}",
           formatShortDateFullTime(kestros::time::absoluteTime() + seconds));
    // Work is done on a copy. The earlier mute has to be removed before setEmergencyMuteIntervalID
    // overwrites its identifier, or it would stay in the list beside the new one.
    auto overrides = activeOverrides();
    _removeOverrideContainingIntervalWithIdentifier(emergencyMuteIntervalID(), overrides);
    _removePermanentlyInactiveOverridesFromArray(overrides);
    auto identifier = UUID::random();
    auto mute = _behaviorOverrideWithTimeout(seconds, identifier);
    setEmergencyMuteIntervalID(identifier);
    overrides.push_back(std::move(mute));
    // Kept at once too, so that a second mute before the gateway's report replaces this one.
    setActiveOverrides(overrides);
    // The list goes to activeOverrides_ first, since this call moves it away. Without a gateway
    // the mute is kept locally and the sound still plays.
    if (gateway_) gateway_->setBehaviorOverrides(std::move(overrides), 0);
    nudge();
}

}  // namespace whirlex
