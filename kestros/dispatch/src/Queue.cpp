#include "kestros/dispatch/Queue.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <utility>
#include <vector>
#include <array>
#include <chrono>
#include <condition_variable>
#include <exception>

#include "Core.h"
#include "QueueImpl.h"
#include "kestros/dispatch/MainQueue.h"
#include "kestros/dispatch/Thread.h"

namespace kestros::dispatch {

namespace {

// A serial drain runs this many blocks before it yields its context to other work.
constexpr int kDrainBudget = 64;
// A drain takes at most this many blocks per lock round.
constexpr size_t kDrainBatch = 64;

struct QueueObject final : Queue {
    explicit QueueObject(std::unique_ptr<Impl> impl) : Queue(std::move(impl)) {}
};

// Every queue made, held weakly, so that a test teardown can reset queues that outlive the test
// (a module's process-wide queue would otherwise keep a drain that the teardown discarded).
struct LiveQueues {
    std::mutex m;
    std::vector<std::weak_ptr<Queue>> queues;
};

LiveQueues& liveQueues() {
    static LiveQueues* q = new LiveQueues;
    return *q;
}

QueuePtr make(std::string label, QueueKind kind, QueuePtr target) {
    auto impl = std::make_unique<Queue::Impl>();
    impl->label = std::move(label);
    impl->kind = kind;
    impl->target = target ? std::move(target) : Queue::global();
    QueuePtr q = std::make_shared<QueueObject>(std::move(impl));
    auto& live = liveQueues();
    std::lock_guard l(live.m);
    if (live.queues.size() >= 1024 && live.queues.size() % 1024 == 0)
        std::erase_if(live.queues, [](const std::weak_ptr<Queue>& w) { return w.expired(); });
    live.queues.push_back(q);
    return q;
}

// Root queues live for the whole process: blocks anywhere may still refer to them at exit.
struct Roots {
    std::array<QueuePtr, 7> globals;
    QueuePtr main;
};

const char* priorityName(Priority p) {
    switch (p) {
        case Priority::UserInteractive: return "user-interactive";
        case Priority::UserInitiated: return "user-initiated";
        case Priority::High: return "high";
        case Priority::Default: return "default";
        case Priority::Utility: return "utility";
        case Priority::Low: return "low";
        case Priority::Background: return "background";
    }
    return "default";
}

Roots& roots() {
    static Roots* r = [] {
        auto* out = new Roots;
        for (size_t i = 0; i < out->globals.size(); ++i) {
            auto impl = std::make_unique<Queue::Impl>();
            impl->label = std::string("kestros.global.") + priorityName(Priority(i));
            impl->kind = QueueKind::Concurrent;
            impl->root = Queue::Impl::Root::Pool;
            impl->priority = Priority(i);
            out->globals[i] = std::make_shared<QueueObject>(std::move(impl));
        }
        auto impl = std::make_unique<Queue::Impl>();
        impl->label = "kestros.main";
        impl->kind = QueueKind::Serial;
        impl->root = Queue::Impl::Root::Main;
        out->main = std::make_shared<QueueObject>(std::move(impl));
        return out;
    }();
    return *r;
}

}  // namespace

namespace detail {

// Workers are detached and wait for work for the life of the process.
struct PrivatePool : std::enable_shared_from_this<PrivatePool> {
    std::string name;
    size_t maxThreads = 1;
    int priority = 0;
    std::function<void()> onStart;
    std::mutex m;
    std::condition_variable cv;
    std::deque<Block> work;
    size_t threads = 0;
    size_t idle = 0;

    void submit(Block b) {
        bool spawn = false;
        {
            std::lock_guard l(m);
            work.push_back(std::move(b));
            // An idle worker that was woken but has not taken its block yet still counts as idle:
            // each queued block needs a worker of its own, or a block that waits for a later one
            // (a sync onto another queue of this pool) waits forever.
            if (idle > 0) cv.notify_one();
            if (work.size() > idle && threads < maxThreads) {
                ++threads;
                spawn = true;
            }
        }
        if (spawn) {
            std::thread([self = shared_from_this()] { self->run(); }).detach();
        }
    }

