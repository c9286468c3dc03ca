#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <gmock/gmock.h>

#include "DriverTestSupport.h"
#include "kestros/nfc/DriverControl.h"

using namespace kestros;
using namespace kestros::nfc;
using namespace kestros::nfc::testsupport;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

Result<ControlCommand> parse(std::string_view text) {
    return parseControlCommand(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

Result<std::string> request(std::string_view text) {
    return sendDriverControlRequest(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

TEST(DriverControlCommand, ParsesEachCommandIntoItsEvent) {
    struct Case {
        const char* text;
        uint32_t slot;
        const char* detail;  // what the event carries
    } cases[] = {
        {"field on", kNFCallbackFieldChange, "1"},
        {"field off\n", kNFCallbackFieldChange, "0"},
        {"select A0000001", kNFCallbackSelect, "A0000001"},
        {"transaction - 0102", kNFCallbackTransaction, "- 0102"},
        {"transaction A0 -", kNFCallbackTransaction, "A0 -"},
        {"technology 1 0 1 0 00000003", kNFCallbackTechnology, "1010 00000003"},
        {"technology 0 1 0 0", kNFCallbackTechnology, "0100 -"},
        {"event reset", kNFCallbackHardwareReset, ""},
        {"event restricted", kNFCallbackRestrictedMode, ""},
        {"event end", kNFCallbackEndOfOperation, ""},
        {"event rapdu", kNFCallbackRAPDUSent, ""},
        {"event pll", kNFCallbackPLLUnlock, ""},
        {"reader 00A4 80CA", kNFCallbackHostCardReader, "00A4,80CA,"},
    };
    auto opt = [](const std::optional<Bytes>& b) { return b ? hexFromBytes(*b) : std::string("-"); };
    for (auto& c : cases) {
        auto cmd = parse(c.text);
        ASSERT_TRUE(cmd.ok()) << c.text << ": " << cmd.error().localizedDescription();
        ASSERT_EQ(cmd->kind, ControlCommand::Kind::Event) << c.text;
        const DriverEvent& e = cmd->event;
        EXPECT_EQ(e.slot, c.slot) << c.text;
        std::string detail;
        if (e.slot == kNFCallbackFieldChange) detail = std::to_string(e.fieldPresent);
        if (e.slot == kNFCallbackSelect) detail = opt(e.aid);
        if (e.slot == kNFCallbackTransaction) detail = opt(e.aid) + " " + opt(e.payload);
        if (e.slot == kNFCallbackTechnology)
            for (int i = 0; i < 4; ++i) detail += std::to_string(e.technology[i]);
        if (e.slot == kNFCallbackTechnology) detail += " " + opt(e.technologyBytes);
        if (e.slot == kNFCallbackHostCardReader)
            for (auto& r : e.readerCommands) detail += hexFromBytes(r) + ",";
        EXPECT_EQ(detail, c.detail) << c.text;
    }
}

TEST(DriverControlCommand, RefusesMalformedRequestsWithAReason) {
    struct Case {
        std::string text;
        const char* reason;
    } cases[] = {
        {"", "empty request"},
        {"field", "takes 1 arguments"},
        {"field maybe", "is on or off"},
        {"select 0G", "is not hex"},
        {"technology 2 0 0 0", "flags are 0 or 1"},
        {"event boom", "unknown event"},
        {"reader", "the reader's commands"},
        {"trace\nmore", "only \"load\" and \"script\" carry a body"},
        {"load", "no scenario"},
        {"load\n{\"rules\": 3}", "\"rules\" is not an array"},
        {"launch", "unknown command"},
        {std::string(kMaxControlMessage + 1, 'x'), "request too long"},
    };
    for (auto& c : cases) {
        auto cmd = parse(c.text);
        ASSERT_FALSE(cmd.ok()) << c.text.substr(0, 40);
        EXPECT_THAT(cmd.error().localizedDescription(), HasSubstr(c.reason)) << c.text.substr(0, 40);
    }
}

class DriverControlTest : public DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        ASSERT_TRUE(startDriverControl().ok());
    }
};

TEST_F(DriverControlTest, ARequestOnTheSocketDrivesTheControllerAndReadsItsTrace) {
    ASSERT_TRUE(openAndLoad());
    auto on = request("field on");
    ASSERT_TRUE(on.ok()) << on.error().localizedDescription();
    EXPECT_EQ(*on, "ok\n");
    // The reply comes after the callback ran.
    ASSERT_EQ(recorder.all().size(), 1u);
    EXPECT_EQ(recorder.all()[0].detail, "1");

    auto load = request(R"(load
{"rules": [{"request": "00A4040009A00000015143525300", "responses": ["6310", "9000"]}]})");
    ASSERT_TRUE(load.ok());
    EXPECT_EQ(*load, "ok\n");
    EXPECT_EQ(transceive(driver, "00A4040009A00000015143525300"), "6310");
    EXPECT_EQ(transceive(driver, "00A4040009A00000015143525300"), "9000");

    auto trace = request("trace");
    ASSERT_TRUE(trace.ok());
    EXPECT_THAT(*trace, StartsWith("ok\nopen name=\"sim0\""));
    EXPECT_THAT(*trace, HasSubstr("callback 1\n"));
    EXPECT_THAT(*trace, HasSubstr("transceive 00A4040009A00000015143525300 -> 9000\n"));
    auto counts = request("counts");
    ASSERT_TRUE(counts.ok());
    EXPECT_EQ(*counts, "ok\nopen=1 load=1 unload=0 close=0\n");
}

TEST_F(DriverControlTest, RefusalsComeBackAsErrors) {
    auto noStack = request("field on");
    ASSERT_TRUE(noStack.ok());
    EXPECT_EQ(*noStack, "error: no controller stack is loaded");
    auto bad = request("field sideways");
    ASSERT_TRUE(bad.ok());
    EXPECT_THAT(*bad, StartsWith("error: \"field\" is on or off"));
    EXPECT_TRUE(logs().contains("nfc: control request dropped"));
}

// Another user's request is refused, and the refusal reaches it (needs root to be another user).
TEST_F(DriverControlTest, AnotherUsersRequestIsToldItIsNotAllowed) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    int out[2], go[2];
    ASSERT_EQ(::pipe(out), 0);
    ASSERT_EQ(::pipe(go), 0);
    // The child runs the client without an exec, which is sound only in a copy of a process with
    // one thread: the control thread is stopped across the fork, and started again before the
    // child is let go to ask.
    stopDriverControlForTests();
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(out[0]);
        ::close(go[1]);
        std::string said = "setuid failed";
        if (::setresgid(501, 501, 501) == 0 && ::setresuid(501, 501, 501) == 0) {
            char c;
            (void)!::read(go[0], &c, 1);
            auto r = request("trace");
            said = r.ok() ? *r : "failed: " + r.error().localizedDescription();
        }
        (void)!::write(out[1], said.data(), said.size());
        ::_exit(0);
    }
    ::close(out[1]);
    ::close(go[0]);
    EXPECT_TRUE(startDriverControl().ok());
    (void)!::write(go[1], "g", 1);
    ::close(go[1]);
    std::string heard;
    char buffer[256];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) heard.append(buffer, size_t(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(heard, "error: not allowed");
    EXPECT_TRUE(logs().contains("control request from uid 501 refused"));
}

// A field callback that holds the control thread inside a request until the test lets it go.
struct HeldCallback {
    std::mutex m;
    std::condition_variable cv;
    bool entered = false;
    bool released = false;
};

// A connection of its own to the control socket; minus the errno when it fails.
int connectToControl(bool nonBlocking) {
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), 0);
    if (fd < 0) return -errno;
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    const std::string name = driverControlSocketName();
    std::memcpy(a.sun_path, name.data(), std::min(name.size(), sizeof(a.sun_path)));
    const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + std::min(name.size(), sizeof(a.sun_path)));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), length) != 0) {
        const int failure = errno;
        ::close(fd);
        return -failure;
    }
    return fd;
}

