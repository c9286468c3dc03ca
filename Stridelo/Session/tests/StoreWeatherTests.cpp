// The weather manager: which current conditions it accepts (now, or covering part of the
// workout), its on/off switch over the updaters, the conditions text, and the wearer's city kept
// out of the customer log.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Stridelo/Session/SRLSessionActivityWeatherManager.h"
#include "kestros/log/Log.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/time/Clock.h"
#include "kestros/weather/Fixture.h"
#include "kestros/weather/Weather.h"

namespace stridelo {
namespace {

using kestros::weather::WeatherData;
using kestros::weather::WeatherDataPtr;

// Reads the index back from the manager inside the callback, so a recorded value also shows that
// the manager had stored the new conditions before it notified.
class RecordingDelegate final : public SRLSessionActivityWeatherManagerDelegate {
public:
    void weatherManagerDidUpdate(SRLSessionActivityWeatherManager& manager) override {
        ++calls;
        lastIndex = manager.currentConditionsIndex();
        indices.push_back(lastIndex);
    }
    int calls = 0;
    int64_t lastIndex = 0;
    // Keeps the whole history, so a test can spot an index that was reported briefly and then
    // replaced.
    std::vector<int64_t> indices;
};

// The level of the first log line containing `text`, or -1.
int levelOf(const kestros::log::CaptureSink& logs, std::string_view text) {
    // Text and level come as two parallel lists matched by position. The loop stops at the shorter
    // one, so neither is read past its end.
    const auto messages = logs.messages();
    const auto priorities = logs.priorities();
    for (size_t i = 0; i < messages.size() && i < priorities.size(); ++i) {
        if (messages[i].find(text) != std::string::npos) return priorities[i];
    }
    return -1;
}

// Expected only when the conditions do not cover the present and a workout start is set, so its
// presence tells which of the two checks was reached.
constexpr std::string_view kNotNowLine =
    "[WRKT] Weather does not apply to current date, check if it applies to any time during workout.";

// A temperature that reads as `shown` in the wearer's unit.
double celsiusShowing(double shown) { return kestros::weather::localeUsesFahrenheit() ? (shown - 32) * 5 / 9 : shown; }

// The weather service and the log mask outlive a single test, so both are put back in TearDown.
// Each test installs its city before calling makeManager(), because the manager picks up the local
// city while it is being created.
class StoreWeatherTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // Debug lines have to be captured too: the city name is expected at that level, and a
        // narrower mask would hide it from the test that looks for it.
        previousMask_ = kestros::log::setlogmask(kestros::log::logUpTo(kestros::log::kDebug));
        kestros::weather::WeatherService::shared().resetForTesting();
        // Read once, so that all offsets in a test count in seconds from the same instant.
        now_ = kestros::time::absoluteTime();
    }
    void TearDown() override {
        // The manager goes first, so the service is reset with no manager of this test still
        // attached to it.
        manager_.reset();
        kestros::weather::WeatherService::shared().resetForTesting();
        kestros::log::setlogmask(previousMask_);
        DeviceTest::TearDown();
    }

    // A negative offset starts in the past: -100 with a duration of 3600 covers the present and
    // runs on for another 3500 seconds. The code is the number the tests read back through
    // currentConditionsIndex().
    WeatherDataPtr data(double startOffset, double duration, int64_t code = 3, std::string text = "Partly Cloudy",
                        double shownTemperature = 21.6) {
        return std::make_shared<WeatherData>(now_ + startOffset, duration, code, std::move(text), celsiusShowing(shownTemperature));
    }

    // Builds a fresh fixture holding just this city, so a second call drops the first city instead
    // of adding to it. A null `current` gives a city without conditions, and `local = false`
    // leaves no local city set.
    void installCity(const std::string& identifier, const std::string& name, WeatherDataPtr current, bool local = true) {
        kestros::weather::Fixture fixture;
        if (local) fixture.localCityIdentifier = identifier;
        fixture.cities.push_back({identifier, name, std::move(current), {}, {}});
        kestros::weather::WeatherService::shared().setFixture(fixture);
    }

    // The delegate is attached after create(), so conditions taken on during creation are not in
    // its call count. A repeated call replaces the previous manager but keeps the same delegate.
    void makeManager() {
        manager_ = SRLSessionActivityWeatherManager::create();
        manager_->setDelegate(delegate_);
    }

    double now_ = 0;
    int previousMask_ = 0;
    std::shared_ptr<RecordingDelegate> delegate_ = std::make_shared<RecordingDelegate>();
    std::shared_ptr<SRLSessionActivityWeatherManager> manager_;
};

