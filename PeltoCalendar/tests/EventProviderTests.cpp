// The event provider's core: identity and settings, migration, the answers to requests for
// bulletins, the notification table's loads, the alert-now path, the badge and what starts a
// reload.

#include <set>

#include "PeltoCalendar/tests/EventTestSupport.h"
#include "kestros/notify/DistributedCenter.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/time/Clock.h"

namespace peltocalendar::testing {
namespace {

using kestros::plist::Value;

// Collects the record IDs into a set, so comparisons ignore the order of the answer. An absent
// answer gives the same empty result as an empty one, so a test that must tell them apart checks
// the optional itself, as MaximumCountAndSinceDate does.
std::set<std::string> recordIDs(const std::optional<pst::PSTBulletinSet>& set) {
    std::set<std::string> ids;
    if (set)
        for (const auto& request : *set) ids.insert(request->recordID);
    return ids;
}

// Builds a table entry with just the three fields that the table and the request filters are
// tested on. Leaving out publicationDate makes an undated entry, which is a case of its own when a
// since-date is given.
BulletinRequestPtr tableRequest(const std::string& recordID, const std::string& subsection,
                                std::optional<double> publicationDate = std::nullopt) {
    auto request = pst::PSTBulletinRequest::create();
    request->recordID = recordID;
    request->subsectionIDs = {subsection};
    request->publicationDate = publicationDate;
    return request;
}

// Shared helpers for the provider tests: one puts an alert on the provider's alert side, the other
// asks for bulletins by destination. Table entries are added by the tests themselves, so each test
// decides which of the two sources can answer.
class EventProviderTest : public EventTest {
protected:
    // An upcoming-event alert posted by the base, ending `endsIn` seconds from now.
    void postAlert(const std::shared_ptr<AGXPSTEventProvider>& provider, const std::string& id, double endsIn) {
        const double now = cal::CalSimulatedDateForNow();
        // The id goes into the entity URL, which the tests read back as the record ID, and into
        // both alarm IDs, so alerts with different ids share none of them. The event starts at the
        // simulated present and is over once the simulated clock passes now + endsIn.
        auto info = alertInfo([&](Fields& f) { f.title = "Standup " + id; f.date = now; f.endDate = now + endsIn; f.entityID = std::string("x-quillon-calevent://") + id; f.externalID = "alarm-" + id; f.alarmID = "alarm-" + id; });
        // The post runs on the alert queue and is waited for. The drain after it lets follow-up
        // work finish before the caller looks at the provider.
        provider->alertQueue()->sync([&] { provider->_postBulletinGeneratedFrom(info, true, false, false); });
        drain();
    }

