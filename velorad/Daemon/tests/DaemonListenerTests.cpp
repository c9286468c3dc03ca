// The daemon's listeners in one process: which connections each service accepts, what an
// accepted client connection opens and closes again, and the daemon queue that holds the client
// set-up until the launch sequence has ended.
#include <algorithm>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kestros/af/AFAnalytics.h"
#include "kestros/af/AFServiceValues.h"
#include "kestros/af/AFServices.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/launch/CheckIn.h"
#include "kestros/plist/Value.h"
#include "kestros/qpc/Interface.h"
#include "kestros/qpc/Testing.h"
#include "kestros/testing/DeviceTest.h"
#include "velorad/Daemon/VLDAnalyticsService.h"
#include "velorad/Daemon/VLDCommandCenter.h"
#include "velorad/Daemon/VLDDaemon.h"
#include "velorad/Daemon/VLDUtilities.h"
#include "velorad/Session/VLDSession.h"
#include "../../Session/tests/SessionTestServer.h"

namespace {

namespace af = kestros::af;
namespace q = kestros::qpc;
using kestros::Error;
using kestros::plist::Value;

// Runs the shared daemon inside the test process and plays the clients itself. Each test starts
// with the launch sequence already run and its queued work done. connect() then gives the next
// connection a made-up identity, and the tests judge the result by the log, the command centre's
// counts and the analytics service's state. Nothing runs in the background between steps that a
// test has to wait for: drain() and advance() move the work on.
class DaemonListenerTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // The switch comes before the launch call, so that what the daemon opens while launching
        // is already on the in-process transport.
        q::testing::useInProcessTransport(true);
        VLDDaemon::sharedDaemon()._daemonDidLaunch();
        // Work the launch left on the queues ends here. The launch test depends on it, as it looks
        // for the closing log line without draining again.
        drain();
    }
    void TearDown() override {
        // Invalidating first and draining next lets the daemon handle each disconnection while the
        // in-process transport is still on and the connections are still held. A connection that a
        // test has already invalidated is invalidated a second time here.
        for (auto& c : clients_) c.connection->invalidate();
        drain();
        clients_.clear();
        q::testing::useInProcessTransport(false);
        DeviceTest::TearDown();
    }

    struct Client {
        q::ObjectConnection::Ptr connection;
        // Shared rather than a plain bool, because the handlers keep hold of it while the Client
        // itself is copied into clients_ and may move when that vector grows.
        std::shared_ptr<bool> cutOff = std::make_shared<bool>(false);
    };
    // A client of another process holding the given boolean entitlements (true) and others with
    // the given values.
    Client& connect(const char* service, Value entitlements) {
        // Starts from the test's own identity and replaces what the daemon is to see differently.
        // The pid 4242 is the one the expected log lines name. The identity is set before the
        // connection is made, since it counts for the next client.
        q::PeerIdentity identity = q::testing::selfIdentity();
        identity.pid = 4242;
        identity.program = "assistantclient";
        identity.entitlements = entitlements;
        q::testing::setNextClientIdentity(identity);
        Client c;
        c.connection = q::ObjectConnection::toService(service);
        // The handlers capture the flag and not the local Client, which is gone when this method
        // returns.
        auto flag = c.cutOff;
        // A named service's client sees a refusal as the service going away.
        c.connection->setInvalidationHandler([flag] { *flag = true; });
        c.connection->setInterruptionHandler([flag] { *flag = true; });
        c.connection->resume();
        clients_.push_back(c);
        // The accept or the refusal is carried out during this drain, so cutOff and the log are
        // settled when the caller gets the client.
        drain();
        // The reference points into clients_ and holds only until the next client is added, which
        // may move the elements. A caller that needs an earlier client after connecting another
        // has to copy its connection pointer first.
        return clients_.back();
    }
    // Each name is given the boolean true. An empty list makes an empty dictionary, which is how
    // the cases without any entitlement are built.
    static Value entitledTo(std::initializer_list<const char*> names) {
        std::vector<std::pair<std::string, Value>> entries;
        for (const char* n : names) entries.emplace_back(n, Value(true));
        return Value::dictionary(entries);
    }
    // Finds the text anywhere inside a message, among the messages kept since the last clear. A
    // check that something was not logged therefore covers that whole stretch, and a loop over
    // cases has to clear the log between them.
    bool logged(const std::string& text) {
        for (const auto& m : logs().messages())
            if (m.find(text) != std::string::npos) return true;
        return false;
    }

    std::vector<Client> clients_;
};

