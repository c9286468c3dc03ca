// The runner that puts each test of a program in a process of its own (--kestros_isolated): a
// fresh process and device root per test, shards that split the list without overlap, failures,
// crashes and hangs each reported by name, and nothing a test started outliving it.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kestros/testing/ChildProcess.h"

namespace kestros::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class IsolationTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "isolation-XXXXXX").string();
        ASSERT_TRUE(::mkdtemp(tmpl.data()));
        dir = tmpl;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    ToolRun run(std::vector<std::string> args, std::map<std::string, std::string> env = {},
                const std::string& program = ISOLATION_SAMPLE) {
        env["ISOLATION_SAMPLE_DIR"] = dir.string();
        // The sample makes a device root of its own for each test, as a test program run by hand.
        env["KESTROS_ROOT"] = "";
        ChildOptions options;
        options.environment = env;
        options.mergeStandardError = true;
        return ChildProcess::run(program, args, options, 60s);
    }
    std::vector<std::string> lines(const std::string& name) const {
        std::vector<std::string> out;
        std::ifstream in(dir / name);
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    // Running, not a zombie waiting for whichever subreaper it was handed to (this program's own
    // runner, when it runs isolated) to reap it.
    static bool alive(pid_t pid) {
        if (::kill(pid, 0) != 0) return false;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        const auto close = line.rfind(')');
        return close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'Z';
    }
    fs::path dir;
};

