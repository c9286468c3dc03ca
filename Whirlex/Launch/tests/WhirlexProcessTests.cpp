// The shell as a program in the test's device root: it logs its start-up order, serves its ports
// to other processes (with the caller read from the receiver's side), loads its plug-ins and
// ends on SIGTERM.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kestros/mach/Port.h"
#include "kestros/qpc/Api.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/wlx/WLXSConstants.h"
#include "kestros/wlx/WLXSMachClient.h"

namespace {

using namespace kestros;
constexpr int kTimeoutMs = 20000;  // only a hung shell reaches it

class Shell {
public:
    Shell() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        const std::string root = "KESTROS_ROOT=" + root::deviceRoot().string();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(fds[1], STDERR_FILENO);
            ::dup2(fds[1], STDOUT_FILENO);
            ::putenv(const_cast<char*>(root.c_str()));
            ::unsetenv("KESTROS_LISTEN_FDS");
            char* argv[] = {const_cast<char*>(WHIRLEX_BINARY), nullptr};
            ::execv(argv[0], argv);
            ::_exit(127);
        }
        ::close(fds[1]);
        out_ = fds[0];
    }
    ~Shell() {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) ::close(out_);
    }
    pid_t pid() const { return pid_; }
    bool waitFor(const std::string& text) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
        while (output_.find(text) == std::string::npos) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, int(left.count())) <= 0) return false;
            char buf[4096];
            ssize_t n = ::read(out_, buf, sizeof buf);
            if (n <= 0) return false;
            output_.append(buf, size_t(n));
        }
        return true;
    }
    int terminate() {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        reaped_ = true;
        return status;
    }
    const std::string& output() const { return output_; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    bool reaped_ = false;
    std::string output_;
};

// Real worker threads: QPC replies from the shell arrive on them.
class WhirlexProcessTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void SetUp() override { kestros::testing::ThreadedDeviceTest::SetUp(); }
    void TearDown() override {
        wlx::WLXSResetPortCacheForTests();
        mach::resetForTests();
        kestros::testing::ThreadedDeviceTest::TearDown();
    }
    void entitleSelf(bool uiTrigger = false) {
        auto dir = root::path("/System/Library/Kestros/Entitlements");
        std::filesystem::create_directories(dir);
        auto self = std::filesystem::read_symlink("/proc/self/exe").filename().string();
        std::vector<plist::Entry> e{{"com.quillon.systemservice.client", plist::Value(true)}};
        if (uiTrigger) e.emplace_back(wlx::WLXSUITriggerEntitlement, plist::Value(true));
        ASSERT_TRUE(plist::writeFile(dir / (self + ".plist"), plist::Value::dictionary(std::move(e)),
                                     plist::Format::Xml));
    }
    // One request to the shell's UI-trigger service over the socket transport.
    qpc::qpc_object_t askUITriggers(const char* request) {
        auto c = qpc::qpc_connection_create_mach_service(wlx::WLXSUITriggerMachServiceName, nullptr, 0);
        qpc::qpc_connection_set_event_handler(c, [](qpc::qpc_object_t) {});
        qpc::qpc_connection_resume(c);
        auto m = qpc::qpc_dictionary_create();
        qpc::qpc_dictionary_set_string(m, "kRequest", request);
        qpc::qpc_dictionary_set_string(m, "kName", "com.quillon.whirlex.none");
        auto reply = qpc::qpc_connection_send_message_with_reply_sync(c, m);
        qpc::qpc_connection_cancel(c);
        return reply;
    }
    void installPlugin() {
        auto bundle = root::path("/System/Library/Whirlex/Plugins/Marker.bundle");
        std::filesystem::create_directories(bundle);
        std::filesystem::create_directories(root::path("/tmp"));
        std::filesystem::copy_file(WHIRLEX_MARKER_PLUGIN, bundle / "Marker");
        ASSERT_TRUE(plist::writeFile(bundle / "Info.plist",
                                     plist::Value::dictionary({{"CFBundleIdentifier", plist::Value("com.x.marker")},
                                                               {"CFBundleExecutable", plist::Value("Marker")},
                                                               {"NSPrincipalClass", plist::Value("WLXTestMarkerPlugin")}}),
                                     plist::Format::Xml));
    }
};

