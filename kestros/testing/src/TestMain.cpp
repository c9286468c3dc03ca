// The main of every test program. Each process gets a device root of its own for whatever runs
// outside a fixture's fresh root (state made before set-up, shuffled passes, children it starts),
// so that test programs running at once, or a test run and a developer's device, never share one.
//
// With --kestros_isolated[=I/N] the program runs each test (of shard I of N) in a process of its
// own, forked from this one before any test has run: the child starts as a fresh program would,
// without paying again for loading the shared copies (their sanitizer records are relocated at
// every start, a quarter of a second for the larger programs).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "kestros/root/Files.h"
#include "kestros/root/Root.h"
#include "kestros/testing/Children.h"

namespace {

namespace fs = std::filesystem;

// Children the runner had before its first test (a wrapper's, started before it exec'd us).
std::vector<pid_t> ownChildren;

// A fresh device root, open to the device's other accounts as a root made by hand is (programs
// that a test starts as "mobile" must reach their files under it); empty when none could be made.
fs::path makeRoot() {
    std::error_code ec;
    std::string tmpl = (fs::temp_directory_path(ec) / "kestros-proc-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return {};
    fs::permissions(tmpl, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec, ec);
    return tmpl;
}

void removeRoot(const fs::path& root) {
    if (root.empty()) return;
    std::error_code ec;
    fs::remove_all(root, ec);
}

void useRoot(const fs::path& root) {
    kestros::root::setFallbackRoot(root);
    ::setenv("KESTROS_ROOT", root.c_str(), 1);
}

bool rootGiven() {
    const char* env = std::getenv("KESTROS_ROOT");
    return env && *env;
}

int runAll() {
    fs::path own;
    if (!rootGiven()) {
        own = makeRoot();
        if (!own.empty()) useRoot(own);
    }
    const pid_t creator = ::getpid();
    const int rc = RUN_ALL_TESTS();
    // Only the process that made it removes it: a forked child that comes back here does not.
    if (!own.empty() && ::getpid() == creator) {
        std::error_code ec;
        fs::remove_all(own, ec);
    }
    return rc;
}

struct Shard {
    int index = 0;
    int count = 1;
};

// "--kestros_isolated" or "--kestros_isolated=I/N"; false when the argument is something else.
bool parseIsolated(std::string_view arg, Shard& shard, std::string& error) {
    constexpr std::string_view flag = "--kestros_isolated";
    if (arg.substr(0, flag.size()) != flag) return false;
    arg.remove_prefix(flag.size());
    if (arg.empty()) return true;
    int i = -1;
    int n = 0;
    char tail = 0;
    const std::string value(arg);
    if (value[0] != '=' || std::sscanf(value.c_str(), "=%d/%d%c", &i, &n, &tail) != 2 || n < 1 || i < 0 || i >= n)
        error = "--kestros_isolated takes =I/N with 0 <= I < N, not '" + value + "'";
    shard = {i, n};
    return true;
}

size_t threadCount() {
    std::error_code ec;
    size_t n = 0;
    for (fs::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec)) ++n;
    return n;
}

int openPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

// Between fork and exec: the text, then the error's number, with write alone (the child of a
// process with threads may not format or allocate).
void sayFailedExec(const std::string& text, int error) {
    char digits[24];
    size_t at = sizeof digits;
    digits[--at] = '\n';
    unsigned value = error > 0 ? unsigned(error) : 0u;
    do {
        digits[--at] = char('0' + value % 10);
        value /= 10;
    } while (value != 0 && at > 0);
    ssize_t w = ::write(STDERR_FILENO, text.data(), text.size());
    w = ::write(STDERR_FILENO, digits + at, sizeof digits - at);
    (void)w;
}

enum class Ended { Exited, TimedOut, Lost };

// Waits, up to the deadline, for the child to exit, and leaves it unreaped: while it is a zombie
// its pid, the group's id, is nobody else's, so the group can still be killed safely.
Ended waitForExit(pid_t pid, int pidfd, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        siginfo_t info{};
        // What came to the runner (a subreaper) and has ended is reaped at once, as init would, so
        // that a test waiting for such a process to go sees it gone. Its own children that ended are
        // reaped too (nobody else can): left unreaped, one would be the first this asks about,
        // every time, and hide the others.
        if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid > 0 && info.si_pid != pid) {
            ::waitpid(info.si_pid, nullptr, 0);
            std::erase(ownChildren, info.si_pid);  // its pid may be a test's next
            continue;
        }
        info = {};
        if (::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
            if (info.si_pid == pid) return Ended::Exited;
        } else if (errno != EINTR) {
            return Ended::Lost;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return Ended::TimedOut;
        if (pidfd >= 0) {
            pollfd p{pidfd, POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 100)));
        } else {
            ::usleep(2000);
        }
    }
}