    std::optional<pst::PSTBulletinSet> request(const std::shared_ptr<AGXPSTEventProvider>& provider, uint64_t destinations,
                                               uint64_t maximum, std::optional<double> since = std::nullopt) {
        auto parameters = std::make_shared<pst::PSTBulletinRequestParameters>();
        parameters->publisherDestination = destinations;
        parameters->maximumCount = maximum;
        // Only these two subsections are enabled, so a table entry under another subsection, such
        // as suggestions, is left out of the answer whatever the destination and count allow.
        parameters->enabledSectionIDs = {kAGXUpcomingEventsSubsectionID, kAGXInvitationsSubsectionID};
        parameters->sinceDate = since;
        return provider->bulletinsWithRequestParameters(parameters, Value());
    }
};

TEST_F(EventProviderTest, IdentityAndSortOrder) {
    auto provider = makeEventProvider(false);
    // The string must match the provider's log line letter for letter, as it is compared as text.
    EXPECT_TRUE(logs_->contains("Initalizing."));
    EXPECT_EQ(logs_->levelOf("Initalizing."), 6);
    EXPECT_EQ(provider->sectionIdentifier(), "com.quillon.datebel");
    EXPECT_EQ(provider->universalSectionIdentifier(), "com.quillon.Calendar");
    EXPECT_EQ(provider->allowedEntityTypes(), 1);
    EXPECT_EQ(provider->entityScheme(), std::optional<std::string>("x-quillon-calevent"));
    // The descriptors are compared as a list, so their order counts too: subtype first, and
    // recordID last to settle ties that the date keys leave.
    const std::vector<pst::PSTSortDescriptor> expected = {
        {"sectionSubtype", true}, {"date", true}, {"dateIsAllDay", true}, {"recordID", true}};
    EXPECT_EQ(provider->sortDescriptors(), expected);
}

TEST_F(EventProviderTest, SectionParametersPerSubtype) {
    auto parameters = makeEventProvider(false)->sectionParameters();
    ASSERT_TRUE(parameters);
    // at() throws when a subtype has no parameters of its own, so a missing entry fails the test
    // instead of being read as a default.
    const auto& own = parameters->allSubtypeParameters();
    EXPECT_EQ(own.at(0)->topic, text("TOPIC_EVENT"));
    EXPECT_EQ(own.at(1)->topic, text("TOPIC_INVITATION"));
    EXPECT_EQ(own.at(3)->topic, text("TOPIC_INVITATION"));
    EXPECT_EQ(own.at(2)->topic, text("TOPIC_RESOURCE_CHANGE"));
    // Without this check the topic comparisons above would also pass if both sides were empty.
    EXPECT_FALSE(own.at(0)->topic.empty());
    EXPECT_EQ(own.count(4), 0u);  // replies take the default parameters
    // Subtype 5 is the reverse of subtype 0 in these two respects: it marks dates that lie in the
    // future and has no topic, while subtype 0 has a topic and no mark.
    EXPECT_TRUE(own.at(5)->visuallyIndicatesWhenDateIsInFuture);
    EXPECT_TRUE(own.at(5)->topic.empty());
    EXPECT_FALSE(own.at(0)->visuallyIndicatesWhenDateIsInFuture);
    const auto& defaults = parameters->defaultSubtypeParameters;
    EXPECT_EQ(defaults->unlockActionLabel, text("VIEW"));
    EXPECT_EQ(defaults->fullUnlockActionLabel, text("SLIDE_TO_VIEW"));
    EXPECT_EQ(defaults->missedBannerDescriptionFormat, text("MISSED_EVENTS_BANNER"));
    EXPECT_TRUE(defaults->preservesUnlockActionCase);
    EXPECT_TRUE(parameters->orderSectionUsingRecencyDate);
    EXPECT_TRUE(parameters->showsDateInFloatingLockScreenAlert);
    EXPECT_TRUE(parameters->usesVariableLayout);
    EXPECT_EQ(parameters->messageNumberOfLines, 6);
}

TEST_F(EventProviderTest, DefaultSectionInfoSubsectionsAndTheirNames) {
    auto provider = makeEventProvider(false);
    auto info = provider->defaultSectionInfo();
    EXPECT_EQ(info->sectionID, "com.quillon.datebel");
    EXPECT_EQ(info->sectionType, 0);
    EXPECT_EQ(info->version, 1);
    EXPECT_EQ(info->suppressedSettings, 0xFFFFFFFFu);
    EXPECT_EQ(info->notificationCenterLimit, 5);

    struct Expected {
        const char* id;
        int64_t alertType;
    };
    // The order matters: the subsections are compared by index here, and the migration test lists
    // its expected alert types in the same order. Upcoming events differ from the rest by alert
    // type 2 instead of 1.
    const Expected expected[] = {{"com.quillon.datebel.bulletin-subsection.upcomingEvents", 2},
                                 {"com.quillon.datebel.bulletin-subsection.invitations", 1},
                                 {"com.quillon.datebel.bulletin-subsection.Responses", 1},
                                 {"com.quillon.datebel.bulletin-subsection.resourceChanges", 1}};
    auto subsections = provider->defaultSubsectionInfos();
    // Stops the test here on a wrong count, since the loop below indexes four entries.
    ASSERT_EQ(subsections.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(expected[i].id);
        EXPECT_EQ(subsections[i]->subsectionID, expected[i].id);
        EXPECT_EQ(subsections[i]->sectionID, "com.quillon.datebel");
        EXPECT_EQ(subsections[i]->sectionType, 2);
        EXPECT_TRUE(subsections[i]->showsInNotificationCenter);
        EXPECT_TRUE(subsections[i]->showsInLockScreen);
        EXPECT_TRUE(subsections[i]->showsMessagePreview);
        // 45 is also the value by which the migration test recognises a subsection that was left
        // alone.
        EXPECT_EQ(subsections[i]->pushSettings, 45);
        EXPECT_EQ(subsections[i]->alertType, expected[i].alertType);
    }

    // Five names against four default subsections: suggestions have a display name although
    // defaultSubsectionInfos does not list them.
    const std::pair<const char*, const char*> names[] = {
        {"com.quillon.datebel.bulletin-subsection.upcomingEvents", "UPCOMING_EVENTS"},
        {"com.quillon.datebel.bulletin-subsection.invitations", "INVITATIONS"},
        {"com.quillon.datebel.bulletin-subsection.Responses", "INVITEE_RESPONSES"},
        {"com.quillon.datebel.bulletin-subsection.resourceChanges", "SHARED_CALENDAR_CHANGES"},
        {"com.quillon.datebel.bulletin-subsection.suggestions", "SUGGESTED_EVENTS"}};
    for (const auto& [id, key] : names) {
        EXPECT_FALSE(text(key).empty()) << key;
        EXPECT_EQ(provider->displayNameForSubsectionID(id), text(key)) << id;
    }
    // The lookup is case-sensitive. The known identifier ends in "Responses", so the lower-case
    // spelling is as unknown as "elsewhere", and both give an empty name.
    EXPECT_EQ(provider->displayNameForSubsectionID("com.quillon.datebel.bulletin-subsection.responses"), "");
    EXPECT_EQ(provider->displayNameForSubsectionID("elsewhere"), "");
}

// Migration writes the old section's settings into the fresh section's subsections and returns
// whether it did so. Each case starts from newly built defaults and checks the returned flag, the
// alert types by subsection and the switches of both levels.
TEST_F(EventProviderTest, MigrationOfOlderSectionInfo) {
    struct Case {
        const char* name;
        int64_t version;
        bool oldHasSubsections;
        int64_t oldAlertType;
        bool invitationsAlerts;
        bool sharedAlerts;
        bool changed;
        // Alert types of upcoming, invitations, responses, resource changes after migration.
        std::vector<int64_t> alertTypes;
    };
    // Upcoming events take the old alert type as it is. The others keep their default 1 unless the
    // old type was 0 or their own preference is off. With old type 2 and shared changes off, that
    // gives 2, 1, 1 and 0. An old section of version 1, or one that already has subsections,
    // changes nothing, so the defaults 2, 1, 1, 1 remain.
    const Case cases[] = {
        {"version 1 stays", 1, false, 1, true, true, false, {2, 1, 1, 1}},
        {"with subsections stays", 0, true, 1, true, true, false, {2, 1, 1, 1}},
        {"alert type 2, invitations off", 0, false, 2, false, true, true, {2, 0, 1, 1}},
        {"alert type 1, invitations off", 0, false, 1, false, true, true, {1, 0, 1, 1}},
        {"alert type 0, shared off", 0, false, 0, true, false, true, {0, 0, 0, 0}},
        {"alert type 2, shared off", 0, false, 2, true, false, true, {2, 1, 1, 0}},
    };
    auto provider = makeEventProvider(false);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both preferences are written for every case because they live in a shared object, and a
        // value from the previous case would otherwise carry over.
        cal::CalendarPreferences::shared().setBool(cal::kCalAlertUnacknowledgedInvitationsKey, c.invitationsAlerts);
        cal::CalendarPreferences::shared().setBool(cal::kCalAlertSharedEventChangesKey, c.sharedAlerts);
        // migrateSectionInfo changes the fresh section in place, so each case needs a new one.
        auto fresh = provider->defaultSectionInfo();
        fresh->subsections = provider->defaultSubsectionInfos();
        auto old = pst::PSTSectionInfo::defaultSectionInfoForType(0);
        old->version = c.version;
        old->alertType = c.oldAlertType;
        // These old values all differ from the subsection defaults, which are on, on and 45. A
        // value that was copied can therefore be told from one that was left alone.
        old->showsInLockScreen = false;
        old->showsMessagePreview = false;
        old->pushSettings = 7;
        if (c.oldHasSubsections) old->subsections = provider->defaultSubsectionInfos();

        EXPECT_EQ(provider->migrateSectionInfo(fresh, old), c.changed);
        std::vector<int64_t> alertTypes;
        for (const auto& s : fresh->subsections) alertTypes.push_back(s->alertType);
        EXPECT_EQ(alertTypes, c.alertTypes);
        for (const auto& s : fresh->subsections) {
            // After a migration the lock screen switch, the preview switch and the push settings
            // are the old section's: off, off and 7. Showing in the notification center stays on
            // in either case.
            EXPECT_EQ(s->showsInLockScreen, !c.changed);
            EXPECT_EQ(s->showsMessagePreview, !c.changed);
            EXPECT_TRUE(s->showsInNotificationCenter);
            EXPECT_EQ(s->pushSettings, c.changed ? 7 : 45);
        }
        // The section itself ends with every switch off.
        EXPECT_EQ(fresh->showsInNotificationCenter, !c.changed);
        EXPECT_EQ(fresh->showsInLockScreen, !c.changed);
        EXPECT_EQ(fresh->showsMessagePreview, !c.changed);
        // The two numbers are pinned to 0 only for a migrated section. For an untouched one, just
        // the three switches above are checked.
        if (c.changed) {
            EXPECT_EQ(fresh->pushSettings, 0);
            EXPECT_EQ(fresh->alertType, 0);
        }
    }
}

TEST_F(EventProviderTest, DateComponentsHaveTimeOnlyWithHourMinuteAndSecond) {
    cal::DateComponents date{.year = 2027, .month = 1, .day = 5};
    EXPECT_FALSE(hasTimeComponents(date));
    // The second is left out here, and hour and minute alone do not make a time.
    cal::DateComponents noSecond{.year = 2027, .month = 1, .day = 5, .hour = 9, .minute = 30};
    EXPECT_FALSE(hasTimeComponents(noSecond));
    // 0x7FFFFFFF counts as an undefined component, so a field holding it is treated like one that
    // was never given.
    cal::DateComponents undefinedSecond{.hour = 9, .minute = 30, .second = 0x7FFFFFFF};
    EXPECT_FALSE(hasTimeComponents(undefinedSecond));
    // A second of 0 is a real value, so the check must ask whether the field is defined and not
    // whether it is nonzero. The date fields are left out to show that they play no part.
    cal::DateComponents full{.hour = 9, .minute = 30, .second = 0};
    EXPECT_TRUE(hasTimeComponents(full));
    // The stored form of the components has its own overload, which must follow the same rule:
    // false until the second is set, true once it is, even to 0.
    cal::CalDateComponents stored;
    stored.hour = 9;
    stored.minute = 30;
    EXPECT_FALSE(hasTimeComponents(stored));
    stored.second = 0;
    EXPECT_TRUE(hasTimeComponents(stored));
}

// Sets up two alerts and two table entries, then asks with different destination bits. The bits
// decide separately whether alerts answer, whether ended alerts count among them, and whether the
// table answers.
TEST_F(EventProviderTest, DestinationsDecideWhichAlertsAndTableBulletinsAnswer) {
    auto provider = makeEventProvider();
    postAlert(provider, "ends-soon", 600);
    postAlert(provider, "ends-later", 7200);
    provider->_addNotification(tableRequest("x-quillon-calevent://invite", kAGXInvitationsSubsectionID), false);
    // This entry appears in no expected answer because the request helper does not enable the
    // suggestions subsection.
    provider->_addNotification(tableRequest("x-quillon-calevent://suggested", kAGXSuggestionsSubsectionID), false);
    // The first alert's event is over, the second's is not.
    cal::CalSetSimulatedDateOffset(1200);

    struct Case {
        uint64_t destinations;
        std::set<std::string> ids;
    };
    const std::string soon = "x-quillon-calevent://ends-soon", later = "x-quillon-calevent://ends-later",
                      invite = "x-quillon-calevent://invite";
    // 78 is 64 + 8 + 4 + 2. It holds the alert bits of the cases 4 and 64, so the ended alert is
    // included, and also bit 1, which brings in the table. With 2 alone, the alert that ended at
    // 600 is dropped at the simulated 1200, while the one ending at 7200 stays.
    const Case cases[] = {
        {2, {later, invite}},       // the notification list: alerts not over yet, and the table
        {3, {invite}},              // bits 0 and 1: no alerts, the table
        {4, {soon, later}},         // an alert destination: every alert, no table
        {0, {invite}},              // none: no alerts, the table
        {64, {soon, later}},
        {78, {soon, later, invite}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.destinations);
        // A maximum of 100 is far above the three possible answers, so only the destinations
        // decide what is returned.
        EXPECT_EQ(recordIDs(request(provider, c.destinations, 100)), c.ids);
    }
}

TEST_F(EventProviderTest, MaximumCountAndSinceDate) {
    auto provider = makeEventProvider();
    postAlert(provider, "a", 7200);
    postAlert(provider, "b", 7200);
    // The dated entries sit at 1000 and 999, one on the boundary and one just before it, so the
    // test shows that the since-date itself is included.
    const double since = 1000;
    provider->_addNotification(tableRequest("t-undated", kAGXInvitationsSubsectionID), false);
    provider->_addNotification(tableRequest("t-at", kAGXInvitationsSubsectionID, since), false);
    provider->_addNotification(tableRequest("t-earlier", kAGXInvitationsSubsectionID, since - 1), false);

    // A maximum of zero still gives an answer, an empty set and not an absent one. recordIDs would
    // hide that difference.
    auto none = request(provider, 78, 0);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    // Destination 4 takes alerts only. Two are waiting, so the single result comes from the limit.
    EXPECT_EQ(request(provider, 4, 1)->size(), 1u);
    EXPECT_EQ(request(provider, 78, 3)->size(), 3u);  // two alerts and the first table bulletin
    // Undated and published at the since-date pass; published before it does not.
    EXPECT_EQ(recordIDs(request(provider, 2, 100, since)),
              (std::set<std::string>{"x-quillon-calevent://a", "x-quillon-calevent://b", "t-undated", "t-at"}));
    // Without a since-date the publication date filters nothing, and destination 0 keeps the two
    // alerts out.
    EXPECT_EQ(recordIDs(request(provider, 0, 100)), (std::set<std::string>{"t-undated", "t-at", "t-earlier"}));
}

TEST_F(EventProviderTest, TableKeepsAnEntryUnlessToldToReplaceItAndNeverStoresOneWithoutRecordID) {
    auto provider = makeEventProvider(false);
    // Both requests have the same contents, so the checks below compare pointers to tell which of
    // the two the table holds.
    auto first = tableRequest("x-quillon-calevent://same", kAGXInvitationsSubsectionID);
    auto second = tableRequest("x-quillon-calevent://same", kAGXInvitationsSubsectionID);
    provider->_addNotification(first, false);
    provider->_addNotification(second, false);
    ASSERT_EQ(provider->_notifications().size(), 1u);
    EXPECT_EQ(provider->_notifications()[0], first);
    // Replacing swaps the entry for the same record ID and does not add a second one, so the size
    // stays at one.
    provider->_addNotification(second, true);
    ASSERT_EQ(provider->_notifications().size(), 1u);
    EXPECT_EQ(provider->_notifications()[0], second);
    // The replace flag is set in both calls, so these requests are turned away for lacking a
    // record ID and not because an entry already exists.
    provider->_addNotification(tableRequest("", kAGXInvitationsSubsectionID), true);
    provider->_addNotification(nullptr, true);
    EXPECT_EQ(provider->_notifications().size(), 1u);
}

// Alerts are taken first, then table entries whose record ID has not been taken yet, up to the
// given count. The alert and its twin in the table share a record ID to test that step.
TEST_F(EventProviderTest, BulletinsByCountTakeEachRecordOnceAndLoadTheTableOnce) {
    auto provider = makeEventProvider();
    postAlert(provider, "same", 7200);
    auto twin = tableRequest("x-quillon-calevent://same", kAGXInvitationsSubsectionID);
    provider->_addNotification(twin, false);
    provider->_addNotification(tableRequest("x-quillon-calevent://other", kAGXInvitationsSubsectionID), false);

    auto all = provider->bulletinsFilteredBy(0, 10, Value());
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 2u);
    EXPECT_EQ((*all)[0]->sectionSubtype, 0);  // the alert wins over the table's twin
    EXPECT_EQ((*all)[0]->recordID, "x-quillon-calevent://same");
    EXPECT_NE((*all)[0], twin);
    EXPECT_EQ((*all)[1]->recordID, "x-quillon-calevent://other");
    EXPECT_TRUE(logs_->contains("Added 1 alerts."));
    // The table holds two entries, but the log counts those taken into the answer: one alert plus
    // one notification makes two items, with the twin skipped.
    EXPECT_TRUE(logs_->contains("Added 1 notifications."));
    EXPECT_TRUE(logs_->contains("Added 2 items total."));
    // The second argument is the limit. One cuts the two available items down to one, and zero
    // gives an empty set.
    EXPECT_EQ(provider->bulletinsFilteredBy(0, 1, Value())->size(), 1u);
    EXPECT_TRUE(provider->bulletinsFilteredBy(0, 0, Value())->empty());
    drain();
    // Three requests were made but the table was loaded once. Draining first means that a second
    // load queued by a later request would be counted too.
    EXPECT_EQ(logs_->count("_reloadIfNeeded is about to reload."), 1u);
    EXPECT_EQ(logs_->count("Bulletins requested."), 3u);
}

