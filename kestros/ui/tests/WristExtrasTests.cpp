/*
 * Exercises the watch-style UI extras through their public calls: status bar items, wake
 * registrations, two-button sheets, blurred stills and deep-press menus. The status bar and the
 * wake registry are process-wide objects, so the fixture resets them around each test, while the
 * blur factory is left as it is and its counter is read relatively. Small controller classes stand
 * in for an app's screens and hand items or menus to the code under test. Effects are observed
 * through counters, recorded event strings and committed state.
 */
#include <gtest/gtest.h>

#include "kestros/notify/NotificationCenter.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/ui/ActionController.h"
#include "kestros/ui/AlertSheet.h"
#include "kestros/ui/AppOnWake.h"
#include "kestros/ui/BlurViewFactory.h"
#include "kestros/ui/ButtonView.h"
#include "kestros/ui/StatusBarItem.h"
#include "kestros/ui/Window.h"

namespace kestros::ui {
namespace {

using namespace std::chrono_literals;

class WristExtrasTest : public testing::DeviceTest {
protected:
    // The base class is set up first and the shared objects are reset after it; TearDown runs the
    // same steps in mirror order, so the resets happen while the base fixture is still up.
    void SetUp() override {
        DeviceTest::SetUp();
        VUKApplicationStatusBar::shared().resetForTesting();
        VUKAppOnWake::shared().resetForTesting();
    }
    void TearDown() override {
        VUKApplicationStatusBar::shared().resetForTesting();
        VUKAppOnWake::shared().resetForTesting();
        DeviceTest::TearDown();
    }
};

// A controller with an item of its own while `own` is set.
class ItemController : public ViewController, public VUKStatusBarItemProvider {
public:
    // A null `own` means "none here", which sends the lookup on to the parent controller and
    // finally to the bar's default item.
    VUKStatusBarItemPtr applicationStatusBarItem() override { return own; }
    VUKStatusBarItemPtr own;
};

TEST_F(WristExtrasTest, StatusBarItemShowsOnlyCommittedChangesAndCopiesKeepThePreviousValues) {
    auto item = VUKStatusBarItem::create();
    item->setTitle("Run");
    item->setTitleColor(Color{1, 0.5, 0, 1});
    item->commitChanges(false);
    auto saved = item->copy();
    item->setTitle("Cancel");
    item->setTitleFont(Font::system(16));
    item->setTitleColor(Color::whiteColor());
    item->setTitleTappable(true);
    EXPECT_EQ(item->committedState().title, "Run");  // not committed yet
    item->commitChanges(true);
    EXPECT_EQ(item->committedState().title, "Cancel");
    EXPECT_TRUE(item->committedState().titleTappable);
    // Each commit logs the flag it was given, in call order. The restoring commit below comes
    // after this check and so is not in the list.
    EXPECT_EQ(item->commits(), (std::vector<bool>{false, true}));
    // Restoring from the copy.
    item->setTitle(saved->title());
    item->setTitleFont(saved->titleFont());
    item->setTitleColor(saved->titleColor());
    item->setTitleTappable(saved->isTitleTappable());
    item->commitChanges(true);
    // Compares the whole state. No font was set before the copy was taken, so this also needs the
    // copy to bring back the initial font over the 16-point one.
    EXPECT_EQ(item->committedState(), saved->committedState());
}

TEST_F(WristExtrasTest, TitleTapPostsOnlyForATappableCommittedTitle) {
    auto& bar = VUKApplicationStatusBar::shared();
    int taps = 0;
    const void* object = nullptr;
    // The observer captures `taps` and `object` by reference, so it has to be removed before the
    // test returns. Only EXPECT checks stand in between, and those don't leave the function early.
    auto token = notify::NotificationCenter::defaultCenter().addObserver(
        kStatusBarTitleTappedNotification, nullptr, [&](const notify::Notification& n) {
            ++taps;
            object = n.object;
        });
    auto item = bar.defaultItem();
    EXPECT_FALSE(bar.tapTitle());
    item->setTitleTappable(true);
    EXPECT_FALSE(bar.tapTitle());  // pending only
    item->commitChanges(false);
    EXPECT_TRUE(bar.tapTitle());
    // Exactly 1, because the two refused taps above must not have posted anything.
    EXPECT_EQ(taps, 1);
    EXPECT_EQ(object, item.get());
    notify::NotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(WristExtrasTest, KeyControllerGivesItsOwnItemOrInheritsItsParents) {
    auto& bar = VUKApplicationStatusBar::shared();
    auto parent = makeViewController<ItemController>();
    auto child = makeViewController<ItemController>();
    parent->addChildViewController(child);
    bar.setStatusBarKeyController(child);
    EXPECT_EQ(bar.currentItem(), bar.defaultItem());  // nobody has one
    parent->own = VUKStatusBarItem::create();
    EXPECT_EQ(bar.currentItem(), parent->own);
    EXPECT_EQ(bar.inheritedItemFor(*child), parent->own);
    child->own = VUKStatusBarItem::create();
    bar.setNeedsStatusBarAppearanceUpdate();
    EXPECT_EQ(bar.currentItem(), child->own);
    // With both handles dropped, the default item can come back only if the bar does not keep its
    // key controller alive.
    child.reset();
    parent.reset();
    EXPECT_EQ(bar.currentItem(), bar.defaultItem());  // the key controller went away
}

TEST_F(WristExtrasTest, AppOnWakeRegistrationsEndByIdentifierOnce) {
    auto& w = VUKAppOnWake::shared();
    EXPECT_FALSE(w.isAppOnWake());
    auto a = w.registerAppOnWake();
    auto b = w.registerAppOnWake();
    EXPECT_NE(a, b);
    EXPECT_TRUE(w.endAppOnWake(a));
    // Ending `a` leaves `b` registered, so the state stays on until the last registration ends.
    EXPECT_TRUE(w.isAppOnWake());
    // A repeated end is refused and must not use up the registration still held by `b`.
    EXPECT_FALSE(w.endAppOnWake(a));
    EXPECT_FALSE(w.endAppOnWake("unknown"));
    EXPECT_TRUE(w.endAppOnWake(b));
    EXPECT_FALSE(w.isAppOnWake());
}

TEST_F(WristExtrasTest, SideBySideSheetShowsMessageAndButtonsAndRunsTheirActions) {
    auto window = Window::create();
    window->makeKeyAndVisible();
    auto root = ViewController::create();
    window->setRootViewController(root);
    auto sheet = VUKSideBySideButtonsAlertSheet::create(std::nullopt, "Set up your workouts first.");
    auto buttons = VUKSideBySideButtonsView::create(148);
    buttons->setPrimaryTitle("OK");
    buttons->setSecondaryTitle("Skip");
    int primary = 0, secondary = 0;
    // Capturing by reference adds no owner to `sheet`. A captured shared pointer would form a
    // loop, since the sheet is given the buttons and the buttons hold this action.
    buttons->setPrimaryAction([&] {
        sheet->setShouldSetStatusBar(false);
        ++primary;
    });
    buttons->setSecondaryAction([&] { ++secondary; });
    sheet->setButtonsView(buttons);
    root->presentViewController(sheet, false);
    // Frames are compared and tapped below, so layout has to be run first.
    window->layoutIfNeeded();
    EXPECT_EQ(sheet->titleLabel(), nullptr);
    EXPECT_EQ(sheet->messageLabel()->text(), "Set up your workouts first.");
    EXPECT_EQ(buttons->superview(), sheet->view());
    EXPECT_GE(buttons->frame().minY(), sheet->messageLabel()->frame().maxY());
    EXPECT_LE(buttons->frame().maxY(), sheet->view()->bounds().height());
    // The tap takes a point in window coordinates, so the button's own bounds are converted and
    // their centre is used.
    const Rect p = buttons->primaryButton()->convertRectTo(buttons->primaryButton()->bounds(), nullptr);
    window->tap({p.midX(), p.midY()});
    EXPECT_EQ(primary, 1);
    EXPECT_FALSE(sheet->setsStatusBar());
    const Rect s = buttons->secondaryButton()->convertRectTo(buttons->secondaryButton()->bounds(), nullptr);
    window->tap({s.midX(), s.midY()});
    // Reaches 1 only if the sheet still takes touches after the primary button has run its action.
    EXPECT_EQ(secondary, 1);
}

TEST_F(WristExtrasTest, SheetWithTitlePutsItAboveTheMessage) {
    auto sheet = VUKSideBySideButtonsAlertSheet::create(std::string("Calibrate"), "Walk outdoors for 20 minutes.");
    // No window is involved here, so the sheet gets its size by hand before layout.
    sheet->view()->setFrame({0, 0, 156, 195});
    sheet->view()->layoutIfNeeded();
    ASSERT_NE(sheet->titleLabel(), nullptr);
    EXPECT_EQ(sheet->titleLabel()->text(), "Calibrate");
    EXPECT_LE(sheet->titleLabel()->frame().maxY(), sheet->messageLabel()->frame().minY());
}

}  // namespace
}  // namespace kestros::ui

namespace kestros::ui {
namespace {

TEST_F(WristExtrasTest, BlurViewsShareAStillUntilTheSourceIsInvalidated) {
    auto& f = VUKBlurViewFactory::shared();
    auto source = View::create({0, 0, 40, 30});
    source->setBackgroundColor(Color::whiteColor());
    // The counter is not reset by the fixture, so later checks count from this value.
    const int before = f.stillsMade();
    auto a = f.newBlurViewForSource(*source);
    auto b = f.newBlurViewForSource(*source);
    EXPECT_EQ(f.stillsMade(), before + 1);
    EXPECT_EQ(a->image(), b->image());
    EXPECT_EQ(a->frame(), (Rect{0, 0, 40, 30}));
    ASSERT_NE(a->image(), nullptr);
    // The standard style dims the white still to about half.
    const uint32_t mid = a->image()->surface().at(int(20 * a->image()->scale()), int(15 * a->image()->scale()));
    // Takes bits 16 to 23 of the pixel, one colour channel, and accepts 120 to 136.
    EXPECT_NEAR(double((mid >> 16) & 0xFF), 128, 8);
    f.invalidateBlursForSource(*source);
    auto c = f.newBlurViewForSource(*source);
    EXPECT_EQ(f.stillsMade(), before + 2);
    // `a` still holds the old still, so invalidating affects new views and leaves existing ones
    // unchanged.
    EXPECT_NE(c->image(), a->image());
    // A source that cannot be drawn gives an empty view, no crash.
    auto empty = View::create();
    EXPECT_EQ(f.newBlurViewForSource(*empty)->image(), nullptr);
}

}  // namespace
}  // namespace kestros::ui

namespace kestros::ui {
namespace {

// Offers a menu while `can` is set; records what the menu reports.
class MenuController : public ViewController, public VUKActionControllerProvider, public VUKActionControllerDelegate {
public:
    bool canProvideActionController() override { return can; }
    std::shared_ptr<VUKActionController> actionController() override {
        // The actions capture this shared pointer, so the controller stays alive as long as a menu
        // item that may call back into it.
        auto self = std::static_pointer_cast<MenuController>(shared());
        VUKActionItem end{"End", "stop", nullptr, 5709, [self] { self->events.push_back(self->name + " end"); }};
        VUKActionItem lock{"Lock", "lock", nullptr, 0, [self] { self->events.push_back(self->name + " lock"); }};
        auto c = VUKActionController::create(VUKActionGroup::create({end, lock}, 0));
        c->setDelegate(std::static_pointer_cast<VUKActionControllerDelegate>(self));
        return c;
    }
    void actionControllerWillSelectActionItem(VUKActionController&, const VUKActionItem& item) override {
        events.push_back("will " + std::to_string(item.tag));
    }
    void actionControllerDidCancel(VUKActionController&) override { events.push_back("cancel"); }
    bool can = false;
    std::string name;
    std::vector<std::string> events;
};

TEST_F(WristExtrasTest, DeepPressAsksTheDeepestShownControllerFirstThenItsParents) {
    auto window = Window::create();
    window->makeKeyAndVisible();
    auto root = makeViewController<MenuController>();
    root->name = "root";
    auto child = makeViewController<MenuController>();
    child->name = "child";
    window->setRootViewController(root);
    root->addChildViewController(child);
    root->view()->addSubview(child->view());
    EXPECT_EQ(VUKPressForce::deepPress(*window), nullptr);  // nobody can
    root->can = true;
    auto menu = VUKPressForce::deepPress(*window);
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(menu->selectItemAtIndex(0));
    // Two items give the valid indexes 0 and 1. Index 2 is refused and, as the next check shows,
    // records no event.
    EXPECT_FALSE(menu->selectItemAtIndex(2));
    // The delegate hears of the choice before the item's own action runs.
    EXPECT_EQ(root->events, (std::vector<std::string>{"will 5709", "root end"}));
    child->can = true;
    // Both controllers can now offer a menu, and the cancel landing in the child's events shows
    // that the child was asked first.
    menu = VUKPressForce::deepPress(*window);
    menu->cancel();
    EXPECT_EQ(child->events, (std::vector<std::string>{"cancel"}));
    // Switched off for the window while a control holds the finger.
    VUKPressForce::setPressForceGestureEnabled(*window, false);
    // Both controllers still have `can` set, so the null result comes from the window's switch
    // alone.
    EXPECT_EQ(VUKPressForce::deepPress(*window), nullptr);
    VUKPressForce::setPressForceGestureEnabled(*window, true);
    EXPECT_NE(VUKPressForce::deepPress(*window), nullptr);
}

}  // namespace
}  // namespace kestros::ui
