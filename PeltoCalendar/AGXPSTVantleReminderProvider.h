#pragma once

// The wrist's reminders section ("com.quillon.PeltoReminders"): the reminder provider with the
// section's display name, the hand-over information of the reminder's list on every reminder
// alert bulletin, and reminder bulletins whose dismissal ID ties them to the same reminder on
// the wearer's other devices.

#include <memory>
#include <optional>
#include <string>

#include "PeltoCalendar/AGXPSTReminderProvider.h"
#include "kestros/dispatch/Queue.h"

namespace peltocalendar {

inline constexpr char kAGXVantleReminderSectionIdentifier[] = "com.quillon.PeltoReminders";
// The longest the alert queue waits for the hand-over information of one reminder alert.
inline constexpr kestros::time::Duration kAGXReminderHandOverTimeout = std::chrono::seconds(10);

class AGXPSTVantleReminderProvider : public AGXPSTReminderProvider {
public:
    AGXPSTVantleReminderProvider();
    ~AGXPSTVantleReminderProvider() override;
    static std::shared_ptr<AGXPSTVantleReminderProvider> create() { return std::make_shared<AGXPSTVantleReminderProvider>(); }

    std::string sectionIdentifier() override;
    // The localized "NOTIFICATION_DISPLAY_NAME".
    std::string sectionDisplayName() override;
    // The base's alert request; for a reminder, with its list's hand-over information.
    BulletinRequestPtr _bulletinRequestWithAlertInfo(const AGXCalendarItemAlertInfoPtr& alertInfo) override;
    // Looks the reminder of the request's record ID up on the global queue and copies its list's
    // hand-over dictionary into the request's context; waits at most 10 s, then goes on without.
    void _setReminderSeamloInfo(const AGXCalendarItemAlertInfoPtr& alertInfo, const BulletinRequestPtr& bulletin);
    // The reminder provider's request with the dismissal ID of the reminder's original item.
    BulletinRequestPtr _bulletinRequestForReminder(const ReminderPtr& reminder) override;

    // Tests: where the hand-over look-up runs (none: the global queue of the default class).
    void setHandOverQueueForTesting(kestros::dispatch::QueuePtr queue);

private:
    std::mutex handOverQueueMutex_;
    kestros::dispatch::QueuePtr handOverQueue_;
};

}  // namespace peltocalendar
