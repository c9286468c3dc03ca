// The running shell's display as another program sees it through kestrosctl: lit at start-up,
// then dimmed and blanked by the idle time-out with the short setting a test can choose.

#include <chrono>
#include <thread>
#include <sys/wait.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "Whirlex/Launch/tests/ShellProcessTest.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/qpc/Interface.h"
#include "kestros/testing/ProcessHarness.h"
#include "kestros/dispatch/MainQueue.h"
#include "kestros/wlx/WLXSBacklightAssertion.h"
#include "kestros/wlx/WLXSBacklightServices.h"

#ifndef KESTROSCTL_PATH
#error "KESTROSCTL_PATH names the kestrosctl binary"
#endif

namespace {

using namespace kestros;

// Runs the shell as a process of its own, so these tests wait on its log output or on kestrosctl,
// with real time-outs, instead of stepping a clock.
class BacklightProcessTest : public whirlextest::ShellProcessTest {
protected:
    // The wearer's short idle time-out, as the shell's user.
    static void setShortIdleTimeOut() {
        // Each test writes this before startShell(), so the shell finds the one-second time-out
        // already in place when it comes up.
        setUserDefaults("com.quillon.system.prefs", {{"AutoScreenOffSeconds", plist::Value::real(1.0)}});
    }
};

TEST_F(BacklightProcessTest, IdleDimsAndBlanksTheDisplayAsKestrosctlSeesIt) {
    setShortIdleTimeOut();
    startShell();
    // The first of the pair is compared with 0 for success and the second is the text shown on
    // failure. Waiting here keeps the state query below from running before the display is lit.
    auto on = kestrosctl("display wait unblanked --timeout 20");
    ASSERT_EQ(on.first, 0) << on.second << output();
    auto lit = kestrosctl("display state");
    ASSERT_EQ(lit.first, 0) << lit.second;
    // The proximity mode follows the display: 4 while it is lit, 5 once it has blanked, as checked
    // further down.
    EXPECT_NE(lit.second.find("proximity-mode 4"), std::string::npos) << lit.second;
    // Nobody touches it: after the start-up hold the screen dims, then blanks.
    auto blanked = kestrosctl("display wait blanked --timeout 40");
    ASSERT_EQ(blanked.first, 0) << blanked.second << output();
    auto dark = kestrosctl("display state");
    ASSERT_EQ(dark.first, 0) << dark.second;
    EXPECT_NE(dark.second.find("backlight-factor 0.000"), std::string::npos) << dark.second;
    EXPECT_NE(dark.second.find("blanked yes"), std::string::npos) << dark.second;
    EXPECT_NE(dark.second.find("proximity-mode 5"), std::string::npos) << dark.second;
    // The log line ties the blanking to the idle time-out, which the state printed by kestrosctl
    // is not checked for.
    EXPECT_TRUE(harness_->waitForOutput(kLabel, "Backlight: factor 0 for reason IdleScreenOff")) << output();
    EXPECT_EQ(harness_->stop(kLabel), 0) << output();
}

// Keeps the latest state a client was told, whether it came as the first answer or as a change.
// The value is atomic because the test thread polls it while the connection delivers messages.
struct StateRecorder : wlx::WLXSBacklightQPCClient {
    std::atomic<int64_t> state{0};
    void setCurrentBacklightState(int64_t s, std::string) override { state = s; }
    void backlightDidChange(std::string, int64_t, int64_t to, int64_t) override { state = to; }
    void assertionTimedOut(std::string) override {}
};

TEST_F(BacklightProcessTest, AClientsForcedScreenOnEndsWithItsConnection) {
    setShortIdleTimeOut();
    setShellLogging(1, {"WLXBacklightLogging"});
    // The backlight service accepts a client by this entitlement, so it is given to the test
    // process before any connection is made.
    ASSERT_TRUE(kestros::testing::entitleSelf(plist::Value::dictionary({{wlx::kWLXSBacklightEntitlement, plist::Value(true)}})));
    startShell();
    auto recorder = std::make_shared<StateRecorder>();
    auto c = qpc::ObjectConnection::toService(wlx::kWLXSBacklightQPCName);
    // The interface and the object that receive the shell's calls are set before resume(), so a
    // state message that comes at once has somewhere to go.
    c->setExportedInterface(wlx::WLXSBacklightQPCClientInterface());
    c->setExportedObject<wlx::WLXSBacklightQPCClient>(recorder);
    c->setRemoteObjectInterface(wlx::WLXSBacklightQPCServerInterface());
    c->resume();
    // The arguments begin with the key, the reason and the display; the last three are prevents
    // screen-off, prevents gestures and a time-out, where 0 sets no time limit.
    c->remoteObjectProxy<wlx::WLXSBacklightQPCServer>().call<&wlx::WLXSBacklightQPCServer::takeAssertion>(
        std::string("reading"), std::string("process test"), std::string(wlx::kWLXSMainDisplayBacklight), true, true, false,
        0.0);
    // 11000 is the first reason in the range of the first connection, so this also shows that no
    // other client took an assertion before.
    ASSERT_TRUE(harness_->waitForOutput(kLabel, "backlight assertion [11000] taken for reason process test")) << output();
    // The state comes on the client's own connection, which may be behind the shell's log.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The loop ends at the deadline as well as on success, so the check after it decides the
    // result.
    while (recorder->state.load() != wlx::kWLXSBacklightStateOn && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(recorder->state.load(), wlx::kWLXSBacklightStateOn) << "the state is told on connecting";
    // The client goes: the shell releases what it held, and idle turns the display off.
    c->invalidate();
    // No release was sent for the key: this line can come only from the shell's handling of the
    // lost connection.
    ASSERT_TRUE(harness_->waitForOutput(kLabel, "backlight assertion [11000] released")) << output();
    auto blanked = kestrosctl("display wait blanked --timeout 40");
    EXPECT_EQ(blanked.first, 0) << blanked.second << output();
    EXPECT_EQ(harness_->stop(kLabel), 0) << output();
}

TEST_F(BacklightProcessTest, TheClientLibrarysAssertionHoldsTheDisplayUntilDroppedAndHearsItsTimeOut) {
    setShortIdleTimeOut();
    setShellLogging(1, {"WLXBacklightLogging"});
    ASSERT_TRUE(kestros::testing::entitleSelf(plist::Value::dictionary({{wlx::kWLXSBacklightEntitlement, plist::Value(true)}})));
    startShell();
    // The returned object stands for the hold. Resetting the last pointer to it below is what
    // releases the assertion.
    auto held = wlx::WLXSBacklightAssertion::create("process test", wlx::kWLXSMainDisplayBacklight, true, true, false, 0.0);
    ASSERT_TRUE(harness_->waitForOutput(kLabel, "backlight assertion [11000] taken for reason process test")) << output();
    held.reset();
    ASSERT_TRUE(harness_->waitForOutput(kLabel, "backlight assertion [11000] released")) << output();

    // Declared before the assertion whose block refers to it, so it is destroyed after that
    // assertion.
    std::atomic<bool> timedOut{false};
    auto brief = wlx::WLXSBacklightAssertion::create("brief hold", wlx::kWLXSMainDisplayBacklight, true, true, false, 1.0,
                                                     [&] { timedOut = true; });
    // The number is 11001, not 11000 again: a released reason is not handed out a second time on
    // the same connection.
    ASSERT_TRUE(harness_->waitForOutput(kLabel, "backlight assertion [11001] taken for reason brief hold")) << output();
    ASSERT_TRUE(harness_->waitForOutput(kLabel, "backlight assertion [11001] timeout for reason brief hold")) << output();
    // The notice comes on this process's connection; the block runs on its main queue.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The main queue of this process does not run by itself in a test, so the loop must drain it
    // or the block would never set the flag.
    while (!timedOut.load() && std::chrono::steady_clock::now() < deadline) {
        dispatch::mainqueue::drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(timedOut.load()) << "the shell's time-out reaches the client";
    // The object is still held here, yet the time-out has made it invalid.
    EXPECT_FALSE(brief->isValid());
    EXPECT_EQ(harness_->stop(kLabel), 0) << output();
}

}  // namespace
