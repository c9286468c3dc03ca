// The test screens' base (gestures, calls, the one finish), the button screen and the crown screen.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "PeltoDiagnostics/Drivers/QuillonVesmoHIDDevice.h"
#include "PeltoDiagnostics/Session/DADeviceProtocol.h"
#include "PeltoDiagnostics/Support/DALocalizedString.h"
#include "PeltoDiagnostics/Support/DALog.h"
#include "PeltoDiagnostics/TestFramework/DAAlertSheetController.h"
#include "PeltoDiagnostics/TestFramework/DATestViewOperation.h"
#include "PeltoDiagnostics/TestScreens/DAArrowView.h"
#include "PeltoDiagnostics/TestScreens/DAButtonViewController.h"
#include "PeltoDiagnostics/TestScreens/DADigitalCrownViewController.h"
#include "PeltoDiagnostics/Views/DAArcView.h"
#include "kestros/audio/SystemSound.h"
#include "kestros/device/HIDCrownScroll.h"
#include "kestros/device/HIDDeviceManager.h"
#include "kestros/device/HIDSensorServices.h"
#include "kestros/dwx/DWXCallCenterClient.h"
#include "kestros/scene/AccessibilityAssertion.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/ui/NavigationController.h"
#include "kestros/ui/Renderer.h"
#include "kestros/ui/Window.h"
#include "kestros/notify/Notify.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/wlx/WLXPI.h"
#include "kestros/wlx/WLXSBrightnessAndOrientation.h"
#include "kestros/wlx/WLXSBacklightAssertion.h"

#include "ScreenTestSupport.h"

namespace diagnostics {
namespace {

using screentests::RootScreen;
namespace fs = std::filesystem;
namespace ui = kestros::ui;
using kestros::plist::Value;
using std::chrono::milliseconds;
using std::chrono::seconds;

// A test that counts its reports of being finished (makeTest registers the count).
class CountingTest : public DATestViewOperation {
public:
    std::atomic<int> finishedReports{0};
};

std::vector<DWXProxyCall> callList(std::initializer_list<std::pair<const char*, int>> list) {
    std::vector<DWXProxyCall> out;
    for (const auto& [id, status] : list) {
        DWXProxyCall c;
        c.uniqueProxyIdentifier = id;
        c.status = status;
        out.push_back(c);
    }
    return out;
}

class BaseScreensTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        DWXCallCenterClient::setDaemonConnectionEnabled(false);
        DWXCallCenterClient::resetForTests();
        capture = DALogCapture::install();
        window = ui::Window::create();
        rootScreen = ui::makeViewController<RootScreen>();
        nav = ui::NavigationController::create(rootScreen);
        rootScreen->setPrimaryNavigationController(nav);
        window->setRootViewController(nav);
        window->makeKeyAndVisible();
        kestros::wlx::WLXSDeviceOrientation::sharedDeviceOrientation().setInverted(false);
        kestros::audio::clearRecordedSounds();
    }
    void TearDown() override {
        DAHIDEventMonitor::sharedInstance().stopMonitoring();
        DAHIDEventMonitor::sharedInstance().setDelegate(std::weak_ptr<DAHIDEventMonitorDelegate>());
        kestros::wlx::WLXSDeviceOrientation::sharedDeviceOrientation().setInverted(false);
        window.reset();
        nav.reset();
        rootScreen.reset();
        capture.reset();
        DWXCallCenterClient::resetForTests();
        DWXCallCenterClient::setDaemonConnectionEnabled(true);
        DeviceTest::TearDown();
    }
    std::shared_ptr<CountingTest> makeTest(Value parameters, Value specifications = Value::dictionary({}),
                                           Value predicates = Value::dictionary({})) {
        auto test = std::make_shared<CountingTest>();
        test->setParameters(std::move(parameters));
        test->setSpecifications(std::move(specifications));
        test->setPredicates(std::move(predicates));
        test->setNavigationController(nav);
        test->setTestResult(DATestResult::resultsWithPredicates(test->predicates(), 3939));
        CountingTest* counted = test.get();
        test->addObserver([counted](kestros::dispatch::Operation& op, std::string_view key, bool prior) {
            if (!prior && key == "isFinished" && op.isFinished()) ++counted->finishedReports;
        });
        test->start();
        return test;
    }
    // As the engine does it: the screen made on the main queue and presented.
    void present(const std::shared_ptr<DATestViewOperation>& test, std::shared_ptr<DATestViewController> screen) {
        test->presentViewController(screen);
        advance(seconds(1));  // the presentation's animation
    }
    ui::ViewControllerPtr visible() { return nav->visibleViewController(); }
    // A crown optical sensor on the device.
    void addCrownSensor() {
        kestros::device::hid::simulator::addDevice(
            Value::dictionary({{kestros::device::hid::kDeviceUsagePageKey, Value(kQuillonVesmoUsagePage)},
                               {kestros::device::hid::kDeviceUsageKey, Value(kQuillonVesmoUsage)},
                               {kestros::device::hid::kProductKey, Value("Crown Optical Sensor")}}));
    }
    static std::vector<uint32_t> soundsStarted() {
        std::vector<uint32_t> ids;
        for (const auto& e : kestros::audio::recordedSounds())
            if (e.start) ids.push_back(e.id);
        return ids;
    }

    std::shared_ptr<DALogCapture> capture;
    ui::WindowPtr window;
    std::shared_ptr<RootScreen> rootScreen;
    std::shared_ptr<ui::NavigationController> nav;
};

// ---- the base -----------------------------------------------------------------------------------

