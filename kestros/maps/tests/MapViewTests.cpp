/*
 * Checks how a map view converts points, moves, follows the wearer and handles annotations, using
 * a map of 200 by 200 points centred on 60.17, 24.94 at zoom 12. The delegate turns the map's
 * calls into lines in one list. Tests take and empty that list between steps and compare it with
 * the exact lines expected, so the order of the calls counts as much as their presence. Animations
 * are stepped by advancing the test clock. Location fixes are handed straight to the map instead
 * of coming through the location service. The last tests cover snapshots, puck subclasses and
 * timed marker animations.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "kestros/maps/MapView.h"
#include "kestros/maps/VectorOverlay.h"
#include "kestros/maps/UserLocationView.h"
#include "kestros/maps/UserTrackingButton.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/time/Clock.h"
#include "kestros/ui/Window.h"

namespace kestros::maps {
namespace {

using namespace std::chrono_literals;

// Writes every call it gets as one line.
class RecordingDelegate : public MapViewDelegate {
public:
    // Kept in the order of arrival. Many tests compare the whole list, so a new line added to one
    // of the callbacks below changes what they expect.
    std::vector<std::string> calls;
    // Annotations that get a "PeltoPin" view of their own.
    std::vector<AnnotationPtr> customized;

    void regionWillChangeAnimated(MapView&, bool animated) override { calls.push_back(std::string("willChange ") + (animated ? "1" : "0")); }
    void regionDidChangeAnimated(MapView&, bool animated) override { calls.push_back(std::string("didChange ") + (animated ? "1" : "0")); }
    void didChangeMapType(MapView&, int type) override { calls.push_back("mapType " + std::to_string(type)); }
    void willStartLocatingUser(MapView&) override { calls.push_back("startLocating"); }
    void didStopLocatingUser(MapView&) override { calls.push_back("stopLocating"); }
    void didUpdateUserLocation(MapView&, UserLocation&) override { calls.push_back("userLocation"); }
    void didChangeUserTrackingMode(MapView&, int mode, bool) override { calls.push_back("tracking " + std::to_string(mode)); }
    // Logged apart from the plain tracking callback above, with the origin added. One change of
    // mode therefore gives two lines, such as "tracking 1" and then "tracking 1 code".
    void didChangeUserTrackingModeFromTrackingButton(MapView&, int mode, bool, bool fromButton) override {
        calls.push_back("tracking " + std::to_string(mode) + (fromButton ? " button" : " code"));
    }
    void didFinishInitialUserTrackingModeAnimation(MapView&) override { calls.push_back("initialTracking"); }
    // Returning null leaves the view to the map, which then makes one itself. For a customized
    // annotation a view from the reuse pool comes first, and a new one is made when the pool has
    // none. A reused view is returned as it is: it keeps the frame and settings of its earlier
    // use.
    AnnotationViewPtr viewForAnnotation(MapView& map, const AnnotationPtr& a) override {
        if (std::find(customized.begin(), customized.end(), a) == customized.end()) return nullptr;
        if (auto reused = map.dequeueReusableAnnotationView("PeltoPin")) return reused;
        auto v = AnnotationView::create(a, "PeltoPin");
        v->setFrame({0, 0, 10, 10});
        return v;
    }
    // Logs how many views came in one call, so a batch of two reads "added 2" and can be told from
    // two single adds.
    void didAddAnnotationViews(MapView&, const std::vector<AnnotationViewPtr>& views) override {
        calls.push_back("added " + std::to_string(views.size()));
    }
    void willAnimateInAnnotationViews(MapView&) override { calls.push_back("willAnimateIn"); }
    void didAnimateInAnnotationViews(MapView&) override { calls.push_back("didAnimateIn"); }
    void didSelectAnnotationView(MapView&, const AnnotationViewPtr& v) override { calls.push_back("select " + name(v)); }
    void willDeselectAnnotationView(MapView&, const AnnotationViewPtr& v) override { calls.push_back("willDeselect " + name(v)); }
    void didDeselectAnnotationView(MapView&, const AnnotationViewPtr& v) override { calls.push_back("deselect " + name(v)); }
    void didChangeDragState(MapView&, const AnnotationViewPtr& v, AnnotationDragState n, AnnotationDragState o) override {
        // The new state comes first: "drag P 2<-1" is pin P going from state 1 to state 2.
        calls.push_back("drag " + name(v) + " " + std::to_string(int(n)) + "<-" + std::to_string(int(o)));
    }
    // Refuses markers whose businessID is 0, which lets a test tell a refused marker from an
    // accepted one.
    bool shouldSelectLabelMarker(MapView&, const LabelMarker& m) override { return m.businessID != 0; }
    void didSelectLabelMarker(MapView&, const LabelMarker& m) override { calls.push_back("label " + m.text); }
    void didDeselectLabelMarker(MapView&, const LabelMarker& m) override { calls.push_back("unlabel " + m.text); }

    // Gives "?" when the view, its annotation or the title is missing. The checks run from left to
    // right, so the title is dereferenced only once it is known to be there.
    static std::string name(const AnnotationViewPtr& v) {
        return v && v->annotation() && v->annotation()->title() ? *v->annotation()->title() : "?";
    }
};

// Gives each test a fresh map and delegate. The map is in no window unless a test adds it to one.
class MapViewTest : public testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        map = MapView::create({0, 0, 200, 200});
        delegate = std::make_shared<RecordingDelegate>();
        map->setCenterCoordinate({60.17, 24.94});
        map->setZoomLevel(12);
        // Set after the centre and the zoom, so that those two moves leave no lines in the log and
        // each test starts with an empty one.
        map->setDelegate(delegate);
    }
    void TearDown() override {
        // The map goes first, while its delegate still exists, and both are gone before the base
        // class tears the device down.
        map.reset();
        delegate.reset();
        DeviceTest::TearDown();
    }
    // Hands over the lines logged since the last call and leaves the list empty, so each
    // expectation covers one step alone.
    std::vector<std::string> take() { return std::exchange(delegate->calls, {}); }

    MapViewPtr map;
    std::shared_ptr<RecordingDelegate> delegate;
};

using Calls = std::vector<std::string>;

TEST_F(MapViewTest, PointsAndCoordinatesConvertBothWaysAtAnyHeading) {
    struct Case {
        double heading;
        ui::Point point;
        int latitudeSign;   // of the coordinate's latitude minus the centre's
        int longitudeSign;  // the same for the longitude
    } cases[] = {
        {0, {100, 50}, +1, 0},     // above the centre is north
        {0, {150, 100}, 0, +1},    // right is east
        {90, {100, 50}, 0, +1},    // facing east, above is east
        {180, {100, 50}, -1, 0},   // facing south, above is south
        {270, {150, 100}, +1, 0},  // facing west, right is north
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.heading);
        // Starts from the map's current camera and changes the heading alone, so the centre and
        // the zoom carry over from case to case.
        MapCamera cam = map->camera();
        cam.heading = c.heading;
        map->setCamera(cam);
        // The middle of the view must stay on the centre coordinate at each heading, since the map
        // turns about that point.
        const Coordinate centre = map->convertPointToCoordinate({100, 100});
        EXPECT_NEAR(centre.latitude, 60.17, 1e-9);
        EXPECT_NEAR(centre.longitude, 24.94, 1e-9);
        const Coordinate at = map->convertPointToCoordinate(c.point);
        // Differences under 1e-9 count as zero, which absorbs rounding. A real one is far larger:
        // at zoom 12 the world is 1048576 points wide, so 50 points east are about 0.017 degrees
        // of longitude.
        auto sign = [](double d) { return std::fabs(d) < 1e-9 ? 0 : (d > 0 ? 1 : -1); };
        EXPECT_EQ(sign(at.latitude - 60.17), c.latitudeSign);
        EXPECT_EQ(sign(at.longitude - 24.94), c.longitudeSign);
        // The way back must undo the heading as well. Two conversions that were both wrong in the
        // same way would pass here, which is why the signs are checked first.
        const ui::Point back = map->convertCoordinateToPoint(at);
        EXPECT_NEAR(back.x, c.point.x, 1e-6);
        EXPECT_NEAR(back.y, c.point.y, 1e-6);
    }
}

TEST_F(MapViewTest, ConversionGoesThroughOtherViews) {
    auto parent = ui::View::create({0, 0, 400, 400});
    map->setFrame({50, 20, 200, 200});
    parent->addSubview(map);
    // The point is in the parent's coordinates. The map's frame starts at 50, 20, so 150, 120 in
    // the parent is 100, 100 in the map, its centre.
    const Coordinate c = map->convertPointToCoordinate({150, 120}, parent.get());
    EXPECT_NEAR(c.latitude, 60.17, 1e-9);
    EXPECT_NEAR(c.longitude, 24.94, 1e-9);
    const ui::Point p = map->convertCoordinateToPoint({60.17, 24.94}, parent.get());
    EXPECT_NEAR(p.x, 150, 1e-6);
    EXPECT_NEAR(p.y, 120, 1e-6);
}

TEST_F(MapViewTest, VisibleRectAndRegionFollowZoomAndSize) {
    // At zoom 12 a point is kWorldSize / 2^20 map units.
    const double upp = kWorldSize / (256.0 * 4096.0);
    const MapRect r = map->visibleMapRect();
    // The view is 200 points wide and high, so the rectangle is 200 times the map units of one
    // point.
    EXPECT_DOUBLE_EQ(r.size.width, 200 * upp);
    EXPECT_DOUBLE_EQ(r.size.height, 200 * upp);
    const MapPoint c = mapPointForCoordinate({60.17, 24.94});
    EXPECT_DOUBLE_EQ(r.origin.x + r.size.width / 2, c.x);

    // A region is shown whole: its tighter span fills the view.
    map->setRegion({{60.2, 25.0}, {0.02, 0.2}});
    const CoordinateRegion shown = map->region();
    EXPECT_NEAR(shown.center.latitude, 60.2, 1e-9);
    // In a square view at 60.2 north, 0.2 degrees of longitude take as much room as about 0.1
    // degrees of latitude. The width therefore decides the zoom, and the latitude span comes out
    // larger than the 0.02 asked for.
    EXPECT_GE(shown.span.latitudeDelta, 0.02 - 1e-9);
    EXPECT_NEAR(shown.span.longitudeDelta, 0.2, 1e-6);

    // A rectangle of the view's aspect is shown exactly.
    const MapRect want{{c.x - 5000, c.y - 5000}, {10000, 10000}};
    // 10000 by 10000 units is square like the view, so no side has to grow to fit.
    map->setVisibleMapRect(want);
    const MapRect got = map->visibleMapRect();
    EXPECT_NEAR(got.origin.x, want.origin.x, 1e-3);
    EXPECT_NEAR(got.size.width, want.size.width, 1e-3);

    // Zoom stays within the map's levels.
    map->setZoomLevel(40);
    // A finite level that is too high is brought down to the maximum, not refused. An infinite one
    // is refused, as UnusableTargetsMoveNothing checks.
    EXPECT_EQ(map->zoomLevel(), MapView::kMaximumZoomLevel);
}

TEST_F(MapViewTest, EdgeInsetsMoveTheCentreIntoTheFreeArea) {
    struct Case {
        ui::EdgeInsets insets;
        ui::Point centre;  // where the centre coordinate lands
    } cases[] = {
        {{0, 0, 0, 0}, {100, 100}},
        {{100, 0, 0, 0}, {100, 150}},
        {{0, 20, 0, 60}, {80, 100}},
        {{120, 0, 80, 0}, {100, 100}},  // no room left vertically: ignored there
    };
    for (const auto& c : cases) {
        // Insets are given as top, left, bottom, right. With left 20 and right 60 the free width
        // runs from 20 to 140, so the centre lands at x = 80. With top 120 and bottom 80 the whole
        // height of 200 is taken, and y stays at the plain middle, 100.
        map->setEdgeInsets(c.insets);
        const ui::Point p = map->convertCoordinateToPoint(map->centerCoordinate());
        EXPECT_NEAR(p.x, c.centre.x, 1e-6);
        EXPECT_NEAR(p.y, c.centre.y, 1e-6);
        // A region's centre goes there too, and a rectangle set is the one shown.
        map->setRegion({{60.2, 25.0}, {0.01, 0.01}});
        EXPECT_NEAR(map->convertPointToCoordinate(c.centre).latitude, 60.2, 1e-9);
        const MapRect want = map->visibleMapRect();
        // Setting the rectangle the map already shows must change nothing. The getter and the
        // setter have to treat the insets alike, or the map would creep with each round trip.
        map->setVisibleMapRect(want);
        EXPECT_NEAR(map->visibleMapRect().origin.y, want.origin.y, 1e-3);
    }
}

TEST_F(MapViewTest, RectThatFitsLeavesThePaddingFree) {
    const MapPoint c = mapPointForCoordinate({60.17, 24.94});
    const MapRect target{{c.x - 4000, c.y - 2000}, {8000, 4000}};
    const MapRect fit = map->mapRectThatFits(target, {60, 60, 60, 60});
    // 80 points are left between the paddings: 8000 units across them.
    EXPECT_NEAR(fit.size.width, 8000.0 * 200 / 80, 1e-6);
    // At 100 units a point the target's 8000 units span x from 60 to 140. Its height of 4000 needs
    // just 40 of the 80 free points, so vertically it is checked to lie within the paddings and
    // not to touch them.
    map->setVisibleMapRect(fit);
    const ui::Point topLeft = map->pointForMapPoint(target.origin);
    const ui::Point bottomRight =
        map->pointForMapPoint({target.origin.x + target.size.width, target.origin.y + target.size.height});
    EXPECT_NEAR(topLeft.x, 60, 1e-6);
    EXPECT_NEAR(bottomRight.x, 140, 1e-6);
    EXPECT_GE(topLeft.y, 60 - 1e-6);
    EXPECT_LE(bottomRight.y, 140 + 1e-6);
}

TEST_F(MapViewTest, MovesTellTheDelegateInOrderOnTheClock) {
    map->setCenterCoordinate({60.18, 24.95});
    // A move without animation makes both calls before it returns, with no need to advance the
    // clock.
    EXPECT_EQ(take(), (Calls{"willChange 0", "didChange 0"}));

    std::vector<bool> completions;
    const MapRect start = map->visibleMapRect();
    MapRect target = start;
    target.origin.x += 20000;
    // An animated move makes the first call at once. The second call and the completion wait for
    // the end of the animation.
    map->setVisibleMapRect(target, true, [&](bool f) { completions.push_back(f); });
    EXPECT_EQ(take(), (Calls{"willChange 1"}));
    EXPECT_TRUE(map->isAnimatingRegion());
    // The model is the target at once; what is shown moves over 0.25 s.
    EXPECT_NEAR(map->visibleMapRect().origin.x, target.origin.x, 1e-3);
    advance(125ms);
    // Halfway through, the presentation camera must lie strictly between the old centre and the
    // target, while centerCoordinate already gives the target.
    const double shownLng = map->presentationCamera().centerCoordinate.longitude;
    EXPECT_GT(shownLng, 24.95);
    EXPECT_LT(shownLng, map->centerCoordinate().longitude);
    EXPECT_TRUE(take().empty());
    // Brings the total to 255 ms, just past the end of the 250 ms move.
    advance(130ms);
    EXPECT_EQ(take(), (Calls{"didChange 1"}));
    EXPECT_EQ(completions, std::vector<bool>{true});
    EXPECT_FALSE(map->isAnimatingRegion());
}

TEST_F(MapViewTest, ANewMoveEndsTheRunningOneFirst) {
    std::vector<std::string> completions;
    // The target is the rectangle already shown, yet it counts as a full move with its own calls
    // and completion. The second argument here is a duration in seconds, where other tests pass a
    // bool.
    map->setVisibleMapRect(map->visibleMapRect(), 0.25, [&](bool f) { completions.push_back(f ? "a done" : "a cut"); });
    advance(100ms);
    MapRect next = map->visibleMapRect();
    next.origin.y += 5000;
    map->setVisibleMapRect(next, 0.5, [&](bool f) { completions.push_back(f ? "b done" : "b cut"); });
    // The running move is closed before the new one opens, so will and did calls stay in pairs and
    // never nest. Its completion gets false, for a move cut short.
    EXPECT_EQ(take(), (Calls{"willChange 1", "didChange 1", "willChange 1"}));
    EXPECT_EQ(completions, std::vector<std::string>{"a cut"});
    // 300 ms after the second move began is past the time the first would have ended, but short of
    // the second's 500 ms. No late call from the first may show up.
    advance(300ms);
    EXPECT_TRUE(take().empty());
    advance(250ms);
    EXPECT_EQ(take(), (Calls{"didChange 1"}));
    EXPECT_EQ(completions, (std::vector<std::string>{"a cut", "b done"}));
}

TEST_F(MapViewTest, UnusableTargetsMoveNothing) {
    const double nan = std::nan("");
    bool called = false;
    // The completion of a refused move is dropped, not called with false, so a caller can't count
    // on it to learn that nothing moved.
    map->setVisibleMapRect(mapRectNull(), true, [&](bool) { called = true; });
    map->setRegion({{nan, 10}, {1, 1}}, true);
    // A latitude of 95 and, below, a longitude of 200 are finite but lie off the globe, and are
    // refused just as NaN is.
    map->setRegion({{95, 10}, {1, 1}});
    map->setCenterCoordinate({10, 200});
    map->setZoomLevel(std::numeric_limits<double>::infinity());
    MapCamera cam = map->camera();
    cam.heading = nan;
    map->setCamera(cam);
    EXPECT_FALSE(called);
    EXPECT_TRUE(take().empty());
    EXPECT_NEAR(map->centerCoordinate().latitude, 60.17, 1e-12);
    EXPECT_EQ(map->zoomLevel(), 12);
}

TEST_F(MapViewTest, FollowingWaitsForTheFirstFixThenFollows) {
    map->setUserTrackingMode(kUserTrackingModeFollow, true);
    EXPECT_TRUE(map->showsUserLocation());
    // Following turns on the showing of the location by itself, so locating is reported before the
    // change of mode.
    EXPECT_EQ(take(), (Calls{"startLocating", "tracking 1", "tracking 1 code"}));
    EXPECT_FALSE(map->hasUserLocation());

    // A move of the app's own while waiting is not the initial tracking move.
    map->setCenterCoordinate({60.1, 24.9}, true);
    advance(300ms);
    EXPECT_EQ(take(), (Calls{"willChange 1", "didChange 1"}));
    // The map is in no window and so gets nothing from the location service; the test plays that
    // part. This first fix moves the map with animation, as the mode was set, and
    // "initialTracking" follows once that move has ended.
    map->updateUserLocation(location::Location::make(60.2, 25.0, 10));
    EXPECT_EQ(take(), (Calls{"userLocation", "willChange 1"}));
    advance(300ms);
    EXPECT_EQ(take(), (Calls{"didChange 1", "initialTracking"}));
    EXPECT_NEAR(map->centerCoordinate().latitude, 60.2, 1e-9);

    // Later fixes move the map at once.
    map->updateUserLocation(location::Location::make(60.21, 25.01, 10));
    EXPECT_EQ(take(), (Calls{"userLocation", "willChange 0", "didChange 0"}));
    EXPECT_TRUE(map->isUserLocationVisible());

    // The same mode again says nothing; an unknown one turns tracking off.
    map->setUserTrackingMode(kUserTrackingModeFollow);
    EXPECT_TRUE(take().empty());
    map->setUserTrackingMode(7);
    EXPECT_EQ(map->userTrackingMode(), kUserTrackingModeNone);
    // The unknown mode 7 is reported as 0, the mode that took effect, and not as the number passed
    // in.
    EXPECT_EQ(take(), (Calls{"tracking 0", "tracking 0 code"}));
    map->updateUserLocation(location::Location::make(61.0, 26.0, 10));
    // With tracking off the fix is still stored and reported, but the map stays put. The view is
    // about 0.07 degrees of longitude wide and the fix lies almost a whole degree east, so it is
    // out of sight.
    EXPECT_EQ(take(), (Calls{"userLocation"}));
    EXPECT_FALSE(map->isUserLocationVisible());
}

TEST_F(MapViewTest, FollowingWithAFixMovesThereAtOnceWhenNotAnimated) {
    map->setShowsUserLocation(true);
    map->updateUserLocation(location::Location::make(60.3, 25.1, 10));
    take();
    map->setUserTrackingMode(kUserTrackingModeFollowWithHeading, false);
    // With a fix already known there is nothing to wait for. The change of mode is told first,
    // then the move, and the initial tracking counts as finished within the same call.
    EXPECT_EQ(take(), (Calls{"tracking 2", "tracking 2 code", "willChange 0", "didChange 0", "initialTracking"}));
}

TEST_F(MapViewTest, FixesAreDroppedWhileTheLocationIsHiddenOrInvalid) {
    map->updateUserLocation(location::Location::make(60.3, 25.1, 10));
    EXPECT_FALSE(map->hasUserLocation());
    map->setShowsUserLocation(true);
    // A negative third value marks the fix as invalid, and so does the latitude of 91 in the next
    // one. Neither is stored or told to the delegate.
    map->updateUserLocation(location::Location::make(60.3, 25.1, -1));
    map->updateUserLocation(location::Location::make(91, 25.1, 5));
    EXPECT_FALSE(map->hasUserLocation());
    EXPECT_EQ(take(), (Calls{"startLocating"}));
    map->updateUserLocation(location::Location::make(60.3, 25.1, 5));
    EXPECT_TRUE(map->hasUserLocation());
    map->setShowsUserLocation(false);
    // Hiding forgets the fix, so showing the location again can't bring back an old position.
    EXPECT_FALSE(map->hasUserLocation());
}

TEST_F(MapViewTest, TrackingButtonTogglesFollowingAndShowsTheModeImage) {
    auto button = UserTrackingButton::buttonWithMapView(map);
    auto off = ui::Image::fromSurface(ui::Surface::make(2, 2), 2);
    auto on = ui::Image::fromSurface(ui::Surface::make(2, 2), 2);
    button->setImageForUserTrackingMode(off, 0, ui::ControlState::Normal);
    button->setImageForUserTrackingMode(on, 1, ui::ControlState::Normal);
    // Both images have the same size, and the comparison is by pointer, so it tells exactly which
    // image the button shows.
    EXPECT_EQ(button->currentImage(), off);
    button->tap();
    EXPECT_EQ(map->userTrackingMode(), kUserTrackingModeFollow);
    EXPECT_EQ(button->currentImage(), on);
    button->tap();
    EXPECT_EQ(map->userTrackingMode(), kUserTrackingModeNone);
    // The first tap also starts locating. The second ends the tracking and no more: there is no
    // "stopLocating", because the location stays shown.
    EXPECT_EQ(take(), (Calls{"startLocating", "tracking 1", "tracking 1 button", "tracking 0", "tracking 0 button"}));
}

TEST_F(MapViewTest, APressOnADraggableViewDragsItsAnnotation) {
    auto window = ui::Window::create(ui::Rect(0, 0, 200, 200));
    window->addSubview(map);
    window->makeKeyAndVisible();
    struct Case {
        const char* name;
        bool draggable;
        bool cancelled;
    } cases[] = {{"dragged", true, false}, {"cancelled", true, true}, {"not draggable", false, false}};
    uint64_t touch = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Coordinate start{60.17, 24.94};
        auto pin = std::make_shared<PointAnnotation>(start, "P");
        delegate->customized = {pin};
        map->addAnnotation(pin);
        auto view = map->viewForAnnotation(pin);
        ASSERT_TRUE(view);
        // Set in each case, for false as well as true. The delegate reuses views, and the view of
        // the pin removed in the case before may still be draggable.
        view->setDraggable(c.draggable);
        take();
        const ui::Point at = map->convertCoordinateToPoint(start);
        window->sendTouch(touch, ui::TouchPhase::Began, {at.x + 2, at.y});
        // The press duration is in seconds. It is turned into milliseconds, with 50 added so that
        // the press has surely lasted long enough before the finger moves.
        advance(std::chrono::milliseconds(int(MapView::kAnnotationDragPressDuration * 1000) + 50));
        window->sendTouch(touch, ui::TouchPhase::Moved, {at.x + 32, at.y + 20});
        window->sendTouch(touch, ui::TouchPhase::Moved, {at.x + 42, at.y + 30});
        // A cancelled touch ends the drag through state 3 and puts the pin back where it started.
        // A normal end goes through state 4 and keeps the new place.
        if (c.cancelled) window->cancelAllTouches();
        else window->sendTouch(touch, ui::TouchPhase::Ended, {at.x + 42, at.y + 30});
        ++touch;
        drain();
        const ui::Point now = map->convertCoordinateToPoint(pin->coordinate());
        if (!c.draggable || c.cancelled) {
            EXPECT_NEAR(now.x, at.x, 1e-6);
            EXPECT_NEAR(now.y, at.y, 1e-6);
        } else {
            // The pin keeps its place under the finger: it moved as far as the finger did.
            EXPECT_NEAR(now.x, at.x + 40, 1e-6);
            // The finger went down 2 points right of the pin and ended 42 right and 30 below, so
            // it travelled 40 and 30. A pin that jumped to the finger would be 2 points off in x.
            EXPECT_NEAR(now.y, at.y + 30, 1e-6);
            EXPECT_NEAR(view->center().x, now.x, 1e-6);
        }
        const Calls expected = !c.draggable ? Calls{}
                               : c.cancelled ? Calls{"drag P 1<-0", "drag P 2<-1", "drag P 3<-2", "drag P 0<-3"}
                                             : Calls{"drag P 1<-0", "drag P 2<-1", "drag P 4<-2", "drag P 0<-4"};
        Calls drags;
        // Keeps the drag lines alone, so other calls caused by the touches don't affect the
        // comparison.
        for (auto& call : take())
            if (call.rfind("drag ", 0) == 0) drags.push_back(call);
        EXPECT_EQ(drags, expected);
        map->removeAnnotation(pin);
    }
    window->setHidden(true);
}

TEST_F(MapViewTest, AnnotationsGetViewsSelectionAndReuse) {
    auto a = std::make_shared<PointAnnotation>(Coordinate{60.17, 24.94}, "A");
    auto b = std::make_shared<PointAnnotation>(Coordinate{60.171, 24.942}, "B");
    delegate->customized = {b};
    // The annotation listed twice is added once, at its first place, which is why two views are
    // reported and not three.
    map->addAnnotations({a, b, a});
    EXPECT_EQ(map->annotations(), (std::vector<AnnotationPtr>{a, b}));
    EXPECT_EQ(take(), (Calls{"added 2"}));
    auto viewA = map->viewForAnnotation(a);
    auto viewB = map->viewForAnnotation(b);
    ASSERT_TRUE(viewA && viewB);
    EXPECT_EQ(viewB->reuseIdentifier(), "PeltoPin");
    EXPECT_EQ(viewA->superview(), map);
    // Views sit on their coordinates.
    EXPECT_NEAR(viewA->center().x, 100, 1e-6);
    const ui::Point pb = map->convertCoordinateToPoint(b->coordinate());
    EXPECT_NEAR(viewB->center().x, pb.x, 1e-6);
    EXPECT_NEAR(viewB->center().y, pb.y, 1e-6);

    // An empty set of touches is enough to count as a tap and selects the pin.
    viewA->touchesEnded({});  // a tap on the pin
    map->selectAnnotation(b);
    EXPECT_EQ(map->selectedAnnotations(), (std::vector<AnnotationPtr>{b}));
    map->setDragState(viewB, AnnotationDragState::Ending);
    map->setDragState(viewB, AnnotationDragState::None);
    map->removeAnnotation(b);
    // Selecting B first deselects A, in two calls. Removing a selected annotation deselects it
    // too, so the delegate never keeps a selection that is gone from the map.
    EXPECT_EQ(take(), (Calls{"select A", "willDeselect A", "deselect A", "select B", "drag B 4<-0", "drag B 0<-4",
                             "willDeselect B", "deselect B"}));
    EXPECT_TRUE(map->selectedAnnotations().empty());
    EXPECT_EQ(viewB->superview(), nullptr);

    // The removed pin's view comes back for the next pin.
    auto c = std::make_shared<PointAnnotation>(Coordinate{60.16, 24.93}, "C");
    delegate->customized = {c};
    map->addAnnotation(c);
    // The delegate dequeues B's old view, and the map must then point it at C. The drag state
    // checked below has to be back at 0, or the new pin would start as if it were being dragged.
    EXPECT_EQ(map->viewForAnnotation(c), viewB);
    EXPECT_EQ(viewB->annotation(), c);
    EXPECT_EQ(viewB->dragState(), 0);
}

TEST_F(MapViewTest, AnimatedAddsReportTheDropWhenItEnds) {
    auto a = std::make_shared<PointAnnotation>(Coordinate{60.17, 24.94}, "A");
    map->addAnnotation(a, true);
    EXPECT_EQ(take(), (Calls{"added 1", "willAnimateIn"}));
    // The drop is still running at 200 ms and over by 300 ms, so its length lies between the two.
    advance(200ms);
    EXPECT_TRUE(take().empty());
    advance(100ms);
    EXPECT_EQ(take(), (Calls{"didAnimateIn"}));
}

TEST_F(MapViewTest, LabelMarkersNeedPOISelectionAndTheDelegate) {
    const LabelMarker cafe{"Kahvila Ruusu", {60.17, 24.94}, 77};
    const LabelMarker unnamed{"Puisto", {60.17, 24.95}, 0};
    // Selecting labels is off until canSelectPOIs is set, so this does nothing, even though the
    // delegate would accept the marker.
    map->selectLabelMarker(cafe);
    EXPECT_TRUE(take().empty());
    map->setCanSelectPOIs(true);
    map->selectLabelMarker(unnamed);  // the delegate refuses it
    map->selectLabelMarker(cafe);
    // Selecting the marker already selected is silent, so just one "label" line is expected below.
    map->selectLabelMarker(cafe);
    ASSERT_TRUE(map->selectedLabelMarker());
    map->deselectLabelMarker(true);
    EXPECT_EQ(take(), (Calls{"label Kahvila Ruusu", "unlabel Kahvila Ruusu"}));
    EXPECT_FALSE(map->selectedLabelMarker());
}

TEST_F(MapViewTest, MapTypeAndResetAreAnnounced) {
    map->setMapType(kMapTypeTransit);
    map->setMapType(kMapTypeTransit);
    EXPECT_EQ(take(), (Calls{"mapType 13"}));
    int resets = 0;
    // The observer is bound to this map and counts through a reference to a local variable. It has
    // to be removed before the test ends.
    auto token = notify::NotificationCenter::defaultCenter().addObserver(
        kMapViewUserLocationDidResetNotification, map.get(), [&](const notify::Notification&) { ++resets; });
    map->resetUserLocation();
    // The count is read straight after the reset, so the notification must be posted within the
    // call. It is posted even though the map holds no location.
    EXPECT_EQ(resets, 1);
    notify::NotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(MapViewTest, SnapshotShowsTheGridAndThePins) {
    auto a = std::make_shared<PointAnnotation>(Coordinate{60.17, 24.94}, "A");
    map->addAnnotation(a);
    // At scale 1 one pixel is one point, so the pixels read below have the same coordinates as the
    // view.
    auto image = map->snapshotImage(1);
    ASSERT_TRUE(image);
    const ui::Surface& s = image->surface();
    ASSERT_EQ(s.width, 200);
    ASSERT_EQ(s.height, 200);
    auto red = [](uint32_t p) { return (p >> 16) & 0xff; };
    auto blue = [](uint32_t p) { return p & 0xff; };
    // The pin at the centre is red; land elsewhere is a warm light colour.
    EXPECT_GT(red(s.at(100, 100)), 200u);
    EXPECT_LT(blue(s.at(100, 100)), 100u);
    const uint32_t land = s.at(3, 3);
    EXPECT_GT(red(land), 200u);
    EXPECT_GT(blue(land), 180u);
    // Grid lines cross the view 64 to 128 points apart.
    map->setZoomLevel(12.9);
    auto zoomed = map->snapshotImage(1);
    bool sawLine = false;
    // Looks along row 5, away from the pin, for a pixel unlike the first. With lines at most 128
    // points apart, a row of 200 must cross one wherever the grid starts.
    for (int x = 0; x < 200 && !sawLine; ++x) sawLine = zoomed->surface().at(x, 5) != zoomed->surface().at(0, 5);
    EXPECT_TRUE(sawLine);
}

// A route's polyline group is drawn as its lines, not as the box around them: the line's pixels
// are blue, the land beside it keeps its colour.
TEST_F(MapViewTest, SnapshotDrawsAPolylineGroupAsItsLines) {
    // The route is laid out in view points and turned into coordinates: along y = 100 from x = 20
    // to 180, then up to y = 20. The pixels to test follow directly from that.
    const Coordinate west = map->convertPointToCoordinate({20, 100});
    const Coordinate east = map->convertPointToCoordinate({180, 100});
    const Coordinate north = map->convertPointToCoordinate({180, 20});
    auto route = std::make_shared<Polyline>(std::vector<Coordinate>{west, east, north});
    map->addOverlay(std::make_shared<PolylineGroupOverlay>(std::vector<PolylinePtr>{route}, route));
    auto image = map->snapshotImage(1);
    ASSERT_TRUE(image);
    const ui::Surface& s = image->surface();
    auto red = [](uint32_t p) { return (p >> 16) & 0xff; };
    auto blue = [](uint32_t p) { return p & 0xff; };
    for (const auto& [x, y] : {std::pair{60, 100}, std::pair{180, 60}}) {
        SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
        EXPECT_GT(blue(s.at(x, y)), 200u);
        EXPECT_LT(red(s.at(x, y)), 100u);
    }
    // Inside the route's box but away from its lines: land.
    EXPECT_GT(red(s.at(100, 50)), 200u);
    // Ten points below the first leg, which limits how wide the line may be drawn.
    EXPECT_GT(red(s.at(100, 110)), 200u);
}

TEST_F(MapViewTest, UserLocationViewFollowsTheFixes) {
    auto view = UserLocationView::create();
    map->setUserLocationView(view);
    map->setShowsUserLocation(true);
    map->updateUserLocation(location::Location::make(60.17, 24.94, 5));
    EXPECT_EQ(view->superview(), map);
    EXPECT_EQ(view->annotation(), map->userLocation());
    EXPECT_NEAR(view->center().x, 100, 1e-6);
    EXPECT_FALSE(view->isStale());
    map->setUserTrackingMode(kUserTrackingModeFollow);
    EXPECT_TRUE(view->isTracking());
    // A fix older than the stale age marks the puck stale.
    auto old = location::Location::make(60.17, 24.94, 5);
    // Staleness comes from the fix's own time, not from its arrival: this one has just been
    // delivered but is 31 seconds old.
    old.timestamp = time::absoluteTime() - 31;
    map->updateUserLocation(old);
    EXPECT_TRUE(view->isStale());
}

// What an app's puck subclass sees of the map.
class RecordingPuck : public UserLocationView {
public:
    // Starts without an annotation; the map gives the puck the user location once it places it.
    RecordingPuck() : UserLocationView(nullptr) {}
    void setTracking(bool t) override {
        UserLocationView::setTracking(t);
        calls.push_back(t ? "tracking on" : "tracking off");
    }
    void updateStateFromLocation(const location::Location& fix, double duration) override {
        // The base class runs first, so the puck behaves as usual and the override merely adds a
        // line to the log.
        UserLocationView::updateStateFromLocation(fix, duration);
        calls.push_back("fix");
    }
    std::vector<std::string> calls;
};

TEST_F(MapViewTest, AnAppsPuckSubclassGetsTheMapsCalls) {
    auto puck = ui::makeView<RecordingPuck>();
    map->setUserLocationView(puck);
    map->setUserTrackingMode(kUserTrackingModeFollow);
    // Following has turned on the showing of the location. Without that the fix would be dropped
    // and the puck would never hear of it.
    map->updateUserLocation(location::Location::make(60.17, 24.94, 5));
    map->setUserTrackingMode(kUserTrackingModeNone);
    // The first "tracking off" comes from handing the puck to the map: it is told the current
    // state at once, before the mode changes.
    EXPECT_EQ(puck->calls, (std::vector<std::string>{"tracking off", "tracking on", "fix", "tracking off"}));
    map->selectAnnotation(map->userLocation());
    EXPECT_EQ(map->selectedAnnotations(), std::vector<AnnotationPtr>{map->userLocation()});
}

TEST_F(MapViewTest, TimedAnimationStepsOnTheClockAndStops) {
    std::vector<float> steps;
    std::vector<bool> done;
    auto marker = std::make_shared<NavUserLocationMarker>(nullptr, "", 0);
    auto a = TimedAnimation::create(1.0, [&](float p) { steps.push_back(p); }, [&](bool f) { done.push_back(f); });
    a->runOnMarker(marker);
    // The step block runs with 0 as soon as the animation starts, before the clock moves.
    EXPECT_EQ(steps, std::vector<float>{0.f});
    advance(500ms);
    ASSERT_FALSE(steps.empty());
    EXPECT_NEAR(steps.back(), 0.5f, 0.02f);
    advance(600ms);
    // The clock is at 1100 ms, past the end, yet the last step is exactly 1: progress is capped,
    // so the block can rely on a final 1.
    EXPECT_EQ(steps.back(), 1.f);
    EXPECT_EQ(done, std::vector<bool>{true});
    EXPECT_FALSE(a->isRunning());

    auto b = TimedAnimation::create(1.0, [&](float) {}, [&](bool f) { done.push_back(f); });
    b->runOnMarker(marker);
    advance(200ms);
    b->stop();
    advance(2s);
    // A stopped animation doesn't call its completion at all, not even with false, unlike a region
    // move cut short. The 2 seconds are well past its length, so a pending end would have shown up
    // by now.
    EXPECT_EQ(done.size(), 1u);
}

TEST_F(MapViewTest, NavMarkerHangsInThePlatformMarker) {
    auto view = UserLocationView::create();
    auto nav = std::make_shared<NavUserLocationMarker>(view->annotation(), "", 1);
    view->platformMarker()->addSubmarker(nav);
    EXPECT_TRUE(nav->hasParent());
    nav->setScale(0.5);
    // The marker's scale is applied as a transform of its layer, equally in both directions.
    EXPECT_EQ(nav->layer()->affineTransform(), ui::AffineTransform::scale(0.5, 0.5));
    nav->removeFromParent();
    EXPECT_FALSE(nav->hasParent());
    MapLocationManager::shared().setVehicleHeading(12);
    // The vehicle heading is kept by the shared manager, not by a marker, so it can be read back
    // after the marker has left its parent.
    EXPECT_EQ(MapLocationManager::shared().vehicleHeading(), 12);
}

}  // namespace
}  // namespace kestros::maps
