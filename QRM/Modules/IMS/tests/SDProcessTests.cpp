// The daemon's system determination and the stand-in IMS agent as two programs under the
// launcher: what the agent records is read through its control service, as any other process
// would read it.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "kestros/plist/Value.h"
#include "kestros/qpc/Api.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/ProcessHarness.h"
#include "kestros/testing/RecordingClient.h"

namespace {

using namespace std::chrono_literals;
namespace q = kestros::qpc;

constexpr const char* kDaemon = "com.quillon.telvane";
constexpr const char* kAgent = "com.quillon.telephony.imsagent";
constexpr const char* kControl = "com.quillon.telephony.imsagent.control";
constexpr auto kWait = 20s;

class SDProcessTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        auto agent = kestros::testing::ProcessHarness::jobFromTemplate("QRM/jobs/com.quillon.telephony.imsagent.plist",
                                                                       FAKE_IMS_AGENT_BINARY);
        ASSERT_TRUE(agent.ok());
        ASSERT_TRUE(harness_.install(*agent).ok());
        // The daemon runs its copy installed in the root, as on a device.
        ASSERT_TRUE(kestros::testing::installProgram(TELVANE_BINARY));
        auto daemon = kestros::testing::ProcessHarness::jobFromTemplate("Telvane/jobs/com.quillon.telvane.plist", TELVANE_BINARY);
        ASSERT_TRUE(daemon.ok());
        ASSERT_TRUE(harness_.install(*daemon).ok());
    }
    void TearDown() override {
        harness_.stop(kDaemon);
        harness_.stop(kAgent);
        ThreadedDeviceTest::TearDown();
    }
    // The requests the running agent has recorded, names only; empty when it does not answer.
    static std::vector<std::string> agentRequests() {
        kestros::testing::RecordingClient control(kControl);
        auto command = q::qpc_dictionary_create();
        q::qpc_dictionary_set_string(command, "kCommand", "kRequests");
        q::qpc_object_t reply = control.sendSync(command);
        std::vector<std::string> names;
        if (reply && q::qpc_get_type(reply) == q::QPC_TYPE_DICTIONARY)
            if (q::qpc_object_t list = q::qpc_dictionary_get_value(reply, "kRequests"); list && q::qpc_get_type(list) == q::QPC_TYPE_ARRAY)
                for (size_t i = 0; i < q::qpc_array_get_count(list); ++i) {
                    q::qpc_object_t r = q::qpc_array_get_value(list, i);
                    const char* name = r ? q::qpc_dictionary_get_string(r, "request") : nullptr;
                    std::string entry = name ? name : "";
                    if (entry == "kSubscribeForNotification")
                        entry += ":" + std::to_string(q::qpc_dictionary_get_int64(r, "kEventKey"));
                    names.push_back(entry);
                }
        return names;
    }
    static bool holds(const std::vector<std::string>& names, const std::string& name) {
        for (const auto& n : names)
            if (n == name) return true;
        return false;
    }
    // Bounded: the daemon reaches the agent on its own schedule.
    static bool waitForRegistration() {
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        while (std::chrono::steady_clock::now() < deadline) {
            auto names = agentRequests();
            if (holds(names, "kRegistration") && holds(names, "kSubscribeForNotification:11") &&
                holds(names, "kSubscribeForNotification:12"))
                return true;
            std::this_thread::sleep_for(50ms);  // polls another process
        }
        return false;
    }
    kestros::testing::ProcessHarness harness_;
};

TEST_F(SDProcessTest, TheDaemonRegistersWithTheAgentAgainAfterItRestartsAndStopsCleanly) {
    ASSERT_TRUE(harness_.start().ok());
    ASSERT_TRUE(harness_.waitForOutput(kDaemon, "Model Mask is 1040200")) << harness_.output(kDaemon);
    ASSERT_TRUE(waitForRegistration()) << "the daemon registers and subscribes at start\n" << harness_.output(kDaemon);

    // Stopped and started as `kestrosctl launch` does it; a new agent has nothing recorded, so
    // what it then holds came from the daemon after the agent's start notification.
    const int before = harness_.pid(kAgent);
    ASSERT_GE(harness_.stop(kAgent), 0);
    ASSERT_TRUE(harness_.launcher().startJob(kAgent).ok());
    ASSERT_NE(harness_.pid(kAgent), 0);
    ASSERT_NE(harness_.pid(kAgent), before);
    EXPECT_TRUE(waitForRegistration()) << "a restarted agent is registered with again\n" << harness_.output(kDaemon);

    EXPECT_EQ(harness_.stop(kDaemon), 0) << harness_.output(kDaemon);
}

}  // namespace
