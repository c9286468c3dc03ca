// kestrosctl power: what it writes of the charger and battery, that the programs following the
// simulated power source are told, and how it refuses what it cannot do.

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Commands.h"
#include "kestros/device/LastUserInput.h"
#include "kestros/device/Power.h"
#include "kestros/device/PowerConditions.h"
#include "kestros/device/PowerSource.h"
#include "kestros/device/UserIdleTimer.h"
#include "kestros/notify/Notify.h"
#include "kestros/testing/DeviceTest.h"

namespace kestrosctl {
// The program's error writer, for the commands linked into these tests without its main.
int fail(const std::string& message) {
    // Answers 1 so that a command can print its error and return the failing exit status in one
    // statement.
    std::cerr << "kestrosctl: " << message << "\n";
    return 1;
}
}  // namespace kestrosctl

namespace {

using namespace kestros::device;

// The tests call runPower directly and look at what other programs would see: the simulated power
// source, notification posts and states, the idle time, and system power messages. Many tables run
// in sequence on one device state, so a row's expected values can depend on the rows before it.
// Where posts are counted, a token is registered and checked once before the first command, then
// checked after each one.
class PowerCommandTest : public kestros::testing::DeviceTest {};

TEST_F(PowerCommandTest, EachCommandWritesTheStateAndTellsTheFollowers) {
    int token = kestros::notify::NOTIFY_TOKEN_INVALID, check = 0;
    ASSERT_EQ(kestros::notify::notify_register_check(kPowerSourceChangedNotification, &token), 0u);
    // Uses up any change already pending on the new token, so that the first check in the loop
    // tells of the first command only.
    kestros::notify::notify_check(token, &check);

    // Each row starts from the state the previous one left. At 40, plug starts charging; raising
    // the level to 100 while plugged turns charging into full; unplug drops full although the
    // level stays 100. Plugging in again with --no-charge gives external power with neither
    // charging nor full.
    struct Step {
        kestrosctl::Args args;
        int64_t level;
        bool onAC, charging, full, critical;
    } steps[] = {
        {{"level", "40"}, 40, false, false, false, false},
        {{"plug"}, 40, true, true, false, false},
        {{"level", "100"}, 100, true, false, true, false},
        {{"unplug"}, 100, false, false, false, false},
        {{"plug", "--no-charge"}, 100, true, false, false, false},
        {{"critical", "on"}, 100, true, false, false, true},
    };
    for (const auto& s : steps) {
        ASSERT_EQ(kestrosctl::runPower(s.args), 0) << s.args[0];
        auto state = readSimulatedPowerSource();
        // Without a state the test must stop, as the checks below dereference it.
        ASSERT_TRUE(state) << s.args[0];
        EXPECT_EQ(state->currentCapacity, s.level) << s.args[0];
        EXPECT_EQ(state->externalConnected, s.onAC) << s.args[0];
        EXPECT_EQ(state->isCharging, s.charging) << s.args[0];
        EXPECT_EQ(state->fullyCharged, s.full) << s.args[0];
        EXPECT_EQ(state->atCriticalLevel, s.critical) << s.args[0];
        // Checking also resets the token, so a 1 here means a post since the previous step.
        kestros::notify::notify_check(token, &check);
        EXPECT_EQ(check, 1) << s.args[0] << " was not posted";
    }
    kestros::notify::notify_cancel(token);
}

TEST_F(PowerCommandTest, ThermalAndSaverSetTheirNotificationStates) {
    struct Case {
        kestrosctl::Args args;
        const char* name;
        uint64_t state;
    } cases[] = {
        {{"thermal", "3"}, kOSThermalNotificationPressureLevelName, 3},
        {{"saver", "on"}, kBatterySaverModeDiscretionaryNotification, 1},
        {{"saver", "off"}, kBatterySaverModeDiscretionaryNotification, 0},
        {{"user", "active"}, kPowerUserActivityNotification, 1},
        {{"user", "idle"}, kPowerUserActivityNotification, 0},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(kestrosctl::runPower(c.args), 0) << c.args[0];
        int token = kestros::notify::NOTIFY_TOKEN_INVALID;
        // The token is registered after the command has run, and still reads the value, because
        // the state is kept with the notification's name and not with a registration.
        ASSERT_EQ(kestros::notify::notify_register_check(c.name, &token), 0u);
        // 99 is none of the expected states, so a failed read cannot pass for a real 0.
        uint64_t state = 99;
        kestros::notify::notify_get_state(token, &state);
        EXPECT_EQ(state, c.state) << c.args[0] << " " << c.args[1];
        kestros::notify::notify_cancel(token);
    }
    // The wrong words cover a level above the range, a missing value, a number where on or off is
    // wanted, and an unknown word.
    for (const kestrosctl::Args& wrong : {kestrosctl::Args{"thermal", "5"}, kestrosctl::Args{"thermal"},
                                          kestrosctl::Args{"saver", "2"}, kestrosctl::Args{"user"},
                                          kestrosctl::Args{"user", "asleep"}})
        EXPECT_NE(kestrosctl::runPower(wrong), 0) << wrong[0];
}

TEST_F(PowerCommandTest, IdleAfterSetsTheUserIdleTime) {
    // Zero is a valid setting, but a negative number, a word and a number with trailing letters
    // are not. The refused rows come after the zero row, so each must leave the idle time at 0.
    struct Case {
        kestrosctl::Args args;
        int rc;
        double seconds;  // the setting after it
    } cases[] = {
        {{"idle-after", "12"}, 0, 12},
        {{"idle-after", "2.5"}, 0, 2.5},
        {{"idle-after", "0"}, 0, 0},
        {{"idle-after", "-4"}, 1, 0},
        {{"idle-after", "soon"}, 1, 0},
        {{"idle-after", "7s"}, 1, 0},
        {{"idle-after"}, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.size() > 1 ? c.args[1] : "");
        EXPECT_EQ(kestrosctl::runPower(c.args), c.rc);
        EXPECT_EQ(userIdleSeconds(), c.seconds);
    }
}

TEST_F(PowerCommandTest, UserActivityIsPostedOnlyWhenItChanges) {
    int token = kestros::notify::NOTIFY_TOKEN_INVALID, check = 0;
    ASSERT_EQ(kestros::notify::notify_register_check(kPowerUserActivityNotification, &token), 0u);
    // Clears what registration may have left pending; otherwise the first step's count would prove
    // nothing.
    kestros::notify::notify_check(token, &check);
    // The first active counts as a change from the starting state, and the repeated one posts
    // nothing. The same holds for idle, and the final active posts again because idle came
    // between.
    struct Step {
        const char* word;
        int posted;
    } steps[] = {{"active", 1}, {"active", 0}, {"idle", 1}, {"idle", 0}, {"active", 1}};
    for (const auto& s : steps) {
        ASSERT_EQ(kestrosctl::runPower({"user", s.word}), 0) << s.word;
        kestros::notify::notify_check(token, &check);
        EXPECT_EQ(check, s.posted) << s.word;
    }
    kestros::notify::notify_cancel(token);
}

// Sleep and wake go to every program registered for system power messages: this process's
// registration hears each change and acknowledges it.
TEST_F(PowerCommandTest, SleepAndWakeReachTheProgramsRegisteredForSystemPower) {
    std::vector<uint32_t> seen;
    // The handler needs the connection to acknowledge a message, but the connection exists only
    // once registration has returned. The handler therefore keeps this shared holder, which is
    // filled right after registration and read when a message arrives.
    auto holder = std::make_shared<PowerConnectionPtr>();
    auto connection = registerForSystemPower(kestros::dispatch::Queue::createSerial("power.command.test"),
                                             [&seen, holder](uint32_t type, int64_t id) {
                                                 seen.push_back(type);
                                                 EXPECT_TRUE(allowPowerChange(*holder, id).ok());
                                             });
    ASSERT_TRUE(connection.ok());
    *holder = *connection;
    // A plain sleep sends only the will-sleep message, while idle-sleep first asks whether the
    // system can sleep. Both waking rows give the same two messages, in order.
    struct Step {
        const char* word;
        std::vector<uint32_t> messages;
        SystemPowerState state;
    } steps[] = {
        {"sleep", {kIOMessageSystemWillSleep}, SystemPowerState::Asleep},
        {"wake", {kIOMessageSystemWillPowerOn, kIOMessageSystemHasPoweredOn}, SystemPowerState::Awake},
        {"idle-sleep", {kIOMessageCanSystemSleep, kIOMessageSystemWillSleep}, SystemPowerState::Asleep},
        {"wake", {kIOMessageSystemWillPowerOn, kIOMessageSystemHasPoweredOn}, SystemPowerState::Awake},
    };
    for (const auto& s : steps) {
        seen.clear();
        ASSERT_EQ(kestrosctl::runPower({s.word}), 0) << s.word;
        // Messages are delivered on a dispatch queue, so the queued work has to run before seen is
        // compared.
        drain();
        EXPECT_EQ(seen, s.messages) << s.word;
        EXPECT_EQ(PowerController::shared().state(), s.state) << s.word;
    }
    // The last wake left two messages in the list; they must go, or the emptiness check below
    // would fail.
    seen.clear();
    for (const kestrosctl::Args& wrong : {kestrosctl::Args{"sleep", "now"}, kestrosctl::Args{"wake", "up"}})
        EXPECT_EQ(kestrosctl::runPower(wrong), 1) << wrong[0];
    drain();
    EXPECT_TRUE(seen.empty());
    // The handler holds a reference to the local list, so the registration has to end before this
    // test returns.
    EXPECT_TRUE(deregisterForSystemPower(*holder).ok());
}

TEST_F(PowerCommandTest, WrongWordsAreRefusedAndWriteNothing) {
    // 101 and -3 fall outside the range of a percentage, and 4x checks that trailing letters are
    // not ignored. The plug and unplug rows have a good first word with a bad second one.
    const kestrosctl::Args wrong[] = {{}, {"level"}, {"level", "101"}, {"level", "-3"}, {"level", "4x"},
                                      {"plug", "--fast"}, {"unplug", "now"}, {"critical", "maybe"}, {"boil"}};
    for (const auto& args : wrong) EXPECT_EQ(kestrosctl::runPower(args), 1) << (args.empty() ? "" : args[0]);
    // A state can be read although no command succeeded, and its level of 82 differs from every
    // level tried above.
    auto state = readSimulatedPowerSource();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->currentCapacity, 82) << "the registry's power source, untouched";
}

}  // namespace
