/*
 * Exercises the inspection side of the system server: a request message goes into a handler and
 * the reply is judged by its key and its "result" entry. Most tests call the handlers directly and
 * catch the events they produce in a vector, through a dispatcher that takes the workspace's
 * place. What the handlers report about the device comes from overrides that are static to the
 * server class, so a test sets them before the call and the fixture clears them afterwards. The
 * last test starts a real server and sends it a message through a client.
 */
#include "SpokelTouch/Core/SPTSystemServerInstance.h"

#include <gtest/gtest.h>

#include "SpokelTouch/Core/SPTDebugManager.h"
#include "SpokelTouch/Input/SPTEvent.h"
#include "kestros/accessibility/AXConstants.h"
#include "kestros/accessibility/SRLog.h"
#include "kestros/testing/DeviceTest.h"

using namespace spokeltouch;
namespace ax = kestros::accessibility;
using kestros::plist::Value;

namespace {

class SPTSystemServerTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // The log mask belongs to the process and not to the fixture, so it is saved here and put
        // back in TearDown. Several tests assert on log text, which needs the mask wide open.
        previousLogMask_ = ax::SRLogCurrentMask();
        ax::SRLogSetMask(ax::kSRLogAll);
        SPTSystemServerInstance::Overrides o;
        // Pinned to false so that a test sees the touch commands refused unless it calls
        // setInspectorMode(true) itself.
        o.inspectorMode = false;
        SPTSystemServerInstance::setOverridesForTests(o);
        server_.setDispatcherForTests([this](const std::shared_ptr<SPTEvent>& e) { dispatched_.push_back(e); });
    }
    void TearDown() override {
        // Overrides and provider are static and would reach the next test. The provider may also
        // hold references to locals of a test body that has already returned.
        SPTSystemServerInstance::setOverridesForTests({});
        SPTSystemServerInstance::setElementDataProvider(nullptr);
        ax::SRLogSetMask(previousLogMask_);
        DeviceTest::TearDown();
    }
    static ax::AXIPCMessage request(int64_t key, Value payload = Value::dictionary({})) {
        ax::AXIPCMessage m;
        m.key = key;
        m.payload = std::move(payload);
        return m;
    }
    // The "argument" entry is left out altogether when none is given, which is how commands that
    // need no argument are sent. Example: command(9) gives {"command": 9} under key 7000.
    static ax::AXIPCMessage command(int64_t number, std::optional<Value> argument = std::nullopt) {
        std::vector<kestros::plist::Entry> e{{"command", Value(number)}};
        if (argument) e.emplace_back("argument", *argument);
        return request(7000, Value::dictionary(std::move(e)));
    }
    // The optional is kept on purpose: a reply without a boolean "result" compares unequal to both
    // true and false, so such a reply fails either expectation.
    static std::optional<bool> result(const ax::AXIPCMessage& m) { return m.payload.getBool("result"); }
    void setInspectorMode(bool on) {
        SPTSystemServerInstance::Overrides o;
        o.inspectorMode = on;
        SPTSystemServerInstance::setOverridesForTests(o);
    }

    // Not the shared instance: its server is never started, the handlers are called directly.
    SPTSystemServerInstance server_;
    uint32_t previousLogMask_ = 0;
    std::vector<std::shared_ptr<SPTEvent>> dispatched_;
};

}  // namespace

// Valid numbers run from 1 to 28. The neighbours 0 and 29 give an empty name, which is how a
// caller tells that a number has no command.
TEST_F(SPTSystemServerTest, CommandNumbersNameTheirCommands) {
    EXPECT_EQ(SPTInspectionCommandName(1), "SPTEventCommandToggleMute");
    EXPECT_EQ(SPTInspectionCommandName(9), "SPTEventCommandNextElement");
    EXPECT_EQ(SPTInspectionCommandName(21), "kSPTEventCommandToggleCrownNaviation");
    EXPECT_EQ(SPTInspectionCommandName(28), "SPTEventCommandStartStopToggle");
    EXPECT_EQ(SPTInspectionCommandName(0), "");
    EXPECT_EQ(SPTInspectionCommandName(29), "");
}

