/*
 * Drives a controller through the global switching events and checks its state, active mask,
 * module calls and log lines. The fixture subscribes a small test module, and the tests fire
 * events with a group of their own, drain the queues and then look at the results. Holding a token
 * of the module's work group freezes a change halfway, which makes the busy states visible. The
 * last tests cover the name tables and the personality's type lookup without a controller.
 */
#include "Telvane/Source/Controllers/SimpleController.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "Telvane/Source/Events/TelvaneEvents.h"
#include "Telvane/Source/Logging/FNKLogServer.h"
#include "Telvane/Source/Logging/tests/LoggingTestSupport.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/ExpectAssertion.h"

namespace {

using kestros::dispatch::Group;
using kestros::plist::Value;
using std::chrono::seconds;

// A module whose (de)activation stays outstanding until the test releases it.
class TestModule : public SimpleController {
public:
    // 0x21 is baseband (1) plus LTE (32); the tests use wireless (2) as the unsupported
    // technology.
    TestModule() : SimpleController("TestModule", WirelessTechnologyList(0x21)) {}

    // While false, the module takes no token, so its work group is empty as soon as the call
    // returns and the change completes within the same drain.
    bool holdWork = false;
    // Filled on the monitor's queue and read by the test thread, so drain before looking at it.
    std::vector<std::string> calls;
    // The token that keeps the current work group occupied; resetting it reports the work as done.
    std::optional<Group::Token> outstanding;

    // Hops onto the monitor's queue and waits for the answer, because the _sync getters belong
    // there. It must not be called from that queue itself.
    ModuleController::State state() {
        return getMonitorQueue()->syncValue([this] { return getState_sync(); });
    }
    uint32_t active() {
        return getMonitorQueue()->syncValue([this] { return getActiveTechnologies_sync().mask; });
    }

protected:
    void activateController_sync(WirelessTechnologyList t, Group g) override {
        calls.push_back("activate " + describeTechnologyMask(t.mask));
        if (holdWork) outstanding = g.token();
    }
    void deactivateController_sync(WirelessTechnologyList t, Group g) override {
        calls.push_back("deactivate " + describeTechnologyMask(t.mask));
        if (holdWork) outstanding = g.token();
    }
    void dumpState_sync() override { calls.push_back("dump"); }
};

class ControllerTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // The writer is in place before the module exists, so it can record lines from the
        // module's first steps on.
        writer = std::make_shared<RecordingWriter>();
        FNKLogServer::instance()->addWriter(writer);
        module = std::make_unique<TestModule>();
        module->bootstrap();
        // bootstrap() subscribes on the controller's own queue; without this drain the first event
        // could be fired before anyone listens.
        drain();
    }
    // Fires a switch event with a fresh group; true when the group emptied right after.
    bool fire(event::EventLogger<WirelessTechnologyList, Group>& e, uint32_t mask) {
        Group g;
        e(WirelessTechnologyList(mask), g);
        drain();
        // A zero wait merely polls: true means that no entry is left in the group, false that some
        // controller still holds one.
        return g.wait(kestros::dispatch::Duration::zero());
    }
    // Drains first, so that lines written by blocks still queued are included; the match is on the
    // exact logger name.
    std::vector<std::string> linesOf(const std::string& logger) {
        drain();
        std::vector<std::string> out;
        for (auto& l : writer->lines())
            if (l.name == logger) out.push_back(l.text);
        return out;
    }

    std::shared_ptr<RecordingWriter> writer;
    std::unique_ptr<TestModule> module;
};

// From 0x21 a switch to 0x01 removes 0x20. While the token is held, the controller stays
// deactivating and the firer's group stays occupied; both change after the release.
TEST_F(ControllerTest, SwitchDropsTheTechnologiesLeftOutOnceTheModuleIsDone) {
    ASSERT_TRUE(fire(event::global::switchComplete, 0x21));
    ASSERT_EQ(module->active(), 0x21u);

    module->holdWork = true;
    Group firer;
    event::global::switching(WirelessTechnologyList(0x01), firer);
    drain();
    EXPECT_EQ(module->calls.back(), "deactivate (LTE)");
    EXPECT_EQ(module->state(), ModuleController::kStateDeactivating);
    EXPECT_FALSE(firer.wait(kestros::dispatch::Duration::zero()));

    // Empties the module's work group, which lets the block waiting behind it set the state,
    // shrink the mask and drop the firer's entry.
    module->outstanding.reset();
    drain();
    EXPECT_EQ(module->state(), ModuleController::kStateIdle);
    EXPECT_EQ(module->active(), 0x01u);
    EXPECT_TRUE(firer.wait(kestros::dispatch::Duration::zero()));
    EXPECT_EQ(linesOf("TestModule:handleSwitching_sync"), std::vector<std::string>{"To (baseband), removed (LTE)"});
    EXPECT_EQ(linesOf("TestModule:removeFromActiveTechnologyMask"), std::vector<std::string>{"Removing (LTE)"});
    auto arch = linesOf("arch");
    EXPECT_NE(std::find(arch.begin(), arch.end(), "TestModule: Changing state from deactivating to idle"), arch.end());
}

