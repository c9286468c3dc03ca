// The icon field on the manual clock: layout passes and culling, option bits and recognisers,
// layout changes, graph changes, the target and its lock, fling snapping, taps and presses, pinch,
// drags with auto-scroll, the scripted test pan, and a picture of the field around the clock.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "Whirlex/UI/Hexton/Layout/WLXInterpolatedHexLayout.h"
#include "Whirlex/UI/Hexton/Layout/WLXUniformHexLayout.h"
#include "Whirlex/UI/Hexton/Models/WLXLauncherLogging.h"
#include "Whirlex/UI/Hexton/Views/PKCClockIconView.h"
#include "Whirlex/UI/Hexton/Views/WLXUIApplicationIconView.h"
#include "Whirlex/UI/Hexton/Views/WLXUIFieldOfIconsView.h"
#include "kestros/runloop/RunLoop.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/ExpectAssertion.h"
#include "kestros/ui/ImageContext.h"
#include "kestros/ui/Renderer.h"
#include "kestros/ui/Window.h"
#include "kestros/wlx/WLXLogging.h"

namespace whirlex {
namespace {

namespace ui = kestros::ui;
namespace wlx = kestros::wlx;
using WLX::Hex;
using namespace std::chrono_literals;

// Where successive additions land (the graph's own placement): app1 (-1,1), app2 (0,1), app3
// (1,0), app4 (1,-1), app5 (0,-1), app6 (-1,0), app7 (-1,2), app8 (0,2), app9 (1,1), app10 (2,0).
std::string app(size_t i) { return i == 0 ? kWLXClockBundleIdentifier : "com.example.app" + std::to_string(i); }

// Our own artwork: a disc of a colour per app.
ui::ImagePtr discImage(size_t i) {
    static const ui::Color colours[] = {ui::Color::rgb(0.90, 0.30, 0.25), ui::Color::rgb(0.25, 0.65, 0.35),
                                        ui::Color::rgb(0.20, 0.45, 0.90), ui::Color::rgb(0.95, 0.75, 0.20),
                                        ui::Color::rgb(0.60, 0.35, 0.80), ui::Color::rgb(0.15, 0.75, 0.80)};
    ui::ImageContext ctx({40, 40}, false, 2);
    ctx.clipToOval({0, 0, 40, 40});
    // The index wraps, so the seventh disc repeats the first colour.
    ctx.fillRect({0, 0, 40, 40}, colours[i % 6]);
    return ctx.image();
}

// Supplies the icon views for the field under test. Each request is recorded in `asked`, and an
// identifier listed in `refused` gets null, so a test can count the requests or leave a node
// without a view.
class Factory : public WLXUIHexIconViewFactory {
public:
    float defaultPixelDiameter() override { return 40; }
    WLXUIIconViewPtr createIconViewWithBundleIdentifier(const std::string& b) override {
        asked.push_back(b);
        if (refused.count(b)) return nullptr;
        if (b == kWLXClockBundleIdentifier) return PKCClockIconView::create({0, 0, 40, 40});
        // The request was recorded above, so the second request draws with index 2, and a refused
        // one still uses up an index. The colours therefore depend on the order in which the field
        // asks.
        return WLXUIApplicationIconView::create(discImage(asked.size()), true);
    }
    std::vector<std::string> asked;
    std::set<std::string> refused;
};

// Records the field's reports as strings in the order they arrive, so a test can compare a whole
// sequence at once. For a tap it also notes the target at that moment, which shows whether the
// field changed its target before or after reporting.
class Actions : public WLXUIHexIconActionDelegate {
public:
    void tappedIconWithBundleIdentifier(const std::string& b) override {
        events.push_back("tap " + b);
        if (auto f = field.lock()) targetsAtTap.push_back(f->targetBundleIdentifier());
    }
    void tappedEmptyHex(Hex h) override { events.push_back("empty " + h.description()); }
    void handleLongPress() override { events.push_back("long press"); }
    void iconsEdited() override { events.push_back("edited"); }
    std::vector<std::string> events;
    // Weak, so the recorder does not keep a field alive after TearDown lets go of it. With no
    // field left, a tap is still recorded but no target is.
    std::weak_ptr<WLXUIFieldOfIconsView> field;
    std::vector<std::string> targetsAtTap;
};

constexpr uint32_t kFieldOptions = WLXFieldOfIconsOptionTap | WLXFieldOfIconsOptionLongPress;

// Holds one field in a window and drives it by touches and by steps of the manual clock. Two
// coordinate systems meet here: touches are window points counted from the top left corner, while
// layout positions and icon centres count from the field's middle, which is (78, 97.5) at the
// usual size.
class FieldOfIconsViewTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // Several tests search the log for messages, so the categories are switched on here.
        // TearDown sets the mask back to 0, so the setting does not carry over into other tests.
        wlx::WLXLoggingSetMaskForTests(kWLXLauncherArrangementLogCategory | kWLXLauncherErrorLogCategory);
        factory = std::make_shared<Factory>();
        actions = std::make_shared<Actions>();
    }
    void TearDown() override {
        if (window) window->removeFromSuperview();
        field.reset();
        window.reset();
        // The reporter is set through a static method and may hold references to a test's locals,
        // as the scripted pan's does, so it must not outlive the test.
        WLXUIFieldOfIconsView::setTestReporterForTests(nullptr);
        wlx::WLXLoggingSetMaskForTests(0);
        DeviceTest::TearDown();
    }
    // The clock and `apps` apps, in a window of the screen's size.
    void makeField(size_t apps, uint32_t options = kFieldOptions) {
        // A second call within a test builds a new graph, window and field, while the factory and
        // the recorder stay and keep what they have recorded so far.
        graph = std::make_shared<WLXHexAppGraph>();
        // Index 0 is the clock, so makeField(6) adds seven nodes. The order matters: the clock
        // goes in first and takes (0, 0), and the places listed above for the apps follow from
        // that.
        for (size_t i = 0; i <= apps; ++i) graph->addNodeWithBundleIdentifier(app(i));
        window = ui::Window::create();
        field = WLXUIFieldOfIconsView::create(window->bounds(), graph, factory, options);
        field->setActionDelegate(actions);
        actions->field = field;
        window->addSubview(field);
        window->makeKeyAndVisible();
        // Runs the first pass at once, so that a test can read positions without letting a frame
        // go by.
        field->layoutIfNeeded();
    }
    void run(kestros::time::Duration d) { kestros::runloop::RunLoop::main()->runInMode(kestros::runloop::kDefaultMode, d); }
    // The node is looked up again at each call, so the answer follows previews and moves. The app
    // must be in the graph, as the node is used without a null check.
    Hex hexOf(size_t i) { return graph->nodeWithBundleIdentifier(app(i))->hex(); }
    // Where a hex's icon is on screen now.
    ui::Point screenPoint(Hex h) {
        // The attributes count from the field's middle, so half the bounds are added: in a field
        // of 156 by 195, hex (1, 0) at (47.63, 0) is at (125.63, 97.5) in the window. The layout
        // answers for a hex and not for an icon, so an empty hex works too.
        auto a = field->layout()->layoutAttributesForItemAtHex(h);
        return {field->bounds().width() / 2 + a.centerX(), field->bounds().height() / 2 + a.centerY()};
    }
    // An id stands for one finger; a gesture with two fingers needs a second id.
    void touch(ui::TouchPhase phase, ui::Point p, uint64_t id = 1) { window->sendTouch(id, phase, p); }
    // A finger drawn from a to b in `steps` frames of 16 ms, optionally lifted at the end.
    void swipe(ui::Point a, ui::Point b, int steps, bool lift = true) {
        touch(ui::TouchPhase::Began, a);
        for (int i = 1; i <= steps; ++i) {
            // The clock moves before each step, which gives the drag a speed: 40 points in 4 steps
            // is 10 points per 16 ms, or 625 points a second.
            clock().advance(16ms);
            double f = double(i) / steps;
            touch(ui::TouchPhase::Moved, {a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f});
        }
        // With `lift` false the finger stays down, and the test has to end or cancel the touch
        // itself.
        if (lift) touch(ui::TouchPhase::Ended, b);
    }
    // Culling takes an icon out of the content view, so its superview tells whether it is shown.
    // The app must have a view.
    bool inTree(size_t i) { return field->iconViewForBundleIdentifier(app(i))->superview() == field->contentView(); }

