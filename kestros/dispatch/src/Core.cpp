#include "Core.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <map>
#include <thread>
#include <type_traits>

#include "QueueImpl.h"
#include "kestros/dispatch/MainQueue.h"
#include "kestros/dispatch/Scheduler.h"

namespace kestros::dispatch {

namespace detail {

namespace {

constexpr size_t kPriorities = 7;
// drain() and manual waits give up after this many tasks: something re-posts itself forever.
constexpr size_t kDrainCap = 200'000;
// Tests of the cap itself lower it so that they need not run the full count.
std::atomic<size_t> gDrainCap{kDrainCap};

struct ManualTask {
    Task fn;
    bool main = false;
    Priority priority = Priority::Default;
};

// Where one parked worker sleeps. A condition variable shared by all workers costs the waking
// thread more (its signal may wait for earlier waiters to leave); a per-worker futex word is one
// system call on each side.
struct Parker {
    std::atomic<uint32_t> permit{0};

    void park() {
        while (permit.exchange(0, std::memory_order_acquire) == 0) {
            syscall(SYS_futex, &permit, FUTEX_WAIT_PRIVATE, 0, nullptr, nullptr, 0);
        }
    }
    void unpark() {
        permit.store(1, std::memory_order_release);
        syscall(SYS_futex, &permit, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
    }
};

struct Pool {
    std::mutex m;
    std::array<Ring<Task>, kPriorities> q;
    std::atomic<size_t> pending{0};
    std::vector<std::thread> threads;
    // Parked workers, the most recently parked (warmest) last.
    std::vector<Parker*> idle;
    // Parkers are never freed, only reused: an unpark may still touch one just after its worker
    // went on (a reused one then sees a spurious wake-up, which park() absorbs).
    std::vector<std::unique_ptr<Parker>> parkers;
    std::vector<Parker*> spareParkers;
    // Work waits and no worker can be woken or started for it (see poolSaturated()).
    std::atomic<bool> saturated{false};
    // Workers woken and not yet at the queues. While one is on its way a submitter wakes no
    // other: the woken one wakes the next if work is left when it takes its block. A burst then
    // costs its producer one wake-up instead of one per block, without anyone polling.
    int waking = 0;
    int blocked = 0;
    bool stop = false;
};

struct MainExec {
    std::mutex m;
    std::condition_variable cv;
    std::deque<Task> q;
    std::function<void()> waker;
};

struct TimerEntry {
    int64_t leeway = 0;
    Task fire;
    // Wall-clock timers: the wall time (ns since 1970) to fire at. Their key in byDeadline is the
    // monotonic time at which the wall clock reaches it if it runs on unchanged; a move of the
    // wall clock re-keys them.
    int64_t wallDeadline = kNoDeadline;
};

struct Timers {
    std::mutex m;
    std::condition_variable cv;
    std::map<std::pair<int64_t, uint64_t>, TimerEntry> byDeadline;
    std::unordered_map<uint64_t, int64_t> index;
    size_t wallCount = 0;  // wall-clock entries in byDeadline
    uint64_t nextId = 1;
    std::thread thread;
    bool stop = false;
};

struct Core {
    std::atomic<bool> manual{false};
    std::atomic<bool> testMode{false};
    std::mutex manualM;
    std::deque<ManualTask> manualQ;
    Pool pool;
    MainExec mainx;
    Timers timers;
    std::mutex clockM;
    std::shared_ptr<time::Clock> observed;
    time::ManualClock* observedRaw = nullptr;
    uint64_t observerId = 0;
    std::atomic<std::thread::id> mainThread{std::this_thread::get_id()};
};

Core& core() {
    static Core* c = new Core;  // outlives static destruction: workers may still run at exit
    return *c;
}

// The main thread is the one that ran static initialisation.
[[maybe_unused]] const bool gMainThreadCaptured = (core(), true);

thread_local bool tWorker = false;

void pushManual(Task t, bool main, Priority p) {
    std::lock_guard l(core().manualM);
    core().manualQ.push_back(ManualTask{std::move(t), main, p});
}

void spawnWorkerLocked();
size_t workerLimit();

// Sleeps until a submitter (or stop) takes this worker off the idle list.
void parkLocked(std::unique_lock<std::mutex>& l, Parker* me) {
    Pool& p = core().pool;
    p.idle.push_back(me);
    l.unlock();
    me->park();
    spinLock(l);
}

void workerMain() {
    tWorker = true;
    pthread_setname_np(pthread_self(), "kestros.worker");
    Pool& p = core().pool;
    std::unique_lock l(p.m);
    Parker* me;
    if (p.spareParkers.empty()) {
        p.parkers.push_back(std::make_unique<Parker>());
        me = p.parkers.back().get();
    } else {
        me = p.spareParkers.back();
        p.spareParkers.pop_back();
    }
    for (;;) {
        Task t;
        for (;;) {
            // A stopping pool still runs what is queued while a worker waits: the block it waits
            // for may be there, and the stop joins that worker.
            if (p.stop && (p.blocked == 0 || p.pending.load() == 0)) {
                p.spareParkers.push_back(me);
                return;
            }
            bool found = false;
            for (auto& dq : p.q) {
                if (!dq.empty()) {
                    t = std::move(dq.front());
                    dq.pop_front();
                    found = true;
                    break;
                }
            }
            if (found) {
                if (--p.pending == 0) p.saturated.store(false, std::memory_order_relaxed);
                break;
            }
            // Parks at once: a worker that spun for the next block took a core from the threads
            // that produce it (and from everything else on a busy machine), and cost the battery.
            parkLocked(l, me);
            if (!p.stop && p.waking > 0) --p.waking;
        }
        // More work waits and nobody is on the way to it: pass the wake-up on. With none parked,
        // start a worker for it: a submitter that found this one on its way left the rest to it,
        // and this block may never end (a send to a full socket whose reader is queued behind it).
        Parker* next = nullptr;
        if (p.pending.load() > 0 && p.waking == 0) {
            if (!p.idle.empty()) {
                next = p.idle.back();
                p.idle.pop_back();
                ++p.waking;
            } else if (p.threads.size() < workerLimit()) {
                spawnWorkerLocked();
            } else {
                p.saturated.store(true, std::memory_order_relaxed);
            }
        }
        l.unlock();
        if (next) next->unpark();
        t();
        t = nullptr;  // release captures before taking the lock again
        spinLock(l);
    }
}

size_t workerLimit() {
    size_t hw = std::max(2u, std::thread::hardware_concurrency());
    return std::min<size_t>(hw + size_t(core().pool.blocked), 512);
}

void spawnWorkerLocked() { core().pool.threads.emplace_back(workerMain); }

// How deep the calling worker is in blocking waits and scopes: a wait inside a blocking scope (a
// synchronous call that waits for its reply) counts the worker once.
thread_local int tBlockDepth = 0;

// True when the calling worker now counts as blocked (it did not already).
bool enterBlocked() {
    if (!tWorker) return false;
    if (tBlockDepth++ > 0) return false;
    Pool& p = core().pool;
    std::lock_guard l(p.m);
    ++p.blocked;
    if (p.pending.load() > 0 && p.idle.empty() && p.threads.size() < workerLimit()) spawnWorkerLocked();
    return true;
}

void leaveBlocked(bool counted) {
    if (!tWorker) return;
    --tBlockDepth;
    if (!counted) return;
    std::lock_guard l(core().pool.m);
    --core().pool.blocked;
}

// Keeps the pool from starving while a worker blocks in a wait.
struct WorkerBlocked {
    WorkerBlocked() : counted(enterBlocked()) {}
    ~WorkerBlocked() { leaveBlocked(counted); }
    bool counted;
};

// Ends the workers, then sends new pool work to the manual queue. Until they are gone, work still
// reaches the pool: a worker waiting for a block queued meanwhile gets it run, and the stop ends.
void stopPoolThreads() {
    Pool& p = core().pool;
    for (;;) {
        std::vector<std::thread> threads;
        std::vector<Parker*> idle;
        {
            std::lock_guard l(p.m);
            if (p.threads.empty()) {
                core().manual.store(true);
                p.stop = false;
                p.waking = 0;
                return;
            }
            p.stop = true;
            p.waking = 0;  // nobody parks now: new work starts a worker of its own
            threads.swap(p.threads);
            idle.swap(p.idle);
        }
        for (Parker* w : idle) w->unpark();
        for (auto& t : threads) {
            if (t.get_id() == std::this_thread::get_id()) {
                t.detach();
            } else {
                t.join();
            }
        }
    }
}

// ---- timers ---------------------------------------------------------------------------------

// The monotonic deadline at which the wall clock reaches `wallDeadline`, read now. A deadline
// already passed keeps its place in the past rather than "now": keyed at now, every look would
// push it on again and it would never come due.
int64_t monotonicForWall(int64_t wallDeadline) {
    int64_t n = now();
    int64_t offset = time::wallNanoseconds() - n;  // wall minus monotonic
    if (offset < 0 && wallDeadline > kNoDeadline + offset) return kNoDeadline;
    if (offset > 0 && wallDeadline < INT64_MIN + offset) return INT64_MIN;
    return wallDeadline - offset;
}

// Re-keys the wall-clock timers after the wall clock moved apart from the monotonic one.
void rekeyWallTimersLocked(Timers& t) {
    if (t.wallCount == 0) return;
    std::vector<std::map<std::pair<int64_t, uint64_t>, TimerEntry>::node_type> moved;
    for (auto it = t.byDeadline.begin(); it != t.byDeadline.end();) {
        if (it->second.wallDeadline == kNoDeadline) {
            ++it;
            continue;
        }
        int64_t key = monotonicForWall(it->second.wallDeadline);
        if (key == it->first.first) {
            ++it;
            continue;
        }
        auto cur = it++;
        auto node = t.byDeadline.extract(cur);
        node.key().first = key;
        t.index[node.key().second] = key;
        moved.push_back(std::move(node));
    }
    for (auto& n : moved) t.byDeadline.insert(std::move(n));
}

void fireDue(int64_t at) {
    Timers& t = core().timers;
    std::vector<Task> due;
    // Off the heap and not yet fired: neither a due timer nor queued work to a drain elsewhere.
    HandOver handOver;
    {
        std::lock_guard l(t.m);
        rekeyWallTimersLocked(t);
        while (!t.byDeadline.empty() && t.byDeadline.begin()->first.first <= at) {
            auto node = t.byDeadline.extract(t.byDeadline.begin());
            t.index.erase(node.key().second);
            if (node.mapped().wallDeadline != kNoDeadline) --t.wallCount;
            due.push_back(std::move(node.mapped().fire));
        }
        if (!due.empty()) handOver.mark();
    }
    handOver.gap();
    for (auto& f : due) f();
}

void onClockMoved() { fireDue(now()); }

void ensureClockObserver() {
    Core& c = core();
    time::ManualClock* mc = time::manualClock();
    std::lock_guard l(c.clockM);
    if (mc == c.observedRaw) return;
    if (c.observedRaw) c.observedRaw->removeObserver(c.observerId);
    c.observed.reset();
    c.observedRaw = mc;
    if (mc) {
        c.observed = time::sharedClock();
        c.observerId = mc->addObserver([] { onClockMoved(); });
    }
    c.timers.cv.notify_all();
}

// Wakes when the earliest timer window closes, so that timers whose windows overlap fire together.
constexpr int64_t kWallRecheckNs = 60'000'000'000;

int64_t wakeTimeLocked(const Timers& t) {
    int64_t wake = kNoDeadline;
    for (auto& [key, e] : t.byDeadline) {
        if (key.first > wake) break;
        int64_t end = e.leeway > kNoDeadline - key.first ? kNoDeadline : key.first + e.leeway;
        wake = std::min(wake, end);
    }
    return wake;
}

void timerThreadMain() {
    pthread_setname_np(pthread_self(), "kestros.timers");
    Timers& t = core().timers;
    std::unique_lock l(t.m);
    while (!t.stop) {
        if (time::manualClock() || t.byDeadline.empty()) {
            // The manual clock's observer fires timers on the thread that moves it.
            t.cv.wait(l);
            continue;
        }
        rekeyWallTimersLocked(t);
        int64_t wake = wakeTimeLocked(t);
        int64_t n = now();
        // The system does not tell of wall-clock changes: look again at least once a minute.
        if (t.wallCount > 0 && wake - n > kWallRecheckNs) wake = n + kWallRecheckNs;
        if (n >= wake) {
            l.unlock();
            fireDue(n);
            l.lock();
            continue;
        }
        t.cv.wait_until(l, std::chrono::steady_clock::time_point(std::chrono::nanoseconds(wake)));
    }
}

void startTimerThreadLocked() {
    Timers& t = core().timers;
    if (!t.thread.joinable() && !core().manual.load()) t.thread = std::thread(timerThreadMain);
}

void stopTimerThread() {
    Timers& t = core().timers;
    std::thread th;
    {
        std::lock_guard l(t.m);
        t.stop = true;
        th.swap(t.thread);
    }
    t.cv.notify_all();
    if (th.joinable()) th.join();
    std::lock_guard l(t.m);
    t.stop = false;
}

void fail(const char* what) { kestros::assertionFailure(what, __FILE__, __LINE__); }

}  // namespace

bool manualMode() { return core().manual.load(std::memory_order_relaxed); }

std::atomic<int> gSchedulesInFlight{0};
std::atomic<void (*)(HandOverPoint)> gHandOverHookForTests{nullptr};

namespace {
// This thread's own hand-overs in flight: a drain reached from inside one (a main-queue waker that
// drains) must not wait for itself.
thread_local int tHandOvers = 0;
// A hand-over is a few lock rounds long: one still in flight after this is lost.
constexpr auto kHandOverBound = std::chrono::seconds(10);
}  // namespace

void HandOver::beginLocked() {
    gSchedulesInFlight.fetch_add(1);
    ++tHandOvers;
}

void HandOver::finish() {
    --tHandOvers;
    gSchedulesInFlight.fetch_sub(1);
}

bool settleHandOvers() {
    auto othersInFlight = [] { return gSchedulesInFlight.load() - tHandOvers > 0; };
    if (!othersInFlight()) return false;
    if (auto hook = gHandOverHookForTests.load(std::memory_order_acquire)) hook(HandOverPoint::Awaited);
    auto until = std::chrono::steady_clock::now() + kHandOverBound;
    for (unsigned spins = 0; othersInFlight(); ++spins) {
        if (spins < 64) {
            std::this_thread::yield();
            continue;
        }
        if (std::chrono::steady_clock::now() > until)
            fail("drain: work marked scheduled on another thread was never handed to the manual scheduler");
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    return true;
}

namespace {

// Gets a worker to the pool's work; called with the pool's lock held, which it may let go.
void wakeForWorkLocked(std::unique_lock<std::mutex>& l) {
    Pool& pool = core().pool;
    // A worker on its way takes this work, or wakes (or starts) another for what is left.
    if (pool.waking > 0) return;
    if (!pool.idle.empty()) {
        Parker* w = pool.idle.back();
        pool.idle.pop_back();
        ++pool.waking;
        l.unlock();
        w->unpark();
        return;
    }
    if (pool.threads.size() < workerLimit()) {
        spawnWorkerLocked();
    } else {
        pool.saturated.store(true, std::memory_order_relaxed);
    }
}

}  // namespace

void submitPool(Priority p, Task t) {
    Pool& pool = core().pool;
    std::unique_lock l(pool.m, std::defer_lock);
    spinLock(l);
    if (core().manual.load()) {
        l.unlock();
        pushManual(std::move(t), false, p);
        return;
    }
    pool.q[std::min(size_t(p), kPriorities - 1)].push_back(std::move(t));
    ++pool.pending;
    wakeForWorkLocked(l);
}

void submitPool(Priority p, std::vector<Task>& tasks) {
    if (tasks.empty()) return;
    Pool& pool = core().pool;
    std::unique_lock l(pool.m, std::defer_lock);
    spinLock(l);
    if (core().manual.load()) {
        l.unlock();
        for (auto& t : tasks) pushManual(std::move(t), false, p);
        tasks.clear();
        return;
    }
    auto& ring = pool.q[std::min(size_t(p), kPriorities - 1)];
    for (auto& t : tasks) ring.push_back(std::move(t));
    pool.pending += tasks.size();
    tasks.clear();
    wakeForWorkLocked(l);
}

size_t parkedWorkers() {
    Pool& pool = core().pool;
    std::lock_guard l(pool.m);
    return pool.idle.size();
}

bool poolSaturated() {
    Pool& p = core().pool;
    return p.saturated.load(std::memory_order_relaxed) && p.pending.load(std::memory_order_relaxed) > 0;
}

void submitMain(Task t) {
    MainExec& mx = core().mainx;
    std::function<void()> waker;
    {
        std::unique_lock l(mx.m);
        if (core().manual.load()) {
            l.unlock();
            pushManual(std::move(t), true, Priority::Default);
            l.lock();
        } else {
            mx.q.push_back(std::move(t));
        }
        waker = mx.waker;
    }
    mx.cv.notify_all();
    if (waker) waker();
}

void RunningStack::push_back(Queue::Impl* q) {
    size_t capacity = heap_ ? heapCapacity_ : kInline;
    if (size_ == capacity) {
        size_t grown = capacity * 2;
        auto* bigger = new Queue::Impl*[grown];
        std::copy(data(), data() + size_, bigger);
        delete[] heap_;
        heap_ = bigger;
        heapCapacity_ = grown;
    }
    (heap_ ? heap_ : inline_)[size_++] = q;
}

void RunningStack::pop(size_t n) {
    size_ -= n;
    if (heap_ && size_ <= kInline) {
        std::copy(heap_, heap_ + size_, inline_);
        delete[] heap_;
        heap_ = nullptr;
        heapCapacity_ = 0;
    }
}

RunningStack& runningStack() {
    // constinit: a trivially destructible thread-local needs no thread-exit record.
    static_assert(std::is_trivially_destructible_v<RunningStack>);
    thread_local constinit RunningStack s;
    return s;
}

bool isRunning(const Queue::Impl* q) { return isRunningOn(runningStack(), q); }

namespace {
// Per thread: drain() counts what it ran on its own thread, and a shared counter would be one more
// line every worker writes for every block.
thread_local uint64_t tBlocks = 0;
}  // namespace

void countBlock() { ++tBlocks; }

void QueueLock::lockSlow() {
    for (int i = 0; i < 64; ++i) {
        cpuRelax();
        if (state_.load(std::memory_order_relaxed) == 0 && try_lock()) return;
    }
    // Marked as slept on: the holder's unlock then wakes one sleeper.
    while (state_.exchange(2, std::memory_order_acquire) != 0)
        ::syscall(SYS_futex, reinterpret_cast<int*>(&state_), FUTEX_WAIT_PRIVATE, 2, nullptr, nullptr, 0);
}

void QueueLock::wakeOne() {
    ::syscall(SYS_futex, reinterpret_cast<int*>(&state_), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

int64_t now() { return time::monotonicNanoseconds(); }

int64_t deadlineAfter(Duration d) {
    if (d == kForever) return kNoDeadline;
    int64_t n = now();
    if (d.count() <= 0) return n;
    if (d.count() > kNoDeadline - n) return kNoDeadline;
    return n + d.count();
}

uint64_t addTimer(int64_t deadline, int64_t leeway, Task fire) {
    ensureClockObserver();
    Timers& t = core().timers;
    uint64_t id;
    bool manualClock = time::manualClock() != nullptr;
    {
        std::lock_guard l(t.m);
        id = t.nextId++;
        bool earliest = t.byDeadline.empty() || deadline < t.byDeadline.begin()->first.first;
        t.byDeadline.emplace(std::make_pair(deadline, id), TimerEntry{std::max<int64_t>(leeway, 0), std::move(fire)});
        t.index.emplace(id, deadline);
        if (!manualClock) {
            startTimerThreadLocked();
            if (earliest) t.cv.notify_all();
        }
    }
    // Under the manual clock a deadline already reached fires right away, in deadline order.
    if (manualClock && deadline <= now()) fireDue(now());
    return id;
}

uint64_t addWallTimer(int64_t wallDeadline, int64_t leeway, Task fire) {
    ensureClockObserver();
    Timers& t = core().timers;
    uint64_t id;
    bool manualClock = time::manualClock() != nullptr;
    int64_t deadline = monotonicForWall(wallDeadline);
    {
        std::lock_guard l(t.m);
        id = t.nextId++;
        bool earliest = t.byDeadline.empty() || deadline < t.byDeadline.begin()->first.first;
        t.byDeadline.emplace(std::make_pair(deadline, id),
                             TimerEntry{std::max<int64_t>(leeway, 0), std::move(fire), wallDeadline});
        t.index.emplace(id, deadline);
        ++t.wallCount;
        if (!manualClock) {
            startTimerThreadLocked();
            if (earliest) t.cv.notify_all();
        }
    }
    if (manualClock && deadline <= now()) fireDue(now());
    return id;
}

void cancelTimer(uint64_t id) {
    Timers& t = core().timers;
    TimerEntry dropped;
    std::lock_guard l(t.m);
    auto it = t.index.find(id);
    if (it == t.index.end()) return;
    auto e = t.byDeadline.find({it->second, id});
    if (e != t.byDeadline.end()) {
        if (e->second.wallDeadline != kNoDeadline) --t.wallCount;
        dropped = std::move(e->second);
        t.byDeadline.erase(e);
    }
    t.index.erase(it);
}

int64_t nextTimerDeadline() {
    Timers& t = core().timers;
    std::lock_guard l(t.m);
    return t.byDeadline.empty() ? kNoDeadline : t.byDeadline.begin()->first.first;
}

bool runOneManual() {
    ManualTask t;
    {
        std::lock_guard l(core().manualM);
        if (core().manualQ.empty()) return false;
        t = std::move(core().manualQ.front());
        core().manualQ.pop_front();
    }
    t.fn();
    return true;
}

bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, int64_t deadline,
               const std::function<bool()>& ready) {
    if (ready()) return true;
    ensureClockObserver();
    if (manualMode()) {
        for (size_t steps = 0; !ready(); ++steps) {
            if (steps > gDrainCap.load(std::memory_order_relaxed))
                fail("manual wait: work keeps re-posting itself");
            int64_t n = now();
            if (n >= deadline) return false;
            lock.unlock();
            bool progressed = runOneManual() || pollIo();
            // Work on its way from another thread comes before moving the clock.
            if (!progressed && settleHandOvers()) {
                lock.lock();
                continue;
            }
            if (!progressed) {
                int64_t next = std::min(nextTimerDeadline(), deadline);
                time::ManualClock* mc = time::manualClock();
                if (next == kNoDeadline) {
                    lock.lock();
                    fail("wait without deadline under the manual scheduler: no work and no timer left");
                }
                if (mc) {
                    if (next > n) {
                        mc->advance(Duration(next - n));
                    } else {
                        fireDue(n);
                    }
                } else {
                    std::mutex idle;
                    std::unique_lock il(idle);
                    std::condition_variable cvIdle;
                    cvIdle.wait_until(il, std::chrono::steady_clock::time_point(std::chrono::nanoseconds(next)));
                    fireDue(now());
                }
            }
            lock.lock();
        }
        return true;
    }
    WorkerBlocked blocked;
    if (deadline == kNoDeadline && !time::manualClock()) {
        cv.wait(lock, ready);
        return true;
    }
    while (!ready()) {
        if (now() >= deadline) return false;
        if (time::manualClock()) {
            // The manual clock moves only when a test moves it; look again every millisecond.
            cv.wait_for(lock, std::chrono::milliseconds(1));
        } else {
            cv.wait_until(lock, std::chrono::steady_clock::time_point(std::chrono::nanoseconds(deadline)));
        }
    }
    return true;
}

}  // namespace detail

using namespace detail;

// ---- scheduler ------------------------------------------------------------------------------

void useManualScheduler() {
    Core& c = core();
    stopPoolThreads();
    stopTimerThread();
    stopIoThread();
    std::deque<ManualTask> moved;
    {
        std::lock_guard l(c.pool.m);
        for (size_t i = 0; i < kPriorities; ++i) {
            for (auto& dq = c.pool.q[i]; !dq.empty(); dq.pop_front()) {
                moved.push_back(ManualTask{std::move(dq.front()), false, Priority(i)});
            }
        }
        c.pool.pending = 0;
    }
    {
        std::lock_guard l(c.mainx.m);
        for (auto& t : c.mainx.q) moved.push_back(ManualTask{std::move(t), true, Priority::Default});
        c.mainx.q.clear();
    }
    {
        std::lock_guard l(c.manualM);
        for (auto& t : moved) c.manualQ.push_back(std::move(t));
    }
    ensureClockObserver();
}

void useThreads() {
    Core& c = core();
    std::deque<ManualTask> moved;
    {
        std::lock_guard l(c.pool.m);
        c.manual.store(false);
    }
    {
        std::lock_guard l(c.manualM);
        moved.swap(c.manualQ);
    }
    for (auto& t : moved) {
        if (t.main) {
            submitMain(std::move(t.fn));
        } else {
            submitPool(t.priority, std::move(t.fn));
        }
    }
    {
        std::lock_guard l(c.timers.m);
        if (!c.timers.byDeadline.empty()) startTimerThreadLocked();
    }
    startIoThreadIfNeeded();
}

bool isManualScheduler() { return manualMode(); }

BlockingScope::BlockingScope() : active_(enterBlocked()) {}

BlockingScope::~BlockingScope() { leaveBlocked(active_); }

int64_t nextTimerDeadline() { return detail::nextTimerDeadline(); }

size_t drain() {
    uint64_t before = detail::tBlocks;
    if (!manualMode()) {
        if (mainqueue::isMainThread()) mainqueue::drain();
        return size_t(detail::tBlocks - before);
    }
    const size_t cap = gDrainCap.load(std::memory_order_relaxed);
    for (size_t tasks = 0;; ++tasks) {
        if (tasks > cap) fail("drain: work keeps re-posting itself");
        if (runOneManual()) continue;
        if (pollIo()) continue;
        if (!time::manualClock() && detail::nextTimerDeadline() <= now()) {
            fireDue(now());
            continue;
        }
        // Idle only once no other thread is between marking work scheduled and handing it over.
        if (settleHandOvers()) continue;
        break;
    }
    return size_t(detail::tBlocks - before);
}

void advance(Duration d) {
    time::ManualClock* mc = time::manualClock();
    if (!mc) fail("advance() needs the manual clock");
    ensureClockObserver();
    drain();
    int64_t end = deadlineAfter(d);
    for (;;) {
        int64_t next = detail::nextTimerDeadline();
        if (next > end) break;
        int64_t n = now();
        if (next > n) {
            mc->advance(Duration(next - n));
        } else {
            fireDue(n);
        }
        drain();
    }
    int64_t n = now();
    if (end > n) mc->advance(Duration(end - n));
    drain();
}

void setDrainCapForTests(size_t cap) { gDrainCap.store(cap ? cap : kDrainCap, std::memory_order_relaxed); }

void resetForTests() {
    setDrainCapForTests(0);
    Core& c = core();
    // Dropping work may release objects whose destructors post more work: repeat until quiet.
    for (int round = 0; round < 16; ++round) {
        std::deque<ManualTask> manualDrop;
        std::array<Ring<Task>, kPriorities> poolDrop;
        std::deque<Task> mainDrop;
        std::map<std::pair<int64_t, uint64_t>, TimerEntry> timerDrop;
        {
            std::lock_guard l(c.manualM);
            manualDrop.swap(c.manualQ);
        }
        {
            std::lock_guard l(c.pool.m);
            poolDrop.swap(c.pool.q);
            c.pool.pending = 0;
        }
        {
            std::lock_guard l(c.mainx.m);
            mainDrop.swap(c.mainx.q);
        }
        {
            std::lock_guard l(c.timers.m);
            timerDrop.swap(c.timers.byDeadline);
            c.timers.index.clear();
            c.timers.wallCount = 0;
        }
        bool any = !manualDrop.empty() || !mainDrop.empty() || !timerDrop.empty();
        for (auto& q : poolDrop) any = any || !q.empty();
        if (round == 0) {
            resetIo();
            resetMemorySources();
            resetRootQueues();
            any = true;
        }
        if (!any) break;
    }
    resetRootQueues();
}

void setTestMode(bool on) { core().testMode.store(on); }
bool isTestMode() { return core().testMode.load(); }

void runMainQueueForever() {
    for (;;) runMainQueueUntil([] { return false; });
}

bool runMainQueueUntil(const std::function<bool()>& pred, Duration timeout) {
    int64_t deadline = deadlineAfter(timeout);
    if (manualMode()) {
        std::mutex m;
        std::condition_variable cv;
        std::unique_lock l(m);
        return waitUntil(l, cv, deadline, pred);
    }
    MainExec& mx = core().mainx;
    for (;;) {
        mainqueue::drain();
        if (pred()) return true;
        int64_t n = now();
        if (n >= deadline) return false;
        std::unique_lock l(mx.m);
        if (!mx.q.empty()) continue;
        // pred() may turn true through other threads without main-queue work: look again often.
        auto slice = std::chrono::milliseconds(time::manualClock() ? 1 : 10);
        auto until = std::chrono::steady_clock::now() + slice;
        if (!time::manualClock() && deadline - n < std::chrono::nanoseconds(slice).count()) {
            until = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(deadline));
        }
        mx.cv.wait_until(l, until, [&] { return !mx.q.empty(); });
    }
}

// ---- main queue -----------------------------------------------------------------------------

namespace mainqueue {

void setWaker(std::function<void()> wake) {
    MainExec& mx = core().mainx;
    bool pending;
    {
        std::lock_guard l(mx.m);
        mx.waker = std::move(wake);
        pending = !mx.q.empty();
    }
    // Work queued before the waker arrived still needs its wake-up.
    if (pending) {
        std::function<void()> w;
        {
            std::lock_guard l(mx.m);
            w = mx.waker;
        }
        if (w) w();
    }
}

bool drain() {
    Core& c = core();
    bool ran = false;
    if (manualMode()) {
        size_t n;
        {
            std::lock_guard l(c.manualM);
            n = size_t(std::count_if(c.manualQ.begin(), c.manualQ.end(), [](auto& t) { return t.main; }));
        }
        for (size_t i = 0; i < n; ++i) {
            Task t;
            {
                std::lock_guard l(c.manualM);
                auto it = std::find_if(c.manualQ.begin(), c.manualQ.end(), [](auto& t) { return t.main; });
                if (it == c.manualQ.end()) break;
                t = std::move(it->fn);
                c.manualQ.erase(it);
            }
            t();
            ran = true;
        }
        return ran;
    }
    // Only what is ready now: work posted meanwhile waits for the next call (and its wake-up).
    size_t n;
    {
        std::lock_guard l(c.mainx.m);
        n = c.mainx.q.size();
    }
    for (size_t i = 0; i < n; ++i) {
        Task t;
        {
            std::lock_guard l(c.mainx.m);
            if (c.mainx.q.empty()) break;
            t = std::move(c.mainx.q.front());
            c.mainx.q.pop_front();
        }
        t();
        ran = true;
    }
    return ran;
}

bool hasPending() {
    Core& c = core();
    if (manualMode()) {
        std::lock_guard l(c.manualM);
        return std::any_of(c.manualQ.begin(), c.manualQ.end(), [](auto& t) { return t.main; });
    }
    std::lock_guard l(c.mainx.m);
    return !c.mainx.q.empty();
}

bool isMainThread() { return core().mainThread.load() == std::this_thread::get_id(); }
void setMainThreadToCurrent() { core().mainThread.store(std::this_thread::get_id()); }

}  // namespace mainqueue

}  // namespace kestros::dispatch
