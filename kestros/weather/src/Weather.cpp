/*
 * Holds the process's weather state and hands it to forecasts and city lists. WeatherService keeps
 * the current fixture, one Forecast per city identifier and weak references to the lists. A new
 * fixture enters through setFixture, which updates objects whose updater is held and afterwards
 * tells delegates and observers; taking an updater does the same catch-up for one object. Locks
 * are taken in one order, the service's mutex before that of a forecast or list, and callbacks run
 * after both are released.
 */
#include "kestros/weather/Weather.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>

#include "kestros/bundle/Locale.h"
#include "kestros/log/Log.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"
#include "kestros/weather/Fixture.h"

namespace kestros::weather {

namespace {

// Carries no data: its lifetime is the signal. Forecasts and lists keep a weak_ptr to it, which
// expires when the last holder lets go.
class HeldUpdater final : public Updater {};

// Cuts off anything from '@' on, then splits at '_' and '-' and keeps the last two-letter part
// after the language. "zh-Hant_TW" gives "TW", because "Hant" has four letters.
std::string regionOfCurrentLocale() {
    std::string id = bundle::currentLocaleIdentifier();
    id = id.substr(0, id.find('@'));
    std::string region;
    size_t start = 0;
    bool first = true;
    // With <= the loop also ends cleanly after the last part: for "en_US" start goes 0, 3, 6, and
    // 6 is past the size of 5.
    while (start <= id.size()) {
        size_t end = id.find_first_of("_-", start);
        if (end == std::string::npos) end = id.size();
        std::string part = id.substr(start, end - start);
        if (!first && part.size() == 2) region = part;
        first = false;
        start = end + 1;
    }
    for (auto& c : region) c = char(std::toupper(static_cast<unsigned char>(c)));
    // English without a region counts as US and so as Fahrenheit; other languages without one give
    // "" and so Celsius.
    if (region.empty() && id.substr(0, 2) == "en") region = "US";
    return region;
}

// Compares by value, since parsing the same file again makes new objects at new addresses. Two
// nulls are equal; null and data are not.
bool sameData(const WeatherDataPtr& a, const WeatherDataPtr& b) {
    if (a == b) return true;
    if (!a || !b) return false;
    return *a == *b;
}

// Compares position by position, so the same spans in another order count as changed.
bool sameSpans(const std::vector<WeatherDataPtr>& a, const std::vector<WeatherDataPtr>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!sameData(a[i], b[i])) return false;
    return true;
}

}  // namespace

// Replaces non-finite numbers with 0 and negative durations too. Besides keeping the getters'
// promises, this keeps comparison meaningful: a NaN is unequal to itself and would make sameData
// report a change on every refresh.
WeatherData::WeatherData(double startDate, double duration, int64_t conditionCode, std::string localizedConditionText,
                         double temperatureCelsius)
    : startDate_(std::isfinite(startDate) ? startDate : 0),
      duration_(std::isfinite(duration) && duration > 0 ? duration : 0),
      conditionCode_(conditionCode),
      conditionText_(std::move(localizedConditionText)),
      temperatureCelsius_(std::isfinite(temperatureCelsius) ? temperatureCelsius : 0) {}

// The end is excluded, so adjoining spans do not both match: start 100 and duration 50 cover 149
// but not 150.
bool WeatherData::appliesToDate(double date) const { return date >= startDate_ && date < startDate_ + duration_; }

double WeatherData::temperatureInLocaleUnit() const {
    // 21.6 Celsius gives 21.6 * 9 / 5 + 32 = 70.88 Fahrenheit.
    return localeUsesFahrenheit() ? temperatureCelsius_ * 9 / 5 + 32 : temperatureCelsius_;
}

bool localeUsesFahrenheit() {
    std::string region = regionOfCurrentLocale();
    return region == "US" || region == "BS" || region == "BZ" || region == "KY" || region == "PW" || region == "LR";
}

// --- Forecast ---

