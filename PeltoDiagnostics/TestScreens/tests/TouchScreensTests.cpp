// The unexpected-touch and touch-response screens: parameters, areas in pixels, the progress
// clock, power loss, region time-outs, single endings and what the wearer sees.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <filesystem>
#include <fstream>

#include "PeltoDiagnostics/Support/DALocalizedString.h"
#include "PeltoDiagnostics/Support/DALog.h"
#include "PeltoDiagnostics/TestFramework/DAAlertSheetController.h"
#include "PeltoDiagnostics/TestFramework/DATestViewOperation.h"
#include "PeltoDiagnostics/TestScreens/DATouchResponseViewController.h"
#include "PeltoDiagnostics/TestScreens/DAUnexpectedTouchViewController.h"
#include "PeltoDiagnostics/Views/MRNProgressIndicatorView.h"
#include "PeltoDiagnostics/Views/UIColorHexColor.h"
#include "kestros/wlx/WLXSBacklightAssertion.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/device/PowerSource.h"
#include "kestros/device/Registry.h"
#include "kestros/dwx/DWXCallCenterClient.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Files.h"
#include "kestros/runloop/Mode.h"
#include "kestros/runloop/RunLoop.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/ui/Renderer.h"
#include "kestros/ui/Screen.h"
#include "kestros/ui/Window.h"

#include "ScreenTestSupport.h"

namespace diagnostics {
namespace {

using screentests::screenshotFolder;
using kestros::plist::Value;
namespace fs = std::filesystem;
namespace ui = kestros::ui;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Fixture for both screens. Touch coordinates in the tests are points while areas in the
// parameters are pixels, so at scale 2 an area of 20/40/100/60 pixels becomes 10/20/50/30 points,
// and a touch at {20, 30} lands inside it.
class TouchScreensTest : public kestros::testing::DeviceTest {
protected:
    // The resource folders must be set before a screen is made, since its texts and its ring come
    // from them. The log capture goes in last and holds what the screens log during the test.
    void SetUp() override {
        DeviceTest::SetUp();
        // No call services daemon here: the full-screen screens' call watch stays in the process.
        ::DWXCallCenterClient::setDaemonConnectionEnabled(false);
        DASetAppBundlePathForTesting(fs::path(PELTODIAGNOSTICS_RESOURCES_DIR));
        MRNProgressIndicatorView::setResourceFolderForTesting(PELTODIAGNOSTICS_RESOURCES_DIR);
        capture_ = DALogCapture::install();
    }
    // Lets go of the window, and with it the window's hold on the screen, while the resource paths
    // and device answers still stand. The overrides are process-wide, so each one is taken back
    // here or the next test would start with it.
    void TearDown() override {
        capture_.reset();
        window_.reset();
        DASetAppBundlePathForTesting(std::nullopt);
        MRNProgressIndicatorView::setResourceFolderForTesting(std::nullopt);
        // Drops answers planted with setAnswerForTests, such as the missing power answer, which
        // would otherwise make later tests see a device without power.
        kestros::device::clearAnswersForTests();
        ::DWXCallCenterClient::resetForTests();
        DeviceTest::TearDown();
    }
    // Builds an operation as the screens expect to receive it. The predicates have to be set
    // before the result, because the result is made from them. Specifications and predicates are
    // empty dictionaries, so parameters alone steer the screen.
    static std::shared_ptr<DATestViewOperation> makeTest(int64_t testId, Value parameters) {
        auto test = std::make_shared<DATestViewOperation>();
        test->setParameters(std::move(parameters));
        test->setSpecifications(Value::dictionary({}));
        test->setPredicates(Value::dictionary({}));
        test->setTestResult(DATestResult::resultsWithPredicates(test->predicates(), testId));
        return test;
    }
    // The screen in a window of its own, as the wearer sees it.
    void show(const std::shared_ptr<DATestViewController>& screen) {
        window_ = ui::Window::create();
        window_->setRootViewController(screen);
        window_->makeKeyAndVisible();
        // Runs the work queued by the window's appearance, so that a test can touch and inspect
        // the screen straight after show().
        drain();
    }
    // Lets d pass on the main run loop, where the screens' timers run, with the queues' work (the
    // delayed endings among it) done on the way.
    void pass(kestros::time::Duration d) {
        // The run loop fires the timers due within d, and the drain then does the work those
        // timers queued. Tests split a wait at the exact millisecond, such as 499 ms and then 1
        // ms, so d has to pass exactly.
        kestros::runloop::RunLoop::main()->runInMode(kestros::runloop::kDefaultMode, d);
        drain();
    }
    void setPower(bool connected, bool charging) {
        // The battery component's answers follow the registry's power source, as the charger's.
        auto& registry = kestros::device::Registry::shared();
        // Writes the change where the system would, into the registry's power source, so that the
        // screens hear of it through their own battery observation and not through a direct call.
        registry.updateProperties(registry.firstMatch(kestros::device::kPowerSourceClass),
                                  Value::dictionary({{"ExternalConnected", Value(connected)},
                                                     {"IsCharging", Value(charging)},
                                                     {"FullyCharged", Value(false)}}));
        // Delivers the power notice before returning. Callers check for the ending on the very
        // next line, without letting time pass.
        drain();
    }
    // Puts a table where the downloaded strings are looked up. The folder may not exist yet in a
    // fresh test root, hence create_directories.
    void writeServerStrings(Value table) {
        const auto path = DADownloadedStringsTablePath();
        fs::create_directories(path.parent_path());
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the table is reset and read again.
        std::ofstream(path) << kestros::plist::encodeXml(table).value();
        // Without this reset, a table loaded by an earlier lookup would stay in use and the new
        // file would go unnoticed.
        DAResetStringsTableForTesting();
    }
    // Pixels of the screen's view as drawn: how many differ from the top-left one.
    static size_t pixelsUnlike(const ui::Surface& s, uint32_t pixel) {
        size_t n = 0;
        // The comparison binds tighter than +=, so each pixel adds 1 when it differs and 0 when it
        // is equal.
        for (uint32_t p : s.pixels) n += p != pixel;
        return n;
    }

