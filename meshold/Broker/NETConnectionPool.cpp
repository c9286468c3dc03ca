/*
 * Shares a limited number of slots among the connections added to a pool. A member that asks for a
 * slot enters the pending list; when the counter of open batches falls to 0, the pending members
 * compete and the winners move to the running list. Assignment makes members evaluate again, and
 * the path callback reads the lists to tell each path whether it is admitted. An opened batch must
 * be closed, otherwise the counter does not come back to 0 and later requests stay pending. The
 * lists hold strong references, so a member lives at least until removeConnection.
 */
#include "meshold/Broker/NETConnectionPool.h"

#include <algorithm>

#include "kestros/dispatch/Queue.h"
#include "meshold/Broker/NETClient.h"
#include "meshold/Broker/NETClientConnection.h"
#include "meshold/Util/trelvo_log.h"

namespace {

using Member = NETConnectionPool::Member;

// What the pool reads of a member, in one place.
int64_t memberPriority(const Member& c) { return c->poolPriority(); }
bool memberConnected(const Member& c) { return c->isConnected(); }
// Without a path the status is 0, which equals neither status constant below, so such a member is
// not usable.
int32_t memberPathStatus(const Member& c) {
    auto path = c->currentPath();
    return path ? path->status : 0;
}
uint32_t memberPathReason(const Member& c) { return kestros::net::nw_path_get_reason(c->currentPath()); }
uint64_t memberEndpointID(const Member& c) { return c->eid(); }
int32_t memberClientPid(const Member& c) {
    auto client = c->client();
    return client ? client->pid() : -1;
}

constexpr int32_t kPathStatusSatisfied = 1;
constexpr int32_t kPathStatusUnsatisfied = 2;

bool contains(const std::vector<Member>& list, const Member& c) {
    return std::find(list.begin(), list.end(), c) != list.end();
}
void erase(std::vector<Member>& list, const Member& c) {
    list.erase(std::remove(list.begin(), list.end(), c), list.end());
}

// The evaluation is posted so that it does not run while the assignment that admitted the member
// still works on its lists. The weak reference keeps the queued block from prolonging the life of
// a removed connection.
void queueEvaluate(const Member& c) {
    std::weak_ptr<NETClientConnection> weak = c;
    kestros::dispatch::Queue::main()->async([weak] {
        if (auto connection = weak.lock()) connection->evaluate();
    });
}

std::vector<std::shared_ptr<NETConnectionPool>>*& poolListStorage() {
    static std::vector<std::shared_ptr<NETConnectionPool>>* list = nullptr;
    return list;
}

// heading is a format string with exactly one %zu for the member count: two members give "- 2
// connections total:" and then one line per member.
std::string memberLines(const char* heading, const std::vector<Member>& members) {
    std::string text = trelvo_format(heading, members.size());
    for (const auto& member : members) text = trelvo_format("%s\n%s", text.c_str(), member->description().c_str());
    return text;
}

}  // namespace

std::shared_ptr<NETConnectionPool> NETConnectionPool::initWithName(const char* name, uint32_t limit) {
    if (!name) {
        trelvo_log_backtrace(TRELVO_LOG_ERR, "%s called with null name", __func__);
        return nullptr;
    }
    // A pool gets the limit 0 only later, through configurePool, where it withdraws the pool and
    // means no bound.
    if (limit == 0) {
        trelvo_log_backtrace(TRELVO_LOG_ERR, "%s called with null limit", __func__);
        return nullptr;
    }
    // The constructor is private, which rules out std::make_shared. A shared_ptr must own the pool
    // because other methods call shared_from_this.
    std::shared_ptr<NETConnectionPool> pool(new NETConnectionPool);
    pool->name_ = name;
    pool->limit_ = limit;
    return pool;
}

bool NETConnectionPool::isProtectedPriority(int64_t priority) {
    return priority >= kProtectedPriorityLow && priority <= kProtectedPriorityHigh;
}

