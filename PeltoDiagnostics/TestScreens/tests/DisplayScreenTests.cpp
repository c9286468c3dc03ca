// The display test screen and its marking views: pictures paged by the crown at full brightness,
// squares marked by tap or drag and removed through the sheet, the two-finger brightness drag, the
// defect records and the brightness given back at the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "PeltoDiagnostics/Interactive/DAInteractiveTests.h"
#include "PeltoDiagnostics/Session/DADeviceProtocol.h"
#include "PeltoDiagnostics/Support/DAAssetManager.h"
#include "PeltoDiagnostics/Support/DAFileUtilities.h"
#include "PeltoDiagnostics/Support/DALocalizedString.h"
#include "PeltoDiagnostics/Support/DALog.h"
#include "PeltoDiagnostics/Support/DAMessages.h"
#include "PeltoDiagnostics/TestFramework/DAAlertSheetController.h"
#include "PeltoDiagnostics/TestFramework/DATestViewOperation.h"
#include "PeltoDiagnostics/TestScreens/DADisplayTestImageView.h"
#include "PeltoDiagnostics/TestScreens/DADisplayViewController.h"
#include "PeltoDiagnostics/TestScreens/DADrawableView.h"
#include "PeltoDiagnostics/TestScreens/DAShapeView.h"
#include "PeltoDiagnostics/Views/PLGContentUnavailableView.h"
#include "kestros/device/DisplayBrightness.h"
#include "kestros/dwx/DWXCallCenterClient.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/ui/NavigationController.h"
#include "kestros/ui/Renderer.h"
#include "kestros/ui/Screen.h"
#include "kestros/ui/Window.h"

#include "ScreenTestSupport.h"

namespace diagnostics {
namespace {

using screentests::FullScreenTest;
using screentests::RootScreen;
using screentests::keep;
namespace fs = std::filesystem;
namespace ui = kestros::ui;
using kestros::plist::Value;
using std::chrono::milliseconds;

// Passed as minimumSquareLength, so a tapped square reaches 10 points to either side of the tap: a
// tap at x 70 gives an xPos of 60.
constexpr double kSide = 20;
// Differs from the 1.0 the screen sets, the 0.0 of a swipe down and the levels set by hand in the
// tests (0.4 and 0.5), so reading it back shows that the restore ran.
constexpr float kOriginal = 0.3f;

// The result is a finished Value. A test that needs another set copies it into a
// kestros::plist::Dictionary, sets or removes keys there and freezes it again.
// resetBrightnessOnChange is left out here and added by the tests that need it.
Value displayParameters(bool brightnessAdjustable = false, bool randomize = false) {
    return Value::dictionary({{"drawColor", Value("FF0000")},
                              {"minimumSquareLength", Value(kSide)},
                              {"randomizeImageOrder", Value(randomize)},
                              {"brightnessAdjustable", Value(brightnessAdjustable)}});
}

// Shared setup for the tests that run on the manual clock. A test writes its pictures, calls make
// and then drives the screen through window touches and crown turns. What it checks comes from
// screen, from the result held by test and from the device's brightness.
class DisplayScreenTest : public FullScreenTest {
protected:
    void SetUp() override {
        FullScreenTest::SetUp();
        // Set before a screen is made, because the screen takes the level it finds at creation as
        // the one to give back.
        kestros::device::setDisplayBrightness(kOriginal);
    }
    void TearDown() override {
        // The fixture lets go of the screen, the window and the operation before the base class
        // tears down its own part.
        screen.reset();
        window.reset();
        test.reset();
        FullScreenTest::TearDown();
    }
    // n pictures of their own colours, as the asset manager hands them over.
    std::vector<std::string> pictures(int n) {
        std::vector<std::string> files;
        const ui::Rect b = ui::Screen::main().bounds();
        for (int i = 0; i < n; ++i) {
            // The factor i + 1 gives neighbouring pictures different colours: 0xFF203040 for i =
            // 0, 0xFF406080 for i = 1. The OR keeps alpha at 0xFF for larger n too, where the
            // product runs past 24 bits.
            auto s = ui::Surface::make(int(b.size.width), int(b.size.height), 0xFF000000u | uint32_t(0x203040 * (i + 1)));
            // The number in the name is how tests tell pictures apart: the "image" entry of a
            // record holds this bare file name, without the folder.
            const fs::path p = root() / ("pattern-" + std::to_string(i) + ".png");
            EXPECT_TRUE(ui::writePNG(s, p).ok());
            files.push_back(p.string());
        }
        return files;
    }
    // Can be called again within a test, as the loops do; the new operation and screen then
    // replace the old ones. After a refused creation screen is null, while test stays set so that
    // its result can be read.
    void make(Value parameters, std::vector<std::string> images) {
        test = std::make_shared<DATestViewOperation>();
        test->setParameters(std::move(parameters));
        // The result object has to be in place before initWithTest, since a creation that fails
        // already writes its status and data there.
        test->setTestResult(DATestResult::resultsWithPredicates(Value::null(), kDADisplayTestID));
        screen = DADisplayViewController::initWithTest(test, true, std::move(images));
        // With no screen there is nothing to show, so window is left as it was, which is null on a
        // first call.
        if (!screen) return;
        window = ui::Window::create();
        window->setRootViewController(screen);
        window->makeKeyAndVisible();
        drain();
    }
    // One crown step of a page, then time to settle on it.
    void turnCrown(int pages) {
        // The crown is fed in revolutions, so the wanted distance in points is divided by the
        // points one revolution scrolls. turnCrown(2) covers two screen heights, and a negative
        // count goes back.
        window->sendCrownRotation(double(pages) * screenHeight() / ui::ScrollView::kCrownPointsPerRevolution);
        // The second has to pass before a test marks anything: tap and pan stay disabled until the
        // content rests on a page.
        advance(milliseconds(1000));
    }
    double screenHeight() const { return ui::Screen::main().bounds().size.height; }
    // Needs at least one point, as front and back are read without a check. The finger goes down
    // at the first point and moves through the others 10 ms apart.
    void drag(std::vector<ui::Point> points) {
        window->sendTouch(1, ui::TouchPhase::Began, points.front());
        for (size_t i = 1; i < points.size(); ++i) {
            advance(milliseconds(10));
            window->sendTouch(1, ui::TouchPhase::Moved, points[i]);
        }
        // Lifts at the point of the last move, so the ending adds no distance to the square.
        window->sendTouch(1, ui::TouchPhase::Ended, points.back());
        drain();
    }
    // Two fingers 40 points apart moving dy per step, fast.
    void twoFingerSwipe(double dy) {
        ui::Point a{60, 100}, b{100, 100};
        window->sendTouch(1, ui::TouchPhase::Began, a);
        window->sendTouch(2, ui::TouchPhase::Began, b);
        for (int i = 0; i < 4; ++i) {
            // With dy = 30 the fingers cover 120 points in 40 ms, about 3000 points per second.
            // The moves are sent one finger at a time, so the distance between the touches changes
            // briefly within a step.
            a.y += dy, b.y += dy;
            advance(milliseconds(5));
            window->sendTouch(1, ui::TouchPhase::Moved, a);
            advance(milliseconds(5));
            window->sendTouch(2, ui::TouchPhase::Moved, b);
        }
        window->sendTouch(1, ui::TouchPhase::Ended, a);
        window->sendTouch(2, ui::TouchPhase::Ended, b);
        // Gives the brightness steps started by the swipe time to run out before the level is
        // read.
        advance(milliseconds(100));
    }
    // The index follows the order of marking. Removing a square moves the later records up, so an
    // index is not a tag.
    Value record(size_t i) const { return screen->allResults().at(i); }

