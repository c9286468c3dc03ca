#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "kestros/base/Assert.h"
#include "kestros/log/Sink.h"
#include "kestros/time/Clock.h"

namespace kestros::testing {

// Puts this test program in the root as root install puts a program: a hard link to the very file
// it runs from, at its place there, so that its entry in the root's entitlement table counts for
// it and for the children it forks. A copy of it, or another program of its name, still gets
// nothing. Every DeviceTest root holds it; a test that lays out roots of its own calls this for
// them. The root must be on the build's file system (see testRootsFolder); the error says why not.
std::string installSelf(const std::filesystem::path& root);

// Where test roots go: the temporary folder, or, where that is another file system than this
// test program's (a memory-backed /tmp), a folder beside the program, so that installSelf can link.
std::filesystem::path testRootsFolder();

// Each test gets a fresh device root in a temporary folder, the manual clock installed as the
// process clock, the manual scheduler (no worker threads: queue work waits for drain()/advance()),
// assertions that throw, every system-log line captured, and on teardown every singleton reset,
// pending queue work discarded and the root removed.
//
// The scheduler stays manual from TearDown until the fixture itself is destroyed: the members of a
// derived fixture die after TearDown, and work their destructors post (a released group token, a
// cancelled connection) must not run on a worker against objects already gone. The destructor
// drops that work and whatever singletons those destructors brought back, then restores threads.
class DeviceTest : public ::testing::Test {
protected:
    ~DeviceTest() override;
    void SetUp() override;
    void TearDown() override;

    const std::filesystem::path& root() const { return root_; }
    time::ManualClock& clock() { return *clock_; }
    // The system-log lines written during this test.
    log::CaptureSink& logs() { return *logs_; }

    // Runs every queue until idle; returns the number of blocks run.
    size_t drain();
    // Moves the manual clock through every timer deadline within d, draining after each.
    void advance(time::Duration d);

    // A variable of this process's environment for the programs the test starts (KESTROS_ROOT
    // naming root(), a socket), set only while no worker thread runs: setenv may move the
    // environment under a thread reading it. In SetUp after DeviceTest::SetUp, or in a
    // ThreadedDeviceTest's beforeThreads(). The destructor, with no thread running, puts back
    // what each was.
    void setEnvironment(const std::string& name, const std::string& value);

private:
    void restoreEnvironment();

    std::filesystem::path root_;
    bool ownsRoot_ = false;
    // Each variable set, with what it was before the first set.
    std::vector<std::pair<std::string, std::optional<std::string>>> savedEnvironment_;
    std::shared_ptr<time::ManualClock> clock_;
    std::shared_ptr<log::CaptureSink> logs_;
    AssertionPolicy previousPolicy_ = AssertionPolicy::Abort;
};

// The same with real worker threads (the clock stays manual: timers fire when the test moves it).
// Bound every wait with a generous time-out.
class ThreadedDeviceTest : public DeviceTest {
protected:
    void SetUp() override;
    void TearDown() override;
    // Called by SetUp once the root is made, before the worker threads start: where the fixture
    // sets its environment (setEnvironment).
    virtual void beforeThreads() {}
};

}  // namespace kestros::testing
