// The running shell as another program sees it: the tile navigation service answers an entitled
// process, freezes and thaws the tile and sends the shell to its clock face through its own
// workspace, and refuses a process without the entitlement.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "kestros/plist/Serialization.h"
#include "kestros/qpc/Api.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"

namespace {

using namespace kestros;
constexpr const char* kService = "com.quillon.whirlex.tilenavigation";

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
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) ::close(out_);
    }
    bool waitFor(const std::string& text) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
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
    const std::string& output() const { return output_; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string output_;
};

class NavigationProcessTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void entitleSelf() {
        auto dir = root::path("/System/Library/Kestros/Entitlements");
        std::filesystem::create_directories(dir);
        auto self = std::filesystem::read_symlink("/proc/self/exe").filename().string();
        ASSERT_TRUE(plist::writeFile(dir / (self + ".plist"),
                                     plist::Value::dictionary({{kService, plist::Value(true)}}), plist::Format::Xml));
    }
    qpc::qpc_object_t ask(const char* request) {
        auto c = qpc::qpc_connection_create_mach_service(kService, nullptr, 0);
        qpc::qpc_connection_set_event_handler(c, [](qpc::qpc_object_t) {});
        qpc::qpc_connection_resume(c);
        auto m = qpc::qpc_dictionary_create();
        qpc::qpc_dictionary_set_string(m, "WLXSTileNavigationRequest", request);
        qpc::qpc_dictionary_set_bool(m, "animated", false);
        auto reply = qpc::qpc_connection_send_message_with_reply_sync(c, m);
        qpc::qpc_connection_cancel(c);
        return reply;
    }
};

}  // namespace

TEST_F(NavigationProcessTest, AnEntitledProcessSendsTheRunningShellToItsClockFace) {
    Shell shell;
    ASSERT_TRUE(shell.waitFor("launch finished; serving")) << shell.output();
    auto refused = ask("disable");
    EXPECT_TRUE(!refused || qpc::qpc_get_type(refused) != qpc::QPC_TYPE_DICTIONARY);
    entitleSelf();
    auto frozen = ask("disable");
    ASSERT_TRUE(frozen && qpc::qpc_get_type(frozen) == qpc::QPC_TYPE_DICTIONARY) << shell.output();
    auto thawed = ask("enable");
    ASSERT_TRUE(thawed && qpc::qpc_get_type(thawed) == qpc::QPC_TYPE_DICTIONARY);
    auto clock = ask("navigateToClock");
    ASSERT_TRUE(clock && qpc::qpc_get_type(clock) == qpc::QPC_TYPE_DICTIONARY);
    EXPECT_TRUE(qpc::qpc_dictionary_get_bool(clock, "success")) << shell.output();

    // What the screen of the running shell shows now.
    auto c = qpc::qpc_connection_create_mach_service("com.quillon.kestros.ui.screenshot", nullptr, 0);
    qpc::qpc_connection_set_event_handler(c, [](qpc::qpc_object_t) {});
    qpc::qpc_connection_resume(c);
    auto shot = qpc::qpc_connection_send_message_with_reply_sync(c, qpc::qpc_dictionary_create());
    qpc::qpc_connection_cancel(c);
    ASSERT_TRUE(shot && qpc::qpc_get_type(shot) == qpc::QPC_TYPE_DICTIONARY);
    size_t length = 0;
    const void* png = qpc::qpc_dictionary_get_data(shot, "png", &length);
    ASSERT_TRUE(png && length > 8) << shell.output();
    if (const char* dir = std::getenv("WLX_NAVIGATION_PNG_DIR")) {
        std::filesystem::create_directories(dir);
        std::ofstream(std::filesystem::path(dir) / "running-shell-clock-face.png", std::ios::binary)
            .write(static_cast<const char*>(png), std::streamsize(length));
    }
}
