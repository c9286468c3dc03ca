// The glances on the home tile: the tile's glance page is the switcher over the glance manager's
// glances, and the wearer's sideways swipe there moves through them while an upward swipe still
// scrolls the tile.

#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include "HandrosSystemShell/Workspace/tests/WorkspaceTestSupport.h"
#include "Whirlex/Glances/WLXGlanceManager.h"
#include "Whirlex/Glances/WLXGlanceSwitcherViewController.h"
#include "Whirlex/Glances/tests/GlanceTestSupport.h"
#include "Whirlex/UI/TileNavigation/WLXUITileNavigationController.h"
#include "kestros/plist/Serialization.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/root/Root.h"
#include "kestros/ui/Screen.h"
#include "kestros/ui/Window.h"

namespace whirlex {
namespace {

namespace ui = kestros::ui;
using namespace std::chrono_literals;

class GlanceTileTest : public WorkspaceTest {
protected:
    void SetUp() override {
        WorkspaceTest::SetUp();
        startShell(true);
        std::vector<kestros::wlx::GlanceDefinition> defs;
        for (auto id : {"com.example.lunch", "com.example.tides"}) {
            kestros::wlx::GlanceDefinition d;
            d.glanceIdentifier = d.glanceBundleIdentifier = d.name = id;
            d.active = true;
            defs.push_back(d);
            factory->known[id] = WLXGlance::kDelegateFlag;
        }
        auto path = kestros::root::path(kestros::wlx::kGlanceSettingsPath);
        std::filesystem::create_directories(path.parent_path());
        ASSERT_TRUE(kestros::plist::writeFile(path, kestros::wlx::GlanceSettings{defs, ""}.toValue(), kestros::plist::Format::Xml));
        // The tile comes first, as at start-up; the manager after it.
        tile = WLXUITileNavigationController::create();
        window = ui::Window::create(ui::Screen::main().bounds());
        window->setRootViewController(tile);
        window->makeKeyAndVisible();
        drain();
        WLXGlanceManager::sharedInstance()->setGlanceFactory(factory);
        WLXGlanceSwitcherViewController::glanceManagerDidStart();
        drain();
    }
    void TearDown() override {
        window->setHidden(true);
        window.reset();
        tile.reset();
        WorkspaceTest::TearDown();
    }
    void drag(ui::Point from, ui::Point to) {
        window->sendTouch(1, ui::TouchPhase::Began, from);
        // As a finger reports it: a move about every frame.
        for (int i = 1; i <= 18; ++i) {
            advance(16ms);
            window->sendTouch(1, ui::TouchPhase::Moved, {from.x + (to.x - from.x) * i / 18, from.y + (to.y - from.y) * i / 18});
        }
        window->sendTouch(1, ui::TouchPhase::Ended, to);
        advance(1500ms);
    }
    std::string shown() const {
        auto g = tile->glanceViewController()->currentGlance();
        return g ? g->glanceID() : "(none)";
    }
    std::shared_ptr<whirlex::testing::TableGlanceFactory> factory = std::make_shared<whirlex::testing::TableGlanceFactory>();
    std::shared_ptr<WLXUITileNavigationController> tile;
    ui::WindowPtr window;
};

TEST_F(GlanceTileTest, TheWearerSwipesUpToTheGlancesAndSidewaysThroughThem) {
    auto switcher = tile->glanceViewController();
    ASSERT_EQ(switcher->glances().size(), 2u);
    EXPECT_EQ(switcher->glances()[0]->bundleID(), "com.example.lunch");
    EXPECT_EQ(switcher->glances()[1]->bundleID(), "com.example.tides");
    EXPECT_EQ(tile->glancePageIndicator()->numberOfPages(), 2u);
    drag({78, 170}, {78, 25});
    ASSERT_TRUE(tile->isGlanceVisible());
    EXPECT_EQ(switcher->appearanceState(), ui::AppearanceState::Appeared);
    EXPECT_EQ(shown(), "com.example.lunch");
    EXPECT_EQ(factory->made[0]->appearanceState(), ui::AppearanceState::Appeared) << "the glance shows in its host";
    drag({140, 100}, {16, 100});
    EXPECT_EQ(shown(), "com.example.tides");
    EXPECT_EQ(switcher->currentGlanceIndex(), 1u);
    EXPECT_EQ(tile->glancePageIndicator()->currentPage(), 1u);
    EXPECT_TRUE(tile->isGlanceVisible()) << "a sideways swipe does not move the tile";
    EXPECT_EQ(tile->getCurrentGlanceName(), "com.example.tides");
    // Fling off in the paired device's glance settings: one glance at a time.
    EXPECT_FALSE(switcher->isPagingEnabled());
    kestros::prefs::UserDefaults d(kWLXGlanceSettingsDomain);
    d.setBool(false, "FlingEnabled");
    d.synchronize();
    tile->handleGlanceSettingsDidChange();
    EXPECT_TRUE(switcher->isPagingEnabled());
    // The calendar lookup of the tile goes through the switcher's pages.
    EXPECT_EQ(tile->indexOfCalendarGlance(), kWLXGlanceNotFound);
}

}  // namespace
}  // namespace whirlex
