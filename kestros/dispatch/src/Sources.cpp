#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <thread>
#include <unordered_map>

#include "Core.h"
#include "kestros/dispatch/Source.h"
#include "kestros/time/Clock.h"

namespace kestros::dispatch {

// ---- Source ---------------------------------------------------------------------------------

Source::Source(QueuePtr queue, Merge merge) : queue_(queue ? std::move(queue) : Queue::global()), merge_(merge) {}

Source::~Source() = default;

void Source::setHandler(Block b) {
    auto h = b ? std::make_shared<const Block>(std::move(b)) : nullptr;
    std::lock_guard l(m_);
    handler_.swap(h);
}

void Source::setCancelHandler(Block b) {
    std::lock_guard l(m_);
    cancelHandler_ = std::move(b);
}

void Source::setRegistrationHandler(Block b) {
    std::lock_guard l(m_);
    registrationHandler_ = std::move(b);
}

void Source::resume() {
    bool start = false;
    bool queueDelivery = false;
    Block registration;
    detail::HandOver handOver;
    {
        std::lock_guard l(m_);
        if (suspendCount_ == 0) kestros::assertionFailure("resume of a source that is not suspended", __FILE__, __LINE__);
        if (--suspendCount_ > 0) return;
        if (!started_) {
            started_ = true;
            start = !cancelled_.load();
            if (start) registration = std::move(registrationHandler_);
        }
        if (hasPending_ && !deliveryQueued_ && !cancelled_.load()) {
            deliveryQueued_ = true;
            queueDelivery = true;
            handOver.mark();
        }
    }
    handOver.gap();
    if (start) onStart();
    // Before any event delivery, as that is queued after it.
    if (registration) queue_->async(std::move(registration));
    if (queueDelivery) {
        auto self = shared_from_this();
        queue_->async([self] { self->deliver(); });
    }
}

void Source::suspend() {
    std::lock_guard l(m_);
    ++suspendCount_;
}

void Source::cancel() {
    Block ch;
    {
        std::lock_guard l(m_);
        if (cancelled_.load()) return;
        cancelled_.store(true, std::memory_order_release);
        ch = std::move(cancelHandler_);
        registrationHandler_ = nullptr;
        handler_ = nullptr;  // drops what the handler holds, even before the queue runs again
    }
    onCancel();
    if (ch) queue_->async(std::move(ch));
}

bool Source::isCancelled() const { return cancelled_.load(); }

uint64_t Source::data() const {
    std::lock_guard l(m_);
    return data_;
}

void Source::signalEvent(uint64_t value) {
    // The delivery is marked queued before it is: later events merge into it meanwhile.
    detail::HandOver handOver;
    {
        std::lock_guard l(m_);
        if (cancelled_.load()) return;
        switch (merge_) {
            case Merge::Add: pending_ += value; break;
            case Merge::Replace: pending_ = value; break;
            case Merge::Or: pending_ |= value; break;
        }
        hasPending_ = true;
        if (suspendCount_ > 0 || deliveryQueued_) return;
        deliveryQueued_ = true;
        handOver.mark();
    }
    handOver.gap();
    auto self = shared_from_this();
    queue_->async([self] { self->deliver(); });
}

Queue::Claim Source::signalEventHere(uint64_t value) {
    // The delivery is marked queued before it is: later events merge into it meanwhile.
    detail::HandOver handOver;
    {
        std::lock_guard l(m_);
        if (cancelled_.load()) return {};
        switch (merge_) {
            case Merge::Add: pending_ += value; break;
            case Merge::Replace: pending_ = value; break;
            case Merge::Or: pending_ |= value; break;
        }
        hasPending_ = true;
        if (suspendCount_ > 0 || deliveryQueued_) return {};
        deliveryQueued_ = true;
        handOver.mark();
    }
    handOver.gap();
    auto self = shared_from_this();
    return queue_->asyncOrClaim([self] { self->deliver(); });
}

namespace {
// The source whose handler runs on this thread, and whether that handler already watched its
// descriptor again (its own re-arm after the handler is then one system call too many).
thread_local const Source* tDelivering = nullptr;
thread_local bool tWatchedAgain = false;

struct DeliveryScope {
    explicit DeliveryScope(const Source* s) : source(tDelivering), watched(tWatchedAgain) {
        tDelivering = s;
        tWatchedAgain = false;
    }
    ~DeliveryScope() {
        tDelivering = source;
        tWatchedAgain = watched;
    }
    const Source* source;
    bool watched;
};
}  // namespace

void Source::dropPendingEvent() {
    std::lock_guard l(m_);
    pending_ = 0;
    hasPending_ = false;
}

void Source::deliver() {
    std::shared_ptr<const Block> h;
    {
        std::lock_guard l(m_);
        deliveryQueued_ = false;
        if (cancelled_.load() || suspendCount_ > 0 || !hasPending_) return;
        data_ = pending_;
        pending_ = 0;
        hasPending_ = false;
        h = handler_;
    }
    DeliveryScope scope(this);
    if (h) (*h)();
    if (!cancelled_.load()) onDelivered();
}

// ---- timers ---------------------------------------------------------------------------------

struct TimerSource::Private {};
struct TimerAggregate::Private {};

TimerSource::TimerSource(QueuePtr queue, Private) : Source(std::move(queue), Merge::Add) {}

TimerSource::~TimerSource() {
    if (timerId_) detail::cancelTimer(timerId_);
}

std::shared_ptr<TimerSource> TimerSource::create(QueuePtr queue, std::shared_ptr<TimerAggregate> aggregate) {
    auto t = std::make_shared<TimerSource>(std::move(queue), Private{});
    if (aggregate) aggregate->add(t);
    return t;
}

void TimerSource::setTimer(Duration start, Duration interval, Duration leeway) {
    rearm(start, interval, leeway, false);
}

void TimerSource::setWallTimer(Duration start, Duration leeway) { rearm(start, Duration::zero(), leeway, true); }

void TimerSource::rearm(Duration start, Duration interval, Duration leeway, bool wall) {
    if (cancelledFast()) return;
    uint64_t old;
    {
        std::lock_guard l(tm_);
        ++generation_;
        old = timerId_;
        timerId_ = 0;
        interval_ = std::max<int64_t>(interval.count(), 0);
        leeway_ = std::max<int64_t>(leeway.count(), 0);
        wall_ = wall && start != kNever;
        if (start == kNever) {
            deadline_ = INT64_MAX;
            armed_ = false;
        } else if (wall_) {
            int64_t w = time::wallNanoseconds();
            int64_t s = std::max<int64_t>(start.count(), 0);
            wallDeadline_ = s > INT64_MAX - w ? INT64_MAX : w + s;
            deadline_ = detail::deadlineAfter(start);
            armed_ = true;
        } else {
            deadline_ = detail::deadlineAfter(start);
            armed_ = deadline_ != INT64_MAX;
        }
    }
    if (old) detail::cancelTimer(old);
    // A fire of the earlier arming still waiting for delivery belongs to a deadline the caller
    // has just replaced.
    dropPendingEvent();
    arm();
}

int64_t TimerSource::deadline() const {
    std::lock_guard l(tm_);
    return armed_ ? deadline_ : INT64_MAX;
}

Duration TimerSource::leeway() const {
    std::lock_guard l(tm_);
    return Duration(leeway_);
}

void TimerSource::arm() {
    uint64_t gen;
    int64_t d, leeway, wallDeadline;
    bool wall;
    {
        std::lock_guard l(tm_);
        if (!armed_ || cancelledFast()) return;
        gen = generation_;
        d = deadline_;
        leeway = leeway_;
        wall = wall_;
        wallDeadline = wallDeadline_;
    }
    std::weak_ptr<Source> weak = weak_from_this();
    auto fire = [weak, gen] {
        if (auto s = weak.lock()) static_cast<TimerSource*>(s.get())->fired(gen);
    };
    // Outside the lock: under the manual clock a due deadline fires from inside addTimer.
    uint64_t id = wall ? detail::addWallTimer(wallDeadline, leeway, std::move(fire))
                       : detail::addTimer(d, leeway, std::move(fire));
    bool stale;
    {
        std::lock_guard l(tm_);
        stale = gen != generation_;
        if (!stale && deadline_ == d) timerId_ = id;
    }
    if (stale) detail::cancelTimer(id);
}

void TimerSource::fired(uint64_t generation) {
    uint64_t count = 1;
    bool again = false;
    {
        std::lock_guard l(tm_);
        if (generation != generation_ || !armed_) return;
        timerId_ = 0;
        if (interval_ > 0) {
            int64_t n = detail::now();
            // Fires missed while nobody ran the timer merge into this one.
            if (n > deadline_) count += uint64_t((n - deadline_) / interval_);
            deadline_ += int64_t(count) * interval_;
            again = true;
        } else {
            armed_ = false;
            deadline_ = INT64_MAX;
        }
    }
    if (again) arm();
    signalEvent(count);
}

void TimerSource::onStart() {}

void TimerSource::onCancel() {
    uint64_t id;
    {
        std::lock_guard l(tm_);
        ++generation_;
        armed_ = false;
        deadline_ = INT64_MAX;
        id = timerId_;
        timerId_ = 0;
    }
    if (id) detail::cancelTimer(id);
}

TimerAggregate::TimerAggregate(Private) {}

std::shared_ptr<TimerAggregate> TimerAggregate::create() { return std::make_shared<TimerAggregate>(Private{}); }

void TimerAggregate::add(const std::shared_ptr<TimerSource>& t) {
    std::lock_guard l(m_);
    std::erase_if(members_, [](auto& w) { return w.expired(); });
    members_.push_back(t);
}

Duration TimerAggregate::getDelay() const { return getDelay(nullptr); }

Duration TimerAggregate::getDelay(Duration* leeway) const {
    int64_t earliest = INT64_MAX;
    Duration earliestLeeway = kForever;
    {
        std::lock_guard l(m_);
        for (auto& w : members_) {
            auto t = w.lock();
            if (!t || t->isCancelled()) continue;
            int64_t d = t->deadline();
            if (d < earliest) {
                earliest = d;
                earliestLeeway = t->leeway();
            }
        }
    }
    if (leeway) *leeway = earliestLeeway;
    if (earliest == INT64_MAX) return kForever;
    int64_t n = detail::now();
    return earliest <= n ? Duration::zero() : Duration(earliest - n);
}

// ---- descriptor poller ----------------------------------------------------------------------

namespace {

constexpr uint64_t kWakeId = 0;
constexpr uint64_t kSignalId = 1;
constexpr uint64_t kSignalFdId = 2;
constexpr uint64_t kFirstReadId = 16;

std::atomic<int> gSignalWriteFd{-1};

extern "C" void onSignal(int signo) {
    // Only an async-signal-safe write: the poller does the rest outside signal context.
    int saved = errno;
    unsigned char b = static_cast<unsigned char>(signo);
    ssize_t r = ::write(gSignalWriteFd.load(std::memory_order_relaxed), &b, 1);
    (void)r;
    errno = saved;
}

struct Io {
    std::mutex m;
    int ep = -1;
    int wakeFd = -1;
    int sigRead = -1;
    // Poller threads. One waits for events at any time; one that runs a delivery itself lets
    // another wait meanwhile (started when none is left).
    std::vector<std::thread> threads;
    int waiting = 0;
    std::atomic<bool> stop{false};
    std::unordered_map<uint64_t, std::weak_ptr<ReadSource>> reads;
    uint64_t nextId = kFirstReadId;
    // Read sources to watch again later (ReadSource::watchAgainAfter), and the steady time a
    // waiting poller wakes up for them (INT64_MAX: none does). Counted for the pollers' look
    // without the lock.
    std::vector<std::weak_ptr<ReadSource>> laterWatches;
    std::atomic<size_t> laterWatchCount{0};
    int64_t laterWake = INT64_MAX;
    std::map<int, std::vector<std::weak_ptr<SignalSource>>> signals;
    std::map<int, struct sigaction> oldActions;
    // Signals taken from sigFd: those a source was started for in a thread that blocks them.
    int sigFd = -1;
    sigset_t fdSignals = emptySignalSet();