    std::shared_ptr<Factory> factory;
    std::shared_ptr<Actions> actions;
    std::shared_ptr<WLXHexAppGraph> graph;
    ui::WindowPtr window;
    std::shared_ptr<WLXUIFieldOfIconsView> field;
};

TEST_F(FieldOfIconsViewTest, CreationTargetsTheClockAndLaysOutEveryIconUnderTheClockFirst) {
    makeField(6);
    EXPECT_EQ(field->targetBundleIdentifier(), kWLXClockBundleIdentifier);
    EXPECT_EQ(factory->asked.size(), 7u);
    EXPECT_EQ(field->layout()->className(), "WLXScrollableUniformHexLayout");
    // The content view's origin lies at the field's middle, half of 156 by 195. That is why an
    // icon's centre can equal its layout position with nothing added, as checked for app3 below.
    EXPECT_EQ(field->contentView()->frame(), (ui::Rect{78, 97.5, 156, 195}));
    // Half the field plus 2 points each way: 78 + 2 and 97.5 + 2.
    EXPECT_EQ(field->offscreenBounds(), (ui::Size{80, 99.5}));
    // The clock is below every other icon and never jiggles.
    EXPECT_EQ(field->contentView()->subviews().front(), field->iconViewForBundleIdentifier(app(0)));
    // Uniform grid of side 27.5: (1,0) at (47.63, 0), (0,1) at (23.82, 41.25).
    auto a3 = field->iconViewForBundleIdentifier(app(3))->layoutAttributes();
    // A step along a row is 27.5 times the root of 3, or 47.631397, hence the tolerance. A step
    // between rows is 1.5 times 27.5 = 41.25, which a float holds exactly, so the y values are
    // compared for equality.
    EXPECT_NEAR(a3.centerX(), 47.631397, 1e-4);
    EXPECT_EQ(a3.centerY(), 0);
    EXPECT_EQ(a3.diameter(), 40);
    auto a2 = field->iconViewForBundleIdentifier(app(2))->layoutAttributes();
    EXPECT_NEAR(a2.centerX(), 23.815699, 1e-4);
    EXPECT_EQ(a2.centerY(), 41.25);
    EXPECT_EQ(field->iconViewForBundleIdentifier(app(3))->center(), (ui::Point{a3.centerX(), 0}));
    EXPECT_EQ(field->iconViewAtHexPoint({1, 0}), field->iconViewForBundleIdentifier(app(3)));
    EXPECT_EQ(field->iconViewAtHexPoint({4, 0}), nullptr);
    // Scrolling by a hex's own resting position brings it to the middle, as the offset is
    // subtracted from the positions.
    EXPECT_EQ(field->contentOffsetToCenterHex({1, 0}).x, a3.centerX());

    // Creating the field from a bare frame gives it neither graph nor factory, and has to stop
    // with an assertion.
    EXPECT_TRUE(kestros::testing::failsAssertion([] { WLXUIFieldOfIconsView::create(ui::Rect{0, 0, 10, 10}); },
                                                 "-[WLXUIFieldOfIconsView initWithFrame:]"));
}

TEST_F(FieldOfIconsViewTest, AFactoryWithoutAViewLeavesTheNodeWithoutAnIcon) {
    // Has to be set before makeField, since the views are asked for while the field is being
    // built.
    factory->refused = {app(3)};
    makeField(6);
    EXPECT_EQ(field->iconViewForBundleIdentifier(app(3)), nullptr);
    int views = 0;
    field->enumerateIconViewsWithBlock([&](const WLXUIIconViewPtr&) { ++views; });
    // Seven nodes less the refused one; the enumeration leaves out a node without a view and does
    // not pass null.
    EXPECT_EQ(views, 6);
    // With no icon view at all the nearest-icon walk still ends.
    factory->refused = {app(0), app(1)};
    makeField(1);
    EXPECT_EQ(field->closestIconHexToPoint({300, 300}), Hex());
}

TEST_F(FieldOfIconsViewTest, IconsBeyondTheScreenLeaveTheViewTreeButKeepCurrentAttributes) {
    makeField(36);  // three rings
    auto visible = [&](const WLXHexLayoutAttributes& a) {
        // An icon stays in the tree until its centre is more than one diameter beyond the
        // offscreen bounds. At rest with a diameter of 40 that is 120 across and 139.5 down, so
        // hex (2, 0) at 95.26 stays and (3, 0) at 142.89 goes.
        return std::fabs(a.centerX()) <= a.diameter() + 80 && std::fabs(a.centerY()) <= a.diameter() + 99.5;
    };
    auto check = [&](const char* when) {
        SCOPED_TRACE(when);
        for (size_t i = 0; i <= 36; ++i) {
            auto v = field->iconViewForBundleIdentifier(app(i));
            auto expected = field->layout()->layoutAttributesForItemAtHex(hexOf(i));
            EXPECT_EQ(v->layoutAttributes(), expected) << app(i) << ": attributes are stored on every pass";
            EXPECT_EQ(inTree(i), visible(expected)) << app(i) << " at " << hexOf(i).description();
        }
    };
    check("at rest");
    // Moves the clock to (-150, 60) from the middle, past the 120 allowed across.
    field->setContentOffset({150, -60});
    field->layoutIfNeeded();
    check("scrolled");
    EXPECT_FALSE(inTree(0)) << "the clock itself went off screen";
    field->setContentOffset({0, 0});
    field->layoutIfNeeded();
    check("back");
    EXPECT_EQ(field->contentView()->subviews().front(), field->iconViewForBundleIdentifier(app(0)))
        << "coming back, the clock goes under the others again";
    // A pass with forced subviews adds the icons beyond the screen (the start of an animation).
    field->layoutIconsForcedApply(false, true);
    for (size_t i = 0; i <= 36; ++i) EXPECT_TRUE(inTree(i)) << app(i);
    // Without forced subviews the pass culls again, so the icons added by the forced one have to
    // leave.
    field->layoutIconsForcedApply(false, false);
    check("after a forced pass");
    // Forced, every icon joins the view tree (an animated change).
    field->forceIconAttributesAndSubview();
    for (size_t i = 0; i <= 36; ++i) EXPECT_TRUE(inTree(i));
}