TEST_F(DaemonListenerTest, EachServiceAcceptsOnlyItsEntitlements) {
    struct Case {
        const char* what;
        const char* service;
        Value entitlements;
        bool accepted;
        const char* connectedLog;  // when accepted; else the entitlement named in the refusal
    };
    // The settings service takes either its own entitlement or the client one, while the client
    // service refuses the settings one. An entitlement has to be a boolean: the string "true" is
    // refused like a missing one. The expected texts are matched to the character, so the closing
    // "])" of the client, dictation and analytics messages differs on purpose from the ")" of the
    // others.
    const Case cases[] = {
        {"client with the client entitlement", af::kAssistantClientServiceName, entitledTo({af::kAssistantClientEntitlement}), true,
         "Client Connection Connected (pid=4242])"},
        {"client without it", af::kAssistantClientServiceName, entitledTo({af::kAssistantSettingsEntitlement}), false,
         af::kAssistantClientEntitlement},
        {"client entitlement given as a string", af::kAssistantClientServiceName,
         Value::dictionary({{af::kAssistantClientEntitlement, Value("true")}}), false, af::kAssistantClientEntitlement},
        {"settings with the settings entitlement", af::kAssistantSettingsServiceName, entitledTo({af::kAssistantSettingsEntitlement}),
         true, "Settings Connection Connected (pid=4242)"},
        {"settings with only the client entitlement", af::kAssistantSettingsServiceName, entitledTo({af::kAssistantClientEntitlement}),
         true, "Settings Connection Connected (pid=4242)"},
        {"settings with neither", af::kAssistantSettingsServiceName, entitledTo({}), false, af::kAssistantSettingsEntitlement},
        {"dictation with its entitlement", af::kDezuzuzuzAictationServiceName, entitledTo({af::kAssistantDictationEntitlement}), true,
         "Dictation Connection Connected (pid=4242])"},
        {"dictation without any", af::kDezuzuzuzAictationServiceName, entitledTo({}), false, af::kAssistantDictationEntitlement},
        {"managed storage with the client entitlement", af::kAssistantManagedStorageServiceName,
         entitledTo({af::kAssistantClientEntitlement}), true, "Managed Storage Connection Connected (pid=4242)"},
        {"managed storage without it", af::kAssistantManagedStorageServiceName, entitledTo({af::kAssistantSettingsEntitlement}),
         false, af::kAssistantClientEntitlement},
        {"sync with its entitlement", af::kAssistantNeurelSyncServiceName, entitledTo({af::kAssistantNeurelSyncEntitlement}), true,
         "Neurel Sync Connection Connected (pid=4242)"},
        {"sync without it", af::kAssistantNeurelSyncServiceName, entitledTo({af::kAssistantClientEntitlement}), false,
         af::kAssistantNeurelSyncEntitlement},
        {"analytics with its entitlement", af::kAssistantAnalyticsServiceName, entitledTo({af::kAssistantAnalyticsEntitlement}), true,
         "Analytics Connection Connected (pid=4242])"},
        {"analytics without any", af::kAssistantAnalyticsServiceName, entitledTo({}), false, af::kAssistantAnalyticsEntitlement},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clients of earlier cases stay connected and their messages would stay too. Without the
        // clear, the second case, a refusal, would find the "Connection Connected" of the first
        // and fail.
        logs().clear();
        auto& client = connect(c.service, c.entitlements);
        // An accepted client must not be cut off and a refused one must be, so the flag is the
        // opposite of the expectation.
        EXPECT_EQ(*client.cutOff, !c.accepted);
        if (c.accepted) {
            EXPECT_TRUE(logged(c.connectedLog));
            // This fragment leaves out the entitlement's name, so that a refusal over any
            // entitlement would be noticed.
            EXPECT_FALSE(logged("entitlement for connection"));
        } else {
            // For a refusal the field holds the entitlement that the message has to name. The
            // settings service names its own entitlement there, although the client one would have
            // been accepted as well.
            EXPECT_TRUE(logged(std::string("no '") + c.connectedLog + "' entitlement for connection"));
            EXPECT_FALSE(logged("Connection Connected"));
        }
    }
}

