// The program's entry under the launcher: it announces itself first, logs each user signal once
// and goes on, dumps its description on the info signal, and ends at once on SIGTERM without any
// clean-up of its own.

#include <signal.h>

#include <chrono>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

#include "Fixture.h"
#include "kestros/launch/JobDescription.h"
#include "kestros/launch/Launcher.h"
#include "kestros/testing/ProcessHarness.h"
#include "ringwardd/DWXRingwardDaemon/RWDDaemon.h"
#include "ringwardd/DWXRingwardDaemon/RWDSignals.h"
#include "ringwardd/DWXRingwardDaemon/tests/DaemonProcess.h"

namespace {

using rwdtest::Value;

// The daemon runs here as a separate process, so a test can reach it only through its service
// connection, its signals, its job record and its log file. Effects arrive with a delay and have
// to be waited for.
class DaemonEntryTest : public kestros::testing::ThreadedDeviceTest {
protected:
    static constexpr auto kWait = std::chrono::seconds(20);
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        rwdtest::startDaemonProcess(harness, {DWXCapabilityAccessCalls});
    }
    void TearDown() override {
        // The client lets go of its connection before the harness that holds the daemon process is
        // dropped. The null check covers a test that stopped before it made a connection.
        if (calls) calls->invalidate();
        calls.reset();
        harness.reset();
        ThreadedDeviceTest::TearDown();
    }
    std::string daemonLog() {
        std::ifstream in(root() / "var/log/com.quillon.dialwick.ringwardd.log");
        // If the log does not exist yet, the stream has nothing to read and the result is an empty
        // string, so a poller just tries again.
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Polls a file or a state that another process changes.
    template <class F>
    bool waitUntil(F done) {
        auto until = std::chrono::steady_clock::now() + kWait;
        while (std::chrono::steady_clock::now() < until) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    static size_t count(const std::string& text, const std::string& what) {
        size_t n = 0;
        // The search resumes one character after the last hit, so overlapping hits count too: "aa"
        // is found twice in "aaa".
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }

    std::unique_ptr<kestros::testing::ProcessHarness> harness;
    std::shared_ptr<DWXCallServicesConnection> calls;
};

TEST_F(DaemonEntryTest, UserSignalsLogOnceAndTermEndsTheProcessAtOnce) {
    calls = DWXCallServicesConnection::create();
    std::promise<void> ready;
    calls->daemon().call<&DWXRingwardDaemonDelegate::requestInitialState>([&](Value, Value) { ready.set_value(); });
    // The answer shows that the daemon is up and serving, but not that its last start-up line is
    // in the file, hence the separate wait on the log before the snapshot.
    ASSERT_EQ(ready.get_future().wait_for(kWait), std::future_status::ready);
    ASSERT_TRUE(waitUntil([&] { return daemonLog().find("Initialized RWDDaemon") != std::string::npos; }));
    auto log = daemonLog();
    auto launched = log.find("ringwardd launched");
    ASSERT_NE(launched, std::string::npos);
    EXPECT_LT(launched, log.find("Initializing RWDDaemon")) << "the announcement comes before the daemon object";

    auto job = harness->launcher().job("com.quillon.dialwick.ringwardd");
    ASSERT_TRUE(job);
    // Kept for the comparison after the signals: a daemon that had died and been started again
    // would have another pid.
    int pid = job->pid;
    ::kill(pid, SIGUSR1);
    ASSERT_TRUE(waitUntil([&] { return daemonLog().find("Caught SIGUSR1") != std::string::npos; }));
    ::kill(pid, SIGUSR2);
    ASSERT_TRUE(waitUntil([&] { return daemonLog().find("Caught SIGUSR2") != std::string::npos; }));
    // The info signal is caught too (its default action would end the process) and dumps the
    // daemon object's description.
    ::kill(pid, RWDSIGINFO);
    ASSERT_TRUE(waitUntil([&] { return daemonLog().find("Caught SIGINFO. Dumping debug info.") != std::string::npos; }));
    ASSERT_TRUE(waitUntil([&] {
        auto l = daemonLog();
        // The second search starts at the offset of the signal's own line, so a description logged
        // earlier cannot satisfy it. While that line is missing, the offset is npos and the outer
        // search fails too.
        return l.find("<RWDRelayMessagingController", l.find("Caught SIGINFO. Dumping debug info.")) != std::string::npos;
    }));
    log = daemonLog();
    EXPECT_EQ(count(log, "Caught SIGUSR1"), 1u);
    EXPECT_EQ(count(log, "Caught SIGUSR2"), 1u);
    EXPECT_EQ(count(log, "Caught SIGINFO. Dumping debug info."), 1u);
    job = harness->launcher().job("com.quillon.dialwick.ringwardd");
    ASSERT_TRUE(job);
    EXPECT_EQ(job->state, kestros::launch::JobState::Running) << "the user signals change nothing";
    EXPECT_EQ(job->pid, pid);

    ::kill(pid, SIGTERM);
    // State and exit text are read from the same job record, and both must have changed, so the
    // check below does not meet an empty lastExit.
    ASSERT_TRUE(waitUntil([&] {
        auto j = harness->launcher().job("com.quillon.dialwick.ringwardd");
        return j && j->state != kestros::launch::JobState::Running && !j->lastExit.empty();
    }));
    job = harness->launcher().job("com.quillon.dialwick.ringwardd");
    EXPECT_EQ(job->lastExit, "signal " + std::to_string(SIGTERM)) << "the default action, no handler";
}

// SIGINFO dumps the daemon object's description: one line after the announcement, nothing more.
class DaemonSignalTest : public rwdtest::ServiceTest {
protected:
    void TearDown() override {
        RWDDaemon::resetForTests();
        ServiceTest::TearDown();
    }
};

TEST_F(DaemonSignalTest, InfoLogsTheDaemonDescriptionAsOneLine) {
    RWDDaemon::sharedInstance();
    drain();
    // Start-up has its own log lines; clearing them leaves just what the signal causes.
    logs().clear();
    RWDHandleSignal(RWDSIGINFO);
    auto lines = logs().messages();
    // The size of the list stands for "not found", which the assertion after the loop turns into a
    // failure.
    size_t at = lines.size();
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].find("Caught SIGINFO. Dumping debug info.") != std::string::npos) at = i;
    ASSERT_LT(at, lines.size());
    size_t descriptions = 0, others = 0;
    for (size_t i = at + 1; i < lines.size(); ++i) {
        // Each comparison adds 0 or 1 per message, so a description split over two messages that
        // both carry the tag would give 2.
        descriptions += lines[i].find("<RWDRelayMessagingController") != std::string::npos;
        others += lines[i].find("<RWDCallStateController") != std::string::npos;
    }
    EXPECT_EQ(descriptions, 1u);
    EXPECT_EQ(others, 0u) << "only the daemon object's description";
}

}  // namespace