// A member that waits only for a slot has an unsatisfied path because its pool said so. Counting
// it as usable is what lets it win a slot later; a path unsatisfied for another reason cannot
// compete.
bool NETConnectionPool::isPathUsable(const Member& c) {
    auto status = memberPathStatus(c);
    return status == kPathStatusSatisfied ||
           (status == kPathStatusUnsatisfied && memberPathReason(c) == kestros::net::kPathReasonPoolWaiting);
}

// Compares priority, then connected before unconnected, then usable before unusable: 50 lies
// before 300 whatever the state, and of two members at 300 the connected one is first. A full tie
// returns false both ways, as lower_bound needs, so an equal candidate does not displace a running
// member.
bool NETConnectionPool::comesBefore(const Member& a, const Member& b) {
    int64_t pa = memberPriority(a), pb = memberPriority(b);
    if (pa != pb) return pa < pb;
    bool ca = memberConnected(a), cb = memberConnected(b);
    if (ca != cb) return ca;
    bool ua = isPathUsable(a), ub = isPathUsable(b);
    if (ua != ub) return ua;
    return false;
}

// lower_bound stops at the first element not ordered before c, so a newcomer lands ahead of
// members that tie with it.
void NETConnectionPool::insertSorted(std::vector<Member>& list, const Member& c) {
    list.insert(std::lower_bound(list.begin(), list.end(), c, &NETConnectionPool::comesBefore), c);
}

bool NETConnectionPool::isRunning(const Member& c) const { return contains(runningConnectionSortedList_, c); }
bool NETConnectionPool::isPending(const Member& c) const { return contains(pendingEvaluationConnectionSortedList_, c); }

// The lists are checked separately: a member that was already evaluated and is added again goes
// back to unevaluated, which poolStateForPath reports as unknown unless the member is running.
void NETConnectionPool::addConnection(const Member& c) {
    if (!c) return;
    if (!contains(allConnections_, c)) allConnections_.push_back(c);
    if (!contains(unevaluatedConnections_, c)) unevaluatedConnections_.push_back(c);
}

void NETConnectionPool::removeConnection(const Member& c) {
    if (!c) return;
    // Keeps the pool alive while it may take itself out of the list.
    auto self = shared_from_this();
    // Must be read before the erases, which remove the only sign that a slot is freed.
    bool wasRunning = isRunning(c);
    erase(allConnections_, c);
    erase(unevaluatedConnections_, c);
    erase(runningConnectionSortedList_, c);
    erase(pendingEvaluationConnectionSortedList_, c);
    if (wasRunning) evaluateIdleConnectionsWithExclusionList(nullptr);
    removeFromListIfEmpty();
}

// An empty pool with a positive limit stays listed for later members. Callers hold their own
// reference, since the erase may drop the last other one.
void NETConnectionPool::removeFromListIfEmpty() {
    if (!allConnections_.empty() || limit_ != 0) return;
    trelvo_log(TRELVO_LOG_DEBUG, "%s removing connection pool [%s,%zu]", __func__, name_.c_str(), size_t(limit_));
    removeFromGlobalList(name_);
}

// Only files the request. A running member may ask too and stays on the running list until the
// assignment makes it compete again.
void NETConnectionPool::evaluatePoolPriorityForConnection(const Member& c) {
    if (!c) return;
    erase(unevaluatedConnections_, c);
    if (!isPending(c)) insertSorted(pendingEvaluationConnectionSortedList_, c);
}