TEST_F(SPTSystemServerTest, PlainCommandsAreDispatchedAsSystemServerEvents) {
    auto r = server_.spokelCommandTriggered(command(9));
    EXPECT_EQ(r.key, 7000);
    EXPECT_EQ(result(r), true);
    ASSERT_EQ(dispatched_.size(), 1u);
    EXPECT_EQ(dispatched_[0]->command(), "SPTEventCommandNextElement");
    EXPECT_TRUE(dispatched_[0]->isSystemServerEvent());
    EXPECT_TRUE(logs().contains("Got command 9"));
}

// A null dispatcher stands for the absent workspace. The log line holds the command's name, so the
// number is looked up before the event is dropped.
TEST_F(SPTSystemServerTest, WithoutAWorkspaceACommandIsDroppedAndRepliesFalse) {
    server_.setDispatcherForTests(nullptr);
    EXPECT_EQ(result(server_.spokelCommandTriggered(command(9))), false);
    EXPECT_TRUE(dispatched_.empty());
    EXPECT_TRUE(logs().contains("inspection command SPTEventCommandNextElement dropped: no workspace"));
}

TEST_F(SPTSystemServerTest, NumbersOutsideTheTableAreNotHandled) {
    EXPECT_EQ(result(server_.spokelCommandTriggered(command(0))), false);
    EXPECT_EQ(result(server_.spokelCommandTriggered(command(29))), false);
    // The text "9" is not converted: the command has to be stored as an integer.
    EXPECT_EQ(result(server_.spokelCommandTriggered(request(7000, Value::dictionary({{"command", Value("9")}})))),
              false);
    EXPECT_TRUE(dispatched_.empty());
}

TEST_F(SPTSystemServerTest, QuickNavigationIsAlwaysOff) {
    EXPECT_EQ(result(server_.spokelCommandTriggered(command(22))), false);
    EXPECT_EQ(result(server_.spokelCommandTriggered(command(23))), true);
    // One event after two commands shows that 22 was answered without dispatching anything, while
    // 23 went through.
    ASSERT_EQ(dispatched_.size(), 1u);
    EXPECT_EQ(dispatched_[0]->command(), "SPTEventCommandToggleQuickNav");
}

TEST_F(SPTSystemServerTest, TouchCommandsOnlyInInspectorMode) {
    // The arguments are well formed for the commands that take one, so the refusals can come from
    // the mode alone. Command 26 takes a single number instead of a point and a number, hence its
    // separate line.
    const Value arg = Value::array({Value("{10, 20}"), Value(int64_t{3})});
    for (int64_t n : {24, 25, 27, 28}) EXPECT_EQ(result(server_.spokelCommandTriggered(command(n, arg))), false) << n;
    EXPECT_EQ(result(server_.spokelCommandTriggered(command(26, Value::array({Value(int64_t{3})})))), false);
    EXPECT_TRUE(dispatched_.empty());
}

TEST_F(SPTSystemServerTest, TouchDownWithPointAndValue) {
    setInspectorMode(true);
    auto r = server_.spokelCommandTriggered(command(24, Value::array({Value("{10, 20}"), Value(int64_t{3})})));
    EXPECT_EQ(result(r), true);
    ASSERT_EQ(dispatched_.size(), 1u);
    EXPECT_EQ(dispatched_[0]->command(), "SPTEventCommandTouchDown");
    // The first array element is text and is parsed into a point, "{10, 20}" becoming x 10 and y
    // 20. The second travels separately as the event's argument value.
    EXPECT_EQ(dispatched_[0]->touchPoint(), (SPTPoint{10, 20}));
    EXPECT_EQ(dispatched_[0]->valueForIndex<int64_t>(kSPTEventInfoKeySystemServerArgument), 3);
}

