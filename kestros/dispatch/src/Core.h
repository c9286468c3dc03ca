#pragma once

// The scheduler core shared by queues, groups, semaphores and sources: executors (worker pool,
// main thread, manual test queue), the per-thread stack of running queues, the timer heap, blocking
// waits and the descriptor poller.

#include <climits>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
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
void submitMain(Task t);

// The queues whose blocks run on this thread, innermost last.
std::vector<Queue::Impl*>& runningStack();
bool isRunning(const Queue::Impl* q);
// Counts user blocks run (drain() reports it).
void countBlock();

struct StackFrames {
    explicit StackFrames(Queue::Impl* q) { push(q); }
    StackFrames() = default;
    StackFrames(const StackFrames&) = delete;
    StackFrames& operator=(const StackFrames&) = delete;
    ~StackFrames() {
        auto& s = runningStack();
        s.resize(s.size() - n_);
    }
    void push(Queue::Impl* q) {
        runningStack().push_back(q);
        ++n_;
    }

private:
    size_t n_ = 0;
};

// Process-clock readings and deadlines.
int64_t now();
int64_t deadlineAfter(Duration d);

// Timer heap on the process clock. fire() runs outside every lock, on the timer thread, on the
// thread that moved the manual clock, or in drain()/advance().
uint64_t addTimer(int64_t deadline, int64_t leeway, Task fire);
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