TEST_F(BaseScreensTest, AFullScreenScreenHoldsTheGesturesAndHidesTheBarForItsWholeLife) {
    using kestros::scene::systemGesturesDisablingAssertions;
    {
        auto partial = std::make_shared<DATestViewController>(nullptr, false);
        EXPECT_FALSE(partial->prefersStatusBarHidden());
        EXPECT_TRUE(systemGesturesDisablingAssertions().empty());
        partial->view();
        EXPECT_FALSE(partial->callCenter());
    }
    auto test = makeTest(Value::dictionary({}));
    {
        auto full = std::make_shared<DATestViewController>(test, true);
        EXPECT_TRUE(full->prefersStatusBarHidden());
        EXPECT_EQ(systemGesturesDisablingAssertions(), std::vector<std::string>{"com.quillon.Diagnostics"});
        // Calls are watched only once the view has loaded.
        EXPECT_FALSE(full->callCenter());
        full->view();
        EXPECT_TRUE(full->callCenter());
    }
    // Freed while its test still runs: the gestures are back.
    EXPECT_TRUE(systemGesturesDisablingAssertions().empty());
    EXPECT_FALSE(test->isFinished());
}

TEST_F(BaseScreensTest, OnlyAnIncomingCallCancelsAFullScreenTest) {
    struct Case {
        const char* name;
        bool fullScreen;
        int state;
        bool cancels;
    } cases[] = {
        {"incoming", true, kDWXCallCenterCallStateIncoming, true},
        {"dialling", true, kDWXCallCenterCallStateDialing, false},
        {"connected", true, kDWXCallCenterCallStateConnected, false},
        {"ended", true, kDWXCallCenterCallStateDisconnected, false},
        {"incoming, not full screen", false, kDWXCallCenterCallStateIncoming, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto test = makeTest(Value::dictionary({}));
        test->testResult()->setData(Value::dictionary({{"partial", Value(true)}}));
        auto screen = std::make_shared<DATestViewController>(test, c.fullScreen);
        present(test, screen);
        ASSERT_EQ(visible(), screen);
        const std::string id = "call-" + std::to_string(++n);
        DWXCallCenterClient::handleCurrentCalls(callList({{id.c_str(), c.state}}));
        advance(seconds(1));
        DWXCallCenterClient::handleCurrentCalls({});
        advance(seconds(1));
        if (c.cancels) {
            EXPECT_TRUE(test->isFinished());
            EXPECT_EQ(test->testResult()->testStatus(), -900);
            EXPECT_EQ(test->testResult()->data(), Value::dictionary({}));
            EXPECT_EQ(visible(), rootScreen);
            EXPECT_EQ(test->finishedReports, 1);
        } else {
            EXPECT_FALSE(test->isFinished());
            EXPECT_EQ(visible(), screen);
            test->cancel();
            advance(seconds(1));
            EXPECT_EQ(visible(), rootScreen);
        }
    }
}

TEST_F(BaseScreensTest, ACallForAScreenGoneOrWithoutATestDoesNothing) {
    auto bare = std::make_shared<DATestViewController>(nullptr, true);
    bare->view();
    auto test = makeTest(Value::dictionary({}));
    {
        auto gone = std::make_shared<DATestViewController>(test, true);
        gone->view();
    }
    DWXCallCenterClient::handleCurrentCalls(callList({{"late", kDWXCallCenterCallStateIncoming}}));
    advance(seconds(1));
    EXPECT_FALSE(test->isCancelled());
    EXPECT_FALSE(bare->cancelled());
}

// A screen that ends its test at once and can be told to end it again.
class EndingScreen : public DATestViewController {
public:
    using DATestViewController::DATestViewController;
    void end(int64_t status) { finishTest(status, Value::dictionary({{"status", Value(status)}})); }
};

TEST_F(BaseScreensTest, OneFinishPerTestAcrossRacingEndings) {
    auto first = makeTest(Value::dictionary({}));
    auto screen = std::make_shared<EndingScreen>(first, true);
    present(first, screen);
    // The screen's own ending, a call and the server's cancel, all before the main queue runs.
    screen->end(0);
    screen->end(1);
    DWXCallCenterClient::handleCurrentCalls(callList({{"racing", kDWXCallCenterCallStateIncoming}}));
    first->cancel();
    first->finish();
    advance(seconds(1));
    EXPECT_TRUE(first->isFinished());
    EXPECT_EQ(first->finishedReports, 1);
    EXPECT_EQ(first->testResult()->testStatus(), 0);
    EXPECT_EQ(first->testResult()->data().getInt("status"), 0);
    EXPECT_EQ(visible(), rootScreen);

    // The next test's screen stays up whatever the finished one still hears.
    auto second = makeTest(Value::dictionary({}));
    auto next = std::make_shared<EndingScreen>(second, true);
    present(second, next);
    first->finish();
    first->cancel();
    screen->end(2);
    advance(seconds(1));
    EXPECT_EQ(visible(), next);
    EXPECT_EQ(first->finishedReports, 1);
    EXPECT_FALSE(second->isFinished());
    // A second cancel does not dismiss twice either, and the screen's own ending after the cancel
    // changes nothing.
    second->cancel();
    second->cancel();
    next->end(0);
    advance(seconds(1));
    EXPECT_EQ(visible(), rootScreen);
    EXPECT_EQ(second->finishedReports, 1);
    EXPECT_EQ(second->testResult()->testStatus(), -900);
}

TEST_F(BaseScreensTest, ANewScreenReplacesWhateverIsOnTopOfTheRoot) {
    // Over an earlier test's screen: that one goes first, then the new one comes up.
    auto first = makeTest(Value::dictionary({}));
    auto a = std::make_shared<EndingScreen>(first, true);
    present(first, a);
    ASSERT_EQ(visible(), a);
    auto second = makeTest(Value::dictionary({}));
    auto b = std::make_shared<EndingScreen>(second, true);
    second->presentViewController(b);
    advance(seconds(1));
    EXPECT_EQ(visible(), b);
    EXPECT_FALSE(a->presentingViewController());
    EXPECT_EQ(nav->presentedViewController(), b);
    second->cancel();
    first->cancel();
    advance(seconds(2));
    EXPECT_EQ(visible(), rootScreen);

    // Over a sheet the navigation controller shows (the root's Close sheet): the sheet goes.
    auto sheet = DAAlertSheetController::create({}, std::nullopt, std::string("Close?"), 0);
    nav->presentViewController(sheet, true);
    advance(seconds(1));
    ASSERT_EQ(visible(), sheet);
    auto third = makeTest(Value::dictionary({}));
    auto c = std::make_shared<EndingScreen>(third, true);
    third->presentViewController(c);
    advance(seconds(1));
    EXPECT_EQ(visible(), c);
    EXPECT_FALSE(sheet->presentingViewController());
    third->cancel();
    advance(seconds(1));
}

TEST_F(BaseScreensTest, ACancelWinsOverAResultTheScreenWritesAsItComes) {
    auto test = makeTest(Value::dictionary({}));
    auto screen = std::make_shared<EndingScreen>(test, true);
    present(test, screen);
    // The server's cancel on the engine's thread, and the screen's write that had already looked
    // at isCancelled on the main queue landing after it.
    test->cancel();
    test->testResult()->setTestStatus(0);
    test->testResult()->setData(Value::dictionary({{"measured", Value(true)}}));
    test->testResult()->setComponentSerialNumber("X");
    advance(seconds(1));
    ASSERT_TRUE(test->isFinished());
    EXPECT_EQ(test->testResult()->testStatus(), -900);
    EXPECT_EQ(test->testResult()->data(), Value::dictionary({}));
    EXPECT_EQ(test->testResult()->componentSerialNumber(), std::nullopt);
    EXPECT_EQ(test->finishedReports, 1);
}

// ---- the button screen --------------------------------------------------------------------------

TEST(ButtonTestSettings, TheEightRowsOfTheParameterTable) {
    struct Row {
        bool total, noInput, listen;
        int64_t totalPressEvents, noInputTimeout, listenForInputTimeout;
        bool resetTimer, waitIndefinitely;
        std::optional<int64_t> timer;
    } rows[] = {
        {true, true, true, 3, 0, 7, false, false, 7},
        {true, true, false, 3, 5, 0, true, false, 5},
        {true, false, true, 3, 0, 7, false, false, 7},
        {false, true, true, 0, 0, 7, false, true, 7},
        {true, false, false, 3, 0, 0, false, false, std::nullopt},
        {false, true, false, 1, 5, 0, true, false, 5},
        {false, false, true, 0, 0, 7, false, true, 7},
        {false, false, false, 1, 0, 0, false, false, std::nullopt},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.total << r.noInput << r.listen);
        std::vector<kestros::plist::Entry> entries;
        if (r.total) entries.push_back({"totalPressEvents", Value(int64_t(3))});
        if (r.noInput) entries.push_back({"noInputTimeout", Value(int64_t(5))});
        if (r.listen) entries.push_back({"listenForInputTimeout", Value(7.9)});
        const auto s = DAButtonTestSettingsFromParameters(Value::dictionary(std::move(entries)));
        EXPECT_EQ(s.totalPressEvents, r.totalPressEvents);
        EXPECT_EQ(s.noInputTimeout, r.noInputTimeout);
        EXPECT_EQ(s.listenForInputTimeout, r.listenForInputTimeout);
        EXPECT_EQ(s.resetTimer, r.resetTimer);
        EXPECT_EQ(s.waitIndefinitely, r.waitIndefinitely);
        EXPECT_EQ(s.timerSeconds, r.timer);
    }
    // Odd values from the server: texts by their number, a negative or huge time-out bounded.
    const auto odd = DAButtonTestSettingsFromParameters(Value::dictionary(
        {{"totalPressEvents", Value("2")}, {"noInputTimeout", Value(int64_t(-4))}, {"listenForInputTimeout", Value()}}));
    EXPECT_EQ(odd.totalPressEvents, 2);
    EXPECT_EQ(odd.noInputTimeout, 0);
    EXPECT_EQ(DAButtonTestSettingsFromParameters(Value::dictionary({{"noInputTimeout", Value(1e300)}})).noInputTimeout,
              7 * 24 * 3600);
}

