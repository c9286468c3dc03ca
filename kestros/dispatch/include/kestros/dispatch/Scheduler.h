#pragma once

#include <cstdint>

// How queue work gets run. Programs use worker threads (the default). Tests install the manual
// scheduler: no worker threads, every queue's work (the main queue's too) waits until the test
// runs it with drain() or advance().
//
// Rules under the manual scheduler:
// - sync() runs on the calling thread: first the blocks of that queue that were pending when sync
//   was called, in order, then the sync block. Other queues' work does not run. A sync onto a
//   suspended queue would never return and asserts.
// - Blocking waits (Group::wait, Semaphore::wait, runMainQueueUntil) run ready work of every
//   queue on the calling thread; when nothing is ready they move the manual clock to the earlier
//   of the next timer deadline and the wait's own deadline and go on (after waiting for work
//   another thread is posting at that moment); at the deadline they return
//   false. A wait with no deadline, no ready work and no timer asserts (it would hang).
// - Descriptor and signal sources are polled (without blocking) whenever the queues are idle.

#include <cstddef>
#include <functional>

#include "kestros/dispatch/Queue.h"

namespace kestros::dispatch {

void useManualScheduler();
void useThreads();
bool isManualScheduler();

// Runs every queue's ready work on the calling thread until all queues are idle and returns the
// number of blocks run. Work another thread is posting at that moment (already marked scheduled,
// not yet queued) counts as ready: drain() waits for it to arrive rather than stop short of it,
// and asserts when it never does. Asserts when work keeps re-posting itself past a large cap. Threads mode:
// runs the main queue's ready work when called on the main thread.
size_t drain();

// Manual clock only: moves the clock step by step to each due timer deadline within d, in order,
// draining after each step (timers and after() blocks fire at their exact deadline), then to the
// end of d and drains.
void advance(Duration d);

// The monotonic-clock nanoseconds of the earliest armed timer or after() block, INT64_MAX when
// none. A run loop waiting under the manual clock moves the clock no further than this, so that
// delayed work on the main queue is not skipped.
int64_t nextTimerDeadline();

// Test teardown: discards all pending work, timers and sources; resets the main and global queues
// (suspension, queue-specific data) and the drain cap. The main-queue waker stays with whoever
// installed it.
void resetForTests();
// Lowers the number of blocks after which drain() and manual waits assert (0: the default), so
// that a test of the cap stays short.
void setDrainCapForTests(size_t cap);

// Held by a thread that blocks outside dispatch's own waits (a descriptor it reads itself, a call
// that waits for its answer): a worker that blocks so counts as blocked, and queued work gets
// another worker meanwhile. Scopes and waits inside a scope count the worker once.
class BlockingScope {
public:
    BlockingScope();
    ~BlockingScope();
    BlockingScope(const BlockingScope&) = delete;
    BlockingScope& operator=(const BlockingScope&) = delete;

private:
    bool active_;
};

// Test mode: real-time thread priorities off. (Assertions follow kestros::setAssertionPolicy.)
void setTestMode(bool on);
bool isTestMode();

// Fallback servers of the main queue when no run loop installed a waker: park the calling (main)
// thread serving the main queue.
[[noreturn]] void runMainQueueForever();
// Serves the main queue until pred() holds (true) or the time-out passes (false).
bool runMainQueueUntil(const std::function<bool()>& pred, Duration timeout = kForever);

}  // namespace kestros::dispatch