// The runner's children other than the test's own process and its own: what the test started and
// left behind, handed to the runner (a subreaper) when their parents ended. Each test runs in a
// group of its own, so what is in the runner's group came from a child of its own (a wrapper's
// job that ended and left its children to the runner), not from a test.
std::vector<pid_t> adoptedChildren(pid_t except) {
    std::vector<pid_t> out;
    const pid_t ownGroup = ::getpgrp();
    for (pid_t p : kestros::testing::childrenOf(::getpid()))
        if (p != except && ::getpgid(p) != ownGroup &&
            std::find(ownChildren.begin(), ownChildren.end(), p) == ownChildren.end())
            out.push_back(p);
    return out;
}

// Ends everything the test left: its process group, and whatever it started that made a group
// of its own (a launcher's jobs) and came to the runner when its parent went.
void endLeftovers(pid_t test) {
    ::kill(-test, SIGKILL);
    for (int round = 0; round < 50; ++round) {
        const auto left = adoptedChildren(test);
        if (left.empty()) return;
        for (pid_t p : left) {
            ::kill(-p, SIGKILL);
            ::kill(p, SIGKILL);
        }
        // Reap them; their own children come to the runner in turn.
        for (pid_t p : left) ::waitpid(p, nullptr, 0);
    }
}

std::string describe(int status) {
    if (WIFSIGNALED(status)) return std::string("killed by signal ") + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ")";
    return "exit code " + std::to_string(WEXITSTATUS(status));
}

// The running test's process group, for the runner's own end: the tests run in groups of their
// own, so an interrupt at the terminal, or a SIGTERM or SIGHUP of the runner, reaches only the
// runner, which ends the running test at once, removes its device root and then ends itself by
// the same signal. (A SIGKILL cannot be caught: ctest's own timeout kills the whole tree it
// started.)
volatile sig_atomic_t runningGroup = 0;
volatile sig_atomic_t endingSignal = 0;
constexpr int kEndSignals[] = {SIGINT, SIGTERM, SIGHUP};
// Those the runner was started with ignored (under nohup, or SIGINT for a background job): it
// keeps ignoring them, and so do its tests.
bool ignoredAtStart[std::size(kEndSignals)] = {};

// The disposition the runner was started with, for its tests and for its own end.
void restoreEndSignals() {
    for (size_t i = 0; i < std::size(kEndSignals); ++i) ::signal(kEndSignals[i], ignoredAtStart[i] ? SIG_IGN : SIG_DFL);
}

void endWithRunningTest(int sig) {
    const int saved = errno;
    if (runningGroup > 0) {
        ::kill(-runningGroup, SIGKILL);
        ::kill(runningGroup, SIGKILL);  // in case it left its group
    }
    endingSignal = sig;
    errno = saved;
}

// A test's process: exactly the one test, or a failure that says so.
[[noreturn]] void runOne(const std::string& name) {
    GTEST_FLAG_SET(filter, name);
    const int rc = RUN_ALL_TESTS();
    const int ran = testing::UnitTest::GetInstance()->test_to_run_count();
    if (ran != 1) {
        std::fprintf(stderr, "[ isolated ] %s: %d tests ran in its process, not 1\n", name.c_str(), ran);
        std::exit(3);
    }
    std::exit(rc);
}