    std::shared_ptr<DATestViewOperation> test;
    // Null until make succeeds; tests assert it before use, since the failed creation is an
    // expected outcome too.
    std::shared_ptr<DADisplayViewController> screen;
    ui::WindowPtr window;
};

// Takes out one required key per round. brightnessAdjustable is not in the list, so this test says
// nothing about its absence.
TEST_F(DisplayScreenTest, MissingParametersEndTheTestAtOnceWithTheBrightnessGivenBack) {
    const char* keys[] = {"drawColor", "minimumSquareLength", "randomizeImageOrder"};
    for (const char* key : keys) {
        SCOPED_TRACE(key);
        // Emptied per round, so that the error found below was logged for this key and not for the
        // one before.
        capture->clear();
        // Set again so a round starts from the same level even if the one before it failed to
        // restore it.
        kestros::device::setDisplayBrightness(kOriginal);
        kestros::plist::Dictionary parameters(displayParameters());
        parameters.remove(key);
        make(std::move(parameters).freeze(), pictures(2));
        EXPECT_FALSE(screen);
        // The operation is told to finish although no screen exists; otherwise a session waiting
        // on it would have nothing to end it.
        EXPECT_TRUE(test->finishRequested());
        EXPECT_EQ(test->testResult()->testStatus(), -1);
        // The data is an empty dictionary, not null and not a partial report.
        EXPECT_EQ(test->testResult()->data(), Value::dictionary({}));
        EXPECT_FLOAT_EQ(kestros::device::displayBrightness(), kOriginal);
        EXPECT_TRUE(capture->contains("[ERROR] - Display Pattern Tool: Parameter not found.", kDALogError));
    }
}

// Three pictures make four pages of height h, with the last page's frame starting at 3h, directly
// below picture 2.
TEST_F(DisplayScreenTest, TheScreenTurnsTheBrightnessUpAndStacksOnePagePerPicturePlusTheLast) {
    make(displayParameters(), pictures(3));
    ASSERT_TRUE(screen);
    EXPECT_FLOAT_EQ(screen->originalScreenBrightness(), kOriginal);
    EXPECT_FLOAT_EQ(kestros::device::displayBrightness(), 1.0f);
    const double h = screenHeight();
    EXPECT_EQ(screen->scrollView()->contentSize().height, 4 * h);
    EXPECT_TRUE(screen->scrollView()->isPagingEnabled());
    EXPECT_TRUE(screen->scrollView()->isFirstResponder());
    EXPECT_EQ(static_cast<ui::View&>(*screen->confirmPageView()).frame().origin.y, 3 * h);
    EXPECT_EQ(screen->confirmPageView()->title(), DALocalizedString("DISPLAY_TOOL_COMPLETE_TITLE"));
    EXPECT_EQ(screen->confirmPageView()->buttonTitle(), DALocalizedString("DONE"));
    // Pictures 0 and 1 are read at once; the third waits for its page to come near.
    EXPECT_TRUE(screen->imageViews()[0]->image());
    EXPECT_TRUE(screen->imageViews()[1]->image());
    // Having no superview is how these tests recognise a page that is not loaded; the image view
    // object itself exists from the start.
    EXPECT_FALSE(screen->imageViews()[2]->superview());
    EXPECT_EQ(screen->currentImageView(), screen->imageViews()[0]);
}

// Follows one mark from the tap to the report. The tap at (70, 90) with side 20 gives a square
// with its origin at (60, 80).
TEST_F(DisplayScreenTest, ATapMarksASquareCentredOnItAndTheEndReportsItWithoutItsTag) {
    make(displayParameters(), pictures(2));
    ASSERT_TRUE(screen);
    window->tap({70, 90});
    drain();
    ASSERT_EQ(screen->allResults().size(), 1u);
    const Value r = record(0);
    EXPECT_EQ(r.getDouble("xPos"), 70 - kSide / 2);
    EXPECT_EQ(r.getDouble("yPos"), 90 - kSide / 2);
    EXPECT_EQ(r.getDouble("width"), kSide);
    EXPECT_EQ(r.getDouble("height"), kSide);
    EXPECT_EQ(r.getString("image"), "pattern-0.png");
    // Numbering starts at 1. The same number is the tag of the square's view, which is how a
    // record and its view are matched.
    EXPECT_EQ(r.getInt("tag"), 1);
    // The level at the moment of marking, here the full brightness the screen set for itself.
    EXPECT_EQ(r.getDouble("brightness"), 1.0);
    // The square sits on the picture, half transparent, with the drawing colour as its border.
    auto& subviews = screen->imageViews()[0]->subviews();
    // The newest square is the topmost subview. The cast gives null if something else lies on top,
    // and the assert stops the test there.
    auto shape = std::dynamic_pointer_cast<DAShapeView>(subviews.back());
    ASSERT_TRUE(shape);
    EXPECT_EQ(shape->frame(), (ui::Rect{60, 80, kSide, kSide}));
    EXPECT_EQ(shape->alpha(), 0.5);
    EXPECT_EQ(shape->layer()->borderColor(), ui::Color::rgb(1, 0, 0));

    // On to the last page, whose button ends the test.
    turnCrown(2);
    // Pages count from 0, so with two pictures page 2 is the last page.
    EXPECT_EQ(screen->page(), 2);
    screen->confirmPageButtonPressed();
    EXPECT_TRUE(test->finishRequested());
    // The last page's button reports 1 when squares were marked; with no squares it reports 0, as
    // the empty picture list shows.
    EXPECT_EQ(test->testResult()->testStatus(), 1);
    const Value data = test->testResult()->data();
    EXPECT_EQ(data.getDouble("displayResX"), ui::Screen::main().bounds().size.width);
    EXPECT_EQ(data.getDouble("displayResY"), screenHeight());
    const Value reported = *data.getArray("anomaliesDetected");
    ASSERT_EQ(reported.size(), 1u);
    // The tag ties a record to its view while the screen is up, and it is stripped from the
    // reported copy.
    EXPECT_FALSE(reported[size_t(0)].contains("tag"));
    EXPECT_EQ(reported[size_t(0)].getDouble("xPos"), 60);
    EXPECT_EQ(reported[size_t(0)].getString("image"), "pattern-0.png");
    EXPECT_FLOAT_EQ(kestros::device::displayBrightness(), kOriginal);

    // A second ending changes nothing.
    screen->endTestWithStatusCode(0);
    // The second call passed 0, so a status still at 1 proves that the first ending stands.
    EXPECT_EQ(test->testResult()->testStatus(), 1);
    EXPECT_EQ(test->testResult()->data(), data);
}

// The square runs from the point where the drag was recognised to the point where it ended. In the
// long case that is (100, 72) to (50, 142): x 50, y 72, width 50, height 70. A side under 20 is
// stretched to 20 in the direction of the drag, so 88 to 84 becomes 68 to 88; a side of no length
// grows right or down.
TEST_F(DisplayScreenTest, DragsMarkSquaresOfAtLeastTheMinimumSide) {
    struct Case {
        const char* name;
        std::vector<ui::Point> points;  // the drag is recognised at the second point
        ui::Rect expected;
    } cases[] = {
        // A few points left of where it became a drag: the square's right edge is there, its top
        // edge at the drag's height.
        {"short left", {{100, 100}, {88, 100}, {84, 100}}, {88 - kSide, 100, kSide, kSide}},
        {"short right", {{100, 100}, {112, 100}, {116, 100}}, {112, 100, kSide, kSide}},
        {"short up", {{100, 100}, {100, 88}, {100, 84}}, {100, 88 - kSide, kSide, kSide}},
        {"long down left", {{100, 60}, {100, 72}, {50, 142}}, {50, 72, 50, 70}},
    };
    // One screen serves all the cases, so the records pile up and the index i moves on with them.
    // No drag starts on a square left by an earlier case.
    make(displayParameters(), pictures(1));
    ASSERT_TRUE(screen);
    size_t i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        drag(c.points);
        ASSERT_EQ(screen->allResults().size(), i + 1);
        const Value r = record(i++);
        EXPECT_EQ((ui::Rect{*r.getDouble("xPos"), *r.getDouble("yPos"), *r.getDouble("width"), *r.getDouble("height")}),
                  c.expected);
        // The dragged square is off the overlay once the drag ended.
        EXPECT_FALSE(screen->imageViews()[0]->drawableView()->shouldDraw());
        // 0 means that no pan is under way. It has to be back at 0 before the next drag.
        EXPECT_EQ(screen->currentPanType(), 0u);
    }
}

// The three squares lie apart, at (20, 20), (70, 70) and (110, 140), so a tap at (80, 80) can only
// hit the second one.
TEST_F(DisplayScreenTest, RemovingASquareRemovesOnlyItsRecord) {
    make(displayParameters(), pictures(1));
    ASSERT_TRUE(screen);
    const ui::Point taps[] = {{30, 30}, {80, 80}, {120, 150}};
    for (auto p : taps) {
        window->tap(p);
        advance(milliseconds(500));
    }
    ASSERT_EQ(screen->allResults().size(), 3u);

    // Cancel first: the square keeps its place and its fill goes back to clear.
    window->tap({80, 80});
    // The sheet is presented with a delay, so time has to pass before it can be found on the
    // screen.
    advance(milliseconds(1000));
    auto sheet = std::dynamic_pointer_cast<DAAlertSheetController>(screen->presentedViewController());
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->alertTitle(), DALocalizedString("REMOVE_ITEM"));
    ASSERT_EQ(sheet->items().size(), 2u);
    // Item 0 removes and item 1 cancels; the selections further down depend on this order.
    EXPECT_EQ(sheet->items()[0]->title(), DALocalizedString("REMOVE"));
    EXPECT_EQ(sheet->items()[0]->style(), 1);
    EXPECT_EQ(sheet->items()[1]->style(), 0);
    // The second tap made tag 2, so this is the square under (80, 80).
    auto tapped = std::dynamic_pointer_cast<DAShapeView>(screen->imageViews()[0]->viewWithTag(2));
    ASSERT_TRUE(tapped);
    // While the sheet is open the square is filled with the drawing colour, showing which one the
    // question is about.
    EXPECT_EQ(tapped->backgroundColor(), ui::Color::rgb(1, 0, 0));
    EXPECT_EQ(screen->allResults().size(), 3u) << "the tap on a square marks nothing new";
    sheet->selectItemAtIndex(1);
    drain();
    EXPECT_EQ(tapped->backgroundColor(), ui::Color::clear());
    EXPECT_EQ(screen->allResults().size(), 3u);