// Saves one notification that should reach the table and two that should not, then loads twice.
// The first load shows what is left out, the second that an unchanged table costs the host no
// calls.
TEST_F(EventProviderTest, LoadsLeaveOutNotificationsWithoutURIOrHiddenAndKeepUnchangedOnes) {
    auto provider = makeEventProvider();
    const auto shown = addEvent("Review", 5000, 8600, true);
    auto invitation = notification(cal::kCalNotificationTypeInvitation, shown->URL());
    invitation->setEventIdentifier(shown->uniqueIdentifier());
    // A notification marked as alerted is not posted by the monitor's reload, so it can reach the
    // table only through the load under test.
    invitation->setAlerted(true);
    saveNotification(invitation);
    auto withoutURI = notification(cal::kCalNotificationTypeResourceChangeEventAdded, "x-quillon-calevent://loses-its-uri");
    withoutURI->setAlerted(true);
    saveNotification(withoutURI);
    auto hidden = notification(cal::kCalNotificationTypeResourceChangeEventAdded, "x-quillon-calevent://hidden");
    hidden->setHiddenFromNotificationCenter(true);
    hidden->setAlerted(true);
    saveNotification(hidden);
    provider->notificationMonitor()->attemptReloadSynchronously(true);
    // The store always gives a notification a URI; the monitor's own object may lose it.
    const auto references = provider->notificationMonitor()->eventNotificationReferences();
    // The monitor still reports all three, the hidden one included. Leaving two of them out is the
    // work of _loadNotifications.
    ASSERT_EQ(references.size(), 3u);
    for (const auto& reference : references)
        if (reference->notification()->URI() == "x-quillon-calevent://loses-its-uri") reference->notification()->setURI("");
    host_->clearCalls();

    bool changed = false;
    // The load is run on the loader queue and waited for, and its result comes back through the
    // captured variable.
    provider->loaderQueue()->sync([&] { changed = provider->_loadNotifications(); });
    auto table = provider->_notifications();
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table[0]->recordID, shown->URL());
    EXPECT_TRUE(logs_->contains("Fetching notifications from the monitor."));
    EXPECT_EQ(logs_->count("Adding notification for " + shown->URL() + "."), 1u);
    EXPECT_FALSE(logs_->contains("x-quillon-calevent://hidden"));

    // Another load with the same references rebuilds nothing, withdraws nothing, invalidates nothing.
    host_->clearCalls();
    logs_->clear();
    // Preset to true, so the false checked below must have come from the second load.
    changed = true;
    provider->loaderQueue()->sync([&] { changed = provider->_loadNotifications(); });
    EXPECT_FALSE(changed);
    ASSERT_EQ(provider->_notifications().size(), 1u);
    // The same pointer as before shows that the request was kept and not built again with equal
    // contents.
    EXPECT_EQ(provider->_notifications()[0], table[0]);
    EXPECT_FALSE(logs_->contains("Adding notification"));
    EXPECT_EQ(count(Function::WithdrawBulletinsWithRecordID), 0u);
    EXPECT_EQ(count(Function::InvalidateBulletins), 0u);
}

