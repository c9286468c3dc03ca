#pragma once

// Event sources: timers, signals, readable descriptors, memory pressure. A source delivers its
// handler on its queue. Sources start suspended: call resume() once to start delivery. Events that
// arrive while the handler is pending or the source is suspended merge into one delivery; data()
// (read inside the handler) tells how many or what they were.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "kestros/dispatch/Queue.h"

namespace kestros::dispatch {

class Source : public std::enable_shared_from_this<Source> {
public:
    virtual ~Source();
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;

    void setHandler(Block b);
    // Runs on the queue once after cancel().
    void setCancelHandler(Block b);
    // Runs on the queue once, when the first resume() starts the source (not after a cancel).
    void setRegistrationHandler(Block b);
    void resume();
    void suspend();
    // No handler call starts after cancel() returns when called on the source's queue.
    void cancel();
    bool isCancelled() const;

    // Inside the handler: timer fires merged, signals received, bytes readable, pressure level.
    uint64_t data() const;
    const QueuePtr& queue() const { return queue_; }

protected:
    enum class Merge { Add, Replace, Or };

    Source(QueuePtr queue, Merge merge);
    // Hands an event to the source (any thread).
    void signalEvent(uint64_t value);
    // The same, but when the source's queue is idle the delivery is claimed for the calling
    // thread (see Queue::asyncOrClaim) instead of queued.
    Queue::Claim signalEventHere(uint64_t value);
    // Forgets an event not yet delivered (one that came while suspended or still queued).
    void dropPendingEvent();
    virtual void onStart() {}
    virtual void onCancel() {}
    virtual void onDelivered() {}
    bool cancelledFast() const { return cancelled_.load(std::memory_order_acquire); }

private:
    void deliver();

    QueuePtr queue_;
    Merge merge_;
    mutable std::mutex m_;
    // Shared, so that each delivery takes it without a copy of the block and its captures.
    std::shared_ptr<const Block> handler_;
    Block cancelHandler_;
    Block registrationHandler_;
    int suspendCount_ = 1;
    bool started_ = false;
    bool deliveryQueued_ = false;
    bool hasPending_ = false;
    uint64_t pending_ = 0;
    uint64_t data_ = 0;
    std::atomic<bool> cancelled_{false};
};

class TimerAggregate;

class TimerSource final : public Source {
public:
    // The start delay that never comes.
    static constexpr Duration kNever = kForever;

    // A member of `aggregate` when given.
    static std::shared_ptr<TimerSource> create(QueuePtr queue,
                                               std::shared_ptr<TimerAggregate> aggregate = nullptr);

    // Fires first after `start` (process clock), then every `interval` (zero: once). It may fire
    // up to `leeway` late, which lets timers with overlapping windows fire together; under the
    // manual clock it fires exactly at the deadline. Calling it again re-arms the timer and drops
    // a fire of the earlier arming that was not delivered yet (the timer was suspended, say).
    void setTimer(Duration start, Duration interval = Duration::zero(), Duration leeway = Duration::zero());
    // Fires once when the wall clock has moved on by `start` from now, however it moves
    // meanwhile (a time change forward makes it fire early, one backward late). Re-arms as
    // setTimer does.
    void setWallTimer(Duration start, Duration leeway = Duration::zero());
    // Monotonic nanoseconds of the next fire; INT64_MAX when not armed.
    int64_t deadline() const;
    // The leeway given with the last setTimer().
    Duration leeway() const;

    struct Private;
    TimerSource(QueuePtr queue, Private);
    ~TimerSource() override;

protected:
    void onStart() override;
    void onCancel() override;

private:
    // The arming both setters share: a monotonic deadline, or a wall-clock one that fires once.
    void rearm(Duration start, Duration interval, Duration leeway, bool wall);
    void arm();
    void fired(uint64_t generation);

    mutable std::mutex tm_;
    int64_t deadline_ = INT64_MAX;
    int64_t interval_ = 0;
    int64_t leeway_ = 0;
    uint64_t generation_ = 0;
    uint64_t timerId_ = 0;
    bool armed_ = false;
    bool wall_ = false;
    int64_t wallDeadline_ = INT64_MAX;
};

// Timers that a caller plans around together: getDelay() says when the earliest member fires.
class TimerAggregate : public std::enable_shared_from_this<TimerAggregate> {
public:
    static std::shared_ptr<TimerAggregate> create();
    // Delay until the earliest member deadline (zero when due); kForever when no member is armed.
    Duration getDelay() const;
    // The same, and the leeway of that earliest member (kForever when none is armed).
    Duration getDelay(Duration* leeway) const;

    struct Private;
    explicit TimerAggregate(Private);

private:
    friend class TimerSource;
    void add(const std::shared_ptr<TimerSource>& t);

