#include "kestros/testing/DeviceTest.h"

#include <cstdlib>
#include <fstream>
#include <string>

#include "kestros/base/Singleton.h"
#include "kestros/dispatch/MainQueue.h"
#include "kestros/dispatch/Scheduler.h"
#include "kestros/root/Root.h"

namespace kestros::testing {

void trustProgramsByName(const std::filesystem::path& root) {
    const auto folder = root / "System/Library/Kestros/Entitlements";
    std::filesystem::create_directories(folder);
    std::ofstream{folder / ".by-name"};
    std::filesystem::permissions(folder / ".by-name", std::filesystem::perms(0644));
}

void DeviceTest::SetUp() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kestros-test-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) FAIL() << "cannot create a temporary device root";
    root_ = tmpl;
    root::setRoot(root_);
    trustProgramsByName(root_);
    clock_ = std::make_shared<time::ManualClock>();
    time::setClock(clock_);
    previousPolicy_ = setAssertionPolicy(AssertionPolicy::Throw);
    dispatch::setTestMode(true);
    dispatch::mainqueue::setMainThreadToCurrent();
    dispatch::useManualScheduler();
    logs_ = log::CaptureSink::install();
}

void DeviceTest::TearDown() {
    // Stop worker threads first so that nothing runs while state is reset.
    dispatch::useManualScheduler();
    if (logs_) logs_->uninstall();
    resetSingletonsForTests();
    dispatch::resetForTests();
}

DeviceTest::~DeviceTest() {
    if (root_.empty()) return;
    // The derived fixture's members are gone: drop what their destructors posted or re-created,
    // with no thread running, before worker threads come back for the next test.
    dispatch::useManualScheduler();
    resetSingletonsForTests();
    dispatch::resetForTests();
    dispatch::useThreads();
    dispatch::setTestMode(false);
    setAssertionPolicy(previousPolicy_);
    time::setClock(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
    root::setRoot({});
}

size_t DeviceTest::drain() { return dispatch::drain(); }

void DeviceTest::advance(time::Duration d) { dispatch::advance(d); }

void ThreadedDeviceTest::SetUp() {
    DeviceTest::SetUp();
    dispatch::useThreads();
}

void ThreadedDeviceTest::TearDown() { DeviceTest::TearDown(); }

}  // namespace kestros::testing
