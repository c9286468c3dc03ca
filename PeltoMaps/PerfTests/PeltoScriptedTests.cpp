/*
 * Drives one named test as a chain of main-queue steps on a single shared object. The app's entry
 * sets the window, runTest picks a family by the name's prefix, and that family places the map and
 * returns; timers, animation completions and the fully-drawn notification carry it on, except in
 * the switch family, which ends inside the call. Steps share their data through members such as
 * centre_, corners_, legDuration_ and through the running test's name, so a set-up fills these
 * before its first wait. A jump goes through scene loading and frame-rate timing into the same
 * circle code that the circle family uses.
 */
#include "PeltoMaps/PerfTests/PeltoScriptedTests.h"

#include <chrono>
#include <cmath>
#include <ctime>
#include <string_view>

#include "PeltoMaps/App/MapsApp.h"
#include "PeltoMaps/Browsing/MapsAdditions.h"
#include "PeltoMaps/Wrist/PeltoChromeViewController.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"
#include "kestros/time/Clock.h"
#include "kestros/ui/Surface.h"

namespace peltomaps {

using kestros::plist::Value;

namespace {

// The jump test's timings, and the others'.
constexpr double kSceneCheckDelay = 0.5;        // pan/zoom and circle: start scene set, then check
constexpr double kBeforeMoveDelay = 0.5;        // scene drawn, then the pan; square done, then the circle
constexpr double kJumpCheckDelay = 0.1;         // jump, capture: after the jump, then check
constexpr double kAfterJumpDrawnDelay = 2.0;    // jump's scene drawn, then frame-rate timing / screenshot
constexpr double kFrameRateTiming = 3.0;
constexpr double kTimedCircleDuration = 3.0;
constexpr double kDefaultLegDuration = 1.0;
constexpr float kCircleStageLegDuration = 0.05f;  // single precision, as the renderer takes it
constexpr double kThreeTurns = 18.8495559;        // 6 pi, rounded to 7 decimals
constexpr int kCircleSquareSteps = 4;

constexpr ScriptedTestPlace kBayArea{37.6142, -122.3115, 0.45};
constexpr ScriptedTestPlace kQuendale{37.3277768584813, -122.13876210212707, 0.36};

// rfind with position 0 can only match at the very start, so the rest of the name is not searched.
// The match is case-sensitive: "Pan" is not a "pan" test.
bool startsWith(const std::string& s, std::string_view prefix) { return s.rfind(prefix, 0) == 0; }

// A number option; missing (or not a number) reads as none.
std::optional<double> number(const Value* options, const char* key) {
    // A null pointer is a valid argument: the jump test's circle stage passes no options and so
    // reads every number as missing.
    if (!options || !options->isDictionary()) return std::nullopt;
    return options->getDouble(key);
}
double numberOrZero(const Value* options, const char* key) { return number(options, key).value_or(0); }

// "mapType" to the renderer's view mode at set-up.
int viewModeForMapType(int64_t mapType) {
    // The view mode is not the map type itself: 1 and 3 give mode 2, 2 and 4 give mode 1, and 0, a
    // missing type or an unknown number gives mode 0.
    switch (mapType) {
    case 1:
    case 3:
        return 2;
    case 2:
    case 4:
        return 1;
    default:
        return 0;
    }
}

kestros::dispatch::Duration seconds(double s) {
    return std::chrono::duration_cast<kestros::dispatch::Duration>(std::chrono::duration<double>(s));
}

}  // namespace

// The object must be owned by a shared_ptr, because the waits and observers take weak_from_this().
// The static keeps this one alive between tests, which is why its state carries over.
const std::shared_ptr<PeltoScriptedTests>& PeltoScriptedTests::shared() {
    static const std::shared_ptr<PeltoScriptedTests> tests = std::make_shared<PeltoScriptedTests>();
    return tests;
}

// ---- marks ----

std::string PeltoScriptedTests::currentName() const { return runningTestName().value_or(""); }

// The application is held weakly, so it may be gone, or never set, when a late step marks
// something; the process's shared application is then used. The result can still be null, which
// the mark methods check.
std::shared_ptr<kestros::scene::Application> PeltoScriptedTests::testApplication() const {
    if (auto app = application_.lock()) return app;
    return kestros::scene::Application::shared();
}

// The mark is kept in marks_ before the application is looked up, so the list stays complete even
// when there is no application to tell. The other mark methods follow the same order.
void PeltoScriptedTests::markStartedTest() {
    const std::string name = currentName();
    marks_.push_back("started " + name);
    if (auto app = testApplication()) app->startedTest(name);
}

// Always with no extra results: the maps app's own form adds the tile group and forgets the name.
void PeltoScriptedTests::markFinishedTest() {
    // Copied before the application is told, since finishing may clear the running name. For the
    // same reason a sub-test's finished mark has to be sent before this method runs, or it would
    // carry an empty test name.
    const std::string name = currentName();
    marks_.push_back("finished " + name);
    auto app = testApplication();
    if (auto maps = std::dynamic_pointer_cast<MapsApp>(app))
        maps->finishedTest(name, std::optional<Value>());
    else if (app)
        app->finishedTest(name, Value::dictionary({}));
}

void PeltoScriptedTests::markFailedTest() {
    const std::string name = currentName();
    marks_.push_back("failed " + name);
    if (auto app = testApplication()) app->failedTest(name);
}

void PeltoScriptedTests::markStartedSubTest(const std::string& subTest) {
    const std::string name = currentName();
    marks_.push_back("started " + subTest + " for " + name);
    if (auto app = testApplication()) app->startedSubTest(subTest, name);
}

void PeltoScriptedTests::markFinishedSubTest(const std::string& subTest) {
    const std::string name = currentName();
    marks_.push_back("finished " + subTest + " for " + name);
    if (auto app = testApplication()) app->finishedSubTest(subTest, name);
}

// ---- waits and the fully-drawn notification ----

void PeltoScriptedTests::after(double delay, std::function<void(PeltoScriptedTests&)> step) {
    // The timer holds only a weak reference, so a pending step does not keep the object alive and
    // is dropped if the object has gone. Steps get the object as an argument and need not capture
    // it.
    std::weak_ptr<PeltoScriptedTests> weak = weak_from_this();
    kestros::dispatch::Queue::main()->after(seconds(delay), [weak, step = std::move(step)] {
        if (auto self = weak.lock()) step(*self);
    });
}

// Registers a handler for later notifications only; callers test isFullyDrawn() first, because a
// scene that is already drawn may send no further one. The registration is not one-shot: it lasts
// until stopObservingFullyDrawn().
void PeltoScriptedTests::setupFullyDrawnNotification(Continuation handler) {
    std::weak_ptr<PeltoScriptedTests> weak = weak_from_this();
    fullyDrawnObservers_.push_back(kestros::notify::NotificationCenter::defaultCenter().addWeakObserver<PeltoScriptedTests>(
        weak, kestros::maps::kMapLayerDidBecomeFullyDrawnNotification, nullptr,
        [handler](PeltoScriptedTests& self, const kestros::notify::Notification&) { (self.*handler)(); }));
}

// Drops every registration made so far, not just the latest. With none made, as when the scene was
// drawn at the first check, it does nothing.
void PeltoScriptedTests::stopObservingFullyDrawn() {
    for (const auto& token : fullyDrawnObservers_) kestros::notify::NotificationCenter::defaultCenter().removeObserver(token);
    fullyDrawnObservers_.clear();
}

// Goes straight on when the scene is already drawn and otherwise waits for the notification. A
// missing renderer counts as not drawn, so the test then waits as well.
void PeltoScriptedTests::checkFullyDrawn() {
    if (auto layer = mainMapView(); layer && layer->isFullyDrawn())
        didFinishJumping();
    else
        setupFullyDrawnNotification(&PeltoScriptedTests::didFinishJumping);
}

void PeltoScriptedTests::checkFullyDrawnForCapture() {
    if (auto layer = mainMapView(); layer && layer->isFullyDrawn())
        didFinishJumpingForCapture();
    else
        setupFullyDrawnNotification(&PeltoScriptedTests::didFinishJumpingForCapture);
}

// ---- the renderer ----

kestros::maps::MapLayerPtr PeltoScriptedTests::mainMapView() const {
    // Looked up again on each call and not cached, so a step that runs after the window or its
    // root controller has changed sees the current state. Callers must handle null each time.
    auto window = window_.lock();
    auto chrome = window ? std::dynamic_pointer_cast<PeltoChromeViewController>(window->rootViewController()) : nullptr;
    return chrome ? kestros::maps::MapLayer::forMapView(chrome->mapView()) : nullptr;
}

void PeltoScriptedTests::setRegion(const ScriptedTestPlace& place, double pitch, double yaw) {
    if (auto layer = mainMapView())
        layer->setMapRegion(*mapRegionWithCenterSize(place.latitude, place.longitude, place.regionSize), pitch, yaw, false);
}

// The completion's bool is ignored, so the chain moves on whatever the animation reports.
void PeltoScriptedTests::animateTo(const ScriptedTestPlace& place, double pitch, double yaw, double duration,
                                   std::function<void()> completion) {
    auto layer = mainMapView();
    if (!layer) return;
    layer->animateToMapRegion(*mapRegionWithCenterSize(place.latitude, place.longitude, place.regionSize), pitch, yaw,
                              duration, [completion = std::move(completion)](bool) {
                                  if (completion) completion();
                              });
}

// ---- entry ----

bool PeltoScriptedTests::runTest(const std::shared_ptr<kestros::scene::Application>& application,
                                 const std::string& name, const Value& options) {
    // A test that does not start leaves the state as it was.
    const auto previousApplication = application_;
    // Saved before the new values go in, because the families read the running name and
    // application while they start, for instance when marking.
    const auto previousName = runningTestName();
    application_ = application;
    setRunningTestName(name);
    bool started = false;
    if (startsWith(name, "pan") || startsWith(name, "zoom"))
        started = runPanZoomTest(name, options);
    else if (startsWith(name, "circle"))
        started = runCirclePanTest(name, &options);
    else if (startsWith(name, "jump"))
        started = runRZTest(name, options);
    else if (startsWith(name, "switch"))
        started = runSwitchTest(name, options);
    else if (startsWith(name, "capture"))
        started = runCapture(name, options);
    // A refused or unknown name must not rename a test that is still under way: its later steps
    // build their marks from the running name and choose their path by its prefix.
    if (!started) {
        application_ = previousApplication;
        setRunningTestName(previousName);
    }
    return started;
}

// Reads the two layer masks, "disable" and "enable", and applies them with the view mode. A
// nonzero "enable" replaces "disable" altogether: enabling only roads sets every other bit in the
// disable mask, so labels, rasters, traffic and the rest go off, whatever "disable" said.
void PeltoScriptedTests::setupForRZTest(const std::string&, const Value& options) {
    uint32_t disable = _selectedWhat(options, "disable");
    const uint32_t enable = _selectedWhat(options, "enable");
    // Naming what to keep disables everything else.
    if (enable != 0) disable = ~enable;
    auto layer = mainMapView();
    if (!layer) return;
    // Traffic is changed only when one of the masks names it and otherwise keeps its current
    // state. The layers below are set either way, so a test without masks turns them back on after
    // an earlier test disabled them.
    if (disable & kMapLayerTraffic)
        layer->setTrafficEnabled(false);
    else if (enable & kMapLayerTraffic)
        layer->setTrafficEnabled(true);
    layer->setDisablePolygons(disable & kMapLayerPolygons);
    layer->setDisableRoads(disable & kMapLayerRoads);
    layer->setDisableLabels(disable & kMapLayerLabels);
    layer->setDisableBuildingFootprints(disable & kMapLayerBuildings);
    layer->setDisableRasters(disable & kMapLayerRasters);
    layer->setDisableGrid(disable & kMapLayerGrid);
    const auto mapType = options.isDictionary() ? options.getInt("mapType") : std::nullopt;
    layer->setViewMode(viewModeForMapType(mapType.value_or(0)));
}

// Storing the centre matters beyond the jump: the circle stage that ends a jump test, and the
// mirrored jump of the warm switch, both start from centre_.
void PeltoScriptedTests::jumpToCoords(const ScriptedTestPlace& centre, double pitch, double yaw) {
    setRegion(centre, pitch, yaw);
    centre_ = centre;
}

void PeltoScriptedTests::jumpToBayArea() { jumpToCoords(kBayArea, 0, 0); }
void PeltoScriptedTests::jumpToQuendale() { jumpToCoords(kQuendale, 0, 0); }

// ---- pan and zoom ----

bool PeltoScriptedTests::runPanZoomTest(const std::string& name, const Value& options) {
    setupForRZTest(name, options);
    // Missing coordinates read as 0 here and the test still starts, whereas the jump and capture
    // families refuse to start without a latitude and longitude.
    panStart_ = {numberOrZero(&options, "startLatitude"), numberOrZero(&options, "startLongitude"),
                 numberOrZero(&options, "startRegionSize")};
    // The end place goes into centre_, which panLoadFinished uses as the target of the first leg;
    // panStart_ is kept for the way back of a zoom.
    centre_ = {numberOrZero(&options, "endLatitude"), numberOrZero(&options, "endLongitude"),
               numberOrZero(&options, "endRegionSize")};
    legDuration_ = number(&options, "animDuration").value_or(kDefaultLegDuration);
    setRegion(panStart_, 0, 0);
    after(kSceneCheckDelay, [](PeltoScriptedTests& self) {
        if (auto layer = self.mainMapView(); layer && layer->isFullyDrawn())
            self.panLoadFinished();
        else
            self.setupFullyDrawnNotification(&PeltoScriptedTests::panLoadFinished);
    });
    return true;
}

void PeltoScriptedTests::panLoadFinished() {
    // Comes first so that a further fully-drawn notification, which the pan itself can cause, does
    // not start the move a second time.
    stopObservingFullyDrawn();
    after(kBeforeMoveDelay, [](PeltoScriptedTests& self) {
        // Marked after the settling wait, so the time between the started and finished marks
        // covers the animation and not the loading.
        self.markStartedTest();
        std::weak_ptr<PeltoScriptedTests> weak = self.weak_from_this();
        self.animateTo(self.centre_, 0, 0, self.legDuration_, [weak] {
            auto self = weak.lock();
            if (!self) return;
            // A pan is one leg and ends here. A zoom goes back to panStart_ with the same
            // duration, so "animDuration" 2 gives about 4 seconds in all.
            if (!startsWith(self->currentName(), "zoom")) {
                self->markFinishedTest();
                return;
            }
            // The return leg starts from a new main-queue turn, not from inside the completion of
            // the animation that has just ended.
            kestros::dispatch::Queue::main()->async([weak] {
                auto self = weak.lock();
                if (!self) return;
                self->animateTo(self->panStart_, 0, 0, self->legDuration_, [weak] {
                    if (auto self = weak.lock()) self->markFinishedTest();
                });
            });
        });
    });
}

// ---- circle ----

bool PeltoScriptedTests::runCirclePanTest(const std::string& name, const Value* options) {
    const bool alone = startsWith(name, "circle");
    legDuration_ = kCircleStageLegDuration;
    if (alone) {
        setupForRZTest(name, options ? *options : Value::dictionary({}));
        centre_ = {numberOrZero(options, "latitude"), numberOrZero(options, "longitude"), numberOrZero(options, "regionSize")};
        // "animDuration" is the time for the four sides of the square, so each leg gets a quarter:
        // 2 seconds gives 0.5 per leg. The move to the first corner takes one more leg.
        if (auto d = number(options, "animDuration")) legDuration_ = *d * 0.25;
        pitch_ = 0;
        yaw_ = 0;
    }
    // Has to come before the conversion below, which measures degrees per point at the map's
    // current region.
    setRegion(centre_, pitch_, yaw_);

    double degreesPerPoint = 0;
    if (auto layer = mainMapView())
        degreesPerPoint = layer->convertPointToCoordinateFromLayer({1, 0}).longitude -
                          layer->convertPointToCoordinateFromLayer({0, 0}).longitude;
    // Half the side of the square, in degrees. The default of 4 points gives a square 8 points
    // wide. With "circleDistance" 100 and 0.001 degrees per point, it is 0.001 * 100 * 0.5 = 0.05,
    // a square 0.1 degrees or 100 points wide.
    circleRadius_ = 4 * degreesPerPoint;
    if (alone)
        if (auto distance = number(options, "circleDistance")) circleRadius_ = degreesPerPoint * *distance * 0.5;

    const double r = circleRadius_;
    const auto& c = centre_;
    corners_[0] = {c.latitude - r, c.longitude - r, c.regionSize};
    corners_[1] = {c.latitude + r, c.longitude - r, c.regionSize};
    corners_[2] = {c.latitude + r, c.longitude + r, c.regionSize};
    corners_[3] = {c.latitude - r, c.longitude + r, c.regionSize};

    after(kSceneCheckDelay, [](PeltoScriptedTests& self) {
        if (auto layer = self.mainMapView(); layer && layer->isFullyDrawn())
            self.circlePanLoadFinished();
        else
            self.setupFullyDrawnNotification(&PeltoScriptedTests::circlePanLoadFinished);
    });
    return true;
}

// Moves to one corner, then calls itself with the next lower count until the leg for count 0 has
// ended, and only then runs the completion. Each following leg is queued, so the calls do not
// nest.
void PeltoScriptedTests::animateCircle(int count, std::function<void()> completion) {
    std::weak_ptr<PeltoScriptedTests> weak = weak_from_this();
    // Counts 4, 3, 2, 1, 0 visit corners 0, 3, 2, 1, 0: five legs that close the square. The added
    // 4 keeps the index in range for a negative count, so -1 gives 3.
    const int corner = ((count % 4) + 4) % 4;
    animateTo(corners_[corner], pitch_, yaw_, legDuration_, [weak, count, completion = std::move(completion)] {
        if (count <= 0) {
            if (completion) completion();
            return;
        }
        kestros::dispatch::Queue::main()->async([weak, count, completion] {
            if (auto self = weak.lock()) self->animateCircle(count - 1, completion);
        });
    });
}

void PeltoScriptedTests::circlePanLoadFinished() {
    stopObservingFullyDrawn();
    // Decided once, before the square starts, and passed along. Under a jump test's name the
    // circle is marked as a sub-test, since that test was already marked as started.
    const bool subTest = !startsWith(currentName(), "circle");
    std::weak_ptr<PeltoScriptedTests> weak = weak_from_this();
    animateCircle(kCircleSquareSteps, [weak, subTest] {
        auto self = weak.lock();
        if (!self) return;
        self->after(kBeforeMoveDelay, [subTest](PeltoScriptedTests& self) {
            if (subTest)
                self.markStartedSubTest(kCirclePanSubTest);
            else
                self.markStartedTest();
            auto layer = self.mainMapView();
            if (!layer) return;
            std::weak_ptr<PeltoScriptedTests> weak = self.weak_from_this();
            auto animation = kestros::maps::TimedAnimation::create(
                kTimedCircleDuration,
                [weak](float t) {
                    auto self = weak.lock();
                    if (!self) return;
                    // As t goes from 0 to 1 the angle makes three full turns; at t = 0.25 it is
                    // about 4.712, or 270 degrees, which puts the map south of the centre.
                    const double a = t * kThreeTurns;
                    // The circle has half the radius of the square's reach: with the default 4
                    // points it runs 2 points from the centre. Each frame sets the region
                    // directly, without an animation of its own.
                    const double r = self->circleRadius_ * 0.5;
                    self->setRegion({self->centre_.latitude + std::sin(a) * r, self->centre_.longitude + std::cos(a) * r,
                                     self->centre_.regionSize},
                                    self->pitch_, self->yaw_);
                },
                [weak, subTest](bool) {
                    auto self = weak.lock();
                    if (!self) return;
                    // The sub-test ends before the whole test, and the test's finished mark is
                    // sent in both cases: for a jump, this is where the entire test ends.
                    if (subTest) self->markFinishedSubTest(kCirclePanSubTest);
                    self->markFinishedTest();
                });
            layer->runAnimation(animation);
        });
    });
}

// ---- jump ----

bool PeltoScriptedTests::runRZTest(const std::string& name, const Value& options) {
    KESTROS_LOG(kestros::log::kNotice, "test is {}", name);
    // Anything after the first hyphen is a free suffix: "jumpToQuendale-2" still goes to the
    // built-in place. "jumpToQuendale2" does not match and needs coordinates in the options.
    // Without a hyphen the whole name is compared.
    const std::string place = name.substr(0, name.find('-'));
    if (place == "jumpToBayArea" || place == "jumpToQuendale") {
        setupForRZTest(name, options);
        if (place == "jumpToBayArea")
            jumpToBayArea();
        else
            jumpToQuendale();
    } else {
        const auto latitude = number(&options, "latitude");
        const auto longitude = number(&options, "longitude");
        // Checked before any set-up, so a refused test leaves the map's layers and region
        // untouched.
        if (!latitude || !longitude) return false;
        setupForRZTest(name, options);
        pitch_ = number(&options, "pitch").value_or(0);
        yaw_ = number(&options, "yaw").value_or(0);
        jumpToCoords({*latitude, *longitude, number(&options, "regionSize").value_or(1.0)}, pitch_, yaw_);
    }
    // Marked right after the jump, so that the loading sub-test includes the time the new scene
    // takes to draw.
    markStartedTest();
    markStartedSubTest(kLoadingSceneSubTest);
    after(kJumpCheckDelay, [](PeltoScriptedTests& self) { self.checkFullyDrawn(); });
    return true;
}

// The registration stays for the 2 s that follow: a notification meanwhile runs this again.
void PeltoScriptedTests::didFinishJumping() {
    markFinishedSubTest(kLoadingSceneSubTest);
    after(kAfterJumpDrawnDelay, [](PeltoScriptedTests& self) {
        self.stopObservingFullyDrawn();
        self.startTimingFps();
    });
}

void PeltoScriptedTests::startTimingFps() {
    markStartedSubTest(kTimingFPSSubTest);
    auto& debug = kestros::maps::MapRendererDebugSettings::shared();
    // The setting is shared by the whole renderer, so its value is kept here and put back by
    // finishedFps().
    savedDrawContinuously_ = debug.drawContinuously;
    debug.drawContinuously = true;
    // Asks for a first frame, as a scene that is already drawn might otherwise have no reason to
    // draw.
    if (auto layer = mainMapView()) layer->setNeedsDisplay();
    after(kFrameRateTiming, [](PeltoScriptedTests& self) { self.finishedFps(); });
}

void PeltoScriptedTests::finishedFps() {
    kestros::maps::MapRendererDebugSettings::shared().drawContinuously = savedDrawContinuously_;
    markFinishedSubTest(kTimingFPSSubTest);
    // The running name still begins with "jump", so the circle takes its sub-test path and reuses
    // the stored centre. Null options are allowed on that path.
    runCirclePanTest(currentName(), nullptr);
}

// ---- switch ----

// Without the jump test's drawn-state check: it would run the jump test's later stages (and a
// second end) for a test that has already ended.
bool PeltoScriptedTests::runSwitchTest(const std::string& name, const Value& options) {
    KESTROS_LOG(kestros::log::kNotice, "test is {}", name);
    const int64_t mapType = options.isDictionary() ? options.getInt("mapType").value_or(0) : 0;
    // Only two modes are used: map type 0 switches from mode 0 to 2, and any other type from 2 to
    // 0.
    const int first = mapType == 0 ? 0 : 2;
    const int switched = mapType == 0 ? 2 : 0;
    auto layer = mainMapView();
    auto setMode = [&layer](int mode) {
        if (layer) layer->setViewMode(mode);
    };
    setMode(first);
    pitch_ = number(&options, "pitch").value_or(0);
    yaw_ = number(&options, "yaw").value_or(0);
    jumpToCoords({numberOrZero(&options, "latitude"), numberOrZero(&options, "longitude"),
                  number(&options, "regionSize").value_or(1.0)},
                 pitch_, yaw_);
    markStartedTest();
    const Value* switchType = options.isDictionary() ? options.get("switchType") : nullptr;
    // A missing "switchType" means cold. Any value other than the string "cold", including one
    // that is not a string, selects the warm variant.
    const bool cold = !switchType || (switchType->isString() && switchType->stringValue() == "cold");
    if (cold) {
        markStartedSubTest(kColdSwitchSubTest);
        setMode(switched);
        markFinishedSubTest(kColdSwitchSubTest);
    } else {
        // The warm variant visits the target mode once and returns before the measured switch,
        // then jumps to the place with both signs reversed, so 37, -122 becomes -37, 122. None of
        // this falls between the sub-test's marks.
        setMode(switched);
        setMode(first);
        jumpToCoords({-centre_.latitude, -centre_.longitude, centre_.regionSize}, pitch_, yaw_);
        markStartedSubTest(kWarmSwitchSubTest);
        setMode(switched);
        markFinishedSubTest(kWarmSwitchSubTest);
    }
    markFinishedTest();
    return true;
}

// ---- capture ----

bool PeltoScriptedTests::runCapture(const std::string& name, const Value& options) {
    KESTROS_LOG(kestros::log::kNotice, "capture is {}", name);
    const auto latitude = number(&options, "latitude");
    const auto longitude = number(&options, "longitude");
    if (!latitude || !longitude) return false;
    setupForRZTest(name, options);
    pitch_ = number(&options, "pitch").value_or(0);
    yaw_ = number(&options, "yaw").value_or(0);
    jumpToCoords({*latitude, *longitude, number(&options, "regionSize").value_or(1.0)}, pitch_, yaw_);
    after(kJumpCheckDelay, [](PeltoScriptedTests& self) { self.checkFullyDrawnForCapture(); });
    return true;
}

void PeltoScriptedTests::didFinishJumpingForCapture() {
    // Unlike a jump, a capture is marked as started only after the drawn scene has had its 2
    // seconds, so the marks enclose just the taking and writing of the picture.
    after(kAfterJumpDrawnDelay, [](PeltoScriptedTests& self) {
        self.stopObservingFullyDrawn();
        self.markStartedTest();
        self.takeCapture();
    });
}

void PeltoScriptedTests::takeCapture() {
    auto window = window_.lock();
    auto chrome = window ? std::dynamic_pointer_cast<PeltoChromeViewController>(window->rootViewController()) : nullptr;
    auto map = chrome ? chrome->mapView() : nullptr;
    const std::string folder = scriptedTestTemporaryDirectory();
    // The file name is built while the running name is still set, before any finishing mark.
    const std::string path = folder + "/" + captureFileName(runningTestName(), kestros::time::wallSeconds());
    std::string failure;
    auto image = map ? MapsAdditions::snapshotImage(*map) : nullptr;
    if (!image) {
        failure = "no map view to capture";
    } else if (auto png = kestros::ui::encodePNG(image->surface()); !png) {
        failure = png.error().localizedDescription();
    } else if (auto made = kestros::root::createDirectories(folder, 01777); !made) {
        failure = made.error().localizedDescription();
    } else if (auto written = kestros::root::writeFileAtomically(
                   path, std::string_view(reinterpret_cast<const char*>(png->data()), png->size()));
               !written) {
        failure = written.error().localizedDescription();
    }
    // A capture that was not written is reported as a failed test, not as a finished one.
    if (!failure.empty()) {
        KESTROS_LOG(kestros::log::kErr, "Capture screenshot failed: {}: {}", path, failure);
        markFailedTest();
        return;
    }
    lastCapturePath_ = path;
    KESTROS_LOG(kestros::log::kNotice, "Capture screenshot taken: {}", path);
    markFinishedTest();
}

// ---- the app's way in ----

bool runScriptedTest(kestros::scene::Application& application, const std::string& name, const Value& options,
                     const kestros::ui::WindowPtr& window) {
    auto& tests = PeltoScriptedTests::shared();
    // Set before the run, because the families look up the map through this window as soon as they
    // start.
    tests->setWindow(window);
    // shared_from_this() requires that the application is already owned by a shared_ptr; otherwise
    // it throws.
    return tests->runTest(application.shared_from_this(), name, options);
}

void doPostLaunchTestSetup() { PeltoScriptedTests::shared()->doPostLaunchTestSetup(); }

std::string captureFileName(const std::optional<std::string>& testName, double wallSeconds) {
    // The name comes from the test runner: only a plain file name in the temporary folder, so
    // that no separator or leading dot can move the file elsewhere or hide it.
    std::string base;
    for (char ch : testName.value_or("capture")) {
        // Explicit ASCII ranges keep the result independent of the locale. The test is per byte,
        // so a two-byte UTF-8 letter becomes two underscores.
        const bool plain = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '.' ||
                           ch == '_' || ch == '-';
        base.push_back(plain ? ch : '_');
    }
    // "../a b" has become ".._a_b" by now and ends as "_a_b". For a name made only of dots the
    // search returns npos, which erases everything, and the next line falls back to "capture".
    base.erase(0, base.find_first_not_of('.'));
    if (base.empty()) base = "capture";
    // floor rounds down for negative times too, where the cast alone would round towards zero.
    const std::time_t when = static_cast<std::time_t>(std::floor(wallSeconds));
    std::tm local{};
    localtime_r(&when, &local);
    // The format needs 17 characters and a terminator for a four-digit year, so 32 leaves room.
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%d-%H%M%S", &local);
    return base + "-" + date + ".png";
}

std::string scriptedTestTemporaryDirectory() { return kestros::root::path("/tmp").string(); }

}  // namespace peltomaps
