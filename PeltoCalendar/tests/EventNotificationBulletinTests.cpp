// How a calendar-store notification becomes a bulletin request: kinds, texts, dates, expiry,
// buttons, actions and the representation.

#include "PeltoCalendar/tests/EventTestSupport.h"
#include "kestros/calendar/CalendarUIKit.h"
#include "kestros/time/Clock.h"

namespace peltocalendar::testing {
namespace {

using kestros::plist::Value;

constexpr char kURI[] = "x-quillon-calevent://invited-1";

class EventNotificationBulletinTest : public EventTest {
protected:
    void SetUp() override {
        EventTest::SetUp();
        provider = makeEventProvider();
    }

    BulletinRequestPtr build(const std::shared_ptr<cal::CalNotification>& n) { return provider->_bulletinRequestWithTessivane(n); }

    static std::string kindOf(const BulletinRequestPtr& r) {
        const auto dictionary = r->contextPropertyValue(cal::AGXUIEventNotificationRepresentationContextKey);
        return dictionary.getString(cal::kCalUIRepresentationKindKey).value_or("(none)");
    }

    static std::string fill(const std::string& key, std::vector<std::string> arguments) {
        return AGXPSTEventProvider::fillFormat(text(key), arguments);
    }

    std::shared_ptr<AGXPSTEventProvider> provider;
};

TEST_F(EventNotificationBulletinTest, EveryTypeGetsItsSubsectionSubtypeSoundAndRepresentation) {
    struct Case {
        int64_t type;
        const char* subsection;  // "" none
        int64_t subtype;
        bool clearable;
        const char* kind;
    };
    const Case cases[] = {
        {0, kAGXInvitationsSubsectionID, 1, true, "invitation"},
        {1, kAGXInvitationsSubsectionID, 1, true, "invitation"},
        {2, kAGXInvitationsSubsectionID, 1, true, "invitation"},
        {3, kAGXResponsesSubsectionID, 1, true, "invitation"},
        {4, kAGXResourceChangesSubsectionID, 2, true, "resourceChange"},
        {5, kAGXResourceChangesSubsectionID, 2, true, "resourceChange"},
        {6, kAGXResourceChangesSubsectionID, 2, true, "resourceChange"},
        {7, kAGXResourceChangesSubsectionID, 2, true, "resourceChange"},
        {11, kAGXResourceChangesSubsectionID, 2, true, "resourceChange"},
        {8, kAGXInvitationsSubsectionID, 3, true, "response"},
        {9, kAGXResourceChangesSubsectionID, 4, true, "response"},
        {10, kAGXResourceChangesSubsectionID, 4, true, "response"},
        {12, kAGXSuggestionsSubsectionID, 2, true, "resourceChange"},
        {13, kAGXSuggestionsSubsectionID, 2, true, "resourceChange"},
        {14, kAGXSuggestionsSubsectionID, 2, true, "resourceChange"},
        {15, "", 0, true, "default"},
    };
    const double before = kestros::time::absoluteTime();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        auto n = notification(c.type, kURI);
        n->setStartDate(4000);
        n->setEndDate(7600);
        auto r = build(n);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->sectionID, "com.quillon.datebel");
        EXPECT_EQ(r->recordID, kURI);
        EXPECT_EQ(r->publisherBulletinID, kURI);
        EXPECT_TRUE(r->usesExternalSync);
        ASSERT_TRUE(r->recencyDate);
        EXPECT_GE(*r->recencyDate, before);
        if (*c.subsection)
            EXPECT_EQ(r->subsectionIDs, std::set<std::string>{c.subsection});
        else
            EXPECT_TRUE(r->subsectionIDs.empty());
        EXPECT_EQ(r->sectionSubtype, c.subtype);
        EXPECT_EQ(r->clearable, c.clearable);
        ASSERT_TRUE(r->sound);
        EXPECT_EQ(r->sound->toneAlertType, 10);
        EXPECT_EQ(r->sound->accountIdentifier, *c.subsection ? std::optional<std::string>(c.subsection) : std::nullopt);
        EXPECT_EQ(kindOf(r), c.kind);
        EXPECT_TRUE(r->expireAction);
    }
}

