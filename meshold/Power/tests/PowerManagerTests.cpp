/*
 * Drives the power manager through simulated device inputs and checks its state, its announcements
 * and the verdict its path hook writes. An input set before the first manager() call is read while
 * the manager starts; one set later reaches it through the main queue, so a test must call drain()
 * before it looks. Failures are injected ahead of the call that should meet them. The path tests
 * build on the same fixture and evaluate paths through the connection library, and the last test
 * does so from a second thread while inputs change.
 */
#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "kestros/base/Singleton.h"
#include "kestros/device/Power.h"
#include "kestros/device/PowerConditions.h"
#include "kestros/net/ConnectionPath.h"
#include "kestros/notify/Notify.h"
#include "meshold/Util/trelvo_description.h"
#include "PowerTestSupport.h"

namespace {

using namespace kestros;

// Counts announcements, so a test can tell a change that was announced from one that was only
// stored.
struct CountingHandler : NETPowerManagerDelegate {
    int calls = 0;
    void handlePowerChange() override { ++calls; }
};

class PowerManagerTest : public PowerTest {
protected:
    // Calls manager(), so inputs set before this are start values and are not announced to the new
    // handler.
    std::shared_ptr<CountingHandler> registered() {
        auto h = std::make_shared<CountingHandler>();
        manager()->registerChangeHandler(h);
        return h;
    }
};

TEST_F(PowerManagerTest, ThermalLevelIsStoredAndOnlyGoodBadChangesAreAnnounced) {
    auto h = registered();
    struct Step {
        uint64_t level;
        int calls;
        bool good;
    };
    // The call counts are running totals. Level 1 is still good, so nothing is announced; 2
    // crosses to bad (1 call); 3 and 4 stay bad; 0 crosses back to good (2 calls).
    const Step steps[] = {{1, 0, true}, {2, 1, false}, {3, 1, false}, {4, 1, false}, {0, 2, true}};
    for (const auto& s : steps) {
        ASSERT_TRUE(device::setThermalPressureLevel(s.level).ok());
        drain();
        // The exact level is stored even on steps that announce nothing, such as 3 to 4.
        EXPECT_EQ(manager()->thermalLevel(), int32_t(s.level));
        EXPECT_EQ(h->calls, s.calls) << s.level;
        EXPECT_EQ(manager()->thermalConditionIsGood(), s.good) << s.level;
    }
    EXPECT_TRUE(logs().contains("Thermal level changed from Moderate (good) to Heavy (bad)"));
}

TEST_F(PowerManagerTest, ThermalLevelReadAtStartIsKept) {
    // Set before the manager exists, so there is no change to deliver and no drain: the value must
    // come from the read at start.
    ASSERT_TRUE(device::setThermalPressureLevel(3).ok());
    EXPECT_EQ(manager()->thermalLevel(), 3);
    EXPECT_FALSE(manager()->thermalConditionIsGood());
    // A level without a name is printed with its number, so an unexpected value can still be read
    // in a log.
    EXPECT_EQ(NETPowerManager::thermalLevelName(9), "Unknown(9)");
}

TEST_F(PowerManagerTest, BatterySaverAnyNonZeroStateIsOn) {
    auto h = registered();
    ASSERT_TRUE(device::setBatterySaverDiscretionaryState(2).ok());
    drain();
    EXPECT_TRUE(manager()->deviceInBatterySaverDiscretionaryMode());
    EXPECT_EQ(h->calls, 1);
    // From 2 to 1 the raw state changes but the mode stays on, so the total remains 1; only the
    // move to 0 announces again.
    ASSERT_TRUE(device::setBatterySaverDiscretionaryState(1).ok());
    drain();
    EXPECT_EQ(h->calls, 1);
    ASSERT_TRUE(device::setBatterySaverDiscretionaryState(0).ok());
    drain();
    EXPECT_FALSE(manager()->deviceInBatterySaverDiscretionaryMode());
    EXPECT_EQ(h->calls, 2);
    EXPECT_TRUE(logs().contains("Device is now out of battery saver mode (discretionary)"));
}

TEST_F(PowerManagerTest, ExternalPowerChangesAreAnnouncedToEachRegistration) {
    auto h = registered();
    manager()->registerChangeHandler(h);  // twice: told twice
    auto other = registered();
    EXPECT_FALSE(manager()->powerPluggedIn());
    ASSERT_TRUE(device::setExternalPowerConnected(true).ok());
    drain();
    EXPECT_TRUE(manager()->powerPluggedIn());
    EXPECT_EQ(h->calls, 2);
    EXPECT_TRUE(logs().contains("Power is now plugged in"));
    // One call removes both registrations of h: its total stays at 2 through the next change,
    // while the other handler goes from 1 to 2.
    manager()->unregisterChangeHandler(h);
    ASSERT_TRUE(device::setExternalPowerConnected(false).ok());
    drain();
    EXPECT_EQ(h->calls, 2);
    EXPECT_EQ(other->calls, 2);
}

TEST_F(PowerManagerTest, HandlersAreRegisteredOnlyForParametersThatNeedThem) {
    auto h = std::make_shared<CountingHandler>();
    auto plain = net::nw_parameters_create();
    auto power = net::nw_parameters_create();
    power->requirePower = true;
    auto conditional = net::nw_parameters_create();
    conditional->conditionalConnection = true;
    // Null parameters are accepted and register nothing, just like parameters with neither flag
    // set.
    manager()->registerChangeHandlerIfNeededByParameters(h, nullptr);
    manager()->registerChangeHandlerIfNeededByParameters(h, plain);
    // The notification is made directly and the counts are checked without a drain, so handlers
    // must run inside this call.
    manager()->notifyAllClients();
    EXPECT_EQ(h->calls, 0);
    manager()->registerChangeHandlerIfNeededByParameters(h, power);
    manager()->registerChangeHandlerIfNeededByParameters(h, conditional);
    manager()->notifyAllClients();
    // Each of the two qualifying calls added a registration for the same handler, so one round of
    // notification reaches it twice.
    EXPECT_EQ(h->calls, 2);
}

TEST_F(PowerManagerTest, SleepQuestionIsAcknowledgedAndPutsTheRelayToSleep) {
    int sleeps = 0;
    manager()->setSleepHandler([&] { ++sleeps; });
    auto& controller = device::PowerController::shared();
    std::optional<device::PowerChangeResult> result;
    // The callback gets the outcome of the sleep request. It must show completion without a
    // timeout, which tells a real acknowledgement from the controller giving up.
    controller.simulateIdleSleep([&](device::PowerChangeResult r) { result = r; });
    drain();
    EXPECT_TRUE(manager()->powerWillSleep());
    // At least once, not exactly once: the test doesn't fix how many messages of one sleep
    // sequence run the handler.
    EXPECT_GE(sleeps, 1);
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->completed);
    EXPECT_FALSE(result->timedOut);
    EXPECT_TRUE(logs().contains("Received power event: CanSystemSleep"));

