/*
 * Checks the parts that the traces share: the table of names, the date type with its texts and
 * parsing, and the settings helpers of the trace base class. The settings tests put a map-backed
 * store behind a trace that does nothing itself, so each helper call can be compared with the
 * exact key and number that reach the store.
 */
#include <gtest/gtest.h>

#include <map>

#include "QRM/TraceModuleExtreme/TraceCommon.h"
#include "QRM/TraceModuleExtreme/TraceSettings.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/ExpectAssertion.h"

namespace {

class MapSettings final : public TraceSettings {
public:
    // A missing key returns false and leaves value as it was; the default-value checks further
    // down depend on that.
    bool getString(const std::string& key, std::string& value) override {
        auto it = strings.find(key);
        if (it == strings.end()) return false;
        value = it->second;
        return true;
    }
    void setString(const std::string& key, const std::string& value) override { strings[key] = value; }
    bool getInt(const std::string& key, int32_t& value) override {
        auto it = ints.find(key);
        if (it == ints.end()) return false;
        value = it->second;
        return true;
    }
    void setInt(const std::string& key, int32_t value) override { ints[key] = value; }
    void erase(const std::string& key) override {
        strings.erase(key);
        ints.erase(key);
    }
    // Public so that a test can plant a stored number or read one back without going through the
    // trace.
    std::map<std::string, std::string> strings;
    std::map<std::string, int32_t> ints;
};

// Fills in the pure trace duties with empty bodies, which leaves only the inherited settings
// helpers to be tested.
class NullTrace final : public DumpingTrace {
public:
    void snapshot(const SnapshotInfo&) override {}
    void dumpState() override {}
    bool setProperty(const std::string&, const std::string&) override { return false; }
    bool getProperty(const std::string&, std::string&) override { return false; }
};

class TraceCommonTest : public kestros::testing::DeviceTest {};

TEST_F(TraceCommonTest, TraceNames) {
    EXPECT_STREQ(getTraceName(kTraceTypeQRMLog), "QRMLog");
    EXPECT_STREQ(getTraceName(kTraceTypeTelephonyLog), "TelephonyLog");
    EXPECT_STREQ(getTraceName(kTraceTypePXM), "PXM");
    // The cast makes a number past the end of the name table; the lookup must stop at its bounds
    // assertion and not read beyond the array.
    EXPECT_ASSERTION_FAILURE(getTraceName(static_cast<TraceType>(11)),
                             "( static_cast<unsigned>( type ) < sizeof( kTraceNames ) / sizeof( kTraceNames[0] ) ), "
                             "in file QRM/TraceModuleExtreme/TraceCommon,");
}

TEST_F(TraceCommonTest, DateTexts) {
    TraceDate d;
    d.year = 2016;
    d.month = 3;
    d.day = 1;
    d.hour = 9;
    d.minute = 5;
    d.second = 7;
    // Single digits are padded: month 3 and day 1 become 03 and 01, which gives all names the same
    // width for such dates.
    EXPECT_EQ(d.name(), "log-bb-2016-03-01-09-05-07");
    EXPECT_EQ(d.dateText(), "2016-03-01-09-05-07");
    d.setPath("/snap/");
    EXPECT_EQ(d.path, "/snap/log-bb-2016-03-01-09-05-07");
}

TEST_F(TraceCommonTest, ParseNeedsAllSixNumbers) {
    const char* format = "%u-%u-%u-%u-%u-%u";
    TraceDate d;
    ASSERT_TRUE(d.parse("2020-12-31-23-59-58", format));
    EXPECT_TRUE(d.valid);
    // Only five numbers here. The parse fails as a whole, so the date read before stays complete
    // and is not half overwritten with 2021.
    EXPECT_FALSE(d.parse("2021-01-01-00-00", format));
    EXPECT_EQ(d.dateText(), "2020-12-31-23-59-58");
    TraceDate fresh;
    EXPECT_FALSE(fresh.parse("1-2-3", format));
    EXPECT_FALSE(fresh.valid);
}

TEST_F(TraceCommonTest, SettingsLiveUnderTheKindName) {
    MapSettings settings;
    NullTrace trace;
    ASSERT_TRUE(trace.init(kTraceTypeQRMLog, nullptr, nullptr));
    trace.setSettings(&settings);

    trace.setBoolSetting("KeepScratchLogs", true);
    // The key is the trace's name, a colon and the setting's name, and true is stored as the
    // integer 1.
    EXPECT_EQ(settings.ints.at("QRMLog:KeepScratchLogs"), 1);

    settings.ints["QRMLog:two"] = 2;
    bool flag = true;
    EXPECT_TRUE(trace.getBoolSetting("two", flag));
    EXPECT_FALSE(flag);  // only 1 reads true

    // Set back to true, since the lookup above left it false; a missing key must then return false
    // and keep this value.
    flag = true;
    EXPECT_FALSE(trace.getBoolSetting("missing", flag));
    EXPECT_TRUE(flag);

    int32_t history = 512;
    // With nothing stored yet, the load keeps 512 and also writes it to the store. Once the store
    // holds 7, the same call replaces the variable instead.
    trace.loadIntSetting("fHistory", history);
    EXPECT_EQ(history, 512);
    EXPECT_EQ(settings.ints.at("QRMLog:fHistory"), 512);
    settings.ints["QRMLog:fHistory"] = 7;
    trace.loadIntSetting("fHistory", history);
    EXPECT_EQ(history, 7);
}

}  // namespace