TEST_F(IsolationTest, EachTestRunsInAFreshProcessAndEveryFailureIsNamed) {
    const auto r = run({"--kestros_isolated"});
    EXPECT_NE(r.status, 0) << r.output;
    // Both pass: neither saw the other's change to a global.
    const auto pids = lines("pids");
    ASSERT_EQ(pids.size(), 2u) << r.output;
    EXPECT_NE(pids[0], pids[1]);
    const auto roots = lines("roots");
    ASSERT_EQ(roots.size(), 2u) << r.output;
    EXPECT_NE(roots[0], roots[1]);
    for (const auto& root : roots) EXPECT_FALSE(fs::exists(root)) << root << " outlived its test";
    EXPECT_NE(r.output.find("9 tests, each in a process of its own (shard 0 of 1): 7 passed, 2 failed:"), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("[ isolated ]   Sample.Fails (exit code 1)"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("[ isolated ]   Sample.Crashes (killed by signal 6"), std::string::npos) << r.output;
    EXPECT_TRUE(lines("disabled").empty());
    // A crashed test's root goes too: the runner made it and removes it.
    const auto crashRoot = lines("crashroot");
    ASSERT_EQ(crashRoot.size(), 1u);
    EXPECT_FALSE(fs::exists(crashRoot[0]));
}

// A runner started with SIGCHLD ignored (inherited across exec) must still see each test's end.
TEST_F(IsolationTest, AFailureIsSeenEvenWhenTheRunnerStartsWithChildSignalsIgnored) {
    const auto r = run({"-c", std::string("trap '' CHLD; exec ") + ISOLATION_SAMPLE + " --kestros_isolated"}, {}, "/bin/sh");
    EXPECT_NE(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("7 passed, 2 failed:"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("[ isolated ]   Sample.Fails (exit code 1)"), std::string::npos) << r.output;
}

TEST_F(IsolationTest, AProgramWithAThreadBeforeItsFirstTestStartsEachTestAfresh) {
    const auto r = run({"--kestros_isolated"}, {{"ISOLATION_SAMPLE_THREAD", "1"}});
    const auto pids = lines("pids");
    ASSERT_EQ(pids.size(), 2u) << r.output;
    EXPECT_NE(pids[0], pids[1]);
    // One summary: a test's own process ran the test, not the runner again.
    const std::string summary = "9 tests, each in a process of its own (shard 0 of 1): 7 passed, 2 failed:";
    const auto first = r.output.find(summary);
    ASSERT_NE(first, std::string::npos) << r.output;
    EXPECT_EQ(r.output.find(summary, first + 1), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("[ isolated ]   Sample.Crashes (killed by signal 6"), std::string::npos) << r.output;
}

// A child the runner had before its first test (a wrapper's) is not the tests' to end, nor what
// such a child started and left to the runner when it ended.
TEST_F(IsolationTest, AChildTheRunnerHadBeforeItsTestsIsLeftAlone) {
    const std::string sample = ISOLATION_SAMPLE;
    const struct {
        const char* what;
        std::string wrapper;
    } cases[] = {
        {"the wrapper's child", "sleep 60 >/dev/null 2>&1 & echo \"wrapper child $!\"; exec " + sample + " --kestros_isolated"},
        // The sample's daemon test waits for the middle one to end, so that a test ends after its
        // child came to the runner.
        {"a child of the wrapper's child that ended",
         "( sleep 60 >/dev/null 2>&1 & echo \"wrapper child $!\"; exec sleep 0.2 ) & exec env ISOLATION_SAMPLE_OWN_CHILD=$! " +
             sample + " --kestros_isolated"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        const auto r = run({"-c", k.wrapper}, {}, "/bin/sh");
        const auto at = r.output.find("wrapper child ");
        ASSERT_NE(at, std::string::npos) << r.output;
        const pid_t child = std::stoi(r.output.substr(at + 14));
        EXPECT_NE(r.output.find("7 passed, 2 failed:"), std::string::npos) << r.output;
        // It outlived every test; the runner is gone now and it is init's, or about to be.
        EXPECT_TRUE(alive(child)) << r.output;
        ::kill(child, SIGKILL);
    }
}

// Once ended, though, it is the runner's to reap, or it would hide what else ended from the
// reaping: the sample's daemon, which ends at once, must be seen gone within its test.
TEST_F(IsolationTest, AnEndedChildOfTheRunnersOwnHidesNothingFromTheReaping) {
    const auto r = run({"-c", std::string("sleep 0.2 & exec env ISOLATION_SAMPLE_OWN_CHILD=$! ") + ISOLATION_SAMPLE +
                                  " --kestros_isolated"},
                       {{"ISOLATION_SAMPLE_DAEMON_ENDS", "1"}}, "/bin/sh");
    // Only the two that always fail: the daemon's test saw it gone.
    EXPECT_NE(r.output.find("7 passed, 2 failed:"), std::string::npos) << r.output;
}

// In the test's process group, or in a session of its own whose parent had ended (as a
// launcher's job is when the test that ran the launcher ends).
TEST_F(IsolationTest, WhatATestLeavesRunningEndsWithIt) {
    run({"--kestros_isolated"});
    for (const char* journal : {"leftover", "daemon"}) {
        SCOPED_TRACE(journal);
        const auto leftover = lines(journal);
        ASSERT_EQ(leftover.size(), 1u);
        const pid_t pid = std::stoi(leftover[0]);
        // The runner reaps what it kills; give a zombie's new parent a moment all the same.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (alive(pid) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
        EXPECT_FALSE(alive(pid));
    }
}

TEST_F(IsolationTest, AHungTestIsEndedAtItsBoundAndTheRestStillRun) {
    const auto started = std::chrono::steady_clock::now();
    const auto r = run({"--kestros_isolated"}, {{"ISOLATION_SAMPLE_HANG", "1"}, {"KESTROS_TEST_TIMEOUT", "1"}});
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    EXPECT_NE(r.output.find("Sample.Hangs ran past 1 s and was ended"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("[ isolated ]   Sample.Hangs (timed out)"), std::string::npos) << r.output;
    EXPECT_EQ(lines("roots").size(), 2u) << "the tests after the hung one ran";
}

TEST_F(IsolationTest, TheRunnerEndedTakesItsRunningTestWithIt) {
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        std::filesystem::remove(dir / "hung");
        ChildOptions options;
        const fs::path tmp = dir / ("tmp-" + std::to_string(sig));
        fs::create_directories(tmp);
        options.environment = {{"ISOLATION_SAMPLE_DIR", dir.string()}, {"KESTROS_ROOT", ""}, {"ISOLATION_SAMPLE_HANG", "1"},
                               {"TMPDIR", tmp.string()}};
        options.mergeStandardError = true;
        auto runner = ChildProcess::spawn(ISOLATION_SAMPLE, {"--kestros_isolated"}, options);
        ASSERT_TRUE(runner);
        ASSERT_TRUE(runner->lineContaining("[ RUN      ] Sample.Hangs"));
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (lines("hung").empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
        ASSERT_EQ(lines("hung").size(), 1u);
        const pid_t hung = std::stoi(lines("hung")[0]);
        ::kill(runner->pid(), sig);
        runner->readToEnd();
        runner->waitForExit();
        const int status = runner->waitStatus();
        runner.reset();
        const auto gone = std::chrono::steady_clock::now() + 10s;
        while (alive(hung) && std::chrono::steady_clock::now() < gone) std::this_thread::sleep_for(20ms);
        EXPECT_FALSE(alive(hung)) << "the hung test outlived its runner";
        // The runner ends by the signal it got, and only once the test's device root is gone.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
        EXPECT_TRUE(fs::is_empty(tmp)) << "the running test's device root outlived its runner";
    }
}

// Started with the hangup ignored (under nohup), the runner and its tests keep ignoring it.
TEST_F(IsolationTest, AnEndSignalIgnoredAtTheStartStaysIgnored) {
    ChildOptions options;
    options.environment = {{"ISOLATION_SAMPLE_DIR", dir.string()}, {"KESTROS_ROOT", ""}, {"ISOLATION_SAMPLE_HANG", "1"},
                           {"KESTROS_TEST_TIMEOUT", "2"}};
    options.mergeStandardError = true;
    auto runner = ChildProcess::spawn("/bin/sh", {"-c", std::string("trap '' HUP; exec ") + ISOLATION_SAMPLE + " --kestros_isolated"},
                                      options);
    ASSERT_TRUE(runner);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (lines("hung").empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(lines("hung").size(), 1u);
    ::kill(runner->pid(), SIGHUP);
    const std::string output = runner->readToEnd();
    runner->waitForExit();
    const int status = runner->waitStatus();
    EXPECT_TRUE(WIFEXITED(status)) << status << "\n" << output;
    EXPECT_NE(output.find("Sample.Hangs ran past 2 s and was ended"), std::string::npos) << output;
    EXPECT_EQ(lines("hangup"), std::vector<std::string>{"ignored"}) << "the test's process lost the ignore";
}

TEST_F(IsolationTest, ShardsSplitTheListWithoutOverlapOrGap) {
    std::multiset<std::string> ran;
    for (int i = 0; i < 3; ++i) {
        const auto r = run({"--kestros_isolated=" + std::to_string(i) + "/3"});
        for (size_t at = r.output.find("[ RUN      ] "); at != std::string::npos; at = r.output.find("[ RUN      ] ", at + 1))
            ran.insert(r.output.substr(at + 13, r.output.find('\n', at) - at - 13));
    }
    EXPECT_EQ(ran.size(), 9u);
    EXPECT_EQ(std::set<std::string>(ran.begin(), ran.end()).size(), 9u) << "a test ran in two shards";
}

TEST_F(IsolationTest, ABadShardOrAFilterIsRefused) {
    struct Case {
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        std::string error;
    };
    const std::vector<Case> cases = {
        {{"--kestros_isolated=3/3"}, {}, "--kestros_isolated takes =I/N with 0 <= I < N, not '=3/3'"},
        {{"--kestros_isolated=x"}, {}, "--kestros_isolated takes =I/N with 0 <= I < N, not '=x'"},
        {{"--kestros_isolated=1/2/3"}, {}, "--kestros_isolated takes =I/N with 0 <= I < N, not '=1/2/3'"},
        {{"--kestros_isolatedfoo"}, {}, "--kestros_isolated takes =I/N with 0 <= I < N, not 'foo'"},
        {{"--kestros_isolated", "--gtest_filter=Sample.*"}, {}, "--kestros_isolated runs every test of its shard once"},
        {{"--kestros_isolated", "--gtest_repeat=0"}, {}, "--kestros_isolated runs every test of its shard once"},
        {{"--kestros_isolated", "--gtest_list_tests"}, {}, "--kestros_isolated runs every test of its shard once"},
        {{"--kestros_isolated"}, {{"GTEST_TOTAL_SHARDS", "2"}, {"GTEST_SHARD_INDEX", "1"}},
         "--kestros_isolated shards by itself; unset GTEST_TOTAL_SHARDS"},
    };
    for (const auto& c : cases) {
        const auto r = run(c.args, c.env);
        EXPECT_EQ(r.status, 2) << c.args[0] << "\n" << r.output;
        EXPECT_NE(r.output.find(c.error), std::string::npos) << r.output;
        EXPECT_TRUE(lines("pids").empty()) << "no test ran";
    }
}

}  // namespace
}  // namespace kestros::testing
