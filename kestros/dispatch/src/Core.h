#pragma once

// The scheduler core shared by queues, groups, semaphores and sources: executors (worker pool,
// main thread, manual test queue), the per-thread stack of running queues, the timer heap, blocking
// waits and the descriptor poller.

#include <atomic>
#include <climits>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kestros/base/Assert.h"
#include "kestros/dispatch/Queue.h"

namespace kestros::dispatch::detail {

using Task = std::function<void()>;
// "No deadline" in monotonic nanoseconds.
constexpr int64_t kNoDeadline = INT64_MAX;

bool manualMode();

// Executors at the roots of the target chains.
void submitPool(Priority p, Task t);
// Several at once (and empties `tasks`): one lock round and at most one wake-up for them all.
void submitPool(Priority p, std::vector<Task>& tasks);
// Workers parked for want of work (tests wait for a pool at rest).
size_t parkedWorkers();
void submitMain(Task t);
// True when pool work waits with every worker busy and no more allowed: a drain that keeps its
// worker (past its budget) would then hold that work up.
bool poolSaturated();

// A FIFO that keeps its storage: a deque frees and allocates a node every few dozen blocks, on
// the consuming and the producing thread, and the two then meet on the allocator's lock.
template <class T>
class Ring {
public:
    bool empty() const { return n_ == 0; }
    size_t size() const { return n_; }
    T& front() { return buf_[head_]; }
    void push_back(T v) {
        if (n_ == buf_.size()) grow();
        buf_[(head_ + n_) & (buf_.size() - 1)] = std::move(v);
        if (++n_ > peak_) peak_ = n_;
    }
    // Puts an element back in front (a drain returning blocks it took but did not run).
    void push_front(T v) {
        if (n_ == buf_.size()) grow();
        head_ = (head_ + buf_.size() - 1) & (buf_.size() - 1);
        buf_[head_] = std::move(v);
        ++n_;
    }
    void pop_front() {
        buf_[head_] = T();
        head_ = (head_ + 1) & (buf_.size() - 1);
        if (--n_ == 0) {
            head_ = 0;
            // A burst passed: give back what it made us take, once bursts that size stopped
            // coming for a while. Freeing the ring and faulting it in again for each burst was a
            // third of a busy queue's time.
            if (buf_.size() > kKeep) {
                auto now = std::chrono::steady_clock::now();
                if (peak_ * 4 > buf_.size()) {
                    needed_ = now;
                } else if (now - needed_ > kKeepFor) {
                    std::vector<T>(kKeep).swap(buf_);
                }
            }
            peak_ = 0;
        }
    }
    void swap(Ring& other) noexcept {
        buf_.swap(other.buf_);
        std::swap(head_, other.head_);
        std::swap(n_, other.n_);
        std::swap(peak_, other.peak_);
        std::swap(needed_, other.needed_);
    }

private:
    static constexpr size_t kFirst = 16;
    static constexpr size_t kKeep = 1024;
    static constexpr std::chrono::seconds kKeepFor{1};
    void grow() {
        std::vector<T> bigger(buf_.empty() ? kFirst : buf_.size() * 2);
        for (size_t i = 0; i < n_; ++i) bigger[i] = std::move(buf_[(head_ + i) & (buf_.size() - 1)]);
        buf_.swap(bigger);
        head_ = 0;
    }
    std::vector<T> buf_;
    size_t head_ = 0;
    size_t n_ = 0;
    size_t peak_ = 0;  // the most held since the ring was last empty
    std::chrono::steady_clock::time_point needed_{};  // when a burst last filled a quarter of it
};

template <class T>
void swap(Ring<T>& a, Ring<T>& b) noexcept {
    a.swap(b);
}

// A queue's lock: held for a few instructions at a time by the producing threads and a drain.
// Taking and releasing it is one atomic step each, inline; only a thread that finds it held
// sleeps (on a futex), and only then does releasing it wake anyone.
class QueueLock {
public:
    bool try_lock() {
        int free = 0;
        return state_.compare_exchange_strong(free, 1, std::memory_order_acquire, std::memory_order_relaxed);
    }
    void lock() {
        if (!try_lock()) lockSlow();
    }
    void unlock() {
        if (state_.exchange(0, std::memory_order_release) == 2) wakeOne();
    }

private:
    void lockSlow();
    void wakeOne();
    std::atomic<int> state_{0};  // 0 free, 1 held, 2 held and a thread may sleep on it
};

// One step of a busy wait.
inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

// Takes a lock that is held only for a few instructions at a time without going to sleep on it:
// a sleep on a contended mutex costs its holder a wake-up system call on unlock, far more than the
// wait itself.
template <class Lockable>
void spinLock(Lockable& m) {
    for (int i = 0; i < 128; ++i) {
        if (m.try_lock()) return;
        cpuRelax();
    }
    m.lock();
}

// Work marked as scheduled under its owner's lock (a serial queue's drain, a concurrent queue's
// released blocks, a source's delivery, a group's notifications, due timers) and handed on only
// after that lock is let go. Until it reaches the manual queue, a drain on another thread would
// find nothing and stop, while everything posted meanwhile waits behind the marked hand-over. The
// manual scheduler counts these hand-overs, and drain() and manual waits wait for them. Threads
// mode does not count: its hot path keeps its single atomic steps.
extern std::atomic<int> gSchedulesInFlight;

// Where the test seam is called: on the posting thread between marking and handing over (Gap),
// on a drain or manual wait that found a hand-over in flight, before it waits for it (Awaited).
enum class HandOverPoint { Gap, Awaited };
// Null outside tests.
extern std::atomic<void (*)(HandOverPoint)> gHandOverHookForTests;

// One hand-over: mark() under the owner's lock where the work is marked scheduled, gap() after
// the lock is let go and before handing over; the destructor ends it once the work is handed on.
class HandOver {
public:
    HandOver() = default;
    HandOver(const HandOver&) = delete;
    HandOver& operator=(const HandOver&) = delete;
    ~HandOver() { end(); }
    void mark() {
        if (counted_ || !manualMode()) return;
        counted_ = true;
        beginLocked();
    }
    void gap() const {
        if (!counted_) return;
        if (auto hook = gHandOverHookForTests.load(std::memory_order_acquire)) hook(HandOverPoint::Gap);
    }
    void end() {
        if (!counted_) return;
        counted_ = false;
        finish();
    }

private:
    static void beginLocked();
    static void finish();
    bool counted_ = false;
};

// Manual scheduler: when hand-overs of other threads are in flight, waits until they landed and
// returns true (the caller looks for work again). Its own thread's are not waited for: they end
// when the call that started them returns. Asserts when one never lands.
bool settleHandOvers();

// The queues whose blocks run on this thread, innermost last. It lives in the thread's own storage
// with neither a heap buffer nor an exit destructor while it is shallow: pool workers are detached
// and may still run when the process exits, and what they hold then must not read as lost.
class RunningStack {
public:
    Queue::Impl* const* begin() const { return data(); }
    Queue::Impl* const* end() const { return data() + size_; }
    bool empty() const { return size_ == 0; }
    size_t size() const { return size_; }
    Queue::Impl* back() const { return data()[size_ - 1]; }
    void push_back(Queue::Impl* q);
    // Drops the innermost n; a deep stack's heap buffer goes once the stack is shallow again.
    void pop(size_t n);

private:
    static constexpr size_t kInline = 32;
    Queue::Impl* const* data() const { return heap_ ? heap_ : inline_; }
    Queue::Impl* inline_[kInline] = {};
    Queue::Impl** heap_ = nullptr;
    size_t heapCapacity_ = 0;
    size_t size_ = 0;
};
RunningStack& runningStack();
bool isRunning(const Queue::Impl* q);
// The same on the stack of the calling thread that the caller looked up once.
inline bool isRunningOn(const RunningStack& stack, const Queue::Impl* q) {
    for (auto* p : stack)
        if (p == q) return true;
    return false;
}
// Counts user blocks run (drain() reports it).
void countBlock();

struct StackFrames {
    explicit StackFrames(Queue::Impl* q) : stack_(runningStack()) { push(q); }
    StackFrames() : stack_(runningStack()) {}
    StackFrames(const StackFrames&) = delete;
    StackFrames& operator=(const StackFrames&) = delete;
    ~StackFrames() { stack_.pop(n_); }
    void push(Queue::Impl* q) {
        stack_.push_back(q);
        ++n_;
    }
    const RunningStack& stack() const { return stack_; }

private:
    RunningStack& stack_;  // the thread's, looked up once
    size_t n_ = 0;
};

// Process-clock readings and deadlines.
int64_t now();
int64_t deadlineAfter(Duration d);

// Timer heap on the process clock. fire() runs outside every lock, on the timer thread, on the
// thread that moved the manual clock, or in drain()/advance().
uint64_t addTimer(int64_t deadline, int64_t leeway, Task fire);
// The same on the wall clock (ns since 1970): fires once the wall clock reaches the deadline,
// however the wall clock moves meanwhile. Cancelled with cancelTimer().
uint64_t addWallTimer(int64_t wallDeadline, int64_t leeway, Task fire);
void cancelTimer(uint64_t id);
int64_t nextTimerDeadline();

// Waits, with `lock` held on entry and exit, until ready() or the deadline (monotonic ns of the
// process clock). Under the manual scheduler it runs ready work on this thread and moves the
// manual clock to the next timer deadline when nothing is ready.
bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, int64_t deadline,
               const std::function<bool()>& ready);

// Manual scheduler: one task from the test queue, or one round of descriptor polling.
bool runOneManual();
// Descriptor poller (sources): polls without blocking; true when it handed events to queues.
bool pollIo();
void stopIoThread();
void startIoThreadIfNeeded();
void resetIo();
void resetMemorySources();

// Global and main queue objects (created on first use, never destroyed).
void resetRootQueues();

}  // namespace kestros::dispatch::detail

#define KESTROS_DISPATCH_CHECK(cond) KESTROS_ASSERT(cond)
