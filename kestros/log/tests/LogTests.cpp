/*
 * Drives the logging calls and checks what comes out of three places: a capturing sink, log files
 * below the device root, and the process's stderr. Each test starts from a fixture that turns
 * stderr output off and installs the capture, then logs and compares whole lines, bare messages or
 * priorities. The mask, the identity and the list of sinks are process-wide state, so tests that
 * change them depend on the order of their calls. A second fixture adds helpers for logs that
 * cannot be written, where the report itself has to show up in the other outputs.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <regex>
#include <thread>
#include <vector>

#include "kestros/base/Assert.h"
#include "kestros/base/Singleton.h"
#include "kestros/log/Log.h"
#include "kestros/log/Sink.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"
#include "kestros/root/Users.h"
#include "kestros/testing/DeviceTest.h"

namespace {
// Counts how often it is formatted.
struct Counted {
    // A pointer, so the count is shared by copies of the object and can be raised from a const
    // format().
    int* formats;
};
}  // namespace

template <>
struct fmt::formatter<Counted> : fmt::formatter<int> {
    auto format(const Counted& c, fmt::format_context& ctx) const {
        // Raised before printing, so the first formatting prints 1; a test below expects exactly
        // "n=1".
        ++*c.formats;
        return fmt::formatter<int>::format(*c.formats, ctx);
    }
};

namespace kestros::log {
namespace {

class LogTest : public testing::DeviceTest {
protected:
    void SetUp() override {
        testing::DeviceTest::SetUp();
        // The failure tests build on this: their reports must reach stderr although it is off.
        setStderrEnabled(false);
        capture = CaptureSink::install();
    }

    // Builds the expected start of a line, such as "testd[1234] notice: ". The pid is expected
    // even after an openlog without kLogPid, as the file sink test shows.
    std::string prefix(const std::string& identity, const char* priority) {
        return identity + "[" + std::to_string(::getpid()) + "] " + priority + ": ";
    }

    // Shared ownership keeps the recorded lines readable after the sink is uninstalled or dropped
    // by a reset.
    std::shared_ptr<CaptureSink> capture;
};

TEST_F(LogTest, LinesCarryIdentityPidAndPriority) {
    openlog("testd", kLogPid, kLogDaemon);
    syslog(kNotice, "hello %d", 5);
    // The facility bits must not show in the result: priorities() is expected to give plain
    // kWarning.
    syslog(kLogDaemon | kWarning, "with facility");
    KESTROS_LOG(kErr, "fmt {} {}", "style", 2);
    EXPECT_EQ(capture->lines(), (std::vector<std::string>{prefix("testd", "notice") + "hello 5",
                                                          prefix("testd", "warning") + "with facility",
                                                          prefix("testd", "err") + "fmt style 2"}));
    EXPECT_EQ(capture->priorities(), (std::vector<int>{kNotice, kWarning, kErr}));
    EXPECT_EQ(capture->messages()[0], "hello 5");
}

// logMask covers a single priority, while logUpTo covers that priority and the more urgent ones:
// logUpTo(kErr) lets kEmerg through and stops kWarning.
TEST_F(LogTest, MaskSelectsPriorities) {
    struct Case {
        int mask;
        int priority;
        bool enabled;
    } cases[] = {
        {kDefaultMask, kInfo, true},         {kDefaultMask, kDebug, false},
        {logUpTo(kDebug), kDebug, true},     {logUpTo(kErr), kWarning, false},
        {logUpTo(kErr), kEmerg, true},       {logMask(kDebug), kDebug, true},
        {logMask(kDebug), kErr, false},      {logMask(kErr) | logMask(kInfo), kNotice, false},
    };
    for (const auto& c : cases) {
        setlogmask(c.mask);
        EXPECT_EQ(enabled(c.priority), c.enabled) << "mask " << c.mask << " priority " << c.priority;
    }
    // setlogmask returns the mask it replaces, so the default is put back first to give the next
    // check a known old value.
    setlogmask(kDefaultMask);
    EXPECT_EQ(setlogmask(logUpTo(kDebug)), kDefaultMask);
    EXPECT_EQ(setlogmask(0), logUpTo(kDebug));  // 0 reads without changing
    EXPECT_TRUE(enabled(kDebug));
}

// The default mask passes kInfo and stops kDebug. Of the four debug calls only syslog, a plain
// function call, runs expensive(), which is why evaluations ends at 1; the macro skips its
// arguments and lazy skips its callable.
TEST_F(LogTest, DisabledMessagesAreNeverFormatted) {
    int formats = 0, evaluations = 0;
    auto expensive = [&] { return ++evaluations; };
    KESTROS_LOG(kDebug, "{} {}", expensive(), Counted{&formats});
    message(kDebug, "{}", Counted{&formats});
    lazy(kDebug, [&] { ++evaluations; return std::string("x"); });
    syslog(kDebug, "%d", expensive());  // printf arguments are evaluated, but nothing is formatted
    EXPECT_EQ(formats, 0);
    EXPECT_EQ(evaluations, 1);
    EXPECT_TRUE(capture->lines().empty());

    message(kInfo, "n={}", Counted{&formats});
    lazy(kInfo, [] { return std::string("made"); });
    EXPECT_EQ(formats, 1);
    EXPECT_EQ(capture->messages(), (std::vector<std::string>{"n=1", "made"}));
}

TEST_F(LogTest, SyslogExpandsErrnoAndKeepsIt) {
    // Set right before the call, because other library calls in between could change errno.
    errno = ENOENT;
    // Three expansions in one format: %m becomes the text for errno, %d%% becomes "3%", and %%m
    // must stay a literal "%m" instead of being expanded a second time.
    syslog(kErr, "open failed: %m (%d%%, %%m)", 3);
    EXPECT_EQ(errno, ENOENT);
    ASSERT_EQ(capture->messages().size(), 1u);
    EXPECT_EQ(capture->messages()[0], "open failed: No such file or directory (3%, %m)");
}

TEST_F(LogTest, FileSinkWritesUnderTheDeviceRoot) {
    openlog("filed", 0, kLogDaemon);
    syslog(kInfo, "to file");
    auto text = root::readFile(root::path("/var/log/filed.log"));
    ASSERT_TRUE(text.ok()) << text.error().description();
    // The manual clock starts at 2026-01-01 00:00:00 UTC.
    EXPECT_EQ(*text, "2026-01-01 00:00:00.000Z " + prefix("filed", "info") + "to file\n");

    // Closing detaches the file of this identity; the file stays on disk, so it can still be read
    // to show that the later message is absent.
    closelog();
    syslog(kInfo, "after close");
    EXPECT_EQ(root::readFile(root::path("/var/log/filed.log"))->find("after close"), std::string::npos);
}

// Newlines at the end are dropped however many there are, those inside the text stay, and a
// message of just "\n" becomes an empty one that is still logged.
TEST_F(LogTest, SyslogNewlinesAtTheEndMakeNoBlankLines) {
    openlog("nld", 0, kLogDaemon);
    syslog(kNotice, "started.\n");
    syslog(kNotice, "two\n\n");
    syslog(kNotice, "first\nsecond");
    syslog(kNotice, "\n");
    EXPECT_EQ(capture->messages(), (std::vector<std::string>{"started.", "two", "first\nsecond", ""}));
    auto text = root::readFile(root::path("/var/log/nld.log"));
    ASSERT_TRUE(text.ok()) << text.error().description();
    // Each record ends with its own newline, so one left over from a message would appear here as
    // two in a row.
    EXPECT_EQ(text->find("\n\n"), std::string::npos) << *text;
}

TEST_F(LogTest, FileSinkIdentityCannotEscapeTheLogFolder) {
    // Slashes turn into underscores, which leaves a single file name. A bare ".." has no slash to
    // replace and gets an underscore in front instead.
    EXPECT_EQ(FileSink::forIdentity("../../etc/x")->path(), root::path("/var/log/.._.._etc_x.log"));
    EXPECT_EQ(FileSink::forIdentity("..")->path(), root::path("/var/log/_...log"));
}

// Logs that cannot be kept. The tests may run as root, for whom permission checks pass, so each
// fault is one that stops root too: a regular file where a folder must be, a full device.
class LogFailureTest : public LogTest {
protected:
    // Runs the body and returns what it wrote to stderr. GoogleTest allows one stderr capture at a
    // time, so calls must not be nested.
    template <class Body>
    static std::string stderrOf(Body&& body) {
        ::testing::internal::CaptureStderr();
        body();
        return ::testing::internal::GetCapturedStderr();
    }
    static size_t occurrences(const std::string& text, const std::string& what) {
        size_t n = 0;
        // Resumes one character after each match, so overlapping matches count too.
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }
    // Returns the number of lines when nothing matches. Check that the text is present before
    // using the result as an index.
    size_t indexOf(const std::string& text) {
        auto lines = capture->lines();
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i].find(text) != std::string::npos) return i;
        return lines.size();
    }
};

TEST_F(LogFailureTest, ALogFileThatCannotBeMadeIsReportedOnceNamingThePath) {
    struct Case {
        int options;
        bool beforeFirstMessage;
    };
    // Without options the file is opened at the first message, so the report follows "one"; with
    // kLogNDelay it is opened inside openlog and the report comes first.
    for (const Case c : {Case{0, false}, Case{kLogNDelay, true}}) {
        SCOPED_TRACE(c.options);
        capture->clear();
        // The second round finds the folder that the first one left behind, so it has to go before
        // a plain file can take its place.
        ASSERT_TRUE(root::removeTree(root::path("/var")).ok());
        ASSERT_TRUE(root::writeFileAtomically(root::path("/var"), "not a folder").ok());
        const std::string failure = "log: cannot write the log file " + root::path("/var/log/failing.log").string();

        std::string err = stderrOf([&] {
            openlog("failing", c.options, kLogDaemon);
            // Three messages, so that a report repeated for each failed write would be counted.
            for (const char* m : {"one", "two", "three"}) syslog(kInfo, "%s", m);
        });
        // Fatal on purpose: the index lookup below needs the line to exist.
        ASSERT_EQ(capture->count(failure), 1u) << ::testing::PrintToString(capture->lines());
        EXPECT_TRUE(capture->contains(failure + ": Cannot create folder " + root::path("/var").string() +
                                      ": Not a directory"));
        EXPECT_EQ(capture->priorities()[indexOf(failure)], kErr);
        EXPECT_EQ(indexOf(failure) < indexOf("] info: one"), c.beforeFirstMessage);
        EXPECT_EQ(occurrences(err, failure), 1u) << "stderr is off, yet the failure must reach it: " << err;
        EXPECT_EQ(capture->count("] info: "), 3u) << "the other sinks keep every message";

        // Once the folder can be made, the file is written again.
        ASSERT_TRUE(root::removeTree(root::path("/var")).ok());
        // No new openlog is needed; the next message retries the file.
        syslog(kInfo, "four");
        auto text = root::readFile(root::path("/var/log/failing.log"));
        ASSERT_TRUE(text.ok()) << text.error().description();
        EXPECT_NE(text->find("info: four"), std::string::npos);
        closelog();
    }
}

TEST_F(LogFailureTest, AFailedWriteIsReportedOnce) {
    // On Linux /dev/full opens normally and fails writes with ENOSPC, which exercises the write
    // path, not the opening of the file.
    if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    auto full = std::make_shared<FileSink>("/dev/full");
    addSink(full);
    std::string err = stderrOf([] {
        for (int i = 0; i < 3; ++i) syslog(kInfo, "message %d", i);
    });
    removeSink(full);
    const std::string failure = "log: cannot write the log file /dev/full: No space left on device";
    EXPECT_EQ(capture->count(failure), 1u) << ::testing::PrintToString(capture->lines());
    EXPECT_EQ(occurrences(err, failure), 1u) << err;
}

TEST_F(LogFailureTest, AHomeTheProgramCannotUseIsReported) {
    auto user = root::userForUid(::geteuid());
    if (!user) GTEST_SKIP() << "not running as a device user";
    const std::string problem = "log: cannot use the home folder " + user->home.string() + " of " + user->name;

    // A home that does not exist yet but can be made is fine.
    openlog("homed", 0, kLogDaemon);
    EXPECT_EQ(capture->count("cannot use the home folder"), 0u);

    // The home is expected to lie below /var, so a plain file there makes it unusable for the
    // second openlog.
    ASSERT_TRUE(root::writeFileAtomically(root::path("/var"), "not a folder").ok());
    std::string err = stderrOf([] { openlog("homed", 0, kLogDaemon); });
    EXPECT_EQ(capture->count(problem + ": Not a directory"), 1u) << ::testing::PrintToString(capture->lines());
    EXPECT_EQ(occurrences(err, problem), 1u) << err;
}

TEST_F(LogTest, UninstalledCaptureSeesNothingMore) {
    syslog(kInfo, "one");
    // Ends recording but keeps what was recorded, which can still be searched and cleared.
    capture->uninstall();
    syslog(kInfo, "two");
    EXPECT_TRUE(capture->contains("one"));
    EXPECT_FALSE(capture->contains("two"));
    capture->clear();
    EXPECT_TRUE(capture->lines().empty());
}

TEST_F(LogTest, AssertionTextsReachTheLogWhateverTheMask) {
    // This mask leaves out kErr, the priority at which the assertion text is nevertheless
    // expected.
    setlogmask(logMask(kDebug));
    auto previous = setAssertionPolicy(AssertionPolicy::Throw);
    EXPECT_THROW(KESTROS_ASSERT(1 == 2), AssertionFailure);
    // The policy is global. EXPECT_THROW does not leave the test on failure, so this line is
    // reached either way.
    setAssertionPolicy(previous);
    ASSERT_EQ(capture->count("Assertion failure: ( 1 == 2 ), in file "), 1u);
    EXPECT_EQ(capture->priorities(), (std::vector<int>{kErr}));
}

TEST_F(LogTest, LongMessagesAreCutAtACharacterBoundary) {
    // One byte short of the limit, so a plain cut at the limit would keep the first half of a
    // two-byte character. That half must go too, leaving the a's alone.
    std::string big(kMaxMessageBytes - 1, 'a');
    big += "\xC3\xA9\xC3\xA9";  // the cut falls inside the first é
    write(kInfo, big);
    ASSERT_EQ(capture->messages().size(), 1u);
    EXPECT_EQ(capture->messages()[0], std::string(kMaxMessageBytes - 1, 'a'));
}

TEST_F(LogTest, ConcurrentWritersKeepLinesWholeAndInOrder) {
    constexpr int kThreads = 8, kLines = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) KESTROS_LOG(kInfo, "t{} line {}", t, i);
        });
    for (auto& th : threads) th.join();
    auto messages = capture->messages();
    ASSERT_EQ(messages.size(), size_t(kThreads * kLines));
    // Next line number expected from each thread. Lines of different threads may interleave
    // freely; within one thread they must count 0, 1, 2 and so on.
    std::vector<int> next(kThreads, 0);
    std::regex pattern("t([0-9]+) line ([0-9]+)");
    for (const auto& m : messages) {
        std::smatch match;
        // Matches the whole message, so a torn or merged line fails here.
        ASSERT_TRUE(std::regex_match(m, match, pattern)) << m;
        int t = std::stoi(match[1]), i = std::stoi(match[2]);
        EXPECT_EQ(i, next[t]++) << "thread " << t << " out of order";
    }
}

TEST_F(LogTest, ForkedChildLogsItsOwnPid) {
    syslog(kInfo, "parent");  // caches the parent's pid
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Clears the child's own copy of the memory; the parent's capture is unaffected.
        capture->clear();
        syslog(kInfo, "child");
        bool ok = capture->contains("[" + std::to_string(::getpid()) + "] info: child");
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(LogTest, TestResetRestoresDefaults) {
    openlog("resetd", 0, 0);
    // Differs from the default, so that the reset has something visible to undo.
    setlogmask(logUpTo(kDebug));
    resetSingletonsForTests();
    EXPECT_EQ(setlogmask(0), kDefaultMask);
    EXPECT_NE(identity(), "resetd");
    syslog(kInfo, "after reset");
    EXPECT_FALSE(capture->contains("after reset"));  // sinks added by the test are gone
    // Repeats the choice made in SetUp, since the reset brings defaults back.
    setStderrEnabled(false);
}

}  // namespace
}  // namespace kestros::log
