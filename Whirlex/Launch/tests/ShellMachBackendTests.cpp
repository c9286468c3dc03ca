// What the running shell's routine services read and change outside the routine tables: the
// workspace's battery figures and the scene server's external-accessory flag of a process.

#include <gtest/gtest.h>

#include "Whirlex/Launch/HDRSHLMediaController.h"
#include "Whirlex/Launch/WLXShellLayerBridge.h"
#include "Whirlex/MachServices/WLXMachServicesBackend.h"
#include "kestros/scene/ProcessManager.h"
#include "kestros/testing/DeviceTest.h"

#if WHIRLEX_HAS_SHELL_LAYER
#include "HandrosSystemShell/Workspace/HDRSHLWorkspace.h"
#endif

namespace whirlex {
namespace {

using namespace kestros;

// Checks that the backend from the shell layer bridge and the shell's own objects show the same
// state. One test writes through the backend and reads the process object; the others write to the
// media controller or the workspace and read through the backend. SetUp() switches the process
// manager to simulation before the backend is made, so the application process is created under
// simulation.
class ShellMachBackendTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        scene::ProcessManager::sharedInstance().setSimulated(true);
        backend_ = WLXShellLayerBridge::machBackend(nullptr);
    }
    std::shared_ptr<WLXMachServicesBackend> backend_;
};

TEST_F(ShellMachBackendTest, MarksTheProcessOfAnIdentifierAsConnectedToAnAccessory) {
    auto& pm = scene::ProcessManager::sharedInstance();
    auto p = pm.createApplicationProcess("com.x.accessory", {});
    ASSERT_TRUE(p);
    EXPECT_FALSE(p->hasExternalAccessoryConnection());
    // The backend is given only the pid, while the test holds the process object, so a change seen
    // on p shows that the lookup reached the same process.
    backend_->setProcessConnectedToExternalAccessory(p->pid(), true);
    EXPECT_TRUE(p->hasExternalAccessoryConnection());
    backend_->setProcessConnectedToExternalAccessory(p->pid(), false);
    EXPECT_FALSE(p->hasExternalAccessoryConnection());
    backend_->setProcessConnectedToExternalAccessory(p->pid() + 100000, true);  // no such process: nothing
}

TEST_F(ShellMachBackendTest, TheRingerStateIsTheOneTheShellPublishes) {
    auto media = HDRSHLMediaController::sharedInstance();
    media->setRingerMuted(true);
    drain();
    // The number is the reverse of the muted flag: muted reads as 0, not muted as 1. Both are read
    // after drain(), so a change published through a queue has arrived.
    EXPECT_EQ(backend_->ringerSwitchState(), 0);
    media->setRingerMuted(false);
    drain();
    EXPECT_EQ(backend_->ringerSwitchState(), 1);
}

#if WHIRLEX_HAS_SHELL_LAYER
TEST_F(ShellMachBackendTest, BatteryUsageTimesAreTheWorkspaces) {
    HDRSHLWorkspace::setHavePartiallyCharged(true);
    auto t = backend_->batteryUsageTimes();
    EXPECT_TRUE(t.chargedPartially);
    EXPECT_EQ(t.trusted, HDRSHLWorkspace::areUsageTimesTrusted());
    EXPECT_EQ(t.usageSeconds, HDRSHLWorkspace::getBatteryUsageTimeInSeconds());
    // Turning the flag back shows that it is read afresh on each call, and leaves the static state
    // false for later tests.
    HDRSHLWorkspace::setHavePartiallyCharged(false);
    EXPECT_FALSE(backend_->batteryUsageTimes().chargedPartially);
}
#endif

}  // namespace
}  // namespace whirlex