TEST_F(DriverControlTest, ARequestQueuedWhileTheSocketClosesIsAnsweredAndLaterOnesHearNoControllerRuns) {
    ASSERT_TRUE(openAndLoad());
    HeldCallback held;
    NFDriverSetCallback(driver, kNFCallbackFieldChange, reinterpret_cast<NFDriverCallback>(+[](void* c, uint32_t) {
                            auto* h = static_cast<HeldCallback*>(c);
                            std::unique_lock l(h->m);
                            h->entered = true;
                            h->cv.notify_all();
                            h->cv.wait(l, [&] { return h->released; });
                        }), &held);
    auto release = [&] {
        std::lock_guard l(held.m);
        held.released = true;
        held.cv.notify_all();
    };
    // The one control thread is busy with this request until the callback is let go.
    std::string busyReply;
    std::thread busy([&] {
        auto r = request("field on");
        busyReply = r.ok() ? *r : "failed: " + r.error().localizedDescription();
    });
    {
        std::unique_lock l(held.m);
        ASSERT_TRUE(held.cv.wait_for(l, std::chrono::seconds(10), [&] { return held.entered; }));
    }
    // So this one waits in the socket's queue, not yet taken.
    int queued = connectToControl(false);
    ASSERT_GE(queued, 0);
    ASSERT_EQ(::send(queued, "counts", 6, MSG_NOSIGNAL), 6);
    timeval tv{10, 0};
    ::setsockopt(queued, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);

    std::thread stopping([] { stopDriverControlForTests(); });
    // The socket takes no new connection once the stop began, while the thread is still busy.
    bool refused = false;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         !refused && std::chrono::steady_clock::now() < until;) {
        int probe = connectToControl(true);
        if (probe == -ECONNREFUSED) {
            refused = true;
        } else {
            if (probe >= 0) ::close(probe);
            std::this_thread::yield();  // a full queue (EAGAIN) is not a refusal
        }
    }
    EXPECT_TRUE(refused) << "new connections are still taken while the socket closes";
    release();
    busy.join();
    stopping.join();
    EXPECT_EQ(busyReply, "ok\n");

    char buffer[256];
    ssize_t n = ::recv(queued, buffer, sizeof buffer, 0);
    const int failure = errno;
    ::close(queued);
    ASSERT_GT(n, 0) << "the queued request was not answered: " << std::strerror(failure);
    EXPECT_EQ(std::string(buffer, size_t(n)), "ok\nopen=1 load=1 unload=0 close=0\n");

    auto later = request("counts");
    ASSERT_FALSE(later.ok());
    EXPECT_THAT(later.error().localizedDescription(), HasSubstr("no NFC controller is running"));
}