    static sigset_t emptySignalSet() {
        sigset_t set;
        sigemptyset(&set);
        return set;
    }
};

Io& io() {
    static Io* i = new Io;
    return *i;
}

void addToEpoll(int fd, uint64_t id, uint32_t events) {
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = id;
    epoll_ctl(io().ep, EPOLL_CTL_ADD, fd, &ev);
}

// Requires io().m.
void ensureEpollLocked() {
    Io& s = io();
    if (s.ep >= 0) return;
    s.ep = epoll_create1(EPOLL_CLOEXEC);
    s.wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    addToEpoll(s.wakeFd, kWakeId, EPOLLIN);
}

void ensureSignalPipeLocked() {
    Io& s = io();
    ensureEpollLocked();
    if (s.sigRead >= 0) return;
    int fds[2];
    if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return;
    s.sigRead = fds[0];
    gSignalWriteFd.store(fds[1]);
    addToEpoll(s.sigRead, kSignalId, EPOLLIN);
}

// Requires io().m. The signalfd follows fdSignals; it stays open (empty) once made.
void updateSignalFdLocked() {
    Io& s = io();
    if (s.sigFd < 0) {
        if (sigisemptyset(&s.fdSignals)) return;
        s.sigFd = signalfd(-1, &s.fdSignals, SFD_NONBLOCK | SFD_CLOEXEC);
        if (s.sigFd < 0) {
            std::fprintf(stderr, "kestros.dispatch: signalfd failed: %s\n", std::strerror(errno));
            return;
        }
        addToEpoll(s.sigFd, kSignalFdId, EPOLLIN);
        return;
    }
    if (signalfd(s.sigFd, &s.fdSignals, 0) < 0)
        std::fprintf(stderr, "kestros.dispatch: signalfd failed: %s\n", std::strerror(errno));
}

void deliverSignals(const std::map<int, uint64_t>& counts, bool& dispatched) {
    Io& s = io();
    for (auto& [signo, count] : counts) {
        std::vector<std::shared_ptr<SignalSource>> live;
        {
            std::lock_guard l(s.m);
            auto it = s.signals.find(signo);
            if (it == s.signals.end()) continue;
            for (auto& w : it->second) {
                if (auto p = w.lock()) live.push_back(std::move(p));
            }
        }
        for (auto& src : live) src->received(count);
        dispatched = dispatched || !live.empty();
    }
}

void handleEvents(const epoll_event* evs, int n, bool& dispatched) {
    Io& s = io();
    for (int i = 0; i < n; ++i) {
        uint64_t id = evs[i].data.u64;
        if (id == kWakeId) {
            // Left readable when stopping, so that every poller thread sees it.
            if (s.stop.load()) continue;
            uint64_t v;
            ssize_t r = ::read(s.wakeFd, &v, sizeof v);
            (void)r;
        } else if (id == kSignalId) {
            unsigned char buf[256];
            std::map<int, uint64_t> counts;
            for (;;) {
                ssize_t r = ::read(s.sigRead, buf, sizeof buf);
                if (r <= 0) break;
                for (ssize_t k = 0; k < r; ++k) ++counts[buf[k]];
            }
            deliverSignals(counts, dispatched);
        } else if (id == kSignalFdId) {
            signalfd_siginfo infos[16];
            std::map<int, uint64_t> counts;
            {
                // Read under the lock that guards changes of its mask (a thread sanitizer counts
                // a change as a write of the descriptor).
                std::lock_guard l(s.m);
                for (;;) {
                    ssize_t r = ::read(s.sigFd, infos, sizeof infos);
                    if (r <= 0) break;
                    for (size_t k = 0; k < size_t(r) / sizeof infos[0]; ++k) ++counts[int(infos[k].ssi_signo)];
                }
            }
            deliverSignals(counts, dispatched);
        } else {
            std::shared_ptr<ReadSource> src;
            {
                std::lock_guard l(s.m);
                auto it = s.reads.find(id);
                if (it != s.reads.end()) src = it->second.lock();
            }
            if (src) {
                src->readable();
                dispatched = true;
            }
        }
    }
}

// Poller threads beyond this hand every delivery to a worker.
constexpr size_t kMaxPollers = 16;

void ioThreadMain();

int64_t steadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void wakePoller() {
    uint64_t one = 1;
    ssize_t r = ::write(io().wakeFd, &one, sizeof one);
    (void)r;
}

// Requires io().m. Watches again the sources whose delay passed (all of them with `all`) and
// answers the time-out of the next wait in milliseconds (-1: none). The sources it looked at are
// held in `held`, to be released without the lock (a last release takes it).
int watchAgainDueLocked(std::vector<std::shared_ptr<ReadSource>>& held, bool all = false) {
    Io& s = io();
    const int64_t now = all ? INT64_MAX : steadyNs();
    int64_t next = INT64_MAX;
    for (size_t i = 0; i < s.laterWatches.size();) {
        auto src = s.laterWatches[i].lock();
        const bool keep = src && !src->watchAgainIfDueLocked(now, &next);
        if (src) held.push_back(std::move(src));
        if (keep) {
            ++i;
            continue;
        }
        s.laterWatches[i] = std::move(s.laterWatches.back());
        s.laterWatches.pop_back();
    }
    s.laterWatchCount.store(s.laterWatches.size(), std::memory_order_relaxed);
    s.laterWake = next;
    if (next == INT64_MAX) return -1;
    return int(std::clamp<int64_t>((next - steadyNs() + 999'999) / 1'000'000, 0, 1000));
}

std::shared_ptr<ReadSource> readSourceOf(uint64_t id) {
    Io& s = io();
    std::lock_guard l(s.m);
    auto it = s.reads.find(id);
    return it == s.reads.end() ? nullptr : it->second.lock();
}

void ioThreadMain() {
    pthread_setname_np(pthread_self(), "kestros.io");
    Io& s = io();
    epoll_event evs[64];
    // Counted as waiting by whoever started it. Sleeps until an event: no polling, which would
    // take the core from the threads that answer.
    while (!s.stop.load()) {
        int timeout = -1;
        if (s.laterWatchCount.load(std::memory_order_relaxed) > 0) {
            std::vector<std::shared_ptr<ReadSource>> held;
            std::lock_guard l(s.m);
            timeout = watchAgainDueLocked(held);
        }
        int n = epoll_wait(s.ep, evs, 64, timeout);
        if (s.stop.load()) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            std::fprintf(stderr, "kestros.dispatch: epoll_wait failed: %s\n", std::strerror(errno));
            break;
        }
        if (n == 0) continue;
        // The first descriptor's delivery runs on this thread when its queue is idle: the thread
        // the kernel woke reads the message and runs its handler, with no hand-off to a worker.
        // The others go to workers first, so that they do not wait for it.
        bool dispatched = false;
        handleEvents(evs + 1, n - 1, dispatched);
        uint64_t id = evs[0].data.u64;
        if (id < kFirstReadId) {
            handleEvents(evs, 1, dispatched);
            continue;
        }
        auto src = readSourceOf(id);
        if (!src) continue;
        Queue::Claim claim = src->readableHere();
        if (!claim) continue;
        bool here = true;
        {
            std::lock_guard l(s.m);
            // Someone else must wait for events while this thread runs the delivery.
            if (s.waiting <= 1) {
                if (s.threads.size() >= kMaxPollers || s.stop.load()) {
                    here = false;
                } else {
                    s.threads.emplace_back(ioThreadMain);
                    ++s.waiting;
                }
            }
            if (here) --s.waiting;
            // Another waiting poller takes over the wake-up for later watches.
            if (here && s.laterWake != INT64_MAX) {
                s.laterWake = INT64_MAX;
                wakePoller();
            }
        }
        if (!here) {
            // Dropped, the block goes back to its queue and runs on a worker.
            claim = Queue::Claim();
            continue;
        }
        claim.run();
        std::lock_guard l(s.m);
        ++s.waiting;
    }
    std::lock_guard l(s.m);
    --s.waiting;
}

void unregisterSignalLocked(int signo, const SignalSource* src) {
    Io& s = io();
    auto it = s.signals.find(signo);
    if (it == s.signals.end()) return;
    std::erase_if(it->second, [src](auto& w) {
        auto p = w.lock();
        return !p || p.get() == src;
    });
    if (!it->second.empty()) return;
    s.signals.erase(it);
    if (sigismember(&s.fdSignals, signo) == 1) {
        sigdelset(&s.fdSignals, signo);
        updateSignalFdLocked();
    }
    auto old = s.oldActions.find(signo);
    if (old != s.oldActions.end()) {
        sigaction(signo, &old->second, nullptr);
        s.oldActions.erase(old);
    }
}

}  // namespace

namespace detail {

bool pollIo() {
    Io& s = io();
    {
        std::lock_guard l(s.m);
        if (s.ep < 0) return false;
    }
    epoll_event evs[64];
    int n = epoll_wait(s.ep, evs, 64, 0);
    if (n <= 0) return false;
    bool dispatched = false;
    handleEvents(evs, n, dispatched);
    return dispatched;
}

void startIoThreadIfNeeded() {
    Io& s = io();
    std::lock_guard l(s.m);
    if (manualMode() || s.ep < 0 || !s.threads.empty()) return;
    if (s.reads.empty() && s.signals.empty()) return;
    s.stop.store(false);
    s.threads.emplace_back(ioThreadMain);
    s.waiting = 1;
}

void stopIoThread() {
    Io& s = io();
    std::vector<std::thread> threads;
    std::vector<std::shared_ptr<ReadSource>> held;
    {
        std::lock_guard l(s.m);
        if (s.threads.empty()) return;
        // Nobody waits for their delays any more.
        watchAgainDueLocked(held, true);
        threads.swap(s.threads);
        s.stop.store(true);
        uint64_t one = 1;
        ssize_t r = ::write(s.wakeFd, &one, sizeof one);
        (void)r;
    }
    for (auto& t : threads) {
        if (t.get_id() == std::this_thread::get_id()) {
            t.detach();
        } else {
            t.join();
        }
    }
    std::lock_guard l(s.m);
    // The wake-up was left unread for every poller to see.
    uint64_t v;
    ssize_t r = ::read(s.wakeFd, &v, sizeof v);
    (void)r;
    s.waiting = 0;
    s.stop.store(false);
}

void resetIo() {
    Io& s = io();
    std::lock_guard l(s.m);
    for (auto& [id, w] : s.reads) {
        if (auto p = w.lock()) epoll_ctl(s.ep, EPOLL_CTL_DEL, p->fd(), nullptr);
    }
    s.reads.clear();
    s.laterWatches.clear();
    s.laterWatchCount.store(0);
    s.laterWake = INT64_MAX;
    for (auto& [signo, old] : s.oldActions) sigaction(signo, &old, nullptr);
    s.oldActions.clear();
    s.signals.clear();
    if (!sigisemptyset(&s.fdSignals)) {
        sigemptyset(&s.fdSignals);
        updateSignalFdLocked();
    }
    if (s.sigRead >= 0) {
        unsigned char buf[256];
        while (::read(s.sigRead, buf, sizeof buf) > 0) {
        }
    }
}

}  // namespace detail

// ---- signal sources -------------------------------------------------------------------------

struct SignalSource::Private {};

SignalSource::SignalSource(int signo, QueuePtr queue, Private) : Source(std::move(queue), Merge::Add), signo_(signo) {}

SignalSource::~SignalSource() {
    if (!registered_) return;
    std::lock_guard l(io().m);
    unregisterSignalLocked(signo_, this);
}

std::shared_ptr<SignalSource> SignalSource::create(int signo, QueuePtr queue) {
    if (signo <= 0 || signo >= NSIG || signo == SIGKILL || signo == SIGSTOP) return nullptr;
    return std::make_shared<SignalSource>(signo, std::move(queue), Private{});
}

void SignalSource::onStart() {
    Io& s = io();
    {
        std::lock_guard l(s.m);
        ensureSignalPipeLocked();
        auto& list = s.signals[signo_];
        list.push_back(std::static_pointer_cast<SignalSource>(shared_from_this()));
        registered_ = true;
        if (!s.oldActions.count(signo_)) {
            struct sigaction sa {};
            sa.sa_handler = onSignal;
            sigemptyset(&sa.sa_mask);
            sa.sa_flags = SA_RESTART;
            struct sigaction old {};
            if (sigaction(signo_, &sa, &old) == 0) s.oldActions.emplace(signo_, old);
        }
        sigset_t blocked;
        if (pthread_sigmask(SIG_BLOCK, nullptr, &blocked) == 0 && sigismember(&blocked, signo_) == 1 &&
            sigismember(&s.fdSignals, signo_) != 1) {
            sigaddset(&s.fdSignals, signo_);
            updateSignalFdLocked();
        }
    }
    detail::startIoThreadIfNeeded();
}

void SignalSource::onCancel() {
    std::lock_guard l(io().m);
    if (registered_) unregisterSignalLocked(signo_, this);
    registered_ = false;
}

// ---- read sources ---------------------------------------------------------------------------

struct ReadSource::Private {};

ReadSource::ReadSource(int fd, QueuePtr queue, Private, Mode mode)
    : Source(std::move(queue), Merge::Replace), fd_(fd), mode_(mode) {}

ReadSource::~ReadSource() {
    if (!id_) return;
    std::lock_guard l(io().m);
    if (io().reads.erase(id_)) epoll_ctl(io().ep, EPOLL_CTL_DEL, fd_, nullptr);
}

std::shared_ptr<ReadSource> ReadSource::create(int fd, QueuePtr queue) {
    if (fd < 0) return nullptr;
    return std::make_shared<ReadSource>(fd, std::move(queue), Private{});
}

std::shared_ptr<ReadSource> ReadSource::createUncounted(int fd, QueuePtr queue) {
    if (fd < 0) return nullptr;
    return std::make_shared<ReadSource>(fd, std::move(queue), Private{}, Mode::Uncounted);
}

std::shared_ptr<ReadSource> ReadSource::createEdge(int fd, QueuePtr queue) {
    if (fd < 0) return nullptr;
    return std::make_shared<ReadSource>(fd, std::move(queue), Private{}, Mode::Edge);
}

// A level watch fires once and is re-armed after each delivery; an edge watch stays armed and
// fires at each arrival.
uint32_t ReadSource::watchedEvents() const {
    return mode_ == Mode::Edge ? uint32_t(EPOLLIN | EPOLLET) : uint32_t(EPOLLIN | EPOLLONESHOT);
}

uint32_t ReadSource::unwatchedEvents() const {
    return mode_ == Mode::Edge ? uint32_t(EPOLLET) : uint32_t(EPOLLONESHOT);
}

uint64_t ReadSource::available() const {
    if (mode_ != Mode::Counted) return 1;
    int n = 0;
    if (ioctl(fd_, FIONREAD, &n) != 0 || n <= 0) n = 1;  // 1 also for end of file and sockets in listen
    return uint64_t(n);
}

void ReadSource::readable() { signalEvent(available()); }

Queue::Claim ReadSource::readableHere() { return signalEventHere(available()); }

void ReadSource::onStart() {
    Io& s = io();
    bool fallback = false;
    {
        std::lock_guard l(s.m);
        ensureEpollLocked();
        id_ = s.nextId++;
        s.reads.emplace(id_, std::static_pointer_cast<ReadSource>(shared_from_this()));
        epoll_event ev{};
        ev.events = watchedEvents();
        ev.data.u64 = id_;
        if (epoll_ctl(s.ep, EPOLL_CTL_ADD, fd_, &ev) != 0) {
            // Regular files cannot be polled and are always readable.
            fallback = errno == EPERM;
            if (!fallback) {
                std::fprintf(stderr, "kestros.dispatch: cannot watch descriptor %d: %s\n", fd_, std::strerror(errno));
            }
            s.reads.erase(id_);
            id_ = 0;
        }
    }
    if (fallback) signalEvent(1);
    detail::startIoThreadIfNeeded();
}

void ReadSource::onDelivered() {
    // An edge watch is still armed: the handler read until empty or watched again itself.
    if (mode_ == Mode::Edge || (tDelivering == this && tWatchedAgain)) return;
    Io& s = io();
    std::lock_guard l(s.m);
    if (!id_ || !s.reads.count(id_) || unwatched_) return;
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLONESHOT;
    ev.data.u64 = id_;
    epoll_ctl(s.ep, EPOLL_CTL_MOD, fd_, &ev);
}

void ReadSource::stopWatching() {
    Io& s = io();
    std::lock_guard l(s.m);
    // A watch deferred for a thread that reads itself stays listed while it reads again: the
    // pollers see to it at most once a delay, not at each of its reads.
    watchAt_ = watchListed_ ? kWatchAtInUse : 0;
    if (unwatched_) return;
    unwatched_ = true;
    if (!id_ || !s.reads.count(id_)) return;
    // Disarmed (cheaper than out of the set and back): only a hang-up is still reported, once,
    // to a delivery that then finds the descriptor's reader at work and leaves it unwatched.
    epoll_event ev{};
    ev.events = unwatchedEvents();
    ev.data.u64 = id_;
    epoll_ctl(s.ep, EPOLL_CTL_MOD, fd_, &ev);
}

void ReadSource::watchAgain() {
    if (tDelivering == this) tWatchedAgain = true;
    Io& s = io();
    std::lock_guard l(s.m);
    watchAt_ = 0;
    unwatched_ = false;
    if (!id_ || !s.reads.count(id_)) return;
    // Also for an edge watch, the change reports what is waiting now.
    epoll_event ev{};
    ev.events = watchedEvents();
    ev.data.u64 = id_;
    epoll_ctl(s.ep, EPOLL_CTL_MOD, fd_, &ev);
}

void ReadSource::watchAgainAfter(Duration delay) {
    Io& s = io();
    bool wake = false, later = false;
    {
        std::lock_guard l(s.m);
        if (!unwatched_ || !id_ || !s.reads.count(id_)) return;
        // Without a poller thread nobody would look again: at once.
        later = !s.threads.empty() && !s.stop.load();
        if (later) {
            watchDelay_ = std::max<int64_t>(delay.count(), 0);
            watchAt_ = steadyNs() + watchDelay_;
            inUseLookAt_ = 0;
            if (!watchListed_) {
                watchListed_ = true;
                s.laterWatches.push_back(std::static_pointer_cast<ReadSource>(shared_from_this()));
                s.laterWatchCount.store(s.laterWatches.size(), std::memory_order_relaxed);
            }
            // No waiting poller wakes up in time for it.
            wake = watchAt_ < s.laterWake;
            if (wake) s.laterWake = watchAt_;
        }
    }
    if (wake) wakePoller();
    if (!later) watchAgain();
}

bool ReadSource::watchAgainIfDueLocked(int64_t now, int64_t* next) {
    // All of them at once (no poller is left): one still in use is watched again by its reader.
    const bool inUse = watchAt_ == kWatchAtInUse;
    if (watchAt_ == 0 || !unwatched_ || !id_ || !io().reads.count(id_) || (inUse && now == INT64_MAX)) {
        watchAt_ = 0;
        watchListed_ = false;
        return true;
    }
    // Its reader defers it again when done, and wakes a poller then if none waits in time for it.
    // A reader that calls again and again is found in use at most looks: one more look a delay
    // later spares it that wake-up; after that nobody looks, however long the reader waits.
    if (inUse) {
        if (inUseLookAt_ == 0) inUseLookAt_ = now + watchDelay_;
        if (now < inUseLookAt_) *next = std::min(*next, inUseLookAt_);
        return false;
    }
    if (watchAt_ > now) {
        *next = std::min(*next, watchAt_);
        return false;
    }
    watchAt_ = 0;
    watchListed_ = false;
    unwatched_ = false;
    // As watchAgain(): the change reports what waits now.
    epoll_event ev{};
    ev.events = watchedEvents();
    ev.data.u64 = id_;
    epoll_ctl(io().ep, EPOLL_CTL_MOD, fd_, &ev);
    return true;
}

void ReadSource::onCancel() {
    Io& s = io();
    std::lock_guard l(s.m);
    watchAt_ = 0;
    if (id_ && s.reads.erase(id_)) epoll_ctl(s.ep, EPOLL_CTL_DEL, fd_, nullptr);
    id_ = 0;
}

// ---- memory status --------------------------------------------------------------------------

namespace {
std::mutex gMemoryM;
std::vector<std::weak_ptr<MemoryStatusSource>>& memorySources() {
    static auto* v = new std::vector<std::weak_ptr<MemoryStatusSource>>;
    return *v;
}
}  // namespace

struct MemoryStatusSource::Private {};

MemoryStatusSource::MemoryStatusSource(QueuePtr queue, unsigned mask, Private)
    : Source(std::move(queue), Merge::Or), mask_(mask) {}

std::shared_ptr<MemoryStatusSource> MemoryStatusSource::create(QueuePtr queue, unsigned mask) {
    auto s = std::make_shared<MemoryStatusSource>(std::move(queue), mask, Private{});
    std::lock_guard l(gMemoryM);
    std::erase_if(memorySources(), [](auto& w) { return w.expired(); });
    memorySources().push_back(s);
    return s;
}

void MemoryStatusSource::pressure(unsigned level) {
    if (mask_ & level) signalEvent(level);
}

void simulateMemoryPressure(MemoryPressure level) {
    std::vector<std::shared_ptr<MemoryStatusSource>> live;
    {
        std::lock_guard l(gMemoryM);
        for (auto& w : memorySources()) {
            if (auto p = w.lock()) live.push_back(std::move(p));
        }
    }
    for (auto& s : live) s->pressure(level);
}

namespace detail {
void resetMemorySources() {
    std::lock_guard l(gMemoryM);
    memorySources().clear();
}
}  // namespace detail

}  // namespace kestros::dispatch
