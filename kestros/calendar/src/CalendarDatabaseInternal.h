#pragma once

// What the calendar database's sources share: the state, the object copies, the file form.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kestros/calendar/CalendarDatabase.h"
#include "kestros/calendar/CalendarNotifications.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/plist/Value.h"

namespace kestros::calendar {

struct CalChangeEntry {
    int32_t sequence = 0;
    std::string kind;  // a kCalChanges...Key
    int32_t rowID = 0;
};

struct CalNextRowIDs {
    int32_t item = 1;
    int32_t alarm = 1;
    int32_t calendar = 1;
    int32_t source = 1;
    int32_t notification = 1;
};

// One version of the data. The objects in it are never changed once the state is published:
// a change makes new objects and a new state (the old one stays valid for its readers).
struct CalDatabase::State {
    int32_t sequence = 0;
    std::deque<CalChangeEntry> changes;
    // The oldest sequence the change record reaches back to (changes since any earlier one are
    // not all known).
    int32_t changesFloor = 0;
    CalNextRowIDs next;
    std::string defaultEventCalendar;
    std::string defaultReminderCalendar;
    std::vector<std::shared_ptr<CalSource>> sources;
    std::vector<std::shared_ptr<CalCalendar>> calendars;
    // Events and reminders; a calendar reference is an internal calendar object (or a stub that
    // only names a calendar the state lacks).
    std::vector<std::shared_ptr<CalCalendarItem>> items;
    std::vector<std::shared_ptr<CalNotification>> notifications;

    const CalSource* source(std::string_view identifier) const;
    const std::shared_ptr<CalCalendar>* calendar(std::string_view identifier) const;
    const std::shared_ptr<CalCalendarItem>* itemWithRow(int32_t row) const;
    const std::shared_ptr<CalCalendarItem>* itemWithIdentifier(std::string_view uid) const;
};

inline constexpr size_t kCalMaxChangeRecord = 2048;
inline constexpr size_t kCalMaxAlarmsPerItem = 64;
inline constexpr size_t kCalMaxStoredReminders = 100000;
inline constexpr size_t kCalMaxStoredNotifications = 10000;

// Private fields and copies of the objects.
struct CalObjectAccess {
    static void setObjectID(CalObject& o, CalObjectID id) { o.objectID_ = id; }
    static void setStore(CalObject& o, const std::shared_ptr<CalStore>& store) { o.store_ = store; }
    static void setSnoozedFrom(CalAlarm& a, std::string id) { a.snoozedFromExternalID_ = std::move(id); }
    static void setOwner(CalAlarm& a, const std::shared_ptr<CalCalendarItem>& owner, int32_t row) {
        a.owner_ = owner;
        a.ownerRowID_ = row;
    }
    static int32_t ownerRowID(const CalAlarm& a) { return a.ownerRowID_; }
    static std::vector<std::shared_ptr<CalAlarm>>& alarms(CalCalendarItem& item) { return item.alarms_; }
    static const std::string& rawExternalIdentifier(const CalCalendarItem& item) { return item.externalIdentifier_; }

    static std::shared_ptr<CalSource> newSource() { return std::shared_ptr<CalSource>(new CalSource()); }
    static std::shared_ptr<CalEvent> newEvent() { return std::shared_ptr<CalEvent>(new CalEvent()); }
    static std::shared_ptr<CalReminder> newReminder() { return std::shared_ptr<CalReminder>(new CalReminder()); }
    static std::shared_ptr<CalAlarm> newAlarm() { return std::shared_ptr<CalAlarm>(new CalAlarm()); }
    static std::shared_ptr<CalNotification> newNotification() {
        return std::shared_ptr<CalNotification>(new CalNotification());
    }

    // Copies without store and with alarms copied too (their owner: the copy).
    static std::shared_ptr<CalSource> copy(const CalSource& s);
    static std::shared_ptr<CalCalendar> copy(const CalCalendar& c);
    static std::shared_ptr<CalCalendarItem> copy(const CalCalendarItem& item);
    static std::shared_ptr<CalAlarm> copy(const CalAlarm& a);
    static std::shared_ptr<CalNotification> copy(const CalNotification& n);
};

// What one transaction changed: (kind key, row) pairs.
using CalChangeList = std::vector<std::pair<std::string, int32_t>>;

struct CalFileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = -1;
    int64_t modifiedNanoseconds = 0;
    bool operator==(const CalFileStamp&) const = default;
};

struct CalDatabase::Impl {
    std::filesystem::path file;
    std::string writerID;
    std::weak_ptr<CalDatabase> self;

    mutable std::mutex stateMutex;
    std::shared_ptr<const State> state;
    CalFileStamp stamp;  // of the file as last read or written (under writeMutex)

    std::mutex writeMutex;  // one transaction or reload at a time in this process
    std::atomic<bool> failSaves{false};

    std::mutex storesMutex;
    std::vector<std::pair<const CalStore*, std::weak_ptr<CalStore>>> stores;

    dispatch::QueuePtr reloadQueue;
    uint64_t observer = 0;

    std::shared_ptr<const State> snapshot() const {
        std::lock_guard l(stateMutex);
        return state;
    }
    // Runs mutate on a copy of the current state (the file's, when another writer saved since);
    // when it answers success and changed something, writes the file, publishes the new state,
    // tells the stores and posts the system-wide change. Nothing changed: nothing written.
    Status transact(const std::function<Status(State&, CalChangeList&)>& mutate);
    // Reads the file when it changed since it was last read or written (or always with force);
    // answers whether the data changed.
    Result<bool> reloadIfChanged(bool force);
    void addStore(const std::shared_ptr<CalStore>& store);
    void removeStore(const CalStore* store);
    void notifyStores();

private:
    Result<bool> readLocked(bool force);
};

// The file form. Decoding drops entries that are not well formed (counted in `dropped`).
plist::Value CalEncodeState(const CalDatabase::State& state);
CalDatabase::State CalDecodeState(const plist::Value& value, size_t* dropped);

// Deep equality of stored content (row numbers included, store and owner links not).
bool CalSameItem(const CalCalendarItem& a, const CalCalendarItem& b);
bool CalSameAlarm(const CalAlarm& a, const CalAlarm& b);

// Whether the file form keeps the object as it is: a save of one the reader would drop as not
// well formed (a date that is not finite, a due date outside the calendar, a negative travel
// time, ...) is refused, or the item would vanish at the next load in another process.
bool CalItemIsStorable(const CalCalendarItem& item);
bool CalNotificationIsStorable(const CalNotification& notification);

std::string CalNewIdentifier();

}  // namespace kestros::calendar