    // Cleared so that the check below counts only what the "will not sleep" message causes, which
    // must be nothing.
    sleeps = 0;
    controller.simulateWillNotSleep();
    drain();
    EXPECT_FALSE(manager()->powerWillSleep());
    EXPECT_EQ(sleeps, 0);
    EXPECT_EQ(controller.pendingAcknowledgements(), 0u);
}

TEST_F(PowerManagerTest, FailedRegistrationsLeaveEachInputAtItsStartValue) {
    // Both inputs start at values that differ from the defaults, so a manager that read them in
    // spite of the failed registration would be caught below.
    ASSERT_TRUE(device::setThermalPressureLevel(3).ok());
    ASSERT_TRUE(device::setBatterySaverDiscretionaryState(1).ok());
    // Each injected failure hits the next registration only, so all of them have to be in place
    // before manager() below makes the registrations.
    notify::failNextRegistrationForTests(device::kOSThermalNotificationPressureLevelName, notify::NOTIFY_STATUS_FAILED);
    notify::failNextRegistrationForTests(device::kBatterySaverModeDiscretionaryNotification,
                                         notify::NOTIFY_STATUS_NOT_AUTHORIZED);
    notify::failNextRegistrationForTests(device::kIOPSNotifyPowerSource, notify::NOTIFY_STATUS_FAILED);
    device::PowerController::shared().refuseNextRegistrationForTests();
    auto m = manager();
    // A token of -1 marks an input that is not registered; the update methods check for it before
    // they read any state.
    EXPECT_EQ(m->thermalLevelToken(), -1);
    EXPECT_EQ(m->batterySaverModeToken(), -1);
    EXPECT_EQ(m->powerSourceNotifyToken(), -1);
    EXPECT_EQ(m->sleepWakeConnection(), nullptr);
    for (const char* logged :
         {"notify_register_dispatch(kOSThermalNotificationPressureLevelName, ...) [100] failed",
          "notify_register_dispatch(com.quillon.system.batterysavermode.discretionary, ...) [4] failed",
          "notify_register_dispatch(kIOPSNotifyPowerSource, ...) [100] failed",
          "NETPowerManager::setupDarkWakeAndSleepNotificationCapabilities Failed to register for System Power events"})
        EXPECT_TRUE(logs().contains(logged)) << logged;

    // Called by hand, since no notification can arrive. With an invalid token each method logs and
    // leaves its value as it was.
    m->updateThermalLevel();
    m->updateBatterySaverMode();
    EXPECT_TRUE(logs().contains("NETPowerManager::updateThermalLevel thermal level token is invalid"));
    EXPECT_TRUE(logs().contains("NETPowerManager::updateBatterySaverMode NETPowerManager::updateBatterySaverMode "
                                "called but battery saver mode token is invalid"));

    // Nothing later reaches the manager: thermal good at 0, battery saver off, power as first read, awake.
    ASSERT_TRUE(device::setThermalPressureLevel(4).ok());
    ASSERT_TRUE(device::setBatterySaverDiscretionaryState(2).ok());
    ASSERT_TRUE(device::setExternalPowerConnected(true).ok());
    device::PowerController::shared().simulateSleep();
    drain();
    EXPECT_EQ(m->thermalLevel(), 0);
    EXPECT_TRUE(m->thermalConditionIsGood());
    EXPECT_FALSE(m->deviceInBatterySaverDiscretionaryMode());
    // Power was off when the manager started, and the later change to on has no registration to
    // travel through.
    EXPECT_FALSE(m->powerPluggedIn());
    EXPECT_FALSE(m->powerWillSleep());
}

