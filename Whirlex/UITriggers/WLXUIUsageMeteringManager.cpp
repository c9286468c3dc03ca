/*
 * Meters which interface mode is in front and for how long, using a stack of layers sorted by
 * level whose last entry is the one in front. Notifications and callers on other threads come in
 * through the log methods, which queue a push or a pop on one serial queue. When the front layer
 * is covered, replaced or popped, finish charges it with the time since the last change of front,
 * adds to three metrics and extends the path. Changes beneath the front layer edit the stack and
 * charge nothing. The manager must be owned by a shared_ptr before start runs, because observers
 * and queued work hold it weakly.
 */
#include "Whirlex/UITriggers/WLXUIUsageMeteringManager.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <mutex>

#include "Whirlex/Glances/WLXGlanceServices.h"
#include "Whirlex/Launch/WLXStoreDemoSupport.h"
#include "kestros/base/Singleton.h"
#include "kestros/log/Log.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/time/Clock.h"
#include "kestros/wlx/WLXLogging.h"

namespace whirlex {

using namespace kestros;
using wlx::WLXLogCategory::kGeneral;

namespace {

// There is no dot at the end because the metric name is joined straight on, as in
// "uiActivationCount" or "uiStickyActivationCount".
constexpr const char* kPrefix = "com.quillon.Whirlex.ui";

// 1 September 2014, 00:00 in the device's time zone, as absolute time.
double sunrise() {
    // Worked out once, on first use, and kept even if the time zone changes later. Months count
    // from 0, so 8 is September, and -1 leaves it to mktime to find out whether daylight saving
    // applies.
    static const double value = [] {
        std::tm tm{};
        tm.tm_year = 2014 - 1900;
        tm.tm_mon = 8;
        tm.tm_mday = 1;
        tm.tm_isdst = -1;
        return time::absoluteTimeFromUnix(double(std::mktime(&tm)));
    }();
    return value;
}

// A missing string matches nothing, and one shorter than the prefix compares unequal rather than
// throwing.
bool startsWith(const std::optional<std::string>& s, const std::string& prefix) {
    return s && s->compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

std::string WLXUIUsageMeteringUILayer::description() const {
    return fmt::format("Level:{} ModeName:{} Plugin:{}", uiLevel, uiModeName, uiPluginName.value_or("(null)"));
}

std::string WLXUsageMeteringBucket(double seconds) {
    // The bounds rise and the first one above the stay wins, so a bucket leaves out its own bound:
    // 1.9 s gives "2", 2 s gives "5" and 300 s gives "max".
    for (int bound : {2, 5, 10, 20, 40, 60, 120, 300})
        if (seconds < bound) return std::to_string(bound);
    return "max";
}

std::shared_ptr<WLXUIUsageMeteringManager> WLXUIUsageMeteringManager::sharedInstance() {
    static std::mutex m;
    static std::shared_ptr<WLXUIUsageMeteringManager> shared;
    static std::once_flag once;
    std::call_once(once, [] {
        registerSingletonReset([] {
            // Declared before the lock and so destroyed after it: if this was the last reference,
            // the destructor runs with the mutex already free.
            std::shared_ptr<WLXUIUsageMeteringManager> gone;
            std::lock_guard lock(m);
            gone.swap(shared);
        });
    });
    std::unique_lock lock(m);
    if (!shared) {
        shared = std::make_shared<WLXUIUsageMeteringManager>();
        // This reference keeps the instance alive should a reset empty the shared pointer once the
        // lock is released. The mutex is not recursive, so it is let go before start calls out to
        // other code.
        auto s = shared;
        lock.unlock();
        WLXNoteComponentCreated(kComponentName);
        // Kept out of the constructor because weak_from_this yields nothing until make_shared has
        // handed over ownership.
        s->start();
        return s;
    }
    return shared;
}

// The first stay is timed from construction, as no front change has happened yet.
WLXUIUsageMeteringManager::WLXUIUsageMeteringManager()
    : queue_(dispatch::Queue::createSerial("com.quillon.Whirlex.WLXUIUsageMetering",
                                           dispatch::Queue::global(dispatch::Priority::Background))),
      lastUIChangeTime_(time::absoluteTime()) {}

WLXUIUsageMeteringManager::~WLXUIUsageMeteringManager() {
    for (auto& t : observers_) notify::NotificationCenter::defaultCenter().removeObserver(t);
}

void WLXUIUsageMeteringManager::start() {
    WLXLOG(kGeneral, 5, "WLXUIUsageMetering: init");
    wlx::WLXPIUsageMetering::setManager(weak_from_this());
    auto& center = wlx::WLXPIWeakNotificationCenter::defaultCenter();
    std::weak_ptr<WLXUIUsageMeteringManager> weak = weak_from_this();
    observers_.push_back(center.addObserver<WLXUIUsageMeteringManager>(
        weak, wlx::WLXPIBacklightDidTurnOn, [](WLXUIUsageMeteringManager& self, const notify::Notification&) {
            // The flag starts out true and makes repeated notifications harmless: a turn-on with
            // no turn-off before it pops nothing.
            if (self.screenOn_) return;
            self.logPopUIMode(400);
            self.screenOn_ = true;
        }));
    observers_.push_back(center.addObserver<WLXUIUsageMeteringManager>(
        weak, wlx::WLXPIBacklightDidTurnOff, [](WLXUIUsageMeteringManager& self, const notify::Notification&) {
            if (!self.screenOn_) return;
            // Level 400 lies above the other levels used here, so this push ends the stay of
            // whatever was in front and dark time is not charged to it. The pop at turn-on ends
            // the dark stay in turn.
            self.logPushUIMode(wlx::WLXUIUsageMeteringScreenOff, std::nullopt, 400);
            self.screenOn_ = false;
        }));
    observers_.push_back(center.addObserver<WLXUIUsageMeteringManager>(
        weak, "kHDRSHLWorkspaceApplicationActivatedNotification",
        [](WLXUIUsageMeteringManager& self, const notify::Notification& n) {
            // The notification gives no reason word, so an empty one is passed; logAppActivation
            // then leaves a layer already metered with a real reason as it is.
            if (auto id = n.userInfo.getString("kHDRSHLWorkspaceApplicationToKey")) self.logAppActivation(*id, "");
        }));
    observers_.push_back(center.addObserver<WLXUIUsageMeteringManager>(
        weak, "WLXUSR1SignalNotification",
        [](WLXUIUsageMeteringManager& self, const notify::Notification&) { self.dumpPath(); }));
}

void WLXUIUsageMeteringManager::logPushUIMode(const std::string& mode, const std::optional<std::string>& plugin,
                                              int64_t level) {
    WLXLOG(kGeneral, 5, "WLXUIUsageMetering: logPushUIMode:{} withUIPlugin:{} withUILevel:{}", mode,
           plugin.value_or("(null)"), level);
    std::weak_ptr<WLXUIUsageMeteringManager> weak = weak_from_this();
    // The arguments are copied because the block runs after the caller has returned. The weak
    // reference means that waiting work does not prolong the manager's life.
    queue_->async([weak, mode, plugin, level] {
        if (auto self = weak.lock()) self->push(mode, plugin, level);
    });
}

void WLXUIUsageMeteringManager::logPopUIMode(int64_t level) {
    WLXLOG(kGeneral, 5, "WLXUIUsageMetering: logPopUIMode:{}", level);
    std::weak_ptr<WLXUIUsageMeteringManager> weak = weak_from_this();
    queue_->async([weak, level] {
        if (auto self = weak.lock()) self->pop(level);
    });
}

void WLXUIUsageMeteringManager::logTopAlert(const std::optional<std::string>& alertName) {
    if (!alertName) return;
    WLXLOG(kGeneral, 5, "WLXUIUsageMetering: logTopAlert:{}", *alertName);
    if (*alertName == "ETAppViewController") {
        WLXLOG(kGeneral, 5, "WLXUIUsageMetering: Skipping logging of {} because it has its own logging with logPushUIMode",
               *alertName);
        return;
    }
    // Alerts share the single slot at level 200, so a second alert replaces the first, and one
    // logAlertDismissed empties the slot whichever alert was in it.
    logPushUIMode(wlx::WLXUIUsageMeteringAlert, alertName, 200);
}

void WLXUIUsageMeteringManager::logAlertDismissed() {
    WLXLOG(kGeneral, 5, "WLXUIUsageMetering: logAlertDismissed");
    logPopUIMode(200);
}

void WLXUIUsageMeteringManager::reportStoreDemoStateOnceAlertIsDismissed() {
    if (!WLXStoreDemoSupport::sharedInstance()->isRunningInDemoMode()) return;
    // In order with the pushes and pops already queued.
    auto layers = queue_->syncValue([&] { return stack_; });
    auto alert = std::find_if(layers.begin(), layers.end(), [](auto& l) { return l.uiLevel == 200; });
    if (alert == layers.end()) return;
    // Erased from the copy alone, to see what would be in front without the alert; the real layer
    // stays until its pop. With clock at 100 and alert at 200, the last entry left is the clock.
    layers.erase(alert);
    if (layers.empty()) return;
    const auto& front = layers.back();
    auto connection = WLXStoreDemoConnection::sharedConnection();
    if (front.uiModeName == wlx::WLXUIUsageMeteringClock) {
        connection->whirlexShowingClock();
    } else if (front.uiModeName == wlx::WLXUIUsageMeteringNotificationCenter) {
        connection->whirlexShowingNotificationCenter();
    } else if (front.uiModeName == wlx::WLXUIUsageMeteringLauncher) {
        connection->whirlexShowingAppLauncher();
    } else if (front.uiModeName == wlx::WLXUIUsageMeteringGlance) {
        if (!front.uiPluginName) return;
        for (auto& glance : WLXGlanceManager::sharedGlanceManager()->glances())
            if (glance->bundleID() == *front.uiPluginName) return connection->whirlexShowingGlance(glance->glanceID());
    } else if (front.uiModeName == wlx::WLXUIUsageMeteringApp) {
        if (!front.uiPluginName) return;
        // The plug-in name is the bundle identifier and the reason word.
        auto dot = front.uiPluginName->rfind('.');
        // Cutting at the last dot turns "com.a.b.velora" into "com.a.b", which is why a reason
        // word must not contain a dot itself.
        connection->whirlexLaunchingAppWithBundleID(dot == std::string::npos ? *front.uiPluginName
                                                                             : front.uiPluginName->substr(0, dot));
    }
}

void WLXUIUsageMeteringManager::pushUILayer(const std::string& mode, const std::string& pluginName, int level) {
    // An empty name becomes a missing one, which drops the suffix from the metric names and makes
    // push treat a repeat as a new stay.
    logPushUIMode(mode, pluginName.empty() ? std::nullopt : std::optional(pluginName), level);
}

void WLXUIUsageMeteringManager::logGlanceName(const std::string& name) {
    // No glance name (the facade's callers pass an empty one) is nothing to meter.
    if (name.empty()) return;
    logPushUIMode(wlx::WLXUIUsageMeteringGlance, name, 100);
}

void WLXUIUsageMeteringManager::logAppActivation(const std::string& bundleIdentifier, const std::string& reason) {
    std::weak_ptr<WLXUIUsageMeteringManager> weak = weak_from_this();
    queue_->async([weak, bundleIdentifier, reason] {
        auto self = weak.lock();
        if (!self) return;
        // The stack is searched on the queue, so activations queued earlier are already in it. If
        // "com.a.velora" is there, a later call for "com.a" without a reason changes nothing
        // instead of starting a stay as "com.a.unknown".
        if (reason.empty()) {
            // Already metered: the application's layer is there.
            for (auto& l : self->stack_)
                if (l.uiLevel == 300 && startsWith(l.uiPluginName, bundleIdentifier)) return;
        }
        self->push(wlx::WLXUIUsageMeteringApp, bundleIdentifier + "." + (reason.empty() ? "unknown" : reason), 300);
    });
}

void WLXUIUsageMeteringManager::logStickyWake(const std::optional<std::string>& bundleIdentifier) {
    std::weak_ptr<WLXUIUsageMeteringManager> weak = weak_from_this();
    queue_->async([weak, bundleIdentifier] {
        // Set on the queue so that it falls in order with the pushes and pops. finish reads it
        // when a stay ends, so the value at that moment decides the metric name; a missing
        // identifier clears it.
        if (auto self = weak.lock()) self->stickyAppBundleID_ = bundleIdentifier;
    });
}

std::optional<std::string> WLXUIUsageMeteringManager::stickyAppBundleID() {
    return queue_->syncValue([&] { return stickyAppBundleID_; });
}

// Keeps the stack sorted by level with at most one layer per level. Only a change of the last
// entry ends a stay. With layers at 100 and 300, a push at 200 slips in between and the time of
// the layer at 300 runs on.
void WLXUIUsageMeteringManager::push(std::string mode, std::optional<std::string> plugin, int64_t level) {
    WLXUIUsageMeteringUILayer layer{level, std::move(mode), std::move(plugin)};
    auto insert = [&] {
        auto it = stack_.begin();
        while (it != stack_.end() && it->uiLevel <= level) ++it;
        stack_.insert(it, layer);
    };
    if (stack_.empty()) return insert();
    auto& top = stack_.back();
    if (top.uiLevel == level) {
        // A missing plug-in name never counts as the same.
        if (top.uiModeName == layer.uiModeName && top.uiPluginName && layer.uiPluginName &&
            *top.uiPluginName == *layer.uiPluginName)
            return;
        // Must come before the assignment, or the time would be charged to the new layer.
        finish(top);
        top = layer;
        return;
    }
    if (top.uiLevel < level) {
        finish(top);
        return insert();
    }
    // The front layer is higher and stays in front, so the hidden layer of this level is swapped,
    // or a new one added, without calling finish.
    for (auto& l : stack_)
        if (l.uiLevel == level) {
            l = layer;
            return;
        }
    insert();
}

void WLXUIUsageMeteringManager::pop(int64_t level) {
    for (auto it = stack_.begin(); it != stack_.end(); ++it) {
        if (it->uiLevel != level) continue;
        // Only the front layer has time to charge. The layer uncovered by the erase is timed from
        // now and counts as another activation when its own stay ends.
        if (std::next(it) == stack_.end()) finish(*it);
        stack_.erase(it);
        return;
    }
}

void WLXUIUsageMeteringManager::finish(const WLXUIUsageMeteringUILayer& x) {
    double t0 = lastUIChangeTime_, now = time::absoluteTime();
    // Moved on before the early returns, so a stay that is dropped is not added to the next
    // layer's time.
    lastUIChangeTime_ = now;
    // Dropping stays that began before this date keeps a jump from an unset clock to the real time
    // from adding years to a total.
    if (t0 < sunrise()) return;
    double d = now - t0;
    // Also catches a clock set back during the stay, which makes the difference negative.
    if (d < 0.25) return;
    addToPath(x);
    std::string sticky = x.uiModeName == wlx::WLXUIUsageMeteringApp && stickyAppBundleID_ &&
                                 startsWith(x.uiPluginName, *stickyAppBundleID_)
                             ? "Sticky"
                             : "";
    std::string suffix = x.uiPluginName ? "." + *x.uiPluginName : "";
    std::string count = fmt::format("{}{}ActivationCount.{}{}", kPrefix, sticky, x.uiModeName, suffix);
    std::string total = fmt::format("{}{}ActiveTime.total.{}{}", kPrefix, sticky, x.uiModeName, suffix);
    std::string bucket = fmt::format("{}{}ActiveTime.distribution.{}.{}{}", kPrefix, sticky, WLXUsageMeteringBucket(d),
                                     x.uiModeName, suffix);
    // Rounded up, so a counted stay adds at least 1: 0.4 s adds 1 to the total and 2.3 s adds 3,
    // while the bucket is chosen from the unrounded time.
    int64_t seconds = int64_t(std::ceil(d));
    metrics::addValueForScalarKey(count, 1);
    WLXLOG(kGeneral, 5, "WLXUIUsageMetering: {} += 1", count);
    metrics::addValueForScalarKey(total, seconds);
    WLXLOG(kGeneral, 5, "WLXUIUsageMetering: {} += {}", total, seconds);
    metrics::addValueForScalarKey(bucket, 1);
    WLXLOG(kGeneral, 5, "WLXUIUsageMetering: {} += 1", bucket);
}

void WLXUIUsageMeteringManager::addToPath(const WLXUIUsageMeteringUILayer& x) {
    path_.push_back(x.uiPluginName ? x.uiModeName + "." + *x.uiPluginName : x.uiModeName);
    while (path_.size() > kMaxPath) {
        path_.pop_front();
        // Counts the entries dropped from the front, so the dump can number the rest by their true
        // position. After 53 entries, 3 are gone and the dump runs from 003 to 052.
        ++pathLen_;
    }
}

void WLXUIUsageMeteringManager::dumpPath() {
    std::weak_ptr<WLXUIUsageMeteringManager> weak = weak_from_this();
    queue_->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        for (auto& entry : self->path_) KESTROS_LOG(log::kNotice, "pathDump[{:03d}]: {}", self->pathLen_++, entry);
        // The marker takes the place of the entries just written, and numbering starts again with
        // it at 0.
        self->path_ = {"dumped"};
        self->pathLen_ = 0;
    });
}

std::vector<WLXUIUsageMeteringUILayer> WLXUIUsageMeteringManager::layers() {
    return queue_->syncValue([&] { return stack_; });
}

std::vector<std::string> WLXUIUsageMeteringManager::path() {
    return queue_->syncValue([&] { return std::vector<std::string>(path_.begin(), path_.end()); });
}

}  // namespace whirlex