class ButtonScreenTest : public BaseScreensTest {
protected:
    std::shared_ptr<DAButtonViewController> show(Value parameters, const char* identifier = "DigitalCrown",
                                                 std::vector<std::string> images = {"/nowhere/button.png"}) {
        test = makeTest(std::move(parameters), Value::dictionary({}),
                        Value::dictionary({{"type", Value("Button")}, {"identifier", Value(identifier)}}));
        auto screen = std::make_shared<DAButtonViewController>(test, true, std::move(images));
        present(test, screen);
        return screen;
    }
    // Events as the monitor delivers them: on its queue, to the last delegate of the button.
    void press(const std::vector<int64_t>& events) {
        for (int64_t e : events) {
            DAHIDButtonEventMonitor::sharedInstance()->handleKeyboardEvent(0x0C, e < 2 ? 0x40 : 0x95, e % 2 == 0);
            drain();
        }
    }
    std::vector<std::string> eventTypes() const {
        std::vector<std::string> out;
        const Value events = test->testResult()->data()["inputEvents"];
        for (size_t i = 0; i < events.size(); ++i) out.push_back(events[i].getString("eventType").value_or("?"));
        return out;
    }
    std::shared_ptr<CountingTest> test;
};

TEST_F(ButtonScreenTest, CountsTheButtonUnderTestAndEndsByTheCountsOrTheTimer) {
    struct Case {
        const char* name;
        Value parameters;
        const char* identifier;
        std::vector<int64_t> events;
        seconds wait;
        int64_t status;  // -1: still running
        std::vector<std::string> recorded;
    };
    using V = std::vector<std::string>;
    const Case cases[] = {
        {"no parameters: one press and release", Value::dictionary({}), "DigitalCrown", {0, 1}, seconds(0), 0,
         V{"KeyDown", "KeyUp"}},
        {"total 2: three presses, two releases", Value::dictionary({{"totalPressEvents", Value(int64_t(2))}}), "Side",
         {2, 3, 2, 2, 3}, seconds(0), 2, V{"KeyDown", "KeyUp", "KeyDown", "KeyDown", "KeyUp"}},
        {"total 2: press, release, press, press ends nothing", Value::dictionary({{"totalPressEvents", Value(int64_t(2))}}),
         "Side", {2, 3, 2, 2}, seconds(0), -1, V{}},
        {"listening only: everything recorded until the period ends",
         Value::dictionary({{"listenForInputTimeout", Value(int64_t(5))}}), "DigitalCrown", {0, 1, 0, 1, 0, 1},
         seconds(6), 1, V{"KeyDown", "KeyUp", "KeyDown", "KeyUp", "KeyDown", "KeyUp"}},
        {"no input: silence ends it", Value::dictionary({{"noInputTimeout", Value(int64_t(3))}}), "DigitalCrown", {},
         seconds(4), 1, V{}},
        {"the other button records nothing", Value::dictionary({{"listenForInputTimeout", Value(int64_t(2))}}),
         "DigitalCrown", {2}, seconds(3), 1, V{}},
        {"an unknown identifier records nothing", Value::dictionary({{"listenForInputTimeout", Value(int64_t(2))}}),
         "Knob", {0, 2}, seconds(3), 1, V{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto screen = show(c.parameters, c.identifier);
        press(c.events);
        advance(c.wait);
        advance(seconds(1));  // the dismissal
        if (c.status < 0) {
            EXPECT_FALSE(test->isFinished());
            test->cancel();
            advance(seconds(1));
            continue;
        }
        EXPECT_TRUE(test->isFinished());
        EXPECT_EQ(test->testResult()->testStatus(), c.status);
        EXPECT_EQ(eventTypes(), c.recorded);
        EXPECT_EQ(test->finishedReports, 1);
        EXPECT_EQ(visible(), rootScreen);
        // Ended: no registration, timer or backlight is left.
        EXPECT_FALSE(screen->registeredWithMonitor());
        EXPECT_FALSE(screen->timeoutTimer());
        EXPECT_FALSE(screen->backlightAssertion());
    }
}

TEST_F(ButtonScreenTest, RecordsCarryTheButtonAndTheTimeAndEventsAfterTheEndChangeNothing) {
    clock().setWall(int64_t(1'700'000'000'123'456'789));
    // Shown a second later (the presentation).
    auto screen = show(Value::dictionary({}), "DigitalCrown");
    EXPECT_EQ(screen->backlightAssertion()->reason(), "Handros Diagnostics: Button Test Running");
    EXPECT_EQ(screen->backlightAssertion()->timeoutSeconds(), 0);
    auto monitor = DAHIDButtonEventMonitor::sharedInstance();
    // Press, release and a late press all reach the screen before the main queue runs.
    screen->buttonEventMonitorDidReceiveButtonEvent(*monitor, 0);
    screen->buttonEventMonitorDidReceiveButtonEvent(*monitor, 1);
    screen->buttonEventMonitorDidReceiveButtonEvent(*monitor, 0);
    advance(seconds(2));
    EXPECT_EQ(test->finishedReports, 1);
    EXPECT_EQ(test->testResult()->testStatus(), 0);
    const Value events = test->testResult()->data()["inputEvents"];
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], Value::dictionary({{"type", Value("Button")},
                                            {"identifier", Value("DigitalCrown")},
                                            {"eventType", Value("KeyDown")},
                                            {"timestamp", Value::integer(uint64_t(1'700'000'001'123))}}));
    EXPECT_EQ(screen->downEventCounter(), 1);
}

