#include "kestros/scene/ApplicationTerminationAssertion.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <vector>

#include "kestros/base/Singleton.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/dispatch/Thread.h"
#include "kestros/log/Log.h"
#include "kestros/scene/ProcessManager.h"

namespace kestros::scene {
namespace {

struct Registry {
    std::mutex m;
    std::vector<std::weak_ptr<ApplicationTerminationAssertion>> held;
    std::optional<std::string> refusal;
    bool creationFails = false;
    // Grants answer on the manager's own thread, outside the dispatch scheduler, so that a caller
    // blocked until the answer is never waiting on a queue it holds (or on a manual test
    // scheduler). Leaked with the registry: the thread waits on it until the process exits.
    std::condition_variable wake;
    std::deque<std::function<void()>> grants;
    bool threadStarted = false;
};

void enqueueGrant(Registry& r, std::function<void()> grant) {
    std::lock_guard l(r.m);
    r.grants.push_back(std::move(grant));
    if (!r.threadStarted) {
        r.threadStarted = true;
        dispatch::Thread::spawn("termination-assertions", dispatch::ThreadPriority::Default, [&r] {
            std::unique_lock l(r.m);
            for (;;) {
                r.wake.wait(l, [&] { return !r.grants.empty(); });
                auto next = std::move(r.grants.front());
                r.grants.pop_front();
                l.unlock();
                next();
                next = nullptr;
                l.lock();
            }
        }).detach();
    }
    r.wake.notify_one();
}

Registry& registry() {
    static Registry* r = [] {
        auto* created = new Registry;
        registerSingletonReset([] { ApplicationTerminationAssertion::reset_(); });
        return created;
    }();
    return *r;
}

// A released assertion no longer holds, whether or not it was invalidated.
void pruneLocked(Registry& r) {
    std::erase_if(r.held, [](const std::weak_ptr<ApplicationTerminationAssertion>& w) {
        auto s = w.lock();
        return !s || !s->isValid();
    });
}

void endRunningProcess(const std::string& bundle) {
    // The process manager's state belongs to the main queue.
    dispatch::Queue::main()->async([bundle] {
        auto& manager = ProcessManager::sharedInstance();
        if (auto p = manager.applicationProcessForBundleIdentifier(bundle))
            manager.killProcess(p, kTerminationReasonAssertion, "held by a termination assertion");
    });
}

}  // namespace

const char* terminationAssertionReasonDescription(TerminationAssertionReason reason) {
    switch (reason) {
        case TerminationAssertionReason::Installation: return "installation";
        case TerminationAssertionReason::CacheDeletion: return "cache deletion";
        case TerminationAssertionReason::Critical: return "critical";
    }
    return "unknown";
}

ApplicationTerminationAssertion::ApplicationTerminationAssertion(std::string bundleIdentifier,
                                                                 TerminationAssertionReason reason)
    : bundle_(std::move(bundleIdentifier)), reason_(reason) {}

ApplicationTerminationAssertion::~ApplicationTerminationAssertion() = default;

ApplicationTerminationAssertionPtr ApplicationTerminationAssertion::create(std::string bundleIdentifier,
                                                                           TerminationAssertionReason reason,
                                                                           AcquisitionHandler handler) {
    Registry& r = registry();
    {
        std::lock_guard l(r.m);
        if (r.creationFails || bundleIdentifier.empty()) return nullptr;
    }
    auto a = std::make_shared<ApplicationTerminationAssertion>(std::move(bundleIdentifier), reason);
    // The grant holds the assertion weakly: one its owner released before the answer is not
    // granted, and none is kept alive by the grant after its handler has run.
    std::weak_ptr<ApplicationTerminationAssertion> weak = a;
    enqueueGrant(r, [weak, handler = std::move(handler)] {
        std::optional<std::string> error;
        if (auto a = weak.lock()) {
            Registry& reg = registry();
            {
                std::lock_guard l(reg.m);
                error = reg.refusal;
                std::lock_guard al(a->m_);
                // An assertion invalidated before its answer is never granted.
                if (!error && a->invalidated_) error = "invalidated before it was granted";
                if (!error) {
                    a->valid_ = true;
                    reg.held.push_back(a);
                }
            }
            if (!error) {
                KESTROS_LOG(log::kInfo, "termination assertion on {} for {}", a->bundle_,
                            terminationAssertionReasonDescription(a->reason_));
                endRunningProcess(a->bundle_);
            }
        } else {
            error = "released before it was granted";
        }
        if (handler) handler(error);
    });
    return a;
}

bool ApplicationTerminationAssertion::isValid() const {
    std::lock_guard l(m_);
    return valid_;
}

void ApplicationTerminationAssertion::invalidate() {
    {
        std::lock_guard l(m_);
        invalidated_ = true;
        if (!valid_) return;
        valid_ = false;
    }
    Registry& r = registry();
    std::lock_guard l(r.m);
    pruneLocked(r);
}

bool ApplicationTerminationAssertion::preventsLaunch(const std::string& bundleIdentifier) {
    return heldCount(bundleIdentifier) > 0;
}

size_t ApplicationTerminationAssertion::heldCount(const std::string& bundleIdentifier) {
    Registry& r = registry();
    std::lock_guard l(r.m);
    pruneLocked(r);
    return std::count_if(r.held.begin(), r.held.end(), [&](const std::weak_ptr<ApplicationTerminationAssertion>& w) {
        auto s = w.lock();
        return s && s->bundle_ == bundleIdentifier;
    });
}

void ApplicationTerminationAssertion::setRefusalForTests(std::optional<std::string> error) {
    Registry& r = registry();
    std::lock_guard l(r.m);
    r.refusal = std::move(error);
}

void ApplicationTerminationAssertion::setCreationFailsForTests(bool fails) {
    Registry& r = registry();
    std::lock_guard l(r.m);
    r.creationFails = fails;
}

void ApplicationTerminationAssertion::reset_() {
    Registry& r = registry();
    std::lock_guard l(r.m);
    r.held.clear();
    r.refusal.reset();
    r.creationFails = false;
}

}  // namespace kestros::scene
