#pragma once

// Worker threads of the screen reader, reached by key. Each thread is one real, named thread with a
// queue of calls: calls for one key run one at a time in the order posted (a delayed call takes its
// place when it becomes due). A call posted with a cancel mask first removes every call still
// waiting on that thread whose mask shares a bit with it; mask 0 never removes and is never removed.
// Delays are read on the process clock (kestros/time), so under a ManualClock a delayed call runs
// when the test advances the clock.
//
// At process exit (before the exit handlers and static destructors made earlier run) every worker
// thread is stopped: waiting calls are dropped and a running call gets up to a second to finish.
//
// A key names its thread: the thread keyed "SPTElementManager" is named "SPTElementManager" (the OS
// name is cut to 15 bytes, the name the thread reports is not).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace kestros::accessibility {

using SRCall = std::function<void()>;

// Scheduling priorities the screen reader asks for, on the platform's 0-127 scale.
inline constexpr int kSRMainThreadPriority = 62;
inline constexpr int kSRWorkerThreadPriority = 56;

// Sets the calling thread's priority. Real-time priorities need rights a Linux process does not
// have, so the priority is recorded in the platform's scheduling model (dispatch::Thread) and the
// kernel keeps time-sharing; answers what the thread now reports (see SRCurrentThreadPriority).
bool SRSetCurrentThreadPriority(int priority);
int SRCurrentThreadPriority();

// The name of the calling thread as a worker thread reports it ("" for other threads).
std::string SRCurrentThreadName();

// A delay in seconds as nanoseconds: 0 for NaN and delays <= 0, at most about 31 years.
int64_t SRDelayNanoseconds(double seconds);

class SRWorkerThread : public std::enable_shared_from_this<SRWorkerThread> {
public:
    // Starts the thread at once.
    static std::shared_ptr<SRWorkerThread> create(std::string name);
    ~SRWorkerThread();  // invalidates and joins (detaches when the last owner is the thread itself)

    SRWorkerThread(const SRWorkerThread&) = delete;
    SRWorkerThread& operator=(const SRWorkerThread&) = delete;

    const std::string& name() const;

    // Queues a call. False when the thread was invalidated (the call is dropped, with a log line).
    bool perform(SRCall call, uint32_t cancelMask = 0);
    // Queues a call that runs waitSeconds later (<= 0: at once), removing waiting calls that share
    // a bit with cancelMask first.
    bool performAfter(double waitSeconds, uint32_t cancelMask, SRCall call);
    // Removes the waiting calls whose mask shares a bit with the mask; answers how many.
    size_t cancelCalls(uint32_t cancelMask);

    // True on this thread.
    bool isOnCorrectThread() const;

    // Runs the getter on this thread and answers its value (the caller waits). On this thread it
    // runs at once; on an invalidated thread nothing runs and the answer is empty.
    template <class F>
    auto valueOnThread(F&& getter) -> std::optional<std::invoke_result_t<F&>> {
        std::optional<std::invoke_result_t<F&>> out;
        runAndWait([&] { out.emplace(getter()); });
        return out;
    }
    // Runs the call on this thread and waits for it (at once on this thread). False when it did
    // not run because the thread was invalidated.
    bool runAndWait(const SRCall& call);

    // Later calls are dropped (logged); waiting calls are dropped; the running call finishes.
    void invalidate();
    bool isValid() const;

    // Queues a call that sets this thread's priority (SRSetCurrentThreadPriority on it).
    void setPriority(int priority);
    // The priority the thread last set (31 until set).
    int priority() const;

    // Calls waiting (delayed ones included).
    size_t pendingCount() const;
    // Tests: waits until no call is running and none is due on the process clock. Delayed calls
    // not yet due do not count. False after the time-out (real seconds).
    bool waitUntilIdle(double timeoutSeconds = 10.0) const;

    struct State;

private:
    SRWorkerThread() = default;
    std::shared_ptr<State> state_;
};

using SRWorkerThreadPtr = std::shared_ptr<SRWorkerThread>;

// The process's threads by key: the thread of a key is made on first use and named after it.
class SRThreadKeys {
public:
    static SRWorkerThreadPtr threadForKey(std::string_view key);
    // The thread of a key if it was made, else nullptr.
    static SRWorkerThreadPtr existingThreadForKey(std::string_view key);

    // performSelector:withThreadKey:count:objects:
    static bool performWithThreadKey(std::string_view key, SRCall call);
    // performSelector:withThreadKey:waitTime:cancelMask:count:objects:
    static bool performWithThreadKey(std::string_view key, double waitSeconds, uint32_t cancelMask, SRCall call);
    static bool isOnThreadForKey(std::string_view key);
    // valueForKeyPath:forThreadKey: run the getter on the key's thread and answer its value.
    template <class F>
    static auto valueForThreadKey(std::string_view key, F&& getter) -> std::optional<std::invoke_result_t<F&>> {
        return threadForKey(key)->valueOnThread(std::forward<F>(getter));
    }
    // Invalidates the key's thread; the key then stays dead (its calls are dropped) until
    // resetForTests.
    static void invalidateThreadKey(std::string_view key);

    // Tests: waits for every keyed thread made so far to be idle (see SRWorkerThread::waitUntilIdle).
    static bool waitUntilAllIdle(double timeoutSeconds = 10.0);
    // Tests: the same for every live worker thread, keyed or made with SRWorkerThread::create,
    // going round again when one posted to another that was idle.
    static bool waitUntilEveryThreadIdle(double timeoutSeconds = 10.0);
    // Tests under the manual scheduler: alternates waitUntilEveryThreadIdle and dispatch::drain() until
    // neither the worker threads nor the queues have anything left to run (work that hops between
    // a worker thread and the main queue settles). False after the time-out.
    static bool settleForTests(double timeoutSeconds = 10.0);
    // Tests: invalidates and forgets every keyed thread.
    static void resetForTests();
};

}  // namespace kestros::accessibility
