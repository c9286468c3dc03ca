#include "kestros/accessibility/SRThread.h"

#include <pthread.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kestros/accessibility/SRLog.h"
#include "kestros/base/Singleton.h"
#include "kestros/dispatch/Scheduler.h"
#include "kestros/dispatch/Thread.h"
#include "kestros/time/Clock.h"

namespace kestros::accessibility {

namespace {

thread_local std::string tThreadName;
thread_local const SRWorkerThread::State* tCurrentState = nullptr;

// How long a worker waiting for a delayed call sleeps at most before it looks at the clock again: a
// manual clock wakes it when it moves (see ClockWatch), the system clock by the deadline; this only
// bounds a missed change of the process clock itself. An idle worker sleeps until work comes.
constexpr auto kClockRecheck = std::chrono::seconds(1);

int64_t now() { return time::monotonicNanoseconds(); }

// Calls queued on any worker thread so far. The wait for every thread to be idle trusts a pass
// only when no call was queued while it looked: a pass sees each thread at a different moment,
// and a thread it already found idle (or one made after it listed them) may have been given work
// by a thread it looked at later.
std::atomic<uint64_t> gCallsQueued{0};

}  // namespace

struct SRWorkerThread::State {
    struct Entry {
        SRCall call;
        uint32_t mask = 0;
        std::function<void()> onDrop;  // told when the call is dropped without running
    };
    using Key = std::pair<int64_t, uint64_t>;  // due time, then posting order

    std::string name;
    mutable std::mutex mutex;
    std::condition_variable wake;  // the worker: work, a clock move, invalidation
    mutable std::condition_variable idle;  // waitUntilIdle
    std::map<Key, Entry> entries;
    uint64_t nextSeq = 0;
    bool valid = true;
    bool running = false;
    std::thread thread;
    std::atomic<int> priority{31};

    void loop();
    void wakeUp() {
        std::lock_guard l(mutex);
        wake.notify_all();
        idle.notify_all();
    }
};

namespace {

// Worker threads waiting for a delayed call learn that a manual clock moved through one observer
// on that clock, which wakes them all.
class ClockWatch {
public:
    static ClockWatch& instance() {
        static ClockWatch* w = new ClockWatch;  // lives as long as the threads that use it
        return *w;
    }
    void add(const std::shared_ptr<SRWorkerThread::State>& s) {
        std::lock_guard l(mutex_);
        std::erase_if(states_, [](const auto& w) { return w.expired(); });
        states_.push_back(s);
    }
    // Called by a worker (without its own lock held) before it waits.
    void ensureWatching() {
        auto shared = time::sharedClock();
        auto* manual = dynamic_cast<time::ManualClock*>(shared.get());
        std::lock_guard l(mutex_);
        if (!manual || watched_.lock() == shared) return;
        watched_ = shared;
        manual->addObserver([this] { wakeAll(); });
    }

    // Every worker thread still alive, keyed or not.
    std::vector<std::shared_ptr<SRWorkerThread::State>> live() {
        std::vector<std::shared_ptr<SRWorkerThread::State>> out;
        std::lock_guard l(mutex_);
        for (auto& w : states_)
            if (auto s = w.lock()) out.push_back(std::move(s));
        return out;
    }

private:
    void wakeAll() {
        for (auto& s : live()) s->wakeUp();
    }

