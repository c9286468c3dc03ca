// The admission gate against the in-process usage-budget service: answers, the poll timer, the
// availability wait, what reaches the owner and what is written into paths.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "kestros/net/ConnectionPath.h"
#include "kestros/net/UsageBudget.h"
#include "kestros/testing/DeviceTest.h"
#include "meshold/Policy/NETBriselGate.h"
#include "meshold/Util/trelvo_log.h"

namespace net = kestros::net;
namespace brl = kestros::net::brl;
using kestros::plist::Value;

namespace {

// Counts notices. Its identifiers, 31 and 4200, are the defaults of path() below, so a default
// path belongs to this owner's gates.
struct Owner : NETBriselGateDelegate {
    void briselGateChanged(const std::shared_ptr<NETBriselGate>&) override { ++changes; }
    uint64_t helperClientID() const override { return clientID; }
    int32_t helperClientPID() const override { return pid; }
    int changes = 0;
    uint64_t clientID = 31;
    int32_t pid = 4200;
};

// Each test drives the gate step by step: answers from the service are held until answer()
// releases one, timers move only with advance(), and drain() runs the queued work in between.
class BriselGateTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        trelvo_log_set_level(TRELVO_LOG_DEBUG, false);
        brl::resetForTests();
        brl::holdAnswers(true);
        NETBriselGate::setupBrisel();
    }
    void TearDown() override {
        // Cancelling takes a gate out of the set that path evaluation searches, so that none is
        // left to match a path of the next test.
        for (auto& g : gates) g->cancel();
        gates.clear();
        brl::resetForTests();
        trelvo_log_set_level(0, false);
        DeviceTest::TearDown();
    }
    std::shared_ptr<NETBriselGate> gate(const Value& bundle = Value("com.quillon.sampled"), uint32_t interface = 3) {
        auto g = NETBriselGate::initWithBundleID(bundle, interface);
        g->setDelegate(owner);
        gates.push_back(g);
        drain();
        return g;
    }
    void answer(int32_t response, const Value& dictionary = Value::dictionary({})) {
        // Fails the test if no question is waiting, which would mean the gate had not asked.
        ASSERT_TRUE(brl::answerNext(response, dictionary));
        drain();
    }
    net::nw_path_t path(uint64_t clientID = 31, int32_t pid = 4200, uint64_t brisel = 1) {
        auto parameters = net::nw_parameters_create();
        parameters->brisel = brisel;
        auto p = net::nw_path_create(parameters);
        p->helperClientId = clientID;
        p->helperClientPid = pid;
        p->interfaceIndex = 3;
        // A marker that is none of the gate's answers: if it is still -1 after evaluation, the
        // hook left the path alone.
        p->briselSatisfied = -1;
        return net::nw_path_evaluate_with_helpers(p);
    }
    std::shared_ptr<Owner> owner = std::make_shared<Owner>();
    std::vector<std::shared_ptr<NETBriselGate>> gates;
};

TEST_F(BriselGateTest, ResponsesOneAndThreeAdmitAndTheFirstAnswerAlwaysReachesTheOwner) {
    struct Case {
        int32_t response;
        bool open;
    };
    // Only 1 and 3 open the gate. For 2 and 0 the owner still gets one notice, because the first
    // answer counts as news whatever it says.
    for (const Case& c : {Case{1, true}, Case{3, true}, Case{2, false}, Case{0, false}}) {
        SCOPED_TRACE(c.response);
        owner->changes = 0;
        auto g = gate();
        EXPECT_TRUE(g->pending());
        EXPECT_FALSE(g->isKnown());
        answer(c.response);
        EXPECT_EQ(g->isOpen(), c.open);
        EXPECT_TRUE(g->isKnown());
        EXPECT_EQ(owner->changes, 1);
        // Only an open gate polls; a closed one relies on the availability wait instead.
        EXPECT_EQ(g->pollTimer() != nullptr, c.open);
        // Closed: the gate waits for the service to say resources became available.
        EXPECT_EQ(g->pending(), !c.open);
        g->cancel();
        // Clears the recorded questions so that the next case starts fresh; holding is then
        // switched on again, as in SetUp.
        brl::resetForTests();
        brl::holdAnswers(true);
    }
}