// The controller's process exits with a request still queued: the kernel resets it, and the tool
// tells that no controller runs rather than a bare reset.
TEST_F(DriverControlTest, ARequestResetByAnExitingControllerHearsNoControllerRuns) {
    stopDriverControlForTests();
    int listener = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    const std::string name = driverControlSocketName();
    std::memcpy(a.sun_path, name.data(), std::min(name.size(), sizeof(a.sun_path)));
    const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + std::min(name.size(), sizeof(a.sun_path)));
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), length), 0);
    ASSERT_EQ(::listen(listener, 8), 0);
    std::optional<Result<std::string>> reply;
    std::thread tool([&] { reply = request("counts"); });
    pollfd waiting{listener, POLLIN, 0};
    ASSERT_EQ(::poll(&waiting, 1, 10000), 1) << "the tool's connection never queued";
    ::close(listener);  // what the exit does
    tool.join();
    ASSERT_TRUE(reply);
    ASSERT_FALSE(reply->ok());
    EXPECT_THAT(reply->error().localizedDescription(), HasSubstr("no NFC controller is running"));
}

TEST_F(DriverControlTest, NoReplyWhenNoControllerListens) {
    stopDriverControlForTests();
    auto r = request("trace");
    ASSERT_FALSE(r.ok());
    EXPECT_THAT(r.error().localizedDescription(), HasSubstr("no NFC controller is running"));
}

}  // namespace
