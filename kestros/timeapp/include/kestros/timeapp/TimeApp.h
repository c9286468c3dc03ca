#pragma once

// The time app's alarm and timer models, as the system's other programs reach them. The time app
// itself is outside this system: its alarms live in a property list under the device root
// (kAlarmsFile) and its one countdown timer in another (kTimerFile), so every program under the
// same root sees the same alarms and timer. A model reads its file again whenever the file changed
// since it last read or wrote it, so a change another program made is never written over. The
// models are plain objects; callers decide on which queue they touch them (the assistant touches
// them on the main queue only).

#include <memory>
#include <mutex>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestros/plist/Value.h"

namespace kestros::timeapp {

inline constexpr char kAlarmsFile[] = "/var/mobile/Library/TimeApp/Alarms.plist";
inline constexpr char kTimerFile[] = "/var/mobile/Library/TimeApp/Timer.plist";
// Alarms beyond this count in a stored file are dropped on load, as are entries that are not
// well formed.
inline constexpr size_t kMaxStoredAlarms = 1000;

// One alarm. daySetting is a bit set of repeat days (bit 0 Monday ... bit 6 Sunday; 0: once).
class Alarm {
public:
    // Seven o'clock, once, active, titled "Alarm", no identifier yet.
    static std::shared_ptr<Alarm> initWithDefaultValues();

    std::optional<std::string> alarmId;
    std::optional<std::string> title;
    int64_t hour = 7;
    int64_t minute = 0;
    int64_t daySetting = 0;
    bool isActive = true;

    plist::Value dictionary() const;
    // None when the dictionary lacks an identifier or holds a value of the wrong type or range.
    static std::shared_ptr<Alarm> fromDictionary(const plist::Value& dictionary);
    // Whether the values are in the range a stored file may hold (hour 0-23, minute 0-59, days 0-0x7f).
    bool hasStorableValues() const;
};

// What a model last saw of its file: changed when any part differs.
struct FileStamp {
    bool exists = false;
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t modifiedNs = 0;
    bool operator==(const FileStamp&) const = default;
};
using AlarmPtr = std::shared_ptr<Alarm>;

class AlarmModel {
public:
    // The process's model, read from kAlarmsFile on first use; reset with the singletons.
    static std::shared_ptr<AlarmModel> sharedAlarmModel();

    // The alarms in the order they were added.
    std::vector<AlarmPtr> alarms() const;
    AlarmPtr alarmWithId(const std::string& alarmId) const;
    // Gives the alarm a new identifier, keeps it and writes the file. Refused (false, nothing
    // changes) for values out of range or when kMaxStoredAlarms are kept already: the file could
    // not hold it.
    bool addAlarm(const AlarmPtr& alarm);
    // Writes the kept alarm of that identifier with the given alarm's values; false for an unknown
    // one or values out of range (nothing changes).
    bool updateAlarm(const AlarmPtr& alarm);
    void deleteAlarm(const AlarmPtr& alarm);

    // The alarms of a stored file's bytes: malformed entries are logged and dropped.
    static std::vector<AlarmPtr> alarmsFromStoredBytes(std::string_view bytes);

private:
    void load();
    void loadLocked() const;
    void refreshLocked() const;
    void save() const;
    mutable std::mutex mutex_;
    mutable std::vector<AlarmPtr> alarms_;
    mutable FileStamp stamp_;
};

// The countdown timer. States: 1 stopped, 2 paused, 3 running (0 is never reported).
enum class TimerState : int64_t { Unknown = 0, Stopped = 1, Paused = 2, Running = 3 };

class TimerModel {
public:
    // The process's model, read from kTimerFile on first use; reset with the singletons.
    static std::shared_ptr<TimerModel> sharedTimerModel();

    // A running timer whose time is up reads as stopped.
    TimerState state() const;
    // Seconds left: of the countdown while running or paused, 0 when stopped.
    double remainingTime() const;
    // The duration of the last countdown started (seconds), 0 before the first one.
    double countdownDuration() const;
    void cancelTimer();
    // Refused (false, nothing changes) for a duration that is not a positive number of seconds.
    bool startTimer(double durationSeconds);

    // The timer of a stored file's bytes; none when they are malformed (logged).
    struct Stored {
        TimerState state = TimerState::Stopped;
        double duration = 0;
        double fireDate = 0;
        double remaining = 0;
    };
    static std::optional<Stored> timerFromStoredBytes(std::string_view bytes);
    // Running -> paused, paused -> running; stopped stays stopped.
    void pauseResumeTimer();

private:
    void load();
    void loadLocked() const;
    void refreshLocked() const;
    void save() const;
    double remainingLocked() const;
    mutable std::mutex mutex_;
    mutable TimerState state_ = TimerState::Stopped;
    mutable double duration_ = 0;
    mutable double fireDate_ = 0;   // wall seconds, while running
    mutable double remaining_ = 0;  // while paused
    mutable FileStamp stamp_;
};

}  // namespace kestros::timeapp