    std::mutex mutex_;
    std::weak_ptr<time::Clock> watched_;
    std::vector<std::weak_ptr<SRWorkerThread::State>> states_;
};

void runCall(const std::string& name, const SRCall& call) {
    try {
        call();
    } catch (const std::exception& e) {
        SRLog(kSRLogThreads, 0, "SR: call on thread {} threw: {}", name, e.what());
    } catch (...) {
        SRLog(kSRLogThreads, 0, "SR: call on thread {} threw", name);
    }
}

}  // namespace

void SRWorkerThread::State::loop() {
    tThreadName = name;
    tCurrentState = this;
    // The kernel keeps 15 bytes of a thread name.
    std::string osName = name.substr(0, 15);
    pthread_setname_np(pthread_self(), osName.c_str());
    std::unique_lock l(mutex);
    for (;;) {
        if (!valid) break;
        if (!entries.empty()) {
            auto first = entries.begin();
            int64_t t = now();
            if (first->first.first <= t) {
                Entry e = std::move(first->second);
                entries.erase(first);
                running = true;
                l.unlock();
                runCall(name, e.call);
                e = Entry{};  // the call's captures are released on this thread, before idle
                l.lock();
                running = false;
                idle.notify_all();
                continue;
            }
            int64_t wait = first->first.first - t;
            l.unlock();
            ClockWatch::instance().ensureWatching();
            l.lock();
            // Re-checked under the lock: a clock move between the reading and this wait notifies
            // under the same lock, so it is not missed.
            if (!entries.empty() && entries.begin()->first.first <= now()) continue;
            int64_t recheck = std::chrono::nanoseconds(kClockRecheck).count();
            int64_t bound = time::manualClock() ? recheck : std::min(wait, recheck);
            wake.wait_for(l, std::chrono::nanoseconds(bound));
            continue;
        }
        wake.wait(l);
    }
    idle.notify_all();
}

namespace {

// At process exit the worker threads are still running while the exit handlers and static
// destructors take the process apart: a call still waiting would run against objects already
// gone. So exit first stops every worker thread: waiting calls are dropped, and a running call
// gets a bounded time to finish.
constexpr auto kExitGrace = std::chrono::seconds(1);
std::atomic<bool> gExiting{false};

void stopWorkersAtExit() {
    if (gExiting.exchange(true)) return;
    auto live = ClockWatch::instance().live();
    for (auto& s : live) {
        std::map<SRWorkerThread::State::Key, SRWorkerThread::State::Entry> dropped;
        {
            std::lock_guard l(s->mutex);
            s->valid = false;
            dropped.swap(s->entries);
            s->wake.notify_all();
            s->idle.notify_all();
        }
        // Outside the lock: a dropped call's captures may own a thread whose release takes it.
        for (auto& [key, e] : dropped)
            if (e.onDrop) e.onDrop();
    }
    auto deadline = std::chrono::steady_clock::now() + kExitGrace;
    for (auto& s : live) {
        if (s.get() == tCurrentState) continue;  // exit called from this thread's own call
        std::thread th;
        bool stuck;
        {
            std::unique_lock l(s->mutex);
            s->idle.wait_until(l, deadline, [&] { return !s->running; });
            stuck = s->running;
            th = std::move(s->thread);
        }
        // An idle loop sees the stop and returns at once: joined, so that no finished thread is
        // left unreaped; one still in a call past the grace is let go.
        if (!th.joinable()) continue;
        if (stuck)
            th.detach();
        else
            th.join();
    }
}

// Exit handlers run in the reverse order of their registration, each before the destructors of
// the statics made before it was registered; registering again with every new thread keeps the
// stop ahead of what was made until then. Bounded, for a program that keeps making threads.
void registerExitStop() {
    static std::atomic<int> registrations{0};
    if (registrations.fetch_add(1) < 256) std::atexit(stopWorkersAtExit);
}

}  // namespace

std::shared_ptr<SRWorkerThread> SRWorkerThread::create(std::string name) {
    registerExitStop();
    std::shared_ptr<SRWorkerThread> t(new SRWorkerThread);
    t->state_ = std::make_shared<State>();
    t->state_->name = std::move(name);
    ClockWatch::instance().add(t->state_);
    auto s = t->state_;
    std::lock_guard l(s->mutex);
    s->thread = std::thread([s] { s->loop(); });
    return t;
}

SRWorkerThread::~SRWorkerThread() {
    invalidate();
    std::thread th;
    {
        std::lock_guard l(state_->mutex);
        th = std::move(state_->thread);
    }
    if (!th.joinable()) return;
    if (th.get_id() == std::this_thread::get_id())
        th.detach();  // released by its own last call: the loop ends by itself
    else
        th.join();
}

const std::string& SRWorkerThread::name() const { return state_->name; }

bool SRWorkerThread::perform(SRCall call, uint32_t cancelMask) { return performAfter(0, cancelMask, std::move(call)); }

bool SRWorkerThread::performAfter(double waitSeconds, uint32_t cancelMask, SRCall call) {
    std::vector<State::Entry> removed;
    {
        std::lock_guard l(state_->mutex);
        if (!state_->valid) {
            SRLog(kSRLogThreads, 2, "SR: call for invalidated thread {} dropped", state_->name);
            return false;
        }
        if (cancelMask != 0) {
            for (auto it = state_->entries.begin(); it != state_->entries.end();) {
                if (it->second.mask & cancelMask) {
                    removed.push_back(std::move(it->second));
                    it = state_->entries.erase(it);
                } else {
                    ++it;
                }
            }
        }
        int64_t due = now() + SRDelayNanoseconds(waitSeconds);
        state_->entries.emplace(State::Key{due, state_->nextSeq++}, State::Entry{std::move(call), cancelMask, {}});
        gCallsQueued.fetch_add(1);
        state_->wake.notify_all();
    }
    if (!removed.empty()) SR_LOG(kSRLogThreads, 4, "SR: {} calls cancelled on {}", removed.size(), state_->name);
    return true;  // removed calls are released here, outside the lock
}

size_t SRWorkerThread::cancelCalls(uint32_t cancelMask) {
    if (cancelMask == 0) return 0;
    std::vector<State::Entry> removed;
    {
        std::lock_guard l(state_->mutex);
        for (auto it = state_->entries.begin(); it != state_->entries.end();) {
            if (it->second.mask & cancelMask) {
                removed.push_back(std::move(it->second));
                it = state_->entries.erase(it);
            } else {
                ++it;
            }
        }
        state_->idle.notify_all();
    }
    return removed.size();
}

bool SRWorkerThread::isOnCorrectThread() const { return tCurrentState == state_.get(); }

bool SRWorkerThread::runAndWait(const SRCall& call) {
    if (isOnCorrectThread()) {
        runCall(state_->name, call);
        return true;
    }
    struct Sync {
        std::mutex m;
        std::condition_variable cv;
        int state = 0;  // 0 waiting, 1 ran, 2 dropped
    };
    auto sync = std::make_shared<Sync>();
    auto finish = [sync](int how) {
        std::lock_guard l(sync->m);
        if (sync->state == 0) sync->state = how;
        sync->cv.notify_all();
    };
    {
        std::lock_guard l(state_->mutex);
        if (!state_->valid) {
            SRLog(kSRLogThreads, 2, "SR: synchronous call for invalidated thread {} dropped", state_->name);
            return false;
        }
        State::Entry e{[&call, finish] {
                           runCall(tThreadName, call);
                           finish(1);
                       },
                       0, [finish] { finish(2); }};
        state_->entries.emplace(State::Key{now(), state_->nextSeq++}, std::move(e));
        gCallsQueued.fetch_add(1);
        state_->wake.notify_all();
    }
    std::unique_lock l(sync->m);
    sync->cv.wait(l, [&] { return sync->state != 0; });
    return sync->state == 1;
}

void SRWorkerThread::invalidate() {
    std::map<State::Key, State::Entry> dropped;
    {
        std::lock_guard l(state_->mutex);
        if (!state_->valid) return;
        state_->valid = false;
        dropped.swap(state_->entries);
        state_->wake.notify_all();
        state_->idle.notify_all();
    }
    if (!dropped.empty()) SRLog(kSRLogThreads, 2, "SR: thread {} invalidated, {} calls dropped", state_->name, dropped.size());
    for (auto& [key, e] : dropped)
        if (e.onDrop) e.onDrop();
}

bool SRWorkerThread::isValid() const {
    std::lock_guard l(state_->mutex);
    return state_->valid;
}

void SRWorkerThread::setPriority(int priority) {
    auto s = state_;
    perform([s, priority] {
        SRSetCurrentThreadPriority(priority);
        s->priority.store(SRCurrentThreadPriority());
    });
}

int SRWorkerThread::priority() const { return state_->priority.load(); }

size_t SRWorkerThread::pendingCount() const {
    std::lock_guard l(state_->mutex);
    return state_->entries.size();
}

namespace {

bool waitStateIdle(SRWorkerThread::State& s, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock l(s.mutex);
    for (;;) {
        bool due = !s.entries.empty() && s.entries.begin()->first.first <= now();
        if (!s.running && (!due || !s.valid)) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        // Woken when a call ends; the bound covers a call that became due by a clock move.
        s.idle.wait_for(l, std::chrono::milliseconds(5));
    }
}

std::chrono::steady_clock::time_point deadlineIn(double seconds) {
    return std::chrono::steady_clock::now() +
           std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
}

}  // namespace

bool SRWorkerThread::waitUntilIdle(double timeoutSeconds) const {
    return waitStateIdle(*state_, deadlineIn(timeoutSeconds));
}

bool SRSetCurrentThreadPriority(int priority) {
    // Recorded in the platform's scheduling model: the thread stays time-shared (real-time
    // priorities need rights a Linux process does not have), and reports the priority it asked for.
    bool ok = dispatch::Thread::setCurrentPriority(priority);
    if (!ok) SRLog(kSRLogThreads, 1, "SR: cannot set thread priority {}", priority);
    return ok;
}

int SRCurrentThreadPriority() { return dispatch::Thread::currentSchedule().priority; }

std::string SRCurrentThreadName() { return tThreadName; }

int64_t SRDelayNanoseconds(double seconds) {
    // NaN, negative and infinite delays come from arithmetic on outside values: at once, or the
    // longest delay, never an undefined conversion.
    constexpr double kLongest = 1e9;  // seconds, about 31 years
    if (!(seconds > 0)) return 0;
    return static_cast<int64_t>(std::min(seconds, kLongest) * 1e9);
}

// The registry of keyed threads.
namespace {

struct Registry {
    std::mutex mutex;
    std::unordered_map<std::string, SRWorkerThreadPtr> threads;
};

Registry& registry() {
    static Registry* r = [] {
        auto* made = new Registry;
        registerSingletonReset([] { SRThreadKeys::resetForTests(); });
        return made;
    }();
    return *r;
}

}  // namespace

SRWorkerThreadPtr SRThreadKeys::threadForKey(std::string_view key) {
    auto& r = registry();
    std::lock_guard l(r.mutex);
    auto& slot = r.threads[std::string(key)];
    if (!slot) slot = SRWorkerThread::create(std::string(key));
    return slot;
}

SRWorkerThreadPtr SRThreadKeys::existingThreadForKey(std::string_view key) {
    auto& r = registry();
    std::lock_guard l(r.mutex);
    auto it = r.threads.find(std::string(key));
    return it == r.threads.end() ? nullptr : it->second;
}

bool SRThreadKeys::performWithThreadKey(std::string_view key, SRCall call) {
    return threadForKey(key)->perform(std::move(call), 0);
}

bool SRThreadKeys::performWithThreadKey(std::string_view key, double waitSeconds, uint32_t cancelMask, SRCall call) {
    return threadForKey(key)->performAfter(waitSeconds, cancelMask, std::move(call));
}

bool SRThreadKeys::isOnThreadForKey(std::string_view key) {
    auto t = existingThreadForKey(key);
    return t && t->isOnCorrectThread();
}

void SRThreadKeys::invalidateThreadKey(std::string_view key) { threadForKey(key)->invalidate(); }

bool SRThreadKeys::waitUntilAllIdle(double timeoutSeconds) {
    std::vector<SRWorkerThreadPtr> all;
    {
        auto& r = registry();
        std::lock_guard l(r.mutex);
        for (auto& [k, t] : r.threads) all.push_back(t);
    }
    bool ok = true;
    for (auto& t : all) ok = t->waitUntilIdle(timeoutSeconds) && ok;
    return ok;
}

bool SRThreadKeys::waitUntilEveryThreadIdle(double timeoutSeconds) {
    auto deadline = deadlineIn(timeoutSeconds);
    // A call on one thread may post to another that was idle already, or to one made after the
    // pass listed them: go round until a whole pass found every thread idle without waiting and
    // no call was queued meanwhile.
    for (;;) {
        bool waited = false;
        const uint64_t queuedBefore = gCallsQueued.load();
        for (auto& s : ClockWatch::instance().live()) {
            {
                std::lock_guard l(s->mutex);
                bool due = !s->entries.empty() && s->entries.begin()->first.first <= now();
                if (!s->running && (!due || !s->valid)) continue;
            }
            waited = true;
            if (!waitStateIdle(*s, deadline)) return false;
        }
        if (!waited && gCallsQueued.load() == queuedBefore) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
    }
}

bool SRThreadKeys::settleForTests(double timeoutSeconds) {
    auto deadline = deadlineIn(timeoutSeconds);
    for (;;) {
        double left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0 || !waitUntilEveryThreadIdle(left)) return false;
        // Nothing ran on the queues: the threads stay idle unless a queue block posted to one.
        if (dispatch::drain() == 0 && waitUntilEveryThreadIdle(0)) return true;
    }
}

void SRThreadKeys::resetForTests() {
    std::unordered_map<std::string, SRWorkerThreadPtr> old;
    {
        auto& r = registry();
        std::lock_guard l(r.mutex);
        old.swap(r.threads);
    }
    for (auto& [k, t] : old) t->invalidate();
    old.clear();  // joins, outside the registry lock
}

}  // namespace kestros::accessibility
