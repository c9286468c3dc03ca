#include <algorithm>

#include <gtest/gtest.h>

#include "kestros/net/ConnectionDictionary.h"
#include "kestros/net/ConnectionPath.h"
#include "meshold/Broker/NETConnectionPool.h"
#include "meshold/Broker/tests/BrokerTestSupport.h"

using namespace brokertest;
namespace net = kestros::net;

namespace {

// A pool member whose state the test sets; its evaluations are only counted.
class Member : public NETClientConnection {
public:
    // The order matters: the parameters carry the pool name and priority, and setWaiting builds
    // its path from parameters(), so they must be set before it runs. A client that refuses the
    // eid gives a null member.
    static std::shared_ptr<Member> make(const std::shared_ptr<NETClient>& client, uint64_t eid, int64_t priority,
                                        const char* pool = "uploads") {
        // The constructor is private, so std::make_shared could not reach it; a plain new inside
        // the class can.
        std::shared_ptr<Member> m(new Member);
        if (!m->initWithClient(client, eid)) return nullptr;
        auto parameters = net::nw_parameters_create();
        parameters->poolName = pool;
        parameters->poolPriority = priority;
        m->setParameters(parameters);
        m->setWaiting();
        return m;
    }
    // Nothing here goes back to the pool. A waiting member that is told to evaluate therefore gets
    // its slot only when the test makes it ask again through askInOneBatch.
    void evaluate() override { ++evaluations; }
    // Unsatisfied for want of a slot: usable in pool order.
    void setWaiting() { setPath(2, net::kPathReasonPoolWaiting); }
    // Replaces the current path with a new one made from the member's own parameters, so pool name
    // and priority stay. These tests pass status 2 for usable and unusable members alike, and the
    // reason makes the difference: with kPathReasonPoolWaiting the member may take a slot, with
    // kPathReasonNoRoute or 0 it loses the one it holds.
    void setPath(int32_t status, uint32_t reason) {
        auto path = net::nw_path_create(parameters());
        path->status = status;
        path->reasonCode = reason;
        setCurrentPath(path);
    }
    // Admission raises this too, so tests save the value before a step and compare the difference
    // afterwards.
    int evaluations = 0;

private:
    Member() = default;
};

// All members made by join share one client, and stateOf identifies a member by eid and client
// pid, so each join within a test needs an eid of its own.
class NETConnectionPoolTest : public BrokerTest {
protected:
    void SetUp() override {
        BrokerTest::SetUp();
        client = connect(4301).broker;
    }
    // The pools go first, while the client their members belong to is still there. A pool left
    // behind would also reach the next test, where Configuration for one expects exactly one pool
    // in the global list.
    void TearDown() override {
        NETConnectionPool::resetForTesting();
        BrokerTest::TearDown();
    }

    // Looks the pool up on each call instead of keeping a pointer, because withdrawing a pool or
    // removing its last member can make it disappear. The result is null for an unknown name, so a
    // test must configure the pool before it uses the result.
    std::shared_ptr<NETConnectionPool> pool(const char* name = "uploads") {
        return NETConnectionPool::getPoolForName(name);
    }
    // Joining does not ask for a slot. The member stays in kPoolStateUnknown until it is passed to
    // askInOneBatch.
    std::shared_ptr<Member> join(uint64_t eid, int64_t priority) {
        auto m = Member::make(client, eid, priority);
        pool()->addConnection(m);
        return m;
    }
    // Each member asks for a slot inside one batch, as a global re-evaluation does.
    void askInOneBatch(const std::vector<std::shared_ptr<Member>>& members) {
        // While this counter is raised, members that ask are kept pending, so the whole batch is
        // known before slots are handed out. The decrement must match it, and the drain has to
        // come before the caller looks at the outcome.
        NETConnectionPool::incrementAllPoolsEvaluationOutstanding();
        for (const auto& m : members) pool()->evaluatePoolPriorityForConnection(m);
        NETConnectionPool::decrementAllPoolsEvaluationOutstanding();
        drain();
    }
    std::vector<NETConnectionPool::Member> running() { return pool()->runningConnectionSortedList(); }
    // Asks about a path, not about the member object: the parameters name the pool, and eid and
    // pid pick the member in it. With an id that belongs to no member the answer would be
    // kPoolStateSatisfied, as the test with id 77 shows, so both fields must be filled in.
    int32_t stateOf(const std::shared_ptr<Member>& m) {
        auto path = net::nw_path_create(m->parameters());
        path->helperClientId = m->eid();
        path->helperClientPid = client->pid();
        return NETConnectionPool::poolStateForPathInPools(path);
    }