bool disabledName(std::string_view name) {
    return name.substr(0, 9) == "DISABLED_" || name.find("/DISABLED_") != std::string_view::npos;
}

int runIsolated(const Shard& shard, const std::vector<std::string>& args) {
    if (GTEST_FLAG_GET(filter) != "*" || GTEST_FLAG_GET(repeat) != 1 || GTEST_FLAG_GET(list_tests)) {
        std::cerr << "--kestros_isolated runs every test of its shard once; run without it to filter, repeat or list\n";
        return 2;
    }
    // The framework's own sharding would split each test's one-test list away.
    for (const char* v : {"GTEST_TOTAL_SHARDS", "GTEST_SHARD_INDEX"}) {
        if (std::getenv(v)) {
            std::cerr << "--kestros_isolated shards by itself; unset " << v << "\n";
            return 2;
        }
    }
    std::vector<std::string> names;
    const bool alsoDisabled = GTEST_FLAG_GET(also_run_disabled_tests);
    const auto* unit = testing::UnitTest::GetInstance();
    size_t position = 0;
    for (int i = 0; i < unit->total_test_suite_count(); ++i) {
        const auto* suite = unit->GetTestSuite(i);
        for (int j = 0; j < suite->total_test_count(); ++j) {
            const auto* info = suite->GetTestInfo(j);
            const std::string_view suiteName = info->test_suite_name();
            const std::string_view name = info->name();
            if (!alsoDisabled && (disabledName(suiteName) || disabledName(name))) continue;
            if (position++ % static_cast<size_t>(shard.count) == static_cast<size_t>(shard.index))
                names.push_back(std::string(suiteName) + "." + std::string(name));
        }
    }
    // A test longer than this is ended with whatever it started.
    long timeoutSeconds = 120;
    if (const char* t = std::getenv("KESTROS_TEST_TIMEOUT"); t && std::atol(t) > 0) timeoutSeconds = std::atol(t);

    // Forking is only sound while this process has one thread; otherwise each child starts the
    // program afresh.
    const bool forkOnly = threadCount() <= 1;
    // The runner waits for its own children (an inherited "ignore" would reap them unseen), and
    // what a test leaves behind comes to it rather than to init, to be ended with the test.
    ::signal(SIGCHLD, SIG_DFL);
    // Before it becomes a subreaper, so that nothing handed to it is taken for its own.
    ownChildren = kestros::testing::childrenOf(::getpid());
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    for (size_t i = 0; i < std::size(kEndSignals); ++i) {
        struct sigaction current {};
        ::sigaction(kEndSignals[i], nullptr, &current);
        ignoredAtStart[i] = current.sa_handler == SIG_IGN;
        if (!ignoredAtStart[i]) ::signal(kEndSignals[i], endWithRunningTest);
    }
    sigset_t endSet;
    sigemptyset(&endSet);
    for (int sig : kEndSignals) sigaddset(&endSet, sig);
    const bool ownRoots = !rootGiven();

    std::vector<std::string> failed;
    for (const auto& name : names) {
        if (endingSignal) break;
        std::cout.flush();
        std::cerr.flush();
        std::fflush(nullptr);
        const fs::path root = ownRoots ? makeRoot() : fs::path();
        // For the exec, made before the fork (after it the child may only exec): this
        // environment with the test's root, the arguments with the test's filter, and what to say
        // when the exec fails.
        std::vector<std::string> env, own;
        std::vector<char*> envp, argv;
        std::string notRun;
        if (!forkOnly) {
            for (char** e = environ; *e; ++e)
                if (std::string_view(*e).substr(0, 13) != "KESTROS_ROOT=") env.emplace_back(*e);
            if (!root.empty()) env.push_back("KESTROS_ROOT=" + root.string());
            for (auto& e : env) envp.push_back(e.data());
            envp.push_back(nullptr);
            own = args;
            own.push_back("--gtest_filter=" + name);
            for (auto& a : own) argv.push_back(a.data());
            argv.push_back(nullptr);
            notRun = "[ isolated ] cannot run " + name + ": errno ";
        }
        const auto started = std::chrono::steady_clock::now();
        // No end signal between the fork and the note of the test's group.
        sigset_t before;
        ::sigprocmask(SIG_BLOCK, &endSet, &before);
        // An end signal that came since the loop's check, while no test ran, starts none.
        if (endingSignal) {
            ::sigprocmask(SIG_SETMASK, &before, nullptr);
            removeRoot(root);
            break;
        }
        const pid_t pid = ::fork();
        if (pid < 0) {
            const int forkError = errno;
            ::sigprocmask(SIG_SETMASK, &before, nullptr);
            removeRoot(root);
            std::cerr << "[ isolated ] cannot start " << name << ": " << std::strerror(forkError) << "\n";
            failed.push_back(name + " (not started)");
            continue;
        }
        if (pid == 0) {
            ::setpgid(0, 0);
            restoreEndSignals();
            ::sigprocmask(SIG_SETMASK, &before, nullptr);
            ::prctl(PR_SET_CHILD_SUBREAPER, 0);
            if (!forkOnly) {
                // Another thread may have held a lock at the fork: only the exec from here on.
                ::execve("/proc/self/exe", argv.data(), envp.data());
                sayFailedExec(notRun, errno);
                ::_exit(127);
            }
            if (!root.empty()) useRoot(root);
            runOne(name);
        }
        ::setpgid(pid, pid);
        runningGroup = pid;
        ::sigprocmask(SIG_SETMASK, &before, nullptr);
        const int pidfd = openPidFd(pid);
        const Ended ended = waitForExit(pid, pidfd, started + std::chrono::seconds(timeoutSeconds));
        if (ended == Ended::TimedOut) {
            // Ended, and waited for: only once it has gone do its children come to the runner.
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);  // in case it left its group
            siginfo_t info{};
            while (::waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
            }
        }
        // Before the test's process is reaped, so that its group's id is still its own.
        endLeftovers(pid);
        runningGroup = 0;
        int status = 0;
        const bool reaped = ::waitpid(pid, &status, 0) == pid;
        if (pidfd >= 0) ::close(pidfd);
        removeRoot(root);
        if (endingSignal) break;
        if (ended == Ended::TimedOut) {
            std::cout << "[ isolated ] " << name << " ran past " << timeoutSeconds << " s and was ended\n";
            failed.push_back(name + " (timed out)");
        } else if (ended == Ended::Lost || !reaped) {
            failed.push_back(name + " (its end was not seen)");
        } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            failed.push_back(name + " (" + describe(status) + ")");
        }
    }
    // From here an end signal ends the runner as it would any program.
    restoreEndSignals();
    if (const int sig = endingSignal) {
        std::cout << "[ isolated ] ended by signal " << sig << " (" << strsignal(sig) << ")" << std::endl;
        ::raise(sig);
    }
    std::cout << "[ isolated ] " << names.size() << " tests, each in a process of its own (shard " << shard.index << " of "
              << shard.count << "): " << names.size() - failed.size() << " passed";
    if (failed.empty()) {
        std::cout << "\n";
        return 0;
    }
    std::cout << ", " << failed.size() << " failed:\n";
    for (const auto& f : failed) std::cout << "[ isolated ]   " << f << "\n";
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    // Our flag leaves the arguments before the test framework sees them, so that a death test's
    // child, which the framework starts with the same arguments, runs as a plain program.
    bool isolated = false;
    Shard shard;
    std::string error;
    std::vector<char*> kept;
    for (int i = 0; i < argc; ++i) {
        if (i > 0 && parseIsolated(argv[i], shard, error)) {
            isolated = true;
            continue;
        }
        kept.push_back(argv[i]);
    }
    if (!error.empty()) {
        std::cerr << error << "\n";
        return 2;
    }
    std::vector<std::string> args(kept.begin(), kept.end());
    int count = static_cast<int>(kept.size());
    kept.push_back(nullptr);
    // No test flushes the whole machine's disks; one that counts flushes sets its own hook.
    kestros::root::setSyncAllFileSystemsForTesting([] {});
    testing::InitGoogleMock(&count, kept.data());
    return isolated ? runIsolated(shard, args) : runAll();
}