// Inspector mode is on here, so what fails is the argument: too few elements for 24, a number
// where 25 wants point text, text where 25 and 26 want a number. Nothing may be dispatched for a
// half-valid argument.
TEST_F(SPTSystemServerTest, TouchDownWithOneArgumentGivesFalse) {
    setInspectorMode(true);
    EXPECT_EQ(result(server_.spokelCommandTriggered(command(24, Value::array({Value("{10, 20}")})))), false);
    // Wrong types are refused as well.
    EXPECT_EQ(result(server_.spokelCommandTriggered(command(25, Value::array({Value(int64_t{1}), Value(int64_t{3})})))),
              false);
    EXPECT_EQ(result(server_.spokelCommandTriggered(command(25, Value::array({Value("{1, 2}"), Value("x")})))), false);
    EXPECT_EQ(result(server_.spokelCommandTriggered(command(26, Value::array({Value("x")})))), false);
    EXPECT_TRUE(dispatched_.empty());
}

TEST_F(SPTSystemServerTest, TouchUpCancelAndStartStop) {
    setInspectorMode(true);
    EXPECT_EQ(result(server_.spokelCommandTriggered(command(26, Value::array({Value(int64_t{4})})))), true);
    EXPECT_EQ(result(server_.spokelCommandTriggered(command(27))), true);
    EXPECT_EQ(result(server_.spokelCommandTriggered(command(28))), true);
    ASSERT_EQ(dispatched_.size(), 3u);
    EXPECT_EQ(dispatched_[0]->valueForIndex<int64_t>(kSPTEventInfoKeySystemServerArgument), 4);
    // Touch up carries no point, so the event reports the origin.
    EXPECT_EQ(dispatched_[0]->touchPoint(), (SPTPoint{0, 0}));
    EXPECT_EQ(dispatched_[1]->command(), "SPTEventCommandTouchCancel");
    EXPECT_EQ(dispatched_[2]->command(), "SPTEventCommandStartStopToggle");
}

TEST_F(SPTSystemServerTest, ReplyKeysOfRotorAndSounds) {
    SPTSystemServerInstance::Overrides o;
    o.rotorString = "Words";
    o.previousSounds = std::vector<std::string>{"Sounds/a.aiff"};
    SPTSystemServerInstance::setOverridesForTests(o);
    auto rotor = server_.currentRotorName(request(7003));
    // The reply key need not equal the request key: 7003 is answered with 7001 and 7005 with 7002.
    // A client that matches replies by key depends on these pairs.
    EXPECT_EQ(rotor.key, 7001);
    EXPECT_EQ(rotor.payload.getString("result"), "Words");
    auto sounds = server_.lastSoundsPlayed(request(7005));
    EXPECT_EQ(sounds.key, 7002);
    EXPECT_EQ(sounds.payload["result"].getString(size_t{0}), "Sounds/a.aiff");
}

TEST_F(SPTSystemServerTest, SpokenPhrasesJoinTheSpeechStrings) {
    SPTSystemServerInstance::Overrides o;
    // The number in each pair tells speech (0) from sound (1). In the first request the sound and
    // the empty string are skipped and the rest joined by one space, giving "Hello world". The
    // second has no speech but still yields an empty entry, so the replies stay aligned with the
    // requests.
    o.previousRequests = std::vector<std::vector<std::pair<int32_t, std::string>>>{
        {{0, "Hello"}, {1, "Sounds/x.aiff"}, {0, ""}, {0, "world"}}, {{1, "only a sound"}}};
    SPTSystemServerInstance::setOverridesForTests(o);
    auto r = server_.lastSpokenPhrases(request(7002));
    EXPECT_EQ(r.key, 7002);
    ASSERT_EQ(r.payload["result"].size(), 2u);
    EXPECT_EQ(r.payload["result"].getString(size_t{0}), "Hello world");
    EXPECT_EQ(r.payload["result"].getString(size_t{1}), "");
}