TEST_F(EventNotificationBulletinTest, InvitationTextsDatesActionsAndLayouts) {
    auto n = notification(cal::kCalNotificationTypeInvitationUpdate, kURI, "Planning");
    n->setStartDate(40000);
    n->setEndDate(43600);
    n->setStatus(2);
    auto r = build(n);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->title, "Planning");
    EXPECT_EQ(r->message, fill("INVITATION_SUBTITLE_FORMAT", {"Ada Lind"}));
    EXPECT_NE(r->message.find("Ada Lind"), std::string::npos);
    EXPECT_FALSE(r->hasEventDate);
    EXPECT_EQ(r->date, std::optional<double>(40000));
    EXPECT_EQ(r->endDate, std::optional<double>(43601));
    EXPECT_EQ(r->timeZone, std::optional<std::string>(provider->eventStore()->timeZone()));
    EXPECT_EQ(r->contextPropertyValue("status"), Value(int64_t(2)));

    ASSERT_TRUE(r->defaultAction);
    EXPECT_EQ(r->defaultAction->identifier, "View_invitation_identifier");
    EXPECT_EQ(r->defaultAction->launchURL, std::optional<std::string>(std::string("calinvite:") + kURI));
    EXPECT_EQ(r->defaultAction->appearance->title, text("VIEW"));
    EXPECT_TRUE(r->defaultAction->hasCallblock());

    const std::string dateText = cal::CalUIStringFactory::shared().dateStringForEventInvitationWithStartDate(
        r->date, r->endDate, cal::TimeZone::named(*r->timeZone), false);
    ASSERT_TRUE(r->modalAlertContent);
    EXPECT_EQ(r->modalAlertContent->title, "Planning");
    EXPECT_EQ(r->modalAlertContent->subtitle, r->message);
    EXPECT_EQ(r->modalAlertContent->message, dateText);

    const auto full = r->supplementaryActionsForLayout(0);
    EXPECT_EQ(identifiers(full), (std::vector<std::string>{"Invitation_accept_identifier", "Invitation_maybe_identifier",
                                                           "Invitation_decline_identifier"}));
    EXPECT_EQ(identifiers(r->supplementaryActionsForLayout(1)),
              (std::vector<std::string>{"Invitation_accept_identifier", "Invitation_decline_identifier"}));
    const char* titles[] = {"ACCEPT_INVITE", "MAYBE_INVITE", "DECLINE_INVITE"};
    for (size_t i = 0; i < full.size(); ++i) {
        EXPECT_EQ(full[i]->activationMode, 1);
        EXPECT_EQ(full[i]->appearance->title, text(titles[i]));
        EXPECT_FALSE(full[i]->launchURL);
    }

    // Without a title of its own the invitation is titled as one.
    auto untitled = notification(cal::kCalNotificationTypeInvitation, kURI, "");
    EXPECT_EQ(build(untitled)->title, text("INVITATION_ALERT_TITLE"));
}