    window->tap({80, 80});
    advance(milliseconds(1000));
    sheet = std::dynamic_pointer_cast<DAAlertSheetController>(screen->presentedViewController());
    ASSERT_TRUE(sheet);
    sheet->selectItemAtIndex(0);
    drain();
    // The local pointer keeps the view alive after its removal, so it can still be asked for its
    // superview.
    EXPECT_FALSE(tapped->superview());
    ASSERT_EQ(screen->allResults().size(), 2u);
    EXPECT_EQ(record(0).getInt("tag"), 1);
    // The records left keep their own tags and are not renumbered. The xPos of 110 is 120 less
    // half a side, which confirms that this is the third square.
    EXPECT_EQ(record(1).getInt("tag"), 3);
    EXPECT_EQ(record(1).getDouble("xPos"), 110);
    // New squares go on numbering after the removed one.
    window->tap({40, 150});
    drain();
    // Counting the two records left would have given 3 again, a tag still in use, and a removal by
    // tag could then hit the wrong square.
    EXPECT_EQ(record(2).getInt("tag"), 4);
}

// Covers both ways of dimming: a fast swipe runs to the end of the range, a slow drag moves the
// level in proportion to its length.
TEST_F(DisplayScreenTest, TwoFingerDragsSetTheBrightnessAndFastSwipesGoAllTheWay) {
    make(displayParameters(/*brightnessAdjustable=*/true), pictures(1));
    ASSERT_TRUE(screen);
    EXPECT_FLOAT_EQ(kestros::device::displayBrightness(), 1.0f);
    twoFingerSwipe(+30);  // down
    // By length alone, 120 points out of 500 would lower the level by 0.24 at most. Reaching 0
    // shows that the speed of the swipe decided.
    EXPECT_FLOAT_EQ(kestros::device::displayBrightness(), 0.0f);
    twoFingerSwipe(-30);  // up
    EXPECT_FLOAT_EQ(kestros::device::displayBrightness(), 1.0f);
    EXPECT_TRUE(screen->allResults().empty()) << "a brightness drag marks nothing";

    // A slow drag moves the brightness by its length over 500 points.
    kestros::device::setDisplayBrightness(0.5f);
    ui::Point a{60, 150}, b{100, 150};
    window->sendTouch(1, ui::TouchPhase::Began, a);
    window->sendTouch(2, ui::TouchPhase::Began, b);
    for (int i = 0; i < 10; ++i) {
        // Five points in 200 ms is 25 points per second, far below the swipe. Ten steps make 50
        // points, of which 40 count: 0.5 + 40 / 500 = 0.58.
        a.y -= 5, b.y -= 5;
        advance(milliseconds(100));
        window->sendTouch(1, ui::TouchPhase::Moved, a);
        advance(milliseconds(100));
        window->sendTouch(2, ui::TouchPhase::Moved, b);
    }
    window->sendTouch(1, ui::TouchPhase::Ended, a);
    window->sendTouch(2, ui::TouchPhase::Ended, b);
    advance(milliseconds(100));
    // 50 points up, less the 10 points it took to become a drag.
    EXPECT_NEAR(kestros::device::displayBrightness(), 0.5f + 40.0 / 500, 1e-4);

    screen->endTestWithStatusCode(0);
    // The level given back is the one from before the screen, not the 1.0 it set or the 0.58
    // reached by the drag.
    EXPECT_FLOAT_EQ(kestros::device::displayBrightness(), kOriginal);
}