// The table follows the monitor, not the store directly. The removal must first reach the monitor
// through its own reload, and only a load of the table then withdraws the bulletin and drops the
// entry.
TEST_F(EventProviderTest, NotificationGoneFromTheMonitorIsWithdrawnAndDroppedAtTheNextLoad) {
    auto provider = makeEventProvider();
    auto change = notification(cal::kCalNotificationTypeResourceChangeEventUpdated, "x-quillon-calevent://shared-1");
    change->setAlerted(true);
    saveNotification(change);
    reloadMonitorAndTable(provider);
    ASSERT_EQ(provider->_notifications().size(), 1u);
    host_->clearCalls();

    auto stored = store_->eventNotifications();
    ASSERT_EQ(stored.size(), 1u);
    ASSERT_TRUE(store_->removeResourceChange(stored[0]).ok());
    provider->notificationMonitor()->attemptReloadSynchronously(true);
    drain();
    provider->_reload();
    drain();
    EXPECT_TRUE(provider->_notifications().empty());
    EXPECT_EQ(withdrawnRecordIDs(), std::vector<std::string>{"x-quillon-calevent://shared-1"});
    EXPECT_TRUE(logs_->contains("Removing invalid notification for x-quillon-calevent://shared-1."));
    // The monitor's change notification can already cause a load before the explicit _reload. A
    // load that finds nothing changed does not invalidate, so the count is one either way.
    EXPECT_EQ(count(Function::InvalidateBulletins), 1u);
    EXPECT_TRUE(logs_->contains("invalidating bulletins"));
}

