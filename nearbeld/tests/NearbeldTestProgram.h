#pragma once

// A program a process test runs beside the daemon: the test reads its standard output line by
// line and writes its standard input; it is stopped when the object goes.
#include <gtest/gtest.h>
#include <signal.h>

#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kestros/plist/Value.h"
#include "kestros/testing/ChildProcess.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/ProcessHarness.h"

namespace nearbeld::testing {

using kestros::testing::ProcessHarness;

// A program whose standard output the test reads line by line and whose standard input it writes;
// its environment is the test's with the given variables over it, and the object's end sends it
// stopSignal.
class Program {
public:
    Program(const std::string& program, std::vector<std::string> args,
            std::map<std::string, std::string> environment = {}, int stopSignal = SIGTERM)
        : child_(kestros::testing::ChildProcess::spawn(
              program, args, {.environment = std::move(environment), .stopSignal = stopSignal})) {}
    int pid() const { return child_ ? child_->pid() : 0; }
    void writeLine(const std::string& line) { ASSERT_TRUE(child_ && child_->send(line)); }
    // The next line within the harness's wait; empty when none came.
    std::string readLine() { return child_ ? child_->readLine() : std::string(); }
    // Everything until the program ends.
    std::string readAll() { return child_ ? child_->readToEnd() : std::string(); }
    // Sends the signal and waits (bounded) until the program is gone.
    void kill(int signal) {
        if (!child_ || child_->pid() <= 0) return;
        child_->signal(signal);
        if (child_->waitForExit() < 0) child_->kill();
    }

private:
    std::unique_ptr<kestros::testing::ChildProcess> child_;
};

// Asks a Seamlo client to advertise and returns the first answer that is not the refusal of a
// start before the object's GATT service is published (it publishes it right after the power
// state).
inline std::string advertise(Program& client, int seamloType, const std::string& payloadHex) {
    const std::string notYet = R"({"kEventType": "kSeamloAdvertiseFailedToStartOfType", "kSeamloType": )" +
                               std::to_string(seamloType) +
                               R"(, "kError": "Seamlo Service is not added - can't start advertising"})";
    std::string answer;
    for (int attempt = 0; attempt < 200 && (attempt == 0 || answer == notYet); ++attempt) {
        client.writeLine("kEventType=kSeamloRequestStartAdvertisingOfType kSeamloType=" + std::to_string(seamloType) +
                         " kSeamloData=0x" + payloadHex);
        answer = client.readLine();
    }
    return answer;
}

// nearbeld under the launcher from its own job description on the test's root, which the
// programs the test starts itself find in their environment; on a radio medium of its own when
// the test starts one (in beforeThreads(), which names it in the environment). The daemon must
// stop without a sanitizer report; its output is shown when the test failed.
class NearbeldLauncherTest : public kestros::testing::ThreadedDeviceTest {
protected:
    // Before the worker threads start, which may read the environment.
    void beforeThreads() override { setEnvironment("KESTROS_ROOT", root().string()); }
    void TearDown() override {
        if (HasFailure()) std::cerr << "--- nearbeld ---\n" << harness.output(kLabel) << "\n";
        stopPrograms();
        std::string report = harness.stopAndFindReport(kLabel);
        EXPECT_TRUE(report.empty()) << report;
        broker_.reset();
        ThreadedDeviceTest::TearDown();
    }
    // The test's own programs, before the daemon stops.
    virtual void stopPrograms() {}

#ifdef KESTROS_RADIO_MEDIUM_PROGRAM
    // The medium broker on a socket in the root, named in the environment from then on: from
    // beforeThreads() only.
    void startMedium() {
        const std::string medium = (root() / "radio.sock").string();
        broker_ = std::make_unique<Program>(KESTROS_RADIO_MEDIUM_PROGRAM, std::vector<std::string>{"--socket", medium});
        ASSERT_EQ(broker_->readLine().rfind("kestros-radio-medium", 0), 0u) << "the medium did not start";
        setEnvironment("KESTROS_RADIO_MEDIUM", medium);
    }
#endif
    void startDaemon() {
        auto job = ProcessHarness::jobFromTemplate(kJobTemplate, NEARBELD_BINARY);
        ASSERT_TRUE(job) << job.error().description();
        ASSERT_TRUE(harness.install(*job));
        ASSERT_TRUE(harness.start());
    }
    static void entitle(const std::string& program, const kestros::plist::Value& entitlements) {
        ASSERT_TRUE(kestros::testing::entitle(program, entitlements));
    }

    static constexpr const char* kLabel = "com.quillon.nearbeld";
    static constexpr const char* kJobTemplate = "nearbeld/jobs/com.quillon.nearbeld.plist";

    ProcessHarness harness;
    std::unique_ptr<Program> broker_;
};

}  // namespace nearbeld::testing
