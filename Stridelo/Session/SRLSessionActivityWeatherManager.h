#pragma once

// Follows the current weather at the wearer's local city while a workout runs and tells its
// delegate, the session, whenever it accepted new current conditions; the session records their
// text and condition code in the finished workout. The city list is observed for the manager's
// whole life; the list's and the forecast's updaters are held only while the manager is active.
//
// The manager changes no queues and takes no locks of its own (the two updater properties are
// atomic): the weather framework's callbacks, and so the delegate call, run on the thread that
// delivers them, and the session carries the update to the main queue.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kestros/weather/Weather.h"

namespace stridelo {

class SRLSessionActivityWeatherManager;

class SRLSessionActivityWeatherManagerDelegate {
public:
    virtual ~SRLSessionActivityWeatherManagerDelegate() = default;
    virtual void weatherManagerDidUpdate(SRLSessionActivityWeatherManager& manager) = 0;
};

class SRLSessionActivityWeatherManager final : public kestros::weather::ForecastDelegate,
                                               public std::enable_shared_from_this<SRLSessionActivityWeatherManager> {
    struct Token {};

public:
    // init: observes a new city list of the local-city type (3).
    static std::shared_ptr<SRLSessionActivityWeatherManager> create();
    explicit SRLSessionActivityWeatherManager(Token) {}
    // dealloc: drops both updaters and ends the observation of the list.
    ~SRLSessionActivityWeatherManager() override;

    bool isActive() const { return active_; }
    // On: holds the list's and the forecast's updaters; off: drops both. A repeat does nothing.
    void setActive(bool active);
    // The session's switch when it starts and stops accumulating: setActive(true) / (false).
    void startUpdating() { setActive(true); }
    void stopUpdating() { setActive(false); }

    const std::optional<double>& workoutStartDate() const { return workoutStartDate_; }
    void setWorkoutStartDate(std::optional<double> date) { workoutStartDate_ = date; }

    // "22° Partly Cloudy": the temperature in the locale's unit without decimals and the
    // condition text; none without conditions or without a condition text.
    std::optional<std::string> currentConditionsString() const;
    // The condition code of the current conditions; 0 without.
    int64_t currentConditionsIndex() const;

    std::shared_ptr<SRLSessionActivityWeatherManagerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<SRLSessionActivityWeatherManagerDelegate> delegate) { delegate_ = std::move(delegate); }

    const kestros::weather::ForecastPtr& forecast() const { return forecast_; }
    kestros::weather::UpdaterPtr forecastUpdater() const;
    const kestros::weather::WeatherDataPtr& currentConditions() const { return currentConditions_; }
    const kestros::weather::UserCityPtr& localCity() const { return localCity_; }
    const kestros::weather::UserCityListPtr& cityList() const { return cityList_; }
    kestros::weather::UpdaterPtr cityListUpdater() const;

    // Each does nothing when given what it already has.
    void setCityList(kestros::weather::UserCityListPtr cityList);
    void setLocalCity(kestros::weather::UserCityPtr city);
    void setForecast(kestros::weather::ForecastPtr forecast);

    // Forecast delegate.
    void forecastUpdatedCurrentConditions(kestros::weather::Forecast& forecast,
                                          const kestros::weather::WeatherDataPtr& conditions) override;
    void forecastUpdatedHourlyForecasts(kestros::weather::Forecast&, const std::vector<kestros::weather::WeatherDataPtr>&) override {}
    void forecastUpdatedDailyForecasts(kestros::weather::Forecast&, const std::vector<kestros::weather::WeatherDataPtr>&) override {}

    // Key-value observation of the list's "localCity" (the private context); other contexts are
    // not the manager's.
    void observeValueForKeyPath(const std::string& keyPath, const void* object, const kestros::weather::KeyValueChange& change,
                                const void* context);

private:
    void setCityListUpdater(kestros::weather::UpdaterPtr updater);
    void setForecastUpdater(kestros::weather::UpdaterPtr updater);
    void handleCurrentConditions(const kestros::weather::WeatherDataPtr& conditions);

    bool active_ = false;
    std::weak_ptr<SRLSessionActivityWeatherManagerDelegate> delegate_;
    std::optional<double> workoutStartDate_;
    kestros::weather::ForecastPtr forecast_;
    kestros::weather::WeatherDataPtr currentConditions_;
    kestros::weather::UserCityPtr localCity_;
    kestros::weather::UserCityListPtr cityList_;
    uint64_t cityListObservation_ = 0;
    mutable std::mutex updatersMutex_;
    kestros::weather::UpdaterPtr forecastUpdater_;
    kestros::weather::UpdaterPtr cityListUpdater_;
};

}  // namespace stridelo