// Of 0x23, baseband is already active and wireless is unsupported, so the second event activates
// LTE alone and the mask ends at 0x21.
TEST_F(ControllerTest, SwitchCompleteAddsOnlySupportedNewTechnologies) {
    ASSERT_TRUE(fire(event::global::switchComplete, 0x01));
    ASSERT_TRUE(fire(event::global::switchComplete, 0x23));
    EXPECT_EQ(module->calls, (std::vector<std::string>{"activate (baseband)", "activate (LTE)"}));
    EXPECT_EQ(module->active(), 0x21u);
    EXPECT_EQ(linesOf("TestModule:handleSwitchComplete_sync"),
              (std::vector<std::string>{"To (baseband), added (baseband)", "To (baseband, wireless, LTE), added (LTE)"}));
}

// 0x23 still contains both active technologies and 0x02 is unsupported, so both differences are 0
// and the module is never called.
TEST_F(ControllerTest, SwitchThatChangesNothingReleasesTheFirerAtOnce) {
    ASSERT_TRUE(fire(event::global::switchComplete, 0x21));
    // Forgets the activation from the setup step, so that an empty list proves the next two events
    // did nothing.
    module->calls.clear();
    EXPECT_TRUE(fire(event::global::switching, 0x23));
    EXPECT_TRUE(fire(event::global::switchComplete, 0x02));
    EXPECT_TRUE(module->calls.empty());
    EXPECT_TRUE(linesOf("TestModule:handleSwitching_sync").empty());
    EXPECT_EQ(module->state(), ModuleController::kStateIdle);
}

TEST_F(ControllerTest, SwitchWaitsForWorkQueuedBeforeIt) {
    ASSERT_TRUE(fire(event::global::switchComplete, 0x21));
    module->calls.clear();
    // With the queue suspended, the dump and the switch are both pending before either runs, so
    // the recorded order shows the queuing order and not lucky timing.
    module->getMonitorQueue()->suspend();
    event::global::dumpState();
    Group g;
    event::global::switching(WirelessTechnologyList(0), g);
    module->getMonitorQueue()->resume();
    drain();
    EXPECT_EQ(module->calls, (std::vector<std::string>{"dump", "deactivate (baseband, LTE)"}));
}

// The held token leaves the first switch deactivating, so the second one meets a state other than
// idle.
TEST_F(ControllerTest, SwitchReachingABusyControllerIsAProgrammingError) {
    ASSERT_TRUE(fire(event::global::switchComplete, 0x21));
    module->holdWork = true;
    Group first, second;
    event::global::switching(WirelessTechnologyList(0x01), first);
    drain();
    event::global::switching(WirelessTechnologyList(0x00), second);
    // The event itself merely queues the handler; the check runs, and fails, when the queue is
    // drained.
    EXPECT_ASSERTION_FAILURE(drain(),
                             "( fControllerState == kStateIdle ), in file Telvane/Source/Controllers/SimpleController,");
}

// Destruction ends the subscriptions, so nobody enters the group and the poll finds it empty.
TEST_F(ControllerTest, DestroyedControllerNoLongerHearsTheEvents) {
    module.reset();
    drain();
    Group g;
    event::global::switching(WirelessTechnologyList(0), g);
    drain();
    EXPECT_TRUE(g.wait(kestros::dispatch::Duration::zero()));
}

TEST(TechnologyNames, NameSingleValuesAndDescribeMasks) {
    // 16 and 64 have no name, while 40 has one although it is two bits.
    const std::pair<uint32_t, const char*> names[] = {{0, "unknown"}, {1, "baseband"}, {2, "wireless"}, {4, "GSM/UMTS"},
                                                      {8, "CDMA"},    {16, "\?\?\?"},     {32, "LTE"},      {40, "1xLTE"},
                                                      {64, "\?\?\?"}};
    for (auto [v, name] : names) EXPECT_STREQ(getTechnologyTypeName(v), name) << v;
    // The question marks are escaped because two of them followed by a closing parenthesis form a
    // trigraph in older C++ standards. 0x80000001 checks that the walk reaches bit 31.
    const std::pair<uint32_t, const char*> masks[] = {
        {0, "(nothing)"}, {0x21, "(baseband, LTE)"}, {0x10, "(\?\?\?)"}, {0x28, "(CDMA, LTE)"}, {0x80000001, "(baseband, \?\?\?)"}};
    for (auto [m, text] : masks) EXPECT_EQ(describeTechnologyMask(m), text) << m;
    const std::pair<unsigned, const char*> states[] = {{0, "deactivating"}, {1, "activating"}, {2, "idle"}, {3, "\?\?\?"}};
    for (auto [s, name] : states) EXPECT_STREQ(ModuleController::getStateName(s), name) << s;
}

class PersonalityTest : public kestros::testing::DeviceTest {};

TEST_F(PersonalityTest, ModuleTypeIsTheTransportString) {
    ModulePersonality p(Value::dictionary({{"transport", Value("ipc")}}));
    EXPECT_EQ(p.getModuleType(), "ipc");
    const std::string present = "( present ), in file Telvane/Source/Controllers/ModuleController,";
    const std::string isString =
        "( CFGetTypeID( moduleType ) == CFStringGetTypeID() ), in file Telvane/Source/Controllers/ModuleController,";
    // An empty dictionary, an entry of the wrong type and a value that is no dictionary; the last
    // one fails like a missing entry.
    const std::pair<Value, std::string> bad[] = {
        {Value::dictionary({}), present},
        {Value::dictionary({{"transport", Value::integer(int64_t{3})}}), isString},
        {Value("x"), present},
    };
    for (const auto& c : bad) EXPECT_ASSERTION_FAILURE(ModulePersonality(c.first).getModuleType(), c.second);
}

}  // namespace
