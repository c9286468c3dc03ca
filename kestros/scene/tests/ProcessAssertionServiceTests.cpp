// The shell's process assertion service as an application speaks to it: the assertion is held on
// the client's own process (by its connection) in the shell's registry, which the scene manager
// reads before it suspends a process, and given back when the client lets go or goes away.
#include <gtest/gtest.h>
#include <unistd.h>

#include "kestros/plist/Serialization.h"
#include "kestros/qpc/Testing.h"
#include "kestros/scene/ProcessAssertion.h"
#include "kestros/scene/ProcessAssertionService.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::scene {
namespace {

class ProcessAssertionServiceTest : public testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        qpc::testing::useInProcessTransport(true);
        ASSERT_TRUE(ProcessAssertionService::startService().ok());
    }
    void TearDown() override {
        ProcessAssertionService::stopService();
        drain();
        DeviceTest::TearDown();
    }
    void nextClient(bool entitled, int pid = ::getpid()) {
        qpc::PeerIdentity id = qpc::testing::selfIdentity();
        id.pid = pid;
        id.entitlements = entitled ? plist::Value::dictionary({{kProcessAssertionServiceEntitlement, true}})
                                   : plist::Value::dictionary({});
        qpc::testing::setNextClientIdentity(id);
    }
    // What keeps the process running in the shell's eyes.
    uint32_t flagsHeldOnThisProcess() {
        uint32_t flags = 0;
        for (auto& a : ProcessAssertion::assertionsForProcess(::getpid())) flags |= a->flags();
        return flags;
    }
};

TEST_F(ProcessAssertionServiceTest, AnEntitledClientsAssertionIsHeldOnItsProcessUntilItLetsGo) {
    nextClient(true);
    auto suspend = RemoteProcessAssertion::create(1, 10004, "com.example.app");
    nextClient(true);
    auto throttle = RemoteProcessAssertion::create(42, 4, "com.example.app");
    drain();
    EXPECT_EQ(suspend->acquired(), std::optional<bool>(true));
    EXPECT_EQ(throttle->acquired(), std::optional<bool>(true));
    EXPECT_EQ(flagsHeldOnThisProcess(), 1u | 42u);
    EXPECT_EQ(ProcessAssertionService::heldAssertionCount(), 2u);
    auto held = ProcessAssertion::assertionsForProcess(::getpid());
    ASSERT_EQ(held.size(), 2u);
    EXPECT_EQ(held[0]->name(), "com.example.app");

    suspend->invalidate();
    drain();
    EXPECT_EQ(flagsHeldOnThisProcess(), 42u) << "only the suspension assertion was given back";
    // A client that goes away without a word gives its assertion back too.
    throttle.reset();
    drain();
    EXPECT_EQ(flagsHeldOnThisProcess(), 0u);
    EXPECT_EQ(ProcessAssertionService::heldAssertionCount(), 0u);
}

TEST_F(ProcessAssertionServiceTest, RefusedClientsHoldNothing) {
    // Not entitled.
    nextClient(false);
    auto refused = RemoteProcessAssertion::create(1, 10004, "com.example.app");
    drain();
    EXPECT_EQ(refused->acquired(), std::optional<bool>(false));
    // A process that is gone cannot be kept running.
    nextClient(true, 0x7ffffff0);
    auto gone = RemoteProcessAssertion::create(1, 10004, "com.example.app");
    drain();
    EXPECT_EQ(gone->acquired(), std::optional<bool>(false));
    // No service: not held, and said so.
    auto none = RemoteProcessAssertion::create(1, 10004, "com.example.app", "com.example.no-such-service");
    drain();
    EXPECT_EQ(none->acquired(), std::optional<bool>(false));
    EXPECT_EQ(flagsHeldOnThisProcess(), 0u);
}

TEST_F(ProcessAssertionServiceTest, RequestsAreReadStrictly) {
    struct Case {
        const char* json;
        bool ok;
    };
    const Case cases[] = {
        {R"({"request":"acquire","flags":1,"reason":10004,"name":"com.example.app"})", true},
        {R"({"request":"acquire","flags":4294967295,"reason":-1,"name":"x"})", true},
        {R"({"request":"acquire","flags":4294967296,"reason":4,"name":"x"})", false},
        {R"({"request":"acquire","flags":-1,"reason":4,"name":"x"})", false},
        {R"({"request":"acquire","flags":1,"name":"x"})", false},
        {R"({"request":"acquire","flags":1,"reason":4,"name":""})", false},
        {R"({"request":"acquire","flags":"1","reason":4,"name":"x"})", false},
        {R"({"request":"release","flags":1,"reason":4,"name":"x"})", false},
        {R"([1])", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        auto value = plist::decodeJson(c.json);
        ASSERT_TRUE(value);
        EXPECT_EQ(bool(processAssertionRequestFromPlist(*value)), c.ok);
    }
    auto longName = plist::Value::dictionary({{"request", "acquire"}, {"flags", int64_t(1)}, {"reason", int64_t(1)},
                                              {"name", std::string(kMaxProcessAssertionNameBytes + 1, 'a')}});
    EXPECT_FALSE(processAssertionRequestFromPlist(longName));
}

}  // namespace
}  // namespace kestros::scene
