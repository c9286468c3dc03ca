#include "PeltoCalendar/AGXPSTVantleReminderProvider.h"

#include "PeltoCalendar/AGXPSTDataProvider+Private.h"
#include "kestros/calendar/CalendarDatabase.h"
#include "kestros/calendar/CalendarUIKit.h"
#include "kestros/dispatch/Semaphore.h"

namespace peltocalendar {

namespace cal = kestros::calendar;
using kestros::dispatch::Queue;

AGXPSTVantleReminderProvider::AGXPSTVantleReminderProvider() = default;
AGXPSTVantleReminderProvider::~AGXPSTVantleReminderProvider() = default;

std::string AGXPSTVantleReminderProvider::sectionIdentifier() { return kAGXVantleReminderSectionIdentifier; }

std::string AGXPSTVantleReminderProvider::sectionDisplayName() { return localizedString("NOTIFICATION_DISPLAY_NAME"); }

BulletinRequestPtr AGXPSTVantleReminderProvider::_bulletinRequestWithAlertInfo(const AGXCalendarItemAlertInfoPtr& alertInfo) {
    auto request = AGXPSTDataProvider::_bulletinRequestWithAlertInfo(alertInfo);
    if (request && alertInfo && cal::CalURLScheme(alertInfo->entityID()) == cal::kCalReminderURLScheme)
        _setReminderSeamloInfo(alertInfo, request);
    return request;
}

void AGXPSTVantleReminderProvider::setHandOverQueueForTesting(kestros::dispatch::QueuePtr queue) {
    std::lock_guard guard(handOverQueueMutex_);
    handOverQueue_ = std::move(queue);
}

void AGXPSTVantleReminderProvider::_setReminderSeamloInfo(const AGXCalendarItemAlertInfoPtr&,
                                                          const BulletinRequestPtr& bulletin) {
    if (!bulletin) return;
    // What the look-up hands back; it may finish after the wait gave up, and is then dropped.
    struct HandOver {
        kestros::dispatch::Semaphore done{0};
        std::mutex mutex;
        kestros::plist::Value dictionary;
    };
    auto handOver = std::make_shared<HandOver>();
    kestros::dispatch::QueuePtr queue;
    {
        std::lock_guard guard(handOverQueueMutex_);
        queue = handOverQueue_ ? handOverQueue_ : Queue::global(kestros::dispatch::Priority::Default);
    }
    const std::weak_ptr<AGXPSTDataProvider> weak =
        std::static_pointer_cast<AGXPSTDataProvider>(weak_from_this().lock());
    const std::string recordID = bulletin->recordID;
    queue->async([weak, handOver, recordID] {
        kestros::plist::Value dictionary = kestros::plist::Value::dictionary({});
        if (auto self = weak.lock()) {
            // Never waits for the alert queue, which is waiting here.
            if (auto store = self->eventStore()) {
                if (auto reminder = store->reminderWithExternalURI(recordID))
                    dictionary = cal::CalUIUserActivityDescription::forReminderList(reminder->calendar(), true).dictionary();
            }
        }
        {
            std::lock_guard guard(handOver->mutex);
            handOver->dictionary = std::move(dictionary);
        }
        handOver->done.signal();
    });
    if (!handOver->done.wait(kAGXReminderHandOverTimeout)) {
        TSVNLog(kTSVNLogWarning, TSVNReminderProviderLogFacility,
                "Timed out looking up the hand-over information of {}; posting without it.", recordID);
        return;
    }
    kestros::plist::Value dictionary;
    {
        std::lock_guard guard(handOver->mutex);
        dictionary = handOver->dictionary;
    }
    for (const auto& [key, value] : dictionary.entries()) bulletin->setContextValue(key, value);
}

BulletinRequestPtr AGXPSTVantleReminderProvider::_bulletinRequestForReminder(const ReminderPtr& reminder) {
    auto request = AGXPSTReminderProvider::_bulletinRequestForReminder(reminder);
    if (!request || !reminder) return request;
    if (auto original = reminder->originalItem()) request->dismissalID = original->calendarItemExternalIdentifier();
    return request;
}

}  // namespace peltocalendar