    std::shared_ptr<NETClient> client;
};

// With equal priorities the test does not assume which two members win. It reads the running list
// and derives the expected state of each member from that.
TEST_F(NETConnectionPoolTest, LimitTwoLetsTwoOfThreeEqualMembersRun) {
    ASSERT_TRUE(NETConnectionPool::configurePool("uploads", 2));
    std::vector<std::shared_ptr<Member>> members = {join(1, 300), join(2, 300), join(3, 300)};
    EXPECT_EQ(stateOf(members[0]), NETConnectionPool::kPoolStateUnknown) << "not yet asked";
    askInOneBatch(members);
    ASSERT_EQ(running().size(), 2u);
    std::shared_ptr<Member> waiting;
    // running() returns a new vector on each call, so one copy is kept to make begin() and end()
    // belong to the same vector.
    const auto slots = running();
    for (const auto& m : members) {
        bool runs = std::find(slots.begin(), slots.end(), m) != slots.end();
        EXPECT_EQ(stateOf(m), runs ? NETConnectionPool::kPoolStateSatisfied : NETConnectionPool::kPoolStateUnsatisfied);
        // Being admitted triggers one evaluation, being refused triggers none: the counts here are
        // 1, 1 and 0.
        EXPECT_EQ(m->evaluations, runs ? 1 : 0) << "an admitted member evaluates again";
        if (!runs) waiting = m;
    }
    ASSERT_TRUE(waiting);

    // A running member leaving frees its slot: the waiting one is evaluated and, asking again, runs.
    auto leaving = running()[0];
    // The removal itself evaluates the waiting member, without a batch or a drain. That is only a
    // prompt to ask; the slot stays free until the next batch.
    pool()->removeConnection(leaving);
    EXPECT_EQ(waiting->evaluations, 1);
    askInOneBatch({waiting});
    EXPECT_EQ(stateOf(waiting), NETConnectionPool::kPoolStateSatisfied);
    EXPECT_EQ(running().size(), 2u);
}

// A smaller number is a higher priority, so 50 displaces 300. Priorities from 100 to 249 are
// protected: such a member keeps its slot, and such a candidate runs even when the slot is taken.
// With 50 running and a candidate of 120, nobody is displaced and two members run under a limit of
// 1. At equal priority a connected candidate wins over an unconnected member.
TEST_F(NETConnectionPoolTest, DisplacementWithLimitOne) {
    // The two outcomes are separate fields because they can differ: a protected candidate runs
    // (candidateRuns) while the first member stays (displaced is false).
    struct Case {
        const char* name;
        int64_t runningPriority, candidatePriority;
        bool runningConnected, candidateConnected;
        bool displaced, candidateRuns;
    };
    // Each edge of the band is tried from the side that shows it. A running 99 or 250 gives way to
    // 50 where 150 does not, and against a running 50 a candidate of 99 is refused where 249 runs.
    const Case cases[] = {
        {"lower priority displaces an unprotected member", 300, 50, false, false, true, true},
        {"a protected member is never displaced", 150, 50, false, false, false, false},
        {"a protected candidate runs over the limit", 50, 120, false, false, false, true},
        {"band starts at 100", 99, 50, false, false, true, true},
        {"band ends at 249", 250, 50, false, false, true, true},
        {"a candidate of 99 is not protected", 50, 99, false, false, false, false},
        {"a candidate of 249 is protected", 50, 249, false, false, false, true},
        {"equal priority: connected running member stays", 300, 300, true, false, false, false},
        {"equal priority: connected candidate displaces", 300, 300, false, true, true, true},
    };
    // Counts on across the cases, so the first pair is 11 and 12 and no eid comes up twice in this
    // test.
    uint64_t eid = 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NETConnectionPool::resetForTesting();
        ASSERT_TRUE(NETConnectionPool::configurePool("uploads", 1));
        auto first = join(++eid, c.runningPriority);
        // The connected flag must be set before the member asks, since it decides between equal
        // priorities at that moment.
        first->setIsConnected(c.runningConnected);
        askInOneBatch({first});
        ASSERT_EQ(running(), std::vector<NETConnectionPool::Member>{first});
        // The first member was already evaluated when it was admitted, so only growth beyond this
        // value shows a displacement.
        int before = first->evaluations;

        auto candidate = join(++eid, c.candidatePriority);
        candidate->setIsConnected(c.candidateConnected);
        askInOneBatch({candidate});
        bool firstRuns = stateOf(first) == NETConnectionPool::kPoolStateSatisfied;
        EXPECT_EQ(firstRuns, !c.displaced);
        EXPECT_EQ(first->evaluations > before, c.displaced) << "a displaced member evaluates again";
        EXPECT_EQ(stateOf(candidate) == NETConnectionPool::kPoolStateSatisfied, c.candidateRuns);
        pool()->removeConnection(first);
        pool()->removeConnection(candidate);
    }
}