TEST_F(BriselGateTest, TheQuestionCarriesTheInterfaceAndTheBundle) {
    gate(Value("com.quillon.sampled"), 5);
    auto asked = brl::questionsAsked();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].attribute, kNETBriselBundleIdAttribute);
    EXPECT_EQ(asked[0].value.stringValue(), "com.quillon.sampled");
    EXPECT_EQ(asked[0].options.getUInt(net::kBRLDAttributePrimaryIFIndex), 5u);
}

TEST_F(BriselGateTest, ConditionsBitZeroProhibitsExpensiveInterfaces) {
    struct Case {
        const char* name;
        Value conditions;
        bool prohibited;
    };
    // 3 has bit 0 set and 2 has not. The string "1" is not read as a number, so it prohibits
    // nothing.
    const std::vector<Case> cases = {{"3", Value(3), true}, {"2", Value(2), false}, {"text", Value("1"), false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto g = gate();
        answer(1, Value::dictionary({{net::kBRLAttributeAdmissionConditions, c.conditions}}));
        EXPECT_EQ(g->isExpensiveProhibited(), c.prohibited);
        auto p = path();
        EXPECT_EQ(p->briselSatisfied, kNETBriselAdmitted);
        EXPECT_EQ(p->briselProhibitExpensive, c.prohibited);
        g->cancel();
        brl::resetForTests();
        brl::holdAnswers(true);
    }
}

TEST_F(BriselGateTest, ThePollTimerAsksAgainWhenTheAnswerExpiresAndARepeatedAnswerIsNotNews) {
    auto g = gate();
    answer(1);  // no validity: 600 s
    ASSERT_TRUE(g->pollTimer());
    EXPECT_EQ(g->pollTimer()->leeway(), std::chrono::seconds(1));
    // With 600 s of validity, 599 s pass without a question and the next second brings the second
    // one.
    advance(std::chrono::seconds(599));
    EXPECT_EQ(brl::questionsAsked().size(), 1u);
    advance(std::chrono::seconds(1));
    EXPECT_EQ(brl::questionsAsked().size(), 2u);
    // 0.5 s is kept as a fraction: nothing at 499 ms, the third question at 500 ms. Rounding to
    // whole seconds would fail one of the two checks.
    answer(1, Value::dictionary({{net::kBRLAttributeAdmissionValidity, Value(0.5)}}));
    EXPECT_EQ(owner->changes, 1);  // the same answer again
    advance(std::chrono::milliseconds(499));
    EXPECT_EQ(brl::questionsAsked().size(), 2u);
    advance(std::chrono::milliseconds(1));
    EXPECT_EQ(brl::questionsAsked().size(), 3u);
    // From open to closed is a real change, so the owner hears of it and the poll timer goes.
    answer(2);
    EXPECT_EQ(owner->changes, 2);
    EXPECT_FALSE(g->pollTimer());
}

TEST_F(BriselGateTest, AValidityThatCannotBeMeantDoesNotMakeTheGateAskAtOnce) {
    struct Case {
        const char* name;
        double validity;
        std::chrono::seconds quiet;  // no new question before this
    };
    // A negative validity used as it stands would expire at once. 1e30 seconds overflows a 64-bit
    // count of nanoseconds, which ends near 9.2e9 seconds, and could turn into a short or negative
    // delay. Neither may bring a question within the quiet time.
    const Case cases[] = {{"negative", -5, std::chrono::seconds(599)},
                          {"huge", 1e30, std::chrono::hours(24 * 7)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto g = gate();
        answer(1, Value::dictionary({{net::kBRLAttributeAdmissionValidity, Value(c.validity)}}));
        ASSERT_TRUE(g->pollTimer());
        advance(c.quiet);
        EXPECT_EQ(brl::questionsAsked().size(), 1u);
        g->cancel();
        brl::resetForTests();
        brl::holdAnswers(true);
    }
}

TEST_F(BriselGateTest, AClosedGateAsksAgainWhenResourcesBecomeAvailable) {
    auto g = gate();
    answer(0);
    // The closed answer left one wait registered with the service; the signal below ends it and
    // makes the gate ask a second time.
    EXPECT_EQ(brl::waitingAvailability(), 1u);
    brl::signalResourcesAvailable(Value::dictionary({{"budget", Value("network")}}));
    drain();
    EXPECT_EQ(brl::questionsAsked().size(), 2u);
    answer(1);
    EXPECT_TRUE(g->isOpen());
    EXPECT_EQ(owner->changes, 2);
}

TEST_F(BriselGateTest, AFailedAvailabilityWaitLeavesTheGateClosedAndNotPending) {
    auto g = gate();
    // Armed before the answer, because a closing answer starts the wait while answer() drains the
    // queue.
    brl::refuseNextAvailabilityWait("no budgets");
    answer(0);
    EXPECT_FALSE(g->isOpen());
    EXPECT_FALSE(g->pending());
    EXPECT_TRUE(logs().contains("setResourceAvailabilityBlockWithError failed: no budgets"));
    // A new index asks again.
    g->setInterface(8);
    drain();
    // Possible only because the failed wait left the gate not pending; a pending gate drops an
    // interface change.
    EXPECT_EQ(brl::questionsAsked().size(), 2u);
}

TEST_F(BriselGateTest, WithoutAnAttributeOrAnAcceptedQuestionTheGateAdmitsItself) {
    struct Case {
        const char* name;
        std::function<std::shared_ptr<NETBriselGate>()> make;
        const char* logged;
    };
    const std::vector<Case> cases = {
        {"bundle that is no string", [this] { return gate(Value(42)); }, "Brisel check for invalid bundleID"},
        {"question refused",
         [this] {
             brl::refuseNextAdmissionCheck("service busy");
             return gate();
         },
         "admissionCheckOfValue failed: service busy"},
        {"question not accepted",
         [this] {
             brl::refuseNextAdmissionCheck("");
             return gate();
         },
         "admissionCheckOfValue returned false"},
        {"ticket that cannot be rebuilt",
         [this] {
             auto g = NETBriselGate::initWithTicket(Value::dictionary({{"type", Value(2)}}), 3);
             g->setDelegate(owner);
             gates.push_back(g);
             drain();
             return g;
         },
         "attributeFromRepresentation for ticket:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto g = c.make();
        EXPECT_TRUE(g->isOpen());
        EXPECT_TRUE(g->isKnown());
        EXPECT_FALSE(g->isExpensiveProhibited());
        EXPECT_FALSE(g->pending());
        // Admitting itself is not final: the gate still sets the 600 s timer, as it does for an
        // answer without a validity.
        ASSERT_TRUE(g->pollTimer());
        EXPECT_TRUE(logs().contains(c.logged));
        EXPECT_TRUE(logs().contains("Setting validity timer for 600.000000 seconds"));
        g->cancel();
    }
}

TEST_F(BriselGateTest, ATicketsValueAndOptionsGoWithEveryQuestion) {
    // The ticket as a client hands it over: the attribute, the value and the options under their keys.
    auto ticket = Value::dictionary(
        {{"BRLAttributeReanimatedInstanceKey",
          Value::dictionary({{"name", Value("com.quillon.sample.attribute")}, {"type", Value(2)}})},
         {"BRLAttributeReanimatedValueKey", Value("room-7")},
         {"BRLAttributeReanimatedOptionKey", Value::dictionary({{"priority", Value(3)}})}});
    auto g = NETBriselGate::initWithTicket(ticket, 4);
    gates.push_back(g);
    drain();
    auto asked = brl::questionsAsked();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].attribute, "com.quillon.sample.attribute");
    EXPECT_EQ(asked[0].value.stringValue(), "room-7");
    // The ticket's own options are kept and the interface index is added beside them.
    EXPECT_EQ(asked[0].options.getInt("priority"), 3);
    EXPECT_EQ(asked[0].options.getUInt(net::kBRLDAttributePrimaryIFIndex), 4u);
}

TEST_F(BriselGateTest, PathsAreMarkedByTheGateOfTheirClient) {
    auto g = gate();
    // Still unanswered: the path is matched to the gate but told that there is no answer yet.
    EXPECT_EQ(path()->briselSatisfied, kNETBriselNoAnswer);
    answer(2);
    EXPECT_EQ(path()->briselSatisfied, kNETBriselRefused);
    // Another process of the same client id, client id 0, or parameters without admission.
    EXPECT_EQ(path(31, 4201)->briselSatisfied, kNETBriselAdmitted);
    // With no gate matching, a path that asks for admission is admitted. One whose brisel is 0 is
    // not written at all and keeps its -1.
    EXPECT_EQ(path(0, 4200)->briselSatisfied, kNETBriselAdmitted);
    EXPECT_EQ(path(31, 4200, 0)->briselSatisfied, -1);
    // A cancelled gate no longer matches, so the refusal it held stops applying and the path is
    // admitted.
    g->cancel();
    EXPECT_EQ(path()->briselSatisfied, kNETBriselAdmitted);
    // Once cancelled, the next check (here after the availability wait) answers itself as open.
    brl::signalResourcesAvailable(Value::dictionary({}));
    drain();
    EXPECT_TRUE(g->isOpen());
    // Still the one question from the start: the cancelled gate did not go to the service.
    EXPECT_EQ(brl::questionsAsked().size(), 1u);
}

TEST_F(BriselGateTest, AnInterfaceChangeAsksAgainUnlessTheIndexIsTheSameOrAQuestionIsPending) {
    auto g = gate(Value("com.quillon.sampled"), 3);
    g->setInterface(6);  // pending: dropped
    drain();
    EXPECT_EQ(g->interface(), 3u);
    answer(1);
    // Answered now, so only the equal index keeps this from asking; 6 below differs and does ask.
    g->setInterface(3);
    drain();
    EXPECT_EQ(brl::questionsAsked().size(), 1u);
    g->setInterface(6);
    drain();
    EXPECT_EQ(g->interface(), 6u);
    auto asked = brl::questionsAsked();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1].options.getUInt(net::kBRLDAttributePrimaryIFIndex), 6u);
}

}  // namespace

