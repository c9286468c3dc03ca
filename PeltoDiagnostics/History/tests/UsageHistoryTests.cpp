// The backup/restore, usage profile, temperature and unsupported-app history tests over general
// logs written under the device root, dated relative to the manual clock.

#include <gtest/gtest.h>

#include "HistoryTestSupport.h"
#include "PeltoDiagnostics/History/DABackupHistoryTest.h"
#include "PeltoDiagnostics/History/DABackupRestoreHistoryTest.h"
#include "PeltoDiagnostics/History/DATemperatureHistoryTest.h"
#include "PeltoDiagnostics/History/DAUnsupportedAppTest.h"
#include "PeltoDiagnostics/History/DAUsageProfileTest.h"

namespace diagnostics::testing {
namespace {

using kestros::plist::Value;

class UsageHistoryTest : public HistoryTest {
protected:
    static std::string fields(double offset, std::initializer_list<const char*> rest) {
        std::string s = date(offset);
        for (const char* f : rest) s += std::string(",") + f;
        return s;
    }
    static Value type0(double offset) {
        return Value(DADateFormatter::sharedFormatter().formatterWithType(0)->stringFromDate(kestros::time::absoluteTime() + offset));
    }
};

// --- backup and restore -------------------------------------------------------------------

TEST_F(UsageHistoryTest, BackupHistoryTable) {
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        int64_t status;
        Value last;
        Value lastSuccessful;
    };
    const Value day2Melodel = Value::dictionary({{"date", type0(-1 * kDay)}, {"engine", Value("Melodel")}, {"code", Value(int64_t(0))}});
    const std::vector<Case> cases = {
        {"failed then successful",
         {fields(-2 * kDay, {"backup", "NimbrelBackup", "5"}), fields(-1 * kDay, {"backup", "MelodelBackup", "0"})},
         0, day2Melodel, day2Melodel},
        {"successful then a later failure",
         {fields(-2 * kDay, {"backup", "MelodelBackup", "0"}), fields(-1 * kDay, {"backup", "NimbrelBackup", "-3"})},
         0,
         Value::dictionary({{"date", type0(-1 * kDay)}, {"engine", Value("Nimbrel")}, {"code", Value(int64_t(-3))}}),
         Value::dictionary({{"date", type0(-2 * kDay)}, {"engine", Value("Melodel")}, {"code", Value(int64_t(0))}})},
        {"only failures",
         {fields(-3 * kDay, {"backup", "NimbrelBackup", "5"})},
         -102,
         Value::dictionary({{"date", type0(-3 * kDay)}, {"engine", Value("Nimbrel")}, {"code", Value(int64_t(5))}}),
         Value::null()},
        {"no code field counts as success",
         {fields(-1 * kDay, {"backup", "MelodelBackup"})},
         0, day2Melodel, day2Melodel},
        {"restores and other events are not backups",
         {fields(-1 * kDay, {"backup", "NimbrelRestore", "0"}), fields(-1 * kDay, {"backup", "Sync", "0"})},
         -101, Value::null(), Value::null()},
        {"no backup lines", {line(-1 * kDay, "109")}, -101, Value::null(), Value::null()},
        // Field 0 begins like a date but is none: the line is kept, undated.
        {"an undated line never hides a later dated one",
         {"1x 10:00,backup,MelodelBackup,0", fields(-1 * kDay, {"backup", "NimbrelBackup", "0"})},
         0,
         Value::dictionary({{"date", type0(-1 * kDay)}, {"engine", Value("Nimbrel")}, {"code", Value(int64_t(0))}}),
         Value::dictionary({{"date", type0(-1 * kDay)}, {"engine", Value("Nimbrel")}, {"code", Value(int64_t(0))}})},
        {"an undated line never replaces a dated one",
         {fields(-1 * kDay, {"backup", "NimbrelBackup", "0"}), "1x 10:00,backup,MelodelBackup,0"},
         0,
         Value::dictionary({{"date", type0(-1 * kDay)}, {"engine", Value("Nimbrel")}, {"code", Value(int64_t(0))}}),
         Value::dictionary({{"date", type0(-1 * kDay)}, {"engine", Value("Nimbrel")}, {"code", Value(int64_t(0))}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeSystemLog(c.lines);
        auto test = run<DABackupHistoryTest>(Value::null(), kDABackupHistoryTestID);
        EXPECT_EQ(test->testResult()->testStatus(), c.status);
        EXPECT_EQ(test->testResult()->data(),
                  Value::dictionary({{"lastBackupEvent", c.last}, {"lastSuccessfulBackupEvent", c.lastSuccessful}}));
    }
}

TEST_F(UsageHistoryTest, RestoreHistoryTable) {
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        int64_t status;
        Value last;
        Value lastSuccessful;
    };
    const std::vector<Case> cases = {
        {"a restore",
         {fields(-2 * kDay, {"backup", "MelodelBackup", "0"}), fields(-1 * kDay, {"backup", "NimbrelRestore", "0"})},
         0,
         Value::dictionary({{"date", type0(-1 * kDay)}, {"engine", Value("Nimbrel")}, {"code", Value(int64_t(0))}}),
         Value::dictionary({{"date", type0(-1 * kDay)}, {"engine", Value("Nimbrel")}, {"code", Value(int64_t(0))}})},
        {"another word, failed",
         {fields(-1 * kDay, {"backup", "Migration", "12"})},
         -102,
         Value::dictionary({{"date", type0(-1 * kDay)}, {"engine", Value::null()}, {"code", Value(int64_t(12))}}),
         Value::null()},
        {"only backups", {fields(-1 * kDay, {"backup", "NimbrelBackup", "0"})}, 0, Value::null(), Value::null()},
        {"empty log", {}, 0, Value::null(), Value::null()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeSystemLog(c.lines);
        auto test = run<DABackupRestoreHistoryTest>(Value::null(), kDABackupRestoreHistoryTestID);
        EXPECT_EQ(test->testResult()->testStatus(), c.status);
        EXPECT_EQ(test->testResult()->data(), Value::dictionary({{"lastBackupRestoreEvent", c.last},
                                                                 {"lastSuccessfulBackupRestoreEvent", c.lastSuccessful}}));
    }
}

TEST_F(UsageHistoryTest, EqualDatesKeepTheEarlierLineSystemFileFirst) {
    writeSystemLog({fields(-1 * kDay, {"backup", "NimbrelBackup", "0"})});
    writeMobileLog({fields(-1 * kDay, {"backup", "MelodelBackup", "0"})});
    auto test = run<DABackupHistoryTest>(Value::null(), kDABackupHistoryTestID);
    EXPECT_EQ(test->lastBackupEvent()->engine(), "Nimbrel");
    EXPECT_EQ(test->lastSuccessfulBackupEvent()->engine(), "Nimbrel");
}

TEST_F(UsageHistoryTest, BackupLineReadings) {
    auto base = DALogLine::initWithLine(fields(-60, {"backup", "MelodelRestore", " -42x"}));
    ASSERT_TRUE(base);
    auto l = DABackupRestoreLogLine::initWithLogLine(*base);
    EXPECT_EQ(l->eventSubType(), "MelodelRestore");
    EXPECT_EQ(l->backupCode(), -42);
    EXPECT_FALSE(l->didSucceed());
    EXPECT_EQ(l->backupRestoreEventType(), kDARestoreEventType);
    auto two = DABackupRestoreLogLine::initWithLogLine(*DALogLine::initWithLine(fields(-60, {"backup"})));
    EXPECT_EQ(two->eventSubType(), std::nullopt);
    EXPECT_EQ(two->backupRestoreEventType(), kDARestoreEventType);
    EXPECT_TRUE(two->didSucceed());
    // A code beyond 32 bits is held, not wrapped.
    auto event = DABackupRestoreEvent::initWithDate(std::nullopt, "MelodelBackup", false, int64_t(1) << 40);
    EXPECT_EQ(event->backupRestoreEventCode(), INT32_MAX);
    EXPECT_EQ(event->dictionary().get("date")->isNull(), true);
}

// --- usage profile ------------------------------------------------------------------------

TEST_F(UsageHistoryTest, UsageProfileData) {
    std::vector<std::string> log = header();
    log.insert(log.end(), {
        fields(-5 * kDay, {"1", "0", "0", "100"}),          // reset
        fields(-4 * kDay, {"2", "3600", "7200", "55"}),     // on power: longest usage (tie kept)
        fields(-3 * kDay, {"2", "3600", "9000", "41"}),     // same usage, longer standby
        fields(-2 * kDay, {"3", "1209600", "50", "30"}),    // usage too long for the last usage
        fields(-1 * kDay, {"3", "1800", "0", "20"}),        // no standby: not a last usage
        fields(-0.5 * kDay, {"3", "900", "60", "77"}),      // the last usage
    });
    writeSystemLog(log);
    auto test = run<DAUsageProfileTest>(Value::null(), kDAUsageProfileTestID);
    EXPECT_EQ(test->testResult()->testStatus(), 0);
    EXPECT_EQ(test->testResult()->data(),
              Value::dictionary({{"lastUsageLength", Value(int64_t(900))},
                                 {"lastStandbyLength", Value(int64_t(60))},
                                 {"batteryLevelAfterLastUsage", Value(int64_t(77))},
                                 {"pluggedInAfterLastUsage", Value(true)},
                                 {"longestUsageLength", Value(int64_t(3600))},
                                 {"longestUsageDate", type0(-4 * kDay)},
                                 {"batteryLevelAfterLongestUsage", Value(int64_t(55))},
                                 {"longestStandbyDate", type0(-3 * kDay)},
                                 {"batteryLevelAfterLongestStandby", Value(int64_t(41))}}));
    EXPECT_EQ(test->profile().longestStandbyLength, 9000);
}

TEST_F(UsageHistoryTest, PluggedInAfterLastUsageNeedsBothMarkersInOrder) {
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        bool plugged;
    };
    const std::vector<Case> cases = {
        {"on power after reset", {fields(-2 * kDay, {"1", "0", "0", "9"}), fields(-1 * kDay, {"2", "1", "1", "9"})}, true},
        {"on power before reset", {fields(-2 * kDay, {"2", "1", "1", "9"}), fields(-1 * kDay, {"1", "0", "0", "9"})}, false},
        {"no reset", {fields(-1 * kDay, {"2", "1", "1", "9"})}, false},
        // The last minutes are too fresh to count.
        {"on power just now", {fields(-2 * kDay, {"1", "0", "0", "9"}), fields(-120, {"2", "1", "1", "9"})}, false},
        {"ahead of the clock", {fields(-2 * kDay, {"1", "0", "0", "9"}), fields(600, {"2", "1", "1", "9"})}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeSystemLog(c.lines);
        auto test = run<DAUsageProfileTest>(Value::null(), kDAUsageProfileTestID);
        EXPECT_EQ(test->profile().pluggedInAfterLastUsage, c.plugged);
    }
}

TEST_F(UsageHistoryTest, EmptyLogGivesZeroUsage) {
    auto test = run<DAUsageProfileTest>(Value::null(), kDAUsageProfileTestID);
    EXPECT_EQ(test->testResult()->testStatus(), 0);
    const Value data = test->testResult()->data();
    EXPECT_TRUE(data.get("longestUsageDate")->isNull());
    EXPECT_TRUE(data.get("longestStandbyDate")->isNull());
    EXPECT_EQ(data.getInt("lastUsageLength"), 0);
    EXPECT_EQ(data.getBool("pluggedInAfterLastUsage"), false);
}

// --- temperature history ------------------------------------------------------------------

TEST_F(UsageHistoryTest, TemperatureHistoryTable) {
    const double t0 = -kDay;  // "10:00:00" of some day
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        int64_t count, total, responseCode, status;
        double maxTemperature;
    };
    const std::vector<Case> cases = {
        {"enter and exit 5:30 later",
         {fields(t0, {"ThermalUIAlertEnter", "4210"}), fields(t0 + 330, {"ThermalUIAlertExit", "3990"})},
         1, 330, 1, -101, 42.1},
        {"enter, enter, exit",
         {fields(t0, {"ThermalUIAlertEnter", "4000"}), fields(t0 + 100, {"ThermalUIAlertEnter", "4100"}),
          fields(t0 + 160, {"ThermalUIAlertExit", "3900"})},
         2, 60, 2, -102, 41.0},
        {"lone exit", {fields(t0, {"ThermalUIAlertExit", "3900"})}, 1, 0, 2, -102, 39.0},
        {"entry without exit", {fields(t0, {"ThermalUIAlertEnter", "4000"})}, 1, 0, 2, -102, 40.0},
        {"levels only", {fields(t0, {"ThermalLevel", "7", "4550"}), fields(t0, {"ThermalLevel", "7", "-100"})}, 0, 0, 0, 0, 45.5},
        {"below zero stays at the start", {fields(t0, {"ThermalLevel", "7", "-100"})}, 0, 0, 0, 0, 0},
        {"two paired alerts add up",
         {fields(t0, {"ThermalUIAlertEnter", "4000"}), fields(t0 + 10.5, {"ThermalUIAlertExit", "3900"}),
          fields(t0 + 100, {"ThermalUIAlertEnter", "4000"}), fields(t0 + 120, {"ThermalUIAlertExit", "3900"})},
         2, 30, 1, -101, 40.0},
        {"empty", {}, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeSystemLog(c.lines);
        auto test = run<DATemperatureHistoryTest>(Value::null(), kDATemperatureHistoryTestID);
        EXPECT_EQ(test->testResult()->testStatus(), c.status);
        const Value data = test->testResult()->data();
        EXPECT_EQ(data.getInt("temperatureWarningCount"), c.count);
        EXPECT_EQ(data.getInt("totalTimeInTemperatureWarning"), c.total);
        EXPECT_EQ(data.getInt("responseCode"), c.responseCode);
        ASSERT_TRUE(data.get("maxTemperature"));
        EXPECT_NEAR(data.get("maxTemperature")->asDouble(), c.maxTemperature, 1e-4);
    }
}

TEST_F(UsageHistoryTest, ThermalLineReadings) {
    auto base = DALogLine::initWithLine(fields(-60, {"ThermalLevel", "12", "4550"}));
    ASSERT_TRUE(base);
    auto l = DAThermalLogLine::initWithLogLine(*base);
    EXPECT_EQ(l->type(), "Thermal");
    EXPECT_EQ(l->eventType(), "ThermalLevel");
    EXPECT_FLOAT_EQ(l->maxTemp(), 45.5f);
    EXPECT_FALSE(l->isTrapEvent());
    auto enter = DAThermalLogLine::initWithLogLine(*DALogLine::initWithLine(fields(-60, {"ThermalUIAlertEnter"})));
    EXPECT_TRUE(enter->isTrapEvent() && enter->isTrapEntry());
    EXPECT_EQ(enter->maxTemp(), 0);
}

// --- unsupported applications -------------------------------------------------------------

TEST_F(UsageHistoryTest, UnsupportedAppsCompareExactly) {
    writeSystemLog({crashLine(-kDay, "109", "Installer", "com.x.i"), crashLine(-kDay, "116", "cydia_", "com.x.c"),
                    crashLine(-kDay, "298", "Cydia_", "com.x.c"), crashLine(-kDay, "109", "Cydia_", "com.x.c"),
                    crashLine(-kDay, "288", "Cydia", "com.x.c"), fields(-kDay, {"109", "0", "1"})});
    auto test = run<DAUnsupportedAppTest>(Value::null(), kDAUnsupportedAppTestID);
    EXPECT_EQ(test->testResult()->testStatus(), -101);
    EXPECT_EQ(test->testResult()->data(), Value::dictionary({{"unsupportedApps", texts({"Cydia_", "Installer"})}}));

    writeSystemLog({crashLine(-kDay, "109", "Mapsy", "com.x.m")});
    auto clean = run<DAUnsupportedAppTest>(Value::null(), kDAUnsupportedAppTestID);
    EXPECT_EQ(clean->testResult()->testStatus(), 0);
    EXPECT_EQ(clean->testResult()->data(), Value::dictionary({{"unsupportedApps", Value::array({})}}));
}

}  // namespace
}  // namespace diagnostics::testing