TEST_F(SPTSystemServerTest, NoCurrentElementRepliesWithoutPayload) {
    SPTSystemServerInstance::Overrides o;
    o.currentElement = std::shared_ptr<SPTElement>();
    SPTSystemServerInstance::setOverridesForTests(o);
    auto r = server_.spokelCurrentFocusedElement(request(7001));
    EXPECT_EQ(r.key, 7001);
    // With no current element the reply keeps its key and has an empty payload, so the absence of
    // "result" is the answer.
    EXPECT_EQ(r.payload.size(), 0u);
}

TEST_F(SPTSystemServerTest, ScreenChangeAndBrailleInput) {
    SPTSystemServerInstance::Overrides o;
    o.lastScreenChange = 1000.0;
    SPTSystemServerInstance::setOverridesForTests(o);
    auto r = server_.lastScreenChange(request(7004));
    EXPECT_EQ(r.key, 7004);
    EXPECT_EQ(r.payload.getDate("result"), 1000.0);
    auto b = server_.isBrailleInputUIShowing(request(7006));
    EXPECT_EQ(b.key, 7006);
    EXPECT_EQ(b.payload.getBool("result"), false);
}

TEST_F(SPTSystemServerTest, ElementDataOfTheCurrentElement) {
    auto owner = std::make_shared<int>(0);
    // The aliasing constructor shares ownership of the int while pointing at its address, which
    // gives a distinct non-null element pointer without building an element. The provider below
    // does no more than compare it.
    std::shared_ptr<SPTElement> element(owner, reinterpret_cast<SPTElement*>(owner.get()));
    SPTSystemServerInstance::Overrides o;
    o.currentElement = element;
    SPTSystemServerInstance::setOverridesForTests(o);
    SPTSystemServerInstance::setElementDataProvider([&](const std::shared_ptr<SPTElement>& e) -> std::optional<Value> {
        if (e != element) return std::nullopt;
        return Value::dictionary({{"pid", Value(int64_t{42})}});
    });
    auto r = server_.spokelCurrentFocusedElement(request(7001));
    EXPECT_EQ(r.key, 7001);
    EXPECT_EQ(r.payload["result"].getInt("pid"), 42);
}

TEST_F(SPTSystemServerTest, DebugManagerKeepsTheElementManager) {
    EXPECT_EQ(SPTDebugManager::sharedInstance().elementManager(), nullptr);
}

// The real server: a peer without any of the entitlements is refused before a handler runs.
class SPTSystemServerIPCTest : public kestros::testing::ThreadedDeviceTest {};

TEST_F(SPTSystemServerIPCTest, AnUnentitledPeerIsRefused) {
    std::vector<std::shared_ptr<SPTEvent>> dispatched;
    // Guards the vector, since the dispatcher may be called from a server thread. Both are
    // declared before the instance and so outlive it, which keeps the references captured by the
    // dispatcher valid.
    std::mutex m;
    // A server of this test's own (the shared one would outlive the test's device root).
    SPTSystemServerInstance instance;
    instance.initServer();
    instance.setDispatcherForTests([&](const std::shared_ptr<SPTEvent>& e) {
        std::lock_guard g(m);
        dispatched.push_back(e);
    });
    ASSERT_TRUE(instance.server().isRunning());
    ax::AXIPCClient client(ax::kAXScreenReaderInspectionService);
    ax::AXIPCMessage req;
    req.key = 7000;
    // The same command 9 that succeeds when the handler is called directly, so the failure here
    // comes from the peer check and not from the request.
    req.payload = Value::dictionary({{"command", Value(int64_t{9})}});
    auto r = client.sendMessage(req);
    // The refusal arrives as an error of the send, not as a reply with "result" false.
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().localizedDescription().find("not entitled"), std::string::npos) << r.error().localizedDescription();
    EXPECT_TRUE(logs().contains("refusing request 7000"));
    std::lock_guard g(m);
    EXPECT_TRUE(dispatched.empty());
}