TEST_F(StoreWeatherTest, AcceptsConditionsForNowOrForPartOfTheWorkout) {
    struct Case {
        const char* name;
        double start, duration;
        std::optional<double> workoutStartOffset;
        bool accepted;
        bool checkedAgainstWorkout;  // not for now, but a workout has started
    };
    // The workout rows turn on when the conditions end. -7200 + 3600 = -3600 is later than a start
    // at -5000, so they overlap and are accepted; -7200 + 1000 = -6200 is before a start at -3000,
    // so they are refused. Conditions starting at +60 are refused even during a workout, because
    // no part of it has reached them yet.
    const Case cases[] = {
        {"applies now, no workout start", -100, 3600, std::nullopt, true, false},
        {"applies now, during a workout", -100, 3600, -600, true, false},
        {"ended, without a workout start", -7200, 3600, std::nullopt, false, false},
        {"ended after the workout began", -7200, 3600, -5000, true, true},
        {"ended before the workout began", -7200, 1000, -3000, false, true},
        {"starts later, during a workout", 60, 3600, -600, false, true},
        {"starts later, no workout start", 60, 3600, std::nullopt, false, false},
    };
    // No conditions are installed, so each new manager starts at index 0, and a 0 after the report
    // means it was refused.
    installCity("harrowmere", "Harrowmere", nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        makeManager();
        // The delegate is shared by all cases, so its count would otherwise carry over.
        delegate_->calls = 0;
        // levelOf() returns the first match, so a line from an earlier case would be taken for
        // this one's.
        logs().clear();
        // The start date has to be known before the conditions arrive, as the report is judged
        // against it on arrival.
        if (c.workoutStartOffset) manager_->setWorkoutStartDate(now_ + *c.workoutStartOffset);
        ASSERT_TRUE(manager_->forecast());
        manager_->forecastUpdatedCurrentConditions(*manager_->forecast(), data(c.start, c.duration, 7));
        EXPECT_EQ(delegate_->calls, c.accepted ? 1 : 0);
        EXPECT_EQ(manager_->currentConditionsIndex(), c.accepted ? 7 : 0);
        if (!c.accepted) {
            EXPECT_EQ(levelOf(logs(), "[WRKT] Recieved Stale Weather From Date: "), 6);
        }
        // The line is expected whenever the workout check was reached, whether or not that check
        // then accepted the conditions.
        EXPECT_EQ(levelOf(logs(), kNotNowLine), c.checkedAgainstWorkout ? 6 : -1);
    }
}

TEST_F(StoreWeatherTest, InvalidOrStaleConditionsKeepThePreviousOnes) {
    installCity("harrowmere", "Harrowmere", nullptr);
    makeManager();
    auto& forecast = *manager_->forecast();
    manager_->forecastUpdatedCurrentConditions(forecast, data(-10, 600, 4));
    ASSERT_EQ(manager_->currentConditionsIndex(), 4);

    // The time range is the same as in the accepted report, so code 0 alone makes this one
    // invalid.
    manager_->forecastUpdatedCurrentConditions(forecast, data(-10, 600, 0));
    EXPECT_TRUE(logs().contains("[WRKT] Recieved Invalid Weather."));
    // Starts 100 seconds ahead with no workout start set, so it is refused for its time and not
    // for its code.
    manager_->forecastUpdatedCurrentConditions(forecast, data(100, 600, 9));
    EXPECT_EQ(manager_->currentConditionsIndex(), 4);
    // One call in total: the accepted report notified the delegate, the two refused ones did not.
    EXPECT_EQ(delegate_->calls, 1);
    EXPECT_TRUE(logs().contains("[WRKT] Received Weather: 22° Partly Cloudy"));
}

TEST_F(StoreWeatherTest, ForecastThatAlreadyHasConditionsIsEvaluatedWhenSet) {
    installCity("harrowmere", "Harrowmere", data(-60, 3600, 5));
    // Someone else keeps the city's forecast current, so it carries conditions already.
    auto keeper = kestros::weather::WeatherService::shared().forecastForCity("harrowmere")->updater();
    makeManager();
    // Taken on during creation, from the list's first report of the local city.
    EXPECT_EQ(manager_->currentConditionsIndex(), 5);
    ASSERT_TRUE(manager_->localCity());
    EXPECT_EQ(manager_->localCity()->identifier(), "harrowmere");
    EXPECT_EQ(manager_->forecast(), manager_->localCity()->forecast());
    // The manager makes itself the forecast's delegate, which is how later reports reach it.
    EXPECT_EQ(manager_->forecast()->delegate().get(), manager_.get());

    // A new forecast is evaluated at once too, and the delegate hears of it.
    auto other = kestros::weather::WeatherService::shared().forecastForCity("elsewhere");
    // Held before the fixture is installed, so that the forecast already carries conditions when
    // the manager receives it.
    auto otherKeeper = other->updater();
    kestros::weather::Fixture fixture;
    fixture.cities.push_back({"elsewhere", "Elsewhere", data(-60, 3600, 6), {}, {}});
    kestros::weather::WeatherService::shared().setFixture(fixture);
    manager_->setForecast(other);
    EXPECT_EQ(manager_->currentConditionsIndex(), 6);
    // Only setForecast() counts here. The evaluation during creation ran before the delegate was
    // attached.
    EXPECT_EQ(delegate_->calls, 1);
}