TEST_F(FieldOfIconsViewTest, OptionsAndProgressSwitchTheRecognisers) {
    struct Case {
        uint32_t options;
        float progress;
        bool tap, longPress, pinch, pan;
        double longPressDuration;
    };
    // The tap recogniser also carries the long press, so it is enabled for tapping, for long
    // presses and for editing. Editing shortens the press from 0.75 to 0.4 seconds. Progress 0, 1
    // and 2 count as settled, while 0.5 and -0.3 are mid-zoom values that switch all three
    // recognisers off, whatever the options say.
    const Case cases[] = {
        {0, 0, false, false, false, true, 0.75},
        {WLXFieldOfIconsOptionTap, 0, true, false, false, true, 0.75},
        {WLXFieldOfIconsOptionLongPress, 0, true, true, false, true, 0.75},
        {WLXFieldOfIconsOptionEditing, 1, true, true, false, true, 0.4},
        {WLXFieldOfIconsOptionPinch | WLXFieldOfIconsOptionTap, 1, true, false, true, true, 0.75},
        {kFieldOptions | WLXFieldOfIconsOptionPinch, 0.5f, false, false, false, false, 0.75},
        {kFieldOptions | WLXFieldOfIconsOptionPinch, -0.3f, false, false, false, false, 0.75},
        {kFieldOptions, 2, true, true, false, true, 0.75},
    };
    makeField(6);
    auto layout = field->layout();
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "options " << c.options << " progress " << c.progress);
        field->setLayout(layout, c.progress, false, c.options);
        EXPECT_EQ(field->options(), c.options);
        EXPECT_EQ(field->tapRecognizer()->isEnabled(), c.tap);
        // The options may still ask for long presses while the recogniser is disabled mid-zoom, so
        // its flag is looked at just when it is enabled.
        if (c.tap) {
            EXPECT_EQ(field->tapRecognizer()->longPressEnabled(), c.longPress);
        }
        EXPECT_EQ(field->pinchRecognizer()->isEnabled(), c.pinch);
        EXPECT_EQ(field->panRecognizer()->isEnabled(), c.pan);
        EXPECT_EQ(field->tapRecognizer()->longPressDuration(), c.longPressDuration);
        // The layout keeps the progress as given, with no clamping: -0.3 and 2 come back
        // unchanged.
        EXPECT_EQ(layout->percentComplete(), c.progress);
    }
    // In the middle of a zoom a tap on an icon does nothing.
    field->setLayout(layout, 0.5f, false, kFieldOptions);
    window->tap(screenPoint(hexOf(3)));
    EXPECT_TRUE(actions->events.empty());
}

TEST_F(FieldOfIconsViewTest, ANewLayoutTakesOverTheOffsetAndTheTargetAndEndsADrag) {
    makeField(10);
    field->setTargetBundleIdentifier(app(3));
    auto next = std::make_shared<WLXScrollableUniformHexLayout>(40);
    next->setContentOffset({12, -8});
    // Differs from the new layout's (12, -8), so the offset read afterwards shows which of the two
    // won.
    field->setContentOffset({30, 30});
    field->attemptBeginDraggingNode(graph->nodeWithBundleIdentifier(app(4)), {10, 10});
    ASSERT_TRUE(field->isDragging());
    field->setLayout(next, 0, false, kFieldOptions);
    EXPECT_FALSE(field->isDragging());
    EXPECT_EQ(field->contentOffset().x, 12);
    EXPECT_EQ(field->contentOffset().y, -8);
    // app3 stands at (1, 0). The new layout knew nothing of the target, so the field has to hand
    // it over.
    EXPECT_EQ(next->targetHex(), Hex(1, 0));
    EXPECT_TRUE(field->needsLayout());
}

TEST_F(FieldOfIconsViewTest, JigglingTogglesEveryIconButTheClockAndLeavingEditingRetargets) {
    makeField(6);
    auto layout = field->layout();
    uint32_t editing = kFieldOptions | WLXFieldOfIconsOptionEditing | WLXFieldOfIconsOptionJiggling;
    field->setLayout(layout, 0, false, editing);
    EXPECT_TRUE(field->isEditing());
    EXPECT_FALSE(field->iconViewForBundleIdentifier(app(0))->isJiggling());
    for (size_t i = 1; i <= 6; ++i) EXPECT_TRUE(field->iconViewForBundleIdentifier(app(i))->isJiggling()) << i;
    // A new icon while jiggling jiggles too.
    graph->addNodeWithBundleIdentifier(app(7));
    EXPECT_TRUE(field->iconViewForBundleIdentifier(app(7))->isJiggling());

    field->setTargetBundleIdentifier(app(5));
    // The target and the centred icon differ on purpose: app5 is the target at (0, -1), while the
    // offset centres app2 at (0, 1). When the editing bit goes, the centred one must win.
    field->setContentOffset(field->contentOffsetToCenterHex(hexOf(2)));
    field->setLayout(layout, 0, false, kFieldOptions);
    for (size_t i = 1; i <= 7; ++i) EXPECT_FALSE(field->iconViewForBundleIdentifier(app(i))->isJiggling()) << i;
    EXPECT_EQ(field->targetBundleIdentifier(), app(2)) << "leaving editing targets the centred icon";
    run(1s);  // the badges shrink away
}

TEST_F(FieldOfIconsViewTest, GraphChangesAddFadeMoveAndRemoveIcons) {
    makeField(6);
    auto added = graph->addNodeWithBundleIdentifier(app(7));
    auto v7 = field->iconViewForBundleIdentifier(app(7));
    ASSERT_NE(v7, nullptr);
    // The presentation is what is on screen at this instant. The clock has not moved since the
    // icon was added, so it still shows 0, while the view's own alpha below already holds the
    // final 1.
    EXPECT_NEAR(v7->layer()->presentation().opacity, 0, 1e-9) << "a new icon fades in from nothing";
    EXPECT_EQ(v7->node(), added);
    EXPECT_TRUE(inTree(7));
    EXPECT_EQ(v7->alpha(), 1) << "faded in";
    EXPECT_EQ(v7->layoutAttributes(), field->layout()->layoutAttributesForItemAtHex(Hex(-1, 2)));

    // Removing the target: the view fades out, leaves the tree when the fade ends, and the target
    // goes to the centred icon.
    field->setTargetBundleIdentifier(app(3));
    // Kept by the test because the field's look-up answers null right after the removal, while the
    // fading view still has to be examined.
    auto v3 = field->iconViewForBundleIdentifier(app(3));
    graph->removeNode(graph->nodeWithBundleIdentifier(app(3)));
    EXPECT_EQ(field->iconViewForBundleIdentifier(app(3)), nullptr);
    EXPECT_EQ(v3->alpha(), 0);
    EXPECT_EQ(field->targetBundleIdentifier(), kWLXClockBundleIdentifier);
    run(1s);
    EXPECT_EQ(v3->superview(), nullptr);

    // A node that never had a view is logged and skipped.
    factory->refused = {app(8)};
    graph->addNodeWithBundleIdentifier(app(8));
    graph->removeNode(graph->nodeWithBundleIdentifier(app(8)));
    EXPECT_TRUE(logs().contains("ERROR: no view for 'com.example.app8'"));

    // A view whose node is not the removed node is a programming error.
    auto stranger = std::make_shared<WLXHexAppNode>(app(5), Hex(7, 7));
    WLXHexAppNodes removed{stranger};
    // The delegate method is called directly with just the removed list; the null lists mean that
    // there is nothing of those kinds to report.
    EXPECT_TRUE(kestros::testing::failsAssertion([&] { field->hexAppGraph(*graph, nullptr, &removed, nullptr); },
                                                 "-[WLXUIFieldOfIconsView removedNodes:]"));
}

