// Swapping, ending and answering several calls at once: with calls hosted here the controller acts
// on the calls themselves (fakes that write down what they were asked), with every call hosted on
// the paired device it asks the host and changes its relayed calls at once.

#include <gtest/gtest.h>

#include "Fixture.h"
#include "kestros/lks/Fabric.h"
#include "kestros/prefs/Preferences.h"
#include "ringwardd/DWXRingwardDaemon/RWDTelephonyCall.h"
#include "ringwardd/DWXRingwardDaemon/Relay/RWDRelayCall.h"
#include "ringwardd/DWXRingwardDaemon/Relay/tests/RelayTestSupport.h"

namespace {

using Journal = std::vector<std::string>;
using rwdtest::Value;

// What a fake does to its status when asked, and the line it writes.
template <class Base>
struct Recording : Base {
    Recording(std::string id, int status, Journal* journal) : Base(std::move(id)), status_(status), journal_(journal) {}
    int callStatusFromUnderlyingSource() const override { return status_; }
    bool shouldOverrideCallStatus() const override { return false; }
    void hold() override { note("hold", DWXCallStatusHeld); }
    void unhold() override { note("unhold", DWXCallStatusActive); }
    void disconnectWithReason(int reason) override { note("disconnect " + std::to_string(reason), DWXCallStatusDisconnected); }
    void answerWithSourceIdentifier(const std::string&) override { note("answer", DWXCallStatusActive); }
    void note(const std::string& what, int status) {
        journal_->push_back(what + " " + this->uniqueProxyIdentifier());
        status_ = status;
    }
    int status_;
    Journal* journal_;
};

struct FakeCellular : Recording<RWDTelephonyCall> {
    using Recording::Recording;
    void answerEndingActive() override { note("answerEndingActive", DWXCallStatusActive); }
    void answerEndingHeld() override { note("answerEndingHeld", DWXCallStatusActive); }
};

struct FakeInternetAudio : Recording<RWDCall> {
    using Recording::Recording;
    int service() const override { return 2; }
};

enum Kind { None, Cellular, InternetAudio };
enum Op { Swap, EndActiveAndAnswer, EndHeldAndAnswer, DisconnectCurrent, DisconnectAll };

class MultiCallTest : public rwdtest::ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        startController();
    }
    void TearDown() override {
        if (controller) controller->setRelayMessagingController(nullptr);
        relay.reset();
        if (self) self->detach();
        ServiceTest::TearDown();
    }
    RWDCallPtr make(Kind kind, const char* id, int status) {
        RWDCallPtr c;
        if (kind == Cellular) c = std::make_shared<FakeCellular>(id, status, &journal);
        if (kind == InternetAudio) c = std::make_shared<FakeInternetAudio>(id, status, &journal);
        return c;
    }
    void perform(Op op, const RWDCallPtr& answered) {
        kestros::dispatch::Queue::main()->async([this, op, answered] {
            switch (op) {
                case Swap: controller->performSwapCalls(); break;
                case EndActiveAndAnswer: controller->performEndActiveAndAnswerCall(answered); break;
                case EndHeldAndAnswer: controller->performEndHeldAndAnswerCall(answered); break;
                case DisconnectCurrent: controller->performDisconnectCurrentCallAndActivateHeld(); break;
                case DisconnectAll: controller->performDisconnectAllCalls(); break;
            }
        });
        drain();
    }
    std::vector<std::string> sourceActions() const {
        std::vector<std::string> out;
        for (const auto& a : source->actions()) out.push_back(a.what);
        return out;
    }
    // A relay messaging controller on a device with no paired device: its senders log and drop.
    void useRelay() {
        fabric = kestros::lks::Fabric::create();
        self = *kestros::lks::Endpoint::attach(kestros::lks::DeviceRecord{"WATCH-9", "WATCH-9", "Watch6,1", "acct", true},
                                               fabric);
        relay = RWDRelayMessagingController::create(
            RWDLKSDeviceManager::create(kestros::lks::Service::create(kRWDRelayServiceName, self)));
        controller->setRelayMessagingController(relay);
    }
    std::shared_ptr<RWDRelayCall> relayed(const char* id, int status) {
        auto c = RWDRelayCall::withUniqueProxyIdentifier(id);
        c->setHostedOnCurrentDevice(false);
        c->setCallStatus(status);
        return c;
    }

    Journal journal;
    std::shared_ptr<kestros::lks::Fabric> fabric;
    kestros::lks::EndpointPtr self;
    std::shared_ptr<RWDRelayMessagingController> relay;
};

