// The program itself, run as a child process in the test's device root.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <mutex>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kestros/dispatch/Queue.h"
#include "kestros/qpc/Api.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/PreparedExec.h"

namespace {

constexpr int kTimeoutMs = 20000;  // generous: only a hung daemon reaches it

class Daemon {
public:
    explicit Daemon(std::vector<std::string> args) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        std::vector<std::string> all{TELVANE_BINARY};
        all.insert(all.end(), args.begin(), args.end());
        // Made before the fork: other threads run meanwhile.
        const kestros::testing::PreparedExec exec(std::move(all));
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(fds[1], STDERR_FILENO);
            ::dup2(fds[1], STDOUT_FILENO);
            exec.execOrExit();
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
    // Every file under the logs folder with its size, for a failure's message: which files the
    // run's lines went to.
    std::string logFiles() const {
        std::string list;
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(kestros::root::path("/var/wireless/Library/Logs"), ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            if (it->is_regular_file(ec)) list += it->path().string() + " (" + std::to_string(it->file_size(ec)) + " bytes)\n";
        return list;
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
    // Each signal has a source of its own, and nothing orders two sources' handlers: the dump's
    // is heard of before the stop is asked for.
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         globalLog().find("USR2 received.") == std::string::npos && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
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

// The phone services exist before any client asks, in the kind of the product: a wrist device's
// are the secondary kind, which the radio stack's product record decides.
TEST_F(DaemonProcessTest, PhoneServicesAreMadeAtStartInTheProductsKind) {
    std::ofstream(kestros::root::path("/System/Library/Kestros/DeviceInfo.plist"))
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>InternalBuild</key><true/><key>DeviceClass</key><string>Watch</string>"
           "<key>HasBaseband</key><false/><key>ProductType</key><string>Watch2,4</string></dict></plist>\n";
    Daemon d({});
    ASSERT_TRUE(d.waitFor("Telvane Started."));
    d.signal(SIGTERM);
    EXPECT_EQ(d.wait(), 0);
    const std::string log = globalLog();
    EXPECT_NE(log.find("Phone services made, secondary kind"), std::string::npos)
        << d.output() << "\n--- log files ---\n" << logFiles() << "--- log ---\n" << log;
    EXPECT_NE(log.find("ps.dvs:init_sync: Created"), std::string::npos);
}

TEST_F(DaemonProcessTest, Usr2TakesATraceSnapshotIntoTheLogsFolder) {
    Daemon d({});
    ASSERT_TRUE(d.waitFor("Telvane Started."));
    d.signal(SIGUSR2);
    ASSERT_TRUE(d.waitFor("Saving log files as "));
    d.signal(SIGTERM);
    EXPECT_EQ(d.wait(), 0);
    bool found = false;
    std::error_code ec;
    for (const auto& entry :
         std::filesystem::directory_iterator(kestros::root::path("/var/wireless/Library/Logs"), ec)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("log-bb-") && name.ends_with("-qrm.txt")) found = true;
    }
    EXPECT_TRUE(found);
    EXPECT_TRUE(std::filesystem::exists(kestros::root::path("/var/wireless/Library/Logs/latest-qrm-log.txt")));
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

// The client service over the real socket, against the running daemon.
class ClientServiceProcessTest : public kestros::testing::ThreadedDeviceTest {
protected:
    using qpc_object_t = kestros::qpc::qpc_object_t;

    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        // An internal build (client-sent cell broadcasts are taken there only); this test
        // program holds "spi".
        writeText("/System/Library/Kestros/DeviceInfo.plist",
                  "<key>InternalBuild</key><true/>");
        writeText("/System/Library/Kestros/Entitlements/" + std::string(program_invocation_short_name) + ".plist",
                  "<key>com.quillon.Telvane.fine-grained</key><array><string>spi</string></array>");
    }
    static void writeText(const std::string& devicePath, const std::string& body) {
        auto path = kestros::root::path(devicePath);
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" << body
                            << "</dict></plist>\n";
    }
    static qpc_object_t request(const char* name) {
        qpc_object_t message = kestros::qpc::qpc_dictionary_create();
        kestros::qpc::qpc_dictionary_set_string(message, "kRequest", name);
        return message;
    }
    // A client whose events land in a list the test can wait on.
    struct Client {
        Client() {
            connection = kestros::qpc::qpc_connection_create_mach_service(
                "com.quillon.telvane.qpc", kestros::dispatch::Queue::createSerial("client"), 0);
            kestros::qpc::qpc_connection_set_event_handler(connection, [this](qpc_object_t event) {
                std::lock_guard lock(mutex);
                if (event == QPC_ERROR_CONNECTION_INVALID) closed = true;
                events.push_back(std::move(event));
                changed.notify_all();
            });
            kestros::qpc::qpc_connection_resume(connection);
        }
        // The handler runs on the connection's queue thread and writes into this object: cancel,
        // then wait for the final invalid event, after which the handler is never called again.
        ~Client() {
            kestros::qpc::qpc_connection_cancel(connection);
            std::unique_lock lock(mutex);
            changed.wait_for(lock, std::chrono::milliseconds(kTimeoutMs), [&] { return closed; });
        }
        qpc_object_t sendSync(const qpc_object_t& message) {
            return kestros::qpc::qpc_connection_send_message_with_reply_sync(connection, message);
        }
        void send(const qpc_object_t& message) { kestros::qpc::qpc_connection_send_message(connection, message); }
        // The first dictionary event with kEvent == event, or null after the time-out.
        qpc_object_t waitForEvent(int64_t event) {
            std::unique_lock lock(mutex);
            qpc_object_t found;
            changed.wait_for(lock, std::chrono::milliseconds(kTimeoutMs), [&] {
                for (auto& e : events)
                    if (kestros::qpc::qpc_get_type(e) == kestros::qpc::QPC_TYPE_DICTIONARY &&
                        kestros::qpc::qpc_dictionary_get_int64(e, "kEvent") == event) {
                        found = e;
                        return true;
                    }
                return false;
            });
            return found;
        }
        qpc_object_t connection;
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<qpc_object_t> events;
        bool closed = false;
    };
};

TEST_F(ClientServiceProcessTest, NamingEventsAndEntitlementsOverTheSocket) {
    Daemon d({});
    ASSERT_TRUE(d.waitFor("Telvane Started."));
    Client client;
    // Naming, then a reply request every client may send.
    qpc_object_t whois = request("kWhois");
    kestros::qpc::qpc_dictionary_set_string(whois, "kName", "process-test");
    kestros::qpc::qpc_dictionary_set_string(whois, "kProgName", "tests");
    client.send(whois);
    qpc_object_t pong = client.sendSync(request("kPing"));
    ASSERT_EQ(kestros::qpc::qpc_get_type(pong), kestros::qpc::QPC_TYPE_DICTIONARY);
    EXPECT_EQ(kestros::qpc::qpc_dictionary_get_count(pong), 0u);

    // An event this client registered for reaches it.
    qpc_object_t reg = request("kRegisterNotification");
    kestros::qpc::qpc_dictionary_set_int64(reg, "kEvent", 27);
    client.send(reg);
    qpc_object_t broadcast = request("kSmsSendCellBroadcast");
    kestros::qpc::qpc_dictionary_set_string(broadcast, "kSmsSendCellBroadcast", "drill");
    client.send(broadcast);
    qpc_object_t event = client.waitForEvent(27);
    ASSERT_TRUE(event);
    const char* text = kestros::qpc::qpc_dictionary_get_string(event, "kLStr");
    EXPECT_STREQ(text ? text : "", "drill");

    // Unknown reply requests and requests above the client's rights.
    qpc_object_t unknown = client.sendSync(request("kNoSuchRequest"));
    const char* error = kestros::qpc::qpc_dictionary_get_string(unknown, "error");
    EXPECT_STREQ(error ? error : "", "no reply handler");
    // A request without a reply of its own, asked with one, is still carried out and answered.
    qpc_object_t ended = client.sendSync(request("kCallModelEnd"));
    ASSERT_EQ(kestros::qpc::qpc_get_type(ended), kestros::qpc::QPC_TYPE_DICTIONARY);
    EXPECT_EQ(kestros::qpc::qpc_dictionary_get_count(ended), 0u);
    qpc_object_t refused = client.sendSync(request("kSetSMSTestingMode"));  // needs "internal"
    EXPECT_EQ(kestros::qpc::qpc_dictionary_get_int64(refused, "kPosixError"), 13);

    // A watchdog probe from another process is only a message without a request: still served.
    qpc_object_t ping = kestros::qpc::qpc_dictionary_create();
    kestros::qpc::qpc_dictionary_set_bool(ping, "kWatchdogPing", true);
    client.send(ping);
    EXPECT_EQ(kestros::qpc::qpc_get_type(client.sendSync(request("kPing"))), kestros::qpc::QPC_TYPE_DICTIONARY);

    d.signal(SIGTERM);
    EXPECT_EQ(d.wait(), 0);
}

}  // namespace
