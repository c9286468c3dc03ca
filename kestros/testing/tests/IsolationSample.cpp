// A test program for the isolated runner's own tests (never run by ctest itself): each of its
// tests shows one way a test can end, and what an isolated process must and must not share.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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
TEST(Sample, LeavesADaemonBehind) {
    const pid_t middle = ::fork();
    if (middle == 0) {
        const pid_t daemon = ::fork();
        if (daemon == 0) {
            ::setsid();
            ::execl("/bin/sleep", "sleep", "300", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        note("daemon", std::to_string(daemon));
        ::_exit(0);
    }
    ::waitpid(middle, nullptr, 0);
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