TEST_F(ButtonScreenTest, EachEventRestartsTheNoInputTimer) {
    auto screen = show(Value::dictionary({{"noInputTimeout", Value(int64_t(3))}, {"totalPressEvents", Value(int64_t(3))}}));
    // Presses 1.5 s apart: without the restarts the 3 s would run out before the third.
    for (int i = 0; i < 3; ++i) {
        advance(seconds(1));
        press({0});
        advance(milliseconds(500));
    }
    EXPECT_FALSE(test->isFinished());
    advance(seconds(4));
    EXPECT_TRUE(test->isFinished());
    EXPECT_EQ(test->testResult()->testStatus(), 1);
    EXPECT_EQ(eventTypes(), (std::vector<std::string>{"KeyDown", "KeyDown", "KeyDown"}));
}

TEST_F(ButtonScreenTest, TheOtherButtonsReleaseOffersTheCancelSheet) {
    auto screen = show(Value::dictionary({}), "Side");
    press({0, 1});
    advance(seconds(1));
    EXPECT_TRUE(std::dynamic_pointer_cast<DAAlertSheetController>(screen->presentedViewController()));
    EXPECT_EQ(screen->downEventCounter() + screen->upEventCounter(), 0);
    test->cancel();
    advance(seconds(1));
}

TEST_F(ButtonScreenTest, TheScreenSaysWhenItIsUp) {
    show(Value::dictionary({}));
    EXPECT_TRUE(capture->contains("[TEST] Button test screen shown", kDALogInfo));
    test->cancel();
    advance(seconds(1));
}

