// The on-wrist status indicator: the seconds booked to each state, the intervals it drops, the
// hourly entry, and the square shown while the internal setting is on.
#include <algorithm>
#include <filesystem>

#include "Whirlex/Glances/WLXStatusIndicatorWindow.h"
#include "Whirlex/Wrist/WLXUIOnWristManager.h"
#include "Whirlex/Wrist/WLXUIOnWristStatusViewController.h"
#include "Whirlex/Wrist/tests/WristTestSupport.h"
#include "kestros/base/Singleton.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/notify/Notify.h"
#include "kestros/plist/Serialization.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/time/Clock.h"
#include "kestros/ui/Accessibility.h"
#include "kestros/ui/Color.h"
#include "kestros/ui/Label.h"
#include "kestros/ui/Screen.h"
#include "kestros/ui/Window.h"
#include "kestros/wlx/WLXLogging.h"
#include "kestros/wlx/WLXPITimer.h"
#include "kestros/wlx/WLXSConstants.h"

namespace {

using namespace whirlex;
using namespace kestros;
using whirlextest::WristTest;

class OnWristStatusTest : public WristTest {
protected:
    static int64_t seconds(const char* state) { return counter(std::string("com.quillon.Whirlex.onWristSeconds.") + state); }
    static int64_t powerOn() { return counter("com.quillon.Whirlex.powerOnSeconds"); }
    static void showStatus(bool on) {
        prefs::UserDefaults(wlx::kWLXSPreferencesDomain).setBool(on, "ShowOnWristStatus");
        notify::notify_post("com.quillon.Whirlex.showOnWristStatus");
    }
};

TEST_F(OnWristStatusTest, SecondsAreBookedToTheStateThatHeldSinceThePreviousEntry) {
    WLXUIOnWristStatusViewController::logOnWristDuration(1);
    clock().advance(std::chrono::minutes(90));
    WLXUIOnWristStatusViewController::logOnWristDuration(2);
    drain();
    EXPECT_EQ(seconds("onWrist"), 5400);
    EXPECT_EQ(seconds("notOnWrist"), 0);
    EXPECT_EQ(powerOn(), 5400);
    clock().advance(std::chrono::seconds(30));
    WLXUIOnWristStatusViewController::logOnWristDuration(0);
    clock().advance(std::chrono::seconds(12));
    WLXUIOnWristStatusViewController::logOnWristDuration(0);
    drain();
    EXPECT_EQ(seconds("notOnWrist"), 30);
    EXPECT_EQ(seconds("charging"), 12);
    EXPECT_EQ(powerOn(), 5442);
}

TEST_F(OnWristStatusTest, EachEntryIsLoggedInItsOwnWords) {
    wlx::WLXLoggingSetMaskForTests(wlx::WLXLogCategory::kSeriousError | wlx::WLXLogCategory::kOnWrist);
    report(true);
    auto status = WLXUIOnWristStatusViewController::sharedInstance();
    drain();
    clock().advance(std::chrono::minutes(90));
    WLXUIOnWristStatusViewController::logOnWristDuration(2);
    WLXUIOnWristStatusViewController::logOnWristDuration(2);
    advance(std::chrono::hours(1));
    wlx::WLXLoggingSetMaskForTests(wlx::WLXLogCategory::kSeriousError);
    for (const char* line : {"logOnWristDuration class init", "logOnWristDuration called with state onWrist",
                             "logOnWristDuration com.quillon.Whirlex.onWristSeconds.onWrist: 01:30:00 (5400)",
                             "(delta 5400)", "logOnWristDuration notOnWrist: invalid log time seconds value 0 dropped",
                             "logOnWristDuration log timer fired"})
        EXPECT_TRUE(logs().contains(line)) << line;
}

TEST_F(OnWristStatusTest, IntervalsOfNoTimeThreeHoursOrABackwardClockAreDropped) {
    struct Case {
        const char* name;
        std::function<void(time::ManualClock&)> move;
    };
    for (const Case& c : {Case{"same second", [](time::ManualClock& k) { k.advance(std::chrono::milliseconds(400)); }},
                          Case{"three hours", [](time::ManualClock& k) { k.advance(std::chrono::hours(3)); }},
                          Case{"clock moved back", [](time::ManualClock& k) { k.setWall(time::wallNanoseconds() - 60'000'000'000); }}}) {
        SCOPED_TRACE(c.name);
        WLXUIOnWristStatusViewController::logOnWristDuration(1);
        c.move(clock());
        WLXUIOnWristStatusViewController::logOnWristDuration(1);
        drain();
        EXPECT_EQ(seconds("onWrist"), 0);
        EXPECT_EQ(powerOn(), 0);
    }
    clock().advance(std::chrono::seconds(10799));
    WLXUIOnWristStatusViewController::logOnWristDuration(1);
    drain();
    EXPECT_EQ(seconds("onWrist"), 10799) << "just under three hours counts";
}

TEST_F(OnWristStatusTest, AClockBeforeTheDeviceCouldHaveBeenSetSuspendsTheEntries) {
    const int64_t now = time::wallNanoseconds();
    clock().setWall(int64_t(1262304000) * 1'000'000'000);  // 2010
    WLXUIOnWristStatusViewController::logOnWristDuration(1);
    clock().advance(std::chrono::seconds(60));
    WLXUIOnWristStatusViewController::logOnWristDuration(1);
    clock().setWall(now);
    WLXUIOnWristStatusViewController::logOnWristDuration(1);
    drain();
    EXPECT_EQ(seconds("onWrist"), 0) << "the interval across the correction is dropped";
    clock().advance(std::chrono::seconds(60));
    WLXUIOnWristStatusViewController::logOnWristDuration(1);
    drain();
    EXPECT_EQ(seconds("onWrist"), 60);
}

// Entries are booked only from the day the device could first have had its clock set.
TEST_F(OnWristStatusTest, TheClockCountsAsSetFromTheFirstOfSeptember2014) {
    constexpr int64_t kReference = 1409529600;  // 2014-09-01 00:00:00 UTC
    struct Case {
        int64_t start;
        int64_t booked;
    } cases[] = {{kReference - 61, 0}, {kReference - 1, 0}, {kReference, 60}, {kReference + 1, 60}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start - kReference);
        const int64_t before = seconds("onWrist");
        clock().setWall(c.start * 1'000'000'000);
        WLXUIOnWristStatusViewController::logOnWristDuration(1);
        clock().advance(std::chrono::seconds(60));
        WLXUIOnWristStatusViewController::logOnWristDuration(1);
        drain();
        EXPECT_EQ(seconds("onWrist") - before, c.booked);
    }
}

TEST_F(OnWristStatusTest, TheEntryTimerFiresEveryHourNotSooner) {
    report(true);
    auto status = WLXUIOnWristStatusViewController::sharedInstance();
    drain();
    ASSERT_TRUE(status->loggingTimer());
    EXPECT_DOUBLE_EQ(status->loggingTimer()->fireDate() - time::absoluteTime(), 3600);
    wlx::WLXLoggingSetMaskForTests(wlx::WLXLogCategory::kSeriousError | wlx::WLXLogCategory::kOnWrist);
    advance(std::chrono::minutes(59));
    EXPECT_EQ(seconds("onWrist"), 0);
    EXPECT_FALSE(logs().contains("log timer fired"));
    advance(std::chrono::minutes(1));
    wlx::WLXLoggingSetMaskForTests(wlx::WLXLogCategory::kSeriousError);
    EXPECT_EQ(seconds("onWrist"), 3600);
    EXPECT_TRUE(logs().contains("log timer fired"));
}

TEST_F(OnWristStatusTest, EveryHourAndEveryChangeBooksTheTimeSoFar) {
    report(true);
    auto status = WLXUIOnWristStatusViewController::sharedInstance();
    drain();
    ASSERT_TRUE(status->loggingTimer());
    EXPECT_TRUE(status->loggingTimer()->isScheduled());
    EXPECT_EQ(status->loggingTimer()->serviceIdentifier(), "com.quillon.Whirlex.logOnWristDurationTimer");
    EXPECT_EQ(status->loggingTimer()->leeway(), 1800);
    advance(std::chrono::hours(1));
    EXPECT_EQ(seconds("onWrist"), 3600);
    advance(std::chrono::minutes(10));
    report(false);
    EXPECT_EQ(seconds("onWrist"), 4200) << "the change books the time worn";
    ASSERT_TRUE(status->loggingTimer());
    EXPECT_EQ(status->loggingTimer()->serviceIdentifier(), "com.quillon.Whirlex.logOnWristDurationTimer");
    advance(std::chrono::minutes(50));
    EXPECT_EQ(seconds("notOnWrist"), 3000) << "the timer was set again after it fired";
}

TEST_F(OnWristStatusTest, TheSquareShowsTheStateWhileTheSettingIsOn) {
    startManagerOffWrist();
    auto status = WLXUIOnWristStatusViewController::sharedInstance();
    drain();
    EXPECT_EQ(status->window(), nullptr);
    showStatus(true);
    drain();
    auto window = status->window();
    ASSERT_NE(window, nullptr);
    const auto bounds = ui::Screen::main().bounds();
    EXPECT_EQ(window->frame().origin.x, bounds.size.width - 3);
    EXPECT_EQ(window->frame().size.width, 3);
    EXPECT_EQ(window->frame().size.height, 3);
    EXPECT_EQ(window->level(), ui::WindowLevel::kAlert + 1005);
    EXPECT_EQ(window->className(), "WLXStatusIndicatorWindow");
    EXPECT_FALSE(window->canBecomeKeyWindow()) << "the square never takes the buttons from the window that has them";
    EXPECT_EQ(window->backgroundColor(), std::optional<ui::Color>(ui::Color::rgb(1, 0, 0)));

    report(false);
    WLXUIOnWristManager::sharedInstance()->forceOnWristDetect();
    drain();
    ASSERT_TRUE(WLXUIOnWristManager::sharedInstance()->isDetectingOnWrist());
    EXPECT_EQ(window->backgroundColor(), std::optional<ui::Color>(ui::Color::rgb(1, 1, 0))) << "yellow while detecting";
    report(true);
    EXPECT_EQ(window->backgroundColor(), std::optional<ui::Color>(ui::Color::rgb(0, 0.75, 0)));

    showStatus(false);
    drain();
    EXPECT_EQ(status->window(), nullptr);
    EXPECT_TRUE(window->isHidden());
    showStatus(true);
    drain();
    ASSERT_NE(status->window(), nullptr);
    EXPECT_NE(status->window(), window) << "a new square";
    EXPECT_EQ(status->window()->backgroundColor(), std::optional<ui::Color>(ui::Color::rgb(0, 0.75, 0)));
}

TEST_F(OnWristStatusTest, AReaderFindsNothingInTheSquare) {
    startManagerOffWrist();
    auto status = WLXUIOnWristStatusViewController::sharedInstance();
    showStatus(true);
    drain();
    auto window = status->window();
    ASSERT_NE(window, nullptr);
    ASSERT_FALSE(window->isHidden());
    // Were anything readable in the square, a reader still would not find it.
    auto inside = ui::Label::create(ui::Rect(0, 0, 3, 3), "on wrist");
    window->addSubview(inside);
    auto found = ui::accessibleElementsOnScreen();
    EXPECT_EQ(std::find(found.begin(), found.end(), inside), found.end());
}

TEST_F(OnWristStatusTest, TheSquareSitsAtTheTopAndTakesNoTouches) {
    startManagerOffWrist();
    auto status = WLXUIOnWristStatusViewController::sharedInstance();
    showStatus(true);
    drain();
    auto window = status->window();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->frame().origin.y, ui::Screen::main().bounds().origin.y);
    EXPECT_FALSE(window->isUserInteractionEnabled());
    EXPECT_FALSE(window->isHidden());
    showStatus(true);
    drain();
    EXPECT_EQ(status->window(), window) << "the setting on again keeps the square it has";
    EXPECT_FALSE(window->isHidden());
}

TEST_F(OnWristStatusTest, TheSettingIsReadFromTheFileAsAnotherProgramLeftIt) {
    startManagerOffWrist();
    auto status = WLXUIOnWristStatusViewController::sharedInstance();
    drain();
    ASSERT_EQ(status->window(), nullptr);
    // The internal settings write the shell's domain from their own process; only the change
    // notification tells the shell.
    auto file = prefs::domainPath(wlx::kWLXSPreferencesDomain);
    ASSERT_TRUE(file.ok());
    auto content = plist::readFile(*file);
    std::vector<plist::Entry> entries;
    if (content.ok() && content->isDictionary()) entries.assign(content->entries().begin(), content->entries().end());
    entries.emplace_back("ShowOnWristStatus", plist::Value(true));
    std::filesystem::create_directories(file->parent_path());
    ASSERT_TRUE(plist::writeFile(*file, plist::Value::dictionary(entries), plist::Format::Binary));
    notify::notify_post("com.quillon.Whirlex.showOnWristStatus");
    drain();
    EXPECT_NE(status->window(), nullptr);
}

TEST_F(OnWristStatusTest, GoneItStopsTheTimerHidesTheSquareAndBooksNoMore) {
    startManagerOffWrist();
    auto manager = WLXUIOnWristManager::sharedInstance();
    std::shared_ptr<WLXStatusIndicatorWindow> window;
    std::shared_ptr<wlx::WLXPITimer> timer;
    int token = -1;
    {
        auto status = WLXUIOnWristStatusViewController::sharedInstance();
        showStatus(true);
        drain();
        window = status->window();
        timer = status->loggingTimer();
        token = status->showStatusTokenForTesting();
    }
    ASSERT_TRUE(notify::notify_is_valid_token(token));
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(timer && timer->isScheduled());
    ASSERT_FALSE(window->isHidden());
    resetSingletonsForTests();
    ASSERT_FALSE(WLXUIOnWristStatusViewController::exists());
    EXPECT_FALSE(notify::notify_is_valid_token(token)) << "its registration is cancelled";
    EXPECT_FALSE(timer->isScheduled());
    EXPECT_TRUE(window->isHidden());
    // The manager the test still holds goes on telling its state; nobody books it.
    for (int i = 0; i < 2; ++i) {
        clock().advance(std::chrono::minutes(10));
        notify::NotificationCenter::defaultCenter().post(kWLXUIOnWristStateDidChange, manager.get());
        drain();
    }
    advance(std::chrono::hours(2));
    EXPECT_EQ(powerOn(), 0);
    EXPECT_FALSE(WLXUIOnWristStatusViewController::exists());
}

TEST_F(OnWristStatusTest, AChangeIsReadFromTheManagerThatToldIt) {
    report(true);
    auto told = WLXUIOnWristManager::sharedInstance();
    drain();
    ASSERT_EQ(told->onWristState(), int64_t(1));
    // Another manager takes the shared place and finds the device off the wrist.
    resetSingletonsForTests();
    report(false);
    showStatus(true);
    auto status = WLXUIOnWristStatusViewController::sharedInstance();
    drain();
    advance(std::chrono::minutes(1));  // its first detection ends
    auto shared = WLXUIOnWristManager::sharedInstance();
    ASSERT_NE(shared, told);
    ASSERT_FALSE(shared->isDetectingOnWrist());
    ASSERT_NE(shared->onWristState(), int64_t(1));
    ASSERT_EQ(told->onWristState(), int64_t(1));
    ASSERT_NE(status->window(), nullptr);
    ASSERT_NE(status->window()->backgroundColor(), std::optional<ui::Color>(ui::Color::rgb(0, 0.75, 0)));
    clock().advance(std::chrono::minutes(1));
    notify::NotificationCenter::defaultCenter().post(kWLXUIOnWristStateDidChange, told.get());
    drain();
    EXPECT_EQ(status->window()->backgroundColor(), std::optional<ui::Color>(ui::Color::rgb(0, 0.75, 0)));
    clock().advance(std::chrono::minutes(1));
    WLXUIOnWristStatusViewController::logOnWristDuration(2);
    drain();
    EXPECT_EQ(seconds("onWrist"), 60) << "the minute after the post is booked to the state the post told";
}

TEST_F(OnWristStatusTest, TheEntryIsBookedOnTheMainQueueAfterTheComputation) {
    WLXUIOnWristStatusViewController::logOnWristDuration(1);
    clock().advance(std::chrono::minutes(5));
    WLXUIOnWristStatusViewController::logOnWristDuration(2);
    EXPECT_EQ(seconds("onWrist"), 0) << "queued, not booked yet";
    EXPECT_EQ(powerOn(), 0);
    drain();
    EXPECT_EQ(seconds("onWrist"), 300);
    EXPECT_EQ(powerOn(), 300);
}

TEST_F(OnWristStatusTest, IntervalsAreRoundedToWholeSeconds) {
    struct Case {
        int64_t milliseconds;
        int64_t booked;
    };
    int64_t total = 0;
    for (const Case c : {Case{1600, 2}, Case{1400, 1}, Case{2500, 3}, Case{59'700, 60}}) {
        SCOPED_TRACE(c.milliseconds);
        WLXUIOnWristStatusViewController::logOnWristDuration(2);
        clock().advance(std::chrono::milliseconds(c.milliseconds));
        WLXUIOnWristStatusViewController::logOnWristDuration(1);
        drain();
        total += c.booked;
        EXPECT_EQ(seconds("notOnWrist"), total);
        clock().advance(std::chrono::seconds(1));  // booked to "onWrist", out of the way
        WLXUIOnWristStatusViewController::logOnWristDuration(2);
        drain();
    }
}

TEST_F(OnWristStatusTest, TheSecondsLineCarriesBothDatesAndTheDelta) {
    wlx::WLXLoggingSetMaskForTests(wlx::WLXLogCategory::kSeriousError | wlx::WLXLogCategory::kOnWrist);
    // 2023-11-14 22:13:20.5 UTC: 721692800.5 s after the platform's reference date.
    clock().setWall(int64_t(1700000000) * 1'000'000'000 + 500'000'000);
    WLXUIOnWristStatusViewController::logOnWristDuration(1);
    clock().advance(std::chrono::seconds(90));
    WLXUIOnWristStatusViewController::logOnWristDuration(2);
    drain();
    wlx::WLXLoggingSetMaskForTests(wlx::WLXLogCategory::kSeriousError);
    EXPECT_TRUE(logs().contains("logOnWristDuration seconds: 721692800.5 -> 721692890.5 (delta 90)"));
}

}  // namespace
