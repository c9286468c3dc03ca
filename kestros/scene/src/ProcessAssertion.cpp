/*
 * Holds assertions made for a bundle or for a process, with a process-wide registry of weak
 * pointers to the acquired ones. Assertions for a bundle are acquired while they are created;
 * those for a process are only built, and acquired later on the global queue. Invalidating or
 * dropping a held assertion ends it, and the change observer is told of gains and losses. Where
 * both locks are held, the registry's is taken before the assertion's own.
 */
#include "kestros/scene/ProcessAssertion.h"

#include <signal.h>

#include <algorithm>
#include <cerrno>

#include "kestros/dispatch/Queue.h"

#include "kestros/base/Singleton.h"

namespace kestros::scene {
namespace {

struct Registry {
    std::mutex m;
    // Weak, so that being listed keeps no assertion alive. Entries whose assertion is gone stay
    // until the next invalidate of a held assertion sweeps them out.
    std::vector<std::weak_ptr<ProcessAssertion>> live;
    bool refuse = false;
    int64_t answerDelayNanoseconds = 0;
    // Under a lock of its own: an assertion's last owner may let go while a lookup holds `m`, and
    // its destructor tells the observer.
    std::mutex observerMutex;
    ProcessAssertion::ChangeObserver observer;  // kept across test resets: its owner is made once
};

Registry& registry() {
    static Registry* r = [] {
        auto* created = new Registry;
        registerSingletonReset([] { ProcessAssertion::reset_(); });
        return created;
    }();
    return *r;
}

// Called with no lock held: the observer may look the assertions up.
void noteChange(const std::string& bundle, int32_t pid) {
    ProcessAssertion::ChangeObserver observer;
    {
        Registry& r = registry();
        std::lock_guard l(r.observerMutex);
        observer = r.observer;
    }
    if (observer) observer(bundle, pid);
}

}  // namespace

ProcessAssertion::ProcessAssertion(std::string bundleIdentifier, uint32_t flags, int64_t reason, std::string name)
    : bundle_(std::move(bundleIdentifier)), flags_(flags), reason_(reason), name_(std::move(name)) {}

// After invalidate valid_ is already false, so the same loss is not reported twice.
ProcessAssertion::~ProcessAssertion() {
    // Dropped while still held: it no longer counts once it is gone.
    if (valid_) noteChange(bundle_, pid_);
}

// Acquisition is decided before this returns, and fails for an empty bundle identifier. An
// assertion is returned either way, so callers learn the outcome from isValid or the handler. The
// test delay holds back only the handler's answer, not the acquisition.
std::shared_ptr<ProcessAssertion> ProcessAssertion::create(std::string bundleIdentifier, uint32_t flags, int64_t reason,
                                                           std::string name, Handler acquisitionHandler) {
    auto a = std::make_shared<ProcessAssertion>(std::move(bundleIdentifier), flags, reason, std::move(name));
    bool acquired;
    int64_t answerDelay;
    {
        Registry& r = registry();
        std::lock_guard l(r.m);
        acquired = !r.refuse && !a->bundle_.empty();
        answerDelay = r.answerDelayNanoseconds;
        if (acquired) r.live.push_back(a);
    }
    {
        std::lock_guard l(a->m_);
        a->valid_ = acquired;
    }
    if (acquired) noteChange(a->bundle_, a->pid_);
    if (!acquisitionHandler || answerDelay == kNeverAnswer) return a;
    // With no delay the handler runs on the calling thread, before the caller has the returned
    // pointer.
    if (answerDelay <= 0) {
        acquisitionHandler(acquired);
    } else {
        dispatch::Queue::global()->after(time::Duration(answerDelay),
                                         [handler = std::move(acquisitionHandler), acquired] { handler(acquired); });
    }
    return a;
}

// Neither valid nor listed until acquire succeeds. The bundle identifier stays empty, so it is
// found by pid.
std::shared_ptr<ProcessAssertion> ProcessAssertion::createForProcess(int32_t pid, uint32_t flags, int64_t reason,
                                                                     std::string name) {
    auto a = std::make_shared<ProcessAssertion>(std::string(), flags, reason, std::move(name));
    a->pid_ = pid;
    return a;
}

void ProcessAssertion::acquire(Handler acquisitionHandler) {
    // Capturing self keeps the assertion alive until it is answered, and requires that a
    // shared_ptr owns it. Signal 0 sends nothing and only probes the pid; EPERM means the process
    // exists but may not be signalled.
    dispatch::Queue::global()->async([self = shared_from_this(), handler = std::move(acquisitionHandler)] {
        // A process that is gone (or a pid that never was) cannot be kept running.
        bool exists = self->pid_ > 0 && (::kill(self->pid_, 0) == 0 || errno == EPERM);
        bool acquired;
        {
            // Both locks are held so that invalidate falls wholly before or after this step. If it
            // came before, invalidated_ makes the acquisition fail; if after, it finds valid_ set
            // and removes the entry.
            Registry& r = registry();
            std::lock_guard l(r.m);
            std::lock_guard la(self->m_);
            acquired = exists && !r.refuse && !self->invalidated_;
            self->valid_ = acquired;
            if (acquired) r.live.push_back(self);
        }
        if (acquired) noteChange(self->bundle_, self->pid_);
        if (handler) handler(acquired);
    });
}

bool ProcessAssertion::isValid() const {
    std::lock_guard l(m_);
    return valid_;
}

// Called at most once, by the invalidate that ends a held assertion; destruction does not call it.
void ProcessAssertion::setInvalidationHandler(std::function<void()> handler) {
    std::lock_guard l(m_);
    invalidation_ = std::move(handler);
}

void ProcessAssertion::invalidate() {
    // The references the registry walk takes are let go when this returns, outside the lock: a
    // last owner letting go under it would run the destructor there.
    std::vector<std::shared_ptr<ProcessAssertion>> held;
    std::function<void()> handler;
    {
        std::lock_guard l(m_);
        // Set even when nothing is held yet, so that an acquire still waiting on the queue fails.
        invalidated_ = true;
        if (!valid_) return;
        valid_ = false;
        handler = std::move(invalidation_);
        invalidation_ = nullptr;
    }
    {
        Registry& r = registry();
        std::lock_guard l(r.m);
        std::erase_if(r.live, [&](const std::weak_ptr<ProcessAssertion>& w) {
            auto s = w.lock();
            if (!s) return true;
            const bool mine = s.get() == this;
            held.push_back(std::move(s));
            return mine;
        });
    }
    // The entry is gone by now, so an observer that looks the assertions up no longer finds this
    // one.
    noteChange(bundle_, pid_);
    if (handler) handler();
}

void ProcessAssertion::setChangeObserver(ChangeObserver observer) {
    Registry& r = registry();
    std::lock_guard l(r.observerMutex);
    r.observer = std::move(observer);
}

// Zero answers at once, and any negative delay means no answer.
void ProcessAssertion::setAcquisitionAnswerDelayForTests(int64_t delayNanoseconds) {
    Registry& r = registry();
    std::lock_guard l(r.m);
    r.answerDelayNanoseconds = delayNanoseconds < 0 ? kNeverAnswer : delayNanoseconds;
}

void ProcessAssertion::setRefuseAcquisitionForTests(bool refuse) {
    Registry& r = registry();
    std::lock_guard l(r.m);
    r.refuse = refuse;
}

namespace {

// Every live assertion; the caller lets go of them outside the registry's lock.
std::vector<std::shared_ptr<ProcessAssertion>> liveAssertions() {
    Registry& r = registry();
    std::lock_guard l(r.m);
    std::vector<std::shared_ptr<ProcessAssertion>> all;
    for (auto& w : r.live)
        if (auto s = w.lock()) all.push_back(std::move(s));
    return all;
}

}  // namespace

// The result owns its assertions, so none of them is destroyed while the caller works through it.
std::vector<std::shared_ptr<ProcessAssertion>> ProcessAssertion::assertionsForBundleIdentifier(const std::string& bundle) {
    auto all = liveAssertions();
    std::vector<std::shared_ptr<ProcessAssertion>> out;
    for (auto& s : all)
        if (s->bundle_ == bundle) out.push_back(s);
    return out;
}

std::vector<std::shared_ptr<ProcessAssertion>> ProcessAssertion::assertionsForProcess(int32_t pid) {
    auto all = liveAssertions();
    std::vector<std::shared_ptr<ProcessAssertion>> out;
    // Pid 0 stands for no process, so asking for 0 finds nothing.
    for (auto& s : all)
        if (s->pid_ != 0 && s->pid_ == pid) out.push_back(s);
    return out;
}

// Empties the registry without invalidating the assertions or telling the observer: one that is
// still owned keeps its valid_.
void ProcessAssertion::reset_() {
    Registry& r = registry();
    std::lock_guard l(r.m);
    r.live.clear();
    r.refuse = false;
    r.answerDelayNanoseconds = 0;
}

}  // namespace kestros::scene
