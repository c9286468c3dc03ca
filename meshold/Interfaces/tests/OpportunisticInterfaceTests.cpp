#include <gtest/gtest.h>

#include "kestros/launch/CheckIn.h"
#include "meshold/Broker/tests/BrokerTestSupport.h"

using namespace brokertest;

namespace {

class OpportunisticInterfaceTest : public BrokerTest {
protected:
    void SetUp() override {
        BrokerTest::SetUp();
        en0 = neighbours::interface("en0");
        cell = neighbours::interface("pdp_ip0");
        neighbours::state().helperInUse = 2;
    }
    uint32_t en0 = 0;
    uint32_t cell = 0;
    std::vector<std::string> helperCalls() const {
        std::vector<std::string> out;
        for (const auto& c : neighbours::state().helperCalls) out.push_back(c.ifname + (c.disable ? " off" : " on"));
        return out;
    }
};

TEST_F(OpportunisticInterfaceTest, TwoClientsAskTheHelperTwiceToDisableAndOnceToEnable) {
    auto a = connect(4101).broker;
    auto b = connect(4102).broker;
    uint64_t inUse = 99;
    ASSERT_TRUE(opportunistic_interface_add(a, en0, true, &inUse));
    EXPECT_EQ(inUse, 2u);
    ASSERT_TRUE(opportunistic_interface_add(b, en0, true, &inUse));
    ASSERT_TRUE(opportunistic_interface_add(b, en0, true, &inUse)) << "listed once per client";
    EXPECT_EQ(a->transactionCount(), 1u);
    EXPECT_EQ(b->transactionCount(), 1u);
    ASSERT_TRUE(opportunistic_interface_add(a, en0, false, &inUse));
    EXPECT_EQ(inUse, 0u);
    EXPECT_TRUE(opportunistic_interface_in_use(en0));
    ASSERT_TRUE(opportunistic_interface_add(b, en0, false, nullptr));
    EXPECT_FALSE(opportunistic_interface_in_use(en0));
    EXPECT_FALSE(opportunistic_interface_in_use(0));
    EXPECT_EQ(helperCalls(), (std::vector<std::string>{"en0 off", "en0 off", "en0 off", "en0 on"}));
    EXPECT_EQ(a->transactionCount(), 0u);
    EXPECT_EQ(b->transactionCount(), 0u);
    EXPECT_EQ(neighbours::state().changes.size(), 4u) << "each switch re-evaluates connections";
    EXPECT_EQ(neighbours::state().changes[0], "opportunistic_interface_ioctl:57");
}

TEST_F(OpportunisticInterfaceTest, DroppingAClientThatIsNotListedChangesNothing) {
    auto a = connect(4101).broker;
    auto b = connect(4102).broker;
    ASSERT_TRUE(opportunistic_interface_add(a, en0, true, nullptr));
    EXPECT_TRUE(opportunistic_interface_add(b, en0, false, nullptr));
    EXPECT_TRUE(opportunistic_interface_add(b, cell, false, nullptr)) << "no record: nothing to do";
    opportunistic_interface_remove_client(b);
    EXPECT_TRUE(opportunistic_interface_in_use(en0));
    EXPECT_EQ(helperCalls(), std::vector<std::string>{"en0 off"});
}

TEST_F(OpportunisticInterfaceTest, AnUnknownInterfaceIsRefusedAndLeavesNoRecord) {
    auto a = connect(4101).broker;
    EXPECT_FALSE(opportunistic_interface_add(a, 999, true, nullptr));
    EXPECT_TRUE(logs().contains("invalid interface: 999"));
    EXPECT_FALSE(opportunistic_interface_in_use(0));
    EXPECT_EQ(a->transactionCount(), 0u);
    EXPECT_TRUE(helperCalls().empty());
}

TEST_F(OpportunisticInterfaceTest, AFailedSwitchDropsTheClientAndItsTransactions) {
    auto a = connect(4101).broker;
    const size_t before = kestros::launch::transactionCount();
    neighbours::state().helperResult = 1;
    uint64_t inUse = 5;
    EXPECT_FALSE(opportunistic_interface_add(a, en0, true, &inUse));
    EXPECT_EQ(inUse, 0u);
    EXPECT_TRUE(logs().contains("SIOCSIFOPPORTUNISTIC failed: [1] Operation not permitted"));
    EXPECT_EQ(a->transactionCount(), 0u) << "the client does not keep its session for a switch that failed";
    EXPECT_FALSE(opportunistic_interface_in_use(0));
    EXPECT_EQ(kestros::launch::transactionCount(), before) << "nor the daemon";
    EXPECT_EQ(helperCalls(), std::vector<std::string>{"en0 off"}) << "nothing to switch back";

    // A client that already holds the mode off keeps it when asking again fails.
    neighbours::state().helperResult = 0;
    ASSERT_TRUE(opportunistic_interface_add(a, en0, true, nullptr));
    neighbours::state().helperResult = 1;
    EXPECT_FALSE(opportunistic_interface_add(a, en0, true, nullptr));
    EXPECT_TRUE(opportunistic_interface_in_use(en0));
    EXPECT_EQ(a->transactionCount(), 1u);
}

TEST_F(OpportunisticInterfaceTest, TheDaemonKeepsATransactionWhileAnyInterfaceIsSwitched) {
    auto a = connect(4101).broker;
    const size_t before = kestros::launch::transactionCount();
    ASSERT_TRUE(opportunistic_interface_add(a, en0, true, nullptr));
    ASSERT_TRUE(opportunistic_interface_add(a, cell, true, nullptr));
    EXPECT_EQ(kestros::launch::transactionCount(), before + 1);
    EXPECT_TRUE(logs().contains("opportunistic_interface_add vproc_transaction_begin"));
    opportunistic_interface_restore_all();
    EXPECT_EQ(helperCalls(), (std::vector<std::string>{"en0 off", "pdp_ip0 off", "pdp_ip0 on", "en0 on"}));
    opportunistic_interface_remove_client(a);
    EXPECT_EQ(kestros::launch::transactionCount(), before);
    EXPECT_TRUE(logs().contains("opportunistic_interface_remove vproc_transaction_end"));
    EXPECT_EQ(a->transactionCount(), 0u);
}

}  // namespace