TEST_F(DaemonListenerTest, ClientAndDictationAcceptsRunOnTheirOwnQueues) {
    auto& daemon = VLDDaemon::sharedDaemon();
    // Stops the test when a listener is absent, since the lines below dereference all three.
    ASSERT_TRUE(daemon._clientListenerForTesting() && daemon._dictationListenerForTesting() && daemon._settingsListenerForTesting());
    EXPECT_EQ(daemon._clientListenerForTesting()->queue()->target(), VLDGetSharedRootQueue());
    EXPECT_EQ(daemon._dictationListenerForTesting()->queue()->target(),
              kestros::dispatch::Queue::global(kestros::dispatch::Priority::UserInteractive));
    // Only rules out the shared root queue for the settings listener; which queue it does target
    // is left open.
    EXPECT_NE(daemon._settingsListenerForTesting()->queue()->target(), VLDGetSharedRootQueue());
}

// Follows the same counts through a refused client, an accepted one and its departure. The refused
// client must move none of them. The accepted one raises each by one, and when it goes the counts
// fall back at once, except for the transaction, which is held until the events have been handed
// over.
TEST_F(DaemonListenerTest, AClientConnectionHoldsATransactionAndAnEventGroupUntilItGoes) {
    auto& commandCenter = VLDCommandCenter::sharedCommandCenter();
    auto analytics = VLDAnalyticsService::sharedService();
    auto depth = [&] {
        int d = -1;
        // The depth is read on the analytics queue, behind the work already queued there. The
        // initial -1 matches neither of the depths expected below, so a read that did not happen
        // would show.
        analytics->queue()->sync([&] { d = analytics->groupingDepth(); });
        return d;
    };
    // Later counts are compared with this one and not with zero, because the daemon may hold
    // transactions of its own after launching.
    const size_t before = kestros::launch::transactionCount();

    // This client is entitled, but to another service. It is refused here and must leave nothing
    // open.
    connect(af::kAssistantClientServiceName, entitledTo({af::kAssistantSettingsEntitlement}));
    EXPECT_EQ(kestros::launch::transactionCount(), before);
    EXPECT_EQ(depth(), 0);
    EXPECT_EQ(commandCenter.connectedClientCount(), 0u);

    auto& client = connect(af::kAssistantClientServiceName, entitledTo({af::kAssistantClientEntitlement}));
    ASSERT_FALSE(*client.cutOff);
    EXPECT_EQ(kestros::launch::transactionCount(), before + 1);
    EXPECT_EQ(depth(), 1);
    EXPECT_EQ(commandCenter.connectedClientCount(), 1u);
    EXPECT_EQ(commandCenter.locationInUseAssertionCount(), 1u);

    // Only the connection is closed; the daemon has to notice and undo the set-up itself. The
    // transaction count is not checked yet, because it does not fall together with the others.
    client.connection->invalidate();
    drain();
    EXPECT_TRUE(logged("Client Connection Disconnected (pid=4242)"));
    EXPECT_EQ(depth(), 0);
    EXPECT_EQ(commandCenter.connectedClientCount(), 0u);
    EXPECT_EQ(commandCenter.locationInUseAssertionCount(), 0u);
    // The events of the client's life are handed over 4 s after it went; until then they keep
    // the daemon alive.
    advance(std::chrono::seconds(4));
    EXPECT_EQ(kestros::launch::transactionCount(), before);
}

