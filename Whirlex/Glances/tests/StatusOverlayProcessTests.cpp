// The running shell's status-overlay service as other programs see it: an entitled program's text
// shows over the whole screen until its connection ends; a program without the entitlement is
// refused.

#include <chrono>
#include <filesystem>
#include <future>

#include <gtest/gtest.h>

#include "Whirlex/Glances/tests/ShellScreenCapture.h"
#include "Whirlex/Launch/tests/ShellProcessTest.h"
#include "kestros/plist/Serialization.h"
#include "kestros/qpc/Interface.h"
#include "kestros/root/Root.h"
#include "kestros/testing/ProcessHarness.h"
#include "kestros/wlx/WLXSStatusOverlay.h"

namespace {

using namespace kestros;
using I = wlx::WLXSStatusOverlayAssertionProtocol;

// Runs a real shell process and talks to its status-overlay service from the test program. A test
// entitles itself, writes the internal-build setting, starts the shell, connects and asks for the
// overlay with a text. The entitled case is judged by the pixels of screenshots, before and after
// its connection ends; the refused case is judged by the shell's output.
class StatusOverlayProcessTest : public whirlextest::ShellProcessTest {
protected:
    // An internal installation, where the overlay is drawn.
    static void makeInternalInstall() {
        auto path = root::path("/System/Library/Kestros/DeviceInfo.plist");
        std::filesystem::create_directories(path.parent_path());
        ASSERT_TRUE(plist::writeFile(path, plist::Value::dictionary({{"InternalBuild", plist::Value(true)}}), plist::Format::Xml));
    }
    qpc::ObjectConnection::Ptr connect() {
        auto c = qpc::ObjectConnection::toService(wlx::WLXSStatusOverlayAssertionMachService);
        c->setRemoteObjectInterface(wlx::WLXSStatusOverlayAssertionInterface());
        c->resume();
        return c;
    }
    // The overlay's band across the top of the screen.
    static bool overlayShown(const ui::Surface& s) { return whirlextest::pixelNear(s.at(4, 4), 71, 28, 110); }
};

TEST_F(StatusOverlayProcessTest, AnEntitledProgramsTextShowsOverTheScreenUntilItsConnectionEnds) {
    ASSERT_TRUE(kestros::testing::entitleSelf(plist::Value::dictionary({{"com.quillon.systemservice.client", plist::Value(true)},
                                                               {wlx::WLXSStatusOverlayAssertionEntitlement, plist::Value(true)},
                                                               {"com.quillon.kestros.ui.screenshot", plist::Value(true)}})));
    makeInternalInstall();
    startShell();
    auto c = connect();
    std::promise<bool> acquired;
    c->remoteObjectProxy<I>().call<&I::acquireWithStatusString>(std::string("Build 555"), [&](bool ok) { acquired.set_value(ok); });
    auto f = acquired.get_future();
    ASSERT_EQ(f.wait_for(std::chrono::seconds(20)), std::future_status::ready) << output();
    EXPECT_TRUE(f.get());
    EXPECT_TRUE(whirlextest::waitForScreen("status-overlay", overlayShown)) << output();
    c->invalidate();
    // No release call is made: invalidating the connection is what must end the overlay. A failed
    // screenshot does not count as gone, because waitForScreen runs the test only on a decoded
    // image.
    EXPECT_TRUE(whirlextest::waitForScreen("status-overlay-gone", [](const ui::Surface& s) { return !overlayShown(s); }))
        << output();
    EXPECT_EQ(harness_->stop(kLabel), 0) << output();
}

TEST_F(StatusOverlayProcessTest, TheShellRefusesAProgramWithoutTheEntitlement) {
    ASSERT_TRUE(kestros::testing::entitleSelf(plist::Value::dictionary({{"com.quillon.systemservice.client", plist::Value(true)}})));
    // The installation is internal here as well, so the missing entitlement is the one thing that
    // differs from the served case.
    makeInternalInstall();
    startShell();
    auto c = connect();
    // The reply is ignored, since the test does not count on a refused client getting one; the
    // shell's message is the evidence.
    c->remoteObjectProxy<I>().call<&I::acquireWithStatusString>(std::string("Nope"), [](bool) {});
    ASSERT_TRUE(harness_->waitForOutput(kLabel, "Entitlement \"com.quillon.whirlex.statusoverlay\" required to show a status overlay."))
        << output();
    c->invalidate();
    EXPECT_EQ(harness_->stop(kLabel), 0) << output();
}

}  // namespace
