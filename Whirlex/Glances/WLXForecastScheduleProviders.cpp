#include "Whirlex/Glances/WLXForecastScheduleProviders.h"

#include <cmath>
#include <ctime>

#include "HandrosSystemShell/Workspace/HDRSHLApplication.h"
#include "HandrosSystemShell/Workspace/HDRSHLApplicationsManager.h"
#include "Whirlex/Glances/PKCClockViewController.h"
#include "Whirlex/Glances/WLXGlanceWarmUpOperations.h"
#include "kestros/log/Log.h"
#include "kestros/time/Clock.h"
#include "kestros/wlx/WLXLogging.h"

namespace whirlex {

using kestros::dispatch::Queue;

namespace {
constexpr uint64_t kCategory = kestros::wlx::WLXLogCategory::kPrelaunch;

template <class C>
std::string joined(const C& list) {
    std::string out = "(";
    bool first = true;
    for (const auto& s : list) {
        out += (first ? "" : ", ") + s;
        first = false;
    }
    return out + ")";
}

// 07:00:00 local time of the day of now.
double sevenOClockToday(double now) {
    const time_t unix = time_t(kestros::time::unixFromAbsoluteTime(now));
    std::tm local{};
    localtime_r(&unix, &local);
    local.tm_hour = 7;
    local.tm_min = 0;
    local.tm_sec = 0;
    local.tm_isdst = -1;
    return kestros::time::absoluteTimeFromUnix(double(std::mktime(&local)));
}
}  // namespace

// --- complications ---

bool WLXComplicationPrelaunchScheduleProvider::needsPrelaunch() const {
    std::lock_guard l(m_);
    return needsPrelaunch_;
}

std::set<std::string> WLXComplicationPrelaunchScheduleProvider::bundleIDsForPrelaunch() const {
    std::lock_guard l(m_);
    return bundleIDsForPrelaunch_;
}

std::map<std::string, double> WLXComplicationPrelaunchScheduleProvider::lastPrelaunchDateByBundleID() const {
    std::lock_guard l(m_);
    return lastPrelaunchDateByBundleID_;
}

std::optional<double> WLXComplicationPrelaunchScheduleProvider::nextScheduledDate() {
    _evaluateComplications();
    return needsPrelaunch() ? kestros::time::absoluteTime() : kWLXDistantFuture;
}

void WLXComplicationPrelaunchScheduleProvider::_evaluateComplications() {
    if (needsPrelaunch()) return;
    std::set<std::string> current;
    auto read = [&current] {
        if (PKCClockViewController::exists())
            current = PKCClockViewController::sharedClockViewController()->complicationApplicationBundleIdentifiers();
    };
    if (Queue::main()->isCurrent()) read();
    else Queue::main()->sync(read);
    const double now = kestros::time::absoluteTime();
    std::set<std::string> waiting;
    {
        std::lock_guard l(m_);
        for (const auto& id : current) {
            auto app = HDRSHLApplicationsManager::sharedInstance().applicationWithBundleIdentifier(id);
            if (app && app->isRunning()) {
                WLXLOG(kCategory, 6, "App {} is already running", id);
                continue;
            }
            auto last = lastPrelaunchDateByBundleID_.find(id);
            if (last == lastPrelaunchDateByBundleID_.end() || last->second + kRepeatInterval < now)
                bundleIDsForPrelaunch_.insert(id);
            else
                WLXLOG(kCategory, 6, "App {} is not running but was prelaunched within the last 2 minutes", id);
        }
        for (auto it = lastPrelaunchDateByBundleID_.begin(); it != lastPrelaunchDateByBundleID_.end();)
            it = current.count(it->first) ? std::next(it) : lastPrelaunchDateByBundleID_.erase(it);
        needsPrelaunch_ = !bundleIDsForPrelaunch_.empty();
        waiting = bundleIDsForPrelaunch_;
    }
    WLXLOG(kCategory, 5, "Current complication set: {}", joined(current));
    WLXLOG(kCategory, 5, "Complications that need prelaunch: {}", joined(waiting));
}

void WLXComplicationPrelaunchScheduleProvider::execute() {
    std::weak_ptr<WLXComplicationPrelaunchScheduleProvider> weak = weak_from_this();
    Queue::main()->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        WLXLOG(kCategory, 5, "Attempting to prelaunch app backing complication");
        bool started = false;
        while (!started) {
            std::string id;
            {
                std::lock_guard l(self->m_);
                if (self->bundleIDsForPrelaunch_.empty()) break;
                id = *self->bundleIDsForPrelaunch_.begin();
                self->bundleIDsForPrelaunch_.erase(self->bundleIDsForPrelaunch_.begin());
            }
            started = self->appPrelauncher_.prelaunchAppWithBundleID(id, kWLXPrelaunchReasonComplication);
            // Also a refused one, so that it is not tried again at once.
            std::lock_guard l(self->m_);
            self->lastPrelaunchDateByBundleID_[id] = kestros::time::absoluteTime();
        }
        {
            std::lock_guard l(self->m_);
            if (self->bundleIDsForPrelaunch_.empty()) self->needsPrelaunch_ = false;
        }
        WLXLOG(kCategory, 5, "App was{} prelaunched", started ? "" : " not");
    });
}