TEST_F(DaemonListenerTest, AClientAcceptedWhileTheDaemonQueueWaitsIsSetUpOnceItRuns) {
    auto queue = VLDDaemon::sharedDaemon().queue();
    // With the daemon queue standing still, connect() still returns and the client is not cut off:
    // accepting needs only the listener's own queue. The set-up is what waits, so there is no log
    // line and no counted client before the queue is resumed.
    queue->suspend();
    auto& client = connect(af::kAssistantClientServiceName, entitledTo({af::kAssistantClientEntitlement}));
    EXPECT_FALSE(*client.cutOff);
    EXPECT_FALSE(logged("Client Connection Connected"));
    EXPECT_EQ(VLDCommandCenter::sharedCommandCenter().connectedClientCount(), 0u);
    queue->resume();
    drain();
    EXPECT_TRUE(logged("Client Connection Connected (pid=4242])"));
    // The waiting set-up runs once: one client is counted, not two.
    EXPECT_EQ(VLDCommandCenter::sharedCommandCenter().connectedClientCount(), 1u);
}

TEST_F(DaemonListenerTest, OnlyTheWristDevicePreheatsForANewClient) {
    // The phone goes first, so that no preheat has yet taken place when the style is expected to
    // be absent.
    for (bool wrist : {false, true}) {
        SCOPED_TRACE(wrist ? "wrist device" : "phone");
        // The device class is answered before the client connects, because the choice is made
        // while the connection is being set up.
        kestros::device::setAnswerForTests("DeviceClass", Value(wrist ? "Watch" : "Phone"));
        logs().clear();
        connect(af::kAssistantClientServiceName, entitledTo({af::kAssistantClientEntitlement}));
        EXPECT_TRUE(logged("Client Connection Connected"));
        EXPECT_EQ(logged("Preheating session on client connection"), wrist);
        // Checks the preheat by its effect as well as by its message: style 3 on the wrist device,
        // and no style at all on the phone.
        EXPECT_EQ(VLDCommandCenter::sharedCommandCenter().lastPreheatStyle(), wrist ? std::optional<int64_t>(3) : std::nullopt);
    }
}

// ---- what clients record through the client service -----------------------------------------------

class DaemonListenerMetricsTest : public DaemonListenerTest {
protected:
    // An entitled client that can call the client service.
    Client& connectClient() {
        // Differs from connect() in that the client can make calls and be called. Both interfaces
        // and the delegate are in place before resume, so they are there for the first message.
        // The pid 4343 tells these clients from those of connect().
        q::PeerIdentity identity = q::testing::selfIdentity();
        identity.pid = 4343;
        identity.program = "assistantclient";
        identity.entitlements = entitledTo({af::kAssistantClientEntitlement});
        q::testing::setNextClientIdentity(identity);
        Client c;
        c.connection = q::ObjectConnection::toService(af::kAssistantClientServiceName);
        c.connection->setRemoteObjectInterface(af::AFClientServiceQPCInterface());
        c.connection->setExportedInterface(af::AFClientServiceDelegateQPCInterface());
        c.connection->setExportedObject<af::AFClientServiceDelegate>(delegate_);
        auto flag = c.cutOff;
        c.connection->setInvalidationHandler([flag] { *flag = true; });
        c.connection->resume();
        clients_.push_back(c);
        // The first call opens the connection.
        service(clients_.back()).call<&af::AFClientService::_barrierWithReply>([] {});
        drain();
        return clients_.back();
    }
    static q::Proxy<af::AFClientService> service(Client& c) { return c.connection->remoteObjectProxy<af::AFClientService>(); }
    // Metrics commands the session holds to send, oldest first.
    std::vector<std::shared_ptr<kestros::vco::VCOMetrics>> metricsSent() {
        // The commands are read on the command centre's own queue, where the session is used.
        // Without a session the result is empty. Commands that are not metrics give a null cast
        // and are skipped. As the quiet server never opens a connection, sent commands stay in the
        // list, and the tests see it grow from one step to the next.
        std::vector<std::shared_ptr<kestros::vco::VCOMetrics>> out;
        auto& cc = VLDCommandCenter::sharedCommandCenter();
        cc.queue()->sync([&] {
            if (!cc._hasSession()) return;
            for (const auto& command : cc._session()->pendingCommands())
                if (auto m = kestros::vco::VCOCast<kestros::vco::VCOMetrics>(command)) out.push_back(m);
        });
        return out;
    }
    size_t loggedCount(const std::string& text) {
        size_t n = 0;
        for (const auto& m : logs().messages()) n += m.find(text) != std::string::npos;
        return n;
    }
    // The session's connections never open: nothing leaves the process.
    vld_test::ScriptedAssistantServer quietServer{false};
    std::shared_ptr<af::AFClientServiceDelegate> delegate_ = std::make_shared<af::AFClientServiceDelegate>();
};