    void run() {
        pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
        if (onStart) {
            onStart();
        } else {
            Thread::setCurrentRoundRobin(priority, name);
        }
        for (;;) {
            Block b;
            {
                std::unique_lock l(m);
                ++idle;
                cv.wait(l, [&] { return !work.empty(); });
                --idle;
                b = std::move(work.front());
                work.pop_front();
            }
            b();
        }
    }
};

}  // namespace detail

// ---- Impl -----------------------------------------------------------------------------------

void Queue::Impl::forward(Block task) {
    switch (root) {
        case Root::Pool: {
            if (privatePool && !detail::manualMode()) {
                QueuePtr keep = shared();
                privatePool->submit([keep, task = std::move(task)] {
                    detail::StackFrames f(&Impl::of(*keep));
                    task();
                });
                return;
            }
            Impl* self = this;  // roots are never destroyed
            detail::submitPool(priority, [self, task = std::move(task)] {
                detail::StackFrames f(self);
                task();
            });
            return;
        }
        case Root::Main:
            detail::submitMain(std::move(task));
            return;
        case Root::None: {
            QueuePtr t;
            {
                std::lock_guard l(m);
                t = target;
            }
            Impl::of(*t).push(Item{std::move(task), false, true});
            return;
        }
    }
}

void Queue::Impl::forwardAll(std::vector<Block>& tasks) {
    if (tasks.size() > 1 && root == Root::None) {
        QueuePtr t;
        {
            std::lock_guard l(m);
            t = target;
        }
        Impl& r = Impl::of(*t);
        // Blocks a concurrent queue lets go together reach the global pool together.
        if (r.root == Root::Pool && !r.privatePool) {
            Impl* rootQueue = &r;  // roots are never destroyed
            for (auto& task : tasks) {
                task = [rootQueue, task = std::move(task)] {
                    detail::StackFrames f(rootQueue);
                    task();
                };
            }
            detail::submitPool(r.priority, tasks);
            return;
        }
    }
    for (auto& b : tasks) forward(std::move(b));
    tasks.clear();
}

void Queue::Impl::push(Item it) {
    if (root == Root::Pool) {
        // Global queues run every block as soon as a worker is free; barriers do not apply.
        if (it.internal) {
            forward(std::move(it.fn));
        } else {
            forward([fn = std::move(it.fn), group = std::move(it.group)]() mutable {
                detail::countBlock();
                fn();
                group.release();
            });
        }
        return;
    }
    if (kind == QueueKind::Serial) {
        bool schedule = false;
        detail::HandOver handOver;
        {
            std::unique_lock l(m, std::defer_lock);
            detail::spinLock(l);
            items.push_back(std::move(it));
            if (!scheduled && suspendCount == 0) {
                scheduled = true;
                schedule = true;
                handOver.mark();
            }
        }
        // When this queue is already draining, the worker reaches the new block without any wake-up.
        if (schedule) {
            handOver.gap();
            scheduleDrain();
        }
        return;
    }
    std::vector<Block> out;
    detail::HandOver handOver;
    {
        std::lock_guard l(m);
        items.push_back(std::move(it));
        pumpLocked(out);
        if (!out.empty()) handOver.mark();
    }
    handOver.gap();
    forwardAll(out);
}

void Queue::Impl::scheduleDrain() {
    QueuePtr keep = shared();
    forward([keep] { Impl::of(*keep).drainSerial(); });
}

void Queue::Impl::drainSerial() {
    detail::StackFrames frame(this);
    // Each lock round takes the blocks waiting, up to a batch (a short queue by trading rings): the
    // producer then meets the drain on the lock once per round instead of once per block. Only one
    // drain of a
    // serial queue runs at a time, and one that lost its context to an inline sync holds no
    // blocks, so the spare ring can live with the queue.
    detail::Ring<Item>& batch = drainSpare;
    // Members of one group run in a row leave it together after the batch: one step on the
    // group's count (a line the producing thread writes for every member it queues) per batch
    // instead of per block. A block of another group, or of none, runs only after they left,
    // so it may wait for their group.
    Group::State* leaving = nullptr;
    long leavers = 0;
    auto leave = [&] {
        if (leavers) leaving->leave(leavers);
        leaving = nullptr;
        leavers = 0;
    };
    for (int ran = 0;;) {
        {
            std::unique_lock l(m, std::defer_lock);
            detail::spinLock(l);
            // The main queue has no target.
            const bool ownsWorker = root == Root::None && Impl::of(*target).root == Root::Pool;
            // A queue run dry goes idle at once (no waiting for a next block that may not come):
            // the next block starts a drain of its own, or runs on the thread that brings it.
            if (items.empty() || suspendCount > 0) {
                scheduled = false;
                return;
            }
            if (ran >= kDrainBudget) {
                // Yield only when other work waits for a worker (on a queue context, always: the
                // target's other queues are behind us and no wake-up is involved).
                if (!ownsWorker || detail::manualMode() || detail::poolSaturated()) {
                    // Stays scheduled: the next drain is on its way.
                    detail::HandOver handOver;
                    handOver.mark();
                    l.unlock();
                    handOver.gap();
                    scheduleDrain();
                    return;
                }
                ran = 0;
            }
            if (items.size() <= kDrainBatch) {
                batch.swap(items);
            } else {
                // A backlog stays in the producer's ring, which keeps its grown storage; trading
                // it for the spare would make the producer grow a ring again.
                for (size_t k = 0; k < kDrainBatch; ++k) {
                    batch.push_back(std::move(items.front()));
                    items.pop_front();
                }
            }
        }
        for (bool first = true; !batch.empty(); first = false, ++ran) {
            if (!first && suspendedHint.load(std::memory_order_acquire)) {
                // Suspended meanwhile: what was not started yet waits in the queue again.
                putBack(batch);
                break;
            }
            if (ran >= kDrainBudget) {
                if (yieldDue()) {
                    leave();
                    detail::HandOver handOver;
                    putBack(batch, &handOver);
                    handOver.gap();
                    scheduleDrain();
                    return;
                }
                ran = 0;
            }
            Item it = std::move(batch.front());  // released (captures and all) right after it ran
            batch.pop_front();
            Group::State* group = it.group.take();
            if (group != leaving) leave();
            try {
                if (!it.internal) detail::countBlock();
                it.fn();
            } catch (...) {
                // A failed assertion under the test policy: keep the queue usable for what follows.
                it = Item();
                if (group) group->leave();
                leave();
                putBack(batch);
                releaseSerial();
                throw;
            }
            if (group) {
                leaving = group;
                ++leavers;
            }
        }
        leave();
    }
}

bool Queue::Impl::yieldDue() const {
    const bool ownsWorker = root == Root::None && Impl::of(*target).root == Root::Pool;
    return !ownsWorker || detail::manualMode() || detail::poolSaturated();
}

void Queue::Impl::putBack(detail::Ring<Item>& rest, detail::HandOver* handOver) {
    if (rest.empty()) {
        if (handOver) {
            std::lock_guard l(m);
            handOver->mark();
        }
        return;
    }
    std::lock_guard l(m);
    if (handOver) handOver->mark();
    // What was taken goes back in front of what arrived since.
    while (!items.empty()) {
        rest.push_back(std::move(items.front()));
        items.pop_front();
    }
    items.swap(rest);
}

void Queue::Impl::releaseSerial() {
    bool again = false;
    detail::HandOver handOver;
    {
        std::lock_guard l(m);
        if (!items.empty() && suspendCount == 0) {
            again = true;  // stays scheduled
            handOver.mark();
        } else {
            scheduled = false;
        }
    }
    if (again) {
        handOver.gap();
        scheduleDrain();
    }
}

void Queue::Impl::pumpLocked(std::vector<Block>& out) {
    while (!items.empty() && suspendCount == 0 && !barrierRunning) {
        Item& front = items.front();
        bool barrier = front.barrier;
        if (barrier) {
            if (running > 0) break;
            barrierRunning = true;
        }
        ++running;
        QueuePtr keep = shared();
        out.push_back([keep, fn = std::move(front.fn), barrier, internal = front.internal,
                       group = std::move(front.group)]() mutable {
            Impl& q = Impl::of(*keep);
            {
                detail::StackFrames f(&q);
                try {
                    if (!internal) detail::countBlock();
                    fn();
                } catch (...) {
                    group.release();
                    q.finishConcurrent(barrier);
                    throw;
                }
            }
            group.release();
            q.finishConcurrent(barrier);
        });
        items.pop_front();
        if (barrier) break;
    }
}

void Queue::Impl::finishConcurrent(bool barrier) {
    std::vector<Block> out;
    detail::HandOver handOver;
    {
        std::lock_guard l(m);
        --running;
        if (barrier) barrierRunning = false;
        pumpLocked(out);
        if (!out.empty()) handOver.mark();
    }
    handOver.gap();
    forwardAll(out);
}

namespace {

struct Held {
    Queue::Impl* q = nullptr;
    bool exclusive = false;
};

// The queues a block's run holds or runs under: a chain of a few queues up to a root, kept
// without an allocation for each run (longer ones spill to the heap).
template <typename T>
class ShortList {
public:
    ShortList() = default;
    // A moved-from list is empty, as a moved-from vector: nothing is let go twice.
    ShortList(ShortList&& o) noexcept { *this = std::move(o); }
    ShortList& operator=(ShortList&& o) noexcept {
        std::copy(o.inline_, o.inline_ + kInline, inline_);
        n_ = std::exchange(o.n_, 0);
        spill_ = std::move(o.spill_);
        o.spill_.clear();
        return *this;
    }
    void push_back(T v) {
        if (n_ < kInline) {
            inline_[n_] = v;
        } else {
            if (n_ == kInline) spill_.assign(inline_, inline_ + kInline);
            spill_.push_back(v);
        }
        ++n_;
    }
    T* begin() { return n_ <= kInline ? inline_ : spill_.data(); }
    T* end() { return begin() + n_; }
    void clear() {
        n_ = 0;
        spill_.clear();
    }

private:
    static constexpr size_t kInline = 6;
    T inline_[kInline]{};
    size_t n_ = 0;
    std::vector<T> spill_;
};
using HeldList = ShortList<Held>;

void release(HeldList& held) {
    // Bottom-up: work that arrived on a lower queue lands on the (still held) upper one first.
    for (auto& h : held) {
        if (h.q->kind == QueueKind::Serial) {
            h.q->releaseSerial();
        } else {
            h.q->finishConcurrent(h.exclusive);
        }
    }
    held.clear();
}

// Takes the contexts of q's chain for running a block inline. Stops at a root, or at a queue the
// caller already runs on (its context is the caller's).
bool tryAcquire(Queue::Impl* q, bool barrier, HeldList& held, bool& heldByCaller) {
    bool first = true;
    const auto& running = detail::runningStack();
    for (Queue::Impl* c = q; c;) {
        if (c->root == Queue::Impl::Root::Pool) return true;
        if (!first && detail::isRunningOn(running, c)) {
            heldByCaller = true;
            return true;
        }
        if (c->root == Queue::Impl::Root::Main && !mainqueue::isMainThread()) return false;
        QueuePtr next;
        {
            std::lock_guard l(c->m);
            if (c->suspendCount > 0 || !c->items.empty()) return false;
            bool exclusive = c->kind == QueueKind::Serial || (first && barrier);
            if (c->kind == QueueKind::Serial) {
                if (c->scheduled) return false;
                c->scheduled = true;
            } else {
                if (c->barrierRunning || (exclusive && c->running > 0)) return false;
                ++c->running;
                if (exclusive) c->barrierRunning = true;
            }
            held.push_back({c, exclusive});
            next = c->target;
        }
        if (c->root != Queue::Impl::Root::None) return true;
        c = next ? &Queue::Impl::of(*next) : nullptr;
        first = false;
    }
    return true;
}

// Pushes frames for q's chain, outermost first, so that isCurrent() holds along the chain.
void pushChain(detail::StackFrames& frames, Queue::Impl* q) {
    ShortList<Queue::Impl*> chain;
    for (Queue::Impl* c = q; c;) {
        if (c != q && detail::isRunningOn(frames.stack(), c)) break;
        chain.push_back(c);
        QueuePtr next;
        {
            std::lock_guard l(c->m);
            next = c->target;
        }
        c = next ? &Queue::Impl::of(*next) : nullptr;
    }
    for (auto* it = chain.end(); it != chain.begin();) frames.push(*--it);
}

// Whether q's blocks end up on the main queue, which only the main thread runs.
bool rootsAtMain(Queue::Impl* q) {
    for (Queue::Impl* c = q; c;) {
        if (c->root != Queue::Impl::Root::None) return c->root == Queue::Impl::Root::Main;
        QueuePtr next;
        {
            std::lock_guard l(c->m);
            next = c->target;
        }
        c = next ? &Queue::Impl::of(*next) : nullptr;
    }
    return false;
}

bool chainRunsOnCaller(Queue::Impl* q) {
    for (Queue::Impl* c = q; c;) {
        // A global queue runs other blocks beside the caller's: a serial queue that targets it
        // (as every queue does by default) is not held up by the caller.
        if (c->root == Queue::Impl::Root::Pool) return false;
        if (detail::isRunning(c)) return true;
        QueuePtr next;
        {
            std::lock_guard l(c->m);
            next = c->target;
        }
        c = next ? &Queue::Impl::of(*next) : nullptr;
    }
    return false;
}

}  // namespace

void Queue::Impl::sync(const Block& b, bool barrier) {
    bool exclusive = root != Root::Pool && (kind == QueueKind::Serial || barrier);
    if (exclusive && detail::isRunning(this)) {
        kestros::assertionFailure("sync onto the serial queue the caller runs on (deadlock)", __FILE__,
                                  __LINE__);
    }
    if (detail::manualMode()) {
        syncManual(b);
        return;
    }
    HeldList held;
    bool heldByCaller = false;
    // Off the main thread a main-rooted chain can never be taken inline; trying would only hold
    // its queues for a moment and make a concurrent sync from the main thread miss them.
    const bool onMain = rootsAtMain(this);
    const bool onMainThread = mainqueue::isMainThread();
    if ((!onMain || onMainThread) && tryAcquire(this, barrier, held, heldByCaller)) {
        detail::StackFrames frames;
        pushChain(frames, this);
        try {
            detail::countBlock();
            b();
        } catch (...) {
            release(held);
            throw;
        }
        release(held);
        return;
    }
    release(held);
    if (chainRunsOnCaller(this)) {
        kestros::assertionFailure("sync onto a busy queue whose target the caller runs on (deadlock)",
                                  __FILE__, __LINE__);
    }
    if (onMain && onMainThread) {
        // Busy or suspended: its work waits for this very thread to come back to its run loop.
        kestros::assertionFailure("sync onto the busy main queue from the main thread (deadlock)", __FILE__,
                                  __LINE__);
    }
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    std::exception_ptr failed;
    push(Item{[&] {
                  // A failure belongs to the caller, as when the block runs inline; without this
                  // the caller would wait forever and the worker would die of it.
                  try {
                      b();
                  } catch (...) {
                      failed = std::current_exception();
                  }
                  std::lock_guard l(mu);
                  done = true;
                  cv.notify_all();
              },
              barrier, false});
    std::unique_lock l(mu);
    detail::waitUntil(l, cv, detail::kNoDeadline, [&] { return done; });
    if (failed) std::rethrow_exception(failed);
}

// Under the manual scheduler sync runs on the calling thread: first the blocks of this queue that
// were pending when sync was called (in order), then b. Other queues' work does not run.
void Queue::Impl::syncManual(const Block& b) {
    for (Impl* c = this; c;) {
        QueuePtr next;
        {
            std::lock_guard l(c->m);
            if (c->suspendCount > 0) {
                kestros::assertionFailure("sync onto a suspended queue under the manual scheduler",
                                          __FILE__, __LINE__);
            }
            next = c->target;
        }
        c = next ? &Impl::of(*next) : nullptr;
    }
    size_t pending;
    {
        std::lock_guard l(m);
        pending = root == Root::Pool ? 0 : items.size();
    }
    detail::StackFrames frames;
    pushChain(frames, this);
    for (size_t i = 0; i < pending; ++i) {
        Item it;
        {
            std::lock_guard l(m);
            if (items.empty()) break;
            it = std::move(items.front());
            items.pop_front();
        }
        if (!it.internal) detail::countBlock();
        it.fn();
    }
    detail::countBlock();
    b();
}

void Queue::Impl::dropItemsForTests() {
    detail::StackFrames frame(this);
    detail::Ring<Item> drop;  // destroyed after the unlock, as if run here
    std::lock_guard l(m);
    drop.swap(items);
}

void Queue::Impl::resetForTests() {
    // Dropped blocks may own what they were to release here (an object's deletion queued by its
    // last owner): their captures die as if the block had run on this queue, after the unlock.
    detail::StackFrames frame(this);
    detail::Ring<Item> drop;
    std::unordered_map<const void*, std::shared_ptr<void>> dropSpecific;
    {
        std::lock_guard l(m);
        drop.swap(items);
        dropSpecific.swap(specific);
        suspendCount = 0;
        suspendedHint.store(false, std::memory_order_release);
        scheduled = false;
        running = 0;
        barrierRunning = false;
    }
}

// ---- Queue ----------------------------------------------------------------------------------

Queue::Queue(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) { impl_->self = this; }

Queue::~Queue() {
    Block fin;
    QueuePtr t;
    {
        std::lock_guard l(impl_->m);
        fin = std::move(impl_->finalizer);
        t = impl_->target;
    }
    if (fin) (t ? t : global())->async(std::move(fin));
}

QueuePtr Queue::createSerial(std::string label, QueuePtr target) {
    return make(std::move(label), QueueKind::Serial, std::move(target));
}

QueuePtr Queue::createConcurrent(std::string label, QueuePtr target) {
    return make(std::move(label), QueueKind::Concurrent, std::move(target));
}


QueuePtr Queue::createThreadPool(std::string label, size_t maxThreads, int roundRobinPriority) {
    auto impl = std::make_unique<Queue::Impl>();
    impl->label = label;
    impl->kind = QueueKind::Concurrent;
    impl->root = Queue::Impl::Root::Pool;
    impl->priority = Priority::Default;
    // Its workers hold the pool: they never end.
    auto pool = std::make_shared<detail::PrivatePool>();
    pool->name = std::move(label);
    pool->maxThreads = std::max<size_t>(1, maxThreads);
    pool->priority = roundRobinPriority;
    impl->privatePool = std::move(pool);
    QueuePtr q = std::make_shared<QueueObject>(std::move(impl));
    return q;
}

QueuePtr Queue::createThreadPool(std::string label, size_t maxThreads, std::function<void()> onWorkerStart) {
    QueuePtr q = createThreadPool(std::move(label), maxThreads, 0);
    Impl::of(*q).privatePool->onStart = std::move(onWorkerStart);
    return q;
}

QueuePtr Queue::main() { return roots().main; }

QueuePtr Queue::global(Priority p) {
    size_t i = size_t(p);
    if (i >= roots().globals.size()) i = size_t(Priority::Default);
    return roots().globals[i];
}

QueuePtr Queue::current() {
    auto& s = detail::runningStack();
    if (s.empty()) return nullptr;
    return s.back()->shared();
}

const std::string& Queue::label() const { return impl_->label; }
QueueKind Queue::kind() const { return impl_->kind; }

void Queue::async(Block b) {
    if (!b) return;
    impl_->push(Item{std::move(b), false, false});
}

void Queue::sync(const Block& b) {
    if (!b) return;
    impl_->sync(b, false);
}

void Queue::asyncBarrier(Block b) {
    if (!b) return;
    impl_->push(Item{std::move(b), true, false});
}

void Queue::syncBarrier(const Block& b) {
    if (!b) return;
    impl_->sync(b, true);
}

void Queue::after(Duration delay, Block b) {
    if (!b) return;
    if (delay <= Duration::zero()) {
        async(std::move(b));
        return;
    }
    QueuePtr keep = shared_from_this();
    detail::addTimer(detail::deadlineAfter(delay), 0,
                     [keep, b = std::move(b)]() mutable { keep->async(std::move(b)); });
}

void Queue::suspend() {
    if (impl_->root == Impl::Root::Pool) return;  // global queues cannot be suspended
    std::lock_guard l(impl_->m);
    ++impl_->suspendCount;
    impl_->suspendedHint.store(true, std::memory_order_release);
}

void Queue::resume() {
    if (impl_->root == Impl::Root::Pool) return;
    bool schedule = false;
    std::vector<Block> out;
    detail::HandOver handOver;
    {
        std::lock_guard l(impl_->m);
        if (impl_->suspendCount == 0) {
            // Unbalanced resume: a programming error.
            kestros::assertionFailure("resume of a queue that is not suspended", __FILE__, __LINE__);
        }
        if (--impl_->suspendCount > 0) return;
        impl_->suspendedHint.store(false, std::memory_order_release);
        if (impl_->kind == QueueKind::Serial) {
            if (!impl_->scheduled && !impl_->items.empty()) {
                impl_->scheduled = true;
                schedule = true;
                handOver.mark();
            }
        } else {
            impl_->pumpLocked(out);
            if (!out.empty()) handOver.mark();
        }
    }
    handOver.gap();
    if (schedule) impl_->scheduleDrain();
    impl_->forwardAll(out);
}

bool Queue::isSuspended() const {
    std::lock_guard l(impl_->m);
    return impl_->suspendCount > 0;
}

void Queue::setTarget(QueuePtr target) {
    if (impl_->root != Impl::Root::None) return;  // roots have no target
    if (!target) target = global();
    for (Queue* c = target.get(); c;) {
        if (c == this) kestros::assertionFailure("target queue cycle", __FILE__, __LINE__);
        QueuePtr next = c->target();
        c = next.get();
    }
    std::lock_guard l(impl_->m);
    impl_->target = std::move(target);
}

QueuePtr Queue::target() const {
    std::lock_guard l(impl_->m);
    return impl_->target;
}

void Queue::setSpecific(const void* key, std::shared_ptr<void> value) {
    std::shared_ptr<void> old;
    std::lock_guard l(impl_->m);
    auto it = impl_->specific.find(key);
    if (it != impl_->specific.end()) {
        old = std::move(it->second);  // released after the lock
        if (value) {
            it->second = std::move(value);
        } else {
            impl_->specific.erase(it);
        }
    } else if (value) {
        impl_->specific.emplace(key, std::move(value));
    }
}

std::shared_ptr<void> Queue::getSpecific(const void* key) const {
    std::lock_guard l(impl_->m);
    auto it = impl_->specific.find(key);
    return it == impl_->specific.end() ? nullptr : it->second;
}

std::shared_ptr<void> Queue::getSpecificCurrent(const void* key) {
    QueuePtr q = current();
    while (q) {
        if (auto v = q->getSpecific(key)) return v;
        q = q->target();
    }
    return nullptr;
}

bool Queue::isCurrent() const { return detail::isRunning(impl_.get()); }

void Queue::assertCurrent(const char* file, int line) const {
    if (!isCurrent()) {
        std::string cond = "queue \"" + impl_->label + "\" is current";
        kestros::assertionFailure(cond.c_str(), file, line);
    }
}

void Queue::setFinalizer(Block b) {
    std::lock_guard l(impl_->m);
    impl_->finalizer = std::move(b);
}

struct Queue::Claim::State {
    QueuePtr queue;
    Block block;
    HeldList held;
};

namespace {
// The states of claims this thread ran, kept for its next ones: a reader of messages takes one
// or two (one inside the other) for each message it reads.
thread_local std::unique_ptr<Queue::Claim::State> tSpareClaims[2];

std::unique_ptr<Queue::Claim::State> claimState(QueuePtr queue, Block block, HeldList& held) {
    for (auto& spare : tSpareClaims) {
        if (!spare) continue;
        std::unique_ptr<Queue::Claim::State> s = std::move(spare);
        s->queue = std::move(queue);
        s->block = std::move(block);
        s->held = std::move(held);
        return s;
    }
    return std::make_unique<Queue::Claim::State>(Queue::Claim::State{std::move(queue), std::move(block), std::move(held)});
}

// A state that ran, emptied: kept when there is room.
void keepClaimState(std::unique_ptr<Queue::Claim::State> s) {
    s->queue.reset();
    for (auto& spare : tSpareClaims) {
        if (spare) continue;
        spare = std::move(s);
        return;
    }
}
}  // namespace

Queue::Claim::Claim() = default;
Queue::Claim::Claim(Claim&&) noexcept = default;

Queue::Claim& Queue::Claim::operator=(Claim&& other) noexcept {
    if (this != &other) {
        Claim dropped(std::move(*this));
        s_ = std::move(other.s_);
    }
    return *this;
}

Queue::Claim::~Claim() {
    if (!s_) return;
    // Not run: the block takes its place in front of what queued behind it.
    Impl& q = Impl::of(*s_->queue);
    if (q.root == Impl::Root::Pool) {
        q.push(Item{std::move(s_->block), false, false});
        return;
    }
    {
        std::lock_guard l(q.m);
        q.items.push_front(Item{std::move(s_->block), false, false});
    }
    release(s_->held);
}

void Queue::Claim::run() {
    if (!s_) return;
    std::unique_ptr<State> s = std::move(s_);
    Impl& q = Impl::of(*s->queue);
    {
        detail::StackFrames frames;
        pushChain(frames, &q);
        try {
            detail::countBlock();
            s->block();
        } catch (...) {
            release(s->held);
            throw;
        }
    }
    // The block's captures go before the queue does, as after a queued block.
    s->block = nullptr;
    release(s->held);
    keepClaimState(std::move(s));
}

Queue::Claim Queue::asyncOrClaim(Block b) {
    Claim claim;
    if (!b) return claim;
    Impl& q = *impl_;
    bool here = !detail::manualMode();
    // Only on a thread that holds no queue: a handler never runs inside another queue's block.
    for (auto* running : detail::runningStack())
        if (running->root != Impl::Root::Pool) here = false;
    if (here && rootsAtMain(&q) && !mainqueue::isMainThread()) here = false;
    if (here) {
        HeldList held;
        bool heldByCaller = false;
        if (tryAcquire(&q, false, held, heldByCaller) && !heldByCaller) {
            claim.s_ = claimState(shared_from_this(), std::move(b), held);
            return claim;
        }
        release(held);
    }
    impl_->push(Item{std::move(b), false, false});
    return claim;
}

void Once::operator()(const Block& b) { std::call_once(flag_, b); }

namespace detail {
void resetRootQueues() {
    for (auto& g : roots().globals) Queue::Impl::of(*g).resetForTests();
    Queue::Impl::of(*roots().main).resetForTests();
    std::vector<QueuePtr> alive;
    {
        auto& live = liveQueues();
        std::lock_guard l(live.m);
        std::erase_if(live.queues, [](const std::weak_ptr<Queue>& w) { return w.expired(); });
        for (auto& w : live.queues)
            if (auto q = w.lock()) alive.push_back(std::move(q));
    }
    // Pending blocks go first, while every queue keeps its suspension: what their captures
    // release (an owner that resumes the connection it held suspended) stays balanced.
    for (int round = 0; round < 4; ++round)
        for (auto& q : alive) Queue::Impl::of(*q).dropItemsForTests();
    for (auto& q : alive) Queue::Impl::of(*q).resetForTests();
}
}  // namespace detail

}  // namespace kestros::dispatch