void NETConnectionPool::handleConnectionDidAttemptAndFail(const Member& c) {
    if (!c) return;
    auto self = shared_from_this();
    // Both checks only log; the failed member gives up its slot in either case.
    if (isPending(c))
        trelvo_log(TRELVO_LOG_ERR, "%s connection %llu is on pending list", __func__,
                   (unsigned long long)memberEndpointID(c));
    else if (!isRunning(c) || !contains(allConnections_, c))
        trelvo_log(TRELVO_LOG_ERR, "%s connection %llu is not on the right list", __func__,
                   (unsigned long long)memberEndpointID(c));
    incrementPoolEvaluateOutstanding();
    erase(runningConnectionSortedList_, c);
    // Copied because an evaluation may call back into the pool and change the list under the loop.
    auto members = allConnections_;
    for (const auto& member : members)
        if (!isRunning(member) && !member->attemptedAndFailed()) member->evaluate();
    decrementPoolEvaluateOutstanding();
}

// Protected members can push the running count past the limit, so room means fewer than the limit,
// or a limit of 0.
bool NETConnectionPool::hasAvailableSlotsForIdleConnections() const {
    bool someIdle = std::any_of(allConnections_.begin(), allConnections_.end(),
                                [this](const Member& c) { return !isRunning(c); });
    return someIdle && (runningConnectionSortedList_.size() < limit_ || limit_ == 0);
}

// A null exclusion list excludes nobody. When the assignment calls this with its own batch open,
// the counter goes from 1 to 2 and back to 1, so no second assignment starts inside the first.
void NETConnectionPool::evaluateIdleConnectionsWithExclusionList(const std::vector<Member>* exclusions) {
    if (!hasAvailableSlotsForIdleConnections()) return;
    auto self = shared_from_this();
    incrementPoolEvaluateOutstanding();
    auto members = allConnections_;
    for (const auto& member : members) {
        if (isRunning(member)) continue;
        if (exclusions && contains(*exclusions, member)) continue;
        member->evaluate();
    }
    decrementPoolEvaluateOutstanding();
}

void NETConnectionPool::incrementPoolEvaluateOutstanding() { ++evaluateOutstanding_; }

void NETConnectionPool::decrementPoolEvaluateOutstanding() {
    // An unbalanced close must not wrap the counter and stall every later assignment.
    if (evaluateOutstanding_ == 0) return;
    if (--evaluateOutstanding_ == 0) evaluatePriorityForPendingConnections();
}

// Two passes: pending members that already run hand back their slots, then each usable candidate
// in rank order takes a free slot, displaces a weaker member or is admitted as protected.
void NETConnectionPool::evaluatePriorityForPendingConnections() {
    auto self = shared_from_this();
    std::vector<Member> pendingCopy = pendingEvaluationConnectionSortedList_;
    std::vector<Member> displaced;
    bool recheck = false;

    for (const auto& member : pendingCopy) {
        // The member competes again by its present rank. If its path is no longer usable the slot
        // stays free, and recheck offers it to idle members.
        if (!isRunning(member)) continue;
        erase(runningConnectionSortedList_, member);
        if (!isPathUsable(member)) recheck = true;
    }

    for (const auto& candidate : pendingCopy) {
        if (!isPathUsable(candidate) || candidate->attemptedAndFailed()) continue;
        bool admit = false;
        if (runningConnectionSortedList_.size() < limit_ || limit_ == 0) {
            admit = true;
        } else {
            Member victim;
            // Starts at the lowest-ranked runner. With limit 2 and runners at 50 and 300, a
            // candidate at 200 takes the slot of 300. Protected runners are passed over, and the
            // scan stops at the first one the candidate does not outrank.
            for (auto it = runningConnectionSortedList_.rbegin(); it != runningConnectionSortedList_.rend(); ++it) {
                if (!comesBefore(candidate, *it)) break;
                if (!isProtectedPriority(memberPriority(*it))) {
                    victim = *it;
                    break;
                }
            }
            if (victim) {
                displaced.push_back(victim);
                erase(runningConnectionSortedList_, victim);
                recheck = true;
                admit = true;
            } else if (isProtectedPriority(memberPriority(candidate))) {
                // With limit 1, a runner at 150 and a candidate at 120, there is no victim because
                // 150 is protected, yet 120 is admitted and two members run.
                admit = true;
            }
        }
        if (admit) {
            insertSorted(runningConnectionSortedList_, candidate);
            queueEvaluate(candidate);
        }
    }

    // Cleared before the evaluations below, because these may file new requests that must survive
    // for the next assignment. Candidates that lost are dropped too and have to ask again.
    pendingEvaluationConnectionSortedList_.clear();

    if (recheck) {
        incrementPoolEvaluateOutstanding();
        if (hasAvailableSlotsForIdleConnections()) evaluateIdleConnectionsWithExclusionList(&pendingCopy);
        for (const auto& member : displaced) member->evaluate();
        std::weak_ptr<NETConnectionPool> weak = self;
        // The close is posted because a direct one could bring the counter to 0 and enter this
        // method again from within itself. The weak reference allows the pool to go away before
        // the block runs.
        kestros::dispatch::Queue::main()->async([weak] {
            if (auto pool = weak.lock()) pool->decrementPoolEvaluateOutstanding();
        });
    }
}

