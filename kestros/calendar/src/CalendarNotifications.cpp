// Calendar-store notification objects and the notification monitor.

#include "kestros/calendar/CalendarNotifications.h"

#include <atomic>

#include "CalendarDatabaseInternal.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/notify/NotificationCenter.h"

namespace kestros::calendar {

CalNotification::CalNotification() = default;

std::shared_ptr<CalNotification> CalNotification::create(int64_t type) {
    auto n = CalObjectAccess::newNotification();
    n->setType(type);
    return n;
}

// Looks the item up by URI, first as an event and then as a reminder. Without a store, a URI or a
// match, the change is still returned, with its object ID and type but no item set here.
std::shared_ptr<CalResourceChange> CalNotification::resourceChangeFromEventStore(const std::shared_ptr<CalStore>& store) const {
    auto change = std::make_shared<CalResourceChange>();
    change->objectID = objectID();
    change->changeType = changeType_;
    if (store && !calendarItemURI_.empty()) {
        if (auto e = store->_eventWithURI(calendarItemURI_, false))
            change->calendarItem = e;
        else if (auto r = store->reminderWithExternalURI(calendarItemURI_))
            change->calendarItem = r;
    }
    return change;
}

// ---------------------------------------------------------------------------------------------

struct CalNotificationMonitor::Impl {
    // When set, reload_locked never asks the store for reminders and the reminder list stays
    // empty.
    bool onlyEvents = true;
    StoreGetter getter;
    dispatch::QueuePtr queue;
    // One reload at a time; recursive, so that an observer of a post may reload again from its handler.
    std::recursive_mutex reloadMutex;

    // Held only for short reads and writes of the fields, never while posting. It is not
    // recursive, so an observer that calls a getter during a post would deadlock otherwise.
    mutable std::mutex mutex;  // the fields below
    bool running = false;
    std::vector<std::shared_ptr<CalNotificationReference>> events;
    std::vector<std::shared_ptr<CalNotificationReference>> reminders;
    // Empty until the first reload, so even a first count of 0 differs from it and is posted.
    std::optional<int64_t> lastCount;
    // Makes the first reload post a change even when both lists are empty, which tells observers
    // that loading is done.
    bool loaded = false;
};

namespace {

// Compares position by position, so the same notifications in another order count as a change.
bool sameList(const std::vector<std::shared_ptr<CalNotificationReference>>& a,
              const std::vector<std::shared_ptr<CalNotification>>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!a[i]->notification()->isEqual(*b[i])) return false;
    return true;
}

std::vector<std::shared_ptr<CalNotificationReference>> referencesOf(const std::vector<std::shared_ptr<CalNotification>>& list) {
    std::vector<std::shared_ptr<CalNotificationReference>> refs;
    refs.reserve(list.size());
    for (const auto& n : list) refs.push_back(std::make_shared<CalNotificationReference>(n));
    return refs;
}

}  // namespace

CalNotificationMonitor::CalNotificationMonitor(bool onlyEvents, StoreGetter storeGetter) : impl_(std::make_unique<Impl>()) {
    impl_->onlyEvents = onlyEvents;
    impl_->getter = std::move(storeGetter);
    // The queue is serial, so reloads asked for through it run one after another in the order of
    // the requests.
    impl_->queue = dispatch::Queue::createSerial("com.quillon.calendar.notificationmonitor");
}

CalNotificationMonitor::~CalNotificationMonitor() = default;

std::shared_ptr<CalNotificationMonitor> CalNotificationMonitor::create(bool onlyEvents, StoreGetter storeGetter) {
    // The monitor has to live in a shared_ptr, because attemptReload calls shared_from_this.
    return std::shared_ptr<CalNotificationMonitor>(new CalNotificationMonitor(onlyEvents, std::move(storeGetter)));
}

void CalNotificationMonitor::start() {
    {
        std::lock_guard l(impl_->mutex);
        // A second start does nothing, but a start after stop() queues a fresh reload.
        if (impl_->running) return;
        impl_->running = true;
    }
    attemptReload();
}

// Queued reloads are not cancelled: they find running false and return. A reload already past that
// check finishes and posts, and the lists loaded last stay readable.
void CalNotificationMonitor::stop() {
    std::lock_guard l(impl_->mutex);
    impl_->running = false;
}

bool CalNotificationMonitor::isRunning() const {
    std::lock_guard l(impl_->mutex);
    return impl_->running;
}

void CalNotificationMonitor::attemptReload() {
    // The queued block holds only a weak reference, so a pending reload does not keep a released
    // monitor alive and does nothing once it is gone.
    std::weak_ptr<CalNotificationMonitor> weak = shared_from_this();
    impl_->queue->async([weak] {
        if (auto self = weak.lock()) self->reload_locked();
    });
}

void CalNotificationMonitor::attemptReloadSynchronously(bool wait) {
    if (wait) {
        // Behind every reload already asked for.
        impl_->queue->sync([this] { reload_locked(); });
    } else {
        // Runs on the caller's thread without waiting for the queue; reloadMutex still keeps it
        // apart from a reload on another thread.
        reload_locked();
    }
}

