// The reminder provider's core: identity and settings, reminder bulletins, the bulletins for the
// server, the closed record, clearing, the badge, store changes and the first unlock, the
// fired-date-alarm note, the expiry and the location rule.

#include <set>

#include "PeltoCalendar/tests/ReminderTestSupport.h"
#include "kestros/location/LocationAuthorization.h"
#include "kestros/location/SimulatedLocation.h"
#include "kestros/notify/DistributedCenter.h"

namespace peltocalendar::testing {
namespace {

using kestros::location::AuthorizationStatus;
using ReminderProviderTest = ReminderTest;

// Pins the constants by which the server knows this section. A changed value here changes how
// reminders are filed and shown.
TEST_F(ReminderProviderTest, GivesTheRemindersSectionAndItsSettings) {
    auto provider = makeReminderProvider(false);
    // The section identifier and the universal one differ only in the case of one letter, so they
    // are not interchangeable in an exact comparison.
    EXPECT_EQ(provider->sectionIdentifier(), "com.quillon.reminders");
    EXPECT_EQ(provider->universalSectionIdentifier(), "com.quillon.Reminders");
    EXPECT_EQ(provider->entityScheme(), std::optional<std::string>("x-quillon-reminder"));
    EXPECT_EQ(provider->allowedEntityTypes(), 2);
    EXPECT_FALSE(provider->supportsTravelAdvice());

    auto parameters = provider->sectionParameters();
    const auto& defaults = *parameters->defaultSubtypeParameters;
    EXPECT_EQ(defaults.topic, text("TOPIC_REMINDER"));
    // The equality above would also hold if the string lookup gave nothing on both sides, so the
    // text is required to be non-empty as well.
    EXPECT_FALSE(defaults.topic.empty());
    EXPECT_EQ(defaults.unlockActionLabel, text("VIEW"));
    EXPECT_FALSE(defaults.unlockActionLabel.empty());
    EXPECT_EQ(defaults.fullUnlockActionLabel, text("SLIDE_TO_VIEW"));
    EXPECT_EQ(defaults.missedBannerDescriptionFormat, text("MISSED_REMINDERS_BANNER"));
    EXPECT_TRUE(defaults.preservesUnlockActionCase);
    EXPECT_TRUE(defaults.allowsAddingToLockScreenWhenUnlocked);
    EXPECT_FALSE(defaults.allowsAutomaticRemovalFromLockScreen);
    EXPECT_TRUE(parameters->showsDateInFloatingLockScreenAlert);

    auto info = provider->defaultSectionInfo();
    EXPECT_EQ(info->sectionID, "com.quillon.reminders");
    EXPECT_EQ(info->sectionType, 0);
    EXPECT_TRUE(info->enabled && info->showsInLockScreen && info->showsMessagePreview);
    EXPECT_EQ(info->bulletinCount, 5);
    EXPECT_EQ(info->pushSettings, 45);
    EXPECT_EQ(info->alertType, 2);

    // Vectors compare element by element, so the order of the descriptors counts too: date first,
    // subtype second.
    const std::vector<pst::PSTSortDescriptor> sort{{"date", false}, {"sectionSubtype", false}};
    EXPECT_EQ(provider->sortDescriptors(), sort);
    EXPECT_TRUE(calendarLog().contains("Initalizing."));
}

TEST_F(ReminderProviderTest, LoadStartsTheMonitorAndReleaseStopsItAndTheShortcutService) {
    // The provider is made directly and not through the helper, so that its state before loading
    // can be seen.
    auto provider = std::make_shared<AGXPSTReminderProvider>();
    // Monitor and service are held in shared pointers of their own, so they can still be asked
    // after the provider has gone.
    auto monitor = provider->notificationMonitor();
    auto service = provider->ldApplicationShortcutService();
    ASSERT_TRUE(monitor && service);
    EXPECT_FALSE(monitor->isRunning());
    provider->dataProviderDidLoad();
    drain();
    EXPECT_TRUE(monitor->isRunning());
    EXPECT_TRUE(service->isValid());
    // This drops the test's reference, and the provider's destruction has to stop what loading
    // started. If something else kept the provider alive, the two checks below would fail.
    provider.reset();
    drain();
    EXPECT_FALSE(monitor->isRunning());
    EXPECT_FALSE(service->isValid());
}

// Covers the three shapes of a reminder: due on a day, due at a time, and without a due date.
TEST_F(ReminderProviderTest, BuildsARequestFromAReminder) {
    auto provider = makeReminderProvider(false);
    const double due = at(3, 10, 0);
    auto allDay = addReminder("Water plants", due, /*withTime=*/false, "The fern too");
    auto request = provider->_bulletinRequestForReminder(allDay);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->sectionID, "com.quillon.reminders");
    EXPECT_EQ(request->recordID, allDay->externalURI());
    // The two identifiers have different sources: the record ID is the reminder's external URI,
    // the publisher's ID its external identifier.
    EXPECT_EQ(request->publisherBulletinID, allDay->calendarItemExternalIdentifier());
    EXPECT_EQ(request->title, "Water plants");
    EXPECT_EQ(request->message, "The fern too");
    EXPECT_EQ(request->date, std::optional<double>(due));
    EXPECT_EQ(request->recencyDate, std::optional<double>(due));
    EXPECT_TRUE(request->dateIsAllDay);
    // Times are in seconds, so an all-day reminder ends one second after its due date. A timed one
    // gets no end.
    EXPECT_EQ(request->endDate, std::optional<double>(due + 1));
    EXPECT_FALSE(request->hasEventDate);
    EXPECT_FALSE(request->clearable);
    ASSERT_TRUE(request->defaultAction);
    EXPECT_EQ(request->defaultAction->launchURL, std::optional<std::string>(allDay->externalURI()));
    // The default action only launches the reminder's URL and runs no code in the provider.
    EXPECT_FALSE(request->defaultAction->hasCallblock());
    EXPECT_TRUE(calendarLog().contains("Upcoming reminder: title Water plants"));