TEST_F(EventNotificationBulletinTest, CancelledInvitationAndInviteeResponse) {
    auto cancelled = build(notification(cal::kCalNotificationTypeInvitationCancelled, kURI, "Planning"));
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(cancelled->message, fill("INVITATION_SUBTITLE_CANCELED_FORMAT", {"Ada Lind"}));
    EXPECT_EQ(cancelled->sectionSubtype, 1);
    EXPECT_EQ(cancelled->subsectionIDs, std::set<std::string>{kAGXInvitationsSubsectionID});
    EXPECT_TRUE(cancelled->supplementaryActionsForLayout(0).empty());
    EXPECT_TRUE(cancelled->supplementaryActionsForLayout(1).empty());
    EXPECT_EQ(cancelled->modalAlertContent->subtitle, cancelled->message);

    auto n = notification(cal::kCalNotificationTypeInviteeResponse, kURI, "Planning");
    n->setStartDate(40000);
    n->setEndDate(43600);
    n->setStatus(cal::kParticipantStatusAccepted);
    auto response = build(n);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->subsectionIDs, std::set<std::string>{kAGXResponsesSubsectionID});
    EXPECT_EQ(response->sectionSubtype, 1);
    EXPECT_EQ(response->message, cal::CalMessageStringForEventInvitationNotification(n));
    EXPECT_TRUE(response->supplementaryActionsForLayout(0).empty());
    const std::string dateText = cal::CalUIStringFactory::shared().dateStringForEventInvitationWithStartDate(
        response->date, response->endDate, cal::TimeZone::named(*response->timeZone), false);
    EXPECT_EQ(response->modalAlertContent->title, response->message);
    EXPECT_EQ(response->modalAlertContent->subtitle, "");
    EXPECT_EQ(response->modalAlertContent->message, "Planning\n" + dateText);

    EXPECT_EQ(build(notification(cal::kCalNotificationTypeInviteeResponse, kURI, ""))->title, text("ATTENDEE_REPLY_TITLE"));
}

TEST_F(EventNotificationBulletinTest, InvitationWhoseEventCannotBeAnsweredGivesNoBulletin) {
    const auto locked = addEvent("Board meeting", 40000, 43600, true, false);
    const auto open = addEvent("Team lunch", 40000, 43600, true, true);
    for (int64_t type : {cal::kCalNotificationTypeInvitation, cal::kCalNotificationTypeInvitationUpdate}) {
        SCOPED_TRACE(type);
        EXPECT_FALSE(build(notification(type, locked->URL())));
        EXPECT_EQ(build(notification(type, open->URL()))->supplementaryActionsForLayout(0).size(), 3u);
        EXPECT_EQ(build(notification(type, "x-quillon-calevent://not-in-store"))->supplementaryActionsForLayout(1).size(), 2u);
    }
    // Cancellations and responses of such an event are still shown.
    EXPECT_TRUE(build(notification(cal::kCalNotificationTypeInvitationCancelled, locked->URL())));
    EXPECT_TRUE(build(notification(cal::kCalNotificationTypeInviteeResponse, locked->URL())));
}

TEST_F(EventNotificationBulletinTest, ExpiryFollowsTheWallClock) {
    cal::CalSetSimulatedDateOffset(3600);
    const double now = cal::CalSimulatedDateForNow();
    const double realNow = kestros::time::absoluteTime();

    auto single = notification(cal::kCalNotificationTypeInvitation, kURI);
    single->setEndDate(now + 7200);
    EXPECT_DOUBLE_EQ(*build(single)->expirationDate, realNow + 7200);
    auto repeating = notification(cal::kCalNotificationTypeInvitation, kURI);
    repeating->setEndDate(now + 7200);
    repeating->setHasRecurrenceRules(true);
    EXPECT_EQ(build(repeating)->expirationDate, std::optional<double>(pst::kPSTDistantFuture));
    auto allDay = notification(cal::kCalNotificationTypeInvitation, kURI);
    allDay->setAllDay(true);
    allDay->setStartDate(86400 * 9500);
    allDay->setEndDate(86400 * 9501);
    EXPECT_EQ(build(allDay)->endDate, std::optional<double>(86400 * 9501 + 1));

    struct Case {
        int64_t changeType;
        std::optional<double> end;
        std::optional<double> expiry;
    };
    const Case cases[] = {
        {cal::kCalResourceChangeTypeUpdated, now + 7200, realNow + 7200 + 86400},
        {cal::kCalResourceChangeTypeAdded, std::nullopt, pst::kPSTDistantFuture},
        {cal::kCalResourceChangeTypeDeleted, now + 7200, pst::kPSTDistantFuture},
        {cal::kCalResourceChangeTypeCalendarDeleted, now + 7200, pst::kPSTDistantFuture},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.changeType);
        auto change = notification(cal::kCalNotificationTypeResourceChangeEventUpdated, kURI);
        change->setChangeType(c.changeType);
        change->setStartDate(now + 3600);
        change->setEndDate(c.end);
        auto r = build(change);
        ASSERT_TRUE(r->expirationDate);
        EXPECT_DOUBLE_EQ(*r->expirationDate, *c.expiry);
        // A deleted change shows no date.
        EXPECT_EQ(r->date.has_value(), c.changeType != cal::kCalResourceChangeTypeDeleted);
        EXPECT_EQ(r->contextPropertyValue("changeType"), Value(c.changeType));
    }
}

