// What clients, the settings service and the paired device ask of the command centre: the current
// client, requests, generic commands, ending a session, the restrictions the device state gives,
// deferred objects, accounts, language, remote requests and shutdown.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/af/AFConstants.h"
#include "kestros/af/AFPreferences.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/lks/Service.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/notify/Notify.h"
#include "kestros/prefs/ManagedConfiguration.h"
#include "kestros/security/PasscodeStore.h"
#include "kestros/testing/DeviceTest.h"
#include "velorad/Connection/VLDSharedPeerStreamConnection.h"
#include "velorad/Connection/VLDVeloraConnection.h"
#include "velorad/Daemon/VLDAccount.h"
#include "velorad/Daemon/VLDCommandCenter.h"
#include "velorad/Daemon/VLDCommandCenterClient.h"
#include "velorad/Daemon/VLDMotionManager.h"
#include "velorad/Daemon/VLDPreferences.h"
#include "velorad/Daemon/VLDRemoteRequestHelper.h"
#include "velorad/Daemon/VLDResultObjectCache.h"
#include "velorad/Daemon/VLDService.h"
#include "velorad/Daemon/VLDServiceManager.h"
#include "velorad/Daemon/VLDUIService.h"
#include "velorad/Daemon/VLDUtilities.h"
#include "velorad/Domains/VLDDezuzuzuzAataManager.h"
#include "velorad/Session/VLDSession.h"
#include "../../Session/tests/SessionTestServer.h"
#include "velorad/Speech/VLDSpeechManager.h"

