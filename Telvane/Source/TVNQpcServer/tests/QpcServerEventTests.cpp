#include <cstring>

#include <gtest/gtest.h>

#include "Telvane/Source/TVNQpcServer/tests/QpcServerTestSupport.h"

namespace telvane::testing {
namespace {

using namespace kestros::qpc;

class QpcEventTest : public QpcServerTest {
protected:
    static qpc_object_t payload(int64_t value) {
        qpc_object_t d = qpc_dictionary_create();
        qpc_dictionary_set_int64(d, "kValue", value);
        return d;
    }
    static void send(int32_t event, int64_t value = 0) {
        TVNQpcServer::sendNotification(event, payload(value), qpc_null_create());
    }
    void setAppState(const std::shared_ptr<QpcTestClient>& client, AppState state) {
        server().execute_sync([&] {
            server().forEachClient_sync([&](const qpc_connection_t&, TVNQpcServer::ClientInfo& info) {
                if (info.proc && info.proc->pid == client->pid()) info.proc->appState = state;
            });
        });
    }
    std::vector<int32_t> registeredEvents(const std::shared_ptr<QpcTestClient>& client) {
        std::vector<int32_t> out;
        server().execute_sync([&] {
            server().forEachClient_sync([&](const qpc_connection_t&, TVNQpcServer::ClientInfo& info) {
                if (info.proc && info.proc->pid == client->pid()) out = info.events;
            });
        });
        return out;
    }
};

TEST_F(QpcEventTest, RegisteredClientGetsTheCommonShape) {
    auto client = connect({"spi"});
    client->registerFor(46);
    qpc_object_t extra = qpc_dictionary_create();
    qpc_dictionary_set_string(extra, "kWhy", "test");
    TVNQpcServer::sendNotification(46, payload(5), extra);
    drain();
    auto got = client->eventsOf(46);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(qpc_dictionary_get_int64(got[0], "kEvent"), 46);
    EXPECT_EQ(qpc_dictionary_get_int64(qpc_dictionary_get_dictionary(got[0], "kNotificationDict"), "kValue"), 5);
    EXPECT_STREQ(qpc_dictionary_get_string(qpc_dictionary_get_dictionary(got[0], "kNotificationAdditional"), "kWhy"),
                 "test");
    // Null payloads are left out.
    TVNQpcServer::sendNotification(46, qpc_null_create(), qpc_null_create());
    drain();
    got = client->eventsOf(46);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_FALSE(qpc_dictionary_get_value(got[1], "kNotificationDict"));
    EXPECT_FALSE(qpc_dictionary_get_value(got[1], "kNotificationAdditional"));
}

TEST_F(QpcEventTest, ClientWithoutSpiIsStoredAsThePublicAlternate) {
    auto publicClient = connect();
    auto fullClient = connect({"spi"});
    publicClient->registerFor(1);
    fullClient->registerFor(1);
    EXPECT_EQ(registeredEvents(publicClient), (std::vector<int32_t>{175}));
    EXPECT_TRUE(logged("registered for event kFNKEventPublicCallStatus(175) as alternate to kFNKEventCallStatus(1)"));

    qpc_object_t fullExtra = qpc_dictionary_create();
    qpc_dictionary_set_string(fullExtra, "kNumber", "5551234");
    qpc_object_t publicExtra = qpc_dictionary_create();
    qpc_dictionary_set_bool(publicExtra, "kPublic", true);
    TVNQpcServer::sendNotificationWithAlternate(1, payload(1), fullExtra, publicExtra);
    drain();
    auto got = publicClient->events();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(qpc_dictionary_get_int64(got[0], "kEvent"), 1);
    qpc_object_t additional = qpc_dictionary_get_dictionary(got[0], "kNotificationAdditional");
    EXPECT_TRUE(qpc_dictionary_get_bool(additional, "kPublic"));
    EXPECT_FALSE(qpc_dictionary_get_string(additional, "kNumber"));
    auto full = fullClient->events();
    ASSERT_EQ(full.size(), 1u);
    EXPECT_STREQ(qpc_dictionary_get_string(qpc_dictionary_get_dictionary(full[0], "kNotificationAdditional"), "kNumber"),
                 "5551234");

    // Unregistering 1 after being stored as 175 removes nothing.
    publicClient->unregisterFor(1);
    EXPECT_EQ(registeredEvents(publicClient), (std::vector<int32_t>{175}));
}

TEST_F(QpcEventTest, BackgroundRestrictedProcessMissesPublicCallEvents) {
    auto client = connect();
    client->registerFor(1);  // stored as 175
    setAppState(client, kInBackgroundRestricted);
    TVNQpcServer::sendNotificationWithAlternate(1, payload(1), qpc_null_create(), qpc_null_create());
    drain();
    EXPECT_TRUE(client->events().empty());
    setAppState(client, kInForegroundRestricted);
    TVNQpcServer::sendNotificationWithAlternate(1, payload(2), qpc_null_create(), qpc_null_create());
    drain();
    EXPECT_EQ(client->events().size(), 1u);
}

TEST_F(QpcEventTest, AllEventsRegistrationSkipsTheEventsThatNeedTheirOwn) {
    auto client = connect({"spi", "notify-all"});
    client->registerFor(-1);
    struct Case {
        int32_t event;
        bool delivered;
    };
    const Case cases[] = {{1, true},    {46, true},   {16, true},   {18, false},  {148, false}, {151, false},
                          {152, false}, {175, false}, {180, false}, {172, true},  {164, true}};
    for (const auto& c : cases) {
        client->clearEvents();
        send(c.event);
        drain();
        EXPECT_EQ(client->eventsOf(c.event).size(), c.delivered ? 1u : 0u) << "event " << c.event;
    }
}

TEST_F(QpcEventTest, AllEventsNeedsNotifyAll) {
    auto client = connect({"spi"});
    client->registerFor(-1);
    EXPECT_TRUE(registeredEvents(client).empty());
    EXPECT_TRUE(logged("not permitted to register for event kFNKEventAll(-1); ignored registration"));
}

TEST_F(QpcEventTest, RefusedRegistrationsAreLoggedAndIgnored) {
    auto client = connect({"spi"});
    client->whois("conn", "prog");
    struct Case {
        int64_t event;
        std::string logged;
    };
    const Case cases[] = {
        {182, "Client " + std::to_string(client->pid()) + " (conn) not permitted to register for event ?(182); ignored registration"},
        {-4, "not permitted to register for event ?(-4)"},
        {72, "not permitted to register for event kFNKEventSIMAuthenticationInfo(72)"},
        // A 64-bit number must not alias a real event after truncation (1 << 32 | 1 would be 1).
        {(int64_t(1) << 32) | 1, "not permitted to register for event ?(2147483647)"},
    };
    for (const auto& c : cases) {
        client->registerFor(c.event);
        EXPECT_TRUE(logged(c.logged)) << c.event;
    }
    EXPECT_TRUE(registeredEvents(client).empty());
    EXPECT_TRUE(logged("Failed Notification Report: reporting kFNKEventSIMAuthenticationInfo for"));
}

TEST_F(QpcEventTest, EventRegisteredTwiceIsKeptOnce) {
    auto client = connect({"spi"});
    client->registerFor(46);
    client->registerFor(46);
    client->registerFor(3);
    EXPECT_EQ(registeredEvents(client), (std::vector<int32_t>{3, 46}));
    send(46);
    drain();
    EXPECT_EQ(client->eventsOf(46).size(), 1u);
    client->unregisterFor(46);
    EXPECT_EQ(registeredEvents(client), (std::vector<int32_t>{3}));
    send(46);
    drain();
    EXPECT_EQ(client->eventsOf(46).size(), 1u);
    EXPECT_TRUE(logged("UNREGISTERED for event kFNKEventRegistrationStatus(46) (now total 1)"));
}

TEST_F(QpcEventTest, FanOutLogsUnlessQuietOrUnheard) {
    // The one tracked connection is the watchdog's.
    clearLogged();
    send(1);
    send(164);
    drain();
    EXPECT_TRUE(logged("  --------------> kFNKEventCallStatus(1) sent to 0 (of 1) clients."));
    EXPECT_FALSE(logged("kFNKEventCallInputFrequencyLevel"));
    // The alternate copy logs only when someone got it.
    TVNQpcServer::sendNotificationWithAlternate(3, payload(0), qpc_null_create(), qpc_null_create());
    drain();
    EXPECT_FALSE(logged("kFNKEventPublicCallSubType(176)"));
}

TEST_F(QpcEventTest, StringShapeCarriesArgumentsTextsAndRawBuffers) {
    auto client = connect({"spi"});
    client->registerFor(12);
    const int64_t args[] = {7, -2};
    uint8_t uuid[16];
    for (int i = 0; i < 16; ++i) uuid[i] = uint8_t(i);
    char str1[256] = "hello";
    char str2[256] = {};
    char lstr[1024];
    std::memset(lstr, 'x', sizeof lstr);  // no terminator: must not be read past the buffer
    TVNQpcServer::sendNotificationWithStrings(12, 2, args, uuid, str1, str2, lstr, false, false, false);
    str2[0] = '\x01';
    TVNQpcServer::sendNotificationWithStrings(12, 0, nullptr, uuid, str1, str2, nullptr, false, true, false);
    drain();
    auto got = client->events();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_TRUE(qpc_dictionary_get_bool(got[0], "kNotificationFlag"));
    EXPECT_EQ(qpc_dictionary_get_int64(got[0], "kEvent"), 12);
    size_t length = 0;
    const void* bytes = qpc_dictionary_get_data(got[0], "kUuid", &length);
    ASSERT_EQ(length, 16u);
    EXPECT_EQ(std::memcmp(bytes, uuid, 16), 0);
    qpc_object_t list = qpc_dictionary_get_array(got[0], "kArgs");
    ASSERT_EQ(qpc_array_get_count(list), 2u);
    EXPECT_EQ(qpc_int64_get_value(qpc_array_get_value(list, 1)), -2);
    EXPECT_STREQ(qpc_dictionary_get_string(got[0], "kStr1"), "hello");
    EXPECT_FALSE(qpc_dictionary_get_value(got[0], "kStr2"));
    EXPECT_EQ(qpc_string_get_length(qpc_dictionary_get_value(got[0], "kLStr")), 1024u);
    EXPECT_FALSE(qpc_dictionary_get_value(got[1], "kArgs"));
    qpc_dictionary_get_data(got[1], "kStr2Data", &length);
    EXPECT_EQ(length, 256u);
}

TEST_F(QpcEventTest, DirectSendReachesAnUnregisteredClient) {
    auto client = connect();
    qpc_connection_t serverSide = serverSideOf(*client);
    TVNQpcServer::sendNotificationToClient(serverSide, 172, qpc_null_create(), qpc_null_create());
    drain();
    auto got = client->eventsOf(172);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(qpc_dictionary_get_int64(got[0], "kEvent"), 172);
}

TEST_F(QpcEventTest, DirectSendLeavesTheAudioLevelEventsOutOfTheLog) {
    auto client = connect();
    qpc_connection_t serverSide = serverSideOf(*client);
    clearLogged();
    for (int32_t event : {163, 164, 165, 166})
        TVNQpcServer::sendNotificationToClient(serverSide, event, qpc_null_create(), qpc_null_create());
    drain();
    struct Case {
        const char* text;
        bool logged;
    };
    const Case cases[] = {
        {"kFNKEventCallHandoverLikely(163) sent to", true},
        {"kFNKEventCallInputFrequencyLevel", false},
        {"kFNKEventCallOutputFrequencyLevel", false},
        {"kFNKEventPullCallIsPossible(166) sent to", true},
    };
    for (const Case& c : cases) EXPECT_EQ(logged(c.text), c.logged) << c.text;
    // Delivered all the same.
    EXPECT_EQ(client->eventsOf(164).size(), 1u);
    EXPECT_EQ(client->eventsOf(165).size(), 1u);
}

TEST_F(QpcEventTest, ProcessSendReachesOnlyThatProcessesInterestedConnections) {
    ClientIdentity id{{}, 3100, 1, "target"};
    auto a = connect(id);
    auto b = connect(id);
    auto other = connect();
    a->registerFor(172);
    other->registerFor(172);
    server().execute_sync([&] {
        std::shared_ptr<TVNQpcServer::ProcInfo> proc;
        server().forEachClient_sync([&](const qpc_connection_t&, TVNQpcServer::ClientInfo& info) {
            if (info.proc && info.proc->pid == 3100) proc = info.proc;
        });
        server().sendEventToProcess_sync(proc, 172, qpc_dictionary_create());
    });
    drain();
    EXPECT_EQ(a->eventsOf(172).size(), 1u);
    EXPECT_TRUE(b->events().empty());
    EXPECT_TRUE(other->events().empty());
}

TEST_F(QpcEventTest, PingAnswersAnEmptyReply) {
    auto client = connect();
    qpc_object_t reply = client->request("kPing");
    ASSERT_EQ(qpc_get_type(reply), QPC_TYPE_DICTIONARY);
    EXPECT_EQ(qpc_dictionary_get_count(reply), 0u);
}

TEST_F(QpcEventTest, SendsWithoutServerAreDropped) {
    TVNQpcServer::resetInstanceForTests();
    send(1);  // must not crash or queue anything that reaches a client
    drain();
    EXPECT_FALSE(TVNQpcServer::instance());
}

TEST(ClientEventNames, TableNamesAndOutOfRange) {
    struct Case {
        int32_t event;
        const char* name;
    };
    const Case cases[] = {
        {-4, "?"},
        {-3, "kFNKEventDaemonReady"},
        {64, "kFNKEventSIMSupportPUKEntryError"},
        {66, "kFNKEventSIMSupportNetworkPersonalizationError"},
        {67, "kFNKEventSIMSupportNetworkPersonalizationUnlocked"},
        {68, "kFNKEventCellMonitorUpdate"},
        {127, "kFNKEventServiceProvisioningFailed"},
        {128, "kFNKEventSPCUnlockSuccessful"},
        {129, "kFNKEventPowerRadioModuleEnterLowPower"},
        {181, "kFNKEventIMSConnectionChanged"},
        {182, "?"},
    };
    for (const Case& c : cases) EXPECT_STREQ(getClientEventName(c.event), c.name) << c.event;
    EXPECT_EQ(kFNKEventSIMSupportNetworkPersonalizationError, 66);
    EXPECT_EQ(kFNKEventSIMSupportNetworkPersonalizationUnlocked, 67);
    EXPECT_EQ(kFNKEventSPCUnlockSuccessful, 128);
}

TEST(ClientEventNames, OnlyTheTwoFrequencyLevelEventsAreQuiet) {
    for (int32_t e : {163, 164, 165, 166})
        EXPECT_EQ(isCallFrequencyLevelEvent(e), e == 164 || e == 165) << e;
}

}  // namespace
}  // namespace telvane::testing