    // A due time: no end date. No due date: the current date sorts it.
    auto timed = provider->_bulletinRequestForReminder(addReminder("Call Bo", at(3, 10, 9, 30)));
    EXPECT_FALSE(timed->dateIsAllDay);
    EXPECT_FALSE(timed->endDate);
    auto undated = provider->_bulletinRequestForReminder(addReminder("Someday", std::nullopt));
    EXPECT_EQ(undated->recencyDate, std::optional<double>(now()));
    EXPECT_FALSE(undated->date);

    // A reminder without external URI gives nothing.
    auto nameless = cal::CalReminder::create();
    nameless->setUniqueIdentifier("");
    EXPECT_FALSE(provider->_bulletinRequestForReminder(nameless));
    // A null reminder gives a null request, so a failed lookup can be passed on without a check.
    EXPECT_FALSE(provider->_bulletinRequestForReminder(nullptr));
}

// Asks for bulletins as the server does and checks the three sources, the removal of duplicates,
// and the limits by destination and count.
TEST_F(ReminderProviderTest, AnswersRequestsForBulletinsFromAlertsClosedAlertsAndListNotifications) {
    auto provider = makeReminderProvider();
    const double t0 = now();
    auto first = addReminderWithAlarm("First", t0 - 60);
    auto second = addReminderWithAlarm("Second", t0 - 30);
    post(provider, alertInfoFor(first));
    post(provider, alertInfoFor(second));
    ASSERT_EQ(provider->alerts().size(), 2u);

    // The first request performs the reload (one invalidation), later ones do not.
    host().clearCalls();
    // 78 is 0x4E, that is 64 + 8 + 4 + 2. A request needs at least one of these bits to be
    // answered with alerts, as the table below shows.
    auto all = pst::PSTRecordingDataProviderHost::requestBulletins(*provider, 78);
    // The queue is drained before counting, so an invalidation that was merely queued is not
    // missed.
    drain();
    ASSERT_TRUE(all);
    EXPECT_EQ(all->size(), 2u);
    EXPECT_EQ(count(Function::InvalidateBulletins), 1u);
    pst::PSTRecordingDataProviderHost::requestBulletins(*provider, 78);
    drain();
    // The count is still 1 after the second request. An invalidation for every request could make
    // the server ask again without end.
    EXPECT_EQ(count(Function::InvalidateBulletins), 1u);
    EXPECT_TRUE(calendarLog().contains("Bulletins requested."));
    EXPECT_TRUE(calendarLog().contains("Added 2 alerts."));
    EXPECT_TRUE(calendarLog().contains("Added 0 closed alerts."));
    EXPECT_TRUE(calendarLog().contains("Added 0 reminder list notifications."));

    // An alert that is also closed is returned once.
    provider->bulletinClosed(provider->alerts().front());
    auto once = pst::PSTRecordingDataProviderHost::requestBulletins(*provider, 78);
    // Two alerts and one closed record give 2 and not 3, because the closed bulletin is one of the
    // two alerts.
    EXPECT_EQ(once->size(), 2u);

    struct Case {
        uint64_t destinations;
        uint64_t maximum;
        size_t expected;
    };
    // A maximum of 0 gives nothing, even for the full mask 0x4E. 16 | 32 | 1 is 49 and shares no
    // bit with 78, so it gives nothing either. Destination 2 is served but cut to one, and 64 with
    // a maximum of 10 gives both alerts.
    for (const Case& c : {Case{0x4E, 0, 0}, Case{16 | 32 | 1, 10, 0}, Case{2, 1, 1}, Case{64, 10, 2}}) {
        auto got = pst::PSTRecordingDataProviderHost::requestBulletins(*provider, c.destinations, c.maximum);
        // A request that matches nothing must answer with an empty list and not with null.
        ASSERT_TRUE(got);
        EXPECT_EQ(got->size(), c.expected) << "destinations " << c.destinations << " maximum " << c.maximum;
    }
}

// Tries the filter by itself, with a start time and the record IDs that are already in the answer.
TEST_F(ReminderProviderTest, IncludesABulletinByItsPublicationDate) {
    auto provider = makeReminderProvider(false);
    auto bulletin = pst::PSTBulletinRequest::create();
    bulletin->recordID = "x-quillon-reminder://a";
    const double since = 1000;
    struct Case {
        std::optional<double> published;
        std::vector<std::string> added;
        bool expected;
    };
    // The limit is inclusive: with a start of 1000, a bulletin published at 1000 or 1001 is in and
    // one at 999 is out. Without a publication date it is in, unless its record ID was already
    // added.
    const Case cases[] = {
        {std::nullopt, {}, true},
        {since, {}, true},
        {since + 1, {}, true},
        {since - 1, {}, false},
        {std::nullopt, {"x-quillon-reminder://a"}, false},
    };
    for (const auto& c : cases) {
        bulletin->publicationDate = c.published;
        EXPECT_EQ(provider->_shouldIncludeBulletin(bulletin, since, c.added), c.expected);
    }
}

// Follows a closed bulletin through the record: kept on closing, returned on request, and dropped
// on expiry or when all alerts are cleared.
TEST_F(ReminderProviderTest, KeepsAClosedBulletinUntilItExpires) {
    auto provider = makeReminderProvider();
    auto nameless = pst::PSTBulletinRequest::create();
    // The closed record goes by record ID, so a bulletin without one is logged and not kept.
    provider->bulletinClosed(nameless);
    EXPECT_TRUE(calendarLog().contains("bulletin closed with no record ID - "));
    EXPECT_TRUE(pst::PSTRecordingDataProviderHost::requestBulletins(*provider, 78)->empty());
    drain();

    auto closed = pst::PSTBulletinRequest::create();
    closed->recordID = "x-quillon-reminder://closed";
    closed->expirationDate = now() + 600;
    provider->bulletinClosed(closed);
    auto got = pst::PSTRecordingDataProviderHost::requestBulletins(*provider, 78);
    ASSERT_EQ(got->size(), 1u);
    // This compares pointers: the record hands back the very bulletin that was closed, not a copy.
    EXPECT_EQ(got->front(), closed);
    EXPECT_TRUE(calendarLog().contains("Added 1 closed alerts."));

    // The earlier calls are dropped, so the one invalidation counted below belongs to the expiry.
    host().clearCalls();
    // The test never set this action, so closing must have attached it. Performing it stands in
    // for the expiry date being reached.
    ASSERT_TRUE(closed->expireAction);
    closed->expireAction->perform();
    EXPECT_TRUE(calendarLog().contains("Alert expired: x-quillon-reminder://closed."));
    EXPECT_EQ(count(Function::InvalidateBulletins), 1u);
    EXPECT_TRUE(pst::PSTRecordingDataProviderHost::requestBulletins(*provider, 78)->empty());

    // Clearing all alerts empties the record too.
    provider->bulletinClosed(closed);
    provider->clearAllAlerts();
    EXPECT_TRUE(pst::PSTRecordingDataProviderHost::requestBulletins(*provider, 78)->empty());
}

// Clears four kinds of bulletin in one call. Alerts and closed ones are forgotten, the invitation
// is hidden, and the reply is deleted.
TEST_F(ReminderProviderTest, ClearingForgetsAlertsAndClosedOnesAndHidesInvitationsAndDeletesReplies) {
    auto provider = makeReminderProvider();
    auto reminder = addReminderWithAlarm("Pay rent", now() - 10);
    post(provider, alertInfoFor(reminder));
    auto alert = provider->alerts().front();
    auto closed = pst::PSTBulletinRequest::create();
    closed->recordID = "x-quillon-reminder://closed";
    provider->bulletinClosed(closed);

    auto shared = addList("list-shared", "Groceries", store()->localSource(), /*invitation=*/true);
    auto sharedCalendar = store()->calendarWithIdentifier("list-shared");
    // The bulletin below uses this URI as its record ID, which is the only link between the
    // bulletin and the list.
    sharedCalendar->setExternalURI("x-quillon-list://groceries");
    ASSERT_TRUE(store()->saveCalendar(sharedCalendar).ok());
    auto reply = cal::CalNotification::create(cal::kCalNotificationTypeSharedCalendarInviteReply);
    reply->setEntityType(cal::kEntityTypeReminder);
    reply->setTitle("Groceries");
    ASSERT_TRUE(store()->saveNotification(reply).ok());
    // A reply is identified by the URI of its object ID, unlike a list, which goes by its external
    // URI.
    const std::string replyURI = reply->objectID().URIRepresentation();

    auto invitationBulletin = pst::PSTBulletinRequest::create();
    invitationBulletin->recordID = "x-quillon-list://groceries";
    // The subtype decides the treatment: 3 is handled as an invitation to a list, 4 as the reply
    // to one.
    invitationBulletin->sectionSubtype = 3;
    auto replyBulletin = pst::PSTBulletinRequest::create();
    replyBulletin->recordID = replyURI;
    replyBulletin->sectionSubtype = 4;
    // The provider gets a copy, so it has to recognize its alert by the record ID and not by the
    // pointer.
    auto alertCopy = alert->copy();

    provider->clearedInfoForBulletins({alertCopy, closed, invitationBulletin, replyBulletin}, {});
    drain();

    EXPECT_TRUE(provider->alerts().empty());
    EXPECT_TRUE(pst::PSTRecordingDataProviderHost::requestBulletins(*provider, 78)->empty());
    // A cleared reminder alert is not acknowledged: its alarm refires.
    auto stored = std::dynamic_pointer_cast<cal::CalReminder>(store()->calendarItemWithIdentifier(reminder->uniqueIdentifier()));
    EXPECT_FALSE(stored->alarms().front()->acknowledgedDate());
    // The invited list stays in the store and is only marked as hidden, whereas the reply is
    // removed for good.
    EXPECT_TRUE(store()->calendarWithIdentifier("list-shared")->hiddenFromNotificationCenter());
    EXPECT_FALSE(store()->publicObjectWithObjectID(reply->objectID()));
    EXPECT_TRUE(calendarLog().contains("Marking 1 shared reminder list invitations as read."));
    EXPECT_EQ(calendarLog().levelOf("Deleting 1 invite replies."), 3);
}

// The store refuses both changes: each error is logged at level 3 and the base's cleared info is
// still the answer.
TEST_F(ReminderProviderTest, ClearingLogsTheStoresErrorsAndStillAnswersTheBasesInfo) {
    auto provider = makeReminderProvider();
    auto shared = addList("list-shared", "Groceries", store()->localSource(), /*invitation=*/true);
    shared->setExternalURI("x-quillon-list://groceries");
    ASSERT_TRUE(store()->saveCalendar(shared).ok());
    auto reply = cal::CalNotification::create(cal::kCalNotificationTypeSharedCalendarInviteReply);
    reply->setEntityType(cal::kEntityTypeReminder);
    reply->setTitle("Groceries");
    ASSERT_TRUE(store()->saveNotification(reply).ok());

    auto invitationBulletin = pst::PSTBulletinRequest::create();
    invitationBulletin->recordID = "x-quillon-list://groceries";
    invitationBulletin->sectionSubtype = 3;
    auto replyBulletin = pst::PSTBulletinRequest::create();
    replyBulletin->recordID = reply->objectID().URIRepresentation();
    replyBulletin->sectionSubtype = 4;
    const std::vector<BulletinRequestPtr> cleared{invitationBulletin, replyBulletin};
    // The previous cleared info has content, so the comparison at the end covers an answer built
    // from a non-empty value.
    const auto lastCleared = kestros::plist::Value::dictionary({{"clearedAt", kestros::plist::Value(12.0)}});

    // The failure is switched on only after the list and the reply are saved, and off again right
    // after the call. The switch sits on the shared database and would otherwise hit later saves
    // as well.
    cal::CalDatabase::shared()->setFailsSavesForTesting(true);
    const auto answer = provider->clearedInfoForBulletins(cleared, lastCleared);
    cal::CalDatabase::shared()->setFailsSavesForTesting(false);
    drain();

    EXPECT_EQ(calendarLog().levelOf("Error marking calendars as read: "), 3);
    EXPECT_EQ(calendarLog().levelOf("Error removing invite reply notifications: "), 3);
    // The failed saves must leave nothing half done: the list is still visible and the reply still
    // exists.
    EXPECT_FALSE(store()->calendarWithIdentifier("list-shared")->hiddenFromNotificationCenter());
    EXPECT_TRUE(store()->publicObjectWithObjectID(reply->objectID()));
    // The qualified name calls the base class's version directly and bypasses the override, which
    // gives the answer to compare with.
    EXPECT_EQ(answer, provider->AGXPSTDataProvider::clearedInfoForBulletins(cleared, lastCleared));
}

// Only the reminders due an hour and a minute ago count, which gives 2. One due exactly now is not
// yet overdue, and those without a date, due tomorrow or completed are left out.
TEST_F(ReminderProviderTest, TheBadgeCountsOverdueReminders) {
    // The time is read once, so the limit case "Now" is measured against the same moment as the
    // others.
    const double t = now();
    addReminder("An hour ago", t - 3600);
    addReminder("A minute ago", t - 60);
    addReminder("Now", t);
    addReminder("No due date", std::nullopt);
    addReminder("Tomorrow", t + 86400);
    auto done = addReminder("Done", t - 7200);
    done->setCompleted(true);
    ASSERT_TRUE(store()->saveReminder(done).ok());

    // The provider is made after the reminders are saved, so the badge seen here is the one set
    // while it starts up.
    makeReminderProvider();
    auto badges = calls(Function::SetApplicationBadge);
    ASSERT_FALSE(badges.empty());
    EXPECT_EQ(badges.back().badge, 2);
}

TEST_F(ReminderProviderTest, AStoreChangeReloadsAndCountsTheBadgeAgain) {
    auto provider = makeReminderProvider();
    provider->eventStore();  // open: the store's own change notification drives the change rule
    // Starting the provider also sets the badge and may invalidate, so those calls are dropped
    // before the change is made.
    host().clearCalls();
    addReminder("Late", now() - 120);
    drain();
    EXPECT_TRUE(calendarLog().contains("database changed"));
    // One saved reminder must lead to a single reload, and likewise to a single badge update.
    EXPECT_EQ(count(Function::InvalidateBulletins), 1u);
    auto badges = calls(Function::SetApplicationBadge);
    ASSERT_EQ(badges.size(), 1u);
    EXPECT_EQ(badges.front().badge, 1);
}

// An alert may have been built from data that has since changed, so the first unlock reads the
// reminder again and updates the bulletin in place.
TEST_F(ReminderProviderTest, FirstUnlockRefreshesTheOutstandingAlertsFromTheirReminders) {
    auto provider = makeReminderProvider();
    auto reminder = addReminderWithAlarm("Old title", now() - 5);
    post(provider, alertInfoFor(reminder));
    // The title changes only after the alert was posted, so the outstanding bulletin still says
    // "Old title" until the refresh.
    reminder->setTitle("New title");
    ASSERT_TRUE(store()->saveReminder(reminder).ok());
    host().clearCalls();

    provider->firstUnlock();
    drain();
    auto modified = calls(Function::ModifyBulletin);
    ASSERT_EQ(modified.size(), 1u);
    EXPECT_EQ(modified.front().bulletin->title, "New title");
}

// The note says that some date alarm fired, not which or how many, so one call gives at most one
// note.
TEST_F(ReminderProviderTest, AFiredDateAlarmIsAnnouncedOncePerCall) {
    auto provider = makeReminderProvider();
    int heard = 0;
    // The observer writes to a local variable through a reference, so it has to be removed before
    // the test returns.
    auto token = kestros::notify::DistributedCenter::defaultCenter().addImmediateObserver(
        "RemindersDateAlarmFired", std::nullopt, [&](const kestros::notify::DistributedNotification&) { ++heard; });
    ASSERT_TRUE(token.ok());

    auto event = eventAlertInfo("Standup", "x-quillon-calevent://standup");
    // Two reminders with date alarms in one call still give a single note.
    provider->alarmsDidFire({alertInfo("one"), alertInfo("two")});
    drain();
    EXPECT_EQ(heard, 1);
    // Neither an event nor a reminder with a location counts as a fired date alarm, so the total
    // stays at 1.
    provider->alarmsDidFire({event, alertInfo("at home", std::nullopt, "Home")});
    drain();
    EXPECT_EQ(heard, 1);
    // One dated reminder among the others is enough, which raises the total to 2.
    provider->alarmsDidFire({event, alertInfo("at home", std::nullopt, "Home"), alertInfo("three")});
    drain();
    EXPECT_EQ(heard, 2);
    kestros::notify::DistributedCenter::defaultCenter().removeObserver(*token);
}

// The expiry moves by a calendar day in the alert's own time zone and not by 86400 seconds. The
// dates are chosen so that the two differ.
TEST_F(ReminderProviderTest, AnAlertExpiresOneCalendarDayAfterTheLaterOfNowAndItsDate) {
    auto provider = makeReminderProvider(false);
    auto vienna = cal::TimeZone::named("Europe/Vienna");
    ASSERT_TRUE(vienna);
    const cal::GregorianCalendar local(*vienna);
    // Turns a wall-clock time in Vienna into an absolute time, so the expectations can be written
    // as local dates and hours.
    auto viennaTime = [&](int month, int day, int hour) {
        cal::DateComponents c;
        c.year = 2027;
        c.month = month;
        c.day = day;
        c.hour = hour;
        c.minute = 0;
        c.second = 0;
        return *local.dateFromComponents(c);
    };
    // Friday 26 March, noon; summer time starts on Sunday the 28th.
    setNow(viennaTime(3, 26, 12));
    const double tomorrowNine = viennaTime(3, 27, 9);
    const double expiry = provider->expirationDateForAlertInfo(alertInfo("a", std::nullopt, std::nullopt, tomorrowNine, vienna));
    EXPECT_EQ(expiry, viennaTime(3, 28, 9));
    // From the 27th at 9:00 to the 28th at 9:00 the clock skips an hour, so only 23 hours pass.
    // Adding 24 hours would give 10:00 on the 28th.
    EXPECT_EQ(expiry - tomorrowNine, 23 * 3600.0);

    // Past, or without date: one day after now.
    EXPECT_EQ(provider->expirationDateForAlertInfo(alertInfo("b", std::nullopt, std::nullopt, now() - 7200, vienna)),
              viennaTime(3, 27, 12));
    // An alert without a date counts from now, noon on the 26th, and so expires at noon on the
    // 27th, just like the past one above.
    EXPECT_EQ(provider->expirationDateForAlertInfo(alertInfo("c", std::nullopt, std::nullopt, std::nullopt, vienna)),
              viennaTime(3, 27, 12));

    // The calendar's simulated now is ahead by an hour: the due time moves onto the wall clock.
    cal::CalSetSimulatedDateOffset(3600);
    // The due time of 9:00 on the 27th less the offset of 3600 seconds is 8:00, and one calendar
    // day later is 8:00 on the 28th.
    EXPECT_EQ(provider->expirationDateForAlertInfo(alertInfo("d", std::nullopt, std::nullopt, tomorrowNine, vienna)),
              viennaTime(3, 28, 8));
}

// Two separate permissions have to be in place: the app's own and that of the bundle that watches
// for location alarms.
TEST_F(ReminderProviderTest, LocationAlertsNeedTheAppAndTheAlarmBundleAuthorized) {
    auto provider = makeReminderProvider(false);
    const std::string alarmBundle = "/System/Library/LocationBundles/CalendarAlarms.bundle";
    struct Case {
        AuthorizationStatus app;
        AuthorizationStatus bundle;
        bool expected;
    };
    // The two limits differ: use while the app is open is enough for the app, but the alarm bundle
    // needs permission at all times. The last row shows that the bundle's permission does not make
    // up for a denied app.
    const Case cases[] = {
        {AuthorizationStatus::AuthorizedWhenInUse, AuthorizationStatus::AuthorizedAlways, true},
        {AuthorizationStatus::AuthorizedAlways, AuthorizationStatus::AuthorizedAlways, true},
        {AuthorizationStatus::AuthorizedAlways, AuthorizationStatus::AuthorizedWhenInUse, false},
        {AuthorizationStatus::Denied, AuthorizationStatus::AuthorizedAlways, false},
    };
    for (const auto& c : cases) {
        // Both permissions are set anew in each pass, so no row depends on the one before it.
        kestros::location::SimulatedLocation::shared().setAuthorization("com.quillon.reminders", c.app);
        kestros::location::setAuthorizationStatusForBundlePath(alarmBundle, c.bundle);
        EXPECT_EQ(provider->allowsLocationAlerts(), c.expected)
            << static_cast<int>(c.app) << "/" << static_cast<int>(c.bundle);
    }
}

}  // namespace
}  // namespace peltocalendar::testing
