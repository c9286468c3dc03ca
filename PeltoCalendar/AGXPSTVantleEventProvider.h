#pragma once

// The wrist's calendar section ("com.quillon.PeltoCalendar"): the event provider with location
// alerts and travel advice off, no subtitle on upcoming-event alerts, the invitation bulletins
// subtitled with the localized "INVITATION_ALERT_TITLE", and, after loading, the twelve test
// notification triggers registered with the shell.
//
// The triggers post test notifications on demand (an alerting event saved to the store, or an
// alert, invitation, reply or shared-calendar change built in memory). They act only on internal
// installs: on a customer install every request is refused with an error text (logged), since
// any caller of the shell's trigger service could otherwise write events into the wearer's
// calendar or surface their next event.

#include <memory>
#include <optional>
#include <string>

#include "PeltoCalendar/AGXPSTEventProvider.h"
#include "kestros/plist/Value.h"
#include "kestros/wlx/WLXSUITriggerRegistration.h"

namespace peltocalendar {

inline constexpr char kAGXVantleEventSectionIdentifier[] = "com.quillon.PeltoCalendar";

// The trigger names, in the order of registration and of the name comparison.
inline constexpr char kAGXUITriggerUpcomingEvents[] = "com.quillon.PeltoCalendar.uitrigger.upcomingEvents";
inline constexpr char kAGXUITriggerUpcomingEventsDry[] = "com.quillon.PeltoCalendar.uitrigger.upcomingEvents-dry";
inline constexpr char kAGXUITriggerInvitation[] = "com.quillon.PeltoCalendar.uitrigger.invitation";
inline constexpr char kAGXUITriggerInvitationModified[] = "com.quillon.PeltoCalendar.uitrigger.invitationModified";
inline constexpr char kAGXUITriggerInvitationCancelled[] = "com.quillon.PeltoCalendar.uitrigger.invitationCancelled";
inline constexpr char kAGXUITriggerAttendeeReplied[] = "com.quillon.PeltoCalendar.uitrigger.attendeeReplied";
inline constexpr char kAGXUITriggerSharedCalendarInvitation[] = "com.quillon.PeltoCalendar.uitrigger.sharedCalendar.invitation";
inline constexpr char kAGXUITriggerSharedCalendarInviteReply[] = "com.quillon.PeltoCalendar.uitrigger.sharedCalendar.inviteReply";
inline constexpr char kAGXUITriggerSharedCalendarEventAdded[] = "com.quillon.PeltoCalendar.uitrigger.sharedCalendar.eventAdded";
inline constexpr char kAGXUITriggerSharedCalendarEventUpdated[] = "com.quillon.PeltoCalendar.uitrigger.sharedCalendar.eventUpdated";
inline constexpr char kAGXUITriggerSharedCalendarEventDeleted[] = "com.quillon.PeltoCalendar.uitrigger.sharedCalendar.eventDeleted";
inline constexpr char kAGXUITriggerNextEvent[] = "com.quillon.PeltoCalendar.uitrigger.nextEvent";

struct AGXUITrigger {
    const char* name;
    const char* usage;
};
// The twelve triggers with their usage texts, in order.
extern const AGXUITrigger kAGXUITriggers[12];

// The values of a request's dictionary (all optional: a missing key takes the trigger's default).
// A value of another type, a date outside 1970-2100 or a span over ten years (or not finite)
// counts as missing.
struct AGXUITriggerValues {
    std::optional<std::string> title;
    std::optional<std::string> organizerName;   // "organizer" {"name"}
    std::optional<std::string> organizerEmail;  // "organizer" {"email"}
    std::optional<std::string> location;
    std::optional<double> absoluteStartDate;
    std::optional<double> relativeStartDateFromNow;
    std::optional<double> absoluteEndDate;
    std::optional<double> relativeEndDateFromStartDate;