// Sends four forms over one connection. The only one that becomes a command comes last, because
// sent commands pile up: the counts expected after the cases are 0, 0, 0 and 1.
TEST_F(DaemonListenerMetricsTest, InterfaceMetricsWithoutACommandAreToldAsNoneAndOnlyUnreadableOnesAreDropped) {
    auto& client = connectClient();
    auto interaction = kestros::vco::VCOMetrics::create();
    interaction->setCategory("Interaction");
    struct Case {
        const char* what;
        Value metrics;
        const char* log;  // nullptr: the command goes out
    };
    // Nothing and an empty dictionary are treated alike: they reach the command centre, which has
    // nothing to commit. A string is a valid property list value but no object, so it is dropped
    // before it gets there.
    const Case cases[] = {
        {"none at all", Value(), "Trying to commit nil interaction metrics!"},
        {"an empty form", Value::dictionary({}), "Trying to commit nil interaction metrics!"},
        {"a form that is no object", Value("Interaction"), "Dropping interface metrics"},
        {"a metrics command", interaction->dictionary(), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        logs().clear();
        service(client).call<&af::AFClientService::recordUIMetrics>(c.metrics);
        drain();
        // The case without a message gets a text equal to neither of the two messages, so the loop
        // below expects both to be absent.
        const std::string expected = c.log ? c.log : "";
        // Only an unreadable form stops short of the command centre.
        EXPECT_EQ(logged("VLDCommandCenter _recordUIMetrics"), expected != "Dropping interface metrics");
        for (const std::string log : {"Trying to commit nil interaction metrics!", "Dropping interface metrics"})
            EXPECT_EQ(logged(log), expected == log) << log;
        auto sent = metricsSent();
        // Fatal, as the lines after it read the first element.
        ASSERT_EQ(sent.size(), c.log ? 0u : 1u);
        if (!c.log) {
            EXPECT_EQ(sent[0]->category(), "Interaction");
        }
    }
}

// Takes one request through a failure and then a cancellation. Timestamps gather in a record, each
// of the two calls commits that record as one metrics command, and the next record starts without
// the earlier timestamps.
TEST_F(DaemonListenerMetricsTest, AClientsMetricFailureAndCancellationEachCommitTheRequestRecord) {
    auto& client = connectClient();
    // Takes away the events that connecting left behind.
    af::AFAnalytics::sharedAnalytics().takeStagedEvents();
    Error failure("SampleDomain", 42, "The server went away.");
    failure.setUnderlying(Error(Error::kPosixDomain, 54));
    // The client's timestamps count for a request under way.
    af::AFRequestInfo info;
    info.text = "when does the Harlow ferry leave";
    service(client).call<&af::AFClientService::startRequestWithInfo>(af::AFRequestInfoToPlist(info));
    drain();
    std::optional<std::string> requestId;
    auto& cc = VLDCommandCenter::sharedCommandCenter();
    // A fatal assertion inside the lambda leaves only the lambda, not the test. The test for
    // requestId after this block is what stops the test when there is no current request.
    cc.queue()->sync([&] {
        ASSERT_TRUE(cc._currentRequest());
        requestId = cc._currentRequest()->aceId();
    });
    ASSERT_TRUE(requestId);
    // Emptied again once the request has started, because the first event found below has to come
    // from the failure call.
    af::AFAnalytics::sharedAnalytics().takeStagedEvents();
    // The timestamp by itself sends nothing. It goes out with the failure that follows, which is
    // why the two calls together make a single command.
    service(client).call<&af::AFClientService::recordRequestMetric>(std::string("ClientShown"), 12.5);
    service(client).call<&af::AFClientService::recordFailureMetricsForError>(af::AFErrorToPlist(failure));
    drain();
    EXPECT_TRUE(logged("(requestMetric = ClientShown, timestamp = 12.500000)"));
    auto sent = metricsSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]->originalCommandId(), requestId) << "the record names the request it reports on";
    ASSERT_TRUE(sent[0]->timings());
    EXPECT_EQ(sent[0]->timings()->getDouble("ClientShown"), 12.5);
    EXPECT_EQ(sent[0]->timings()->getInt("IsFailure"), 1);
    // The error's domain becomes part of the key and its code the value: domain SampleDomain with
    // code 42 gives FailureDomain.SampleDomain = 42.
    EXPECT_EQ(sent[0]->timings()->getInt("FailureDomain.SampleDomain"), 42);
    auto events = af::AFAnalytics::sharedAnalytics().takeStagedEvents();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0].type, 102);
    ASSERT_TRUE(events[0].context);
    EXPECT_EQ(events[0].context->getString("description"), "The server went away.");

    // A failure without a readable error is not one.
    service(client).call<&af::AFClientService::recordFailureMetricsForError>(Value());
    drain();
    EXPECT_TRUE(logged("Dropping failure metrics without a readable error"));
    EXPECT_EQ(metricsSent().size(), 1u);

    // The same request can commit a second time. The new record holds IsCancelled but no
    // ClientShown, since that timestamp left with the first record.
    service(client).call<&af::AFClientService::recordCancellationMetrics>();
    drain();
    sent = metricsSent();
    ASSERT_EQ(sent.size(), 2u);
    ASSERT_TRUE(sent[1]->timings());
    EXPECT_EQ(sent[1]->timings()->getInt("IsCancelled"), 1);
    EXPECT_FALSE(sent[1]->timings()->get("ClientShown")) << "the record of the failed request took it";
}

