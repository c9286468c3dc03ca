// The device's user-idle timer: the user becomes idle after the set time without activity, any
// activity starts the count again, the setting takes effect at once, and an idle user is not
// posted idle again.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <vector>

#include "kestros/device/LastUserInput.h"
#include "kestros/device/Power.h"
#include "kestros/device/UserEventTimer.h"
#include "kestros/device/UserIdleTimer.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/notify/Notify.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::device {
namespace {

using namespace std::chrono_literals;

// Runs the idle timer against a clock that the tests move with advance() and records each state
// the user activity notification carries. The fixture registers on the main queue before a test
// starts its timer, so posted holds the whole history of a test. The helpers drain after acting,
// so the posts have arrived before anything is compared. Comparing the full list catches an extra
// or repeated post as well as a missing one.
class UserIdleTimerTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        ASSERT_EQ(notify::notify_register_dispatch(kPowerUserActivityNotification, &token_, dispatch::Queue::main(),
                                                   [this](int t) {
                                                       // 99 is neither state the tests expect, so a read
                                                       // that succeeds without filling in the value shows
                                                       // up in posted.
                                                       uint64_t state = 99;
                                                       if (notify::notify_get_state(t, &state) == notify::NOTIFY_STATUS_OK)
                                                           posted.push_back(state);
                                                   }),
                  notify::NOTIFY_STATUS_OK);
    }
    void TearDown() override {
        // The timer goes first and the drain second, so that blocks still queued run while the
        // timer and posted exist. The settings test starts no timer, hence the null check.
        if (timer) timer->stop();
        drain();
        timer.reset();
        // The handler captures this and appends to posted, so the registration must end before the
        // fixture is destroyed.
        notify::notify_cancel(token_);
        DeviceTest::TearDown();
    }
    void startTimer() {
        timer = UserIdleTimer::start();
        ASSERT_TRUE(timer);
        drain();
    }
    void input() {
        HIDNoteUserEvent();
        drain();
    }

    std::vector<uint64_t> posted;  // user activity states as posted, in order
    // Null until startTimer() is called, so a test can change the setting before the timer first
    // reads it.
    std::shared_ptr<UserIdleTimer> timer;

private:
    int token_ = notify::NOTIFY_TOKEN_INVALID;
};

