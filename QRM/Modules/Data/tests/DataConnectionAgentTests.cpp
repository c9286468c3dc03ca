/*
 * Drives the agents that offer data connections to the network stack, and checks what gets
 * published, started, rebuilt or refused. A test makes a controller, moves it with
 * updateAgentState and reads the result back from the process-wide registrations, applied policies
 * and log. Starts run the other way: the stack's registration calls the agent, which asks the
 * shared data service, here a recorder. Path verdicts arrive through a queue, so tests drain it
 * before looking. The shared state outlives a fixture, so tear-down resets it; the last two tests
 * need none of it and use plain TEST.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "QRM/Modules/Data/DataConnectionAgent.h"
#include "QRM/Modules/Data/DataServiceInterface.h"
#include "QRM/Modules/Data/DataTypes.h"
#include "QRM/Modules/Data/tests/DataContextsTestSupport.h"
#include "Telvane/Source/Daemon/PowerObserver.h"
#include "kestros/net/NetworkAgent.h"
#include "kestros/net/PathEvaluator.h"

namespace {

using kestros::net::AgentRegistration;
using kestros::net::AgentStartOptions;
using kestros::net::InterfaceType;
using kestros::net::PathEvaluator;
using kestros::net::PolicySession;
using kestros::plist::Value;

// Keeps one line per request, "mask activate family reason": switching the Internet connection on
// for family 0 gives "1 1 0 NWNetworkAgent". One comparison then covers all four arguments and the
// order of calls.
struct StartRecorder : DataServiceInterface {
    std::vector<std::string> calls;
    void setConnectionActive(uint32_t mask, bool activate, uint32_t family, const std::string& reason) override {
        calls.push_back(std::to_string(mask) + " " + std::to_string(activate) + " " + std::to_string(family) + " " + reason);
    }
};

class DataConnectionAgentTest : public dctxtest::DataContextsTest {
protected:
    void SetUp() override {
        DataContextsTest::SetUp();
        queue_ = kestros::dispatch::Queue::createSerial("test.data");
        // The service has to be registered before a test starts an agent, because the agent
        // reaches it through the shared slot and not through its creation arguments.
        service_ = std::make_shared<StartRecorder>();
        setSharedDataService(service_);
    }
    void TearDown() override {
        // Agents go first and the queue is then drained, so work they left behind still finds the
        // data service and the registries. Resetting those before the drain would let late work
        // leak into the next test.
        agents_.clear();
        drain();
        setSharedDataService(nullptr);
        AgentRegistration::resetForTests();
        PathEvaluator::resetForTests();
        DataContextsTest::TearDown();
    }
    // The fixture shares ownership, so an agent lives until tear-down even if the test ignores the
    // result. A test that wants the controller gone has to clear agents_ as well as its own
    // pointer.
    std::shared_ptr<DataConnectionAgent> make(int32_t type) {
        agents_.push_back(DataConnectionAgent::create(type, std::string("DATA:Connection:") + getDataConnectionTypeName(type), queue_));
        return agents_.back();
    }
    // Looks up what the stack has registered, by domain and agent type. The optional is empty
    // while nothing is registered, which is how the tests check for absence.
    static std::optional<kestros::net::PublishedAgent> published(int32_t type) {
        return AgentRegistration::published("Cellular", DataConnectionNetworkAgent::agentTypeFor(type));
    }

    kestros::dispatch::QueuePtr queue_;
    std::shared_ptr<StartRecorder> service_;
    std::vector<std::shared_ptr<DataConnectionAgent>> agents_;
};

TEST_F(DataConnectionAgentTest, TheInternetAgentIsRegisteredAtOnceWithItsPolicy) {
    auto agent = make(kDataConnectionInternet);
    auto p = published(kDataConnectionInternet);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->description, "Telvane: Internet");
    EXPECT_FALSE(p->flags.networkProvider);
    EXPECT_TRUE(p->flags.voluntary);
    EXPECT_EQ(p->updates, 2u);  // registered, then published once more
    auto policies = PolicySession::applied(DataConnectionAgent::kPolicySessionName);
    ASSERT_EQ(policies.size(), 1u);
    EXPECT_EQ(policies[0].result.getString("Result"), "UseNetAgent");
    auto bytes = p->uuid.bytes();
    // The policy names the agent by its raw uuid bytes, so the two have to match byte for byte for
    // the policy to select this agent.
    EXPECT_EQ(policies[0].result.getData("NetAgentUUID"), kestros::plist::Bytes(bytes.begin(), bytes.end()));
    EXPECT_TRUE(agent->isPolicySet());
}

TEST_F(DataConnectionAgentTest, OtherAgentsAreRegisteredOnlyWhileTheirConnectionIsAvailable) {
    auto mms = make(kDataConnectionMMS);
    EXPECT_FALSE(published(kDataConnectionMMS));
    EXPECT_FALSE(mms->isPolicySet());
    // The first argument asks for the active state and the second says whether the connection is
    // available. Available but inactive is enough to register.
    mms->updateAgentState(false, true, "pdp_ip1");
    auto p = published(kDataConnectionMMS);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->interfaces, std::vector<std::string>{"pdp_ip1"});
    EXPECT_TRUE(p->flags.networkProvider && p->flags.userActivated && p->flags.specificUseOnly);
    mms->updateAgentState(false, false, "pdp_ip1");
    EXPECT_FALSE(published(kDataConnectionMMS));
    EXPECT_TRUE(logged("Unregistering NWAgent"));

    auto internet = make(kDataConnectionInternet);
    internet->updateAgentState(false, true, "");
    EXPECT_TRUE(published(kDataConnectionInternet)->flags.networkProvider);
    internet->updateAgentState(false, false, "");
    ASSERT_TRUE(published(kDataConnectionInternet));  // persistent: only its flags follow
    EXPECT_FALSE(published(kDataConnectionInternet)->flags.networkProvider);
}

TEST_F(DataConnectionAgentTest, TheAgentTurnsActiveOnlyOnceItsInterfacePathIsSatisfied) {
    // The path starts unsatisfied, which lets the test separate being told to be active from being
    // published as active.
    PathEvaluator::setInterface("ipsec0", InterfaceType::kWifi, false);
    auto agent = make(kDataConnectionInternet);
    agent->updateAgentState(false, true, "ipsec0");
    agent->updateAgentState(true, true, "ipsec0");
    drain();
    // The published flag waits for the path verdict, while the steering policy is dropped as soon
    // as the controller is told to be active.
    EXPECT_FALSE(published(kDataConnectionInternet)->flags.active);
    EXPECT_TRUE(logged("willUpdate: false"));
    EXPECT_TRUE(PolicySession::applied(DataConnectionAgent::kPolicySessionName).empty());  // active: no steering
    PathEvaluator::setInterface("ipsec0", InterfaceType::kWifi, true);
    drain();
    EXPECT_TRUE(published(kDataConnectionInternet)->flags.active);
    EXPECT_TRUE(logged("interface available 1"));
}

TEST_F(DataConnectionAgentTest, AStartThroughTheStackAsksTheDataServiceForTheConnection) {
    auto internet = make(kDataConnectionInternet);
    auto ut = make(kDataConnectionUT);
    // The Internet agent is registered on creation, while UT has to be made available first or the
    // stack would find no agent to start.
    ut->updateAgentState(false, true, "ipsec1");
    AgentStartOptions options;
    options.pid = 4242;
    ASSERT_TRUE(AgentRegistration::startAgent("Cellular", "Internet", options));
    ASSERT_TRUE(AgentRegistration::startAgent("Cellular", "UT", options));
    // The mask is one bit for the connection type: 1 is 1 << 0 for Internet and 1048576 is 1 << 20
    // for UT. The 1 after it means switch on.
    EXPECT_EQ(service_->calls, (std::vector<std::string>{"1 1 0 NWNetworkAgent", "1048576 1 0 NWNetworkAgent"}));
    EXPECT_TRUE(logged("is being asked to come up"));
}

TEST_F(DataConnectionAgentTest, BootstrapStartsNeedABooleanEntitlementOfTheRequester) {
    auto bootstrap = make(kDataConnectionBootstrap);
    bootstrap->updateAgentState(false, true, "ipsec0");
    struct Case {
        std::optional<Value> value;
        // The integer 1 and the string "yes" are refused just like false, so the entitlement has
        // to be a real boolean with the value true.
        bool started;
    } cases[] = {{std::nullopt, false}, {Value(false), false}, {Value("yes"), false}, {Value(1), false}, {Value(true), true}};
    for (const Case& c : cases) {
        service_->calls.clear();
        AgentStartOptions options;
        options.entitlements = c.value ? Value::dictionary({{DataConnectionNetworkAgent::kBootstrapEntitlement, *c.value}})
                                       : Value::dictionary({});
        EXPECT_EQ(AgentRegistration::startAgent("Cellular", "BootstrapProvisioning", options), c.started);
        EXPECT_EQ(service_->calls.size(), c.started ? 1u : 0u);
    }
    // Four of the five cases are refused and each refusal logs once; the log runs on across the
    // loop.
    EXPECT_EQ(loggedCount("NWAgent Bootstrap start forbidden as originating process is not entitled."), 4u);
}

TEST_F(DataConnectionAgentTest, AFailedUpdateRebuildsTheAgentOnceAndThenGivesUp) {
    auto agent = make(kDataConnectionInternet);
    kestros::UUID first = published(kDataConnectionInternet)->uuid;
    // The armed failure hits the update below. The agent is then registered again under a fresh
    // uuid, with the flags that the failed update was meant to publish.
    AgentRegistration::failNext(AgentRegistration::Operation::kUpdate);
    agent->updateAgentState(false, true, "");
    EXPECT_TRUE(logged("Failure detected, trying to recover"));
    ASSERT_TRUE(published(kDataConnectionInternet));
    EXPECT_NE(published(kDataConnectionInternet)->uuid, first);
    EXPECT_TRUE(published(kDataConnectionInternet)->flags.networkProvider);  // carried over
    // This stays set after a successful recovery, so it tells that a failure happened and not that
    // the agent is unusable.
    EXPECT_TRUE(agent->hasFailed());
    EXPECT_FALSE(logged("just giving up"));

    auto mms = make(kDataConnectionMMS);
    // MMS registers on becoming available, so the first armed failure hits that registration and
    // the second hits the recovery. Two failures in a row leave nothing published.
    AgentRegistration::failNext(AgentRegistration::Operation::kRegister, 2);
    mms->updateAgentState(false, true, "pdp_ip1");
    EXPECT_TRUE(logged("Failed to recover, just giving up"));
    EXPECT_FALSE(published(kDataConnectionMMS));
}

TEST_F(DataConnectionAgentTest, TheFirstFailureWithARadioModuleAsksForTheSocketDumpsOnce) {
    struct Case {
        bool radio;
        size_t dumps;
    } cases[] = {{false, 0}, {true, 1}};
    for (const Case& c : cases) {
        // The dump is limited by state that outlives an agent, so each case has to clear it;
        // otherwise an earlier dump would hide this one.
        DataConnectionAgent::resetFailureDumpForTests();
        if (c.radio) setRadioModelMask(0x2000);
        // Log counts accumulate over the test, so the check below uses the difference: with a
        // radio module two failing agents add 1, without one they add 0.
        const size_t before = loggedCount("failure. Dumping open sockets");
        auto mms = make(kDataConnectionMMS);
        auto vvm = make(kDataConnectionVVM);
        for (auto& a : {mms, vvm}) {
            // One failure is armed for each agent, so its registration fails and the recovery can
            // succeed.
            AgentRegistration::failNext(AgentRegistration::Operation::kRegister);
            a->updateAgentState(false, true, "pdp_ip1");
        }
        EXPECT_EQ(loggedCount("failure. Dumping open sockets") - before, c.dumps) << c.radio;
        EXPECT_EQ(loggedCount("Failure detected, trying to recover") >= 2, true);
        clearRadioModelMask();
        agents_.clear();
        drain();
    }
}

TEST_F(DataConnectionAgentTest, ADiagnosticCommandTheHelperCannotRunIsLogged) {
    DataConnectionAgent::runDiagnosticCommand("DATA:Connection:MMS", 0, 42);
    // Either message is accepted: the helper may not be created at all, or it may be created and
    // fail to run the command.
    EXPECT_TRUE(logged("DATA:Connection:MMS: Failed to execute cmd. error: ") || logged("DATA:Connection:MMS: Failed to create helper"));
}

TEST_F(DataConnectionAgentTest, AStartFailureIsPostedOnlyWhileInactiveAndRegistered) {
    auto mms = make(kDataConnectionMMS);
    // Nothing is registered yet, so there is no agent to post the failure on. Next the active
    // state blocks it, and being registered but inactive lets it through.
    mms->handleStartFailure();
    EXPECT_TRUE(logged("is not registered already, don't post failure"));
    mms->updateAgentState(true, true, "pdp_ip1");
    mms->handleStartFailure();
    EXPECT_TRUE(logged("we don't post failures in active state"));
    mms->updateAgentState(false, true, "pdp_ip1");
    uint32_t before = published(kDataConnectionMMS)->updates;
    mms->handleStartFailure();
    // A posted failure shows up as one more update of the published agent.
    EXPECT_EQ(published(kDataConnectionMMS)->updates, before + 1);
}

TEST_F(DataConnectionAgentTest, AStartAfterItsControllerWentIsRefused) {
    auto agent = make(kDataConnectionMMS);
    // The agent object can be held longer than its controller lives. Dropping both owners of the
    // controller leaves the object alone, and a start then answers false without reaching the data
    // service.
    std::shared_ptr<DataConnectionNetworkAgent> object = agent->copyAgent();
    agents_.clear();
    agent.reset();
    EXPECT_FALSE(object->startAgentWithOptions(AgentStartOptions{}));
    EXPECT_TRUE(service_->calls.empty());
}

struct VerdictRecorder : DataConnectionAgentInterfaceAvailabilityObserver {
    // The mutex lets the observer append a verdict from the queue's thread while the test thread
    // reads the list.
    std::mutex m;
    std::vector<bool> verdicts;
    void interfaceAvailabilityChanged(bool available) override {
        std::lock_guard<std::mutex> l(m);
        verdicts.push_back(available);
    }
};

TEST_F(DataConnectionAgentTest, TheInterfaceIsUsableOnlyWhenItsPathIsSatisfiedAndUsesTheAgent) {
    // The interface is satisfied throughout, so a false verdict can be put down to the agent
    // check.
    PathEvaluator::setInterface("pdp_ip3", InterfaceType::kCellular, true);
    struct Case {
        const char* agentType;
        const char* line;  // what the observer logs for this set-up
    };
    const Case cases[] = {
        // Without a type only the interface is required, and the agent check never passes.
        {"", "NWAgent uuid-1 Observe: DataConnectionAgentInterfaceObserver agentType is empty"},
        // A satisfied interface whose path does not go through the agent is not usable yet.
        {"MMS", "NWAgent uuid-1 Observe: DataConnectionAgentInterfaceObserver agent domain = Cellular, type = MMS: check agent = 0, "
                "check satisfied path = 1"},
    };
    for (const Case& c : cases) {
        auto recorder = std::make_shared<VerdictRecorder>();
        auto observer = DataConnectionAgentInterfaceObserver::create(recorder, "Cellular", c.agentType, "DATA:test", "uuid-1");
        observer->doUpdateInterface("pdp_ip3");
        drain();
        EXPECT_FALSE(observer->isAvailable()) << c.agentType;
        {
            std::lock_guard<std::mutex> l(recorder->m);
            ASSERT_FALSE(recorder->verdicts.empty()) << "the first verdict comes at once";
            for (bool v : recorder->verdicts) EXPECT_FALSE(v) << c.agentType;
        }
        EXPECT_TRUE(logged(c.line)) << c.agentType;
    }
    EXPECT_TRUE(logged("NWAgent uuid-1 DataConnectionAgentInterfaceObserver domain or type empty"));
    EXPECT_TRUE(logged("NWAgent uuid-1 DataConnectionAgentInterfaceObserver path domain = Cellular, type = MMS: updating interface to pdp_ip3"));
}

TEST(DataConnectionNetworkAgentTest, AgentDataIsFourBytesNamingAConnectionType) {
    EXPECT_EQ(DataConnectionNetworkAgent(kDataConnectionEm).copyAgentData(), (std::vector<uint8_t>{0x12, 0, 0, 0}));
    // The four bytes are read least significant first and must give a known type: {0x15, 0, 0, 0}
    // is 21 and accepted, 0x16 is 22 and refused. {0, 0, 0, 1} is 16777216 and refused, though the
    // opposite byte order would make it 1. Three or five bytes are refused even when they are all
    // zero.
    struct Case {
        std::vector<uint8_t> data;
        int32_t type;  // -1: refused
    } cases[] = {{{0x12, 0, 0, 0}, 18}, {{0x15, 0, 0, 0}, 21}, {{0x16, 0, 0, 0}, -1}, {{0xff, 0xff, 0xff, 0xff}, -1},
                 {{0, 0, 0}, -1}, {{0, 0, 0, 0, 0}, -1}, {{0, 0, 0, 1}, -1}};
    for (const Case& c : cases) {
        auto agent = DataConnectionNetworkAgent::agentFromData(c.data);
        EXPECT_EQ(agent ? agent->connectionType() : -1, c.type);
    }
}

TEST(DataConnectionNetworkAgentTest, TypeTextsAndPersistence) {
    EXPECT_STREQ(DataConnectionNetworkAgent::agentTypeFor(kDataConnectionIM), "3GVisoralAudio");
    EXPECT_STREQ(DataConnectionNetworkAgent::agentTypeFor(kDataConnectionBootstrap), "BootstrapProvisioning");
    // kDataConnectionTotal is one past the last type, so this shows the text given for a value out
    // of range.
    EXPECT_STREQ(DataConnectionNetworkAgent::agentTypeFor(kDataConnectionTotal), "ThisShouldNotExist");
    for (int32_t t = 0; t < kDataConnectionTotal; ++t) {
        DataConnectionNetworkAgent agent(t);
        EXPECT_EQ(agent.agentDomain(), "Cellular");
        EXPECT_EQ(agent.isPersistent(), t == kDataConnectionInternet) << t;
    }
}

}  // namespace