TEST_F(StoreWeatherTest, NoLocalCityLeavesTheManagerWithoutForecast) {
    // The city exists and its conditions cover the present, yet it is not marked as local, and
    // that alone keeps the manager from using it.
    installCity("harrowmere", "Harrowmere", data(-60, 3600, 5), false);
    makeManager();
    EXPECT_FALSE(manager_->localCity());
    EXPECT_FALSE(manager_->forecast());
    EXPECT_EQ(manager_->currentConditionsIndex(), 0);
    EXPECT_FALSE(manager_->currentConditionsString());
}

TEST_F(StoreWeatherTest, SwitchingOnHoldsBothUpdatersAndRepeatsChangeNothing) {
    installCity("harrowmere", "Harrowmere", data(-60, 3600, 5));
    makeManager();
    // Creation finds the city and its forecast but holds no updater; that waits for
    // setActive(true).
    EXPECT_FALSE(manager_->cityListUpdater());
    EXPECT_FALSE(manager_->forecastUpdater());

    manager_->setActive(true);
    auto listUpdater = manager_->cityListUpdater();
    auto forecastUpdater = manager_->forecastUpdater();
    ASSERT_TRUE(listUpdater);
    ASSERT_TRUE(forecastUpdater);
    EXPECT_TRUE(manager_->cityList()->hasActiveUpdater());
    EXPECT_TRUE(manager_->forecast()->hasActiveUpdater());
    // A repeated switch-on must keep the same updater objects, which the pointer comparisons below
    // verify.
    manager_->setActive(true);
    EXPECT_EQ(manager_->cityListUpdater(), listUpdater);
    EXPECT_EQ(manager_->forecastUpdater(), forecastUpdater);

    // The test's own references have to go first. An updater counts as active while anyone holds
    // it, so these copies would keep hasActiveUpdater() true after the switch-off.
    listUpdater.reset();
    forecastUpdater.reset();
    manager_->setActive(false);
    EXPECT_FALSE(manager_->cityListUpdater());
    EXPECT_FALSE(manager_->forecastUpdater());
    EXPECT_FALSE(manager_->cityList()->hasActiveUpdater());
    EXPECT_FALSE(manager_->forecast()->hasActiveUpdater());
    manager_->setActive(false);
    EXPECT_FALSE(manager_->isActive());
}

TEST_F(StoreWeatherTest, WhileActiveANewLocalCityAndItsConditionsArrive) {
    installCity("harrowmere", "Harrowmere", data(-60, 3600, 5));
    makeManager();
    manager_->setActive(true);
    // Replaces the local city while the manager is on. The checks follow directly, so the change
    // has to arrive within this call.
    installCity("dunmoor", "Dunmoor", data(-30, 3600, 8));
    ASSERT_TRUE(manager_->localCity());
    EXPECT_EQ(manager_->localCity()->identifier(), "dunmoor");
    EXPECT_EQ(manager_->currentConditionsIndex(), 8);
    EXPECT_EQ(delegate_->lastIndex, 8);
    // The new forecast's updater is held, the old one's dropped.
    EXPECT_TRUE(manager_->forecast()->hasActiveUpdater());
    EXPECT_FALSE(kestros::weather::WeatherService::shared().forecastForCity("harrowmere")->hasActiveUpdater());
}

// Nothing keeps the forecast current while the manager is off: what changed meanwhile must reach
// it when it is switched on, not wait for the next change.
TEST_F(StoreWeatherTest, ConditionsChangedWhileInactiveArriveWhenSwitchedOn) {
    installCity("harrowmere", "Harrowmere", data(-60, 3600, 5));
    makeManager();
    // Same city with new conditions, installed while nobody holds an updater, so the manager still
    // has index 5 until it is switched on.
    installCity("harrowmere", "Harrowmere", data(-30, 3600, 8));
    delegate_->calls = 0;
    manager_->setActive(true);
    // The number of notifications is left open; what matters is that at least one came and that
    // the last one carried the new index.
    EXPECT_GE(delegate_->calls, 1);
    EXPECT_EQ(delegate_->lastIndex, 8);
    EXPECT_EQ(manager_->currentConditionsIndex(), 8);
}