TEST_F(EventProviderTest, UnalertedNotificationsArePostedAnewAndGoneOnesWithdrawnAtOnce) {
    auto provider = makeEventProvider();
    // An entry that no notification in the store backs, so the monitor's next reload finds it
    // gone.
    provider->_addNotification(tableRequest("x-quillon-calevent://gone", kAGXInvitationsSubsectionID), false);
    const auto event = addEvent("Launch", 5000, 8600, true);
    auto invitation = notification(cal::kCalNotificationTypeInvitation, event->URL());
    invitation->setEventIdentifier(event->uniqueIdentifier());
    // Saved without being marked as alerted, which is what makes the monitor hand it over for
    // posting.
    saveNotification(invitation);
    host_->clearCalls();
    // Taken before the reload as the lower bound for the recency date that posting gives the
    // bulletin.
    const double before = kestros::time::absoluteTime();

    // The monitor finds the notification not alerted yet and posts it.
    provider->notificationMonitor()->attemptReloadSynchronously(true);
    // The gone entry is withdrawn at once but stays in the table until the next load.
    bool goneStays = false;
    for (const auto& r : provider->_notifications()) goneStays = goneStays || r->recordID == "x-quillon-calevent://gone";
    EXPECT_TRUE(goneStays);
    drain();

    const auto all = host_->calls();
    std::vector<std::string> sequence;
    // Withdrawals and additions go into one list in the order in which the host received them.
    // Checking them apart would not show that the event's old bulletin is withdrawn before the new
    // one is added.
    for (const auto& call : all) {
        if (call.function == Function::WithdrawBulletinsWithRecordID) sequence.push_back("withdraw " + call.recordID);
        if (call.function == Function::AddBulletin)
            sequence.push_back(std::string("add ") + call.bulletin->recordID + (call.allDestinations ? " all" : ""));
    }
    const std::vector<std::string> expected = {"withdraw x-quillon-calevent://gone", "withdraw " + event->URL(),
                                               "add " + event->URL() + " all"};
    // (Reloads the change may start later only add to the end.)
    ASSERT_GE(sequence.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(sequence.begin(), sequence.begin() + 3), expected);
    EXPECT_TRUE(logs_->contains("Withdrawing bulletin for no-longer-existent notification x-quillon-calevent://gone"));
    EXPECT_TRUE(logs_->contains("posting bulletin for notification " + event->URL()));

    const auto added = calls(Function::AddBulletin).at(0).bulletin;
    ASSERT_TRUE(added->recencyDate);
    EXPECT_GE(*added->recencyDate, before);
    // The table holds the request (replaced), the server its own copy.
    bool stored = false;
    // The table's entry must be another object than the one sent to the server, yet carry the same
    // recency date. If the table has no entry for the event, the flag stays false and the test
    // fails.
    for (const auto& r : provider->_notifications())
        if (r->recordID == event->URL()) stored = r != added && r->recencyDate == added->recencyDate;
    EXPECT_TRUE(stored);
}

