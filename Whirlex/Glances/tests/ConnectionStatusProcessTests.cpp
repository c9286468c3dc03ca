// The running shell's companion connection status as another program sees it: a client of the
// shell's service is told the status when it connects and each change after, as the paired phone
// comes near, moves out of range and airplane mode is switched on from another process; the
// named "connected" notification reaches other programs too.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "Whirlex/Launch/tests/ShellProcessTest.h"
#include "kestros/base/UUID.h"
#include "kestros/lks/Fabric.h"
#include "kestros/notify/Notify.h"
#include "kestros/notify/SocketBroker.h"
#include "kestros/plist/Serialization.h"
#include "kestros/wlx/WLXSConnectionStatus.h"

#ifndef KESTROSCTL_PATH
#error "KESTROSCTL_PATH names the kestrosctl binary"
#endif

namespace {

using namespace kestros;
namespace fs = std::filesystem;

// Each test gets its own fabric hub, and its name goes into the preferences under root() before
// the test body calls startShell(), so the shell process and the phone attached here can meet on
// one fabric. Client callbacks add to seen_ under m_ and wake waitForStatus(), which is how the
// tests step from one status to the next.
class ConnectionStatusProcessTest : public whirlextest::ShellProcessTest {
protected:
    void SetUp() override {
        ShellProcessTest::SetUp();
        // A fresh UUID in the name keeps test runs at the same time from meeting on one hub.
        hubName_ = "connstatus-" + UUID::createString();
        fabric_ = lks::Fabric::create();
        auto h = lks::FabricHub::listen(hubName_, fabric_);
        ASSERT_TRUE(h) << h.error().description();
        hub_ = std::move(*h);
        fs::create_directories(root() / "Library/Preferences");
        // The "Fabric" entry carries the hub's name, and "Account" is the same "acct" that the
        // phone's record gives when it is attached later.
        ASSERT_TRUE(plist::writeFile(root() / "Library/Preferences/com.quillon.kestros.lks.plist",
                                     plist::Value::dictionary({{"DeviceName", plist::Value("Wrist")},
                                                               {"ModelIdentifier", plist::Value("Wrist3,1")},
                                                               {"Account", plist::Value("acct")},
                                                               {"Fabric", plist::Value(hubName_)}}),
                                     plist::Format::Xml));
    }
    // GoogleTest calls this also after a failed SetUp or test body, hence the null checks. The
    // client goes first, since its callback holds a bare this and uses m_, cv_ and seen_; the hub
    // is stopped after the phone and the harness are let go.
    void TearDown() override {
        if (client_) client_->invalidate();
        client_.reset();
        if (phone_) phone_->detach();
        phone_.reset();
        harness_.reset();
        if (hub_) hub_->stop();
        hub_.reset();
        ShellProcessTest::TearDown();
    }
    void connectClient() {
        client_ = wlx::WLXSConnectionStatusClient::connect([this](uint32_t status, double) {
            std::lock_guard l(m_);
            seen_.push_back(status);
            cv_.notify_all();
        });
    }
    // Waits on the shell, another process, for the status to be told.
    bool waitForStatus(uint32_t status) {
        std::unique_lock l(m_);
        // The predicate looks at the newest status alone, so one that already came returns at
        // once, while one already followed by another does not count: with {5, 2} seen, waiting
        // for 5 runs the full 20 seconds and fails.
        return cv_.wait_for(l, std::chrono::seconds(20), [&] { return !seen_.empty() && seen_.back() == status; });
    }
    std::vector<uint32_t> seen() {
        std::lock_guard l(m_);
        return seen_;
    }
    // The arguments go in unquoted so that the command shell splits "airplane on" into two words.
    // A command that hangs is ended by timeout after 30 seconds and gives a nonzero code; -1 means
    // that the command shell did not exit normally.
    int kestrosctl(const std::string& args) {
        const std::string command =
            "timeout 30 '" + std::string(KESTROSCTL_PATH) + "' --root '" + root().string() + "' " + args + " >/dev/null 2>&1";
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string hubName_;
    std::shared_ptr<lks::Fabric> fabric_;
    std::unique_ptr<lks::FabricHub> hub_;
    lks::EndpointPtr phone_;
    std::shared_ptr<wlx::WLXSConnectionStatusClient> client_;
    std::mutex m_;
    std::condition_variable cv_;
    // Statuses in the order told, guarded by m_.
    std::vector<uint32_t> seen_;
};

TEST_F(ConnectionStatusProcessTest, AClientFollowsThePairedPhoneAndAirplaneModeThroughTheShell) {
    startShell();
    connectClient();
    // No phone yet; the simulated network is reachable over Wi-Fi.
    ASSERT_TRUE(waitForStatus(wlx::WLXSConnectionStatusNetworkOnly)) << output();

    // The shell's named notifications reach this program through the launcher's broker.
    ASSERT_TRUE(notify::connectToSystemBroker());
    // Atomic because the handler runs on a global queue while the test thread polls the count.
    std::atomic<int> connectedPosts{0};
    int token = -1;
    ASSERT_EQ(notify::notify_register_dispatch(wlx::WLXSConnectionStatusConnectedNotification, &token, dispatch::Queue::global(),
                                               [&](int) { ++connectedPosts; }),
              0u);
    // Attached after the handler is registered, so the post that this causes cannot come too early
    // to be counted.
    auto p = lks::Endpoint::attach({"PHONE-CS", "Phone", "Phone14,2", "acct", true}, fabric_);
    ASSERT_TRUE(p) << p.error().description();
    phone_ = *p;
    ASSERT_TRUE(waitForStatus(wlx::WLXSConnectionStatusConnected)) << output();
    // The status and the named notification travel by different ways, so having the first does not
    // prove the second. This waits up to 2000 times 10 ms, 20 seconds, and stops at the first
    // post.
    for (int i = 0; i < 2000 && connectedPosts == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GE(connectedPosts.load(), 1) << "the connected notification crosses processes";

    // The phone stays attached and reachable, just not near, which turns connected into connected
    // through the cloud.
    fabric_->setNearby("PHONE-CS", false);
    ASSERT_TRUE(waitForStatus(wlx::WLXSConnectionStatusConnectedViaCloud)) << output();

    ASSERT_EQ(kestrosctl("airplane on"), 0);
    ASSERT_TRUE(waitForStatus(wlx::WLXSConnectionStatusDisconnected)) << output();
    // The handler refers to the local counter, so it is cancelled before the counter goes out of
    // scope.
    notify::notify_cancel(token);
    EXPECT_EQ(harness_->stop(kLabel), 0) << output();
}

TEST_F(ConnectionStatusProcessTest, ASecondClientIsToldTheCurrentStatusAtOnce) {
    startShell();
    connectClient();
    ASSERT_TRUE(waitForStatus(wlx::WLXSConnectionStatusNetworkOnly)) << output();
    std::mutex m;
    std::condition_variable cv;
    std::optional<uint32_t> second;
    // Nothing changes between the two connections, so whatever this client hears is its first
    // telling and not news of a change.
    auto other = wlx::WLXSConnectionStatusClient::connect([&](uint32_t s, double) {
        std::lock_guard l(m);
        second = s;
        cv.notify_all();
    });
    {
        // The inner scope gives the lock back before invalidate(), so a callback waiting for m is
        // not held up.
        std::unique_lock l(m);
        ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(20), [&] { return second.has_value(); })) << output();
        EXPECT_EQ(*second, uint32_t(wlx::WLXSConnectionStatusNetworkOnly));
    }
    other->invalidate();
    EXPECT_EQ(harness_->stop(kLabel), 0) << output();
}

}  // namespace
