#pragma once

// The meeting point of the main queue and the main run loop. The run loop module installs a waker
// and drains the main queue on the main thread; dispatch knows nothing of run loops.

#include <functional>

namespace kestros::dispatch::mainqueue {

// Called (from any thread) whenever work becomes ready on the main queue. One waker at a time;
// nullptr removes it. Without a waker (or under the test scheduler) the scheduler serves the queue.
void setWaker(std::function<void()> wake);

// Runs what is ready on the main queue on the calling thread, which must be the main thread.
// Returns true when it ran at least one block.
bool drain();

// True when a block is ready on the main queue.
bool hasPending();

// The main thread is the thread that ran static initialisation; tests may name another.
bool isMainThread();
void setMainThreadToCurrent();

}  // namespace kestros::dispatch::mainqueue