TEST_F(ButtonScreenTest, WithoutAPictureTheTestEndsWithMinusThree) {
    auto screen = show(Value::dictionary({}), "DigitalCrown", {});
    advance(seconds(1));
    EXPECT_TRUE(test->isFinished());
    EXPECT_EQ(test->testResult()->testStatus(), -3);
    EXPECT_TRUE(capture->contains("Invalid image asset specified for Button/Switch Input Test", kDALogError));
    EXPECT_EQ(visible(), rootScreen);
}

TEST_F(ButtonScreenTest, ACancelOnlyCleansUp) {
    auto screen = show(Value::dictionary({{"listenForInputTimeout", Value(int64_t(5))}}));
    test->cancel();
    advance(seconds(6));
    EXPECT_EQ(test->testResult()->testStatus(), -900);
    EXPECT_EQ(test->testResult()->data(), Value::dictionary({}));
    EXPECT_FALSE(screen->registeredWithMonitor());
    EXPECT_FALSE(screen->timeoutTimer());
    EXPECT_EQ(test->finishedReports, 1);
}

// ---- the crown screen ---------------------------------------------------------------------------

Value directions(std::initializer_list<const char*> list) {
    std::vector<Value> v;
    for (const char* d : list) v.emplace_back(d);
    return Value::array(std::move(v));
}

class CrownScreenTest : public BaseScreensTest {
protected:
    void SetUp() override {
        BaseScreensTest::SetUp();
        addCrownSensor();
    }
    // The screen as the crown test makes and presents it; null when it could not be built.
    std::shared_ptr<DADigitalCrownViewController> show(Value parameters, Value specifications) {
        test = makeTest(std::move(parameters), std::move(specifications));
        auto screen = DADigitalCrownViewController::initWithTest(test, true);
        present(test, screen);
        return screen;
    }
    static Value specs(int64_t steps = 10) { return Value::dictionary({{"fullRotationStepCount", Value(steps)}}); }
    // The crown moved by steps, as its HID service reports it to the monitor.
    void turn(double steps) {
        kestros::device::injectHIDEvent(crownService(), kestros::device::crownScrollEvent(steps, 0));
        drain();
    }
    static kestros::device::HIDServicePtr crownService() {
        for (const auto& s : kestros::device::hidServices())
            if (s->primaryUsagePage() == kestros::device::kHIDPageVendorVesmo && s->primaryUsage() == 1) return s;
        return nullptr;
    }
    // One full turn in the right way for the current direction, then the check mark and the pause.
    void completeTurn(const std::shared_ptr<DADigitalCrownViewController>& screen) {
        const uint32_t s = screen->currentDigitalCrownRotateState();
        turn(s == 0 || s == 2 ? 10 : -10);
        advance(seconds(2));
    }
    Value data() const { return test->testResult()->data(); }
    std::shared_ptr<CountingTest> test;
};

TEST_F(CrownScreenTest, UpAndDownTwiceGiveTwoDirectionsOfTwoTurnsInOrder) {
    clock().setWall(int64_t(1'700'000'000'000'000'000));
    auto screen = show(Value::dictionary({{"direction", directions({"Up", "Down"})}, {"totalRotations", Value(int64_t(2))},
                                          {"hapticFeedback", Value(true)}}),
                       specs());
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->currentDigitalCrownRotateState(), 2u);
    EXPECT_FALSE(screen->fillRingCounterClockwise());
    EXPECT_EQ(screen->backlightAssertion()->reason(), "Handros Diagnostics: Crown Test Running");
    // Part of a turn fills the ring part of the way.
    turn(4);
    EXPECT_DOUBLE_EQ(screen->ringView()->percentageFull(), 0.4);
    turn(6);
    advance(seconds(2));
    completeTurn(screen);
    EXPECT_EQ(screen->currentDigitalCrownRotateState(), 3u);
    EXPECT_TRUE(screen->fillRingCounterClockwise());
    completeTurn(screen);
    completeTurn(screen);
    advance(seconds(2));
    ASSERT_TRUE(test->isFinished());
    EXPECT_EQ(test->finishedReports, 1);
    EXPECT_EQ(test->testResult()->testStatus(), 0);
    EXPECT_EQ(data().getBool("inverted"), false);
    const Value d = data()["directions"];
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0].getString("direction"), "Up");
    EXPECT_EQ(d[1].getString("direction"), "Down");
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(d[i].getString("didCompleteSuccessfully"), "true");
        ASSERT_EQ(d[i]["rotations"].size(), 2u);
        const Value t = d[i]["rotations"][0];
        EXPECT_TRUE(t["rotationStarted"].isNumber());
        EXPECT_TRUE(t["rotationEnded"].isNumber());
        EXPECT_GE(t["ticks"].size(), 1u);
    }
    EXPECT_EQ(d[0]["rotations"][0]["ticks"].size(), 2u);
    // The first movement came a second after the start (the presentation).
    EXPECT_EQ(d[0]["rotations"][0]["ticks"][0], Value::integer(uint64_t(1'700'000'001'000)));
    // Each completed turn sounds once.
    EXPECT_EQ(soundsStarted(), (std::vector<uint32_t>{1457, 1457, 1457, 1457}));
    EXPECT_EQ(visible(), rootScreen);
}

TEST_F(CrownScreenTest, AStalledTurnIsMissedAndTheTestEndsWithOne) {
    auto screen = show(Value::dictionary({{"direction", directions({"Up"})}, {"partialInputTimeout", Value(int64_t(3))}}),
                       specs());
    turn(4);
    // The wrong way counts nothing but keeps the turn alive.
    turn(-2);
    advance(seconds(5));
    advance(seconds(2));
    ASSERT_TRUE(test->isFinished());
    EXPECT_EQ(test->testResult()->testStatus(), 1);
    const Value d = data()["directions"][0];
    EXPECT_EQ(d.getString("didCompleteSuccessfully"), "false");
    const Value t = d["rotations"][0];
    EXPECT_TRUE(t["rotationStarted"].isNumber());
    EXPECT_TRUE(t["rotationEnded"].isNull());
    EXPECT_EQ(t["ticks"].size(), 1u);
    EXPECT_TRUE(soundsStarted().empty());  // no haptic feedback asked for
}

