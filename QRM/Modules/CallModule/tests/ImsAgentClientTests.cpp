// The agent client library against the stand-in agent: subscriptions, event delivery under a
// burst, malformed messages and the agent's restart.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "QRM/Modules/CallModule/FakeImsAgent/FakeImsAgentService.h"
#include "QRM/Modules/CallModule/ImsCallAgent.h"
#include "kestros/log/Sink.h"
#include "kestros/notify/Notify.h"
#include "kestros/qpc/Testing.h"
#include "kestros/testing/DeviceTest.h"

using namespace kestros::qpc;

namespace {

constexpr const char* kAgent = "com.quillon.test.imsclient";
constexpr const char* kControl = "com.quillon.test.imsclient.control";

class ImsAgentClientTest : public kestros::testing::DeviceTest {
protected:
    // The order matters: the in-process transport is chosen before either end exists, and the
    // agent is started before the client so that the client's first registration finds someone to
    // answer it. The closing drain() lets that registration finish, so every test body starts with
    // one kRegistration already on record.
    void SetUp() override {
        DeviceTest::SetUp();
        kestros::qpc::testing::useInProcessTransport(true);
        service = FakeImsAgentService::start(kAgent, kControl);
        // A failed start ends SetUp here with queue and agent still null. GoogleTest then skips
        // the test body but still runs TearDown, which has to cope with that state.
        ASSERT_NE(service, nullptr);
        queue = kestros::dispatch::Queue::createSerial("client");
        agent = IMSClientCreate(queue, kAgent);
        drain();
    }
    // The client goes first, so that stopping the agent is not seen by a live client as an
    // interruption. The service may be null here: some tests reset it and start another, and that
    // start can fail.
    void TearDown() override {
        agent.reset();
        if (service) service->stop();
        drain();
        service.reset();
        DeviceTest::TearDown();
    }
    // Drains first, so requests sent just before the call are included, then picks the recorded
    // messages by their request name. The result covers everything since the service was started
    // or clearRequests() was last called, including what SetUp caused.
    std::vector<qpc_object_t> requestsNamed(const std::string& name) {
        drain();
        std::vector<qpc_object_t> out;
        for (const auto& r : service->requests()) {
            const char* n = qpc_dictionary_get_string(r, "request");
            // The null test must come first: comparing a std::string with a null char pointer is
            // undefined, and a recorded message may have no text under "request".
            if (n && name == n) out.push_back(r);
        }
        return out;
    }
    // Counts the enabling requests ever recorded for the event, not the subscriptions in force. An
    // unsubscription uses the same request name with kEventEnableKey false and is left out, so
    // subscribe, unsubscribe, subscribe gives 2.
    size_t subscriptionsOf(int64_t event) {
        size_t n = 0;
        for (const auto& r : requestsNamed("kSubscribeForNotification"))
            if (qpc_dictionary_get_int64(r, "kEventKey") == event && qpc_dictionary_get_bool(r, "kEventEnableKey")) ++n;
        return n;
    }
    // Each call adds one more callback, so following an event twice raises its count by two per
    // delivery. The callback belongs to the client held in agent at that moment; a test that
    // creates a new client has to follow again. It captures the fixture, which must outlive any
    // delivery.
    void follow(int32_t event) {
        IMSClientRegisterForNotification(agent, event, true, [this](int32_t e, const qpc_object_t&) { ++counts[e]; });
    }

