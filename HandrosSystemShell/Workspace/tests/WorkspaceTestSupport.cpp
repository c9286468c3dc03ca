/*
 * Builds the test device in layers and drives it. The base fixture comes up first, fake bundles
 * are written below the test root, and startShell then creates the application object and takes
 * the shared workspace. The helpers that start work finish with drain(), so what they queued has
 * run before a test checks it. Child processes are real unless simulation is asked for, so waits
 * on them use real time with a bound.
 */
#include "WorkspaceTestSupport.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "kestros/root/Root.h"
#include "kestros/scene/ProcessManager.h"

namespace fs = std::filesystem;

void WorkspaceTest::SetUp() {
    kestros::testing::DeviceTest::SetUp();
    HDRSHLWorkspace::setFinishedBoot(true);
}

void WorkspaceTest::TearDown() {
    // The workspace goes before the shell object, and both before the base fixture takes down the
    // device they run on.
    workspace.reset();
    shell.reset();
    kestros::testing::DeviceTest::TearDown();
}

void WorkspaceTest::installApp(const std::string& id, bool user, const std::string& extraInfo, const std::string& name) {
    fs::path dir = user ? kestros::root::path("/var/containers/Bundle/Application/" + id + "/App.app")
                        : kestros::root::path("/Applications/" + id + ".app");
    fs::create_directories(dir);
    std::ofstream(dir / "Info.plist") << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
                                      << "<key>CFBundleIdentifier</key><string>" << id << "</string>"
                                      << "<key>CFBundleDisplayName</key><string>" << (name.empty() ? id : name) << "</string>"
                                      << "<key>CFBundleExecutable</key><string>FakeApp</string>" << extraInfo
                                      << "</dict></plist>";
    std::error_code ec;
    // With the error code a failed link does not throw, for instance when the same id is installed
    // twice and the link is already there.
    fs::create_symlink(KESTROS_FAKEAPP_PATH, dir / "FakeApp", ec);
}

void WorkspaceTest::startShell(bool simulated) {
    kestros::scene::ProcessManager::sharedInstance().setSimulated(simulated);
    shell = std::make_shared<TestShellApplication>();
    HDRSHLUIApplication::preScenardInitializationHook();
    shell->systemAppDidFinishLaunching();
    workspace = HDRSHLMainWorkspace::sharedInstance();
    drain();
}

HDRSHLApplicationPtr WorkspaceTest::app(const std::string& id) {
    return HDRSHLApplicationsManager::sharedInstance().applicationWithBundleIdentifier(id);
}

void WorkspaceTest::waitForExits(size_t count) {
    // Real child processes: a fully loaded sanitizer run can take many seconds to reap them.
    ASSERT_TRUE(kestros::scene::ProcessManager::sharedInstance().waitForExits(count, std::chrono::seconds(60)));
    drain();
}

int64_t WorkspaceTest::activate(const HDRSHLApplicationPtr& a) {
    // The result may come after this returns (a stuck transaction): it must not write to this frame.
    auto code = std::make_shared<int64_t>(-1);
    workspace->activateApplicationWithResult(a, [code](int64_t c) { *code = c; });
    drain();
    // Still -1 when the transaction has not ended by now, as with held scene commits.
    return *code;
}

bool waitForProcessState(int pid, char want) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        std::string all((std::istreambuf_iterator<char>(in)), {});
        // The program name stands in parentheses and may itself hold ')', so the last one counts:
        // in "12 (a) b) T 1" the state is two characters after it.
        auto close = all.rfind(')');
        if (close != std::string::npos && close + 2 < all.size() && all[close + 2] == want) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}