struct HostedCase {
    const char* name;
    Op op;
    Kind active, held, sending;
    bool debugMode;
    Journal expected;
    std::vector<std::string> expectedSourceActions;
    const char* expectedLine;
};

// One active call A, one held call H and one ringing call C (always cellular), all hosted here; a
// sending call S where a case has one.
TEST_F(MultiCallTest, HostedCallsAreSwappedEndedAndAnsweredAsTheirKindsNeed) {
    const HostedCase cases[] = {
        {"swap of two cellular calls only holds the active one", Swap, Cellular, Cellular, None, false, {"hold A"}, {},
         "Called performSwapCalls: - Current calls are ("},
        {"swap beside an internet audio call also unholds the held one", Swap, InternetAudio, Cellular, None, false,
         {"hold A", "unhold H"}, {}, nullptr},
        {"swap without a held call is refused", Swap, Cellular, None, None, false, {}, {},
         "Ignoring request to performSwapCalls because either there is no active call (0) or there is no held call (1)"},
        {"swap without an active call is refused", Swap, None, Cellular, None, false, {}, {},
         "there is no active call (1) or there is no held call (0)"},
        {"end active and answer with cellular calls is one cellular step", EndActiveAndAnswer, Cellular, Cellular, None,
         false, {"answerEndingActive C"}, {}, "Called performEndActiveAndAnswerCall: - Current calls are"},
        {"end active and answer beside an internet audio call ends first, then answers", EndActiveAndAnswer,
         InternetAudio, Cellular, None, false, {"disconnect 0 A", "answer C"}, {}, nullptr},
        {"end active and answer with no active call only answers", EndActiveAndAnswer, None, InternetAudio, None, false,
         {"answer C"}, {}, nullptr},
        {"end held and answer with cellular calls is one cellular step", EndHeldAndAnswer, Cellular, Cellular, None, false,
         {"answerEndingHeld C"}, {}, "Called performEndHeldAndAnswerCall: - Current calls are"},
        {"end held and answer ends the held internet call, not the active one", EndHeldAndAnswer, Cellular, InternetAudio,
         None, false, {"disconnect 0 H", "answer C"}, {}, nullptr},
        {"end held and answer holds an active internet audio call first", EndHeldAndAnswer, InternetAudio, Cellular, None,
         false, {"hold A", "answerEndingHeld C"}, {}, nullptr},
        {"ending a cellular active call uses the list disconnect", DisconnectCurrent, Cellular, Cellular, None, false, {},
         {"listDisconnect"}, "Called _disconnectActiveTelephonyCallsAndActivateHeld, with debugMode: 0"},
        {"ending an active internet call ends it by hand and unholds the held one", DisconnectCurrent, InternetAudio,
         Cellular, None, false, {"disconnect 0 A", "unhold H"}, {},
         "as a call was manually ended (1) OR call service was Visoral Audio (0)"},
        {"a sending call is ended and the held one unheld", DisconnectCurrent, None, Cellular, Cellular, false,
         {"disconnect 0 S", "unhold H"}, {}, "   ... a sending call was found, disconnecting: "},
        {"a held internet audio call comes back after the list disconnect", DisconnectCurrent, Cellular, InternetAudio,
         None, false, {"unhold H"}, {"listDisconnect"}, "(0) OR call service was Visoral Audio (1)"},
        {"with no active and no sending call the held calls end", DisconnectCurrent, None, Cellular, None, false,
         {"disconnect 0 H"}, {"listDisconnect"},
         "no calls were manually ended, and no active calls were found, so we'll disconnect all held calls"},
        {"in debug mode the held cellular call is unheld by hand", DisconnectCurrent, Cellular, Cellular, None, true,
         {"unhold H"}, {}, " ... a held telephony call was found, unholding: "},
        {"ending all calls uses the list disconnect-all", DisconnectAll, Cellular, Cellular, None, false, {},
         {"disconnectAll"}, "Called _disconnectAllTelephonyCalls, with debugMode: 0"},
        {"in debug mode every active and held cellular call ends by hand, not the ringing one", DisconnectAll, Cellular,
         Cellular, None, true, {"disconnect 0 A", "disconnect 0 H"}, {},
         " ... an active, held, or disconnecting telephony call was found, disconnecting: "},
    };
    for (const auto& c : cases) {
        journal.clear();
        logs().clear();
        kestros::prefs::setAppValue("RWDDebugMode", c.debugMode ? std::optional<Value>(Value(true)) : std::nullopt,
                                    DWXBundleIdentifierDialwickFramework);
        std::vector<DWXCallPtr> calls;
        if (auto a = make(c.active, "A", DWXCallStatusActive)) calls.push_back(a);
        if (auto h = make(c.held, "H", DWXCallStatusHeld)) calls.push_back(h);
        if (auto s = make(c.sending, "S", DWXCallStatusSending)) calls.push_back(s);
        auto ringing = make(Cellular, "C", DWXCallStatusRinging);
        calls.push_back(ringing);
        size_t actionsBefore = source->actions().size();
        DWXCallCenter::sharedInstance()->handleCurrentCallsChanged(calls, nullptr);
        drain();
        perform(c.op, ringing);
        EXPECT_EQ(journal, c.expected) << c.name;
        auto actions = sourceActions();
        EXPECT_EQ(std::vector<std::string>(actions.begin() + static_cast<long>(actionsBefore), actions.end()),
                  c.expectedSourceActions)
            << c.name;
        if (c.expectedLine) {
            EXPECT_TRUE(logs().contains(c.expectedLine)) << c.name;
        }
        DWXCallCenter::sharedInstance()->handleCurrentCallsChanged({}, nullptr);
        drain();
    }
}