// --- forecast apps ---

WLXBriselForecastTable WLXBriselAppPrelaunchScheduleProvider::bundleIDsForPrelaunchByHour() const {
    std::lock_guard l(m_);
    return bundleIDsForPrelaunchByHour_;
}

std::optional<double> WLXBriselAppPrelaunchScheduleProvider::nextScheduledDate() {
    const double now = kestros::time::absoluteTime();
    std::lock_guard l(m_);
    if (bundleIDsForPrelaunchByHour_.empty() && (!lastForecastDate_ || now - *lastForecastDate_ >= 86400)) {
        bundleIDsForPrelaunchByHour_ = forecaster_.briselForecastedBundleIDsWithAttributeName(kAttribute, std::string(kIgnoredPrefix));
        lastForecastDate_ = now;
    }
    if (bundleIDsForPrelaunchByHour_.empty()) return std::nullopt;
    return bundleIDsForPrelaunchByHour_.begin()->first;
}

void WLXBriselAppPrelaunchScheduleProvider::execute() {
    std::weak_ptr<WLXBriselAppPrelaunchScheduleProvider> weak = weak_from_this();
    Queue::main()->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        WLXLOG(kCategory, 5, "Attempting to prelaunch app for brisel app prediction");
        bool started = false;
        std::optional<double> hourDate;
        {
            std::lock_guard l(self->m_);
            if (!self->bundleIDsForPrelaunchByHour_.empty()) hourDate = self->bundleIDsForPrelaunchByHour_.begin()->first;
        }
        // Only the earliest hour is worked on per run, one started prelaunch at most.
        while (hourDate && !started) {
            std::string id;
            {
                std::lock_guard l(self->m_);
                auto& table = self->bundleIDsForPrelaunchByHour_;
                auto hour = table.find(*hourDate);
                if (hour == table.end()) break;
                if (hour->second.empty()) {
                    table.erase(hour);
                    break;
                }
                id = hour->second.front();
                hour->second.erase(hour->second.begin());
                if (hour->second.empty()) table.erase(hour);
            }
            started = self->prelauncher_.prelaunchAppWithBundleID(id, kWLXPrelaunchReasonForecast);
        }
        WLXLOG(kCategory, 5, "App was{} prelaunched", started ? "" : " not");
    });
}

// --- cable ---

std::optional<double> WLXGlanceCablePreheatScheduleProvider::nextScheduledDate() {
    if (schedule_.empty()) _createSchedule();
    return schedule_.front();
}

void WLXGlanceCablePreheatScheduleProvider::_createSchedule() {
    WLXLOG(kCategory, 5, "Creating glance cable unplug preheat schedule");
    bool found = false;
    double base = _briselForecastedCableRemovalDate(&found);
    if (!found) {
        base = sevenOClockToday(kestros::time::absoluteTime());
        WLXLOG(kCategory, 5, "Falling back to default start date: {}", base);
    } else {
        WLXLOG(kCategory, 5, "Using start date from CoreBrisel: {}", base);
    }
    schedule_ = {base - 1800, base - 1800 + 28800};
    WLXLOG(kCategory, 5, "Additional date: {}", schedule_.back());
}

