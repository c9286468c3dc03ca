// Answering invitations from their bulletins, and clearing the event section's bulletins.

#include <algorithm>

#include "PeltoCalendar/tests/EventTestSupport.h"

namespace peltocalendar::testing {
namespace {

using kestros::plist::Value;

// Gives each test a loaded provider plus ways to put an invitation in its table and to store
// notifications that are addressed by their own object identifier.
class EventResponsesTest : public EventTest {
protected:
    // The provider is made after the base has set up, since it works with the store, host and logs
    // that the base provides.
    void SetUp() override {
        EventTest::SetUp();
        provider = makeEventProvider();
    }

    // The invitation's bulletin, in the table as a load puts it there.
    BulletinRequestPtr invitationBulletin(const std::shared_ptr<cal::CalEvent>& event) {
        auto n = notification(cal::kCalNotificationTypeInvitation, event->URL());
        n->setEventIdentifier(event->uniqueIdentifier());
        // Takes the provider's own conversion, so the bulletin has its real actions and context,
        // and adds it directly. The notification is not saved and the monitor is not involved.
        auto request = provider->_bulletinRequestWithTessivane(n);
        provider->_addNotification(request, false);
        return request;
    }

    // A saved notification whose URI is its own object identifier's (replies, some resource changes).
    std::shared_ptr<cal::CalNotification> saveWithOwnURI(int64_t type) {
        auto n = notification(type, "pending");
        n->setAlerted(true);
        saveNotification(n);
        std::shared_ptr<cal::CalNotification> stored;
        for (const auto& s : store_->eventNotifications())
            if (s->URI() == "pending") stored = s;
        EXPECT_TRUE(stored);
        stored->setURI(stored->objectID().URIRepresentation());
        EXPECT_TRUE(store_->saveNotification(stored).ok());
        return stored;
    }

    // Gives the index of the first log message that contains the text, or the number of messages
    // when none does. A missing line thus ranks after every real one, so an order check needs the
    // counts beside it to show that both lines are there.
    size_t indexOf(const std::string& text) const {
        const auto messages = logs_->messages();
        for (size_t i = 0; i < messages.size(); ++i)
            if (messages[i].find(text) != std::string::npos) return i;
        return messages.size();
    }

