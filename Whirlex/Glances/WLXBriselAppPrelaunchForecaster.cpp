/*
 * Asks the shared usage prediction for a forecast from 21 days of history and folds its slots,
 * four at a time, into hours that list the applications likely to be used. Identifiers drop out
 * when their slot probability is too low, when they carry the ignored prefix, or when no visible
 * application is installed for them. Without a prediction source, or after a failed forecast, the
 * table is empty.
 */
#include "Whirlex/Glances/WLXBriselAppPrelaunchForecaster.h"

#include <algorithm>
#include <cmath>

#include "kestros/scene/ApplicationLibrary.h"
#include "kestros/time/Clock.h"
#include "kestros/wlx/WLXLogging.h"

namespace whirlex {

namespace {
constexpr uint64_t kCategory = kestros::wlx::WLXLogCategory::kPrelaunch;
}

bool WLXBriselAppPrelaunchForecaster::canPrelaunchAppForBundleID(const std::string& bundleIdentifier) {
    auto info = kestros::scene::ApplicationLibrary::sharedInstance().applicationWithBundleIdentifier(bundleIdentifier);
    return info && std::find(info->tags.begin(), info->tags.end(), "hidden") == info->tags.end();
}

WLXBriselForecastTable WLXBriselAppPrelaunchForecaster::briselForecastedBundleIDsWithAttributeName(
    const std::string& attributeName, const std::optional<std::string>& ignoredPrefix) {
    // Read once, so that the history window and the keys of the table count from the same moment.
    const double now = kestros::time::absoluteTime();
    WLXUsageForecastRequest request;
    request.attribute = attributeName;
    request.attributeType = 2;
    request.window = {now - kHistory, kHistory, 0, 0};
    request.forecastType = 0;
    request.temporalLeeway = 172800;
    request.maxElements = 1024;
    auto source = WLXUsagePrediction::shared();
    if (!source) return {};
    auto forecast = source->temporalForecast(request);
    if (!forecast) {
        if (forecast.error().is(kWLXUsagePredictionErrorDomain, kWLXUsagePredictionErrorAttribute))
            WLXLOG(kCategory, 3, "attributeForName returned error: {}", forecast.error().description());
        else
            WLXLOG(kCategory, 3, "temporalForecastOfValue returned error {}", forecast.error().description());
        return {};
    }
    return tableFromForecast(*forecast, ignoredPrefix, now);
}

WLXBriselForecastTable WLXBriselAppPrelaunchForecaster::tableFromForecast(const WLXUsageForecast& forecast,
                                                                          const std::optional<std::string>& ignoredPrefix,
                                                                          double now) {
    WLXBriselForecastTable table;
    std::map<std::string, double> hour;
    // Cached per identifier: the application library is asked once per forecast.
    std::map<std::string, bool> allowed;
    for (size_t s = 0; s < forecast.size(); ++s) {
        for (const auto& [identifier, probability] : forecast[s]) {
            // A probability that is no number (or an absurd one) is no evidence.
            if (!std::isfinite(probability) || probability < kMinimumSlotProbability) continue;
            if (ignoredPrefix && identifier.rfind(*ignoredPrefix, 0) == 0) continue;
            auto a = allowed.find(identifier);
            if (a == allowed.end()) a = allowed.emplace(identifier, canPrelaunchAppForBundleID(identifier)).first;
            if (!a->second) continue;
            hour[identifier] += probability;
        }
        // The fourth slot closes an hour: s = 3 files it under now, s = 7 under now + 3600. With
        // 10 slots the last two are dropped, since their hour never closes. An hour in which
        // nothing passed the filters gets no key.
        if (s % 4 == 3) {
            if (!hour.empty()) {
                std::vector<std::pair<std::string, double>> sums(hour.begin(), hour.end());
                // The likeliest identifier ends up last. Equal sums keep the alphabetical order
                // they had in the map.
                std::stable_sort(sums.begin(), sums.end(), [](auto& a, auto& b) { return a.second < b.second; });
                auto& ids = table[now + double(s / 4) * 3600];
                for (auto& [id, sum] : sums) ids.push_back(id);
            }
            hour.clear();
        }
    }
    return table;
}

}  // namespace whirlex
