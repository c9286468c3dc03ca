#pragma once

// The remote calendar mutator: tells the calendar's owner (the paired phone's calendar) about a
// change the wearer made on the wrist: an invitation answered, a reminder completed, a reminder
// alarm snoozed. Here the phone's calendar and the wrist's are the one calendar database, so each
// call is recorded (for tests), appended as a JSON line to kRemoteMutationsLogFile, and applied to
// the calendar database when the stored item still differs, asynchronously on the serial queue
// "com.quillon.calendar.remotemutator" (after the caller's own save, which the callers make
// right after the call: an item the caller saved is not saved again), so the running device shows
// the change even when the caller did not save.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestros::calendar {

class CalEvent;
class CalReminder;
class CalAlarm;

inline constexpr char kRemoteMutationsLogFile[] = "/var/mobile/Library/Logs/Calendar/RemoteMutations.jsonl";
// The log is kept within bounds in a long-running process: a line that would take the file past
// this size first moves it to "<file>.1" (replacing the older one), so at most two files remain.
inline constexpr size_t kRemoteMutationsLogMaxBytes = 1024 * 1024;
// How many of the latest calls records() keeps.
inline constexpr size_t kRemoteMutatorMaxRecords = 256;

class CalRemoteMutator : public std::enable_shared_from_this<CalRemoteMutator> {
public:
    static std::shared_ptr<CalRemoteMutator> create();

    // Participant status of the device's user: 2 accepted, 3 declined, 4 tentative; span 0 this
    // occurrence, 2 all occurrences.
    void setParticipantStatus(int64_t participantStatus, int64_t span, const std::shared_ptr<CalEvent>& event);
    void setCompleted(bool completed, const std::shared_ptr<CalReminder>& reminder);
    void setSnoozeTimeInterval(double interval, const std::shared_ptr<CalAlarm>& alarm,
                               const std::shared_ptr<CalReminder>& reminder);

    struct Record {
        std::string operation;  // "setParticipantStatus", "setCompleted", "setSnoozeTimeInterval"
        std::string itemExternalURL;
        std::optional<std::string> alarmExternalID;
        int64_t participantStatus = 0;
        int64_t span = 0;
        bool completed = false;
        double snoozeInterval = 0;
        double date = 0;  // now (simulated) when called
    };
    // The process's latest calls (at most kRemoteMutatorMaxRecords), oldest first.
    static std::vector<Record> records();
    static void resetForTesting();

private:
    CalRemoteMutator() = default;
};

}  // namespace kestros::calendar
