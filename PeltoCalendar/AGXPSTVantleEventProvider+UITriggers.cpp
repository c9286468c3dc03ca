// The test notification triggers of the wrist calendar section: registered with the shell's
// UI-trigger registration at load; each request posts a test notification (or saves an alerting
// test event) on internal installs only.

#include <cmath>

#include "PeltoCalendar/AGXPSTDataProvider+Private.h"
#include "PeltoCalendar/AGXPSTVantleEventProvider.h"
#include "kestros/base/UUID.h"
#include "kestros/calendar/CalendarDatabase.h"
#include "kestros/calendar/CalendarNotifications.h"
#include "kestros/calendar/CalendarStore.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/log/Log.h"
#include "kestros/postrel/DataProviderHost.h"

#define AGXEPLog(level, ...) TSVNLog(level, TSVNEventProviderLogFacility, __VA_ARGS__)

namespace peltocalendar {

namespace cal = kestros::calendar;
namespace pst = kestros::postrel::provider;
using kestros::plist::Value;

const AGXUITrigger kAGXUITriggers[12] = {
    {kAGXUITriggerUpcomingEvents, "Create an alerting event WITH database save."},
    {kAGXUITriggerUpcomingEventsDry, "Create an upcoming event alert WITHOUT database save."},
    {kAGXUITriggerInvitation, "Create an invitiation WITHOUT database save."},
    {kAGXUITriggerInvitationModified, "Create an invitiation modification WITHOUT database save."},
    {kAGXUITriggerInvitationCancelled, "Create an invitiation cancellation WITHOUT database save."},
    {kAGXUITriggerAttendeeReplied, "Create an atendee reply WITHOUT database save."},
    {kAGXUITriggerSharedCalendarInvitation, "Create an invitation for a shared calendar WITHOUT database save."},
    {kAGXUITriggerSharedCalendarInviteReply, "Create a reply for a shared calendar invitation WITHOUT database save."},
    {kAGXUITriggerSharedCalendarEventAdded, "Create an event for a shared calendar WITHOUT database save."},
    {kAGXUITriggerSharedCalendarEventUpdated, "Create an event update on a shared calendar WITHOUT database save."},
    {kAGXUITriggerSharedCalendarEventDeleted, "Create an event deletion on a shared calendar WITHOUT database save."},
    {kAGXUITriggerNextEvent, "Create an alert for the next upcoming event in the database. Currently only used by Q7."},
};

namespace {

// Test data of the triggers.
constexpr char kSavedEventTitle[] = "Design Sync-up with a longer title";
constexpr char kSavedEventLocation[] = "Dino Room";
constexpr char kAlertInfoTitle[] = "Design Sync-up";
constexpr char kAlertInfoLocation[] = "Dinosaur Room";
constexpr char kFakePublisherBulletinID[] = "ToBeDecided";
constexpr char kFakeAlarmID[] = "null-alarm-id";
constexpr char kFakeEventID[] = "null-event-id";
constexpr char kFakeNotificationURIFormat[] = "x-quillon-calevent://null-event-id-{}";
constexpr char kInvitationTitle[] = "Notifications Design Update";
constexpr char kInvitationLocation[] = "{M} Golden Gate (20) {RESTRICTED} VG6 2nd";
constexpr char kOrganizerName[] = "Ada Brook";
constexpr char kOrganizerEmail[] = "ada.brook@example.org";
constexpr char kSharedOrganizerName[] = "Milo Fenwick";
constexpr char kSharedOrganizerEmail[] = "milo.fenwick@example.org";
constexpr char kSharedCalendarName[] = "Trip to Hawaii";
constexpr char kSharedChangeTitle[] = "Beach Time";
constexpr char kSharedChangeLocation[] = "Waimea Beach";
constexpr char kAttendeeName[] = "Jun Okafor";
constexpr char kAttendeeEmail[] = "jun.okafor@example.org";
constexpr char kAttendeeComment[] = "I can't make it tomorrow. Could you re-schedule?";
constexpr double kSavedEventLead = 900;
constexpr double kSavedEventDuration = 3600;
constexpr double kSavedEventAlarmLead = 2;
constexpr double kDefaultStartFromNow = 86400;
constexpr double kDefaultEndFromNow = 87300;
constexpr double kNextEventHorizon = 604800;
constexpr double kEarliestTriggerDate = -978307200.0;          // 1970-01-01
constexpr double kLatestTriggerDate = 4102444800.0 - 978307200.0;  // 2100-01-01
constexpr double kLongestTriggerSpan = 10 * 365.25 * 86400;
// Participation statuses of the fake invitations: pending, and cancelled ones marked 2.
constexpr int64_t kFakeInvitationParticipationStatus = 1;
constexpr int64_t kFakeCancelledParticipationStatus = 2;

std::string newNotificationURI() { return fmt::format(kFakeNotificationURIFormat, kestros::UUID::createString()); }

std::optional<cal::TimeZone> storeTimeZone(const StorePtr& store) {
    if (!store) return std::nullopt;
    return cal::TimeZone::named(store->timeZone());
}

}  // namespace

AGXUITriggerValues AGXUITriggerValues::from(const std::optional<Value>& dictionary) {
    AGXUITriggerValues v;
    if (!dictionary || !dictionary->isDictionary()) return v;
    const Value& d = *dictionary;
    // Dates and spans the texts and timers downstream can carry: 1970 to 2100, ten years either
    // way; anything else is dropped (logged) and the default taken.
    auto within = [](const char* key, std::optional<double> x, double low, double high) -> std::optional<double> {
        if (!x) return std::nullopt;
        if (std::isfinite(*x) && *x >= low && *x <= high) return x;
        AGXEPLog(kTSVNLogNotice, "Ignoring the out-of-range value of \"{}\" in a UI trigger request.", key);
        return std::nullopt;
    };
    auto date = [&](const char* key) { return within(key, d.getDate(key), kEarliestTriggerDate, kLatestTriggerDate); };
    auto span = [&](const char* key) { return within(key, d.getDouble(key), -kLongestTriggerSpan, kLongestTriggerSpan); };
    v.title = d.getString("title");
    if (auto organizer = d.getDictionary("organizer")) {
        v.organizerName = organizer->getString("name");
        v.organizerEmail = organizer->getString("email");
    }
    v.location = d.getString("location");
    v.absoluteStartDate = date("absoluteStartDate");
    v.relativeStartDateFromNow = span("relativeStartDateFromNow");
    v.absoluteEndDate = date("absoluteEndDate");
    v.relativeEndDateFromStartDate = span("relativeEndDateFromStartDate");
    return v;
}

double AGXUITriggerValues::startDate(double now) const {
    if (absoluteStartDate) return *absoluteStartDate;
    if (relativeStartDateFromNow) return now + *relativeStartDateFromNow;
    return now + kDefaultStartFromNow;
}

double AGXUITriggerValues::endDate(double start, double now) const {
    if (absoluteEndDate) return *absoluteEndDate;
    if (relativeEndDateFromStartDate) return start + *relativeEndDateFromStartDate;
    return now + kDefaultEndFromNow;
}

// The registration holds its providers; this proxy lets the server alone decide how long the
// provider lives.
class AGXPSTVantleEventProvider::TriggerProxy : public kestros::wlx::WLXSUIProvider {
public:
    explicit TriggerProxy(std::weak_ptr<AGXPSTVantleEventProvider> provider) : provider_(std::move(provider)) {}
    void requestUITrigger(kestros::wlx::WLXSUITriggerRegistration& registration, const std::string& name,
                          const std::optional<Value>& dictionary, int64_t reason, Completion completion) override {
        auto provider = provider_.lock();
        if (!provider) {
            if (completion) completion(false, std::string("The calendar provider is gone"));
            return;
        }
        provider->requestUITrigger(registration, name, dictionary, reason, std::move(completion));
    }

private:
    std::weak_ptr<AGXPSTVantleEventProvider> provider_;
};

void AGXPSTVantleEventProvider::registerUIAlertTriggers() {
    auto self = std::dynamic_pointer_cast<AGXPSTVantleEventProvider>(weak_from_this().lock());
    if (!self) return;
    triggerProxy_ = std::make_shared<TriggerProxy>(self);
    auto registration = kestros::wlx::WLXSUITriggerRegistration::sharedInstance();
    if (!registration) return;
    for (const auto& trigger : kAGXUITriggers)
        registration->addUIProvider(triggerProxy_, trigger.name, std::string(trigger.usage));
}

void AGXPSTVantleEventProvider::requestUITrigger(kestros::wlx::WLXSUITriggerRegistration&, const std::string& name,
                                                 const std::optional<Value>& dictionary, int64_t,
                                                 Completion completion) {
    if (!kestros::device::isInternalBuild()) {
        AGXEPLog(kTSVNLogWarning, "Refusing UI trigger {}: this is not an internal install.", name);
        if (completion) completion(false, std::string(kAGXUITriggerRefusedError));
        return;
    }
    const bool success = performUITrigger(name, dictionary);
    if (completion) completion(success, std::nullopt);
}

bool AGXPSTVantleEventProvider::performUITrigger(const std::string& name, const std::optional<Value>& dictionary) {
    BulletinRequestPtr request;
    bool success = true;
    auto fromNotification = [&](const NotificationPtr& notification) { return _bulletinRequestWithTessivane(notification); };
    if (name == kAGXUITriggerUpcomingEvents) {
        // The saved event's alarm reaches the providers through the alarm engine.
        success = _createAndSaveFakeEvent();
    } else if (name == kAGXUITriggerUpcomingEventsDry) {
        request = _bulletinRequestWithAlertInfo(_newFakeUpcomingEventAlertInfo());
    } else if (name == kAGXUITriggerInvitation) {
        request = fromNotification(_newFakeInviteNotificationWithDictionary(dictionary));
    } else if (name == kAGXUITriggerInvitationModified) {
        request = fromNotification(_newFakeInviteModifiedNotificationWithDictionary(dictionary));
    } else if (name == kAGXUITriggerInvitationCancelled) {
        request = fromNotification(_newFakeInviteCancelledNotificationWithDictionary(dictionary));
    } else if (name == kAGXUITriggerAttendeeReplied) {
        request = fromNotification(_newFakeAttendeeRepliedNotificationWithDictionary(dictionary));
    } else if (name == kAGXUITriggerSharedCalendarInvitation) {
        request = fromNotification(_newFakeSharedCalendarInvitationNotificationWithDictionary(dictionary));
    } else if (name == kAGXUITriggerSharedCalendarInviteReply || name == kAGXUITriggerSharedCalendarEventAdded ||
               name == kAGXUITriggerSharedCalendarEventUpdated || name == kAGXUITriggerSharedCalendarEventDeleted) {
        NotificationPtr notification;
        if (name == kAGXUITriggerSharedCalendarInviteReply)
            notification = _newFakeSharedCalendarInviteReplyNotificationWithDictionary(dictionary);
        else if (name == kAGXUITriggerSharedCalendarEventAdded)
            notification = _newFakeSharedCalendarEventAddedNotificationWithDictionary(dictionary);
        else if (name == kAGXUITriggerSharedCalendarEventUpdated)
            notification = _newFakeSharedCalendarEventUpdatedNotificationWithDictionary(dictionary);
        else
            notification = _newFakeSharedCalendarEventDeletedNotificationWithDictionary(dictionary);
        request = fromNotification(notification);
        if (request) request->recencyDate = detail::realNow();
    } else if (name == kAGXUITriggerNextEvent) {
        request = _newFakeNextEventBulletinRequest();
        success = request != nullptr;
    } else {
        success = false;
    }
    if (request) pst::PSTDataProviderAddBulletin(*this, request, true);
    return success;
}

bool AGXPSTVantleEventProvider::_createAndSaveFakeEvent() {
    auto store = eventStore();
    if (!store) return false;
    const Date start = detail::realNow() + kSavedEventLead;
    auto event = cal::CalEvent::create();
    event->setCalendar(store->defaultCalendarForNewEvents());
    event->setTitle(kSavedEventTitle);
    event->setLocation(kSavedEventLocation);
    event->setStartDate(start);
    event->setEndDate(start + kSavedEventDuration);
    event->setTimeZone(store->timeZone());
    event->setAllDay(false);
    event->setAlarms({cal::CalAlarm::alarmWithAbsoluteDate(detail::realNow() + kSavedEventAlarmLead)});
    const auto saved = store->saveEvent(event, cal::kCalSpanThisEvent, true);
    if (!saved.ok()) {
        KESTROS_LOG(kestros::log::kErr, "error {}", saved.error().description());
        return false;
    }
    return true;
}

AGXCalendarItemAlertInfoPtr AGXPSTVantleEventProvider::_newFakeUpcomingEventAlertInfo() {
    const Date date = detail::realNow() + kSavedEventLead;
    AGXCalendarItemAlertInfo::Fields f;
    f.title = kAlertInfoTitle;
    f.location = kAlertInfoLocation;
    f.date = date;
    f.endDate = date + kSavedEventDuration;
    f.timeZone = storeTimeZone(eventStore());
    f.publisherBulletinID = kFakePublisherBulletinID;
    f.entityID = fmt::format("{}://{}", cal::CalStore::eventURLScheme(), kFakeEventID);
    f.alarmID = kFakeAlarmID;
    return AGXCalendarItemAlertInfo::create(std::move(f));
}

void AGXPSTVantleEventProvider::_setUpDefaultFakeInvitationNotification(const NotificationPtr& notification,
                                                                        const std::optional<Value>& dictionary) {
    const auto values = AGXUITriggerValues::from(dictionary);
    notification->setURI(newNotificationURI());
    notification->setAlerted(false);
    notification->setParticipationStatus(kFakeInvitationParticipationStatus);
    notification->setHiddenFromNotificationCenter(false);
    notification->setTitle(values.title.value_or(kInvitationTitle));
    notification->setOrganizerName(values.organizerName.value_or(kOrganizerName));
    notification->setOrganizerEmailAddress(values.organizerEmail.value_or(kOrganizerEmail));
    notification->setLocation(values.location.value_or(kInvitationLocation));
    const double now = detail::realNow();
    const double start = values.startDate(now);
    notification->setStartDate(start);
    notification->setEndDate(values.endDate(start, now));
}

void AGXPSTVantleEventProvider::_setUpDefaultFakeSharedInvitationNotification(const NotificationPtr& notification,
                                                                              const std::optional<Value>& dictionary) {
    const auto values = AGXUITriggerValues::from(dictionary);
    notification->setURI(newNotificationURI());
    notification->setAlerted(false);
    notification->setHiddenFromNotificationCenter(false);
    notification->setTitle(values.title.value_or(kSharedChangeTitle));
    notification->setOrganizerName(values.organizerName.value_or(kSharedOrganizerName));
    notification->setOrganizerEmailAddress(values.organizerEmail.value_or(kSharedOrganizerEmail));
    notification->setLocation(values.location.value_or(kSharedChangeLocation));
    const double now = detail::realNow();
    const double start = values.startDate(now);
    notification->setStartDate(start);
    notification->setEndDate(values.endDate(start, now));
    notification->setCalendarName(kSharedCalendarName);
}

NotificationPtr AGXPSTVantleEventProvider::_newFakeInviteNotificationWithDictionary(const std::optional<Value>& dictionary) {
    auto n = cal::CalNotification::create(cal::kCalNotificationTypeInvitationUpdate);
    _setUpDefaultFakeInvitationNotification(n, dictionary);
    return n;
}

NotificationPtr AGXPSTVantleEventProvider::_newFakeInviteModifiedNotificationWithDictionary(
    const std::optional<Value>& dictionary) {
    auto n = _newFakeInviteNotificationWithDictionary(dictionary);
    n->setTimeChanged(true);
    n->setDateChanged(true);
    n->setLocationChanged(true);
    return n;
}

NotificationPtr AGXPSTVantleEventProvider::_newFakeInviteCancelledNotificationWithDictionary(
    const std::optional<Value>& dictionary) {
    auto n = cal::CalNotification::create(cal::kCalNotificationTypeInvitationCancelled);
    _setUpDefaultFakeInvitationNotification(n, dictionary);
    n->setParticipationStatus(kFakeCancelledParticipationStatus);
    return n;
}

NotificationPtr AGXPSTVantleEventProvider::_newFakeAttendeeRepliedNotificationWithDictionary(
    const std::optional<Value>& dictionary) {
    auto n = cal::CalNotification::create(cal::kCalNotificationTypeInviteeResponse);
    _setUpDefaultFakeInvitationNotification(n, dictionary);
    cal::CalParticipant attendee;
    attendee.name = kAttendeeName;
    attendee.emailAddress = kAttendeeEmail;
    attendee.commentChanged = true;
    attendee.comment = kAttendeeComment;
    attendee.participantStatus = cal::kParticipantStatusDeclined;
    n->setAttendees({cal::CalInvitationNotificationAttendee{attendee}});
    n->setAttendeeReplyChanged(true);
    return n;
}

NotificationPtr AGXPSTVantleEventProvider::_newFakeSharedCalendarInvitationNotificationWithDictionary(
    const std::optional<Value>& dictionary) {
    const auto values = AGXUITriggerValues::from(dictionary);
    auto n = cal::CalNotification::create(cal::kCalNotificationTypeSharedCalendarInvitation);
    n->setURI(newNotificationURI());
    n->setAlerted(false);
    n->setHiddenFromNotificationCenter(false);
    n->setTitle(values.title.value_or(kSharedCalendarName));
    n->setOrganizerName(values.organizerName.value_or(kSharedOrganizerName));
    n->setOrganizerEmailAddress(values.organizerEmail.value_or(kSharedOrganizerEmail));
    return n;
}

NotificationPtr AGXPSTVantleEventProvider::_newFakeSharedCalendarInviteReplyNotificationWithDictionary(
    const std::optional<Value>& dictionary) {
    auto n = _newFakeSharedCalendarInvitationNotificationWithDictionary(dictionary);
    n->setType(cal::kCalNotificationTypeSharedCalendarInviteReply);
    n->setStatus(1);
    return n;
}

NotificationPtr AGXPSTVantleEventProvider::newResourceChange(int64_t changeType, const std::optional<Value>& dictionary) {
    auto n = cal::CalNotification::create(cal::kCalNotificationTypeResourceChangeEventAdded);
    n->setChangeType(changeType);
    _setUpDefaultFakeSharedInvitationNotification(n, dictionary);
    return n;
}

NotificationPtr AGXPSTVantleEventProvider::_newFakeSharedCalendarEventAddedNotificationWithDictionary(
    const std::optional<Value>& dictionary) {
    return newResourceChange(cal::kCalResourceChangeTypeAdded, dictionary);
}

NotificationPtr AGXPSTVantleEventProvider::_newFakeSharedCalendarEventUpdatedNotificationWithDictionary(
    const std::optional<Value>& dictionary) {
    return newResourceChange(cal::kCalResourceChangeTypeUpdated, dictionary);
}

NotificationPtr AGXPSTVantleEventProvider::_newFakeSharedCalendarEventDeletedNotificationWithDictionary(
    const std::optional<Value>& dictionary) {
    return newResourceChange(cal::kCalResourceChangeTypeDeleted, dictionary);
}

BulletinRequestPtr AGXPSTVantleEventProvider::_newFakeNextEventBulletinRequest() {
    auto store = eventStore();
    if (!store) return nullptr;
    const auto events = store->eventsMatchingPredicate(
        store->predicateForEventsWithStartDate(detail::simulatedNow(), detail::realNow() + kNextEventHorizon, std::nullopt));
    if (events.empty() || !events.front()) return nullptr;
    const auto& event = events.front();
    AGXCalendarItemAlertInfo::Fields f;
    f.title = event->title();
    if (!event->location().empty()) f.location = event->location();
    f.date = event->startDate();
    f.endDate = event->endDate();
    f.timeZone = cal::TimeZone::named(event->timeZone());
    f.allDay = event->isAllDay();
    f.tentative = event->isTentative();
    f.publisherBulletinID = kFakePublisherBulletinID;
    f.entityID = fmt::format("{}://{}", cal::CalStore::eventURLScheme(), event->calendarItemIdentifier());
    if (!event->calendarItemExternalIdentifier().empty()) f.externalID = event->calendarItemExternalIdentifier();
    f.alarmID = kFakeAlarmID;
    auto request = _bulletinRequestWithAlertInfo(AGXCalendarItemAlertInfo::create(std::move(f)));
    if (request) request->defaultAction = pst::PSTLaunchAction::launchActionWithURL(event->externalURI(), [] {});
    return request;
}

}  // namespace peltocalendar
