#pragma once

// The health store's activity alert suppression: an app that runs a workout asks the store to
// keep the activity reminders (stand, move, breathe) quiet for its bundle identifier until a
// date, and invalidates that when the workout is over. The store keeps one suppression per bundle
// identifier (a later request replaces the earlier one) and records the latest requests (at most
// kMaxRecordedRequests) so that tests and the device simulator can see what was asked. The completion runs on the caller's thread
// before the call returns, with an error when the store refused.
//
// Header-only; thread-safe.

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/health/HealthStore.h"

namespace kestros::health {

inline constexpr char kActivityAlertSuppressionErrorDomain[] = "com.quillon.health.activityalerts";

struct ActivityAlertSuppressionRequest {
    std::string bundleIdentifier;
    bool invalidate = false;
    int64_t reason = 0;
    double untilDate = 0;  // seconds since 2001 (suppressions only)
    bool operator==(const ActivityAlertSuppressionRequest&) const = default;
};

class ActivityAlertSuppression {
public:
    static constexpr size_t kMaxRecordedRequests = 256;
    using Completion = std::function<void(const std::optional<Error>& error)>;

    // suppressActivityAlertsForBundleIdentifier:reason:endDate:completion:
    static void suppressActivityAlerts(HealthStore&, const std::string& bundleIdentifier, int64_t reason,
                                       double untilDate, const Completion& completion) {
        std::optional<Error> error;
        {
            std::lock_guard<std::mutex> lock(state().m);
            record({bundleIdentifier, false, reason, untilDate});
            error = state().failure;
            if (!error) state().active[bundleIdentifier] = untilDate;
        }
        if (completion) completion(error);
    }

    // invalidateActivityAlertSuppressionForBundleIdentifier:completion:
    static void invalidateActivityAlertSuppression(HealthStore&, const std::string& bundleIdentifier,
                                                   const Completion& completion) {
        std::optional<Error> error;
        {
            std::lock_guard<std::mutex> lock(state().m);
            record({bundleIdentifier, true, 0, 0});
            error = state().failure;
            if (!error) state().active.erase(bundleIdentifier);
        }
        if (completion) completion(error);
    }

    // Until when alerts of the bundle identifier are suppressed (none: not suppressed).
    static std::optional<double> suppressedUntil(const std::string& bundleIdentifier) {
        std::lock_guard<std::mutex> lock(state().m);
        auto it = state().active.find(bundleIdentifier);
        if (it == state().active.end()) return std::nullopt;
        return it->second;
    }

    // Tests: every request so far, oldest first; a refusal for the following requests; a reset.
    static std::vector<ActivityAlertSuppressionRequest> requests() {
        std::lock_guard<std::mutex> lock(state().m);
        return state().requests;
    }
    static void setFailureForTesting(std::optional<Error> failure) {
        std::lock_guard<std::mutex> lock(state().m);
        state().failure = std::move(failure);
    }
    static void resetForTesting() {
        std::lock_guard<std::mutex> lock(state().m);
        state().requests.clear();
        state().active.clear();
        state().failure.reset();
    }

private:
    struct State {
        std::mutex m;
        std::vector<ActivityAlertSuppressionRequest> requests;
        std::map<std::string, double> active;
        std::optional<Error> failure;
    };
    // The lock held.
    static void record(ActivityAlertSuppressionRequest request) {
        auto& requests = state().requests;
        if (requests.size() >= kMaxRecordedRequests) requests.erase(requests.begin());
        requests.push_back(std::move(request));
    }
    static State& state() {
        static State s;
        return s;
    }
};

}  // namespace kestros::health
