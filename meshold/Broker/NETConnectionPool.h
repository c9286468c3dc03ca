#pragma once

// A named group of client connections of which at most `limit` may be usable at once. Members
// compete for the slots by the pool priority of their parameters (lower first); priorities in the
// protected band are never displaced and are admitted even over the limit. A member without a
// slot sees its path as not satisfied until it gets one; the path library asks the pool through
// the callback installed by setupPools. The class keeps the process-wide list of pools.
//
// Main queue only. Slot assignment runs once per evaluation batch, when the batch counter
// returns to 0, so a group of evaluations is followed by a single assignment.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kestros/net/ConnectionPath.h"

class NETClientConnection;

class NETConnectionPool : public std::enable_shared_from_this<NETConnectionPool> {
public:
    using Member = std::shared_ptr<NETClientConnection>;

    // The protected band of pool priorities, inclusive.
    static constexpr int64_t kProtectedPriorityLow = 100;
    static constexpr int64_t kProtectedPriorityHigh = 249;

    // The pool state the path callback reports.
    static constexpr int32_t kPoolStateUnknown = 0;
    static constexpr int32_t kPoolStateUnsatisfied = 1;
    static constexpr int32_t kPoolStateSatisfied = 2;
    // The path's parameters name no pool: the path is left alone.
    static constexpr int32_t kPoolStateNone = -1;

    // An empty pool; null (and logged) for a null name or a limit of 0.
    static std::shared_ptr<NETConnectionPool> initWithName(const char* name, uint32_t limit);

    const std::string& name() const { return name_; }
    uint32_t limit() const { return limit_; }
    uint32_t evaluateOutstanding() const { return evaluateOutstanding_; }
    const std::vector<Member>& allConnections() const { return allConnections_; }
    const std::vector<Member>& runningConnectionSortedList() const { return runningConnectionSortedList_; }
    const std::vector<Member>& pendingEvaluationConnectionSortedList() const {
        return pendingEvaluationConnectionSortedList_;
    }
    const std::vector<Member>& unevaluatedConnections() const { return unevaluatedConnections_; }

    void addConnection(const Member& connection);
    // Out of every list; a freed slot goes to idle members; a withdrawn pool that is now empty
    // leaves the pool list.
    void removeConnection(const Member& connection);
    // A member whose path is not satisfied asks for a slot: it waits in the pending list until
    // the current batch ends.
    void evaluatePoolPriorityForConnection(const Member& connection);
    void handleConnectionDidAttemptAndFail(const Member& connection);
    bool hasAvailableSlotsForIdleConnections() const;
    // Evaluates every member that holds no slot and is not excluded, inside one batch.
    void evaluateIdleConnectionsWithExclusionList(const std::vector<Member>* exclusions);
    void incrementPoolEvaluateOutstanding();
    void decrementPoolEvaluateOutstanding();
    void evaluatePriorityForPendingConnections();
    void handlePoolConfigurationChanged();
    std::string description() const;

    // The state the path library gets for a path of this pool: 2 running, 0 unevaluated, 1
    // otherwise; 2 for a path that is no member's.
    int32_t poolStateForPath(const kestros::net::nw_path_t& path) const;

    // True when a lies before b in pool order.
    static bool comesBefore(const Member& a, const Member& b);
    // Satisfied, or unsatisfied only for want of a pool slot.
    static bool isPathUsable(const Member& connection);
    static bool isProtectedPriority(int64_t priority);

    // Once at start-up: registers the path pool callback.
    static void setupPools();
    static std::vector<std::shared_ptr<NETConnectionPool>>& getGlobalPoolList();
    static std::shared_ptr<NETConnectionPool> getPoolForName(const std::string& name);
    // True when applied or already in place; a null name or a new pool with limit 0 is refused.
    static bool configurePool(const char* name, uint32_t limit);
    static bool addToGlobalList(const char* name, uint32_t limit);
    static bool removeFromGlobalList(const std::string& name);
    static void incrementAllPoolsEvaluationOutstanding();
    static void decrementAllPoolsEvaluationOutstanding();
    // "-- Connection Pools --" and each pool's description.
    static std::string getPoolDump();
    // What the path callback answers for a path; kPoolStateNone when its parameters name no pool.
    static int32_t poolStateForPathInPools(const kestros::net::nw_path_t& path);
    // The path callback: writes the pool state into the path (left alone without a pool name).
    static void fillInPoolState(const kestros::net::nw_path_t& path);
    // Tests: forgets every pool.
    static void resetForTesting();

    NETConnectionPool(const NETConnectionPool&) = delete;
    NETConnectionPool& operator=(const NETConnectionPool&) = delete;

private:
    NETConnectionPool() = default;
    void insertSorted(std::vector<Member>& list, const Member& connection);
    bool isRunning(const Member& connection) const;
    bool isPending(const Member& connection) const;
    void removeFromListIfEmpty();

    std::string name_;
    uint32_t limit_ = 0;
    uint32_t evaluateOutstanding_ = 0;
    // Sets kept in the order members joined, so evaluations run in a stable order.
    std::vector<Member> allConnections_;
    std::vector<Member> runningConnectionSortedList_;
    std::vector<Member> pendingEvaluationConnectionSortedList_;
    std::vector<Member> unevaluatedConnections_;
};
