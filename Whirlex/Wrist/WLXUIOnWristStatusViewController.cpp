#include "Whirlex/Wrist/WLXUIOnWristStatusViewController.h"

#include <cmath>
#include <mutex>

#include "Whirlex/Glances/WLXStatusIndicatorWindow.h"
#include "Whirlex/Wrist/WLXUIOnWristManager.h"
#include "kestros/base/Singleton.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/notify/Notify.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/time/Clock.h"
#include "kestros/ui/Color.h"
#include "kestros/ui/Screen.h"
#include "kestros/ui/Window.h"
#include "kestros/wlx/WLXLogging.h"
#include "kestros/wlx/WLXPITimer.h"
#include "kestros/wlx/WLXSConstants.h"
#include "kestros/wlx/WLXSOnWrist.h"

namespace whirlex {

using namespace kestros;
namespace cat = kestros::wlx::WLXLogCategory;

namespace {

constexpr const char* kShowOnWristStatusNotification = "com.quillon.Whirlex.showOnWristStatus";
constexpr double kLoggingInterval = 3600;
// Hourly give or take half an hour: the entry may ride along with another wake-up.
constexpr double kLoggingLeeway = 1800;
constexpr const char* kLoggingTimerServiceIdentifier = "com.quillon.Whirlex.logOnWristDurationTimer";
constexpr int64_t kLongestLoggedInterval = 10800;

// Shared by every instance: when the seconds were last booked, and the state since then.
struct LastEntry {
    std::mutex m;
    std::optional<double> date;
    int64_t state = 0;
};
LastEntry& lastEntry() {
    static auto* entry = [] {
        auto* e = new LastEntry;
        registerSingletonReset([e] {
            std::lock_guard l(e->m);
            e->date.reset();
            e->state = 0;
        });
        return e;
    }();
    return *entry;
}

}  // namespace

double WLXUIOnWristStatusViewController::getSunriseDate() {
    // 2014-09-01 00:00 UTC.
    static const double sunrise = time::absoluteTimeFromUnix(1409529600.0);
    return sunrise;
}

void WLXUIOnWristStatusViewController::didCreate() {
    WLXLOG(cat::kOnWrist, 5, "logOnWristDuration class init");
    setLoggingTimer();
    std::weak_ptr<WLXUIOnWristStatusViewController> weak = weak_from_this();
    for (const char* name : {kWLXUIOnWristStateDidChange, kWLXUIOnWristDetectionStateDidChangeNotification})
        observers_.push_back(notify::NotificationCenter::defaultCenter().addWeakObserver<WLXUIOnWristStatusViewController>(
            weak, name, nullptr,
            [](WLXUIOnWristStatusViewController& self, const notify::Notification& n) { self.handleOnWristStateChanged(n); }));
    notify::notify_register_dispatch(kShowOnWristStatusNotification, &showStatusToken_, dispatch::Queue::main(), [weak](int) {
        if (auto self = weak.lock()) self->displayPreferencesChanged();
    });
    reloadDisplayPreferences();
    updateViewForOnWristManager(*WLXUIOnWristManager::sharedInstance());
}

WLXUIOnWristStatusViewController::~WLXUIOnWristStatusViewController() {
    if (loggingTimer_) loggingTimer_->invalidate();
    for (auto& t : observers_) notify::NotificationCenter::defaultCenter().removeObserver(t);
    if (showStatusToken_ >= 0) notify::notify_cancel(showStatusToken_);
    if (window_) window_->setHidden(true);
}

void WLXUIOnWristStatusViewController::setLoggingTimer() {
    if (loggingTimer_ && loggingTimer_->isScheduled()) return;
    std::weak_ptr<WLXUIOnWristStatusViewController> weak = weak_from_this();
    loggingTimer_ = wlx::WLXPITimer::scheduledTimer(kLoggingInterval, kLoggingLeeway, kLoggingTimerServiceIdentifier,
                                                    dispatch::Queue::main(), [weak](wlx::WLXPITimer&) {
                                                        if (auto self = weak.lock()) self->loggingTimerFired();
                                                    });
}

void WLXUIOnWristStatusViewController::loggingTimerFired() {
    if (loggingTimer_) loggingTimer_->invalidate();
    loggingTimer_.reset();
    WLXLOG(cat::kOnWrist, 5, "logOnWristDuration log timer fired");
    setLoggingTimer();
    logOnWristDuration(WLXUIOnWristManager::sharedInstance()->onWristState());
}

void WLXUIOnWristStatusViewController::displayPreferencesChanged() {
    std::weak_ptr<WLXUIOnWristStatusViewController> weak = weak_from_this();
    dispatch::Queue::main()->async([weak] {
        if (auto self = weak.lock()) self->reloadDisplayPreferences();
    });
}

void WLXUIOnWristStatusViewController::reloadDisplayPreferences() {
    prefs::UserDefaults defaults(wlx::kWLXSPreferencesDomain);
    defaults.synchronize();
    if (!defaults.boolForKey("ShowOnWristStatus")) {
        if (window_) window_->setHidden(true);
        window_.reset();
        return;
    }
    if (window_) return;
    const auto bounds = ui::Screen::main().bounds();
    window_ = WLXStatusIndicatorWindow::create(ui::Rect(bounds.size.width - 3, bounds.origin.y, 3, 3));
    window_->setLevel(ui::WindowLevel::kAlert + 1005);
    window_->setHidden(false);
    window_->setUserInteractionEnabled(false);
    // A coloured dot for the developer, nothing for a reader to announce.
    window_->setAccessibilityElementsHidden(true);
    updateViewForOnWristManager(*WLXUIOnWristManager::sharedInstance());
}

void WLXUIOnWristStatusViewController::handleOnWristStateChanged(const notify::Notification& notification) {
    // Only the on-wrist manager posts these; a post that names no manager gets the shared one.
    if (const auto* manager = static_cast<const WLXUIOnWristManager*>(notification.object))
        updateViewForOnWristManager(*manager);
    else
        updateViewForOnWristManager(*WLXUIOnWristManager::sharedInstance());
}

void WLXUIOnWristStatusViewController::updateViewForOnWristManager(const WLXUIOnWristManager& manager) {
    const int64_t state = manager.onWristState();
    logOnWristDuration(state);
    if (!window_) return;
    if (state == wlx::WLXOnWristStateOnWrist) window_->setBackgroundColor(ui::Color::rgb(0, 0.75, 0, 1));
    else if (manager.isDetectingOnWrist()) window_->setBackgroundColor(ui::Color::rgb(1, 1, 0, 1));
    else window_->setBackgroundColor(ui::Color::rgb(1, 0, 0, 1));
}

void WLXUIOnWristStatusViewController::logOnWristDuration(int64_t state) {
    WLXLOG(cat::kOnWrist, 5, "logOnWristDuration called with state {}", wlx::WLXOnWristStateName(state));
    std::optional<double> now = time::absoluteTime();
    auto& last = lastEntry();
    std::lock_guard l(last.m);
    if (*now < getSunriseDate()) {
        last.date.reset();
        now.reset();
    }
    if (last.date && now) {
        const int64_t delta = std::llround(*now - *last.date);
        WLXLOG(cat::kOnWrist, 5, "logOnWristDuration seconds: {:.1f} -> {:.1f} (delta {})", *last.date, *now, delta);
        const std::string stateName = wlx::WLXOnWristStateName(last.state);
        if (delta <= 0 || delta >= kLongestLoggedInterval) {
            WLXLOG(cat::kOnWrist, 5, "logOnWristDuration {}: invalid log time seconds value {} dropped", stateName, delta);
        } else {
            const std::string key = "com.quillon.Whirlex.onWristSeconds." + stateName;
            dispatch::Queue::main()->async([key, delta] {
                WLXLOG(cat::kOnWrist, 5, "logOnWristDuration {}: {:02}:{:02}:{:02} ({})", key, delta / 3600,
                       (delta / 60) % 60, delta % 60, delta);
                metrics::addValueForScalarKey(key, delta);
                metrics::addValueForScalarKey("com.quillon.Whirlex.powerOnSeconds", delta);
            });
        }
    }
    last.date = now;
    last.state = state;
}

}  // namespace whirlex