// Two fingers must not fall back to marking when dimming is off: the swipe leaves no record and no
// pan under way.
TEST_F(DisplayScreenTest, WithoutTheParameterTwoFingersNeitherDimNorMark) {
    make(displayParameters(/*brightnessAdjustable=*/false), pictures(1));
    ASSERT_TRUE(screen);
    twoFingerSwipe(+30);
    EXPECT_FLOAT_EQ(kestros::device::displayBrightness(), 1.0f);
    EXPECT_TRUE(screen->allResults().empty());
    EXPECT_EQ(screen->currentPanType(), 0u);
    // One finger still marks.
    drag({{100, 100}, {112, 112}, {140, 150}});
    // Shows that the ignored two-finger drag left the one-finger pan working.
    EXPECT_EQ(screen->allResults().size(), 1u);
}

// A mark is placed in the picture's coordinates, so one taken on shifted content would be off by
// the scroll offset. The screen avoids this by switching both gestures off until the offset is
// back on a page.
TEST_F(DisplayScreenTest, NothingIsMarkedUntilTheContentRestsOnAPage) {
    make(displayParameters(), pictures(2));
    ASSERT_TRUE(screen);
    // Less than half a page: the page number stays, the content is shifted until it snaps back.
    window->sendCrownRotation(0.3 * screenHeight() / ui::ScrollView::kCrownPointsPerRevolution);
    drain();
    // The page number alone does not tell whether marking is allowed: it is still 0 here although
    // the content has moved by about 0.3 of a height.
    EXPECT_EQ(screen->page(), 0);
    EXPECT_GT(screen->scrollView()->contentOffset().y, 0);
    EXPECT_FALSE(screen->tapGesture()->isEnabled());
    EXPECT_FALSE(screen->panGesture()->isEnabled());
    window->tap({70, 90});
    drag({{100, 100}, {112, 112}, {140, 150}});
    EXPECT_TRUE(screen->allResults().empty()) << "a mark on shifted content";
    // Partway through the snap back.
    advance(milliseconds(200));
    // Confirms that the snap is still running after 200 ms; without it the tap below might land on
    // resting content and test nothing.
    EXPECT_NE(screen->scrollView()->contentOffset().y, 0);
    window->tap({70, 90});
    drain();
    EXPECT_TRUE(screen->allResults().empty());

    advance(milliseconds(1000));
    EXPECT_EQ(screen->scrollView()->contentOffset().y, 0);
    EXPECT_TRUE(screen->tapGesture()->isEnabled());
    window->tap({70, 90});
    drain();
    ASSERT_EQ(screen->allResults().size(), 1u);
    EXPECT_EQ(record(0).getDouble("xPos"), 70 - kSide / 2);
    // 80, the plain value for a tap at y 90: nothing of the earlier shift is left in the record.
    EXPECT_EQ(record(0).getDouble("yPos"), 90 - kSide / 2);
    EXPECT_EQ(record(0).getString("image"), "pattern-0.png");
}

