// The child-process runner that process tests share: lines read in order and bounded, the
// environment given over the test's own, exit codes and signals told apart, a program that does
// not end killed by the run's bound, a child that never reads its input stopped by the object's
// end, and the other user a root test runs a program as.

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "kestros/testing/ChildProcess.h"
#include "kestros/testing/ProcessHarness.h"

namespace kestros::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kShell = "/bin/sh";

// Hands the script to `sh -c`. The result is null when the program can't be started, so tests
// check it before use; the child's life is tied to the returned object.
std::unique_ptr<ChildProcess> shell(const std::string& script, ChildOptions options = {}) {
    return ChildProcess::spawn(kShell, {"-c", script}, std::move(options));
}

TEST(ChildProcessTest, ReadsLinesInOrderSkipsToAMatchAndKeepsTheWholeOutput) {
    // `printf tail` writes no newline, so the last piece is an unterminated line that readToEnd
    // must still deliver.
    auto child = shell("echo one; echo two; echo three four; printf tail");
    ASSERT_TRUE(child);
    EXPECT_EQ(child->nextLine().value_or("?"), "one");
    EXPECT_EQ(child->lineContaining("four").value_or("?"), "three four");  // "two" skipped
    EXPECT_EQ(child->readToEnd(), "tail");
    EXPECT_FALSE(child->nextLine(100ms)) << "a line after the end";
    // Taking or skipping lines doesn't remove them from the whole output: "two" is still here
    // though no call returned it.
    EXPECT_EQ(child->output(), "one\ntwo\nthree four\ntail");
    EXPECT_EQ(child->waitForExit(), 0);
}

TEST(ChildProcessTest, AnswersWhatItIsSentAndEndsWithItsInput) {
    // The loop ends only when `read` meets end of input, so exit code 3 proves that closeInput
    // reached the child and that it ended by itself.
    auto child = shell("while read line; do echo \"got $line\"; done; exit 3");
    ASSERT_TRUE(child);
    ASSERT_TRUE(child->send("ping"));
    EXPECT_EQ(child->lineStartingWith("got ").value_or("?"), "got ping");
    // -1 here means the wait ran out, not that the child failed. The child stays waitable, and the
    // later call still collects its 3.
    EXPECT_EQ(child->waitForExit(100ms), -1) << "ended while its input was open";
    child->closeInput();
    EXPECT_EQ(child->waitForExit(), 3);
    EXPECT_FALSE(child->endedBySignal());
    EXPECT_FALSE(child->send("late")) << "a send after the input closed";
}

TEST(ChildProcessTest, TheEnvironmentGivenStandsOverTheTestsOwnAndStandardErrorJoinsWhenAsked) {
    ScopedEnvironment environment;
    // KEPT is set only in the test's own environment, so it shows inheritance; OVER is set in both
    // places, so it shows which one wins.
    environment.set("KESTROS_CHILD_TEST_KEPT", "kept");
    environment.set("KESTROS_CHILD_TEST_OVER", "test's");
    const char* script = "echo $KESTROS_CHILD_TEST_KEPT $KESTROS_CHILD_TEST_OVER; echo complaint >&2";
    ChildOptions options{.environment = {{"KESTROS_CHILD_TEST_OVER", "child's"}}};
    // Without the merge, "complaint" goes to standard error and must be missing from the output.
    EXPECT_EQ(ChildProcess::run(kShell, {"-c", script}, options).output, "kept child's\n");
    options.mergeStandardError = true;
    EXPECT_EQ(ChildProcess::run(kShell, {"-c", script}, options).output, "kept child's\ncomplaint\n");
}

