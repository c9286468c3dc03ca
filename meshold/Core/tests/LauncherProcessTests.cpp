// meshold under the launcher with its privileged helper, as the platform drives it: the launch
// event its job subscribes to (a post of the system's I/O throttle notification) and an edit of
// the managed settings override.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "kestros/device/System.h"
#include "kestros/notify/Notify.h"
#include "kestros/notify/SocketBroker.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/ProcessHarness.h"
#include "meshold/Core/tests/MesholdProcessFixture.h"

using kestros::plist::Value;
namespace notify = kestros::notify;

namespace {

using namespace meshold::testing;

class MesholdLauncherTest : public MesholdUnderLauncherTest {
protected:
    MesholdLauncherTest()
        : MesholdUnderLauncherTest(Value::dictionary({{"pipenel_idle_seconds", Value(int64_t(10))}})) {}
    static int64_t throttled() {
        auto v = kestros::device::kernelInteger("kern.ipc.io_policy.throttled");
        return v.ok() ? *v : -1;
    }
};

TEST_F(MesholdLauncherTest, TheThrottleNotificationSetsTheKernelValue) {
    ASSERT_TRUE(eventually([] { return state("com.quillon.meshold.started") == 1; })) << harness.output(kDaemon);
    EXPECT_EQ(throttled(), 0);

    int token = notify::NOTIFY_TOKEN_INVALID;
    ASSERT_EQ(notify::notify_register_check("com.quillon.system.io_throttle", &token), notify::NOTIFY_STATUS_OK);
    // The low bit of the state is the throttling wanted.
    notify::notify_set_state(token, 3);
    notify::notify_post("com.quillon.system.io_throttle");
    EXPECT_TRUE(eventually([] { return throttled() == 1; })) << harness.output(kDaemon);

    notify::notify_set_state(token, 2);
    notify::notify_post("com.quillon.system.io_throttle");
    EXPECT_TRUE(eventually([] { return throttled() == 0; })) << harness.output(kDaemon);
    notify::notify_cancel(token);
}

TEST_F(MesholdLauncherTest, AnEditOfTheManagedOverridePublishesItsValues) {
    ASSERT_TRUE(eventually([] { return state("com.quillon.meshold.started") == 1; })) << harness.output(kDaemon);
    ASSERT_TRUE(eventually([] { return state("com.quillon.meshold.settings") != 0; }));
    uint64_t first = state("com.quillon.meshold.settings");

    writeSettings("/Library/Managed Preferences/mobile/com.quillon.meshold.plist",
                  Value::dictionary({{"pipenel_idle_seconds", Value(int64_t(45))}}));
    ASSERT_TRUE(eventually([&] { return state("com.quillon.meshold.settings") != first; })) << harness.output(kDaemon);

    // The managed value wins over the local one in what the daemon holds.
    kill(harness.pid(kDaemon), SIGIO);
    ASSERT_TRUE(harness.waitForOutput(kDaemon, "-- End --")) << harness.output(kDaemon);
    std::string out = harness.output(kDaemon);
    EXPECT_NE(out.find("pipenel_idle_seconds : (LongLong) 45"), std::string::npos) << out;
    EXPECT_EQ(out.find("pipenel_idle_seconds : (LongLong) 10"), std::string::npos) << out;
}

}  // namespace
