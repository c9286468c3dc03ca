#include "QRM/Modules/Data/DataNotificationDispatch.h"

#include <gtest/gtest.h>

#include "QRM/Modules/Common/SpecialNumbers.h"
#include "QRM/Modules/Data/tests/DataTestSupport.h"

namespace datatest {
namespace {

class DataNotificationDispatchTranslate : public DataServiceTest {
protected:
    bool withTunnel() const override { return false; }
};

using Event = DataNotificationDispatch::ClientEvent;

TEST_F(DataNotificationDispatchTranslate, InternalNotificationsBecomeTheirClientEvents) {
    struct Case {
        DataQRMEvent in;
        std::vector<Event> out;
    };
    const Case cases[] = {
        {{213, {5, 6, 55}}, {{55, {5, 6}}}},          // the last value names the client event
        {{213, {}}, {}},                               // nothing to name: dropped
        {{0, {1, 2}}, {}},
        {{194, {3, 3}}, {{135, {3, 3}}}},
        {{157, {7}}, {{109, {7, 3}}}},                 // one value more than received
        {{158, {7, 9}}, {{109, {7, 2, 0}}}},
        {{212, {1, 2, 3, 4, 5, 6, 7}}, {{148, {1, 2, 3, 4, 5}}}},
        {{99, {1}}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(DataNotificationDispatch::translate(c.in), c.out) << c.in.number;
}

TEST_F(DataNotificationDispatchTranslate, NeverCarriesOrReadsMoreThanSixteenValues) {
    DataQRMEvent many{157, std::vector<int32_t>(20, 4)};
    std::vector<Event> out = DataNotificationDispatch::translate(many);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].values.size(), 16u);  // 16 received (of 20) plus one would read a 17th
    EXPECT_EQ(out[0].values[1], 3);

    DataQRMEvent wide{38, std::vector<int32_t>(30, 1)};
    EXPECT_EQ(DataNotificationDispatch::translate(wide)[0].values.size(), 16u);
}

// Call-setting answers: value 0 reads 12, and a waiting special-number session (flag 4) gets
// event 13 after the answer, once.
TEST_F(DataNotificationDispatchTranslate, CallSettingAnswersFollowAWaitingSpecialNumberSession) {
    struct Case {
        DataQRMEvent in;
        bool waiting;
        std::vector<Event> out;
    };
    const Case cases[] = {
        {{75, {3, 9}}, true, {{57, {12}}, {13, {}}}},
        {{75, {3, 9}}, false, {{57, {12}}}},
        {{76, {1}}, true, {{58, {12}}, {13, {}}}},
        {{77, {}}, false, {{59, {12}}}},
        {{78, {1}}, true, {{60, {12}}, {13, {}}}},
    };
    for (const Case& c : cases) {
        if (c.waiting) setSpecialNumberSessionFlags(4);
        EXPECT_EQ(DataNotificationDispatch::translate(c.in), c.out) << c.in.number;
        EXPECT_EQ(getSpecialNumberSessionFlags() & 4, 0u) << c.in.number;
    }
}

TEST_F(DataNotificationDispatchTranslate, ACallControlErrorReactivatesAssertedConnections) {
    for (const DataQRMEvent& n : {DataQRMEvent{9, {-1}}, DataQRMEvent{9, {1, 2, 3, 4}}}) {
        clearLogged();
        EXPECT_TRUE(DataNotificationDispatch::translate(n).empty());
        drain();
        EXPECT_TRUE(logged(" due to kCallControlError 1")) << n;  // no such call
    }
}

class DataNotificationDispatchTest : public DataServiceTest {};

TEST_F(DataNotificationDispatchTest, ActivationErrorsReachClientsAsEventFiftyFive) {
    auto client = connect({"spi"});
    client->registerFor(55);
    event::data::notifyClientsOfQRMEvent.fire(DataQRMEvent{213, {0, 0, 1, -3, 1, 55}});
    drain();
    std::vector<qpc_object_t> events = client->eventsOf(55);
    ASSERT_EQ(events.size(), 1u);
    qpc_object_t args = qpc_dictionary_get_value(events[0], "kArgs");
    ASSERT_NE(args, nullptr);
    EXPECT_EQ(qpc_array_get_count(args), 5u);
    EXPECT_EQ(qpc_int64_get_value(qpc_array_get_value(args, 3)), -3);
}

TEST_F(DataNotificationDispatchTest, StoppedDispatchFollowsNoMoreNotifications) {
    auto client = connect({"spi"});
    client->registerFor(135);
    DataNotificationDispatch::instance().stop();
    EXPECT_TRUE(logged("Notification dispatch shutting down"));
    event::data::notifyClientsOfQRMEvent.fire(DataQRMEvent{194, {1, 3}});
    drain();
    EXPECT_TRUE(client->eventsOf(135).empty());
}

}  // namespace
}  // namespace datatest