// The steps share one timer and build on each other, so their order matters. They count on a set
// time of 30 s: two stretches of 29 s with an input between them post nothing, and 1 s more makes
// 30 s since the second input and posts 0.
TEST_F(UserIdleTimerTest, TheUserBecomesIdleAfterTheSetTimeAndEachActivityStartsTheCountAgain) {
    startTimer();
    struct Step {
        const char* what;
        std::function<void()> act;
        std::vector<uint64_t> expected;  // everything posted so far
    };
    const Step steps[] = {
        {"nothing counts while the user is idle", [&] { advance(120s); }, {}},
        {"an input makes the user active", [&] { input(); }, {1}},
        {"just before the time", [&] { advance(29s); }, {1}},
        {"an input starts the count again", [&] { input(); advance(29s); }, {1}},
        {"the time without input", [&] { advance(1s); }, {1, 0}},
        {"an idle user is not posted idle again", [&] { advance(300s); }, {1, 0}},
        {"made active without an input, by a tool", [&] { setUserActive(true); drain(); advance(29s); }, {1, 0, 1}},
        {"counted from then", [&] { advance(1s); }, {1, 0, 1, 0}},
        {"idle by an idle sleep before the time", [&] {
             // The sleep posts the 0 only 10 s after the input. The next step advances 60 s, well
             // past the 30 s mark, to show that no second 0 follows.
             input();
             advance(10s);
             PowerController::shared().simulateIdleSleep();
             drain();
         }, {1, 0, 1, 0, 1, 0}},
        {"no second idle at the time", [&] { advance(60s); }, {1, 0, 1, 0, 1, 0}},
        {"a stopped timer makes nobody idle", [&] { input(); timer->stop(); drain(); advance(60s); }, {1, 0, 1, 0, 1, 0, 1}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        EXPECT_EQ(posted, step.expected);
        // The queried state must agree with the last one posted. An empty history counts as idle,
        // as in the first step.
        EXPECT_EQ(isUserActive(), !step.expected.empty() && step.expected.back() != 0);
    }
}

TEST_F(UserIdleTimerTest, AChangedTimeTakesEffectAtOnce) {
    ASSERT_TRUE(setUserIdleSeconds(10));
    startTimer();
    input();
    advance(10s);
    EXPECT_EQ(posted, (std::vector<uint64_t>{1, 0}));

    // Longer while counting: counted from the last input, not from the change.
    input();
    // With 5 s gone, the change to 60 s leaves 55 s. The 50 s below reach 55 s since the input and
    // post nothing; the last 5 s reach 60 s and post 0.
    advance(5s);
    ASSERT_TRUE(setUserIdleSeconds(60));
    drain();
    advance(50s);
    EXPECT_EQ(posted, (std::vector<uint64_t>{1, 0, 1}));
    advance(5s);
    EXPECT_EQ(posted, (std::vector<uint64_t>{1, 0, 1, 0}));

    // Shorter than the time already gone: idle at once.
    input();
    advance(20s);
    ASSERT_TRUE(setUserIdleSeconds(15));
    // 20 s have gone and the new time is 15 s, so the deadline is already past. The 0 has to come
    // from the drain alone, without advancing the clock.
    drain();
    EXPECT_EQ(posted, (std::vector<uint64_t>{1, 0, 1, 0, 1, 0}));

    // Off.
    input();
    // Zero turns the timer off, so an hour passes with nothing after the 1 of this input.
    ASSERT_TRUE(setUserIdleSeconds(0));
    drain();
    advance(3600s);
    EXPECT_EQ(posted, (std::vector<uint64_t>{1, 0, 1, 0, 1, 0, 1}));
    ASSERT_TRUE(setUserIdleSeconds(kDefaultUserIdleSeconds));
    drain();
    EXPECT_EQ(posted.back(), 0u) << "on again, and the time since the input is long gone";
}

TEST_F(UserIdleTimerTest, TheSettingIsReadWithAFallbackForWhatCannotBeUsed) {
    const auto path = root::path(kPowerPreferencesPath);
    EXPECT_EQ(userIdleSeconds(), kDefaultUserIdleSeconds) << "absent";
    // The cases run in order on one preferences file, each write replacing the one before. A
    // negative time reads back as 0, which is off. A missing key falls back silently, while a
    // value of the wrong type or an unreadable file falls back and is logged.
    struct Case {
        const char* name;
        std::function<void()> write;
        double expected;
        bool logged;
    } cases[] = {
        {"seconds", [] { ASSERT_TRUE(setUserIdleSeconds(12.5)); }, 12.5, false},
        {"an integer", [&] {
             ASSERT_TRUE(plist::writeFile(path, plist::Value::dictionary({{kUserIdleSecondsKey, plist::Value(int64_t(45))}}),
                                          plist::Format::Xml));
         }, 45, false},
        {"off", [] { ASSERT_TRUE(setUserIdleSeconds(-3)); }, 0, false},
        {"without the key", [&] { ASSERT_TRUE(plist::writeFile(path, plist::Value::dictionary({}), plist::Format::Xml)); },
         kDefaultUserIdleSeconds, false},
        {"text", [&] {
             ASSERT_TRUE(plist::writeFile(path, plist::Value::dictionary({{kUserIdleSecondsKey, plist::Value("soon")}}),
                                          plist::Format::Xml));
         }, kDefaultUserIdleSeconds, true},
        {"not a property list", [&] { std::ofstream(path, std::ios::trunc) << "<plist><dict><key>"; },
         kDefaultUserIdleSeconds, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.write();
        // The log keeps growing across the cases, so only a rise in the count belongs to this
        // read.
        const size_t before = logs().count("user idle:");
        EXPECT_EQ(userIdleSeconds(), c.expected);
        EXPECT_EQ(logs().count("user idle:") > before, c.logged);
    }
}

}  // namespace
}  // namespace kestros::device
