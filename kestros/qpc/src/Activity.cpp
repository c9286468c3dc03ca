/*
 * Keeps named activities in one registry and runs their handlers in turn on one serial queue.
 * Registering arms a delayed block; when it fires, run moves the activity from WAIT to RUN, calls
 * the handler with no lock held, and finishLocked then re-arms it or marks it done. Timers are not
 * cancelled: each block carries the generation it was made under and does nothing if the activity
 * has moved on. Locks nest in one order, the registry's m, then an activity's m, then queueMutex,
 * so code holding an activity's lock must not take the registry's m.
 */
#include "kestros/qpc/Activity.h"

#include <map>
#include <mutex>

#include "kestros/base/Singleton.h"
#include "kestros/launch/JobDescription.h"
#include "kestros/log/Log.h"
#include "kestros/qpc/Convert.h"

namespace kestros::qpc {

class Activity : public std::enable_shared_from_this<Activity> {
public:
    std::string identifier;
    std::mutex m;
    // Null until a registration, a launch description or qpc_activity_set_criteria gives a
    // dictionary; seconds() reads null criteria as 0.
    qpc_object_t criteria;
    qpc_activity_handler_t handler;
    qpc_activity_state_t state = QPC_ACTIVITY_STATE_WAIT;
    // Goes up by one at each arming, check-in registration, unregistration and wait for the
    // network. A queued block compares its captured value with this one, so bumping it is how a
    // pending timer is made void.
    uint64_t generation = 0;
    bool waitingForNetwork = false;
    bool unregistered = false;
    int64_t networkThreshold = 0;
};

namespace {

// m guards the map and the two optionals below. It is released before any handler runs, because
// handlers may call back into functions that lock it.
struct Registry {
    std::mutex m;
    std::map<std::string, qpc_activity_t> activities;
    // Its own lock: taken while an activity's lock is held.
    std::mutex queueMutex;
    dispatch::QueuePtr queue;
    std::optional<int64_t> schedulerThreshold;
    std::optional<qpc_activity_state_t> failNextSetState;
};
// Allocated once and not freed, so blocks still running on the queue while the process exits find
// it intact.
Registry& registry() {
    static Registry* r = [] {
        auto* made = new Registry;
        // The process-wide threshold is no activity's: it goes with each test whatever it used.
        registerSingletonReset([made] {
            std::lock_guard l(made->m);
            made->schedulerThreshold.reset();
            made->failNextSetState.reset();
        });
        return made;
    }();
    return *r;
}
// Returns its own reference, so a caller can go on using the queue even if a reset drops the
// registry's at the same moment. The first call after a reset makes a new queue.
dispatch::QueuePtr activityQueue() {
    std::lock_guard l(registry().queueMutex);
    if (!registry().queue) registry().queue = dispatch::Queue::createSerial("kestros.qpc.activity");
    return registry().queue;
}

// Reads a duration in whole seconds. Null criteria, a missing key and a value of another type all
// give 0, and a fraction is cut off: 2.9 becomes 2.
int64_t seconds(const qpc_object_t& criteria, const char* key) {
    if (!criteria) return 0;
    auto v = criteria->get(key);
    if (!v) return 0;
    if (v->type() == Type::Int64) return v->int64Value();
    if (v->type() == Type::UInt64) return int64_t(v->uint64Value());
    if (v->type() == Type::Double) return int64_t(v->doubleValue());
    return 0;
}

// Declared ahead because the two call each other: armLocked's timer calls run, and run reaches
// armLocked through finishLocked.
void run(const qpc_activity_t& a, uint64_t generation);

// The criteria this job's launch description gives the activity, or none (no launcher, no such
// job, no such entry).
qpc_object_t launchDescribedCriteria(const char* identifier) {
    auto label = launch::jobLabel();
    if (!label) return nullptr;
    for (const auto& job : launch::loadJobDescriptions()) {
        // The first job with this label decides. If it lacks the stream or the entry, the search
        // ends with null instead of trying a later job.
        if (job.label != *label) continue;
        auto stream = job.launchEvents.find(kActivityLaunchEventStream);
        if (stream == job.launchEvents.end()) return nullptr;
        auto entry = stream->second.find(identifier);
        if (entry == stream->second.end()) return nullptr;
        return fromPlist(entry->second);
    }
    return nullptr;
}

// Called with a->m held.
void armLocked(const qpc_activity_t& a, int64_t delaySeconds) {
    a->state = QPC_ACTIVITY_STATE_WAIT;
    // Voids whatever was queued before: with a timer pending under generation 4, this makes 5, and
    // the old timer's run(s, 4) returns at its check.
    uint64_t gen = ++a->generation;
    // A weak reference, so a long delay does not keep an unregistered activity alive.
    std::weak_ptr<Activity> w = a;
    activityQueue()->after(std::chrono::seconds(delaySeconds < 0 ? 0 : delaySeconds), [w, gen] {
        if (auto s = w.lock()) run(s, gen);
    });
}

// Called with a->m held. A deferred activity waits for its grace period, or for its delay when the
// grace period is 0 or less: grace 0 and delay 30 give 30 seconds. One in RUN or DONE is re-armed
// after its interval if it repeats. CONTINUE matches neither branch, so the activity stays as it
// is until qpc_activity_set_state ends it.
void finishLocked(const qpc_activity_t& a) {
    if (a->state == QPC_ACTIVITY_STATE_DEFER) {
        int64_t grace = seconds(a->criteria, QPC_ACTIVITY_GRACE_PERIOD);
        armLocked(a, grace > 0 ? grace : seconds(a->criteria, QPC_ACTIVITY_DELAY));
    } else if (a->state == QPC_ACTIVITY_STATE_RUN || a->state == QPC_ACTIVITY_STATE_DONE) {
        if (a->criteria && a->criteria->getBool(QPC_ACTIVITY_REPEATING).value_or(false))
            armLocked(a, seconds(a->criteria, QPC_ACTIVITY_INTERVAL));
        else
            a->state = QPC_ACTIVITY_STATE_DONE;
    }
}

void run(const qpc_activity_t& a, uint64_t generation) {
    qpc_activity_handler_t h;
    {
        std::lock_guard l(a->m);
        // Drops a block that outlived an unregistration, a newer arming or a state change made
        // since it was queued.
        if (a->unregistered || generation != a->generation || a->state != QPC_ACTIVITY_STATE_WAIT) return;
        a->state = QPC_ACTIVITY_STATE_RUN;
        a->waitingForNetwork = false;
        // Copied so that it can be called after the lock is released. The handler may call
        // functions such as qpc_activity_set_state, which take the same non-recursive lock.
        h = a->handler;
    }
    if (h) h(a);
    std::lock_guard l(a->m);
    // If the handler registered again, unregistered or asked to wait for the network, the
    // generation has changed and that choice must stand; finishing here would overwrite it.
    if (!a->unregistered && generation == a->generation) finishLocked(a);
}

}  // namespace

const qpc_object_t& qpc_activity_check_in_criteria() {
    // A string rather than a dictionary, which is what sends qpc_activity_register down its
    // check-in path.
    static const qpc_object_t checkIn = qpc_string_create("check-in");
    return checkIn;
}

void qpc_activity_register(const char* identifier, const qpc_object_t& criteria, qpc_activity_handler_t handler) {
    if (!identifier) return;
    qpc_activity_t a;
    {
        std::lock_guard l(registry().m);
        // A second registration under the same identifier reuses the existing object, so handles
        // already given out follow the new handler.
        auto& slot = registry().activities[identifier];
        if (!slot) {
            slot = std::make_shared<Activity>();
            slot->identifier = identifier;
        }
        a = slot;
    }
    std::lock_guard l(a->m);
    a->handler = std::move(handler);
    a->unregistered = false;
    if (criteria && criteria->type() == Type::Dictionary) {
        // A copy, so later changes to the caller's dictionary do not alter the schedule.
        a->criteria = criteria->copy();
        armLocked(a, seconds(a->criteria, QPC_ACTIVITY_DELAY));
        return;
    }
    // A check-in: tell the handler once, on the activity queue; then the activity waits under
    // the criteria its launch description gives, if any.
    uint64_t gen = ++a->generation;
    a->state = QPC_ACTIVITY_STATE_CHECK_IN;
    // Without a described dictionary, the criteria of an earlier registration stay in force.
    if (auto described = launchDescribedCriteria(identifier); described && described->type() == Type::Dictionary)
        a->criteria = described;
    std::weak_ptr<Activity> w = a;
    activityQueue()->async([w, gen] {
        auto s = w.lock();
        if (!s) return;
        qpc_activity_handler_t h;
        {
            std::lock_guard l2(s->m);
            if (s->unregistered || gen != s->generation) return;
            h = s->handler;
        }
        if (h) h(s);
        std::lock_guard l2(s->m);
        // Arms only if the handler left the activity in check-in. Criteria set inside the handler
        // have already armed it and changed the generation. With no criteria at all it stays in
        // check-in until some are set.
        if (!s->unregistered && gen == s->generation && s->state == QPC_ACTIVITY_STATE_CHECK_IN && s->criteria)
            armLocked(s, seconds(s->criteria, QPC_ACTIVITY_DELAY));
    });
}

void qpc_activity_unregister(const char* identifier) {
    if (!identifier) return;
    qpc_activity_t a;
    {
        std::lock_guard l(registry().m);
        auto it = registry().activities.find(identifier);
        if (it == registry().activities.end()) return;
        a = it->second;
        registry().activities.erase(it);
    }
    std::lock_guard l(a->m);
    // Holders of a handle keep a valid object, but its queued blocks now return early. A handler
    // already running completes from run's copy, and run then skips finishLocked.
    a->unregistered = true;
    a->handler = nullptr;
    ++a->generation;
}

qpc_activity_state_t qpc_activity_get_state(const qpc_activity_t& a) {
    if (!a) return QPC_ACTIVITY_STATE_DONE;
    std::lock_guard l(a->m);
    return a->state;
}

bool qpc_activity_set_state(const qpc_activity_t& a, qpc_activity_state_t state) {
    if (!a || state < QPC_ACTIVITY_STATE_CHECK_IN || state > QPC_ACTIVITY_STATE_DONE) return false;
    {
        std::lock_guard l(registry().m);
        // One-shot failure planted by testing::failNextSetState. An empty optional equals no
        // state, so normally this is false.
        if (registry().failNextSetState == state) {
            registry().failNextSetState.reset();
            return false;
        }
    }
    std::lock_guard l(a->m);
    bool running = a->state == QPC_ACTIVITY_STATE_RUN || a->state == QPC_ACTIVITY_STATE_CONTINUE;
    // Callers cannot enter these two: RUN is set by run alone, and WAIT by arming or by waiting
    // for the network.
    if (state == QPC_ACTIVITY_STATE_RUN || state == QPC_ACTIVITY_STATE_WAIT) return false;
    if ((state == QPC_ACTIVITY_STATE_CONTINUE || state == QPC_ACTIVITY_STATE_DEFER) && !running) return false;
    // Read before the state is overwritten. From RUN, DONE or DEFER is only recorded here and run
    // finishes the activity when the handler returns; from CONTINUE that may be long past, so it
    // is finished below.
    bool continued = a->state == QPC_ACTIVITY_STATE_CONTINUE;
    a->state = state;
    // A continued activity finishes when it says so, outside its handler.
    if (continued && (state == QPC_ACTIVITY_STATE_DONE || state == QPC_ACTIVITY_STATE_DEFER)) finishLocked(a);
    return true;
}

qpc_object_t qpc_activity_copy_criteria(const qpc_activity_t& a) {
    if (!a) return nullptr;
    std::lock_guard l(a->m);
    return a->criteria ? a->criteria->copy() : nullptr;
}

void qpc_activity_set_criteria(const qpc_activity_t& a, const qpc_object_t& criteria) {
    if (!a || !criteria || criteria->type() != Type::Dictionary) return;
    std::lock_guard l(a->m);
    a->criteria = criteria->copy();
    // During a run the new criteria are only stored; finishLocked reads them for the next arming.
    if (a->state == QPC_ACTIVITY_STATE_CHECK_IN || a->state == QPC_ACTIVITY_STATE_WAIT)
        armLocked(a, seconds(a->criteria, QPC_ACTIVITY_DELAY));
}

// Read without the lock because the identifier is written once, before the activity leaves
// qpc_activity_register. The pointer lives as long as the activity.
const char* qpc_activity_get_identifier(const qpc_activity_t& a) { return a ? a->identifier.c_str() : nullptr; }

void qpc_activity_defer_until_network_change(const qpc_activity_t& a) {
    if (!a) return;
    std::lock_guard l(a->m);
    // Leaves the activity in WAIT with no timer of its own. Called from inside the handler, the
    // changed generation also keeps run from finishing it.
    a->state = QPC_ACTIVITY_STATE_WAIT;
    a->waitingForNetwork = true;
    ++a->generation;  // the delay timer no longer counts
}

void qpc_activity_set_network_threshold(const qpc_activity_t& a, int64_t bytes) {
    if (!a) return;
    std::lock_guard l(a->m);
    a->networkThreshold = bytes;
}

int64_t qpc_activity_get_network_threshold(const qpc_activity_t& a) {
    if (!a) return 0;
    std::lock_guard l(a->m);
    return a->networkThreshold;
}

namespace {
void releaseNetworkWaiters() {
    // Strong references are collected first, so the registry's lock is released before any
    // activity's lock is taken.
    std::vector<qpc_activity_t> all;
    {
        std::lock_guard l(registry().m);
        for (auto& [k, a] : registry().activities) all.push_back(a);
    }
    for (auto& a : all) {
        uint64_t gen;
        {
            std::lock_guard l(a->m);
            if (!a->waitingForNetwork) continue;
            // Captured with the flag under one lock: if the activity is armed again before the
            // block runs, the numbers differ and the release is ignored.
            gen = a->generation;
        }
        std::weak_ptr<Activity> w = a;
        activityQueue()->async([w, gen] {
            if (auto s = w.lock()) run(s, gen);
        });
    }
}
}  // namespace

void qpc_activity_set_network_threshold(int64_t bytes) {
    {
        std::lock_guard l(registry().m);
        registry().schedulerThreshold = bytes;
    }
    // Only 0 releases the waiting activities. It happens after the lock above is dropped, since
    // releaseNetworkWaiters takes the same lock.
    if (bytes == 0) releaseNetworkWaiters();
}

void resetActivitiesForTests() {
    std::lock_guard l(registry().m);
    registry().schedulerThreshold.reset();
    registry().failNextSetState.reset();
    for (auto& [k, a] : registry().activities) {
        std::lock_guard l2(a->m);
        // Enough to stop queued blocks without touching the generation, as they check this flag
        // too.
        a->unregistered = true;
        a->handler = nullptr;
    }
    registry().activities.clear();
    std::lock_guard l3(registry().queueMutex);
    registry().queue.reset();
}

namespace testing {
void simulateNetworkChange() { releaseNetworkWaiters(); }

void failNextSetState(qpc_activity_state_t state) {
    std::lock_guard l(registry().m);
    registry().failNextSetState = state;
}

std::optional<int64_t> schedulerNetworkThreshold() {
    std::lock_guard l(registry().m);
    return registry().schedulerThreshold;
}

// Queues one extra check-in call for a registered activity. True means it was queued, not that the
// handler has run.
bool checkIn(const char* identifier) {
    if (!identifier) return false;
    qpc_activity_t a;
    {
        std::lock_guard l(registry().m);
        auto it = registry().activities.find(identifier);
        if (it == registry().activities.end()) return false;
        a = it->second;
    }
    std::weak_ptr<Activity> w = a;
    activityQueue()->async([w] {
        auto s = w.lock();
        if (!s) return;
        qpc_activity_handler_t h;
        qpc_activity_state_t was;
        uint64_t gen;
        {
            std::lock_guard l(s->m);
            if (s->unregistered) return;
            h = s->handler;
            was = s->state;
            gen = s->generation;
            // The generation is left alone, so a pending delay timer still counts. That timer
            // shares this serial queue and cannot run until the state is put back below.
            s->state = QPC_ACTIVITY_STATE_CHECK_IN;
        }
        if (h) h(s);
        // The check-in leaves the activity where it was: still waiting for its delay.
        std::lock_guard l(s->m);
        // A handler that set criteria or another state keeps its result; only an untouched
        // check-in is undone.
        if (gen == s->generation && s->state == QPC_ACTIVITY_STATE_CHECK_IN) s->state = was;
    });
    return true;
}
}  // namespace testing

}  // namespace kestros::qpc