TEST_F(MultiCallTest, EndingAllCallsAlsoEndsHostedInternetAudioCallsWhereTheyCanBeHosted) {
    auto audio = make(InternetAudio, "V", DWXCallStatusActive);
    auto cellular = make(Cellular, "A", DWXCallStatusHeld);
    DWXCallCenter::sharedInstance()->handleCurrentCallsChanged({audio, cellular}, nullptr);
    drain();
    perform(DisconnectAll, nullptr);
    bool hosts = RWDCallCapabilities::sharedInstance()->state().supportsHostingVisoralAudioCalls;
    EXPECT_EQ(journal, hosts ? Journal{"disconnect 0 V"} : Journal{});
    EXPECT_EQ(sourceActions(), std::vector<std::string>{"disconnectAll"});
}

struct RelayedCase {
    const char* name;
    Op op;
    std::vector<int> before;  // R1, R2, R3
    std::vector<int> after;
    const char* expectedSender;  // the sender's line, or none when nothing goes to the host
};

// Every call hosted on the paired device: the host is asked, and the relayed calls change at once.
TEST_F(MultiCallTest, RelayedCallsChangeAtOnceAndTheHostIsAsked) {
    constexpr int A = DWXCallStatusActive, H = DWXCallStatusHeld, R = DWXCallStatusRinging, D = DWXCallStatusDisconnected,
                  S = DWXCallStatusSending;
    const RelayedCase cases[] = {
        {"swap exchanges active and held", Swap, {A, H, R}, {H, A, R}, "sendSwapCallsMessageToHost"},
        {"end active and answer ends the active call", EndActiveAndAnswer, {A, H, R}, {D, H, R},
         "sendEndActiveAndAnswerCallMessageToHostForCall"},
        {"end held and answer ends the held call", EndHeldAndAnswer, {A, H, R}, {A, D, R},
         "sendEndHeldAndAnswerCallMessageToHostForCall"},
        {"ending the current call ends the active one and activates the held one", DisconnectCurrent, {A, H, R},
         {D, A, R}, "sendDisconnectCurrentCallAndActivateHeldToHost"},
        {"ending the current call with only held calls ends them all", DisconnectCurrent, {H, H, H}, {D, D, D},
         "sendDisconnectCurrentCallAndActivateHeldToHost"},
        {"ending the current call ends a sending call", DisconnectCurrent, {S, H, R}, {D, A, R},
         "sendDisconnectCurrentCallAndActivateHeldToHost"},
        {"ending the current call with only a ringing call changes nothing and sends nothing", DisconnectCurrent,
         {R, R, R}, {R, R, R}, nullptr},
        {"ending all calls ends every relayed call", DisconnectAll, {A, H, R}, {D, D, D}, "sendDisconnectAllCallsToHost"},
    };
    useRelay();
    int round = 0;
    for (const auto& c : cases) {
        logs().clear();
        std::vector<std::shared_ptr<RWDRelayCall>> calls;
        std::vector<DWXCallPtr> platform;
        for (size_t i = 0; i < c.before.size(); ++i) {
            auto call = relayed(("R" + std::to_string(i + 1) + "-" + std::to_string(round)).c_str(), c.before[i]);
            calls.push_back(call);
            platform.push_back(call);
        }
        ++round;
        kestros::dispatch::Queue::main()->async([this, calls] {
            for (const auto& call : calls) controller->callController()->registerCall(call);
        });
        DWXCallCenter::sharedInstance()->handleCurrentCallsChanged(platform, nullptr);
        drain();
        perform(c.op, calls[2]);
        for (size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(calls[i]->status(), c.after[i]) << c.name << " call " << i + 1;
        auto messages = logs().messages();
        size_t sent = std::count_if(messages.begin(), messages.end(),
                                    [](const std::string& m) { return m.find("(LKSMessaging Client->Host)") != std::string::npos; });
        EXPECT_EQ(sent, c.expectedSender ? 1u : 0u) << c.name;
        if (c.expectedSender) {
            EXPECT_TRUE(logs().contains(c.expectedSender)) << c.name;
        }
        kestros::dispatch::Queue::main()->async([this, calls] {
            for (const auto& call : calls) {
                call->setLocallyDisconnectedWithReasonIfNone(0);
                controller->callController()->registerCall(call);
            }
        });
        DWXCallCenter::sharedInstance()->handleCurrentCallsChanged({}, nullptr);
        drain();
    }
}

TEST_F(MultiCallTest, EndingTheCurrentCallWithNoCallsAnywhereDoesNothing) {
    useRelay();
    perform(DisconnectCurrent, nullptr);
    perform(DisconnectAll, nullptr);
    EXPECT_FALSE(logs().contains("no calls are hosted here, so calling"));
    EXPECT_FALSE(logs().contains("(LKSMessaging Client->Host)"));
    EXPECT_TRUE(sourceActions().empty());
}

}  // namespace

