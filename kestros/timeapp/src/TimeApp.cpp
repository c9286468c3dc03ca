/*
 * Keeps the alarms and the one countdown in two property list files that other programs may change
 * too. An instance method takes the model's mutex, compares the file's stamp with the last one
 * seen, loads the file again if they differ, and then answers, or changes its state and saves. The
 * helpers ending in Locked, and save(), rely on the caller holding that mutex. Stored bytes pass
 * through static parsers that check each value before a model takes it in.
 */
#include "kestros/timeapp/TimeApp.h"

#include <algorithm>
#include <cmath>

#include <sys/stat.h>

#include "kestros/base/Singleton.h"
#include "kestros/base/UUID.h"
#include "kestros/log/Log.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"
#include "kestros/time/Clock.h"

namespace kestros::timeapp {

namespace {

using plist::Value;

// Holds one instance for each T, made on demand. A reset drops this reference alone, so a caller
// that still holds the old model keeps it alive while the next call makes a new one.
template <class T>
std::shared_ptr<T> sharedModel() {
    static std::mutex m;
    static std::shared_ptr<T> instance;
    static std::once_flag once;
    // The handler is registered on the first call only, although the instance may be dropped and
    // made again many times.
    std::call_once(once, [] {
        registerSingletonReset([] {
            std::lock_guard l(m);
            instance.reset();
        });
    });
    std::lock_guard l(m);
    if (!instance) instance = std::make_shared<T>();
    return instance;
}

// Failures end in the log and are not returned to the caller.
void writePlist(const char* devicePath, const Value& value) {
    auto path = root::path(devicePath);
    if (auto s = root::createDirectories(path.parent_path()); !s)
        log::syslog(log::kErr, "time app: cannot make %s", path.parent_path().c_str());
    if (auto s = plist::writeFile(path, value, plist::Format::Binary); !s)
        log::syslog(log::kErr, "time app: cannot write %s", path.c_str());
}

// A file that stat cannot reach gives the default stamp. Two such stamps are equal, so a file that
// stays missing causes no reload.
FileStamp stampOf(const char* devicePath) {
    struct stat st {};
    FileStamp stamp;
    if (::stat(root::path(devicePath).c_str(), &st) != 0) return stamp;
    stamp.exists = true;
    // A file replaced by a rename normally has another inode, which shows the change even when
    // size and time happen to match.
    stamp.inode = static_cast<uint64_t>(st.st_ino);
    stamp.size = static_cast<int64_t>(st.st_size);
    stamp.modifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return stamp;
}

}  // namespace

// ---- alarms -------------------------------------------------------------------------------------

std::shared_ptr<Alarm> Alarm::initWithDefaultValues() {
    auto a = std::make_shared<Alarm>();
    a->title = "Alarm";
    return a;
}

// An absent identifier or title is left out. fromDictionary() accepts a missing title but refuses
// a missing identifier, so an alarm has to get its identifier before it is stored.
Value Alarm::dictionary() const {
    std::vector<plist::Entry> e;
    if (alarmId) e.emplace_back("alarmId", Value(*alarmId));
    if (title) e.emplace_back("title", Value(*title));
    e.emplace_back("hour", Value::integer(hour));
    e.emplace_back("minute", Value::integer(minute));
    e.emplace_back("daySetting", Value::integer(daySetting));
    e.emplace_back("isActive", Value(isActive));
    return Value::dictionary(std::move(e));
}

std::shared_ptr<Alarm> Alarm::fromDictionary(const Value& d) {
    if (!d.isDictionary()) return nullptr;
    auto id = d.getString("alarmId");
    auto hour = d.getInt("hour");
    auto minute = d.getInt("minute");
    auto days = d.getInt("daySetting");
    auto active = d.getBool("isActive");
    if (!id || id->empty() || !hour || !minute || !days || !active) return nullptr;
    // A missing title is fine; a title that is present but not a string makes the whole entry
    // malformed.
    if (d.contains("title") && !d.getString("title")) return nullptr;
    auto a = std::make_shared<Alarm>();
    a->alarmId = std::move(id);
    a->title = d.getString("title");
    a->hour = *hour;
    a->minute = *minute;
    a->daySetting = *days;
    a->isActive = *active;
    if (!a->hasStorableValues()) return nullptr;
    return a;
}

bool Alarm::hasStorableValues() const {
    // 0x7f is the seven day bits together. Monday and Sunday, for example, are 1 + 64 = 65.
    return hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && daySetting >= 0 && daySetting <= 0x7f;
}

std::shared_ptr<AlarmModel> AlarmModel::sharedAlarmModel() {
    auto m = sharedModel<AlarmModel>();
    static std::mutex loadMutex;
    std::lock_guard l(loadMutex);
    // Remembers which instance was loaded, so a model made after a reset is loaded again. Being
    // weak, it does not keep a dropped model alive, and an expired one reads as null and cannot
    // match a new model at the same address.
    static std::weak_ptr<AlarmModel> loaded;
    if (loaded.lock() != m) {
        m->load();
        loaded = m;
    }
    return m;
}

std::vector<AlarmPtr> AlarmModel::alarmsFromStoredBytes(std::string_view bytes) {
    std::vector<AlarmPtr> out;
    auto v = plist::decode(bytes);
    if (!v) {
        log::syslog(log::kErr, "time app: stored alarms are not a property list; ignored");
        return out;
    }
    const Value* list = v->get("alarms");
    if (!list || !list->isArray()) {
        log::syslog(log::kErr, "time app: stored alarms hold no list; ignored");
        return out;
    }
    // The list is walked until get() gives null past the last entry.
    for (size_t i = 0;; ++i) {
        const Value* e = list->get(i);
        if (!e) break;
        // Counts the alarms kept, not the entries read: dropped entries do not use up the cap.
        if (out.size() >= kMaxStoredAlarms) {
            log::syslog(log::kErr, "time app: more than %zu stored alarms; the rest dropped", kMaxStoredAlarms);
            break;
        }
        auto a = Alarm::fromDictionary(*e);
        if (!a) {
            log::syslog(log::kErr, "time app: stored alarm %zu is malformed; dropped", i);
            continue;
        }
        // The first entry with an identifier wins. Lookups by identifier stop at the first match,
        // so a second one could never be reached.
        bool duplicate = std::any_of(out.begin(), out.end(), [&](const AlarmPtr& o) { return o->alarmId == a->alarmId; });
        if (duplicate) {
            log::syslog(log::kErr, "time app: stored alarm %zu repeats an identifier; dropped", i);
            continue;
        }
        out.push_back(std::move(a));
    }
    return out;
}

void AlarmModel::load() {
    std::lock_guard l(mutex_);
    loadLocked();
}

void AlarmModel::refreshLocked() const {
    // A model that was never loaded has the default stamp, which differs from that of an existing
    // file, so its first use reads the file.
    if (stampOf(kAlarmsFile) != stamp_) loadLocked();
}

void AlarmModel::loadLocked() const {
    // The stamp is taken before the bytes are read. If the file changes in between, the stamp is
    // already out of date and the next refresh reads again; taken afterwards, it would hide that
    // change.
    stamp_ = stampOf(kAlarmsFile);
    // Cleared before the early returns, so a missing or unreadable file leaves no alarms from the
    // previous read.
    alarms_.clear();
    auto path = root::path(kAlarmsFile);
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return;
    auto bytes = root::readFile(path);
    if (!bytes) {
        log::syslog(log::kErr, "time app: cannot read %s", path.c_str());
        return;
    }
    alarms_ = alarmsFromStoredBytes(*bytes);
}

void AlarmModel::save() const {
    std::vector<Value> list;
    for (const auto& a : alarms_) list.push_back(a->dictionary());
    writePlist(kAlarmsFile, Value::dictionary({{"alarms", Value::array(std::move(list))}}));
    // Records the model's own write, so the next refresh does not take it for another program's
    // change.
    stamp_ = stampOf(kAlarmsFile);
}

std::vector<AlarmPtr> AlarmModel::alarms() const {
    std::lock_guard l(mutex_);
    refreshLocked();
    // The vector is a copy, but its pointers lead to the kept alarms. An edit through them reaches
    // the file with a later save, and a reload replaces the objects.
    return alarms_;
}

AlarmPtr AlarmModel::alarmWithId(const std::string& alarmId) const {
    std::lock_guard l(mutex_);
    refreshLocked();
    for (const auto& a : alarms_)
        if (a->alarmId == alarmId) return a;
    return nullptr;
}

bool AlarmModel::addAlarm(const AlarmPtr& alarm) {
    if (!alarm) return false;
    std::lock_guard l(mutex_);
    // Refreshing first makes the cap count alarms other programs added, and the save below writes
    // them back along with the new one.
    refreshLocked();
    // What the file could not hold would be dropped at the next read.
    if (!alarm->hasStorableValues()) {
        log::syslog(log::kErr, "time app: alarm at %lld:%lld days %lld is out of range; not added", (long long)alarm->hour,
                    (long long)alarm->minute, (long long)alarm->daySetting);
        return false;
    }
    if (alarms_.size() >= kMaxStoredAlarms) {
        log::syslog(log::kErr, "time app: %zu alarms kept already; not added", alarms_.size());
        return false;
    }
    // The caller's object receives the new identifier, replacing any it had, while the list keeps
    // a copy. Later edits to the caller's object therefore need updateAlarm().
    alarm->alarmId = UUID::createString();
    alarms_.push_back(std::make_shared<Alarm>(*alarm));
    save();
    return true;
}

bool AlarmModel::updateAlarm(const AlarmPtr& alarm) {
    if (!alarm || !alarm->alarmId) return false;
    std::lock_guard l(mutex_);
    refreshLocked();
    if (!alarm->hasStorableValues()) {
        log::syslog(log::kErr, "time app: alarm update out of range; not written");
        return false;
    }
    for (auto& a : alarms_) {
        if (a->alarmId != alarm->alarmId) continue;
        // The pointer may be the kept object itself, as alarmWithId() returns it, and then its
        // values are in place already. After a reload the list holds new objects, and the values
        // have to be copied over.
        if (a != alarm) *a = *alarm;
        save();
        return true;
    }
    return false;
}

void AlarmModel::deleteAlarm(const AlarmPtr& alarm) {
    if (!alarm || !alarm->alarmId) return;
    std::lock_guard l(mutex_);
    refreshLocked();
    // Matched by identifier and not by pointer, so a pointer obtained before a reload still finds
    // its alarm.
    auto it = std::find_if(alarms_.begin(), alarms_.end(), [&](const AlarmPtr& a) { return a->alarmId == alarm->alarmId; });
    if (it == alarms_.end()) return;
    alarms_.erase(it);
    save();
}

// ---- timer --------------------------------------------------------------------------------------

std::shared_ptr<TimerModel> TimerModel::sharedTimerModel() {
    auto m = sharedModel<TimerModel>();
    static std::mutex loadMutex;
    std::lock_guard l(loadMutex);
    static std::weak_ptr<TimerModel> loaded;
    if (loaded.lock() != m) {
        m->load();
        loaded = m;
    }
    return m;
}

std::optional<TimerModel::Stored> TimerModel::timerFromStoredBytes(std::string_view bytes) {
    auto v = plist::decode(bytes);
    if (!v || !v->isDictionary()) {
        log::syslog(log::kErr, "time app: stored timer is not a property list dictionary; ignored");
        return std::nullopt;
    }
    auto state = v->getInt("state");
    auto duration = v->getDouble("duration");
    auto fire = v->getDouble("fireDate");
    auto remaining = v->getDouble("remaining");
    // A missing value fails like a negative or infinite one; NaN fails isfinite().
    auto finite = [](const std::optional<double>& d) { return d && std::isfinite(*d) && *d >= 0; };
    // The state is checked before the cast below, so the enum holds one of its named states. 0 is
    // refused as well.
    if (!state || *state < 1 || *state > 3 || !finite(duration) || !finite(fire) || !finite(remaining)) {
        log::syslog(log::kErr, "time app: stored timer is malformed; ignored");
        return std::nullopt;
    }
    return Stored{TimerState(*state), *duration, *fire, *remaining};
}

void TimerModel::load() {
    std::lock_guard l(mutex_);
    loadLocked();
}

void TimerModel::refreshLocked() const {
    if (stampOf(kTimerFile) != stamp_) loadLocked();
}

void TimerModel::loadLocked() const {
    stamp_ = stampOf(kTimerFile);
    // A file gone or unreadable is a stopped timer, as before the first one.
    state_ = TimerState::Stopped;
    duration_ = fireDate_ = remaining_ = 0;
    if (!stamp_.exists) return;
    auto bytes = root::readFile(root::path(kTimerFile));
    if (!bytes) {
        log::syslog(log::kErr, "time app: cannot read %s", root::path(kTimerFile).c_str());
        return;
    }
    auto stored = timerFromStoredBytes(*bytes);
    if (!stored) return;
    state_ = stored->state;
    duration_ = stored->duration;
    fireDate_ = stored->fireDate;
    remaining_ = stored->remaining;
}

// While running, the end time is stored and not the seconds left, so the file needs no rewriting
// as time passes.
void TimerModel::save() const {
    writePlist(kTimerFile, Value::dictionary({{"state", Value::integer(int64_t(state_))},
                                              {"duration", Value::real(duration_)},
                                              {"fireDate", Value::real(fireDate_)},
                                              {"remaining", Value::real(remaining_)}}));
    stamp_ = stampOf(kTimerFile);
}

double TimerModel::remainingLocked() const {
    switch (state_) {
        // Started for 60 s at wall time 1000, fireDate_ is 1060: at 1020 this gives 40, at 1100 it
        // gives 0 and not -40. Wall time keeps its meaning in the file across a reboot, but
        // setting the wall clock shifts the time left.
        case TimerState::Running: return std::max(0.0, fireDate_ - time::wallSeconds());
        case TimerState::Paused: return remaining_;
        default: return 0;
    }
}

TimerState TimerModel::state() const {
    std::lock_guard l(mutex_);
    refreshLocked();
    // The end of a countdown is worked out on reading; state_ and the file still say Running until
    // a later change is saved.
    if (state_ == TimerState::Running && remainingLocked() <= 0) return TimerState::Stopped;
    return state_;
}

double TimerModel::remainingTime() const {
    std::lock_guard l(mutex_);
    refreshLocked();
    return remainingLocked();
}

double TimerModel::countdownDuration() const {
    std::lock_guard l(mutex_);
    refreshLocked();
    return duration_;
}

void TimerModel::cancelTimer() {
    std::lock_guard l(mutex_);
    refreshLocked();
    // duration_ is kept, so countdownDuration() still reports the cancelled countdown.
    state_ = TimerState::Stopped;
    remaining_ = 0;
    fireDate_ = 0;
    save();
}

bool TimerModel::startTimer(double durationSeconds) {
    std::lock_guard l(mutex_);
    refreshLocked();
    // NaN compares false with <= 0, so it takes isfinite() to refuse it.
    if (!std::isfinite(durationSeconds) || durationSeconds <= 0) {
        log::syslog(log::kErr, "time app: timer duration %g is not a positive number of seconds; not started", durationSeconds);
        return false;
    }
    duration_ = durationSeconds;
    fireDate_ = time::wallSeconds() + durationSeconds;
    remaining_ = 0;
    state_ = TimerState::Running;
    save();
    return true;
}

void TimerModel::pauseResumeTimer() {
    std::lock_guard l(mutex_);
    refreshLocked();
    if (state_ == TimerState::Running) {
        // Has to be read while state_ is still Running, because remainingLocked() chooses its
        // formula by state.
        double left = remainingLocked();
        if (left <= 0) {
            state_ = TimerState::Stopped;
        } else {
            remaining_ = left;
            state_ = TimerState::Paused;
        }
    } else if (state_ == TimerState::Paused) {
        // The end moves by the length of the pause: 60 s started at 1000 and paused at 1020 leaves
        // 40, and resuming at 1120 sets the end to 1160.
        fireDate_ = time::wallSeconds() + remaining_;
        remaining_ = 0;
        state_ = TimerState::Running;
    } else {
        // A stopped timer has nothing to change, so the file is not written.
        return;
    }
    save();
}

}  // namespace kestros::timeapp
