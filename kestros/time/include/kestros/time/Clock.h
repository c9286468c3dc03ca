#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace kestros::time {

using Duration = std::chrono::nanoseconds;
using namespace std::chrono_literals;

// Seconds from 1970-01-01 to 2001-01-01, the start of "absolute time".
constexpr int64_t kAbsoluteTimeEpoch = 978307200;
// The "distant past" of absolute time that some records use for "never".
constexpr double kAbsoluteTimeNever = -3061152000.0;

// The tick timebase: nanoseconds = ticks * numer / denom.
struct Timebase {
    uint32_t numer = 1;
    uint32_t denom = 1;
};

// Every reading of time in the system goes through the process clock, so that tests can replace
// it with a ManualClock and move all readings together.
class Clock {
public:
    virtual ~Clock() = default;

    // Nanoseconds since 1970-01-01 UTC.
    virtual int64_t wallNanoseconds() const = 0;
    // Nanoseconds of a clock that never jumps; its zero is arbitrary but before now.
    virtual int64_t monotonicNanoseconds() const = 0;
    // Nanoseconds since boot (stops neither in sleep nor on wall-clock changes).
    virtual int64_t uptimeNanoseconds() const = 0;
    virtual Timebase timebase() const = 0;
    // Ticks of the timebase since boot.
    virtual uint64_t ticks() const = 0;

    virtual bool isManual() const { return false; }
};

// The system clock.
class SystemClock final : public Clock {
public:
    int64_t wallNanoseconds() const override;
    int64_t monotonicNanoseconds() const override;
    int64_t uptimeNanoseconds() const override;
    Timebase timebase() const override { return {1, 1}; }
    uint64_t ticks() const override;
};

// A clock that moves only when told. advance() moves every reading together; setWall() jumps the
// wall clock alone, as a user or network time change does. Observers learn of every move (the
// dispatch timers use this to fire what became due).
class ManualClock final : public Clock {
public:
    using Observer = std::function<void()>;

    // Starts at 2026-01-01 00:00:00 UTC, uptime 1000 s.
    ManualClock();

    int64_t wallNanoseconds() const override;
    int64_t monotonicNanoseconds() const override;
    int64_t uptimeNanoseconds() const override;
    Timebase timebase() const override;
    uint64_t ticks() const override;
    bool isManual() const override { return true; }

    void advance(Duration d);
    void setWall(int64_t wallNanosecondsSince1970);
    void setTimebase(Timebase tb);

    // Returns an id for removeObserver.
    uint64_t addObserver(Observer o);
    void removeObserver(uint64_t id);

private:
    void notify();

    mutable std::mutex mutex_;
    int64_t wall_;
    int64_t mono_;
    Timebase timebase_{1, 1};
    std::vector<std::pair<uint64_t, Observer>> observers_;
    uint64_t nextObserver_ = 1;
};

// The process clock (a SystemClock unless a test installed another).
Clock& clock();
std::shared_ptr<Clock> sharedClock();
// Installs a clock for the process; nullptr restores the system clock.
void setClock(std::shared_ptr<Clock> c);
// The installed clock when it is manual, else nullptr.
ManualClock* manualClock();

// Convenience readings of the process clock.
int64_t wallNanoseconds();
int64_t monotonicNanoseconds();
double wallSeconds();
// Seconds since 2001-01-01 UTC.
double absoluteTime();
double absoluteTimeFromUnix(double unixSeconds);
double unixFromAbsoluteTime(double absolute);
double uptimeSeconds();
uint64_t ticks();
Timebase timebase();
uint64_t ticksToNanoseconds(uint64_t ticks, Timebase tb);
uint64_t nanosecondsToTicks(uint64_t ns, Timebase tb);

// Local civil time with the offset from UTC in force at that instant.
struct LocalTime {
    int year, month, day, hour, minute, second;
    int weekday;           // 0 = Sunday
    int utcOffsetSeconds;  // east of UTC positive
    bool isDST;
};
LocalTime localTime(int64_t unixSeconds);
LocalTime utcTime(int64_t unixSeconds);

}  // namespace kestros::time
