/*
 * Drives the assertion owner and the settings follower through their public calls and checks the
 * published property, the log lines and the synchronous getters. Work runs on queues, so tests
 * call drain() before looking at results that depend on it. The settings tests also write real
 * preference changes through a separate writer and turn the run loop to have them delivered.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "Telvane/Source/AirplaneMode/AirplaneMode.h"
#include "Telvane/Source/AirplaneMode/PVNSettings.h"
#include "Telvane/Source/Capabilities/ProductCapabilities.h"
#include "Telvane/Source/SystemObserver/tests/GlueTestSupport.h"
#include "Telvane/Source/TVNRestServer/TVNRestServer.h"
#include "kestros/prefs/SystemConfigPreferences.h"
#include "kestros/runloop/Mode.h"
#include "kestros/runloop/RunLoop.h"

namespace q = kestros::qpc;
using kestros::plist::Value;
using kestros::prefs::SCPreferences;

namespace {

std::optional<bool> boolProperty(const q::qpc_object_t& v) {
    // A property that is absent or of another type gives nullopt, which compares unequal to false,
    // so it cannot pass for a published OFF.
    if (q::qpc_get_type(v) != q::QPC_TYPE_BOOL) return std::nullopt;
    return q::qpc_bool_get_value(v);
}

class AirplaneModeTest : public glue::testing::GlueTest {
protected:
    std::optional<bool> published() { return boolProperty(property(kAirplaneModePropertyPath)); }
};

// No assertion exists here, so the value must come from bootstrap() and not from a decision.
TEST_F(AirplaneModeTest, BootstrapPublishesOffAtOnce) {
    auto owner = AirplaneMode::instance();
    EXPECT_EQ(published(), false);
    EXPECT_FALSE(owner->getMode_sync());
}

TEST_F(AirplaneModeTest, FollowsTheLifeOfItsEnterAssertionsWithOneLinePerDecision) {
    auto owner = AirplaneMode::instance();
    drain();
    auto first = owner->createEnterAssertion("PVNSettings");
    EXPECT_EQ(published(), true);
    EXPECT_TRUE(logged("Entering airplane mode;  enter-assertions: [PVNSettings]; forbid-assertions: [] "
                       "[enter-assertion]"));

    auto second = owner->createEnterAssertion("Other");
    drain();
    EXPECT_TRUE(logged("Keeping airplane mode ON;  enter-assertions: [PVNSettings,Other]; forbid-assertions: [] "
                       "[enter-assertion]"));

    // A copy keeps the assertion alive: only the last holder ends it.
    auto copy = first;
    first.reset();
    drain();
    // The copy still shares ownership, so the deleter has not run and both names remain listed in
    // order of creation.
    EXPECT_EQ(owner->getAssertionListing_sync(), " enter-assertions: [PVNSettings,Other]; forbid-assertions: []");
    copy.reset();
    // Two cleanups are queued now. Whichever first finds both entries expired logs the exit; if
    // that is the first one, the second logs that the mode stays off.
    second.reset();
    EXPECT_EQ(published(), false);
    EXPECT_TRUE(logged("Exiting airplane mode;  enter-assertions: []; forbid-assertions: [] [cleanup]"));
    EXPECT_FALSE(owner->getMode_sync());
}

TEST_F(AirplaneModeTest, AHandleReleasedAfterItsOwnerIsGoneOnlyFreesTheName) {
    auto handle = AirplaneMode::instance()->createEnterAssertion("late");
    drain();
    // With the owner gone, the deleter's weak pointer no longer locks, so the release queues
    // nothing and just deletes the string.
    AirplaneMode::resetInstanceForTests();
    drain();
    handle.reset();
    EXPECT_NO_THROW(drain());
}

// The daemon's own property server, as the module reaches it outside tests.
TEST_F(AirplaneModeTest, PublishesOnTheDaemonsPropertyServer) {
    setPropertyBusConnectionFactory(nullptr);
    auto server = TVNRestServer::instance();
    server->execute_async([server] { server->start_sync(); });
    drain();
    auto handle = AirplaneMode::instance()->createEnterAssertion("test");
    drain();
    q::qpc_object_t value;
    // The answer comes through a callback that writes to a local by reference, so the drain below
    // must finish before value is read or goes out of scope.
    server->queryInternalNode(kAirplaneModePropertyPath, [&](const q::qpc_object_t& v) { value = v; });
    drain();
    EXPECT_EQ(boolProperty(value), true);
    server->execute_async([server] { server->stop_sync(); });
    drain();
}

// ---- the system setting ----------------------------------------------------------------------

class PVNSettingsTest : public AirplaneModeTest {
protected:
    void TearDown() override {
        // Runs before the base teardown so that the record's handle is released while the fixture
        // is still in place. The capability is global, so a case that cleared it must not affect
        // later tests.
        PVNSettings::resetForTests();
        getProductCapabilities().fSupportsLowPowerMode = true;
        AirplaneModeTest::TearDown();
    }
    // Writes the setting as the settings app does; apply tells the readers.
    void writeSetting(std::optional<Value> airplane, std::optional<Value> lowPower, bool apply = true) {
        // A writer of its own means the values reach PVNSettings through the stored preferences
        // and not through a shared object.
        auto writer = SCPreferences::create("test", kRadiosPreferencesId);
        writer->setValue("AirplaneMode", std::move(airplane));
        writer->setValue("LowPowerMode", std::move(lowPower));
        // A failed ASSERT ends this helper, not the test that called it.
        ASSERT_TRUE(writer->commitChanges());
        if (apply) writer->applyChanges();
    }
    // Lets the run loop deliver what the preferences posted.
    void runLoop() {
        // The first drain finishes work already queued, the run loop then calls
        // preferencesChanged(), and the last drain lets AirplaneMode act on the handle that was
        // created or dropped.
        drain();
        kestros::runloop::RunLoop::current()->runInMode(kestros::runloop::kDefaultMode, 0.0, false);
        drain();
    }
};

// One stored setting with its expected result; line is the part of the log entry that shows how
// each key was read.
struct StartCase {
    const char* name;
    std::optional<Value> airplane;
    std::optional<Value> lowPower;
    bool lowPowerCapability;
    bool on;
    const char* line;
};

TEST_F(PVNSettingsTest, StartReadsTheSettingFromBothKeys) {
    // The third case stores the same values as the second but lacks the capability, so
    // LowPowerMode reads as unset and the mode stays off. The fourth shows that a string and a
    // number are not taken as booleans.
    const StartCase cases[] = {
        {"airplane", Value(true), std::nullopt, true, true, "AirplaneMode=true RestrictedMode=unset"},
        {"low power", Value(false), Value(true), true, true, "AirplaneMode=false RestrictedMode=true"},
        {"low power unsupported", Value(false), Value(true), false, false, "AirplaneMode=false RestrictedMode=unset"},
        {"not a boolean", Value("YES"), Value(1), true, false, "AirplaneMode=unset RestrictedMode=unset"},
        {"both off", Value(false), Value(false), true, false, "AirplaneMode=false RestrictedMode=false"},
    };
    for (const StartCase& c : cases) {
        SCOPED_TRACE(c.name);
        clearLogs();
        getProductCapabilities().fSupportsLowPowerMode = c.lowPowerCapability;
        // Committed without apply, so the result must come from the read in start() and not from a
        // notification.
        writeSetting(c.airplane, c.lowPower, false);
        PVNSettings::instance().start();
        drain();
        EXPECT_TRUE(logged(std::string("PVNSettings: current plist values are ") + c.line));
        EXPECT_EQ(PVNSettings::instance().getModeStatus(), c.on);
        EXPECT_EQ(PVNSettings::instance().holdsAssertion(), c.on);
        EXPECT_EQ(AirplaneMode::instance()->getMode_sync(), c.on);
        // Gives the next case a fresh record; otherwise its mode and handle would carry over.
        PVNSettings::resetForTests();
        drain();
    }
}

TEST_F(PVNSettingsTest, AppliedChangesReachAirplaneModeAndCommitsAloneDoNot) {
    writeSetting(Value(false), std::nullopt, false);
    PVNSettings::instance().start();
    runLoop();
    EXPECT_FALSE(PVNSettings::instance().holdsAssertion());

    writeSetting(Value(true), std::nullopt, false);
    runLoop();
    EXPECT_FALSE(PVNSettings::instance().holdsAssertion()) << "a commit without apply is not a change";

    // Stores the same value as the commit before it, so the notification from apply is what makes
    // the difference.
    writeSetting(Value(true), std::nullopt, true);
    runLoop();
    EXPECT_TRUE(PVNSettings::instance().holdsAssertion());
    EXPECT_EQ(published(), true);

    clearLogs();
    // Applies an unchanged value: the callback runs, finds the mode equal and logs that instead of
    // acting.
    writeSetting(Value(true), std::nullopt, true);
    runLoop();
    EXPECT_TRUE(logged("PVNSettings: no change in current airplane mode"));

    writeSetting(Value(false), std::nullopt, true);
    runLoop();
    EXPECT_FALSE(PVNSettings::instance().holdsAssertion());
    EXPECT_EQ(published(), false);
}

TEST_F(PVNSettingsTest, StoppedSettingsNoLongerFollowButKeepTheirAssertion) {
    writeSetting(Value(true), std::nullopt, false);
    PVNSettings::instance().start();
    runLoop();
    ASSERT_TRUE(PVNSettings::instance().holdsAssertion());
    PVNSettings::instance().stop();
    // This change would turn the mode off if the record still followed the setting. The handle is
    // released later by resetForTests() in TearDown().
    writeSetting(Value(false), std::nullopt, true);
    runLoop();
    EXPECT_TRUE(PVNSettings::instance().holdsAssertion());
    EXPECT_EQ(published(), true);
}

}  // namespace