TEST_F(CrownScreenTest, TheWrongWaySoundsWithHapticFeedbackAndABigTurnCompletesAtOnce) {
    auto screen = show(Value::dictionary({{"direction", directions({"Down"})}, {"hapticFeedback", Value(true)}}), specs());
    EXPECT_EQ(screen->currentDigitalCrownRotateState(), 3u);
    turn(3);
    EXPECT_EQ(soundsStarted(), std::vector<uint32_t>{1409});
    EXPECT_EQ(screen->totalDigitalCrownSteps(), 0);
    turn(-25.7);
    EXPECT_EQ(screen->totalDigitalCrownSteps(), 25);
    // More movement before the next turn joins this one without completing it again.
    turn(-5);
    advance(seconds(3));
    EXPECT_TRUE(test->isFinished());
    EXPECT_EQ(test->testResult()->testStatus(), 0);
    EXPECT_EQ(data()["directions"][0]["rotations"][0]["ticks"].size(), 2u);
    EXPECT_EQ(soundsStarted(), (std::vector<uint32_t>{1409, 1457}));
}

TEST_F(CrownScreenTest, ATurnOfTheCrownAsTheToolInjectsItCompletesATurn) {
    auto screen = show(Value::dictionary({{"direction", directions({"Up"})}}), specs(36));
    // Half a revolution: half the ring.
    ASSERT_TRUE(kestros::device::injectCrownScroll(0.5));
    drain();
    EXPECT_EQ(screen->totalDigitalCrownSteps(), 18);
    // The raw rotation report of the same service is no scroll event: it counts nothing.
    ASSERT_TRUE(kestros::device::injectCrownRotation(0.5));
    drain();
    EXPECT_EQ(screen->totalDigitalCrownSteps(), 18);
    ASSERT_TRUE(kestros::device::injectCrownScroll(0.5));
    advance(seconds(3));
    EXPECT_TRUE(test->isFinished());
    EXPECT_EQ(test->testResult()->testStatus(), 0);
}

TEST_F(CrownScreenTest, NoInputAsksToRetryOrContinue) {
    auto screen = show(Value::dictionary({{"direction", directions({"Up"})}, {"totalRotations", Value(int64_t(2))},
                                          {"noInputTimeout", Value(int64_t(4))}}),
                       specs());
    advance(seconds(5));
    auto sheet = std::dynamic_pointer_cast<DAAlertSheetController>(screen->presentedViewController());
    ASSERT_TRUE(sheet);
    // Retry: the same turn again, nothing recorded.
    sheet->selectItemAtIndex(0);
    advance(seconds(1));
    EXPECT_FALSE(screen->presentedViewController());
    completeTurn(screen);
    advance(seconds(5));
    sheet = std::dynamic_pointer_cast<DAAlertSheetController>(screen->presentedViewController());
    ASSERT_TRUE(sheet);
    // Continue: the turn is recorded as missed.
    sheet->selectItemAtIndex(1);
    advance(seconds(2));
    ASSERT_TRUE(test->isFinished());
    EXPECT_EQ(test->testResult()->testStatus(), 1);
    const Value rotations = data()["directions"][0]["rotations"];
    ASSERT_EQ(rotations.size(), 2u);
    EXPECT_TRUE(rotations[0]["rotationEnded"].isNumber());
    EXPECT_TRUE(rotations[1]["rotationStarted"].isNull());
}

// The wearer's orientation setting as the shell keeps it, and the shell's notice that it turned
// the interface.
void setWornInverted(bool inverted) {
    kestros::prefs::UserDefaults domain(kestros::wlx::WLXUIPeltoDomain);
    domain.setBool(inverted, kestros::wlx::WLXUIInvertUIKey);
    domain.synchronize();
    kestros::notify::notify_post(kestros::wlx::kWLXUIInvertUIChangedKernixNotification);
}

TEST_F(CrownScreenTest, TheWearersInvertedSettingGivesStateZeroAndInvertedTrue) {
    setWornInverted(true);
    auto screen = show(Value::dictionary({{"direction", directions({"Up"})}}), specs());
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->currentDigitalCrownRotateState(), 0u);
    completeTurn(screen);
    advance(seconds(2));
    ASSERT_TRUE(test->isFinished());
    EXPECT_EQ(test->testResult()->testStatus(), 0);
    EXPECT_EQ(data().getBool("inverted"), true);
}

TEST_F(CrownScreenTest, TurningTheWristOverEndsWithMinusEleven) {
    setWornInverted(true);
    auto screen = show(Value::dictionary({{"direction", directions({"Up", "Down"})}}), specs());
    EXPECT_EQ(screen->currentDigitalCrownRotateState(), 0u);
    EXPECT_TRUE(screen->fillRingCounterClockwise());
    completeTurn(screen);
    // The wearer turns the interface back in the settings; the shell stores it and says so.
    setWornInverted(false);
    drain();
    EXPECT_FALSE(kestros::wlx::WLXSDeviceOrientation::sharedDeviceOrientation().isInverted());
    turn(-3);
    advance(seconds(2));
    ASSERT_TRUE(test->isFinished());
    EXPECT_EQ(test->testResult()->testStatus(), -11);
    EXPECT_EQ(data().getBool("inverted"), true);
    EXPECT_EQ(data()["directions"].size(), 1u);
}

