// The board's behaviour overrides: quiet mode from their intervals, its reports to observers and
// gateways, the end of a fixed period, and the simulator's switch through the broker.

#include <gtest/gtest.h>

#include "kestros/notify/Notify.h"
#include "kestros/postrel/BehaviorOverrides.h"
#include "kestros/postrel/Observer.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/time/Clock.h"

namespace kestros::postrel {
namespace {

using Interval = PSTBehaviorOverrideEffectiveInterval;

// Checks when a behaviour override puts the board into quiet mode and who hears of it. The plain
// tests ask intervals and overrides about given dates. The fixture tests change the shared board
// through a settings gateway or a notification state, call drain() so that queued work runs, and
// then read what this delegate recorded. Its one active method appends each quiet flag, so the
// vector shows both the order of the reports and that none came twice. The last test asks the
// board about senders and gets its answer through a handler.
struct QuietRecorder : PSTObserverDelegate {
    void observerAddBulletin(PSTObserver&, const PSTBulletinPtr&, uint64_t) override {}
    void observerModifyBulletin(PSTObserver&, const PSTBulletinPtr&, uint64_t) override {}
    void observerRemoveBulletinForFeed(PSTObserver&, const PSTBulletinPtr&, uint64_t) override {}
    void observerRemoveBulletin(PSTObserver&, const PSTBulletinPtr&) override {}
    void observerNoteInvalidatedBulletinIDs(PSTObserver&, const std::set<std::string>&) override {}
    void observerPurgeReferencesToBulletinID(PSTObserver&, const std::string&) override {}
    void observerNoteSectionParametersChanged(PSTObserver&, const PSTSectionParameters&, const std::string&) override {}
    void observerNoteAlertBehaviorOverridesChanged(PSTObserver&, bool quiet) override { reports.push_back(quiet); }
    std::vector<bool> reports;
};

class BehaviorOverridesTest : public testing::DeviceTest {};

// The period counts from its start up to, but not including, its end: with start 100 and length
// 60, dates 100 and 130 are in effect while 99 and 160 are not. Type 1, a mode other than 0 and a
// current interval are needed together, and one matching interval in the list is enough.
TEST(PSTBehaviorOverrideTest, AnOverrideIsInEffectOnlyAsDoNotDisturbWithAModeDuringAnInterval) {
    struct Case {
        const char* what;
        PSTBehaviorOverride o;
        double at;
        bool expected;
    } cases[] = {
        {"inside its period", {1, 3, {Interval::fixedPeriod(100, 60, "a")}}, 130, true},
        {"at its start", {1, 3, {Interval::fixedPeriod(100, 60, "a")}}, 100, true},
        {"at its end", {1, 3, {Interval::fixedPeriod(100, 60, "a")}}, 160, false},
        {"before its period", {1, 3, {Interval::fixedPeriod(100, 60, "a")}}, 99, false},
        {"a scheduled interval", {1, 3, {Interval::scheduled("s")}}, 5, true},
        {"mode 0", {1, 0, {Interval::scheduled("s")}}, 5, false},
        {"another type", {2, 3, {Interval::scheduled("s")}}, 5, false},
        {"no interval", {1, 3, {}}, 5, false},
        {"the second interval", {1, 3, {Interval::fixedPeriod(0, 1, "a"), Interval::fixedPeriod(10, 5, "b")}}, 12, true},
    };
    for (const auto& c : cases) EXPECT_EQ(c.o.isInEffectAtDate(c.at), c.expected) << c.what;
}

// The next transition lies strictly after the date asked about. From 50 it is the start, 100; from
// 100 itself it is the end, 100 + 60 = 160; from 160 nothing is left and the distant future stands
// for never.
TEST(PSTBehaviorOverrideTest, AFixedPeriodsNextTransitionIsItsStartThenItsEndThenNever) {
    auto i = Interval::fixedPeriod(100, 60, "a");
    EXPECT_EQ(i.nextTransitionDateAfterDate(50), 100);
    EXPECT_EQ(i.nextTransitionDateAfterDate(100), 160);
    EXPECT_EQ(i.nextTransitionDateAfterDate(160), kPSTDistantFuture);
    // A scheduled interval carries just an identifier here, so it has no date to offer and answers
    // the distant future at once.
    EXPECT_EQ(Interval::scheduled("s").nextTransitionDateAfterDate(0), kPSTDistantFuture);
}

TEST_F(BehaviorOverridesTest, ObserversHearQuietModeAtOnceAndAtEveryChangeUntilThePeriodEnds) {
    auto delegate = std::make_shared<QuietRecorder>();
    auto observer = std::make_shared<PSTObserver>();
    observer->setDelegate(delegate);
    auto& board = PSTBehaviorOverrideBoard::shared();
    board.addQuietModeObserver(observer);
    drain();
    EXPECT_EQ(delegate->reports, std::vector<bool>{false}) << "the state now, even when quiet mode is off";

    auto gateway = PSTSettingsGateway::create(dispatch::Queue::main());
    std::vector<std::vector<PSTBehaviorOverride>> seen;
    gateway->setBehaviorOverridesChangeHandler([&](const auto& o) { seen.push_back(o); });
    double now = time::absoluteTime();
    // The period starts at the clock's present reading, so the override is in effect as soon as it
    // is set and runs out 600 seconds later.
    PSTBehaviorOverride mute{1, 3, {Interval::fixedPeriod(now, 600, "m")}};
    gateway->setBehaviorOverrides({mute}, 0);
    drain();
    EXPECT_EQ(delegate->reports, (std::vector<bool>{false, true}));
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), std::vector<PSTBehaviorOverride>{mute});
    // The 0 passed as the second argument of setBehaviorOverrides comes back as the last source.
    EXPECT_EQ(board.lastSource(), 0);

