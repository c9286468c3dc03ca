/*
 * Answers what time it is for the whole process, from the kernel's clocks or from an installed
 * replacement that moves when told to. The free functions go through clock(), which takes the
 * installed clock if there is one and the system clock otherwise. A manual clock guards its
 * readings and observers with one mutex and calls the observers after releasing it.
 */
#include "kestros/time/Clock.h"

#include <atomic>
#include <ctime>

namespace kestros::time {

namespace {

int64_t readClock(clockid_t id) {
    timespec ts{};
    clock_gettime(id, &ts);
    // The seconds are widened to 64 bits before the multiplication, so the product does not depend
    // on the width of time_t.
    return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// Never destroyed, like the system clock: destructors of other statics still log with a time.
std::mutex gClockMutex;
std::shared_ptr<Clock>& installedClock() {
    static auto* c = new std::shared_ptr<Clock>;
    return *c;
}
// Read without the lock on the hot path; replaced only by tests between runs.
std::atomic<Clock*> gClockRaw{nullptr};

SystemClock& systemClock() {
    static auto* c = new SystemClock;
    return *c;
}

}  // namespace

int64_t SystemClock::wallNanoseconds() const { return readClock(CLOCK_REALTIME); }
int64_t SystemClock::monotonicNanoseconds() const { return readClock(CLOCK_MONOTONIC); }
int64_t SystemClock::uptimeNanoseconds() const { return readClock(CLOCK_BOOTTIME); }
uint64_t SystemClock::ticks() const { return uint64_t(readClock(CLOCK_MONOTONIC)); }

ManualClock::ManualClock() : wall_(int64_t(1767225600) * 1'000'000'000), mono_(int64_t(1000) * 1'000'000'000) {}

int64_t ManualClock::wallNanoseconds() const {
    std::lock_guard l(mutex_);
    return wall_;
}
int64_t ManualClock::monotonicNanoseconds() const {
    std::lock_guard l(mutex_);
    return mono_;
}
int64_t ManualClock::uptimeNanoseconds() const { return monotonicNanoseconds(); }
Timebase ManualClock::timebase() const {
    std::lock_guard l(mutex_);
    return timebase_;
}
uint64_t ManualClock::ticks() const {
    std::lock_guard l(mutex_);
    return nanosecondsToTicks(uint64_t(mono_), timebase_);
}

void ManualClock::advance(Duration d) {
    {
        std::lock_guard l(mutex_);
        wall_ += d.count();
        mono_ += d.count();
    }
    // notify() locks mutex_ itself and observers may read the clock, so the lock has to be
    // released by now.
    notify();
}

void ManualClock::setWall(int64_t ns) {
    {
        std::lock_guard l(mutex_);
        wall_ = ns;
    }
    notify();
}

void ManualClock::setTimebase(Timebase tb) {
    std::lock_guard l(mutex_);
    timebase_ = tb;
}

uint64_t ManualClock::addObserver(Observer o) {
    std::lock_guard l(mutex_);
    observers_.emplace_back(nextObserver_, std::move(o));
    return nextObserver_++;
}

void ManualClock::removeObserver(uint64_t id) {
    std::lock_guard l(mutex_);
    std::erase_if(observers_, [id](auto& p) { return p.first == id; });
}

void ManualClock::notify() {
    // Calling copies outside the lock lets an observer add or remove observers without a deadlock
    // or a broken iteration.
    std::vector<Observer> copy;
    {
        std::lock_guard l(mutex_);
        for (auto& [id, o] : observers_) copy.push_back(o);
    }
    for (auto& o : copy) o();
}

Clock& clock() {
    // Acquire pairs with the release in setClock(): a thread that sees the new pointer also sees
    // the finished object.
    Clock* c = gClockRaw.load(std::memory_order_acquire);
    return c ? *c : systemClock();
}

std::shared_ptr<Clock> sharedClock() {
    std::lock_guard l(gClockMutex);
    if (installedClock()) return installedClock();
    // The empty deleter keeps the shared pointer from deleting the static system clock.
    return std::shared_ptr<Clock>(&systemClock(), [](Clock*) {});
}

void setClock(std::shared_ptr<Clock> c) {
    std::lock_guard l(gClockMutex);
    installedClock() = std::move(c);
    // A null c stores null here, and clock() falls back to the system clock.
    gClockRaw.store(installedClock().get(), std::memory_order_release);
}

ManualClock* manualClock() {
    Clock& c = clock();
    return c.isManual() ? static_cast<ManualClock*>(&c) : nullptr;
}

int64_t wallNanoseconds() { return clock().wallNanoseconds(); }
int64_t monotonicNanoseconds() { return clock().monotonicNanoseconds(); }
double wallSeconds() { return double(clock().wallNanoseconds()) / 1e9; }
double absoluteTime() { return absoluteTimeFromUnix(wallSeconds()); }
double absoluteTimeFromUnix(double unixSeconds) { return unixSeconds - double(kAbsoluteTimeEpoch); }
double unixFromAbsoluteTime(double absolute) { return absolute + double(kAbsoluteTimeEpoch); }
double uptimeSeconds() { return double(clock().uptimeNanoseconds()) / 1e9; }
uint64_t ticks() { return clock().ticks(); }
Timebase timebase() { return clock().timebase(); }

uint64_t ticksToNanoseconds(uint64_t t, Timebase tb) {
    if (tb.numer == tb.denom) return t;
    // The product is formed in 128 bits because t * numer can pass 64. With 125/3, 24 ticks give
    // 24 * 125 / 3 = 1000 ns.
    return uint64_t((unsigned __int128)t * tb.numer / tb.denom);
}

uint64_t nanosecondsToTicks(uint64_t ns, Timebase tb) {
    if (tb.numer == tb.denom) return ns;
    // The division drops the fraction: 100 ns at 125/3 is 300 / 125 = 2 ticks, which convert back
    // to 83 ns.
    return uint64_t((unsigned __int128)ns * tb.denom / tb.numer);
}

namespace {
LocalTime fromTm(const std::tm& tm) {
    // tm counts years from 1900 and months from 0, so 126 and 0 become 2026 and 1. A negative
    // tm_isdst means unknown and reads as false.
    return LocalTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                     tm.tm_wday, int(tm.tm_gmtoff), tm.tm_isdst > 0};
}
}  // namespace

LocalTime localTime(int64_t unixSeconds) {
    time_t t = time_t(unixSeconds);
    std::tm tm{};
    localtime_r(&t, &tm);
    return fromTm(tm);
}

LocalTime utcTime(int64_t unixSeconds) {
    time_t t = time_t(unixSeconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    return fromTm(tm);
}

}  // namespace kestros::time
