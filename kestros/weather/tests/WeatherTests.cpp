/*
 * Exercises weather spans, the JSON fixture reader, city lists and forecasts against one shared
 * WeatherService. Data enters that service either through setFixture with an in-memory Fixture or
 * through refresh, which reads a file; because the service outlives a single test, it is reset
 * before and after each one. Lists and forecasts pick up later changes only while the updater they
 * hand out is held, and taking one catches up at once. Callbacks have run by the time the causing
 * call returns, so the tests inspect their recordings on the next line without waiting.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "kestros/plist/Value.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/weather/Fixture.h"
#include "kestros/weather/Weather.h"

namespace kestros::weather {
namespace {

class WeatherTest : public testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        WeatherService::shared().resetForTesting();
        // A Celsius locale is the baseline; a test that needs Fahrenheit switches after this.
        setLocale("de_DE");
    }
    void TearDown() override {
        // Runs before the base class tears down, the reverse of the order in SetUp.
        WeatherService::shared().resetForTesting();
        DeviceTest::TearDown();
    }
    static void setLocale(const char* id) {
        // A failed ASSERT returns from this helper only, so the calling test carries on after
        // recording the failure.
        ASSERT_TRUE(prefs::setAppValue("QuillonLocale", plist::Value(id), prefs::kAnyApplication));
    }
    // Each call makes a new object. Two calls with equal arguments therefore differ as pointers
    // and match only by content, which the delegate tests rely on.
    static WeatherDataPtr data(double start, double duration, int64_t code, std::string text = "Clear",
                               double celsius = 20) {
        return std::make_shared<WeatherData>(start, duration, code, std::move(text), celsius);
    }
    // The two cities are the same in every fixture; only the local identifier and the conditions
    // of harrowmere vary. A nullopt identifier means there is no local city, and velbrook never
    // has conditions.
    static Fixture fixture(std::optional<std::string> local, WeatherDataPtr current = nullptr) {
        Fixture f;
        f.localCityIdentifier = std::move(local);
        f.cities.push_back({"harrowmere", "Harrowmere", current, {}, {}});
        f.cities.push_back({"velbrook", "Velbrook", nullptr, {}, {}});
        return f;
    }
};

// Keeps the conditions in the order they were reported, so a test can check both how many calls
// came and what each one carried.
class RecordingDelegate : public ForecastDelegate {
public:
    void forecastUpdatedCurrentConditions(Forecast& forecast, const WeatherDataPtr& conditions) override {
        received.push_back(conditions);
    }
    std::vector<WeatherDataPtr> received;
};

// --- Weather data ---

TEST_F(WeatherTest, DataAppliesFromItsStartUntilItsEnd) {
    struct Case {
        double date;
        bool applies;
    };
    // The span is half open: starting at 100 and lasting 60, it covers 100 up to but not including
    // 160. Two spans laid end to end thus never both apply at the moment where they meet.
    WeatherData d(100, 60, 3, "Clear", 20);
    for (auto c : {Case{99.9, false}, Case{100, true}, Case{159.9, true}, Case{160, false}})
        EXPECT_EQ(d.appliesToDate(c.date), c.applies) << c.date;
    // A negative duration is clamped to 0, which leaves an empty span that does not even hold its
    // own start. A NaN temperature becomes 0.
    WeatherData broken(100, -5, 3, "Clear", NAN);
    EXPECT_EQ(broken.duration(), 0);
    EXPECT_FALSE(broken.appliesToDate(100));
    EXPECT_EQ(broken.temperatureCelsius(), 0);
}

TEST_F(WeatherTest, TemperaturesReadInTheLocalesUnit) {
    WeatherData d(0, 60, 3, "Clear", 21.6);
    EXPECT_DOUBLE_EQ(d.temperatureInLocaleUnit(), 21.6);
    setLocale("en_US");
    // 21.6 degrees Celsius reads as 70.88 here. The object was built under the German locale, so
    // the unit is looked up on each call and not fixed at construction.
    EXPECT_DOUBLE_EQ(d.temperatureInLocaleUnit(), 21.6 * 9 / 5 + 32);
    // The region decides, not the language: English for Great Britain stays with Celsius.
    setLocale("en_GB");
    EXPECT_FALSE(localeUsesFahrenheit());
}

// --- Fixture reader ---

TEST_F(WeatherTest, TheFixtureReaderTakesCitiesAndTheirSpans) {
    // The first city carries an unknown key, which is passed over, and the second has nothing but
    // its identifier, the one field a city must have.
    auto f = parseFixture(R"({
        "localCity": "harrowmere",
        "cities": [
          { "identifier": "harrowmere", "name": "Harrowmere",
            "current": { "startDate": 631152000, "duration": 3600, "conditionCode": 3,
                         "conditionText": "Partly Cloudy", "temperatureCelsius": 21.6 },
            "hourly": [ { "startDate": 631155600, "duration": 3600 } ],
            "unknown": true },
          { "identifier": "velbrook" } ] })");
    ASSERT_TRUE(f.ok()) << f.error().description();
    ASSERT_EQ(f.value().cities.size(), 2u);
    EXPECT_EQ(f.value().localCityIdentifier, "harrowmere");
    const auto& h = f.value().cities[0];
    ASSERT_NE(h.current, nullptr);
    EXPECT_EQ(*h.current, WeatherData(631152000, 3600, 3, "Partly Cloudy", 21.6));
    ASSERT_EQ(h.hourly.size(), 1u);
    // The hourly entry gave no condition code, so it takes the default of 0.
    EXPECT_EQ(h.hourly[0]->conditionCode(), 0);
    EXPECT_EQ(f.value().cities[1].name, "velbrook");  // no name: the identifier
    EXPECT_EQ(f.value().cities[1].current, nullptr);
}

TEST_F(WeatherTest, TheFixtureReaderRejectsWhatItCannotTrust) {
    std::string manyCities = R"({"cities":[)";
    // The bound is inclusive, so this builds kMaxCities + 1 entries, just one too many. The names
    // c0, c1 and so on are distinct, so the duplicate rule cannot be what refuses the list.
    for (size_t i = 0; i <= kMaxCities; ++i) manyCities += (i ? "," : "") + std::string(R"({"identifier":"c)") + std::to_string(i) + "\"}";
    manyCities += "]}";
    // Each input breaks one rule: wrong top-level or field type, missing or empty identifier,
    // duplicate city, span without a start, negative duration, overlong text, too many cities,
    // cut-off JSON. Note that the reader refuses a duration of -1, while the WeatherData
    // constructor would clamp it to 0.
    for (const std::string& json : {std::string("[1]"), std::string(R"({"localCity":7})"),
                                    std::string(R"({"cities":[{"name":"x"}]})"),
                                    std::string(R"({"cities":[{"identifier":""}]})"),
                                    std::string(R"({"cities":[{"identifier":"a"},{"identifier":"a"}]})"),
                                    std::string(R"({"cities":[{"identifier":"a","current":{"duration":5}}]})"),
                                    std::string(R"({"cities":[{"identifier":"a","current":{"startDate":0,"duration":-1}}]})"),
                                    std::string(R"({"cities":[{"identifier":"a","current":{"startDate":0,"conditionCode":"3"}}]})"),
                                    std::string(R"({"cities":[{"identifier":"a","hourly":{}}]})"),
                                    std::string(R"({"cities":[{"identifier":")") + std::string(kMaxTextLength + 1, 'x') + "\"}]}",
                                    manyCities, std::string(R"({"cities":[)")}) {
        auto f = parseFixture(json);
        // The text is cut to 80 characters because the generated inputs would flood the log.
        EXPECT_FALSE(f.ok()) << json.substr(0, 80);
        if (!f.ok()) {
            EXPECT_EQ(f.error().domain(), kWeatherErrorDomain);
        }
    }
    // One byte over the limit, and all blanks, which is no valid JSON either. Getting TooLarge
    // shows that the size is checked before any parsing.
    EXPECT_EQ(parseFixture(std::string(kMaxFixtureBytes + 1, ' ')).error().code(), int64_t(WeatherError::TooLarge));
}

TEST_F(WeatherTest, AWrongTypedNumberIsAnErrorNamingItsField) {
    struct Case {
        const char* span;
        const char* message;
    };
    // Numbers are not converted from other types: true does not count as 1, and an explicit null
    // is an error, unlike an absent field. The message gives the path to the span first and then
    // the field.
    for (auto c : {Case{R"("startDate":"today")", R"(cities[0].current: "startDate" is not a number)"},
                   Case{R"("startDate":0,"duration":"1h")", R"(cities[0].current: "duration" is not a number)"},
                   Case{R"("startDate":0,"duration":true)", R"(cities[0].current: "duration" is not a number)"},
                   Case{R"("startDate":0,"temperatureCelsius":"warm")",
                        R"(cities[0].current: "temperatureCelsius" is not a number)"},
                   Case{R"("startDate":0,"temperatureCelsius":null)",
                        R"(cities[0].current: "temperatureCelsius" is not a number)"},
                   Case{R"("startDate":0,"conditionCode":"3")", R"(cities[0].current: "conditionCode" is not a number)"}}) {
        auto f = parseFixture(std::string(R"({"cities":[{"identifier":"a","current":{)") + c.span + "}}]}");
        ASSERT_FALSE(f.ok()) << c.span;
        EXPECT_NE(f.error().description().find(c.message), std::string::npos) << f.error().description();
    }
    // Absent, they keep their defaults.
    auto f = parseFixture(R"({"cities":[{"identifier":"a","current":{"startDate":5}}]})");
    ASSERT_TRUE(f.ok()) << f.error().description();
    EXPECT_EQ(*f.value().cities[0].current, WeatherData(5, 0, 0, "", 0));
}

TEST_F(WeatherTest, EverySeedOfTheFuzzCorpusReadsAsItsNameSays) {
    size_t seeds = 0;
    for (const auto& entry : std::filesystem::directory_iterator(KESTROS_WEATHER_CORPUS_DIR)) {
        std::ifstream in(entry.path());
        std::stringstream bytes;
        bytes << in.rdbuf();
        std::string name = entry.path().filename().string();
        // The file name is the expected result, so a new seed must start with "valid-" exactly
        // when it should parse. Searching backwards from position 0 matches only at the very
        // start; a name like "invalid-x", which contains the prefix further in, does not count.
        bool valid = name.rfind("valid-", 0) == 0;
        EXPECT_EQ(parseFixture(bytes.str()).ok(), valid) << name;
        ++seeds;
    }
    // With an empty directory the loop would check nothing and the test would still pass.
    EXPECT_GT(seeds, 0u);
}

// --- City lists and forecasts ---

TEST_F(WeatherTest, ListsHoldTheCitiesOfTheirType) {
    WeatherService::shared().setFixture(fixture("harrowmere"));
    auto local = UserCityList::create(kUserCityListTypeLocal);
    ASSERT_NE(local->localCity(), nullptr);
    EXPECT_EQ(local->localCity()->name(), "Harrowmere");
    EXPECT_EQ(local->cities().size(), 1u);
    EXPECT_EQ(UserCityList::create(kUserCityListTypeSaved)->cities().size(), 1u);
    EXPECT_EQ(UserCityList::create(kUserCityListTypeSavedAndLocal)->cities().size(), 2u);
    // An unknown type falls back to the local list.
    EXPECT_EQ(UserCityList::create(99)->type(), kUserCityListTypeLocal);
    // One forecast object per city.
    EXPECT_EQ(local->localCity()->forecast(), WeatherService::shared().forecastForCity("harrowmere"));
}

TEST_F(WeatherTest, ObservingTheLocalCityReportsItAtOnceAndOnEachChangeWhileUpdated) {
    WeatherService::shared().setFixture(fixture("harrowmere"));
    auto list = UserCityList::create(kUserCityListTypeLocal);
    int context = 0;
    std::vector<std::string> seen;
    // The Initial option makes the first report arrive inside addObserver itself, before the id is
    // returned. The context is only an address handed back to the callback.
    auto id = list->addObserver(kLocalCityKeyPath, kKeyValueObservingOptionNew | kKeyValueObservingOptionInitial,
                                &context, [&](const std::string& keyPath, const KeyValueChange& change, const void* ctx) {
                                    EXPECT_EQ(keyPath, "localCity");
                                    EXPECT_EQ(ctx, &context);
                                    // The pointer form of any_cast gives null on a type mismatch
                                    // instead of throwing. That is different from a stored
                                    // UserCityPtr that is itself null, which is how a missing
                                    // local city is reported.
                                    auto city = std::any_cast<UserCityPtr>(&change.newValue);
                                    ASSERT_NE(city, nullptr);
                                    seen.push_back(*city ? (*city)->name() : "none");
                                });
    EXPECT_NE(id, 0u);
    EXPECT_EQ(seen, (std::vector<std::string>{"Harrowmere"}));

    // Not kept up to date without an updater.
    WeatherService::shared().setFixture(fixture("velbrook"));
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_EQ(list->localCity()->name(), "Harrowmere");

    // Taking one catches up at once; then every change is reported, a repeat is not.
    auto updater = list->updater();
    EXPECT_EQ(list->updater(), updater);
    EXPECT_EQ(seen, (std::vector<std::string>{"Harrowmere", "Velbrook"}));
    WeatherService::shared().setFixture(fixture("velbrook"));
    // The preceding fixture named velbrook again and added no entry; this one removes the local
    // city, which counts as a change.
    WeatherService::shared().setFixture(fixture(std::nullopt));
    EXPECT_EQ(seen, (std::vector<std::string>{"Harrowmere", "Velbrook", "none"}));

    list->removeObserver(id);
    // The updater is still held here, so the list keeps following the service; the silence comes
    // from the removed observer alone.
    WeatherService::shared().setFixture(fixture("harrowmere"));
    EXPECT_EQ(seen.size(), 3u);
    // This was the last strong reference. The list does not keep its updater alive, so dropping it
    // ends the updates.
    updater.reset();
    EXPECT_FALSE(list->hasActiveUpdater());
    // An id of 0 means the registration was refused, as it is for this key path.
    EXPECT_EQ(list->addObserver("cities", kKeyValueObservingOptionNew, nullptr, [](auto&&...) {}), 0u);
}

TEST_F(WeatherTest, AnObserverWithoutTheNewOptionIsToldWithoutAValue) {
    WeatherService::shared().setFixture(fixture("harrowmere"));
    auto list = UserCityList::create(kUserCityListTypeLocal);
    int calls = 0;
    list->addObserver(kLocalCityKeyPath, kKeyValueObservingOptionInitial, nullptr,
                      [&](const std::string&, const KeyValueChange& change, const void*) {
                          // Without the New option the value is empty, so an observer must not
                          // cast it unconditionally.
                          EXPECT_FALSE(change.newValue.has_value());
                          ++calls;
                      });
    EXPECT_EQ(calls, 1);
}

TEST_F(WeatherTest, ForecastsTellTheirDelegateOfNewConditionsWhileUpdated) {
    WeatherService::shared().setFixture(fixture("harrowmere", data(0, 3600, 3)));
    auto forecast = WeatherService::shared().forecastForCity("harrowmere");
    ASSERT_NE(forecast->currentConditions(), nullptr);
    EXPECT_EQ(forecast->currentConditions()->conditionCode(), 3);
    auto delegate = std::make_shared<RecordingDelegate>();
    forecast->setDelegate(delegate);
    EXPECT_EQ(forecast->delegate(), delegate);

    // No updater is held yet, so neither the delegate nor the forecast's own conditions move.
    WeatherService::shared().setFixture(fixture("harrowmere", data(3600, 3600, 4)));
    EXPECT_TRUE(delegate->received.empty());
    EXPECT_EQ(forecast->currentConditions()->conditionCode(), 3);  // not kept up to date

    // Taking the updater catches up and reports the conditions that came meanwhile, once.
    auto updater = forecast->updater();
    EXPECT_EQ(forecast->currentConditions()->conditionCode(), 4);
    ASSERT_EQ(delegate->received.size(), 1u);
    EXPECT_EQ(delegate->received[0]->conditionCode(), 4);
    EXPECT_EQ(forecast->updater(), updater);  // the held one: no second catch-up
    // A new object with equal content: conditions are compared by value, not by pointer.
    WeatherService::shared().setFixture(fixture("harrowmere", data(3600, 3600, 4)));  // the same: no call
    ASSERT_EQ(delegate->received.size(), 1u);
    WeatherService::shared().setFixture(fixture("harrowmere", data(7200, 3600, 5)));
    WeatherService::shared().setFixture(fixture("harrowmere", data(7200, 3600, 5)));  // the same: no call
    ASSERT_EQ(delegate->received.size(), 2u);
    EXPECT_EQ(delegate->received[1]->conditionCode(), 5);

    // An updater taken again after a drop, with nothing new, reports nothing.
    updater.reset();
    updater = forecast->updater();
    EXPECT_EQ(delegate->received.size(), 2u);

    // A delegate that has gone is not called.
    delegate.reset();
    // The test held the only strong reference to the delegate. The updater is still held, so the
    // forecast itself goes on changing with nobody to tell.
    WeatherService::shared().setFixture(fixture("harrowmere", data(9000, 3600, 6)));
    EXPECT_EQ(forecast->currentConditions()->conditionCode(), 6);
}

TEST_F(WeatherTest, RefreshReadsTheFixtureFileAndKeepsTheOldOnAnError) {
    auto path = root::path(WeatherService::kDefaultFixtureDevicePath);
    EXPECT_EQ(WeatherService::shared().fixturePath(), path.string());
    ASSERT_TRUE(root::createDirectories(path.parent_path()).ok());
    ASSERT_TRUE(root::writeFileAtomically(path, R"({"localCity":"a","cities":[{"identifier":"a","name":"Alder"}]})").ok());
    ASSERT_TRUE(WeatherService::shared().refresh());
    auto list = UserCityList::create(kUserCityListTypeLocal);
    // Must stay in scope to the end, since the checks after each later refresh read this same
    // list.
    auto updater = list->updater();
    ASSERT_NE(list->localCity(), nullptr);
    EXPECT_EQ(list->localCity()->name(), "Alder");

    ASSERT_TRUE(root::writeFileAtomically(path, R"({"cities":[)").ok());
    // The JSON is cut off, so refresh reports failure and the earlier cities stay in place.
    EXPECT_FALSE(WeatherService::shared().refresh());
    EXPECT_EQ(list->localCity()->name(), "Alder");

    std::filesystem::remove(path);
    // A missing file is not an error, unlike a broken one: refresh succeeds and the local city is
    // gone.
    EXPECT_TRUE(WeatherService::shared().refresh());
    EXPECT_EQ(list->localCity(), nullptr);
}

// A holder of a list and a forecast in the way a workout follows the weather: observing the
// list's local city, switching to its forecast, calling back into the framework from callbacks.
TEST_F(WeatherTest, CallbacksMayCallBackIntoTheFramework) {
    WeatherService::shared().setFixture(fixture("harrowmere", data(0, 3600, 3)));
    auto list = UserCityList::create(kUserCityListTypeLocal);
    auto delegate = std::make_shared<RecordingDelegate>();
    // Declared outside the callback so that it outlives it; an updater local to the callback would
    // be dropped on return and the forecast would stop following.
    UpdaterPtr forecastUpdater;
    list->addObserver(kLocalCityKeyPath, kKeyValueObservingOptionNew | kKeyValueObservingOptionInitial, nullptr,
                      [&](const std::string&, const KeyValueChange& change, const void*) {
                          auto city = std::any_cast<UserCityPtr>(change.newValue);
                          if (!city) return;
                          city->forecast()->setDelegate(delegate);
                          // Takes an updater while the list is still in the middle of notifying,
                          // so the framework has to allow re-entry at this point.
                          forecastUpdater = city->forecast()->updater();
                          EXPECT_NE(list->localCity(), nullptr);
                      });
    auto listUpdater = list->updater();
    // Already set by the Initial report during addObserver.
    ASSERT_NE(forecastUpdater, nullptr);
    WeatherService::shared().setFixture(fixture("harrowmere", data(3600, 3600, 8)));
    // Just one report: the conditions with code 3 were already in the forecast when its updater
    // was taken, so only those with code 8 are new.
    ASSERT_EQ(delegate->received.size(), 1u);
    EXPECT_EQ(delegate->received[0]->conditionCode(), 8);
}

}  // namespace
}  // namespace kestros::weather