    std::shared_ptr<AGXPSTEventProvider> provider;
};

TEST_F(EventResponsesTest, AnswersAreRecordedOnTheEventAndForwardedWithSpanTwo) {
    struct Case {
        const char* action;
        int64_t status;
    };
    const Case cases[] = {{"Invitation_accept_identifier", 2}, {"Invitation_maybe_identifier", 4}, {"Invitation_decline_identifier", 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        // Clears the records of the previous answer, so that each pass can expect exactly one.
        cal::CalRemoteMutator::resetForTesting();
        const auto event = addEvent(std::string("Review ") + c.action, 40000, 43600, true);
        auto bulletin = invitationBulletin(event);
        ASSERT_TRUE(bulletin);
        host_->clearCalls();
        // Going through the bulletin's action and not calling the provider directly also tests
        // that each identifier is tied to its own status.
        auto action = bulletin->actionWithIdentifier(c.action);
        ASSERT_TRUE(action);
        action->perform();
        drain();

        // Read from the store again, so the check sees what was saved and not the object the test
        // already holds.
        const auto saved = store_->eventWithIdentifier(event->uniqueIdentifier());
        EXPECT_EQ(saved->participationStatus(), c.status);
        EXPECT_EQ(saved->invitationStatus(), cal::kCalInvitationStatusNone);
        const auto records = cal::CalRemoteMutator::records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].operation, "setParticipantStatus");
        EXPECT_EQ(records[0].participantStatus, c.status);
        EXPECT_EQ(records[0].span, 2);
        EXPECT_EQ(records[0].itemExternalURL, event->URL());
        EXPECT_TRUE(logs_->contains("Set participant status:" + std::to_string(c.status) + " recordID:" + event->URL()));
        // The answer itself neither withdraws the bulletin nor touches the table.
        EXPECT_EQ(count(Function::WithdrawBulletinsWithRecordID), 0u);
        bool stays = false;
        for (const auto& r : provider->_notifications()) stays = stays || r->recordID == event->URL();
        EXPECT_TRUE(stays);
    }
}

TEST_F(EventResponsesTest, AnswerWithoutTableEntryStillActsAndNonEventsAreLeftAlone) {
    const auto event = addEvent("Offsite", 40000, 43600, true);
    // The event has no table entry in this test. The answer finds it by its URL alone, so it still
    // works after the bulletin has left the table.
    provider->_setParticipantStatus(2, event->URL());
    drain();
    EXPECT_EQ(store_->eventWithIdentifier(event->uniqueIdentifier())->participationStatus(), 2);
    ASSERT_EQ(cal::CalRemoteMutator::records().size(), 1u);

    cal::CalRemoteMutator::resetForTesting();
    provider->_setParticipantStatus(2, "x-quillon-calevent://no-such-event");
    provider->_setParticipantStatus(3, "x-quillon-reminder://no-such-reminder");
    provider->_setParticipantStatus(3, "");
    drain();
    EXPECT_TRUE(cal::CalRemoteMutator::records().empty());
    // The log still holds the line for the first, successful answer with status 2. The check
    // therefore looks for status 3, which only calls that must do nothing have used.
    EXPECT_FALSE(logs_->contains("Set participant status:3"));
}

// Stores one notification for each of the subtypes 1 to 4 and one alert with a real alarm, clears
// them together with an unrelated bulletin, and checks that each kind ends in its own change to
// the store.
TEST_F(EventResponsesTest, ClearingOneOfEachSubtypeCallsEachStoreOperationOnceThenReloads) {
    const auto invited = addEvent("Board review", 40000, 43600, true);
    auto invitation = notification(cal::kCalNotificationTypeInvitation, invited->URL());
    invitation->setEventIdentifier(invited->uniqueIdentifier());
    invitation->setAlerted(true);
    saveNotification(invitation);

    auto shared = cal::CalCalendar::create(cal::kEntityTypeEvent);
    shared->setCalendarIdentifier("cal-shared");
    shared->setTitle("Climbing club");
    shared->setSource(store_->localSource());
    shared->setExternalURI("x-quillon-calshare://climbing");
    shared->setSharingInvitation(true);
    ASSERT_TRUE(store_->saveCalendar(shared).ok());
    // The invitation points to the calendar both by its external URI and by its identifier, and
    // clearing it should mark that calendar as hidden.
    auto sharedInvitation = notification(cal::kCalNotificationTypeSharedCalendarInvitation, "x-quillon-calshare://climbing");
    sharedInvitation->setCalendarIdentifier("cal-shared");
    sharedInvitation->setAlerted(true);
    saveNotification(sharedInvitation);

    auto change = notification(cal::kCalNotificationTypeResourceChangeEventAdded, "x-quillon-calevent://added-by-bo");
    change->setChangeType(cal::kCalResourceChangeTypeAdded);
    change->setAlerted(true);
    saveNotification(change);
    const auto reply = saveWithOwnURI(cal::kCalNotificationTypeSharedCalendarInviteReply);

    // An upcoming-event alert with its alarm.
    auto event = cal::CalEvent::create();
    event->setTitle("Standup");
    event->setCalendar(calendar_);
    const double now = cal::CalSimulatedDateForNow();
    event->setStartDate(now + 7200);
    event->setEndDate(now + 7800);
    // The offset is relative to the start, so with a start at now + 7200 this alarm falls at now +
    // 6600.
    event->addAlarm(cal::CalAlarm::alarmWithRelativeOffset(-600));
    ASSERT_TRUE(store_->saveEvent(event, cal::kCalSpanAllEvents).ok());
    // Read back after the save, because the alert needs the URL and the alarm's external
    // identifier as the store knows them.
    const auto withAlarm = store_->eventWithIdentifier(event->uniqueIdentifier());
    // The external ID ties the alert to the event's alarm. Clearing the alert has to find that
    // alarm to set its acknowledged date, which the last check of the test reads.
    auto alert = alertInfo([&](Fields& f) { f.title = "Standup"; f.date = now + 7200; f.endDate = now + 7800; f.entityID = withAlarm->URL(); f.externalID = withAlarm->alarms()[0]->externalID(); f.alarmID = "alarm-standup"; });
    provider->alertQueue()->sync([&] { provider->_postBulletinGeneratedFrom(alert, true, false, false); });
    reloadMonitorAndTable(provider);

    // A copy of the table, so adding the alert and the unrelated bulletin below leaves the
    // provider's own table as it is.
    pst::PSTBulletinSet cleared = provider->_notifications();
    ASSERT_EQ(cleared.size(), 4u);
    std::set<int64_t> subtypes;
    for (const auto& r : cleared) subtypes.insert(r->sectionSubtype);
    EXPECT_EQ(subtypes, (std::set<int64_t>{1, 2, 3, 4}));
    const auto alerts = provider->alerts();
    ASSERT_EQ(alerts.size(), 1u);
    cleared.push_back(alerts[0]);
    auto unrelated = pst::PSTBulletinRequest::create();
    unrelated->recordID = "x-quillon-calevent://whatever";
    // Subtype 5 matches none of the store operations, so it must pass through without a log line
    // or a change.
    unrelated->sectionSubtype = 5;
    cleared.push_back(unrelated);
    host_->clearCalls();
    logs_->clear();

    provider->clearedInfoForBulletins(cleared, Value());

    // Before any queued work runs: the store is changed and the table loaded again.
    for (const char* line : {"Clear requested.", "Marking 1 invitations as read.", "Marking 1 shared calendar invitations as read.",
                             "Deleting 1 resource changes.", "Deleting 1 invite replies."})
        EXPECT_EQ(logs_->count(line), 1u) << line;
    EXPECT_EQ(logs_->levelOf("Deleting 1 resource changes."), 3);
    EXPECT_EQ(logs_->levelOf("Marking 1 invitations as read."), 6);
    // The store must be changed before the table is loaded. A load that ran first would bring back
    // the entries just cleared.
    EXPECT_LT(indexOf("Deleting 1 invite replies."), indexOf("Fetching notifications from the monitor."));
    // One load serves the whole batch, however many kinds of bulletin were in it.
    EXPECT_EQ(logs_->count("Fetching notifications from the monitor."), 1u);
    EXPECT_TRUE(provider->_notifications().empty());
    EXPECT_EQ(count(Function::InvalidateBulletins), 0u);
    EXPECT_TRUE(provider->alerts().empty());

    // Each kind is cleared in its own way: the invitation is marked as seen, the shared calendar
    // is hidden but kept, the reply and the resource change are deleted, and the alarm is
    // acknowledged.
    EXPECT_EQ(store_->eventWithIdentifier(invited->uniqueIdentifier())->invitationStatus(), cal::kCalInvitationStatusSeen);
    EXPECT_TRUE(store_->calendarWithIdentifier("cal-shared")->hiddenFromNotificationCenter());
    EXPECT_FALSE(store_->publicObjectWithObjectID(reply->objectID()));
    for (const auto& n : store_->eventNotifications()) EXPECT_NE(n->URI(), "x-quillon-calevent://added-by-bo");
    EXPECT_TRUE(store_->eventWithIdentifier(event->uniqueIdentifier())->alarms()[0]->acknowledgedDate());
}

TEST_F(EventResponsesTest, ClearingWhatNeedsNoStoreChangeStillReloads) {
    const auto answered = addEvent("Answered", 40000, 43600, false);
    auto bulletin = pst::PSTBulletinRequest::create();
    bulletin->recordID = answered->URL();
    bulletin->sectionSubtype = 1;  // invitation status already 0: not marked again
    auto gone = pst::PSTBulletinRequest::create();
    // The URI has the form of an object identifier but names nothing in the store, so there is no
    // reply to delete.
    gone->recordID = "x-quillon-calobject://6/999";
    gone->sectionSubtype = 4;  // its reply no longer exists
    auto later = pst::PSTBulletinRequest::create();
    later->sectionSubtype = 6;
    // None of the three leads to a store operation, yet the table is loaded again, so the reload
    // does not depend on whether anything was changed.
    provider->clearedInfoForBulletins({bulletin, gone, later}, Value());
    EXPECT_FALSE(logs_->contains("Marking"));
    EXPECT_FALSE(logs_->contains("Deleting"));
    EXPECT_TRUE(logs_->contains("Fetching notifications from the monitor."));
    EXPECT_EQ(store_->eventWithIdentifier(answered->uniqueIdentifier())->invitationStatus(), cal::kCalInvitationStatusNone);
}

TEST_F(EventResponsesTest, StoreErrorsAreLoggedAndTheRestStillRuns) {
    const auto invited = addEvent("Board review", 40000, 43600, true);
    auto invitation = invitationBulletin(invited);
    auto change = saveWithOwnURI(cal::kCalNotificationTypeResourceChangeCalendar);
    auto changeBulletin = provider->_bulletinRequestWithTessivane(change);
    // This change's bulletin carries no resourceChangeURI, so clearing it has to fall back on the
    // record ID. That is why the helper made the URI from the object identifier.
    ASSERT_FALSE(changeBulletin->contextValue("resourceChangeURI"));
    auto reply = saveWithOwnURI(cal::kCalNotificationTypeSharedCalendarInviteReplyDeclined);
    auto replyBulletin = provider->_bulletinRequestWithTessivane(reply);
    logs_->clear();

    // Saves fail only around the call under test. The setup above needs working saves, and the
    // checks below should see a normal store.
    store_->database()->setFailsSavesForTesting(true);
    provider->clearedInfoForBulletins({invitation, changeBulletin, replyBulletin}, Value());
    store_->database()->setFailsSavesForTesting(false);

    // The type-7 change was found by the URL of its record ID.
    EXPECT_TRUE(logs_->contains("Deleting 1 resource changes."));
    // Three separate error lines show that a failure in one group does not keep the next from
    // being tried. The load that follows is not skipped either.
    EXPECT_EQ(logs_->levelOf("Error marking events as read: "), 3);
    EXPECT_EQ(logs_->levelOf("Error removing resource changes: "), 3);
    EXPECT_EQ(logs_->levelOf("Error removing invite reply notifications: "), 3);
    EXPECT_TRUE(logs_->contains("Fetching notifications from the monitor."));
    // The removal failed, so the reply must still be in the store.
    EXPECT_TRUE(store_->publicObjectWithObjectID(reply->objectID()));
}

}  // namespace
}  // namespace peltocalendar::testing