// Asking is also the way to give a slot back: the pool looks at the path the asking member has
// now, and an unusable one costs it the slot.
TEST_F(NETConnectionPoolTest, ARunningMemberThatLostItsPathFreesItsSlotForTheIdleOnesOnly) {
    ASSERT_TRUE(NETConnectionPool::configurePool("uploads", 1));
    auto holder = join(1, 300), idle = join(2, 300);
    askInOneBatch({holder});
    ASSERT_EQ(running(), std::vector<NETConnectionPool::Member>{holder});
    // The holder asks again with a path that is no longer usable (no route).
    holder->setPath(2, net::kPathReasonNoRoute);
    const int holderBefore = holder->evaluations, idleBefore = idle->evaluations;
    askInOneBatch({holder});
    // The list is empty rather than holding the idle member, because that one has only been
    // evaluated and has not asked yet.
    EXPECT_TRUE(running().empty()) << "the slot is free";
    EXPECT_EQ(idle->evaluations, idleBefore + 1) << "the idle member is asked to try for it";
    EXPECT_EQ(holder->evaluations, holderBefore) << "the member that just asked is not asked again";
}

// The priorities 300, 310 and 320 fix the order of the running list, so a is at position 0.
// Lowering the limit from 3 to 1 then leaves b and c beyond it.
TEST_F(NETConnectionPoolTest, LoweringTheLimitReEvaluatesMembersBeyondIt) {
    ASSERT_TRUE(NETConnectionPool::configurePool("uploads", 3));
    auto a = join(1, 300), b = join(2, 310), c = join(3, 320);
    askInOneBatch({a, b, c});
    ASSERT_EQ(running().size(), 3u);
    int ea = a->evaluations, eb = b->evaluations, ec = c->evaluations;
    ASSERT_TRUE(NETConnectionPool::configurePool("uploads", 1));
    EXPECT_EQ(a->evaluations, ea) << "position 0 keeps its slot";
    EXPECT_EQ(b->evaluations, eb + 1);
    EXPECT_EQ(c->evaluations, ec + 1);
    // They give up their slots only when they ask again with an unusable path.
    b->setPath(2, 0);
    c->setPath(2, 0);
    askInOneBatch({b, c});
    EXPECT_EQ(running(), std::vector<NETConnectionPool::Member>{a});
}

