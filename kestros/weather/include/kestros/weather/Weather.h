#pragma once

// The weather framework as the workout app uses it: the wearer's city list with its observable
// local city, a forecast per city with its current conditions, and updater objects that keep a
// list or a forecast up to date while someone holds them.
//
// The weather comes from a fixture (Fixture.h): a JSON file under the device root or one a test
// hands over. WeatherService::refresh() reads it again and tells whoever holds an updater: the
// city lists holding one learn a changed local city, the forecasts holding one their current
// conditions. Callbacks run on the thread that calls refresh() (or installs a fixture), with no
// lock of the framework held; the framework keeps its own state behind a mutex.

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kestros::weather {

// One span of weather: current conditions, an hour or a day.
class WeatherData {
public:
    WeatherData(double startDate, double duration, int64_t conditionCode, std::string localizedConditionText,
                double temperatureCelsius);

    // Seconds since 2001.
    double startDate() const { return startDate_; }
    // Seconds; never negative.
    double duration() const { return duration_; }
    // startDate <= date < startDate + duration.
    bool appliesToDate(double date) const;
    // 0 means the data is invalid.
    int64_t conditionCode() const { return conditionCode_; }
    // "Partly Cloudy"; empty when the data has none.
    const std::string& localizedConditionText() const { return conditionText_; }
    double temperatureCelsius() const { return temperatureCelsius_; }
    // In the unit of the wearer's locale: Fahrenheit where the region uses it (US, BS, BZ, KY,
    // PW, LR), Celsius elsewhere.
    double temperatureInLocaleUnit() const;
    bool operator==(const WeatherData&) const = default;

private:
    double startDate_;
    double duration_;
    int64_t conditionCode_;
    std::string conditionText_;
    double temperatureCelsius_;
};
using WeatherDataPtr = std::shared_ptr<const WeatherData>;

// Whether the wearer's locale measures temperatures in Fahrenheit.
bool localeUsesFahrenheit();

// Held to keep something up to date; dropping the last reference stops it.
class Updater {
public:
    virtual ~Updater() = default;
};
using UpdaterPtr = std::shared_ptr<Updater>;

class Forecast;
using ForecastPtr = std::shared_ptr<Forecast>;

class ForecastDelegate {
public:
    virtual ~ForecastDelegate() = default;
    virtual void forecastUpdatedCurrentConditions(Forecast& forecast, const WeatherDataPtr& conditions) = 0;
    virtual void forecastUpdatedHourlyForecasts(Forecast& forecast, const std::vector<WeatherDataPtr>& hourly) {}
    virtual void forecastUpdatedDailyForecasts(Forecast& forecast, const std::vector<WeatherDataPtr>& daily) {}
};

// The forecast of one city. One object per city for the life of the process.
class Forecast : public std::enable_shared_from_this<Forecast> {
public:
    const std::string& cityIdentifier() const { return cityIdentifier_; }
    // nullptr before the first conditions arrive.
    WeatherDataPtr currentConditions() const;
    std::vector<WeatherDataPtr> hourlyForecasts() const;
    std::vector<WeatherDataPtr> dailyForecasts() const;

    std::shared_ptr<ForecastDelegate> delegate() const;
    void setDelegate(std::weak_ptr<ForecastDelegate> delegate);

    // While held, refreshes deliver this forecast's conditions to its delegate. Taking it (when
    // none is held) catches up with the fixture at once, telling the delegate of changed spans.
    UpdaterPtr updater();
    bool hasActiveUpdater() const;

    explicit Forecast(std::string cityIdentifier) : cityIdentifier_(std::move(cityIdentifier)) {}

private:
    friend class WeatherService;
    mutable std::mutex mutex_;
    std::string cityIdentifier_;
    WeatherDataPtr current_;
    std::vector<WeatherDataPtr> hourly_, daily_;
    std::weak_ptr<ForecastDelegate> delegate_;
    std::weak_ptr<Updater> updater_;
};

class UserCity {
public:
    UserCity(std::string identifier, std::string name, ForecastPtr forecast)
        : identifier_(std::move(identifier)), name_(std::move(name)), forecast_(std::move(forecast)) {}
    const std::string& identifier() const { return identifier_; }
    const std::string& name() const { return name_; }
    const ForecastPtr& forecast() const { return forecast_; }

private:
    std::string identifier_;
    std::string name_;
    ForecastPtr forecast_;
};
using UserCityPtr = std::shared_ptr<const UserCity>;

// Key-value observation of a city list, for the one key path it offers.
inline constexpr const char* kLocalCityKeyPath = "localCity";
enum KeyValueObservingOptions : uint32_t {
    kKeyValueObservingOptionNew = 1 << 0,
    // Report the current value once, at once, when the observation starts.
    kKeyValueObservingOptionInitial = 1 << 2,
};
struct KeyValueChange {
    // With the new-value option: the new value (for "localCity" a UserCityPtr, which may be
    // null). Empty without that option.
    std::any newValue;
};
using KeyValueObserver =
    std::function<void(const std::string& keyPath, const KeyValueChange& change, const void* context)>;

class UserCityList;
using UserCityListPtr = std::shared_ptr<UserCityList>;

// Which cities a list holds: 1 the wearer's saved cities, 2 the saved ones and the local city,
// 3 the local city only (what a workout follows). Other numbers read as 3.
inline constexpr int32_t kUserCityListTypeSaved = 1;
inline constexpr int32_t kUserCityListTypeSavedAndLocal = 2;
inline constexpr int32_t kUserCityListTypeLocal = 3;

class UserCityList : public std::enable_shared_from_this<UserCityList> {
public:
    // A new list over the service's current fixture.
    static UserCityListPtr create(int32_t type);

    int32_t type() const { return type_; }
    std::vector<UserCityPtr> cities() const;
    // nullptr when the fixture names none.
    UserCityPtr localCity() const;

    // Observations of keyPath ("localCity"; any other gives an invalid id and never reports).
    // The callback holds whatever it captures until removeObserver. Callbacks run on the thread
    // of the change, once per change of the local city (not when it stays the same city).
    uint64_t addObserver(const std::string& keyPath, uint32_t options, const void* context, KeyValueObserver observer);
    // Removing an unknown id does nothing.
    void removeObserver(uint64_t observationId);

    // While held, refreshes deliver changes of the local city to the list's observers.
    UpdaterPtr updater();
    bool hasActiveUpdater() const;

    explicit UserCityList(int32_t type) : type_(type) {}

private:
    friend class WeatherService;
    struct Observation {
        uint64_t id;
        std::string keyPath;
        uint32_t options;
        const void* context;
        KeyValueObserver callback;
    };
    void setLocalCity(UserCityPtr city);

    int32_t type_;
    mutable std::mutex mutex_;
    std::vector<UserCityPtr> cities_;
    UserCityPtr local_;
    std::vector<Observation> observations_;
    uint64_t nextId_ = 1;
    std::weak_ptr<Updater> updater_;
};

struct Fixture;
struct FixtureCity;

// The process's weather source.
class WeatherService {
public:
    static WeatherService& shared();

    // Where refresh() reads the fixture: kDefaultFixtureDevicePath under the device root unless
    // set (a real path).
    static constexpr const char* kDefaultFixtureDevicePath = "/var/mobile/Library/Weather/WeatherFixture.json";
    void setFixturePath(std::string realPath);
    std::string fixturePath() const;

    // Reads the fixture file and applies it (below). A missing file applies an empty fixture (no
    // cities); a file that cannot be read or parsed is logged, changes nothing and gives false.
    bool refresh();
    // Applies a fixture. A forecast or list made after it starts with its values; one that
    // exists takes the new values only while its updater is held, and is then told of what
    // changed (forecast delegates of changed spans, list observers of a changed local city).
    // Taking an updater catches up with the fixture at once and reports what changed meanwhile:
    // a list to its observers (a changed local city), a forecast to its delegate (changed spans).
    void setFixture(const Fixture& fixture);

    // The forecast object of a city identifier (made on first use).
    ForecastPtr forecastForCity(const std::string& identifier);

    // Tests: forget every list, forecast and fixture.
    void resetForTesting();

    // Not for callers: the parts of the framework share them.
    struct State;
    State& state();
    static void fillForecast(Forecast& forecast, const FixtureCity& city);
    void syncForecast(Forecast& forecast);

private:
    WeatherService() = default;
};

}  // namespace kestros::weather
