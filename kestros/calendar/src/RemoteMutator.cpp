/*
 * Keeps a trace of participant status, completion and snooze changes and carries them over to the
 * stored items. A public setter builds a Record, which goes to the log, to a size-bounded file of
 * JSON lines and to an in-memory list before the setter returns. It then queues a closure that
 * opens a CalStore of its own, finds the item again by its URL and saves it if the change is not
 * there yet. The list and the serial queue are process-wide, shared by all CalRemoteMutator
 * objects under one mutex.
 */
#include "kestros/calendar/RemoteMutator.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <deque>
#include <filesystem>
#include <mutex>

#include "kestros/base/Singleton.h"
#include "kestros/calendar/CalendarDatabase.h"
#include "kestros/calendar/CalendarLibrary.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"

namespace kestros::calendar {

namespace {

constexpr char kSubsystem[] = "com.quillon.calendar";
constexpr char kFacility[] = "RemoteMutator";

template <class... Args>
void mutatorLog(int level, fmt::format_string<Args...> format, Args&&... args) {
    CalLogInitialize();
    if (!CalLogShouldLog(kSubsystem, kFacility, level)) return;
    CalLogWrite(kSubsystem, kFacility, level, fmt::format(format, std::forward<Args>(args)...));
}

struct MutatorState {
    std::mutex mutex;
    std::deque<CalRemoteMutator::Record> records;
    dispatch::QueuePtr queue;
};

MutatorState& mutatorState() {
    static MutatorState* s = [] {
        auto* made = new MutatorState;
        registerSingletonReset([made] {
            std::lock_guard l(made->mutex);
            made->records.clear();
            made->queue.reset();
        });
        return made;
    }();
    return *s;
}

// Made on first use, and again after a singleton reset has dropped it. Being serial, it applies
// changes in the order they were queued.
dispatch::QueuePtr mutatorQueue() {
    auto& s = mutatorState();
    std::lock_guard l(s.mutex);
    if (!s.queue) s.queue = dispatch::Queue::createSerial("com.quillon.calendar.remotemutator");
    return s.queue;
}

// Opens the log for one line of `adding` bytes, locked (flock) against the other writers until
// the descriptor is closed; a file the line would take past the bound is first moved to "<file>.1".
// The lock is taken on the file itself, so a writer that waited while another one moved it aside
// sees that its descriptor no longer names the path and opens the new file.
int openLogForAppending(const std::filesystem::path& path, size_t adding) {
    // Two things send the loop round again: another writer moved the file aside, or this call
    // moved it and now needs the new one. After the fourth try the line is given up with -1.
    for (int attempt = 0; attempt < 4; ++attempt) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0) return -1;
        struct stat mine {}, named {};
        if (::flock(fd, LOCK_EX) != 0 || ::fstat(fd, &mine) != 0) {
            ::close(fd);
            return -1;
        }
        // A failing stat counts as moved too: between another writer's rename and the next O_CREAT
        // the path names nothing.
        if (::stat(path.c_str(), &named) != 0 || named.st_ino != mine.st_ino || named.st_dev != mine.st_dev) {
            ::close(fd);  // moved aside meanwhile
            continue;
        }
        // An empty file takes a line of any length, since moving it aside would only lead to
        // another empty file. Otherwise the bound is inclusive: with 10 bytes left, a 10-byte line
        // fits and an 11-byte line causes the move.
        if (mine.st_size == 0 || size_t(mine.st_size) + adding <= kRemoteMutationsLogMaxBytes) return fd;
        const auto older = path.string() + ".1";
        // Renamed while the lock is held, so no writer that takes this lock is halfway through a
        // line. An existing ".1" is replaced, so one older file is kept.
        const bool moved = ::rename(path.c_str(), older.c_str()) == 0;
        ::close(fd);
        if (!moved) return -1;
    }
    return -1;
}

void appendToLogFile(const CalRemoteMutator::Record& r) {
    plist::Dictionary d;
    d.set("operation", plist::Value(r.operation));
    d.set("item", plist::Value(r.itemExternalURL));
    if (r.alarmExternalID) d.set("alarm", plist::Value(*r.alarmExternalID));
    if (r.operation == "setParticipantStatus") {
        d.set("participantStatus", plist::Value(r.participantStatus));
        d.set("span", plist::Value(r.span));
    } else if (r.operation == "setCompleted") {
        d.set("completed", plist::Value(r.completed));
    } else {
        // Whatever is neither of the two operations above is written as a snooze, so a new
        // operation needs a branch of its own.
        d.set("interval", plist::Value(r.snoozeInterval));
    }
    d.set("date", plist::Value(r.date));
    auto json = plist::encodeJson(std::move(d).freeze(), false);
    if (!json) return;
    const auto path = root::path(kRemoteMutationsLogFile);
    if (!root::createDirectories(path.parent_path())) return;
    const std::string line = *json + "\n";
    const int fd = openLogForAppending(path, line.size());
    if (fd < 0) {
        mutatorLog(kCalLogLevelError, "Cannot append to {}", path.string());
        return;
    }
    const ssize_t written = ::write(fd, line.data(), line.size());
    if (written != ssize_t(line.size())) mutatorLog(kCalLogLevelError, "Cannot append to {}", path.string());
    ::close(fd);  // also ends the lock
}

