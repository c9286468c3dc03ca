/*
 * Runs a thread's callbacks by repeating one pass: queued blocks, the main queue where it is
 * served, timers, signalled sources, then a poll on descriptors. Other threads change the item
 * lists under the Impl mutex and write to an eventfd to interrupt the poll. Each step copies what
 * it needs under that mutex and runs callbacks after releasing it, so callbacks may add, remove or
 * run the loop again. Because the lists can change meanwhile, validity is checked again just
 * before each source, port or timer is performed.
 */
#include "kestros/runloop/RunLoop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <set>

#include "kestros/base/Singleton.h"
#include "kestros/dispatch/MainQueue.h"
#include "kestros/dispatch/Scheduler.h"
#include "kestros/runloop/PortSource.h"
#include "kestros/runloop/Source.h"
#include "kestros/runloop/Timer.h"

namespace kestros::runloop {

namespace {

// Stands both for a run without a deadline and for a mode without timers, so a plain std::min
// picks whichever limit exists.
constexpr int64_t kNever = INT64_MAX;
// A real wait is cut into slices of at most this much so that the arithmetic stays small.
constexpr int64_t kMaxWaitNs = int64_t(3600) * 1'000'000'000;

int64_t nowNs() { return time::monotonicNanoseconds(); }

// Clamps to kNever instead of overflowing: kNever - 5 plus 10 gives kNever. A zero or negative b
// returns a, so a negative time-out sets the deadline to the start of the run.
int64_t addSaturating(int64_t a, int64_t b) {
    if (b <= 0) return a;
    return a > kNever - b ? kNever : a + b;
}

// This can call the user's equality callback while the loop's mutex is held, so that callback must
// not call back into the loop.
bool samePort(const PortSourcePtr& a, const PortSourcePtr& b) { return a == b || a->equals(*b); }

}  // namespace

const char* toString(RunResult r) {
    switch (r) {
        case RunResult::Finished: return "Finished";
        case RunResult::Stopped: return "Stopped";
        case RunResult::TimedOut: return "TimedOut";
        case RunResult::HandledSource: return "HandledSource";
    }
    return "?";
}

void PerformHandle::cancel() {
    if (auto t = timer_.lock()) t->invalidate();
}

bool PerformHandle::isPending() const {
    auto t = timer_.lock();
    return t && t->isValid();
}

// The loop's shared state, with the list operations that work on it. Except for the atomics and
// the values fixed at construction, callers hold the mutex around every use.
struct RunLoop::Impl {
    struct Items {
        std::vector<SourcePtr> sources;
        std::vector<PortSourcePtr> ports;
        std::vector<TimerPtr> timers;
        bool empty() const { return sources.empty() && ports.empty() && timers.empty(); }
    };
    struct PendingBlock {
        std::vector<std::string> modes;
        bool common = false;
        Block block;
    };

    // The second argument only selects the overload by its type and is not read, so forget() can
    // pass a null pointer.
    static std::vector<SourcePtr>& list(Items& i, const SourcePtr&) { return i.sources; }
    static std::vector<PortSourcePtr>& list(Items& i, const PortSourcePtr&) { return i.ports; }
    static std::vector<TimerPtr>& list(Items& i, const TimerPtr&) { return i.timers; }
    static bool same(const SourcePtr& a, const SourcePtr& b) { return a == b; }
    static bool same(const PortSourcePtr& a, const PortSourcePtr& b) { return samePort(a, b); }
    static bool same(const TimerPtr& a, const TimerPtr& b) { return a == b; }

    template <class P>
    static bool insert(std::vector<P>& v, const P& item) {
        for (auto& e : v)
            if (same(e, item)) return false;
        v.push_back(item);
        return true;
    }
    template <class P>
    static bool erase(std::vector<P>& v, const P& item) {
        auto n = std::erase_if(v, [&](const P& e) { return same(e, item); });
        return n > 0;
    }
    // Compares addresses, not equality: an invalidated port must not take out a different port
    // that merely compares equal to it.
    template <class T>
    static bool eraseExact(std::vector<std::shared_ptr<T>>& v, const T* item) {
        return std::erase_if(v, [&](const std::shared_ptr<T>& e) { return e.get() == item; }) > 0;
    }

