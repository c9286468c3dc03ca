/*
 * Drives a chrome through its mode stack, suppression, map view, insets and viewport date, and
 * compares what happened with the expected results. A recording chrome and recording modes write
 * into one trace owned by the fixture, so the order of chrome hooks and mode callbacks can be
 * checked as a single list. Reading the trace empties it, so an expectation covers what happened
 * since the previous read. The usual order is to make the chrome, push a mode so that the view and
 * the map load, and then show a window where appearance, size or animation matters. Work queued
 * for later goes through when a test runs the main run loop.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "PeltoMaps/Browsing/UserLocationView.h"
#include "PeltoMaps/Chrome/ChromeViewController.h"
#include "PeltoMaps/UI/GroupAnimation.h"
#include "PeltoMaps/Wrist/PeltoChromeViewController.h"
#include "kestros/maps/MapView.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/runloop/RunLoop.h"
#include "kestros/scene/Application.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/time/Clock.h"
#include "kestros/ui/Window.h"

namespace peltomaps {
namespace {

using namespace std::chrono_literals;
using kestros::maps::MapView;
using kestros::plist::Value;
using kestros::ui::EdgeInsets;
using kestros::ui::Rect;
using Trace = std::vector<std::string>;

// A mode that notes every callback it gets in a shared trace.
class RecordingMode : public ChromeModeController {
public:
    RecordingMode(std::string name, Trace& trace) : name(std::move(name)), trace(trace) {}

    void becomeCurrentModeWithViews(MapsChromeViews& views, bool animated, const std::optional<Value>& state,
                                    const ChromeModePtr& fromMode) override {
        // The downcast is unchecked, so a mode that shares a chrome with a recording mode must be
        // a RecordingMode too. A null mode, as on the first push, is written as "nil".
        std::string from = fromMode ? static_cast<RecordingMode&>(*fromMode).name : "nil";
        // Three outcomes: no state gives "nil", a string state gives its own text, and any other
        // value gives the word "state". A saved Value("b-state") therefore shows up as
        // state=b-state.
        std::string st = state ? (state->isString() ? state->stringValue() : "state") : "nil";
        // std::to_string takes the bool as an integer, so the flags read 0 and 1 in every trace.
        note("become animated=" + std::to_string(animated) + " state=" + st + " from=" + from);
        // Stored before the hook below runs, so the hook can already use it. The shared pointer
        // also keeps the map view alive for as long as this mode lives.
        receivedMapView = views.mapView();
        // A copy: the callback may replace itself.
        if (auto f = onBecome) f();
    }
    void resignCurrentModeAnimated(bool animated, const ChromeModePtr& toMode) override {
        note("resign animated=" + std::to_string(animated) +
             " to=" + (toMode ? static_cast<RecordingMode&>(*toMode).name : "nil"));
    }
    // The base class stores the pointer first, so a hook called from the note already sees the
    // chrome gone. Being attached leaves no entry; expected traces show the clearing alone.
    void setChromeViewController(ChromeViewController* chrome) override {
        ChromeModeController::setChromeViewController(chrome);
        if (!chrome && noteChromeCleared) note("chrome=nil");
    }
    bool hasViewState() const override { return savedState.has_value(); }
    // Must be called only after hasViewState() has said yes, because it dereferences the optional
    // without a check. The entry shows at which point of a transition the state is asked for.
    Value viewState() override {
        note("viewState");
        return *savedState;
    }
    bool popsWhenSuppressed() const override { return pops; }
    // The warning is noted before the hook runs, so whatever the hook does to the stack lands
    // after it in the trace.
    void willPopForSuppression() override {
        note("willPopForSuppression");
        if (auto f = onWillPopForSuppression) f();
    }
    void modeWillAppear(bool a) override { note("willAppear " + std::to_string(a)); }
    void modeDidAppear(bool a) override { note("didAppear " + std::to_string(a)); }
    void modeWillDisappear(bool a) override { note("willDisappear " + std::to_string(a)); }
    void modeDidDisappear(bool a) override { note("didDisappear " + std::to_string(a)); }
    bool implementsLayoutForUnobscuredBoundsChange() const override { return notesLayout; }
    void layoutForUnobscuredBoundsChange() override { note("layout"); }
    void willRemoveFromChromeViewController() override { note("willRemove"); }
    void didRemoveFromChromeViewController() override { note("didRemove"); }
    void chromeDidBecomeSuppressed() override { note("suppressed"); }
    // Descriptions are built from this name, and the tests look for "<RecordingMode: 0x" at their
    // start. Subclasses that do not override it describe themselves the same way.
    std::string className() const override { return "RecordingMode"; }

    // Writes the mode's name, a space and the text, so mode A noting "didRemove" gives "A
    // didRemove". No mode may be named "chrome", because some tests filter out every line that
    // starts with that word and a space. The entry is pushed before the hook is called, so entries
    // caused by the hook follow it.
    void note(const std::string& what) {
        trace.push_back(name + " " + what);
        if (auto f = onNote) f(what);
    }

    std::string name;
    // Held by reference, so the trace must outlive the mode. Even the destruction of a chrome
    // writes to it, when the modes still on its stack are told that their chrome is gone.
    Trace& trace;
    std::optional<Value> savedState;
    bool pops = false;
    bool notesLayout = false;
    bool noteChromeCleared = true;
    std::function<void()> onBecome;
    // Called after every callback is noted, with what was noted.
    std::function<void(const std::string&)> onNote;
    std::function<void()> onWillPopForSuppression;
    std::shared_ptr<MapView> receivedMapView;
};

// A chrome that notes its hooks and holds its insets animations until the test ends them.
class RecordingChrome : public ChromeViewController {
public:
    // One insets animation that was asked for. The chrome regards it as running until the test
    // calls the stored completion, which lets a test make further changes in the middle of it.
    struct InsetsAnimation {
        double duration;
        uint32_t options;
        EdgeInsets insets;  // what the animation set
        // Moved out when the animation is ended, so it can be called once. The other fields stay
        // readable afterwards for the checks.
        std::function<void(bool)> completion;
    };

    // Without a trace note() does nothing, which lets a test make a second chrome without mixing
    // its hooks into the shared list. The map-view hooks, accessory animations and insets
    // animations are recorded either way.
    explicit RecordingChrome(Trace* trace = nullptr) : trace(trace) {}
    using ChromeViewController::chromeDidReceiveModeDidAppear;
    using ChromeViewController::chromeDidReceiveModeWillAppear;

    void stackWillChangeByMovingToItem(const MapsChromeViewItemPtr& to, const MapsChromeViewItemPtr& from) override {
        note("stackWillChange");
    }
    void stackDidChangeByMovingToItem(const MapsChromeViewItemPtr& to, const MapsChromeViewItemPtr& from) override {
        note("stackDidChange");
    }
    void currentModeWillChangeByMovingToItem(const MapsChromeViewItemPtr&, const MapsChromeViewItemPtr&,
                                             bool animated) override {
        note("currentModeWillChange");
    }
    void currentModeDidChangeByMovingToItem(const MapsChromeViewItemPtr&, const MapsChromeViewItemPtr&,
                                            bool animated) override {
        note("currentModeDidChange");
    }
    void moveToAccessoryViewsForMode(const ChromeModePtr& mode,
                                     const std::shared_ptr<GroupAnimation>& animation) override {
        // Keeps the group animation alive beyond its transition, so that a test can ask it later
        // whether it was animated. The vector is in the order of the transitions.
        note(std::string("accessories animated=") + (animation->isAnimated() ? "1" : "0"));
        accessoryAnimations.push_back(animation);
    }
    void didUnsuppress() override { note("didUnsuppress"); }
    // Asks the chrome for its map view while the hook runs, so the entry also proves that the
    // chrome's own pointer had already been set or cleared by then.
    void mapViewInstanceDidChange() override { hooks.push_back(mapViewIfLoaded() ? "map changed" : "map gone"); }
    void performInitialConfigurationOnMapView(MapView& map) override {
        // Compares addresses: the plain entry means that the map view being configured is the one
        // the chrome already holds at that moment.
        hooks.push_back(&map == mapViewIfLoaded().get() ? "configure map" : "configure another map");
    }
    void attemptRotationToDeviceOrientation() override {
        // Off by default, so the expected traces of the other tests do not list these requests.
        // The base class is called in both cases.
        if (traceRotations) note("rotate");
        ChromeViewController::attemptRotationToDeviceOrientation();
    }
    void animateMapEdgeInsets(double duration, uint32_t options, const std::function<void()>& animations,
                              std::function<void(bool)> completion) override {
        // With the flag set, the base class runs the change and calls the completion itself, so
        // nothing is added to insetsAnimations and finishInsetsAnimation() must not be used.
        if (useViewAnimation) {
            ChromeViewController::animateMapEdgeInsets(duration, options, animations, std::move(completion));
            return;
        }
        // Has to run before the record is made, because the insets in the record are read back
        // from the map view. It also means that the map view shows the new insets at once, while
        // the chrome still waits for the completion. A loaded map view is required here.
        animations();
        insetsAnimations.push_back({duration, options, mapViewIfLoaded()->edgeInsets(), std::move(completion)});
    }
    // Ends the oldest insets animation still running.
    void finishInsetsAnimation() {
        // Moves the completion into a local and advances the index before calling it. The
        // completion may lead to a new animation, and the push_back for it can reallocate the
        // vector while the function is still running. Ending more animations than were started
        // makes at() throw instead of reading past the end.
        auto done = std::move(insetsAnimations.at(finished++).completion);
        done(true);
    }

    void note(const std::string& what) {
        if (trace) trace->push_back("chrome " + what);
    }

    Trace* trace;
    bool traceRotations = false;
    // The platform's view animation carries insets changes instead of the test.
    bool useViewAnimation = false;
    Trace hooks;  // the map-view hooks, in order
    std::vector<std::shared_ptr<GroupAnimation>> accessoryAnimations;
    std::vector<InsetsAnimation> insetsAnimations;
    // Index of the next animation to end; the entries before it have ended. With two recorded
    // animations it goes from 0 to 1 to 2.
    size_t finished = 0;
};

// Owns the objects the tests have in common. The tests read the input lock from the shared
// application set here, so it has to be in place before a mode is pushed.
class ChromeTest : public kestros::testing::DeviceTest {
protected:
    // The base class is set up first and, in TearDown, torn down last, so the device test
    // environment surrounds the application, the chrome and the window.
    void SetUp() override {
        DeviceTest::SetUp();
        application = std::make_shared<kestros::scene::Application>();
        kestros::scene::Application::setShared(application);
    }
    void TearDown() override {
        // The window goes before the chrome it shows, and the shared application goes after both,
        // so it is still there while the chrome is torn down. Tests that never show the chrome
        // have no window, hence the check.
        if (window) window->setHidden(true);
        window.reset();
        chrome.reset();
        kestros::scene::Application::setShared(nullptr);
        application.reset();
        DeviceTest::TearDown();
    }

    std::shared_ptr<RecordingMode> mode(const std::string& name) {
        return std::make_shared<RecordingMode>(name, trace);
    }
    // Assigning drops the previous chrome from the fixture. Tests that loop over cases reset it
    // themselves first, so that its teardown entries do not end up in the next case.
    void makeChrome() { chrome = kestros::ui::makeViewController<RecordingChrome>(&trace); }
    // Puts the chrome on screen in a window of the size; its root view and map view follow.
    void showChrome(double width = 200, double height = 200) {
        window = kestros::ui::Window::create(Rect(0, 0, width, height));
        window->setRootViewController(chrome);
        window->makeKeyAndVisible();
        // Lays out right away, so the frames are correct on return and no run loop pass is needed
        // for them.
        layout();
    }
    void layout() {
        // layoutIfNeeded() does nothing for a view that is not marked, so the mark comes first.
        // Asking for view() also loads the view if that has not happened yet.
        chrome->view()->setNeedsLayout();
        chrome->view()->layoutIfNeeded();
    }
    // One pass of the main run loop (the end of this pass runs what was queued for it).
    void runLoopPass() { kestros::runloop::RunLoop::main()->runInMode(kestros::runloop::kDefaultMode, 0s); }
    // Lets timers and animations that fall due within the duration run, unlike runLoopPass(),
    // which gives the loop no time beyond the current pass.
    void runLoopFor(kestros::time::Duration d) {
        kestros::runloop::RunLoop::main()->runInMode(kestros::runloop::kDefaultMode, d);
    }

    Trace take() {
        Trace t = std::move(trace);
        // A moved-from vector is valid, but its content is unspecified. Clearing it guarantees
        // that the next entries start an empty list.
        trace.clear();
        return t;
    }

    // Modes and the chrome refer to this object. TearDown releases the chrome while the fixture
    // and its members still exist, so the teardown callbacks have somewhere to write.
    Trace trace;
    std::shared_ptr<RecordingChrome> chrome;
    kestros::ui::WindowPtr window;
    std::shared_ptr<kestros::scene::Application> application;
};

// Builds a touch event at a fixed position. The identifier links the phases of one touch, so a
// test passes the same number for "began" and "ended" when it means the same finger.
Value touch(const char* phase, int64_t id) {
    return Value::dictionary({{"EventType", Value("Touch")}, {"Phase", Value(phase)}, {"TouchID", Value(id)},
                              {"X", Value(50.0)}, {"Y", Value(80.0)}});
}

// ---- the transition ----

TEST_F(ChromeTest, PushOverAnAppearedModeRunsTheWholeTransitionInOrder) {
    makeChrome();
    auto a = mode("A"), b = mode("B"), c = mode("C");
    chrome->pushMode(a, false);  // loads the view: A becomes current off screen
    // The stack hooks enclose the current-mode hooks, and the mode becomes current between them.
    // There is no resign, since no mode was current before, and no appear callback, since the
    // chrome is not on screen.
    EXPECT_EQ(take(),
              (Trace{"chrome stackWillChange", "chrome currentModeWillChange", "A become animated=0 state=nil from=nil",
                     "chrome accessories animated=0", "chrome currentModeDidChange", "chrome stackDidChange"}));
    showChrome();
    // The chrome's own appearance tells A.
    EXPECT_EQ(take(), (Trace{"A willAppear 0", "A didAppear 0"}));

    // The first transition after that sends A no disappear callbacks; B gets both appear ones.
    chrome->pushMode(b, true);
    // B is told that it will appear before A resigns, and that it did appear only after it has
    // become current and the accessories have been handled.
    EXPECT_EQ(take(), (Trace{"chrome stackWillChange", "chrome currentModeWillChange", "B willAppear 1",
                             "A resign animated=1 to=B", "B become animated=1 state=nil from=A",
                             "chrome accessories animated=1", "B didAppear 1", "chrome currentModeDidChange",
                             "chrome stackDidChange"}));

    // From then on the covered mode gets both disappear callbacks, and its view state is saved.
    b->savedState = Value("b-state");
    // The stack has its new form before the new mode becomes current.
    bool cOnTopWhenBecoming = false;
    c->onBecome = [&] { cOnTopWhenBecoming = chrome->topMode() == c; };
    chrome->pushMode(c, true);
    // B's state is read between its willDisappear and its resign, while it is still the current
    // mode. A mode whose hasViewState() answers false, as B's did before, gets no viewState call.
    EXPECT_EQ(take(), (Trace{"chrome stackWillChange", "chrome currentModeWillChange", "B willDisappear 1",
                             "B viewState", "C willAppear 1", "B resign animated=1 to=C", "B didDisappear 1",
                             "C become animated=1 state=nil from=B", "chrome accessories animated=1", "C didAppear 1",
                             "chrome currentModeDidChange", "chrome stackDidChange"}));
    EXPECT_TRUE(cOnTopWhenBecoming);
    EXPECT_EQ(chrome->currentMode(), c);
    EXPECT_FALSE(chrome->isChangingCurrentMode());
    // The input lock is back to open, so the transition released it as often as it took it.
    EXPECT_FALSE(application->isIgnoringInteractionEvents());

    // Popping C gives B its saved state back; C leaves with its removal callbacks.
    chrome->popModeAnimated(false);
    // The pop is unanimated, yet the appear and disappear callbacks carry 1. Resign, become and
    // the accessories follow the flag of the pop. C hears willRemove before it resigns, and
    // didRemove only after B is fully in place; its chrome pointer is cleared after that.
    EXPECT_EQ(take(),
              (Trace{"chrome stackWillChange", "chrome currentModeWillChange", "C willRemove", "C willDisappear 1",
                     "B willAppear 1", "C resign animated=0 to=B", "C didDisappear 1",
                     "B become animated=0 state=b-state from=C", "chrome accessories animated=0", "B didAppear 1",
                     "C didRemove", "C chrome=nil", "chrome currentModeDidChange", "chrome stackDidChange"}));
    EXPECT_EQ(c->chromeViewController(), nullptr);
    // A was covered the whole time and is still on the stack, so it keeps its chrome.
    EXPECT_EQ(a->chromeViewController(), chrome.get());
}

TEST_F(ChromeTest, APushBeforeTheViewLoadsMakesTheModeCurrentWithoutAnimation) {
    makeChrome();
    auto a = mode("A");
    EXPECT_FALSE(chrome->isViewLoadedOrLoading());
    // Asks for an animation, but the mode and the accessories both get animated=0 below. The push
    // itself loads the view, so the caller does not have to.
    chrome->pushMode(a, true);
    EXPECT_TRUE(chrome->isViewLoaded());
    EXPECT_EQ(take(),
              (Trace{"chrome stackWillChange", "chrome currentModeWillChange", "A become animated=0 state=nil from=nil",
                     "chrome accessories animated=0", "chrome currentModeDidChange", "chrome stackDidChange"}));
    ASSERT_NE(a->receivedMapView, nullptr);
    // The map view handed to the mode is the one the chrome keeps, not a separate one made for the
    // call.
    EXPECT_EQ(a->receivedMapView, chrome->mapViewIfLoaded());
    EXPECT_EQ(a->chromeViewController(), chrome.get());
}

TEST_F(ChromeTest, ModesInsertedBelowTheTopBecomeCurrentOnlyWhenTheyReachIt) {
    makeChrome();
    auto a = mode("A"), b = mode("B");
    chrome->pushMode(b, false);
    chrome->insertModeAboveMode(a, nullptr, false);  // no such mode: nothing
    chrome->setModes({a, b});                        // same top: silent
    // Throws away the entries of the push, so the trace read later holds the pop alone.
    take();
    EXPECT_EQ(chrome->modes(), (std::vector<ChromeModePtr>{a, b}));
    EXPECT_FALSE(chrome->isCurrentMode(a));
    chrome->popModeAnimated(true);
    Trace t = take();
    // The rest of the transition is checked elsewhere, so one entry is searched for. A was never
    // current before, so it had no state to save and gets state=nil.
    EXPECT_NE(std::find(t.begin(), t.end(), "A become animated=1 state=nil from=B"), t.end());
    EXPECT_TRUE(chrome->isCurrentMode(a));
}

TEST_F(ChromeTest, PoppingTheOnlyModeEmptiesTheStack) {
    makeChrome();
    auto a = mode("A");
    chrome->pushMode(a, false);
    take();
    chrome->popModeAnimated(true);
    // With nothing left below, there is no become entry, and A resigns to nil. The accessories are
    // still moved, so an empty stack does not keep those of the last mode, and the hooks come in
    // the same order as in any other transition.
    EXPECT_EQ(take(), (Trace{"chrome stackWillChange", "chrome currentModeWillChange", "A willRemove",
                             "A resign animated=1 to=nil", "chrome accessories animated=1", "A didRemove",
                             "A chrome=nil", "chrome currentModeDidChange", "chrome stackDidChange"}));
    EXPECT_TRUE(chrome->itemsStack().empty());
    EXPECT_EQ(chrome->currentMode(), nullptr);
    EXPECT_EQ(chrome->topItem(), nullptr);
    chrome->popModeAnimated(true);  // nothing on an empty stack
    EXPECT_TRUE(take().empty());
}

TEST_F(ChromeTest, AccessoryAnimationIsForcedOnceForAnUnanimatedPush) {
    makeChrome();
    chrome->pushMode(mode("A"), false);
    // The next push uses the flag up. A, pushed before it was set, gives false; B gives true
    // although its push is unanimated; C gives false again, and the flag reads false at the end.
    chrome->setForceAccessoryAnimationForNextPush(true);
    chrome->pushMode(mode("B"), false);
    chrome->pushMode(mode("C"), false);
    // Stops the test here on a wrong count, because the lines below index the vector directly.
    ASSERT_EQ(chrome->accessoryAnimations.size(), 3u);
    EXPECT_FALSE(chrome->accessoryAnimations[0]->isAnimated());
    EXPECT_TRUE(chrome->accessoryAnimations[1]->isAnimated());
    EXPECT_FALSE(chrome->accessoryAnimations[2]->isAnimated());
    EXPECT_FALSE(chrome->forceAccessoryAnimationForNextPush());
}

// Each stack operation either changes the stack silently or through a transition.
TEST_F(ChromeTest, StackOperationsAreSilentOrTransitionAsTheirTargetAsks) {
    // One operation on the stack A, B, C, which are m[0] to m[2] from bottom to top. D, m[3], is
    // not on the stack at the start. An empty modeCalls list means that no mode may hear anything.
    struct Case {
        const char* name;
        std::function<void(ChromeViewController&, std::vector<std::shared_ptr<RecordingMode>>&)> op;
        std::vector<std::string> stackAfter;
        Trace modeCalls;  // mode callbacks only (the chrome's hooks left out)
    };
    // Popping to A from A, B, C shows the order when several modes leave. B and C both get
    // willRemove, from the bottom up, before anything else. Only C resigns, because B was covered.
    // After A has become current, each leaving mode gets didRemove followed at once by the
    // clearing of its chrome. Replacing the top differs: C resigns to D but gets no removal
    // callbacks. What decides between a silent change and a transition is whether the top mode
    // changes.
    const std::vector<Case> cases = {
        {"remove below the top", [](auto& c, auto& m) { c.removeMode(m[1], true); }, {"A", "C"}, {}},
        {"remove the top pops",
         [](auto& c, auto& m) { c.removeMode(m[2], false); },
         {"A", "B"},
         {"C willRemove", "C resign animated=0 to=B", "B become animated=0 state=nil from=C", "C didRemove",
          "C chrome=nil"}},
        {"remove a stranger", [](auto& c, auto& m) { c.removeMode(m[3], true); }, {"A", "B", "C"}, {}},
        {"replace below the top", [](auto& c, auto& m) { c.replaceMode(m[0], m[3], true); }, {"D", "B", "C"}, {}},
        {"replace the top",
         [](auto& c, auto& m) { c.replaceMode(m[2], m[3], false); },
         {"A", "B", "D"},
         {"C resign animated=0 to=D", "D become animated=0 state=nil from=C"}},
        {"insert above a covered mode",
         [](auto& c, auto& m) { c.insertModeAboveMode(m[3], m[0], true); },
         {"A", "D", "B", "C"},
         {}},
        {"insert above the top pushes",
         [](auto& c, auto& m) { c.insertModeAboveMode(m[3], m[2], false); },
         {"A", "B", "C", "D"},
         {"C resign animated=0 to=D", "D become animated=0 state=nil from=C"}},
        {"pop to the top does nothing", [](auto& c, auto& m) { c.popToMode(m[2], true); }, {"A", "B", "C"}, {}},
        {"pop to a covered mode",
         [](auto& c, auto& m) { c.popToMode(m[0], false); },
         {"A"},
         {"B willRemove", "C willRemove", "C resign animated=0 to=A", "A become animated=0 state=nil from=C",
          "B didRemove", "B chrome=nil", "C didRemove", "C chrome=nil"}},
        {"pop to root",
         [](auto& c, auto& m) { c.popToRootModeAnimated(false); },
         {"A"},
         {"B willRemove", "C willRemove", "C resign animated=0 to=A", "A become animated=0 state=nil from=C",
          "B didRemove", "B chrome=nil", "C didRemove", "C chrome=nil"}},
        {"set modes with the same top",
         [](auto& c, auto& m) {
             // C stays on top, so A and B leave and D arrives below it without a single callback.
             c.setModes({m[3], m[2]}, true);
         },
         {"D", "C"},
         {}},
        {"set modes with another top",
         [](auto& c, auto& m) {
             // A is in both lists, so it gets no removal callbacks. B and C leave, and D becomes
             // current as the new top.
             c.setModes({m[0], m[3]}, false);
         },
         {"A", "D"},
         {"B willRemove", "C willRemove", "C resign animated=0 to=D", "D become animated=0 state=nil from=C",
          "B didRemove", "B chrome=nil", "C didRemove", "C chrome=nil"}},
        {"set no modes",
         [](auto& c, auto& m) { c.setModes({}, false); },
         {},
         {"A willRemove", "B willRemove", "C willRemove", "C resign animated=0 to=nil", "A didRemove", "A chrome=nil",
          "B didRemove", "B chrome=nil", "C didRemove", "C chrome=nil"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        makeChrome();
        std::vector<std::shared_ptr<RecordingMode>> m = {mode("A"), mode("B"), mode("C"), mode("D")};
        // The loop stops at three on purpose: D has to stay off the stack to serve as the
        // stranger, the replacement or the inserted mode.
        for (int i = 0; i < 3; ++i) chrome->pushMode(m[i], false);
        trace.clear();
        c.op(*chrome, m);
        Trace modeCalls;
        for (auto& t : take()) {
            // rfind with position 0 looks at the start of the string alone, so this is a prefix
            // test that drops the chrome's own hooks.
            if (t.rfind("chrome ", 0) != 0) modeCalls.push_back(t);
        }
        EXPECT_EQ(modeCalls, c.modeCalls);
        std::vector<std::string> names;
        for (auto& item : chrome->itemsStack()) names.push_back(static_cast<RecordingMode&>(*item->mode()).name);
        EXPECT_EQ(names, c.stackAfter);
        // Outside suppression the current mode and the top mode agree after every operation. In
        // the last case both are null.
        EXPECT_EQ(chrome->currentMode(), chrome->topMode());
        // Destroying the chrome makes the modes still on its stack note that it is gone. The trace
        // is therefore cleared after the reset and not before it.
        chrome.reset();
        trace.clear();
    }
}

TEST_F(ChromeTest, AStackOperationFromAModeCallbackNestsInTheRunningTransition) {
    makeChrome();
    auto a = mode("A"), b = mode("B"), c = mode("C");
    chrome->pushMode(a, false);
    bool changingAfterInner = false;
    b->onBecome = [&] {
        // Cleared before the push, so the hook cannot run a second time if B becomes current
        // again.
        b->onBecome = nullptr;
        chrome->pushMode(c, false);
        // The inner transition leaves the outer one in progress.
        changingAfterInner = chrome->isChangingCurrentMode();
    };
    chrome->pushMode(b, false);
    EXPECT_TRUE(changingAfterInner);
    // Once the outer push returns, both transitions are over. The changing flag, the input lock
    // and the order of the stack must look as if B and C had been pushed one after the other.
    EXPECT_FALSE(chrome->isChangingCurrentMode());
    EXPECT_EQ(chrome->topMode(), c);
    EXPECT_EQ(chrome->currentMode(), c);
    EXPECT_EQ(chrome->modes(), (std::vector<ChromeModePtr>{a, b, c}));
    EXPECT_FALSE(application->isIgnoringInteractionEvents());
}

// The input lock is held from the old mode's resignation to the leaving modes' removal, and a
// touch that begins meanwhile is dropped to its end.
TEST_F(ChromeTest, ATransitionHoldsTheApplicationsInputLockFromResignToRemoval) {
    makeChrome();
    chrome->traceRotations = true;
    auto a = mode("A"), b = mode("B");
    chrome->pushMode(a, false);
    showChrome();
    // Pushed after the chrome is on screen, so this is the transition that sends no disappear
    // callbacks to the covered mode. The pop tested below is then the second one, and B gets both
    // of its disappear callbacks.
    chrome->pushMode(b, false);
    take();
    Trace lockSeen;
    // Adds the state of the lock at the very moment of the callback, so the expected list shows
    // between which two callbacks it is taken.
    auto noteLock = [&](const std::string& who, const std::string& what) {
        lockSeen.push_back(who + " " + what + (application->isIgnoringInteractionEvents() ? " locked" : " open"));
    };
    // Starts as true, so the check below also fails if willRemove never comes.
    bool bCurrentWhileLeaving = true;
    a->onNote = [&](const std::string& what) { noteLock("A", what); };
    b->onNote = [&](const std::string& what) {
        noteLock("B", what);
        if (what == "willRemove") {
            // Still the top mode, but no longer current while it leaves.
            EXPECT_EQ(chrome->topMode(), b);
            bCurrentWhileLeaving = chrome->isCurrentMode(b);
        }
    };
    a->onBecome = [&] {
        // A touch that begins during the transition never reaches the window, not even its end.
        EXPECT_TRUE(application->dropsInteractionEvent(touch("began", 7)));
    };
    chrome->popModeAnimated(true);
    // A stays on the stack and is told about the chrome's teardown after this function has
    // returned. The hooks refer to locals of this function, so they must be gone by then.
    a->onNote = b->onNote = nullptr;
    EXPECT_FALSE(bCurrentWhileLeaving);
    // The lock is taken after B's resign has returned and before its didDisappear. It is still
    // held when B's chrome pointer is cleared, the last callback of the transition.
    EXPECT_EQ(lockSeen, (Trace{"B willRemove open", "B willDisappear 1 open", "A willAppear 1 open",
                               "B resign animated=1 to=A open", "B didDisappear 1 locked",
                               "A become animated=1 state=nil from=B locked", "A didAppear 1 locked",
                               "B didRemove locked", "B chrome=nil locked"}));
    // The re-layout requests come before and after the removal.
    Trace t = take();
    // Gives the position of the first entry with this text, or the size of the trace when there is
    // none.
    auto at = [&](const std::string& what) { return std::find(t.begin(), t.end(), what) - t.begin(); };
    EXPECT_LT(at("A didAppear 1"), at("chrome rotate"));
    EXPECT_EQ(t[static_cast<size_t>(at("B didRemove")) - 1], "chrome rotate");
    EXPECT_EQ(t[static_cast<size_t>(at("B chrome=nil")) + 1], "chrome rotate");
    EXPECT_FALSE(application->isIgnoringInteractionEvents());
    // The lock is open again, but touch 7 stays dropped because its beginning was. A window that
    // never saw the start must not get the end. Touch 8 starts after the transition and passes in
    // full.
    EXPECT_TRUE(application->dropsInteractionEvent(touch("moved", 7)));
    EXPECT_TRUE(application->dropsInteractionEvent(touch("ended", 7)));
    EXPECT_FALSE(application->dropsInteractionEvent(touch("began", 8)));
    EXPECT_FALSE(application->dropsInteractionEvent(touch("ended", 8)));
}

TEST_F(ChromeTest, TheInputLockDropsOnlyTouchesThatBeginWhileItIsHeld) {
    // A separate application object, so the counting here does not touch the shared one of the
    // fixture.
    kestros::scene::Application app;
    const Value crown = Value::dictionary({{"EventType", Value("Wheel")}});
    app.beginIgnoringInteractionEvents();
    app.beginIgnoringInteractionEvents();  // nests
    app.endIgnoringInteractionEvents();
    // Two begins and one end leave a count of one, so the lock still holds. The second end below
    // opens it.
    EXPECT_TRUE(app.isIgnoringInteractionEvents());
    EXPECT_TRUE(app.dropsInteractionEvent(touch("began", 1)));
    // The lock is about touches; a wheel event passes even while it is held.
    EXPECT_FALSE(app.dropsInteractionEvent(crown));
    app.endIgnoringInteractionEvents();
    app.endIgnoringInteractionEvents();  // unbalanced: ignored
    // The surplus end must not take the count below zero, or the next begin would bring it just to
    // zero and fail to lock.
    EXPECT_FALSE(app.isIgnoringInteractionEvents());
    // A touch under way when the lock is taken goes on to its end.
    EXPECT_FALSE(app.dropsInteractionEvent(touch("began", 2)));
    app.beginIgnoringInteractionEvents();
    // Touch 2 was let through when it began, so its later phases pass under the lock. Dropping
    // them would leave the receiver with a touch that never ends.
    EXPECT_FALSE(app.dropsInteractionEvent(touch("moved", 2)));
    EXPECT_FALSE(app.dropsInteractionEvent(touch("ended", 2)));
    app.endIgnoringInteractionEvents();
    // Touch 1 began under the lock: the rest of it is dropped, then it is forgotten.
    EXPECT_TRUE(app.dropsInteractionEvent(touch("moved", 1)));
    EXPECT_TRUE(app.dropsInteractionEvent(touch("cancelled", 1)));
    // The cancelled phase removed touch 1 from the dropped ones, so the same identifier passes now
    // and can be used by a new touch.
    EXPECT_FALSE(app.dropsInteractionEvent(touch("moved", 1)));
    // Malformed events are no touches of the lock's concern.
    EXPECT_FALSE(app.dropsInteractionEvent(Value("Touch")));
    // The type is a number here instead of a string. It is read as no touch at all, and the event
    // passes.
    EXPECT_FALSE(app.dropsInteractionEvent(Value::dictionary({{"EventType", Value(int64_t{3})}})));
    // Touches that never end are not kept without bound: the oldest is forgotten.
    app.beginIgnoringInteractionEvents();
    // The identifiers 100 to 199 are a hundred touches, more than are remembered. Afterwards 100
    // has been forgotten and its end passes, while 199 is still dropped. The test does not fix the
    // exact limit.
    for (int64_t id = 100; id < 200; ++id) EXPECT_TRUE(app.dropsInteractionEvent(touch("began", id)));
    app.endIgnoringInteractionEvents();
    EXPECT_FALSE(app.dropsInteractionEvent(touch("ended", 100)));
    EXPECT_TRUE(app.dropsInteractionEvent(touch("ended", 199)));
}

// A push made while the new mode becomes current runs at once; the outer transition then goes
// on with its own steps for the mode it brought in, which is covered by then.
TEST_F(ChromeTest, TheOuterTransitionFinishesItsStepsAfterANestedPush) {
    makeChrome();
    auto a = mode("A"), b = mode("B"), c = mode("C");
    chrome->pushMode(a, false);
    showChrome();
    std::vector<std::string> ran;
    // Queued before b is on the stack at all. The action still belongs to b and runs exactly once,
    // with the flag of the outer push.
    chrome->whenModeNextBecomesCurrent(b, "k", [&](bool animated) { ran.push_back("b " + std::to_string(animated)); });
    b->onBecome = [&] {
        b->onBecome = nullptr;
        chrome->pushMode(c, false);
    };
    take();
    chrome->pushMode(b, true);
    // The nested push stands complete between B's become and the accessories of the outer
    // transition. B therefore hears didAppear after its own didDisappear, so a mode cannot take
    // didAppear as proof that it is still the current one. The last accessories entry is the outer
    // one as well, with the outer flag.
    EXPECT_EQ(take(),
              (Trace{"chrome stackWillChange", "chrome currentModeWillChange", "B willAppear 1",
                     "A resign animated=1 to=B", "B become animated=1 state=nil from=A",
                     // the nested push of C
                     "chrome stackWillChange", "chrome currentModeWillChange", "B willDisappear 1",
                     "C willAppear 1", "B resign animated=0 to=C", "B didDisappear 1",
                     "C become animated=0 state=nil from=B",
                     "chrome accessories animated=0", "C didAppear 1", "chrome currentModeDidChange",
                     "chrome stackDidChange",
                     // the outer transition goes on for B
                     "chrome accessories animated=1", "B didAppear 1", "chrome currentModeDidChange",
                     "chrome stackDidChange"}));
    EXPECT_EQ(ran, (std::vector<std::string>{"b 1"}));
    EXPECT_EQ(chrome->currentMode(), c);
    EXPECT_TRUE(chrome->isCurrentMode(c));
}

// Modes that left without a transition keep naming the chrome until it is torn down, and not
// after.
TEST_F(ChromeTest, ModesThatLeftSilentlyForgetTheChromeAtTeardown) {
    makeChrome();
    auto a = mode("A"), b = mode("B"), c = mode("C"), d = mode("D"), e = mode("E");
    for (auto& m : {a, b, c}) chrome->pushMode(m, false);
    chrome->removeMode(b, false);    // below the top: silent
    chrome->replaceMode(a, d, false);  // below the top: silent
    chrome->pushMode(e, false);
    chrome->removeMode(e, false);      // the top: through a transition, which clears it
    // Neither the silent removal of b nor the silent replacement of a cleared the pointer. It is
    // still valid, because the chrome still exists; the teardown below has to clear it.
    EXPECT_EQ(a->chromeViewController(), chrome.get());
    EXPECT_EQ(b->chromeViewController(), chrome.get());
    // A mode that has moved on to another chrome keeps that one.
    auto other = kestros::ui::makeViewController<RecordingChrome>();
    chrome->pushMode(e, false);
    chrome->removeMode(e, false);
    // Makes b name the second chrome. The teardown of the first one must compare before it clears,
    // or b would lose the chrome it is now on.
    other->pushMode(b, false);
    // The chrome was never put in a window, so the fixture holds it alone and the reset destroys
    // it here.
    chrome.reset();
    EXPECT_EQ(a->chromeViewController(), nullptr);
    EXPECT_EQ(c->chromeViewController(), nullptr);
    EXPECT_EQ(d->chromeViewController(), nullptr);
    EXPECT_EQ(b->chromeViewController(), other.get());
}

// A mode that pops itself when warned is not popped a second time, and the mode below it stays.
TEST_F(ChromeTest, AModeThatPopsItselfForSuppressionIsNotPoppedAgain) {
    makeChrome();
    auto a = mode("A"), b = mode("B"), c = mode("C");
    c->pops = true;
    // Pops from inside the warning, so C is already off the stack when the chrome gets control
    // back.
    c->onWillPopForSuppression = [&] { chrome->popModeAnimated(false); };
    for (auto& m : {a, b, c}) chrome->pushMode(m, false);
    chrome->setSuppressed(true);
    // A second pop after the warning, made without looking at the top again, would remove b and
    // leave a alone.
    EXPECT_EQ(chrome->modes(), (std::vector<ChromeModePtr>{a, b}));
}

// The chrome's own disappearance clears both appear flags and tells the top mode with its flag.
TEST_F(ChromeTest, TheChromesDisappearanceTellsTheTopModeUnlessSuppressed) {
    makeChrome();
    auto a = mode("A"), b = mode("B");
    chrome->pushMode(a, false);
    showChrome();
    take();
    // Called by hand while the window is still up, so what follows depends on the chrome's two
    // appear flags and not on the state of the window.
    chrome->viewWillDisappear(false);
    chrome->viewDidDisappear(false);
    EXPECT_EQ(take(), (Trace{"A willDisappear 0", "A didDisappear 0"}));
    EXPECT_FALSE(chrome->chromeDidReceiveModeWillAppear());
    EXPECT_FALSE(chrome->chromeDidReceiveModeDidAppear());
    // Off screen again: a new top mode is not told to appear.
    chrome->pushMode(b, false);
    Trace t = take();
    // A search that ends at end() found nothing: B becomes the top mode without being told that it
    // appears.
    EXPECT_EQ(std::find(t.begin(), t.end(), "B willAppear 1"), t.end());
    EXPECT_EQ(std::find(t.begin(), t.end(), "B didAppear 1"), t.end());
    // The top mode has resigned by now, so passing the chrome's disappearance on would tell a mode
    // that is not current.
    chrome->setSuppressed(true);
    take();
    chrome->viewWillDisappear(true);
    chrome->viewDidDisappear(true);
    EXPECT_TRUE(take().empty());
}

TEST_F(ChromeTest, TheMapViewHooksHearItsArrivalAndDeparture) {
    makeChrome();
    chrome->pushMode(mode("A"), false);
    // The change is announced before the initial configuration, so a hook can already reach the
    // map view through the chrome.
    EXPECT_EQ(chrome->hooks, (Trace{"map changed", "configure map"}));
    chrome->hooks.clear();
    // This reference keeps the map view alive between the two calls, while the chrome has let go
    // of it.
    auto map = chrome->mapViewIfLoaded();
    chrome->prepareRemovingMapViewFromViewHierarchyWithReplacement(kestros::ui::View::create(), false);
    EXPECT_EQ(chrome->hooks, (Trace{"map gone"}));
    chrome->hooks.clear();
    chrome->reinsertMapViewInViewHierarchy(map, nullptr);
    // Taking the map view back announces a change but does not configure it again; the initial
    // configuration belongs to its first arrival.
    EXPECT_EQ(chrome->hooks, (Trace{"map changed"}));
}

// ---- queued actions ----

TEST_F(ChromeTest, ActionsQueuedForACoveredModeRunWhenItIsNextCurrent) {
    makeChrome();
    auto a = mode("A"), b = mode("B");
    chrome->pushMode(a, false);
    std::vector<std::string> ran;
    // A is current already, so the action runs inside this call, with YES, and ran is filled when
    // the call returns.
    chrome->whenModeNextBecomesCurrent(a, "now",
                                       [&](bool animated) { ran.push_back("now " + std::to_string(animated)); });
    EXPECT_EQ(ran, (std::vector<std::string>{"now 1"}));

    chrome->pushMode(b, false);
    chrome->whenModeNextBecomesCurrent(a, "k", [&](bool) { ran.push_back("first"); });
    // Has the same key and mode as the action before it and takes its place, so "first" never
    // runs.
    chrome->whenModeNextBecomesCurrent(a, "k", [&](bool animated) {
        ran.push_back("second " + std::to_string(animated));
        // Queued while the actions run: waits for the next time.
        chrome->whenModeNextBecomesCurrent(a, "later",
                                           [&](bool animated) { ran.push_back("later " + std::to_string(animated)); });
    });
    chrome->whenModeNextBecomesCurrent(a, "gone", [&](bool) { ran.push_back("gone"); });
    EXPECT_TRUE(chrome->isWhenNextCurrentActionScheduledWithKey("k", a));
    chrome->cancelWhenNextCurrentActionWithKey("gone", a);
    EXPECT_FALSE(chrome->isWhenNextCurrentActionScheduledWithKey("gone", a));
    // Keys count per mode: "k" is taken for a and still free for b.
    EXPECT_FALSE(chrome->isWhenNextCurrentActionScheduledWithKey("k", b));
    ran.clear();

    chrome->popModeAnimated(false);
    // "later" is queued while a is becoming current: a counts as current then, so it runs at
    // once (with YES, not the transition's flag), after the action that queued it.
    EXPECT_EQ(ran, (std::vector<std::string>{"second 0", "later 1"}));
    // Actions are used up when they run. The key is free again, and the next time a becomes
    // current it does not run them a second time.
    EXPECT_FALSE(chrome->isWhenNextCurrentActionScheduledWithKey("k", a));
    EXPECT_FALSE(chrome->isWhenNextCurrentActionScheduledWithKey("later", a));
}

// ---- suppression ----

TEST_F(ChromeTest, SuppressionPopsTheModesThatAskAndResignsTheRest) {
    makeChrome();
    auto a = mode("A"), b = mode("B"), c = mode("C");
    // C and B ask to be popped when the chrome is suppressed; A keeps the default and stays.
    b->pops = c->pops = true;
    for (auto& m : {a, b, c}) chrome->pushMode(m, false);
    trace.clear();

    chrome->setSuppressed(true);
    Trace t;
    for (auto& s : take()) {
        if (s.rfind("chrome ", 0) != 0) t.push_back(s);
    }
    // Modes leave one at a time from the top, each through a whole unanimated transition. C goes
    // and B becomes current for a moment, then B is warned, goes, and A becomes current. A does
    // not ask to leave, so it is told of the suppression and resigns to nil, but stays on the
    // stack.
    EXPECT_EQ(t,
              (Trace{"C willPopForSuppression", "C willRemove", "C resign animated=0 to=B",
                     "B become animated=0 state=nil from=C", "C didRemove", "C chrome=nil", "B willPopForSuppression",
                     "B willRemove", "B resign animated=0 to=A", "A become animated=0 state=nil from=B", "B didRemove",
                     "B chrome=nil", "A suppressed", "A resign animated=0 to=nil"}));
    EXPECT_TRUE(chrome->isSuppressed());
    // While suppressed the chrome hands out neither its map view nor its containing view, so
    // callers must be ready for null from both.
    EXPECT_EQ(chrome->mapView(), nullptr);
    EXPECT_EQ(chrome->containingView(), nullptr);
    EXPECT_FALSE(chrome->isCurrentMode(a));
    EXPECT_EQ(chrome->currentMode(), nullptr);

    // While suppressed the stack changes silently.
    auto d = mode("D");
    chrome->pushMode(d, true);
    // The top of the stack and the current mode part ways here: D is on top while no mode is
    // current.
    EXPECT_EQ(chrome->topMode(), d);
    chrome->popModeAnimated(true);
    Trace silent;
    for (auto& s : take()) {
        if (s.rfind("chrome ", 0) != 0) silent.push_back(s);
    }
    EXPECT_TRUE(silent.empty());

    chrome->setSuppressed(false);
    // The stack did not change, so its two hooks are missing. A becomes current from nil and
    // without animation, and didUnsuppress comes after the whole transition.
    EXPECT_EQ(take(), (Trace{"chrome currentModeWillChange", "A become animated=0 state=nil from=nil",
                             "chrome accessories animated=0", "chrome currentModeDidChange", "chrome didUnsuppress"}));
    EXPECT_NE(chrome->mapView(), nullptr);
    EXPECT_TRUE(chrome->isCurrentMode(a));
}

TEST_F(ChromeTest, UnsuppressingBeforeTheViewLoadsLeavesTheChromeSuppressed) {
    makeChrome();
    chrome->setSuppressed(true);
    chrome->setSuppressed(false);
    // The request to end the suppression has no effect here, and it must not load the view as a
    // side effect.
    EXPECT_TRUE(chrome->isSuppressed());
    EXPECT_FALSE(chrome->isViewLoaded());
}

// ---- the map view ----

TEST_F(ChromeTest, TheMapViewFillsTheRootViewAndIsAtLeastTenPointsEachWay) {
    makeChrome();
    chrome->pushMode(mode("A"), false);
    auto map = chrome->mapView();
    ASSERT_NE(map, nullptr);
    // The map view is the first subview, so it lies behind everything else in the root view.
    EXPECT_EQ(chrome->view()->subviews().front(), map);
    // The cast turns the chrome's address into that of its delegate base, which may lie at another
    // offset in the object. Both sides are then of one type.
    EXPECT_EQ(map->delegate().get(), static_cast<kestros::maps::MapViewDelegate*>(chrome.get()));
    EXPECT_TRUE(map->allowsPopoversWhenNotInWindow());
    EXPECT_EQ(chrome->view()->backgroundColor(), (kestros::ui::Color{0.98, 0.96, 0.92, 1.0}));
    layout();
    // The root view has no size yet, so the minimum of 10 applies in both directions. In the
    // window of 150 by 180 the map view simply takes the size of the root view.
    EXPECT_EQ(map->frame(), Rect(0, 0, 10, 10));
    showChrome(150, 180);
    EXPECT_EQ(map->frame(), Rect(0, 0, 150, 180));
    EXPECT_NE(chrome->newTraits(), std::nullopt);
}

TEST_F(ChromeTest, TheMapViewCanBeLentAwayAndTakenBack) {
    makeChrome();
    chrome->pushMode(mode("A"), false);
    showChrome();
    auto map = chrome->mapView();
    auto replacement = kestros::ui::View::create();
    chrome->prepareRemovingMapViewFromViewHierarchyWithReplacement(replacement, false);
    // The chrome stops handing the map view out as soon as this is prepared, even though the new
    // owner has not moved it yet.
    EXPECT_EQ(chrome->mapView(), nullptr);
    EXPECT_EQ(chrome->mapViewReplacement(), replacement);
    EXPECT_EQ(replacement->superview(), chrome->view());
    // The replacement covers the whole root view, so no gap shows where the map view was.
    EXPECT_EQ(replacement->frame(), chrome->view()->bounds());
    // The new owner moves the map view.
    map->removeFromSuperview();

    chrome->reinsertMapViewInViewHierarchy(map, nullptr);
    EXPECT_EQ(chrome->mapView(), map);
    // It goes back to the bottom of the subviews, below whatever was added in the meantime, and
    // the replacement is removed.
    EXPECT_EQ(chrome->view()->subviews().front(), map);
    EXPECT_EQ(chrome->mapViewReplacement(), nullptr);
    EXPECT_EQ(replacement->superview(), nullptr);
}

// ---- insets ----

TEST_F(ChromeTest, InsetsThatCoverTheMapInOneDirectionAreDroppedThere) {
    struct Case {
        EdgeInsets asked;
        EdgeInsets stored;
    };
    // Insets are top, left, bottom, right, on a map of 200 by 200. A pair is dropped once its sum
    // reaches the size in that direction: 100 + 100 = 200 goes, 100 + 99 = 199 stays, and left 150
    // with right 50 goes while 10 and 20 stay. In the last row the top alone, 250, is too much,
    // and the sides are kept.
    const Case cases[] = {
        {{100, 0, 100, 0}, {0, 0, 0, 0}},
        {{100, 0, 99, 0}, {100, 0, 99, 0}},
        {{10, 150, 20, 50}, {10, 0, 20, 0}},
        {{250, 20, 0, 30}, {0, 20, 0, 30}},
    };
    makeChrome();
    auto a = mode("A");
    chrome->pushMode(a, false);
    showChrome(200, 200);
    for (const auto& c : cases) {
        chrome->setMapEdgeInsets(c.asked, false, a);
        EXPECT_EQ(chrome->topItem()->mapInsets(), c.stored);
        EXPECT_EQ(chrome->mapView()->edgeInsets(), c.stored);
    }
}

TEST_F(ChromeTest, InsetsOfACoveredModeWaitUntilItIsCurrent) {
    makeChrome();
    auto a = mode("A"), b = mode("B");
    a->notesLayout = true;
    chrome->pushMode(a, false);
    chrome->pushMode(b, false);
    showChrome();
    take();
    chrome->setMapEdgeInsets({20, 0, 0, 0}, false, a);
    EXPECT_EQ(chrome->mapView()->edgeInsets(), EdgeInsets{});
    EXPECT_TRUE(take().empty());  // no layout for a covered mode
    // The value is kept in a's own stack item, which is how it survives until the pop below
    // applies it to the map view.
    EXPECT_EQ(chrome->itemsStack()[0]->mapInsets(), (EdgeInsets{20, 0, 0, 0}));
    chrome->popModeAnimated(false);
    EXPECT_EQ(chrome->mapView()->edgeInsets(), (EdgeInsets{20, 0, 0, 0}));
}

TEST_F(ChromeTest, StoringTheSameInsetsTwiceDoesNothingTheSecondTime) {
    makeChrome();
    auto a = mode("A");
    a->notesLayout = true;
    chrome->pushMode(a, false);
    showChrome();
    take();
    chrome->setMapEdgeInsets({10, 0, 0, 0}, false, a);
    EXPECT_EQ(take(), (Trace{"A layout"}));
    chrome->setMapEdgeInsets({10, 0, 0, 0}, false, a);
    // Asking for an animation makes no difference: the comparison with the stored insets comes
    // first.
    chrome->setMapEdgeInsets({10, 0, 0, 0}, true, a);
    EXPECT_TRUE(take().empty());
    // An animation would start at the end of the pass, so without this run the check below would
    // pass even if one had been queued.
    runLoopPass();
    EXPECT_TRUE(chrome->insetsAnimations.empty());
}

TEST_F(ChromeTest, AnimatedInsetChangesInOnePassShareOneAnimationAndOneFollowUp) {
    makeChrome();
    auto a = mode("A");
    chrome->pushMode(a, false);
    showChrome();
    // This form, without a flag, asks for an animation.
    chrome->setMapEdgeInsets({10, 0, 0, 0}, a);
    chrome->setMapEdgeInsets({20, 0, 0, 0}, a);
    chrome->setMapEdgeInsets({30, 0, 0, 0}, a);
    EXPECT_TRUE(chrome->insetsAnimations.empty());  // waits for the end of the pass
    EXPECT_EQ(chrome->mapView()->edgeInsets(), EdgeInsets{});
    // The three calls give one animation, and it goes to the last value, 30. The values 10 and 20
    // never reach the map view.
    runLoopPass();
    ASSERT_EQ(chrome->insetsAnimations.size(), 1u);
    EXPECT_EQ(chrome->insetsAnimations[0].duration, 0.25);
    EXPECT_EQ(chrome->insetsAnimations[0].options, 0x50000u);
    EXPECT_EQ(chrome->insetsAnimations[0].insets, (EdgeInsets{30, 0, 0, 0}));
    // The later calls found an animation already scheduled and left a request for another one of
    // the same duration. It is served when the running one ends, and -1 stands for no request.
    EXPECT_EQ(chrome->reAnimateMapInsetsRequestedWithDuration(), 0.25);

    chrome->finishInsetsAnimation();
    runLoopPass();
    ASSERT_EQ(chrome->insetsAnimations.size(), 2u);
    EXPECT_EQ(chrome->insetsAnimations[1].duration, 0.25);
    EXPECT_EQ(chrome->insetsAnimations[1].insets, (EdgeInsets{30, 0, 0, 0}));  // nothing left to move
    // Its end re-applies the insets without animation; nothing more is scheduled.
    chrome->finishInsetsAnimation();
    runLoopPass();
    EXPECT_EQ(chrome->insetsAnimations.size(), 2u);
    EXPECT_FALSE(chrome->isAnimatingMapInsets());
    EXPECT_EQ(chrome->reAnimateMapInsetsRequestedWithDuration(), -1.0);
}

// The platform's own view animation ends the insets animation, so later changes are animated too.
TEST_F(ChromeTest, TheViewAnimationOfTheInsetsEndsAndLetsTheNextChangeThrough) {
    makeChrome();
    chrome->useViewAnimation = true;
    auto a = mode("A");
    chrome->pushMode(a, false);
    showChrome();
    chrome->setMapEdgeInsets({30, 0, 0, 0}, a);
    EXPECT_TRUE(chrome->isAnimatingMapInsets());  // scheduled for the end of the pass
    // One second is well past the 0.25 of the animation, so its completion has run by the end.
    runLoopFor(1s);
    EXPECT_FALSE(chrome->isAnimatingMapInsets());
    EXPECT_EQ(chrome->mapView()->edgeInsets(), (EdgeInsets{30, 0, 0, 0}));
    chrome->setMapEdgeInsets({40, 0, 0, 0}, a);
    runLoopPass();
    runLoopFor(1s);
    EXPECT_FALSE(chrome->isAnimatingMapInsets());
    // If the first completion had not come through, the chrome would still count as animating and
    // the 40 would go on waiting.
    EXPECT_EQ(chrome->mapView()->edgeInsets(), (EdgeInsets{40, 0, 0, 0}));
}

// Teardown clears the map view's delegate only when it is the chrome.
TEST_F(ChromeTest, TeardownLeavesAnotherDelegateOfTheMapViewInPlace) {
    makeChrome();
    chrome->pushMode(mode("A"), false);
    auto map = chrome->mapViewIfLoaded();
    ASSERT_NE(map, nullptr);
    auto other = std::make_shared<kestros::maps::MapViewDelegate>();
    // The map view outlives the chrome here, because this test holds it too. Clearing its delegate
    // without a check would cut off the object that took the chrome's place.
    map->setDelegate(other);
    chrome.reset();
    EXPECT_EQ(map->delegate(), other);
}

TEST_F(ChromeTest, ChangesDuringAnInsetsAnimationComeAfterIt) {
    struct Case {
        const char* name;
        std::vector<double> animatedFor;  // the animations the changes ask for, in order
        size_t animationsAfter;           // insets animations once the first one ended
        double followUp;
    };
    // In each row the animation to 10 is still running when the insets change to 40. With no
    // animated request, the 40 is set directly at its end and the count stays 1. A request for 0.4
    // gives a second animation of that length, and a later request for 0.3 does not shorten it.
    const Case cases[] = {
        {"an unanimated change applies at once after the end", {}, 1, 0},
        {"a longer animated change gives a longer follow-up", {0.4}, 2, 0.4},
        {"the longest request wins", {0.4, 0.3}, 2, 0.4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        makeChrome();
        auto a = mode("A");
        chrome->pushMode(a, false);
        showChrome();
        chrome->setMapEdgeInsets({10, 0, 0, 0}, a);
        runLoopPass();
        ASSERT_EQ(chrome->insetsAnimations.size(), 1u);

        // Stored in the item at once, but even an unanimated change leaves the map view alone
        // while an animation is running.
        chrome->setMapEdgeInsets({40, 0, 0, 0}, false, a);
        for (double d : c.animatedFor) chrome->invalidateMapInsetsAnimated(true, d);
        EXPECT_EQ(chrome->mapView()->edgeInsets(), (EdgeInsets{10, 0, 0, 0}));  // waits for the end
        chrome->finishInsetsAnimation();
        runLoopPass();
        EXPECT_EQ(chrome->insetsAnimations.size(), c.animationsAfter);
        if (!c.animatedFor.empty()) {
            EXPECT_EQ(chrome->insetsAnimations.back().duration, c.followUp);
            EXPECT_EQ(chrome->insetsAnimations.back().insets, (EdgeInsets{40, 0, 0, 0}));
        } else {
            EXPECT_EQ(chrome->mapView()->edgeInsets(), (EdgeInsets{40, 0, 0, 0}));
        }
        // Hides and releases the window before the chrome, as TearDown does, so the next case
        // starts with new objects.
        window->setHidden(true);
        window.reset();
        chrome.reset();
    }
}

TEST_F(ChromeTest, InsetsAreNotAnimatedWhileTheMapIsOffScreen) {
    makeChrome();
    auto a = mode("A");
    chrome->pushMode(a, false);
    layout();
    // Gives the root view a size without a window. Otherwise the map would be 10 points high, and
    // a top inset of 10 would be dropped for covering all of it, not for being off screen.
    chrome->view()->setFrame(Rect(0, 0, 200, 200));
    layout();
    chrome->setMapEdgeInsets({10, 0, 0, 0}, a);
    runLoopPass();
    EXPECT_TRUE(chrome->insetsAnimations.empty());
    EXPECT_EQ(chrome->mapView()->edgeInsets(), EdgeInsets{});
    // The next update on screen applies it.
    showChrome();
    chrome->invalidateMapInsets();
    EXPECT_EQ(chrome->mapView()->edgeInsets(), (EdgeInsets{10, 0, 0, 0}));
}

TEST_F(ChromeTest, ObscuredInsetsLeaveOutTheDirectionsTheOptionsName) {
    struct Case {
        int32_t options;
        EdgeInsets insets;
        Rect unobscured;
    };
    // From the rows: 0x40 leaves out left and right, 0x80 leaves out top and bottom, 0xC0 leaves
    // out all four, and 1 leaves out none. For the first row the free area starts at left 20, top
    // 10 and measures 200 - 20 - 40 = 140 by 200 - 10 - 30 = 160.
    const Case cases[] = {
        {1, {10, 20, 30, 40}, Rect(20, 10, 140, 160)},
        {0x40, {10, 0, 30, 0}, Rect(0, 10, 200, 160)},
        {0x80, {0, 20, 0, 40}, Rect(20, 0, 140, 200)},
        {0xC0, {0, 0, 0, 0}, Rect(0, 0, 200, 200)},
    };
    makeChrome();
    auto a = mode("A");
    chrome->pushMode(a, false);
    showChrome(200, 200);
    chrome->setMapEdgeInsets({10, 20, 30, 40}, false, a);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        EXPECT_EQ(chrome->obscuredInsetsForBoundsOptions(c.options), c.insets);
        EXPECT_EQ(chrome->unobscuredBoundsInContainingViewWithOptions(c.options), c.unobscured);
    }
    EXPECT_EQ(chrome->unobscuredBoundsInContainingView(), Rect(20, 10, 140, 160));
    EXPECT_EQ(chrome->mapInsetsIncludingBarsWithNonopaqueParts(false), EdgeInsets{});
}

// A chrome that asks for label insets of its own.
class LabelChrome : public RecordingChrome {
public:
    // Read again on each request, so a test changes the wish by assigning to wanted and then
    // invalidating.
    EdgeInsets labelEdgeInsets() const override { return wanted; }
    EdgeInsets wanted;
};

TEST_F(ChromeTest, LabelInsetsFollowTheChromeThroughGroupAnimations) {
    auto labels = kestros::ui::makeViewController<LabelChrome>();
    // Put into the fixture so that showChrome() and TearDown work on it. It has no trace, so its
    // hooks are not noted.
    chrome = labels;
    chrome->pushMode(mode("A"), false);
    showChrome();
    auto map = chrome->mapView();
    // Gives the animation a known start, so that the minimum of start and target differs from
    // both.
    map->setLabelEdgeInsets({20, 20, 20, 20});
    labels->wanted = {10, 30, 10, 30};

    // Not hiding labels: the animation moves to the side-by-side minimum, the completion to the target.
    auto group = GroupAnimation::animationForAnimatedFlag(true);
    chrome->invalidateLabelEdgeInsetsWithAnimation(group);
    // An unanimated request while the animation runs waits for its completion.
    labels->wanted = {5, 5, 5, 5};
    chrome->invalidateLabelEdgeInsetsWithAnimation(GroupAnimation::animationForAnimatedFlag(false));
    // Neither request has changed the map view yet: the first waits for the group to be animated,
    // the second for its completion.
    EXPECT_EQ(map->labelEdgeInsets(), (EdgeInsets{20, 20, 20, 20}));
    group->animate();
    // The minimum of {20, 20, 20, 20} and the wanted {10, 30, 10, 30}, taken side by side: top and
    // bottom shrink to 10 at once, while left and right wait at 20.
    EXPECT_EQ(map->labelEdgeInsets(), (EdgeInsets{10, 20, 10, 20}));
    group->complete(true);
    // The completion goes to the insets wanted by then, 5 on each side, and not to the {10, 30,
    // 10, 30} of the time when the animation was requested.
    EXPECT_EQ(map->labelEdgeInsets(), (EdgeInsets{5, 5, 5, 5}));

    // Hiding labels: the target at once in the animation.
    labels->wanted = {40, 0, 40, 0};
    auto hiding = GroupAnimation::animationForAnimatedFlag(true);
    chrome->invalidateLabelEdgeInsetsWithAnimation(hiding, true);
    hiding->animate();
    // With the minimum rule, the start of 5 on each side would have given {5, 0, 5, 0} here.
    EXPECT_EQ(map->labelEdgeInsets(), (EdgeInsets{40, 0, 40, 0}));
    hiding->complete(true);
}

// ---- delegate fan-out ----

// A map delegate that notes the callbacks it hears.
class RecordingDelegate : public kestros::maps::MapViewDelegate {
public:
    void regionWillChangeAnimated(MapView&, bool) override { heard.push_back("regionWillChange"); }
    void regionDidChangeAnimated(MapView&, bool) override { heard.push_back("regionDidChange"); }
    void canZoomInDidChange(MapView&, bool) override { heard.push_back("canZoomIn"); }
    void willStartLoadingMap(MapView&) override { heard.push_back("willStartLoading"); }
    void didFailLoadingMap(MapView&, const kestros::Error&) override { heard.push_back("didFailLoading"); }
    void didSelectAnnotationView(MapView&, const kestros::maps::AnnotationViewPtr&) override {
        heard.push_back("didSelect");
    }
    void didChangeUserTrackingModeFromTrackingButton(MapView&, int, bool, bool) override {
        heard.push_back("trackingButton");
    }
    void didStopRespondingToGesture(MapView&, int, int, bool) override { heard.push_back("gestureStop"); }
    void skyvaneTourLabelDidChange(MapView&, const std::string&) override { heard.push_back("tourLabel"); }
    // The answers differ from those the chrome gives when nobody answers, which are true, the
    // proposed delay and true. A test can therefore tell whose answer came back.
    bool shouldReceiveTouch(MapView&) override { return false; }
    double shouldDelayTapResponse(MapView&, const kestros::maps::AnnotationViewPtr&, double) override { return 9; }
    bool shouldSelectLabelMarker(MapView&, const kestros::maps::LabelMarker&) override { return false; }
    std::vector<std::string> heard;
};

// A mode that is a map delegate itself.
class DelegateMode : public RecordingMode, public RecordingDelegate {
public:
    using RecordingMode::RecordingMode;
};

// A mode that hands its callbacks to another object.
class DelegatingMode : public RecordingMode {
public:
    using RecordingMode::RecordingMode;
    // Points into this object, so it is valid as long as the mode lives. The mode itself is no map
    // delegate.
    kestros::maps::MapViewDelegate* mapViewDelegate() override { return &target; }
    RecordingDelegate target;
};

TEST_F(ChromeTest, MapCallbacksReachTheCurrentModesDelegate) {
    makeChrome();
    auto plain = mode("plain");
    chrome->pushMode(plain, false);
    auto map = chrome->mapView();
    // Calls go in through the map view's delegate, which is the chrome, so the test takes the same
    // way as the map view.
    auto delegate = map->delegate();
    ASSERT_NE(delegate, nullptr);
    kestros::maps::LabelMarker marker;

    // Nobody answers: the defaults of the map.
    EXPECT_EQ(chrome->mapViewDelegate(), nullptr);
    EXPECT_TRUE(delegate->shouldReceiveTouch(*map));
    EXPECT_TRUE(delegate->shouldSelectLabelMarker(*map, marker));
    // The proposed delay comes back unchanged.
    EXPECT_EQ(delegate->shouldDelayTapResponse(*map, nullptr, 0.3), 0.3);
    EXPECT_EQ(delegate->rendererForOverlay(*map, nullptr), nullptr);
    EXPECT_EQ(delegate->currentRouteMatch(*map), nullptr);
    EXPECT_EQ(delegate->viewForAnnotation(*map, nullptr), nullptr);

    // Pairs each call with the text that RecordingDelegate notes for it, so the expected list can
    // be built while the calls are made.
    const std::vector<std::pair<std::function<void()>, std::string>> callbacks = {
        {[&] { delegate->regionWillChangeAnimated(*map, true); }, "regionWillChange"},
        {[&] { delegate->canZoomInDidChange(*map, true); }, "canZoomIn"},
        {[&] { delegate->willStartLoadingMap(*map); }, "willStartLoading"},
        {[&] { delegate->didFailLoadingMap(*map, kestros::Error("TestDomain", 1)); }, "didFailLoading"},
        {[&] { delegate->didSelectAnnotationView(*map, nullptr); }, "didSelect"},
        {[&] { delegate->didChangeUserTrackingModeFromTrackingButton(*map, 1, true, true); }, "trackingButton"},
        {[&] { delegate->didStopRespondingToGesture(*map, 1, 1, false); }, "gestureStop"},
        {[&] { delegate->skyvaneTourLabelDidChange(*map, "x"); }, "tourLabel"},
        {[&] { delegate->regionDidChangeAnimated(*map, false); }, "regionDidChange"},
    };
    for (auto& [call, name] : callbacks) call();  // dropped

    auto self = std::make_shared<DelegateMode>("self", trace);
    chrome->pushMode(self, false);
    std::vector<std::string> expected;
    for (auto& [call, name] : callbacks) {
        call();
        expected.push_back(name);
    }
    // The nine names appear once each and in order, so the calls dropped earlier were not kept and
    // replayed.
    EXPECT_EQ(self->heard, expected);
    EXPECT_FALSE(delegate->shouldReceiveTouch(*map));
    EXPECT_FALSE(delegate->shouldSelectLabelMarker(*map, marker));
    EXPECT_EQ(delegate->shouldDelayTapResponse(*map, nullptr, 0.3), 9);

    // A mode that names another object: that object hears, the mode does not.
    auto other = std::make_shared<DelegatingMode>("other", trace);
    chrome->pushMode(other, false);
    callbacks[0].first();
    EXPECT_EQ(other->target.heard, (std::vector<std::string>{"regionWillChange"}));
    // The mode covered by the push hears nothing more, though it is a delegate itself.
    EXPECT_EQ(self->heard.size(), expected.size());
}

// ---- viewport date ----

TEST_F(ChromeTest, TheViewportDateIsSavedFiveSecondsAfterTheLastMove) {
    makeChrome();
    chrome->setSearchContextDefaultsKeysPrefix("Other");
    chrome->pushMode(mode("A"), false);
    auto map = chrome->mapView();
    auto& defaults = kestros::prefs::UserDefaults::standard();
    const std::string key = "Other_LastViewportChangeDate";

    // The first move is at 0 and the second at 3 seconds, so the save is due at 8. A wait not
    // restarted by the second move would end at 5, inside the run that stops at 7.9, and the check
    // for an empty key would fail.
    chrome->regionDidChangeAnimated(*map, false);
    runLoopFor(3s);
    chrome->regionDidChangeAnimated(*map, false);
    const double lastMove = kestros::time::absoluteTime();
    runLoopFor(4900ms);
    EXPECT_FALSE(defaults.objectForKey(key).has_value());
    EXPECT_TRUE(chrome->isViewportSaveScheduled());
    runLoopFor(200ms);
    auto stored = defaults.objectForKey(key);
    ASSERT_TRUE(stored.has_value());
    ASSERT_TRUE(stored->isDate());
    // The stored date is the moment of the move and not the later moment of the write.
    EXPECT_EQ(stored->dateValue(), lastMove);
    EXPECT_FALSE(chrome->isViewportSaveScheduled());
    EXPECT_EQ(chrome->lastViewportChangedDate(), lastMove);

    // Resigning active writes at once.
    runLoopFor(1s);
    chrome->regionDidChangeAnimated(*map, false);
    const double second = kestros::time::absoluteTime();
    kestros::notify::NotificationCenter::defaultCenter().post(kMapsApplicationWillResignActiveNotification);
    // No run loop pass lies between the notification and this check, so the write has to happen
    // while it is being posted.
    EXPECT_EQ(defaults.objectForKey(key)->dateValue(), second);
    EXPECT_FALSE(chrome->isViewportSaveScheduled());

    // After a relaunch the stored date is the answer until the map moves again.
    auto relaunched = kestros::ui::makeViewController<RecordingChrome>();
    relaunched->setSearchContextDefaultsKeysPrefix("Other");
    runLoopFor(10s);
    // The second chrome has seen no move, so the answer comes from the defaults under the same
    // prefix.
    EXPECT_EQ(relaunched->lastViewportChangedDate(), second);
    relaunched->pushMode(mode("B"), false);
    relaunched->regionDidChangeAnimated(*relaunched->mapView(), true);
    EXPECT_EQ(relaunched->lastViewportChangedDate(), kestros::time::absoluteTime());
    // The clock has moved on by ten seconds, which makes sure that the check above did not pass
    // with the old date.
    EXPECT_NE(kestros::time::absoluteTime(), second);
}

TEST_F(ChromeTest, AnEmptyPrefixStoresNoViewportDate) {
    makeChrome();
    chrome->pushMode(mode("A"), false);
    chrome->regionDidChangeAnimated(*chrome->mapView(), false);
    EXPECT_FALSE(chrome->isViewportSaveScheduled());
    EXPECT_FALSE(chrome->lastViewportChangeDateKey().has_value());
    EXPECT_TRUE(chrome->lastViewportChangedDate().has_value());  // held in memory
    // Longer than the five-second wait, so a save that had been scheduled after all would be
    // visible below.
    runLoopFor(6s);
    auto& defaults = kestros::prefs::UserDefaults::standard();
    EXPECT_FALSE(defaults.objectForKey("_LastViewportChangeDate").has_value());
    EXPECT_FALSE(defaults.objectForKey("Other_LastViewportChangeDate").has_value());
}

TEST_F(ChromeTest, AStoredViewportValueThatIsNoDateIsIgnored) {
    // Puts a string where a date belongs, before the chrome exists. The chrome must answer with no
    // date instead of trying to convert it.
    kestros::prefs::UserDefaults::standard().setObject(Value("yesterday"), "Other_LastViewportChangeDate");
    makeChrome();
    chrome->setSearchContextDefaultsKeysPrefix("Other");
    EXPECT_EQ(chrome->lastViewportChangedDate(), std::nullopt);
}

TEST_F(ChromeTest, ItemsDescribeTheirMode) {
    auto item = MapsChromeViewItem::create();
    auto a = mode("A");
    item->setMode(a);
    EXPECT_EQ(item->mapInsets(), EdgeInsets{});
    const std::string d = item->description();
    // The address differs from run to run, so just the parts around it are compared.
    EXPECT_EQ(d.rfind("<MapsChromeViewItem: 0x", 0), 0u) << d;
    EXPECT_NE(d.find(" { mode = <RecordingMode: 0x"), std::string::npos) << d;
    EXPECT_EQ(d.back(), '}');
}

TEST_F(ChromeTest, TeardownReleasesTheModesAndWritesAPendingViewportDate) {
    makeChrome();
    auto a = mode("A"), b = mode("B");
    chrome->pushMode(a, false);
    chrome->pushMode(b, false);
    chrome->setSearchContextDefaultsKeysPrefix("Other");
    auto map = chrome->mapView();
    chrome->regionDidChangeAnimated(*map, false);
    const double moved = kestros::time::absoluteTime();
    take();
    chrome.reset();
    // At teardown the modes still on the stack are detached from the bottom up, without resign or
    // removal callbacks. A mode that has to clean up cannot count on those here.
    EXPECT_EQ(take(), (Trace{"A chrome=nil", "B chrome=nil"}));
    EXPECT_EQ(a->chromeViewController(), nullptr);
    EXPECT_EQ(map->delegate(), nullptr);
    auto stored = kestros::prefs::UserDefaults::standard().objectForKey("Other_LastViewportChangeDate");
    ASSERT_TRUE(stored.has_value());
    // The five seconds had not passed, so the pending date was written by the teardown itself.
    EXPECT_EQ(stored->dateValue(), moved);
}

TEST_F(ChromeTest, TheUserLocationViewIsTheAppsPuckMadeOnFirstUse) {
    makeChrome();
    // Asking whether the view exists must not make it; the call below does, and later calls return
    // the same object.
    EXPECT_EQ(chrome->userLocationViewIfExists(), nullptr);
    auto puck = chrome->userLocationView();
    ASSERT_NE(puck, nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<UserLocationView>(puck), nullptr);
    EXPECT_EQ(chrome->userLocationView(), puck);
    EXPECT_EQ(chrome->userLocationViewIfExists(), puck);
}

// A wrist-chrome mode with nothing of its own.
class PlainPeltoMode : public PeltoChromeModeController {
public:
    void becomeCurrentModeWithViews(MapsChromeViews&, bool, const std::optional<Value>&,
                                    const ChromeModePtr&) override {}
    void resignCurrentModeAnimated(bool, const ChromeModePtr&) override {}
    kestros::ui::ViewControllerPtr viewController() override { return nullptr; }
    bool showsMapView() const override { return true; }
};

TEST_F(ChromeTest, AModeSeesItsChromeAsAWristChromeOnlyWhenItIsOne) {
    auto m = std::make_shared<PlainPeltoMode>();
    makeChrome();
    m->setChromeViewController(chrome.get());
    // The pointer is set, but the chrome is of the general kind, so the cast gives null. Callers
    // have to check the result even when a chrome is present.
    EXPECT_EQ(m->peltoChromeViewController(), nullptr);
    auto wrist = PeltoChromeViewController::create();
    m->setChromeViewController(wrist.get());
    EXPECT_EQ(m->peltoChromeViewController(), wrist.get());
    m->setChromeViewController(nullptr);
    // A dynamic cast of a null pointer gives null, so a mode without a chrome needs no check of
    // its own.
    EXPECT_EQ(m->peltoChromeViewController(), nullptr);
}

TEST_F(ChromeTest, AttachedObjectsAreKeptPerModeAndKey) {
    auto a = mode("A"), b = mode("B");
    // The address is the key and not the value, so two variables that are both 0 are still two
    // keys. Being static, they keep their addresses for the whole run.
    static const char keyOne = 0, keyTwo = 0;
    a->setAttachedObject(&keyOne, std::make_shared<int>(1));
    a->setAttachedObject(&keyTwo, std::make_shared<int>(2));
    EXPECT_EQ(*std::static_pointer_cast<int>(a->attachedObject(&keyOne)), 1);
    EXPECT_EQ(*std::static_pointer_cast<int>(a->attachedObject(&keyTwo)), 2);
    EXPECT_EQ(b->attachedObject(&keyOne), nullptr);
    // Storing null takes the entry away.
    a->setAttachedObject(&keyOne, nullptr);
    EXPECT_EQ(a->attachedObject(&keyOne), nullptr);
    EXPECT_EQ(a->description().rfind("<RecordingMode: 0x", 0), 0u);
}

}  // namespace
}  // namespace peltomaps