// A notification says only that something changed; the value is read afterwards and that read can
// fail. The old value must then survive, and the next notification must bring the input up to
// date.
TEST_F(PowerManagerTest, FailedStateReadKeepsTheLastValueUntilTheNextChange) {
    auto m = manager();
    struct Case {
        const char* name;
        std::function<void(uint64_t)> set;
        // Tells whether the input has left its start value, which is all the loop needs to know
        // for both kinds of input.
        std::function<bool()> changed;
        const char* logged;
    };
    const Case cases[] = {
        {device::kOSThermalNotificationPressureLevelName,
         [](uint64_t v) { ASSERT_TRUE(device::setThermalPressureLevel(v).ok()); },
         [&] { return m->thermalLevel() != 0; }, "NETPowerManager::updateThermalLevel notify_get_state [100] failed"},
        {device::kBatterySaverModeDiscretionaryNotification,
         [](uint64_t v) { ASSERT_TRUE(device::setBatterySaverDiscretionaryState(v).ok()); },
         [&] { return m->deviceInBatterySaverDiscretionaryMode(); },
         "NETPowerManager::updateBatterySaverMode notify_get_state [100] failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Fails one read only. The change to 2 is notified but its value is lost; the change to 3
        // is read normally, with no repair in between.
        notify::failNextGetStateForTests(c.name, notify::NOTIFY_STATUS_FAILED);
        c.set(2);
        drain();
        EXPECT_FALSE(c.changed());
        EXPECT_TRUE(logs().contains(c.logged));
        c.set(3);
        drain();
        EXPECT_TRUE(c.changed());
    }
}

TEST_F(PowerManagerTest, TheSleepHandlerRunsBeforeTheSleepIsAllowed) {
    auto& controller = device::PowerController::shared();
    std::vector<size_t> owed;
    // Samples the debt at the moment the handler runs. A count taken after the drain would be 0
    // whatever the order had been.
    manager()->setSleepHandler([&] { owed.push_back(controller.pendingAcknowledgements()); });
    controller.simulateSleep();
    drain();
    ASSERT_EQ(owed.size(), 1u);
    // Equal to the number of connections means that nobody had acknowledged yet, so the manager
    // can't have answered before calling its handler.
    EXPECT_EQ(owed[0], controller.connectionCount()) << "our acknowledgement was still owed";
    EXPECT_EQ(controller.pendingAcknowledgements(), 0u);
}

TEST_F(PowerManagerTest, WillSleepWithoutAConnectionOnlySetsTheFlag) {
    // This call and the callback below go straight to the manager, past the simulated controller,
    // so the flags can be checked without a drain.
    manager()->updateWillSleep(true, 7);
    EXPECT_TRUE(manager()->powerWillSleep());
    manager()->powerSleepWakeCallback(device::kIOMessageSystemHasPoweredOn, 0);
    EXPECT_FALSE(manager()->powerWillSleep());
    EXPECT_FALSE(manager()->powerStateInDarkWake());
}

// Adds path evaluation to the manager tests. The manager has to exist before a path is evaluated,
// because creating it is what installs the hook under test.
class PathPowerTest : public PowerManagerTest {
protected:
    void SetUp() override {
        PowerManagerTest::SetUp();
        manager();  // installs the hook
    }
    // Makes a new path for every call, so no verdict or reason from an earlier evaluation can show
    // up in a later one.
    static net::nw_path_t evaluate(const net::nw_parameters_t& parameters, bool expensive = false, int32_t lqm = -2) {
        auto path = net::nw_path_create(parameters);
        path->expensive = expensive;
        path->lqm = lqm;
        return net::nw_path_evaluate_with_helpers(path);
    }
    // Times are in nanoseconds and a negative start lies in the past: a start of -4000 s with a
    // duration of 3000 s is a window that closed 1000 s ago.
    static net::nw_parameters_t conditional(int64_t startFromNow, int64_t duration, uint64_t workload = 1000) {
        auto p = net::nw_parameters_create();
        p->conditionalConnection = true;
        p->startTime = wallIn(startFromNow);
        p->duration = uint64_t(duration);
        p->workload = workload;
        return p;
    }
};

TEST_F(PathPowerTest, PathOfAnOrdinaryConnectionGetsOnlyItsPowerFlag) {
    // Heat this high would refuse a conditional connection. Here the result stays 0 and the reason
    // empty, so the verdict is skipped and only the power flag is written.
    ASSERT_TRUE(device::setThermalPressureLevel(3).ok());
    ASSERT_TRUE(device::setExternalPowerConnected(true).ok());
    drain();
    auto path = evaluate(net::nw_parameters_create());
    EXPECT_TRUE(path->hasPower);
    EXPECT_EQ(path->conditionalConnectionResult, 0);
    EXPECT_EQ(path->reasonDescription, "");
}

TEST_F(PathPowerTest, ConditionalConnectionResultsFollowTheirCause) {
    struct Case {
        const char* what;
        uint64_t thermal, saver;
        bool plugged;
        net::nw_parameters_t parameters;
        bool expensive;
        int32_t result;
        const char* reason;
    };
    // Starts an hour from now, and its case uses an expensive path without power. It is still
    // allowed, so neither the start time nor the policy holds a passive connection back; heat
    // does.
    auto passive = conditional(3600 * kSecond, 60 * kSecond);
    passive->conditionalConnectionPassive = true;
    // Its window closed 1000 s ago, which gives 19 for a normal connection. Being indefinite, it
    // goes on to the policy check and gets 17, as its 60000000 workload needs power.
    auto indefinite = conditional(-4000 * kSecond, 3000 * kSecond, 60'000'000);
    indefinite->indefinite = true;
    // Several cases have external power on, which shows that heat, battery saver, an early start
    // and a passed deadline refuse a connection even when it is plugged in. The large workload of
    // 6000000 is above the 5242880 that the state dump shows for the first band of timeslot 0, so
    // the cheap path that passes with 1000 is refused there.
    const Case cases[] = {
        {"heat", 2, 0, true, conditional(0, 3000 * kSecond), false, 15, "Thermal level is bad: Heavy"},
        {"saver", 0, 1, true, conditional(0, 3000 * kSecond), false, 16,
         "Device is in battery saver mode (discretionary)"},
        {"future start on power", 0, 0, true, conditional(10 * kSecond, 3000 * kSecond), false, 18,
         "Start time not reached yet"},
        {"deadline", 0, 0, true, conditional(-4000 * kSecond, 3000 * kSecond), false, 19, "Deadline has passed"},
        {"indefinite past its end is judged by policy", 0, 0, false, indefinite, false, 17,
         "Current power policy is not satisfied: power policy requires plugged in"},
        {"passive is never refused for time", 0, 0, false, passive, true, 0, ""},
        {"passive is refused for heat", 4, 0, false, passive, false, 15, "Thermal level is bad: Sleeping"},
        {"cheap path in the first slot", 0, 0, false, conditional(0, 3000 * kSecond), false, 0, ""},
        {"expensive path in the first slot", 0, 0, false, conditional(0, 3000 * kSecond), true, 17,
         "Current power policy is not satisfied: expensive not allowed"},
        {"workload too large for the slot", 0, 0, false, conditional(-100 * kSecond, 3000 * kSecond, 6'000'000),
         false, 17, "Current power policy is not satisfied: power policy requires plugged in"},
    };
    // The manager is shared by all cases, so every round sets all three inputs; otherwise the heat
    // of one case would decide the next.
    for (const auto& c : cases) {
        ASSERT_TRUE(device::setThermalPressureLevel(c.thermal).ok());
        ASSERT_TRUE(device::setBatterySaverDiscretionaryState(c.saver).ok());
        ASSERT_TRUE(device::setExternalPowerConnected(c.plugged).ok());
        drain();
        auto path = evaluate(c.parameters, c.expensive);
        EXPECT_EQ(path->hasPower, c.plugged) << c.what;
        EXPECT_EQ(path->conditionalConnectionResult, c.result) << c.what;
        EXPECT_EQ(path->reasonDescription, c.reason) << c.what;
    }
}

// The reason the hook writes is the one the path's description shows.
TEST_F(PathPowerTest, RefusedPathDescribesThePowerReason) {
    // With power connected and the device cool, the start time is the only cause left for a
    // refusal.
    ASSERT_TRUE(device::setExternalPowerConnected(true).ok());
    drain();
    auto path = evaluate(conditional(10 * kSecond, 3000 * kSecond));
    ASSERT_EQ(path->conditionalConnectionResult, 18);
    // The connection library leaves a refused path unsatisfied with the refusal as its code.
    path->satisfied = false;
    // Sets by hand what the library would, so the number 18 in the text comes from this field and
    // the words after it from the reason that the hook wrote.
    path->reasonCode = uint32_t(path->conditionalConnectionResult);
    char* text = trelvo_copy_path_description(path, nullptr);
    ASSERT_NE(text, nullptr);
    // Copied first so that the C string, which the caller must free, is released before the check
    // that may fail.
    const std::string description = text;
    free(text);
    // A search limited to position 0 is a prefix test; the rest of the description is left open.
    EXPECT_EQ(description.rfind("waiting 18 - Start time not reached yet,", 0), 0u) << description;
}

TEST_F(PathPowerTest, StateDumpListsInputsAndTheTable) {
    ASSERT_TRUE(device::setThermalPressureLevel(2).ok());
    ASSERT_TRUE(device::setBatterySaverDiscretionaryState(1).ok());
    drain();
    const std::string text = manager()->privateDescription();
    // Only the start is compared, up to the heading of timeslot 1, so later slots can change
    // without touching this test. The length of 5 and the first slot are fixed by it.
    EXPECT_EQ(text.rfind("-- Power --\nQPC activity last run: 0.000000s ago, next run scheduled with delay: 0s, "
                         "grace period: 0s\nQPC activity with Powernap: 0\n"
                         "Power not plugged in, battery saver mode (discretionary), power thermal level Heavy (bad):\n"
                         "Power policy table of length 5:\n    timeslot 0:\n      max workload: 5242880\n"
                         "        expensive prohibited\n    timeslot 1:",
                         0),
              0u)
        << text;
}

TEST_F(PathPowerTest, ReleasedManagerRemovesItsHook) {
    EXPECT_TRUE(net::nw_path_has_helper_power_block());
    // Dropping the manager has to take the hook with it, or the library would keep calling a hook
    // whose manager is gone.
    kestros::resetSingletonsForTests();
    EXPECT_FALSE(net::nw_path_has_helper_power_block());
}

// The connection library evaluates paths on its own threads while the inputs change on the main
// queue: the hook reads only whole flags and the immutable table.
class PathPowerThreadedTest : public kestros::testing::ThreadedDeviceTest {};

TEST_F(PathPowerThreadedTest, HookRunsBesideInputChanges) {
    auto m = NETPowerManager::sharedPowerManager();
    auto parameters = net::nw_parameters_create();
    parameters->conditionalConnection = true;
    // The window opened 100 s ago and lasts 3000 s, so it stays open for the whole run and neither
    // time verdict can appear.
    parameters->startTime = trelvo_dispatch_walltime(time::wallNanoseconds() - 100'000'000'000);
    parameters->duration = 3'000'000'000'000;
    std::thread evaluator([&] {
        for (int i = 0; i < 2000; ++i) {
            // The parameters are complete before the thread starts and are only shared from then
            // on; each round has a path of its own, so the two threads meet only inside the
            // manager and the library.
            auto path = net::nw_path_evaluate_with_helpers(net::nw_path_create(parameters));
            // Either verdict may be seen mid-change; never anything else.
            auto r = path->conditionalConnectionResult;
            if (r != kNETConditionalConnectionThermalBad && r != kNETConditionalConnectionAllowed &&
                r != kNETConditionalConnectionPolicyNotSatisfied)
                ADD_FAILURE() << r;
        }
    });
    // The main queue is this thread's: its handlers run here while the evaluator runs there.
    for (uint64_t level : {2, 0, 3, 1, 4}) {
        ASSERT_TRUE(device::setThermalPressureLevel(level).ok());
        drain();
    }
    // Past this point nothing runs alongside, so the last level, 4, must give one exact verdict
    // where the loop had to accept three.
    evaluator.join();
    EXPECT_EQ(m->thermalLevel(), 4);
    EXPECT_FALSE(m->thermalConditionIsGood());
    auto path = net::nw_path_evaluate_with_helpers(net::nw_path_create(parameters));
    EXPECT_EQ(path->conditionalConnectionResult, kNETConditionalConnectionThermalBad);
}

}  // namespace