namespace {

using namespace kestros;
using namespace kestros::vco;
using namespace std::chrono_literals;

// Drives the shared command centre on a simulated device: a test calls its public methods, runs
// the queued work with drain(), then reads the centre's inner state from a block on its own queue.
// Recording doubles stand at both edges, a client and a domain service, and they answer
// completions at once so that replies can be counted. In the first fixture the connections do not
// open, so what would go to the server is read from the session's pending commands. The shutdown
// tests run on a threaded fixture and measure real time, while the last fixture has a server that
// answers and follows one request across three connections.
class Client : public VLDCommandCenterClient {
public:
    // Keeps one string per command, the class name and the id it refers to, with "-" when there is
    // none. A say-it command referring to B1 is recorded as "UISayIt B1".
    void vldRequestDidReceiveCommand(const AceObjectPtr& command, CommandReply reply) override {
        received.push_back(command->encodedClassName() + " " + command->refId().value_or("-"));
        // The reply may be empty, so it is checked first. Answering with neither object nor error
        // counts as success, which is why the commands that reach the client complete without an
        // error in the dispatch cases.
        if (reply) reply(nullptr, std::nullopt);
    }
    // Answers true at once, so a true outcome from openURL() shows that the centre asked this
    // client, and the recorded URL shows what it passed on.
    void vldRequestRequestedOpenURL(const std::string& url, BoolCompletion completion) override {
        opened.push_back(url);
        if (completion) completion(true);
    }
    std::vector<std::string> received;
    std::vector<std::string> opened;
};

// A domain service with fixed restriction lists that records the commands it is given.
class Service : public VLDService {
public:
    // Also the key under which info() appears in the list of installed services, so the two have
    // to be read together in the test that lists them.
    std::string identifier() const override { return "com.quillon.test.service"; }
    std::vector<std::string> domains() const override { return {VCOPhoneGroupIdentifier}; }
    // Claims a single class of the phone group. With this service registered a phone call is
    // handled here, while without it the same command is claimed by no service and gets code 100.
    std::vector<std::string> commandsForDomain(const std::string&) const override { return {VCOPhoneCallClassIdentifier}; }
    // Made-up entries that cannot be mistaken for the centre's own. The restriction cases compare
    // whole lists, order included, so changing an entry or its position here changes their
    // expected values.
    std::vector<std::string> lockRestrictedCommands() const override { return {"lock#A", "lock#B"}; }
    std::vector<std::string> firstUnlockRestrictedCommands() const override { return {"first#C"}; }
    std::optional<plist::Value> info() const override { return plist::Value("phone service"); }
    // Records the class name and leaves the domain argument unused. The reply is given after
    // recording, so whoever hears it can already read the entry in handled.
    void handleCommand(const AceObjectPtr& command, const std::string&, Reply reply) override {
        handled.push_back(command->encodedClassName());
        if (reply) reply(nullptr, std::nullopt);
    }
    // Counts the calls instead of setting a flag, so a test can tell one clearing from two.
    void clearDomainObjects() override { ++cleared; }
    std::vector<std::string> handled;
    int cleared = 0;
};

class CommandCenterClientTest : public kestros::testing::DeviceTest {
protected:
    // The session's connections start but never open: no byte leaves the process.
    vld_test::ScriptedAssistantServer quietServer{false};
    // The device class is answered after the base has set up. A test for another kind of device
    // answers again as its first step, before it touches the command centre, as the wrist test
    // does.
    void SetUp() override {
        DeviceTest::SetUp();
        device::setAnswerForTests("DeviceClass", plist::Value("Phone"));
    }
    VLDCommandCenter& cc() { return VLDCommandCenter::sharedCommandCenter(); }
    // Runs the block on the centre's queue and returns when it has finished, so blocks may capture
    // locals by reference. Work queued earlier has its turn first. sent() and reply() come through
    // here as well, so they are called from the test body and not from inside such a block.
    void onQueue(const std::function<void(VLDCommandCenter&)>& block) {
        auto& center = cc();
        center.queue()->sync([&] { block(center); });
    }
    // Looks for a part of a message in everything logged since the last clear. A step that must
    // prove a message absent, or prove it for one round of a loop, therefore clears the log first.
    bool logged(const std::string& text) {
        for (const auto& m : logs().messages())
            if (m.find(text) != std::string::npos) return true;
        return false;
    }
    size_t loggedCount(const std::string& text) {
        size_t n = 0;
        // Adds 0 or 1 per message, so a message that holds the text twice still counts once.
        for (const auto& m : logs().messages()) n += m.find(text) != std::string::npos;
        return n;
    }
    // What the session holds to send, by class name.
    std::vector<AceObjectPtr> sent(const std::string& className) {
        // Nothing leaves the session here, so a command stays in the list after it has been looked
        // at. Counts therefore grow over a test: one SetRestrictions after the first state becomes
        // two after the next.
        std::vector<AceObjectPtr> out;
        onQueue([&](VLDCommandCenter& c) {
            // Without a session the answer is an empty list, the same as when a session holds no
            // command of that class.
            if (!c._hasSession()) return;
            for (const auto& command : c._session()->pendingCommands())
                if (command->encodedClassName() == className) out.push_back(command);
        });
        return out;
    }
    // The server's answer to a command sent with a completion.
    void reply(const AceObjectPtr& command, AceObjectPtr answer) {
        // The completion is found through the reference id, so it has to be set before the answer
        // is handed over. The answer object passed in is changed by this, and each call needs an
        // object of its own.
        answer->setRefId(command->aceId());
        onQueue([&](VLDCommandCenter& c) { c._invokeCompletionForCommand(answer); });
    }
    // Gives the request a known id, so that later steps can name it and compare the current or
    // last request with it.
    static std::shared_ptr<VCOStartRequest> request(const std::string& aceId) {
        auto r = VCOStartRequest::create();
        r->setAceId(aceId);
        return r;
    }
};

// ---- current client ------------------------------------------------------------------------------------

// Each client has its own interface service; a client's leaving takes only its own away, in
// whichever order the clients go.
TEST_F(CommandCenterClientTest, AnOlderClientsDisconnectLeavesTheNewerCurrentAndItsInterfaceServiceRegistered) {
    auto older = std::make_shared<Client>(), newer = std::make_shared<Client>();
    std::shared_ptr<VLDUIService> olderService, newerService;
    size_t builtIns = 0;
    // Picks the interface services by their type and keeps the registry's order, so the built-in
    // services do not disturb the counts.
    const auto uiServices = [](VLDCommandCenter& c) {
        std::vector<std::shared_ptr<VLDUIService>> out;
        for (const auto& s : c._serviceManager()->allServices())
            if (auto ui = std::dynamic_pointer_cast<VLDUIService>(s)) out.push_back(ui);
        return out;
    };
    onQueue([&](VLDCommandCenter& c) {
        // Taken before anyone connects. The last check compares with it to show that two arrivals
        // and two departures leave the registry at its starting size.
        builtIns = c._serviceManager()->allServices().size();
        c._setIronelRestriction(true);
        c._clientConnected(older);
        EXPECT_FALSE(c._isInIronelMode());  // cleared at every connection
        // Has to be read between the two connections, because _uiService() follows the current
        // client and gives the newer one's service afterwards.
        olderService = c._uiService();
        c._clientConnected(newer);
        newerService = c._uiService();
        EXPECT_EQ(c._currentClient(), newer);
        EXPECT_NE(olderService->identifier(), newerService->identifier());
        // The identifier ends in the address of the client's delegate base, not of the Client
        // object. The cast matters because the two addresses need not be equal. Two clients alive
        // together have different addresses, which keeps their identifiers apart.
        EXPECT_EQ(olderService->identifier(), fmt::format("com.quillon.velora.uiservice.{}",
                                                          static_cast<const void*>(static_cast<VLDCommandCenterRequestDelegate*>(older.get()))));
        EXPECT_EQ(uiServices(c).size(), 2u);

        // The older client is not the current one at this point, so its leaving must change
        // neither the current client nor the service that goes with it.
        c._clientDisconnected(older);
        EXPECT_EQ(c._currentClient(), newer);
        EXPECT_EQ(c._uiService(), newerService);
        EXPECT_EQ(uiServices(c), std::vector<std::shared_ptr<VLDUIService>>{newerService});
    });
    auto broadcast = VCOUISayIt::create();
    broadcast->setRefId("B1");
    // Goes out after the older client has left. An interface service left behind for that client
    // would show up as an entry in its received list.
    cc()._broadcastCommand(broadcast);
    drain();
    EXPECT_TRUE(older->received.empty());
    EXPECT_EQ(newer->received, (std::vector<std::string>{"UISayIt B1"}));

    onQueue([&](VLDCommandCenter& c) {
        c._clientDisconnected(newer);
        EXPECT_FALSE(c._currentClient());
        EXPECT_FALSE(c._uiService());
        EXPECT_TRUE(uiServices(c).empty());
        EXPECT_EQ(c._serviceManager()->allServices().size(), builtIns);
        // The system service still stands first in the registry, so removing the interface
        // services has not disturbed the order of the others.
        EXPECT_TRUE(c._serviceManager()->allServices()[0]->isSystemService());
        EXPECT_FALSE(c._motionManager()->isUpdating());
    });

    // The newer client leaving first takes only its own service too.
    onQueue([&](VLDCommandCenter& c) {
        c._clientConnected(older);
        c._clientConnected(newer);
        c._clientDisconnected(newer);
        ASSERT_EQ(uiServices(c).size(), 1u);
        // The handle is compared as a pointer to the delegate base, the same conversion that the
        // service identifier is built from. It shows that the remaining service belongs to the
        // older client and is not merely some interface service.
        EXPECT_EQ(uiServices(c)[0]->handle().get(), static_cast<VLDCommandCenterRequestDelegate*>(older.get()));
        c._clientDisconnected(older);
        EXPECT_TRUE(uiServices(c).empty());
    });
}

// The registry starts with the built-in services, whatever the device.
TEST_F(CommandCenterClientTest, TheRegistryStartsWithTheBuiltInServices) {
    onQueue([&](VLDCommandCenter& c) {
        const auto& services = c._serviceManager();
        for (const std::string& identifier :
             {std::string("SystemService"), std::string("VLDTwitterService"), std::string("VLDDomiloService"),
              std::string("VeloraTaskService-") + VCOIntentGroupGroupIdentifier + "#" + VCOIntentGroupSupportedIntentResponseClassIdentifier,
              std::string("VeloraTaskService-") + VCOSystemGroupIdentifier + "#" + VCOAceDomainSignalClassIdentifier})
            EXPECT_TRUE(services->serviceForIdentifier(identifier)) << identifier;
        // The domain signal has its own task service, ahead of the system catch-all.
        EXPECT_EQ(services->serviceForDomain(VCOSystemGroupIdentifier, VCOAceDomainSignalClassIdentifier),
                  services->serviceForIdentifier(std::string("VeloraTaskService-") + VCOSystemGroupIdentifier + "#" +
                                                 VCOAceDomainSignalClassIdentifier));
        // The next two lookups go by group and class together, and each must end at the same
        // object that the lookup by identifier finds.
        EXPECT_EQ(services->serviceForDomain(VCOMicroblogGroupIdentifier, VCOMicroblogGetTwitterCredentialClassIdentifier),
                  services->serviceForIdentifier("VLDTwitterService"));
        EXPECT_EQ(services->serviceForDomain(VCOHAGroupIdentifier, VCOHACommandClassIdentifier),
                  services->serviceForIdentifier("VLDDomiloService"));
    });
    // Without a home-automation service here, its commands get 102.
    std::vector<std::optional<Error>> errors;
    onQueue([&](VLDCommandCenter& c) {
        // A service does claim this command, since the lookup above leads to one. The error is
        // therefore 102, and not the 100 given when no service claims a command.
        c._handleServiceCommand(VCOHACommand::create(), [&](AceObjectPtr, std::optional<Error> e) { errors.push_back(e); });
    });
    drain();
    ASSERT_EQ(errors.size(), 1u);
    ASSERT_TRUE(errors[0]);
    EXPECT_TRUE(errors[0]->is(af::kAFAssistantErrorDomain, 102));
}

// With a client connected, its interface service takes only its own domains' commands; one that no
// service claims is answered with code 100, in the dispatch and out of band alike.
TEST_F(CommandCenterClientTest, WithAClientConnectedAnUnclaimedCommandGetsCode100AndInterfaceCommandsReachTheClient) {
    auto client = std::make_shared<Client>();
    onQueue([&](VLDCommandCenter& c) { c._clientConnected(client); });
    // Builds the command from a dictionary, so a case can name a group and class by plain strings,
    // as with "ShowGlance". The check inside does not stop the test: the stopping kind returns
    // without a value and cannot be used in a lambda that returns one.
    auto command = [](const char* group, const char* className, const char* aceId) {
        auto made = VCOGenericCommand::initWithDictionary(plist::Value::dictionary(
            {{"class", plist::Value(className)}, {"group", plist::Value(group)}, {"aceId", plist::Value(aceId)}}));
        EXPECT_TRUE(made);
        return AceObjectPtr(*made);
    };
    struct Case {
        const char* group;
        const char* className;
        bool toClient;
    };
    // The phone group appears twice with different results: the call is claimed by nobody, while
    // playing a voicemail goes to the client. The class decides together with the group, so a
    // service must not be chosen by group alone.
    const Case cases[] = {
        {VCOPhoneGroupIdentifier, VCOPhoneCallClassIdentifier, false},
        {VCOAlarmGroupIdentifier, VCOAlarmCreateClassIdentifier, false},
        {VCOPhoneGroupIdentifier, VCOPhonePlayVoiceMailClassIdentifier, true},
        {VCOUIGroupIdentifier, VCOUIAddViewsClassIdentifier, true},
        {VCOGLGroupIdentifier, "ShowGlance", true},
        {VCOSmsGroupIdentifier, VCOSmsPlayAudioClassIdentifier, true},
    };
    for (bool outOfBand : {false, true}) {
        for (const auto& k : cases) {
            client->received.clear();
            const std::string name = std::string(k.group) + "#" + k.className + (outOfBand ? " out of band" : "");
            std::vector<std::optional<Error>> errors;
            // Refers to the list of this round. The drain below lets the reply arrive while that
            // list still exists.
            auto done = [&errors](AceObjectPtr, std::optional<Error> e) { errors.push_back(std::move(e)); };
            auto cmd = command(k.group, k.className, "C1");
            // The two ways in differ in where they are called from: the out-of-band one from the
            // test's own thread, the dispatch one from a block on the centre's queue.
            if (outOfBand)
                cc()._sendServiceCommand(cmd, done);
            else
                onQueue([&](VLDCommandCenter& c) { c._handleServiceCommand(cmd, done); });
            drain();
            // Checks for exactly one reply before looking at it. No reply would make the access
            // below invalid, and two would mean that a command was answered twice.
            ASSERT_EQ(errors.size(), 1u) << name;
            if (k.toClient) {
                EXPECT_FALSE(errors[0]) << name;
                EXPECT_EQ(client->received.size(), 1u) << name;
            } else {
                ASSERT_TRUE(errors[0]) << name;
                EXPECT_TRUE(errors[0]->is(af::kAFAssistantErrorDomain, 100)) << name;
                EXPECT_TRUE(client->received.empty()) << name;
                EXPECT_TRUE(logged(std::string("Couldn't find service for ") + k.group + " " + k.className)) << name;
            }
        }
    }
    onQueue([&](VLDCommandCenter& c) { c._clientDisconnected(client); });
}

TEST_F(CommandCenterClientTest, OnTheWristTheFirstClientAsksTheProxyLinkForClassicAndTheLastReleasesIt) {
    // Replaces the fixture's "Phone" before the first use of the command centre, so it sees a
    // watch from the start.
    device::setAnswerForTests("DeviceClass", plist::Value("Watch"));
    auto first = std::make_shared<Client>(), second = std::make_shared<Client>();
    auto proxy = VLDSharedPeerStreamConnection::sharedPeerStreamConnectionWithServiceIdentifier(
        kVLDProxyServiceIdentifier, false);
    auto packetsPerSecond = [&] {
        std::vector<int64_t> out;
        // An entry without the key becomes -1, so an unexpected preference shows up in the
        // comparison instead of being dropped.
        for (const auto& p : proxy->lksService()->linkPreferenceHistory())
            out.push_back(p.getInt(kestros::lks::LKSLinkPreferenceOptionPacketsPerSecondKey).value_or(-1));
        return out;
    };
    onQueue([&](VLDCommandCenter& c) {
        c._clientConnected(first);
        c._clientConnected(second);
    });
    drain();
    // The whole history is compared, not the latest value. Two connections give {200}, so the
    // second client asked for nothing more. After both have left it is {200, 0}, so the first
    // departure added no entry of its own.
    EXPECT_EQ(packetsPerSecond(), (std::vector<int64_t>{200}));
    onQueue([&](VLDCommandCenter& c) {
        c._clientDisconnected(first);
        c._clientDisconnected(second);
    });
    drain();
    EXPECT_EQ(packetsPerSecond(), (std::vector<int64_t>{200, 0}));
}

TEST_F(CommandCenterClientTest, TheScreenReaderStateReachesTheAssistantDataAndTheContextIsNil) {
    cc().setSpokelIsActive(true);
    // The outer optional tells "not answered yet" from "answered with null". A plain value could
    // not show that the completion ran.
    std::optional<plist::Value> context;
    cc().fetchContext([&](plist::Value v) { context = v; });
    drain();
    EXPECT_TRUE(VLDDezuzuzuzAataManager::sharedDataManager().spokelIsActive());
    ASSERT_TRUE(context);
    EXPECT_TRUE(context->isNull());
    cc().setSpokelIsActive(false);
    drain();
    EXPECT_FALSE(VLDDezuzuzuzAataManager::sharedDataManager().spokelIsActive());
}

TEST_F(CommandCenterClientTest, OpeningWithoutACurrentClientFailsAndWithOneAsksIt) {
    std::vector<bool> results;
    cc().openURL("https://maps.example/route", [&](bool ok) { results.push_back(ok); });
    cc().openApplicationWithBundleID("com.quillon.maps", std::nullopt, [&](bool ok) { results.push_back(ok); });
    drain();
    auto client = std::make_shared<Client>();
    onQueue([&](VLDCommandCenter& c) { c._clientConnected(client); });
    cc().openURL("https://maps.example/route", [&](bool ok) { results.push_back(ok); });
    drain();
    // The first two answers come without a client and are both false, one for a URL and one for an
    // application. The third comes after the connection and is true, and the client's list holds
    // that single URL.
    EXPECT_EQ(results, (std::vector<bool>{false, false, true}));
    EXPECT_EQ(client->opened, (std::vector<std::string>{"https://maps.example/route"}));
}

// ---- generic commands ---------------------------------------------------------------------------------

TEST_F(CommandCenterClientTest, AGenericCommandRepliesWhetherARequestRanAndConflictsUnlessItInterrupts) {
    auto client = std::make_shared<Client>();
    auto service = std::make_shared<Service>();
    onQueue([&](VLDCommandCenter& c) {
        c._serviceManager()->addService(service);
        // A request that is already under way is what makes the first command conflict. The centre
        // reports it as the reply value true.
        c._setCurrentRequest(request("REQ"));
    });
    std::vector<bool> replies;
    auto call = VCOPhoneCall::create();
    cc().handleGenericAceCommand(call, client, false, [&](bool outstanding) { replies.push_back(outstanding); });
    drain();
    EXPECT_EQ(replies, (std::vector<bool>{true}));
    EXPECT_TRUE(logged("Requested command conflicts with existing"));
    EXPECT_TRUE(service->handled.empty());

    // Interrupting, the client-bound command is dispatched as if the server had sent it.
    cc().handleGenericAceCommand(call, client, true, [&](bool outstanding) { replies.push_back(outstanding); });
    // This block takes its turn behind the command just queued. The second reply therefore still
    // sees the request and the third does not, which gives {true, true, false}.
    onQueue([](VLDCommandCenter& c) { c._setCurrentRequest(nullptr); });
    cc().handleGenericAceCommand(VCOUISayIt::create(), client, false, [&](bool outstanding) { replies.push_back(outstanding); });
    drain();
    EXPECT_EQ(replies, (std::vector<bool>{true, true, false}));
    // One entry after two phone calls: the conflicting one was not handed to the service, neither
    // at once nor later.
    EXPECT_EQ(service->handled, (std::vector<std::string>{"PhoneCall"}));
    EXPECT_TRUE(logged("Handling generic client bound command"));

    // A reply only the server gives is never taken from a client.
    auto header = VCOSetConnectionHeader::create();
    // The interrupt flag is set, so a conflict cannot be what stops this command. It is refused
    // for its kind, and the missing reply must be tolerated.
    cc().handleGenericAceCommand(header, client, true, nullptr);
    drain();
    EXPECT_TRUE(logged("Refusing a session reply from a client"));
    EXPECT_TRUE(client->received.empty());

    // A server-bound one goes to the server; something that is no command is ignored.
    cc().handleGenericAceCommand(VCOGetSupportedLocales::create(), client, false, nullptr);
    cc().handleGenericAceCommand(VCONotificationObject::create(), client, false, nullptr);
    drain();
    EXPECT_EQ(sent("GetSupportedLocales").size(), 1u);
    EXPECT_TRUE(logged("Ignoring invalid ace command"));
}

TEST_F(CommandCenterClientTest, AClientsGenericSendCommandsStartsItsRequestForThatClientAndSendsTheRest) {
    auto client = std::make_shared<Client>();
    onQueue([&](VLDCommandCenter& c) { c._clientConnected(client); });
    auto send = VCOSendCommands::create();
    // One wrapper holds a request and a plain command. The request must become the centre's
    // current one, with this client as its delegate, and both must reach the session as separate
    // commands.
    send->setCommands(std::vector<AceObjectPtr>{request("INNER"), VCOSetApplicationContext::create()});
    std::vector<bool> replies;
    cc().handleGenericAceCommand(send, client, false, [&](bool outstanding) { replies.push_back(outstanding); });
    drain();
    EXPECT_EQ(replies, (std::vector<bool>{false}));
    EXPECT_TRUE(logged("Handling generic send commands"));
    onQueue([&](VLDCommandCenter& c) {
        ASSERT_TRUE(c._currentRequest());
        EXPECT_EQ(c._currentRequest()->aceId(), "INNER");
        EXPECT_EQ(c._requestDelegate(), client);
    });
    EXPECT_EQ(sent("StartRequest").size(), 1u);
    EXPECT_EQ(sent("SetApplicationContext").size(), 1u);
    EXPECT_TRUE(sent("SendCommands").empty()) << "the wrapper itself is the client's, not the server's";
}

TEST_F(CommandCenterClientTest, DismissingTheAssistantAsksTheRequestDelegateOnly) {
    // Counts dismissals by overriding one more callback, so the two connected clients can be told
    // apart by their numbers.
    class Dismissed : public Client {
    public:
        int dismissals = 0;
        void vldRequestRequestedDismissAssistant() override { ++dismissals; }
    };
    auto delegate = std::make_shared<Dismissed>(), other = std::make_shared<Dismissed>();
    cc().dismissAssistant();  // nobody to ask
    drain();
    onQueue([&](VLDCommandCenter& c) {
        // Both clients are connected and one of them is also the request delegate. Being connected
        // must not be enough to be asked, so the other's count has to stay at zero.
        c._clientConnected(other);
        c._clientConnected(delegate);
        c._replaceRequestDelegate(delegate);
    });
    cc().dismissAssistant();
    drain();
    EXPECT_EQ(delegate->dismissals, 1);
    EXPECT_EQ(other->dismissals, 0);
}

// ---- preheating and a client's leaving -------------------------------------------------------------------

TEST_F(CommandCenterClientTest, EachPreheatStyleWarmsWhatItAsksFor) {
    struct Case {
        int64_t style;
        bool logsSpeechManager;
        bool preheatsRecorder;
        bool dormantAfter;
    };
    // The first preheat finds the session in its initial state: style 1 starts it quiet; any
    // other style wakes it.
    for (const auto& c : std::vector<Case>{{1, true, true, true}, {3, false, false, false}, {2, true, false, false}, {0, true, true, false}}) {
        SCOPED_TRACE(c.style);
        // The log is searched as a whole, so without this the message of an earlier style would
        // satisfy or spoil the check of the next one.
        logs().clear();
        // The count runs on over all the styles, so each round compares with its own starting
        // value. Styles 1 and 0 warm the recorder and add 1, while 3 and 2 add nothing.
        const size_t before = VLDSharedSpeechManager(false)->preheatCount();
        cc().preheatWithStyle(c.style);
        drain();
        EXPECT_EQ(logged("Preheating speech manager"), c.logsSpeechManager);
        EXPECT_EQ(VLDSharedSpeechManager(false)->preheatCount(), before + (c.preheatsRecorder ? 1u : 0u));
        EXPECT_TRUE(logged("_preheatWithStyle " + std::to_string(c.style)));
        EXPECT_EQ(cc().lastPreheatStyle(), c.style);
        onQueue([&](VLDCommandCenter& center) { EXPECT_EQ(center._session()->isDormant(), c.dormantAfter); });
    }
}

TEST_F(CommandCenterClientTest, TheLastClientLeavingEndsTheSessionForTheSwitchedOnServicesAndSyncsOutsideCalls) {
    auto& preferences = af::RIVevodazuvud::sharedPreferences();
    int token = -1;
    ASSERT_EQ(notify::notify_register_check(kVLDSessionDidFinishNotification, &token), notify::NOTIFY_STATUS_OK);
    int changed = 0;
    notify::notify_check(token, &changed);  // the first check after registering always reports
    // The last two columns separate ending from syncing. A likely call holds back the sync but not
    // the end of the session, and with both services switched off neither happens.
    struct Case {
        const char* name;
        bool assistant;
        bool dictation;
        bool callLikely;
        bool finishes;
        bool syncs;
    };
    for (const auto& c : std::vector<Case>{
             {"both switched off", false, false, false, false, false},
             {"dictation only", false, true, false, true, true},
             {"assistant during a likely call", true, false, true, true, false},
             {"assistant", true, false, false, true, true},
         }) {
        SCOPED_TRACE(c.name);
        preferences.setAssistantIsEnabled(c.assistant);
        preferences.setDictationIsEnabled(c.dictation);
        auto client = std::make_shared<Client>();
        onQueue([&](VLDCommandCenter& center) {
            // Set before the client connects, so the state is in place well before the departure
            // that has to consider it.
            center._setCallIsLikely(c.callLikely);
            center._clientConnected(client);
        });
        drain();
        // Drops what the connection logged, so the messages checked below come from the departure
        // alone.
        logs().clear();
        // A check reports whether anything was posted since the previous one. This call uses up
        // earlier posts, so the check after the departure answers for the departure only.
        notify::notify_check(token, &changed);
        onQueue([&](VLDCommandCenter& center) { center._clientDisconnected(client); });
        drain();
        notify::notify_check(token, &changed);
        EXPECT_EQ(changed != 0, c.finishes);
        EXPECT_EQ(logged("Client disconnected, sanity checking"), c.finishes);
        EXPECT_EQ(logged("Client disconnected and no phone call underway, syncing if needed"), c.syncs);
        EXPECT_EQ(logged("_sync_syncIfNeeded"), c.syncs);
        // Only the assistant checks its voice assets, once per process unless forced.
        onQueue([&](VLDCommandCenter& center) {
            // The flag stays set once the check has run, so this comparison depends on the order
            // of the cases: the two without the assistant come first, the two with it last. A new
            // case without the assistant has to go before them.
            EXPECT_EQ(center._hasSanityCheckedAutodownloadedAssets(), c.assistant);
            center._setCallIsLikely(false);
        });
    }
    notify::notify_cancel(token);
}

// ---- cancel, rollback and the end of a session -----------------------------------------------------------

TEST_F(CommandCenterClientTest, OnlyTheRequestDelegateCancelsOrRollsBackAndTheClientStays) {
    auto client = std::make_shared<Client>(), other = std::make_shared<Client>();
    onQueue([&](VLDCommandCenter& c) {
        // The client becomes the request delegate without being connected, so it is that role, and
        // not the connection, that gives it the right to cancel.
        c._replaceRequestDelegate(client);
        c._setCurrentRequest(request("REQ"));
    });
    // Both calls come from a client that is not the delegate. The request must survive them and
    // nothing may be queued for the server.
    cc().cancelRequestForDelegate(other.get());
    cc().rollbackRequestForDelegate(other.get());
    drain();
    onQueue([](VLDCommandCenter& c) { EXPECT_TRUE(c._currentRequest()); });
    EXPECT_TRUE(sent("RollbackRequest").empty());

    cc().rollbackRequestForDelegate(client.get());
    // From the delegate the rollback clears the request but keeps the delegate, so the client can
    // start again without registering anew. The session gets a rollback naming "REQ" and one
    // cancel.
    drain();
    onQueue([&](VLDCommandCenter& c) {
        EXPECT_FALSE(c._currentRequest());
        EXPECT_EQ(c._requestDelegate(), client);
    });
    auto rollbacks = sent("RollbackRequest");
    ASSERT_EQ(rollbacks.size(), 1u);
    EXPECT_EQ(VCOCast<VCORollbackRequest>(rollbacks[0])->requestId(), "REQ");
    EXPECT_EQ(sent("CancelRequest").size(), 1u);

    // With the request already gone, a second rollback is logged and is otherwise without effect.
    cc().rollbackRequestForDelegate(client.get());
    drain();
    EXPECT_TRUE(logged("Trying to rollback a request, but don't have one"));
}

TEST_F(CommandCenterClientTest, AnEndOfSessionWaitsForTheRequestThatLaunchedAnAppAndThenEndsOnce) {
    auto client = std::make_shared<Client>();
    onQueue([&](VLDCommandCenter& c) {
        c._clientConnected(client);
        c._replaceRequestDelegate(client);
        c._setCurrentRequest(request("LAUNCHING"));
    });
    // Names the request that is launching an app. The end of the session asked for next is then
    // put off while this request is current, and the delegate stays in place.
    cc().prepareForAppLaunchForRequest("LAUNCHING");
    cc().endSessionForDelegate(client.get());
    drain();
    EXPECT_TRUE(logged("delaying session end because there is an active request"));
    onQueue([&](VLDCommandCenter& c) { EXPECT_EQ(c._requestDelegate(), client); });

    // Clearing the request is what releases the delayed end. The checks stand in a block of their
    // own, so work queued by the clearing has its turn before them.
    onQueue([](VLDCommandCenter& c) { c._setCurrentRequest(nullptr); });
    onQueue([&](VLDCommandCenter& c) {
        EXPECT_FALSE(c._requestDelegate());
        EXPECT_FALSE(c._deferredRequestEndIdentifier());
        EXPECT_FALSE(c._session()->hasActiveRequest());
        // Cleared again later: nothing more runs.
        c._setCurrentRequest(request("NEXT"));
        c._setCurrentRequest(nullptr);
    });
    // The request was cleared twice but the session ended once, so the remembered end must be
    // dropped when it is carried out.
    EXPECT_EQ(loggedCount("Asking the speech delegate to end session"), 1u);
}

TEST_F(CommandCenterClientTest, AClientThatIsNotCurrentCannotEndTheSession) {
    auto current = std::make_shared<Client>(), other = std::make_shared<Client>();
    onQueue([&](VLDCommandCenter& c) {
        c._clientConnected(current);
        c._replaceRequestDelegate(current);
    });
    cc().endSessionForDelegate(other.get());
    drain();
    EXPECT_TRUE(logged("Ignoring request to end session. Current client is"));
    onQueue([&](VLDCommandCenter& c) { EXPECT_EQ(c._requestDelegate(), current); });
    // The current client takes itself out, and the centre is left without a request delegate. This
    // shows that the refusal above was about who asked and not about the state.
    cc().removeDelegate(current.get());
    drain();
    onQueue([&](VLDCommandCenter& c) { EXPECT_FALSE(c._requestDelegate()); });
}

// ---- restrictions --------------------------------------------------------------------------------------

struct RestrictionsCase {
    const char* name;
    bool locked;
    bool showingLockScreen;
    bool ironel;
    bool neverUnlocked;
    bool voiceDialingRestricted;
    // Empty means that the restrictions property must be absent altogether, which is not the same
    // as a list with no entries.
    std::optional<std::vector<std::string>> expected;
};

// Reuses the client fixture, so each row starts on the same simulated phone and changes just what
// its fields say.
class CommandCenterRestrictionsTest : public CommandCenterClientTest,
                                      public ::testing::WithParamInterface<RestrictionsCase> {};

TEST_P(CommandCenterRestrictionsTest, TheListFollowsTheDeviceState) {
    const auto& c = GetParam();
    if (c.neverUnlocked) {
        // The passcode has to exist before the simulated boot. The boot then leaves the device as
        // one that has a passcode and has not been unlocked since it started.
        ASSERT_TRUE(security::keybag::setPasscode("4711").ok());
        security::keybag::simulateBoot();
    }
    if (c.voiceDialingRestricted) {
        ASSERT_TRUE(prefs::mdm::setEffectiveBoolValue(prefs::mdm::kAllowVoiceDialing, prefs::mdm::kBoolNo).ok());
    }
    auto service = std::make_shared<Service>();
    onQueue([&](VLDCommandCenter& center) {
        // The test service supplies the "lock#" and "first#" entries, so it has to be registered
        // before the list is worked out.
        center._serviceManager()->addService(service);
        center._setLockStateShowingLockScreen(c.locked, c.showingLockScreen);
        center._setIronelRestriction(c.ironel);
    });
    // A lambda that is called on the spot: it fetches the object on the centre's queue and hands
    // it out for the steps below.
    auto thunk = [&] {
        std::shared_ptr<VCOSetRestrictionsThunk> t;
        onQueue([&](VLDCommandCenter& center) { t = center._lockStateSetRestrictionsThunk(); });
        return t;
    }();
    // The restrictions are read after this call and not before, because invoking the object is
    // what fills them in from the device state.
    onQueue([&](VLDCommandCenter&) { thunk->vldInvokeThunk(); });
    if (c.expected)
        EXPECT_EQ(thunk->restrictions(), *c.expected);
    else
        EXPECT_FALSE(thunk->hasProperty("restrictions")) << thunk->description();
    EXPECT_TRUE(logged("SetRestrictionsThunk Invoked"));
}

// The rows show where each part comes from. "first#C" appears only for the device not unlocked
// since boot, and the "lock#" entries in the two locked rows. The notification entry stands in the
// two rows where the lock screen is not showing. Unlocked on the lock screen gives no list at all,
// and the car display row adds "IRONEL" at the end.
INSTANTIATE_TEST_SUITE_P(
    States, CommandCenterRestrictionsTest,
    ::testing::Values(
        RestrictionsCase{"LockedNeverUnlocked", true, false, false, true, false,
                         std::vector<std::string>{"com.quillon.ace.sms#UISayIt", "lock#A", "lock#B", "first#C",
                                                  "com.quillon.ace.notification#NotificationObject"}},
        RestrictionsCase{"UnlockedOnLockScreen", false, true, false, false, false, std::nullopt},
        RestrictionsCase{"UnlockedOffLockScreen", false, false, false, false, false,
                         std::vector<std::string>{"com.quillon.ace.notification#NotificationObject"}},
        RestrictionsCase{"CarDisplayLockedNoVoiceDialing", true, true, true, false, true,
                         std::vector<std::string>{"lock#A", "lock#B", "IRONEL"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CommandCenterClientTest, TheRestrictionsGoOutOncePerStateAndAgainOnlyWhenItChanges) {
    auto client = std::make_shared<Client>();
    // Each start uses a new request id, so a repeated SetRestrictions could not be explained by
    // the same request being sent twice.
    auto start = [&](const std::string& id) {
        onQueue([&](VLDCommandCenter& c) { c._startNonSpeechRequestForDelegate(request(id), client); });
    };
    cc().setLockState(true, false);
    drain();
    start("R1");
    cc().setLockState(true, false);  // the same state again
    drain();
    start("R2");
    // Two requests have started in the same locked state, and the restrictions went out with just
    // one of them. After unlocking, the third request brings the count to 2.
    EXPECT_EQ(sent("SetRestrictions").size(), 1u);
    cc().setLockState(false, false);
    drain();
    start("R3");
    EXPECT_EQ(sent("SetRestrictions").size(), 2u);
    EXPECT_FALSE(cc().isDeviceLocked());
    EXPECT_TRUE(logged("Unlocked, Not on lock screen"));
}

// ---- requests -------------------------------------------------------------------------------------------

TEST_F(CommandCenterClientTest, ARequestInfoStartsANonSpeechRequestAndTellsTheParkedCompletion) {
    auto client = std::make_shared<Client>();
    std::vector<bool> outcomes;
    // The completion is parked in the helper, as it is when a remote request waits for the
    // interface to start it. startRequest() has to find it there and tell it the outcome.
    onQueue([&](VLDCommandCenter& c) { c._remoteRequestHelper()->setCompletion([&](bool ok) { outcomes.push_back(ok); }); });
    af::AFRequestInfo info;
    info.text = "what is on at the Arvel playhouse";
    cc().startRequest(info, client);
    drain();
    EXPECT_EQ(outcomes, (std::vector<bool>{true}));
    auto starts = sent("StartRequest");
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(VCOCast<VCOStartRequest>(starts[0])->utterance(), "what is on at the Arvel playhouse");
    onQueue([&](VLDCommandCenter& c) {
        EXPECT_EQ(c._requestDelegate(), client);
        // Compares the objects and not just their ids: the request held as current is the very one
        // queued for the server.
        EXPECT_EQ(c._currentRequest(), starts[0]);
        // The completion is gone after it was told, so a later start cannot call it a second time.
        EXPECT_FALSE(c._remoteRequestHelper()->completion());
    });

    // Nothing to start: the parked completion hears NO, and a URL string opens through the client.
    onQueue([&](VLDCommandCenter& c) {
        // Opening a URL goes through the current client. Until here this one was a request
        // delegate and was not connected, so it has to connect first.
        c._clientConnected(client);
        c._remoteRequestHelper()->setCompletion([&](bool ok) { outcomes.push_back(ok); });
    });
    // Neither text nor URL is given, so nothing starts and the parked completion hears false. That
    // uses it up, which is why the URL opened next adds no third outcome.
    cc().startRequest(af::AFRequestInfo{}, client);
    af::AFRequestInfo handOver;
    handOver.relavoURLString = "https://tickets.example/arvel";
    cc().startRequest(handOver, client);
    drain();
    EXPECT_EQ(outcomes, (std::vector<bool>{true, false}));
    EXPECT_EQ(client->opened, (std::vector<std::string>{"https://tickets.example/arvel"}));
}

TEST_F(CommandCenterClientTest, ARemoteRequestNotStartedInFiveSecondsCompletesNoAndAStartedOneOnce) {
    std::vector<bool> outcomes;
    af::AFRequestInfo info;
    info.notifyState = 1;
    // The remote side keeps the text, while the copy without text stands for what the interface
    // passes when it starts the request. Both carry the same notify state.
    auto remote = info;
    remote.text = "call Brannoc";
    cc().handleRemoteRequest(remote, [&](bool ok) { outcomes.push_back(ok); });
    drain();
    // 4900 ms is just inside the five seconds and nothing may have been answered yet. Another 200
    // ms makes 5100 ms, past the limit, and the answer false arrives.
    advance(4900ms);
    EXPECT_TRUE(outcomes.empty());
    advance(200ms);
    EXPECT_EQ(outcomes, (std::vector<bool>{false}));
    EXPECT_TRUE(logged("Failed to handle remote request in 5.000000s"));
    onQueue([](VLDCommandCenter& c) { EXPECT_FALSE(c._remoteRequestHelper()->remoteRequestInfo()); });

    // Started by the interface within the time: the check finds nothing to do.
    outcomes.clear();
    cc().handleRemoteRequest(remote, [&](bool ok) { outcomes.push_back(ok); });
    drain();
    advance(1s);
    // The info passed here has no text, yet the request sent says "call Brannoc". The words must
    // therefore come from the remote request that the helper kept.
    cc().startRequest(info, std::make_shared<Client>());
    drain();
    // Brings the clock to six seconds after the remote request, beyond the limit. The delayed
    // check must find the request already started, or a false would follow the true.
    advance(5s);
    EXPECT_EQ(outcomes, (std::vector<bool>{true}));
    auto starts = sent("StartRequest");
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(VCOCast<VCOStartRequest>(starts[0])->utterance(), "call Brannoc");
}

TEST_F(CommandCenterClientTest, AHandedOverURLOpensOnlyWithAWebScheme) {
    std::vector<std::string> opened;
    onQueue([&](VLDCommandCenter& c) {
        // Replaces the opener with one that records, so the hand-over can be followed without
        // opening anything on the device. It must call its completion, since the outcome of the
        // remote request hangs on it.
        c._setSensitiveURLOpener([&](const std::string& url, VLDCommandCenter::BoolCompletion done) {
            opened.push_back(url);
            done(true);
        });
    });
    std::vector<bool> outcomes;
    af::AFRequestInfo info;
    info.relavoURLString = "https://tickets.example/arvel";
    cc().handleRemoteRequest(info, [&](bool ok) { outcomes.push_back(ok); });
    drain();
    EXPECT_EQ(outcomes, (std::vector<bool>{true}));
    EXPECT_EQ(opened, (std::vector<std::string>{"https://tickets.example/arvel"}));
    // The platform's opener itself refuses other schemes.
    VLDOpenSensitiveURLPromptingUnlock("file:///etc/passwd", [&](bool ok) { outcomes.push_back(ok); });
    // No drain comes before this check, so the refusal has to reach the completion before the call
    // returns.
    EXPECT_EQ(outcomes, (std::vector<bool>{true, false}));
    EXPECT_TRUE(logged("Refusing to open a handed-over URL of scheme file"));
}

TEST_F(CommandCenterClientTest, ATelephonyRequestCompletesTheCurrentRequestOnlyWhenACallIsLikely) {
    auto client = std::make_shared<Client>();
    onQueue([&](VLDCommandCenter& c) {
        c._replaceRequestDelegate(client);
        c._setCurrentRequest(request("DIAL"));
        // The request is registered as outstanding as well as current, the state of one that still
        // waits for the server's word.
        c._addOutstandingRequestId("DIAL");
    });
    cc().telephonyRequestCompleted();
    drain();
    onQueue([&](VLDCommandCenter& c) { EXPECT_EQ(c._currentRequest()->aceId(), "DIAL"); });
    // The same completion call was ignored a moment ago. This preparation is the only thing that
    // differs, and after it the request is completed and becomes the last one.
    cc().prepareForPhoneCall();
    cc().telephonyRequestCompleted();
    drain();
    // Completed as if the server had said so.
    onQueue([&](VLDCommandCenter& c) {
        EXPECT_FALSE(c._currentRequest());
        EXPECT_EQ(c._lastRequest()->aceId(), "DIAL");
    });
}

// ---- deferred objects ------------------------------------------------------------------------------------

TEST_F(CommandCenterClientTest, DeferredObjectsComeFromTheCacheThenTheServerAndMissingOnesGive900) {
    auto object = [](const std::string& id) {
        auto o = VCOUISayIt::create();
        o->setAceId(id);
        return o;
    };
    onQueue([&](VLDCommandCenter& c) {
        auto add = VCOAddResultObjects::create();
        add->setObjects(std::vector<AceObjectPtr>{object("A"), object("B")});
        // Fills the cache in the order A, B. The first lookup asks for B before A and must get
        // them in the order asked, without going to the server.
        c._resultObjectCache()->addResultObjects(*add);
    });
    std::vector<std::pair<std::vector<std::string>, int64_t>> answers;
    auto collect = [&](std::vector<AceObjectPtr> objects, std::optional<Error> error) {
        std::vector<std::string> ids;
        for (const auto& o : objects) ids.push_back(o->aceId().value_or("-"));
        // Folds an answer into ids and a code, where 0 stands for no error. Objects and an error
        // can arrive together, so both are kept.
        answers.emplace_back(ids, error ? error->code() : 0);
    };
    cc().getDeferredObjectsWithIdentifiers({"B", "A"}, collect);
    drain();
    EXPECT_TRUE(sent("GetResultObjects").empty());

    // A is cached, so only C and D are asked of the server. The server delivers C alone. The
    // answer is then C and A in the order asked, with 900 because D is missing.
    cc().getDeferredObjectsWithIdentifiers({"C", "A", "D"}, collect);
    drain();
    auto gets = sent("GetResultObjects");
    ASSERT_EQ(gets.size(), 1u);
    EXPECT_EQ(VCOCast<VCOGetResultObjects>(gets[0])->objectIdentifiers(), (std::vector<std::string>{"C", "D"}));
    auto delivered = VCOAddResultObjects::create();
    delivered->setObjects(std::vector<AceObjectPtr>{object("C")});
    reply(gets[0], delivered);

    cc().getDeferredObjectsWithIdentifiers({"E"}, collect);
    drain();
    // The earlier lookup command may still be in the list, so the newest is taken from the end.
    // The failure reply leaves nothing to deliver, and the answer is an empty list with 900.
    reply(sent("GetResultObjects").back(), VCOCommandFailed::create());
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[0], (std::pair<std::vector<std::string>, int64_t>{{"B", "A"}, 0}));
    EXPECT_EQ(answers[1], (std::pair<std::vector<std::string>, int64_t>{{"C", "A"}, 900}));
    EXPECT_EQ(answers[2], (std::pair<std::vector<std::string>, int64_t>{{}, 900}));
    EXPECT_TRUE(logged("Failed getting deferred objects"));
}

TEST_F(CommandCenterClientTest, ClearingTheContextClearsTheServicesObjectsAndResendsRestrictions) {
    auto service = std::make_shared<Service>();
    cc().setManagedStoreObject(plist::Value("kept"), "amos://one");
    onQueue([&](VLDCommandCenter& c) {
        c._serviceManager()->addService(service);
        // Pretends that the restrictions have already gone out for a request. clearContext() must
        // take this flag back, so that they are sent again.
        c._setRestrictionsWereSetForRequest(true);
    });
    std::optional<plist::Value> fetched;
    cc().fetchManagedStoreObjectForKey("amos://one", [&](std::optional<plist::Value> v) { fetched = v; });
    drain();
    EXPECT_EQ(fetched, plist::Value("kept"));
    cc().clearContext();
    // Queued behind the clearing, so it looks at the store afterwards. The variable held "kept"
    // before, and finding it empty shows that the completion ran and brought nothing.
    cc().fetchManagedStoreObjectForKey("amos://one", [&](std::optional<plist::Value> v) { fetched = v; });
    drain();
    EXPECT_FALSE(fetched);
    EXPECT_EQ(service->cleared, 1);
    onQueue([](VLDCommandCenter& c) { EXPECT_FALSE(c._restrictionsWereSetForRequest()); });

    std::optional<plist::Value> installed;
    cc()._listInstalledServicesWithCompletion([&](plist::Value v) { installed = v; });
    drain();
    ASSERT_TRUE(installed);
    // The list is keyed by service identifier, and its value is what the service returned from
    // info().
    EXPECT_EQ(installed->getString("com.quillon.test.service"), "phone service");
}

// ---- accounts and language -------------------------------------------------------------------------------

TEST_F(CommandCenterClientTest, AnUnknownActiveAccountIsRefusedButTheAccountIsStillReloaded) {
    auto& preferences = VLDPreferences::sharedPreferences();
    preferences.setAccountInfo(plist::Value::dictionary({{"Label", plist::Value("Orsk")}}), "first");
    preferences.setAccountInfo(plist::Value::dictionary({{"Label", plist::Value("Tallow")}}), "second");
    preferences.setActiveAccountIdentifier("first");
    int token = -1;
    notify::notify_register_check(kVLDSyncNeededNotification, &token);
    int changed = 0;
    // Uses up the report that the first check after registering gives, so that the later check
    // answers for what happens in between.
    notify::notify_check(token, &changed);

    std::vector<std::string> labels;
    cc().fetchAccounts([&](std::vector<std::shared_ptr<VLDAccount>> accounts) {
        for (const auto& a : accounts) labels.push_back(a->label().value_or("-"));
    });
    // No account has this identifier. The active one must stay "first", while the notification
    // checked below must be posted all the same.
    cc().setActiveAccountIdentifier(std::string("nobody"));
    std::string active;
    cc().fetchActiveAccountIdentifier([&](std::string id) { active = id; });
    drain();
    EXPECT_EQ(labels, (std::vector<std::string>{"Orsk", "Tallow"}));
    EXPECT_EQ(active, "first");
    notify::notify_check(token, &changed);
    EXPECT_TRUE(changed);

    cc().setActiveAccountIdentifier(std::string("second"));
    cc().fetchActiveAccountIdentifier([&](std::string id) { active = id; });
    // By the time this runs the active account is "second", because the calls are worked off in
    // the order made. The deletion therefore concerns an account that is no longer in use.
    cc().deleteAccountWithIdentifier(std::string("first"));
    drain();
    EXPECT_EQ(active, "second");
    EXPECT_EQ(preferences.accountIdentifiers(), (std::vector<std::string>{"second"}));
    notify::notify_cancel(token);
}

TEST_F(CommandCenterClientTest, DestroyingTheActiveAccountTwiceSchedulesOneJobAndResetsTheConnectionEachTime) {
    auto& preferences = VLDPreferences::sharedPreferences();
    // The assistant identifier marks an account that the server knows. It is what makes the
    // account one to be destroyed, in contrast to "fresh" further down, which has just a label.
    preferences.setAccountInfo(plist::Value::dictionary({{"Assistant Identifier", plist::Value("ASSIST-1")}}), "acct");
    preferences.setActiveAccountIdentifier("acct");
    preferences.setBootstrapSpeechIdentifier("BOOT-1");
    int scheduled = 0;
    // Counts the jobs instead of scheduling any, so the test can show that destroying the account
    // twice asks for a single one.
    onQueue([&](VLDCommandCenter& c) { c._setDestroyJobScheduler([&] { ++scheduled; }); });
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        // Gives the session something to send in each round, so there is a connection for the
        // destruction to reset.
        onQueue([](VLDCommandCenter& c) { c._session()->sendCommand(request("REQ"), false); });
        logs().clear();
        cc().destroyActiveAccount();
        drain();
        // The connection is reset and started afresh, not left cancelled.
        EXPECT_EQ(loggedCount("Starting connection"), 1u);
    }
    EXPECT_EQ(scheduled, 1);
    EXPECT_FALSE(preferences.bootstrapSpeechIdentifier());
    EXPECT_TRUE(VLDAccount::accountForIdentifier("acct")->needsDestruction());

    // An account the server never gave identifiers is left alone.
    preferences.setAccountInfo(plist::Value::dictionary({{"Label", plist::Value("Fresh")}}), "fresh");
    preferences.setActiveAccountIdentifier("fresh");
    // Makes the centre drop the account it holds after the preference has changed. The next call
    // then works on "fresh" and not on the account destroyed above.
    onQueue([](VLDCommandCenter& c) { c._clearAccount(); });
    cc().destroyActiveAccount();
    drain();
    // Still the one job from the first round: an account without server identifiers neither
    // schedules a job nor gets marked for destruction.
    EXPECT_EQ(scheduled, 1);
    EXPECT_FALSE(VLDAccount::accountForIdentifier("fresh")->needsDestruction());
}

TEST_F(CommandCenterClientTest, ANewLanguageOrAnOutputVoiceInAnotherLanguageIsSharedAndTheSameOfBothIsNot) {
    auto& preferences = VLDPreferences::sharedPreferences();
    int posts = 0;
    // The observer writes to a local counter, so it has to be removed before the test returns,
    // which the last line does.
    auto token = notify::NotificationCenter::defaultCenter().addObserver(
        VLDSharedDataDidChangeNotification, nullptr, [&](const notify::Notification&) { ++posts; });
    cc();  // its first look at the activity-continuation flag posts as well
    drain();
    posts = 0;
    preferences.setLanguageCode("en-GB");
    preferences.setOutputVoice(af::AFVoiceInfo::initWithLanguageCode("en-GB"));
    bool done = false;
    cc().setLanguageCode("en-GB", [&] { done = true; });
    drain();
    // The completion is called even though nothing had to change, so a caller waiting for it is
    // not left hanging.
    EXPECT_TRUE(done);
    EXPECT_EQ(posts, 0);
    // The text is compared letter for letter with the centre's log message, spelling included, so
    // the two have to be changed together.
    EXPECT_TRUE(logged("no need to language code to en-GB becasue it is already set to en-GB"));

    // The language already matches and just the voice differs. That alone must cause one post, and
    // the voice must be brought back to the requested language.
    preferences.setOutputVoice(af::AFVoiceInfo::initWithLanguageCode("fr-FR"));
    cc().setLanguageCode("en-GB", nullptr);
    drain();
    EXPECT_EQ(posts, 1);
    EXPECT_EQ(preferences.outputVoice()->languageCode, "en-GB");

    cc().setLanguageCode("de-DE", nullptr);
    drain();
    EXPECT_EQ(posts, 2);
    EXPECT_EQ(preferences.languageCode(), "de-DE");
    EXPECT_EQ(preferences.outputVoice()->languageCode, "de-DE");
    EXPECT_TRUE(logged("language code changed from en-GB to de-DE"));
    notify::NotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(CommandCenterClientTest, SupportedLanguagesComeFromTheServersListAndAnyOtherReplyIsError8) {
    std::vector<std::pair<std::vector<std::string>, int64_t>> answers;
    auto collect = [&](std::optional<std::vector<std::string>> locales, std::optional<Error> error) {
        // A missing list becomes an empty one and a missing error becomes 0, which lets the two
        // outcomes be compared as plain pairs.
        answers.emplace_back(locales.value_or(std::vector<std::string>{}), error ? error->code() : 0);
    };
    cc().fetchSupportedLanguagesWithCompletion(collect);
    cc().fetchSupportedLanguagesWithCompletion(collect);
    // Sends the same command with no completion to call. Its failure reply below must pass
    // quietly, so three commands lead to two answers.
    cc().fetchSupportedLanguages();
    drain();
    auto gets = sent("GetSupportedLocales");
    ASSERT_EQ(gets.size(), 3u);
    auto set = VCOSetSupportedLocales::create();
    set->setLocales({"en-GB", "cy-GB"});
    reply(gets[0], set);
    reply(gets[1], VCOCommandFailed::create());
    reply(gets[2], VCOCommandFailed::create());
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0], (std::pair<std::vector<std::string>, int64_t>{{"en-GB", "cy-GB"}, 0}));
    EXPECT_EQ(answers[1].second, 8);
}

// ---- failure replies of domain services ------------------------------------------------------------------

TEST_F(CommandCenterClientTest, AClientBoundCommandBecomesAFailureReplyToItself) {
    auto call = VCOPhoneCall::create();
    call->setAceId("CALL-1");
    auto failed = vld_aceResponseCommandRepresentationWithErrorCode(*call, 42, std::string("no line"));
    // The reply refers to the id of the command it was made from, which is how the sender matches
    // it. The command therefore needs an id before the conversion.
    EXPECT_EQ(failed->refId(), "CALL-1");
    EXPECT_EQ(failed->errorCode(), 42);
    EXPECT_EQ(failed->reason(), "no line");
    auto generic = vld_aceResponseCommandGenericErrorRepresentation(*call);
    EXPECT_EQ(generic->errorCode(), VCOGenericErrorErrorCode);
    // The property must be missing, not empty, when no reason was given.
    EXPECT_FALSE(generic->hasProperty("reason"));
}

TEST_F(CommandCenterClientTest, ForcingTheAudioSessionAndANonSpeechRequestPrepareTheAudioSystemOrEndItOnlyWhenIdle) {
    struct Counts {
        size_t prepared, idleEnds, preheats, ends;
    };
    auto counts = [&] {
        // Reads the four counters in one block on the centre's queue, so they belong to the same
        // moment.
        Counts n{};
        onQueue([&](VLDCommandCenter& c) {
            const auto& m = c._speechManager();
            n = {m->prepareAudioSystemCount(), m->endSessionIfIdleCount(), m->preheatCount(), m->endSessionCount()};
        });
        return n;
    };
    // The counters keep running from whatever came before, so the checks look at differences from
    // this reading and not at fixed numbers.
    const Counts before = counts();
    cc().forceAudioSessionActive();
    drain();
    Counts now = counts();
    EXPECT_EQ(now.prepared, before.prepared + 1);
    EXPECT_EQ(now.preheats, before.preheats);
    cc().forceAudioSessionInactive();
    drain();
    now = counts();
    // Giving the session up goes through the call that ends it when idle. The plain end must not
    // be counted, as it would also stop a session that is still in use.
    EXPECT_EQ(now.idleEnds, before.idleEnds + 1);
    EXPECT_EQ(now.ends, before.ends);

    // A non-speech request readies the audio system with its own options, not with a preheat.
    auto client = std::make_shared<Client>();
    kestros::af::AFSpeechRequestOptions options;
    onQueue([&](VLDCommandCenter& c) {
        c._startNonSpeechRequestForDelegateOptionsSuppressAlert(request("REQ-AUDIO"), client, options, false);
    });
    drain();
    now = counts();
    // Two more than at the start: one from forcing the session active and one from this request.
    // The preheat count has not moved through either.
    EXPECT_EQ(now.prepared, before.prepared + 2);
    EXPECT_EQ(now.preheats, before.preheats);
}

TEST_F(CommandCenterClientTest, LocationInUseIsHeldWhileAnyHolderNeedsItAndReleasedByReason) {
    bool acquired = false;
    cc().acquireLocationInUseAssertionForReason("client connection connected", [&] { acquired = true; });
    cc().acquireLocationInUseAssertionForReason("dictation is starting", nullptr);
    drain();
    EXPECT_TRUE(acquired);
    EXPECT_TRUE(logged("Acquiring location-in-use assertion for reason: client connection connected"));
    EXPECT_TRUE(logged("Acquiring location-in-use assertion for reason: dictation is starting"));
    // Two holders with different reasons count as two. The completion is optional, as the second
    // call passes none.
    EXPECT_EQ(cc().locationInUseAssertionCount(), 2u);
    onQueue([](VLDCommandCenter& c) { EXPECT_TRUE(c._locationManager()->holdsLocationInUseAssertion()); });

    // The reason given here is not one used for acquiring. It goes into the log and the count
    // falls from 2 to 1, so holders are counted and not matched by text, and the assertion is
    // still held.
    cc().releaseLocationInUseAssertionForReason("client connection was invalidated");
    drain();
    EXPECT_TRUE(logged("Releasing location-in-use assertion for reason: client connection was invalidated"));
    onQueue([](VLDCommandCenter& c) { EXPECT_TRUE(c._locationManager()->holdsLocationInUseAssertion()); });
    cc().releaseLocationInUseAssertionForReason("dictation is done");
    drain();
    EXPECT_EQ(cc().locationInUseAssertionCount(), 0u);
    onQueue([](VLDCommandCenter& c) { EXPECT_FALSE(c._locationManager()->holdsLocationInUseAssertion()); });

    // An unpaired release is logged and leaves the count at zero.
    cc().releaseLocationInUseAssertionForReason("one too many");
    drain();
    EXPECT_TRUE(logged("over-releasing location assertion due to one too many"));
    EXPECT_EQ(cc().locationInUseAssertionCount(), 0u);
}

TEST_F(CommandCenterClientTest, AnchorSyncUpdatesTheSpeechProfileOnlyWhereDictationRunsOffline) {
    for (const bool capable : {false, true}) {
        SCOPED_TRACE(capable);
        kestros::device::setAnswerForTests("OfflineDictationCapable", plist::Value(capable));
        // Read anew in each round, since the counter carries over. The expected difference is 0
        // without offline dictation and 1 with it.
        size_t before = 0;
        onQueue([&](VLDCommandCenter& c) { before = c._speechManager()->speechProfileUpdateCount(); });
        cc().syncAnchorKeys({"com.quillon.contacts"}, false, std::string("test"));
        drain();
        onQueue([&](VLDCommandCenter& c) {
            EXPECT_EQ(c._speechManager()->speechProfileUpdateCount(), before + (capable ? 1 : 0));
        });
    }
    // Takes the answer back, so the capability set by the loop's last round does not stay in
    // force.
    kestros::device::setAnswerForTests("OfflineDictationCapable", std::nullopt);
}

TEST_F(CommandCenterClientTest, TheSyncDelegateIsSetOnTheQueue) {
    class SyncDelegate : public VLDCommandCenterSyncDelegate {};
    auto delegate = std::make_shared<SyncDelegate>();
    cc().setSyncDelegate(delegate);
    drain();
    onQueue([&](VLDCommandCenter& c) { EXPECT_EQ(c._syncDelegate(), delegate); });
    // The centre does not keep the delegate alive. Once the last outside reference goes it reads
    // as empty, so whoever sets a delegate has to hold on to it.
    delegate.reset();
    onQueue([&](VLDCommandCenter& c) { EXPECT_FALSE(c._syncDelegate()); });
}

// ---- shutdown --------------------------------------------------------------------------------------------

class CommandCenterShutdownTest : public kestros::testing::ThreadedDeviceTest {
protected:
    vld_test::ScriptedAssistantServer quietServer{false};
};

TEST_F(CommandCenterShutdownTest, ShutdownCancelsTheSessionAndNothingQueuedRunsAfterIt) {
    auto& c = VLDCommandCenter::sharedCommandCenter();
    // Gives the shutdown something to cancel: a session with a command to send and a current
    // request.
    c.queue()->sync([&] {
        c._session()->sendCommand(VCOStartRequest::create(), false);
        c._setCurrentRequest(VCOStartRequest::create());
    });
    const auto started = std::chrono::steady_clock::now();
    c.prepareForShutdown();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
    // The flag is shared with the block by value. A block that does not run in time may outlive
    // this function, and a reference to a local would then be invalid.
    auto ran = std::make_shared<std::atomic<bool>>(false);
    c.queue()->async([ran] { *ran = true; });
    // Leaves the queue real time to run the block if it were still accepting work, so that a false
    // flag means more than a check made too early.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(*ran);
}

TEST_F(CommandCenterShutdownTest, ShutdownWaitsForTheServerConnectionToBeCancelled) {
    // The connection's queue is busy when the shutdown comes: the cancel must still be done, not
    // queued behind it, by the time the shutdown returns.
    // Its stream never opens, so the connection stays up, attempting, until the shutdown cancels
    // it (one to the real server or the companion could fail and be reset first).
    auto connectionQueue = kestros::dispatch::Queue::createSerial("test.connection");
    std::shared_ptr<VLDVeloraConnection> made;
    // Set before the session is first used, so the session gets a connection on the queue that
    // this test can keep busy. The connection is also kept in a local, so its state can be
    // watched.
    VLDSession::setConnectionFactory([connectionQueue, &made] {
        made = VLDVeloraConnection::create(connectionQueue);
        made->setStreamProviderFactory([](VLDConnectionMethod, const VLDVeloraConnectionInfo&, kestros::dispatch::QueuePtr) {
            return std::shared_ptr<VLDStreamProvider>(std::make_shared<vld_test::ScriptedProvider>());
        });
        return made;
    });
    auto& c = VLDCommandCenter::sharedCommandCenter();
    c.queue()->sync([&] { c._session()->sendCommand(VCOStartRequest::create(), false); });
    // Its first attempt is scheduled from the start: the connection is up once that runs.
    size_t attempting = 0;
    // Looks every 5 ms for up to five seconds and stops as soon as the attempt is pending. The
    // count is read on the connection's own queue, and stays 0 while no connection has been made.
    for (const auto until = std::chrono::steady_clock::now() + 5s; attempting == 0 && std::chrono::steady_clock::now() < until;) {
        connectionQueue->sync([&] { attempting = made ? made->pendingBackgroundConnectionCount() : 0; });
        if (attempting == 0) std::this_thread::sleep_for(5ms);
    }
    ASSERT_EQ(attempting, 1u) << "the connection is attempting before the shutdown";
    auto busyDone = std::make_shared<std::atomic<bool>>(false);
    // Occupies the connection's queue for 200 ms. A shutdown that merely queued the cancel there
    // would return while the flag is still false.
    connectionQueue->async([busyDone] {
        std::this_thread::sleep_for(200ms);
        *busyDone = true;
    });
    c.prepareForShutdown();
    EXPECT_TRUE(*busyDone);
    // The factory refers to a local of this test, so it must be taken out before the function
    // returns.
    VLDSession::setConnectionFactory(nullptr);
}

// ---- a request while its assistant is destroyed -----------------------------------------------------

class CommandCenterDestroyedAssistantTest : public kestros::testing::DeviceTest {
protected:
    // A client that hears how its request ends.
    struct EndingClient : VLDCommandCenterClient {
        // Counts the endings and keeps the errors apart, so the test can require one good end and
        // no failure on the way.
        void vldRequestDidFinish() override { ++finished; }
        void vldRequestDidFailWithError(const Error& e, const std::optional<std::string>&) override { errors.push_back(e); }
        int finished = 0;
        std::vector<Error> errors;
    };
    vld_test::ScriptedAssistantServer server;
    void SetUp() override {
        DeviceTest::SetUp();
        device::setAnswerForTests("DeviceClass", plist::Value("Phone"));
    }
    VLDCommandCenter& cc() { return VLDCommandCenter::sharedCommandCenter(); }
    // Sends on the newest connection, lets the work run and then takes what the newest connection
    // received. The two need not be the same: when an answer makes the centre reconnect, the
    // result comes from the new connection.
    std::vector<AceObjectPtr> answer(const std::vector<AceObjectPtr>& objects) {
        server.last().send(objects);
        drain();
        return server.last().take();
    }
    // Gives the first object of that class or null, so callers check the result before they read
    // its id.
    static AceObjectPtr find(const std::vector<AceObjectPtr>& objects, const std::string& className) {
        for (const auto& o : objects)
            if (o->encodedClassName() == className) return o;
        return nullptr;
    }
    // Builds an answer of the given class with a fresh id of its own. The reference id is
    // optional, because the server also sends objects that answer no particular command.
    template <class T>
    static std::shared_ptr<T> reply(const std::optional<std::string>& refId) {
        auto r = T::create();
        r->setAceId(VLDCreateUUIDString());
        r->setRefId(refId);
        return r;
    }
};

// The account is destroyed while the client's request is out: the new connection destroys the old
// assistant, creates a new one and sends it the request again, whose answer the client hears.
TEST_F(CommandCenterDestroyedAssistantTest, AClientsRequestOutWhenItsAssistantIsDestroyedIsAnsweredByTheNewOne) {
    auto& preferences = VLDPreferences::sharedPreferences();
    preferences.setAccountInfo(plist::Value::dictionary({{"Assistant Identifier", plist::Value("ASSIST-1")}}), "acct");
    preferences.setActiveAccountIdentifier("acct");
    // Keeps a real destroy job from being scheduled, so the destruction seen below comes from the
    // connection alone.
    cc().queue()->sync([&] { cc()._setDestroyJobScheduler([] {}); });
    auto client = std::make_shared<EndingClient>();
    af::AFRequestInfo info;
    info.text = "when does the Mirren Street library close";
    cc().startRequest(info, client);
    drain();
    ASSERT_EQ(server.sides.size(), 1u);
    auto sent = server.last().take();
    auto load = find(sent, "LoadAssistant");
    ASSERT_TRUE(load);
    // The account has an assistant identifier, so the first connection asks to load that
    // assistant. Confirming this leaves the client's request out and unanswered, the state in
    // which the account is then destroyed.
    sent = answer({reply<VCOAssistantLoaded>(load->aceId())});
    auto request = find(server.last().received, "StartRequest");
    ASSERT_TRUE(request);

    cc().destroyActiveAccount();
    drain();
    ASSERT_EQ(server.sides.size(), 2u);
    sent = server.last().take();
    ASSERT_TRUE(find(sent, "DestroyAssistant"));
    // Confirms the destruction without referring to a command. The centre then opens a third
    // connection, and the objects returned here are the ones it sent on that one.
    sent = answer({reply<VCODezuzuzuzAestroyed>(std::nullopt)});
    ASSERT_EQ(server.sides.size(), 3u) << "a new connection for the request";
    auto create = find(sent, "CreateAssistant");
    ASSERT_TRUE(create);
    auto again = find(sent, "StartRequest");
    ASSERT_TRUE(again) << "the request goes to the new assistant";
    // The request keeps its id on its way to the new assistant. An answer that refers to this id
    // therefore still finds the client that asked first.
    EXPECT_EQ(again->aceId(), request->aceId());

    auto created = reply<VCOAssistantCreated>(create->aceId());
    created->setAssistantId(std::string("ASSIST-2"));
    created->setSpeechId(std::string("SPEECH-2"));
    // Created and loaded both refer to the create command, while the completion refers to the
    // client's original request. All three go in one batch, so the centre has to take in the new
    // assistant before it ends the request.
    answer({created, reply<VCOAssistantLoaded>(create->aceId()), reply<VCORequestCompleted>(request->aceId())});
    // One good end and no error: the client notices nothing of the two changes of connection in
    // between.
    EXPECT_EQ(client->finished, 1);
    EXPECT_TRUE(client->errors.empty());
}

}  // namespace
