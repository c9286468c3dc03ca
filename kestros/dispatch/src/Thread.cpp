/*
 * Runs a function on a named thread with a chosen scheduling priority, and lets a running thread
 * change its own round-robin priority, time-sharing or CPU reservation. The setCurrent methods act
 * on their caller and leave the kernel's policy alone when realTimeAllowed() says no. A
 * thread-local record links them: a priority set during time-sharing is kept there and applied
 * once time-sharing is turned off. Destroying or overwriting a Thread waits for its thread to end,
 * except when that thread does it itself.
 */
#include "kestros/dispatch/Thread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kestros/dispatch/Scheduler.h"

namespace kestros::dispatch {

namespace {

// Shared by all threads, so one refusal is logged per process, whichever thread meets it first.
std::atomic<bool> gFallbackLogged{false};

void applyPriority(const std::string& name, ThreadPriority priority) {
    switch (priority) {
        case ThreadPriority::Default:
            return;
        case ThreadPriority::Background:
            // Nice values are per thread on Linux.
            setpriority(PRIO_PROCESS, 0, 10);
            return;
        case ThreadPriority::High:
            setpriority(PRIO_PROCESS, 0, -5);  // needs privilege; time-share default otherwise
            return;
        case ThreadPriority::RealTime:
            break;
    }
    if (!Thread::realTimeAllowed()) return;
    sched_param sp{};
    sp.sched_priority = sched_get_priority_min(SCHED_RR) + 1;
    int rc = pthread_setschedparam(pthread_self(), SCHED_RR, &sp);
    // The exchange runs only after a failure, so successful threads do not use up the one message.
    if (rc != 0 && !gFallbackLogged.exchange(true)) {
        std::fprintf(stderr,
                     "kestros.dispatch: real-time scheduling refused for thread \"%s\" (%s); using time-share\n",
                     name.c_str(), std::strerror(rc));
    }
}

void finish(std::thread& t) {
    if (!t.joinable()) return;
    // Released by its own thread: joining itself would throw (and terminate); let it run out.
    if (t.get_id() == std::this_thread::get_id()) {
        t.detach();
    } else {
        t.join();
    }
}

}  // namespace

bool Thread::setCurrentRoundRobin(int priority, const std::string& name) {
    if (!realTimeAllowed()) return false;
    sched_param sp{};
    sp.sched_priority = priority;
    int rc = pthread_setschedparam(pthread_self(), SCHED_RR, &sp);
    if (rc != 0 && !gFallbackLogged.exchange(true)) {
        std::fprintf(stderr,
                     "kestros.dispatch: real-time scheduling refused for thread \"%s\" (%s); using time-share\n",
                     name.c_str(), std::strerror(rc));
    }
    return rc == 0;
}

namespace {
thread_local Thread::Schedule tSchedule;
}

Thread::Schedule Thread::currentSchedule() { return tSchedule; }

bool Thread::setCurrentPriority(int priority) {
    if (priority < 0 || priority > 127) return false;
    tSchedule.priority = priority;
    // While time-shared, the new priority is only recorded; setCurrentTimeSharing(false) reads it
    // back and applies it.
    if (tSchedule.timeShared || !realTimeAllowed()) return true;
    sched_param sp{};
    // The accepted range 0 to 127 is wider than the kernel's: with Linux's SCHED_RR range of 1 to
    // 99, 0 becomes 1 and 127 becomes 99.
    sp.sched_priority = std::clamp(priority, sched_get_priority_min(SCHED_RR), sched_get_priority_max(SCHED_RR));
    return pthread_setschedparam(pthread_self(), SCHED_RR, &sp) == 0;
}

bool Thread::setCurrentTimeSharing(bool on) {
    if (on) {
        if (!tSchedule.timeShared && realTimeAllowed()) {
            sched_param sp{};
            pthread_setschedparam(pthread_self(), SCHED_OTHER, &sp);
        }
        tSchedule.timeShared = true;
        return true;
    }
    if (!realTimeAllowed()) return false;
    sched_param sp{};
    sp.sched_priority =
        std::clamp(tSchedule.priority, sched_get_priority_min(SCHED_RR), sched_get_priority_max(SCHED_RR));
    if (pthread_setschedparam(pthread_self(), SCHED_RR, &sp) != 0) return false;
    // Cleared only once the kernel has agreed, so after a refusal the record still says
    // time-shared.
    tSchedule.timeShared = false;
    return true;
}

bool Thread::setCurrentCpuLimit(int percent, int refillMs) {
    if (percent <= 0 || percent > 100 || refillMs <= 0 || !realTimeAllowed()) return false;
    // A deadline reservation: the thread runs at most runtime in every period.
    struct SchedAttr {
        uint32_t size;
        uint32_t policy;
        uint64_t flags;
        int32_t nice;
        uint32_t priority;
        uint64_t runtime;
        uint64_t deadline;
        uint64_t period;
    } attr{};
    constexpr uint32_t kSchedDeadline = 6;
    // A reserved thread may not start threads (the kernel refuses with EAGAIN) unless what it
    // starts drops the reservation; a pool whose worker grows the pool depends on that.
    constexpr uint64_t kSchedFlagResetOnFork = 0x01;
    attr.size = sizeof(attr);
    attr.policy = kSchedDeadline;
    attr.flags = kSchedFlagResetOnFork;
    attr.period = uint64_t(refillMs) * 1000000ull;
    attr.deadline = attr.period;
    // Multiplying before dividing keeps the fraction: 25 percent of a 10 ms refill is 10,000,000 *
    // 25 / 100 = 2,500,000 ns. Even the largest int refillMs fits in 64 bits.
    attr.runtime = attr.period * uint64_t(percent) / 100u;
    if (syscall(SYS_sched_setattr, 0, &attr, 0u) != 0) return false;
    tSchedule.cpuLimitPercent = percent;
    tSchedule.cpuLimitRefillMs = refillMs;
    return true;
}

bool Thread::realTimeAllowed() {
    if (isTestMode()) return false;
    const char* env = std::getenv("KESTROS_NO_REALTIME");
    // Unset, empty or exactly "0" leaves real-time allowed; other values, even "00", forbid it.
    return !(env && *env && std::strcmp(env, "0") != 0);
}

Thread Thread::spawn(std::string name, ThreadPriority priority, std::function<void()> fn) {
    Thread t;
    // Copied before the lambda below moves the parameter away.
    t.name_ = name;
    t.thread_ = std::thread([name = std::move(name), priority, fn = std::move(fn)] {
        // The kernel keeps 15 characters of a thread name.
        pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
        // Must run in the new thread, ahead of fn(), because it changes the scheduling of
        // whichever thread calls it.
        applyPriority(name, priority);
        fn();
    });
    return t;
}

Thread& Thread::operator=(Thread&& other) noexcept {
    if (this != &other) {
        // Assigning over a std::thread that is still joinable would terminate the process, so the
        // old thread is finished first; this can block.
        finish(thread_);
        name_ = std::move(other.name_);
        thread_ = std::move(other.thread_);
    }
    return *this;
}

Thread::~Thread() { finish(thread_); }

void Thread::join() {
    // Called from the thread itself this returns at once and leaves it joinable, so the destructor
    // still has to finish it.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void Thread::detach() {
    if (thread_.joinable()) thread_.detach();
}

}  // namespace kestros::dispatch
