/*
 * Drives simulated sleep and wake changes through registered callbacks and checks which messages
 * arrive, in what order, and what state the system ends in. A test registers, starts a change by a
 * system-wide post or a direct simulate call on the shared controller, then calls drain() or
 * advance() so that queued deliveries run before the results are read. A sleep waits for the
 * registered connections to answer, so much of the code turns on who acknowledges which message
 * id. Other tests cover deliveries through a run loop, power assertions with their timeouts, and
 * refused arguments. The last test leaves drain() aside and lets a second thread's run loop do the
 * delivering.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "kestros/device/Power.h"
#include "kestros/device/PowerAssertion.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/notify/Broker.h"
#include "kestros/notify/Notify.h"
#include "kestros/plist/Value.h"
#include "kestros/runloop/RunLoop.h"
#include "kestros/runloop/Source.h"
#include "kestros/testing/ChildProcess.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/ProcessHarness.h"

namespace kestros::device {
namespace {

using namespace std::chrono_literals;

// One delivered message. The id is what an answer must quote; connections told of the same change
// get the same id, which the acknowledgement test relies on.
struct Seen {
    uint32_t type;
    int64_t id;
};

// Fixture whose callbacks append to vectors owned by the test body, so results can be read once
// the queue has been drained.
class PowerTest : public testing::DeviceTest {
protected:
    // Registers a callback that records each message in seen and, if acknowledge is true, answers
    // it at once. The callback keeps a reference to seen, so the vector must outlive the
    // deliveries. With acknowledge false the test has to answer itself, or let the timeout or a
    // deregistration end the wait.
    PowerConnectionPtr connectOnQueue(std::vector<Seen>& seen, bool acknowledge) {
        auto queue = dispatch::Queue::createSerial("power.test");
        queues_.push_back(queue);
        // The callback needs the connection that the registration has yet to return. The shared
        // holder is captured empty and filled just after, which is early enough because the queue
        // delivers only later, when the test drains.
        auto holder = std::make_shared<PowerConnectionPtr>();
        auto c = registerForSystemPower(queue, [&seen, holder, acknowledge](uint32_t type, int64_t id) {
            seen.push_back({type, id});
            if (acknowledge) {
                EXPECT_TRUE(allowPowerChange(*holder, id).ok());
            }
        });
        EXPECT_TRUE(c.ok());
        *holder = *c;
        return *c;
    }
    PowerController& power() { return PowerController::shared(); }
    // Keeps a reference to each queue made by connectOnQueue for as long as the fixture lives, or
    // until a test clears it.
    std::vector<dispatch::QueuePtr> queues_;
};

// The simulator's change posted for every program reaches this process's registrations as if it
// had been simulated here; an unknown change is ignored.
TEST_F(PowerTest, ASystemWideChangeRunsInEveryProcessThatRegistered) {
    std::vector<Seen> seen;
    connectOnQueue(seen, true);
    // An idle sleep has two steps: the question must be allowed before the announcement is sent.
    // The callback acknowledges both, so one post gives two messages and the state reaches Asleep.
    ASSERT_TRUE(postSystemPowerChange(SystemPowerChange::IdleSleep).ok());
    drain();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].type, kIOMessageCanSystemSleep);
    EXPECT_EQ(seen[1].type, kIOMessageSystemWillSleep);
    EXPECT_EQ(power().state(), SystemPowerState::Asleep);

    ASSERT_TRUE(postSystemPowerChange(SystemPowerChange::PowerOn).ok());
    drain();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[2].type, kIOMessageSystemWillPowerOn);
    EXPECT_EQ(seen[3].type, kIOMessageSystemHasPoweredOn);
    EXPECT_EQ(power().state(), SystemPowerState::Awake);

    // The post itself succeeds even for a value outside the enum; it is the receiving side that
    // ignores it, so the count stays at 4.
    ASSERT_TRUE(postSystemPowerChange(static_cast<SystemPowerChange>(99)).ok());
    drain();
    EXPECT_EQ(seen.size(), 4u);
}

// Each post carries its own change: two posts in quick succession run both, in order, even
// though neither was delivered before the other was made.
TEST_F(PowerTest, TwoQuickSystemWideChangesBothRunInOrder) {
    std::vector<Seen> seen;
    connectOnQueue(seen, true);
    ASSERT_TRUE(postSystemPowerChange(SystemPowerChange::Sleep).ok());
    ASSERT_TRUE(postSystemPowerChange(SystemPowerChange::PowerOn).ok());
    drain();
    // Sleep gives one message and power-on two, hence 3. Had the second post replaced the first,
    // only the two power-on messages would be here.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].type, kIOMessageSystemWillSleep);
    EXPECT_EQ(seen[1].type, kIOMessageSystemWillPowerOn);
    EXPECT_EQ(seen[2].type, kIOMessageSystemHasPoweredOn);
    EXPECT_EQ(power().state(), SystemPowerState::Awake);
}

// Anyone may set the name's state: it is not the change. A post without a change is dropped and
// logged, and a state left behind does not alter the next post's change.
TEST_F(PowerTest, TheNamesStateSetByAnyoneChangesNothing) {
    std::vector<Seen> seen;
    connectOnQueue(seen, true);
    // This token is used only to set the state stored with the name; it brings no callback of its
    // own.
    int token = notify::NOTIFY_TOKEN_INVALID;
    ASSERT_EQ(notify::notify_register_check(kSystemPowerChangeNotification, &token), notify::NOTIFY_STATUS_OK);
    ASSERT_EQ(notify::notify_set_state(token, static_cast<uint64_t>(SystemPowerChange::Sleep)), notify::NOTIFY_STATUS_OK);
    ASSERT_EQ(notify::notify_post(kSystemPowerChangeNotification), notify::NOTIFY_STATUS_OK);
    drain();
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(power().state(), SystemPowerState::Awake);
    EXPECT_TRUE(logs().contains("power: dropping a system power change post without its change"));

    // The name's state still says Sleep at this point. Getting the will-not-sleep message shows
    // that the change came from the post and not from that state.
    ASSERT_TRUE(postSystemPowerChange(SystemPowerChange::WillNotSleep).ok());
    drain();
    // Cancelled before the size check, since a failing ASSERT returns from the test at once and
    // would leave the token registered.
    notify::notify_cancel(token);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].type, kIOMessageSystemWillNotSleep);
}

// A process standing for another poster: root, or the nobody user (no entitlements, not root).
// Ends when destroyed.
class Poster {
public:
    // Forks a child that only waits, and returns in the parent once the child has reported that it
    // runs under the wanted user. On failure pid() stays negative or startTime() stays 0, so
    // callers check both before using them.
    explicit Poster(bool asRoot) {
        int ready[2];
        if (::pipe(ready) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            // The group goes first: once the user is no longer root, the process may not change
            // its group ids.
            if (!asRoot && (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)) ::_exit(1);
            const char byte = 1;
            // The byte is sent after the change of user, so the parent never takes the child for
            // ready while it is still root.
            if (::write(ready[1], &byte, 1) != 1) ::_exit(1);
            // The child must not return from the constructor, or it would go on running the tests
            // as a second copy.
            for (;;) ::pause();
        }
        ::close(ready[1]);
        char byte = 0;
        // The parent has closed its own write end by now, so a child that exits early makes read
        // return 0 instead of blocking, and the start time stays 0.
        if (pid_ > 0 && ::read(ready[0], &byte, 1) == 1) startTime_ = notify::detail::startTimeOfProcess(pid_);
        ::close(ready[0]);
    }
    ~Poster() {
        // A pid of -1 passed to kill would signal every process the caller may signal, so a failed
        // fork must stop here. Otherwise the child is killed and then reaped, leaving no zombie.
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    int32_t pid() const { return pid_; }
    uint64_t startTime() const { return startTime_; }

private:
    // Negative until a fork succeeds; the destructor acts only on a positive value.
    pid_t pid_ = -1;
    // Zero means unknown, either because the child never got ready or because its start time could
    // not be read.
    uint64_t startTime_ = 0;
};

// Any process may post the name: a change is run only when its poster is root or holds the
// power control entitlement, and known by its start time (without it, the poster cannot be told
// from a later process given its pid). Others are dropped, and logged. The entitlement is the
// installed program's: another user running this program from outside its installed place (the
// build file, linked into the root) does not hold it.
TEST_F(PowerTest, AChangeFromAnotherProcessRunsOnlyFromRootOrAnEntitledProgramKnownByItsStartTime) {
    struct Case {
        const char* poster;
        bool asRoot, withStartTime, entitleThisProgram, runs;
    };
    // The case that runs must stay last: seen is not cleared between cases and the state is left
    // Asleep, so a dropped case after it would fail its checks for an empty list and an awake
    // system.
    const Case cases[] = {
        {"nobody", false, true, false, false},
        {"nobody, without its start time", false, false, false, false},
        {"root, without its start time", true, false, false, false},
        {"nobody, running the entitled program from elsewhere", false, true, true, false},
        {"root", true, true, false, true},
    };
    std::vector<Seen> seen;
    connectOnQueue(seen, true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.poster);
        if (c.entitleThisProgram) {
            ASSERT_TRUE(testing::entitleSelf(plist::Value::dictionary({{kSystemPowerControlEntitlement, plist::Value(true)}})));
        }
        // Lives to the end of the iteration, so the pid still belongs to this process while
        // drain() handles the post.
        Poster poster(c.asRoot);
        ASSERT_GT(poster.pid(), 0);
        ASSERT_NE(poster.startTime(), 0u);
        // Clears what earlier cases logged, so the message looked for below comes from this one.
        logs().clear();
        {
            // Makes the post count as the child's. The scope closes before drain(), so the poster
            // is fixed when the post is made and not when it is delivered. A start time of 0
            // stands for an unknown one.
            notify::detail::PostPosterScope posted(poster.pid(), c.withStartTime ? poster.startTime() : 0);
            ASSERT_TRUE(postSystemPowerChange(SystemPowerChange::Sleep).ok());
        }
        drain();
        if (c.runs) {
            ASSERT_EQ(seen.size(), 1u);
            EXPECT_EQ(seen[0].type, kIOMessageSystemWillSleep);
            EXPECT_EQ(power().state(), SystemPowerState::Asleep);
        } else {
            EXPECT_TRUE(seen.empty());
            EXPECT_EQ(power().state(), SystemPowerState::Awake);
            EXPECT_TRUE(logs().contains("power: ignoring a system power change posted by pid " + std::to_string(poster.pid())));
        }
    }
}

// A program of another user holding the power control entitlement, run from its installed place,
// is heeded though it is not root.
TEST_F(PowerTest, ASystemWideChangeFromAnEntitledPosterOfAnotherUserIsRun) {
    auto installed = testing::installProgram("/bin/cat");
    ASSERT_TRUE(installed.ok());
    ASSERT_TRUE(testing::entitle("cat", plist::Value::dictionary({{kSystemPowerControlEntitlement, plist::Value(true)}})));
    // The child runs as user 65534 and must be able to reach the installed file through its parent
    // folders.
    testing::openPathToOtherUsers(installed->parent_path());
    testing::ChildOptions options;
    options.user = 65534;
    auto poster = testing::ChildProcess::spawn(installed->string(), {}, options);
    ASSERT_TRUE(poster);
    // Its echo shows it runs the installed file, no longer this program it was forked from.
    ASSERT_TRUE(poster->send("running"));
    // Waiting for the echo matters because, between fork and exec, the child would still be
    // running this test program, which holds no such entitlement here.
    ASSERT_EQ(poster->readLine(), "running");
    const uint64_t startTime = notify::detail::startTimeOfProcess(poster->pid());
    ASSERT_NE(startTime, 0u);
    std::vector<Seen> seen;
    connectOnQueue(seen, true);
    {
        notify::detail::PostPosterScope posted(poster->pid(), startTime);
        ASSERT_TRUE(postSystemPowerChange(SystemPowerChange::Sleep).ok());
    }
    drain();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].type, kIOMessageSystemWillSleep);
}

// The test reset ends the follow: a registration after it follows the name once, not twice.
TEST_F(PowerTest, AfterAResetARegistrationFollowsTheChangesOnce) {
    // Declared outside the reset because the first registration's callback refers to it.
    std::vector<Seen> before;
    connectOnQueue(before, true);
    queues_.clear();
    // Runs the fixture's own reset in the middle of a test. SetUp must follow, since the framework
    // calls TearDown once more when the test ends.
    TearDown();
    SetUp();
    std::vector<Seen> seen;
    connectOnQueue(seen, true);
    ASSERT_TRUE(postSystemPowerChange(SystemPowerChange::WillNotSleep).ok());
    drain();
    // If the follow from before the reset were still active, the one post would be run twice and
    // two messages would arrive.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].type, kIOMessageSystemWillNotSleep);
}

// One connection answers inside its callback and the other stays silent, so after the drain one of
// two answers is outstanding and the sleep is held at GoingToSleep.
TEST_F(PowerTest, SleepCompletesOnlyWhenEveryConnectionAcknowledged) {
    std::vector<Seen> eager, lazy;
    connectOnQueue(eager, true);
    auto slow = connectOnQueue(lazy, false);
    std::optional<PowerChangeResult> done;
    power().simulateSleep([&](PowerChangeResult r) { done = r; });
    drain();
    ASSERT_EQ(lazy.size(), 1u);
    EXPECT_EQ(lazy[0].type, kIOMessageSystemWillSleep);
    EXPECT_EQ(eager[0].id, lazy[0].id);
    EXPECT_EQ(power().state(), SystemPowerState::GoingToSleep);
    EXPECT_EQ(power().pendingAcknowledgements(), 1u);
    EXPECT_FALSE(done);

    // An answer to some other message does not count.
    EXPECT_TRUE(allowPowerChange(slow, lazy[0].id + 100).ok());
    EXPECT_EQ(power().pendingAcknowledgements(), 1u);

    EXPECT_TRUE(allowPowerChange(slow, lazy[0].id).ok());
    // No drain() is needed here: the last outstanding answer completes the change and calls the
    // completion within allowPowerChange itself.
    ASSERT_TRUE(done);
    EXPECT_TRUE(done->completed);
    EXPECT_FALSE(done->timedOut);
    EXPECT_EQ(power().state(), SystemPowerState::Asleep);
}

TEST_F(PowerTest, SleepGoesAheadWhenTheTimeoutOnThePlatformClockRunsOut) {
    std::vector<Seen> seen;
    connectOnQueue(seen, false);
    power().setAcknowledgementTimeout(30s);
    std::optional<PowerChangeResult> done;
    power().simulateSleep([&](PowerChangeResult r) { done = r; });
    // With a limit of 30 s, 29 s leaves the message pending and 2 s more makes 31 s, past the
    // limit. The sleep then goes ahead without an answer and the result is marked as timed out.
    advance(29s);
    EXPECT_FALSE(done);
    EXPECT_EQ(power().pendingMessage(), kIOMessageSystemWillSleep);
    advance(2s);
    ASSERT_TRUE(done);
    EXPECT_TRUE(done->timedOut);
    EXPECT_EQ(power().state(), SystemPowerState::Asleep);
}

// Both cases begin with the question. A cancel leads to the will-not-sleep message and an awake
// system; an allow leads to the will-sleep message, whose own answer then completes the sleep.
TEST_F(PowerTest, IdleSleepAsksFirstAndAVetoKeepsTheSystemAwake) {
    struct Case {
        bool veto;
        std::vector<uint32_t> expected;
        SystemPowerState state;
    };
    const Case cases[] = {
        {true, {kIOMessageCanSystemSleep, kIOMessageSystemWillNotSleep}, SystemPowerState::Awake},
        {false, {kIOMessageCanSystemSleep, kIOMessageSystemWillSleep}, SystemPowerState::Asleep},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.veto);
        std::vector<uint32_t> types;
        auto holder = std::make_shared<PowerConnectionPtr>();
        auto queue = dispatch::Queue::createSerial("idle");
        auto conn = registerForSystemPower(queue, [&, holder, veto = c.veto](uint32_t type, int64_t id) {
            types.push_back(type);
            // Only the question is ever cancelled; the messages after it are allowed in both
            // cases.
            if (type == kIOMessageCanSystemSleep && veto) cancelPowerChange(*holder, id);
            else allowPowerChange(*holder, id);
        });
        ASSERT_TRUE(conn.ok());
        *holder = *conn;
        std::optional<PowerChangeResult> done;
        power().simulateIdleSleep([&](PowerChangeResult r) { done = r; });
        drain();
        EXPECT_EQ(types, c.expected);
        ASSERT_TRUE(done);
        EXPECT_EQ(done->vetoed, c.veto);
        EXPECT_EQ(power().state(), c.state);
        // The callback refers to types, which ends with this iteration, so the connection has to
        // go first. Power-on then brings the system back to Awake for the next case without adding
        // to the list.
        EXPECT_TRUE(deregisterForSystemPower(*conn).ok());
        power().simulatePowerOn();
        drain();
    }
}

TEST_F(PowerTest, WakeAbandonsAPendingSleepAndSendsPowerOnMessagesInOrder) {
    std::vector<Seen> seen;
    connectOnQueue(seen, false);
    // Started without a completion, so the outcome is read from lastResult() further down.
    power().simulateSleep();
    drain();
    power().simulateWillNotSleep();
    power().simulatePowerOn();
    drain();
    std::vector<uint32_t> types;
    for (auto& s : seen) types.push_back(s.type);
    EXPECT_EQ(types, (std::vector<uint32_t>{kIOMessageSystemWillSleep, kIOMessageSystemWillNotSleep,
                                            kIOMessageSystemWillPowerOn, kIOMessageSystemHasPoweredOn}));
    // No message was ever answered, yet nothing is pending: the will-not-sleep and power-on
    // messages do not wait for acknowledgements.
    EXPECT_FALSE(power().pendingMessage());
    EXPECT_EQ(power().state(), SystemPowerState::Awake);
    ASSERT_TRUE(power().lastResult());
    EXPECT_FALSE(power().lastResult()->completed);
    // The abandoned time-out must not put the system to sleep later.
    advance(60s);
    EXPECT_EQ(power().state(), SystemPowerState::Awake);
}

// The sleep message is already queued when the connection goes. Deregistering discards it and
// drops the outstanding answer from 1 to 0, so the sleep completes without the callback having
// run.
TEST_F(PowerTest, DeregisteringStopsDeliveryAndNoLongerHoldsUpAChange) {
    std::vector<Seen> seen;
    auto conn = connectOnQueue(seen, false);
    power().simulateSleep();
    EXPECT_EQ(power().pendingAcknowledgements(), 1u);
    EXPECT_TRUE(deregisterForSystemPower(conn).ok());
    drain();
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(power().state(), SystemPowerState::Asleep);
    // A removed connection is still a valid object to pass, but answering with it gives the
    // not-registered error, and deregistering a second time fails as well.
    auto again = allowPowerChange(conn, 1);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().code(), kPowerErrorNotRegistered);
    EXPECT_FALSE(deregisterForSystemPower(conn).ok());
}

// Registering without a queue leaves messages waiting in the connection's port until a run loop
// holding the port's source runs in that mode.
TEST_F(PowerTest, RunLoopSourceDeliversWhenTheLoopRuns) {
    std::vector<Seen> seen;
    auto conn = registerForSystemPower([&](uint32_t type, int64_t id) { seen.push_back({type, id}); });
    ASSERT_TRUE(conn.ok());
    auto loop = runloop::RunLoop::current();
    auto source = (*conn)->port()->runLoopSource();
    loop->addSource(source, runloop::kDefaultMode);

    power().simulateSleep();
    EXPECT_TRUE(seen.empty());  // nothing until the loop runs
    // A limit of 0 s handles what is already waiting and does not block; the last argument makes
    // the loop return after one handled source.
    EXPECT_EQ(loop->runInMode(runloop::kDefaultMode, 0s, true), runloop::RunResult::HandledSource);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(allowPowerChange(*conn, seen[0].id).ok());
    EXPECT_EQ(power().state(), SystemPowerState::Asleep);

    // A destroyed port delivers nothing more.
    EXPECT_TRUE(deregisterForSystemPower(*conn).ok());
    power().simulatePowerOn();
    // The source is still in the loop although its port is gone, so this run shows that a leftover
    // source brings no further message.
    loop->runInMode(runloop::kDefaultMode, 0s, true);
    EXPECT_EQ(seen.size(), 1u);
    loop->removeSource(source, runloop::kDefaultMode);
}

TEST_F(PowerTest, MessagesWaitingForARunLoopMoveToAQueueGivenLater) {
    std::vector<Seen> seen;
    auto conn = registerForSystemPower([&](uint32_t type, int64_t id) { seen.push_back({type, id}); });
    ASSERT_TRUE(conn.ok());
    power().simulatePowerOn();
    // Both power-on messages are waiting before either was delivered, so the second does not
    // depend on an answer to the first.
    EXPECT_EQ((*conn)->port()->pendingCount(), 2u);
    (*conn)->port()->setDispatchQueue(dispatch::Queue::createSerial("late"));
    drain();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].type, kIOMessageSystemWillPowerOn);
    EXPECT_EQ(seen[1].type, kIOMessageSystemHasPoweredOn);
    EXPECT_EQ((*conn)->port()->pendingCount(), 0u);
}

// Being listed and being held are separate: an assertion at the off level appears in the list but
// does not count as held. The details argument may be left out and is then empty.
TEST_F(PowerTest, AssertionsAreListedOldestFirstWithTheirDetailsUntilReleased) {
    auto first = createPowerAssertion(kPowerAssertionNoIdleSleep, kPowerAssertionLevelOn, "gesture",
                                      "Keeping the system awake for a test");
    auto second = createPowerAssertion(kPowerAssertionEnableIdleSleep, kPowerAssertionLevelOff, "other");
    ASSERT_TRUE(first.ok());
    ASSERT_TRUE(second.ok());
    auto live = powerAssertions();
    ASSERT_EQ(live.size(), 2u);
    EXPECT_EQ(live[0].name, "gesture");
    EXPECT_EQ(live[0].details, "Keeping the system awake for a test");
    EXPECT_EQ(live[1].details, "");
    EXPECT_TRUE(isPowerAssertionHeld(kPowerAssertionNoIdleSleep));
    EXPECT_FALSE(isPowerAssertionHeld(kPowerAssertionEnableIdleSleep));  // held at level 0 only

    ASSERT_TRUE(releasePowerAssertion(*first).ok());
    EXPECT_FALSE(isPowerAssertionHeld(kPowerAssertionNoIdleSleep));
    // An id is good for one release; the second attempt reports it as not registered.
    EXPECT_EQ(releasePowerAssertion(*first).error().code(), kPowerErrorNotRegistered);
    struct Bad { const char* type; int level; const char* name; };
    // In turn: an empty type, a level that is neither on nor off, and an empty name. Each spoils
    // one argument only, so each check is tested alone.
    for (const Bad& b : {Bad{"", kPowerAssertionLevelOn, "n"}, Bad{kPowerAssertionNoIdleSleep, 7, "n"},
                         Bad{kPowerAssertionNoIdleSleep, kPowerAssertionLevelOn, ""}}) {
        auto r = createPowerAssertion(b.type, b.level, b.name);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().code(), kPowerErrorBadArgument);
    }
    ASSERT_TRUE(releasePowerAssertion(*second).ok());
}

// The timeout counts from the latest raise. Raised at 0 s and again at 59 s with a 60 s limit, the
// assertion is still on at 118 s and goes to level 0 at 119 s. Setting the level it already has
// also counts as a raise.
TEST_F(PowerTest, PropertyAssertionTurnsOffWhenItsTimeoutRunsOutAndARaiseRenewsIt) {
    using plist::Value;
    auto id = createPowerAssertionWithProperties(Value::dictionary({
        {kPowerAssertTypeKey, Value("PreventUserIdleSystemSleep")},
        {kPowerAssertLevelKey, Value(0)},
        {kPowerAssertTimeoutSecondsKey, Value(60)},
        {kPowerAssertTimeoutActionKey, Value(kPowerAssertTimeoutActionTurnOff)},
        {kPowerAssertNameKey, Value("Networking for sample.7")},
    }));
    ASSERT_TRUE(id.ok());
    EXPECT_EQ(powerAssertion(*id)->level, 0);
    ASSERT_TRUE(setPowerAssertionProperty(*id, kPowerAssertLevelKey, Value(255)).ok());
    clock().advance(std::chrono::seconds(59));
    EXPECT_TRUE(isPowerAssertionHeld("PreventUserIdleSystemSleep"));
    // A raise renews the timeout: 59 s later it is still held.
    ASSERT_TRUE(setPowerAssertionProperty(*id, kPowerAssertLevelKey, Value(255)).ok());
    clock().advance(std::chrono::seconds(59));
    EXPECT_EQ(powerAssertion(*id)->level, 255);
    clock().advance(std::chrono::seconds(1));
    auto off = powerAssertion(*id);
    // With the turn-off action the id stays valid after the timeout, which is why the property
    // checks and the release below can still use it.
    ASSERT_TRUE(off);
    EXPECT_EQ(off->level, 0);  // turned off, not released
    EXPECT_EQ(off->name, "Networking for sample.7");

    struct Bad { const char* key; Value value; int64_t code; };
    // The id is a live one, so these failures come from the values: an unaccepted level, a
    // negative timeout, an unknown action and an unaccepted type.
    for (const Bad& b : {Bad{kPowerAssertLevelKey, Value(7), kPowerErrorBadArgument},
                         Bad{kPowerAssertTimeoutSecondsKey, Value(-1), kPowerErrorBadArgument},
                         Bad{kPowerAssertTimeoutActionKey, Value("Explode"), kPowerErrorBadArgument},
                         Bad{kPowerAssertTypeKey, Value("BackgroundTask"), kPowerErrorBadArgument}}) {
        auto r = setPowerAssertionProperty(*id, b.key, b.value);
        ASSERT_FALSE(r.ok()) << b.key;
        EXPECT_EQ(r.error().code(), b.code);
    }
    EXPECT_EQ(setPowerAssertionProperty(9999, kPowerAssertLevelKey, Value(0)).error().code(), kPowerErrorNotRegistered);
    // The type refused when set on an existing assertion is refused at creation too.
    EXPECT_FALSE(createPowerAssertionWithProperties(Value::dictionary({{kPowerAssertTypeKey, Value("BackgroundTask")}})).ok());
    EXPECT_TRUE(releasePowerAssertion(*id).ok());
}

TEST_F(PowerTest, SystemCapabilitiesAllowBackgroundTasksOnlyInADarkWake) {
    EXPECT_FALSE(systemCapabilitiesAllowBackgroundTask(currentSystemCapabilities()));
    setCurrentSystemCapabilities(kSystemCapabilitiesDarkWake);
    EXPECT_TRUE(systemCapabilitiesAllowBackgroundTask(currentSystemCapabilities()));
    // Resetting the assertions also puts the capabilities back to full wake, so the dark wake set
    // here does not carry over.
    resetPowerAssertionsForTests();
    EXPECT_EQ(currentSystemCapabilities(), kSystemCapabilitiesFullWake);
}

// Missing arguments come back as errors: an empty callback, a null queue with a good callback, and
// a null connection.
TEST_F(PowerTest, RejectsMissingCallbackOrQueue) {
    EXPECT_FALSE(registerForSystemPower(PowerCallback{}).ok());
    EXPECT_FALSE(registerForSystemPower(nullptr, [](uint32_t, int64_t) {}).ok());
    EXPECT_FALSE(allowPowerChange(nullptr, 1).ok());
}

TEST_F(PowerTest, RefusedRegistrationIsRefusedOnceAndHearsNothing) {
    auto& controller = PowerController::shared();
    // The refusal is used up by the next registration, so the one after it succeeds.
    controller.refuseNextRegistrationForTests();
    int heard = 0;
    auto refused = registerForSystemPower(dispatch::Queue::main(), [&](uint32_t, int64_t) { ++heard; });
    EXPECT_FALSE(refused.ok());
    // A refused registration leaves no connection behind that could receive messages or hold up a
    // sleep.
    EXPECT_EQ(controller.connectionCount(), 0u);
    auto next = registerForSystemPower(dispatch::Queue::main(), [](uint32_t, int64_t) {});
    EXPECT_TRUE(next.ok());
    controller.simulateWillNotSleep();
    drain();
    EXPECT_EQ(heard, 0);
}

}  // namespace
}  // namespace kestros::device

namespace kestros::device {
namespace {

class PowerThreadTest : public testing::ThreadedDeviceTest {};

// The observer pattern of the programs: a thread of its own whose run loop waits without limit
// until a power message arrives.
TEST_F(PowerThreadTest, PostWakesARunLoopWaitingOnAnotherThread) {
    std::promise<std::pair<PowerConnectionPtr, runloop::RunLoopPtr>> registered;
    std::promise<uint32_t> heard;
    // Starts at a value other than the expected HandledSource, so the final check passes only if
    // the loop's own result was stored.
    std::atomic<runloop::RunResult> result{runloop::RunResult::Finished};
    std::thread observer([&] {
        auto loop = runloop::RunLoop::current();
        // A promise can be set only once. That suffices because the test starts a single sleep,
        // which sends one message.
        auto conn = registerForSystemPower([&](uint32_t type, int64_t) { heard.set_value(type); });
        auto source = (*conn)->port()->runLoopSource();
        loop->addSource(source, runloop::kDefaultMode);
        // Handed over after the source is in the loop, so the main thread cannot start the sleep
        // too early. A message sent before the loop begins to run waits in the port.
        registered.set_value({*conn, loop});
        result = loop->runInMode(runloop::kDefaultMode, runloop::kForever, true);
        loop->removeSource(source, runloop::kDefaultMode);
    });
    auto [conn, loop] = registered.get_future().get();
    PowerController::shared().simulateSleep();
    auto type = heard.get_future();
    bool ready = type.wait_for(10s) == std::future_status::ready;
    if (!ready) loop->stop();  // do not leave the thread waiting forever
    // Joined before any ASSERT: leaving the test with the thread still joinable would end the
    // whole program, and the thread uses this function's locals.
    observer.join();
    ASSERT_TRUE(ready);
    EXPECT_EQ(type.get(), kIOMessageSystemWillSleep);
    EXPECT_EQ(result.load(), runloop::RunResult::HandledSource);
    // The sleep was never acknowledged; removing the connection ends its wait.
    EXPECT_TRUE(deregisterForSystemPower(conn).ok());
}

}  // namespace
}  // namespace kestros::device
