// The primary phone services hear the SIM through the "sims" property: the first card's
// subscriber identifier once its state has settled, each change once per process, and a value of
// any other shape as a logged drop. The last test runs the sink inside the primary.
#include <gtest/gtest.h>

#include "QRM/Modules/PhoneServices/PhoneServicesEnvironment.h"
#include "QRM/Modules/PhoneServices/PhoneServicesPrimary.h"
#include "QRM/Modules/PhoneServices/PhoneServicesSimSink.h"
#include "QRM/Modules/PhoneServices/PhoneServicesStorage.h"
#include "QRM/Modules/PhoneServices/tests/PhoneServicesTestSupport.h"
#include "QRM/Modules/Subscriber/SubscriberDefinitions.h"
#include "kestros/qpc/Convert.h"
#include "kestros/testing/DeviceTest.h"

namespace {

using kestros::plist::Value;
using namespace subscriber;

// One record in the shape the sink takes, {"state": integer, "id": string}. The state is widened
// to 64 bits because Value::integer is given an int64_t.
Value card(int32_t state, const std::string& id) {
    return Value::dictionary({{"state", Value::integer(int64_t(state))}, {"id", Value(id)}});
}
Value cards(std::initializer_list<Value> list) { return Value::array(std::vector<Value>(list)); }

class SimSinkTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        FNKLogServer::instance();
        drain();
        psLog = capturePhoneServicesLog();
    }
    // Calls the sink directly on the test's thread. A nullopt goes in as an empty qpc object,
    // which is how the "no value" step differs from an empty list.
    void feed(PhoneServicesSimSink& sink, const std::optional<Value>& v) {
        sink.handleValue(v ? kestros::qpc::fromPlist(*v) : kestros::qpc::qpc_object_t());
    }
    // Shared with the log server, which holds it as a writer. Lines pile up for the whole test and
    // are not cleared between steps.
    std::shared_ptr<PhoneServicesLogCapture> psLog;
};

TEST_F(SimSinkTest, OnlyASettledFirstCardWithANewIdentifierCounts) {
    struct Step {
        const char* what;
        std::optional<Value> value;
        std::vector<std::string> heard;  // all calls so far
        // Null means the step makes no check of the log, not that nothing may be logged.
        const char* logged;
    };
    // The steps share one sink, so their order matters: each is judged against the identifier
    // heard last. "taken out" adds "" only because 310150000000001 was heard before it; at the
    // start the same value equals the empty identifier and adds nothing. "put back" is heard again
    // for the same reason, since the last identifier is then "".
    const std::vector<Step> steps = {
        {"no value", std::nullopt, {}, "no SIM records - dropped"},
        {"not an array", Value(std::string("sims")), {}, "SIM records malformed - dropped"},
        {"a card that is no dictionary", cards({Value::integer(int64_t(1))}), {}, "SIM record malformed - dropped"},
        {"empty list", cards({}), {}, nullptr},
        {"no SIM equals the empty start", cards({card(kSimStateNoSim, "")}), {}, nullptr},
        {"detected is not settled", cards({card(kSimStateDetected, "310150000000001")}), {}, nullptr},
        {"ready", cards({card(kSimStateReady, "310150000000001")}), {"310150000000001"}, nullptr},
        {"the same again", cards({card(kSimStateLocked, "310150000000001")}), {"310150000000001"}, nullptr},
        {"the second card is not looked at",
         cards({card(kSimStateReady, "310150000000001"), card(kSimStateReady, "999")}), {"310150000000001"}, nullptr},
        {"taken out", cards({card(kSimStateNoSim, "")}), {"310150000000001", ""}, nullptr},
        {"put back", cards({card(kSimStateReady, "310150000000001")}), {"310150000000001", "", "310150000000001"}, nullptr},
        {"unknown state number", cards({card(42, "other")}), {"310150000000001", "", "310150000000001"}, nullptr},
    };
    std::vector<std::string> heard;
    // The callback writes to heard by reference, so heard is declared first and outlives the sink.
    auto sink = std::make_shared<PhoneServicesSimSink>(kestros::dispatch::Queue::main(),
                                                       [&](const std::string& id) { heard.push_back(id); });
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        feed(*sink, step.value);
        // The sink was given the main queue for its work, so the queue is run before the calls are
        // compared.
        drain();
        EXPECT_EQ(heard, step.heard);
        if (step.logged) {
            // The search covers the log since SetUp, not just this step. It still tells the steps
            // apart because the three expected texts differ and none contains another.
            EXPECT_TRUE(psLog->contains(step.logged));
        }
    }
    // Identifiers are logged only as a short hash.
    for (const auto& line : psLog->lines()) EXPECT_EQ(line.find("310150000000001"), std::string::npos) << line;
}

TEST_F(SimSinkTest, TheSinkDrivesThePrimarysSubscriberChange) {
    auto& env = phoneServicesEnvironment();
    env.sendClientEvent = [](int32_t, const Value&) {};
    env.deviceAnswer = [](const std::string&) -> std::optional<std::string> { return std::string("Phone"); };
    env.entitlementStatus = [](int32_t) { return int32_t(3); };
    env.requestAccountStatus = [](const std::string&, const std::string&, uint32_t) {};
    // A stored identifier equal to the SIM's: the change finds nothing to reset.
    PhoneServicesStorage::instance()->setValue(std::string("subscriber.id"), Value(std::string("310150000000001")));
    auto primary = std::make_shared<PhoneServicesPrimary>("Phone14,2");
    // The block holds its own reference to the primary until init_sync has run. The drain comes
    // before simsSink() is asked for, as the sink is expected only after initialization.
    primary->getQueue()->async([p = primary] { p->init_sync(); });
    drain();
    ASSERT_TRUE(primary->simsSink());
    // Hands the value over on the primary's own queue, unlike feed. The block borrows v and
    // primary by reference, so the drain has to run it before this lambda returns: v is a
    // temporary of the calling statement.
    auto onQueue = [&](const Value& v) {
        primary->getQueue()->async([&] { primary->simsSink()->handleValue(kestros::qpc::fromPlist(v)); });
        drain();
    };
    onQueue(cards({card(kSimStateReady, "310150000000001")}));
    // Has to be checked before the next identifier is fed, because the capture keeps its lines and
    // the text would be found from then on.
    EXPECT_FALSE(psLog->contains("Subscriber has been changed - reset and refresh"));
    // Differs from the stored identifier in the last digit only, which is enough for a reset and
    // for the new one to be stored.
    onQueue(cards({card(kSimStateReady, "310150000000002")}));
    EXPECT_TRUE(psLog->contains("Subscriber has been changed - reset and refresh"));
    EXPECT_EQ(PhoneServicesStorage::instance()->copyValue(std::string("subscriber.id")),
              Value(std::string("310150000000002")));
    onQueue(cards({card(kSimStateNoSim, "")}));
    EXPECT_TRUE(psLog->contains("No SIM detected"));
    EXPECT_EQ(PhoneServicesStorage::instance()->copyValue(std::string("subscriber.id")),
              Value(std::string("310150000000002")))
        << "a SIM taken out keeps the last subscriber";
    // Gives up the test's reference, then runs what is still queued while the fixture is up.
    primary.reset();
    drain();
}

}  // namespace