TEST_F(CrownScreenTest, AnInvalidDirectionEndsWithMinusNineWhenItsTurnComes) {
    auto screen = show(Value::dictionary({{"direction", directions({"Up", "Sideways"})}}), specs());
    completeTurn(screen);
    advance(seconds(2));
    ASSERT_TRUE(test->isFinished());
    EXPECT_EQ(test->testResult()->testStatus(), -9);
    EXPECT_TRUE(capture->contains("Invalid direction specified", kDALogError));
    EXPECT_EQ(data()["directions"].size(), 1u);
}

TEST_F(CrownScreenTest, ScreensThatCannotBeBuiltEndTheirTestOnceAndAtOnce) {
    struct Case {
        const char* name;
        Value parameters;
        Value specifications;
        bool sensor;
        int64_t status;
        const char* log;
    } cases[] = {
        {"no fullRotationStepCount", Value::dictionary({{"direction", directions({"Up"})}}), Value::dictionary({}), true,
         -3, "[ERROR] - crown Rotation Performance Test: Predicate/Specifications not found."},
        {"fullRotationStepCount 0", Value::dictionary({{"direction", directions({"Up"})}}), specs(0), true, -3,
         "Predicate/Specifications not found."},
        {"no direction", Value::dictionary({}), specs(), true, -2, "Predicate/Specifications not found."},
        {"no crown sensor", Value::dictionary({{"direction", directions({"Up"})}}), specs(), false, -10000,
         "Device does not contain digital crown."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kestros::device::hid::simulator::reset();
        if (c.sensor) addCrownSensor();
        capture->clear();
        auto t = makeTest(c.parameters, c.specifications);
        auto screen = DADigitalCrownViewController::initWithTest(t, true);
        EXPECT_FALSE(screen);
        // Set at once, before the operation hears there is no screen.
        EXPECT_EQ(t->testResult()->testStatus(), c.status);
        EXPECT_EQ(t->testResult()->data(), Value::dictionary({}));
        EXPECT_TRUE(t->finishRequested());
        t->presentViewController(nullptr);
        advance(seconds(2));
        EXPECT_EQ(t->finishedReports, 1);
        EXPECT_TRUE(capture->contains(c.log, kDALogError));
        EXPECT_FALSE(DAHIDEventMonitor::sharedInstance().isMonitoring());
        EXPECT_EQ(visible(), rootScreen);
    }
}

TEST_F(CrownScreenTest, AMonitorThatDoesNotStartEndsWithMinusTen) {
    class Other : public DAHIDEventMonitorDelegate {
    public:
        void handleHIDEvent(const Value&) override {}
    };
    auto other = std::make_shared<Other>();
    auto& monitor = DAHIDEventMonitor::sharedInstance();
    monitor.setDelegate(other);
    ASSERT_TRUE(monitor.startMonitoringWithHIDEvents({DAHIDEventAccelerometer}));
    auto t = makeTest(Value::dictionary({{"direction", directions({"Up"})}}), specs());
    EXPECT_FALSE(DADigitalCrownViewController::initWithTest(t, true));
    EXPECT_EQ(t->testResult()->testStatus(), -10);
    EXPECT_TRUE(capture->contains("[ERROR] - Unable to find HID Client", kDALogError));
    // The other client's monitor is left as it was.
    EXPECT_EQ(monitor.delegate().get(), other.get());
}

TEST_F(CrownScreenTest, ACancelStopsEverythingAndLateMovementsDoNothing) {
    auto screen = show(Value::dictionary({{"direction", directions({"Up"})}}), specs());
    ASSERT_TRUE(screen);
    EXPECT_TRUE(DAHIDEventMonitor::sharedInstance().isMonitoring());
    screen->handleHIDEvent(kestros::device::crownScrollEvent(10, 0));
    test->cancel();
    advance(seconds(5));
    EXPECT_FALSE(DAHIDEventMonitor::sharedInstance().isMonitoring());
    EXPECT_FALSE(screen->timeoutTimer());
    EXPECT_FALSE(screen->backlightAssertion());
    EXPECT_EQ(test->testResult()->testStatus(), -900);
    EXPECT_EQ(test->finishedReports, 1);
}

TEST_F(CrownScreenTest, MovementsWhileTheNoInputSheetIsUpDoNotCount) {
    auto screen = show(Value::dictionary({{"direction", directions({"Up"})}, {"noInputTimeout", Value(int64_t(1))}}),
                       specs());
    advance(seconds(3));
    auto sheet = std::dynamic_pointer_cast<DAAlertSheetController>(screen->presentedViewController());
    ASSERT_TRUE(sheet);
    // A full turn behind the sheet closes no turn.
    turn(10);
    advance(seconds(2));
    EXPECT_EQ(screen->totalDigitalCrownSteps(), 0);
    EXPECT_FALSE(test->isFinished());
    ASSERT_EQ(screen->presentedViewController(), sheet);
    sheet->selectItemAtIndex(1);
    advance(seconds(2));
    ASSERT_TRUE(test->isFinished());
    EXPECT_EQ(test->testResult()->testStatus(), 1);
    const Value d = data()["directions"];
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].getString("didCompleteSuccessfully"), "false");
    ASSERT_EQ(d[0]["rotations"].size(), 1u);
    EXPECT_TRUE(d[0]["rotations"][0]["rotationStarted"].isNull());
    EXPECT_TRUE(d[0]["rotations"][0]["rotationEnded"].isNull());
}

