#include "Whirlex/Glances/WLXGlancePowerPreheatScheduleProvider.h"

#include <ctime>

#include "HandrosSystemShell/Power/HDRSHLBatteryStatus.h"
#include "Whirlex/Glances/WLXGlanceWarmUpOperations.h"
#include "Whirlex/Glances/WLXUsagePrediction.h"
#include "kestros/notify/Notify.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/time/Clock.h"
#include "kestros/wlx/WLXLogging.h"
#include "kestros/wlx/WLXPI.h"

namespace whirlex {

namespace wlx = kestros::wlx;
using kestros::dispatch::Queue;

namespace {
constexpr uint64_t kCategory = wlx::WLXLogCategory::kPrelaunch;
constexpr uint64_t kGlanceCategory = wlx::WLXLogCategory::kGlance;
constexpr const char* kShellDomain = "com.quillon.Whirlex";

std::string joined(const std::vector<std::string>& list) {
    std::string out = "(";
    for (size_t i = 0; i < list.size(); ++i) out += (i ? ", " : "") + list[i];
    return out + ")";
}
const char* yesNo(bool b) { return b ? "YES" : "NO"; }
}  // namespace

double WLXNextSevenOClock(double now) {
    const time_t unix = time_t(kestros::time::unixFromAbsoluteTime(now));
    std::tm local{};
    localtime_r(&unix, &local);
    const bool today = local.tm_hour < 7;
    local.tm_hour = 7;
    local.tm_min = 0;
    local.tm_sec = 0;
    if (!today) local.tm_mday += 1;
    local.tm_isdst = -1;
    return kestros::time::absoluteTimeFromUnix(double(std::mktime(&local)));
}

WLXGlancePowerPreheatScheduleProvider::WLXGlancePowerPreheatScheduleProvider() {
    kestros::prefs::appSynchronize(kShellDomain);
    const int64_t size = kestros::prefs::getAppIntegerValue(kWLXPoweredPreheatStaggeredBatchSizeKey, kShellDomain);
    onPowerStaggeredBatchSize_ = size > 0 && size <= 1000 ? uint32_t(size) : 3;
}

WLXGlancePowerPreheatScheduleProvider::~WLXGlancePowerPreheatScheduleProvider() {
    _unregisterForBriselEvents();
    for (int t : testTokens_) kestros::notify::notify_cancel(t);
    if (acObserver_.valid()) wlx::WLXPIWeakNotificationCenter::defaultCenter().removeObserver(acObserver_);
}

void WLXGlancePowerPreheatScheduleProvider::resume() {
    std::weak_ptr<WLXGlancePowerPreheatScheduleProvider> weak = weak_from_this();
    // Diagnostics and tests: delivered on the main queue, the work done on the provider's queue.
    auto onNotice = [this, weak](const char* name, void (WLXGlancePowerPreheatScheduleProvider::*handler)()) {
        int token = -1;
        kestros::notify::notify_register_dispatch(name, &token, Queue::main(), [weak, handler](int) {
            if (auto self = weak.lock()) self->onQueue([weak, handler] {
                if (auto s = weak.lock()) ((*s).*handler)();
            });
        });
        if (token >= 0) testTokens_.push_back(token);
    };
    onNotice(kWLXForcePoweredGlancePreheatNotification, &WLXGlancePowerPreheatScheduleProvider::_reset);
    onNotice(kWLXResetGlancePreheatNotification, &WLXGlancePowerPreheatScheduleProvider::_reset);
    onNotice(kWLXForceUnpoweredGlancePreheatNotification, &WLXGlancePowerPreheatScheduleProvider::_forceUnpoweredPreheat);
    acObserver_ = wlx::WLXPIWeakNotificationCenter::defaultCenter().addObserverForName(
        kHDRSHLACStatusChangedNotification, nullptr, nullptr, [weak](const kestros::notify::Notification&) {
            if (auto self = weak.lock()) self->onQueue([weak] {
                if (auto s = weak.lock()) s->_localDevicePowerStateChanged();
            });
        });
    _registerForBriselEvents();
}

void WLXGlancePowerPreheatScheduleProvider::_registerForBriselEvents() {
    std::weak_ptr<WLXGlancePowerPreheatScheduleProvider> weak = weak_from_this();
    Queue::global()->async([weak] {
        auto self = weak.lock();
        if (!self || self->remoteChargerStateNotifyToken_ != -1) return;
        int token = -1;
        const uint32_t r = kestros::notify::notify_register_dispatch(
            kWLXUsagePredictionRemoteDataNotification, &token, Queue::main(), [weak](int) {
                auto s = weak.lock();
                if (!s) return;
                s->onQueue([weak] {
                    auto p = weak.lock();
                    if (!p) return;
                    p->_fetchRemoteState();
                    p->tellScheduleChanged();
                });
            });
        if (r == 0 && token >= 0) self->remoteChargerStateNotifyToken_ = token;
    });
}

void WLXGlancePowerPreheatScheduleProvider::_unregisterForBriselEvents() {
    const int token = remoteChargerStateNotifyToken_.exchange(-1);
    if (token != -1) kestros::notify::notify_cancel(token);
}

void WLXGlancePowerPreheatScheduleProvider::_localDevicePowerStateChanged() {
    auto battery = HDRSHLBatteryStatus::sharedInstanceIfExists();
    const bool onAC = battery && battery->isOnAC();
    localDevicePowerState_ = onAC ? kOnCharger : kOffCharger;
    WLXLOG(kCategory, 5, "Local device is {} charger", onAC ? "on" : "off");
    briselIdentifiersToPreheatOnPower_.reset();
    tellScheduleChanged();
}

void WLXGlancePowerPreheatScheduleProvider::_fetchRemoteState() {
    auto source = WLXUsagePrediction::shared();
    auto onCharger = source ? source->remoteDeviceIsOnCharger() : std::nullopt;
    if (!onCharger) return;
    remoteDevicePowerState_ = *onCharger ? kOnCharger : kOffCharger;
    WLXLOG(kCategory, 5, "Remote device is {} charger", *onCharger ? "on" : "off");
    briselIdentifiersToPreheatOnPower_.reset();
}

bool WLXGlancePowerPreheatScheduleProvider::_isOnPower() const {
    WLXLOG(kCategory, 6, "Companion on power: {}", yesNo(remoteDevicePowerState_ == kOnCharger));
    WLXLOG(kCategory, 6, "Gadrel on power: {}", yesNo(localDevicePowerState_ == kOnCharger));
    return remoteDevicePowerState_ == kOnCharger && localDevicePowerState_ == kOnCharger;
}

std::optional<double> WLXGlancePowerPreheatScheduleProvider::nextScheduledDate() {
    if (remoteDevicePowerState_ == kUnknown) {
        WLXLOG(kCategory, 5, "WLXGLancePowerPreheatScheduleProvider does not know remote device power state; fetching");
        _fetchRemoteState();
    }
    if (!lastPreheatDate_) {
        WLXLOG(kCategory, 5, "WLXGlancePowerPreheatScheduleProvider has not yet executed");
        lastPreheatDate_ = kestros::time::absoluteTime();
    }
    std::optional<double> next;
    if (_isOnPower()) {
        if (briselIdentifiersToPreheatOnPower_ && !briselIdentifiersToPreheatOnPower_->empty()) {
            WLXLOG(kCategory, 5, "WLXGlancePowerPreheatScheduleProvider is on power and is staggering preheats");
            next = *lastPreheatDate_ + kStaggerInterval;
        } else {
            WLXLOG(kCategory, 5, "WLXGlancePowerPreheatScheduleProvider is on power");
            next = *lastPreheatDate_ + kPoweredRoundInterval;
        }
    } else if (offPowerPreheatCount_ == 0) {
        WLXLOG(kCategory, 5, "WLXGlancePowerPreheatScheduleProvider is off power and has preheat budget");
        next = *lastPreheatDate_ + kUnpoweredInterval;
    } else {
        WLXLOG(kCategory, 5, "WLXGlancePowerPreheatScheduleProvider is off power and out of budget");
        next = offPowerPreheatBudgetResetDate_;
    }
    WLXLOG(kCategory, 5, "WLXGlancePowerPreheatScheduleProvider will run next at {}", next.value_or(kWLXDistantFuture));
    return next;
}

void WLXGlancePowerPreheatScheduleProvider::execute() {
    lastPreheatDate_ = kestros::time::absoluteTime();
    if (_isOnPower()) _executePowered();
    else _executeUnpowered();
}

void WLXGlancePowerPreheatScheduleProvider::_executePowered() {
    if (!briselIdentifiersToPreheatOnPower_ || briselIdentifiersToPreheatOnPower_->empty()) {
        WLXLOG(kCategory, 5, "WLXGlancePowerPreheatScheduleProvider is starting powered preheat");
        std::vector<std::string> round;
        if (auto operations = WLXGlanceWarmUpOperations::shared())
            for (auto& g : operations->glancesOutwardFromSelectedGlance())
                if (g.canBePreheated) round.push_back(g.briselIdentifier);
        briselIdentifiersToPreheatOnPower_ = std::move(round);
    }
    _preheatBatch();
}

void WLXGlancePowerPreheatScheduleProvider::_preheatBatch() {
    auto& list = *briselIdentifiersToPreheatOnPower_;
    if (list.empty()) {
        WLXLOG(kGlanceCategory, 5, "WLXGlancePowerPreheatScheduleProvider has finished powered preheat batch");
        return;
    }
    const size_t n = std::min<size_t>(onPowerStaggeredBatchSize_, list.size());
    std::vector<std::string> batch(list.begin(), list.begin() + std::ptrdiff_t(n));
    list.erase(list.begin(), list.begin() + std::ptrdiff_t(n));
    if (auto operations = WLXGlanceWarmUpOperations::shared())
        operations->preheatGlancesWithBriselIdentifiers(batch, queue(), [](const std::vector<std::string>& preheated) {
            WLXLOG(kCategory, 5, "WLXGlancePowerPreheatScheduleProvider preheated glances: {}", joined(preheated));
        });
}

void WLXGlancePowerPreheatScheduleProvider::_executeUnpowered() {
    const double now = kestros::time::absoluteTime();
    if (offPowerPreheatCount_ != 0 && (!offPowerPreheatBudgetResetDate_ || *offPowerPreheatBudgetResetDate_ <= now))
        _resetOffPowerPreheatBudget();
    if (offPowerPreheatCount_ == 0) {
        std::weak_ptr<WLXGlancePowerPreheatScheduleProvider> weak = weak_from_this();
        // The budget is spent whether or not anything was preheated.
        _preheatGlanceRangeWithCompletion([weak](bool) {
            if (auto self = weak.lock()) self->_reduceAvailableOffPowerPreheatBudget();
        });
    } else {
        WLXLOG(kCategory, 5, "Cannot preheat off-power; budget exhausted");
    }
}

void WLXGlancePowerPreheatScheduleProvider::_resetOffPowerPreheatBudget() {
    WLXLOG(kCategory, 5, "Resetting preheat budget");
    offPowerPreheatCount_ = 0;
    offPowerPreheatBudgetResetDate_.reset();
}

void WLXGlancePowerPreheatScheduleProvider::_reduceAvailableOffPowerPreheatBudget() {
    WLXLOG(kCategory, 5, "Reducing available preheat budget");
    if (offPowerPreheatCount_++ == 0) {
        WLXLOG(kCategory, 5, "Budget exhausted");
        offPowerPreheatBudgetResetDate_ = WLXNextSevenOClock(kestros::time::absoluteTime());
    }
}

void WLXGlancePowerPreheatScheduleProvider::_preheatGlanceRangeWithCompletion(std::function<void(bool)> completion) {
    WLXLOG(kCategory, 5, "At least one device not on power; preheating a range of glances");
    auto operations = WLXGlanceWarmUpOperations::shared();
    if (!operations) {
        if (completion) completion(false);
        return;
    }
    operations->preheatGlancesWithBriselIdentifiers(
        _briselIdentifiersForUnpoweredPreheat(), queue(), [completion](const std::vector<std::string>& preheated) {
            WLXLOG(kCategory, 5, "WLXGlancePowerPreheatScheduleProvider preheated glances: {}", joined(preheated));
            if (completion) completion(!preheated.empty());
        });
}

std::vector<std::string> WLXGlancePowerPreheatScheduleProvider::_briselIdentifiersForUnpoweredPreheat() const {
    WLXLOG(kGlanceCategory, 5,
           "Off power; up to {} glances requiring power and all off-power capable glances up to a total of {} are eligible for preheat",
           kUnpoweredPowerRequiringGlances, kUnpoweredGlanceLimit);
    std::vector<std::string> taken;
    auto operations = WLXGlanceWarmUpOperations::shared();
    if (!operations) return taken;
    unsigned allowance = kUnpoweredPowerRequiringGlances;
    for (auto& g : operations->glancesOutwardFromSelectedGlance()) {
        if (taken.size() >= kUnpoweredGlanceLimit) break;
        if (!g.canBePreheated) continue;
        if (g.canBePreheatedOffPower) {
            WLXLOG(kCategory, 6, "Glance {} can be preheated while not on power", g.briselIdentifier);
            taken.push_back(g.briselIdentifier);
        } else if (allowance > 0) {
            WLXLOG(kCategory, 6, "Glance {} can be preheated while not on power as we have a remaining budget of {}",
                   g.briselIdentifier, allowance);
            --allowance;
            taken.push_back(g.briselIdentifier);
        } else {
            WLXLOG(kCategory, 6, "Glance {} cannot be preheated while not on power as we are out of budget", g.briselIdentifier);
        }
    }
    return taken;
}

void WLXGlancePowerPreheatScheduleProvider::_reset() {
    WLXLOG(kCategory, 5, "Resetting glance preheat");
    lastPreheatDate_ = kWLXDistantPast;
    offPowerPreheatBudgetResetDate_ = kWLXDistantPast;
    offPowerPreheatCount_ = 0;
    tellScheduleChanged();
}

void WLXGlancePowerPreheatScheduleProvider::_forceUnpoweredPreheat() {
    WLXLOG(kCategory, 5, "Attempting to forcibly preheat glances simulating one device off AC");
    _preheatGlanceRangeWithCompletion(nullptr);
}

}  // namespace whirlex