// Fetches from the store, swaps the cached lists under the mutex, then posts with only reloadMutex
// held. That mutex is taken first and the field mutex second; keep this order.
void CalNotificationMonitor::reload_locked() {
    std::lock_guard<std::recursive_mutex> reload(impl_->reloadMutex);
    if (!isRunning()) return;
    auto store = impl_->getter ? impl_->getter() : nullptr;
    // Without a store the cached lists and count stay as they were and nothing is posted.
    if (!store) return;
    auto events = store->eventNotifications();
    auto reminders = impl_->onlyEvents ? std::vector<std::shared_ptr<CalNotification>>{} : store->reminderNotifications();

    // Only visible events count, not reminders: 3 events with 1 hidden plus 2 reminders give 2.
    int64_t count = 0;
    for (const auto& n : events)
        if (!n->hiddenFromNotificationCenter()) ++count;
    // A notification without a URI is left out, because the post and the marking below both
    // identify notifications by URI.
    std::vector<std::string> unalertedEvents, unalertedReminders;
    for (const auto& n : events)
        if (!n->alerted() && !n->hiddenFromNotificationCenter() && !n->URI().empty()) unalertedEvents.push_back(n->URI());
    for (const auto& n : reminders)
        if (!n->alerted() && !n->hiddenFromNotificationCenter() && !n->URI().empty()) unalertedReminders.push_back(n->URI());

    bool changed, countChanged;
    {
        std::lock_guard l(impl_->mutex);
        // The comparison must come before the assignments below, which overwrite the old lists.
        // New reference objects are made on each reload, even when nothing changed, so don't
        // compare them by pointer.
        changed = !impl_->loaded || !sameList(impl_->events, events) || !sameList(impl_->reminders, reminders);
        countChanged = impl_->lastCount != count;
        impl_->events = referencesOf(events);
        impl_->reminders = referencesOf(reminders);
        impl_->lastCount = count;
        impl_->loaded = true;
    }

    // By now the fields hold the new state, so an observer that reads the monitor from its handler
    // sees what the post is about.
    auto& center = notify::NotificationCenter::defaultCenter();
    if (changed) center.post(AGXNotificationsChangedNotification, this);
    if (countChanged)
        center.post(AGXNotificationCountChangedNotification, this,
                    plist::Value::dictionary({{AGXNotificationEventCountKey, plist::Value::integer(count)}}));
    if (!unalertedEvents.empty() || !unalertedReminders.empty()) {
        auto uris = [](const std::vector<std::string>& list) {
            std::vector<plist::Value> values;
            for (const auto& u : list) values.emplace_back(u);
            return plist::Value::array(std::move(values));
        };
        center.post(AGXNotificationsDisplayUnalertedNotification, this,
                    plist::Value::dictionary({{AGXEventNotificationsKey, uris(unalertedEvents)},
                                              {AGXReminderNotificationsKey, uris(unalertedReminders)}}));
        // Marked only after the post, so observers are told first. If marking fails, the failure
        // is logged and notifications the store still reports as unalerted are posted again at the
        // next reload.
        std::vector<std::string> all = unalertedEvents;
        all.insert(all.end(), unalertedReminders.begin(), unalertedReminders.end());
        if (auto st = store->markNotificationsAlerted(all); !st)
            KESTROS_LOG(log::kNotice, "CalNotificationMonitor: cannot mark notifications alerted: {}", st.error().description());
    }
}

std::vector<std::shared_ptr<CalNotificationReference>> CalNotificationMonitor::eventNotificationReferences() const {
    std::lock_guard l(impl_->mutex);
    // Returns a copy of the list, so a later reload cannot change it while the caller walks
    // through it.
    return impl_->events;
}

std::vector<std::shared_ptr<CalNotificationReference>> CalNotificationMonitor::reminderNotificationReferences() const {
    std::lock_guard l(impl_->mutex);
    return impl_->reminders;
}

// Turns the URIs in a post's user info back into notifications from the cached lists. The result
// follows the order of the URIs; a URI that is no longer cached or an element that is not a string
// is skipped, so the result may be shorter.
std::vector<std::shared_ptr<CalNotification>> CalNotificationMonitor::notificationsForUserInfo(
    const notify::UserInfo& userInfo, const char* key) const {
    std::vector<std::shared_ptr<CalNotification>> out;
    const plist::Value* list = userInfo.get(key);
    if (!list || !list->isArray()) return out;
    std::lock_guard l(impl_->mutex);
    auto find = [&](const std::string& uri) -> std::shared_ptr<CalNotification> {
        // Events are searched first, so an event wins if a reminder has the same URI.
        for (const auto* refs : {&impl_->events, &impl_->reminders})
            for (const auto& r : *refs)
                if (r->notification()->URI() == uri) return r->notification();
        return nullptr;
    };
    for (const auto& v : list->elements())
        if (v.isString())
            if (auto n = find(v.stringValue())) out.push_back(std::move(n));
    return out;
}

}  // namespace kestros::calendar