// The badge is the monitor's count less the suggested events, which the provider counts itself.
// Two suggestions and one invitation are stored, so the number to take off is two.
TEST_F(EventProviderTest, BadgeLeavesOutSuggestedEventsAndNeverGoesBelowZero) {
    auto provider = makeEventProvider();
    for (int i = 0; i < 2; ++i) {
        auto suggestion = notification(cal::kCalNotificationTypeSuggestedEventAdded,
                                       "x-quillon-calevent://suggested-" + std::to_string(i));
        suggestion->setAlerted(true);
        saveNotification(suggestion);
    }
    auto invitation = notification(cal::kCalNotificationTypeInvitation, "x-quillon-calevent://inv");
    invitation->setAlerted(true);
    saveNotification(invitation);
    provider->notificationMonitor()->attemptReloadSynchronously(true);
    drain();
    EXPECT_EQ(provider->_countOfSuggestedNotificationsToIgnore(), 2u);

    struct Case {
        int64_t count;
        int64_t badge;
    };
    // With two suggestions taken off, 5 gives 3 and 2 gives 0. A count of 1 would give -1 and is
    // held at 0.
    for (const auto& c : {Case{5, 3}, Case{2, 0}, Case{1, 0}}) {
        SCOPED_TRACE(c.count);
        host_->clearCalls();
        // The monitor is passed as the sender because the provider listens to that object's posts
        // only, and the count travels in the dictionary.
        kestros::notify::NotificationCenter::defaultCenter().post(
            cal::AGXNotificationCountChangedNotification, provider->notificationMonitor().get(),
            Value::dictionary({{cal::AGXNotificationEventCountKey, Value(c.count)}}));
        drain();
        const auto badges = calls(Function::SetApplicationBadge);
        ASSERT_EQ(badges.size(), 1u);
        EXPECT_EQ(badges[0].badge, c.badge);
        EXPECT_TRUE(logs_->contains("Invitation notification count changed to " + std::to_string(c.count)));
        EXPECT_TRUE(logs_->contains("Event badge will change to " + std::to_string(c.badge)));
    }
    // Another object's post is not the monitor's.
    host_->clearCalls();
    kestros::notify::NotificationCenter::defaultCenter().post(
        cal::AGXNotificationCountChangedNotification, this, Value::dictionary({{cal::AGXNotificationEventCountKey, Value(9)}}));
    EXPECT_EQ(count(Function::SetApplicationBadge), 0u);
}