// Page 2 is outside the pages loaded at the start, so its picture is read off the main queue. The
// unload comes before drain, so the read delivers its picture when the page no longer wants it.
TEST_F(DisplayScreenTest, AReadThatLandsAfterItsPageWasUnloadedIsDropped) {
    make(displayParameters(), pictures(6));
    ASSERT_TRUE(screen);
    screen->loadImageViewAtPage(2);
    screen->unloadImageViewAtPage(2);
    drain();
    EXPECT_FALSE(screen->imageViews()[2]->superview());
    // A late picture kept here would hold memory for a page that is not shown and escape the limit
    // on loaded views.
    EXPECT_FALSE(screen->imageViews()[2]->image());
    EXPECT_LE(screen->loadedImageViewCount(), 3u);
    // A reload after it wins over the read before it.
    screen->loadImageViewAtPage(3);
    // Two reads are now on their way for page 3, and the unload has cancelled the interest in the
    // first one only. Dropping both would leave the page blank.
    screen->unloadImageViewAtPage(3);
    screen->loadImageViewAtPage(3);
    drain();
    EXPECT_TRUE(screen->imageViews()[3]->superview());
    EXPECT_TRUE(screen->imageViews()[3]->image());
}

// A length out of range is brought to the nearest bound and not refused, so parameterize still
// returns true. The lower bound is 1 point, the upper one the longer side of the screen; 12.5 lies
// between them and keeps its fraction.
TEST_F(DisplayScreenTest, TheSquaresSideIsBoundedToThePointAndTheScreen) {
    const ui::Size size = ui::Screen::main().bounds().size;
    const double largest = std::max(size.width, size.height);
    struct Case {
        const char* name;
        Value length;
        double expected;
    } cases[] = {
        {"huge", Value(1e300), largest},
        {"tiny", Value(0.25), 1},
        {"negative", Value(-1e300), 1},
        {"fraction", Value(12.5), 12.5},
        {"text", Value("30"), 30},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kestros::plist::Dictionary parameters(displayParameters());
        parameters.set("minimumSquareLength", c.length);
        // Built directly and without a window, so only the reading of the parameters is under
        // test. make was not called, so test is null here, and the list of pictures is empty.
        DADisplayViewController other(test, true, {});
        ASSERT_TRUE(other.parameterize(std::move(parameters).freeze()));
        EXPECT_EQ(other.minimumSquareLength(), c.expected);
    }
    // The booleans read as every screen reads them: "YES", "true" and 1 are yes.
    for (const Value& yes : {Value("YES"), Value("true"), Value(int64_t(1)), Value(true)}) {
        kestros::plist::Dictionary parameters(displayParameters());
        parameters.set("randomizeImageOrder", yes);
        // Both flags get the same value in a round, so both are shown to accept each of the four
        // forms.
        parameters.set("brightnessAdjustable", yes);
        DADisplayViewController other(test, true, {});
        ASSERT_TRUE(other.parameterize(std::move(parameters).freeze()));
        EXPECT_TRUE(other.randomizeImageOrder());
        EXPECT_TRUE(other.brightnessAdjustable());
    }
}

// The fade to 0 has been queued but has had no time to run when the test ends. The 500 ms
// afterwards are long enough for steps left in the queue to fall due and overwrite the restored
// level.
TEST_F(DisplayScreenTest, TheEndingRestoresTheBrightnessEvenWithStepsStillQueued) {
    make(displayParameters(/*brightnessAdjustable=*/true), pictures(1));
    ASSERT_TRUE(screen);
    screen->animateToBrightness(0.0f);
    screen->endTestWithStatusCode(0);
    advance(milliseconds(500));
    EXPECT_FLOAT_EQ(kestros::device::displayBrightness(), kOriginal);
    EXPECT_EQ(test->testResult()->testStatus(), 0);
}

// The pictures are screen-sized, so the screen holds just the current page and its neighbours. On
// page 3 those are pictures 2, 3 and 4; at either end there are fewer.
TEST_F(DisplayScreenTest, AtMostThreePictureViewsAreLoadedWhilePaging) {
    make(displayParameters(), pictures(6));
    ASSERT_TRUE(screen);
    EXPECT_LE(screen->loadedImageViewCount(), 3u);
    auto check = [&](int page) {
        SCOPED_TRACE(page);
        EXPECT_EQ(screen->page(), page);
        EXPECT_LE(screen->loadedImageViewCount(), 3u);
        for (int p = 0; p < 6; ++p) {
            // On page 6, the last page, only picture 5 is within one page; on page 0 it is
            // pictures 0 and 1.
            const bool near = std::abs(p - page) <= 1;
            EXPECT_EQ(bool(screen->imageViews()[size_t(p)]->superview()), near) << p;
            EXPECT_EQ(bool(screen->imageViews()[size_t(p)]->image()), near) << p;
        }
    };
    // Six pictures have the indexes 0 to 5, so page 6 is the last page and has no picture to mark.
    for (int page = 1; page <= 6; ++page) {
        turnCrown(1);
        check(page);
        // Marks go on the picture shown; the last page takes none.
        EXPECT_EQ(screen->panGesture()->isEnabled(), page < 6);
        EXPECT_EQ(screen->tapGesture()->isEnabled(), page < 6);
        if (page < 6) {
            EXPECT_EQ(screen->currentImageView(), screen->imageViews()[size_t(page)]);
        }
    }
    window->tap({20, 20});
    drag({{100, 20}, {120, 30}, {140, 40}});
    EXPECT_TRUE(screen->allResults().empty()) << "the last page marks nothing";
    // The touches were near the top edge and did not set off the button that ends the test.
    EXPECT_FALSE(test->finishRequested());
    // The way back checks that a page unloaded earlier is read again when it comes near.
    for (int page = 5; page >= 0; --page) {
        turnCrown(-1);
        check(page);
    }
    // A turn of several pages at once keeps the bound.
    turnCrown(4);
    // Pictures 3, 4 and 5 must be loaded now, and 0 and 1, loaded at the start of the turn, must
    // be gone.
    check(4);
}

