#pragma once

// What the warm-up providers ask of the usage-prediction service: whether the paired phone is on
// its charger, and temporal forecasts in 15-minute slots. The shell registers the device's source
// at launch (WLXAugurelUsagePrediction); tests register their own.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/augurel/TemporalForecast.h"
#include "kestros/base/Error.h"

namespace whirlex {

inline constexpr int kWLXUsagePredictionClientIdentifier = 31;
inline constexpr const char* kWLXUsagePredictionRemoteDataNotification = "com.quillon.corebriseld.remoteDataNotification";

// A history window: from start (absolute time) for duration seconds, repeating every recurrence
// seconds (0: once), each repetition width seconds wide (0: the whole duration). The platform's
// forecaster takes the same record.
using WLXUsageHistoryWindow = kestros::augurel::HistoryWindow;

struct WLXUsageForecastRequest {
    std::string attribute;
    int attributeType = 0;
    std::optional<std::string> value;  // none: every value
    WLXUsageHistoryWindow window;
    int forecastType = 0;
    double temporalLeeway = 0;
    size_t maxElements = 0;  // 0: no limit
};

// The forecast: one entry per 15-minute slot from now on, each mapping values to probabilities.
using WLXUsageForecast = std::vector<std::map<std::string, double>>;

class WLXUsagePrediction {
public:
    virtual ~WLXUsagePrediction() = default;
    // Entry 5 of the system data of the last listed device that has an identifier; none when
    // there is no such device or data.
    virtual std::optional<bool> remoteDeviceIsOnCharger() = 0;
    virtual kestros::Result<WLXUsageForecast> temporalForecast(const WLXUsageForecastRequest& request) = 0;

    static void setShared(std::shared_ptr<WLXUsagePrediction> source);
    static std::shared_ptr<WLXUsagePrediction> shared();
};

// The device's source: forecasts computed by the prediction framework from the events recorded on
// the device, the glance linger events of the usage-prediction store. They stand for the launches
// of both attributes the glances feed: "com.quillon.glances.launch" and the bundle attribute, where
// a glance's identifier carries the glance prefix. No other attribute has recorded events (an
// attribute error), and no paired-phone data is recorded (the charger state stays unknown).
class WLXAugurelUsagePrediction : public WLXUsagePrediction {
public:
    static constexpr const char* kGlanceLaunchAttribute = "com.quillon.glances.launch";
    static constexpr const char* kBundleAttribute = "com.quillon.corebrisel.attribute.bundleId";
    std::optional<bool> remoteDeviceIsOnCharger() override { return std::nullopt; }
    kestros::Result<WLXUsageForecast> temporalForecast(const WLXUsageForecastRequest& request) override;
};

}  // namespace whirlex
