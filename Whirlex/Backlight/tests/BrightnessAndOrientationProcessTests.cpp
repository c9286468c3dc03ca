// The running shell's brightness calculator and device-orientation services as other programs
// see them: an entitled client's frame is measured and written to the brightness control, an
// entitled request turns the display and is kept in the wearer's settings, and unentitled
// clients are refused.
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "Whirlex/Launch/tests/ShellProcessTest.h"
#include "kestros/device/BrightnessControl.h"
#include "kestros/notify/Notify.h"
#include "kestros/notify/SocketBroker.h"
#include "kestros/plist/Serialization.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/qpc/Api.h"
#include "kestros/qpc/Interface.h"
#include "kestros/root/Root.h"
#include "kestros/testing/ProcessHarness.h"
#include "kestros/wlx/WLXSBrightnessAndOrientation.h"

#ifndef KESTROSCTL_PATH
#error "KESTROSCTL_PATH names the kestrosctl binary"
#endif

namespace {

using namespace kestros;
using namespace std::chrono_literals;

// Runs against a shell in its own process, so results show up as log output, published state or
// stored settings, and most checks have to wait for them. Connections opened by the helpers stay
// in the two lists until TearDown.
class BrightnessAndOrientationProcessTest : public whirlextest::ShellProcessTest {
protected:
    std::vector<std::shared_ptr<qpc::ObjectConnection>> connections_;
    // Both kinds of connection are closed before the base class takes down its own state, so no
    // client outlives the set-up it was made in.
    void TearDown() override {
        for (auto& c : connections_) c->invalidate();
        for (auto& c : rawConnections_) qpc::qpc_connection_cancel(c);
        ShellProcessTest::TearDown();
    }
    // Opens a new connection per request and sends one call with no reply awaited, so the caller
    // must look for the effect. A failed ASSERT here returns from this helper, not from the test
    // that called it.
    void askForMeasurement(uint64_t renderTime) {
        auto c = qpc::ObjectConnection::toService(wlx::kWLXSBrightnessCalculatorServiceName);
        ASSERT_NE(c, nullptr);
        c->setRemoteObjectInterface(wlx::WLXBrightnessServerExportedInterfaceDescription());
        c->resume();
        c->remoteObjectProxy<wlx::WLXBrightnessServerExportedInterface>()
            .call<&wlx::WLXBrightnessServerExportedInterface::calculateBrightness>(std::string("process test"), renderTime);
        connections_.push_back(c);
    }
    std::vector<qpc::qpc_connection_t> rawConnections_;
    // Builds the message by hand as a dictionary: the message name, the wanted inversion, and
    // animation switched off. Nothing is returned, so a refusal shows in the shell's output and a
    // success in the wearer's settings.
    void sendSetInvertUI(bool invert) {
        auto c = qpc::qpc_connection_create_mach_service(wlx::kWLXSDeviceOrientationMachServiceName, nullptr, 0);
        qpc::qpc_connection_set_event_handler(c, [](qpc::qpc_object_t) {});
        qpc::qpc_connection_resume(c);
        auto m = qpc::qpc_dictionary_create();
        qpc::qpc_dictionary_set_string(m, wlx::kWLXSDeviceOrientationMessageKey, wlx::kWLXSDeviceOrientationSetInvertUIMessage);
        qpc::qpc_dictionary_set_bool(m, wlx::kWLXSDeviceOrientationInvertUIKey, invert);
        qpc::qpc_dictionary_set_bool(m, wlx::kWLXSDeviceOrientationAnimatedKey, false);
        qpc::qpc_connection_send_message(c, m);
        rawConnections_.push_back(c);  // kept open until the test ends, so the message is not cut off
    }
    // Reads the setting as the user "mobile" and then puts the previous user back, so the rest of
    // the test is unaffected. If the switch fails, the answer is false, the same as for a setting
    // that is not inverted.
    static bool wearerInverted() {
        const auto user = prefs::currentUser();
        if (!prefs::setCurrentUser("mobile").ok()) return false;
        bool inverted = false;
        {
            // The inner block ends the defaults object while "mobile" is still the current user.
            // The synchronize call comes before the read because the value is written by another
            // process.
            prefs::UserDefaults pelto(wlx::WLXUIPeltoDomain);
            pelto.synchronize();
            inverted = pelto.boolForKey(wlx::WLXUIInvertUIKey);
        }
        (void)prefs::setCurrentUser(user);
        return inverted;
    }
};

TEST_F(BrightnessAndOrientationProcessTest, AnEntitledClientsFrameIsMeasuredIntoTheBrightnessControl) {
    // The simulator sets the control's window over its light sensor before the shell starts.
    auto windows = kestrosctl("brightness windows 100 20 140 40");
    ASSERT_EQ(windows.first, 0) << windows.second;
    startShell();

    // This first request is made without the entitlement. Waiting for the log line makes sure it
    // was dealt with before the test entitles itself.
    askForMeasurement(4242);
    ASSERT_TRUE(harness_->waitForOutput(kLabel, "WLXBrightnessService: Entitlement")) << output();

    ASSERT_TRUE(kestros::testing::entitleSelf(
        plist::Value::dictionary({{wlx::kWLXSBrightnessCalculatorEntitlement, plist::Value(true)}})));
    // The shell measures only while the screen is on; the request is repeated until it is.
    std::optional<plist::Value> state;
    // Each failed poll sends another request and sleeps 200 ms, for up to 30 s. A request that
    // arrives while the screen is off is dropped, not queued, so asking once would not be enough.
    const bool measured = waitFor(
        [&] {
            auto published = device::readPublishedBrightnessControlState();
            // Both conditions are needed: the timestamp is written before the results, so 4242 can
            // be visible while the results are still absent.
            if (published && published->getInt("WndLeakageTimestamp") == 4242 && published->getArray("WndBrightness")) {
                // Keeps the state that matched, so the checks further down don't read one
                // published by a later measurement.
                state = *published;
                return true;
            }
            askForMeasurement(4242);
            std::this_thread::sleep_for(200ms);
            return false;
        },
        30s);
    ASSERT_TRUE(measured) << output();
    auto shown = kestrosctl("brightness state");
    ASSERT_EQ(shown.first, 0) << shown.second;
    // The shell measures on its own too (backlight on, idle), so the render time may be a later one.
    EXPECT_NE(shown.second.find("render-time "), std::string::npos) << shown.second;
    EXPECT_NE(shown.second.find("window 0 red "), std::string::npos) << shown.second;
    auto results = state->getArray("WndBrightness");
    // The four numbers given to kestrosctl describe one window, so there is one result.
    ASSERT_EQ(results->size(), 1u);
    auto red = results->get(size_t(0))->getDouble("WndLeakageRValue");
    ASSERT_TRUE(red);
    // What the shell draws is not fixed here, so the check is on the range: a mean is a fraction
    // of full scale, from 0 to 1.
    EXPECT_GE(*red, 0.0);
    EXPECT_LE(*red, 1.0);
    EXPECT_EQ(harness_->stop(kLabel), 0) << output();
}

TEST_F(BrightnessAndOrientationProcessTest, AnEntitledProgramTurnsTheDisplayAndTheSettingIsKept) {
    startShell();
    ASSERT_TRUE(notify::connectToSystemBroker());
    int token = -1;
    ASSERT_EQ(notify::notify_register_check(wlx::kWLXUIInvertUIChangedKernixNotification, &token), notify::NOTIFY_STATUS_OK);
    int check = 0;
    // Takes the token's initial state, so that the later check reports what was posted after this
    // point.
    notify::notify_check(token, &check);

    sendSetInvertUI(true);
    // The refusal is awaited before the setting is read. Read earlier, it would be false merely
    // because the request had not been handled yet.
    ASSERT_TRUE(harness_->waitForOutput(kLabel, "device orientation service: refusing pid")) << output();
    EXPECT_FALSE(wearerInverted());

    ASSERT_TRUE(kestros::testing::entitleSelf(
        plist::Value::dictionary({{wlx::kWLXSDeviceOrientationEntitlement, plist::Value(true)}})));
    sendSetInvertUI(true);
    // The setting and the notification are polled separately, because the shell produces them in
    // its own process and the message has no reply to wait for.
    EXPECT_TRUE(waitFor(wearerInverted, 20s)) << output();
    EXPECT_TRUE(waitFor(
        [&] {
            int changed = 0;
            return notify::notify_check(token, &changed) == notify::NOTIFY_STATUS_OK && changed;
        },
        20s))
        << "the shell tells other programs that the inversion changed";
    notify::notify_cancel(token);
    EXPECT_EQ(harness_->stop(kLabel), 0) << output();
}

}  // namespace