// Runs the same page turn with the parameter off and on, so the off case shows that a turn alone
// leaves the level as it is.
TEST_F(DisplayScreenTest, APageTurnBringsTheBrightnessBackToFullWhenAsked) {
    for (bool reset : {false, true}) {
        SCOPED_TRACE(reset);
        kestros::plist::Dictionary parameters(displayParameters(/*brightnessAdjustable=*/true));
        parameters.set("resetBrightnessOnChange", Value(reset));
        make(std::move(parameters).freeze(), pictures(3));
        ASSERT_TRUE(screen);
        // 0.4 is neither the original 0.3 nor the full 1.0, so the level after the turn shows
        // which rule applied.
        kestros::device::setDisplayBrightness(0.4f);
        turnCrown(1);
        EXPECT_EQ(screen->page(), 1);
        EXPECT_FLOAT_EQ(kestros::device::displayBrightness(), reset ? 1.0f : 0.4f);
        // Ending the round restores 0.3, which the next round's screen then finds as its original
        // level.
        screen->endTestWithStatusCode(0);
    }
}

// Covers both ways of reading: picture 1 is read at once while the screen is set up, picture 2
// later when its page comes near.
TEST_F(DisplayScreenTest, APictureThatCannotBeReadLeavesItsPageEmpty) {
    auto files = pictures(3);
    // The stream is a temporary, closed at the end of this statement, so the bad contents are on
    // disk before make reads them.
    std::ofstream(files[1], std::ios::binary | std::ios::trunc) << "not a picture";
    std::ofstream(files[2], std::ios::binary | std::ios::trunc) << "nor this";
    make(displayParameters(), files);
    ASSERT_TRUE(screen);
    EXPECT_TRUE(screen->imageViews()[0]->image());
    EXPECT_FALSE(screen->imageViews()[1]->image());
    EXPECT_TRUE(capture->contains("Error setting image view: ", kDALogError));
    turnCrown(1);
    // The page read off the main queue fails the same way; marking goes on.
    EXPECT_TRUE(screen->imageViews()[2]->superview());
    EXPECT_FALSE(screen->imageViews()[2]->image());
    window->tap({70, 70});
    drain();
    ASSERT_EQ(screen->allResults().size(), 1u);
    // The name in a record comes from the file path and not from the decoded picture, so a blank
    // page still reports the right one.
    EXPECT_EQ(record(0).getString("image"), "pattern-1.png");
}

// With no pictures the last page is page 0 and starts at y 0. The content is one screen high.
TEST_F(DisplayScreenTest, AnEmptyPictureListShowsOnlyTheLastPage) {
    make(displayParameters(), {});
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->scrollView()->contentSize().height, screenHeight());
    // Null is a valid answer here, so code that marks has to cope with there being no current
    // picture.
    EXPECT_FALSE(screen->currentImageView());
    EXPECT_EQ(static_cast<ui::View&>(*screen->confirmPageView()).frame().origin.y, 0);
    window->tap({20, 20});
    drain();
    EXPECT_TRUE(screen->allResults().empty());
    screen->confirmPageButtonPressed();
    EXPECT_EQ(test->testResult()->testStatus(), 0);
    // The key is present with an empty array, so a reader of the report need not handle its
    // absence.
    EXPECT_EQ(test->testResult()->data().getArray("anomaliesDetected")->size(), 0u);
}

// A record must name the picture the user saw, so the expected names come from the shuffled list
// and not from the order passed in.
TEST_F(DisplayScreenTest, ShuffledPicturesAreRecordedByThePictureOnScreen) {
    make(displayParameters(false, /*randomize=*/true), pictures(5));
    ASSERT_TRUE(screen);
    const auto shown = screen->testImages();
    // Five different names out of five: the shuffle neither drops nor repeats a picture.
    EXPECT_EQ(std::set<std::string>(shown.begin(), shown.end()).size(), 5u);
    for (int page = 0; page < 3; ++page) {
        window->tap({70, 70});
        drain();
        // One tap per page keeps the record index equal to the page number.
        EXPECT_EQ(record(size_t(page)).getString("image"), fs::path(shown[size_t(page)]).filename().string());
        turnCrown(1);
    }
    // Every order turns up: the shuffle is not a fixed permutation.
    std::set<std::vector<std::string>> orders;
    for (int i = 0; i < 60; ++i) {
        // test still asks for a random order. The three names are no files, which does no harm, as
        // only the order is looked at.
        DADisplayViewController other(test, true, {"a", "b", "c"});
        orders.insert(other.testImages());
    }
    // Three names have 3! = 6 orders. If they are equally likely, 60 draws miss a given one with a
    // chance of (5/6)^60, so about one run in ten thousand would lack an order.
    EXPECT_EQ(orders.size(), 6u);
}

TEST_F(DisplayScreenTest, ACancelGivesTheBrightnessBack) {
    make(displayParameters(), pictures(1));
    ASSERT_TRUE(screen);
    // The cancel path is separate from endTestWithStatusCode and has to restore the level too.
    screen->cancelTest();
    drain();
    EXPECT_FLOAT_EQ(kestros::device::displayBrightness(), kOriginal);
}

// The fingers stay down across the cancel, so the gesture goes on delivering moves to a screen
// that has already given the brightness back.
TEST_F(DisplayScreenTest, ADragGoingOnAfterACancelLeavesTheBrightnessAlone) {
    make(displayParameters(/*brightnessAdjustable=*/true), pictures(1));
    ASSERT_TRUE(screen);
    ui::Point a{60, 100}, b{100, 100};
    window->sendTouch(1, ui::TouchPhase::Began, a);
    window->sendTouch(2, ui::TouchPhase::Began, b);
    auto move = [&] {
        a.y += 30, b.y += 30;
        advance(milliseconds(10));
        window->sendTouch(1, ui::TouchPhase::Moved, a);
        window->sendTouch(2, ui::TouchPhase::Moved, b);
    };
    move();
    // Two moves make 60 points, well past the 10 it takes to become a drag, so the cancel hits a
    // brightness drag in progress.
    move();
    screen->cancelTest();
    drain();
    EXPECT_FLOAT_EQ(kestros::device::displayBrightness(), kOriginal);
    move();
    move();
    window->sendTouch(1, ui::TouchPhase::Ended, a);
    window->sendTouch(2, ui::TouchPhase::Ended, b);
    // The fingers lift at swipe speed, which on a live screen fades to 0. The wait lets such a
    // fade show itself.
    advance(milliseconds(500));
    EXPECT_FLOAT_EQ(kestros::device::displayBrightness(), kOriginal);
}