// The city left behind may still be kept current by someone else: its weather is not where the
// wearer is and never replaces the new city's.
TEST_F(StoreWeatherTest, ReportsOfTheCityLeftBehindAreIgnored) {
    installCity("harrowmere", "Harrowmere", data(-60, 3600, 5));
    auto harrowmere = kestros::weather::WeatherService::shared().forecastForCity("harrowmere");
    // Keeps the old city's forecast receiving updates after the manager has moved on. Without it,
    // the later change to index 9 would have no way to arrive and the test would prove nothing.
    auto keeper = harrowmere->updater();
    makeManager();
    manager_->setActive(true);
    ASSERT_EQ(manager_->currentConditionsIndex(), 5);

    // Built by hand because installCity() would leave a single city, and the old one has to stay
    // in the service next to the new local one.
    kestros::weather::Fixture fixture;
    fixture.localCityIdentifier = "dunmoor";
    fixture.cities.push_back({"harrowmere", "Harrowmere", data(-60, 3600, 5), {}, {}});
    fixture.cities.push_back({"dunmoor", "Dunmoor", data(-30, 3600, 8), {}, {}});
    kestros::weather::WeatherService::shared().setFixture(fixture);
    // Confirms the move to the new city before the old one changes, so that the checks below start
    // from a known state.
    ASSERT_EQ(manager_->currentConditionsIndex(), 8);
    ASSERT_NE(manager_->forecast(), harrowmere);

    delegate_->indices.clear();
    // Element 0 is the city left behind; the local city is still "dunmoor". Index 9 is used
    // nowhere else in this test, so it can only come from this change.
    fixture.cities[0].current = data(-10, 3600, 9);
    kestros::weather::WeatherService::shared().setFixture(fixture);
    EXPECT_EQ(manager_->currentConditionsIndex(), 8);
    // Searches the full history, because a final index of 8 would not reveal a 9 that was reported
    // and then overwritten.
    EXPECT_EQ(std::count(delegate_->indices.begin(), delegate_->indices.end(), 9), 0);
    // Also when told directly.
    manager_->forecastUpdatedCurrentConditions(*harrowmere, data(-10, 3600, 9));
    EXPECT_EQ(manager_->currentConditionsIndex(), 8);
}

TEST_F(StoreWeatherTest, ConditionsTextRoundsTheTemperatureInTheWearersUnit) {
    struct Case {
        const char* name;
        double shown;
        std::string text;
        std::optional<std::string> expected;
    };
    // Rounding goes to the nearest whole degree: -3.7 becomes -4, where cutting off the fraction
    // would give -3. With an empty text there is no string at all, not a temperature on its own.
    const Case cases[] = {
        {"rounds up", 21.6, "Partly Cloudy", "22° Partly Cloudy"},
        {"rounds down", 21.4, "Rain", "21° Rain"},
        {"below zero", -3.7, "Snow", "-4° Snow"},
        {"no condition text", 21.6, "", std::nullopt},
    };
    installCity("harrowmere", "Harrowmere", nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new manager for each case, so the last row cannot pick up the text left by the row
        // before it.
        makeManager();
        manager_->forecastUpdatedCurrentConditions(*manager_->forecast(), data(-10, 600, 2, c.text, c.shown));
        EXPECT_EQ(manager_->currentConditionsString(), c.expected);
    }
}

TEST_F(StoreWeatherTest, CityNameNeverReachesTheInfoLog) {
    installCity("harrowmere", "Harrowmere", data(-60, 3600, 5));
    makeManager();
    const auto lines = logs().messages();
    const auto levels = logs().priorities();
    // The loop below reads both lists with one index, so they must be equally long.
    ASSERT_EQ(lines.size(), levels.size());
    bool named = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].find("Harrowmere") == std::string::npos) continue;
        // Records that the name was logged at all. Without this, a log that never mentions the
        // city would pass the level check unnoticed.
        named = true;
        EXPECT_EQ(levels[i], kestros::log::kDebug) << lines[i];
    }
    EXPECT_TRUE(named);
    EXPECT_TRUE(logs().contains("[WRKT] Recieved New Local Weather City: Harrowmere."));
}

TEST_F(StoreWeatherTest, ReleasedManagerIsNoLongerTold) {
    installCity("harrowmere", "Harrowmere", data(-60, 3600, 5));
    makeManager();
    manager_->setActive(true);
    // These references keep the forecast and the city list alive after the manager is gone, so
    // their state can still be examined.
    auto forecast = manager_->forecast();
    auto list = manager_->cityList();
    manager_.reset();
    // Releasing the manager must clear the delegate and drop both updaters without a prior
    // setActive(false).
    EXPECT_FALSE(forecast->delegate());
    EXPECT_FALSE(forecast->hasActiveUpdater());
    EXPECT_FALSE(list->hasActiveUpdater());
    installCity("dunmoor", "Dunmoor", data(-30, 3600, 8));
    // The count was never reset, so 0 covers the whole test: switching on with unchanged
    // conditions notified nobody, and neither did the city change after the release.
    EXPECT_EQ(delegate_->calls, 0);
}

}  // namespace
}  // namespace stridelo
