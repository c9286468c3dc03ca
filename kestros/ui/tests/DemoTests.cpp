// The demo window: a home screen whose card is tapped to push a table view list onto a navigation
// controller; the list's badge springs in when it appears, and a fling scrolls the list. Driven
// on the manual clock, frame by frame, and rendered with its text to golden images.

#include <gtest/gtest.h>

#include <cmath>

#include "DemoWindow.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/ui/NavigationController.h"
#include "kestros/ui/Renderer.h"
#include "kestros/ui/TableView.h"
#include "kestros/ui/Window.h"

namespace kestros::ui {
namespace {

using namespace std::chrono_literals;

using demo::HomeController;
using demo::kRowHeight;
using demo::kRows;
using demo::ListController;

class DemoTest : public testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        window = Window::create();
        home = makeViewController<HomeController>();
        home->setTitle("home");
        nav = NavigationController::create(home);
        window->setRootViewController(nav);
        window->makeKeyAndVisible();
        list = makeViewController<ListController>();
        list->setTitle("list");
        std::weak_ptr<NavigationController> weakNav = nav;
        std::weak_ptr<ListController> weakList = list;
        list->view();
        list->list->setDataSource(list);
        list->list->setTableDelegate(list);
        home->view();
        home->tap->addTarget([weakNav, weakList](GestureRecognizer& g) {
            if (g.state() != kGestureRecognized) return;
            if (auto n = weakNav.lock()) n->pushViewController(weakList.lock(), true);
        });
    }
    double scaleOf(const ViewPtr& v) { return v->layer()->presentation().transform.at(1, 1); }

    WindowPtr window;
    std::shared_ptr<HomeController> home;
    std::shared_ptr<NavigationController> nav;
    std::shared_ptr<ListController> list;
};

TEST_F(DemoTest, TapPushesTheListWhoseBadgeSpringsInAndWhichScrollsAfterAFling) {
    // Tap the card: the list slides in from the right over 0.35 s, ease in-out.
    window->tap({78, 80});
    ASSERT_EQ(nav->topViewController(), list);
    ASSERT_NE(nav->transitionCoordinator(), nullptr);
    EXPECT_EQ(list->view()->layer()->presentation().frame().origin.x, 156);
    advance(175ms);
    EXPECT_NEAR(list->view()->layer()->presentation().frame().origin.x, 78, 1e-9);
    EXPECT_NEAR(home->view()->layer()->presentation().frame().origin.x, -78, 1e-9);
    EXPECT_EQ(list->appearanceState(), AppearanceState::Appearing);
    EXPECT_EQ(home->appearanceState(), AppearanceState::Disappearing);
    EXPECT_EQ(scaleOf(list->badge), 0.01);  // the spring waits for viewDidAppear
    advance(175ms);
    EXPECT_EQ(nav->transitionCoordinator(), nullptr);
    EXPECT_EQ(list->appearanceState(), AppearanceState::Appeared);
    EXPECT_EQ(home->appearanceState(), AppearanceState::Disappeared);
    EXPECT_EQ(list->view()->frame(), (Rect{0, 0, 156, 195}));
    EXPECT_EQ(home->view()->superview(), nullptr);

    // The spring (mass 3, stiffness 500, damping 500) follows its curve and settles within 0.005.
    Spring spring(3, 500, 500);
    double settle = spring.settlingDuration(0.005);
    EXPECT_NEAR(settle, 5.273, 0.0015);
    advance(500ms);
    EXPECT_NEAR(scaleOf(list->badge), 0.01 + 0.99 * spring.value(0.5), 1e-9);
    EXPECT_GT(scaleOf(list->badge), 0.3);
    EXPECT_LT(scaleOf(list->badge), 0.7);
    EXPECT_FALSE(list->badgeSettled);
    advance(std::chrono::nanoseconds(std::llround((settle - 0.5) * 1e9)) + 1ms);
    EXPECT_TRUE(list->badgeSettled);
    EXPECT_EQ(scaleOf(list->badge), 1);

    // A fling upwards: 1000 points/s at the lift, so the list decelerates to its end (405).
    EXPECT_EQ(list->list->visibleCells().size(), 7u);  // 195 points of 30-point rows
    EXPECT_EQ(list->cellsAsked, 7);
    window->sendTouch(1, TouchPhase::Began, {78, 150});
    double y = 150;
    for (int i = 0; i < 7; ++i) {
        advance(10ms);
        y -= 10;
        window->sendTouch(1, TouchPhase::Moved, {78, y});
    }
    EXPECT_TRUE(list->list->isDragging());
    EXPECT_EQ(list->list->contentOffset(), (Point{0, 60}));
    EXPECT_EQ(list->scrolls, 6);
    window->sendTouch(1, TouchPhase::Ended, {78, y});
    EXPECT_FALSE(list->list->isDragging());
    EXPECT_TRUE(list->list->isDecelerating());
    // One scroll per 60 Hz frame while it decelerates, exponentially towards the end.
    // The frames fall at 1/60 s steps from the lift (16.67 ms, 33.33 ms, ...).
    advance(17ms);
    EXPECT_EQ(list->scrolls, 7);
    double t = 16'666'666e-9;
    EXPECT_NEAR(list->list->contentOffset().y, 405 + (60 - 405) * std::pow(0.998, t * 1000), 1e-6);
    advance(16ms);
    EXPECT_EQ(list->scrolls, 7);  // 33 ms: not yet
    advance(1ms);
    EXPECT_EQ(list->scrolls, 8);
    advance(5s);
    EXPECT_FALSE(list->list->isDecelerating());
    EXPECT_EQ(list->decelerationsEnded, 1);
    EXPECT_EQ(list->list->contentOffset(), (Point{0, 405}));
    // Only the rows at the end have cells: 13.5 to 20, and the cells were reused on the way.
    auto visible = list->list->indexPathsForVisibleRows();
    ASSERT_EQ(visible.size(), 7u);
    EXPECT_EQ(visible.front(), (IndexPath{0, 13}));
    EXPECT_EQ(visible.back(), (IndexPath{0, 19}));
    EXPECT_EQ(list->cellsAsked, 20);
    int settledScrolls = list->scrolls;
    advance(1s);
    EXPECT_EQ(list->scrolls, settledScrolls);  // no frames once it rests
}

// Two frames of the demo: half-way through the push (home card leaving, list arriving), and the
// list at rest scrolled by 45 points with its badge part-way through the spring.
TEST_F(DemoTest, RendersThePushHalfWayAndTheScrolledListWithItsSpringingBadge) {
    auto compare = [&](const char* name) {
        auto s = renderScreen();
        ASSERT_TRUE(s.ok()) << s.error().description();
        EXPECT_EQ(s->width, 312);
        EXPECT_EQ(s->height, 390);
        // Glyph edges may differ by a few levels between builds of the rasteriser.
        auto result = compareWithGolden(*s, std::filesystem::path(KESTROS_UI_GOLDEN_DIR) / name, 8,
                                        root().parent_path() / (root().filename().string() + "-" + name), 20);
        EXPECT_TRUE(result.matched) << result.message;
    };
    window->tap({78, 80});
    advance(175ms);
    compare("demo-push.png");
    advance(175ms);
    list->list->setContentOffset({0, 45});
    advance(300ms);
    compare("demo-window.png");
}

}  // namespace
}  // namespace kestros::ui
