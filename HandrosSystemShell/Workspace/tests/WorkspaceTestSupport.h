#pragma once

// A device with installed test applications (their executable is kestros-fakeapp), the shell's
// application object and its workspace, on the manual clock and scheduler.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "HandrosSystemShell/Workspace/HDRSHLApplicationsManager.h"
#include "HandrosSystemShell/Workspace/HDRSHLUIApplication.h"
#include "HandrosSystemShell/Workspace/HDRSHLWorkspace.h"
#include "kestros/testing/DeviceTest.h"

// The shell's application object as the tests need it: setup and lock answers are switches.
class TestShellApplication : public HDRSHLUIApplication {
public:
    bool hasSetupAppValue = false;
    bool inSetupMode = false;
    std::string setupID;
    bool passcodeLocked = false;
    bool lockScreen = false;
    bool hasSetupApp() override { return hasSetupAppValue; }
    std::string setupApplicationBundleID() override { return setupID; }
    bool isInSetupMode() override { return inSetupMode; }
    bool isPasscodeLockedOrBlocked() override { return passcodeLocked; }
    bool hasLockScreen() override { return lockScreen; }
};

class WorkspaceTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes an application bundle; user applications live in the containers folder.
    void installApp(const std::string& bundleIdentifier, bool user = false, const std::string& extraInfo = "",
                    const std::string& name = "");
    // Starts the shell layer (application object, applications manager, workspace).
    void startShell(bool simulatedProcesses = false);
    HDRSHLApplicationPtr app(const std::string& bundleIdentifier);
    // Waits (bounded) for the real child processes to have exited count times in all, then drains.
    void waitForExits(size_t count);
    // Activates in front and runs the transaction to its end; answers the result code.
    int64_t activate(const HDRSHLApplicationPtr& app);

    std::shared_ptr<TestShellApplication> shell;
    std::shared_ptr<HDRSHLWorkspace> workspace;
};

// The state letter of /proc/<pid>/stat ('T' when stopped), waited for with a bound.
bool waitForProcessState(int pid, char state);