TEST_F(CrownScreenTest, LateTimeOutsDuringTheCheckMarkChangeNothing) {
    // A partial-input time-out of 0 comes due at once after every movement, also after the one
    // that completed the turn and one more while the check mark plays.
    auto screen = show(Value::dictionary({{"direction", directions({"Up"})}, {"partialInputTimeout", Value(int64_t(0))}}),
                       specs());
    turn(10);
    turn(1);
    advance(seconds(3));
    ASSERT_TRUE(test->isFinished());
    EXPECT_EQ(test->testResult()->testStatus(), 0);
    const Value d = data()["directions"][0];
    EXPECT_EQ(d.getString("didCompleteSuccessfully"), "true");
    EXPECT_EQ(d["rotations"].size(), 1u);
    EXPECT_EQ(test->finishedReports, 1);
}

TEST_F(CrownScreenTest, MovementsDuringAStalledTurnsCheckMarkChangeNothing) {
    auto screen = show(Value::dictionary({{"direction", directions({"Up", "Down"})}, {"partialInputTimeout", Value(int64_t(1))}}),
                       specs());
    turn(5);
    advance(milliseconds(1100));
    // The stall closed the Up turn; these land while its check mark plays.
    turn(5);
    advance(seconds(3));
    // The Down turn is still needed.
    ASSERT_FALSE(test->isFinished());
    turn(-10);
    advance(seconds(3));
    ASSERT_TRUE(test->isFinished());
    EXPECT_EQ(data()["directions"].size(), 2u);
    const Value d = data()["directions"][0];
    EXPECT_EQ(d.getString("didCompleteSuccessfully"), "false");
    ASSERT_EQ(d["rotations"].size(), 1u);
    EXPECT_TRUE(d["rotations"][0]["rotationEnded"].isNull());
}

TEST_F(CrownScreenTest, ACallInTheLastSecondLeavesTheMeasuredResult) {
    auto screen = show(Value::dictionary({{"direction", directions({"Up"})}}), specs());
    turn(10);
    for (int i = 0; i < 40 && !screen->isEnding(); ++i) advance(milliseconds(100));
    ASSERT_TRUE(screen->isEnding());
    ASSERT_FALSE(test->isFinished());
    // The screen has ended its test and waits a second for the check mark to be seen.
    DWXCallCenterClient::handleCurrentCalls(callList({{"late-call", kDWXCallCenterCallStateIncoming}}));
    advance(seconds(2));
    ASSERT_TRUE(test->isFinished());
    EXPECT_EQ(test->testResult()->testStatus(), 0);
    EXPECT_EQ(data()["directions"].size(), 1u);
    EXPECT_EQ(test->finishedReports, 1);
    EXPECT_EQ(visible(), rootScreen);
}

TEST(ArrowView, UpAndDownArrowsAndHiding) {
    auto arrow = DAArrowView::create({0, 0, 20, 30}, 0.8);
    arrow->presentUpArrow();
    const auto& elements = arrow->arrowPath().elements();
    ASSERT_EQ(elements.size(), 5u);
    EXPECT_DOUBLE_EQ(elements[4].points[0].y, 24);  // (10, 30) x 0.8
    EXPECT_DOUBLE_EQ(arrow->arrow()->lineWidth(), 5);
    EXPECT_DOUBLE_EQ(arrow->arrow()->strokeEnd(), 1);
    arrow->hideArrow();
    EXPECT_TRUE(arrow->arrowPath().isEmpty());
    EXPECT_DOUBLE_EQ(arrow->arrow()->strokeEnd(), 0);
    arrow->presentDownArrow();
    EXPECT_DOUBLE_EQ(arrow->arrowPath().elements()[0].points[0].y, 16);  // (0, 20) x 0.8
}

// ---- pictures -----------------------------------------------------------------------------------

// Not one colour all over.
bool hasContent(const ui::Surface& s) {
    if (s.pixels.empty()) return false;
    for (uint32_t p : s.pixels)
        if (p != s.pixels.front()) return true;
    return false;
}

TEST_F(CrownScreenTest, ThePicturesOfTheButtonAndCrownScreens) {
    const fs::path folder = std::getenv("DIAGNOSTICS_SCREENS_PNG_DIR") ? fs::path(std::getenv("DIAGNOSTICS_SCREENS_PNG_DIR"))
                                                                        : root() / "pictures";
    fs::create_directories(folder);
    // The button screen's instruction picture.
    ui::Surface picture = ui::Surface::make(64, 64, 0xFF202020u);
    for (int y = 16; y < 48; ++y)
        for (int x = 16; x < 48; ++x) picture.pixels[size_t(y * 64 + x)] = 0xFF30A0F0u;
    const fs::path instruction = root() / "press-crown.png";
    ASSERT_TRUE(ui::writePNG(picture, instruction).ok());

    auto buttonTest = makeTest(Value::dictionary({}), Value::dictionary({}),
                               Value::dictionary({{"identifier", Value("DigitalCrown")}}));
    auto button = std::make_shared<DAButtonViewController>(buttonTest, true, std::vector<std::string>{instruction.string()});
    present(buttonTest, button);
    auto shot = ui::renderView(*button->view());
    ASSERT_TRUE(shot.ok());
    EXPECT_TRUE(hasContent(*shot));
    EXPECT_TRUE(ui::writePNG(*shot, folder / "button-screen.png").ok());
    buttonTest->cancel();
    advance(seconds(1));

    auto crown = show(Value::dictionary({{"direction", directions({"Up"})}}), specs());
    ASSERT_TRUE(crown);
    turn(4);
    crown->view()->layoutIfNeeded();
    auto ring = ui::renderView(*crown->view());
    ASSERT_TRUE(ring.ok());
    EXPECT_TRUE(hasContent(*ring));
    EXPECT_TRUE(ui::writePNG(*ring, folder / "crown-screen.png").ok());
    test->cancel();
    advance(seconds(1));
}

}  // namespace
}  // namespace diagnostics
