// The running shell's power-reserve shutdown service as another program sees it.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "Whirlex/Launch/tests/ShellProcessTest.h"
#include "kestros/notify/Notify.h"
#include "kestros/notify/SocketBroker.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/qpc/Interface.h"
#include "kestros/testing/ProcessHarness.h"
#include "kestros/wlx/WLXSConstants.h"
#include "kestros/wlx/WLXSEcoModeClient.h"
#include "kestros/wlx/WLXSEcoModeShutdown.h"

namespace {

using namespace kestros;
using namespace std::chrono_literals;

// The shell runs as its own process here. The test asks for the shutdown over a service connection
// and learns of the result from a system-wide notification, as any other program would.
class PowerReserveProcessTest : public whirlextest::ShellProcessTest {
protected:
    void SetUp() override {
        ShellProcessTest::SetUp();
        // The refusal is read from the shell's output, so this logging is set up before the shell
        // starts.
        setShellLogging(2, {"WLXEcoModeLogging"});
    }
    // Sends the request and returns without waiting for an outcome. The connection is kept in
    // connections_, so that it is not released while the call is still on its way.
    void askForShutdown() {
        auto c = qpc::ObjectConnection::toService(wlx::kWLXSEcoShutdownQPCName);
        ASSERT_NE(c, nullptr);
        c->setRemoteObjectInterface(wlx::WLXSEcoModeShutdownInterface());
        c->resume();
        c->remoteObjectProxy<wlx::WLXSEcoModeShutdownServer>().call<&wlx::WLXSEcoModeShutdownServer::shutdownForEcoMode>(
            plist::Value::dictionary({{wlx::kWLXSEcoModeUserShutdownKey, plist::Value(true)}}));
        connections_.push_back(c);
    }
    // notify_check reports a post once and then clears it, so a true result uses the post up.
    bool waitForNamedPost(int token, std::chrono::milliseconds within) {
        const auto deadline = std::chrono::steady_clock::now() + within;
        while (std::chrono::steady_clock::now() < deadline) {
            int check = 0;
            if (notify::notify_check(token, &check) == notify::NOTIFY_STATUS_OK && check) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    std::vector<std::shared_ptr<qpc::ObjectConnection>> connections_;
};

TEST_F(PowerReserveProcessTest, AnEntitledProgramShutsTheShellDownIntoPowerReserveAndOthersAreRefused) {
    startShell();
    ASSERT_TRUE(notify::connectToSystemBroker());
    int token = -1;
    ASSERT_EQ(notify::notify_register_check("com.quillon.leapdeck.deviceWillShutDown", &token), notify::NOTIFY_STATUS_OK);
    int check = 0;
    // The first check after a registration reports a post even if there was none. Taking it here
    // keeps waitForNamedPost from succeeding before anything has happened.
    notify::notify_check(token, &check);

    askForShutdown();
    // The refused request goes first, while this process has no entitlement. Waiting for the log
    // line makes sure it was judged before the entitlement is granted.
    ASSERT_TRUE(harness_->waitForOutput(kLabel, "No entitlement com.quillon.systemapp.allowsShutdown")) << output();

    ASSERT_TRUE(kestros::testing::entitleSelf(
        plist::Value::dictionary({{wlx::kWLXSEcoShutdownEntitlement, plist::Value(true)}})));
    // A new connection is made for the second request, after the entitlement is in place.
    askForShutdown();
    EXPECT_TRUE(waitForNamedPost(token, 20s)) << "the shell goes through the eco clock to its power-down\n" << output();
    notify::notify_cancel(token);
    for (auto& c : connections_) c->invalidate();
    harness_->stop(kLabel);
}

}  // namespace
