// The telephony daemon's client events turned into telephony-centre notifications, against a
// stand-in for the daemon's service in this process.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kestros/plist/Serialization.h"
#include "kestros/qpc/Api.h"
#include "kestros/qpc/Testing.h"
#include "kestros/telephony/CallSource.h"
#include "kestros/telephony/TelephonyCenter.h"
#include "kestros/testing/DeviceTest.h"

using namespace kestros::qpc;

namespace {

constexpr uint8_t kUuid[16] = {0x5a, 0x11, 0x3c, 0x42, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0xa, 0xb};
constexpr const char* kUuidText = "5a113c42000102030405060708090a0b";

class TelvaneEventTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        kestros::qpc::testing::useInProcessTransport(true);
        listener = qpc_connection_create_mach_service("com.quillon.telvane.qpc", nullptr,
                                                      QPC_CONNECTION_MACH_SERVICE_LISTENER);
        ASSERT_TRUE(listener);
        qpc_connection_set_event_handler(listener, [this](qpc_object_t peer) {
            if (qpc_get_type(peer) != QPC_TYPE_CONNECTION) return;
            this->peer = peer;
            qpc_connection_set_event_handler(peer, [this](qpc_object_t m) {
                if (qpc_get_type(m) == QPC_TYPE_DICTIONARY) requests.push_back(m);
            });
            qpc_connection_resume(peer);
        });
        qpc_connection_resume(listener);
        FNKTelephonyCenterAddObserver(this, kFNKCallEndedInDoNotDisturbNotification,
                                      [this](const std::string&, const FNKCallRef& call, const kestros::plist::Value& info) {
                                          calls.push_back(call);
                                          infos.push_back(info);
                                      });
        source = FNKTelvaneCallSource::create("telvane-event-test");
        drain();
    }
    void TearDown() override {
        source.reset();
        qpc_connection_cancel(listener);
        drain();
        FNKTelephonyCenterResetForTests();
        DeviceTest::TearDown();
    }
    void sendEvent(int64_t number, const qpc_object_t& payload) {
        auto event = qpc_dictionary_create();
        qpc_dictionary_set_bool(event, "kEvent", true);
        qpc_dictionary_set_int64(event, "kNotificationEvent", number);
        if (payload) qpc_dictionary_set_value(event, "kNotificationDict", payload);
        qpc_connection_send_message(peer, event);
        drain();
    }

    qpc_connection_t listener, peer;
    std::vector<qpc_object_t> requests;
    std::shared_ptr<FNKTelvaneCallSource> source;
    std::vector<FNKCallRef> calls;
    std::vector<kestros::plist::Value> infos;
};

TEST_F(TelvaneEventTest, RegistersForTheDoNotDisturbCallEnd) {
    bool registered = false;
    for (const auto& r : requests) {
        const char* name = qpc_dictionary_get_string(r, "kRequest");
        registered = registered ||
                     (name && std::strcmp(name, "kRegisterNotification") == 0 && qpc_dictionary_get_int64(r, "kEvent") == 158);
    }
    EXPECT_TRUE(registered);
}

TEST_F(TelvaneEventTest, DoNotDisturbCallEndPostsTheSerializedCall) {
    ASSERT_TRUE(peer);
    auto record = qpc_dictionary_create();
    qpc_dictionary_set_data(record, "kUuid", kUuid, sizeof kUuid);
    qpc_dictionary_set_int64(record, "kCallFlags", int64_t(1) << 31 | 4);
    qpc_dictionary_set_string(record, "kPhoneNumber", "5550142");
    sendEvent(158, record);

    ASSERT_EQ(calls.size(), 1u);
    ASSERT_TRUE(calls[0]);
    EXPECT_EQ(calls[0]->uuid(), kUuidText);
    auto data = infos[0].getData(kFNKCallSerialized);
    ASSERT_TRUE(data);
    auto decoded = kestros::plist::decodeBinary(*data);
    ASSERT_TRUE(decoded);
    auto fields = FNKCallFieldsFromPlist(*decoded);
    ASSERT_TRUE(fields);
    EXPECT_EQ(fields->uuid, kUuidText);
    EXPECT_EQ(fields->number, "5550142");
    EXPECT_FALSE(fields->outgoing);
    EXPECT_EQ(fields->status, kFNKCallStatusIncoming);
}

TEST_F(TelvaneEventTest, DoNotDisturbCallEndWithoutARecordIsDropped) {
    ASSERT_TRUE(peer);
    auto noUuid = qpc_dictionary_create();
    qpc_dictionary_set_string(noUuid, "kPhoneNumber", "5550142");
    sendEvent(158, nullptr);
    sendEvent(158, noUuid);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(logs().count("Dropped a do-not-disturb call end without a call record"), 2u);
}

}  // namespace