TEST_F(NETConnectionPoolTest, AFailedAttemptFreesTheSlotForOthers) {
    ASSERT_TRUE(NETConnectionPool::configurePool("uploads", 1));
    auto a = join(1, 300), b = join(2, 300);
    askInOneBatch({a, b});
    ASSERT_EQ(running().size(), 1u);
    // Either member may win at equal priority. winner is initialised first, and waiting is worked
    // out from it in the same statement.
    auto winner = running()[0] == a ? a : b, waiting = winner == a ? b : a;
    // Two steps with separate effects: this flag makes later batches pass over the member, and the
    // callback below frees its slot and evaluates the other one.
    winner->setAttemptedAndFailed(true);
    int before = waiting->evaluations;
    pool()->handleConnectionDidAttemptAndFail(winner);
    EXPECT_TRUE(running().empty());
    EXPECT_EQ(waiting->evaluations, before + 1);
    askInOneBatch({waiting, winner});
    EXPECT_EQ(running(), std::vector<NETConnectionPool::Member>{waiting}) << "a failed member is skipped";

    // A member on the wrong list is logged and its slot still freed.
    pool()->handleConnectionDidAttemptAndFail(winner);
    EXPECT_TRUE(logs().contains("connection " + std::to_string(winner->eid()) + " is not on the right list"));

    // A member still pending when its attempt fails is logged too; processing goes on.
    auto late = join(3, 300);
    // The counter is raised by hand instead of through askInOneBatch, so that the failure arrives
    // while the member is still pending. The decrement at the end balances it again.
    NETConnectionPool::incrementAllPoolsEvaluationOutstanding();
    pool()->evaluatePoolPriorityForConnection(late);
    pool()->handleConnectionDidAttemptAndFail(late);
    EXPECT_TRUE(logs().contains("connection 3 is on pending list"));
    NETConnectionPool::decrementAllPoolsEvaluationOutstanding();
    drain();
}

// Limit 0 has two outcomes. For a name that is not configured the request is refused and leaves no
// pool behind; for an existing pool it is a withdrawal and succeeds.
TEST_F(NETConnectionPoolTest, Configuration) {
    EXPECT_FALSE(NETConnectionPool::configurePool(nullptr, 2));
    EXPECT_TRUE(logs().contains("configurePool invalid arguments"));
    EXPECT_FALSE(NETConnectionPool::configurePool("fresh", 0));
    EXPECT_TRUE(logs().contains("attempting to add pool with no limit [fresh,0], voiding this request"));
    EXPECT_FALSE(pool("fresh"));
    EXPECT_TRUE(NETConnectionPool::configurePool("fresh", 4));
    // Repeating the same configuration succeeds and is logged, but adds nothing: the global list
    // still holds one pool.
    EXPECT_TRUE(NETConnectionPool::configurePool("fresh", 4));
    EXPECT_TRUE(logs().contains("[fresh,4] given, but pool configuration [fresh,4] already exists"));
    EXPECT_EQ(NETConnectionPool::getGlobalPoolList().size(), 1u);
    EXPECT_FALSE(pool("Fresh")) << "names are case-sensitive";
    EXPECT_FALSE(NETConnectionPool::initWithName(nullptr, 1));
    EXPECT_TRUE(logs().contains("called with null name"));
    EXPECT_FALSE(NETConnectionPool::initWithName("x", 0));
    EXPECT_TRUE(logs().contains("called with null limit"));
    // Withdrawing a pool without members removes it at once.
    EXPECT_TRUE(NETConnectionPool::configurePool("fresh", 0));
    EXPECT_FALSE(pool("fresh"));
}

// Withdrawing a pool that has members sets its limit to 0 and keeps it until the last member
// leaves. Running goes from one member to two here, since 0 means no bound and not zero slots.
TEST_F(NETConnectionPoolTest, AWithdrawnPoolAdmitsEveryoneAndGoesWithItsLastMember) {
    ASSERT_TRUE(NETConnectionPool::configurePool("uploads", 1));
    auto a = join(1, 300), b = join(2, 300);
    askInOneBatch({a, b});
    auto waiting = running()[0] == a ? b : a;
    int before = waiting->evaluations;
    ASSERT_TRUE(NETConnectionPool::configurePool("uploads", 0));
    EXPECT_EQ(waiting->evaluations, before + 1);
    askInOneBatch({waiting});
    EXPECT_EQ(running().size(), 2u) << "limit 0 bounds nothing";
    pool()->removeConnection(a);
    // Stops the test if the pool has gone too early, because the next line dereferences it.
    ASSERT_TRUE(pool());
    pool()->removeConnection(b);
    EXPECT_FALSE(pool());
    EXPECT_TRUE(logs().contains("removing connection pool [uploads,0]"));
}

