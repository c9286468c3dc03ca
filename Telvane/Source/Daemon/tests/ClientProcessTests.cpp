// The daemon started on demand under the launcher, and its clients as separate programs:
// kestrosctl sending one request and exiting at once, and call-event-listener holding
// registrations while the daemon goes away and comes back.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kestros/metrics/Metrics.h"
#include "kestros/notify/DistributedCenter.h"
#include "kestros/notify/SocketBroker.h"
#include "kestros/plist/Value.h"
#include "kestros/qpc/Api.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/PreparedExec.h"
#include "kestros/testing/ProcessHarness.h"
#include "kestros/testing/RecordingClient.h"

namespace {

using namespace std::chrono_literals;
namespace q = kestros::qpc;
using kestros::plist::Value;

constexpr const char* kLabel = "com.quillon.telvane";
constexpr const char* kService = "com.quillon.telvane.qpc";
constexpr int kWaitMs = 20000;  // only a hung program reaches it

// A program run in the test's root, its standard output and error read through one pipe.
class Child {
public:
    explicit Child(std::vector<std::string> argv) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        // Made before the fork: the launcher's threads run meanwhile.
        const kestros::testing::PreparedExec exec(std::move(argv));
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(fds[1], STDOUT_FILENO);
            ::dup2(fds[1], STDERR_FILENO);
            exec.execOrExit();
        }
        ::close(fds[1]);
        out_ = fds[0];
    }
    ~Child() {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) ::close(out_);
    }
    // Reads until the output holds text `times` times; false on time-out or end.
    bool waitFor(const std::string& text, int times = 1) {
        while (occurrences(text) < times)
            if (!readSome()) return false;
        return true;
    }
    // Reads to the end of the output, then reaps: the exit status, or -1. A program that has not
    // ended by the bound is killed, so that a hang fails the test with its output instead of
    // holding the whole test program.
    int wait() {
        while (readSome()) {}
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        pid_t r = 0;
        while ((r = ::waitpid(pid_, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (r == 0) {
            output_ += "\n[still running after " + std::to_string(kWaitMs) + " ms: killed]\n" + stacks();
            return -1;
        }
        if (r != pid_) return -1;
        reaped_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    pid_t pid() const { return pid_; }
    const std::string& output() const { return output_; }

private:
    int occurrences(const std::string& text) const {
        int n = 0;
        for (size_t at = output_.find(text); at != std::string::npos; at = output_.find(text, at + text.size())) ++n;
        return n;
    }
    // Where a hung program stands, when a debugger is at hand: every thread's stack.
    std::string stacks() const {
        if (::access("/usr/bin/gdb", X_OK) != 0) return {};
        const std::string command =
            "/usr/bin/gdb -p " + std::to_string(pid_) + " -batch -ex 'thread apply all bt' 2>&1";
        std::string text;
        if (FILE* p = ::popen(command.c_str(), "r")) {
            char buf[4096];
            size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
            ::pclose(p);
        }
        return text;
    }
    bool readSome() {
        pollfd p{out_, POLLIN, 0};
        if (::poll(&p, 1, kWaitMs) <= 0) return false;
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

class ClientProcessTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        // An internal build: client-sent cell broadcasts are taken there only, and the stored
        // switch that sends the daemon's log lines to its global log files is honoured.
        writePlist("/System/Library/Kestros/DeviceInfo.plist", "<key>InternalBuild</key><true/>");
        auto store = kestros::root::path("/Library/Preferences/qrmdata");
        std::filesystem::create_directories(store.parent_path());
        std::ofstream(store) << "QRMLog::fWriteGlobalLogs=1\n";
        // Not at load: the first client starts the daemon, as after its idle exit.
        auto job = kestros::testing::ProcessHarness::jobFromTemplate("Telvane/jobs/com.quillon.telvane.plist", TELVANE_BINARY);
        ASSERT_TRUE(job.ok());
        job->runAtLoad = false;
        ASSERT_TRUE(harness_.install(*job).ok());
    }
    void TearDown() override {
        harness_.stop(kLabel);
        ThreadedDeviceTest::TearDown();
    }
    static void writePlist(const std::string& devicePath, const std::string& body) {
        auto path = kestros::root::path(devicePath);
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" << body
                            << "</dict></plist>\n";
    }
    // The build's program is installed in the root too: the test runs that copy.
    static void entitle(const std::string& program, const std::string& right) {
        ASSERT_TRUE(kestros::testing::entitle(
                        program, Value::dictionary({{"com.quillon.Telvane.fine-grained", Value::array({Value(right)})}}))
                        .ok());
    }
    static std::filesystem::path logFolder() { return kestros::root::path("/var/wireless/Library/Logs"); }
    // The text of the daemon's global log files so far.
    static std::string daemonLog() {
        std::string text;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(logFolder(), ec)) {
            if (!entry.is_regular_file() || entry.path().extension() != ".txt") continue;
            std::ifstream in(entry.path());
            text.append(std::istreambuf_iterator<char>(in), {});
        }
        return text;
    }
    // Bounded wait until one line of the daemon's log holds both texts; woken by the log's writes.
    static bool waitForLogLine(const std::string& first, const std::string& second) {
        const auto folder = logFolder();
        std::filesystem::create_directories(folder);
        int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (watch < 0) return false;
        if (::inotify_add_watch(watch, folder.c_str(), IN_MODIFY | IN_CREATE) < 0) {
            ::close(watch);
            return false;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        bool found = false;
        for (;;) {
            const std::string log = daemonLog();
            for (size_t at = log.find(first); at != std::string::npos && !found; at = log.find(first, at + 1))
                found = log.substr(at, log.find('\n', at) - at).find(second) != std::string::npos;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (found || left.count() <= 0) break;
            pollfd p{watch, POLLIN, 0};
            if (::poll(&p, 1, int(left.count())) > 0) {
                char events[4096];
                while (::read(watch, events, sizeof events) > 0) {}
            }
        }
        ::close(watch);
        return found;
    }
    static std::string linesWith(const std::string& text, const std::string& part) {
        std::string lines;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
            const size_t newline = text.rfind('\n', at);
            const size_t begin = newline == std::string::npos ? 0 : newline + 1;
            lines += text.substr(begin, text.find('\n', at) - begin) + "\n";
        }
        return lines;
    }
    static q::qpc_object_t cellBroadcast(const char* text) {
        q::qpc_object_t m = kestros::testing::RecordingClient::request("kSmsSendCellBroadcast");
        q::qpc_dictionary_set_string(m, "kSmsSendCellBroadcast", text);
        return m;
    }
    kestros::testing::ProcessHarness harness_;
};

// The daemon takes a client's identity, and with it its entitlements, while the client exists:
// when it accepts the connection. A client that sends one entitled request and exits at once is
// served every time, the first of them starting the daemon on demand.
TEST_F(ClientProcessTest, EntitledRequestOfAClientThatExitsAtOnceIsServedEveryTime) {
    entitle("kestrosctl", "phone");
    ASSERT_TRUE(harness_.start().ok());
    const std::string root = kestros::root::path("/").string();
    // A few at a time: each is a process of its own all the same, and a slow build's start-up
    // costs the test less.
    constexpr int kClients = 100, kAtOnce = 5;
    for (int first = 0; first < kClients; first += kAtOnce) {
        std::vector<std::unique_ptr<Child>> sends;
        for (int i = first; i < first + kAtOnce; ++i)
            sends.push_back(std::make_unique<Child>(std::vector<std::string>{
                kestros::testing::installedProgram(KESTROSCTL_BINARY), "--root", root, "send", kService,
                R"({"kRequest":"kCallModelEnd"})", "--no-reply"}));
        for (size_t i = 0; i < sends.size(); ++i) {
            ASSERT_EQ(sends[i]->wait(), 0) << sends[i]->output();
            ASSERT_TRUE(waitForLogLine("TVNQpcServer(" + std::to_string(sends[i]->pid()) + "[", "request: kCallModelEnd."))
                << "client " << first + int(i);
        }
    }
    // Requests are handled in order on one queue: once a later one is answered, every refusal of
    // the ones before would be in the log.
    kestros::testing::RecordingClient client(kService);
    ASSERT_EQ(q::qpc_get_type(client.sendSync(kestros::testing::RecordingClient::request("kPing"))),
              q::QPC_TYPE_DICTIONARY);
    EXPECT_EQ(linesWith(daemonLog(), "entitlement required for kCallModelEnd"), "");
}

// Registrations do not keep the daemon: when it goes away the listener sees its connection end,
// registers again (starting the daemon again) and hears the events that follow.
TEST_F(ClientProcessTest, ListenerRegistersAgainWhenTheDaemonGoesAway) {
    ASSERT_TRUE(kestros::testing::entitleSelf(
                    Value::dictionary({{"com.quillon.Telvane.fine-grained", Value::array({Value(std::string("spi"))})}}))
                    .ok());
    entitle("call-event-listener", "spi");
    ASSERT_TRUE(harness_.start().ok());
    Child listener({kestros::testing::installedProgram(CALL_EVENT_LISTENER_BINARY), "--seconds", "600", "27"});
    ASSERT_TRUE(listener.waitFor("registered for 1 event(s)")) << listener.output();
    const int firstRun = harness_.pid(kLabel);
    ASSERT_GT(firstRun, 0);
    {
        kestros::testing::RecordingClient client(kService);
        client.send(cellBroadcast("first"));
        ASSERT_TRUE(listener.waitFor("event 27")) << listener.output();
    }

    ASSERT_GE(harness_.stop(kLabel), 0);
    ASSERT_TRUE(listener.waitFor("connection ended; registered again for 1 event(s)")) << listener.output();
    const int secondRun = harness_.pid(kLabel);
    EXPECT_GT(secondRun, 0);
    EXPECT_NE(secondRun, firstRun);

    kestros::testing::RecordingClient client(kService);
    client.send(cellBroadcast("second"));
    EXPECT_TRUE(listener.waitFor("event 27", 2)) << listener.output();
}

// The metrics service asks the running daemon, from a process of its own, to change its logging:
// the daemon registered for it at start-up, heeds only an entitled asker and answers under the
// asker's id.
TEST_F(ClientProcessTest, AMetricsLoggingQueryFromAnotherProcessIsHandledAndAnswered) {
    namespace km = kestros::metrics;
    ASSERT_TRUE(harness_.start().ok());
    {
        // Started on demand; it answers once start-up has passed the metrics registration.
        kestros::testing::RecordingClient client(kService);
        ASSERT_EQ(q::qpc_get_type(client.sendSync(kestros::testing::RecordingClient::request("kPing"))),
                  q::QPC_TYPE_DICTIONARY)
            << harness_.output(kLabel);
    }
    // The test speaks through the launcher's broker, as any other program of the device does.
    ASSERT_TRUE(kestros::notify::connectToSystemBroker());
    std::mutex mutex;
    std::condition_variable answered;
    std::vector<Value> answers;
    auto& center = kestros::notify::DistributedCenter::defaultCenter();
    auto token = center.addImmediateObserver(km::loggingAnswerNotificationName("8"), std::nullopt,
                                             [&](const kestros::notify::DistributedNotification& n) {
                                                 std::lock_guard lock(mutex);
                                                 answers.push_back(n.userInfo);
                                                 answered.notify_all();
                                             });
    ASSERT_TRUE(token);
    const auto ask = [&](int64_t id) {
        return center
            .post(km::loggingQueryNotificationName("8"), std::nullopt,
                  Value::dictionary({{"id", Value::integer(id)},
                                     {"request", Value::dictionary({{"enableQRM", "true"}, {"qrmSize", "64"}})}}))
            .ok();
    };

    ASSERT_TRUE(ask(1));
    EXPECT_TRUE(harness_.waitForOutput(kLabel, "which is not entitled to it; dropped")) << harness_.output(kLabel);

    ASSERT_TRUE(kestros::testing::entitleSelf(Value::dictionary({{km::kLoggingQueryEntitlement, true}})).ok());
    ASSERT_TRUE(ask(2));
    {
        std::unique_lock lock(mutex);
        answered.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return !answers.empty(); });
        ASSERT_EQ(answers.size(), 1u) << harness_.output(kLabel);
        EXPECT_EQ(answers[0].getInt("id"), 2) << "the unentitled query is never answered";
        EXPECT_EQ(answers[0].getInt("handled"), 1);
    }
    center.removeObserver(*token);
    EXPECT_TRUE(waitForLogLine("Toggling Telvane logging because of MTX callback", ""));
    EXPECT_TRUE(waitForLogLine("MTX Log Dict - QRM - (1, 64, 0, ", "")) << linesWith(daemonLog(), "MTX");
}

}  // namespace