TEST_F(EventNotificationBulletinTest, ViewDropsTheEntryAndWithdrawsExpiryReloads) {
    auto r = build(notification(cal::kCalNotificationTypeInvitation, kURI));
    provider->_addNotification(r, false);
    host_->clearCalls();
    r->defaultAction->perform();
    EXPECT_TRUE(provider->_notifications().empty());
    EXPECT_EQ(withdrawnRecordIDs(), std::vector<std::string>{kURI});

    logs_->clear();
    r->expireAction->perform();
    drain();
    EXPECT_TRUE(logs_->contains(std::string("Calendar notification ") + kURI + " expired"));
    EXPECT_TRUE(logs_->contains("Fetching notifications from the monitor."));
}

TEST_F(EventNotificationBulletinTest, SharedCalendarInvitationAndReplies) {
    auto invitation = build(notification(cal::kCalNotificationTypeSharedCalendarInvitation, "x-quillon-calobject://1/7", ""));
    ASSERT_TRUE(invitation);
    EXPECT_EQ(invitation->title, text("SHARED_CALENDAR_INVITATION_ALERT_TITLE"));
    EXPECT_EQ(invitation->message, fill("SHARED_CALENDAR_INVITE_MESSAGE", {"Ada Lind"}));
    EXPECT_EQ(invitation->modalAlertContent->title, invitation->title);
    EXPECT_EQ(invitation->modalAlertContent->subtitle, "");
    EXPECT_EQ(invitation->modalAlertContent->message, invitation->message);
    EXPECT_EQ(invitation->defaultAction->launchURL, std::optional<std::string>("calinvitelist:"));
    EXPECT_EQ(invitation->defaultAction->identifier, "View_invitation_identifier");
    ASSERT_EQ(invitation->buttons.size(), 2u);
    EXPECT_EQ(invitation->buttons[0]->title, text("CLOSE"));
    EXPECT_EQ(invitation->buttons[1]->title, text("VIEW"));
    EXPECT_EQ(invitation->buttons[1]->action, invitation->defaultAction);
    EXPECT_FALSE(invitation->contextValue("status"));
    // Close withdraws and keeps the entry; view drops it too.
    provider->_addNotification(invitation, false);
    host_->clearCalls();
    invitation->buttons[0]->action->perform();
    EXPECT_EQ(withdrawnRecordIDs(), std::vector<std::string>{"x-quillon-calobject://1/7"});
    EXPECT_EQ(provider->_notifications().size(), 1u);
    invitation->defaultAction->perform();
    EXPECT_TRUE(provider->_notifications().empty());

    for (int64_t type : {cal::kCalNotificationTypeSharedCalendarInviteReply, cal::kCalNotificationTypeSharedCalendarInviteReplyDeclined}) {
        SCOPED_TRACE(type);
        auto n = notification(type, "x-quillon-calobject://6/9", "");
        n->setStatus(cal::kParticipantStatusDeclined);
        auto reply = build(n);
        EXPECT_EQ(reply->title, text("SHARED_CALENDAR_INVITATION_ALERT_TITLE"));
        EXPECT_EQ(reply->message, cal::CalMessageStringForCalendarInviteReply(n));
        EXPECT_EQ(reply->contextPropertyValue("status"), Value(int64_t(cal::kParticipantStatusDeclined)));
        EXPECT_EQ(reply->modalAlertContent->message, reply->message);
        ASSERT_EQ(reply->buttons.size(), 1u);
        EXPECT_EQ(reply->buttons[0]->title, text("OK"));
        EXPECT_FALSE(reply->buttons[0]->action);
        EXPECT_FALSE(reply->defaultAction);
    }
}

