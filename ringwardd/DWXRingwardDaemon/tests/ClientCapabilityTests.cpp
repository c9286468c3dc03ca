// The two capability gates of the daemon's services: run-or-refuse with its logged reason, and
// the client filter for events.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "kestros/dwx/DWXLogging.h"
#include "kestros/testing/DeviceTest.h"
#include "ringwardd/DWXRingwardDaemon/RWDClient.h"

namespace {

// A client holding exactly the capabilities it is given.
struct GrantedClient : RWDClient {
    // The base class is given a throwaway object to represent the client; the tests depend only on
    // the granted set.
    explicit GrantedClient(std::set<std::string> granted)
        : RWDClient(std::make_shared<int>(0)), granted_(std::move(granted)) {}
    bool isEntitledForCapability(const std::string& c) const override { return granted_.count(c) > 0; }
    const char* className() const override { return "GrantedClient"; }
    std::set<std::string> granted_;
};

class ClientCapabilityTest : public kestros::testing::DeviceTest {
protected:
    // Which log types are on is a process-wide setting that the table below changes, so it is put
    // back here.
    void TearDown() override {
        DWXLogging::resetForTests();
        DeviceTest::TearDown();
    }
};

// Exactly one callback must run per check. A refusal is logged only when both category and
// function are given: leaving out either one suppresses the system log's line as well as the
// category's.
TEST_F(ClientCapabilityTest, RunsOneOfTheTwoCallbacksAndLogsARefusalOnlyWhenItCanNameIt) {
    auto client = std::make_shared<GrantedClient>(std::set<std::string>{"access-calls"});
    struct Case {
        const char* name;
        const char* capability;
        const char* category;
        const char* function;
        bool phoneLogging;
        const char* ran;     // "allowed" or "refused"
        size_t refusalLines; // the system log's line plus, with "Phone" on, the category's
    };
    const Case cases[] = {
        {"entitled", "access-calls", "Test", "-[X y]", true, "allowed", 0},
        {"refused", "modify-calls", "Test", "-[X y]", true, "refused", 2},
        {"refused, Phone logging off", "modify-calls", "Test", "-[X y]", false, "refused", 1},
        {"refused without category", "modify-calls", nullptr, "-[X y]", true, "refused", 0},
        {"refused without name", "modify-calls", "Test", nullptr, true, "refused", 0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        DWXLogging::setShouldLogType("Phone", k.phoneLogging);
        // The lines are counted per row, so those of the row before must be gone.
        logs().clear();
        std::string ran;
        // Both callbacks append to the same string, so running both, or one of them twice, would
        // give something like "allowedrefused" and fail the comparison.
        RWDPerformIfClientHasCapability(
            client, k.capability, [&] { ran += "allowed"; }, [&] { ran += "refused"; }, k.category, k.function);
        EXPECT_EQ(ran, k.ran);
        EXPECT_EQ(logs().count(std::string("Entitlement check: In -[X y], client <GrantedClient: ")), k.refusalLines);
        if (k.refusalLines) {
            EXPECT_TRUE(logs().contains("lacks capability 'modify-calls'"));
        }
        if (k.refusalLines == 2) {
            EXPECT_TRUE(logs().contains("[RWD:Test] Entitlement check: In -[X y]"));
        }
    }
    // Either callback may be absent.
    RWDPerformIfClientHasCapability(client, "modify-calls", nullptr, nullptr, nullptr, nullptr);
    RWDPerformIfClientHasCapability(client, "access-calls", nullptr, nullptr, nullptr, nullptr);
}

TEST_F(ClientCapabilityTest, FilterPassesEntitledClientsAndEveryClientWithoutACapability) {
    GrantedClient some({"access-calls"});
    GrantedClient none({});
    // The filter is a predicate that keeps its capability and is applied to clients later. With no
    // capability given it lets through even a client that holds nothing.
    auto accessCalls = RWDClientFilterForCapability(std::string("access-calls"));
    EXPECT_TRUE(accessCalls(some));
    EXPECT_FALSE(accessCalls(none));
    auto anyone = RWDClientFilterForCapability(std::nullopt);
    EXPECT_TRUE(anyone(some));
    EXPECT_TRUE(anyone(none));
}

}  // namespace