    // Adds to the concrete modes `mode` names; returns those it newly joined.
    template <class P>
    std::vector<std::string> add(const P& item, const std::string& mode) {
        // Under kCommonModes the item is also recorded in commonItems, which is what
        // addCommonMode() later copies from. Modes that already held the item are left out of the
        // result, so their schedule callbacks do not run again.
        std::vector<std::string> added;
        if (mode == kCommonModes) {
            insert(list(commonItems, item), item);
            for (auto& m : common)
                if (insert(list(modes[m], item), item)) added.push_back(m);
        } else if (insert(list(modes[mode], item), item)) {
            added.push_back(mode);
        }
        return added;
    }

    template <class P>
    std::vector<std::string> remove(const P& item, const std::string& mode) {
        // Removing from kCommonModes also takes out an item that was added to one of those modes
        // by name. Removing from a single mode leaves the commonItems entry, so a mode made common
        // later still receives it.
        std::vector<std::string> removed;
        auto from = [&](const std::string& m) {
            auto it = modes.find(m);
            if (it != modes.end() && erase(list(it->second, item), item)) removed.push_back(m);
        };
        if (mode == kCommonModes) {
            erase(list(commonItems, item), item);
            for (auto& m : common) from(m);
        } else {
            from(mode);
        }
        return removed;
    }

    template <class P>
    bool contains(const P& item, const std::string& mode) const {
        const Items* items = nullptr;
        if (mode == kCommonModes) {
            items = &commonItems;
        } else {
            auto it = modes.find(mode);
            if (it == modes.end()) return false;
            items = &it->second;
        }
        // The const_cast only reuses the mutable list() overloads; the list is just read.
        auto& v = list(const_cast<Items&>(*items), item);
        return std::any_of(v.begin(), v.end(), [&](const P& e) { return same(e, item); });
    }

    template <class T>
    std::vector<std::string> forget(const T* item) {
        std::vector<std::string> removed;
        auto& dummy = list(commonItems, std::shared_ptr<T>());
        eraseExact(dummy, item);
        for (auto& [m, items] : modes)
            if (eraseExact(list(items, std::shared_ptr<T>()), item)) removed.push_back(m);
        return removed;
    }

    bool inCommon(const std::string& mode) const { return common.count(mode) > 0; }

    bool blockMatches(const PendingBlock& b, const std::string& mode) const {
        // The common set is consulted when matching, not when queuing, so a block also runs in a
        // mode that became common after it was queued.
        if (b.common && inCommon(mode)) return true;
        return std::find(b.modes.begin(), b.modes.end(), mode) != b.modes.end();
    }

    bool hasBlocksFor(const std::string& mode) const {
        return std::any_of(blocks.begin(), blocks.end(), [&](auto& b) { return blockMatches(b, mode); });
    }

    bool servesMainQueue(const std::string& mode) const { return isMain && inCommon(mode); }

    // Under the lock.
    bool modeEmpty(const std::string& mode) const {
        // kCommonModes names a set and cannot be run itself; a run in it returns Finished at once.
        if (mode == kCommonModes) return true;
        if (servesMainQueue(mode)) return false;
        auto it = modes.find(mode);
        if (it != modes.end() && !it->second.empty()) return false;
        return !hasBlocksFor(mode);
    }