    gateway->setBehaviorOverrides({mute}, 0);
    drain();
    EXPECT_EQ(delegate->reports, (std::vector<bool>{false, true})) << "no report without a change of quiet mode";

    // 599 seconds is still inside the 600 second period; two more make 601, just past its end. The
    // board has to leave quiet mode by itself, as nobody sets overrides in between.
    advance(std::chrono::seconds(599));
    EXPECT_TRUE(board.isQuietModeActive());
    advance(std::chrono::seconds(2));
    EXPECT_FALSE(board.isQuietModeActive());
    EXPECT_EQ(delegate->reports, (std::vector<bool>{false, true, false})) << "the end of the period is reported";
}

TEST_F(BehaviorOverridesTest, TheSimulatorsSwitchThroughTheBrokerTurnsQuietModeOnAndOff) {
    auto delegate = std::make_shared<QuietRecorder>();
    auto observer = std::make_shared<PSTObserver>();
    observer->setDelegate(delegate);
    PSTBehaviorOverrideBoard::shared().addQuietModeObserver(observer);
    drain();
    int token = -1;
    ASSERT_EQ(notify::notify_register_check(kPSTManualQuietModeNotification, &token), notify::NOTIFY_STATUS_OK);
    // A notify post carries no value of its own, so the state must be set before the post; in the
    // other order the board could read the old state when it wakes.
    notify::notify_set_state(token, 1);
    notify::notify_post(kPSTManualQuietModeNotification);
    drain();
    EXPECT_TRUE(PSTBehaviorOverrideBoard::shared().isQuietModeActive());
    auto overrides = PSTBehaviorOverrideBoard::shared().behaviorOverrides();
    // The switch shows up as one ordinary override whose first interval bears the manual
    // identifier, which tells it from those set through a gateway.
    ASSERT_EQ(overrides.size(), 1u);
    EXPECT_EQ(overrides[0].effectiveIntervals.at(0).identifier, kPSTManualQuietModeIntervalIdentifier);
    notify::notify_set_state(token, 0);
    notify::notify_post(kPSTManualQuietModeNotification);
    drain();
    EXPECT_EQ(delegate->reports, (std::vector<bool>{false, true, false}));
    notify::notify_cancel(token);
}

TEST_F(BehaviorOverridesTest, TheBoardPresentsOnlyTheSendersGivenForANotificationType) {
    // Senders are kept by notification type. Robin is listed for type 1 only, so the same address
    // under type 2 is not presented.
    PSTBehaviorOverrideBoard::shared().setPresentedSenders(1, {"robin@example.com"});
    struct Case {
        int64_t type;
        const char* sender;
        bool present;
    } cases[] = {{1, "robin@example.com", true}, {1, "kim@example.com", false}, {2, "robin@example.com", false}};
    for (auto& c : cases) {
        std::vector<bool> answers;
        PSTNotificationBehaviorShouldPresentNotificationOfTypeFromSenderWithHandler(
            c.type, c.sender, [&](bool present) { answers.push_back(present); });
        EXPECT_TRUE(answers.empty()) << "answered on the board's queue";
        // The handler writes to a vector local to this pass of the loop, so the answer has to be
        // drained before the pass ends.
        drain();
        EXPECT_EQ(answers, std::vector<bool>{c.present}) << c.type << " " << c.sender;
    }
}

}  // namespace
}  // namespace kestros::postrel