// A path that names no pool has state none. One that names a pool nobody configured, or a pool its
// connection is not a member of, counts as satisfied, so it is not held back.
TEST_F(NETConnectionPoolTest, PathStateForPathsOutsideThePools) {
    auto path = net::nw_path_create(net::nw_parameters_create());
    EXPECT_EQ(NETConnectionPool::poolStateForPathInPools(path), NETConnectionPool::kPoolStateNone);
    path->parameters->poolName = "nobody-configured";
    EXPECT_EQ(NETConnectionPool::poolStateForPathInPools(path), NETConnectionPool::kPoolStateSatisfied);
    ASSERT_TRUE(NETConnectionPool::configurePool("nobody-configured", 1));
    path->helperClientId = 77;
    EXPECT_EQ(NETConnectionPool::poolStateForPathInPools(path), NETConnectionPool::kPoolStateSatisfied)
        << "not a member";

    // The callback the library runs writes the state into the path.
    ASSERT_TRUE(NETConnectionPool::configurePool("uploads", 1));
    auto a = join(1, 300), b = join(2, 300);
    askInOneBatch({a, b});
    auto waiting = running()[0] == a ? b : a;
    auto waitingPath = net::nw_path_create(waiting->parameters());
    waitingPath->helperClientId = waiting->eid();
    waitingPath->helperClientPid = client->pid();
    NETConnectionPool::fillInPoolState(waitingPath);
    EXPECT_EQ(net::nw_path_get_pool_state(waitingPath), net::kPathPoolStateWaiting);
    // Joined but never passed to askInOneBatch, which is what separates it from the waiting member
    // above.
    auto unevaluated = join(3, 300);
    auto unevaluatedPath = net::nw_path_create(unevaluated->parameters());
    unevaluatedPath->helperClientId = 3;
    unevaluatedPath->helperClientPid = client->pid();
    NETConnectionPool::fillInPoolState(unevaluatedPath);
    EXPECT_EQ(net::nw_path_get_pool_state(unevaluatedPath), net::kPathPoolStateUnknown)
        << "a member that has not asked yet is not yet known";
    EXPECT_EQ(net::nw_path_get_status(unevaluatedPath), net::kPathStatusUnsatisfied)
        << "and must ask before it runs";
    EXPECT_EQ(net::nw_path_get_reason(unevaluatedPath), net::kPathReasonPoolWaiting);
    // The state travels in the path's dictionary, 0 included.
    auto copied = net::nw_path_create_from_dictionary(net::nw_path_copy_dictionary(unevaluatedPath),
                                                      unevaluatedPath->endpoint, unevaluatedPath->parameters);
    ASSERT_TRUE(copied);
    EXPECT_EQ(net::nw_path_get_pool_state(copied), net::kPathPoolStateUnknown);
    // A path that never went through fillInPoolState reads as none, so a missing state can be told
    // from a stored unknown.
    EXPECT_EQ(net::nw_path_get_pool_state(net::nw_path_create(unevaluated->parameters())), net::kPathPoolStateNone);
}

TEST_F(NETConnectionPoolTest, DumpListsEachPoolWithItsMembers) {
    ASSERT_TRUE(NETConnectionPool::configurePool("uploads", 2));
    auto a = join(1, 300);
    askInOneBatch({a});
    auto dump = NETConnectionPool::getPoolDump();
    // rfind with position 0 can match only at the very start, which makes this a prefix check.
    EXPECT_EQ(dump.rfind("-- Connection Pools --\n\tPool name: uploads, limit: 2\n- 1 connections total:\n", 0), 0u)
        << dump;
    EXPECT_NE(dump.find("- 1 connections running:\n"), std::string::npos);
    EXPECT_NE(dump.find("- 0 connections pending evaluation:"), std::string::npos);
}

}  // namespace