WeatherDataPtr Forecast::currentConditions() const {
    std::lock_guard lock(mutex_);
    return current_;
}

std::vector<WeatherDataPtr> Forecast::hourlyForecasts() const {
    std::lock_guard lock(mutex_);
    return hourly_;
}

std::vector<WeatherDataPtr> Forecast::dailyForecasts() const {
    std::lock_guard lock(mutex_);
    return daily_;
}

std::shared_ptr<ForecastDelegate> Forecast::delegate() const {
    std::lock_guard lock(mutex_);
    // Gives null once the delegate is gone; the forecast does not keep it alive.
    return delegate_.lock();
}

void Forecast::setDelegate(std::weak_ptr<ForecastDelegate> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

UpdaterPtr Forecast::updater() {
    std::shared_ptr<HeldUpdater> made;
    {
        // While an updater is held, later callers share it and no catch-up runs. The block ends
        // before syncForecast because that takes the service's mutex and then this one; calling it
        // with mutex_ held would deadlock.
        std::lock_guard lock(mutex_);
        if (auto held = updater_.lock()) return held;
        made = std::make_shared<HeldUpdater>();
        updater_ = made;
    }
    // Kept up to date from now on: catch up with the fixture at once, and tell the delegate of
    // what changed meanwhile (as a fetch started by the updater would).
    WeatherService::shared().syncForecast(*this);
    return made;
}

bool Forecast::hasActiveUpdater() const {
    std::lock_guard lock(mutex_);
    return !updater_.expired();
}

// --- UserCityList ---

std::vector<UserCityPtr> UserCityList::cities() const {
    std::lock_guard lock(mutex_);
    return cities_;
}

UserCityPtr UserCityList::localCity() const {
    std::lock_guard lock(mutex_);
    return local_;
}

uint64_t UserCityList::addObserver(const std::string& keyPath, uint32_t options, const void* context,
                                   KeyValueObserver observer) {
    // 0 is the invalid id; real ids start at 1.
    if (keyPath != kLocalCityKeyPath || !observer) return 0;
    uint64_t id;
    UserCityPtr initial;
    {
        std::lock_guard lock(mutex_);
        id = nextId_++;
        // Stores a copy of the observer, so the local one can still be called below without the
        // lock, even if the observation is removed meanwhile. Registering and reading local_ under
        // one lock means no change can slip between the two.
        observations_.push_back({id, keyPath, options, context, observer});
        initial = local_;
    }
    // Runs before the id is returned, so the callback cannot yet remove its own observation by
    // that id. It does not need an updater to be held.
    if (options & kKeyValueObservingOptionInitial) {
        KeyValueChange change;
        if (options & kKeyValueObservingOptionNew) change.newValue = initial;
        observer(keyPath, change, context);
    }
    return id;
}

void UserCityList::removeObserver(uint64_t observationId) {
    std::lock_guard lock(mutex_);
    std::erase_if(observations_, [&](const Observation& o) { return o.id == observationId; });
}

// Stores the new local city and tells the observers, but only if its identifier or name differs:
// citiesFor builds new UserCity objects each time, so pointers alone would report false changes.
// Callers must not hold mutex_ or the service's mutex, since this locks the former and the
// callbacks may need either.
void UserCityList::setLocalCity(UserCityPtr city) {
    std::vector<Observation> toTell;
    {
        std::lock_guard lock(mutex_);
        bool same = local_ == city || (local_ && city && local_->identifier() == city->identifier() &&
                                       local_->name() == city->name());
        if (same) return;
        local_ = city;
        // A copy, so callbacks may add or remove observers without disturbing the loop. Observers
        // added during it are not told of this change.
        toTell = observations_;
    }
    for (const auto& o : toTell) {
        {
            // An observation removed by an earlier callback of this change is not told.
            std::lock_guard lock(mutex_);
            if (std::none_of(observations_.begin(), observations_.end(),
                             [&](const Observation& live) { return live.id == o.id; }))
                continue;
        }
        KeyValueChange change;
        if (o.options & kKeyValueObservingOptionNew) change.newValue = city;
        o.callback(o.keyPath, change, o.context);
    }
}

bool UserCityList::hasActiveUpdater() const {
    std::lock_guard lock(mutex_);
    return !updater_.expired();
}

// --- WeatherService ---

struct WeatherService::State {
    // Guards the members below. It is taken before the mutex of a Forecast or UserCityList and
    // never while one of those is held; the reverse order could deadlock with setFixture.
    std::mutex mutex;
    std::string fixturePath;  // empty: the default under the device root
    Fixture fixture;
    // Strong references: a city keeps the same Forecast, with its delegate and updater, until
    // resetForTesting.
    std::map<std::string, ForecastPtr> forecasts;
    // Weak references, so the service does not keep lists alive; expired entries are dropped when
    // a list is created or a fixture applied.
    std::vector<std::weak_ptr<UserCityList>> lists;
};

WeatherService& WeatherService::shared() {
    // Never deleted, so it stays usable while other static objects are destroyed at exit.
    static auto* service = new WeatherService;
    return *service;
}

WeatherService::State& WeatherService::state() {
    static auto* s = new State;
    return *s;
}

namespace {

// The caller holds the service's mutex. operator[] inserts a null pointer for a new identifier,
// which is then replaced, so callers wanting to know whether the forecast is new must check before
// this call.
ForecastPtr forecastLocked(std::map<std::string, ForecastPtr>& forecasts, const std::string& identifier) {
    auto& f = forecasts[identifier];
    if (!f) f = std::make_shared<Forecast>(identifier);
    return f;
}

const FixtureCity* fixtureCity(const Fixture& fixture, const std::string& identifier) {
    for (const auto& c : fixture.cities)
        if (c.identifier == identifier) return &c;
    return nullptr;
}

// The cities of a list type and its local city, from a fixture.
void citiesFor(const Fixture& fixture, int32_t type, std::map<std::string, ForecastPtr>& forecasts,
               std::vector<UserCityPtr>& cities, UserCityPtr& local) {
    cities.clear();
    local = nullptr;
    // Needs the service's mutex, as it may add forecasts to the shared map. An existing forecast
    // is not refilled here; it takes new values only through its updater.
    for (const auto& c : fixture.cities) {
        bool made = !forecasts.count(c.identifier);
        ForecastPtr forecast = forecastLocked(forecasts, c.identifier);
        if (made) WeatherService::fillForecast(*forecast, c);
        auto city = std::make_shared<const UserCity>(c.identifier, c.name, forecast);
        bool isLocal = fixture.localCityIdentifier && *fixture.localCityIdentifier == c.identifier;
        // Set before the type filters, so a list of saved cities also learns the local city though
        // it leaves it out of its cities. With A local and B not, type 1 holds B, type 2 holds A
        // and B, and type 3 holds A.
        if (isLocal) local = city;
        if (type == kUserCityListTypeSaved && isLocal) continue;
        if (type != kUserCityListTypeSaved && type != kUserCityListTypeSavedAndLocal && !isLocal) continue;
        cities.push_back(city);
    }
}

}  // namespace

UserCityListPtr UserCityList::create(int32_t type) {
    if (type != kUserCityListTypeSaved && type != kUserCityListTypeSavedAndLocal) type = kUserCityListTypeLocal;
    auto list = std::make_shared<UserCityList>(type);
    auto& s = WeatherService::shared().state();
    std::lock_guard lock(s.mutex);
    // The list's own mutex is not needed: nobody else can reach the list until it is added to
    // s.lists.
    citiesFor(s.fixture, type, s.forecasts, list->cities_, list->local_);
    std::erase_if(s.lists, [](const auto& w) { return w.expired(); });
    s.lists.push_back(list);
    return list;
}

UpdaterPtr UserCityList::updater() {
    std::shared_ptr<HeldUpdater> made;
    {
        std::lock_guard lock(mutex_);
        if (auto held = updater_.lock()) return held;
        made = std::make_shared<HeldUpdater>();
        updater_ = made;
    }
    // Kept up to date from now on: catch up with the fixture at once.
    UserCityPtr local;
    {
        auto& s = WeatherService::shared().state();
        std::lock_guard slock(s.mutex);
        std::vector<UserCityPtr> cities;
        citiesFor(s.fixture, type_, s.forecasts, cities, local);
        // Replaces cities_ but leaves local_ alone: setLocalCity must still find the old value to
        // see a change. Observers told by it therefore already see the new cities.
        std::lock_guard lock(mutex_);
        cities_ = cities;
    }
    setLocalCity(local);
    return made;
}

void WeatherService::setFixturePath(std::string realPath) {
    std::lock_guard lock(state().mutex);
    state().fixturePath = std::move(realPath);
}

std::string WeatherService::fixturePath() const {
    auto& s = const_cast<WeatherService*>(this)->state();
    std::lock_guard lock(s.mutex);
    return s.fixturePath.empty() ? root::path(kDefaultFixtureDevicePath).string() : s.fixturePath;
}

bool WeatherService::refresh() {
    std::string path = fixturePath();
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        // Lists with an updater lose their cities and local city, but existing forecasts keep
        // their last values, because setFixture visits just the cities the fixture names.
        setFixture({});
        return true;
    }
    auto bytes = root::readFile(path, kMaxFixtureBytes + 1);
    if (!bytes) {
        log::message(log::kErr, "weather: cannot read {}: {}", path, bytes.error().description());
        return false;
    }
    auto fixture = parseFixture(bytes.value());
    if (!fixture) {
        log::message(log::kErr, "weather: {}: {}", path, fixture.error().description());
        return false;
    }
    setFixture(fixture.value());
    return true;
}

