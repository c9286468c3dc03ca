/*
 * Runs warm-up work while the screen is off, one provider per timer firing. Providers give a next
 * date, the earliest one sets the timer, and when it fires that provider executes and the timer is
 * set anew. Schedule changes, added or removed providers and the backlight going off also lead to
 * _scheduleTimer(), while the backlight coming on cancels the timer. The provider list and the
 * scheduling run on the serial queue_, so callers from elsewhere hop onto it first.
 */
#include "Whirlex/Glances/WLXPrelaunchManager.h"

#include <algorithm>

#include "HandrosSystemShell/Power/HDRSHLBacklight.h"
#include "Whirlex/UI/TileNavigation/WLXNavigationRequest.h"
#include "kestros/keychain/KeyBag.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/time/Clock.h"
#include "kestros/wlx/WLXLogging.h"
#include "kestros/wlx/WLXPI.h"

namespace whirlex {

namespace wlx = kestros::wlx;

namespace {
constexpr const char* kShellDomain = "com.quillon.Whirlex";
constexpr uint64_t kCategory = wlx::WLXLogCategory::kPrelaunch;
}  // namespace

WLXPrelaunchManager::WLXPrelaunchManager()
    : queue_(kestros::dispatch::Queue::createSerial(kWLXPrelaunchQueueLabel,
                                                    kestros::dispatch::Queue::global(kestros::dispatch::Priority::Utility))) {
    // Read at construction; scheduling later tests the stored value, not the preference.
    disabled_ = kestros::prefs::getAppBooleanValue(kWLXPrelauncherDisabledKey, kShellDomain);
}

void WLXPrelaunchManager::didCreate() {
    // weak_from_this() needs an owning shared_ptr, so the observers and the timer are set up here
    // instead of in the constructor. The blocks hold the manager weakly, since it owns the timer
    // itself.
    std::weak_ptr<WLXPrelaunchManager> weak = weak_from_this();
    auto& center = wlx::WLXPIWeakNotificationCenter::defaultCenter();
    observers_.push_back(center.addObserverForName(wlx::WLXPIBacklightWillTurnOn, nullptr, nullptr, [weak](const auto&) {
        if (auto self = weak.lock()) self->queue_->async([weak] {
            if (auto s = weak.lock()) s->_backlightWillTurnOn();
        });
    }));
    observers_.push_back(center.addObserverForName(wlx::WLXPIBacklightDidTurnOff, nullptr, nullptr, [weak](const auto&) {
        if (auto self = weak.lock()) self->queue_->async([weak] {
            if (auto s = weak.lock()) s->_backlightDidTurnOff();
        });
    }));
    timer_ = wlx::WLXPITimer::create(30, 15, kWLXPrelaunchTimerIdentifier, queue_, [weak](wlx::WLXPITimer&) {
        if (auto self = weak.lock()) self->_handleTimer();
    });
}

WLXPrelaunchManager::~WLXPrelaunchManager() {
    for (auto& t : observers_) wlx::WLXPIWeakNotificationCenter::defaultCenter().removeObserver(t);
    if (timer_) timer_->cancel();
}

void WLXPrelaunchManager::addScheduleProvider(WLXPrelaunchScheduleProviderPtr provider) {
    if (!provider) return;
    std::weak_ptr<WLXPrelaunchManager> weak = weak_from_this();
    queue_->async([weak, provider] {
        auto self = weak.lock();
        if (!self) return;
        // The delegate and the queue must be in place before resume(), because a provider may
        // start observing there and then needs both to report a change.
        provider->setDelegate(std::static_pointer_cast<WLXPrelaunchScheduleProviderDelegate>(self));
        provider->setQueue(self->queue_);
        provider->resume();
        self->scheduleProviders_.push_back(provider);
        self->_scheduleTimer();
    });
}

void WLXPrelaunchManager::removeScheduleProvider(const WLXPrelaunchScheduleProviderPtr& provider) {
    std::weak_ptr<WLXPrelaunchManager> weak = weak_from_this();
    queue_->async([weak, provider] {
        auto self = weak.lock();
        if (!self || !provider) return;
        // Detached first, so later changes in the provider no longer reach this manager. The timer
        // is then set again, because the removed provider may have held the earliest date.
        provider->setDelegate({});
        auto& list = self->scheduleProviders_;
        list.erase(std::remove(list.begin(), list.end(), provider), list.end());
        self->_scheduleTimer();
    });
}

void WLXPrelaunchManager::scheduleProviderChangedSchedule(WLXPrelaunchScheduleProvider&) {
    std::weak_ptr<WLXPrelaunchManager> weak = weak_from_this();
    // Queued even when the caller is already on the queue, so a provider reporting from within its
    // own execute() does not re-enter the scheduling.
    queue_->async([weak] {
        if (auto self = weak.lock()) self->_scheduleTimer();
    });
}

void WLXPrelaunchManager::setGlanceSwitcherViewController(std::shared_ptr<kestros::ui::ViewController> s) {
    std::lock_guard l(switcherLock_);
    glanceSwitcherViewController_ = std::move(s);
}

std::shared_ptr<kestros::ui::ViewController> WLXPrelaunchManager::glanceSwitcherViewController() const {
    std::lock_guard l(switcherLock_);
    return glanceSwitcherViewController_;
}

std::vector<WLXPrelaunchScheduleProviderPtr> WLXPrelaunchManager::scheduleProviders() const {
    // A sync onto the serial queue from the queue itself would deadlock, so there the list is read
    // directly.
    if (queue_->isCurrent()) return scheduleProviders_;
    std::vector<WLXPrelaunchScheduleProviderPtr> copy;
    queue_->sync([&] { copy = scheduleProviders_; });
    return copy;
}

void WLXPrelaunchManager::_scheduleTimer() {
    queue_->assertCurrent();
    if (!_shouldScheduleTimer()) return;
    const double now = kestros::time::absoluteTime();
    double date = _nextScheduledDate();
    // A provider that is due now answers the present time, or a moment already past; the date is
    // then moved to kMinimumTimerDelay from now, which keeps a provider that stays due from
    // running back to back.
    if (date - now < kMinimumTimerDelay) date = now + kMinimumTimerDelay;
    WLXLOG(kCategory, 5, "Starting prelaunch timer to fire at {}", date);
    timer_->scheduleWithDate(date);
}

// The first three checks do not return early, so the log shows every one of those reasons that
// applies.
bool WLXPrelaunchManager::_shouldScheduleTimer() {
    bool ok = true;
    if (disabled_) {
        WLXLOG(kCategory, 5, "Not scheduling timer because DisablePrelauncher default is set");
        ok = false;
    }
    if (WLXNavigationHandler::isSetupRunningOrShouldBeRunning()) {
        WLXLOG(kCategory, 5, "Not scheduling timer because setup running");
        ok = false;
    }
    if (!kestros::keychain::keybag::unlockedSinceBoot()) {
        WLXLOG(kCategory, 5, "Not scheduling timer because we are waiting for first unlock");
        ok = false;
    }
    auto backlight = HDRSHLBacklight::sharedInstanceIfExists();
    // Without a backlight instance the screen does not hold scheduling back.
    if (backlight && backlight->willBeOn()) {
        WLXLOG(kCategory, 5, "Not starting initial preheat timer as screen will be on");
        return false;
    }
    return ok;
}

// A missing date counts as the distant future, which is never earlier than the starting value. If
// no provider has a nearer date, the winner is therefore null.
std::pair<double, WLXPrelaunchScheduleProviderPtr> WLXPrelaunchManager::_nextScheduled() {
    queue_->assertCurrent();
    double best = kWLXDistantFuture;
    WLXPrelaunchScheduleProviderPtr winner;
    for (auto& p : scheduleProviders_) {
        // Strictly earlier: on equal dates the earlier-registered provider keeps the lead.
        const double d = p->nextScheduledDate().value_or(kWLXDistantFuture);
        if (d < best) {
            best = d;
            winner = p;
        }
    }
    return {best, winner};
}

double WLXPrelaunchManager::_nextScheduledDate() { return _nextScheduled().first; }

WLXPrelaunchScheduleProviderPtr WLXPrelaunchManager::_nextScheduledProvider() { return _nextScheduled().second; }

void WLXPrelaunchManager::_handleTimer() {
    queue_->assertCurrent();
    auto backlight = HDRSHLBacklight::sharedInstanceIfExists();
    // The screen may have been turned on after the timer was set. Returning without a new timer is
    // enough, as the backlight going off schedules again.
    if (backlight && backlight->willBeOn()) {
        WLXLOG(kCategory, 5, "Aborting prelaunching because screen will be on");
        return;
    }
    auto [date, provider] = _nextScheduled();
    // The dates are asked afresh, so a provider whose date has since moved beyond the window is
    // not run and just gets a new timer. Executing before rescheduling lets a flag lowered by the
    // run count in the next date.
    if (provider && date - kestros::time::absoluteTime() < kExecutionWindow) provider->execute();
    _scheduleTimer();
}

void WLXPrelaunchManager::_backlightWillTurnOn() {
    WLXLOG(kCategory, 5, "Prelaunch timer canceled because screen turning on");
    // Only the timer stops; the providers keep their own state, and their dates are asked again
    // once the screen is off.
    timer_->cancel();
}

void WLXPrelaunchManager::_backlightDidTurnOff() { _scheduleTimer(); }

}  // namespace whirlex
