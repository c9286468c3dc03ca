#pragma once

// Per-thread run loops. Each thread has one loop, created on first use; the main thread's loop
// also serves the main dispatch queue. A loop runs in one mode at a time and only services the
// sources, timers and blocks of that mode.
//
// Waiting: a loop blocks in poll() on its wake-up descriptor and the descriptors of its port
// sources, with the time-out of the next timer or the run's deadline. When the process clock is
// a ManualClock nothing waits on real time: if nothing is ready, the loop advances the manual
// clock to the earlier of the next timer's fire date and the run's deadline and goes on (the
// same rule as the dispatch module's waits). Only when neither exists does it block, and then
// only until another thread wakes it or a descriptor becomes readable.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kestros/runloop/Mode.h"
#include "kestros/time/Clock.h"

namespace kestros::runloop {

using time::Duration;
using Block = std::function<void()>;

class RunLoop;
class Source;
class PortSource;
class Timer;
using RunLoopPtr = std::shared_ptr<RunLoop>;
using SourcePtr = std::shared_ptr<Source>;
using PortSourcePtr = std::shared_ptr<PortSource>;
using TimerPtr = std::shared_ptr<Timer>;

// No time limit.
inline constexpr Duration kForever = Duration::max();

// A block scheduled by performAfterDelay; cancel() before it runs drops it.
class PerformHandle {
public:
    PerformHandle() = default;
    void cancel();
    bool isPending() const;

private:
    friend class RunLoop;
    explicit PerformHandle(std::weak_ptr<Timer> timer) : timer_(std::move(timer)) {}
    std::weak_ptr<Timer> timer_;
};

class RunLoop : public std::enable_shared_from_this<RunLoop> {
public:
    // The calling thread's loop (the main loop on the main thread).
    static RunLoopPtr current();
    // The main thread's loop; it drains the main queue on every pass in the common modes, and
    // the main queue counts as a source there, so running it in those modes never finishes.
    static RunLoopPtr main();

    ~RunLoop();
    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

    bool isMain() const;

    // Runs the default mode until stopped or until the mode has nothing left.
    void run();
    // Runs one mode until the time-out, stop(), the mode running empty or, when asked, the first
    // handled source (timers and performed blocks do not count as sources). Runs nest: a
    // callback may run the loop again, in any mode.
    RunResult runInMode(const std::string& mode, Duration timeout, bool returnAfterSourceHandled = false);
    RunResult runInMode(const std::string& mode, double seconds, bool returnAfterSourceHandled = false);
    // Runs until one source is handled or the limit passes. False when the mode was empty.
    bool runOnce(const std::string& mode = kDefaultMode, Duration limit = kForever);

    // Makes the innermost current run return Stopped, or the next run when none is running.
    // Any thread.
    void stop();
    // Makes a waiting loop look at its sources again. Any thread.
    void wakeUp();
    bool isWaiting() const;
    // The mode of the innermost run, empty when the loop is not running.
    std::string currentMode() const;

    // Sources, port sources and timers; any thread. mode may be kCommonModes. Adding an item
    // twice to one mode keeps one; port sources compare with their equality callback.
    void addSource(const SourcePtr& source, const std::string& mode);
    void removeSource(const SourcePtr& source, const std::string& mode);
    bool containsSource(const SourcePtr& source, const std::string& mode) const;
    void addSource(const PortSourcePtr& source, const std::string& mode);
    void removeSource(const PortSourcePtr& source, const std::string& mode);
    bool containsSource(const PortSourcePtr& source, const std::string& mode) const;
    // A timer belongs to one loop: adding it to a second loop is ignored.
    void addTimer(const TimerPtr& timer, const std::string& mode);
    void removeTimer(const TimerPtr& timer, const std::string& mode);
    bool containsTimer(const TimerPtr& timer, const std::string& mode) const;

    // Adds a mode to the common set; the items already in the common modes join it.
    void addCommonMode(const std::string& mode);
    std::vector<std::string> commonModes() const;

    // Runs the block on this loop's thread on its next pass in one of the modes (kCommonModes
    // allowed). A pending block keeps its mode from counting as empty. Any thread.
    void performBlock(std::vector<std::string> modes, Block block);
    void performBlock(Block block);  // in the common modes
    // Runs the block once the delay has passed, on a pass in one of the modes.
    PerformHandle performAfterDelay(Duration delay, Block block,
                                    std::vector<std::string> modes = {kDefaultMode});

    struct Impl;

private:
    friend class Source;
    friend class PortSource;
    friend class Timer;

    explicit RunLoop(bool isMain);
    static RunLoopPtr make(bool isMain);

    // Drops an invalidated item from every mode; returns the modes it was in.
    bool performSources(const std::string& mode, bool once);
    void fireTimers(const std::string& mode);
    int64_t nextTimerWake(const std::string& mode) const;
    // Waits for input, a wake-up, the next timer or the deadline; true when a port source ran.
    bool wait(const std::string& mode, int64_t deadline, bool once);

    std::vector<std::string> forget(const Source* s);
    void forget(const PortSource* s);
    void forget(const Timer* t);

    std::unique_ptr<Impl> impl_;
};

}  // namespace kestros::runloop