// Sends one error of three levels, SampleDomain 42 wrapping a POSIX 54 wrapping SampleLinkDomain
// 7, through both services that take failures. In the event each level is found in the
// "underlyingError" dictionary of the one above it.
TEST_F(DaemonListenerMetricsTest, AFailureFromAClientOrAKeyboardReachesTheFailureEventWithTheErrorItWraps) {
    Error failure("SampleDomain", 42, "The server went away.");
    Error cause(Error::kPosixDomain, 54, "Connection reset by peer");
    cause.setUnderlying(Error("SampleLinkDomain", 7, "The link dropped."));
    // The chain is built from the inside out, so that the outer error takes a cause that already
    // has its own cause attached.
    failure.setUnderlying(cause);
    for (bool dictation : {false, true}) {
        SCOPED_TRACE(dictation ? "dictation service" : "client service");
        if (dictation) {
            auto& keyboard = connect(af::kDezuzuzuzAictationServiceName, entitledTo({af::kAssistantDictationEntitlement}));
            // connect() sets no interface, so it is given here, before the first proxy is taken.
            keyboard.connection->setRemoteObjectInterface(af::AFDictationServiceQPCInterface());
            // Done after connecting, in both branches, so that an event staged by the connection
            // itself cannot be taken for the first one below.
            af::AFAnalytics::sharedAnalytics().takeStagedEvents();
            keyboard.connection->remoteObjectProxy<af::AFDictationService>()
                .call<&af::AFDictationService::recordFailureMetricsForError>(af::AFErrorToPlist(failure));
        } else {
            auto& client = connectClient();
            af::AFAnalytics::sharedAnalytics().takeStagedEvents();
            service(client).call<&af::AFClientService::recordFailureMetricsForError>(af::AFErrorToPlist(failure));
        }
        drain();
        auto events = af::AFAnalytics::sharedAnalytics().takeStagedEvents();
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events[0].type, 102);
        ASSERT_TRUE(events[0].context);
        EXPECT_EQ(events[0].context->getString("domain"), "SampleDomain");
        EXPECT_EQ(events[0].context->getString("description"), "The server went away.");
        // Every level the client sent, not only where the failure came from.
        const auto reset = events[0].context->getDictionary("underlyingError");
        ASSERT_TRUE(reset);
        EXPECT_EQ(reset->getInt("code"), 54);
        EXPECT_EQ(reset->getString("description"), "Connection reset by peer");
        const auto link = reset->getDictionary("underlyingError");
        ASSERT_TRUE(link);
        EXPECT_EQ(link->getString("domain"), "SampleLinkDomain");
        EXPECT_EQ(link->getInt("code"), 7);
    }
}