void record(CalRemoteMutator::Record r) {
    mutatorLog(kCalLogLevelInfo, "Remote mutation {} of {}", r.operation, r.itemExternalURL);
    appendToLogFile(r);
    auto& s = mutatorState();
    std::lock_guard l(s.mutex);
    // Moved into the list last, because the log and the file read the record first. Trimming from
    // the front after the push keeps the newest record and drops the oldest.
    s.records.push_back(std::move(r));
    while (s.records.size() > kRemoteMutatorMaxRecords) s.records.pop_front();
}

// The calendar owner learns of the change: the stored item takes it when it does not have it yet.
// Run after the caller's own save (asynchronously), so that an item the caller saved is not saved
// a second time.
void apply(std::function<void(const std::shared_ptr<CalStore>&)> change) {
    // The store is created on the queue, for this one change. The setters capture plain values
    // rather than the caller's event or reminder, so later edits to those objects do not reach the
    // closure.
    mutatorQueue()->async([change = std::move(change)] {
        auto store = CalStore::create();
        change(store);
    });
}

}  // namespace

std::shared_ptr<CalRemoteMutator> CalRemoteMutator::create() {
    return std::shared_ptr<CalRemoteMutator>(new CalRemoteMutator);
}

void CalRemoteMutator::setParticipantStatus(int64_t participantStatus, int64_t span, const std::shared_ptr<CalEvent>& event) {
    if (!event) return;
    Record r;
    r.operation = "setParticipantStatus";
    r.itemExternalURL = event->URL();
    r.participantStatus = participantStatus;
    r.span = span;
    r.date = CalSimulatedDateForNow();
    record(r);
    apply([url = r.itemExternalURL, participantStatus, span](const std::shared_ptr<CalStore>& store) {
        auto stored = store->_eventWithURI(url, false);
        // Nothing is saved when the item is not found or already has this status; the span is not
        // compared. The record has been written either way.
        if (!stored || stored->participationStatus() == participantStatus) return;
        stored->setParticipationStatus(participantStatus);
        if (auto status = store->saveEvent(stored, int(span)); !status)
            mutatorLog(kCalLogLevelError, "Could not apply participant status to {}: {}", url, status.error().description());
    });
}

void CalRemoteMutator::setCompleted(bool completed, const std::shared_ptr<CalReminder>& reminder) {
    if (!reminder) return;
    Record r;
    r.operation = "setCompleted";
    r.itemExternalURL = reminder->URL();
    r.completed = completed;
    r.date = CalSimulatedDateForNow();
    record(r);
    apply([url = r.itemExternalURL, completed](const std::shared_ptr<CalStore>& store) {
        auto stored = store->reminderWithExternalURI(url);
        if (!stored || stored->isCompleted() == completed) return;
        stored->setCompleted(completed);
        if (auto status = store->saveReminder(stored); !status)
            mutatorLog(kCalLogLevelError, "Could not apply completion to {}: {}", url, status.error().description());
    });
}

void CalRemoteMutator::setSnoozeTimeInterval(double interval, const std::shared_ptr<CalAlarm>& alarm,
                                             const std::shared_ptr<CalReminder>& reminder) {
    if (!reminder || !alarm) return;
    Record r;
    r.operation = "setSnoozeTimeInterval";
    r.itemExternalURL = reminder->URL();
    // For an alarm that is itself a snooze, the ID of the alarm it was snoozed from is recorded.
    // The search below goes by that ID, so both cases lead to the same original.
    r.alarmExternalID = alarm->isSnoozed() ? alarm->snoozedFromExternalID() : alarm->externalID();
    r.snoozeInterval = interval;
    r.date = CalSimulatedDateForNow();
    record(r);
    apply([url = r.itemExternalURL, externalID = *r.alarmExternalID, interval](const std::shared_ptr<CalStore>& store) {
        auto stored = store->reminderWithExternalURI(url);
        if (!stored) return;
        std::shared_ptr<CalAlarm> original;
        // There is no break once the original is found: a snooze of it may come later in the list,
        // and that must still stop the change.
        for (const auto& a : stored->alarms()) {
            // Already snoozed there: the caller saved its snooze.
            if (a->isSnoozed() && a->snoozedFromExternalID() == externalID) return;
            if (a->externalID() == externalID) original = a;
        }
        if (!original) return;
        stored->snoozeAlarm(original, interval);
        if (auto status = store->saveReminder(stored); !status)
            mutatorLog(kCalLogLevelError, "Could not apply the snooze to {}: {}", url, status.error().description());
    });
}

std::vector<CalRemoteMutator::Record> CalRemoteMutator::records() {
    auto& s = mutatorState();
    std::lock_guard l(s.mutex);
    return {s.records.begin(), s.records.end()};
}

// Clears the list only; the queue, the changes waiting on it and the log file stay as they are.
void CalRemoteMutator::resetForTesting() {
    auto& s = mutatorState();
    std::lock_guard l(s.mutex);
    s.records.clear();
}

}  // namespace kestros::calendar