TEST(ChildProcessTest, ExitCodesAndSignalsAreToldApart) {
    struct Case {
        const char* script;
        int waited;      // waitForExit
        int runStatus;   // ToolRun::status
    };
    // A signal shows differently in the two results: SIGTERM is 15, so waitForExit gives 128 + 15
    // = 143, while run gives -1. `$$` is the shell's own pid, so the shell itself dies by the
    // signal.
    const Case cases[] = {
        {"exit 0", 0, 0},
        {"exit 7", 7, 7},
        {"kill -TERM $$", 128 + SIGTERM, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        auto child = shell(c.script);
        ASSERT_TRUE(child);
        EXPECT_EQ(child->waitForExit(), c.waited);
        EXPECT_EQ(ChildProcess::run(kShell, {"-c", c.script}).status, c.runStatus);
    }
}

TEST(ChildProcessTest, ARunThatDoesNotEndIsKilledAtItsBound) {
    const auto started = std::chrono::steady_clock::now();
    // `exec` puts sleep in the shell's place, so the process killed is the sleeper itself and no
    // grandchild is left holding the output open. What was written before the kill is kept.
    const ToolRun run = ChildProcess::run(kShell, {"-c", "echo started; exec sleep 30"}, {}, 300ms);
    EXPECT_EQ(run.status, -1);
    EXPECT_EQ(run.output, "started\n");
    // Far above the 300 ms bound to allow for a slow machine, yet well below the 30 s the sleep
    // would take if nothing killed it.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

TEST(ChildProcessTest, TheObjectsEndStopsAChildWithItsStopSignal) {
    const std::string marker = ::testing::TempDir() + "/child-stopped-" + std::to_string(::getpid());
    ::unlink(marker.c_str());
    {
        // The stop signal is caught and leaves a mark; a SIGKILL would leave none.
        auto child = shell("trap 'echo stopped > " + marker + "; exit 0' TERM; echo ready; while :; do sleep 0.05; done",
                           {.stopSignal = SIGTERM});
        ASSERT_TRUE(child);
        // The trap is set before "ready" is echoed. Ending the object earlier could deliver
        // SIGTERM to a shell without its trap, which would die and leave no mark.
        ASSERT_EQ(child->nextLine().value_or("?"), "ready");
    }
    // Read at once, without polling, so the object's end has to wait until the child has run its
    // trap. The shell runs the trap only between commands, hence the short sleeps in its loop.
    EXPECT_EQ(readTextFile(marker), "stopped\n");
    ::unlink(marker.c_str());
}

TEST(ChildProcessTest, AProgramThatCannotStartIsNull) {
    EXPECT_FALSE(ChildProcess::spawn("/nonexistent/kestros-program", {}));
    // The same -1 as for a run ended by a signal or at its bound; the status alone doesn't tell
    // these apart.
    EXPECT_EQ(ChildProcess::run("/nonexistent/kestros-program", {}).status, -1);
}

TEST(ChildProcessTest, RunsAsTheUserGivenWhenTheTestIsRoot) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root may run a program as another user";
    const ToolRun run = ChildProcess::run("/usr/bin/id", {"-u"}, {.user = 65534});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, "65534\n");
}

TEST(ChildProcessTest, ScopedEnvironmentPutsBackWhatEachVariableWas) {
    ::setenv("KESTROS_CHILD_TEST_HAD", "before", 1);
    ::unsetenv("KESTROS_CHILD_TEST_NEW");
    {
        ScopedEnvironment environment;
        environment.set("KESTROS_CHILD_TEST_HAD", "during");
        // A second set of the same variable must not replace the remembered value: "before" has to
        // come back, not "during".
        environment.set("KESTROS_CHILD_TEST_HAD", "later");
        environment.set("KESTROS_CHILD_TEST_NEW", "during");
        EXPECT_STREQ(::getenv("KESTROS_CHILD_TEST_HAD"), "later");
    }
    EXPECT_STREQ(::getenv("KESTROS_CHILD_TEST_HAD"), "before");
    // A variable that didn't exist must be unset again, not left as an empty string, which getenv
    // would return as non-null.
    EXPECT_EQ(::getenv("KESTROS_CHILD_TEST_NEW"), nullptr);
    ::unsetenv("KESTROS_CHILD_TEST_HAD");
}

TEST(ChildProcessTest, FindsASanitizerReportInAProgramsOutput) {
    struct Case {
        const char* text;
        bool report;
    };
    // The third report doesn't contain the word "Sanitizer", so matching on that alone would miss
    // it; the last case is an ordinary log line that must not count.
    const Case cases[] = {
        {"==12==ERROR: AddressSanitizer: heap-use-after-free on address", true},
        {"WARNING: ThreadSanitizer: data race (pid=4)", true},
        {"src/x.cpp:3:9: runtime error: signed integer overflow", true},
        {"kestros-launcher: serving com.quillon.nearbeld", false},
    };
    for (const auto& c : cases) EXPECT_EQ(hasSanitizerReport(c.text), c.report) << c.text;
}

}  // namespace
}  // namespace kestros::testing
