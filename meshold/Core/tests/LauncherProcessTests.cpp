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

namespace fs = std::filesystem;
using kestros::plist::Value;
namespace notify = kestros::notify;

namespace {

constexpr const char* kDaemon = "com.quillon.meshold";
constexpr const char* kHelper = "com.quillon.meshold_privileged";

class MesholdLauncherTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        fs::path entitlements = kestros::root::path("/System/Library/Kestros/Entitlements/meshold.plist");
        fs::create_directories(entitlements.parent_path());
        ASSERT_TRUE(kestros::plist::writeFile(
            entitlements, Value::dictionary({{"com.quillon.meshold_privileged.client", Value(true)}}),
            kestros::plist::Format::Xml));
        writeSettings("/Library/Preferences/com.quillon.meshold.plist",
                      Value::dictionary({{"pipenel_idle_seconds", Value(int64_t(10))}}));
        ASSERT_TRUE(harness.installTemplates({{"meshold/jobs/com.quillon.meshold.plist", MESHOLD_BINARY},
                                              {"kestros/jobs/com.quillon.meshold_privileged.plist",
                                               MESHOLD_PRIVILEGED_BINARY}}));
        ASSERT_TRUE(harness.start());
        ASSERT_TRUE(notify::connectToSystemBroker());
    }
    void TearDown() override {
        if (HasFailure()) std::cerr << "--- meshold ---\n" << harness.output(kDaemon) << "\n";
        harness.stop(kDaemon);
        harness.stop(kHelper);
        for (const char* label : {kDaemon, kHelper}) {
            std::string out = harness.output(label);
            for (const char* report : {"Sanitizer", "runtime error:"})
                EXPECT_EQ(out.find(report), std::string::npos) << out;
        }
        ThreadedDeviceTest::TearDown();
    }
    static void writeSettings(const char* devicePath, const Value& settings) {
        fs::path file = kestros::root::path(devicePath);
        fs::create_directories(file.parent_path());
        ASSERT_TRUE(kestros::plist::writeFile(file, settings, kestros::plist::Format::Xml));
    }
    static uint64_t state(const char* name) {
        int token = notify::NOTIFY_TOKEN_INVALID;
        notify::notify_register_check(name, &token);
        uint64_t s = 0;
        notify::notify_get_state(token, &s);
        notify::notify_cancel(token);
        return s;
    }
    static int64_t throttled() {
        auto v = kestros::device::kernelInteger("kern.ipc.io_policy.throttled");
        return v.ok() ? *v : -1;
    }
    template <class F>
    static bool eventually(F&& f) {
        auto until = std::chrono::steady_clock::now() + kestros::testing::ProcessHarness::kWait;
        while (!f()) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }
    kestros::testing::ProcessHarness harness;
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