void NETConnectionPool::handlePoolConfigurationChanged() {
    auto self = shared_from_this();
    size_t running = runningConnectionSortedList_.size();
    if (running < limit_ || limit_ == 0) {
        evaluateIdleConnectionsWithExclusionList(nullptr);
    } else if (running > limit_) {
        incrementPoolEvaluateOutstanding();
        auto runningCopy = runningConnectionSortedList_;
        // After a change from 4 to 2 with runners at 50, 120, 300 and 400, the members at 300 and
        // 400 are evaluated. This alone takes no slot away; a member loses it when it asks again
        // and does not win.
        for (size_t i = limit_; i < runningCopy.size(); ++i)
            if (!isProtectedPriority(memberPriority(runningCopy[i]))) runningCopy[i]->evaluate();
        decrementPoolEvaluateOutstanding();
    }
    removeFromListIfEmpty();
}

std::string NETConnectionPool::description() const {
    return trelvo_format("Pool name: %s, limit: %zu\n%s\n%s\n%s", name_.c_str(), size_t(limit_),
                         memberLines("- %zu connections total:", allConnections_).c_str(),
                         memberLines("- %zu connections running:", runningConnectionSortedList_).c_str(),
                         memberLines("- %zu connections pending evaluation:", pendingEvaluationConnectionSortedList_)
                             .c_str());
}

// Both the client id and the pid must match. Running is tested first, so a member that was added
// again while it runs stays admitted.
int32_t NETConnectionPool::poolStateForPath(const kestros::net::nw_path_t& path) const {
    uint64_t clientID = kestros::net::nw_path_get_helper_client_id(path);
    int32_t clientPid = kestros::net::nw_path_get_helper_client_pid(path);
    for (const auto& member : allConnections_) {
        if (memberEndpointID(member) != clientID || memberClientPid(member) != clientPid) continue;
        if (isRunning(member)) return kPoolStateSatisfied;
        if (contains(unevaluatedConnections_, member)) return kPoolStateUnknown;
        return kPoolStateUnsatisfied;
    }
    return kPoolStateSatisfied;
}

int32_t NETConnectionPool::poolStateForPathInPools(const kestros::net::nw_path_t& path) {
    auto parameters = kestros::net::nw_path_get_parameters(path);
    if (!parameters || !parameters->poolName) return kPoolStateNone;
    auto pool = getPoolForName(*parameters->poolName);
    // A pool name that nobody configured sets no bound, so the path counts as admitted.
    if (!pool) return kPoolStateSatisfied;
    return pool->poolStateForPath(path);
}

