#include "kestros/testing/DeviceTest.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>

#include "kestros/base/Singleton.h"
#include "kestros/dispatch/MainQueue.h"
#include "kestros/dispatch/Scheduler.h"
#include "kestros/root/Root.h"

namespace kestros::testing {

namespace {
// The running test's root, for the death tests' children it starts.
constexpr const char* kRootVariable = "KESTROS_DEVICE_TEST_ROOT";
}  // namespace

void trustProgramsByName(const std::filesystem::path& root) {
    const auto folder = root / "System/Library/Kestros/Entitlements";
    std::filesystem::create_directories(folder);
    std::ofstream{folder / ".by-name"};
    std::filesystem::permissions(folder / ".by-name", std::filesystem::perms(0644));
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
                                      : (std::filesystem::temp_directory_path() / "kestros-test-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) FAIL() << "cannot create a temporary device root";
    root_ = tmpl;
    ownsRoot_ = !deathTestChild;
    root::setRoot(root_);
    trustProgramsByName(root_);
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
