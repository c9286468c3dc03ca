#pragma once

// Work queues. This header is the contract other modules code against: the names and signatures
// below stay; the implementation may add to them.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "kestros/time/Clock.h"

namespace kestros::dispatch {

using Block = std::function<void()>;
using time::Duration;

// A time-out or delay that never ends.
inline constexpr Duration kForever = Duration::max();

class Queue;
using QueuePtr = std::shared_ptr<Queue>;

enum class QueueKind { Serial, Concurrent };

// Global queue priorities, highest first.
enum class Priority { UserInteractive, UserInitiated, High, Default, Utility, Low, Background };

class Queue : public std::enable_shared_from_this<Queue> {
public:
    static QueuePtr createSerial(std::string label, QueuePtr target = nullptr);
    static QueuePtr createConcurrent(std::string label, QueuePtr target = nullptr);
    // A root queue like the global ones whose blocks run on a pool of its own: at most
    // maxThreads workers, started as work arrives, each under round-robin scheduling at
    // roundRobinPriority (time-share where refused, and always in tests). Queues that target it
    // share the pool. Under the manual scheduler its work runs like every other queue's.
    static QueuePtr createThreadPool(std::string label, size_t maxThreads, int roundRobinPriority);
    // The same, whose workers each run onWorkerStart (on themselves) before any work instead.
    static QueuePtr createThreadPool(std::string label, size_t maxThreads, std::function<void()> onWorkerStart);
    // The process's main queue, served by the main thread's run loop (or by the test scheduler).
    static QueuePtr main();
    static QueuePtr global(Priority p = Priority::Default);
    // The queue whose block is running on this thread, or nullptr.
    static QueuePtr current();

    virtual ~Queue();

    const std::string& label() const;
    QueueKind kind() const;

    void async(Block b);
    // Runs b and waits for it. Calling sync on a serial queue from a block already running on it
    // (directly or through its target chain) is a deadlock: it asserts.
    void sync(const Block& b);
    template <class F>
    auto syncValue(F&& f) -> decltype(f()) {
        std::optional<decltype(f())> out;
        sync([&] { out.emplace(f()); });
        return std::move(*out);
    }
    // On a concurrent queue: waits for what runs, runs alone, then lets others go.
    // On a serial queue the same as async/sync.
    void asyncBarrier(Block b);
    void syncBarrier(const Block& b);
    // Runs b after a relative delay of the process clock.
    void after(Duration delay, Block b);

    void suspend();
    void resume();
    bool isSuspended() const;

    // Blocks of this queue run in order on the target's context (a serial target serialises
    // them with the target's other work). nullptr = the default global queue.
    void setTarget(QueuePtr target);
    QueuePtr target() const;

    // Queue-specific data, looked up through the target chain by getSpecificCurrent().
    void setSpecific(const void* key, std::shared_ptr<void> value);
    std::shared_ptr<void> getSpecific(const void* key) const;
    static std::shared_ptr<void> getSpecificCurrent(const void* key);

    // True when the calling thread runs a block of this queue, directly or through a queue that
    // targets it.
    bool isCurrent() const;
    // Stops the process (test mode: throws) when !isCurrent().
    void assertCurrent(const char* file = __builtin_FILE(), int line = __builtin_LINE()) const;

    // Called once when the queue is finally released.
    void setFinalizer(Block b);

    // A block held to run on the thread that queued it (see asyncOrClaim).
    class Claim;
    // Queues b as async(b) would, unless the queue is idle (nothing queued, no block running,
    // not suspended, and so up its target chain) and the calling thread runs no queue's block
    // (a global queue's aside): then the queue is held for b and the claim returned runs it, on
    // the caller's thread, with the queue current. Blocks queued while it is held wait behind
    // it, in order. A reader of messages takes the claim in the order it reads them, lets the
    // next reader go, then runs it: one thread hand-off fewer than a queued block. A global
    // queue is always idle. Under the test scheduler it always queues.
    Claim asyncOrClaim(Block b);

    struct Impl;

protected:
    explicit Queue(std::unique_ptr<Impl> impl);

private:
    std::unique_ptr<Impl> impl_;
    friend struct Impl;
};

class Queue::Claim {
public:
    Claim();
    Claim(Claim&&) noexcept;
    Claim& operator=(Claim&&) noexcept;
    // A claim dropped without run() puts its block back in front of the queue.
    ~Claim();
    explicit operator bool() const { return s_ != nullptr; }
    // Runs the block and lets the queue go. Once.
    void run();

    struct State;

private:
    friend class Queue;
    std::unique_ptr<State> s_;
};

// Runs the block once per flag, even under contention.
class Once {
public:
    void operator()(const Block& b);

private:
    std::once_flag flag_;
};

}  // namespace kestros::dispatch