namespace {

class BriselGateThreadedTest : public kestros::testing::ThreadedDeviceTest {};

// Path evaluation reads the gates' flags and walks the live set on its own threads while gates
// are made, answered and cancelled on theirs.
TEST_F(BriselGateThreadedTest, PathEvaluationRunsBesideGatesComingAndGoing) {
    NETBriselGate::setupBrisel();
    auto owner = std::make_shared<Owner>();
    std::atomic<bool> stop{false};
    std::atomic<int> evaluated{0};
    std::thread evaluator([&] {
        auto parameters = net::nw_parameters_create();
        parameters->brisel = 1;
        while (!stop.load()) {
            auto p = net::nw_path_create(parameters);
            p->helperClientId = owner->clientID;
            p->helperClientPid = owner->pid;
            // Runs through 1, 2 and 3 in turn, while the gates are on interface 1, so evaluation
            // meets both equal and differing indexes.
            p->interfaceIndex = uint32_t(evaluated.load() % 3 + 1);
            net::nw_path_evaluate_with_helpers(p);
            EXPECT_GE(p->briselSatisfied, 0);
            ++evaluated;
        }
    });
    for (int i = 0; i < 50; ++i) {
        auto g = NETBriselGate::initWithBundleID(Value("com.quillon.sampled"), 1);
        g->setDelegate(owner);
        // Leaves the gate live for a moment, so that evaluations can fall between its creation and
        // its cancellation.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        g->cancel();
    }
    // The 50 gates need only about 10 ms of sleep, so the test goes on until 100 paths have been
    // evaluated, or for 20 s at most on a slow machine.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (evaluated.load() < 100 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    stop = true;
    // The thread uses stop, evaluated and owner by reference, so it must end before they go out of
    // scope; destroying a joinable std::thread would also terminate the program.
    evaluator.join();
    EXPECT_EQ(NETBriselGate::liveGateCount(), 0u);
}

}  // namespace