// Two clients come and go on each device. When the first leaves, the count must stay as it was;
// when the second leaves, it rises by one on the wrist device and stays on the phone.
TEST_F(DaemonListenerMetricsTest, TheRequestIndependentRecordGoesOutFromTheWristWhenTheLastClientLeaves) {
    for (bool wrist : {false, true}) {
        SCOPED_TRACE(wrist ? "wrist device" : "phone");
        kestros::device::setAnswerForTests("DeviceClass", Value(wrist ? "Watch" : "Phone"));
        // Counts the records of this one category among all the metrics held. The checks compare
        // with the count taken before the clients connect, so records left by the first pass do
        // not matter.
        auto requestIndependent = [&] {
            size_t n = 0;
            for (const auto& m : metricsSent()) n += m->category() == "RequestIndifferent";
            return n;
        };
        const size_t before = requestIndependent();
        auto& first = connectClient();
        // The pointer is copied because connecting the second client may move the elements of
        // clients_ and leave the reference behind.
        auto firstConnection = first.connection;
        auto& second = connectClient();
        auto secondConnection = second.connection;
        // The second client is the current one; the first leaving leaves it.
        firstConnection->invalidate();
        drain();
        EXPECT_EQ(requestIndependent(), before);
        secondConnection->invalidate();
        drain();
        EXPECT_EQ(requestIndependent(), before + (wrist ? 1u : 0u));
    }
}

// Needs no client, as SetUp has already run the launch and drained the queues.
TEST_F(DaemonListenerTest, TheLaunchSequenceLogsItsEndAndTheLaunchEvent) {
    EXPECT_TRUE(logged("velorad launched on 14V753"));
    EXPECT_TRUE(logged("velorad finished post launch setup"));
    auto events = kestros::af::AFAnalytics::sharedAnalytics().takeStagedEvents();
    ASSERT_FALSE(events.empty());
    // The launch event has to be the last one staged, so no step that follows it in the launch may
    // stage another.
    EXPECT_EQ(events.back().type, kestros::af::kAFAnalyticsEventTypeDaemonLaunched);
}

// Keeps each hand-over as a batch of its own, so that a test can check how many there were as well
// as what they held. The events are copied, since they come by reference.
class RecordingAnalyticsHandler : public VLDAnalyticsServiceEventsHandler {
public:
    void analyticsServiceHandleFlushedEvents(VLDAnalyticsService&, const std::vector<af::AFAnalyticsEvent>& events) override {
        handedOver.push_back(events);
    }
    std::vector<std::vector<af::AFAnalyticsEvent>> handedOver;
};