// On a live screen this parameter makes a page turn set the level to 1.0; after a cancel the same
// turn must not touch it.
TEST_F(DisplayScreenTest, APageTurnAfterACancelLeavesTheBrightnessAlone) {
    kestros::plist::Dictionary parameters(displayParameters(/*brightnessAdjustable=*/true));
    parameters.set("resetBrightnessOnChange", Value(true));
    make(std::move(parameters).freeze(), pictures(3));
    ASSERT_TRUE(screen);
    screen->cancelTest();
    drain();
    turnCrown(1);
    advance(milliseconds(500));
    EXPECT_FLOAT_EQ(kestros::device::displayBrightness(), kOriginal);
}

// Tests the two views on their own, without the screen: the overlay that follows a drag and the
// square that stays after it.
TEST_F(DisplayScreenTest, TheMarkingViewsDrawOnlyWhatTheyAreAsked) {
    auto overlay = DADrawableView::initWithFrame({0, 0, 100, 100}, ui::Color::clear(), ui::Color::rgb(0, 1, 0));
    // Nothing is drawn until asked, so an overlay lying over a picture does not hide it.
    EXPECT_FALSE(overlay->shouldDraw());
    EXPECT_EQ(overlay->backgroundColor(), ui::Color::clear());
    overlay->setRectangle({10, 10, 40, 30});
    overlay->setShouldDraw(true);
    // Changing the rectangle or the flag is followed by a redraw request; the layer's contents are
    // checked only after it.
    overlay->setNeedsDisplay();
    ASSERT_TRUE(overlay->layer()->contents());
    // The picture has two pixels per point, hence the factor 2 below. The rectangle covers x 10 to
    // 50 and y 10 to 40, so (30, 10) is on its top edge, (30, 25) inside and (80, 80) outside. The
    // shift by 24 leaves the alpha.
    auto drawn = ui::renderView(*overlay);
    ASSERT_TRUE(drawn.ok());
    // The edge straddles the outline; the inside stays clear.
    EXPECT_EQ(drawn->at(2 * 30, 2 * 10) >> 24, 0xFFu);
    EXPECT_EQ(drawn->at(2 * 30, 2 * 25) >> 24, 0u);
    EXPECT_EQ(drawn->at(2 * 80, 2 * 80) >> 24, 0u);
    overlay->setShouldDraw(false);
    overlay->setNeedsDisplay();
    // Switching the drawing off drops the old contents, so the outline of a finished drag does not
    // linger.
    EXPECT_FALSE(overlay->layer()->contents());

    auto square = DAShapeView::rectangleWithFrame({5, 5, 20, 20}, ui::Color::rgb(1, 0, 0), ui::Color::clear());
    // The half alpha and the clear fill let the picture show through, so a marked defect stays
    // visible under its square.
    EXPECT_EQ(square->alpha(), 0.5);
    EXPECT_EQ(square->layer()->borderWidth(), 2);
    EXPECT_TRUE(square->clipsToBounds());
    EXPECT_EQ(square->backgroundColor(), ui::Color::clear());
}

// Draws the screen to files without a display and counts colours, which catches a blank page
// without tying the test to exact pixels.
TEST_F(DisplayScreenTest, TheScreenRendersHeadless) {
    make(displayParameters(), pictures(2));
    ASSERT_TRUE(screen);
    window->tap({70, 90});
    drag({{100, 100}, {112, 112}, {140, 150}});
    // Keep a drag on the overlay for the picture.
    window->sendTouch(1, ui::TouchPhase::Began, {30, 150});
    advance(milliseconds(10));
    window->sendTouch(1, ui::TouchPhase::Moved, {45, 165});
    advance(milliseconds(10));
    window->sendTouch(1, ui::TouchPhase::Moved, {60, 185});
    drain();
    const fs::path png = root() / "display-screen.png";
    // Has to come before the finger lifts, since the end of the drag takes the dragged square off
    // the overlay.
    ASSERT_TRUE(ui::renderViewToPNG(*screen->view(), png).ok());
    keep(png);
    auto read = ui::readPNG(png);
    ASSERT_TRUE(read.ok());
    std::set<uint32_t> colours(read->pixels.begin(), read->pixels.end());
    EXPECT_GE(colours.size(), 3u) << "picture, squares and the dragged square";
    // Ends the open drag first, so that the crown turn below starts with no touch down.
    window->sendTouch(1, ui::TouchPhase::Ended, {60, 185});
    drain();

    turnCrown(2);
    const fs::path last = root() / "display-last-page.png";
    ASSERT_TRUE(ui::renderViewToPNG(*screen->view(), last).ok());
    keep(last);
    auto page = ui::readPNG(last);
    ASSERT_TRUE(page.ok());
    std::set<uint32_t> pageColours(page->pixels.begin(), page->pixels.end());
    EXPECT_GE(pageColours.size(), 2u) << "the last page's text on black";
}

