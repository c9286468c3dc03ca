/*
 * Passes weather down a chain: the observed list yields a city, the city a forecast, and the
 * forecast its current conditions, which are stored and announced to the delegate once they pass
 * the date and code checks. Each setter replaces its own link and feeds the next one. Being active
 * governs only whether the two updaters are held; observation and the acceptance of conditions go
 * on without them. The mutex covers the updater pointers and nothing else.
 */
#include "Stridelo/Session/SRLSessionActivityWeatherManager.h"

#include <fmt/format.h>

#include <any>
#include <cstdio>

#include "kestros/health/HealthLog.h"
#include "kestros/plist/Value.h"
#include "kestros/time/Clock.h"

namespace stridelo {

namespace {

// The context of the manager's own observation of the city list.
const char kLocalCityObservationContext = 0;

}  // namespace

std::shared_ptr<SRLSessionActivityWeatherManager> SRLSessionActivityWeatherManager::create() {
    // The list is set after construction because its observation needs a weak reference to the
    // manager, which does not exist until a shared pointer owns it.
    auto manager = std::make_shared<SRLSessionActivityWeatherManager>(Token{});
    manager->setCityList(kestros::weather::UserCityList::create(kestros::weather::kUserCityListTypeLocal));
    return manager;
}

SRLSessionActivityWeatherManager::~SRLSessionActivityWeatherManager() {
    setCityListUpdater(nullptr);
    setForecastUpdater(nullptr);
    // Ends the observation of the list (the observer's callback holds only a weak reference).
    if (cityList_ && cityListObservation_) cityList_->removeObserver(cityListObservation_);
    cityList_.reset();
}

kestros::weather::UpdaterPtr SRLSessionActivityWeatherManager::forecastUpdater() const {
    // The pointer is copied under the lock, so the caller's updater stays alive even if another
    // thread replaces the member right afterwards.
    std::lock_guard lock(updatersMutex_);
    return forecastUpdater_;
}

kestros::weather::UpdaterPtr SRLSessionActivityWeatherManager::cityListUpdater() const {
    std::lock_guard lock(updatersMutex_);
    return cityListUpdater_;
}

void SRLSessionActivityWeatherManager::setCityListUpdater(kestros::weather::UpdaterPtr updater) {
    kestros::weather::UpdaterPtr old;
    {
        std::lock_guard lock(updatersMutex_);
        old = std::exchange(cityListUpdater_, std::move(updater));
    }
    // The old updater is released outside the lock: releasing it may call back.
}

void SRLSessionActivityWeatherManager::setForecastUpdater(kestros::weather::UpdaterPtr updater) {
    kestros::weather::UpdaterPtr old;
    {
        std::lock_guard lock(updatersMutex_);
        old = std::exchange(forecastUpdater_, std::move(updater));
    }
}

void SRLSessionActivityWeatherManager::setCityList(kestros::weather::UserCityListPtr cityList) {
    if (cityList == cityList_) return;
    // The observation number belongs to the old list, so it is given back there before the list is
    // replaced. Zero stands for no observation, here and in the destructor.
    if (cityList_ && cityListObservation_) cityList_->removeObserver(cityListObservation_);
    cityListObservation_ = 0;
    cityList_ = std::move(cityList);
    if (cityList_) {
        std::weak_ptr<SRLSessionActivityWeatherManager> weakSelf = weak_from_this();
        // The raw pointer only identifies the list to the callback. A shared pointer captured
        // there could keep the list alive through its own observer.
        const void* list = cityList_.get();
        cityListObservation_ = cityList_->addObserver(
            kestros::weather::kLocalCityKeyPath,
            kestros::weather::kKeyValueObservingOptionNew | kestros::weather::kKeyValueObservingOptionInitial,
            &kLocalCityObservationContext,
            [weakSelf, list](const std::string& keyPath, const kestros::weather::KeyValueChange& change, const void* context) {
                if (auto self = weakSelf.lock()) self->observeValueForKeyPath(keyPath, list, change, context);
            });
    }
    // An inactive manager keeps the list but holds no updater; setActive fetches it later.
    setCityListUpdater(active_ && cityList_ ? cityList_->updater() : nullptr);
}

void SRLSessionActivityWeatherManager::observeValueForKeyPath(const std::string&, const void*,
                                                              const kestros::weather::KeyValueChange& change, const void* context) {
    // Another context is not this class's observation; the platform base does nothing with it.
    if (context != &kLocalCityObservationContext) return;
    // The pointer form of any_cast gives null for a value of another type instead of throwing.
    // Such a value, or a null city, leaves the previous city and forecast in place.
    const auto* city = std::any_cast<kestros::weather::UserCityPtr>(&change.newValue);
    if (!city || !*city) return;
    setLocalCity(*city);
}

void SRLSessionActivityWeatherManager::setLocalCity(kestros::weather::UserCityPtr city) {
    if (city == localCity_) return;
    localCity_ = std::move(city);
    // Where the wearer is stays out of the customer log.
    KESTROS_HEALTH_LOG(7, "[WRKT] Recieved New Local Weather City: {}.", localCity_ ? localCity_->name() : std::string("(null)"));
    // A null city clears the forecast too, which also drops its updater. Conditions accepted
    // earlier stay readable.
    setForecast(localCity_ ? localCity_->forecast() : nullptr);
}

void SRLSessionActivityWeatherManager::setForecast(kestros::weather::ForecastPtr forecast) {
    if (forecast == forecast_) return;
    forecast_ = std::move(forecast);
    // The delegate is set before the updater is fetched, so an update that follows from holding it
    // already finds this manager. The previous forecast is not told to forget the manager, which
    // is why updates are checked against the current forecast.
    if (forecast_) forecast_->setDelegate(std::weak_ptr<kestros::weather::ForecastDelegate>(shared_from_this()));
    setForecastUpdater(active_ && forecast_ ? forecast_->updater() : nullptr);
    if (forecast_) {
        // Conditions the forecast already has are handled at once, so the delegate may be called
        // before this setter returns.
        if (auto conditions = forecast_->currentConditions()) handleCurrentConditions(conditions);
    }
}

void SRLSessionActivityWeatherManager::setActive(bool active) {
    if (active == active_) return;
    active_ = active;
    if (active_) {
        setCityListUpdater(cityList_ ? cityList_->updater() : nullptr);
        setForecastUpdater(forecast_ ? forecast_->updater() : nullptr);
    } else {
        setCityListUpdater(nullptr);
        setForecastUpdater(nullptr);
    }
}

void SRLSessionActivityWeatherManager::forecastUpdatedCurrentConditions(kestros::weather::Forecast& forecast,
                                                                        const kestros::weather::WeatherDataPtr& conditions) {
    // A forecast of a city left behind may still be kept current by another holder and still
    // name this manager as its delegate: its weather is not where the wearer is.
    if (&forecast != forecast_.get()) return;
    handleCurrentConditions(conditions);
}

void SRLSessionActivityWeatherManager::handleCurrentConditions(const kestros::weather::WeatherDataPtr& conditions) {
    if (!conditions) return;
    const double now = kestros::time::absoluteTime();
    // Conditions valid now pass directly. Without a workout start date this is the sole date test.
    bool accepted = conditions->appliesToDate(now);
    if (!accepted && workoutStartDate_) {
        KESTROS_HEALTH_LOG(6, "[WRKT] Weather does not apply to current date, check if it applies to any time during workout.");
        const bool startsLater = conditions->startDate() > now;
        // With now at 10000 and a workout started at 9000, conditions from 6000 lasting 3600 end
        // at 9600 and are accepted; lasting 2400 they end at 8400 and are refused. An end exactly
        // at the workout's start still counts.
        const bool endedBeforeWorkout = conditions->startDate() + conditions->duration() < *workoutStartDate_;
        // Conditions that cover part of the workout still describe it.
        accepted = !startsLater && !endedBeforeWorkout;
    }
    if (!accepted) {
        KESTROS_HEALTH_LOG(6, "[WRKT] Recieved Stale Weather From Date: {} with Duration: {:.0f}",
                           kestros::plist::Value::date(conditions->startDate()).description(), conditions->duration());
        return;
    }
    // Code 0 is refused even when the dates fit, as currentConditionsIndex returns 0 for having no
    // conditions. Every refusal keeps the conditions accepted before.
    if (conditions->conditionCode() == 0) {
        KESTROS_HEALTH_LOG(6, "[WRKT] Recieved Invalid Weather.");
        return;
    }
    // Stored before the delegate is called, so a delegate that reads the text or code back gets
    // the new values.
    currentConditions_ = conditions;
    KESTROS_HEALTH_LOG(6, "[WRKT] Received Weather: {}", currentConditionsString().value_or("(null)"));
    if (auto delegate = delegate_.lock()) delegate->weatherManagerDidUpdate(*this);
}

std::optional<std::string> SRLSessionActivityWeatherManager::currentConditionsString() const {
    if (!currentConditions_ || currentConditions_->localizedConditionText().empty()) return std::nullopt;
    // "%0.f" rounds as the C library does.
    char temperature[64];
    // A temperature of 21.6 with the text "Cloudy" gives "22° Cloudy". The size argument bounds
    // the write to the buffer.
    std::snprintf(temperature, sizeof temperature, "%0.f", currentConditions_->temperatureInLocaleUnit());
    return fmt::format("{}° {}", temperature, currentConditions_->localizedConditionText());
}

int64_t SRLSessionActivityWeatherManager::currentConditionsIndex() const {
    return currentConditions_ ? currentConditions_->conditionCode() : 0;
}

}  // namespace stridelo