// An ordinary load keeps bulletins whose notification is unchanged. A time zone change must build
// them again, because each one carries the zone its dates are shown in.
TEST_F(EventProviderTest, TimeZoneChangeRebuildsEveryBulletinAndMovesTheOpenStore) {
    auto provider = makeEventProvider();
    auto change = notification(cal::kCalNotificationTypeResourceChangeEventAdded, "x-quillon-calevent://shared-2");
    change->setAlerted(true);
    saveNotification(change);
    reloadMonitorAndTable(provider);
    const auto before = provider->_notifications();
    ASSERT_EQ(before.size(), 1u);
    // Fetched before the change, so the last check looks at a store that was already open and not
    // at one opened in the new zone.
    auto openStore = provider->eventStore();
    host_->clearCalls();
    logs_->clear();

    cal::CalSetCalendarTimeZone(cal::TimeZone::named("Pacific/Auckland"));
    drain();

    EXPECT_TRUE(logs_->contains("Time zone changed. Reloading."));
    const auto after = provider->_notifications();
    ASSERT_EQ(after.size(), 1u);
    // A different object under the same notification shows the rebuild. The bulletin is not
    // withdrawn for it, and the host is told once to invalidate.
    EXPECT_NE(after[0], before[0]);  // built again
    EXPECT_EQ(after[0]->timeZone, std::optional<std::string>("Pacific/Auckland"));
    EXPECT_EQ(count(Function::WithdrawBulletinsWithRecordID), 0u);
    EXPECT_EQ(count(Function::InvalidateBulletins), 1u);
    // The base's own update runs too: the open store shows dates in the new zone.
    EXPECT_EQ(openStore->timeZone(), "Pacific/Auckland");
}