// The engine's display test hands its pictures from the asset manager to the screen.
TEST_F(DisplayScreenTest, TheEngineTestShowsTheScreenWithItsAssets) {
    // The folder has to exist before the pictures are copied in.
    ASSERT_TRUE(DAMakePrivateFolder(kDAAssetFolder).ok());
    const auto files = pictures(2);
    std::vector<Value> names;
    for (const auto& f : files) {
        fs::copy_file(f, DAAssetManager::assetFolder() / fs::path(f).filename());
        // The parameters carry bare names, as a server would send them; the asset manager turns
        // them into paths.
        names.emplace_back(fs::path(f).filename().string());
    }
    // A plain root screen lies under the test, so it can be seen whether the display screen was
    // shown and taken away again.
    auto rootScreen = ui::makeViewController<RootScreen>();
    auto nav = ui::NavigationController::create(rootScreen);
    window = ui::Window::create();
    window->setRootViewController(nav);
    window->makeKeyAndVisible();
    struct Case {
        Value parameters;
        // -1 is expected because the dictionary below has no drawColor, the same status as when
        // the screen is created without it.
        int64_t status;
    } cases[] = {
        {Value::dictionary({{"testImages", Value::array(names)}, {"minimumSquareLength", Value(kSide)},
                            {"randomizeImageOrder", Value(false)}}),
         -1},
    };
    for (const auto& c : cases) {
        auto display = std::make_shared<DADisplayTest>();
        display->setParameters(c.parameters);
        display->setNavigationController(nav);
        display->setTestResult(DATestResult::resultsWithPredicates(Value::null(), kDADisplayTestID));
        display->start();
        // Leaves time for the assets, the attempt to show the screen and the ending.
        advance(milliseconds(2000));
        EXPECT_EQ(display->testResult()->testStatus(), c.status);
        EXPECT_TRUE(display->isFinished());
        // The failed test leaves no screen behind: the root screen is the visible one again.
        EXPECT_EQ(nav->visibleViewController(), rootScreen);
        EXPECT_FLOAT_EQ(kestros::device::displayBrightness(), kOriginal);
    }
    // With its parameters the screen comes up with the pictures in the server's order.
    auto display = std::make_shared<DADisplayTest>();
    kestros::plist::Dictionary parameters(displayParameters());
    // Added to the full set of parameters; randomizeImageOrder is false there, so the order of
    // this list is the order shown.
    parameters.set("testImages", Value::array(names));
    display->setParameters(std::move(parameters).freeze());
    display->setNavigationController(nav);
    display->setTestResult(DATestResult::resultsWithPredicates(Value::null(), kDADisplayTestID));
    display->start();
    advance(milliseconds(2000));
    auto shown = std::dynamic_pointer_cast<DADisplayViewController>(nav->visibleViewController());
    ASSERT_TRUE(shown);
    ASSERT_EQ(shown->testImages().size(), 2u);
    EXPECT_EQ(fs::path(shown->testImages()[0]).filename(), "pattern-0.png");
    shown->confirmPageButtonPressed();
    advance(milliseconds(2000));
    EXPECT_TRUE(display->isFinished());
    // Nothing was marked, so the button ends with 0.
    EXPECT_EQ(display->testResult()->testStatus(), 0);
    EXPECT_FLOAT_EQ(kestros::device::displayBrightness(), kOriginal);
}

// The brightness steps on real worker threads (the clock stays manual).
class DisplayBrightnessThreadsTest : public kestros::testing::ThreadedDeviceTest {
protected:
    // The operation is handed back through the parameter so that the caller can read its result.
    // There is no window and no picture, as only the brightness matters here.
    std::shared_ptr<DADisplayViewController> makeScreen(std::shared_ptr<DATestViewOperation>& test) {
        test = std::make_shared<DATestViewOperation>();
        test->setParameters(displayParameters());
        test->setTestResult(DATestResult::resultsWithPredicates(Value::null(), kDADisplayTestID));
        return DADisplayViewController::initWithTest(test, false, {});
    }
    // Waits (at most two seconds) until the brightness is at level.
    static bool waitForBrightness(float level) {
        for (int i = 0; i < 2000 && kestros::device::displayBrightness() != level; ++i)
            std::this_thread::sleep_for(milliseconds(1));
        // Reads the level once more, so reaching it on the last turn still counts. The exact
        // comparison works because the final step sets the target itself.
        return kestros::device::displayBrightness() == level;
    }
};

// Several steps falling due together may be picked up by different workers. The test shows that
// they still run one after another, in falling order.
TEST_F(DisplayBrightnessThreadsTest, TheStepsRunInOrderAndTheLastLandsOnTheTarget) {
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        kestros::device::setDisplayBrightness(kOriginal);
        std::shared_ptr<DATestViewOperation> test;
        auto screen = makeScreen(test);
        ASSERT_TRUE(screen);
        // Clears the recorded levels. Those from the setup, 0.3 and then 1.0, rise and would spoil
        // the check for a falling list.
        kestros::device::resetDisplayBrightnessForTests();
        kestros::device::setDisplayBrightness(1.0f);
        screen->animateToBrightness(0.0f);
        // Every step falls due at once.
        advance(milliseconds(100));
        ASSERT_TRUE(waitForBrightness(0.0f));
        // Leaves a straggler time to land. A step running after the last one would lift the level
        // off 0 again.
        std::this_thread::sleep_for(milliseconds(2));
        EXPECT_EQ(kestros::device::displayBrightness(), 0.0f);
        const auto settings = kestros::device::displayBrightnessSettings();
        // Walking the list backwards must give rising values, which means that the levels fell in
        // time. Equal neighbours are allowed.
        EXPECT_TRUE(std::is_sorted(settings.rbegin(), settings.rend())) << "a step overtook another";
        screen->endTestWithStatusCode(0);
        drain();
    }
}

TEST_F(DisplayBrightnessThreadsTest, NoStepLandsAfterTheEndingRestoredTheBrightness) {
    // The delay before the ending grows by 200 microseconds a round, from 0 to 7.8 ms, and the 200
    // rounds go through that range five times, so the ending meets the fade at many different
    // moments.
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        kestros::device::setDisplayBrightness(kOriginal);
        std::shared_ptr<DATestViewOperation> test;
        auto screen = makeScreen(test);
        ASSERT_TRUE(screen);
        screen->animateToBrightness(0.0f);
        // Some steps are running on the workers while the test ends.
        advance(std::chrono::microseconds(200 * (round % 40)));
        // Runs on the test's thread while workers may be in the middle of a step. A step that has
        // passed its check but not yet set its level must not win over the restore.
        screen->endTestWithStatusCode(0);
        EXPECT_EQ(test->testResult()->testStatus(), 0);
        // Makes the remaining steps due, and the short real sleep after it gives the workers a
        // chance to run them.
        advance(milliseconds(100));
        std::this_thread::sleep_for(std::chrono::microseconds(500));
        EXPECT_FLOAT_EQ(kestros::device::displayBrightness(), kOriginal);
        drain();
    }
}

}  // namespace
}  // namespace diagnostics
