// A test program for the isolated runner's own tests (never run by ctest itself): each of its
// tests shows one way a test can end, and what an isolated process must and must not share.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace {

int touched = 0;

// A thread before main, when asked: the runner must then start each test's process afresh.
const bool threaded = [] {
    if (std::getenv("ISOLATION_SAMPLE_THREAD")) std::thread([] { for (;;) ::pause(); }).detach();
    return true;
}();

// Where the sample leaves what its tests saw (set by the driver).
std::string journal(const std::string& name) {
    const char* dir = std::getenv("ISOLATION_SAMPLE_DIR");
    return std::string(dir ? dir : "/tmp") + "/" + name;
}

void note(const std::string& name, const std::string& text) {
    std::ofstream(journal(name), std::ios::app) << text << "\n";
}

std::string lastLine(const std::string& name) {
    std::ifstream in(journal(name));
    std::string line, last;
    while (std::getline(in, line)) last = line;
    return last;
}

// Not running: gone, or ended and not yet reaped by its parent.
bool ended(pid_t pid) {
    if (::kill(pid, 0) != 0) return true;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

// Both pass only when neither sees the other's global change: each in a fresh process.
TEST(Sample, FirstChangesAGlobal) {
    EXPECT_EQ(touched, 0);
    touched = 1;
    note("pids", std::to_string(::getpid()));
}
TEST(Sample, SecondChangesItToo) {
    EXPECT_EQ(touched, 0);
    touched = 2;
    note("pids", std::to_string(::getpid()));
}
TEST(Sample, Fails) { FAIL() << "a failure the runner reports"; }
TEST(Sample, Crashes) {
    if (const char* root = std::getenv("KESTROS_ROOT")) note("crashroot", root);
    std::abort();
}
TEST(Sample, Hangs) {
    if (!std::getenv("ISOLATION_SAMPLE_HANG")) return;
    // What the runner passed on of the hangup's disposition.
    struct sigaction hangup {};
    ::sigaction(SIGHUP, nullptr, &hangup);
    note("hangup", hangup.sa_handler == SIG_IGN ? "ignored" : "default");
    note("hung", std::to_string(::getpid()));
    std::this_thread::sleep_for(std::chrono::hours(1));
}
// Leaves a process running in its group; the runner ends it with the test.
TEST(Sample, LeavesAChildBehind) {
    const pid_t child = ::fork();
    if (child == 0) {
        ::execl("/bin/sleep", "sleep", "300", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    note("leftover", std::to_string(child));
}
// Leaves a process of a session of its own (as a launcher's job is), whose parent then ends.
// Asked to, the daemon ends at once instead, and the test waits for the runner to reap it; first,
// when the runner had a child of its own, until that child has ended.
TEST(Sample, LeavesADaemonBehind) {
    const bool ends = std::getenv("ISOLATION_SAMPLE_DAEMON_ENDS") != nullptr;
    if (const char* own = std::getenv("ISOLATION_SAMPLE_OWN_CHILD")) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!ended(std::atoi(own)) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(ended(std::atoi(own))) << "the runner's own child did not end";
    }
    const pid_t middle = ::fork();
    if (middle == 0) {
        const pid_t daemon = ::fork();
        if (daemon == 0) {
            ::setsid();
            if (ends) ::_exit(0);
            ::execl("/bin/sleep", "sleep", "300", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        note("daemon", std::to_string(daemon));
        ::_exit(0);
    }
    ::waitpid(middle, nullptr, 0);
    if (!ends) return;
    const pid_t daemon = std::stoi(lastLine("daemon"));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (::kill(daemon, 0) == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_NE(::kill(daemon, 0), 0) << "the ended daemon was not reaped";
}
// Each test has a device root of its own.
TEST(Sample, HasADeviceRootOfItsOwn) {
    const char* root = std::getenv("KESTROS_ROOT");
    ASSERT_TRUE(root);
    note("roots", root);
}
TEST(Sample, HasADeviceRootOfItsOwnToo) {
    const char* root = std::getenv("KESTROS_ROOT");
    ASSERT_TRUE(root);
    note("roots", root);
}
TEST(Sample, DISABLED_NeverRuns) { note("disabled", "ran"); }

}  // namespace