TEST_F(EventProviderTest, StoreChangesAndTheExcludedCalendarsPreferenceReloadTheTable) {
    auto provider = makeEventProvider();
    host_->clearCalls();
    // A change of the store: the base's change rule ends in databaseChanged, which reloads the
    // monitor, whose change notification reloads the table.
    auto change = notification(cal::kCalNotificationTypeResourceChangeEventAdded, "x-quillon-calevent://shared-3");
    change->setAlerted(true);
    // Nothing reloads the monitor or the table by hand here. The save alone has to set off the
    // whole chain.
    saveNotification(change);
    drain();
    ASSERT_EQ(provider->_notifications().size(), 1u);
    EXPECT_TRUE(logs_->contains("Notification received: [AGXNotificationsChangedNotification]"));
    // A save may lead to more than one reload, so this asks for at least one invalidation and not
    // an exact number.
    EXPECT_GE(count(Function::InvalidateBulletins), 1u);

    // Cleared so that the fetch line checked below can come only from the preference change.
    logs_->clear();
    ASSERT_TRUE(kestros::notify::DistributedCenter::defaultCenter()
                    .post("com.quillon.datebel.preference.notification.calendarsExcludedFromNotifications")
                    .ok());
    drain();
    EXPECT_TRUE(logs_->contains("Alert pref changed. Reloading."));
    EXPECT_TRUE(logs_->contains("Fetching notifications from the monitor."));
}

TEST_F(EventProviderTest, ReleasedProviderStopsItsMonitorAndObservers) {
    // Built and loaded by hand, so that the test's own pointer is the one it has to let go for the
    // provider to be released.
    auto provider = std::make_shared<AGXPSTEventProvider>();
    provider->dataProviderDidLoad();
    drain();
    // Holding the monitor keeps it alive after the provider is gone, so it can be asked whether it
    // stopped and can still serve as the sender of a post.
    auto monitor = provider->notificationMonitor();
    EXPECT_TRUE(monitor->isRunning());
    provider.reset();
    drain();
    EXPECT_FALSE(monitor->isRunning());
    host_->clearCalls();
    // The sender matches what the provider's observer listened for, so the lack of host calls
    // shows that the observer is gone and not that the post was filtered out.
    kestros::notify::NotificationCenter::defaultCenter().post(
        cal::AGXNotificationCountChangedNotification, monitor.get(),
        Value::dictionary({{cal::AGXNotificationEventCountKey, Value(3)}}));
    ASSERT_TRUE(kestros::notify::DistributedCenter::defaultCenter()
                    .post("com.quillon.datebel.preference.notification.calendarsExcludedFromNotifications")
                    .ok());
    drain();
    EXPECT_TRUE(host_->calls().empty());
}

}  // namespace
}  // namespace peltocalendar::testing
