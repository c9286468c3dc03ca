// Shared reminder lists: the bulletins of invitations and replies, the order of the lists by
// account, the list made when there is none, and the quick-action items.

#include "PeltoCalendar/RemindersCalendarSourceInfo.h"
#include "PeltoCalendar/tests/ReminderTestSupport.h"
#include "kestros/calendar/CalendarUIKit.h"

namespace peltocalendar::testing {
namespace {

using kestros::plist::Value;

// Turns saved calendar notifications into bulletin requests through the provider and checks what
// the recording host hears, then checks how reminder lists are grouped, ordered and offered as
// quick actions. The notification tests save to the store, let the provider's monitor reread the
// database, drain the queued work and only then look at the provider's entries and the host's
// calls. The list tests work on the store's sources and lists, mostly by calling the sorting
// directly. Host calls pile up over a test, so they are cleared before each step whose calls must
// be counted alone.
class ReminderSharedListTest : public ReminderTest {
protected:
    // alerted: the monitor does not report it as new (a load finds it).
    std::shared_ptr<cal::CalNotification> saveNotification(int64_t type, const std::string& title, int64_t status = 0,
                                                           bool alerted = false) {
        auto n = cal::CalNotification::create(type);
        // The flag picks the path under test. With false the monitor's report leads to an
        // AddBulletin call; with true the entry comes in through a load and shows up as an
        // InvalidateBulletins call.
        n->setAlerted(alerted);
        n->setEntityType(cal::kEntityTypeReminder);
        n->setTitle(title);
        n->setStatus(status);
        n->setIdentity({"Ada Lind", "ada@example.test"});
        // EXPECT rather than ASSERT: a fatal gtest assertion returns void, which a helper with a
        // return value cannot do.
        EXPECT_TRUE(store()->saveNotification(n).ok());
        return n;
    }
    // The monitor reads the database again and the provider loads its store (as a change would).
    bool reload(const std::shared_ptr<AGXPSTReminderProvider>& provider) {
        // Work queued by the reread is drained before the explicit load, so the result below
        // speaks for that load alone.
        provider->notificationMonitor()->attemptReloadSynchronously(true);
        drain();
        bool changed = false;
        // The load runs on the provider's loader queue, and sync waits for it, so the local
        // captured by reference is written before it is read.
        provider->loaderQueue()->sync([&] { changed = provider->_loadNotifications(); });
        drain();
        return changed;
    }
    // Keeps the order of the lists, so callers can test positions with front() and back().
    static std::vector<std::string> titles(const std::vector<std::shared_ptr<cal::CalCalendar>>& lists) {
        std::vector<std::string> out;
        for (const auto& l : lists) out.push_back(l->title());
        return out;
    }
};

TEST_F(ReminderSharedListTest, InvitationsAndRepliesBecomeBulletins) {
    auto provider = makeReminderProvider();
    // The empty title shows that an invitation's bulletin takes its title from the localised text
    // and not from the notification.
    auto invitation = saveNotification(cal::kCalNotificationTypeSharedCalendarInvitation, "");
    // The statuses 2 and 3 differ so that the loop below can tell that each reply's own status
    // reaches its bulletin.
    auto reply = saveNotification(cal::kCalNotificationTypeSharedCalendarInviteReply, "Groceries", 2);
    auto declined = saveNotification(cal::kCalNotificationTypeSharedCalendarInviteReplyDeclined, "Groceries", 3);
    auto other = saveNotification(cal::kCalNotificationTypeResourceChangeEventAdded, "Not for lists");

    // The request is built by a direct call, so this test needs no monitor report and no load.
    auto request = provider->_bulletinRequestWithTessivane(invitation);
    ASSERT_TRUE(request);
    // The URI serves as the record ID, and that is the key by which the other tests see bulletins
    // withdrawn.
    EXPECT_EQ(request->recordID, invitation->URI());
    EXPECT_EQ(request->publisherBulletinID, invitation->URI());
    EXPECT_TRUE(request->usesExternalSync);
    EXPECT_EQ(request->sectionSubtype, 3);
    EXPECT_EQ(request->title, text("SHARED_REMINDER_LIST_INVITATION_ALERT_TITLE"));
    // The expected text goes through the same localised format as the bulletin, so the check does
    // not depend on the language in use.
    EXPECT_EQ(request->message, AGXFormatLocalizedString(text("SHARED_REMINDER_LIST_INVITE_MESSAGE"), {"Ada Lind"}));
    ASSERT_TRUE(request->modalAlertContent);
    EXPECT_EQ(request->modalAlertContent->message, request->message);
    EXPECT_EQ(request->defaultAction->identifier, "View_invitation_identifier");
    EXPECT_EQ(request->defaultAction->launchBundleID, std::optional<std::string>("com.quillon.reminders"));
    ASSERT_TRUE(request->sound);
    EXPECT_EQ(request->sound->toneAlertType, 10);

    // An accepted and a declined reply give the same shape of bulletin, with subtype 4 where an
    // invitation has 3. Here the notification's title is used, and only status and message vary.
    for (const auto& n : {reply, declined}) {
        auto r = provider->_bulletinRequestWithTessivane(n);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->sectionSubtype, 4);
        EXPECT_EQ(r->title, "Groceries");
        EXPECT_EQ(r->contextPropertyValue("status"), Value(n->status()));
        // Fatal on purpose, because the next lines index the first button.
        ASSERT_EQ(r->buttons.size(), 1u);
        EXPECT_EQ(r->buttons[0]->title, text("OK"));
        // The button carries no action of its own, unlike the invitation, whose default action
        // opens something.
        EXPECT_FALSE(r->buttons[0]->action);
        EXPECT_EQ(r->message, cal::CalMessageStringForCalendarInviteReply(n));
    }
    // A notification type that has nothing to do with shared lists gives a null request, so
    // callers must check the result.
    EXPECT_FALSE(provider->_bulletinRequestWithTessivane(other));
}

// Takes one provider through three states in order: a new invitation is found, nothing has
// changed, and the invitation is hidden. Each step starts from the entries the one before left
// behind.
TEST_F(ReminderSharedListTest, LoadsFollowTheMonitor) {
    auto provider = makeReminderProvider();
    // Calls made while the provider was being set up must not count towards the invalidations
    // checked below.
    host().clearCalls();
    // The monitor reports the change; the provider loads its store and invalidates.
    auto invitation = saveNotification(cal::kCalNotificationTypeSharedCalendarInvitation, "Groceries", 0, /*alerted=*/true);
    provider->notificationMonitor()->attemptReloadSynchronously(true);
    drain();
    ASSERT_EQ(provider->_reminderListNotifications().size(), 1u);
    EXPECT_TRUE(calendarLog().contains("Notification received: [AGXNotificationsChangedNotification]"));
    EXPECT_TRUE(calendarLog().contains("Adding notification for " + invitation->URI() + "."));
    // A lower bound, since one change may invalidate more than once. The unchanged case further
    // down is held to exactly zero.
    EXPECT_GE(count(Function::InvalidateBulletins), 1u);
    // A load without change: NO, and no invalidation.
    host().clearCalls();
    // The entries already match the database, so _loadNotifications answers false.
    EXPECT_FALSE(reload(provider));
    // The second way into a reload is tried as well; an invalidation from either one would break
    // the zero count.
    provider->_reloadInvitesIfNeeded();
    drain();
    EXPECT_EQ(count(Function::InvalidateBulletins), 0u);

    // The bulletin is among those the server gets.
    auto bulletins = pst::PSTRecordingDataProviderHost::requestBulletins(*provider, 78);
    // The single invitation saved above is the only source of bulletins here, so exactly one is
    // expected.
    ASSERT_EQ(bulletins->size(), 1u);
    EXPECT_TRUE(calendarLog().contains("Added 1 reminder list notifications."));

    // Hidden from the notification list: removed and withdrawn.
    host().clearCalls();
    invitation->setHiddenFromNotificationCenter(true);
    // The monitor reads the database, so the hidden flag has an effect only once the notification
    // is saved.
    ASSERT_TRUE(store()->saveNotification(invitation).ok());
    provider->notificationMonitor()->attemptReloadSynchronously(true);
    drain();
    EXPECT_TRUE(provider->_reminderListNotifications().empty());
    auto withdrawn = calls(Function::WithdrawBulletinsWithRecordID);
    // Exactly one withdrawal, keyed by the record ID, goes with the removal of the entry.
    ASSERT_EQ(withdrawn.size(), 1u);
    EXPECT_EQ(withdrawn[0].recordID, invitation->URI());
    EXPECT_TRUE(calendarLog().contains("Removing invalid notification for " + invitation->URI() + "."));
}

TEST_F(ReminderSharedListTest, AnUnalertedNotificationIsStoredAndPostedAgain) {
    auto provider = makeReminderProvider();
    // Saved with alerted left at false, so the reread reports it as new and the provider posts it
    // at once.
    auto invitation = saveNotification(cal::kCalNotificationTypeSharedCalendarInvitation, "Groceries");
    provider->notificationMonitor()->attemptReloadSynchronously(true);
    drain();
    auto posted = calls(Function::AddBulletin);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_TRUE(posted[0].allDestinations);
    EXPECT_EQ(posted[0].bulletin->recordID, invitation->URI());
    EXPECT_TRUE(calendarLog().contains("posting bulletin for notification " + invitation->URI()));
    ASSERT_EQ(provider->_reminderListNotifications().size(), 1u);
    // The pointer is kept so that the end of the test can tell a replaced entry from one changed
    // in place.
    auto stored = provider->_reminderListNotifications().front();

    // An entry whose notification is gone is withdrawn at the next report; the entry itself stays
    // until a load.
    auto gone = pst::PSTBulletinRequest::create();
    // No notification with this URI was saved, so the entry stands for one that has vanished from
    // the database.
    gone->recordID = "x-quillon-calobject://6/999";
    provider->_addNotification(gone, false);

    // Reported again: the new request replaces the stored one; the old bulletin is withdrawn first.
    host().clearCalls();
    // Posts by hand what the monitor would report, with the provider's own monitor as the sender
    // and the URIs as an array under the reminder key. This repeats the report without any change
    // in the database.
    kestros::notify::NotificationCenter::defaultCenter().post(
        cal::AGXNotificationsDisplayUnalertedNotification, provider->notificationMonitor().get(),
        Value::dictionary({{cal::AGXReminderNotificationsKey, Value::array({Value(invitation->URI())})}}));
    drain();
    const auto all = host().calls();
    // The size is unsigned, so taking 2 from a shorter list would wrap round to a huge index.
    ASSERT_GE(all.size(), 2u);
    // Only the last two calls are compared, because the withdrawal of the vanished entry also lies
    // in the list. For the invitation the withdrawal must come before the new post.
    EXPECT_EQ(all[all.size() - 2].function, Function::WithdrawBulletinsWithRecordID);
    EXPECT_EQ(all.back().function, Function::AddBulletin);
    EXPECT_TRUE(calendarLog().contains("Withdrawing bulletin for no-longer-existent notification x-quillon-calobject://6/999"));
    const auto entries = provider->_reminderListNotifications();
    // Two entries remain: the replaced invitation and the vanished one, which a report withdraws
    // but does not remove.
    ASSERT_EQ(entries.size(), 2u);
    for (const auto& entry : entries) EXPECT_NE(entry, stored);
}

TEST_F(ReminderSharedListTest, ViewingAnInvitationForgetsItAndItsExpiryLoadsAgain) {
    auto provider = makeReminderProvider();
    auto invitation = saveNotification(cal::kCalNotificationTypeSharedCalendarInvitation, "Groceries", 0, /*alerted=*/true);
    // The invitation is saved as already alerted, so it enters the provider's entries by a load
    // and not by a post.
    reload(provider);
    // This shared pointer keeps the request alive after the provider drops its entry, and its
    // expire action is still needed below.
    auto request = provider->_reminderListNotifications().at(0);
    host().clearCalls();
    // Performing the default action drops the provider's entry and withdraws the bulletin. The
    // notification stays in the database, which is why the later load can find it again.
    request->defaultAction->perform();
    drain();
    EXPECT_TRUE(provider->_reminderListNotifications().empty());
    EXPECT_EQ(count(Function::WithdrawBulletinsWithRecordID), 1u);

    // The expiry: a load finds it again and invalidates.
    host().clearCalls();
    request->expireAction->perform();
    drain();
    EXPECT_TRUE(calendarLog().contains("Calendar notification " + invitation->URI() + " expired"));
    EXPECT_EQ(provider->_reminderListNotifications().size(), 1u);
    // The entry came back, so the load counted as a change and invalidated once.
    EXPECT_EQ(count(Function::InvalidateBulletins), 1u);
}

TEST_F(ReminderSharedListTest, SourcesSortLocalThenAccountsByTitleThenSubscribed) {
    // The sources are added out of order, subscribed first and zeta before alpha, so the expected
    // order cannot come from insertion.
    auto subscribed = addSource("src-sub", "Holidays", cal::kCalSourceTypeSubscribed);
    auto zeta = addSource("src-zeta", "zeta mail", cal::kCalSourceTypeCalDAV);
    auto alpha = addSource("src-alpha", "Alpha Mail", cal::kCalSourceTypeExchange);
    // This source and the next must not appear among the groups: one is disabled, the other takes
    // no tasks.
    addSource("src-off", "Off", cal::kCalSourceTypeCalDAV, /*enabled=*/false);
    addSource("src-notasks", "No Tasks", cal::kCalSourceTypeCalDAV, true, /*allowsTasks=*/false);
    addList("list-z", "Zeta list", zeta);
    addList("list-a2", "Work", alpha);
    addList("list-a1", "Errands", alpha);
    // By title alone this list would come first in its account, so finding it last proves that a
    // pending invitation outweighs the title.
    addList("list-invite", "Aaa shared", alpha, /*invitation=*/true);
    addList("list-sub", "Feed", subscribed);

    const auto groups = RemindersCalendarSourceInfo::sortedGroupsOfCalendarsInEventStore(store(), true, "Reminders");
    std::vector<std::string> sources;
    std::vector<int64_t> orders;
    for (const auto& g : groups) {
        sources.push_back(g->source()->sourceIdentifier());
        orders.push_back(g->sortOrder());
    }
    EXPECT_EQ(sources, (std::vector<std::string>{store()->localSource()->sourceIdentifier(), "src-alpha", "src-zeta", "src-sub"}));
    // Local is 0, accounts share 1 whatever their kind, and subscribed is 999. The tie at 1 is
    // settled by title, which puts src-alpha before src-zeta.
    EXPECT_EQ(orders, (std::vector<int64_t>{0, 1, 1, 999}));
    // The pending invitation sorts after every list of its account.
    EXPECT_EQ(titles(groups[1]->calendarArray()).back(), "Aaa shared");
    // Index 3 is the subscribed group, which takes no new lists.
    EXPECT_FALSE(groups[3]->canAddList());
    EXPECT_TRUE(groups[1]->shouldShowWhenViewingLists());

    auto provider = makeReminderProvider(false);
    const auto sorted = provider->_sortedListOfCalendarsFromEventStore(store());
    const auto sortedTitles = titles(sorted);
    // The groups keep the pending invitation, but the provider's flat list leaves it out.
    EXPECT_EQ(std::count(sortedTitles.begin(), sortedTitles.end(), "Aaa shared"), 0);
    EXPECT_EQ(sortedTitles.front(), "Home");

    // Birthdays sort last of all; an unknown kind counts as an account.
    auto birthdays = RemindersCalendarSourceInfo::initWithSource(cal::CalSource::create());
    birthdays->source()->setSourceType(cal::kCalSourceTypeBirthdays);
    EXPECT_EQ(birthdays->sortOrder(), 1000);
    // The same object gives 1000 and then 1, so the order is worked out from the source's type at
    // each call and not fixed when the object is made.
    birthdays->source()->setSourceType(42);
    EXPECT_EQ(birthdays->sortOrder(), 1);
}

TEST_F(ReminderSharedListTest, QuickActionsAreTheDefaultListAndUpToThreeOthers) {
    auto provider = makeReminderProvider(false);
    const auto local = store()->localSource();
    // With the list the fixture already holds there are six, more than the limit: one default and
    // three of the other five give the 4 items below.
    for (const char* title : {"Errands", "Garden", "Books", "Music", "Travel"}) addList(std::string("list-") + title, title, local);
    auto items = provider->_leapdeckRemindersShortcutItemsFromEventStore(store());
    ASSERT_EQ(items.size(), 4u);
    const auto defaultList = store()->defaultCalendarForNewReminders();
    ASSERT_TRUE(defaultList);
    EXPECT_EQ(items[0]->localizedTitle(), AGXFormatLocalizedString(text("NEW_IN_LIST_FORMAT"), {defaultList->title()}));
    EXPECT_EQ(items[0]->type(), "com.quillon.reminders.applicationquickactionnew");
    // The payload holds the default list's identifier, under a key made of the action type plus
    // ".identifier".
    EXPECT_EQ(items[0]->userInfo(), std::optional<Value>(Value::dictionary(
                                        {{"com.quillon.reminders.applicationquickactionnew.identifier",
                                          Value(defaultList->calendarIdentifier())}})));
    EXPECT_EQ(items[0]->icon()->systemType(), 3);
    const auto sorted = provider->_sortedListOfCalendarsFromEventStore(store());
    std::vector<std::string> expected;
    for (const auto& l : sorted) {
        // The default list may stand anywhere in the sorted order, so it is skipped by identifier,
        // and the first three others are taken as they come.
        if (l->calendarIdentifier() != defaultList->calendarIdentifier() && expected.size() < 3) expected.push_back(l->title());
    }
    // Item 0 is the default list, so item 1 is compared with expected[0], item 2 with expected[1]
    // and item 3 with expected[2].
    for (size_t i = 1; i < items.size(); ++i) {
        EXPECT_EQ(items[i]->localizedTitle(), AGXFormatLocalizedString(text("NEW_IN_LIST_FORMAT"), {expected[i - 1]}));
    }

    // Loading publishes them for the reminders app.
    makeReminderProvider();
    auto published = kestros::wlx::LDSApplicationShortcutService::publishedItems("com.quillon.reminders");
    ASSERT_TRUE(published);
    EXPECT_EQ(published->size(), 4u);
}

TEST_F(ReminderSharedListTest, OneListGivesOneQuickAction) {
    auto provider = makeReminderProvider(false);
    // The fixture's only list is also the default, so there are no others to fill up with.
    ASSERT_EQ(provider->_leapdeckRemindersShortcutItemsFromEventStore(store()).size(), 1u);
}

TEST_F(ReminderSharedListTest, WithNoListAnywhereANewLocalListGetsTheLocalisedName) {
    ASSERT_TRUE(store()->removeCalendar(list_).ok());
    list_.reset();
    // A precondition: with a writable reminder list still present, no new one would be made and
    // the test would prove nothing.
    ASSERT_TRUE(store()->readWriteCalendarsForEntityType(cal::kEntityTypeReminder).empty());
    auto provider = makeReminderProvider(false);
    const auto sorted = provider->_sortedListOfCalendarsFromEventStore(store());
    ASSERT_EQ(sorted.size(), 1u);
    EXPECT_EQ(sorted[0]->title(), text("DEFAULT_TASK_CALENDAR_NAME"));
    // Rules out that the check above passed only because the lookup gave back the bare key on both
    // sides.
    EXPECT_NE(sorted[0]->title(), "DEFAULT_TASK_CALENDAR_NAME");
    EXPECT_EQ(sorted[0]->source()->sourceIdentifier(), store()->localSource()->sourceIdentifier());
    // The new list is really stored, not just handed back by the sorting.
    EXPECT_EQ(store()->readWriteCalendarsForEntityType(cal::kEntityTypeReminder).size(), 1u);

    // A local source that takes no reminders: logged, nothing made.
    ASSERT_TRUE(store()->removeCalendar(sorted[0]).ok());
    auto local = store()->localSource();
    cal::CalSourceConstraints constraints;
    constraints.allowsTasks = false;
    local->setConstraints(constraints);
    ASSERT_TRUE(store()->saveSource(local).ok());
    EXPECT_TRUE(provider->_sortedListOfCalendarsFromEventStore(store()).empty());
    EXPECT_TRUE(logs().contains("the local store doesn't allow tasks and we have no default calendar :("));
}

// The only list (the default one) sits in a disabled account: a new local list is made; when the
// store refuses it, the system log says so and only empty groups remain.
TEST_F(ReminderSharedListTest, ADefaultListOfADisabledSourceGivesANewLocalListOrALoggedFailure) {
    ASSERT_TRUE(store()->removeCalendar(list_).ok());
    list_.reset();
    auto off = addSource("src-off", "Old Mail", cal::kCalSourceTypeCalDAV, /*enabled=*/false);
    addList("list-off", "Archive", off);
    ASSERT_TRUE(store()->defaultCalendarForNewReminders());
    // A default list does exist, so the new local list below is made because its account is
    // disabled and not for want of a default.
    ASSERT_EQ(store()->defaultCalendarForNewReminders()->calendarIdentifier(), "list-off");
    auto provider = makeReminderProvider(false);

    // The switch sits on the shared database, so it covers just this one call. A fatal assertion
    // between on and off would leave saves failing for whatever runs next.
    cal::CalDatabase::shared()->setFailsSavesForTesting(true);
    const auto failed = RemindersCalendarSourceInfo::sortedGroupsOfCalendarsInEventStore(store(), false, "Reminders");
    cal::CalDatabase::shared()->setFailsSavesForTesting(false);
    EXPECT_TRUE(logs().contains("We're having a really bad day, and we can't even create a reminder list in the local source: "));
    // Without this check the loop below would also pass on a result with no groups at all.
    ASSERT_FALSE(failed.empty());
    for (const auto& group : failed) EXPECT_TRUE(group->calendarArray().empty());

    const auto sorted = provider->_sortedListOfCalendarsFromEventStore(store());
    // With saves working again one list is made. The list in the disabled account is not counted,
    // and the failed attempt left nothing behind.
    ASSERT_EQ(sorted.size(), 1u);
    EXPECT_EQ(sorted[0]->title(), text("DEFAULT_TASK_CALENDAR_NAME"));
    EXPECT_EQ(sorted[0]->source()->sourceIdentifier(), store()->localSource()->sourceIdentifier());
}

// Another process made the first list after this one looked (its change not heard yet): the
// sorting finds that list when it goes to make one, and the device keeps a single list.
TEST_F(ReminderSharedListTest, AListAnotherProcessMadeMeanwhileIsUsedNotDoubled) {
    ASSERT_TRUE(store()->removeCalendar(list_).ok());
    list_.reset();
    const auto local = store()->localSource();
    ASSERT_TRUE(local);
    // A second store on its own opening of the same database file plays the other process.
    auto other = cal::CalStore::create(cal::CalDatabase::open(cal::CalDatabase::shared()->path()));
    auto theirs = cal::CalCalendar::create(cal::kEntityTypeReminder);
    theirs->setTitle("Their list");
    theirs->setSource(other->localSource());
    ASSERT_TRUE(other->saveCalendar(theirs).ok());
    // The test's store must still be out of date here, so no drain() belongs between the other
    // store's save and the sorting.
    ASSERT_TRUE(store()->readWriteCalendarsForEntityType(cal::kEntityTypeReminder).empty());  // not reloaded yet

    const auto groups = RemindersCalendarSourceInfo::sortedGroupsOfCalendarsInEventStore(store(), false, "Reminders");
    std::vector<std::string> found;
    for (const auto& g : groups)
        for (const auto& l : g->calendarArray()) found.push_back(l->calendarIdentifier());
    // Compared by identifier, which a second list with the same title could not satisfy.
    EXPECT_EQ(found, std::vector<std::string>{theirs->calendarIdentifier()});
    drain();
    // After the drain each store is asked, so a duplicate saved by either would show.
    for (const auto& s : {store(), other}) EXPECT_EQ(s->calendarsForEntityType(cal::kEntityTypeReminder).size(), 1u);
}

}  // namespace
}  // namespace peltocalendar::testing