TEST_F(EventNotificationBulletinTest, ResourceChangesAndSuggestions) {
    const auto event = addEvent("Shared dinner", 40000, 43600);
    auto change = notification(cal::kCalNotificationTypeResourceChangeEventUpdated, "x-quillon-calevent://change-1", "");
    change->setChangeType(cal::kCalResourceChangeTypeUpdated);
    change->setStartDate(40000);
    change->setEndDate(43600);
    change->setAllDay(true);
    change->setEventID(event->rowID());
    change->setCalendarItemURI(event->URL());
    change->setAlerted(true);
    saveNotification(change);
    auto stored = store_->eventNotifications();
    ASSERT_EQ(stored.size(), 1u);

    auto r = build(stored[0]);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->title, text("RESOURCE_CHANGE_ALERT_TITLE"));
    EXPECT_EQ(r->message, cal::CalMessageStringForResourceChangeNotification(stored[0]));
    EXPECT_EQ(r->timeZone, std::optional<std::string>(cal::CalCalendarTimeZone().name()));
    EXPECT_TRUE(r->dateIsAllDay);
    EXPECT_FALSE(r->hasEventDate);
    EXPECT_EQ(r->endDate, std::optional<double>(43600));
    EXPECT_EQ(r->contextPropertyValue("resourceChangeURI"), Value(stored[0]->objectID().URIRepresentation()));
    EXPECT_EQ(provider->_resourceChangeURIFromBulletin(r), stored[0]->objectID().URIRepresentation());
    EXPECT_TRUE(logs_->contains("resourceChangeURI from context is "));
    ASSERT_TRUE(r->defaultAction);
    EXPECT_EQ(r->defaultAction->launchURL, std::optional<std::string>(event->URL()));
    EXPECT_FALSE(r->defaultAction->hasCallblock());
    ASSERT_EQ(r->buttons.size(), 2u);
    EXPECT_EQ(r->buttons[0]->title, text("CLOSE"));
    EXPECT_EQ(r->buttons[1]->action, r->defaultAction);
    EXPECT_EQ(r->modalAlertContent->title, r->title);
    EXPECT_EQ(r->modalAlertContent->message, r->message);

    // Types 7 and 11 carry no resource-change URI; without a start or an event, nothing to view.
    for (int64_t type : {cal::kCalNotificationTypeResourceChangeCalendar, cal::kCalNotificationTypeResourceChangeOther}) {
        SCOPED_TRACE(type);
        auto other = notification(type, "x-quillon-calobject://6/44");
        other->setStartDate(40000);
        auto plain = build(other);
        EXPECT_FALSE(plain->contextValue("resourceChangeURI"));
        EXPECT_EQ(provider->_resourceChangeURIFromBulletin(plain), "x-quillon-calobject://6/44");
        EXPECT_FALSE(plain->defaultAction);
        ASSERT_EQ(plain->buttons.size(), 1u);
        EXPECT_EQ(plain->buttons[0]->title, text("OK"));
    }
    EXPECT_TRUE(logs_->contains("resourceChangeURI from bulletin's recordID is x-quillon-calobject://6/44"));

    struct Suggestion {
        int64_t type;
        const char* format;
    };
    for (const auto& s : {Suggestion{12, "SUGGESTED_EVENT_ADDED_FORMAT"}, Suggestion{14, "SUGGESTED_EVENT_UPDATED_FORMAT"},
                          Suggestion{13, "SUGGESTED_EVENT_DELETED_FORMAT"}}) {
        SCOPED_TRACE(s.type);
        auto n = notification(s.type, "x-quillon-calevent://suggested", "Flight 77");
        auto suggestion = build(n);
        EXPECT_EQ(suggestion->title, fill(s.format, {"Flight 77"}));
        EXPECT_EQ(suggestion->message, cal::CalMessageStringForSuggestedEventChangeNotification(n));
        EXPECT_EQ(suggestion->modalAlertContent->title, "Flight 77");
        EXPECT_EQ(suggestion->modalAlertContent->message, cal::CalMessageStringForResourceChangeNotification(n));
        EXPECT_FALSE(suggestion->contextValue("resourceChangeURI"));
    }
    // A suggestion without a title keeps the empty one (the fallback is a resource change's).
    EXPECT_EQ(build(notification(12, "x-quillon-calevent://s2", ""))->modalAlertContent->title, "");
}