TEST_F(WhirlexProcessTest, ServesItsPortsToAnotherProcessAndLoadsItsPlugins) {
    entitleSelf();
    installPlugin();
    Shell shell;
    ASSERT_TRUE(shell.waitFor("launch finished; serving")) << shell.output();
    // The start-up order is in the log, the shell layer first.
    auto platform = shell.output().find("primeSingletons: shell layer 1 HDRSHLPlatform");
    auto store = shell.output().find("primeSingletons: 34 WLXUIWhirlexApplicationStore");
    ASSERT_NE(platform, std::string::npos);
    ASSERT_NE(store, std::string::npos);
    EXPECT_LT(platform, store);

    EXPECT_EQ(wlx::WLXSWatchdogPing(), 1);
    // The caller is read from the receiver's side: the shell names itself for its own pid.
    auto r = wlx::WLXSCallRoutine(wlx::kWLXSServicesPortName, 2000000, {int32_t(shell.pid())},
                                  {wlx::MigType::String});
    ASSERT_EQ(r.code, 0);
    EXPECT_EQ(std::get<std::string>(r.results[0]), "com.quillon.Whirlex");
    auto battery = wlx::LDGetBatteryUsageTimesInSeconds();
    EXPECT_TRUE(battery.has_value());
    // Routine 4000000 on its own thread's port.
    auto ids = wlx::WLXSCallRoutine(wlx::kWLXSBackgroundAppServicesPortName, 4000000, {int32_t(shell.pid())},
                                    {wlx::MigType::Data});
    ASSERT_EQ(ids.code, 0);
    auto list = plist::decode(std::span<const uint8_t>(std::get<std::vector<uint8_t>>(ids.results[0])));
    ASSERT_TRUE(list);
    EXPECT_EQ(*list, plist::Value::array({plist::Value("com.quillon.Whirlex")}));
    EXPECT_EQ(wlx::WLXSCallRoutine(wlx::kWLXSServicesPortName, 2000109, {}, {}).code, mach::MIG_BAD_ID);

    ASSERT_TRUE(shell.waitFor("loaded plug-in Marker.bundle")) << shell.output();
    EXPECT_TRUE(std::filesystem::exists(root::path("/tmp/plugin-loaded")));
    int status = shell.terminate();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(WhirlexProcessTest, UITriggerServiceAnswersEntitledProcessesOnly) {
    Shell shell;
    ASSERT_TRUE(shell.waitFor("launch finished; serving")) << shell.output();
    auto refused = askUITriggers("kUIProviders");
    EXPECT_TRUE(!refused || qpc::qpc_get_type(refused) != qpc::QPC_TYPE_DICTIONARY);
    entitleSelf(true);
    auto reply = askUITriggers("kRequestUITrigger");
    ASSERT_TRUE(reply && qpc::qpc_get_type(reply) == qpc::QPC_TYPE_DICTIONARY);
    EXPECT_FALSE(qpc::qpc_dictionary_get_bool(reply, "kSuccess"));
    EXPECT_STREQ(qpc::qpc_dictionary_get_string(reply, "kError"), "UI Provider not found");
}

TEST_F(WhirlexProcessTest, UnentitledCallerIsRefusedWithFive) {
    Shell shell;
    ASSERT_TRUE(shell.waitFor("launch finished; serving")) << shell.output();
    auto r = wlx::WLXSCallRoutine(wlx::kWLXSServicesPortName, 2000000, {int32_t(shell.pid())}, {wlx::MigType::String});
    EXPECT_EQ(r.code, 5);
    EXPECT_TRUE(shell.waitFor("Authentication failure"));
}

}  // namespace