    mutable std::mutex m_;
    std::vector<std::weak_ptr<TimerSource>> members_;
};

// A process signal delivered on a queue. While a source for the signal lives, the signal's
// disposition is a handler that only writes to a pipe; nothing else runs in signal context.
// A signal that the thread starting the source blocks is also taken from a signalfd: a program
// that blocks it at the top of main, before any thread starts (every thread inherits the mask),
// gets it whichever thread the kernel would have picked and whatever that thread waits in. (A
// sanitizer that defers handlers until the thread leaves a system call it knows of would
// otherwise hold it back from a thread asleep in a raw futex wait, for ever.)
class SignalSource final : public Source {
public:
    static std::shared_ptr<SignalSource> create(int signo, QueuePtr queue);
    int signalNumber() const { return signo_; }

    struct Private;
    SignalSource(int signo, QueuePtr queue, Private);
    ~SignalSource() override;
    void received(uint64_t n) { signalEvent(n); }

protected:
    void onStart() override;
    void onCancel() override;

private:
    int signo_;
    bool registered_ = false;
};

// Calls the handler on the queue while fd is readable (data(): bytes available, at least 1).
// The descriptor stays the caller's: close it in the cancel handler.
class ReadSource final : public Source {
public:
    static std::shared_ptr<ReadSource> create(int fd, QueuePtr queue);
    // For a handler that reads until the descriptor is empty and never asks how much waits:
    // data() is always 1, and each readiness costs one system call fewer (no size query).
    static std::shared_ptr<ReadSource> createUncounted(int fd, QueuePtr queue);
    // For a handler that reads until it has seen the descriptor empty: each arrival is reported
    // once, and nothing is watched again after a delivery (one system call fewer per message than
    // an uncounted source). A handler that returns with data still waiting calls watchAgain(),
    // which reports it again. data() is always 1. On a concurrent queue an arrival may start the
    // handler beside one that is still running.
    static std::shared_ptr<ReadSource> createEdge(int fd, QueuePtr queue);
    int fd() const { return fd_; }

    struct Private;
    enum class Mode { Counted, Uncounted, Edge };
    ReadSource(int fd, QueuePtr queue, Private, Mode mode = Mode::Counted);
    ~ReadSource() override;
    void readable();
    // The poller's form of readable(): the delivery, claimed when the queue is idle, for the
    // poller's own thread to run.
    Queue::Claim readableHere();

    // While not watched, the descriptor's readiness is not delivered: a thread that reads the
    // descriptor itself (a reply awaited on the calling thread) is not raced by the handler.
    void stopWatching();
    // Watches the descriptor again at once, also from inside the handler, before it returns: on a
    // concurrent queue the handler may then run again beside the one that called this.
    void watchAgain();
    // Watches it again once `delay` of real time has passed, unless stopWatching() or watchAgain()
    // comes first (the next call waits for a new delay): a thread that reads its own replies back
    // to back then changes the watch at neither end of each of them. What arrives meanwhile is
    // read by that thread's next read, or reported at the end of the delay. At once without a
    // poller thread (the manual scheduler).
    void watchAgainAfter(Duration delay);
    // The pollers' side of watchAgainAfter(), under their lock: watches the descriptor again when
    // its delay has passed at `now` (steady nanoseconds) and answers true when it is done with;
    // else sets *next to its time.
    bool watchAgainIfDueLocked(int64_t now, int64_t* next);

protected:
    void onStart() override;
    void onCancel() override;
    void onDelivered() override;

private:
    uint64_t available() const;
    // What the descriptor is watched for while watched, and while not.
    uint32_t watchedEvents() const;
    uint32_t unwatchedEvents() const;

    int fd_;
    const Mode mode_;
    uint64_t id_ = 0;
    bool unwatched_ = false;  // under the poller's lock
    // A watch deferred by watchAgainAfter(): its steady time (0: none), and whether the pollers
    // list it. Under the poller's lock.
    int64_t watchAt_ = 0;
    int64_t watchDelay_ = 0;
    bool watchListed_ = false;
    // When a poller, having found it in use since its reader last deferred it, looks once more.
    int64_t inUseLookAt_ = 0;
    // watchAt_ while the thread that deferred the watch reads again.
    static constexpr int64_t kWatchAtInUse = -1;
};

enum MemoryPressure : unsigned { kMemoryNormal = 1, kMemoryWarning = 2, kMemoryCritical = 4 };

// Memory-status events (data(): the levels seen), simulated: simulateMemoryPressure fires them.
class MemoryStatusSource final : public Source {
public:
    static std::shared_ptr<MemoryStatusSource> create(QueuePtr queue,
                                                      unsigned mask = kMemoryWarning | kMemoryCritical);
    unsigned mask() const { return mask_; }

    struct Private;
    MemoryStatusSource(QueuePtr queue, unsigned mask, Private);
    void pressure(unsigned level);

private:
    unsigned mask_;
};

void simulateMemoryPressure(MemoryPressure level);

}  // namespace kestros::dispatch