TEST_F(FieldOfIconsViewTest, TheTargetFollowsTapsAndScrollsUnlessLocked) {
    makeField(6);
    window->tap(screenPoint(hexOf(3)));
    EXPECT_EQ(actions->events, (std::vector<std::string>{"tap " + app(3)}));
    EXPECT_EQ(actions->targetsAtTap, (std::vector<std::string>{app(3)})) << "the target before the report";
    EXPECT_EQ(field->targetBundleIdentifier(), app(3));
    EXPECT_EQ(field->targetHex(), Hex(1, 0));
    EXPECT_EQ(field->layout()->targetHex(), Hex(1, 0));

    // Locked: the tap is still reported, the target stays, and the refusal is logged.
    field->lockTargetHex();
    window->tap(screenPoint(hexOf(5)));
    EXPECT_EQ(actions->events.back(), "tap " + app(5));
    EXPECT_EQ(field->targetBundleIdentifier(), app(3));
    EXPECT_TRUE(logs().contains("cannot change locked target App: com.example.app3: hex: {1, 0} to App: "
                                "com.example.app5: hex: {0, -1}"));
    // Without the arrangement log category nothing is written.
    wlx::WLXLoggingSetMaskForTests(kWLXLauncherErrorLogCategory);
    // The refusal from the earlier tap is still in the log and would be found again.
    logs().clear();
    window->tap(screenPoint(hexOf(6)));
    EXPECT_FALSE(logs().contains("cannot change locked target"));
    // The lock holds whether or not the refusal is logged.
    EXPECT_EQ(field->targetBundleIdentifier(), app(3));
    field->unlockTargetHex();

    // Settling between icons: logged, and the nearest icon becomes the target.
    // (Nearest by the icons' view centres, so after the layout pass.)
    field->setContentOffset({100, 5});
    field->layoutIfNeeded();
    // The offset (100, 5) lies in hex (2, 0), centred at 95.26, which six apps leave empty. The
    // nearest icon is app3, centred at 47.63.
    field->setTargetHexToScrolledCenter();
    EXPECT_TRUE(logs().contains("ERROR: no icon at hex {2,0} (scrolling did not settle with icon centered)"));
    EXPECT_EQ(field->targetBundleIdentifier(), app(3));
}

