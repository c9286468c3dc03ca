/*
 * Launches the app through its delegate, with the root chrome's real factories installed, and
 * checks which mode ends up on top and how the map tracks the wearer. The chrome does not come
 * from makeChrome here; launchedChrome finds it as the root of the delegate's window once the
 * launch has been drained. The factories and the backlight hold maker are set through static
 * functions and would outlast a test, so TearDown sets them back to null.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "PeltoMaps/App/AppDelegate.h"
#include "PeltoMaps/App/MapsApp.h"
#include "PeltoMaps/App/PeltoAppChromeAdapter.h"
#include "PeltoMaps/Browsing/PeltoMapBrowsingModeController.h"
#include "PeltoMaps/Lists/PeltoHomeViewController.h"
#include "PeltoMaps/Root/tests/PeltoAppChromeTestSupport.h"
#include "PeltoMaps/UI/PeltoLoadingIndicatorController.h"
#include "kestros/maps/MapView.h"
#include "kestros/prefs/Preferences.h"

namespace peltomaps {
namespace {

using namespace std::chrono_literals;
using namespace testsupport;

// The app's own chrome as the delegate builds it at launch.
class ChromeLaunchTest : public ChromeTest {
protected:
    void SetUp() override {
        ChromeTest::SetUp();
        kestros::prefs::setCurrentApplication("com.quillon.PeltoMaps");
        // The indicator gets a plain shared int as its hold: a non-null token that does nothing to
        // a backlight.
        PeltoLoadingIndicatorController::setBacklightHoldMakerForTests([] { return std::make_shared<int>(0); });
        installPeltoAppChrome();
        delegate = std::make_shared<AppDelegate>();
        app.setDelegate(delegate);
    }
    void TearDown() override {
        advance(2s);
        // The root is detached while the delegate still owns the window, and after the time
        // advanced above has let running transitions end.
        if (delegate && delegate->window()) delegate->window()->setRootViewController(nullptr);
        delegate.reset();
        AppDelegate::setChromeFactory(nullptr);
        AppDelegate::setLockoutFactory(nullptr);
        PeltoLoadingIndicatorController::setBacklightHoldMakerForTests(nullptr);
        ChromeTest::TearDown();
    }
    std::shared_ptr<PeltoAppChromeViewController> launchedChrome() {
        auto w = delegate->window();
        // Null covers both a missing window and a root of another type, so the tests assert the
        // result before they use it.
        return w ? std::dynamic_pointer_cast<PeltoAppChromeViewController>(w->rootViewController()) : nullptr;
    }

    MapsApp app;
    std::shared_ptr<AppDelegate> delegate;
};

TEST_F(ChromeLaunchTest, APlainLaunchKeepsTheHomeListAndLetsTheMapFollowTheWearer) {
    ASSERT_TRUE(delegate->applicationDidFinishLaunching(app, kestros::plist::Value::dictionary({})));
    drain();
    advance(1s);
    auto c = launchedChrome();
    ASSERT_NE(c, nullptr);
    // The home list has no say about locating at launch: the launch locates the wearer anyway,
    // without covering the list with the map.
    ASSERT_EQ(c->modes().size(), 1u);
    EXPECT_TRUE(std::dynamic_pointer_cast<PeltoHomeViewController>(c->topMode()));
    ASSERT_NE(c->mapView(), nullptr);
    EXPECT_EQ(c->mapView()->userTrackingMode(), kestros::maps::kUserTrackingModeFollow);
}

TEST_F(ChromeLaunchTest, AnExplicitTrackingModeStillShowsTheMap) {
    // This one key is the difference from the plain launch: map browsing replaces the home list on
    // top, and the value 2 reaches the map unchanged.
    ASSERT_TRUE(delegate->applicationDidFinishLaunching(
        app, kestros::plist::Value::dictionary({{"trackingMode", kestros::plist::Value::integer(int64_t(2))}})));
    drain();
    advance(1s);
    auto c = launchedChrome();
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(std::dynamic_pointer_cast<PeltoMapBrowsingModeController>(c->topMode()));
    ASSERT_NE(c->mapView(), nullptr);
    EXPECT_EQ(c->mapView()->userTrackingMode(), 2);
}

}  // namespace
}  // namespace peltomaps
