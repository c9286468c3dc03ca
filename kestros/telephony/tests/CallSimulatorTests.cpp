#include <gtest/gtest.h>

#include "kestros/qpc/Testing.h"
#include "kestros/telephony/CallSimulator.h"
#include "kestros/telephony/TelephonyCenter.h"
#include "kestros/testing/DeviceTest.h"

namespace {

using namespace kestros::qpc;

qpc_object_t request(const char* what, std::initializer_list<std::pair<const char*, qpc_object_t>> fields = {}) {
    auto r = qpc_dictionary_create();
    qpc_dictionary_set_string(r, "kRequest", what);
    for (const auto& [k, v] : fields) qpc_dictionary_set_value(r, k, v);
    return r;
}

class CallSimulatorTest : public kestros::testing::DeviceTest {
protected:
    void TearDown() override {
        FNKTelephonyCenterResetForTests();
        DeviceTest::TearDown();
    }
    FNKScriptedCallSource source;
};

TEST_F(CallSimulatorTest, PlacesAnswersAndEndsCallsAndListsThem) {
    auto placed = FNKCallSimulatorService::handle(source, request("kIncomingCall", {{"kPhoneNumber", qpc_string_create("5550160")}}));
    const char* uuid = qpc_dictionary_get_string(placed, "kUuid");
    ASSERT_TRUE(uuid);
    auto list = FNKCallSimulatorService::handle(source, request("kCallList"));
    auto calls = qpc_dictionary_get_array(list, "kCalls");
    ASSERT_EQ(qpc_array_get_count(calls), 1u);
    EXPECT_EQ(qpc_dictionary_get_int64(qpc_array_get_value(calls, 0), "kStatus"), kFNKCallStatusIncoming);
    auto ended = FNKCallSimulatorService::handle(source, request("kRemoteHangUp", {{"kUuid", qpc_string_create(uuid)}}));
    EXPECT_TRUE(qpc_dictionary_get_bool(ended, "kValid"));
    auto unknown = FNKCallSimulatorService::handle(source, request("kRemoteAnswer", {{"kUuid", qpc_string_create("nope")}}));
    EXPECT_FALSE(qpc_dictionary_get_bool(unknown, "kValid"));
}

TEST_F(CallSimulatorTest, BadRequestsGetAnErrorAndPlaceNothing) {
    const std::pair<const char*, qpc_object_t> cases[] = {
        {"no request", qpc_dictionary_create()},
        {"unknown request", request("kExplode")},
        {"number of the wrong type", request("kIncomingCall", {{"kPhoneNumber", qpc_int64_create(5)}})},
        {"number too long", request("kIncomingCall", {{"kPhoneNumber", qpc_string_create(std::string(300, '1').c_str())}})},
        {"hang-up without a call", request("kRemoteHangUp")},
        {"not a dictionary", qpc_string_create("x")},
    };
    for (const auto& [name, r] : cases) {
        auto reply = FNKCallSimulatorService::handle(source, r);
        EXPECT_TRUE(qpc_dictionary_get_string(reply, "kError")) << name;
    }
    EXPECT_TRUE(source.copyCurrentCalls(true).empty());
}

TEST_F(CallSimulatorTest, SetsTheCallManagementStateAndThePullAnswer) {
    std::vector<kestros::plist::Value> states;
    FNKTelephonyCenterAddObserver(this, kFNKCallManagementStateChangeNotification,
                                  [&](const std::string&, const FNKCallRef&, const kestros::plist::Value& info) {
                                      states.push_back(info);
                                  });
    auto state = qpc_dictionary_create();
    qpc_dictionary_set_bool(state, kFNKCallManagementIsSwappable, true);
    auto set = FNKCallSimulatorService::handle(source, request("kCallManagementState", {{"kState", state}}));
    EXPECT_TRUE(qpc_dictionary_get_bool(set, "kValid"));
    drain();
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0].getBool(kFNKCallManagementIsSwappable), std::optional<bool>(true));

    auto pull = FNKCallSimulatorService::handle(source, request("kPullCallIsPossible", {{"kPossible", qpc_bool_create(true)}}));
    EXPECT_TRUE(qpc_dictionary_get_bool(pull, "kValid"));
    EXPECT_TRUE(source.isCallRelavoPossible());

    // Wrong types, and a state larger than any daemon's, are refused and change nothing.
    auto big = qpc_dictionary_create();
    for (int i = 0; i < 33; ++i) qpc_dictionary_set_bool(big, ("k" + std::to_string(i)).c_str(), true);
    for (auto r : {request("kCallManagementState", {{"kState", qpc_string_create("swappable")}}),
                   request("kCallManagementState", {{"kState", big}}), request("kCallManagementState"),
                   request("kPullCallIsPossible", {{"kPossible", qpc_int64_create(1)}})})
        EXPECT_TRUE(qpc_dictionary_get_string(FNKCallSimulatorService::handle(source, r), "kError"));
    drain();
    EXPECT_EQ(states.size(), 1u);
    EXPECT_TRUE(source.isCallRelavoPossible());
}

TEST_F(CallSimulatorTest, ServesItsNameForOtherProcesses) {
    kestros::qpc::testing::useInProcessTransport(true);
    auto shared = std::make_shared<FNKScriptedCallSource>();
    auto service = FNKCallSimulatorService::serve(shared, "com.quillon.telephony.simulator.test");
    ASSERT_TRUE(service);
    auto client = qpc_connection_create_mach_service("com.quillon.telephony.simulator.test", nullptr, 0);
    qpc_connection_set_event_handler(client, [](qpc_object_t) {});
    qpc_connection_resume(client);
    qpc_object_t reply;
    qpc_connection_send_message_with_reply(client, request("kIncomingCall", {{"kPhoneNumber", qpc_string_create("5550161")}}),
                                           nullptr, [&](qpc_object_t r) { reply = r; });
    drain();
    ASSERT_TRUE(reply);
    EXPECT_TRUE(qpc_dictionary_get_string(reply, "kUuid"));
    EXPECT_EQ(shared->copyCurrentCalls(true).size(), 1u);
    qpc_connection_cancel(client);
    drain();
}

}  // namespace