namespace {

class CellularMultiCallTest : public rwdtest::ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        startController();
        client = connect({DWXCapabilityAccessCalls, DWXCapabilityModifyCalls});
    }
    int statusOf(const FNKCallRef& c) { return FNKCallGetStatus(c); }
    std::shared_ptr<DWXCallServicesConnection> client;
};

struct CellularCase {
    const char* name;
    int firstStatus;  // the first call, answered before the second rings
    const char* operation;
    const char* expectedAction;
    int expectedFirst, expectedSecond;
};

// Real cellular calls through the telephony client: the one-step answers and the list disconnect.
TEST_F(CellularMultiCallTest, CellularCallsAreEndedAndAnsweredByTheTelephonyClient) {
    using D = DWXRingwardDaemonDelegate;
    const CellularCase cases[] = {
        {"end active and answer", kFNKCallStatusActive, "endActive", "answerEndingActive", kFNKCallStatusDisconnected,
         kFNKCallStatusActive},
        {"end held and answer", kFNKCallStatusHeld, "endHeld", "answerEndingHeld", kFNKCallStatusDisconnected,
         kFNKCallStatusActive},
        {"end the current call and resume the held one", kFNKCallStatusHeld, "current", "listDisconnect",
         kFNKCallStatusActive, kFNKCallStatusDisconnected},
    };
    for (const auto& c : cases) {
        auto first = source->incomingCall("+15550160");
        source->setStatus(first, c.firstStatus);
        auto second = source->incomingCall("+15550161");
        drain();
        if (std::string(c.operation) == "current") source->setStatus(second, kFNKCallStatusActive);
        drain();
        size_t before = source->actions().size();
        std::string id = FNKCallCopyUniqueStringID(second);
        if (std::string(c.operation) == "endActive")
            client->daemon().call<&D::endActiveAndAnswerCallWithUniqueProxyIdentifier>(id);
        else if (std::string(c.operation) == "endHeld")
            client->daemon().call<&D::endHeldAndAnswerCallWithUniqueProxyIdentifier>(id);
        else
            client->daemon().call<&D::disconnectCurrentCallAndActivateHeld>();
        drain();
        auto actions = source->actions();
        ASSERT_GT(actions.size(), before) << c.name;
        EXPECT_EQ(actions[before].what, c.expectedAction) << c.name;
        EXPECT_EQ(statusOf(first), c.expectedFirst) << c.name;
        EXPECT_EQ(statusOf(second), c.expectedSecond) << c.name;
        client->daemon().call<&D::disconnectAllCalls>();
        drain();
    }
}

}  // namespace
