#include <gtest/gtest.h>

#include <chrono>

#include "Marionel/MarionelCommon/MRNPowerLog.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/testing/DeviceTest.h"

namespace marionel {
namespace {

using namespace std::chrono_literals;
using kestros::plist::Value;
namespace km = kestros::metrics;

Value event(const char* action, const char* application, uint32_t length) {
    return Value::dictionary({{"action", action}, {"application", application}, {"length", length}});
}

class MRNPowerLogTest : public kestros::testing::DeviceTest {
protected:
    void log(const char* action, const char* application, uint32_t length) {
        MRNPowerLog::sharedInstance()->logEvent(event(action, application, length), kMRNPowerLogTransportEventName);
        drain();
    }
    // The reports made so far: each one's list of records.
    std::vector<Value> reports() const {
        std::vector<Value> out;
        for (const auto& r : km::recorder().ofKind(km::Kind::PowerLog)) {
            EXPECT_EQ(r.category, "44");
            EXPECT_EQ(r.name, kMRNPowerLogTransportEventName);
            out.push_back(r.payload["1"]);
        }
        return out;
    }
};

TEST_F(MRNPowerLogTest, EventsOfOneAppAndActionAddUpAndAreReportedOnce60SecondsAfterTheFirst) {
    log("sendData", "com.example.trail", 100);
    advance(10s);
    log("sendData", "com.example.trail", 200);
    log("sendData", "com.example.trail", 300);
    advance(49s);
    EXPECT_TRUE(reports().empty());
    advance(1s);
    auto r = reports();
    ASSERT_EQ(r.size(), 1u);
    ASSERT_EQ(r[0].size(), 1u);
    EXPECT_EQ(r[0][0].getUInt("count"), 3u);
    EXPECT_EQ(r[0][0].getUInt("length"), 600u);
    EXPECT_EQ(r[0][0].getString("action"), "sendData");
    EXPECT_EQ(r[0][0].getString("application"), "com.example.trail");
    EXPECT_TRUE(MRNPowerLog::sharedInstance()->pendingEventsForTesting().empty());
    advance(600s);
    EXPECT_EQ(reports().size(), 1u);
}

TEST_F(MRNPowerLogTest, EachAppIsOneReportWithOneRecordPerAction) {
    log("sendPlist1", "com.example.trail", 10);
    log("incomingData", "com.example.trail", 20);
    log("sendPlist2", "com.example.tide", 30);
    advance(60s);
    auto r = reports();
    ASSERT_EQ(r.size(), 2u);
    // Reports go app by app; find each app's.
    const Value& trail = r[0][0].getString("application") == "com.example.trail" ? r[0] : r[1];
    const Value& tide = &trail == &r[0] ? r[1] : r[0];
    ASSERT_EQ(trail.size(), 2u);  // both of its actions
    EXPECT_EQ(trail[0].getString("action"), "incomingData");
    EXPECT_EQ(trail[1].getString("action"), "sendPlist1");
    ASSERT_EQ(tide.size(), 1u);
    EXPECT_EQ(tide[0].getString("application"), "com.example.tide");
    EXPECT_EQ(tide[0].getUInt("count"), 1u);
}

TEST_F(MRNPowerLogTest, TotalsAreDroppedWhenThePowerLogDoesNotWantThem) {
    km::setPowerLogAcceptsRegisteredEvents(kMRNPowerLogClient, kMRNPowerLogTransportEventName, false);
    log("sendData", "com.example.trail", 100);
    advance(60s);
    EXPECT_TRUE(reports().empty());
    EXPECT_TRUE(MRNPowerLog::sharedInstance()->pendingEventsForTesting().empty());
    // Wanted again: the old totals do not come back.
    km::setPowerLogAcceptsRegisteredEvents(kMRNPowerLogClient, kMRNPowerLogTransportEventName, true);
    log("sendData", "com.example.trail", 5);
    advance(60s);
    auto r = reports();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0][0].getUInt("length"), 5u);
}

TEST_F(MRNPowerLogTest, AnEventAfterAReportStartsANewBatch) {
    log("sendData", "com.example.trail", 1);
    advance(60s);
    advance(10s);
    log("sendData", "com.example.trail", 2);
    advance(59s);
    EXPECT_EQ(reports().size(), 1u);
    advance(1s);
    auto r = reports();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[1][0].getUInt("length"), 2u);
    EXPECT_EQ(r[1][0].getUInt("count"), 1u);
}

TEST_F(MRNPowerLogTest, LengthsSumAsUnsigned32Bits) {
    const Value first = MRNPowerLog::newEventFromEvent(nullptr, event("sendData", "a", 0xFFFFFFF0u));
    const Value merged = MRNPowerLog::newEventFromEvent(&first, event("sendData", "a", 0x20));
    EXPECT_EQ(merged.getUInt("length"), 0x10u);
    EXPECT_EQ(merged.getUInt("count"), 2u);
}

}  // namespace
}  // namespace marionel