// The answer to a fling's raw target, as a displacement from the current offset: the nearest
// icon by its view centre ends exactly at the centre; with the recentre option the origin does.
TEST_F(FieldOfIconsViewTest, FlingTargetsSnapToTheNearestIcon) {
    makeField(6);
    struct Case {
        const char* name;
        WLXPoint offset;
        ui::Point raw;
        uint32_t options;
        ui::Point answer;
    };
    // The x of hex (1, 0) at rest; half of it is the x of (0, 1).
    const float s3 = 47.631397f;
    // The raw target is relative too: from (10, 10) a raw (-5, -5) points at (5, 5), nearest to
    // the clock at the origin, so the answer is (-10, -10). The point (0, 70) is equally far from
    // (0, 1) and (-1, 1), and the case expects (0, 1). Recentring from (40, -20) answers (-40, 20)
    // however far the raw target lies.
    const Case cases[] = {
        {"on an icon", {0, 0}, {30, 5}, 0, {s3, 0}},
        {"between ring 1 and 2: the nearer centre", {0, 0}, {0, 70}, 0, {s3 / 2, 41.25}},
        {"far out: the walk goes ring by ring", {0, 0}, {200, 0}, 0, {s3, 0}},
        {"from a scrolled field", {10, 10}, {-5, -5}, 0, {-10, -10}},
        {"recentre", {40, -20}, {200, 0}, WLXFieldOfIconsOptionRecentre, {-40, 20}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        field->setLayout(field->layout(), 0, false, kFieldOptions | c.options);
        field->setContentOffset(c.offset);
        // The nearest icon is found from the view centres, which this pass brings up to date;
        // without it they would still belong to the previous case's offset.
        field->layoutIfNeeded();
        auto a = field->inertialUpdaterWillDecelerateWithTarget(*field->inertialUpdater(), c.raw);
        EXPECT_NEAR(a.x, c.answer.x, 1e-3);
        EXPECT_NEAR(a.y, c.answer.y, 1e-3);
    }
}

TEST_F(FieldOfIconsViewTest, AFlingEndsWithAnIconExactlyCentredOrAtTheOriginWithRecentre) {
    for (uint32_t extra : {0u, uint32_t(WLXFieldOfIconsOptionRecentre)}) {
        SCOPED_TRACE(extra ? "recentre" : "nearest icon");
        // The recorder is shared by both rounds of the loop, so the second has to start from an
        // empty list.
        actions->events.clear();
        makeField(18, kFieldOptions | extra);
        // Matters in the recentre round, which ends with the clock in the middle: the target must
        // still be app3 there, and not the icon that came to rest at the centre.
        field->setTargetBundleIdentifier(app(3));
        // A quick flick to the left.
        swipe({110, 100}, {70, 98}, 4);
        EXPECT_TRUE(actions->events.empty()) << "a scroll is never a tap";
        EXPECT_TRUE(field->inertialUpdater()->isDecelerating());
        run(5s);
        EXPECT_FALSE(field->inertialUpdater()->isDecelerating());
        WLXPoint o = field->contentOffset();
        // The last step lands on the pixel grid, within half a pixel of the target.
        if (extra) {
            // At two pixels per point, half a pixel is 0.25 points.
            EXPECT_NEAR(o.x, 0, 0.25);
            EXPECT_NEAR(o.y, 0, 0.25);
            EXPECT_EQ(field->targetBundleIdentifier(), app(3)) << "the end of the scroll leaves the target alone";
        } else {
            Hex h = field->centeredHex();
            // An assertion and not an expectation, because the node is dereferenced further down.
            ASSERT_NE(graph->nodeAtHex(h), nullptr);
            EXPECT_FALSE(h.isZero()) << "the flick moved the field";
            WLXPoint c = field->contentOffsetToCenterHex(h);
            EXPECT_NEAR(o.x, c.x, 0.25);
            EXPECT_NEAR(o.y, c.y, 0.25);
            EXPECT_EQ(field->targetBundleIdentifier(), graph->nodeAtHex(h)->bundleIdentifier());
        }
    }
}

TEST_F(FieldOfIconsViewTest, ATouchStopsAFling) {
    makeField(18);
    swipe({110, 100}, {60, 100}, 3);
    // Lets the fling run for a few frames, so that the touch stops it in mid-flight and not at its
    // start.
    run(50ms);
    ASSERT_TRUE(field->inertialUpdater()->isDecelerating());
    touch(ui::TouchPhase::Began, {78, 97});
    EXPECT_FALSE(field->inertialUpdater()->isDecelerating());
    // Read after the touch has landed; any drift during the following second would show that the
    // fling goes on.
    WLXPoint held = field->contentOffset();
    run(1s);
    EXPECT_EQ(field->contentOffset().x, held.x);
    touch(ui::TouchPhase::Ended, {78, 97});
}

TEST_F(FieldOfIconsViewTest, EmptyHexTapsAreReportedOnlyWithTheirOption) {
    makeField(6);
    // Six apps fill just the first ring, so (0, 2) is empty. It lies at (125.63, 180), still
    // inside the window, and can be tapped.
    ui::Point empty = screenPoint({0, 2});
    window->tap(empty);
    EXPECT_TRUE(actions->events.empty());
    field->setLayout(field->layout(), 0, false, kFieldOptions | WLXFieldOfIconsOptionEmptyHexTaps);
    window->tap(empty);
    EXPECT_EQ(actions->events, (std::vector<std::string>{"empty hex {0,2}"}));
    // A tap on an empty hex leaves neither a touched node nor a new target behind.
    EXPECT_EQ(field->lastTouchedNode(), nullptr);
    EXPECT_EQ(field->targetBundleIdentifier(), kWLXClockBundleIdentifier);
}

// Covers the two answers to a press. The icon dims in both modes, but the spring that shrinks it
// and draws the neighbours in is enabled for the pressed hex just outside editing.
TEST_F(FieldOfIconsViewTest, APressDimsTheIconAndLeansTheNeighboursInUnlessEditing) {
    for (bool editing : {false, true}) {
        SCOPED_TRACE(editing ? "editing" : "field");
        makeField(6, kFieldOptions | (editing ? static_cast<uint32_t>(WLXFieldOfIconsOptionEditing) : 0u));
        auto v = field->iconViewForBundleIdentifier(app(3));
        touch(ui::TouchPhase::Began, screenPoint(hexOf(3)));
        EXPECT_EQ(field->pressedIcon(), v);
        EXPECT_EQ(v->alpha(), 0.5);
        EXPECT_EQ(field->lastTouchedNode(), graph->nodeWithBundleIdentifier(app(3)));
        EXPECT_EQ(field->pressApplier()->isEnabledForHex(Hex(1, 0)), !editing);
        if (!editing) {
            // Long enough for the spring to show, and well under the 0.75 seconds after which a
            // long press would lift the icon.
            run(300ms);
            field->layoutIfNeeded();
            EXPECT_LT(v->layoutAttributes().diameter(), 40) << "the pressed icon shrinks";
        }
        touch(ui::TouchPhase::Ended, screenPoint(hexOf(3)));
        EXPECT_EQ(field->pressedIcon(), nullptr);
        EXPECT_EQ(v->alpha(), 1);
        // Gives the spring time to run back; its display link has to be gone afterwards.
        run(3s);
        // The pass after the spring's end no longer sees the press.
        field->setNeedsLayout();
        field->layoutIfNeeded();
        EXPECT_EQ(v->layoutAttributes().diameter(), 40);
        EXPECT_FALSE(field->pressApplier()->hasDisplayLink());
    }
}

TEST_F(FieldOfIconsViewTest, AScrollCancelsThePressAndIsNoTap) {
    makeField(6);
    ui::Point p = screenPoint(hexOf(3));
    // The finger stays down, so the press is seen to end with the start of the scroll and not with
    // the lift.
    swipe(p, {p.x - 30, p.y}, 4, false);
    EXPECT_EQ(field->pressedIcon(), nullptr);
    EXPECT_EQ(field->iconViewForBundleIdentifier(app(3))->alpha(), 1);
    touch(ui::TouchPhase::Ended, {p.x - 30, p.y});
    EXPECT_TRUE(actions->events.empty());
    EXPECT_NE(field->contentOffset().x, 0);
}

// Follows one touch through the whole edit: the long press lifts the icon, the pan carries it and
// previews its new place in the graph, and the lift commits the arrangement and reports the edit.
TEST_F(FieldOfIconsViewTest, LongPressLiftsTheIconAndAPanMovesItToAnotherHex) {
    makeField(10);
    ui::Point p = screenPoint(hexOf(3));  // app3 at (1,0)
    touch(ui::TouchPhase::Began, p);
    // Just past the long press of 0.75 seconds.
    run(800ms);
    EXPECT_EQ(actions->events, (std::vector<std::string>{"long press"}));
    ASSERT_TRUE(field->isDragging());
    EXPECT_EQ(field->draggingNode(), graph->nodeWithBundleIdentifier(app(3)));
    auto v = field->iconViewForBundleIdentifier(app(3));
    EXPECT_EQ(field->contentView()->subviews().back(), v) << "the dragged icon floats on top";
    // app3 rests at y = 0 in the content view, so lifted it stands at -50.
    EXPECT_NEAR(v->center().y, -50, 1e-9) << "50 points above the finger";

    // Down to the hex below-left of the clock, (-1, 1)'s neighbour (0, 1) and onwards.
    ui::Point q = screenPoint({-1, 2});
    for (int i = 1; i <= 8; ++i) {
        clock().advance(16ms);
        touch(ui::TouchPhase::Moved, {p.x + (q.x - p.x) * i / 8, p.y + (q.y - p.y) * i / 8});
    }
    // Subtracting half the field turns the window point into content view coordinates, and the
    // lift takes off another 50: for the finger at (78, 180) the icon's centre is (0, 32.5).
    EXPECT_NEAR(v->center().x, q.x - 78, 1e-3);
    EXPECT_NEAR(v->center().y, q.y - 97.5 - 50, 1e-3);
    touch(ui::TouchPhase::Ended, q);
    EXPECT_FALSE(field->isDragging());
    EXPECT_EQ(actions->events, (std::vector<std::string>{"long press", "edited"}));
    Hex landed = hexOf(3);
    EXPECT_FALSE(landed == Hex(1, 0)) << "moved";
    for (auto& n : graph->allNodes()) EXPECT_FALSE(n->moved()) << n->description() << ": the drop is committed";
    EXPECT_FALSE(landed.isZero());
    EXPECT_TRUE(graph->integrityCheck());
    // The dropped icon travels from under the finger to its hex; after that its centre has to
    // match the layout and no longer the finger.
    run(3s);
    field->setNeedsLayout();
    field->layoutIfNeeded();
    EXPECT_EQ(v->center(), (ui::Point{field->layout()->layoutAttributesForItemAtHex(landed).centerX(),
                                      field->layout()->layoutAttributesForItemAtHex(landed).centerY()}));
}

TEST_F(FieldOfIconsViewTest, ACancelledDragPutsEveryIconBack) {
    makeField(10);
    std::vector<Hex> before;
    for (size_t i = 0; i <= 10; ++i) before.push_back(hexOf(i));
    ui::Point p = screenPoint(hexOf(3));
    touch(ui::TouchPhase::Began, p);
    run(800ms);
    ASSERT_TRUE(field->isDragging());
    ui::Point q = screenPoint({-1, 1});
    for (int i = 1; i <= 8; ++i) {
        clock().advance(16ms);
        touch(ui::TouchPhase::Moved, {p.x + (q.x - p.x) * i / 8, p.y + (q.y - p.y) * i / 8});
    }
    // The drag changes the graph itself while the finger moves, so hexOf reads the preview. The
    // cancel has to undo that for the icons that made room as well as for the dragged one.
    EXPECT_FALSE(hexOf(3) == Hex(1, 0)) << "the preview moved it";
    touch(ui::TouchPhase::Cancelled, q);
    EXPECT_FALSE(field->isDragging());
    for (size_t i = 0; i <= 10; ++i) EXPECT_EQ(hexOf(i), before[i]) << app(i);
    // A cancelled drag is no edit, so nothing follows the long press.
    EXPECT_EQ(actions->events, (std::vector<std::string>{"long press"}));
}

TEST_F(FieldOfIconsViewTest, AnAppRemovedWhileItsIconIsDraggedLeavesASoundGraph) {
    makeField(10);
    auto dragged = graph->nodeWithBundleIdentifier(app(4));
    field->attemptBeginDraggingNode(dragged, {40, -40});
    ASSERT_TRUE(field->isDragging());
    // Takes the node away in the middle of the drag. The field has to end the drag as part of the
    // removal, and that drop must not write the node back into the graph.
    graph->removeNode(dragged);
    EXPECT_FALSE(field->isDragging());
    EXPECT_EQ(graph->nodeWithBundleIdentifier(app(4)), nullptr) << "not put back by the drop";
    // The clock and ten apps make eleven nodes, less the removed one.
    EXPECT_EQ(graph->count(), 10u);
    EXPECT_TRUE(graph->integrityCheck());
    EXPECT_EQ(field->iconViewForBundleIdentifier(app(4)), nullptr);
    run(1s);  // the drop and the fade-out end
}

TEST_F(FieldOfIconsViewTest, TheClockIsNeverLiftedAndAHeldIconDropsBack) {
    makeField(6);
    touch(ui::TouchPhase::Began, screenPoint({0, 0}));
    run(800ms);
    EXPECT_FALSE(field->isDragging()) << "the clock never moves";
    touch(ui::TouchPhase::Ended, screenPoint({0, 0}));
    // The press on the clock is still reported; it just lifts nothing.
    EXPECT_EQ(actions->events, (std::vector<std::string>{"long press"}));

    touch(ui::TouchPhase::Began, screenPoint(hexOf(2)));
    run(800ms);
    ASSERT_TRUE(field->isDragging());
    // Lifted exactly where the press began, with no move in between, so the icon has to return to
    // its own hex.
    touch(ui::TouchPhase::Ended, screenPoint(hexOf(2)));
    EXPECT_FALSE(field->isDragging());
    EXPECT_EQ(hexOf(2), Hex(0, 1));
    EXPECT_EQ(actions->events.back(), "long press") << "no edit without a move";
    // Dropping onto the clock's hex changes nothing.
    field->attemptBeginDraggingNode(graph->nodeWithBundleIdentifier(app(2)), {0, 50});
    field->dragToPoint({0, 0}, {0, 0});
    EXPECT_EQ(hexOf(2), Hex(0, 1));
    EXPECT_TRUE(graph->nodeAtHex({0, 0}));
    field->endDragging();
}

TEST_F(FieldOfIconsViewTest, AutoScrollMovesTwoPointsAFrameWhileAnotherIconStaysOnScreen) {
    makeField(1);  // the clock and app1 at (-1, 1)
    field->attemptBeginDraggingNode(graph->nodeWithBundleIdentifier(app(1)), {0, 0});
    ASSERT_TRUE(field->isDragging());
    struct Case {
        ui::Point p;
        uint32_t direction;
        bool on;
    };
    // The direction is a set of bits: 1 up, 2 down, 4 left and 8 right. The corner at (152, 3) is
    // near two edges and gives 8 + 1 = 9.
    const Case cases[] = {
        {{150, 97}, 8, true}, {{3, 97}, 4, true}, {{78, 190}, 2, true}, {{78, 4}, 1, true},
        {{152, 3}, 9, true},  {{78, 97}, 8, false},  // inside the inset: off, direction kept
    };
    for (const auto& c : cases) {
        field->checkAutoScroll({float(c.p.x), float(c.p.y)});
        EXPECT_EQ(field->isAutoScrolling(), c.on);
        EXPECT_EQ(field->autoScrollDirection(), c.on ? c.direction : field->autoScrollDirection());
    }
    // Right: the clock stays within (r, -r, W, H + d) while its x in the field is at least 20,
    // that is up to an offset of 58; one more step and it stops at 60.
    field->checkAutoScroll({150, 97});
    auto dragged = field->iconViewForBundleIdentifier(app(1));
    ui::Point before = dragged->center();
    // Room for a single frame at sixty a second, which scrolls by 2 points.
    run(17ms);
    EXPECT_EQ(field->contentOffset().x, 2);
    // The dragged icon moves by the same 2 points within the content, so it stays in place under
    // the finger while the field slides beneath it.
    EXPECT_EQ(dragged->center().x, before.x + 2);
    run(2s);
    EXPECT_EQ(field->contentOffset().x, 60);
    EXPECT_EQ(field->contentOffset().y, 0);
    // At an offset of 60 the clock's centre is at 78 - 60 = 18, below the limit of 20, so the
    // field may go no further right; scrolling left would bring the clock back in.
    EXPECT_FALSE(field->canAutoScrollInDirection(8));
    EXPECT_TRUE(field->canAutoScrollInDirection(4));
    EXPECT_FALSE(field->canAutoScrollInDirection(3));
    // Up and down: the clock counts while its centre is within half an icon beyond the top
    // (scrolling up) or the bottom (scrolling down) edge.
    struct Vertical {
        float clockY;
        bool up, down;
    };
    // The first two place the clock 10 points beyond the top and the bottom edge, within half an
    // icon of 20 points; the last puts it in the middle, where both directions are open.
    const Vertical vertical[] = {{-10, true, false}, {205, false, true}, {97.5f, true, true}};
    for (const auto& c : vertical) {
        // Solves for the offset that puts the clock at the wanted height: on screen it stands at
        // 97.5 less the offset, so a height of -10 needs 107.5.
        field->setContentOffset({0, 97.5f - c.clockY});
        EXPECT_EQ(field->canAutoScrollInDirection(1), c.up) << c.clockY;
        EXPECT_EQ(field->canAutoScrollInDirection(2), c.down) << c.clockY;
    }
    // Ending the drag has to stop the auto-scroll with it, or the field would go on moving with no
    // icon held.
    field->endDragging();
    EXPECT_FALSE(field->isAutoScrolling());
}

TEST_F(FieldOfIconsViewTest, APinchScalesThePictureOnly) {
    // (Alone: a tap recogniser that has begun on touch down excludes the pinch.)
    makeField(6, WLXFieldOfIconsOptionPinch);
    // The fingers start 36 points apart and spread to 72 and then 96, always evenly about x = 78,
    // so their midpoint never moves. The first step lets the pinch begin and the second takes it
    // on to Changed.
    touch(ui::TouchPhase::Began, {60, 90}, 1);
    touch(ui::TouchPhase::Began, {96, 90}, 2);
    clock().advance(16ms);
    touch(ui::TouchPhase::Moved, {42, 90}, 1);
    touch(ui::TouchPhase::Moved, {114, 90}, 2);
    clock().advance(16ms);
    touch(ui::TouchPhase::Moved, {30, 90}, 1);
    touch(ui::TouchPhase::Moved, {126, 90}, 2);
    EXPECT_EQ(field->pinchRecognizer()->state(), ui::GestureState::Changed);
    // Read from the recogniser, so the layer is compared with the scale actually reported and not
    // with a number worked out here.
    double s = field->pinchRecognizer()->scale();
    ASSERT_GT(s, 1);
    EXPECT_EQ(field->layer()->transform(), ui::Transform3D::scale(s, s, 1));
    EXPECT_EQ(field->contentOffset().x, 0);
    touch(ui::TouchPhase::Ended, {42, 90}, 1);
    touch(ui::TouchPhase::Ended, {114, 90}, 2);
    // The scale lasts as long as the pinch; once the fingers lift, the picture goes back to its
    // natural size.
    EXPECT_TRUE(field->layer()->transform().isIdentity());
}

TEST_F(FieldOfIconsViewTest, AnimatedOffsetsSpringToTheirEndAndATapCancelsThem) {
    makeField(6);
    field->setContentOffset({40, -20}, true);
    EXPECT_TRUE(field->hasContentOffsetAnimator());
    run(100ms);
    EXPECT_GT(field->contentOffset().x, 0);
    EXPECT_LT(field->contentOffset().x, 40);
    // With mass 3 and stiffness and damping of 500, the spring's slow part decays at about 1 per
    // second. Falling to the settling epsilon of 0.005 takes about ln 200 = 5.3 seconds, so 8 are
    // enough.
    run(8s);
    EXPECT_FALSE(field->hasContentOffsetAnimator());
    // Compared exactly, since the animator's last frame hands over the end point itself.
    EXPECT_EQ(field->contentOffset().x, 40);
    EXPECT_EQ(field->contentOffset().y, -20);

    field->setContentOffset({0, 0}, true);
    run(50ms);
    // The touch coming down is enough to stop the animation; no lift or movement is needed.
    touch(ui::TouchPhase::Began, {10, 10});
    EXPECT_FALSE(field->hasContentOffsetAnimator());
    WLXPoint held = field->contentOffset();
    run(1s);
    EXPECT_EQ(field->contentOffset().x, held.x);
    touch(ui::TouchPhase::Ended, {10, 10});

    // The zoom's applier: a straight line, exactly the end from 1 on.
    field->setContentOffset({10, 10});
    auto apply = field->createApplierToAnimateToContentOffset({30, -10});
    // From (10, 10) to (30, -10) the way is (20, -20), so a quarter of it ends at (15, 5). At
    // 0.999 the line is still followed, and 1.5 must not run past the end.
    const std::pair<float, WLXPoint> steps[] = {{0, {10, 10}}, {0.25f, {15, 5}}, {0.999f, {29.98f, -9.98f}},
                                                {1, {30, -10}}, {1.5f, {30, -10}}};
    for (auto& [f, p] : steps) {
        apply(f);
        EXPECT_NEAR(field->contentOffset().x, p.x, 1e-4) << f;
        EXPECT_NEAR(field->contentOffset().y, p.y, 1e-4) << f;
    }
}

TEST_F(FieldOfIconsViewTest, TheScriptedPanCirclesForItsCountOfSecondsAndReports) {
    makeField(6);
    std::vector<std::string> reports;
    WLXUIFieldOfIconsView::setTestReporterForTests(
        [&](const std::string& kind, const std::string& name) { reports.push_back(kind + " " + name); });
    field->setContentOffset({5, 5});
    // The offset is the starting point plus 30 times the sine in x and the cosine in y of an angle
    // that grows from 0. The first frame therefore gives (5, 35), and a quarter turn gives (35,
    // 5).
    field->PPTPanAround("LauncherPan", 30, 2);
    run(17ms);
    EXPECT_EQ(reports, (std::vector<std::string>{"started LauncherPan"}));
    EXPECT_NEAR(field->contentOffset().x, 5, 1e-4) << "the first frame sets the clock";
    EXPECT_NEAR(field->contentOffset().y, 35, 1e-4);
    run(483ms);  // half a second in: sin = 1, cos = 0
    // At the quarter turn x is at its peak and hardly changes, whereas y changes fastest: one
    // frame at sixty a second shifts it by about 1.6 points. That is why y has the wider
    // tolerance.
    EXPECT_NEAR(field->contentOffset().x, 35, 0.2);
    EXPECT_NEAR(field->contentOffset().y, 5, 2);
    EXPECT_TRUE(field->isRunningPPTPan());
    run(2s);
    EXPECT_EQ(reports, (std::vector<std::string>{"started LauncherPan", "finished LauncherPan"}));
    EXPECT_FALSE(field->isRunningPPTPan());
    // The pan ends by putting back the offset it started from, and not at the last point of the
    // circle.
    EXPECT_EQ(field->contentOffset().x, 5);
    EXPECT_EQ(field->contentOffset().y, 5);
}

TEST_F(FieldOfIconsViewTest, TheNearestIconMayStandOneRingBeyondTheFirstFound) {
    // Around the empty centre only (0,-1) and (-1,0) of ring 1 have icons; the point lies toward
    // the corner between (1,0) and (0,1), where (1,1) of ring 2 is nearer than either.
    factory->refused = {app(0), app(1), app(2), app(3), app(4)};
    makeField(18);
    const float side = 27.5f;
    // The point lies at 0.9 of the way from the centre to the corner, about (21.43, 12.38), and so
    // still inside hex (0, 0). It is 57.75 points from (1, 1) but about 70.2 from (0, -1) and (-1,
    // 0), so a walk that stopped at the first ring holding an icon would answer wrongly.
    WLXPoint p{0.9f * side * 0.8660254f, 0.9f * side * 0.5f};
    EXPECT_EQ(field->hexForPoint(p), Hex(0, 0));
    EXPECT_EQ(field->closestIconHexToPoint(p), Hex(1, 1));
}

// The same drag to app3's hex is made twice, first with auto-scrolling on and then with it off, so
// the differing results come from the scrolling alone.
TEST_F(FieldOfIconsViewTest, WhileAutoScrollingADragMovesOnlyTheIcon) {
    makeField(6);
    field->attemptBeginDraggingNode(graph->nodeWithBundleIdentifier(app(1)), {0, 0});
    ASSERT_TRUE(field->isDragging());
    WLXPoint overApp3{47.631397f, 0};  // the drag started at (0, 0): the translation is the point
    field->checkAutoScroll({150, 97});
    ASSERT_TRUE(field->isAutoScrolling());
    field->dragToPoint({10, 10}, overApp3);
    EXPECT_EQ(hexOf(1), Hex(-1, 1)) << "the field makes no room while it scrolls";
    field->deactivateAutoScrolling();
    // Over the clock nothing is asked of the graph.
    field->dragToPoint({0, 0}, {0, 0});
    EXPECT_EQ(hexOf(1), Hex(-1, 1));
    EXPECT_FALSE(logs().contains("is zero"));
    field->dragToPoint({10, 10}, overApp3);
    EXPECT_EQ(hexOf(1), Hex(1, 0)) << "once it stops, the others make room";
    field->endDragging();
}

TEST_F(FieldOfIconsViewTest, ANewTargetHexAsksForALayoutPass) {
    makeField(6);
    // Settles any pass still pending, so that the request seen below can come from the new target
    // alone.
    field->layoutIfNeeded();
    field->setTargetBundleIdentifier(app(3));
    EXPECT_TRUE(field->needsLayout());
    EXPECT_EQ(field->layout()->targetHex(), Hex(1, 0));
    field->layoutIfNeeded();
    field->setTargetBundleIdentifier(app(3));
    EXPECT_FALSE(field->needsLayout()) << "the same hex: nothing to lay out";
}

TEST_F(FieldOfIconsViewTest, IconsMovedByTheGraphTakeTheirNewPlaceInTheSameAnimation) {
    makeField(10);
    // app10 starts at (2, 0), right behind app3 on the same row.
    auto v10 = field->iconViewForBundleIdentifier(app(10));
    graph->removeNode(graph->nodeWithBundleIdentifier(app(3)));  // app10 closes the gap at (1, 0)
    ASSERT_EQ(hexOf(10), Hex(1, 0));
    EXPECT_EQ(v10->layoutAttributes(), field->layout()->layoutAttributesForItemAtHex(Hex(1, 0)))
        << "without waiting for the next layout pass";
    run(1s);
}

TEST_F(FieldOfIconsViewTest, ACancelledTouchAfterALongPressDropsTheIconBack) {
    makeField(10);
    touch(ui::TouchPhase::Began, screenPoint(hexOf(3)));
    run(800ms);
    ASSERT_TRUE(field->isDragging());
    // The tap is cancelled (as when a scroll takes the touch) before the icon moved.
    field->tapRecognizer()->forceCancel();
    EXPECT_FALSE(field->isDragging());
    EXPECT_EQ(hexOf(3), Hex(1, 0));
    // The finger is still down as far as the window is concerned, so the touch is closed here.
    touch(ui::TouchPhase::Ended, screenPoint(hexOf(3)));
}

TEST_F(FieldOfIconsViewTest, ADragStartsFromTheArrangementAsItStandsNow) {
    makeField(10);
    // A matched arrangement moves icons without committing them; a drag begun now must not
    // bring them back.
    auto other = graph->copy();
    other->removeNodeAtHex({0, 1});
    graph->changeToMatch(*other);
    // A copy of the matched arrangement, taken before the drag and with its moves committed,
    // serves as the starting point that the drag ought to use.
    auto expected = graph->copy();
    expected->commitMove();
    ui::Point p = screenPoint(hexOf(3));
    touch(ui::TouchPhase::Began, p);
    run(800ms);
    ASSERT_TRUE(field->isDragging());
    ui::Point q = screenPoint({-2, 3});
    for (int i = 1; i <= 8; ++i) {
        clock().advance(16ms);
        touch(ui::TouchPhase::Moved, {p.x + (q.x - p.x) * i / 8, p.y + (q.y - p.y) * i / 8});
    }
    // Repeats the drag on the copy as a single move to the hex where app3 is now. Had the drag
    // begun from the earlier committed arrangement, other icons would stand on different hexes in
    // the two graphs.
    expected->moveNode(expected->nodeWithBundleIdentifier(app(3)), hexOf(3), false);
    for (auto& n : expected->allNodes())
        EXPECT_EQ(graph->nodeWithBundleIdentifier(n->bundleIdentifier())->hex(), n->hex()) << n->bundleIdentifier();
    touch(ui::TouchPhase::Ended, q);
    EXPECT_TRUE(graph->integrityCheck());
}

TEST_F(FieldOfIconsViewTest, LiftedAtTheEdgeTheIconDropsWhereTheFingerIs) {
    makeField(18);
    std::vector<Hex> before;
    for (size_t i = 0; i <= 18; ++i) before.push_back(hexOf(i));
    ui::Point p = screenPoint(hexOf(3));
    touch(ui::TouchPhase::Began, p);
    run(800ms);
    ASSERT_TRUE(field->isDragging());
    clock().advance(16ms);
    touch(ui::TouchPhase::Moved, {p.x + 15, p.y});
    // The finger is 62.63 points right of the middle and the icon floats 50 above it, at (62.63,
    // -50). That falls in hex (2, -1), centred at (71.45, -41.25).
    ASSERT_EQ(hexOf(3), Hex(2, -1)) << "the preview under the lifted icon as the pan begins";
    // Straight on to the right edge, where auto-scrolling starts, and lifted there at once.
    ui::Point e{150, 97.5 + 50};
    touch(ui::TouchPhase::Moved, e);
    EXPECT_TRUE(field->isAutoScrolling());
    EXPECT_EQ(hexOf(3), Hex(2, -1)) << "no room is made while the field scrolls";
    // The preview at (2, -1) is out of date by now, since moves made during auto-scrolling leave
    // the graph alone. The lift has to work out the hex from the finger's last place; committing
    // the preview would drop the icon on the wrong hex.
    touch(ui::TouchPhase::Ended, e);
    EXPECT_FALSE(field->isAutoScrolling());
    // Lifted over its own hex: every icon is back where it was.
    for (size_t i = 0; i <= 18; ++i) EXPECT_EQ(hexOf(i), before[i]) << app(i);
    EXPECT_TRUE(graph->integrityCheck());
}

TEST_F(FieldOfIconsViewTest, AnAnimatedOffsetStopsAFling) {
    makeField(18);
    swipe({110, 100}, {60, 100}, 3);
    ASSERT_TRUE(field->inertialUpdater()->isDecelerating());
    // The fling and the animator would both set the offset frame by frame, so starting one has to
    // end the other.
    field->setContentOffset({0, 0}, true);
    EXPECT_FALSE(field->inertialUpdater()->isDecelerating());
    run(8s);
    EXPECT_FALSE(field->hasContentOffsetAnimator());
    EXPECT_EQ(field->contentOffset().x, 0);
}

TEST_F(FieldOfIconsViewTest, AnUnchangedPanTranslationIsNoMovement) {
    makeField(6);
    auto& pan = *field->panRecognizer();
    WLXPoint before = field->contentOffset();
    // The recogniser's translation is set by hand, so that addDragDelta can be given the very same
    // value twice.
    pan.setTranslation({-10, 0}, nullptr);
    field->addDragDelta(pan);
    EXPECT_EQ(field->contentOffset().x, before.x + 10) << "the content follows the finger";
    double v = field->inertialUpdater()->velocity().x;
    clock().advance(16ms);
    // Counted as a sample, no movement over 16 ms would pull the velocity down, and a finger
    // resting between two reports would lose its fling.
    field->addDragDelta(pan);
    EXPECT_EQ(field->inertialUpdater()->velocity().x, v) << "the same translation again is no sample";
    // No touch stands behind this drag, so no lift will end it; the updater is told directly.
    field->inertialUpdater()->endDragging();
    run(2s);
}

TEST_F(FieldOfIconsViewTest, TheContentViewStaysCentredWhenTheFieldIsResized) {
    makeField(6);
    field->setFrame({0, 0, 100, 120});
    field->layoutIfNeeded();
    // The origin moves to half of the new 100 by 120, and the size follows the field's.
    EXPECT_EQ(field->contentView()->frame(), (ui::Rect{50, 60, 100, 120}));
}

// What the wearer sees: the clock with two rings of apps around it, scrolled a little.
TEST_F(FieldOfIconsViewTest, TheFieldAroundTheClockMatchesItsPicture) {
    makeField(18);
    window->setBackgroundColor(ui::Color::black());
    field->setContentOffset({-6, 10});
    field->layoutIfNeeded();
    auto s = ui::renderView(*window);
    // Stops the test when rendering fails, as the picture is dereferenced from here on.
    ASSERT_TRUE(s.ok()) << s.error().description();
    // The window of 156 by 195 points is drawn at two pixels per point.
    EXPECT_EQ(s->width, 312);
    EXPECT_EQ(s->height, 390);
    auto result = ui::compareWithGolden(*s, std::filesystem::path(WLX_HEXVIEWS_GOLDEN_DIR) / "field-of-icons.png", 8,
                                        root().parent_path() / (root().filename().string() + "-field-of-icons.png"), 20);
    EXPECT_TRUE(result.matched) << result.message;
}

}  // namespace
}  // namespace whirlex
