// How one calendar-store notification becomes a bulletin request: its kind, subsection and
// subtype, texts, dates, expiry, sound, buttons and actions, and the calendar UI kit's
// representation stored with it.

#include <sstream>

#include "PeltoCalendar/AGXPSTEventProvider.h"
#include "PeltoCalendar/TSVNLog.h"
#include "kestros/calendar/CalendarDatabase.h"
#include "kestros/calendar/CalendarLibrary.h"
#include "kestros/calendar/CalendarNotifications.h"
#include "kestros/calendar/CalendarUIKit.h"
#include "kestros/postrel/DataProviderHost.h"
#include "kestros/time/Clock.h"

namespace peltocalendar {

namespace pst = kestros::postrel::provider;
namespace cal = kestros::calendar;

namespace {

// Turns a notification into a bulletin request in three steps: common fields first, then one
// switch branch chosen by the kind of its type, then sound and representation for whatever the
// branch left. Resource changes and suggestions share one property-filling method, which replaces
// several common fields, so a branch's own texts have to be set after it. The branch's section
// subtype later selects the representation, which ties the last step to the earlier ones. Actions
// run long after the request is built, so they hold the record ID by value and the provider
// weakly. The notifications_ map is touched here on invitesQueue_.
enum class Kind { None, EventInvitation, SharedCalendarInvitation, InviteReply, ResourceChange, Suggestion };

// The numbers are the raw values of the kCalNotificationType constants that later code compares
// with, so both must stay in step. Type 11 is a resource change although it lies apart from 4 to
// 7. An unknown type gives None, which does not suppress the bulletin: the request still gets its
// title, sound and default representation.
Kind kindOfType(int64_t type) {
    switch (type) {
    case 0:
    case 1:
    case 2:
    case 3:
        return Kind::EventInvitation;
    case 4:
    case 5:
    case 6:
    case 7:
    case 11:
        return Kind::ResourceChange;
    case 8:
        return Kind::SharedCalendarInvitation;
    case 9:
    case 10:
        return Kind::InviteReply;
    case 12:
    case 13:
    case 14:
        return Kind::Suggestion;
    default:
        return Kind::None;
    }
}

// A missing or empty name gives no zone, so callers can pass a request's time zone without
// checking it first.
std::optional<cal::TimeZone> zoneNamed(const std::optional<std::string>& name) {
    if (!name || name->empty()) return std::nullopt;
    return cal::TimeZone::named(*name);
}

// Turns the store's empty-string answer into an absent value, so that a request carries either a
// real zone name or none.
std::optional<std::string> optionalText(const std::string& text) {
    if (text.empty()) return std::nullopt;
    return text;
}

// For logs: the notification's kind and identity, never its texts.
std::string describe(const NotificationPtr& notification) {
    if (!notification) return "(null)";
    std::ostringstream out;
    out << "<CalNotification type=" << notification->type() << " objectID=" << notification->objectID().URIRepresentation()
        << ">";
    return out.str();
}

}  // namespace

// ---- Actions shared by several kinds ----

void AGXPSTEventProvider::_removeNotificationAndWithdraw(const std::string& recordID) {
    // The entry is erased in a synchronous block, so it is gone from the map before the withdrawal
    // below starts. The map may not exist yet; the bulletin is withdrawn all the same.
    invitesQueue_->sync([&] {
        if (notifications_) notifications_->erase(recordID);
    });
    _withdrawBulletinsWithRecordID(recordID);
}

// Launching the URL also runs the callback, which drops the notification from the map and
// withdraws its bulletin, so a viewed invitation does not linger. If the provider is gone by then,
// the callback does nothing.
ActionPtr AGXPSTEventProvider::_viewInvitationAction(const std::string& launchURL, const std::string& recordID) {
    auto weak = weakEventProvider();
    auto action = pst::PSTLaunchAction::launchActionWithURL(launchURL, [weak, recordID] {
        if (auto self = weak.lock()) self->_removeNotificationAndWithdraw(recordID);
    });
    action->identifier = kAGXViewInvitationActionIdentifier;
    action->appearance = pst::PSTAppearance::appearanceWithTitle(localizedString("VIEW"));
    return action;
}

// Unlike the view action, this does not itself erase the entry from notifications_; it just asks
// for the bulletin's withdrawal.
ActionPtr AGXPSTEventProvider::_withdrawAction(const std::string& recordID) {
    auto weak = weakEventProvider();
    return pst::PSTAction::actionWithCallblock([weak, recordID] {
        if (auto self = weak.lock()) self->_withdrawBulletinsWithRecordID(recordID);
    });
}

// ---- The request of a notification ----

BulletinRequestPtr AGXPSTEventProvider::_bulletinRequestWithTessivane(const NotificationPtr& notification) {
    // A null result means "no bulletin" and callers must expect it: it comes back for a null
    // notification and also for an invitation that cannot be answered.
    if (!notification) return nullptr;
    const std::string recordID = notification->URI();
    const int64_t type = notification->type();
    auto weak = weakEventProvider();

    auto request = pst::PSTBulletinRequest::create();
    request->sectionID = sectionIdentifier();
    request->recordID = recordID;
    request->usesExternalSync = true;
    request->title = notification->title();
    request->publisherBulletinID = recordID;
    request->recencyDate = kestros::time::absoluteTime();
    // This default expiry just reloads. Resource changes and suggestions replace it with an action
    // that also deletes the change from the database.
    request->expireAction = pst::PSTAction::actionWithCallblock([weak, recordID] {
        TSVNLog(kTSVNLogInfo, TSVNEventProviderLogFacility, "Calendar notification {} expired", recordID);
        if (auto self = weak.lock()) self->_reload();
    });

    switch (kindOfType(type)) {
    case Kind::EventInvitation: {
        // An attendee's reply shares this branch with real invitations, but differs in subsection,
        // title, message and modal layout, and gets no answer buttons.
        const bool response = type == cal::kCalNotificationTypeInviteeResponse;
        request->subsectionIDs = {response ? kAGXResponsesSubsectionID : kAGXInvitationsSubsectionID};
        request->sectionSubtype = kAGXInvitationSubtype;
        // The localised title is a fallback for a notification that brings none of its own.
        if (request->title.empty())
            request->title = localizedString(response ? "ATTENDEE_REPLY_TITLE" : "INVITATION_ALERT_TITLE");
        if (response) {
            request->message = cal::CalMessageStringForEventInvitationNotification(notification);
        } else {
            const std::string sender = cal::CalDisplayStringForNotificationIdentity(notification, 0);
            const char* key = type == cal::kCalNotificationTypeInvitationCancelled ? "INVITATION_SUBTITLE_CANCELED_FORMAT"
                                                                                 : "INVITATION_SUBTITLE_FORMAT";
            request->message = fillFormat(localizedString(key), {sender});
        }
        request->hasEventDate = false;
        request->date = notification->startDate();
        // The request's end lies one second after the notification's: an end of 3600 becomes 3601.
        // The date text and the representation receive this shifted end, while the expiry below is
        // worked out from the notification's own end.
        if (auto end = notification->endDate()) request->endDate = *end + 1.0;
        // The zone is set before the date text is built, because that text and the representation
        // are both formatted in it.
        if (auto store = eventStore()) request->timeZone = optionalText(store->timeZone());
        request->setContextValue(kAGXStatusContextKey, kestros::plist::Value(notification->status()));
        request->expirationDate = _expirationDateForEventInvitation(notification);
        request->defaultAction = _viewInvitationAction(std::string(kAGXCalInviteURLPrefix) + recordID, recordID);

        const std::string dateText = cal::CalUIStringFactory::shared().dateStringForEventInvitationWithStartDate(
            request->date, request->endDate, zoneNamed(request->timeZone), notification->isAllDay());
        // For a reply the message is the headline, and the event's title moves into the body above
        // the date. For an invitation the title leads, the message comes second and the date forms
        // the body.
        if (response)
            request->modalAlertContent = pst::PSTContent::contentWithTitle(request->message, "", notification->title() + "\n" + dateText);
        else
            request->modalAlertContent = pst::PSTContent::contentWithTitle(notification->title(), request->message, dateText);

        // Cancellations and attendee replies skip this block, as there is nothing to accept or
        // decline.
        if (type == cal::kCalNotificationTypeInvitation || type == cal::kCalNotificationTypeInvitationUpdate) {
            auto store = eventStore();
            // Failing to find the event, or having no store, does not drop the bulletin; the
            // answer actions are then added without the check.
            auto event = store ? store->_eventWithURI(recordID, false) : nullptr;
            // An event that cannot be answered from here gets no bulletin at all.
            if (event && !event->canBeRespondedTo()) return nullptr;
            // The outer lambda may capture by reference because it is called right here. The inner
            // block runs when the user answers, after this method has returned, so it needs its
            // own copies of the status and record ID.
            auto makeResponse = [&](const char* identifier, const char* titleKey, int64_t status) {
                auto action = pst::PSTAction::actionWithCallblock([weak, status, recordID] {
                    if (auto self = weak.lock()) self->_setParticipantStatus(status, recordID);
                });
                action->identifier = identifier;
                action->appearance = pst::PSTAppearance::appearanceWithTitle(localizedString(titleKey));
                action->activationMode = 1;
                return ActionPtr(action);
            };
            auto accept = makeResponse(kAGXInvitationAcceptActionIdentifier, "ACCEPT_INVITE", cal::kParticipantStatusAccepted);
            auto maybe = makeResponse(kAGXInvitationMaybeActionIdentifier, "MAYBE_INVITE", cal::kParticipantStatusTentative);
            auto decline = makeResponse(kAGXInvitationDeclineActionIdentifier, "DECLINE_INVITE", cal::kParticipantStatusDeclined);
            // The three answers are appended to whatever the default layout already holds, whereas
            // the compact layout is replaced outright and leaves out "maybe".
            auto full = request->supplementaryActionsForLayout(pst::kPSTActionLayoutDefault);
            full.push_back(accept);
            full.push_back(maybe);
            full.push_back(decline);
            request->setSupplementaryActionsForLayout(std::move(full), pst::kPSTActionLayoutDefault);
            request->setSupplementaryActionsForLayout({accept, decline}, pst::kPSTActionLayoutCompact);
        }
        break;
    }
    case Kind::SharedCalendarInvitation: {
        request->subsectionIDs = {kAGXInvitationsSubsectionID};
        if (request->title.empty()) request->title = localizedString("SHARED_CALENDAR_INVITATION_ALERT_TITLE");
        request->message = fillFormat(localizedString("SHARED_CALENDAR_INVITE_MESSAGE"),
                                      {cal::CalDisplayStringForNotificationIdentity(notification, 0)});
        request->sectionSubtype = kAGXSharedCalendarInvitationSubtype;
        request->modalAlertContent = pst::PSTContent::contentWithTitle(request->title, "", request->message);
        // The URL opens the list of invitations rather than this one, so the record ID is passed
        // separately for the clean-up after launch.
        request->defaultAction = _viewInvitationAction(kAGXCalInviteListURL, recordID);
        // The View button reuses the default action, so pressing it and tapping the bulletin have
        // the same effect, including removal from the map. Close merely withdraws.
        request->buttons = {pst::PSTButton::buttonWithTitle(localizedString("CLOSE"), _withdrawAction(recordID)),
                            pst::PSTButton::buttonWithTitle(localizedString("VIEW"), request->defaultAction)};
        break;
    }
    case Kind::InviteReply: {
        // Replies to shared calendar invitations are filed with resource changes, not with the
        // responses subsection used for event replies. The sound's account identifier follows this
        // choice.
        request->subsectionIDs = {kAGXResourceChangesSubsectionID};
        request->setContextValue(kAGXStatusContextKey, kestros::plist::Value(notification->status()));
        if (request->title.empty()) request->title = localizedString("SHARED_CALENDAR_INVITATION_ALERT_TITLE");
        request->message = cal::CalMessageStringForCalendarInviteReply(notification);
        request->sectionSubtype = kAGXInviteReplySubtype;
        request->recencyDate = kestros::time::absoluteTime();
        request->modalAlertContent = pst::PSTContent::contentWithTitle(request->title, "", request->message);
        request->buttons = {pst::PSTButton::buttonWithTitle(localizedString("OK"), nullptr)};
        break;
    }
    case Kind::ResourceChange:
        request->subsectionIDs = {kAGXResourceChangesSubsectionID};
        _setPropertiesOnBulletinRequest(request, notification);
        break;
    case Kind::Suggestion: {
        request->subsectionIDs = {kAGXSuggestionsSubsectionID};
        // Has to run before the lines below: it writes title and message itself and would
        // overwrite the suggestion's texts. It also sets the resource-change subtype, so a
        // suggestion gets that kind of representation.
        _setPropertiesOnBulletinRequest(request, notification);
        request->message = cal::CalMessageStringForSuggestedEventChangeNotification(notification);
        // Any suggestion type that is neither added nor updated takes the deleted text. The title
        // set by the shared method becomes the argument of the format.
        const char* key = type == cal::kCalNotificationTypeSuggestedEventAdded     ? "SUGGESTED_EVENT_ADDED_FORMAT"
                          : type == cal::kCalNotificationTypeSuggestedEventUpdated ? "SUGGESTED_EVENT_UPDATED_FORMAT"
                                                                                    : "SUGGESTED_EVENT_DELETED_FORMAT";
        request->title = fillFormat(localizedString(key), {request->title});
        break;
    }
    case Kind::None:
        break;
    }

    // Replaces the sound that the shared method may have set, so that the account identifier can
    // be filled in from the subsection. An unknown type has no subsection, hence the check before
    // reading the first element.
    auto sound = pst::PSTSound::alertSoundWithToneAlertType(kAGXEventAlertTone);
    if (!request->subsectionIDs.empty()) sound->accountIdentifier = *request->subsectionIDs.begin();
    request->sound = sound;
    // Comes last because it reads the subtype, title, message, dates and zone that the branches
    // have settled.
    _setEventRepresentationForNotification(notification, request);
    return request;
}

void AGXPSTEventProvider::_setPropertiesOnBulletinRequest(const BulletinRequestPtr& request,
                                                          const NotificationPtr& resourceChange) {
    if (!request || !resourceChange) return;
    const std::string recordID = resourceChange->URI();
    const int64_t type = resourceChange->type();
    const int64_t changeType = resourceChange->changeType();

    request->title = resourceChange->title();
    // A suggestion without a title stays empty here, since its title is only an argument for a
    // format text later.
    if (request->title.empty() && kindOfType(type) == Kind::ResourceChange)
        request->title = localizedString("RESOURCE_CHANGE_ALERT_TITLE");
    request->message = cal::CalMessageStringForResourceChangeNotification(resourceChange);
    request->timeZone = cal::CalCalendarTimeZone().name();
    request->sound = pst::PSTSound::alertSoundWithToneAlertType(kAGXEventAlertTone);
    request->setContextValue(kAGXChangeTypeContextKey, kestros::plist::Value(changeType));
    request->clearable = true;
    request->sectionSubtype = kAGXResourceChangeSubtype;
    request->recencyDate = kestros::time::absoluteTime();

    auto weak = weakEventProvider();
    const cal::CalObjectID objectID = resourceChange->objectID();
    // Captures the object ID rather than the notification, and looks the object up again when the
    // action runs. The provider closes its store after a short idle time, so the store used now
    // may no longer be open at expiry.
    request->expireAction = pst::PSTAction::actionWithCallblock([weak, recordID, objectID] {
        TSVNLog(kTSVNLogInfo, TSVNEventProviderLogFacility, "Resource change {} expired", recordID);
        auto self = weak.lock();
        if (!self) return;
        auto store = self->eventStore();
        auto object = store ? store->publicObjectWithObjectID(objectID) : nullptr;
        if (object) {
            // An object that is not a notification fails the cast and is logged like a failed
            // removal. The store needs no check here, as an object was found through it.
            auto change = std::dynamic_pointer_cast<cal::CalNotification>(object);
            if (change && store->removeResourceChange(change).ok())
                TSVNLog(kTSVNLogInfo, TSVNEventProviderLogFacility, "Removed resource change {} from database", recordID);
            else
                TSVNLog(kTSVNLogError, TSVNEventProviderLogFacility, "Failed to remove expired resource change {}", recordID);
        } else {
            TSVNLog(kTSVNLogError, TSVNEventProviderLogFacility, "Couldn't find expired resource change {} to remove", recordID);
        }
        // Reached whether the removal worked, failed or found nothing, so the provider's view is
        // refreshed in each case.
        self->_reload();
    });

    // A deleted item carries no start date in its bulletin, though the end date is still copied. A
    // deleted calendar is a different change type and keeps its start.
    if (changeType == cal::kCalResourceChangeTypeDeleted)
        request->date = std::nullopt;
    else
        request->date = resourceChange->startDate();
    request->endDate = resourceChange->endDate();
    request->hasEventDate = false;
    request->dateIsAllDay = resourceChange->allDay();
    request->expirationDate = _expirationDateForResourceChange(resourceChange);

    // Kept for these three event types and read back by _resourceChangeURIFromBulletin, which
    // falls back to the record ID for other bulletins.
    if (type == cal::kCalNotificationTypeResourceChangeEventAdded || type == cal::kCalNotificationTypeResourceChangeEventUpdated ||
        type == cal::kCalNotificationTypeResourceChangeEventDeleted)
        request->setContextValue(kAGXResourceChangeURIContextKey, kestros::plist::Value(objectID.URIRepresentation()));

    // Without a start date or an event ID there is nothing to look up, and the request keeps no
    // default action from here. The launch action has no callback, so viewing a change does not
    // withdraw it through this code.
    if (resourceChange->startDate() && resourceChange->eventID() != 0) {
        auto change = resourceChange->resourceChangeFromEventStore(eventStore());
        // Only a change whose item the store still has can be viewed.
        if (change && change->calendarItem) request->defaultAction = pst::PSTLaunchAction::launchActionWithURL(change->calendarItem->externalURI(), nullptr);
    }

    request->modalAlertContent = pst::PSTContent::contentWithTitle(request->title, "", request->message);
    // Depends on the lookup above having run. With a default action the user gets Close and View;
    // without one, a single OK button that carries no action.
    if (request->defaultAction)
        request->buttons = {pst::PSTButton::buttonWithTitle(localizedString("CLOSE"), _withdrawAction(recordID)),
                            pst::PSTButton::buttonWithTitle(localizedString("VIEW"), request->defaultAction)};
    else
        request->buttons = {pst::PSTButton::buttonWithTitle(localizedString("OK"), nullptr)};
}

void AGXPSTEventProvider::_setEventRepresentationForNotification(const NotificationPtr& notification,
                                                                 const BulletinRequestPtr& request) {
    if (!request) return;
    std::shared_ptr<cal::CalUIEventNotificationRepresentation> representation;
    // Wrapping the string always gives a present value: an empty title is passed on as an empty
    // string, not as none.
    const std::optional<std::string> title = request->title;
    const std::optional<std::string> message = request->message;
    // Selects by subtype, not by kind, so a new kind that sets none of these subtypes ends in the
    // default representation built from title and message alone.
    switch (request->sectionSubtype) {
    case kAGXInvitationSubtype:
        representation = cal::CalUIEventNotificationRepresentation::invitationNotificationRepresentationWithNotification(
            notification, request->date, request->endDate, zoneNamed(request->timeZone));
        break;
    case kAGXSharedCalendarInvitationSubtype:
    case kAGXInviteReplySubtype:
        representation = cal::CalUIEventNotificationRepresentation::responseNotificationWithTitle(title, message);
        break;
    case kAGXResourceChangeSubtype:
        representation = cal::CalUIEventNotificationRepresentation::resourceChangeNotificationWithNotification(
            notification, message, request->date, request->endDate, zoneNamed(request->timeZone));
        break;
    default:
        representation = cal::CalUIEventNotificationRepresentation::defaultEventNotificationRepresentationWithTitle(title, message);
        break;
    }
    if (!representation) return;

    // The event's user info is optional extra. A missing event is passed over silently and a
    // missing URI is logged, but the representation is stored in both cases.
    if (notification && !notification->URI().empty()) {
        auto store = eventStore();
        if (auto event = store ? store->_eventWithURI(notification->URI(), true) : nullptr)
            representation->setTrailmarkUserInfo(trailmarkUserInfoForEvent(event));
    } else {
        TSVNLog(kTSVNLogError, TSVNEventProviderLogFacility, "Event Notification seamlo omitted because notification had no URI: {}",
                describe(notification));
    }
    // Taken after the user info has been set, so that the stored dictionary includes it.
    request->setContextValue(cal::AGXUIEventNotificationRepresentationContextKey, representation->dictionaryRepresentation());
}

// ---- Expiry ----

Date AGXPSTEventProvider::_expirationDateForEventInvitation(const NotificationPtr& notification) {
    // Without an end there is nothing to expire at.
    if (!notification || notification->hasRecurrenceRules() || !notification->endDate()) return pst::kPSTDistantFuture;
    // The time left is measured on the calendar's simulated clock, then added to the real clock,
    // because the bulletin expires in real time. With an end of 5000, a simulated now of 4000 and
    // a real now of 9000, the result is 10000. When both clocks agree it is simply the end date,
    // and for an event already over it lies in the past.
    const double realNow = kestros::time::absoluteTime();
    const double now = cal::CalSimulatedDateForNow();
    return realNow + (*notification->endDate() - now);
}

Date AGXPSTEventProvider::_expirationDateForResourceChange(const NotificationPtr& notification) {
    if (!notification) return pst::kPSTDistantFuture;
    const int64_t changeType = notification->changeType();
    // News of a deletion gets no expiry tied to the event's end, and neither does a change without
    // an end date.
    if (changeType == cal::kCalResourceChangeTypeDeleted || changeType == cal::kCalResourceChangeTypeCalendarDeleted ||
        !notification->endDate())
        return pst::kPSTDistantFuture;
    const double realNow = kestros::time::absoluteTime();
    const double now = cal::CalSimulatedDateForNow();
    // Same conversion as for invitations, plus one day after the end: an end of 5000, a simulated
    // now of 4000 and a real now of 9000 give 96400. Recurrence is not considered here, unlike for
    // invitations.
    return realNow + (*notification->endDate() - now) + 86400.0;
}

// Prefers the URI stored in the context when the request was built and otherwise answers the
// record ID. An empty stored string counts as absent, and a null bulletin gives an empty string.
std::string AGXPSTEventProvider::_resourceChangeURIFromBulletin(const BulletinRequestPtr& bulletin) {
    if (!bulletin) return {};
    const kestros::plist::Value value = bulletin->contextPropertyValue(kAGXResourceChangeURIContextKey);
    if (value.isString() && !value.stringValue().empty()) {
        TSVNLog(kTSVNLogInfo, TSVNEventProviderLogFacility, "resourceChangeURI from context is {}", value.stringValue());
        return value.stringValue();
    }
    TSVNLog(kTSVNLogInfo, TSVNEventProviderLogFacility, "resourceChangeURI from bulletin's recordID is {}", bulletin->recordID);
    return bulletin->recordID;
}

}  // namespace peltocalendar