TEST_F(EventNotificationBulletinTest, ExpiredResourceChangeIsDeletedFromTheStoreThenTheTableReloads) {
    auto change = notification(cal::kCalNotificationTypeResourceChangeEventAdded, "x-quillon-calevent://change-2");
    change->setChangeType(cal::kCalResourceChangeTypeAdded);
    change->setAlerted(true);
    saveNotification(change);
    auto stored = store_->eventNotifications();
    ASSERT_EQ(stored.size(), 1u);
    auto r = build(stored[0]);

    r->expireAction->perform();
    drain();
    EXPECT_TRUE(store_->eventNotifications().empty());
    EXPECT_TRUE(logs_->contains("Resource change x-quillon-calevent://change-2 expired"));
    EXPECT_TRUE(logs_->contains("Removed resource change x-quillon-calevent://change-2 from database"));
    EXPECT_TRUE(logs_->contains("Fetching notifications from the monitor."));

    logs_->clear();
    r->expireAction->perform();
    drain();
    EXPECT_EQ(logs_->levelOf("Couldn't find expired resource change x-quillon-calevent://change-2 to remove"), 3);
    EXPECT_TRUE(logs_->contains("Fetching notifications from the monitor."));
}

TEST_F(EventNotificationBulletinTest, RepresentationCarriesTheEventsHandOverWhenThereIsOne) {
    const auto event = addEvent("Review", 40000, 43600, true);
    auto r = build(notification(cal::kCalNotificationTypeInvitation, event->URL()));
    const auto dictionary = r->contextPropertyValue(cal::AGXUIEventNotificationRepresentationContextKey);
    ASSERT_TRUE(dictionary.isDictionary());
    const auto handOver = dictionary.getDictionary(cal::kCalUIRepresentationTrailmarkUserInfoKey);
    ASSERT_TRUE(handOver);
    EXPECT_EQ(*handOver, AGXPSTDataProvider::trailmarkUserInfoForEvent(store_->_eventWithURI(event->URL(), true)));

    auto noURI = build(notification(cal::kCalNotificationTypeInvitation, ""));
    ASSERT_TRUE(noURI);
    EXPECT_TRUE(noURI->recordID.empty());
    EXPECT_FALSE(noURI->contextPropertyValue(cal::AGXUIEventNotificationRepresentationContextKey)
                     .contains(cal::kCalUIRepresentationTrailmarkUserInfoKey));
    EXPECT_EQ(logs_->levelOf("Event Notification seamlo omitted because notification had no URI: "), 3);
    // A request without record ID never enters the table.
    provider->_addNotification(noURI, true);
    EXPECT_TRUE(provider->_notifications().empty());
}

}  // namespace
}  // namespace peltocalendar::testing