    // Not recursive, so it must be released before a callback that may use the loop.
    mutable std::mutex mutex;
    std::map<std::string, Items> modes;
    std::set<std::string> common{kDefaultMode, kTrackingMode};
    Items commonItems;
    std::deque<PendingBlock> blocks;
    // One entry per nested run, the innermost last.
    std::vector<std::string> modeStack;
    // Stays set until a run consumes it with exchange, so one stop() ends one run and an enclosing
    // run goes on.
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> waiting{false};
    int wakeFd = -1;
    bool isMain = false;
};

namespace {

// Never destroyed: queue threads hand work to the main run loop also while the process exits.
std::mutex& gMainMutex = *new std::mutex;
RunLoopPtr& gMain = *new RunLoopPtr;

void resetMain() {
    RunLoopPtr old;
    {
        std::lock_guard l(gMainMutex);
        // Moved out so that, if this was the last reference, the loop is destroyed after
        // gMainMutex is released.
        old = std::move(gMain);
    }
    if (old) dispatch::mainqueue::setWaker(nullptr);
}

}  // namespace

RunLoop::RunLoop(bool isMain) : impl_(std::make_unique<Impl>()) {
    impl_->isMain = isMain;
    // Non-blocking, so that neither a write to a full counter nor a read of an empty one can stall
    // a thread.
    impl_->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (impl_->wakeFd < 0) {
        // Without its wake-up descriptor a loop could never be woken: nothing sensible remains.
        std::perror("kestros::runloop: eventfd");
        std::abort();
    }
}

RunLoop::~RunLoop() {
    if (impl_->wakeFd >= 0) ::close(impl_->wakeFd);
}

RunLoopPtr RunLoop::make(bool isMain) { return RunLoopPtr(new RunLoop(isMain)); }

RunLoopPtr RunLoop::current() {
    if (dispatch::mainqueue::isMainThread()) return main();
    thread_local RunLoopPtr loop;
    // The thread keeps a reference until it exits, so repeated calls give the same loop.
    if (!loop) loop = make(false);
    return loop;
}

RunLoopPtr RunLoop::main() {
    static std::once_flag once;
    std::call_once(once, [] { registerSingletonReset(resetMain); });
    RunLoopPtr loop;
    {
        std::lock_guard l(gMainMutex);
        // Only the call that creates the loop goes on to install the waker, and does so with
        // gMainMutex released.
        if (gMain) return gMain;
        gMain = make(true);
        loop = gMain;
    }
    // Weak, so that the installed waker does not keep the loop alive after a reset.
    std::weak_ptr<RunLoop> weak = loop;
    dispatch::mainqueue::setWaker([weak] {
        if (auto l = weak.lock()) l->wakeUp();
    });
    return loop;
}

bool RunLoop::isMain() const { return impl_->isMain; }

void RunLoop::wakeUp() {
    // The eventfd keeps its count until read, so a wake-up sent just before the loop polls makes
    // that poll return at once instead of being lost.
    uint64_t one = 1;
    // A full counter already means "awake"; nothing else can fail on an eventfd we own.
    [[maybe_unused]] auto n = ::write(impl_->wakeFd, &one, sizeof one);
}

void RunLoop::stop() {
    // The flag goes first: a loop woken before it was set could find nothing to do and wait again.
    impl_->stopRequested.store(true);
    wakeUp();
}

bool RunLoop::isWaiting() const { return impl_->waiting.load(); }

std::string RunLoop::currentMode() const {
    std::lock_guard l(impl_->mutex);
    return impl_->modeStack.empty() ? std::string() : impl_->modeStack.back();
}

// --- items ---------------------------------------------------------------------------------

void RunLoop::addSource(const SourcePtr& source, const std::string& mode) {
    if (!source || !source->isValid()) return;
    std::vector<std::string> added;
    {
        std::lock_guard l(impl_->mutex);
        added = impl_->add(source, mode);
    }
    // Called after the loop's mutex is released, so the source's own mutex and this one are not
    // held together. The schedule callbacks below may use the loop for the same reason.
    source->attached(shared_from_this());
    if (source->callbacks_.schedule)
        for (auto& m : added) source->callbacks_.schedule(*this, m);
    wakeUp();
}

void RunLoop::removeSource(const SourcePtr& source, const std::string& mode) {
    if (!source) return;
    std::vector<std::string> removed;
    {
        std::lock_guard l(impl_->mutex);
        removed = impl_->remove(source, mode);
    }
    // Runs once for each mode the source really left; removing a source that was not there calls
    // nothing.
    if (source->callbacks_.cancel)
        for (auto& m : removed) source->callbacks_.cancel(*this, m);
}

bool RunLoop::containsSource(const SourcePtr& source, const std::string& mode) const {
    if (!source) return false;
    std::lock_guard l(impl_->mutex);
    return impl_->contains(source, mode);
}

void RunLoop::addSource(const PortSourcePtr& source, const std::string& mode) {
    if (!source || !source->isValid()) return;
    {
        std::lock_guard l(impl_->mutex);
        impl_->add(source, mode);
    }
    source->attached(shared_from_this());
    wakeUp();  // the set of watched descriptors changed
}

void RunLoop::removeSource(const PortSourcePtr& source, const std::string& mode) {
    if (!source) return;
    {
        std::lock_guard l(impl_->mutex);
        impl_->remove(source, mode);
    }
    // A poll in progress still watches the old descriptor; waking makes the loop build a new set.
    wakeUp();
}

bool RunLoop::containsSource(const PortSourcePtr& source, const std::string& mode) const {
    if (!source) return false;
    std::lock_guard l(impl_->mutex);
    return impl_->contains(source, mode);
}

void RunLoop::addTimer(const TimerPtr& timer, const std::string& mode) {
    if (!timer || !timer->isValid()) return;
    {
        // Claims the timer for this loop before it is listed. The claim is weak, so another loop
        // can take the timer once its owner is gone. The timer's mutex is released before the
        // loop's is taken.
        std::lock_guard tl(timer->mutex_);
        auto owner = timer->loop_.lock();
        if (owner && owner.get() != this) return;
        timer->loop_ = weak_from_this();
    }
    {
        std::lock_guard l(impl_->mutex);
        impl_->add(timer, mode);
    }
    wakeUp();  // the next wake-up time may be earlier now
}

void RunLoop::removeTimer(const TimerPtr& timer, const std::string& mode) {
    if (!timer) return;
    // The timer still belongs to this loop afterwards and can be added here again.
    std::lock_guard l(impl_->mutex);
    impl_->remove(timer, mode);
}

bool RunLoop::containsTimer(const TimerPtr& timer, const std::string& mode) const {
    if (!timer) return false;
    std::lock_guard l(impl_->mutex);
    return impl_->contains(timer, mode);
}

std::vector<std::string> RunLoop::forget(const Source* s) {
    std::lock_guard l(impl_->mutex);
    return impl_->forget(s);
}

void RunLoop::forget(const PortSource* s) {
    {
        std::lock_guard l(impl_->mutex);
        impl_->forget(s);
    }
    wakeUp();
}

void RunLoop::forget(const Timer* t) {
    std::lock_guard l(impl_->mutex);
    impl_->forget(t);
}

void RunLoop::addCommonMode(const std::string& mode) {
    if (mode == kCommonModes) return;
    std::vector<SourcePtr> scheduled;
    {
        std::lock_guard l(impl_->mutex);
        // A mode already in the set has its common items, so a repeated call changes nothing.
        if (!impl_->common.insert(mode).second) return;
        auto& items = impl_->modes[mode];
        // Sources that were added to this mode by name earlier are already scheduled there and are
        // skipped.
        for (auto& s : impl_->commonItems.sources)
            if (Impl::insert(items.sources, s)) scheduled.push_back(s);
        for (auto& p : impl_->commonItems.ports) Impl::insert(items.ports, p);
        for (auto& t : impl_->commonItems.timers) Impl::insert(items.timers, t);
    }
    for (auto& s : scheduled)
        if (s->callbacks_.schedule) s->callbacks_.schedule(*this, mode);
    wakeUp();
}

std::vector<std::string> RunLoop::commonModes() const {
    std::lock_guard l(impl_->mutex);
    return {impl_->common.begin(), impl_->common.end()};
}

// --- blocks --------------------------------------------------------------------------------

void RunLoop::performBlock(std::vector<std::string> modes, Block block) {
    if (!block) return;
    Impl::PendingBlock b;
    for (auto& m : modes) {
        if (m == kCommonModes)
            b.common = true;
        else
            b.modes.push_back(m);
    }
    b.block = std::move(block);
    {
        std::lock_guard l(impl_->mutex);
        impl_->blocks.push_back(std::move(b));
    }
    wakeUp();
}

void RunLoop::performBlock(Block block) { performBlock({kCommonModes}, std::move(block)); }

PerformHandle RunLoop::performAfterDelay(Duration delay, Block block, std::vector<std::string> modes) {
    // A one-shot timer shared by all the modes: whichever mode runs first when it is due fires it,
    // and its invalidation removes it from the others. The handle holds it weakly, so the loop's
    // lists keep it alive.
    auto timer = Timer::create(delay, Duration::zero(), [block = std::move(block)](Timer&) { block(); });
    for (auto& m : modes) addTimer(timer, m);
    return PerformHandle(timer);
}

// --- running -------------------------------------------------------------------------------

void RunLoop::run() {
    for (;;) {
        auto r = runInMode(kDefaultMode, kForever);
        if (r == RunResult::Stopped || r == RunResult::Finished) return;
    }
}

bool RunLoop::runOnce(const std::string& mode, Duration limit) {
    // True also covers Stopped and TimedOut, so it does not prove that a source ran.
    return runInMode(mode, limit, true) != RunResult::Finished;
}

RunResult RunLoop::runInMode(const std::string& mode, double seconds, bool returnAfterSourceHandled) {
    Duration timeout;
    // Written as a negation so that NaN counts as zero too. From 9.0e9 seconds up the run is
    // unlimited, because larger products would approach the int64 limit of about 9.22e18 ns. A
    // value of 0.25 becomes 250,000,000 ns.
    if (!(seconds > 0))
        timeout = Duration::zero();
    else if (seconds >= 9.0e9)
        timeout = kForever;
    else
        timeout = Duration(int64_t(seconds * 1e9));
    return runInMode(mode, timeout, returnAfterSourceHandled);
}

namespace {

// Pops the mode on every way out of a run, including an exception from a callback. It takes the
// mutex itself, so it must not be destroyed while that is held.
struct ModeScope {
    std::mutex& mutex;
    std::vector<std::string>& stack;
    ~ModeScope() {
        std::lock_guard l(mutex);
        stack.pop_back();
    }
};

}  // namespace

RunResult RunLoop::runInMode(const std::string& mode, Duration timeout, bool returnAfterSourceHandled) {
    auto self = shared_from_this();  // a callback may drop the last outside reference
    Impl& d = *impl_;
    const int64_t start = nowNs();
    // Fixed once for the whole run. With a zero time-out it equals the start, so the run makes one
    // full pass, polls without waiting and returns TimedOut.
    const int64_t deadline = timeout == kForever ? kNever : addSaturating(start, timeout.count());
    {
        std::lock_guard l(d.mutex);
        if (d.modeEmpty(mode)) return RunResult::Finished;
        d.modeStack.push_back(mode);
    }
    ModeScope scope{d.mutex, d.modeStack};
    const bool once = returnAfterSourceHandled;

    for (;;) {
        bool handled = false;

        // Blocks queued for this mode, in the order they came.
        std::vector<Block> ready;
        {
            // Matching blocks are taken out first and run unlocked. A block queued by one of them
            // waits for the next pass, where wait() sees it pending and does not sleep.
            std::lock_guard l(d.mutex);
            for (auto it = d.blocks.begin(); it != d.blocks.end();) {
                if (d.blockMatches(*it, mode)) {
                    ready.push_back(std::move(it->block));
                    it = d.blocks.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (auto& b : ready) b();

        bool servesMain;
        {
            std::lock_guard l(d.mutex);
            servesMain = d.servesMainQueue(mode);
        }
        // Draining counts as a handled source, so a run that returns after one skips its signalled
        // sources this time; they stay signalled.
        if (servesMain && dispatch::mainqueue::isMainThread() && dispatch::mainqueue::drain()) handled = true;

        fireTimers(mode);

        if (!(handled && once) && performSources(mode, once)) handled = true;

        // Checked before the handled result, so stop() wins when both apply. The exchange consumes
        // the request.
        if (d.stopRequested.exchange(false)) return RunResult::Stopped;
        if (handled && once) return RunResult::HandledSource;
        {
            std::lock_guard l(d.mutex);
            // Callbacks may have removed the last item; waiting on an empty mode could last
            // forever.
            if (d.modeEmpty(mode)) return RunResult::Finished;
        }

        // Also with the deadline passed: the ports get one look without waiting.
        if (wait(mode, deadline, once)) handled = true;
        // Read after the wait, because sleeping or advancing the manual clock may have reached the
        // deadline.
        const bool timedOut = nowNs() >= deadline;
        if (timedOut) fireTimers(mode);  // a timer due right at the deadline still fires

        if (d.stopRequested.exchange(false)) return RunResult::Stopped;
        if (handled && once) return RunResult::HandledSource;
        if (timedOut) return RunResult::TimedOut;
    }
}

bool RunLoop::performSources(const std::string& mode, bool once) {
    std::vector<SourcePtr> sources;
    {
        std::lock_guard l(impl_->mutex);
        auto it = impl_->modes.find(mode);
        if (it == impl_->modes.end()) return false;
        for (auto& s : it->second.sources)
            if (s->isSignalled()) sources.push_back(s);
    }
    // Stable, so sources of equal order keep the order they were added: orders 5, -1, 5 perform
    // the -1 first, then the two fives as listed.
    std::stable_sort(sources.begin(), sources.end(),
                     [](const SourcePtr& a, const SourcePtr& b) { return a->order() < b->order(); });
    bool handled = false;
    for (auto& s : sources) {
        // An earlier callback may have invalidated this source, or a nested run may have performed
        // it already. Clearing the flag before the callback means a signal sent during it counts
        // for the next pass.
        if (!s->isValid() || !s->signalled_.exchange(false)) continue;
        if (s->callbacks_.perform) s->callbacks_.perform();
        handled = true;
        // The sources left over keep their signal for a later pass.
        if (once) break;
    }
    return handled;
}

void RunLoop::fireTimers(const std::string& mode) {
    // One reading serves the whole call, so timers that fall due while callbacks run wait for the
    // next one.
    const int64_t now = nowNs();
    std::vector<TimerPtr> due;
    {
        std::lock_guard l(impl_->mutex);
        auto it = impl_->modes.find(mode);
        if (it == impl_->modes.end()) return;
        for (auto& t : it->second.timers)
            if (t->isValid() && t->fire_.load() <= now) due.push_back(t);
    }
    std::stable_sort(due.begin(), due.end(), [](const TimerPtr& a, const TimerPtr& b) {
        return a->fire_.load() < b->fire_.load();
    });
    for (auto& t : due) {
        // A nested run inside a timer's callback must not fire the same timer again.
        if (!t->isValid() || t->firing_ || t->fire_.load() > now) continue;
        // Taken before the callback; a different value afterwards means the fire date was set
        // meanwhile, and that date is kept, for a one-shot timer too.
        const uint64_t generation = t->generation_.load();
        const int64_t fired = t->fire_.load();
        {
            // Cleared also when the callback throws (test assertions do), or the timer stays dead.
            struct Firing {
                bool& flag;
                ~Firing() { flag = false; }
            } firing{t->firing_};
            t->firing_ = true;
            if (t->callback_) t->callback_(*t);
        }
        if (!t->isValid() || t->generation_.load() != generation) continue;
        const int64_t interval = t->interval_.load();
        if (interval <= 0) {
            t->invalidate();
            continue;
        }
        // Missed intervals are dropped: one firing, then the first interval after now.
        const int64_t after = nowNs();
        int64_t next = addSaturating(fired, interval);
        if (next <= after) {
            // Keeps the timer on its original grid. Fired at 100 with interval 10 and now at 135,
            // the count is 35 / 10 + 1 = 4 and the next date is 140. At exactly 130 it is also
            // 140, so the result lies after now.
            const int64_t periods = (after - fired) / interval + 1;
            next = periods > kNever / interval ? kNever : addSaturating(fired, periods * interval);
        }
        // Someone on another thread may have moved it meanwhile; their date wins.
        int64_t expected = fired;
        // Stores the date only if fire_ still holds the one that fired.
        t->fire_.compare_exchange_strong(expected, next);
    }
}

int64_t RunLoop::nextTimerWake(const std::string& mode) const {
    int64_t wake = kNever;
    std::lock_guard l(impl_->mutex);
    auto it = impl_->modes.find(mode);
    if (it == impl_->modes.end()) return wake;
    for (auto& t : it->second.timers)
        if (t->isValid()) wake = std::min(wake, addSaturating(t->fire_.load(), t->tolerance_.load()));
    return wake;
}

bool RunLoop::wait(const std::string& mode, int64_t deadline, bool once) {
    Impl& d = *impl_;
    std::vector<PortSourcePtr> ports;
    bool readyNow = false;
    {
        std::lock_guard l(d.mutex);
        auto it = d.modes.find(mode);
        if (it != d.modes.end()) {
            // A copy, because callbacks and other threads may change the list while this one is
            // polled and performed.
            ports = it->second.ports;
            readyNow = std::any_of(it->second.sources.begin(), it->second.sources.end(),
                                   [](const SourcePtr& s) { return s->isSignalled(); });
        }
        readyNow = readyNow || d.hasBlocksFor(mode);
        if (d.servesMainQueue(mode) && dispatch::mainqueue::isMainThread() && dispatch::mainqueue::hasPending())
            readyNow = true;
    }
    std::vector<pollfd> fds;
    fds.reserve(ports.size() + 1);
    // The wake-up descriptor takes slot 0, so fds[i] belongs to ports[i - 1] below.
    fds.push_back({d.wakeFd, POLLIN, 0});
    for (auto& p : ports) fds.push_back({p->fd(), POLLIN, 0});

    const int64_t now = nowNs();
    int64_t target = std::min(deadline, nextTimerWake(mode));
    time::ManualClock* manual = time::manualClock();
    // Under the manual clock a dispatch timer (an after() block for the main queue, say) must fire
    // before the clock jumps past it; the jump itself fires it and wakes this loop.
    if (manual && d.servesMainQueue(mode) && dispatch::mainqueue::isMainThread())
        target = std::min(target, dispatch::nextTimerDeadline());

    // A negative wait blocks without limit and zero only looks. 1.5 s becomes 1 s and 500,000,000
    // ns. When the one-hour cap ends a longer wait early, the run loop simply makes another pass.
    auto doPoll = [&](int64_t waitNs) {
        for (auto& f : fds) f.revents = 0;
        timespec ts{};
        timespec* tsp = nullptr;
        if (waitNs >= 0) {
            waitNs = std::min(waitNs, kMaxWaitNs);
            ts.tv_sec = time_t(waitNs / 1'000'000'000);
            ts.tv_nsec = long(waitNs % 1'000'000'000);
            tsp = &ts;
        }
        // isWaiting() reports only polls that may block, not quick looks.
        if (waitNs != 0) d.waiting.store(true);
        int n = ::ppoll(fds.data(), fds.size(), tsp, nullptr);
        if (waitNs != 0) d.waiting.store(false);
        return n;
    };

    int n;
    if (readyNow) {
        // Work is pending, so do not sleep, but still look at the ports; otherwise a source that
        // is signalled on every pass would starve them.
        n = doPoll(0);
    } else if (manual) {
        // Real input comes first; the clock moves only when no descriptor is ready. With now at 0,
        // a timer at 500 and a deadline at 2000, it advances by 500 and the following pass fires
        // the timer.
        n = doPoll(0);
        if (n == 0) {
            if (target != kNever) {
                if (target > now) manual->advance(Duration(target - now));
            } else {
                n = doPoll(-1);  // nothing can become due by itself: wait for a wake-up or input
            }
        }
    } else {
        n = doPoll(target == kNever ? -1 : std::max<int64_t>(0, target - now));
    }
    // Covers a time-out and a failed poll such as an interrupted one. Nothing is handled, and the
    // caller checks its deadline and goes round again.
    if (n <= 0) return false;

    if (fds[0].revents & POLLIN) {
        uint64_t count;
        // One read resets the counter however many wake-ups came. It happens before the callbacks,
        // so a wake-up they send is kept for the next poll.
        [[maybe_unused]] auto r = ::read(d.wakeFd, &count, sizeof count);
    }
    std::vector<PortSourcePtr> readable;
    for (size_t i = 1; i < fds.size(); ++i) {
        auto& p = ports[i - 1];
        if (fds[i].revents & POLLNVAL) {
            p->invalidate();  // the descriptor was closed under us; it cannot come back
        } else if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
            readable.push_back(p);
        }
    }
    std::stable_sort(readable.begin(), readable.end(),
                     [](const PortSourcePtr& a, const PortSourcePtr& b) { return a->order() < b->order(); });
    bool handled = false;
    for (auto& p : readable) {
        // A port performed earlier in this loop may have invalidated this one.
        if (!p->isValid()) continue;
        if (p->callbacks_.perform) p->callbacks_.perform(*p);
        handled = true;
        // Ports not reached lose nothing: poll() reports a descriptor again as long as its input
        // is unread.
        if (once) break;
    }
    return handled;
}

}  // namespace kestros::runloop
