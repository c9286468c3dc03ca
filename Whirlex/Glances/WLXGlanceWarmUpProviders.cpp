/*
 * Keeps the process-wide registrations of the glance manager and the usage prediction, and
 * implements two providers that turn a flag into a due date. While its flag is up, a provider's
 * nextScheduledDate() answers the present moment; once it is down, the distant future. execute()
 * reaches the glance manager through the shared registration. The preheat provider's flag is
 * raised by a notification and lowered by a run, while the prelaunch provider's flag stays up
 * until a run finds nothing to prelaunch.
 */
#include "Whirlex/Glances/WLXGlanceWarmUpProviders.h"

#include <mutex>

#include "Whirlex/Glances/WLXGlanceManager.h"
#include "Whirlex/Glances/WLXGlanceWarmUpOperations.h"
#include "Whirlex/Glances/WLXUsagePrediction.h"
#include "kestros/base/Singleton.h"
#include "kestros/time/Clock.h"
#include "kestros/wlx/WLXLogging.h"
#include "kestros/wlx/WLXPI.h"

namespace whirlex {

namespace {
constexpr uint64_t kCategory = kestros::wlx::WLXLogCategory::kPrelaunch;

// The pointer is weak, so being registered does not keep the glance manager alive, and shared()
// gives null once it is gone.
struct SharedOperations {
    std::mutex m;
    std::weak_ptr<WLXGlanceWarmUpOperations> operations;
};
SharedOperations& sharedOperations() {
    // Allocated once and never deleted, so callers that run during static destruction still find a
    // live mutex. The reset hook empties the registration but keeps the holder.
    static auto* s = [] {
        auto* made = new SharedOperations;
        kestros::registerSingletonReset([made] {
            std::lock_guard l(made->m);
            made->operations.reset();
        });
        return made;
    }();
    return *s;
}

struct SharedPrediction {
    std::mutex m;
    std::shared_ptr<WLXUsagePrediction> source;
};
SharedPrediction& sharedPrediction() {
    static auto* s = [] {
        auto* made = new SharedPrediction;
        kestros::registerSingletonReset([made] {
            // Declared before the lock and so destroyed after it: if this was the last reference,
            // the source's destructor runs with the mutex already released.
            std::shared_ptr<WLXUsagePrediction> gone;
            std::lock_guard l(made->m);
            gone.swap(made->source);
        });
        return made;
    }();
    return *s;
}

// Two identifiers a and b give "(a, b)"; an empty list gives "()".
std::string joined(const std::vector<std::string>& list) {
    std::string out = "(";
    for (size_t i = 0; i < list.size(); ++i) out += (i ? ", " : "") + list[i];
    return out + ")";
}
}  // namespace

void WLXGlanceWarmUpOperations::setShared(std::weak_ptr<WLXGlanceWarmUpOperations> operations) {
    auto& s = sharedOperations();
    std::lock_guard l(s.m);
    s.operations = std::move(operations);
}

std::shared_ptr<WLXGlanceWarmUpOperations> WLXGlanceWarmUpOperations::shared() {
    auto& s = sharedOperations();
    std::lock_guard l(s.m);
    return s.operations.lock();
}

void WLXUsagePrediction::setShared(std::shared_ptr<WLXUsagePrediction> source) {
    auto& s = sharedPrediction();
    std::lock_guard l(s.m);
    s.source = std::move(source);
}

std::shared_ptr<WLXUsagePrediction> WLXUsagePrediction::shared() {
    auto& s = sharedPrediction();
    std::lock_guard l(s.m);
    return s.source;
}

// --- glance-changed preheat ---

WLXGlanceChangedPreheatScheduleProvider::~WLXGlanceChangedPreheatScheduleProvider() {
    if (observer_.valid()) kestros::wlx::WLXPIWeakNotificationCenter::defaultCenter().removeObserver(observer_);
}

void WLXGlanceChangedPreheatScheduleProvider::resume() {
    // Both blocks hold the provider weakly, so neither the registration nor a pending block keeps
    // it alive.
    std::weak_ptr<WLXGlanceChangedPreheatScheduleProvider> weak = weak_from_this();
    observer_ = kestros::wlx::WLXPIWeakNotificationCenter::defaultCenter().addObserverForName(
        kWLXGlancesNeedPreheatNotification, nullptr, nullptr, [weak](const kestros::notify::Notification&) {
            auto self = weak.lock();
            if (!self) return;
            self->onQueue([weak] {
                auto s = weak.lock();
                if (!s) return;
                WLXLOG(kCategory, 5, "Glances need preheat");
                // The flag goes up before the schedule change is announced, so that a date
                // computed in answer already sees it.
                s->needsPreheat_ = true;
                s->tellScheduleChanged();
            });
        });
}

std::optional<double> WLXGlanceChangedPreheatScheduleProvider::nextScheduledDate() {
    return needsPreheat_ ? kestros::time::absoluteTime() : kWLXDistantFuture;
}

void WLXGlanceChangedPreheatScheduleProvider::execute() {
    WLXLOG(kCategory, 5, "Attempting to preheat glance due to \"glances need preheat\" notification");
    auto operations = WLXGlanceWarmUpOperations::shared();
    // This list feeds the log line below and nothing else; the preheat call takes no list and
    // works out its own glances.
    const auto required = operations ? operations->briselIdentifiersForGlancesRequiringPreheat() : std::vector<std::string>{};
    if (operations)
        operations->preheatAllNecessaryGlancesWithCallbackQueue(queue(), [](const std::vector<std::string>& preheated) {
            WLXLOG(kCategory, 5, "WLXGlanceChangedPreheatScheduleProvider preheated glances: {}", joined(preheated));
        });
    WLXLOG(kCategory, 5, "Glances will{} be preheated", required.empty() ? " not" : "");
    // Lowered without waiting for the completion, and also when no manager is registered;
    // otherwise the provider would stay due. A later notification raises it again.
    needsPreheat_ = false;
}

// --- glance prelaunch ---

std::optional<double> WLXGlancePrelaunchScheduleProvider::nextScheduledDate() {
    return needsPrelaunch_ ? kestros::time::absoluteTime() : kWLXDistantFuture;
}

void WLXGlancePrelaunchScheduleProvider::execute() {
    WLXLOG(kCategory, 5, "Attempting to prelaunch glance");
    auto operations = WLXGlanceWarmUpOperations::shared();
    if (!operations) {
        // Nobody prelaunches glances: nothing is left to do.
        needsPrelaunch_ = false;
        WLXLOG(kCategory, 5, "Glance was not prelaunched");
        return;
    }
    std::weak_ptr<WLXGlancePrelaunchScheduleProvider> weak = weak_from_this();
    operations->prelaunchNextGlanceWithCallbackQueue(queue(), [weak](bool prelaunched) {
        auto self = weak.lock();
        if (!self) return;
        // A successful prelaunch leaves the flag up, so the provider is due again at once. With
        // two glances waiting, the answers true, true, false make three runs, and the third ends
        // the series.
        if (!prelaunched) self->needsPrelaunch_ = false;
        WLXLOG(kCategory, 5, "Glance was{} prelaunched", prelaunched ? "" : " not");
    });
}

}  // namespace whirlex
