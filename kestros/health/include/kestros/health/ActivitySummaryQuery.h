#pragma once

// The day's activity summary of the simulated health service: how far the wearer's move (active
// energy), exercise-time and stand-hours goals are reached today, each a fraction (1.0 = reached).
// The current-activity-summary query tells its handler the summary when executed and again
// whenever the service's summary changes, until stopped; answers come on the store's answer
// queue. The service's summary is the one set in the process (tests), else the device's: the
// numbers "ActivitySummaryActiveEnergyPercent", "ActivitySummaryExerciseTimePercent" and
// "ActivitySummaryStandHoursPercent" of the preferences domain "com.quillon.health"
//   kestrosctl defaults write com.quillon.health ActivitySummaryActiveEnergyPercent -real 0.8
// (and the other two). All three or none: a value that is missing, not a number, negative or not
// finite makes the device's entry no summary (logged).
// None at all: the query answers no summary. Tests may make it answer an error instead.

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/health/HealthLog.h"
#include "kestros/health/HealthStore.h"
#include "kestros/prefs/Preferences.h"

namespace kestros::health {

struct ActivitySummary {
    double activeEnergyPercent = 0;
    double exerciseTimePercent = 0;
    double standHoursPercent = 0;
    friend bool operator==(const ActivitySummary&, const ActivitySummary&) = default;
};

class ActivitySummaryQuery : public std::enable_shared_from_this<ActivitySummaryQuery> {
public:
    using UpdateHandler = std::function<void(const std::shared_ptr<ActivitySummaryQuery>& query,
                                             const std::optional<ActivitySummary>& summary,
                                             const std::optional<Error>& error)>;
    static std::shared_ptr<ActivitySummaryQuery> create(UpdateHandler handler) {
        return std::shared_ptr<ActivitySummaryQuery>(new ActivitySummaryQuery(std::move(handler)));
    }
    bool isRunning() const {
        std::lock_guard l(m_);
        return running_;
    }

private:
    explicit ActivitySummaryQuery(UpdateHandler h) : handler_(std::move(h)) {}
    friend void executeActivitySummaryQuery(const HealthStore&, const std::shared_ptr<ActivitySummaryQuery>&);
    friend void stopActivitySummaryQuery(const HealthStore&, const std::shared_ptr<ActivitySummaryQuery>&);
    friend void setCurrentActivitySummary(std::optional<ActivitySummary>);
    void answer(dispatch::QueuePtr queue, std::optional<ActivitySummary> summary, std::optional<Error> error);

    mutable std::mutex m_;
    bool running_ = false;
    UpdateHandler handler_;
};
using ActivitySummaryQueryPtr = std::shared_ptr<ActivitySummaryQuery>;

inline constexpr char kActivitySummaryPreferencesDomain[] = "com.quillon.health";

// The device's summary from the preferences, when it is a well-formed one.
inline std::optional<ActivitySummary> deviceActivitySummary() {
    const char* keys[] = {"ActivitySummaryActiveEnergyPercent", "ActivitySummaryExerciseTimePercent",
                          "ActivitySummaryStandHoursPercent"};
    std::optional<plist::Value> values[3];
    bool any = false;
    for (int i = 0; i < 3; ++i) {
        values[i] = prefs::copyAppValue(keys[i], kActivitySummaryPreferencesDomain);
        any |= values[i].has_value();
    }
    if (!any) return std::nullopt;
    ActivitySummary s;
    double* fields[] = {&s.activeEnergyPercent, &s.exerciseTimePercent, &s.standHoursPercent};
    for (int i = 0; i < 3; ++i) {
        const bool number = values[i] && values[i]->isNumber();
        const double v = number ? values[i]->asDouble() : 0;
        if (!number || !std::isfinite(v) || v < 0) {
            healthLogWrite(kHealthLogLevelError, "Ignoring a malformed activity summary in the health preferences");
            return std::nullopt;
        }
        *fields[i] = v;
    }
    return s;
}

namespace detail {
struct ActivitySummaryService {
    std::mutex m;
    std::optional<ActivitySummary> summary;
    std::optional<Error> error;
    std::vector<std::weak_ptr<ActivitySummaryQuery>> running;
    dispatch::QueuePtr queue;
};
inline ActivitySummaryService& activitySummaryService() {
    static ActivitySummaryService service;
    return service;
}
}  // namespace detail

inline void ActivitySummaryQuery::answer(dispatch::QueuePtr queue, std::optional<ActivitySummary> summary,
                                         std::optional<Error> error) {
    queue->async([self = shared_from_this(), summary, error] {
        UpdateHandler handler;
        {
            std::lock_guard l(self->m_);
            if (!self->running_) return;
            handler = self->handler_;
        }
        if (handler) handler(self, summary, error);
    });
}

// Runs the query; executing a running query again does nothing.
inline void executeActivitySummaryQuery(const HealthStore& store, const ActivitySummaryQueryPtr& query) {
    if (!query) return;
    {
        std::lock_guard l(query->m_);
        if (query->running_) return;
        query->running_ = true;
    }
    auto& s = detail::activitySummaryService();
    std::optional<ActivitySummary> summary;
    std::optional<Error> error;
    {
        std::lock_guard l(s.m);
        std::erase_if(s.running, [](const auto& w) { return w.expired(); });
        s.running.push_back(query);
        s.queue = store.answerQueue();
        summary = s.summary;
        error = s.error;
    }
    if (!summary && !error) summary = deviceActivitySummary();
    query->answer(store.answerQueue(), summary, error);
}

inline void stopActivitySummaryQuery(const HealthStore&, const ActivitySummaryQueryPtr& query) {
    if (!query) return;
    {
        std::lock_guard l(query->m_);
        query->running_ = false;
    }
    auto& s = detail::activitySummaryService();
    std::lock_guard l(s.m);
    std::erase_if(s.running, [&](const auto& w) { return w.expired() || w.lock() == query; });
}

// The service's summary of today (none: nothing recorded yet); running queries are told.
inline void setCurrentActivitySummary(std::optional<ActivitySummary> summary) {
    auto& s = detail::activitySummaryService();
    std::vector<ActivitySummaryQueryPtr> running;
    dispatch::QueuePtr queue;
    {
        std::lock_guard l(s.m);
        s.summary = summary;
        for (const auto& w : s.running)
            if (auto q = w.lock()) running.push_back(q);
        queue = s.queue;
    }
    if (queue)
        for (const auto& q : running) q->answer(queue, summary, std::nullopt);
}

// Tests: the service answers this error to queries executed from now on (none: the summary).
inline void setActivitySummaryQueryErrorForTests(std::optional<Error> error) {
    auto& s = detail::activitySummaryService();
    std::lock_guard l(s.m);
    s.error = std::move(error);
}

// Tests: no summary, no error, no running queries.
inline void resetActivitySummaryServiceForTests() {
    auto& s = detail::activitySummaryService();
    std::lock_guard l(s.m);
    s.summary.reset();
    s.error.reset();
    s.running.clear();
    s.queue.reset();
}

}  // namespace kestros::health
