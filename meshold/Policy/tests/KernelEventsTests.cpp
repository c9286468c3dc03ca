// The agent and policy managers on the daemon's own kernel-event watcher, fed by the kernel
// facade's injector: the subclasses they watch and the events' words as the kernel writes them.

#include <gtest/gtest.h>

#include "kestros/net/Kernel.h"
#include "kestros/testing/DeviceTest.h"
#include "meshold/Policy/NETAgentManager.h"
#include "meshold/Policy/NETPolicyManager.h"

namespace kernel = kestros::net::kernel;

namespace {

struct Agents : NETAgentManagerDelegate {
    void handleAgentChange(const std::shared_ptr<NETAgentChange>& change) override {
        changes.emplace_back(change->agentUUID(), change->changeType());
    }
    std::vector<std::pair<kestros::UUID, int32_t>> changes;
};

struct Policies : NETPolicyManagerDelegate {
    void handlePolicyChange() override { ++changes; }
    int changes = 0;
};

class PolicyKernelEventsTest : public kestros::testing::DeviceTest {};

TEST_F(PolicyKernelEventsTest, InjectedKernelEventsReachTheManagersOfTheirSubclass) {
    auto agents = std::make_shared<Agents>();
    auto policies = std::make_shared<Policies>();
    NETAgentManager::sharedAgentManager()->registerChangeHandler(agents);
    NETPolicyManager::sharedPolicyManager()->registerChangeHandler(policies);
    const kestros::UUID agent = kestros::UUID::random();
    const std::vector<uint8_t> data(agent.bytes().begin(), agent.bytes().end());

    kernel::injectEvent(kernel::kVendorPlatform, kernel::kClassNetwork, kernel::kSubclassNetworkAgent, 3, data);
    kernel::injectEvent(kernel::kVendorPlatform, kernel::kClassNetwork, kernel::kSubclassPolicy, 1, {0, 0, 0, 0});
    kernel::injectEvent(kernel::kVendorPlatform, kernel::kClassNetwork, kernel::kSubclassPolicy, 2, {0, 0, 0, 0});
    drain();
    ASSERT_EQ(agents->changes.size(), 1u);
    EXPECT_EQ(agents->changes[0].first, agent);
    EXPECT_EQ(agents->changes[0].second, kNETAgentChangeUpdated);
    EXPECT_EQ(policies->changes, 1);
}

}  // namespace