    // Tests may replace this with a freshly started agent, whose record of requests begins empty;
    // counts of requests then start again from zero.
    std::shared_ptr<FakeImsAgentService> service;
    // Serial, so callbacks never overlap and may change counts without a lock. Suspending it is
    // how the tests play a busy client.
    kestros::dispatch::QueuePtr queue;
    std::shared_ptr<ImsCallAgent> agent;
    // Deliveries per event number. Reading with [] inserts a zero for an event that never came, so
    // a comparison with 0 needs no lookup first.
    std::map<int32_t, int> counts;
};

// Followers and subscriptions are counted separately: two followers of one event make a single
// request to the agent, and the library spreads the single event it gets back to both.
TEST_F(ImsAgentClientTest, SubscribesAboveThreeOnlyAndOnce) {
    follow(kIMSEventDaemonReady);
    follow(kIMSEventRegistrationActive);
    follow(kIMSEventRegistrationActive);  // a second follower needs no second subscription
    drain();
    EXPECT_EQ(subscriptionsOf(kIMSEventDaemonReady), 0u) << "the library's own events are not the agent's to know";
    EXPECT_EQ(subscriptionsOf(kIMSEventRegistrationActive), 1u);
    // Played once but counted twice, once for each of the two followers above.
    service->play(kIMSEventRegistrationActive, nullptr);
    drain();
    EXPECT_EQ(counts[kIMSEventRegistrationActive], 2);
    // Turning an event off needs no callback. The request it causes is the newest one under this
    // name, hence back(); the earlier subscription carries a true flag.
    IMSClientRegisterForNotification(agent, kIMSEventRegistrationActive, false, nullptr);
    auto off = requestsNamed("kSubscribeForNotification").back();
    EXPECT_FALSE(qpc_dictionary_get_bool(off, "kEventEnableKey"));
}

// The agent dropping the connection (an invalid end) and starting again: the new connection
// registers and subscribes afresh, or registration events would never arrive again.
TEST_F(ImsAgentClientTest, ANewConnectionRegistersAndSubscribesAgain) {
    follow(kIMSEventDaemonCrashed);
    follow(kIMSEventRegistrationActive);
    follow(kIMSEventRegistrationTerminated);
    drain();
    // This one is the registration made during SetUp. The same service object lives through the
    // restart and keeps its record, so the numbers expected afterwards are totals: 1 before plus 1
    // after gives 2.
    ASSERT_EQ(requestsNamed("kRegistration").size(), 1u);
    service->restart();
    drain();
    EXPECT_EQ(counts[kIMSEventDaemonCrashed], 1);
    EXPECT_EQ(requestsNamed("kRegistration").size(), 2u);
    EXPECT_EQ(subscriptionsOf(kIMSEventRegistrationActive), 2u);
    EXPECT_EQ(subscriptionsOf(kIMSEventRegistrationTerminated), 2u);
    // Two subscriptions are on record by now, yet the event must arrive once: subscribing again on
    // the new connection must not add a second delivery.
    service->play(kIMSEventRegistrationActive, nullptr);
    drain();
    EXPECT_EQ(counts[kIMSEventRegistrationActive], 1);
}

// A message that is not an event must not pass for the agent's crash.
TEST_F(ImsAgentClientTest, AMessageWithoutAnEventNumberIsIgnored) {
    follow(kIMSEventDaemonCrashed);
    drain();
    // Null stands for a message with no kEventKey at all, "eleven" for one whose key holds a text
    // instead of an integer. Both name the request kEvent, so the event number is the only thing
    // wrong with them.
    const char* bad[] = {nullptr, "eleven"};
    for (const char* value : bad) {
        auto m = qpc_dictionary_create();
        qpc_dictionary_set_string(m, "request", "kEvent");
        qpc_dictionary_set_string(m, "kRegIMSI", "310260123456789");
        if (value) qpc_dictionary_set_string(m, "kEventKey", value);
        service->sendRaw(m);
    }
    drain();
    EXPECT_EQ(counts[kIMSEventDaemonCrashed], 0);
    // IMSDeRegister serves as a probe in these tests: it returns false when the client holds no
    // connection.
    EXPECT_TRUE(IMSDeRegister(agent)) << "the connection stays up";
}

// Only event messages reach the callers: one without a request name, with a request name that is
// not a text, or one that asks for an answer is dropped with its reason, and only its keys are
// logged (the values may be identities).
TEST_F(ImsAgentClientTest, MessagesThatAreNoEventsAreDroppedWithTheirReason) {
    follow(kIMSEventRegistrationActive);
    drain();
    auto log = kestros::log::CaptureSink::install();
    // Builds one message out of three kinds: (false, any) has no request name, (true, false) has
    // the integer 7 in its place, (true, true) is a proper event. All carry a followed event
    // number and an identity, so a message that slipped through would raise the count and a logged
    // value would be found.
    auto event = [](bool withRequest, bool textRequest) {
        auto m = qpc_dictionary_create();
        if (withRequest && textRequest) qpc_dictionary_set_string(m, "request", "kEvent");
        if (withRequest && !textRequest) qpc_dictionary_set_int64(m, "request", 7);
        qpc_dictionary_set_int64(m, "kEventKey", kIMSEventRegistrationActive);
        qpc_dictionary_set_string(m, "kRegIMSI", "310260123456789");
        return m;
    };
    // The logged field is a piece of text that must appear in the log for this case and shows
    // which of the reasons the drop was put down to.
    struct Case {
        const char* name;
        qpc_object_t message;
        bool askReply;
        const char* logged;
    };
    // The first expected text spells out the whole key list, the others only the beginning of the
    // line. The third message is well formed; it is dropped solely because it is sent with a
    // request for a reply.
    const Case cases[] = {
        {"no request", event(false, false), false, "got no key named 'request'; got: kEventKey,kRegIMSI"},
        {"request not a text", event(true, false), false, "got empty request, dropping; got: "},
        {"asks for a reply", event(true, true), true, "Unhandled message for request: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without clearing, a line logged for an earlier case could satisfy or spoil the checks of
        // this one.
        log->clear();
        int replies = 0;
        if (c.askReply) {
            // Only a dictionary counts as an answer, so a handler that is called with some other
            // object, such as an error, leaves replies at 0.
            service->sendRawWithReply(c.message, [&replies](const qpc_object_t& r) {
                if (qpc_get_type(r) == QPC_TYPE_DICTIONARY) ++replies;
            });
        } else {
            service->sendRaw(c.message);
        }
        drain();
        EXPECT_EQ(counts[kIMSEventRegistrationActive], 0);
        EXPECT_TRUE(log->contains(c.logged));
        EXPECT_FALSE(log->contains("310260123456789"));
        EXPECT_EQ(replies, 0);
    }
    // A proper event still arrives.
    service->play(kIMSEventRegistrationActive, nullptr);
    drain();
    EXPECT_EQ(counts[kIMSEventRegistrationActive], 1);
    log->uninstall();
}

// The agent going away interrupts the connection, which stays: requests still go out (a new agent
// is started by them), and the new agent's start notification makes the client register and
// subscribe again on it, without a second crash report.
TEST_F(ImsAgentClientTest, AnInterruptedConnectionStaysAndRegistersAgainWhenTheAgentStarts) {
    // Covers the loss of the agent in two steps: first the interruption with nobody behind the
    // name, then a new agent. The client object and its followers stay the same throughout.
    follow(kIMSEventDaemonCrashed);
    follow(kIMSEventRegistrationActive);
    drain();
    auto log = kestros::log::CaptureSink::install();
    // The agent's side goes away without announcing a new start.
    service->stop();
    drain();
    EXPECT_TRUE(log->contains("Connection interrupted!"));
    // Reported once here, and checked again after the new agent is up: its start must not raise
    // this to 2.
    EXPECT_EQ(counts[kIMSEventDaemonCrashed], 1);
    EXPECT_TRUE(IMSDeRegister(agent)) << "the connection is kept after an interruption";
    // The new agent announces its start.
    service = FakeImsAgentService::start(kAgent, kControl);
    ASSERT_NE(service, nullptr);
    drain();
    EXPECT_TRUE(IMSDeRegister(agent));
    drain();
    EXPECT_EQ(requestsNamed("kRegDeRegister").size(), 1u) << "requests reach the new agent";
    EXPECT_EQ(requestsNamed("kRegistration").size(), 1u);
    EXPECT_EQ(subscriptionsOf(kIMSEventRegistrationActive), 1u);
    EXPECT_EQ(counts[kIMSEventDaemonCrashed], 1);
    // Shows that the subscription on the new agent really leads to the follower registered before
    // the interruption, and only once.
    service->play(kIMSEventRegistrationActive, nullptr);
    drain();
    EXPECT_EQ(counts[kIMSEventRegistrationActive], 1);
    log->uninstall();
}

// No agent behind the name is no crash: nothing is reported, requests fail until it starts.
TEST_F(ImsAgentClientTest, AnInvalidConnectionIsDroppedWithoutACrashEvent) {
    // The client from SetUp is released before its agent is stopped, and the service is destroyed,
    // so the client created below finds nobody behind the name from its very first attempt.
    agent.reset();
    service->stop();
    drain();
    service.reset();
    auto log = kestros::log::CaptureSink::install();
    agent = IMSClientCreate(queue, kAgent);
    follow(kIMSEventDaemonCrashed);
    drain();
    EXPECT_TRUE(log->contains("Connection invalid!"));
    EXPECT_EQ(counts[kIMSEventDaemonCrashed], 0);
    // Unlike after an interruption, no connection is kept here, so the request is refused at once
    // instead of being sent.
    EXPECT_FALSE(IMSDeRegister(agent));
    ims::AuthChallengeResponse answer;
    // The answer is given a response object so that the refusal can be tied to the absent
    // connection; the log text checked below names that cause.
    answer.response = std::make_unique<ims::aka::Response>();
    EXPECT_FALSE(IMSSendAuthChallengeResponse(agent, answer));
    EXPECT_TRUE(log->contains("IMSSendAuthChallengeResponse: client or client->fConnection is NULL"));
    service = FakeImsAgentService::start(kAgent, kControl);
    ASSERT_NE(service, nullptr);
    drain();
    EXPECT_TRUE(IMSDeRegister(agent)) << "the start notification brings a connection";
    // The attempt made while no agent existed left nothing on this service's record; the one
    // registration is that of the connection made after the start notification.
    EXPECT_EQ(requestsNamed("kRegistration").size(), 1u);
    EXPECT_EQ(counts[kIMSEventDaemonCrashed], 0);
    log->uninstall();
}

// Releasing the client must also cancel events already on their way to its queue, not only later
// ones.
TEST_F(ImsAgentClientTest, AReleasedClientHearsNoMoreEvents) {
    follow(kIMSEventRegistrationActive);
    drain();
    // The order makes the race certain. With the queue suspended the event is played and left
    // waiting, the client is released, and only then may the queue run. Releasing before playing
    // would show no more than that a closed client gets nothing new.
    queue->suspend();
    service->play(kIMSEventRegistrationActive, nullptr);
    drain();
    agent.reset();
    queue->resume();
    drain();
    EXPECT_EQ(counts[kIMSEventRegistrationActive], 0);
}

// A burst while the client is busy: registration and call events always get through; the
// frequent level updates may be shed, and every shed one is counted.
TEST_F(ImsAgentClientTest, ABurstNeverDropsStateEvents) {
    // Of 24 events played, 23 are delivered and 1 is shed: all 12 registration events and 11 of
    // the 12 level updates arrive, and droppedEvents() accounts for the missing one.
    follow(kIMSEventRegistrationActive);
    follow(kIMSEventInputFrequencyLevelUpdated);
    drain();
    queue->suspend();
    // The level updates go first, so the registration events arrive when the backlog is already
    // long enough for shedding. None of those may be lost all the same.
    for (int i = 0; i < 12; ++i) service->play(kIMSEventInputFrequencyLevelUpdated, nullptr);
    for (int i = 0; i < 12; ++i) service->play(kIMSEventRegistrationActive, nullptr);
    // The callbacks cannot run during this drain() because their queue is suspended; the backlog
    // stays until resume().
    drain();
    queue->resume();
    drain();
    EXPECT_EQ(counts[kIMSEventRegistrationActive], 12);
    EXPECT_EQ(counts[kIMSEventInputFrequencyLevelUpdated], 11);
    EXPECT_EQ(agent->droppedEvents(), 1u);
    // Once the client caught up, nothing is shed.
    service->play(kIMSEventInputFrequencyLevelUpdated, nullptr);
    drain();
    EXPECT_EQ(counts[kIMSEventInputFrequencyLevelUpdated], 12);
}

// Sends a series of requests through one client and then looks into the recorded messages. Calls
// that are refused must leave no trace, which the exact counts further down show.
TEST_F(ImsAgentClientTest, RequestsCarryTheirArguments) {
    auto info = qpc_dictionary_create();
    qpc_dictionary_set_string(info, "kRegTransportMode", "kRegTransportModeWifi");
    ASSERT_TRUE(IMSSendRegInfo(agent, info));
    ASSERT_TRUE(IMSSendUpdatedReg(agent, info));
    ASSERT_TRUE(IMSDeRegister(agent));
    // Both flags are set on purpose: the first one decides. The reason becomes
    // kCallEndReasonContinuing and the key for the second flag must be absent, which is checked
    // below.
    ASSERT_TRUE(IMSEndCall(agent, 2, true, true));
    ASSERT_TRUE(IMSMergeCalls(agent, {1, 3}));
    ASSERT_TRUE(IMSClientDumpState(agent, "why", "/tmp/x"));
    // Neither a null dictionary nor a null agent may produce a message: kRegSendInfo is expected
    // once, from the valid call above.
    EXPECT_FALSE(IMSSendRegInfo(agent, nullptr)) << "no registration without its dictionary";
    EXPECT_FALSE(IMSSendRegInfo(nullptr, info));

    auto reg = requestsNamed("kRegSendInfo");
    ASSERT_EQ(reg.size(), 1u);
    // The same text is used twice, as the request's name and as the key under which the caller's
    // dictionary is nested, so the mode has to be read one level down.
    EXPECT_STREQ(qpc_dictionary_get_string(qpc_dictionary_get_dictionary(reg[0], "kRegSendInfo"), "kRegTransportMode"),
                 "kRegTransportModeWifi");
    ASSERT_EQ(requestsNamed("kRegReRegister").size(), 1u);
    EXPECT_TRUE(qpc_dictionary_get_dictionary(requestsNamed("kRegReRegister")[0], "kRegReRegister"));
    EXPECT_EQ(requestsNamed("kRegDeRegister").size(), 1u);
    auto end = requestsNamed("kCallEnd");
    ASSERT_EQ(end.size(), 1u);
    EXPECT_STREQ(qpc_dictionary_get_string(end[0], "kCallEndReason"), "kCallEndReasonContinuing");
    EXPECT_TRUE(qpc_dictionary_get_bool(end[0], "kCallEndReasonContinuing"));
    // Looks for the value itself rather than reading a bool, so that an absent key is told apart
    // from one that is present and false.
    EXPECT_FALSE(qpc_dictionary_get_value(end[0], "kCallEndReasonDeferToSecondaryDevice"));
    auto merge = requestsNamed("kCallMerge");
    ASSERT_EQ(merge.size(), 1u);
    auto ids = qpc_dictionary_get_value(merge[0], "kCallIdentifierList");
    ASSERT_TRUE(ids);
    EXPECT_EQ(qpc_array_get_count(ids), 2u);
    auto dump = requestsNamed("kDumpState");
    ASSERT_EQ(dump.size(), 1u);
    EXPECT_STREQ(qpc_dictionary_get_string(dump[0], "kDumpStatePathKey"), "/tmp/x");
}

TEST_F(ImsAgentClientTest, AMediaStackSwitchIsAnsweredWithTheStackAskedFor) {
    std::vector<std::string> stacks;
    IMSClientRegisterForNotification(agent, kIMSEventMediaStackSwitchComplete, true,
                                     [&](int32_t, const qpc_object_t& d) {
                                         // The event may come without data or without the key. The
                                         // placeholder turns that into a failed comparison;
                                         // building a std::string from a null pointer would be
                                         // undefined.
                                         const char* s = d ? qpc_dictionary_get_string(d, "kPreferredMediaStackKey") : nullptr;
                                         stacks.push_back(s ? s : "<none>");
                                     });
    // Lets the subscription reach the agent before the request that triggers the event.
    drain();
    auto info = qpc_dictionary_create();
    qpc_dictionary_set_string(info, "kPreferredMediaStackKey", "kPreferredMediaStackAP");
    ASSERT_TRUE(IMSSetPreferredMediaStack(agent, info));
    drain();
    // Comparing the whole vector checks the count as well as the value: a second completion event
    // would fail too.
    EXPECT_EQ(stacks, std::vector<std::string>{"kPreferredMediaStackAP"});
}

// Checks both sides of the limits: 25 is one past the highest number the event loop in this suite
// uses and -1 lies below the range, while 23 directly follows the two numbers whose logging is
// suppressed.
TEST_F(ImsAgentClientTest, EventNamesAndLogSuppression) {
    EXPECT_STREQ(IMSClientEventToString(11), "EventRegistrationActive");
    EXPECT_STREQ(IMSClientEventToString(25), "EventUnknown");
    EXPECT_STREQ(IMSClientEventToString(-1), "EventUnknown");
    EXPECT_TRUE(shouldSuppressLoggingOfEvent(21));
    EXPECT_TRUE(shouldSuppressLoggingOfEvent(22));
    EXPECT_FALSE(shouldSuppressLoggingOfEvent(23));
}

// Every request function: its dictionary goes out whole (request name, argument keys and values,
// nothing more), and without an agent handle nothing is sent.
TEST_F(ImsAgentClientTest, EachRequestSendsItsNameAndArguments) {
    auto info = qpc_dictionary_create();
    qpc_dictionary_set_string(info, "kRegTransportMode", "kRegTransportModeLTE");
    // An empty options dictionary is treated like none: the second kCallStart row expects only the
    // dialled number, with no kCallOptions key.
    auto empty = qpc_dictionary_create();
    using Fields = std::function<void(const qpc_object_t&)>;
    // Makes a filler that nests info under the given key. It holds info by reference, so info must
    // live as long as the table of cases.
    auto with = [&info](const char* key) { return Fields([&info, key](const qpc_object_t& d) { qpc_dictionary_set_value(d, key, info); }); };
    auto id = [](int64_t callId) { return Fields([callId](const qpc_object_t& d) { qpc_dictionary_set_int64(d, "kCallIdentifier", callId); }); };
    auto none = Fields([](const qpc_object_t&) {});
    // The agent is a parameter of call, not a capture, so that the same row can be run with a null
    // handle and with the real one. The fields function adds to the expected message everything
    // except the request name.
    struct Case {
        const char* request;
        std::function<bool(const AgentPtr&)> call;
        Fields fields;
    };
    // A request's name and the key of its argument often differ, for example kQOSEstablished with
    // kQOSInfo or kSetTTYMode with kTTYModeInfo, so each row states both. A new request function
    // needs a row here.
    const std::vector<Case> cases = {
        {"kResetState", [](const AgentPtr& a) { return IMSClientResetState(a); }, none},
        {"kDumpState", [](const AgentPtr& a) { return IMSClientDumpState(a, "reason", "/var/dump"); },
         [](const qpc_object_t& d) {
             qpc_dictionary_set_string(d, "kDumpStateReasonKey", "reason");
             qpc_dictionary_set_string(d, "kDumpStatePathKey", "/var/dump");
         }},
        {"kSetLoggingEnabled", [](const AgentPtr& a) { return IMSClientSetLoggingEnabled(a, true); },
         [](const qpc_object_t& d) { qpc_dictionary_set_bool(d, "kLoggingEnable", true); }},
        {"kSetDrumvelEnabled", [](const AgentPtr& a) { return IMSClientSetDrumvelEnabled(a, false); },
         [](const qpc_object_t& d) { qpc_dictionary_set_bool(d, "kDrumvelEnable", false); }},
        {"kRegSendInfo", [&](const AgentPtr& a) { return IMSSendRegInfo(a, info); }, with("kRegSendInfo")},
        {"kRegReRegister", [&](const AgentPtr& a) { return IMSSendUpdatedReg(a, info); }, with("kRegReRegister")},
        {"kRegLimitedAccess", [&](const AgentPtr& a) { return IMSSendLimitedAccessRegInfo(a, info); },
         with("kRegLimitedAccess")},
        {"kRegDeRegister", [](const AgentPtr& a) { return IMSDeRegister(a); }, none},
        {"kRegUpdateNetworkInfo", [&](const AgentPtr& a) { return IMSUpdateAccessNetworkInfo(a, info); },
         with("kRegUpdateNetworkInfo")},
        {"kHandleDeviceEvents", [&](const AgentPtr& a) { return IMSClientHandleDeviceEvents(a, info); },
         with("kDeviceEventInfo")},
        {"kQOSEstablished", [&](const AgentPtr& a) { return IMSClientQualityOfServiceEstablished(a, info); },
         with("kQOSInfo")},
        {"kSetPreferredMediaStack", [&](const AgentPtr& a) { return IMSSetPreferredMediaStack(a, info); },
         with("kSetPreferredMediaStackInfo")},
        {"kSuppServicesConfigInfo", [&](const AgentPtr& a) { return IMSSendSuppServicesConfigInfo(a, info); },
         with("kSuppServicesConfigInfo")},
        {"kCallStart", [&](const AgentPtr& a) { return IMSStartCall(a, "5550100", info); },
         [&](const qpc_object_t& d) {
             qpc_dictionary_set_string(d, "kCallDialedNumber", "5550100");
             qpc_dictionary_set_value(d, "kCallOptions", info);
         }},
        {"kCallStart", [&](const AgentPtr& a) { return IMSStartCall(a, "5550101", empty); },
         [](const qpc_object_t& d) { qpc_dictionary_set_string(d, "kCallDialedNumber", "5550101"); }},
        {"kCallPull", [&](const AgentPtr& a) { return IMSPullCall(a, "ext-7", info); },
         [&](const qpc_object_t& d) {
             qpc_dictionary_set_string(d, "kExtCallId", "ext-7");
             qpc_dictionary_set_value(d, "kCallOptions", info);
         }},
        {"kCallAnswer", [&](const AgentPtr& a) { return IMSAnswerCall(a, 4, nullptr); }, id(4)},
        {"kCallActivate", [](const AgentPtr& a) { return IMSActivateCall(a, 5, true); },
         [](const qpc_object_t& d) {
             qpc_dictionary_set_int64(d, "kCallIdentifier", 5);
             qpc_dictionary_set_bool(d, "kCallActivateExclusiveFlag", true);
         }},
        {"kCallDeactivate", [](const AgentPtr& a) { return IMSDeactivateCall(a, 6); }, id(6)},
        {"kConferenceCallEnd", [](const AgentPtr& a) { return IMSEndConferenceCall(a, 7); }, id(7)},
        {"kCallStartTone", [](const AgentPtr& a) { return IMSStartTone(a, 9); },
         [](const qpc_object_t& d) { qpc_dictionary_set_int64(d, "kCallDtmfDigit", 9); }},
        {"kCallStopTone", [](const AgentPtr& a) { return IMSStopTone(a); }, none},
        {"kCallSendBurstDtmf", [](const AgentPtr& a) { return IMSSendBurstDtmf(a, {1, 2, 11}); },
         [](const qpc_object_t& d) {
             // The digits travel as raw data with one byte each, so {1, 2, 11} is three bytes
             // long; 11 stays a single byte and is not written out as text.
             const uint8_t digits[] = {1, 2, 11};
             qpc_dictionary_set_data(d, "kCallDtmfDigitVector", digits, sizeof digits);
         }},
        {"kSetTTYMode", [&](const AgentPtr& a) { return IMSSetTTYMode(a, info); }, with("kTTYModeInfo")},
        {"kSetRelayMode", [&](const AgentPtr& a) { return IMSSetRelayMode(a, 8, info); },
         [&](const qpc_object_t& d) {
             qpc_dictionary_set_int64(d, "kCallIdentifier", 8);
             qpc_dictionary_set_value(d, "kCallOptions", info);
         }},
        {"kResetEmergencyState", [](const AgentPtr& a) { return IMSClientResetEmergencyState(a); }, none},
        {"kSendUSSDData", [](const AgentPtr& a) { return IMSClientSendUSSDData(a, "*100#"); },
         [](const qpc_object_t& d) {
             // The text sits two levels deep: kUSSDData holds a dictionary that has the text under
             // the same key again.
             auto inner = qpc_dictionary_create();
             qpc_dictionary_set_string(inner, "kUSSDData", "*100#");
             qpc_dictionary_set_value(d, "kUSSDData", inner);
         }},
        {"kCancelUSSDSession", [](const AgentPtr& a) { return IMSClientCancelUSSDSession(a); }, none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        EXPECT_FALSE(c.call(nullptr));
        drain();
        // Empties the record before the real call so that exactly one match can be asked for. The
        // registration from SetUp and earlier rows would otherwise count, and kCallStart appears
        // in two rows.
        service->clearRequests();
        EXPECT_TRUE(c.call(agent));
        auto sent = requestsNamed(c.request);
        ASSERT_EQ(sent.size(), 1u);
        auto expected = qpc_dictionary_create();
        qpc_dictionary_set_string(expected, "request", c.request);
        c.fields(expected);
        // Compares complete dictionaries, so an extra key or a value of another type fails just as
        // a missing key does.
        EXPECT_TRUE(qpc_equal(sent[0], expected)) << qpc_copy_description(sent[0]);
    }
}

// The end reason goes out as its text, with the flag of the two reasons that carry one.
TEST_F(ImsAgentClientTest, AnEndedCallCarriesItsReason) {
    // A null flag means that the message may hold no flag key at all, which the comparison of
    // whole dictionaries enforces.
    struct Case {
        std::function<bool()> call;
        const char* reason;
        const char* flag;
    };
    // The first three rows trace the two bools: (true, true) gives continuing, (false, true)
    // defers to the secondary device, (false, false) is user triggered. The last row passes 9 cast
    // to the enum, which must go out as kCallEndReasonUserTriggered.
    const Case cases[] = {
        {[&] { return IMSEndCall(agent, 2, true, true); }, "kCallEndReasonContinuing", "kCallEndReasonContinuing"},
        {[&] { return IMSEndCall(agent, 2, false, true); }, "kCallEndReasonDeferToSecondaryDevice",
         "kCallEndReasonDeferToSecondaryDevice"},
        {[&] { return IMSEndCall(agent, 2, false, false); }, "kCallEndReasonUserTriggered", nullptr},
        {[&] { return IMSEndCallWithReason(agent, 2, ims::CallEndReason::DoNotDisturb); }, "kCallEndReasonDoNotDisturb",
         nullptr},
        {[&] { return IMSEndCallWithReason(agent, 2, ims::CallEndReason::CallWaitingDisabled); },
         "kCallEndReasonCallWaitingDisabled", nullptr},
        {[&] { return IMSEndCallWithReason(agent, 2, ims::CallEndReason::Blocked); }, "kCallEndReasonBlocked", nullptr},
        {[&] { return IMSEndCallWithReason(agent, 2, static_cast<ims::CallEndReason>(9)); },
         "kCallEndReasonUserTriggered", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        drain();
        // All rows use the same request name, so the record has to be emptied before each call for
        // the size check to hold.
        service->clearRequests();
        ASSERT_TRUE(c.call());
        auto sent = requestsNamed("kCallEnd");
        ASSERT_EQ(sent.size(), 1u);
        auto expected = qpc_dictionary_create();
        qpc_dictionary_set_string(expected, "request", "kCallEnd");
        qpc_dictionary_set_int64(expected, "kCallIdentifier", 2);
        qpc_dictionary_set_string(expected, "kCallEndReason", c.reason);
        // The flag's key is the same text as its reason, and its value is true whenever it is
        // sent.
        if (c.flag) qpc_dictionary_set_bool(expected, c.flag, true);
        EXPECT_TRUE(qpc_equal(sent[0], expected)) << qpc_copy_description(sent[0]);
    }
}

// Each agent event reaches its followers with its data, on the client's queue; an event nobody
// follows calls nothing and leaves the event free to be followed.
TEST_F(ImsAgentClientTest, EveryAgentEventReachesItsFollowers) {
    std::map<int32_t, std::string> seen;
    // Two numbers are left out in all three loops: the registered event, which the library makes
    // itself from the registration reply, and the error event, which stays without a follower so
    // that the unfollowed case can be tried.
    for (int32_t e = 1; e <= 24; ++e) {
        if (e == kIMSEventClientRegistered || e == kIMSEventError) continue;
        IMSClientRegisterForNotification(agent, e, true, [&seen, this](int32_t ev, const qpc_object_t& d) {
            // Checked inside the callback, the only place where the queue it runs on can be seen.
            EXPECT_TRUE(queue->isCurrent());
            const char* tag = d ? qpc_dictionary_get_string(d, "kTag") : nullptr;
            seen[ev] = tag ? tag : "<none>";
        });
    }
    drain();
    auto log = kestros::log::CaptureSink::install();
    // Played while nobody follows it. It must call nothing, yet it is still logged, as checked at
    // the end.
    service->play(kIMSEventError, nullptr);
    for (int32_t e = 1; e <= 24; ++e) {
        if (e == kIMSEventClientRegistered || e == kIMSEventError) continue;
        auto d = qpc_dictionary_create();
        // Each event carries its own name as data, so data delivered with the wrong event shows
        // up: 11 must arrive with "EventRegistrationActive".
        qpc_dictionary_set_string(d, "kTag", IMSClientEventToString(e));
        service->play(e, d);
        // Draining after each event keeps a backlog from building up, in which level updates could
        // be shed.
        drain();
    }
    drain();
    for (int32_t e = 1; e <= 24; ++e) {
        if (e == kIMSEventClientRegistered || e == kIMSEventError) continue;
        EXPECT_EQ(seen[e], IMSClientEventToString(e)) << e;
    }
    // Uses count() because reading with [] would insert the very entry that must not exist.
    EXPECT_EQ(seen.count(kIMSEventError), 0u);
    // The two level updates come too often to log; every other event is logged as it is passed on.
    EXPECT_FALSE(log->contains("Sending Event notification for EventInputFrequencyLevelUpdated"));
    EXPECT_FALSE(log->contains("Sending Event notification for EventOutputFrequencyLevelUpdated"));
    EXPECT_TRUE(log->contains("Sending Event notification for EventExtCallStatusChanged"));
    EXPECT_TRUE(log->contains("Sending Event notification for EventError"));
    log->uninstall();
    // True means that the agent was told, so this follower counts as the first one: playing the
    // event unfollowed has left no registration behind.
    EXPECT_TRUE(IMSClientRegisterForNotification(agent, kIMSEventError, true, [](int32_t, const qpc_object_t&) {}));
}

// The connection made when the agent first announces itself is handled like the first one: its
// interruption is logged and reported as the agent's crash.
TEST_F(ImsAgentClientTest, AConnectionMadeLaterIsWatchedForInterruption) {
    // Repeats the start without an agent, so that the connection under test is the one made on the
    // start notification and not the one made on creation.
    agent.reset();
    service->stop();
    drain();
    service.reset();
    agent = IMSClientCreate(queue, kAgent);
    follow(kIMSEventDaemonCrashed);
    follow(kIMSEventRegistrationActive);
    drain();
    // Makes sure that there is no connection yet; otherwise the rest would only test the first
    // connection again.
    ASSERT_FALSE(IMSDeRegister(agent));
    service = FakeImsAgentService::start(kAgent, kControl);
    ASSERT_NE(service, nullptr);
    drain();
    ASSERT_TRUE(IMSDeRegister(agent));
    EXPECT_EQ(subscriptionsOf(kIMSEventRegistrationActive), 1u) << "the new connection subscribes what was followed";
    // Installed only now, so that an interruption line found in the log can come from nothing but
    // the stop below.
    auto log = kestros::log::CaptureSink::install();
    service->stop();
    drain();
    EXPECT_TRUE(log->contains("Connection interrupted!"));
    EXPECT_EQ(counts[kIMSEventDaemonCrashed], 1);
    log->uninstall();
    ims::AuthChallengeResponse answer;
    answer.response = std::make_unique<ims::aka::Response>();
    EXPECT_FALSE(IMSSendAuthChallengeResponse(nullptr, answer));
}

// The answer of a subscription says whether the agent was told: the first follower of an agent
// event with a connection, and every unsubscription; not a second follower, not the library's own
// events, not a follower without a callback.
TEST_F(ImsAgentClientTest, ASubscriptionAnswersWhetherTheAgentWasTold) {
    // Does nothing: this test looks only at the return values and at the requests they stand for.
    auto f = [](int32_t, const qpc_object_t&) {};
    EXPECT_TRUE(IMSClientRegisterForNotification(agent, kIMSEventCallStatusChanged, true, f));
    EXPECT_FALSE(IMSClientRegisterForNotification(agent, kIMSEventCallStatusChanged, true, f));
    EXPECT_EQ(subscriptionsOf(kIMSEventCallStatusChanged), 1u);
    // Unsubscribing clears the way for the next follower to count as the first again, so the call
    // after it returns true and sends a second enabling request. The total becomes 2 because the
    // disabling request is not counted.
    EXPECT_TRUE(IMSClientRegisterForNotification(agent, kIMSEventCallStatusChanged, false, nullptr));
    EXPECT_TRUE(IMSClientRegisterForNotification(agent, kIMSEventCallStatusChanged, true, f));
    EXPECT_EQ(subscriptionsOf(kIMSEventCallStatusChanged), 2u);
    EXPECT_FALSE(IMSClientRegisterForNotification(agent, kIMSEventDaemonReady, true, f));
    EXPECT_FALSE(IMSClientRegisterForNotification(agent, kIMSEventDaemonCrashed, true, f));
    EXPECT_TRUE(IMSClientRegisterForNotification(agent, kIMSEventError, true, f));
    EXPECT_EQ(subscriptionsOf(kIMSEventError), 1u) << "the agent's error event is the agent's to send";
    EXPECT_EQ(subscriptionsOf(kIMSEventDaemonReady), 0u);
    // Without a callback there is nothing to deliver to, so enabling is refused; when disabling, a
    // null callback is the normal form, as above.
    EXPECT_FALSE(IMSClientRegisterForNotification(agent, kIMSEventAuthenticate, true, nullptr));
    EXPECT_FALSE(IMSClientRegisterForNotification(nullptr, kIMSEventAuthenticate, true, f));
}

// The registration is sent with a reply: the agent's answer is the library's own "registered"
// event; no agent behind the name is logged as such and reports nothing.
TEST_F(ImsAgentClientTest, TheRegistrationReplyIsTheClientRegisteredEvent) {
    agent.reset();
    drain();
    auto log = kestros::log::CaptureSink::install();
    agent = IMSClientCreate(queue, kAgent);
    // Followed before drain(), since the reply comes once per registration and a later follower
    // would miss its event.
    follow(kIMSEventClientRegistered);
    drain();
    EXPECT_TRUE(log->contains("Got a dictionary for reply handler"));
    EXPECT_TRUE(log->contains("Received a reply to client registration request. Sending event EventClientRegistered"));
    EXPECT_EQ(counts[kIMSEventClientRegistered], 1);
    // One registration from the client made in SetUp and one from this client, both recorded by
    // the same service.
    EXPECT_EQ(requestsNamed("kRegistration").size(), 2u);

    agent.reset();
    service->stop();
    drain();
    service.reset();
    // The second half expects absences, so the counts and log lines of the first half must be gone
    // before the client is created again.
    counts.clear();
    log->clear();
    agent = IMSClientCreate(queue, kAgent);
    follow(kIMSEventClientRegistered);
    drain();
    EXPECT_TRUE(log->contains("handleQPCEvent: "));
    EXPECT_TRUE(log->contains("Received no reply to client registration request. Daemon may not be running"));
    EXPECT_FALSE(log->contains("Got a dictionary for reply handler"));
    EXPECT_EQ(counts[kIMSEventClientRegistered], 0);
    // This is the event's first follower, which would return true if there were a connection; here
    // the answer is false.
    EXPECT_FALSE(IMSClientRegisterForNotification(agent, kIMSEventCallStatusChanged, true,
                                                  [](int32_t, const qpc_object_t&) {}))
        << "no agent to tell";
    log->uninstall();
}

// An interruption with the agent still (or again) behind the name: the followed agent events are
// subscribed again at once on the kept connection, and the loss is reported as the agent's crash.
TEST_F(ImsAgentClientTest, AnInterruptionSubscribesAgainAtOnce) {
    // Differs from stopping the agent in that the service stays, so its record runs on and each
    // followed agent event goes from 1 subscription to 2. The crash event is followed as well but
    // belongs to the library.
    follow(kIMSEventDaemonCrashed);
    follow(kIMSEventRegistrationActive);
    follow(kIMSEventCallStatusChanged);
    drain();
    ASSERT_EQ(subscriptionsOf(kIMSEventRegistrationActive), 1u);
    auto log = kestros::log::CaptureSink::install();
    service->interruptClients();
    drain();
    EXPECT_TRUE(log->contains("Connection interrupted!"));
    EXPECT_EQ(counts[kIMSEventDaemonCrashed], 1);
    EXPECT_EQ(subscriptionsOf(kIMSEventRegistrationActive), 2u);
    EXPECT_EQ(subscriptionsOf(kIMSEventCallStatusChanged), 2u);
    EXPECT_EQ(subscriptionsOf(kIMSEventDaemonReady), 0u);
    service->play(kIMSEventRegistrationActive, nullptr);
    drain();
    // One delivery, although the record holds two subscriptions for the event: subscribing again
    // renews the old one and adds no second follower.
    EXPECT_EQ(counts[kIMSEventRegistrationActive], 1);
    log->uninstall();
}

}  // namespace
