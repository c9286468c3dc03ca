#pragma once

// Turns the usage-prediction service's 15-minute forecasts into a table from hours to bundle
// identifiers: for each complete hour from now on, the identifiers whose slot probabilities of at
// least 0.1 add up to something, in ascending order of their sums.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Whirlex/Glances/WLXUsagePrediction.h"

namespace whirlex {

// Date of an hour (absolute time) -> bundle identifiers, ascending by summed probability.
using WLXBriselForecastTable = std::map<double, std::vector<std::string>>;

inline constexpr const char* kWLXUsagePredictionErrorDomain = "WLXUsagePredictionErrorDomain";
enum WLXUsagePredictionError : int64_t {
    kWLXUsagePredictionErrorNoService = 1,
    kWLXUsagePredictionErrorAttribute = 2,
    kWLXUsagePredictionErrorWindow = 3,
    kWLXUsagePredictionErrorForecast = 4,
};

class WLXBriselAppPrelaunchForecaster {
public:
    static constexpr double kHistory = 1814400;  // 21 days
    static constexpr double kMinimumSlotProbability = 0.1;

    WLXBriselForecastTable briselForecastedBundleIDsWithAttributeName(const std::string& attributeName,
                                                                       const std::optional<std::string>& ignoredPrefix);
    // An installed application that is not tagged "hidden".
    bool canPrelaunchAppForBundleID(const std::string& bundleIdentifier);
    void resume() {}

    // The table of a forecast as the service answered it (the slots, earliest first).
    WLXBriselForecastTable tableFromForecast(const WLXUsageForecast& forecast, const std::optional<std::string>& ignoredPrefix,
                                             double now);
};

}  // namespace whirlex
