#pragma once
// Two devices on one radio medium, as a wearer has them: two device roots in one temporary
// folder, the medium broker between them, and on each a launcher of its own (a process, as on a
// device) running the daemon under test from its job description. Programs of a device run with
// its root and the medium in their environment.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kestros/plist/Value.h"
#include "kestros/testing/ChildProcess.h"

namespace kestros::testing {

struct TestDevice {
    std::string name;
    std::filesystem::path root;
    // The label of the daemon under test, whose log log() reads.
    std::string label;
    // The broker's socket, which the device's programs reach through their environment.
    std::string medium;
    std::unique_ptr<ChildProcess> launcher;
    // The launcher's jobs, as last seen: they run in process groups of their own.
    std::vector<pid_t> jobs;

    std::map<std::string, std::string> environment() const {
        return {{"KESTROS_ROOT", root.string()}, {"KESTROS_RADIO_MEDIUM", medium}};
    }
    // The options of a program of this device.
    ChildProcess::Options options(bool mergeStandardError = false) const {
        ChildProcess::Options o;
        o.environment = environment();
        o.mergeStandardError = mergeStandardError;
        return o;
    }
    std::string log() const;
    bool waitForLog(const std::string& text, std::chrono::milliseconds timeout = kChildWait) const;
    // The template <source>/<relativePath> with the build's program, in the root's launch folder.
    void installJob(const std::string& relativePath, const std::string& program) const;
    // Grants a program of this device the entitlements, installing a program of the build in the
    // root (entitle in ProcessHarness.h); installJob and installedProgram(program, root) then run
    // that copy.
    void entitle(const std::string& program, const plist::Value& entitlements) const;
};

class TwoDevicesTest : public ::testing::Test {
protected:
    struct Programs {
        // Names the temporary folder, for a person who finds one left behind.
        std::string folderPrefix;
        std::string daemonLabel;
        std::string launcher;  // kestros-launcher
        std::string medium;    // kestros-radio-medium
    };
    explicit TwoDevicesTest(Programs programs) : programs_(std::move(programs)) {}

    void SetUp() override;
    void TearDown() override;

    // Each device's root before its launcher starts (the daemon's job among it).
    virtual void layOut(const TestDevice& device) = 0;
    // After both roots are laid out, before the launchers start.
    virtual void beforeLaunch() {}
    // Until the device's daemon may be reached.
    virtual void waitUntilReady(TestDevice& device) = 0;
    // At the start of the teardown: the test's own programs, before the daemons stop.
    virtual void stopPrograms() {}
    // After the daemons stopped, when the test failed.
    virtual void showOutputOnFailure() {}

    std::filesystem::path base_;
    std::string medium_;
    std::unique_ptr<ChildProcess> mediumBroker_;
    TestDevice a, b;

private:
    Programs programs_;
};

}  // namespace kestros::testing