// Works in two phases: under the locks it stores the new values and collects what changed, then
// with the locks released it delivers the news, lists first.
void WeatherService::setFixture(const Fixture& fixture) {
    struct ForecastNews {
        ForecastPtr forecast;
        std::shared_ptr<ForecastDelegate> delegate;
        WeatherDataPtr current;
        bool currentChanged, hourlyChanged, dailyChanged;
        std::vector<WeatherDataPtr> hourly, daily;
    };
    std::vector<ForecastNews> forecastNews;
    std::vector<std::pair<UserCityListPtr, UserCityPtr>> listNews;
    {
        auto& s = state();
        std::lock_guard lock(s.mutex);
        s.fixture = fixture;
        for (const auto& c : fixture.cities) {
            bool made = !s.forecasts.count(c.identifier);
            ForecastPtr f = forecastLocked(s.forecasts, c.identifier);
            if (made) {
                // Nobody holds it yet: it simply starts with the fixture's values.
                fillForecast(*f, c);
                continue;
            }
            std::lock_guard flock(f->mutex_);
            // Only a forecast someone keeps up to date takes new values.
            if (f->updater_.expired()) continue;
            // Compares old with new, so it must come before the assignments below. It holds the
            // delegate strongly and copies the values, so delivery needs no lock and the delegate
            // stays alive until then.
            ForecastNews news{f, f->delegate_.lock(), c.current, !sameData(f->current_, c.current),
                              !sameSpans(f->hourly_, c.hourly), !sameSpans(f->daily_, c.daily), c.hourly, c.daily};
            f->current_ = c.current;
            f->hourly_ = c.hourly;
            f->daily_ = c.daily;
            // Without a delegate the values are still stored; there is just nobody to tell.
            if (news.delegate && (news.currentChanged || news.hourlyChanged || news.dailyChanged))
                forecastNews.push_back(std::move(news));
        }
        std::erase_if(s.lists, [](const auto& w) { return w.expired(); });
        for (const auto& weak : s.lists) {
            auto list = weak.lock();
            // hasActiveUpdater locks the list's mutex itself, so it has to run before llock is
            // taken.
            if (!list || !list->hasActiveUpdater()) continue;
            std::vector<UserCityPtr> cities;
            UserCityPtr local;
            citiesFor(fixture, list->type(), s.forecasts, cities, local);
            {
                std::lock_guard llock(list->mutex_);
                list->cities_ = cities;
            }
            // Queued whether or not the local city changed; setLocalCity drops the unchanged ones.
            // The strong pointer keeps the list alive until then.
            listNews.emplace_back(list, local);
        }
    }
    // Outside every lock: the receivers call back into the framework.
    for (auto& [list, local] : listNews) list->setLocalCity(local);
    for (auto& n : forecastNews) {
        // Conditions that disappear are stored as null but not reported; a delegate is called only
        // with real conditions. Emptied hourly or daily lists are reported.
        if (n.currentChanged && n.current) n.delegate->forecastUpdatedCurrentConditions(*n.forecast, n.current);
        if (n.hourlyChanged) n.delegate->forecastUpdatedHourlyForecasts(*n.forecast, n.hourly);
        if (n.dailyChanged) n.delegate->forecastUpdatedDailyForecasts(*n.forecast, n.daily);
    }
}