double WLXGlanceCablePreheatScheduleProvider::_briselForecastedCableRemovalDate(bool* found) {
    const double now = kestros::time::absoluteTime();
    auto source = WLXUsagePrediction::shared();
    *found = source != nullptr;
    if (!source) return now;
    WLXUsageForecastRequest request;
    request.attribute = kAttribute;
    request.value = "0";
    request.window = {now - 1814400, 1814400, 86400, 86400};
    request.forecastType = 0;
    auto forecast = source->temporalForecast(request);
    if (!forecast) {
        const auto& e = forecast.error();
        if (e.is(kWLXUsagePredictionErrorDomain, kWLXUsagePredictionErrorAttribute))
            WLXLOG(kCategory, 3, "Error creating cable attribute: {}", e.description());
        else if (e.is(kWLXUsagePredictionErrorDomain, kWLXUsagePredictionErrorWindow))
            WLXLOG(kCategory, 3, "Error creating cable forecast window: {}", e.description());
        else
            WLXLOG(kCategory, 3, "Error fetching cable forecast: {}", e.description());
        return now;
    }
    if (forecast->empty()) {
        WLXLOG(kCategory, 3, "Cable forecast returned no values");
        return now;
    }
    size_t best = 0;
    double bestProbability = 0;
    for (size_t i = 0; i < forecast->size(); ++i) {
        auto it = (*forecast)[i].find("0");
        if (it != (*forecast)[i].end() && std::isfinite(it->second) && it->second > bestProbability) {
            bestProbability = it->second;
            best = i;
        }
    }
    const double date = now + 900 * double(best);
    KESTROS_LOG(5, "Will prewarm at {}", date);
    return date;
}

void WLXGlanceCablePreheatScheduleProvider::execute() {
    WLXLOG(kCategory, 5, "Attempting to preheat glance due to cable unplug schedule");
    auto operations = WLXGlanceWarmUpOperations::shared();
    const auto supporting = operations ? operations->briselIdentifiersForGlancesSupportingPreheat() : std::vector<std::string>{};
    if (operations)
        operations->preheatAllPossibleGlancesWithCallbackQueue(queue(), [](const std::vector<std::string>& preheated) {
            WLXLOG(kCategory, 5, "WLXGlanceCablePreheatScheduleProvider preheated glances: {}", joined(preheated));
        });
    if (!schedule_.empty()) schedule_.erase(schedule_.begin());
    WLXLOG(kCategory, 5, "Glance was{} preheated", supporting.empty() ? " not" : "");
}

// --- forecast glances ---

std::optional<double> WLXGlanceBriselPreheatScheduleProvider::nextScheduledDate() {
    const double now = kestros::time::absoluteTime();
    if (table_.empty() && (!lastForecastDate_ || now - *lastForecastDate_ >= 86400)) {
        table_ = _fetchBriselForecastedGlanceIDs();
        lastForecastDate_ = now;
    }
    if (table_.empty()) return std::nullopt;
    return table_.begin()->first;
}

WLXBriselForecastTable WLXGlanceBriselPreheatScheduleProvider::_fetchBriselForecastedGlanceIDs() {
    WLXLOG(kCategory, 5, "Fetching forecasted glance IDs");
    auto forecast = forecaster_.briselForecastedBundleIDsWithAttributeName(kAttribute, std::nullopt);
    WLXLOG(kCategory, 6, "Forecasted IDs: {}", forecast.size());
    auto operations = WLXGlanceWarmUpOperations::shared();
    const auto supporting = operations ? operations->briselIdentifiersForGlancesSupportingPreheat() : std::vector<std::string>{};
    WLXLOG(kCategory, 6, "Glances supporting preheat: {}", joined(supporting));
    const std::set<std::string> allowed(supporting.begin(), supporting.end());
    WLXBriselForecastTable filtered;
    for (auto& [date, ids] : forecast) {
        std::vector<std::string> kept;
        for (auto& id : ids) {
            if (kept.size() >= kGlancesPerHour) break;
            if (allowed.count(id)) kept.push_back(id);
        }
        if (!kept.empty()) filtered[date] = std::move(kept);
    }
    WLXLOG(kCategory, 6, "Filtered forecast: {} hours", filtered.size());
    return filtered;
}

void WLXGlanceBriselPreheatScheduleProvider::execute() {
    WLXLOG(kCategory, 5, "Attempting to preheat glance for brisel glance prediction");
    auto operations = WLXGlanceWarmUpOperations::shared();
    if (table_.empty() || !operations) {
        WLXLOG(kCategory, 5, "Glances were not preheated");
        return;
    }
    auto earliest = table_.begin();
    for (auto& id : earliest->second) operations->resetPreheatForGlanceWithBriselIdentifier(id);
    table_.erase(earliest);
    const auto required = operations->briselIdentifiersForGlancesRequiringPreheat();
    operations->preheatAllNecessaryGlancesWithCallbackQueue(queue(), [](const std::vector<std::string>& preheated) {
        WLXLOG(kCategory, 5, "WLXGlanceBriselPreheatScheduleProvider preheated glances: {}", joined(preheated));
    });
    WLXLOG(kCategory, 5, "Glances were{} preheated", required.empty() ? " not" : "");
}

}  // namespace whirlex