void NETConnectionPool::fillInPoolState(const kestros::net::nw_path_t& path) {
    switch (poolStateForPathInPools(path)) {
    case kPoolStateNone:
        return;
    case kPoolStateSatisfied:
        kestros::net::nw_path_set_pool_state(path, kestros::net::kPathPoolStateAdmitted);
        return;
    case kPoolStateUnknown:
        // Not yet known waits like not satisfied: the member then asks the pool for a slot
        // instead of running unbounded.
        kestros::net::nw_path_set_pool_state(path, kestros::net::kPathPoolStateUnknown);
        return;
    default:
        kestros::net::nw_path_set_pool_state(path, kestros::net::kPathPoolStateWaiting);
        return;
    }
}

void NETConnectionPool::setupPools() {
    // Registered on every call, not once per process: installing the same fill-in again is
    // harmless, while a once-only guard outlives a reset of the path fill-ins and leaves every
    // later path without its pool state.
    kestros::net::nw_path_register_helper_pool_block(&NETConnectionPool::fillInPoolState);
}

std::vector<std::shared_ptr<NETConnectionPool>>& NETConnectionPool::getGlobalPoolList() {
    auto& list = poolListStorage();
    if (!list) list = new std::vector<std::shared_ptr<NETConnectionPool>>;
    return *list;
}

std::shared_ptr<NETConnectionPool> NETConnectionPool::getPoolForName(const std::string& name) {
    for (const auto& pool : getGlobalPoolList())
        if (pool->name_ == name) return pool;
    return nullptr;
}

bool NETConnectionPool::configurePool(const char* name, uint32_t limit) {
    if (!name) {
        trelvo_log(TRELVO_LOG_ERR, "%s invalid arguments", __func__);
        return false;
    }
    if (auto pool = getPoolForName(name)) {
        if (pool->limit_ == limit) {
            trelvo_log(TRELVO_LOG_DEBUG, "%s [%s,%zu] given, but pool configuration [%s,%zu] already exists", __func__,
                       name, size_t(limit), pool->name_.c_str(), size_t(pool->limit_));
            return true;
        }
        // The new limit must be stored first, because the slots are counted against it. The local
        // pointer keeps the pool alive if the change takes it off the list.
        pool->limit_ = limit;
        pool->handlePoolConfigurationChanged();
        return true;
    }
    if (limit == 0) {
        trelvo_log(TRELVO_LOG_ERR, "%s attempting to add pool with no limit [%s,%zu], voiding this request", __func__,
                   name, size_t(limit));
        return false;
    }
    return addToGlobalList(name, limit);
}

// Does not look for an existing pool of this name; configurePool does so first, and getPoolForName
// would find only the earlier one.
bool NETConnectionPool::addToGlobalList(const char* name, uint32_t limit) {
    auto pool = initWithName(name, limit);
    if (!pool) return false;
    getGlobalPoolList().push_back(pool);
    return true;
}

bool NETConnectionPool::removeFromGlobalList(const std::string& name) {
    auto& list = getGlobalPoolList();
    auto it = std::find_if(list.begin(), list.end(), [&](const auto& pool) { return pool->name_ == name; });
    if (it == list.end()) return false;
    list.erase(it);
    return true;
}

// Opens a batch in each listed pool, to be closed by decrementAllPoolsEvaluationOutstanding, so
// evaluations across pools end in one assignment per pool. A pool listed in between gets a close
// without an open, which it ignores at 0.
void NETConnectionPool::incrementAllPoolsEvaluationOutstanding() {
    for (const auto& pool : getGlobalPoolList()) pool->incrementPoolEvaluateOutstanding();
}

void NETConnectionPool::decrementAllPoolsEvaluationOutstanding() {
    // A pool may leave the list while its batch closes.
    auto pools = getGlobalPoolList();
    for (const auto& pool : pools) pool->decrementPoolEvaluateOutstanding();
}

std::string NETConnectionPool::getPoolDump() {
    std::string text = "-- Connection Pools --";
    for (const auto& pool : getGlobalPoolList()) text += "\n\t" + pool->description();
    return text;
}

void NETConnectionPool::resetForTesting() {
    auto& list = poolListStorage();
    delete list;
    list = nullptr;
}
