// The today provider's countdown and quick actions: the start timer an hour before the single
// upcoming event, the minute rebuilds only while the notification centre is presented (one catch-up
// when it is presented again), and the upcoming events as quick-action items of the calendar app.

#include "PeltoCalendar/tests/TodayTestSupport.h"

#include "kestros/wlx/LDSApplicationShortcutService.h"

namespace peltocalendar::testing {
namespace {

using F = pst::PSTDataProviderFunction;

// Drives the provider through the notification centre's presented and dismissed notifications and
// through simulated time. Both notification helpers drain afterwards, so that work queued by the
// provider is done before a test looks at the result.
class TodayCountdownTest : public TodayTest {
protected:
    void present() {
        kestros::notify::NotificationCenter::defaultCenter().post(kLDNotificationCenterControllerDidPresentNotification);
        drain();
    }
    void dismiss() {
        kestros::notify::NotificationCenter::defaultCenter().post(kLDNotificationCenterControllerWillDismissNotification);
        drain();
    }
    // Moves to the absolute time, firing the run-loop timers due on the way.
    void moveTo(double absoluteTime) {
        // The step is measured from the calendar's simulated now, so callers give absolute targets
        // and needn't track how far the clock has already moved.
        const double now = cal::CalSimulatedDateForNow();
        advanceAll(std::chrono::duration_cast<kestros::time::Duration>(std::chrono::duration<double>(absoluteTime - now)));
    }
};

// Follows one event at 14:00 from 12:30 until its bulletin expires, with the centre presented
// throughout. The start timer fires once at 13:00 and hands over to an update timer that is armed
// again minute by minute.
TEST_F(TodayCountdownTest, TheCountdownStartsAnHourAheadAndRebuildsEveryMinuteWhilePresented) {
    setNow(k1300 - 1800);  // 12:30
    add({.title = "Review", .start = k1300 + 3600});
    auto provider = today();
    present();
    // Asking for the bulletins is what leads to the start timer being armed; the drain after it
    // lets that work finish.
    ASSERT_EQ(ask(*provider, 16)->size(), 1u);
    drain();
    ASSERT_TRUE(provider->startCountdownTimerFireDate());
    EXPECT_DOUBLE_EQ(*provider->startCountdownTimerFireDate(), k1300) << "one hour before 14:00";
    EXPECT_FALSE(provider->updateCountdownTimerFireDate());
    EXPECT_TRUE(calendarLog().contains("AGXPSTTodayProvider is about to schedule the start-countdown timer for 1800.000000"));

    // Drops the calls made so far, so that the counts below cover timer rebuilds only.
    host().clearCalls();
    moveTo(k1300);
    EXPECT_TRUE(calendarLog().contains("AGXPSTTodayProvider: start-countdown timer fired."));
    EXPECT_EQ(count(*provider, F::ModifyBulletin, kAGXUpcomingEventBulletinID), 1u) << "rebuilt at 13:00";
    // The start timer is spent once it has fired, and the update timer takes its place, due at
    // 13:01.
    EXPECT_FALSE(provider->startCountdownTimerFireDate());
    ASSERT_TRUE(provider->updateCountdownTimerFireDate());
    EXPECT_DOUBLE_EQ(*provider->updateCountdownTimerFireDate(), k1300 + 60);

    // Every whole minute until 14:04, where D = -240 s arms nothing; the bulletin expires at 14:05.
    for (int minute = 1; minute <= 64; ++minute) moveTo(k1300 + 60 * minute);
    // One rebuild at 13:00 plus one for each of the 64 loop steps makes 65.
    EXPECT_EQ(count(*provider, F::ModifyBulletin, kAGXUpcomingEventBulletinID), 65u) << "13:00 through 14:04";
    EXPECT_FALSE(provider->updateCountdownTimerFireDate());
    EXPECT_FALSE(provider->startCountdownTimerFireDate());
    // 3600 + 300 s after 13:00 is 14:05, five minutes into the event.
    moveTo(k1300 + 3600 + 300);
    EXPECT_TRUE(calendarLog().contains("Bulletin with ID AGXPSTUpcomingEventBulletin has expired."));
}

// The centre is never presented before the start timer fires, so the firing at 13:00 sets the
// needs-refresh flag instead of rebuilding, and no update timer is armed.
TEST_F(TodayCountdownTest, WhileHiddenAFiringOnlyMarksTheBulletinUntilTheCentreIsPresented) {
    setNow(k1300 - 1800);
    add({.title = "Review", .start = k1300 + 3600});
    auto provider = today();
    ASSERT_EQ(ask(*provider, 16)->size(), 1u);
    drain();
    host().clearCalls();
    moveTo(k1300);
    EXPECT_EQ(count(*provider, F::ModifyBulletin), 0u);
    EXPECT_TRUE(provider->upcomingEventBulletinNeedsRefresh());
    EXPECT_FALSE(provider->updateCountdownTimerFireDate()) << "the chain stops at the first firing";
    // Five more minutes pass without a rebuild, since no timer is left to fire.
    moveTo(k1300 + 300);
    EXPECT_EQ(count(*provider, F::ModifyBulletin), 0u);

    present();
    // However many minutes were missed, presenting rebuilds once, clears the flag and starts the
    // minute chain again. The time is 13:05, so the next firing is at 13:06, which is k1300 + 360.
    EXPECT_EQ(count(*provider, F::ModifyBulletin, kAGXUpcomingEventBulletinID), 1u) << "one catch-up";
    EXPECT_FALSE(provider->upcomingEventBulletinNeedsRefresh());
    ASSERT_TRUE(provider->updateCountdownTimerFireDate());
    EXPECT_DOUBLE_EQ(*provider->updateCountdownTimerFireDate(), k1300 + 360);
    present();
    EXPECT_EQ(count(*provider, F::ModifyBulletin), 1u) << "nothing more to catch up";

    // The update timer armed for 13:06 is still pending when the centre goes away. It fires on
    // time but only sets the flag, and the count stays at 1.
    dismiss();
    moveTo(k1300 + 360);
    EXPECT_EQ(count(*provider, F::ModifyBulletin), 1u);
    EXPECT_TRUE(provider->upcomingEventBulletinNeedsRefresh());
}

TEST_F(TodayCountdownTest, InsideTheHourTheUpdateTimerFiresAtTheNextWholeMinute) {
    setNow(k1300 + 1820);  // 13:30:20
    add({.title = "Review", .start = k1300 + 3600});
    auto provider = today();
    ASSERT_EQ(ask(*provider, 16)->size(), 1u);
    drain();
    ASSERT_TRUE(provider->updateCountdownTimerFireDate());
    // The timer aims at the minute boundary and not at a full 60 s from now: from 1820 s past
    // 13:00 it goes to 1860, not 1880.
    EXPECT_DOUBLE_EQ(*provider->updateCountdownTimerFireDate(), k1300 + 1860) << "13:31:00, 40 s later";
    // The start time of 13:00 has already passed, so only the update timer is used.
    EXPECT_FALSE(provider->startCountdownTimerFireDate());
    // A second scheduling while the timer is armed keeps it.
    ASSERT_EQ(ask(*provider, 16)->size(), 1u);
    drain();
    EXPECT_DOUBLE_EQ(*provider->updateCountdownTimerFireDate(), k1300 + 1860);
}

TEST_F(TodayCountdownTest, TheUpcomingEventsBecomeQuickActionsOfTheCalendarApp) {
    auto first = add({.title = "Review", .start = k1300 + 3600, .duration = 5400});
    auto untitled = add({.title = "", .start = k1300 + 3600});
    auto unsaved = cal::CalEvent::create();  // no identity: nothing to open
    unsaved->setUniqueIdentifier("");
    unsaved->setTitle("Draft");
    unsaved->setStartDate(k1300 + 3600);
    unsaved->setEndDate(k1300 + 5400);
    auto provider = today();

    // The unsaved event stands in the middle, so finding the untitled one at index 1 shows that it
    // was skipped without ending the list.
    auto items = provider->_leapdeckCalendarShortcutItemsFromEvents(AGXPSTTodayProvider::EventList{first, unsaved, untitled});
    ASSERT_EQ(items.size(), 2u) << "the event without external URI gives no item";
    EXPECT_EQ(items[0]->type(), "com.quillon.datebel.inboxquickaction");
    EXPECT_EQ(items[0]->localizedTitle(), "Review");
    EXPECT_EQ(items[0]->localizedSubtitle(), cal::CalDurationStringForDates(first->startDate(), first->endDate(), true));
    ASSERT_TRUE(items[0]->userInfo());
    // The item carries the event's external URI in its user info, which ties the quick action to
    // that event.
    EXPECT_EQ(items[0]->userInfo()->getString("com.quillon.datebel.inboxquickaction.URI"), first->externalURI());
    ASSERT_TRUE(items[0]->icon());
    EXPECT_EQ(items[0]->icon()->kind(), kestros::wlx::LDSApplicationShortcutIcon::Kind::CustomImage);
    EXPECT_FALSE(items[0]->icon()->pngData().empty()) << "the bundle's next-event image";
    EXPECT_EQ(items[1]->localizedTitle(), provider->localizedString("NO_EVENT_TITLE"));
    // Without this check the comparison above would also pass if the localized text itself were
    // empty.
    EXPECT_FALSE(items[1]->localizedTitle().empty());

    // Building the upcoming-event bulletin publishes them; no upcoming event publishes none.
    ASSERT_EQ(ask(*provider, 16)->size(), 1u);
    auto published = kestros::wlx::LDSApplicationShortcutService::publishedItems("com.quillon.datebel");
    ASSERT_TRUE(published);
    EXPECT_EQ(published->size(), 2u);
    // 280 s after the start, at 14:04:40, neither event counts as upcoming any more, though the
    // first one runs until 15:30.
    setNow(k1300 + 3600 + 280);
    provider->_releaseAllEvents();
    EXPECT_TRUE(ask(*provider, 16)->empty());
    // An empty list is published, which is not the same as publishing nothing: it replaces the two
    // earlier items.
    EXPECT_EQ(kestros::wlx::LDSApplicationShortcutService::publishedItems("com.quillon.datebel"), std::vector<kestros::plist::Value>{});

    cal::CalFeatureSet::setQuickActionsSupportedForTesting(false);
    // The published list is already empty, so looking at it couldn't reveal another publish; the
    // update counter can.
    const auto updates = kestros::wlx::LDSApplicationShortcutService::updateCount("com.quillon.datebel");
    provider->_releaseAllEvents();
    ask(*provider, 16);
    EXPECT_EQ(kestros::wlx::LDSApplicationShortcutService::updateCount("com.quillon.datebel"), updates)
        << "without quick actions nothing is published";
    // The override is static and must be undone for later tests. No ASSERT stands between setting
    // and clearing it, so a failed check can't skip this line.
    cal::CalFeatureSet::setQuickActionsSupportedForTesting(std::nullopt);
}

}  // namespace
}  // namespace peltocalendar::testing
