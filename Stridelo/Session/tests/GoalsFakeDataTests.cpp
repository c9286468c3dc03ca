// Demonstration data: the two switches read once, the values read on every call and checked,
// the demonstration goal type and goal, and the stored bests.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kestros/log/Log.h"
#include "kestros/log/Sink.h"
#include "Stridelo/Session/SRLSessionActivityFakeDataManager.h"
#include "Stridelo/Session/SRLSessionActivityGoal.h"
#include "Stridelo/Setup/tests/TypesTestSupport.h"

namespace stridelo {
namespace {

namespace plist = kestros::plist;
using FDM = SRLSessionActivityFakeDataManager;

// The two switches are cached for the life of the process. The fixture drops the cache before and
// after a test, so neither an earlier test's answer nor this one's is carried over.
class GoalsFakeDataTest : public testing::TypesTest {
protected:
    void SetUp() override {
        TypesTest::SetUp();
        FDM::resetCachedSwitchesForTesting();
    }
    void TearDown() override {
        FDM::resetCachedSwitchesForTesting();
        TypesTest::TearDown();
    }
};

TEST_F(GoalsFakeDataTest, UnsetPreferencesGiveNothing) {
    EXPECT_FALSE(FDM::shouldShowFakeData());
    EXPECT_FALSE(FDM::shouldShowFakeBests());
    // The lookup by key can tell an unset preference from a stored 0. The number functions cannot:
    // they give 0.0 for both.
    EXPECT_FALSE(FDM::fakeValueForKey("currentHeartRate"));
    for (double v : {FDM::fakeValueForHeartRate(), FDM::fakeValueForDistance(), FDM::fakeValueForCurrentPace(),
                     FDM::fakeValueForAveragePace(), FDM::fakeValueForActiveCalories(), FDM::fakeValueForBasalCalories(),
                     FDM::fakeValueForDuration(), FDM::fakeValueForBestDistance(), FDM::fakeValueForBestTime(),
                     FDM::fakeValueForBestCalories()})
        EXPECT_EQ(v, 0.0);
    EXPECT_EQ(FDM::fakeGoalType(), SRLSessionGoalTypeOpen);
    EXPECT_EQ(FDM::fakeValueForGoal(), nullptr);
}

TEST_F(GoalsFakeDataTest, SwitchesAreReadOnceAndKept) {
    setAppPreference("showFakeData", true);
    EXPECT_TRUE(FDM::shouldShowFakeData());
    // This read matters: it fixes the second switch at false before the preference is set to true.
    // Without it, the later check would read the new value.
    EXPECT_FALSE(FDM::shouldShowFakeBests());
    setAppPreference("showFakeData", false);
    setAppPreference("showFakeBests", true);
    // Until the next launch.
    EXPECT_TRUE(FDM::shouldShowFakeData());
    EXPECT_FALSE(FDM::shouldShowFakeBests());
    // Dropping the cache stands for a new launch, after which both preferences are read again.
    FDM::resetCachedSwitchesForTesting();
    EXPECT_FALSE(FDM::shouldShowFakeData());
    EXPECT_TRUE(FDM::shouldShowFakeBests());
}

TEST_F(GoalsFakeDataTest, ValuesAreReadAfreshOnEveryCall) {
    setAppPreference("currentHeartRate", 120);
    EXPECT_EQ(FDM::fakeValueForHeartRate(), 120);
    // The second value differs from the first, so a value cached by the first call would show up
    // here, unlike with the switches.
    setAppPreference("currentHeartRate", 131.5);
    EXPECT_EQ(FDM::fakeValueForHeartRate(), 131.5);
    ASSERT_TRUE(FDM::fakeValueForKey("currentHeartRate"));
    EXPECT_EQ(FDM::fakeValueForKey("currentHeartRate")->asDouble(), 131.5);
}

TEST_F(GoalsFakeDataTest, EachValueComesFromItsKeyAndOnlyFiniteNumbersCount) {
    struct Case {
        const char* key;
        // A plain function pointer lets one loop run the same checks on all ten readers.
        double (*read)();
        bool amount;  // negative values read as 0
    };
    const Case cases[] = {
        {"currentHeartRate", FDM::fakeValueForHeartRate, true},
        {"totalDistance", FDM::fakeValueForDistance, true},
        {"currentPace", FDM::fakeValueForCurrentPace, false},
        {"averagePace", FDM::fakeValueForAveragePace, false},
        {"totalActiveCalories", FDM::fakeValueForActiveCalories, true},
        {"totalBasalCalories", FDM::fakeValueForBasalCalories, true},
        {"totalDuration", FDM::fakeValueForDuration, true},
        {"fakeBestDistance", FDM::fakeValueForBestDistance, true},
        {"fakeBestTime", FDM::fakeValueForBestTime, true},
        {"fakeBestCalories", FDM::fakeValueForBestCalories, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        setAppPreference(c.key, 42.25);
        EXPECT_EQ(c.read(), 42.25);
        setAppPreference(c.key, int64_t(7));
        EXPECT_EQ(c.read(), 7);
        setAppPreference(c.key, -1.0);
        // Amounts such as distance or calories cannot be negative and are raised to 0, while the
        // two paces pass -1.0 through unchanged.
        EXPECT_EQ(c.read(), c.amount ? 0.0 : -1.0);
        // Texts as an untyped `defaults write` stores them, and booleans, as the preferences'
        // number lookups read them.
        setAppPreference(c.key, "42");
        EXPECT_EQ(c.read(), 42);
        // Blanks around a number are accepted, but the number has to fill the rest of the text:
        // "4x2" below gives 0 and not 4.
        setAppPreference(c.key, " 150.5 ");
        EXPECT_EQ(c.read(), 150.5);
        setAppPreference(c.key, true);
        EXPECT_EQ(c.read(), 1);
        // "nan" and "inf" are texts that common number parsers accept, so being parsed is not
        // enough; the result has to be finite as well.
        for (const char* text : {"4x2", "nan", "inf", "", "fast"}) {
            SCOPED_TRACE(text);
            setAppPreference(c.key, text);
            EXPECT_EQ(c.read(), 0);
        }
        // The same rule for values stored as real numbers, which skip the text parsing.
        setAppPreference(c.key, std::numeric_limits<double>::quiet_NaN());
        EXPECT_EQ(c.read(), 0);
        setAppPreference(c.key, std::numeric_limits<double>::infinity());
        EXPECT_EQ(c.read(), 0);
    }
}

TEST_F(GoalsFakeDataTest, AnUnreadableValueIsLoggedOncePerKeyWithoutItsText) {
    // The messages come at debug level, so the mask is opened that far to catch them, and the old
    // mask is kept to be put back.
    const int previousMask = kestros::log::setlogmask(kestros::log::logUpTo(kestros::log::kDebug));
    auto logs = kestros::log::CaptureSink::install();
    setAppPreference("currentHeartRate", "1x50");
    // An array is a value of the wrong kind, not a badly written number. It takes the same path: 0
    // and one message.
    setAppPreference("totalDistance", plist::Value(plist::Array{}));
    // Three reads of each key against an expected count of one show that the message is not
    // repeated.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(FDM::fakeValueForHeartRate(), 0);
        EXPECT_EQ(FDM::fakeValueForDistance(), 0);
    }
    setAppPreference("totalDuration", 60);  // a number: nothing to say
    EXPECT_EQ(FDM::fakeValueForDuration(), 60);
    logs->uninstall();
    kestros::log::setlogmask(previousMask);

    EXPECT_EQ(logs->count("\"currentHeartRate\" is not a finite number"), 1u);
    EXPECT_EQ(logs->count("\"totalDistance\" is not a finite number"), 1u);
    EXPECT_EQ(logs->count("totalDuration"), 0u);
    // The stored text may be anything a user typed, so the message names the key and leaves the
    // value out.
    EXPECT_EQ(logs->count("1x50"), 0u);
    for (int level : logs->priorities()) EXPECT_EQ(level, kestros::log::kDebug);
}

TEST_F(GoalsFakeDataTest, GoalTypeIsOneOfThreeExactWords) {
    struct Case {
        plist::Value stored;
        uint32_t expected;
    };
    // The match is exact and respects case, so "Distance" gives an open goal. "energy" does too,
    // since the word for that type is "calories", and so does the number 1, although it is the
    // distance type's own number.
    const Case cases[] = {
        {"distance", SRLSessionGoalTypeDistance}, {"calories", SRLSessionGoalTypeEnergy},
        {"time", SRLSessionGoalTypeTime},         {"Distance", SRLSessionGoalTypeOpen},
        {"energy", SRLSessionGoalTypeOpen},       {"", SRLSessionGoalTypeOpen},
        {int64_t(1), SRLSessionGoalTypeOpen},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        setAppPreference("goalType", c.stored);
        EXPECT_EQ(FDM::fakeGoalType(), c.expected);
    }
}

TEST_F(GoalsFakeDataTest, GoalIsAQuantityInTheGoalTypesUnit) {
    setAppPreference("goal", 5000);
    // No goal type: no goal, whatever "goal" says.
    EXPECT_EQ(FDM::fakeValueForGoal(), nullptr);

    struct Case {
        const char* goalType;
        const char* symbol;
    };
    // The stored 5000 stays the same through the loop. Only the goal type changes, and with it the
    // unit: 5000 m, 5000 s, 5000 kcal.
    for (const Case& c : {Case{"distance", "m"}, Case{"time", "s"}, Case{"calories", "kcal"}}) {
        SCOPED_TRACE(c.goalType);
        setAppPreference("goalType", c.goalType);
        auto goal = FDM::fakeValueForGoal();
        ASSERT_TRUE(goal);
        EXPECT_STREQ(goal->unit().symbol, c.symbol);
        EXPECT_EQ(goal->value(), 5000);
    }
    setAppPreference("goalType", "time");
    // A negative goal is raised to 0 but remains a goal: the result is a quantity of 0, not null
    // as without a goal type.
    setAppPreference("goal", -60.0);
    ASSERT_TRUE(FDM::fakeValueForGoal());
    EXPECT_EQ(FDM::fakeValueForGoal()->value(), 0);
}

TEST_F(GoalsFakeDataTest, BestOfAGoalTypeComesFromItsKey) {
    setAppPreference("fakeBestDistance", 10000);
    setAppPreference("fakeBestTime", 3600);
    setAppPreference("fakeBestCalories", 750);
    // Types 1, 2 and 3 are distance, time and energy. The open type 0 and the unknown type 4 have
    // no best and give 0 even though all three keys are set.
    EXPECT_EQ(FDM::fakeValueForBestOfGoalType(1), 10000);
    EXPECT_EQ(FDM::fakeValueForBestOfGoalType(2), 3600);
    EXPECT_EQ(FDM::fakeValueForBestOfGoalType(3), 750);
    EXPECT_EQ(FDM::fakeValueForBestOfGoalType(0), 0);
    EXPECT_EQ(FDM::fakeValueForBestOfGoalType(4), 0);
}

}  // namespace
}  // namespace stridelo