    static AGXUITriggerValues from(const std::optional<kestros::plist::Value>& dictionary);
    // The start: the absolute date, else now plus the relative one, else a day from now.
    double startDate(double now) const;
    // The end: the absolute date, else the start plus the relative one, else a day and 15 minutes
    // from now (the end does not follow the start by itself).
    double endDate(double start, double now) const;
};

// The answer to a request on an install that is not internal.
inline constexpr char kAGXUITriggerRefusedError[] = "UI triggers are available only on internal installs";

class AGXPSTVantleEventProvider : public AGXPSTEventProvider, public kestros::wlx::WLXSUIProvider {
public:
    AGXPSTVantleEventProvider();
    ~AGXPSTVantleEventProvider() override;
    static std::shared_ptr<AGXPSTVantleEventProvider> create() { return std::make_shared<AGXPSTVantleEventProvider>(); }

    // The event provider's load, then the triggers.
    void dataProviderDidLoad() override;
    std::string sectionIdentifier() override;
    bool allowsLocationAlerts() override { return false; }
    bool supportsTravelAdvice() override { return false; }
    std::optional<std::string> modalSubtitleForAlertInfo(const AGXCalendarItemAlertInfoPtr&) override { return std::nullopt; }
    // The event provider's request; an invitation's (subtype 1) modal content gets the
    // "INVITATION_ALERT_TITLE" subtitle.
    BulletinRequestPtr _bulletinRequestWithTessivane(const NotificationPtr& notification) override;

    // ---- Test notification triggers ----
    void registerUIAlertTriggers();
    // The shell's request (on the thread the shell's client library delivers it); the
    // registration and the reason are not used; completes before it returns.
    void requestUITrigger(kestros::wlx::WLXSUITriggerRegistration& registration, const std::string& name,
                          const std::optional<kestros::plist::Value>& dictionary, int64_t reason,
                          Completion completion) override;

    bool _createAndSaveFakeEvent();
    AGXCalendarItemAlertInfoPtr _newFakeUpcomingEventAlertInfo();
    NotificationPtr _newFakeInviteNotificationWithDictionary(const std::optional<kestros::plist::Value>& dictionary);
    NotificationPtr _newFakeInviteModifiedNotificationWithDictionary(const std::optional<kestros::plist::Value>& dictionary);
    NotificationPtr _newFakeInviteCancelledNotificationWithDictionary(const std::optional<kestros::plist::Value>& dictionary);
    NotificationPtr _newFakeAttendeeRepliedNotificationWithDictionary(const std::optional<kestros::plist::Value>& dictionary);
    NotificationPtr _newFakeSharedCalendarInvitationNotificationWithDictionary(
        const std::optional<kestros::plist::Value>& dictionary);
    NotificationPtr _newFakeSharedCalendarInviteReplyNotificationWithDictionary(
        const std::optional<kestros::plist::Value>& dictionary);
    NotificationPtr _newFakeSharedCalendarEventAddedNotificationWithDictionary(
        const std::optional<kestros::plist::Value>& dictionary);
    NotificationPtr _newFakeSharedCalendarEventUpdatedNotificationWithDictionary(
        const std::optional<kestros::plist::Value>& dictionary);
    NotificationPtr _newFakeSharedCalendarEventDeletedNotificationWithDictionary(
        const std::optional<kestros::plist::Value>& dictionary);
    BulletinRequestPtr _newFakeNextEventBulletinRequest();
    void _setUpDefaultFakeInvitationNotification(const NotificationPtr& notification,
                                                 const std::optional<kestros::plist::Value>& dictionary);
    void _setUpDefaultFakeSharedInvitationNotification(const NotificationPtr& notification,
                                                       const std::optional<kestros::plist::Value>& dictionary);

private:
    class TriggerProxy;
    // The request's work on an internal install: the bulletin posted, the success flag answered.
    bool performUITrigger(const std::string& name, const std::optional<kestros::plist::Value>& dictionary);
    NotificationPtr newResourceChange(int64_t changeType, const std::optional<kestros::plist::Value>& dictionary);

    std::shared_ptr<TriggerProxy> triggerProxy_;
};

}  // namespace peltocalendar