namespace {

// Two real connections of one client in a pool of one slot, evaluated through the path callback
// the daemon registers.
class NETConnectionPoolPathTest : public BrokerTest {
protected:
    std::shared_ptr<NETConnectionPool> pool(const char* name) { return NETConnectionPool::getPoolForName(name); }
    void TearDown() override {
        NETConnectionPool::resetForTesting();
        BrokerTest::TearDown();
    }
    // Sends the request as a client would, with endpoint and parameters packed into dictionaries.
    // Both connections get priority 300, so neither outranks the other and the one started first
    // holds the slot.
    void start(Peer& peer, uint64_t eid) {
        auto parameters = net::nw_parameters_create();
        parameters->poolName = "uploads";
        parameters->poolPriority = 300;
        send(peer, {{"type", u64(6)},
                    {"endpoint_id", u64(eid)},
                    {"network_endpoint", net::nw_endpoint_copy_dictionary(net::nw_endpoint_create_host("127.0.0.1", 8080))},
                    {"parameters", net::nw_parameters_copy_dictionary(parameters)}});
        drain();
    }
    // The last path update the client was sent for the endpoint.
    static net::nw_path_t lastUpdate(const Peer& peer, uint64_t eid) {
        // Overwritten by each matching message, so the newest update wins. It stays null if none
        // was sent for the endpoint, which is why callers assert on it before reading.
        net::nw_path_t last;
        for (const auto& m : peer.received)
            if (q::qpc_dictionary_get_uint64(m, "type") == 2100 && q::qpc_dictionary_get_uint64(m, "endpoint_id") == eid)
                last = net::nw_path_create_from_dictionary(q::qpc_dictionary_get_dictionary(m, "path_result"), nullptr,
                                                           nullptr);
        return last;
    }
};

TEST_F(NETConnectionPoolPathTest, TheSecondConnectionWaitsForTheSlotUntilTheFirstGoes) {
    // Installs the path fill-in; without it the updates would carry no pool state.
    NETConnectionPool::setupPools();
    ASSERT_TRUE(NETConnectionPool::configurePool("uploads", 1));
    Peer& app = connect(4320, {"com.quillon.meshold.join_connection_pool"});
    start(app, 1);
    start(app, 2);
    auto first = lastUpdate(app, 1), second = lastUpdate(app, 2);
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    EXPECT_EQ(net::nw_path_get_status(first), net::kPathStatusSatisfied);
    EXPECT_EQ(net::nw_path_get_pool_state(first), net::kPathPoolStateAdmitted);
    EXPECT_EQ(net::nw_path_get_status(second), net::kPathStatusUnsatisfied);
    EXPECT_EQ(net::nw_path_get_reason(second), net::kPathReasonPoolWaiting);
    // Waiting and unknown are both accepted here, so the test rules out only the two states that
    // would let the connection run or place it outside the pool.
    EXPECT_NE(net::nw_path_get_pool_state(second), net::kPathPoolStateAdmitted);
    EXPECT_NE(net::nw_path_get_pool_state(second), net::kPathPoolStateNone);
    EXPECT_EQ(pool("uploads")->runningConnectionSortedList().size(), 1u);

    // The first goes (request 5): the waiting one is admitted and told so.
    send(app, {{"type", u64(5)}, {"endpoint_id", u64(1)}});
    drain();
    // Has to be fetched again: the earlier value was decoded from an older message and does not
    // change.
    second = lastUpdate(app, 2);
    ASSERT_TRUE(second);
    EXPECT_EQ(net::nw_path_get_status(second), net::kPathStatusSatisfied);
    EXPECT_EQ(net::nw_path_get_pool_state(second), net::kPathPoolStateAdmitted);
}

// The path fill-ins are dropped between tests (and may be by any reset); setting the pools up
// again must install the pool's fill-in again, however often it ran before in this process.
TEST_F(NETConnectionPoolPathTest, SettingUpAgainAfterTheFillInsWereDroppedRestoresThePoolState) {
    NETConnectionPool::setupPools();
    // Registering an empty block drops the fill-in that the first call installed.
    net::nw_path_register_helper_pool_block({});
    NETConnectionPool::setupPools();
    ASSERT_TRUE(NETConnectionPool::configurePool("uploads", 1));
    Peer& app = connect(4321, {"com.quillon.meshold.join_connection_pool"});
    start(app, 1);
    auto first = lastUpdate(app, 1);
    ASSERT_TRUE(first);
    EXPECT_EQ(net::nw_path_get_pool_state(first), net::kPathPoolStateAdmitted);
}

}  // namespace
