// The in-process usage-budget service and the connection library's agent hooks.

#include <gtest/gtest.h>

#include "kestros/net/ConnectionPath.h"
#include "kestros/net/NetworkAgent.h"
#include "kestros/net/UsageBudget.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::net {
namespace {

class UsageBudgetTest : public kestros::testing::DeviceTest {
protected:
    void TearDown() override {
        brl::resetForTests();
        DeviceTest::TearDown();
    }
    BRLSession session{9};
};

TEST_F(UsageBudgetTest, QuestionsAreAdmittedOnTheServiceQueueUnlessHeldThenAnsweredInOrder) {
    auto attribute = session.attributeForName("com.quillon.sample.attribute", 2, nullptr);
    ASSERT_TRUE(attribute);
    std::vector<int32_t> responses;
    auto record = [&](int32_t response, const plist::Value&) { responses.push_back(response); };
    ASSERT_TRUE(attribute->admissionCheckOfValue(plist::Value("a"), 0, plist::Value::dictionary({}), nullptr, record));
    EXPECT_TRUE(responses.empty());  // never on the caller's stack
    drain();
    EXPECT_EQ(responses, std::vector<int32_t>{1});

    brl::holdAnswers(true);
    attribute->admissionCheckOfValue(plist::Value("b"), 0, plist::Value(), nullptr, record);
    attribute->admissionCheckOfValue(plist::Value("c"), 0, plist::Value(), nullptr, record);
    drain();
    EXPECT_EQ(brl::waitingQuestions(), 2u);
    EXPECT_TRUE(brl::answerNext(2, plist::Value()));
    EXPECT_TRUE(brl::answerNext(3, plist::Value()));
    EXPECT_FALSE(brl::answerNext(1, plist::Value()));
    drain();
    EXPECT_EQ(responses, (std::vector<int32_t>{1, 2, 3}));
    ASSERT_EQ(brl::questionsAsked().size(), 3u);
    EXPECT_EQ(brl::questionsAsked()[2].value.stringValue(), "c");
}

TEST_F(UsageBudgetTest, RefusalsAndAvailabilityWaits) {
    auto attribute = session.attributeForName("com.quillon.sample.attribute", 2, nullptr);
    std::string error;
    brl::refuseNextAdmissionCheck("busy");
    EXPECT_FALSE(attribute->admissionCheckOfValue(plist::Value("a"), 0, plist::Value(), &error, nullptr));
    EXPECT_EQ(error, "busy");
    brl::refuseNextAvailabilityWait("none");
    EXPECT_FALSE(attribute->setResourceAvailabilityBlockWithError(&error, nullptr));
    EXPECT_EQ(error, "none");
    int heard = 0;
    ASSERT_TRUE(attribute->setResourceAvailabilityBlockWithError(nullptr, [&](const plist::Value&) { ++heard; }));
    brl::signalResourcesAvailable(plist::Value());
    brl::signalResourcesAvailable(plist::Value());
    drain();
    EXPECT_EQ(heard, 1);  // a wait is answered once
}

TEST_F(UsageBudgetTest, TicketsRebuildTheirAttributeOrSayWhyNot) {
    auto ticket = BRLSession::representation("com.quillon.sample.attribute", 2, plist::Value("v"),
                                             plist::Value::dictionary({{"k", plist::Value(1)}}));
    ASSERT_TRUE(ticket.get(kBRLAttributeReanimatedInstanceKey));
    std::string error;
    auto back = session.attributeFromRepresentation(ticket, &error);
    ASSERT_TRUE(back);
    ASSERT_TRUE(back->attributeForKey(kBRLAttributeReanimatedInstanceKey));
    EXPECT_EQ(back->attributeForKey(kBRLAttributeReanimatedInstanceKey)->name(), "com.quillon.sample.attribute");
    EXPECT_EQ(back->attributeForKey(kBRLAttributeReanimatedValueKey), nullptr);
    EXPECT_EQ(back->valueForKey(kBRLAttributeReanimatedValueKey).stringValue(), "v");
    EXPECT_EQ(back->valueForKey(kBRLAttributeReanimatedOptionKey).getInt("k"), 1);

    // Value and options may be missing; options that are no dictionary are left out.
    const auto instance = plist::Value::dictionary({{"name", plist::Value("com.quillon.sample.attribute")},
                                                    {"type", plist::Value(2)}});
    auto bare = session.attributeFromRepresentation(
        plist::Value::dictionary({{kBRLAttributeReanimatedInstanceKey, instance},
                                  {kBRLAttributeReanimatedOptionKey, plist::Value("loud")}}),
        &error);
    ASSERT_TRUE(bare);
    EXPECT_TRUE(bare->valueForKey(kBRLAttributeReanimatedValueKey).isNull());
    EXPECT_TRUE(bare->valueForKey(kBRLAttributeReanimatedOptionKey).isNull());

    const plist::Value bad[] = {
        plist::Value("text"),
        // The attribute's fields at the top, not under the instance key.
        plist::Value::dictionary({{"name", plist::Value("x")}, {"type", plist::Value(2)}}),
        plist::Value::dictionary({{kBRLAttributeReanimatedInstanceKey, plist::Value("x")}}),
        plist::Value::dictionary(
            {{kBRLAttributeReanimatedInstanceKey, plist::Value::dictionary({{"type", plist::Value(2)}})}}),
        plist::Value::dictionary(
            {{kBRLAttributeReanimatedInstanceKey, plist::Value::dictionary({{"name", plist::Value("x")}})}}),
    };
    for (const auto& b : bad) {
        error.clear();
        EXPECT_FALSE(session.attributeFromRepresentation(b, &error));
        EXPECT_FALSE(error.empty());
    }
}

TEST_F(UsageBudgetTest, TheAgentHooksAnswerWithoutAHelperAndThroughOneWhenRegistered) {
    auto path = nw_path_create(nw_parameters_create());
    const UUID agent = UUID::random();
    EXPECT_FALSE(nw_path_trigger_agent_with_helper(path, agent));
    std::vector<UUID> asked;
    nw_path_register_helper_trigger_agent_block([&](const nw_path_t&, const UUID& u) {
        asked.push_back(u);
        return true;
    });
    EXPECT_TRUE(nw_path_trigger_agent_with_helper(path, agent));
    EXPECT_EQ(asked, std::vector<UUID>{agent});

    EXPECT_TRUE(nw_network_agent_copy_dictionary(&agent).isNull());  // the stack knows no such agent
    nw_network_agent_register_get_block([](const UUID* u) {
        return u ? plist::Value::dictionary({{"uuid", u->string()}}) : plist::Value();
    });
    EXPECT_EQ(nw_network_agent_copy_dictionary(&agent).getString("uuid"), agent.string());
    nw_network_agent_register_get_block(nullptr);
    EXPECT_TRUE(nw_network_agent_copy_dictionary(&agent).isNull());
}

}  // namespace
}  // namespace kestros::net
