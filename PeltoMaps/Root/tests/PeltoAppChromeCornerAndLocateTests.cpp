// The root chrome's display-corner masks, and what it does when the map cannot find the wearer.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "PeltoMaps/Root/PeltoAlertSheetController.h"
#include "PeltoMaps/Root/tests/PeltoAppChromeTestSupport.h"
#include "kestros/location/LocationManager.h"
#include "kestros/location/SimulatedLocation.h"
#include "kestros/maps/MapView.h"
#include "kestros/maps/MapViewDelegate.h"
#include "kestros/ui/Label.h"

namespace peltomaps {
namespace {

using namespace std::chrono_literals;
using namespace testsupport;
using kestros::ui::Rect;

constexpr uint32_t kOpaqueBlack = 0xFF000000u;

class AppChromeCornerTest : public ChromeTest {};

// Each mask covers its own display corner: the top-left mask turned for the other three, all of
// one size and scale, flush in their corners, added upper-right, upper-left, bottom-left,
// bottom-right.
TEST_F(AppChromeCornerTest, EachMaskIsTurnedToItsCornerAndSitsFlushInIt) {
    chrome = makeChrome({mapMode("Map")});
    chrome->view()->setFrame(Rect(0, 0, 156, 195));
    chrome->view()->setNeedsLayout();
    chrome->view()->layoutIfNeeded();
    auto masks = chrome->cornerMasks();
    ASSERT_EQ(masks.size(), 4u);
    std::vector<std::shared_ptr<kestros::ui::ImageView>> views;
    for (const auto& m : masks) {
        auto v = std::dynamic_pointer_cast<kestros::ui::ImageView>(m);
        ASSERT_NE(v, nullptr);
        ASSERT_NE(v->image(), nullptr);
        views.push_back(v);
    }
    const auto& upperLeft = views[0]->image();
    const int side = upperLeft->surface().width;
    ASSERT_GT(side, 1);
    ASSERT_EQ(upperLeft->surface().height, side);
    EXPECT_DOUBLE_EQ(upperLeft->size().width, 6.0) << "the radius is 6 points";

    auto containing = chrome->containingViewIfLoaded();
    ASSERT_NE(containing, nullptr);
    const Rect bounds = containing->bounds();
    const double w = upperLeft->size().width, h = upperLeft->size().height;
    const double right = bounds.origin.x + bounds.size.width - w;
    const double bottom = bounds.origin.y + bounds.size.height - h;
    struct Case {
        const char* name;
        int opaqueX, opaqueY;  // the surface pixel at the display's corner: masked
        Rect frame;
    } cases[] = {
        {"upper left", 0, 0, Rect(0, bounds.origin.y, w, h)},
        {"upper right", side - 1, 0, Rect(right, bounds.origin.y, w, h)},
        {"bottom left", 0, side - 1, Rect(0, bottom, w, h)},
        {"bottom right", side - 1, side - 1, Rect(right, bottom, w, h)},
    };
    for (size_t i = 0; i < 4; ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        const auto& image = views[i]->image();
        const auto& s = image->surface();
        ASSERT_EQ(s.width, side);
        ASSERT_EQ(s.height, side);
        EXPECT_EQ(image->scale(), upperLeft->scale());
        // The display's corner is covered; the corner that points into the screen is clear.
        EXPECT_EQ(s.at(c.opaqueX, c.opaqueY), kOpaqueBlack);
        EXPECT_EQ(s.at(side - 1 - c.opaqueX, side - 1 - c.opaqueY) >> 24, 0u);
        EXPECT_EQ(views[i]->frame(), c.frame);
        EXPECT_EQ(views[i]->superview(), containing);
    }

    // The order in the containing view: upper-right, upper-left, bottom-left, bottom-right.
    auto index = [&](const kestros::ui::ViewPtr& v) {
        const auto& subviews = containing->subviews();
        return std::find(subviews.begin(), subviews.end(), v) - subviews.begin();
    };
    EXPECT_LT(index(masks[1]), index(masks[0]));
    EXPECT_LT(index(masks[0]), index(masks[2]));
    EXPECT_LT(index(masks[2]), index(masks[3]));
}

// A mode that hears the map's failures to locate, noting the tracking mode at that moment.
struct LocatingMode : TestMode, kestros::maps::MapViewDelegate {
    using TestMode::TestMode;
    std::vector<int> trackingWhenHeard;
    void didFailToLocateUser(kestros::maps::MapView& map, const std::optional<kestros::Error>&) override {
        trackingWhenHeard.push_back(map.userTrackingMode());
    }
};

// Only a failure while following a wearer the map has not found alerts and stops following; the
// top mode hears every failure first.
TEST_F(AppChromeCornerTest, AFailedLocateAlertsOnlyWhileFollowingAWearerNotFound) {
    struct Case {
        const char* name;
        int tracking;
        bool located;
        bool alerts;
        int trackingAfter;
    } cases[] = {
        {"following, not found", kestros::maps::kUserTrackingModeFollow, false, true, kestros::maps::kUserTrackingModeNone},
        {"not following", kestros::maps::kUserTrackingModeNone, false, false, kestros::maps::kUserTrackingModeNone},
        {"following, found before", kestros::maps::kUserTrackingModeFollow, true, false,
         kestros::maps::kUserTrackingModeFollow},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto mode = std::make_shared<LocatingMode>("Map", true);
        chrome = makeChrome({mode});
        auto map = chrome->mapView();
        ASSERT_NE(map, nullptr);
        map->setUserTrackingMode(c.tracking);
        if (c.located) {
            map->setShowsUserLocation(true);
            map->updateUserLocation(kestros::location::Location::make(60.17, 24.94, 20));
            ASSERT_TRUE(map->hasUserLocation());
        }
        kestros::Error denied(kestros::location::kLocationErrorDomain, kestros::location::kLocationErrorDenied);
        denied.set(kestros::location::kLocationRecoverySuggestionKey,
                   std::string(kestros::location::kLocationDeniedRecoverySuggestion));
        chrome->didFailToLocateUser(*map, denied);
        drain();
        advance(1s);
        EXPECT_EQ(mode->trackingWhenHeard, std::vector<int>{c.tracking}) << "the mode hears it before the chrome acts";
        EXPECT_EQ(map->userTrackingMode(), c.trackingAfter);
        auto sheet = std::dynamic_pointer_cast<PeltoAlertSheetController>(chrome->presentedViewController());
        EXPECT_EQ(sheet != nullptr, c.alerts);
        if (sheet) {
            EXPECT_EQ(sheet->message(), kestros::location::kLocationDeniedRecoverySuggestion);
            sheet->dismissViewController(false);
            drain();
        }
    }
}

// While the service refuses the app, every tap of the tracking button asks again: the alert shows
// each time and the map stops following each time.
TEST_F(AppChromeCornerTest, EveryTrackingTapWhileRefusedAlertsAgain) {
    kestros::location::SimulatedLocation::shared().setAuthorization(kestros::location::AuthorizationStatus::Denied);
    chrome = makeChrome({mapMode("Map")});
    auto map = chrome->mapView();
    ASSERT_NE(map, nullptr);
    map->setShowsUserLocation(true);
    drain();
    advance(1s);
    ASSERT_EQ(chrome->presentedViewController(), nullptr) << "a refusal while not following shows nothing";
    for (int tap = 0; tap < 2; ++tap) {
        SCOPED_TRACE(tap);
        map->setUserTrackingModeFromTrackingButton(kestros::maps::kUserTrackingModeFollow, true);
        drain();
        advance(1s);
        EXPECT_EQ(map->userTrackingMode(), kestros::maps::kUserTrackingModeNone);
        auto sheet = std::dynamic_pointer_cast<PeltoAlertSheetController>(chrome->presentedViewController());
        ASSERT_NE(sheet, nullptr);
        sheet->dismissViewController(false);
        drain();
        advance(1s);
    }
}

}  // namespace
}  // namespace peltomaps