// Drives the analytics service from one foreign client through three stages: mixed good and bad
// events, more events than one origin may have staged, and messages arriving faster than a halted
// queue takes them.
TEST_F(DaemonListenerTest, AnotherProcessStagesEventsUnderItsOwnNameAndMalformedOrExcessOnesAreDropped) {
    auto analytics = VLDAnalyticsService::sharedService();
    auto handler = std::make_shared<RecordingAnalyticsHandler>();
    analytics->setEventsHandler(handler);
    q::PeerIdentity identity = q::testing::selfIdentity();
    identity.pid = 4242;
    identity.program = "runlog";
    // The daemon takes the origin from this entitlement without the part before the first dot:
    // K7Q2.com.example.runlog becomes com.example.runlog. The program name, runlog, is not what
    // the log lines show.
    identity.entitlements = Value::dictionary({{af::kAssistantAnalyticsEntitlement, Value(true)},
                                               {"application-identifier", Value("K7Q2.com.example.runlog")}});
    q::testing::setNextClientIdentity(identity);
    af::AFAnalyticsServiceClient client;
    client.stageEvent({61, 0, 100, Value::dictionary({{"lap", Value::integer(int64_t(3))}}), 0});
    // More than one message carries: sent as two.
    std::vector<af::AFAnalyticsEvent> batch;
    // Of these 70 events the first message carries 64 and the second the other 6, hence the log
    // line about 64 staged events below.
    for (uint64_t t = 0; t < 70; ++t) batch.push_back({62, 0, 200 + t, std::nullopt, 0});
    client.stageEvents(batch);
    // A type given as text makes the message malformed, and it is dropped with the reason. The
    // next event is well formed but claims another origin; it is kept under the sender's real
    // name.
    client.stageRawEvent(Value::dictionary({{"type", Value("sixty-one")}, {"machAbsoluteTime", Value::integer(uint64_t(1))}}));
    client.stageRawEvent(Value::dictionary({{"type", Value::integer(int64_t(64))}, {"machAbsoluteTime", Value::integer(uint64_t(300))},
                                            {"origin", Value("com.example.elsewhere")}}));
    drain();
    EXPECT_TRUE(logged("Dropping a malformed analytics message from com.example.runlog (pid=4242): malformed analytics "
                       "event: \"type\" is not an integer"));
    EXPECT_TRUE(logged("Staged 64 analytics events from com.example.runlog (pid=4242)"));

    // Long enough for the staged events to be handed over, and all of them must come in a single
    // batch.
    advance(std::chrono::seconds(16));
    ASSERT_EQ(handler->handedOver.size(), 1u);
    const auto& events = handler->handedOver[0];
    // Counted by origin, because the batch may also hold events of the daemon itself. The sum is 1
    // + 70 + 1 = 72, with the malformed one missing.
    const auto fromRunlog = std::count_if(events.begin(), events.end(), [](const auto& e) { return e.origin == "com.example.runlog"; });
    EXPECT_EQ(fromRunlog, 72) << "one, seventy, and the one that claimed another name";
    EXPECT_TRUE(std::none_of(events.begin(), events.end(), [](const auto& e) { return e.origin == "com.example.elsewhere"; }));

    // One process cannot fill what the daemon holds.
    std::vector<af::AFAnalyticsEvent> flood;
    // The limit is 128, so 168 events are sent. In messages of at most 64 that is 64, 64 and 40:
    // the first two fill the allowance and the last is dropped whole. The 72 events from before no
    // longer count, as they have been handed over.
    for (uint64_t t = 0; t < VLDAnalyticsService::kMaxStagedEventsPerOrigin + 40; ++t) flood.push_back({62, 0, 1000 + t, std::nullopt, 0});
    client.stageEvents(flood);
    drain();
    size_t staged = 0;
    analytics->queue()->sync([&] { staged = analytics->stagedEventCount(); });
    EXPECT_EQ(staged, VLDAnalyticsService::kMaxStagedEventsPerOrigin);
    EXPECT_TRUE(logged("Dropping 40 analytics events from com.example.runlog: it has 128 staged already"));

    // Nor queue without bound while the daemon is busy: what does not fit is dropped at once.
    analytics->queue()->suspend();
    // Sends 20 times 168 events, 3360 in all, while nothing is taken off the queue, so the limit
    // on waiting messages is reached.
    for (int i = 0; i < 20; ++i) client.stageEvents(flood);
    drain();
    analytics->queue()->resume();
    drain();
    EXPECT_TRUE(logged("analytics events from com.example.runlog (pid=4242): too many are waiting"));
    client.invalidate();
    drain();
    // The service is shared and outlives this test, so the local handler is taken off again.
    analytics->setEventsHandler({});
}

}  // namespace