    std::shared_ptr<DALogCapture> capture_;
    ui::WindowPtr window_;
};

// One area of 20/40/100/60 pixels, as the server names them.
Value oneArea() {
    // In points at scale 2 this covers x 10 to 60 and y 20 to 50. The tests rely on {20, 30} lying
    // inside it and {140, 180} outside.
    return Value::dictionary({{"area", Value::dictionary({{"xPos", Value(int64_t(20))},
                                                          {"yPos", Value(int64_t(40))},
                                                          {"width", Value(int64_t(100))},
                                                          {"height", Value(int64_t(60))}})}});
}

// A complete set that asks for no power, so the screen starts on an unplugged device. Tests that
// need power add connectedToPowerRequired through withEntry.
Value unexpectedParameters(int64_t minutes, Value map = oneArea()) {
    return Value::dictionary({{"touchMap", std::move(map)},
                              {"fadeColor", Value("333333")},
                              {"touchColor", Value("FF0000")},
                              {"minutesToRun", Value(minutes)}});
}

// Gives back a changed copy, as dict is taken by value, so one good set can serve a whole table of
// cases. The new entry goes to the end, whatever place the old one had.
Value withEntry(Value dict, const std::string& key, Value v) {
    std::vector<kestros::plist::Entry> entries(dict.entries().begin(), dict.entries().end());
    // The old entry goes first in both cases: for a removal this is the whole job, for a
    // replacement it prevents the same key appearing twice.
    std::erase_if(entries, [&](const kestros::plist::Entry& e) { return e.first == key; });
    // A null value means "leave the key out", which is how the tables below express a missing
    // parameter.
    if (!v.isNull()) entries.emplace_back(key, std::move(v));
    return Value::dictionary(std::move(entries));
}

// The format can come from a server, so it is checked before a number is put in. Accepted are d, i
// and u with no length, l or ll, with modest flags and widths; "%%" is plain text and does not
// count as a conversion. Two conversions, other types, positional or starred arguments and a lone
// percent sign are all refused.
TEST(TouchFormatTest, OnlyAFormatWithExactlyOneIntegerConversionIsFilledIn) {
    const struct {
        const char* format;
        // nullopt stands for a refused format, as opposed to a format that yields some text.
        std::optional<std::string> text;
    } cases[] = {
        {"%d minutes remaining", "7 minutes remaining"},
        {"Noch %i Min.", "Noch 7 Min."},
        {"%ld min", "7 min"},
        {"%lld min", "7 min"},
        {"%lu min", "7 min"},
        {"%u", "7"},
        {"%03d left", "007 left"},
        {"%-3d|", "7  |"},
        {"100%% in %d", "100% in 7"},
        {"no number", std::nullopt},
        {"MINUTES_REMAINING", std::nullopt},
        {"%d of %d", std::nullopt},
        {"%@ minutes", std::nullopt},
        {"%s minutes", std::nullopt},
        {"%n", std::nullopt},
        {"%x", std::nullopt},
        {"%f", std::nullopt},
        {"%1$d", std::nullopt},
        {"%*d", std::nullopt},
        {"%999999d", std::nullopt},
        {"%lld %", std::nullopt},
        {"ends in %", std::nullopt},
        {"%hd", std::nullopt},
        {"%%", std::nullopt},
    };
    for (const auto& c : cases) {
        // Names the format in a failure message, since every case fails on the same line.
        SCOPED_TRACE(c.format);
        EXPECT_EQ(DAFormatWithOneInteger(c.format, 7), c.text);
    }
    // This has exactly one valid conversion and is still refused, because of its length. The test
    // fixes no exact limit, just that 602 characters are too many.
    EXPECT_EQ(DAFormatWithOneInteger(std::string(600, 'a') + "%d", 7), std::nullopt);
}

// Two keys are in play: MINUTE_REMAINING for one minute and MINUTES_REMAINING for more. Each is
// checked by itself, so a bad singular does not spoil a good plural.
TEST_F(TouchScreensTest, TheRemainingTimeUsesTheServersFormatOnlyWhenItChecks) {
    // No server table: the app's own texts.
    const std::string own5 = DAMinutesRemainingText(5), own1 = DAMinutesRemainingText(1);
    // Just the number is looked for, because the wording belongs to the resource files and may
    // change with the language.
    EXPECT_NE(own5.find('5'), std::string::npos);
    EXPECT_NE(own1.find('1'), std::string::npos);
    EXPECT_EQ(own1.find('%'), std::string::npos);
    // The plural is well formed. The singular would make a printf read a string and write through
    // a pointer that nobody passed, so it has to be turned down before any formatting.
    writeServerStrings(Value::dictionary({{"MINUTES_REMAINING", Value("noch %d Minuten")},
                                          {"MINUTE_REMAINING", Value("%s %n")}}));
    EXPECT_EQ(DAMinutesRemainingText(5), "noch 5 Minuten");
    EXPECT_EQ(DAMinutesRemainingText(1), own1) << "a format that does not check is never used";

    // The fallback is the app's own table, not a text built in.
    const fs::path bundle = root() / "OwnBundle";
    // A minimal bundle with its own singular text. The server table with the bad singular is still
    // in place, so the lookup has to refuse that one first and then reach this file.
    fs::create_directories(bundle / "en.lproj");
    fs::copy_file(fs::path(PELTODIAGNOSTICS_RESOURCES_DIR) / "Info.plist", bundle / "Info.plist");
    std::ofstream(bundle / "en.lproj" / "Localizable.strings") << "\"MINUTE_REMAINING\" = \"%d min (app)\";\n";
    DASetAppBundlePathForTesting(bundle);
    EXPECT_EQ(DAMinutesRemainingText(1), "1 min (app)");
    DASetAppBundlePathForTesting(fs::path(PELTODIAGNOSTICS_RESOURCES_DIR));
}

// The frames come back in points, in the order of the entries that survive. One bad entry costs
// that entry alone, not the whole map.
TEST_F(TouchScreensTest, TouchMapEntriesThatAreNoAreasAreDroppedAndLogged) {
    // Entries b, c, d and f each have one fault: not a dictionary, a negative width, a position
    // far beyond any integer, and no height.
    Value map = Value::dictionary({
        {"a", Value::dictionary({{"xPos", Value(20)}, {"yPos", Value(40)}, {"width", Value(100)}, {"height", Value(60)}})},
        {"b", Value("not an area")},
        {"c", Value::dictionary({{"xPos", Value(1)}, {"yPos", Value(1)}, {"width", Value(-4)}, {"height", Value(1)}})},
        {"d", Value::dictionary({{"xPos", Value(1e300)}, {"yPos", Value(1)}, {"width", Value(1)}, {"height", Value(1)}})},
        {"e", Value::dictionary({{"xPos", Value(3.9)}, {"yPos", Value(5)}, {"width", Value(8)}, {"height", Value(2)}})},
        {"f", Value::dictionary({{"xPos", Value(1)}, {"yPos", Value(1)}, {"width", Value(1)}})},
    });
    // Entry a is simply halved. In entry e the fraction is cut off before the division by the
    // scale: 3.9 becomes 3 pixels, then 1.5 points, and 5/8/2 become 2.5, 4 and 1.
    EXPECT_EQ(DATouchMapFrames(map, 2), (std::vector<ui::Rect>{{10, 20, 50, 30}, {1.5, 2.5, 4, 1}}));
    EXPECT_TRUE(capture_->contains("[ERROR] - Touch map: area \"b\" dropped: not xPos, yPos, width and height in pixels.",
                                   kDALogError));
}

TEST_F(TouchScreensTest, UnexpectedTouchEndsAtOnceWithoutItsParametersOrPower) {
    // The base set is valid, so each case below fails for its one change alone. The device is not
    // plugged in here, which the last two cases depend on.
    const Value good = unexpectedParameters(5);
    const struct {
        const char* what;
        Value parameters;
        int64_t status;
    } cases[] = {
        {"no touchMap", withEntry(good, "touchMap", Value()), -1},
        {"no fadeColor", withEntry(good, "fadeColor", Value()), -1},
        {"no touchColor", withEntry(good, "touchColor", Value()), -1},
        {"no minutesToRun", withEntry(good, "minutesToRun", Value()), -1},
        {"minutesToRun 0", withEntry(good, "minutesToRun", Value(int64_t(0))), -1},
        {"minutesToRun -3", withEntry(good, "minutesToRun", Value(int64_t(-3))), -1},
        {"power required, unplugged", withEntry(good, "connectedToPowerRequired", Value(true)), -2},
        {"power required as a text, unplugged", withEntry(good, "connectedToPowerRequired", Value("YES")), -2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto test = makeTest(3905, c.parameters);
        // A null screen is not enough for the caller: the operation must also be told to finish,
        // or it would wait for a screen that does not exist. Status -1 stands for bad parameters,
        // including a run time of zero or less, and -2 for missing power.
        EXPECT_EQ(DAUnexpectedTouchViewController::initWithTest(test, true), nullptr);
        EXPECT_TRUE(test->finishRequested());
        EXPECT_EQ(test->testResult()->testStatus(), c.status);
        EXPECT_EQ(test->testResult()->data(), Value::dictionary({}));
        drain();
    }
    EXPECT_TRUE(capture_->contains("[ERROR] - Unexpected Touch Test: Parameter not found.", kDALogError));
    // A refused start must not leave battery monitoring switched on behind it, even in the cases
    // that asked about power.
    EXPECT_FALSE(kestros::device::isBatteryMonitoringEnabled());
}

TEST_F(TouchScreensTest, UnexpectedTouchRecordsEachTouchWithItsAreaInPoints) {
    auto test = makeTest(3905, unexpectedParameters(1));
    auto screen = DAUnexpectedTouchViewController::initWithTest(test, true);
    ASSERT_NE(screen, nullptr);
    show(screen);
    ASSERT_EQ(screen->areaViews().size(), 1u);
    // 20/40/100/60 pixels divided by the scale of 2.
    EXPECT_EQ(screen->areaViews()[0]->frame(), (ui::Rect{10, 20, 50, 30}));
    EXPECT_EQ(screen->progressLabel()->text(), DAMinutesRemainingText(1));
    ASSERT_NE(screen->backlightAssertion(), nullptr);
    EXPECT_EQ(screen->backlightAssertion()->reason(), "Handros Diagnostics: Unexpected Touch Test Running");
    EXPECT_EQ(screen->backlightAssertion()->timeoutSeconds(), 60);

    // A tap with a movement on the area, a tap where no area lies, and a cancelled touch.
    window_->sendTouch(1, ui::TouchPhase::Began, {20, 30});
    // Flashed in the touch colour, fading to the fade colour.
    EXPECT_EQ(screen->areaViews()[0]->layer()->presentation().backgroundColor, ui::Color::rgb(1, 0, 0));
    // The view's own colour is already the end of the fade, while the presentation layer still
    // shows the start of it. Checking one of the two would miss a flash without a fade, or a fade
    // without a flash.
    EXPECT_EQ(screen->areaViews()[0]->backgroundColor(), colorWithHexValue("333333"));
    window_->sendTouch(1, ui::TouchPhase::Moved, {25, 35});
    window_->sendTouch(1, ui::TouchPhase::Ended, {25, 35});
    // Adds two events, a began and an ended, and hits no area.
    window_->tap({140, 180}, 2);
    window_->sendTouch(3, ui::TouchPhase::Began, {140, 180});
    window_->cancelAllTouches();
    // Three events from the first touch, two from the tap and one from the third touch. The cancel
    // itself adds no event, so that touch leaves just its began.
    EXPECT_EQ(screen->touchEvents(), (std::vector<std::string>{"touchesBegan", "touchesMoved", "touchesEnded",
                                                                "touchesBegan", "touchesEnded", "touchesBegan"}));

    // The clock runs out at 60 seconds and changes the label, but the operation is told to finish
    // half a second later, so both moments are checked.
    pass(seconds(60));
    EXPECT_EQ(screen->progressLabel()->text(), DALocalizedString("TEST_COMPLETED"));
    EXPECT_FALSE(test->finishRequested());
    pass(milliseconds(500));
    ASSERT_TRUE(test->finishRequested());
    // Status 1 means that touches were found; a run without any ends with 0.
    EXPECT_EQ(test->testResult()->testStatus(), 1);
    const Value data = test->testResult()->data();
    EXPECT_EQ(data.getDouble("displayResX"), ui::Screen::main().bounds().size.width);
    EXPECT_EQ(data.getDouble("displayResY"), ui::Screen::main().bounds().size.height);
    EXPECT_TRUE(data.contains("isCharging"));
    EXPECT_TRUE(data.contains("isPluggedIntoPower"));
    EXPECT_TRUE(data.getDictionary("temperatureData").has_value());
    // An absent key turns into an empty array, so the size check reports it. That check has to
    // stay an ASSERT, since the loop below reads six entries.
    const Value found = data.getArray("touchesFound").value_or(Value::array({}));
    ASSERT_EQ(found.size(), 6u);
    // A touch that hits no area is recorded with the frame of the whole display, which is what the
    // last three rows expect.
    const double w = ui::Screen::main().bounds().size.width, h = ui::Screen::main().bounds().size.height;
    const struct {
        double x, y, width, height;
    } frames[] = {{10, 20, 50, 30}, {10, 20, 50, 30}, {10, 20, 50, 30}, {0, 0, w, h}, {0, 0, w, h}, {0, 0, w, h}};
    for (size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        const Value& r = found[i];
        EXPECT_EQ(r.getDouble("xPos"), frames[i].x);
        EXPECT_EQ(r.getDouble("yPos"), frames[i].y);
        EXPECT_EQ(r.getDouble("width"), frames[i].width);
        EXPECT_EQ(r.getDouble("height"), frames[i].height);
        EXPECT_EQ(r.getString("touchEvent"), screen->touchEvents()[i]);
        // Timestamps are wall time in milliseconds. All touches were sent before any time passed,
        // and 60 s plus 500 ms have gone by since, hence now minus 60500 for each record.
        EXPECT_EQ(r.getUInt("timestamp"), uint64_t(kestros::time::wallSeconds() * 1000) - 60500);
    }
    // Nothing is held after the end; later touches are not reported.
    EXPECT_EQ(screen->progressTimer(), nullptr);
    EXPECT_EQ(screen->backlightAssertion(), nullptr);
    // Lands on the area, so it would add two records if the screen were still listening.
    window_->tap({20, 30});
    EXPECT_EQ(test->testResult()->data().getArray("touchesFound")->size(), 6u);
}

TEST_F(TouchScreensTest, ATouchOnTheRingIsRecordedWithTheRingsFrame) {
    // An empty map is a valid parameter, unlike a missing one: the screen starts without any
    // areas, so the ring is the one thing besides the background that this touch can hit.
    auto test = makeTest(3905, unexpectedParameters(1, Value::dictionary({})));
    auto screen = DAUnexpectedTouchViewController::initWithTest(test, true);
    ASSERT_NE(screen, nullptr);
    show(screen);
    // The ring gets its frame from layout. Read earlier, it could still be empty and the tap would
    // miss.
    screen->view()->layoutIfNeeded();
    const ui::Rect ring = screen->progressActivityView()->frame();
    ASSERT_GT(ring.size.width, 0);
    window_->tap({ring.origin.x + ring.size.width / 2, ring.origin.y + ring.size.height / 2});
    // One hit for the began and one for the ended of the same tap.
    ASSERT_EQ(screen->hitPixels().size(), 2u);
    EXPECT_EQ(screen->hitPixels()[0], screen->progressActivityView());
    pass(milliseconds(60500));
    ASSERT_TRUE(test->finishRequested());
    const Value record = test->testResult()->data()["touchesFound"][0];
    EXPECT_EQ(record.getDouble("xPos"), ring.origin.x);
    EXPECT_EQ(record.getDouble("width"), ring.size.width);
}

// The label shows the minutes left, rounded up: 5 minus the whole minutes gone. At 59 s none has
// gone, so 5; at 239 s three have, so 2; at 240 s four have, so 1, with the singular text.
TEST_F(TouchScreensTest, UnexpectedTouchCountsDownFiveMinutesAndEndsHalfASecondAfter) {
    // Three clearly different texts, so that the label reveals which key was used.
    writeServerStrings(Value::dictionary({{"MINUTES_REMAINING", Value("%d min left")},
                                          {"MINUTE_REMAINING", Value("%d min (last)")},
                                          {"TEST_COMPLETED", Value("Done")}}));
    auto test = makeTest(3905, unexpectedParameters(5));
    auto screen = DAUnexpectedTouchViewController::initWithTest(test, true);
    ASSERT_NE(screen, nullptr);
    show(screen);
    EXPECT_EQ(screen->progressLabel()->text(), "5 min left");
    const struct {
        int second;
        const char* label;
    } steps[] = {{1, "5 min left"},      {59, "5 min left"},      {60, "4 min left"}, {239, "2 min left"},
                 {240, "1 min (last)"}, {299, "1 min (last)"}, {300, "Done"}};
    int at = 0;
    for (const auto& s : steps) {
        SCOPED_TRACE(s.second);
        // The table holds times since the start while pass() takes a length, so each step waits
        // for the difference, for example 58 s from second 1 to second 59.
        pass(seconds(s.second - at));
        at = s.second;
        EXPECT_EQ(screen->secondsTicked(), s.second);
        EXPECT_EQ(screen->progressLabel()->text(), s.label);
    }
    EXPECT_EQ(screen->progressActivityView()->percentComplete(), 100);
    // Together with the next wait this pins the delay between the clock's end and the finish to
    // exactly 500 ms.
    pass(milliseconds(499));
    EXPECT_FALSE(test->finishRequested());
    pass(milliseconds(1));
    ASSERT_TRUE(test->finishRequested());
    // No touch came in, so the run passes, and the list is present but empty.
    EXPECT_EQ(test->testResult()->testStatus(), 0);
    EXPECT_EQ(test->testResult()->data().getArray("touchesFound"), Value::array({}));
}

TEST_F(TouchScreensTest, UnexpectedTouchReportsALossOfPowerOnceWithoutItsTouches) {
    // Power has to be there before the screen is made, or it would refuse to start with -2.
    setPower(true, true);
    auto test = makeTest(3905, withEntry(unexpectedParameters(5), "connectedToPowerRequired", Value(true)));
    auto screen = DAUnexpectedTouchViewController::initWithTest(test, true);
    ASSERT_NE(screen, nullptr);
    EXPECT_TRUE(screen->observingBattery());
    show(screen);
    // Gives the screen something to report, so that the empty data further down proves the touches
    // were left out.
    window_->tap({20, 30});
    pass(seconds(10));
    EXPECT_FALSE(test->finishRequested());

    setPower(false, false);
    // The loss of power finishes at once, without the half second that a normal ending waits.
    ASSERT_TRUE(test->finishRequested());
    EXPECT_EQ(test->testResult()->testStatus(), -2);
    EXPECT_EQ(test->testResult()->data(), Value::dictionary({}));
    EXPECT_FALSE(screen->observingBattery());
    EXPECT_FALSE(kestros::device::isBatteryMonitoringEnabled());
    // A second ending (the clock running out, another notice) changes nothing.
    setPower(true, true);
    setPower(false, false);
    screen->batteryStateChanged();
    // With the 10 s from before, this goes well past the five-minute run, so a clock still running
    // would have written its own result by now.
    pass(seconds(300));
    EXPECT_EQ(test->testResult()->testStatus(), -2);
    EXPECT_EQ(test->testResult()->data(), Value::dictionary({}));
}

TEST_F(TouchScreensTest, ACancelledScreenNeverWritesOverTheCancel) {
    auto test = makeTest(3905, unexpectedParameters(1));
    auto screen = DAUnexpectedTouchViewController::initWithTest(test, true);
    ASSERT_NE(screen, nullptr);
    show(screen);
    // This link is how the operation's cancel finds the screen. Without it the clean-up checked
    // below would not be triggered.
    test->setWeakViewController(screen);
    window_->tap({20, 30});
    // One second short of the end, so the clock is still running when the cancel arrives.
    pass(seconds(59));
    // Endings that come after the cancel but before its main-queue step reaches the screen.
    test->cancel();
    screen->endTest();
    screen->testFailedToExecuteWithStatusCode(-2);
    // The cancel sets -900 and empty data on the result itself, before the screen hears of it.
    // Neither a normal ending, which has a touch to report, nor a power failure may replace them.
    EXPECT_EQ(test->testResult()->testStatus(), -900);
    EXPECT_EQ(test->testResult()->data(), Value::dictionary({}));
    EXPECT_FALSE(test->finishRequested()) << "the operation finishes its cancel itself";
    // Now the cancel's main-queue step reaches the screen, which lets go of its timer and its
    // backlight assertion.
    drain();
    EXPECT_EQ(screen->progressTimer(), nullptr);
    EXPECT_EQ(screen->backlightAssertion(), nullptr);
    // Crosses the moment at 60.5 s when an uncancelled run would have finished.
    pass(seconds(2));
    EXPECT_TRUE(test->finishRequested());
    EXPECT_EQ(test->testResult()->testStatus(), -900);
    EXPECT_EQ(test->testResult()->data(), Value::dictionary({}));
}

// The smallest set with which the touch-response screen starts. The power requirement and
// noInputTimeout are optional and are added with withEntry where needed.
Value responseParameters(Value map, int64_t timeout) {
    return Value::dictionary({{"touchMap", std::move(map)}, {"blockColor", Value("00FF00")}, {"timeoutSeconds", Value(timeout)}});
}

// The second region starts at 2000 pixels, 1000 points, outside the display. No touch can reach
// it, so the test cannot complete by touch and has to end some other way. The regions keep the
// order written here, and index 0 is the reachable one.
Value twoRegionsOneOffTheDisplay() {
    return Value::dictionary({
        {"on", Value::dictionary({{"xPos", Value(20)}, {"yPos", Value(40)}, {"width", Value(100)}, {"height", Value(60)}})},
        {"off", Value::dictionary({{"xPos", Value(2000)}, {"yPos", Value(40)}, {"width", Value(100)}, {"height", Value(60)}})},
    });
}

TEST_F(TouchScreensTest, TouchResponseEndsAtOnceWithoutItsParametersOrPower) {
    const Value good = responseParameters(oneArea(), 5);
    // Besides the status, each case names the log line it expects, which tells a missing parameter
    // from missing power.
    const struct {
        const char* what;
        Value parameters;
        int64_t status;
        const char* log;
    } cases[] = {
        {"no touchMap", withEntry(good, "touchMap", Value()), -1, "[ERROR] - Touch Response Test: Parameter not found."},
        {"no blockColor", withEntry(good, "blockColor", Value()), -1, "[ERROR] - Touch Response Test: Parameter not found."},
        {"no timeoutSeconds", withEntry(good, "timeoutSeconds", Value()), -1,
         "[ERROR] - Touch Response Test: Parameter not found."},
        {"power required, unplugged", withEntry(good, "connectedToPowerRequired", Value(true)), -2,
         "[ERROR] - Touch Response Test: Device not connected to power."},
        {"power required as a text, unplugged", withEntry(good, "connectedToPowerRequired", Value("true")), -2,
         "[ERROR] - Touch Response Test: Device not connected to power."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto test = makeTest(3903, c.parameters);
        EXPECT_EQ(DATouchResponseViewController::initWithTest(test, true), nullptr);
        EXPECT_TRUE(test->finishRequested());
        EXPECT_EQ(test->testResult()->testStatus(), c.status);
        EXPECT_EQ(test->testResult()->data(), Value::dictionary({}));
        EXPECT_TRUE(capture_->contains(c.log, kDALogError));
        drain();
    }
}

// Follows a failing run from start to end: a wait for the first touch, a shorter time-out once
// regions are being touched, and a finish half a second after that.
TEST_F(TouchScreensTest, ARegionOffTheDisplayIsReportedMissedAfterTheTimeout) {
    auto test = makeTest(3903, responseParameters(twoRegionsOneOffTheDisplay(), 5));
    auto screen = DATouchResponseViewController::initWithTest(test, true);
    ASSERT_NE(screen, nullptr);
    show(screen);
    ASSERT_EQ(screen->touchRegions().size(), 2u);
    // Until the first touch the assertion lasts 30 s. After it the time-out drops to the 5 s of
    // timeoutSeconds, as checked further down.
    EXPECT_EQ(screen->backlightAssertion()->timeoutSeconds(), 30);
    // A wipe across the region paints it once.
    window_->sendTouch(1, ui::TouchPhase::Began, {5, 5});
    // The touch began outside the region at {5, 5} and enters it here. A region has to count when
    // a finger slides in, not just when one lands on it.
    window_->sendTouch(1, ui::TouchPhase::Moved, {20, 30});
    // Still inside the same region, so this movement must not count it a second time.
    window_->sendTouch(1, ui::TouchPhase::Moved, {30, 35});
    window_->sendTouch(1, ui::TouchPhase::Ended, {100, 100});
    drain();
    EXPECT_EQ(screen->touchRegions()[0]->tag(), 0);
    EXPECT_EQ(screen->touchRegions()[0]->backgroundColor(), ui::Color::rgb(0, 1, 0));
    EXPECT_EQ(screen->backlightAssertion()->timeoutSeconds(), 5);
    pass(milliseconds(4999));
    EXPECT_FALSE(screen->testFinished());
    pass(milliseconds(1));
    EXPECT_TRUE(screen->testFinished());
    // testFinished() marks the end of the test for the screen, finishRequested() the end of the
    // operation. Between the two lies the half-second delay.
    EXPECT_FALSE(test->finishRequested()) << "finishes half a second after the end";
    pass(milliseconds(500));
    ASSERT_TRUE(test->finishRequested());
    EXPECT_EQ(test->testResult()->testStatus(), 1);
    const Value data = test->testResult()->data();
    // Missed regions are reported in points: 2000/40/100/60 pixels give 1000/20/50/30. The touched
    // region is not in the list.
    EXPECT_EQ(data.getArray("missedRegions"),
              Value::array({Value::dictionary({{"xPos", Value(1000.0)}, {"yPos", Value(20.0)},
                                               {"width", Value(50.0)}, {"height", Value(30.0)}})}));
    EXPECT_EQ(data.getDouble("displayResX"), ui::Screen::main().bounds().size.width);
    EXPECT_TRUE(data.contains("isPluggedIntoPower"));
    EXPECT_EQ(screen->timeoutTimer(), nullptr);
    EXPECT_EQ(screen->backlightAssertion(), nullptr);
}

// With a single region, one tap completes the test. The first ending settles the result, and later
// ones must not change it.
TEST_F(TouchScreensTest, EveryRegionTouchedPassesAndASecondEndingIsIgnored) {
    auto test = makeTest(3903, responseParameters(oneArea(), 5));
    auto screen = DATouchResponseViewController::initWithTest(test, true);
    ASSERT_NE(screen, nullptr);
    show(screen);
    window_->tap({20, 30});
    // The check for completion is queued behind the touch, so the screen is not finished until the
    // queue has been worked off.
    drain();
    ASSERT_TRUE(screen->testFinished());
    // Both calls come within the half second before the finish, while the result is not yet handed
    // over, which is when a second ending could do harm.
    screen->timedOut();
    screen->endTestWithStatusCode(-2);
    pass(seconds(40));
    ASSERT_TRUE(test->finishRequested());
    EXPECT_EQ(test->testResult()->testStatus(), 0);
    EXPECT_EQ(test->testResult()->data().getArray("missedRegions"), Value::array({}));
}

TEST_F(TouchScreensTest, NoInputAsksAndRetryWaitsAgainWhileContinueEndsWithEveryRegionMissed) {
    // noInputTimeout shortens the wait for the first touch to 10 s, and nobody touches the screen
    // in this test.
    auto test = makeTest(3903, withEntry(responseParameters(twoRegionsOneOffTheDisplay(), 5), "noInputTimeout",
                                         Value(int64_t(10))));
    auto screen = DATouchResponseViewController::initWithTest(test, true);
    ASSERT_NE(screen, nullptr);
    show(screen);
    pass(seconds(10));
    auto sheet = screen->noInputSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->message(), DALocalizedString("NO_INPUT_DETECTED"));
    ASSERT_TRUE(sheet->selectItemAtIndex(0));  // retry
    drain();
    EXPECT_EQ(screen->presentedViewController(), nullptr);
    // Retry starts the full 10 s again: nothing is shown after 9 s, and the question returns with
    // the tenth.
    pass(seconds(9));
    EXPECT_EQ(screen->presentedViewController(), nullptr);
    pass(seconds(1));
    // Has to be a new sheet. Finding the old one here would mean that the question was not asked
    // again.
    ASSERT_NE(screen->noInputSheet(), sheet);
    sheet = screen->noInputSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(screen->presentedViewController(), sheet);
    ASSERT_TRUE(sheet->selectItemAtIndex(1));  // continue
    pass(milliseconds(500));
    ASSERT_TRUE(test->finishRequested());
    EXPECT_EQ(test->testResult()->testStatus(), 1);
    // The region on the display counts as missed too, since nothing was touched before the choice
    // to continue.
    EXPECT_EQ(test->testResult()->data().getArray("missedRegions")->size(), 2u);
}

TEST_F(TouchScreensTest, TouchResponseReportsAnUnpluggedChargerOnce) {
    setPower(true, true);
    auto test = makeTest(3903, withEntry(responseParameters(twoRegionsOneOffTheDisplay(), 5), "connectedToPowerRequired",
                                         Value(true)));
    auto screen = DATouchResponseViewController::initWithTest(test, true);
    ASSERT_NE(screen, nullptr);
    show(screen);
    // Starts the region time-out, so the loss of power arrives while another ending is already on
    // its way.
    window_->tap({20, 30});
    setPower(false, false);
    ASSERT_TRUE(test->finishRequested());
    EXPECT_EQ(test->testResult()->testStatus(), -2);
    EXPECT_EQ(test->testResult()->data(), Value::dictionary({}));
    // Longer than both the 5 s time-out and the 30 s wait, so whichever timer was left running
    // would have fired and overwritten the -2.
    pass(seconds(40));
    EXPECT_EQ(test->testResult()->testStatus(), -2);
    EXPECT_FALSE(kestros::device::isBatteryMonitoringEnabled());
}

TEST_F(TouchScreensTest, AMissingPowerAnswerCountsAsNotOnPower) {
    // The registry says plugged in, so the refusal below can come from nothing but the missing
    // answer.
    setPower(true, true);
    // The device gives no answer at all.
    kestros::device::setAnswerForTests("ExternalPowerSourceConnected", std::nullopt);
    const struct {
        const char* what;
        Value parameters;
        // The two screens are of different classes, so each case wraps its own initWithTest and
        // reports just whether a screen came out.
        std::function<bool(std::shared_ptr<DATestViewOperation>)> madeScreen;
    } cases[] = {
        {"unexpected touch", withEntry(unexpectedParameters(5), "connectedToPowerRequired", Value(true)),
         [](auto test) { return DAUnexpectedTouchViewController::initWithTest(test, true) != nullptr; }},
        {"touch response", withEntry(responseParameters(oneArea(), 5), "connectedToPowerRequired", Value(true)),
         [](auto test) { return DATouchResponseViewController::initWithTest(test, true) != nullptr; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto test = makeTest(3903, c.parameters);
        EXPECT_FALSE(c.madeScreen(test));
        EXPECT_TRUE(test->finishRequested());
        EXPECT_EQ(test->testResult()->testStatus(), -2);
        EXPECT_EQ(test->testResult()->data(), Value::dictionary({}));
        EXPECT_FALSE(kestros::device::isBatteryMonitoringEnabled());
        drain();
    }
}

// Cancels at the worst moment, with another ending arriving before the screen knows of the cancel.
// Whatever comes in between, the result has to stay at -900 with empty data.
TEST_F(TouchScreensTest, ACancelBeforeTheScreenHearsOfItKeepsTheCancel) {
    const struct {
        const char* what;
        Value map;
        // Done between the operation's cancel and its main-queue step to the screen.
        std::function<void(DATouchResponseViewController&)> inBetween;
    } cases[] = {
        {"nothing", twoRegionsOneOffTheDisplay(), [](auto&) {}},
        {"the region's time-out", twoRegionsOneOffTheDisplay(), [](auto& s) { s.timedOut(); }},
        {"a power loss", twoRegionsOneOffTheDisplay(), [](auto& s) { s.endTestWithStatusCode(-2); }},
        // Its completion check is queued behind the touch, so runs after the cancel (here at once).
        {"the last region touched", oneArea(),
         [this](auto& s) {
             // This is the one region of the map, so every region is now touched and the direct
             // check on the next line would normally end the test as passed.
             window_->tap({20, 30});
             s.checkIfAllViewsHaveBeenTouched();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Set anew in each round, as every screen here demands power at its start.
        setPower(true, true);
        auto test = makeTest(3903, withEntry(responseParameters(c.map, 5), "connectedToPowerRequired", Value(true)));
        auto screen = DATouchResponseViewController::initWithTest(test, true);
        ASSERT_NE(screen, nullptr);
        show(screen);
        test->setWeakViewController(screen);
        // The single-region case is left untouched at this point, because a tap would complete its
        // test before the cancel could come.
        if (c.map.size() > 1) {
            // Wiping: one region touched, its time-out running.
            window_->tap({20, 30});
            drain();
            ASSERT_FALSE(screen->testFinished());
        }
        test->cancel();
        c.inBetween(*screen);
        // The operation's -900 and empty data stand, also before its finish puts them back.
        EXPECT_EQ(test->testResult()->testStatus(), -900);
        EXPECT_EQ(test->testResult()->data(), Value::dictionary({}));
        drain();
        // The cancel's clean-up ran on the main queue.
        EXPECT_EQ(screen->timeoutTimer(), nullptr);
        EXPECT_EQ(screen->backlightAssertion(), nullptr);
        EXPECT_FALSE(screen->observingBattery());
        EXPECT_FALSE(kestros::device::isBatteryMonitoringEnabled());
        // Gives every timer that might have survived the clean-up time to fire, and the operation
        // time to finish its cancel.
        pass(seconds(40));
        EXPECT_TRUE(test->finishRequested());
        EXPECT_EQ(test->testResult()->testStatus(), -900);
        EXPECT_EQ(test->testResult()->data(), Value::dictionary({}));
        // Releases this round's screen before the next one is made, so that nothing from it lives
        // on into the next case.
        window_.reset();
        drain();
    }
}

TEST_F(TouchScreensTest, BothScreensDrawWhatTheWearerSees) {
    const fs::path out = screenshotFolder(root() / "screens");
    fs::create_directories(out);
    {
        auto test = makeTest(3905, unexpectedParameters(5));
        auto screen = DAUnexpectedTouchViewController::initWithTest(test, true);
        ASSERT_NE(screen, nullptr);
        show(screen);
        window_->tap({20, 30});
        pass(seconds(1));
        // Rendering draws the views with the frames they have, so pending layout has to be done
        // first.
        screen->view()->layoutIfNeeded();
        auto surface = ui::renderView(*screen->view());
        ASSERT_TRUE(surface.ok());
        // The top-left pixel stands for the background. The bound is deliberately a lower limit,
        // as the exact count depends on how text and ring are drawn.
        EXPECT_GT(pixelsUnlike(*surface, surface->at(0, 0)), 500u) << "text, ring and the touched area";
        EXPECT_TRUE(ui::renderViewToPNG(*screen->view(), out / "unexpected-touch.png").ok());
        // The five-minute clock has run for just one second, so the screen is cancelled here and
        // not left ticking while the second one is tested.
        screen->cancelTest();
        drain();
    }
    {
        auto screen = DATouchResponseViewController::initWithTest(
            makeTest(3903, responseParameters(twoRegionsOneOffTheDisplay(), 5)), true);
        ASSERT_NE(screen, nullptr);
        show(screen);
        window_->tap({20, 30});
        drain();
        // The other region lies off the display and adds no pixels, which is why an exact count is
        // possible below.
        auto surface = ui::renderView(*screen->view());
        ASSERT_TRUE(surface.ok());
        // The touched region, 50 x 30 points at scale 2, in the block colour on white.
        EXPECT_EQ(pixelsUnlike(*surface, surface->at(0, 0)), size_t(100 * 60));
        // Surface positions are pixels, not points. The region spans x 20 to 119 and y 40 to 99,
        // so {30, 50} is inside it; the value is opaque pure green, the block colour 00FF00.
        EXPECT_EQ(surface->at(30, 50), 0xFF00FF00u);
        EXPECT_TRUE(ui::renderViewToPNG(*screen->view(), out / "touch-response.png").ok());
    }
    EXPECT_GT(fs::file_size(out / "unexpected-touch.png"), 0u);
    EXPECT_GT(fs::file_size(out / "touch-response.png"), 0u);
}

}  // namespace
}  // namespace diagnostics
