// The program itself, run as a child process in the test's device root.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"

namespace {

constexpr int kTimeoutMs = 20000;  // generous: only a hung daemon reaches it

class Daemon {
public:
    explicit Daemon(std::vector<std::string> args) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        std::vector<std::string> all{TELVANE_BINARY};
        all.insert(all.end(), args.begin(), args.end());
        const std::string root = "KESTROS_ROOT=" + kestros::root::deviceRoot().string();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(fds[1], STDERR_FILENO);
            ::dup2(fds[1], STDOUT_FILENO);
            ::putenv(const_cast<char*>(root.c_str()));
            std::vector<char*> argv;
            for (auto& a : all) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        out_ = fds[0];
    }
    ~Daemon() {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) ::close(out_);
    }

    // Reads output until text appears or the output ends; false on time-out or end.
    bool waitFor(const std::string& text) {
        while (output_.find(text) == std::string::npos)
            if (!readSome()) return false;
        return true;
    }
    // Reads to the end of the output, then reaps: the exit status, or -1.
    int wait() {
        while (readSome()) {}
        int status = 0;
        if (::waitpid(pid_, &status, 0) != pid_) return -1;
        reaped_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    void signal(int signo) { ::kill(pid_, signo); }
    const std::string& output() const { return output_; }
    bool started() const { return pid_ > 0 && out_ >= 0; }

private:
    bool readSome() {
        pollfd p{out_, POLLIN, 0};
        if (::poll(&p, 1, kTimeoutMs) <= 0) return false;
        char buf[4096];
        ssize_t n = ::read(out_, buf, sizeof buf);
        if (n <= 0) return false;
        output_.append(buf, size_t(n));
        return true;
    }
    pid_t pid_ = -1;
    int out_ = -1;
    bool reaped_ = false;
    std::string output_;
};

class DaemonProcessTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // Global logging on, so that the daemon's own log lines reach a file the test can read.
        auto store = kestros::root::path("/Library/Preferences/qrmdata");
        std::filesystem::create_directories(store.parent_path());
        std::ofstream(store) << "QRMLog::fWriteGlobalLogs=1\n";
        std::filesystem::permissions(store, std::filesystem::perms(0644));
        // The stored switch is honoured on internal builds only.
        auto info = kestros::root::path("/System/Library/Kestros/DeviceInfo.plist");
        std::filesystem::create_directories(info.parent_path());
        std::ofstream(info) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                               "<key>InternalBuild</key><true/></dict></plist>\n";
    }
    // The text of the global log files of the runs so far.
    std::string globalLog() const {
        std::string text;
        std::error_code ec;
        for (const auto& entry :
             std::filesystem::directory_iterator(kestros::root::path("/var/wireless/Library/Logs"), ec)) {
            if (!entry.is_regular_file() || entry.path().extension() != ".txt") continue;
            std::ifstream in(entry.path());
            text.append(std::istreambuf_iterator<char>(in), {});
        }
        return text;
    }
    std::filesystem::path marker() const { return kestros::root::path("/tmp/fnk.shutdown"); }
};


TEST_F(DaemonProcessTest, BadCommandLinesExitWithFailureBeforeStarting) {
    const std::vector<std::vector<std::string>> cases = {{"-x"}, {"-M"}, {"-D", "1"}, {"surplus"}};
    for (const auto& args : cases) {
        Daemon d(args);
        ASSERT_TRUE(d.started());
        EXPECT_NE(d.wait(), 0) << args[0];
        EXPECT_NE(d.output().find("usage: "), std::string::npos) << args[0];
        EXPECT_FALSE(std::filesystem::exists(marker())) << args[0];
    }
    Daemon surplus({"-L", "extra"});
    surplus.wait();
    EXPECT_NE(surplus.output().find("Failed that optind and argc are different: optind: 2, argc: 3"),
              std::string::npos);
}

TEST_F(DaemonProcessTest, HelpExitsWithSuccess) {
    Daemon d({"-h"});
    EXPECT_EQ(d.wait(), 0);
    EXPECT_NE(d.output().find("  -L  Launch-on-demand; closes when Telvane is idle"), std::string::npos);
}

TEST_F(DaemonProcessTest, TermRunsTheShutdownRemovesTheMarkerAndExitsZero) {
    Daemon d({});
    ASSERT_TRUE(d.waitFor("Telvane Started."));
    EXPECT_TRUE(std::filesystem::exists(marker()));
    d.signal(SIGUSR2);
    d.signal(SIGTERM);
    EXPECT_EQ(d.wait(), 0);
    EXPECT_NE(d.output().find("Telvane shutdown."), std::string::npos);
    const std::string log = globalLog();
    for (const char* line : {"USR2 received.  Queueing up a dump state",
                             "QUIT/TERM received.  Stopping the main run loop", "Telvane Shutdown: stopping services",
                             "---- Shutdown stage kShutdownBegin", "Power observer shutdown",
                             "---- Shutdown stage kLoggingSystem"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
    EXPECT_EQ(d.output().find("previous run did not shut down cleanly"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(marker()));
}

TEST_F(DaemonProcessTest, StartAfterKillSeesTheMarker) {
    {
        Daemon first({});
        ASSERT_TRUE(first.waitFor("Telvane Started."));
        first.signal(SIGKILL);
        first.wait();
    }
    ASSERT_TRUE(std::filesystem::exists(marker()));
    Daemon second({});
    ASSERT_TRUE(second.waitFor("Telvane Started."));
    EXPECT_NE(second.output().find("previous run did not shut down cleanly"), std::string::npos);
    second.signal(SIGQUIT);
    EXPECT_EQ(second.wait(), 0);
    EXPECT_FALSE(std::filesystem::exists(marker()));
}

}  // namespace