// Sets the values without telling the delegate, for forecasts that have just been made. Callers
// hold the service's mutex, which keeps the lock order.
void WeatherService::fillForecast(Forecast& forecast, const FixtureCity& city) {
    std::lock_guard lock(forecast.mutex_);
    forecast.current_ = city.current;
    forecast.hourly_ = city.hourly;
    forecast.daily_ = city.daily;
}

// The catch-up of a single forecast when its updater is taken. A city the fixture does not name
// keeps its values and nothing is reported.
void WeatherService::syncForecast(Forecast& forecast) {
    std::shared_ptr<ForecastDelegate> delegate;
    WeatherDataPtr current;
    std::vector<WeatherDataPtr> hourly, daily;
    bool currentChanged = false, hourlyChanged = false, dailyChanged = false;
    {
        auto& s = state();
        std::lock_guard lock(s.mutex);
        // Points into s.fixture, which the next setFixture replaces, so it is used only under the
        // lock and the values to deliver are copied out.
        const FixtureCity* c = fixtureCity(s.fixture, forecast.cityIdentifier());
        if (!c) return;
        std::lock_guard flock(forecast.mutex_);
        currentChanged = !sameData(forecast.current_, c->current);
        hourlyChanged = !sameSpans(forecast.hourly_, c->hourly);
        dailyChanged = !sameSpans(forecast.daily_, c->daily);
        forecast.current_ = current = c->current;
        forecast.hourly_ = hourly = c->hourly;
        forecast.daily_ = daily = c->daily;
        delegate = forecast.delegate_.lock();
    }
    // Outside every lock, as setFixture does: the delegate calls back into the framework.
    if (!delegate) return;
    if (currentChanged && current) delegate->forecastUpdatedCurrentConditions(forecast, current);
    if (hourlyChanged) delegate->forecastUpdatedHourlyForecasts(forecast, hourly);
    if (dailyChanged) delegate->forecastUpdatedDailyForecasts(forecast, daily);
}

ForecastPtr WeatherService::forecastForCity(const std::string& identifier) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    // Asked before forecastLocked, which inserts the entry. An identifier the fixture lacks still
    // gets a forecast, an empty one; when a later fixture names the city, it is filled only
    // through its updater.
    bool made = !s.forecasts.count(identifier);
    ForecastPtr f = forecastLocked(s.forecasts, identifier);
    // A forecast made now starts with the fixture's values.
    if (made)
        if (const FixtureCity* c = fixtureCity(s.fixture, identifier)) fillForecast(*f, *c);
    return f;
}

// Forecasts and lists that someone still holds live on, but later fixtures no longer reach them by
// themselves, and forecastForCity makes new objects.
void WeatherService::resetForTesting() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.fixturePath.clear();
    s.fixture = {};
    s.forecasts.clear();
    s.lists.clear();
}

}  // namespace kestros::weather
