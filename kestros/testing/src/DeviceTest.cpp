#include "kestros/testing/DeviceTest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>

#include "kestros/base/Singleton.h"
#include "kestros/dispatch/MainQueue.h"
#include "kestros/dispatch/Scheduler.h"
#include "kestros/launch/RootInstall.h"
#include "kestros/root/Root.h"

namespace kestros::testing {

namespace {
// The running test's root, for the death tests' children it starts.
constexpr const char* kRootVariable = "KESTROS_DEVICE_TEST_ROOT";
}  // namespace

std::filesystem::path testRootsFolder() {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path temp = fs::temp_directory_path(ec);
    struct stat self {}, there {};
    if (!ec && ::stat("/proc/self/exe", &self) == 0 && ::stat(temp.c_str(), &there) == 0 && self.st_dev == there.st_dev)
        return temp;
    const fs::path beside = fs::read_symlink("/proc/self/exe", ec).parent_path() / "test-roots";
    fs::create_directories(beside, ec);
    return ec ? temp : beside;
}

std::string installSelf(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return "cannot name this test program: " + ec.message();
    // A build that replaced the file since this program started leaves the kernel naming it so;
    // a file no folder holds any more cannot be linked, and the program then has no entitlements.
    constexpr std::string_view gone = " (deleted)";
    const bool deleted = self.native().ends_with(gone);
    if (deleted) self = self.native().substr(0, self.native().size() - gone.size());
    const fs::path to = root / fs::path(launch::deviceProgramPath(self.filename().string())).relative_path();
    struct stat running {}, placed {};
    if (::stat("/proc/self/exe", &running) != 0) return "cannot look at this test program: " + std::string(std::strerror(errno));
    if (::lstat(to.c_str(), &placed) == 0) {
        if (placed.st_dev == running.st_dev && placed.st_ino == running.st_ino) return {};
        fs::remove(to, ec);
    }
    fs::create_directories(to.parent_path(), ec);
    // Through the kernel's link to the running file itself.
    if (::linkat(AT_FDCWD, "/proc/self/exe", AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) == 0) return {};
    const int err = errno;
    if (deleted) return {};
    if (err == EXDEV)
        return "the device root " + root.string() + " is on another file system than this test program (" +
               self.string() + "): it cannot hold this program as installed";
    return "cannot put this test program at " + to.string() + ": " + std::strerror(err);
}

void DeviceTest::SetUp() {
    // A test that starts over within itself calls SetUp again: its earlier root goes first.
    if (ownsRoot_) {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    // A death test's child started afresh ("threadsafe") runs the test again from its start and
    // dies without its fixture's destructor: it gets a fresh root inside the root of the test
    // that started it, which that test removes.
    const char* parentRoot = std::getenv(kRootVariable);
    const bool deathTestChild = !GTEST_FLAG_GET(internal_run_death_test).empty() && parentRoot && *parentRoot;
    std::string tmpl = deathTestChild ? (std::filesystem::path(parentRoot) / "death-test-XXXXXX").string()
                                      : (testRootsFolder() / "kestros-test-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) FAIL() << "cannot create a temporary device root";
    root_ = tmpl;
    ownsRoot_ = !deathTestChild;
    root::setRoot(root_);
    if (auto why = installSelf(root_); !why.empty()) FAIL() << why;
    clock_ = std::make_shared<time::ManualClock>();
    time::setClock(clock_);
    previousPolicy_ = setAssertionPolicy(AssertionPolicy::Throw);
    dispatch::setTestMode(true);
    dispatch::mainqueue::setMainThreadToCurrent();
    dispatch::useManualScheduler();
    logs_ = log::CaptureSink::install();
    // With no worker thread running that might read the environment.
    if (ownsRoot_) ::setenv(kRootVariable, root_.c_str(), 1);
}

void DeviceTest::TearDown() {
    // Stop worker threads first so that nothing runs while state is reset.
    dispatch::useManualScheduler();
    if (logs_) logs_->uninstall();
    resetSingletonsForTests();
    dispatch::resetForTests();
}

DeviceTest::~DeviceTest() {
    if (root_.empty()) {
        restoreEnvironment();
        return;
    }
    // The derived fixture's members are gone: drop what their destructors posted or re-created,
    // with no thread running, before worker threads come back for the next test.
    dispatch::useManualScheduler();
    resetSingletonsForTests();
    dispatch::resetForTests();
    // With no worker thread running that might read the environment. What the test set goes
    // back first, so that a root it named again (its own) is then removed with the root.
    restoreEnvironment();
    if (ownsRoot_) ::unsetenv(kRootVariable);
    dispatch::useThreads();
    dispatch::setTestMode(false);
    setAssertionPolicy(previousPolicy_);
    time::setClock(nullptr);
    if (ownsRoot_) {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    root::setRoot({});
}

void DeviceTest::setEnvironment(const std::string& name, const std::string& value) {
    if (!dispatch::isManualScheduler()) {
        ADD_FAILURE() << "setEnvironment(" << name << ") while worker threads run; set it before they start";
        return;
    }
    const bool saved = std::any_of(savedEnvironment_.begin(), savedEnvironment_.end(),
                                   [&](const auto& s) { return s.first == name; });
    if (!saved) {
        const char* had = std::getenv(name.c_str());
        savedEnvironment_.emplace_back(name, had ? std::optional<std::string>(had) : std::nullopt);
    }
    ::setenv(name.c_str(), value.c_str(), 1);
}

void DeviceTest::restoreEnvironment() {
    for (const auto& [name, value] : savedEnvironment_) {
        if (value) ::setenv(name.c_str(), value->c_str(), 1);
        else ::unsetenv(name.c_str());
    }
    savedEnvironment_.clear();
}

size_t DeviceTest::drain() { return dispatch::drain(); }

void DeviceTest::advance(time::Duration d) { dispatch::advance(d); }

void ThreadedDeviceTest::SetUp() {
    DeviceTest::SetUp();
    if (!HasFatalFailure()) beforeThreads();
    dispatch::useThreads();
}

void ThreadedDeviceTest::TearDown() { DeviceTest::TearDown(); }

}  // namespace kestros::testing
