/*
 * Drives the command centre singleton through its session, speech, request, metrics and shutdown
 * logic, and checks what comes out the other side. State is touched in blocks run on the centre's
 * queue, while public entry points are called from the test thread and followed by a drain; timed
 * behaviour is stepped by advancing the test clock. Results are read from the log, the commands
 * the session still holds, the staged analytics events and the callbacks a recording client
 * collects. The centre is made on first use, so a test that depends on what happens at creation
 * sets the device class, switches and accounts beforehand. Two further fixtures extend the base
 * one, for preheating by device and for metrics records.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "kestros/af/AFAggregator.h"
#include "kestros/af/AFConstants.h"
#include "kestros/af/AFPreferences.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/base/Singleton.h"
#include "kestros/launch/CheckIn.h"
#include "kestros/log/Log.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/notify/Notify.h"
#include "kestros/prefs/ManagedConfiguration.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/time/Clock.h"
#include "velorad/Daemon/VLDAccount.h"
#include "velorad/Daemon/VLDCommandCenter.h"
#include "velorad/Daemon/VLDCommandCenterClient.h"
#include "velorad/Daemon/VLDDiagnosticsManager.h"
#include "velorad/Daemon/VLDLocationManager.h"
#include "velorad/Daemon/VLDMotionManager.h"
#include "velorad/Connection/VLDConnectionMetrics.h"
#include "velorad/Connection/VLDConnectionMetricsUtilities.h"
#include "velorad/Connection/VLDConnectionTCPInfoMetrics.h"
#include "velorad/Daemon/VLDOfflineVCOMetricsManager.h"
#include "velorad/Daemon/VLDPreferences.h"
#include "velorad/Daemon/VLDResultObjectCache.h"
#include "velorad/Daemon/VLDService.h"
#include "velorad/Daemon/VLDServiceManager.h"
#include "velorad/Daemon/VLDSharedInstance.h"
#include "velorad/Daemon/VLDUtilities.h"
#include "velorad/Domains/VLDAssistantRequests.h"
#include "velorad/Domains/VLDGenericIntent.h"
#include "velorad/Peer/VLDSharedData.h"
#include "velorad/Session/VLDRequestStatistics.h"
#include "velorad/Session/VLDRetryManager.h"
#include "velorad/Session/VLDSession.h"
#include "../../Session/tests/SessionTestServer.h"
#include "velorad/Speech/VLDSpeechManager.h"

namespace {

using namespace kestros;
using namespace kestros::vco;
using namespace std::chrono_literals;

// A client as the command centre sees it: it records what it is told.
class RecordingClient : public VLDCommandCenterClient {
public:
    // Answers at once with no object and no error, so a test can see that the reply travelled back
    // to whoever sent the command. The check matters because a command may be handed over without
    // a reply block, and calling an empty function would throw. A command without an identifier is
    // recorded as "command -".
    void vldRequestDidReceiveCommand(const AceObjectPtr& command, CommandReply reply) override {
        events.push_back("command " + command->aceId().value_or("-"));
        if (reply) reply(nullptr, std::nullopt);
    }
    // Records the code and session identifier as one string, for example "recording failed 209
    // SESSION-7", so a single comparison covers the kind of failure, its code and the session. The
    // domain is checked here and stays out of the string.
    void vldSpeechRecordingDidFail(const Error& e, const std::optional<std::string>& uuid) override {
        events.push_back("recording failed " + std::to_string(e.code()) + " " + uuid.value_or("-"));
        EXPECT_EQ(e.domain(), af::kAFAssistantErrorDomain);
    }
    // The prefix differs from the recording failure's, which lets a test tell which of the two
    // failure callbacks was chosen. A missing session identifier shows as "-".
    void vldSpeechRecognitionDidFail(const Error& e, const std::optional<std::string>& uuid) override {
        events.push_back("recognition failed " + std::to_string(e.code()) + " " + uuid.value_or("-"));
    }
    // One entry per callback in order of arrival. Tests compare the whole vector, so an extra or
    // repeated callback fails them as surely as a missing one. It has no lock: read it in a block
    // on the centre's queue, or after the work that fills it has been drained.
    std::vector<std::string> events;
};

// Base fixture: it fixes the device class, gives access to the centre on its queue, and offers
// readers for the log and the held commands. The scripted server is a member, so it exists before
// a test body first creates the centre.
class CommandCenterTest : public kestros::testing::DeviceTest {
protected:
    // The base set-up runs first and the device class is then fixed to a phone, so a test starts
    // from the case that does not preheat. Preheating tests call wristDevice again before their
    // first cc(), because the choice is made when the centre is created.
    void SetUp() override {
        DeviceTest::SetUp();
        wristDevice(false);
    }
    // Creates the centre if there is none yet. Some tests call it as a statement of its own purely
    // for that effect, for instance to have the handler of flushed events registered before events
    // are logged.
    VLDCommandCenter& cc() { return VLDCommandCenter::sharedCommandCenter(); }
    // Runs the block on the command centre's queue, as its callers do.
    void onQueue(const std::function<void(VLDCommandCenter&)>& block) {
        // The centre is looked up, and if need be created, on the calling thread; the block alone
        // runs on the queue. Because sync returns after the block has finished, blocks can capture
        // locals by reference and their results can be read on the next line. The readers of held
        // commands go through here themselves, so tests call them outside their own blocks.
        auto& center = cc();
        center.queue()->sync([&] { block(center); });
    }
    // Substring search over what has been logged since the log was last cleared. A match may
    // therefore stem from an earlier step of the same test; loops that expect the same line again
    // clear the log at the top of the round.
    bool logged(const std::string& text) {
        for (const auto& m : logs().messages())
            if (m.find(text) != std::string::npos) return true;
        return false;
    }
    // Adds the comparison result as 0 or 1, so it counts messages that contain the text. A message
    // holding the text twice still counts once.
    size_t loggedCount(const std::string& text) {
        size_t n = 0;
        for (const auto& m : logs().messages()) n += m.find(text) != std::string::npos;
        return n;
    }
    // Makes a start request with a chosen identifier, which is what cancels, outstanding
    // identifiers and metrics records are matched by. Two calls with the same text give two
    // distinct objects.
    static std::shared_ptr<VCOStartRequest> request(const std::string& aceId) {
        auto r = VCOStartRequest::create();
        r->setAceId(aceId);
        return r;
    }
    // Replaces the answer to the device class query, which the code under test reads for itself.
    // Changing it affects later reads; it does not undo what a centre decided when it was created.
    static void wristDevice(bool wrist) { device::setAnswerForTests("DeviceClass", plist::Value(wrist ? "Watch" : "Phone")); }
    // Commands the session holds for its next connection, by class.
    std::vector<std::shared_ptr<VCOCancelRequest>> cancelsSent() {
        // Picks the cancel requests out of the commands the session holds, in the order they are
        // held. Other commands, such as the start request being cancelled, are skipped by the
        // cast.
        std::vector<std::shared_ptr<VCOCancelRequest>> out;
        onQueue([&](auto& c) {
            // Asking for the session would create one, so without this check the reader would
            // change the state it is meant to observe.
            if (!c._hasSession()) return;
            for (const auto& command : c._session()->pendingCommands())
                if (auto cancel = VCOCast<VCOCancelRequest>(command)) out.push_back(cancel);
        });
        return out;
    }
    // The session's connections start but never open: what it sends stays held.
    vld_test::ScriptedAssistantServer quietServer{false};
};

// ---- the object and its collaborators ---------------------------------------------------------------

TEST_F(CommandCenterTest, TwoThreadsAskingAtOnceGetTheOneInstance) {
    // The pointers are atomic because two threads store them while the test thread owns the array.
    // Two nulls would also compare equal, but the queue check that follows dereferences the first
    // one, so a pointer that was not filled in would not pass.
    std::atomic<VLDCommandCenter*> seen[2] = {nullptr, nullptr};
    std::thread a([&] { seen[0] = &VLDCommandCenter::sharedCommandCenter(); });
    std::thread b([&] { seen[1] = &VLDCommandCenter::sharedCommandCenter(); });
    a.join();
    b.join();
    EXPECT_EQ(seen[0].load(), seen[1].load());
    EXPECT_EQ(VLDCommandCenter::sharedQueue(), seen[0].load()->queue());
    EXPECT_EQ(VLDCommandCenter::sharedQueue()->label(), "VLDCommandCenterQueue");
}

// Each accessor is called twice and the results compared: equal pointers mean the second call
// returned what the first one made. The presence checks come first on purpose, since the accessors
// themselves create the objects.
TEST_F(CommandCenterTest, CollaboratorsAreMadeOnFirstUseOnItsQueueWithItAsDelegate) {
    onQueue([](VLDCommandCenter& c) {
        EXPECT_FALSE(c._hasSession());
        auto session = c._session();
        EXPECT_EQ(c._session(), session);
        EXPECT_EQ(session->queue(), c.queue());
        EXPECT_EQ(session->account(), c._account());
        // The centre implements several delegate interfaces, and a pointer to one base need not
        // equal a pointer to another. Casting to the exact interface before comparing makes the
        // addresses comparable.
        EXPECT_EQ(session->delegate().get(), static_cast<VLDSessionDelegate*>(&c));

        // The speech request group does not exist until the speech manager is made, so the order
        // of these lines is the check: absent, make the manager, present.
        EXPECT_FALSE(c._speechRequestGroup());
        auto speech = c._speechManager();
        EXPECT_EQ(speech, VLDSharedSpeechManager(false));  // the process-wide one
        EXPECT_TRUE(c._speechRequestGroup());

        auto location = c._locationManager();
        EXPECT_EQ(c._locationManager(), location);
        EXPECT_EQ(location->delegate().get(), static_cast<VLDLocationManagerDelegate*>(&c));

        EXPECT_EQ(c._retryManager(), c._retryManager());
        EXPECT_EQ(c._resultObjectCache(), c._resultObjectCache());
        EXPECT_EQ(c._requestStatistics(), c._requestStatistics());
        EXPECT_EQ(c._serviceManager(), c._serviceManager());
        EXPECT_EQ(c._motionManager(), c._motionManager());
        EXPECT_EQ(c._offlineVCOMetricsManager(), c._offlineVCOMetricsManager());
        EXPECT_EQ(c._remoteRequestHelper(), c._remoteRequestHelper());
    });
    // The analytics handler is registered by the centre itself without a call to an accessor for
    // it, so it can be checked from outside the queue once the centre exists.
    EXPECT_EQ(VLDAnalyticsService::sharedService()->eventsHandler().get(),
              static_cast<VLDAnalyticsServiceEventsHandler*>(&cc()));
}

// cc() may be called from another thread, but the accessors that reach collaborators check that
// they run on the centre's queue and throw otherwise. Tests therefore wrap them in onQueue.
TEST_F(CommandCenterTest, AnAccessorCalledOffItsQueueFails) {
    EXPECT_THROW(cc()._session(), std::exception);
}

// One row of the preheat table: the device class and the two switches go in, and the last field is
// the expected outcome. The text both describes the row and becomes the test's name.
struct PreheatCase {
    const char* what;
    bool wrist;
    bool assistant;
    bool dictation;
    bool preheats;
};

// Joins the base fixture with the parameter interface, so that a case can use GetParam() along
// with onQueue, wristDevice and the quiet server.
class CommandCenterPreheatTest : public CommandCenterTest, public ::testing::WithParamInterface<PreheatCase> {};

// Sets device and switches before the centre is created, then compares the state right after
// creation with the state once its queued work has run. A case that does not preheat must leave
// the collaborators unmade, not merely idle.
TEST_P(CommandCenterPreheatTest, OnlyTheWristDeviceWithTheAssistantOrDictationOnPreheats) {
    const auto& c = GetParam();
    wristDevice(c.wrist);
    af::RIVevodazuvud::sharedPreferences().setAssistantIsEnabled(c.assistant);
    af::RIVevodazuvud::sharedPreferences().setDictationIsEnabled(c.dictation);
    // The shared root queue has to exist before the centre starts, because a preheating centre is
    // expected to move its own queue onto it.
    VLDCreateSharedRootQueue();
    auto& center = cc();
    // Straight after creation the target is still the global queue, whatever the case. The move to
    // the shared root queue happens in work that runs during the drain, so this check has to stand
    // before it.
    EXPECT_EQ(center.queue()->target(), dispatch::Queue::global(dispatch::Priority::UserInteractive));
    drain();

    EXPECT_EQ(center.queue()->target(), c.preheats ? VLDGetSharedRootQueue()
                                                   : dispatch::Queue::global(dispatch::Priority::UserInteractive));
    // The presence checks use the non-creating queries, so a case without preheating is not
    // spoiled by the act of looking. The early return leaves the block, not the test.
    onQueue([&](VLDCommandCenter& cc) {
        EXPECT_EQ(cc._hasSession(), c.preheats);
        EXPECT_EQ(cc._hasSpeechManager(), c.preheats);
        EXPECT_EQ(cc._hasLocationManager(), c.preheats);
        EXPECT_EQ(cc._hasRequestStatistics(), c.preheats);
        if (!c.preheats) return;
        // Preheating starts a connection, and since the scripted server does not let it open, the
        // state stays at started and can be checked exactly.
        EXPECT_EQ(cc._session()->state(), VLDSession::State::connectionStarted);
        EXPECT_TRUE(cc._serviceManager()->isPreheated());
    });
    if (c.preheats) {
        auto speech = VLDSharedSpeechManager(false);
        // Preheating must reach the speech manager exactly once and be paired with one end of
        // session, so that warming up does not leave a speech session open.
        EXPECT_EQ(speech->preheatCount(), 1u);
        EXPECT_EQ(speech->endSessionCount(), 1u);
    }
}

TEST_F(CommandCenterTest, TheWristPreheatFetchesTheAssistantDataBeforePreheatingTheSessionWithoutQuiet) {
    // The session's preheat lines are debug lines.
    const int mask = log::setlogmask(log::logUpTo(log::kDebug));
    wristDevice(true);
    af::RIVevodazuvud::sharedPreferences().setAssistantIsEnabled(true);
    VLDCreateSharedRootQueue();
    cc();
    drain();
    log::setlogmask(mask);
    const auto messages = logs().messages();
    // Gives the index of the first message containing the text, or -1. Both returns are of type
    // long, which a lambda without a stated return type requires.
    auto at = [&](const std::string& text) {
        for (size_t i = 0; i < messages.size(); ++i)
            if (messages[i].find(text) != std::string::npos) return static_cast<long>(i);
        return -1L;
    };
    const long fetch = at("eagerlyFetchDezuzuzuzAata");
    const long preheat = at("preheatAndMakeQuiet false");
    // Both lines must be present before their positions are compared. With a missing fetch the
    // index would be -1, and -1 is less than a real position, so the ordering check alone would
    // pass wrongly.
    ASSERT_NE(fetch, -1);
    ASSERT_NE(preheat, -1);
    EXPECT_LT(fetch, preheat);
    EXPECT_EQ(at("preheatAndMakeQuiet true"), -1);
}

// Collects one object per registration the centre makes, resets the singletons, and then asks the
// survivors whether they still point back. The test's own shared pointers keep the session and
// location manager alive past the centre, so a delegate left behind would be visible.
TEST_F(CommandCenterTest, TearDownCancelsTheSessionAndLetsGoOfEveryRegistration) {
    std::shared_ptr<VLDSession> session;
    std::shared_ptr<VLDLocationManager> location;
    int token = -1;
    onQueue([&](VLDCommandCenter& c) {
        session = c._session();
        session->preheatAndMakeQuiet(false);
        // A held command and a started connection give the teardown something to cancel. Without
        // them the final state and the empty command list would be true from the start.
        session->sendCommand(request("HELD"), false);
        location = c._locationManager();
        token = c._profileToken();
    });
    // Checked while the centre is alive, because the later check for an invalid token proves
    // nothing if the token was not valid to begin with.
    ASSERT_TRUE(notify::notify_is_valid_token(token));
    ASSERT_TRUE(VLDAnalyticsService::sharedService()->eventsHandler());
    // Taken before the reset, so that afterwards the question goes to the service the centre was
    // registered with.
    auto analytics = VLDAnalyticsService::sharedService();
    kestros::resetSingletonsForTests();
    // The session's state belongs to its queue, so it is read there. The session keeps that queue
    // usable although the centre that supplied it is gone.
    session->queue()->sync([&] {
        EXPECT_FALSE(session->delegate());
        EXPECT_EQ(session->state(), VLDSession::State::initial) << "cancelled";
        EXPECT_TRUE(session->pendingCommands().empty());
    });
    EXPECT_FALSE(location->delegate());
    EXPECT_FALSE(notify::notify_is_valid_token(token));
    EXPECT_FALSE(analytics->eventsHandler());
}

// A collaborator on another thread that took the command centre's handle just before it went
// keeps the object until it lets go: the teardown waits for it instead of freeing it under it.
TEST_F(CommandCenterTest, TearDownWaitsForAHandleTakenOnAnotherThread) {
    onQueue([](VLDCommandCenter& c) { c._session(); });
    // While this strong handle exists the centre may not be destroyed, so the reset on the other
    // thread has to block. The flag is atomic because that thread sets it and this one reads it.
    auto held = VLDAnalyticsService::sharedService()->eventsHandler();
    ASSERT_TRUE(held);
    std::atomic<bool> gone = false;
    std::thread reset([&] {
        kestros::resetSingletonsForTests();
        gone = true;
    });
    // Gives the other thread time to reach the reset. If it is scheduled late the flag is still
    // false and the check passes, so a slow machine can weaken the check but cannot make it fail
    // falsely.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(gone) << "destroyed while still in use";
    // The handle has to go before the join: the reset waits for the handle, and the join waits for
    // the reset, so the other order would hang.
    held.reset();
    reset.join();
    EXPECT_TRUE(gone);
}

// The daemon's process-wide objects outlive exit(): their teardown hops onto queues and talks to
// services that static destruction may already have taken away.
struct ExitProbe {
    // Turns a destructor call into a distinct exit status. If the shared object were destroyed
    // during exit the process would end with 3 instead of the expected 0.
    ~ExitProbe() { std::_Exit(3); }
};
// Uses no fixture, so the child process runs nothing but the creation of the probe and a normal
// exit. That exit runs the destructors of static objects, which is just the moment being examined.
TEST(SharedInstanceDeathTest, AProcessWideObjectIsNotDestroyedAtExit) {
    // The threadsafe style starts the child by running the test program afresh instead of
    // continuing from a fork. That matters here because other threads may exist, and a fork copies
    // just the calling one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            VLDSharedInstance<ExitProbe>::get([] { return new ExitProbe; });
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// The phone row has both switches on, so the device class alone must rule out preheating. The
// wrist rows leave both off, then turn on one at a time, which shows that either switch is enough.
INSTANTIATE_TEST_SUITE_P(Devices, CommandCenterPreheatTest,
                         ::testing::Values(PreheatCase{"phone", false, true, true, false},
                                           PreheatCase{"wrist, both off", true, false, false, false},
                                           PreheatCase{"wrist, assistant on", true, true, false, true},
                                           PreheatCase{"wrist, dictation on", true, false, true, true}),
                         [](const auto& info) {
                             // Test names may hold letters, digits and underscores and must be
                             // unique within the suite, so other characters are dropped: "wrist,
                             // both off" becomes "wristbothoff". A new row needs text that is
                             // still distinct after this.
                             std::string name;
                             // The cast is needed because isalnum has undefined behaviour for
                             // negative values, which a plain char may hold.
                             for (const char* p = info.param.what; *p; ++p)
                                 if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                             return name;
                         });

// Two accounts are stored and the active one is switched while a session is live. The switch by
// itself changes nothing for that session; clearing the account drops it, and the next request for
// a session reads the active identifier anew, so the label goes from "Orsk" to "Tallow".
TEST_F(CommandCenterTest, ClearingTheAccountMakesTheNextSessionWithTheNewlyActiveAccount) {
    auto& preferences = VLDPreferences::sharedPreferences();
    preferences.setAccountInfo(plist::Value::dictionary({{"Label", plist::Value("Orsk")}}), "first");
    preferences.setAccountInfo(plist::Value::dictionary({{"Label", plist::Value("Tallow")}}), "second");
    preferences.setActiveAccountIdentifier("first");
    std::shared_ptr<VLDSession> before;
    onQueue([&](VLDCommandCenter& c) {
        before = c._session();
        EXPECT_EQ(before->account()->label(), "Orsk");
        before->sendCommand(request("REQ"), false);
    });
    preferences.setActiveAccountIdentifier("second");
    onQueue([&](VLDCommandCenter& c) {
        EXPECT_EQ(c._session()->account()->label(), "Orsk");  // kept until cleared
        // Set to false so that the check after clearing shows the flag being raised again. A new
        // account needs the location sent afresh, and a flag that happened to be true already
        // would prove nothing.
        c._locationManager()->setNeedsToSendLocation(false);
        c._clearAccount();
        EXPECT_FALSE(c._hasSession());
        EXPECT_TRUE(c._locationManager()->needsToSendLocation());
        // Created inside the same block as the clearing, with no drain between them. The old
        // session therefore has to be let go at once, or this call would return it.
        auto after = c._session();
        EXPECT_NE(after, before);
        EXPECT_EQ(after->account()->label(), "Tallow");
    });
    // The dropped session was cancelled and let go of.
    EXPECT_EQ(before->state(), VLDSession::State::initial);
    EXPECT_TRUE(before->pendingCommands().empty());
    EXPECT_FALSE(before->delegate());
}

TEST_F(CommandCenterTest, ServicesAreResetAndMotionFollowsItsQueue) {
    struct Service : VLDService {
        // Only a service with an identifier is registered.
        explicit Service(std::string id) { setIdentifier(std::move(id)); }
        // Counts calls so the test can tell one reset per service from none or several.
        void resetExternalResources() override { ++resets; }
        int resets = 0;
    };
    auto first = std::make_shared<Service>("com.example.first"), second = std::make_shared<Service>("com.example.second");
    onQueue([&](VLDCommandCenter& c) {
        // Two services are registered to show that the reset walks the whole list and does not
        // stop at the first.
        c._serviceManager()->addService(first);
        c._serviceManager()->addService(second);
        c._resetServices();
        c._startUpdatingMotionActivity();
        EXPECT_TRUE(c._motionManager()->isUpdating());
        c._stopUpdatingMotionActivity();
        EXPECT_FALSE(c._motionManager()->isUpdating());
    });
    EXPECT_EQ(first->resets, 1);
    EXPECT_EQ(second->resets, 1);
}

// Checks two properties of UI services: the identifier depends on the client, and the centre
// listens to one service at a time. Installing the second has to cut the first one's delegate,
// otherwise commands from a replaced client would still reach the centre.
TEST_F(CommandCenterTest, AReplacedUIServiceIsNoLongerAskedAndTheNewOneIs) {
    // The identifier names the client: two clients, two identifiers.
    auto client = std::make_shared<RecordingClient>(), other = std::make_shared<RecordingClient>();
    auto first = VLDUIService::initWithRequestDelegate(client);
    auto second = VLDUIService::initWithRequestDelegate(other);
    EXPECT_NE(first->identifier(), second->identifier());
    // A second service made for the same client gets the same identifier, so it is derived from
    // the client and not from the service object.
    EXPECT_EQ(first->identifier(), VLDUIService::initWithRequestDelegate(client)->identifier());
    // A reverse search limited to position 0 can match only at the start, so a result of 0 means
    // the identifier begins with this prefix.
    EXPECT_EQ(first->identifier().rfind("com.quillon.velora.uiservice.", 0), 0u);
    onQueue([&](VLDCommandCenter& c) {
        c._setUIService(first);
        EXPECT_EQ(first->delegate().get(), static_cast<VLDUIServiceDelegate*>(&c));
        c._setUIService(second);
        EXPECT_FALSE(first->delegate());
        EXPECT_EQ(second->delegate().get(), static_cast<VLDUIServiceDelegate*>(&c));
        EXPECT_EQ(c._diagnosticsManager()->queue(), c.queue());
    });
}

// Holds a UI command back while speech recognition is being processed. The entered group stands
// for that processing; the command is logged as waiting and is handed to the client after the
// group is left.
TEST_F(CommandCenterTest, AUICommandWaitsForTheSpeechOptionsUpdateAfterARecognition) {
    auto client = std::make_shared<RecordingClient>();
    auto service = VLDUIService::initWithRequestDelegate(client);
    dispatch::Group recognition;
    recognition.enter();
    onQueue([&](VLDCommandCenter& c) {
        c._setUIService(service);
        c._setSpeechRecognitionGroup(recognition);
    });
    auto say = VCOUISayIt::create();
    say->setAceId("SAY");
    bool replied = false;
    // Called from outside the queue, as a service would. The reply flag shows that the client's
    // answer travels all the way back through the service, and not merely that the command was
    // delivered.
    service->handleCommand(say, VCOUIGroupIdentifier, [&](AceObjectPtr, std::optional<Error>) { replied = true; });
    drain();
    EXPECT_TRUE(logged("speech recognition processing may be active; waiting to finish UI command handling until it completes"));
    EXPECT_TRUE(client->events.empty());
    // Leaving the group makes the waiting work eligible to run, and the drain then runs it. The
    // client has received nothing up to this point, which the empty event list above confirms.
    recognition.leave();
    drain();
    EXPECT_EQ(client->events, (std::vector<std::string>{"command SAY"}));
    EXPECT_TRUE(replied);

    // Without a client the command goes nowhere, and says so.
    auto orphan = VLDUIService::initWithRequestDelegate(std::make_shared<RecordingClient>());
    orphan->handleCommand(say, VCOUIGroupIdentifier, nullptr);
    EXPECT_TRUE(logged("No request delegate to handle command"));
    // A missing execution block is logged and dropped. The call comes back without waiting on the
    // recognition group or touching the client.
    cc().UIServiceExecuteCommandHandler(*service, nullptr);
    EXPECT_TRUE(logged("called with nil command handler; returning"));
}

// The language of a speech request is chosen in two steps. A dictation that names one uses it,
// here "fr-CA"; a dictation without one, or a plain speech request, falls back to the stored
// language "de-CH".
TEST_F(CommandCenterTest, ASpeechRequestsLanguageModelIsItsOwnElseTheSessions) {
    VLDPreferences::sharedPreferences().setLanguageCode("de-CH");
    onQueue([](VLDCommandCenter& c) {
        auto dictation = VCOSStartSpeechDictation::create();
        dictation->setLanguage("fr-CA");
        EXPECT_EQ(c._languageModelForSpeechRequest(dictation), "fr-CA");
        EXPECT_EQ(c._languageModelForSpeechRequest(VCOSStartSpeechDictation::create()), "de-CH");
        EXPECT_EQ(c._languageModelForSpeechRequest(VCOSStartSpeechRequest::create()), "de-CH");
    });
}

// ---- request state -----------------------------------------------------------------------------------

TEST_F(CommandCenterTest, OutstandingIdentifiersIgnoreNothing) {
    onQueue([](VLDCommandCenter& c) {
        EXPECT_FALSE(c._hasOutstandingRequestId("A"));
        EXPECT_FALSE(c._hasOutstandingRequestId(std::nullopt));
        c._removeOutstandingRequestId(std::nullopt);
        c._addOutstandingRequestId("A");
        EXPECT_TRUE(c._hasOutstandingRequestId("A"));
        EXPECT_FALSE(c._hasOutstandingRequestId(std::nullopt));
        c._removeOutstandingRequestId(std::nullopt);
        EXPECT_TRUE(c._hasOutstandingRequestId("A"));
        c._removeOutstandingRequestId("A");
        EXPECT_FALSE(c._hasOutstandingRequestId("A"));
    });
}

// Follows completions from registration to use. A reply carries its own identifier and a reference
// to the command it answers; the lookup uses the reference, and the entry is removed as it runs,
// so answering twice has no second effect.
TEST_F(CommandCenterTest, ACompletionRunsOnceWithTheReplyThatNamesItsCommand) {
    onQueue([&](VLDCommandCenter& c) {
        std::vector<std::string> calls;
        auto record = [&calls](const std::string& who) {
            return [&calls, who](const AceObjectPtr& reply) {
                calls.push_back(who + ":" + (reply ? reply->aceId().value_or("?") : "nil"));
            };
        };
        // Registrations that lack an identifier or a block are dropped. The check on "CMD" shows
        // that a null block does not leave an entry that would later be called.
        c._addCompletion(record("ignored"), std::nullopt);
        c._addCompletion(nullptr, "CMD");
        EXPECT_FALSE(c._hasCompletionForCommandId("CMD"));

        c._addCompletion(record("first"), "CMD");
        // One completion is kept per command, so the earlier block is discarded without being run.
        // That is why the recorded calls hold "second:R1" and nothing from the first.
        c._addCompletion(record("second"), "CMD");  // replaces
        EXPECT_TRUE(logged("Adding completion for CMD"));
        auto other = VCOCommandSucceeded::create();
        other->setAceId("R0");
        other->setRefId("OTHER");
        // This reply refers to another command and the next refers to none; neither may disturb
        // the entry waiting under "CMD".
        c._invokeCompletionForCommand(other);
        c._invokeCompletionForCommand(VCOCommandSucceeded::create());  // no refId
        EXPECT_TRUE(calls.empty());

        auto reply = VCOCommandSucceeded::create();
        reply->setAceId("R1");
        reply->setRefId("CMD");
        c._invokeCompletionForCommand(reply);
        c._invokeCompletionForCommand(reply);
        EXPECT_EQ(calls, (std::vector<std::string>{"second:R1"}));
        EXPECT_FALSE(c._hasCompletionForCommandId("CMD"));

        c._addCompletion(record("x"), "X");
        c._addCompletion(record("y"), "Y");
        // Runs what is still waiting with no reply object, recorded as "nil", and empties the
        // table, so the second call finds nothing to run. The expected order x, y fits both the
        // order of adding and the order of the keys, so it does not tell which one is used.
        c._invokeAllCompletions();
        EXPECT_EQ(calls, (std::vector<std::string>{"second:R1", "x:nil", "y:nil"}));
        EXPECT_FALSE(c._hasCompletionForCommandId("X"));
        c._invokeAllCompletions();
        EXPECT_EQ(calls.size(), 3u);
    });
}

// A failure flag left from before is set first, to show that a new current request resets the
// statistics instead of adding to them. The exact comparison of times relies on the test clock
// standing still between the two reads.
TEST_F(CommandCenterTest, ANewCurrentRequestRestartsTheStatisticsFromNow) {
    onQueue([&](VLDCommandCenter& c) {
        c._requestStatistics()->setIsFailure(true);
        c._setCurrentRequest(request("REQ"));
        const auto& statistics = c._requestStatistics();
        EXPECT_EQ(statistics->requestId(), "REQ");
        EXPECT_FALSE(statistics->isFailure());
        EXPECT_EQ(statistics->baselineTime(), time::uptimeSeconds());
    });
}

// Separates three events: clearing with nothing current, replacing one request with another, and
// clearing a current one. Barriers run on both kinds of clearing, the end completion on the last
// alone, and a replacement runs neither.
TEST_F(CommandCenterTest, TheEndCompletionRunsOnceWhenARequestEndsAndBarriersWhenevertheRequestIsCleared) {
    onQueue([&](VLDCommandCenter& c) {
        std::vector<std::string> runs;
        c._setRequestEndCompletion([&] { runs.push_back("end"); });
        c._requestBarrier([&] { runs.push_back("barrier 1"); });
        // A null barrier is ignored; the comparison after the clearing shows just the one real
        // barrier.
        c._requestBarrier(nullptr);

        // Nothing was current: barriers run, the end completion does not.
        c._setCurrentRequest(nullptr);
        EXPECT_EQ(runs, (std::vector<std::string>{"barrier 1"}));

        c._setCurrentRequest(request("REQ"));
        c._requestBarrier([&] { runs.push_back("barrier 2"); });
        c._requestBarrier([&] { runs.push_back("barrier 3"); });
        // Moving from one request to the next keeps the waiting blocks in place, so the count
        // stays at 1. They run when no request is current any more.
        c._setCurrentRequest(request("NEXT"));  // replaced, not cleared
        EXPECT_EQ(runs.size(), 1u);
        c._setCurrentRequest(nullptr);
        // The end completion comes before the barriers, and the barriers keep the order in which
        // they were added. Work behind a barrier can thus count on the request's end having been
        // handled.
        EXPECT_EQ(runs, (std::vector<std::string>{"barrier 1", "end", "barrier 2", "barrier 3"}));
        // A further request begins and ends with nothing registered, and the count stays at 4: the
        // blocks were consumed when they ran.
        c._setCurrentRequest(request("THIRD"));
        c._setCurrentRequest(nullptr);
        EXPECT_EQ(runs.size(), 4u);
    });
}

// Walks the request delegate through nothing, a client, the same client again, another client and
// nothing. The log lines tell the branches apart, since the final delegate alone would not show
// whether someone was interrupted.
TEST_F(CommandCenterTest, InstallingARequestDelegateStartsARequestAndTheSameOneAgainCancelsTheCurrent) {
    auto client = std::make_shared<RecordingClient>();
    onQueue([&](VLDCommandCenter& c) {
        c._replaceRequestDelegate(nullptr);  // nothing to nothing
        EXPECT_FALSE(logged("Clearing request delegate state"));

        c._replaceRequestDelegate(client);
        EXPECT_TRUE(logged("Informing session it's ok to send assistant data"));
        EXPECT_FALSE(logged("Interrupting current request delegate"));
        EXPECT_TRUE(c._session()->shouldSendDezuzuzuzAata());
        EXPECT_TRUE(c._session()->hasActiveRequest());
        EXPECT_TRUE(logged("*** Turning on data spinny"));

        c._setCurrentRequest(request("REQ"));
        c._setLastRequest(request("LAST"));
        // Installing the same client again counts as that client starting over. The current
        // request is cancelled and the last one forgotten, but no interruption is logged because
        // nobody else loses their place.
        c._replaceRequestDelegate(client);
        EXPECT_FALSE(logged("Interrupting current request delegate"));
        EXPECT_FALSE(c._currentRequest());
        EXPECT_FALSE(c._lastRequest());
        EXPECT_EQ(c._requestDelegate(), client);
    });
    // Read outside the block, because the helper enters the queue itself. One cancel is held and
    // it refers to "REQ"; installing the delegate the first time, with no current request,
    // produced none.
    auto cancels = cancelsSent();
    ASSERT_EQ(cancels.size(), 1u);
    EXPECT_EQ(cancels[0]->refId(), "REQ");

    auto other = std::make_shared<RecordingClient>();
    onQueue([&](VLDCommandCenter& c) {
        c._replaceRequestDelegate(other);
        EXPECT_TRUE(logged("Interrupting current request delegate"));
        // The session is told about assistant data when a delegate is installed where there was
        // none. Replacing one client by another does not repeat it, so the count is still 1.
        EXPECT_EQ(loggedCount("Informing session it's ok to send assistant data"), 1u);
        c._replaceRequestDelegate(nullptr);
        EXPECT_FALSE(c._requestDelegate());
    });
}

// Starting a request lowers the call prediction and marks the session active; ending it clears the
// mark and turns the indicator off. The negative log check between the two calls ties the second
// message to the end and not to the start.
TEST_F(CommandCenterTest, ARequestStartingClearsCallIsLikelyAndItsEndTurnsTheSpinnyOff) {
    onQueue([&](VLDCommandCenter& c) {
        c._setCallIsLikely(true);
        c._requestWillStart();
        EXPECT_FALSE(c._callIsLikely());
        EXPECT_TRUE(c._session()->hasActiveRequest());
        EXPECT_FALSE(logged("*** Turning off data spinny"));
        c._requestDidEnd();
        EXPECT_FALSE(c._session()->hasActiveRequest());
        EXPECT_TRUE(logged("*** Turning off data spinny"));
    });
}

// Fills in each part of the speech delegate's state with a non-default value before clearing, so a
// part that the clearing forgets stays visible. A field added to this state needs a line in both
// halves.
TEST_F(CommandCenterTest, ClearingTheSpeechDelegateStateClearsAllOfIt) {
    onQueue([&](VLDCommandCenter& c) {
        c._replaceSpeechDelegateWhenReadySuppressAlertWithCompletion(std::make_shared<RecordingClient>(), false, nullptr);
        c._setStartSpeechCommand(VCOSStartSpeechRequest::create());
        // Default options still count as present, because what is cleared is whether options are
        // held and not their contents.
        c._setCurrentSpeechRequestOptions(af::AFSpeechRequestOptions{});
        c._setPronunciationContext(VCOSPronunciationContext::create());
        c._setSpeechRecognitionGroup(dispatch::Group());
        c._setStartingPronunciationRequest(true);
        c._setSpeechDelegateHasReceived(true, true);
        c._clearSpeechDelegateState();
        EXPECT_TRUE(logged("Clearing speech delegate state"));
        EXPECT_FALSE(c._speechDelegate());
        EXPECT_FALSE(c._startSpeechCommand());
        EXPECT_FALSE(c._currentSpeechRequestOptions());
        EXPECT_FALSE(c._pronunciationContext());
        EXPECT_FALSE(c._speechRecognitionGroup());
        EXPECT_FALSE(c._startingPronunciationRequest());
        EXPECT_FALSE(c._speechDelegateHasReceivedSpeechRecognized());
        EXPECT_FALSE(c._speechDelegateHasReceivedPartialResult());
    });
}

// Builds up the traces a running request leaves, in the session, the statistics of its duration,
// the result cache and the location monitor, then cancels and checks that each is gone. The cancel
// sent to the server becomes an outstanding request in its own right.
TEST_F(CommandCenterTest, CancellingSendsACancelForTheRequestAndForgetsIt) {
    onQueue([&](VLDCommandCenter& c) {
        // With no current request the call returns before it needs a session. A cancel that
        // created one would start work for nothing.
        c._cancelCurrentRequest();
        EXPECT_FALSE(logged("Canceling current request"));
        EXPECT_FALSE(c._hasSession());  // nothing was sent

        auto req = request("REQ");
        // Sending enters the identifier among the outstanding ones, which is what lets the later
        // check show its removal. Making the request current is a separate step.
        c._sendRequestToServer(req);
        c._setCurrentRequest(req);
        c._requestWillStart();
        c._setRequestEffectiveStartTime(time::uptimeSeconds());
        c._setCallIsLikely(true);
        auto result = VCOUISayIt::create();
        result->setAceId("SAY");
        auto add = VCOAddResultObjects::create();
        // The cache files result objects under the request their command refers to, so this
        // reference, and not the result's own identifier, is what the cancellation must clear.
        add->setRefId("REQ");
        add->setObjects(std::vector<AceObjectPtr>{result});
        c._resultObjectCache()->addResultObjects(*add);
        c._locationManager()->updateLocationForCommand(nullptr, nullptr);
    });
    // 12.7 seconds are reported as 12 in both the log line and the aggregated value, so the
    // duration is cut off and not rounded.
    clock().advance(12700ms);
    onQueue([&](VLDCommandCenter& c) {
        c._cancelCurrentRequest();
        EXPECT_TRUE(logged("Canceling current request"));
        EXPECT_TRUE(logged("Logging Cancel for 12 seconds"));
        // Going back to 0 marks that no start time is known. A later cancellation then has no
        // duration to report, which the end of this test relies on.
        EXPECT_EQ(c._requestEffectiveStartTime(), 0);
        EXPECT_FALSE(c._callIsLikely());
        EXPECT_FALSE(c._currentRequest());
        EXPECT_FALSE(c._hasOutstandingRequestId("REQ"));
        EXPECT_FALSE(c._resultObjectCache()->hasResultObjectsForRequestId("REQ"));
        EXPECT_FALSE(c._session()->hasActiveRequest());
        EXPECT_FALSE(c._locationManager()->isMonitoringLocation());
        EXPECT_TRUE(logged("Stopping location monitoring"));
    });
    // Taking the entries also removes them, so the second call at the end sees just what the later
    // cancellation added, which is nothing.
    auto entries = af::AFAggregator::takeEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "RequestCancel");
    EXPECT_EQ(entries[0].value, 12);
    auto cancels = cancelsSent();
    ASSERT_EQ(cancels.size(), 1u);
    EXPECT_EQ(cancels[0]->refId(), "REQ");
    onQueue([&](VLDCommandCenter& c) { EXPECT_TRUE(c._hasOutstandingRequestId(cancels[0]->aceId())); });

    // Without a start time nothing is reported.
    onQueue([&](VLDCommandCenter& c) {
        c._setCurrentRequest(request("QUIET"));
        c._cancelCurrentRequest();
    });
    EXPECT_TRUE(af::AFAggregator::takeEntries().empty());
}

// A pronunciation request carries the request it belongs to as an associated object. Both
// identifiers are outstanding, and cancelling has to drop both, or answers to the parent would
// still be taken as expected.
TEST_F(CommandCenterTest, CancellingAPronunciationRequestAlsoForgetsItsParent) {
    onQueue([](VLDCommandCenter& c) {
        auto parent = request("PARENT");
        auto pronunciation = VCOSStartPronunciationRequest::create();
        pronunciation->setAceId("PRON");
        pronunciation->setAssociatedObject("parentRequest", parent);
        c._addOutstandingRequestId("PARENT");
        c._addOutstandingRequestId("PRON");
        c._setCurrentRequest(pronunciation);
        c._cancelCurrentRequest();
        EXPECT_FALSE(c._hasOutstandingRequestId("PRON"));
        EXPECT_FALSE(c._hasOutstandingRequestId("PARENT"));
    });
}

// Compares the two ways of sending. Both assign an identifier and put the command before the
// session and the retry manager, but an opportunistic command waits for a connection while a
// request starts one.
TEST_F(CommandCenterTest, CommandsAndRequestsToTheServerAreOfferedToTheRetryManager) {
    onQueue([](VLDCommandCenter& c) {
        auto context = VCOSetApplicationContext::create();
        bool replied = false;
        // The flag asks for opportunistic sending. The command gets its identifier on the way, and
        // the completion is filed under that identifier, so the identifier can be read from the
        // object right after the call.
        c._sendCommandToServerOpportunisticallyCompletion(context, true, [&](const AceObjectPtr&) { replied = true; });
        ASSERT_TRUE(context->aceId());
        EXPECT_TRUE(c._hasCompletionForCommandId(*context->aceId()));
        EXPECT_EQ(c._session()->state(), VLDSession::State::initial);  // opportunistic: no connection for it

        auto req = VCOCancelRequest::create();
        c._sendRequestToServer(req);
        ASSERT_TRUE(req->aceId());
        EXPECT_TRUE(c._hasOutstandingRequestId(req->aceId()));
        EXPECT_EQ(c._session()->state(), VLDSession::State::connectionStarted);
        // The command held back earlier is still there and shares the connection that the request
        // has now started.
        EXPECT_EQ(c._session()->pendingCommands().size(), 2u);

        // Marks what was offered as needing a retry, then reads it back. The list holds the same
        // objects in the order they were sent, and asking for it does not run the waiting
        // completion.
        c._retryManager()->setNeedsToRetryNakedCommands();
        auto naked = c._retryManager()->nakedCommandsToRetry();
        ASSERT_TRUE(naked);
        // A cancel request is one the retry manager keeps.
        ASSERT_EQ(naked->size(), 2u);
        EXPECT_EQ((*naked)[0], context);
        EXPECT_EQ((*naked)[1], req);
        EXPECT_FALSE(replied);
    });
}

// ---- speech delegates --------------------------------------------------------------------------------

TEST_F(CommandCenterTest, ReplacingTheSpeechDelegateDuringCaptureFailsTheOldAndWaitsForTheCaptureToComplete) {
    auto old = std::make_shared<RecordingClient>();
    auto first = std::make_shared<RecordingClient>();
    auto second = std::make_shared<RecordingClient>();
    std::vector<std::string> completions;
    // With no capture running, installing a delegate takes effect at once and runs its completion,
    // hence "old" is recorded before the drain. The capture is then started under an identifier
    // that the failure callback has to repeat.
    onQueue([&](VLDCommandCenter& c) {
        c._replaceSpeechDelegateWhenReadySuppressAlertWithCompletion(old, false, [&] { completions.push_back("old"); });
        c._session()->setHasActiveRequest(true);
        c._speechManager()->startSpeechCaptureForRequestWithOptions("SESSION-7");
    });
    // The capture starts on a queue of its own accord, so it is let run here. Without it the
    // replacement below would meet an idle speech manager and take the immediate path.
    drain();
    ASSERT_TRUE(VLDSharedSpeechManager(false)->isCapturing());
    onQueue([&](VLDCommandCenter& c) {
        // Replacing during a recording does three things at once: it fails the old client, clears
        // the delegate and the active request, and cancels the capture. The new client is not
        // installed yet, because the microphone work of the old one is still winding down.
        c._replaceSpeechDelegateWhenReadySuppressAlertWithCompletion(first, true, [&] { completions.push_back("first"); });
        EXPECT_TRUE(logged("Interrupting current recording speech delegate"));
        EXPECT_EQ(old->events, (std::vector<std::string>{"recording failed 209 SESSION-7"}));
        EXPECT_FALSE(c._speechDelegate());
        EXPECT_FALSE(c._session()->hasActiveRequest());
        EXPECT_EQ(VLDSharedSpeechManager(false)->speechState(), VLDSpeechStateCanceling);
        // Still cancelling: this one waits as well, behind the first.
        c._replaceSpeechDelegateWhenReadySuppressAlertWithCompletion(second, true, [&] { completions.push_back("second"); });
        EXPECT_EQ(completions, (std::vector<std::string>{"old"}));
    });
    onQueue([&](VLDCommandCenter& c) {
        // The end of the capture releases the waiting replacements in the order they came, so
        // "first" is installed and then gives way to "second". The waiting list is emptied, and a
        // second report of completion runs nothing.
        c._speechCaptureCompleted();
        EXPECT_EQ(completions, (std::vector<std::string>{"old", "first", "second"}));
        EXPECT_EQ(c._speechDelegate(), second);
        c._speechCaptureCompleted();  // runs once
        EXPECT_EQ(completions.size(), 3u);
    });
    EXPECT_EQ(VLDSharedSpeechManager(false)->endSessionCount(), 2u);  // no client: each completion ends it
    // The first replacement held the place for a moment without a recording or a dictation, so
    // losing it is not reported to it as a failure.
    EXPECT_TRUE(first->events.empty());
}

// Here the capture was cancelled before the replacement arrives. The old client stays installed
// until the capture has completed and hears of no failure, in contrast to a replacement that
// itself interrupts a recording.
TEST_F(CommandCenterTest, ReplacingTheSpeechDelegateWhileCaptureIsCancellingWaitsWithoutFailingTheOld) {
    auto old = std::make_shared<RecordingClient>();
    auto next = std::make_shared<RecordingClient>();
    bool done = false;
    onQueue([&](VLDCommandCenter& c) {
        c._replaceSpeechDelegateWhenReadySuppressAlertWithCompletion(old, false, nullptr);
        c._speechManager()->startSpeechCaptureForRequestWithOptions("SESSION-9");
    });
    drain();
    onQueue([&](VLDCommandCenter& c) {
        // Cancelling directly at the speech manager leaves the centre's delegate in place, which
        // sets up a capture that is ending while its client is still registered.
        c._speechManager()->cancelSpeechCaptureSuppressingAlert(false);
    });
    drain();
    ASSERT_EQ(VLDSharedSpeechManager(false)->speechState(), VLDSpeechStateCanceling);
    onQueue([&](VLDCommandCenter& c) {
        c._replaceSpeechDelegateWhenReadySuppressAlertWithCompletion(next, false, [&] { done = true; });
        EXPECT_TRUE(logged("Interrupting current canceling or stopping speech delegate"));
        EXPECT_FALSE(logged("Interrupting current recording speech delegate"));
        EXPECT_TRUE(old->events.empty()) << "not failed: its capture is already ending";
        EXPECT_EQ(c._speechDelegate(), old);
        EXPECT_FALSE(done);
        c._speechCaptureCompleted();
        EXPECT_TRUE(done);
        EXPECT_EQ(c._speechDelegate(), next);
    });
}

// With no capture to wait for, the replacement is immediate. The old client is failed because the
// stored start command is a dictation; the speech state is then cleared, so the next replacement
// finds no dictation and fails nobody.
TEST_F(CommandCenterTest, AnImmediateReplacementFailsADictationsRecognitionAndMayCancelTheRequest) {
    auto dictating = std::make_shared<RecordingClient>();
    auto next = std::make_shared<RecordingClient>();
    onQueue([&](VLDCommandCenter& c) {
        c._replaceSpeechDelegateWhenReadySuppressAlertWithCompletion(dictating, false, nullptr);
        c._setStartSpeechCommand(VCOSStartSpeechDictation::create());
        c._setStartingPronunciationRequest(true);
        c._setCurrentRequest(request("KEEP"));
        // The longer form takes a flag that decides about the current request; with false, "KEEP"
        // survives the change of client. The "-" in the recorded failure shows that no capture
        // session was known.
        c._replaceSpeechDelegateWhenReadyCancelRequestIfDelegatesMatchSuppressAlertWithCompletion(next, false, false, nullptr);
        EXPECT_EQ(dictating->events, (std::vector<std::string>{"recognition failed 209 -"}));
        EXPECT_TRUE(logged("Clearing speech delegate state"));
        EXPECT_EQ(c._speechDelegate(), next);
        EXPECT_FALSE(c._startSpeechCommand());
        EXPECT_FALSE(c._startingPronunciationRequest());
        EXPECT_EQ(c._currentRequest()->aceId(), "KEEP");

        bool done = false;
        // The shorter form does not spare the current request, so after this call none is left.
        // The completion runs before the call returns, as the flag is checked on the next line.
        c._replaceSpeechDelegateWhenReadySuppressAlertWithCompletion(dictating, false, [&] { done = true; });
        EXPECT_TRUE(done);
        EXPECT_TRUE(next->events.empty());  // not a dictation any more
        EXPECT_FALSE(c._currentRequest());
    });
}

// ---- idle shutdown -------------------------------------------------------------------------------------

TEST_F(CommandCenterTest, AnIdleSessionIsCancelledAfterTheDelayOfTheDevice) {
    // Both rounds use the same centre, which shows that the device class is read when a shutdown
    // is requested. A new command at the top of the round starts the connection that the previous
    // shutdown cancelled.
    for (bool wrist : {false, true}) {
        SCOPED_TRACE(wrist ? "wrist device" : "phone");
        wristDevice(wrist);
        logs().clear();
        onQueue([](VLDCommandCenter& c) {
            c._session()->sendCommand(request("REQ"), false);
            c._shutdownSessionWhenIdle();
        });
        EXPECT_TRUE(logged("Delaying shutdown block"));
        const auto delay = wrist ? 60s : 16s;
        // For the phone the four steps are 7, 1, 7 and 1 seconds, adding up to 16; for the wrist
        // device they are 29, 1, 29 and 1, adding up to 60.
        advance(delay / 2 - 1s);
        EXPECT_FALSE(logged("Fetching next offline metrics..."));
        advance(1s);
        EXPECT_TRUE(logged("Fetching next offline metrics..."));
        EXPECT_TRUE(logged("No offline metrics fetched."));
        advance(delay / 2 - 1s);
        onQueue([](VLDCommandCenter& c) { EXPECT_EQ(c._session()->state(), VLDSession::State::connectionStarted); });
        advance(1s);
        EXPECT_TRUE(logged("Shutting down session now"));
        onQueue([](VLDCommandCenter& c) {
            ASSERT_TRUE(c._hasSession());  // cancelled, not dropped
            EXPECT_EQ(c._session()->state(), VLDSession::State::initial);
            EXPECT_EQ(c._pendingShutdownStepCount(), 0u);
        });
    }
}

// Tries four kinds of user of the session one after the other. With one present, a shutdown
// request must be refused before a timer is set, which the missing delay message and the step
// count of 0 both show.
TEST_F(CommandCenterTest, AnyoneWhoNeedsTheSessionKeepsItFromShuttingDown) {
    struct Case {
        const char* what;
        std::function<void(VLDCommandCenter&)> activate;
    };
    // The parameters are generic lambdas stored in a std::function, so a new kind of user needs
    // one row here and a matching line in the clean-up at the end of the loop.
    const Case cases[] = {
        {"a current client", [](auto& c) { c._setCurrentClient(std::make_shared<RecordingClient>()); }},
        {"a request delegate", [](auto& c) { c._replaceRequestDelegate(std::make_shared<RecordingClient>()); }},
        {"a speech delegate",
         [](auto& c) { c._replaceSpeechDelegateWhenReadySuppressAlertWithCompletion(std::make_shared<RecordingClient>(), false, nullptr); }},
        {"a speech-file delegate", [](auto& c) { c._setSpeechFileDelegate(std::make_shared<RecordingClient>()); }},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        logs().clear();
        onQueue([&](VLDCommandCenter& c) {
            k.activate(c);
            EXPECT_TRUE(c._hasActiveClientOrSyncing());
            c._shutdownSessionWhenIdle();
            EXPECT_TRUE(logged("Still active. Ignoring session shutdown request"));
            EXPECT_FALSE(logged("Delaying shutdown block"));
            EXPECT_EQ(c._pendingShutdownStepCount(), 0u);
            // The loop keeps the same centre, so the four places are emptied whichever one was
            // used. A client left behind would make the next round pass for the wrong reason.
            c._setCurrentClient(nullptr);
            c._replaceRequestDelegate(nullptr);
            c._replaceSpeechDelegateWhenReadySuppressAlertWithCompletion(nullptr, false, nullptr);
            c._setSpeechFileDelegate(nullptr);
            EXPECT_FALSE(c._hasActiveClientOrSyncing());
        });
    }
}

// Follows a call through its whole life. A shutdown chain is already running when the call starts;
// the call makes it give up at 16 seconds, the keep-alive outlasts the call by 60 seconds, and its
// end starts a new chain that cancels the session 16 seconds later.
TEST_F(CommandCenterTest, ACallKeepsTheSessionAndTheDaemonAndItsKeepAliveEndAsksForAShutdown) {
    // The count is compared with this starting value, so transactions held elsewhere in the
    // process do not matter.
    const size_t transactions = launch::transactionCount();
    onQueue([](VLDCommandCenter& c) {
        c._session()->sendCommand(request("REQ"), false);
        c._session()->setHasActiveRequest(true);
        c._shutdownSessionWhenIdle();
    });
    cc().vldCallStateChangedCallInProcess(true);
    // A repeated report of the same state is not a change. If it opened a second keep-alive the
    // count would be two above the start.
    cc().vldCallStateChangedCallInProcess(true);  // no change: no second keep-alive
    drain();
    EXPECT_TRUE(logged("Got call state changed; call is in process: 1"));
    EXPECT_EQ(launch::transactionCount(), transactions + 1);
    onQueue([](VLDCommandCenter& c) {
        EXPECT_FALSE(c._session()->hasActiveRequest());
        EXPECT_TRUE(c._callTransactionUUID());
    });
    advance(16s);
    EXPECT_TRUE(logged("Still active. Ignoring session shutdown request"));
    EXPECT_FALSE(logged("Shutting down session now"));

    cc().vldCallStateChangedCallInProcess(false);
    advance(59s);
    EXPECT_EQ(launch::transactionCount(), transactions + 1);
    // The call is over but its keep-alive is not. No shutdown chain is pending in this stretch, so
    // the connection stays up even though the call no longer keeps it.
    onQueue([](VLDCommandCenter& c) {
        EXPECT_FALSE(c._isInCall());
        EXPECT_EQ(c._session()->state(), VLDSession::State::connectionStarted);
    });
    advance(1s);  // the keep-alive ends and asks for a shutdown of its own
    EXPECT_EQ(launch::transactionCount(), transactions);
    onQueue([](VLDCommandCenter& c) {
        EXPECT_FALSE(c._callTransactionUUID());
        EXPECT_EQ(c._pendingShutdownStepCount(), 1u);
    });
    advance(16s);
    EXPECT_TRUE(logged("Shutting down session now"));
    onQueue([](VLDCommandCenter& c) { EXPECT_EQ(c._session()->state(), VLDSession::State::initial); });
}

// The keep-alive has an upper limit of 300 seconds for a call whose end is not reported: it is
// still open at 299 and closed at 300. The late end of the call must not close it again, or the
// count would fall below its starting value.
TEST_F(CommandCenterTest, AKeepAliveWhoseCallNeverEndsIsClosedAfterFiveMinutes) {
    const size_t transactions = launch::transactionCount();
    cc().vldCallStateChangedCallInProcess(true);
    drain();
    advance(299s);
    EXPECT_EQ(launch::transactionCount(), transactions + 1);
    advance(1s);
    EXPECT_EQ(launch::transactionCount(), transactions);
    // A keep-alive closes once per opening: the end of the call later changes nothing.
    cc().vldCallStateChangedCallInProcess(false);
    advance(60s);
    EXPECT_EQ(launch::transactionCount(), transactions);
}

// The last observed value starts out unknown, so the first reading after creation counts as a
// change and is announced. Later readings post just when the value differs: a changed restriction
// on voice dialing leaves the count at 2.
TEST_F(CommandCenterTest, AChangedActivityContinuationPermissionIsAnnouncedOnce) {
    int posts = 0;
    auto token = notify::NotificationCenter::defaultCenter().addObserver(
        VLDSharedDataDidChangeNotification, nullptr, [&](const notify::Notification&) { ++posts; });
    cc();
    drain();
    EXPECT_TRUE(logged("Activity continuation allowed flag changed (from (null) to YES); posting shared data did change notification"));
    EXPECT_EQ(posts, 1);
    EXPECT_EQ(af::_RIVevodazuvudLastObservedValueOfActivityContinuationIsAllowedFlag(), true);

    ASSERT_TRUE(prefs::mdm::setEffectiveBoolValue(prefs::mdm::kAllowActivityContinuation, prefs::mdm::kBoolNo));
    drain();
    EXPECT_TRUE(logged("(from YES to NO)"));
    EXPECT_EQ(posts, 2);
    ASSERT_TRUE(prefs::mdm::setEffectiveBoolValue(prefs::mdm::kAllowVoiceDialing, prefs::mdm::kBoolNo));
    drain();
    EXPECT_EQ(posts, 2);
    // The observer holds a reference to a local counter, so it has to be removed before the test
    // returns.
    notify::NotificationCenter::defaultCenter().removeObserver(token);
}

// The two arguments are given opposite values, so swapping them on the way to the queue would be
// noticed.
TEST_F(CommandCenterTest, TheSettingsServicesSyncVerificationFlagsReachTheQueue) {
    cc().setSyncVerificationNeededAndFullReportNeededShouldPostNotification(true, false);
    drain();
    onQueue([](VLDCommandCenter& c) {
        EXPECT_TRUE(c._needVerificationFullReport());
        EXPECT_FALSE(c._shouldPostSyncVerifyFinishedNotification());
    });
}

// Timeline in seconds: the shutdown is requested at 0 and events are flushed at 6, handed over at
// 10, and count as being processed until 18. The first chain's check at 16 falls into that span
// and gives up; the end of processing starts a new chain, which cancels the session at 34.
TEST_F(CommandCenterTest, FlushedEventsKeepTheSessionAndAskForAShutdownOnceHandled) {
    onQueue([](VLDCommandCenter& c) {
        c._session()->sendCommand(request("REQ"), false);
        c._shutdownSessionWhenIdle();
    });
    advance(6s);
    af::AFAnalytics::sharedAnalytics().logEventWithType(61, 10, 0, std::nullopt);
    VLDAnalyticsService::sharedService()->flushStagedEvents();
    advance(4s);  // handed over 4 s after the flush request
    onQueue([](VLDCommandCenter& c) { EXPECT_TRUE(c._isProcessingFlushedEvents()); });
    advance(6s);  // the first chain's check: still processing
    EXPECT_TRUE(logged("Still active. Ignoring session shutdown request"));
    EXPECT_FALSE(logged("Shutting down session now"));
    advance(2s);  // processed: a new chain starts
    onQueue([](VLDCommandCenter& c) {
        EXPECT_FALSE(c._isProcessingFlushedEvents());
        EXPECT_EQ(c._pendingShutdownStepCount(), 1u);
    });
    advance(16s);
    EXPECT_TRUE(logged("Shutting down session now"));
    onQueue([](VLDCommandCenter& c) { EXPECT_EQ(c._session()->state(), VLDSession::State::initial); });
}

// Pins down where the processing delay begins. The hand-over comes 4 seconds after the flush
// request, and processing ends 8 seconds after the hand-over, at 12, so it is still running at 11.
// Counting from the flush request instead would end it at 8.
TEST_F(CommandCenterTest, TheFlushedEventsDelayCountsFromTheHandOverOfTheirMetrics) {
    cc();  // the handler of flushed events
    drain();
    af::AFAnalytics::sharedAnalytics().logEventWithType(64, 100, 0, plist::Value::dictionary({{"aceId", "REQ"}}));
    VLDAnalyticsService::sharedService()->flushStagedEvents();
    advance(3s);
    EXPECT_FALSE(logged("event groups created")) << "the hand-over waits 4 s after the flush request";
    advance(1s);
    EXPECT_TRUE(logged("Sending live metrics..."));
    onQueue([](VLDCommandCenter& c) { EXPECT_TRUE(c._isProcessingFlushedEvents()) << "the metrics were just handed on"; });
    advance(7s);
    onQueue([](VLDCommandCenter& c) { EXPECT_TRUE(c._isProcessingFlushedEvents()); });
    advance(1s);
    onQueue([](VLDCommandCenter& c) { EXPECT_FALSE(c._isProcessingFlushedEvents()); });
}

TEST_F(CommandCenterTest, FlushedEventsOfARequestGoOutAsLiveMetricsAndAreKeptWhenNotSent) {
    auto metricsSent = [&] {
        std::vector<std::shared_ptr<VCOMetrics>> out;
        onQueue([&](VLDCommandCenter& c) {
            if (!c._hasSession()) return;
            for (const auto& command : c._session()->pendingCommands())
                if (auto m = VCOCast<VCOMetrics>(command)) out.push_back(m);
        });
        return out;
    };
    // Reads the first stored record. The answer arrives through a block that writes into a local,
    // so the drain has to come before the return: it both delivers the answer and ensures the
    // block does not outlive the variable.
    auto stored = [&] {
        std::optional<plist::Value> first;
        onQueue([&](VLDCommandCenter& c) {
            c._offlineVCOMetricsManager()->fetchFirstOfflineMetricsPlistUsingBlock(
                [&](std::optional<plist::Value> v, std::optional<std::string>) { first = std::move(v); });
        });
        drain();
        return first;
    };
    cc();  // the handler of flushed events
    auto& analytics = af::AFAnalytics::sharedAnalytics();
    analytics.logEventWithType(64, 100, 0, plist::Value::dictionary({{"aceId", "REQ"}}));
    analytics.logEventWithType(30, 50, 5, std::nullopt);  // a category with no step of a request
    // Moves the staged events to the centre. Two events give two groups, but just the one that
    // belongs to a request becomes a metrics command; its time of 100 appears as the
    // "StartRequestSent" timing.
    VLDAnalyticsService::sharedService()->flushStagedEvents();
    advance(4s);
    EXPECT_TRUE(logged("2 event groups created from 2 events"));
    EXPECT_TRUE(logged("Sending live metrics..."));
    auto sent = metricsSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]->category(), "Default");
    ASSERT_TRUE(sent[0]->timings());
    EXPECT_EQ(sent[0]->timings()->getUInt("StartRequestSent"), 100u);
    EXPECT_FALSE(stored());

    // The quiet server sends nothing, so the test reports the outcome of the send itself. A
    // command that was not sent is written to disk, and the store, empty a moment ago, then holds
    // a record that reads back with the same category.
    sent[0]->afDispatchSendCompletionsWithResult(kVCOSendCompletionNotSent, std::nullopt);
    drain();
    EXPECT_TRUE(logged("Failed to send live metrics (result = 2, error = (null))."));
    auto kept = stored();
    ASSERT_TRUE(kept);
    auto restored = VCOMetrics::initWithDictionary(*kept);
    ASSERT_TRUE(restored);
    EXPECT_EQ((*restored)->category(), "Default");
}

// A predicted call is enough to keep metrics off the connection; the call need not have begun. The
// record goes straight to the store, and the event's time of 10 can be read back as
// "StartSpeechSent".
TEST_F(CommandCenterTest, FlushedEventsDuringALikelyCallAreStoredNotSent) {
    onQueue([](VLDCommandCenter& c) { c._setCallIsLikely(true); });
    af::AFAnalytics::sharedAnalytics().logEventWithType(61, 10, 0, std::nullopt);
    VLDAnalyticsService::sharedService()->flushStagedEvents();
    advance(4s);
    EXPECT_TRUE(logged("event groups created"));
    EXPECT_FALSE(logged("Sending live metrics..."));
    std::optional<plist::Value> first;
    onQueue([&](VLDCommandCenter& c) {
        // Asked first so that looking for metrics does not create a session; having no session is
        // a valid way of having sent nothing.
        if (c._hasSession()) {
            for (const auto& command : c._session()->pendingCommands()) {
                EXPECT_FALSE(VCOCast<VCOMetrics>(command));
            }
        }
        c._offlineVCOMetricsManager()->fetchFirstOfflineMetricsPlistUsingBlock(
            [&](std::optional<plist::Value> v, std::optional<std::string>) { first = std::move(v); });
    });
    drain();
    ASSERT_TRUE(first);
    auto restored = VCOMetrics::initWithDictionary(*first);
    ASSERT_TRUE(restored);
    EXPECT_EQ((*restored)->timings()->getUInt("StartSpeechSent"), 10u);
}

// Steps through the three outcomes of sending a stored record. Sent deletes it and moves on to the
// next, not sent keeps it and stops, and failed for good deletes it and still moves on.
TEST_F(CommandCenterTest, StoredMetricsGoOutOneByOneWhileIdleAndStayWhenTheyFail) {
    auto stored = [](const char* category) {
        auto m = VCOMetrics::create();
        m->setCategory(category);
        return m->dictionary();
    };
    auto metricsSent = [&] {
        std::vector<std::shared_ptr<VCOMetrics>> out;
        onQueue([&](VLDCommandCenter& c) {
            for (const auto& command : c._session()->pendingCommands())
                if (auto m = VCOCast<VCOMetrics>(command)) out.push_back(m);
        });
        return out;
    };
    onQueue([&](VLDCommandCenter& c) {
        c._offlineVCOMetricsManager()->saveOfflineMetricsPlist(stored("First"));
        c._offlineVCOMetricsManager()->saveOfflineMetricsPlist(stored("Second"));
        c._shutdownSessionWhenIdle();
    });
    // Eight seconds is half the phone's shutdown delay, the point at which an idle centre turns to
    // its stored metrics.
    advance(8s);
    EXPECT_TRUE(logged("Sending offline metrics..."));
    auto sent = metricsSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]->category(), "First");

    // Written to the server: the next one follows.
    sent[0]->afDispatchSendCompletionsWithResult(kVCOSendCompletionSent, std::nullopt);
    drain();
    EXPECT_TRUE(logged("Sent offline metrics, now deleting it and sending the next one."));
    sent = metricsSent();
    // The session goes on listing commands whose outcome has been reported, so the sizes in this
    // test are running totals: 1, then 2, then 3 when "Second" is tried again, and 4 with "Third".
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1]->category(), "Second");

    // Not sent: it stays for the next idle time, and nothing more goes now.
    sent[1]->afDispatchSendCompletionsWithResult(kVCOSendCompletionNotSent, std::nullopt);
    drain();
    EXPECT_TRUE(logged("Failed to send offline metrics (result = 2, error = (null))."));
    // The total stays at 2, which shows that a failed attempt ends the run instead of trying the
    // same record again at once. The next attempt has to be asked for.
    EXPECT_EQ(metricsSent().size(), 2u);
    onQueue([&](VLDCommandCenter& c) {
        c._processNextOfflineMetricsWhenIdle();
        EXPECT_TRUE(logged("Fetching next offline metrics..."));
    });
    drain();
    sent = metricsSent();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[2]->category(), "Second");

    // One that can never be sent does not hold back the ones behind it.
    onQueue([&](VLDCommandCenter& c) { c._offlineVCOMetricsManager()->saveOfflineMetricsPlist(stored("Third")); });
    drain();
    sent[2]->afDispatchSendCompletionsWithResult(kVCOSendCompletionFailed, std::nullopt);
    drain();
    EXPECT_TRUE(logged("Dropping offline metrics that cannot be sent."));
    sent = metricsSent();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[3]->category(), "Third");
}

// One idle period works through the whole store. Among three metrics records sits one of another
// command class; it is dropped with a log line and must not break the run, so the categories sent
// are First, Second, Third.
TEST_F(CommandCenterTest, OneIdleShutdownSendsEveryStoredMetricsInTurnAndDropsWhatIsNoMetricsCommand) {
    auto stored = [](const char* category) {
        auto m = VCOMetrics::create();
        m->setCategory(category);
        return m->dictionary();
    };
    onQueue([&](VLDCommandCenter& c) {
        auto manager = c._offlineVCOMetricsManager();
        manager->saveOfflineMetricsPlist(stored("First"));
        manager->saveOfflineMetricsPlist(request("NOT-METRICS")->dictionary());
        manager->saveOfflineMetricsPlist(stored("Second"));
        manager->saveOfflineMetricsPlist(stored("Third"));
        c._shutdownSessionWhenIdle();
    });
    advance(8s);
    // The server takes each as it is written.
    std::vector<std::string> categories;
    // Allows one round more than the three records expected, so a fourth command sent by mistake
    // would show up in the list instead of going unseen.
    for (size_t answered = 0; answered < 4; ++answered) {
        std::shared_ptr<VCOMetrics> next;
        onQueue([&](VLDCommandCenter& c) {
            // Finds the first metrics command not yet answered. The counter moves for metrics
            // commands alone, so with two categories already noted the first two are passed over
            // and the third is taken.
            size_t seen = 0;
            for (const auto& command : c._session()->pendingCommands())
                if (auto m = VCOCast<VCOMetrics>(command); m && seen++ == categories.size()) next = m;
        });
        if (!next) break;
        categories.push_back(next->category().value_or("-"));
        next->afDispatchSendCompletionsWithResult(kVCOSendCompletionSent, std::nullopt);
        drain();
    }
    EXPECT_EQ(categories, (std::vector<std::string>{"First", "Second", "Third"}));
    EXPECT_TRUE(logged("Dropping stored metrics that do not read"));
    // Three successes for four stored records: the dropped one is not counted as sent.
    EXPECT_EQ(loggedCount("Sent offline metrics, now deleting it and sending the next one."), 3u);
    EXPECT_TRUE(logged("No offline metrics fetched."));
    std::optional<plist::Value> left;
    onQueue([&](VLDCommandCenter& c) {
        c._offlineVCOMetricsManager()->fetchFirstOfflineMetricsPlistUsingBlock(
            [&](std::optional<plist::Value> v, std::optional<std::string>) { left = std::move(v); });
    });
    drain();
    EXPECT_FALSE(left);
}

// The counterpart of the case in which a live record is kept. A record reported as sent leaves
// nothing in the store, so it cannot be sent a second time from there.
TEST_F(CommandCenterTest, LiveMetricsWrittenToTheServerAreNotStored) {
    auto metrics = VCOMetrics::create();
    metrics->setCategory("Live");
    onQueue([&](VLDCommandCenter& c) { c._reallyCommitOrSaveMetrics(metrics); });
    drain();
    // The test holds the same object the session was given, so it can report the outcome on it
    // directly without searching the held commands.
    metrics->afDispatchSendCompletionsWithResult(kVCOSendCompletionSent, std::nullopt);
    drain();
    EXPECT_TRUE(logged("Sent live metrics."));
    std::optional<plist::Value> left;
    onQueue([&](VLDCommandCenter& c) {
        c._offlineVCOMetricsManager()->fetchFirstOfflineMetricsPlistUsingBlock(
            [&](std::optional<plist::Value> v, std::optional<std::string>) { left = std::move(v); });
    });
    drain();
    EXPECT_FALSE(left);
}

// During a call both directions are closed: new metrics are stored instead of sent, and stored
// ones are not picked up. The refusal happens before the store is asked, so the record is still
// there to be read back.
TEST_F(CommandCenterTest, MetricsDuringACallGoToDiskAndWaitForTheCallToEnd) {
    cc().vldCallStateChangedCallInProcess(true);
    drain();
    auto metrics = VCOMetrics::create();
    metrics->setCategory("DuringCall");
    onQueue([&](VLDCommandCenter& c) {
        c._reallyCommitOrSaveMetrics(metrics);
        EXPECT_FALSE(c._canProcessOfflineMetrics());
        c._processNextOfflineMetricsWhenIdle();
    });
    drain();
    EXPECT_FALSE(logged("Sending live metrics..."));
    EXPECT_TRUE(logged("Attempted to process offline metrics when busy."));
    std::optional<plist::Value> kept;
    onQueue([&](VLDCommandCenter& c) {
        if (c._hasSession()) {
            for (const auto& command : c._session()->pendingCommands()) {
                EXPECT_FALSE(VCOCast<VCOMetrics>(command));
            }
        }
        c._offlineVCOMetricsManager()->fetchFirstOfflineMetricsPlistUsingBlock(
            [&](std::optional<plist::Value> v, std::optional<std::string>) { kept = std::move(v); });
    });
    drain();
    ASSERT_TRUE(kept);
    auto restored = VCOMetrics::initWithDictionary(*kept);
    ASSERT_TRUE(restored);
    EXPECT_EQ((*restored)->category(), "DuringCall");
    // Ends the call and lets the 60 seconds of its keep-alive pass, so the keep-alive does not
    // stay open beyond this test.
    cc().vldCallStateChangedCallInProcess(false);
    advance(60s);
}

// The prediction has to survive the beginning of the call and be dropped at its end. The middle
// check guards against clearing it on either change of the call state.
TEST_F(CommandCenterTest, TheEndOfACallClearsCallIsLikely) {
    onQueue([](VLDCommandCenter& c) { c._setCallIsLikely(true); });
    cc().vldCallStateChangedCallInProcess(true);
    drain();
    onQueue([](VLDCommandCenter& c) { EXPECT_TRUE(c._callIsLikely()) << "a call beginning leaves it"; });
    cc().vldCallStateChangedCallInProcess(false);
    drain();
    onQueue([](VLDCommandCenter& c) { EXPECT_FALSE(c._callIsLikely()); });
    advance(60s);
}

// Stored metrics yield to a running request at two points: before the store is read, and again
// when the record has been read and is about to go out. The second check is needed because a
// request can begin while the read is under way.
TEST_F(CommandCenterTest, StoredMetricsWaitWhileARequestRuns) {
    onQueue([&](VLDCommandCenter& c) {
        c._offlineVCOMetricsManager()->saveOfflineMetricsPlist(VCOMetrics::create()->dictionary());
        c._setCurrentRequest(request("REQ"));
        c._processNextOfflineMetricsWhenIdle();
    });
    drain();
    EXPECT_TRUE(logged("Attempted to process offline metrics when busy."));
    EXPECT_FALSE(logged("Fetching next offline metrics..."));

    // Busy again by the time the stored command is read: it is not sent and the attempt ends.
    onQueue([&](VLDCommandCenter& c) {
        c._setCurrentRequest(nullptr);
        c._processNextOfflineMetricsWhenIdle();
        // The first call has started a read that has not been answered yet, so the second is
        // turned away. One record at a time keeps the same one from being sent twice.
        c._processNextOfflineMetricsWhenIdle();
        EXPECT_TRUE(logged("Attempted to process offline metrics when another offline metrics is being processed."));
        // Still inside the block, so the centre is busy again before the answer of the store can
        // be handled.
        c._setCurrentRequest(request("NEXT"));
    });
    drain();
    EXPECT_TRUE(logged("Attempted to send offline metrics when busy."));
    EXPECT_TRUE(logged("Failed to send offline metrics (result = 2"));
    onQueue([&](VLDCommandCenter& c) {
        // Holds when there is no session at all as well as when the session has nothing waiting.
        EXPECT_FALSE(c._hasSession() && !c._session()->pendingCommands().empty());
        c._setCurrentRequest(nullptr);
        c._processNextOfflineMetricsWhenIdle();  // the flag was cleared: a new attempt starts
    });
    drain();
    EXPECT_TRUE(logged("Sending offline metrics..."));
}

// Requests are not merged: two calls leave two pending steps, and both reach their end 16 seconds
// later. The second cancel meets a session that is already cancelled, so shutting down has to
// tolerate being repeated.
TEST_F(CommandCenterTest, EveryShutdownRequestRunsItsOwnChain) {
    onQueue([](VLDCommandCenter& c) {
        c._shutdownSessionWhenIdle();
        c._shutdownSessionWhenIdle();
        EXPECT_EQ(c._pendingShutdownStepCount(), 2u);
    });
    advance(16s);
    EXPECT_EQ(loggedCount("Shutting down session now"), 2u);
    onQueue([](VLDCommandCenter& c) { EXPECT_EQ(c._pendingShutdownStepCount(), 0u); });
}

}  // namespace

// ---- request metrics --------------------------------------------------------------------------------

class CommandCenterMetricsTest : public CommandCenterTest {
protected:
    // Lists the metrics commands the session holds, in order. The list grows over a test, and
    // having no session gives an empty list without creating one.
    std::vector<std::shared_ptr<VCOMetrics>> metricsSent() {
        std::vector<std::shared_ptr<VCOMetrics>> out;
        onQueue([&](VLDCommandCenter& c) {
            if (!c._hasSession()) return;
            for (const auto& command : c._session()->pendingCommands())
                if (auto m = VCOCast<VCOMetrics>(command)) out.push_back(m);
        });
        return out;
    }
    // Takes the staged events and returns their types in order. Taking removes them, so the next
    // call reports just what was added since, and a call whose result is dropped serves to discard
    // what came before.
    std::vector<int64_t> eventTypes() {
        std::vector<int64_t> out;
        for (const auto& e : af::AFAnalytics::sharedAnalytics().takeStagedEvents()) {
            out.push_back(e.type);
            contexts.push_back(e.context);
        }
        return out;
    }
    // Contexts of the events taken by eventTypes, in the same order. It is not emptied between
    // calls: if the first call took two events, those of the second start at index 2.
    std::vector<std::optional<plist::Value>> contexts;
};

// A failure closes the record of one request while the next begins at once. The statistics are
// copied into a record and reset inside the call, but the record is committed later, so it must
// keep "REQ-FAILED" although the live statistics already say "REQ-NEXT".
TEST_F(CommandCenterMetricsTest, AFailureFollowedAtOnceByANewRequestSendsTheFailedRecordAndStartsClean) {
    cc();
    // Creating the centre may stage events of its own; they are thrown away so that the exact list
    // checked later holds just those of the failure.
    af::AFAnalytics::sharedAnalytics().takeStagedEvents();
    onQueue([](VLDCommandCenter& c) {
        auto& s = *c._requestStatistics();
        s.setRequestId("REQ-FAILED");
        s.markBaselineTime();
        s.setRecordingWillStartTime(4.0);
        c._recordRequestMetric("ClientShown", 12.5);
        Error failure("SampleDomain", 42, "The server went away.");
        // A second error is nested in the first, so the test can check that the event's context
        // carries the cause as well as the outer error.
        failure.setUnderlying(Error(Error::kPosixDomain, 54, "Connection reset by peer"));
        c._recordFailureMetricsForError(failure);
        // The next request begins before the connection metrics arrive.
        EXPECT_FALSE(s.isFailure());
        EXPECT_FALSE(s.failureError());
        EXPECT_FALSE(s.requestId());
        EXPECT_FALSE(s.recordingWillStartTime());
        s.setRequestId("REQ-NEXT");
        // Committed only after the hop back.
        for (const auto& command : c._session()->pendingCommands()) EXPECT_FALSE(VCOCast<VCOMetrics>(command));
    });
    EXPECT_TRUE(logged("_recordFailureMetricsForError"));
    EXPECT_TRUE(logged("(requestMetric = ClientShown, timestamp = 12.500000)"));
    drain();
    auto sent = metricsSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]->originalCommandId(), "REQ-FAILED");
    ASSERT_TRUE(sent[0]->timings());
    EXPECT_EQ(sent[0]->timings()->getDouble("ClientShown"), 12.5);
    // The failure, as the statistics were told of it before the record was taken.
    EXPECT_EQ(sent[0]->timings()->getInt("IsFailure"), 1);
    EXPECT_EQ(sent[0]->timings()->getInt("FailureDomain.SampleDomain"), 42);
    const auto stamp = sent[0]->timings()->getDouble("ClientTimestamp");
    ASSERT_TRUE(stamp);
    EXPECT_EQ(*stamp, kestros::time::wallSeconds()) << "the wall clock when the record was taken";
    // The failure and the two connection events, empty without a connection (whose metrics are
    // answered at once).
    EXPECT_EQ(eventTypes(), (std::vector<int64_t>{102, 47, 48, 2}));
    ASSERT_TRUE(contexts[0]);
    EXPECT_EQ(contexts[0]->getString("domain"), "SampleDomain");
    EXPECT_EQ(contexts[0]->getInt("code"), 42);
    // The whole error, as the platform describes one, not only where it came from.
    EXPECT_EQ(contexts[0]->getString("description"), "The server went away.");
    const auto underlying = contexts[0]->getDictionary("underlyingError");
    ASSERT_TRUE(underlying);
    EXPECT_EQ(underlying->getInt("code"), 54);
    EXPECT_EQ(underlying->getString("description"), "Connection reset by peer");
    // An empty dictionary is expected here and not a missing context: the two events are logged
    // even when there was no connection to describe.
    EXPECT_EQ(contexts[1], plist::Value(plist::Dictionary()));
    EXPECT_EQ(contexts[2], plist::Value(plist::Dictionary()));
    onQueue([](VLDCommandCenter& c) { EXPECT_EQ(c._requestStatistics()->requestId(), "REQ-NEXT"); });
}

// The same failure as before, but with a connection under way whose metrics are delivered from
// another queue. The record has to wait for them and still belong to the failed request, although
// the statistics have moved on to the next one by then.
TEST_F(CommandCenterMetricsTest, ConnectionMetricsArrivingLaterGoIntoTheFailedRequestsRecordAndTheirTwoEvents) {
    // The paired device's side of the connection, as a proxied one reports it.
    auto remote = std::make_shared<VLDConnectionMetrics>();
    remote->setMeanPing(0.25);
    remote->setPingCount(3);
    remote->setConnectionMethod("Peer");
    // Set before the request below starts the connection, so that the figures are in place when
    // the connection is asked for its metrics.
    quietServer.remoteMetrics = remote;
    cc();
    onQueue([](VLDCommandCenter& c) { c._sendRequestToServer(request("REQ-FAILED")); });
    drain();  // the connection is under way, so its metrics come from its own queue
    af::AFAnalytics::sharedAnalytics().takeStagedEvents();
    onQueue([](VLDCommandCenter& c) {
        auto& s = *c._requestStatistics();
        s.setRequestId("REQ-FAILED");
        s.markBaselineTime();
        c._recordFailureMetricsForError(Error("SampleDomain", 42));
        s.setRequestId("REQ-NEXT");
    });
    // Nothing of the connection yet: the failure is told and the record waits for its metrics.
    EXPECT_EQ(eventTypes(), (std::vector<int64_t>{102, 2}));
    EXPECT_TRUE(metricsSent().empty());
    drain();
    EXPECT_EQ(eventTypes(), (std::vector<int64_t>{47, 48}));
    // Two contexts from the first call and two from the second, so indices 2 and 3 belong to the
    // connection's events.
    ASSERT_EQ(contexts.size(), 4u);
    ASSERT_TRUE(contexts[2]);
    EXPECT_EQ(contexts[2]->getInt("attemptCount"), 1);
    EXPECT_EQ(contexts[2]->getInt("metricsCount"), 1);
    EXPECT_EQ(contexts[3], VLDConnectionMetricsCopyDictionary(remote.get()));
    EXPECT_EQ(contexts[3]->getDouble("meanPing"), 0.25);

    auto sent = metricsSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]->originalCommandId(), "REQ-FAILED");
    const auto timings = sent[0]->timings();
    ASSERT_TRUE(timings);
    EXPECT_EQ(timings->getInt("IsFailure"), 1);
    // Both sides of the connection, the paired device's under its suffix.
    EXPECT_EQ(timings->getInt("ConnectionAttemptCount"), 1);
    EXPECT_EQ(timings->getDouble("ConnectionMeanPing.r"), 0.25);
    EXPECT_EQ(timings->getInt("ConnectionPingCount.r"), 3);
    // The connection method is encoded in the key with the value 1, unlike the numeric figures,
    // which stand under a fixed key.
    EXPECT_EQ(timings->getInt("ConnectionMethod.Peer"), 1);
    onQueue([](VLDCommandCenter& c) {
        EXPECT_EQ(c._requestStatistics()->requestId(), "REQ-NEXT");
        EXPECT_FALSE(c._requestStatistics()->isFailure());
    });
}

// Timings of a successful request are measured from a baseline, so without one no record is made,
// the statistics are left as they were and no event is logged. A cancellation goes out all the
// same, and since nothing was reset it still carries "REQ-SUCCESS".
TEST_F(CommandCenterMetricsTest, ACancellationCommitsWithoutBaselineButASuccessWithoutOneCommitsNothing) {
    cc();
    af::AFAnalytics::sharedAnalytics().takeStagedEvents();
    onQueue([](VLDCommandCenter& c) {
        c._requestStatistics()->setRequestId("REQ-SUCCESS");
        c._recordRequestStatisticsMetrics();
        // Not reset: the record was never taken.
        EXPECT_EQ(c._requestStatistics()->requestId(), "REQ-SUCCESS");
    });
    drain();
    EXPECT_TRUE(logged("No baseline time set for successful request metrics"));
    EXPECT_TRUE(logged("Trying to commit nil request statistics metrics!"));
    EXPECT_TRUE(metricsSent().empty());
    EXPECT_TRUE(eventTypes().empty());

    onQueue([](VLDCommandCenter& c) { c._recordCancellationMetrics(); });
    drain();
    auto sent = metricsSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]->originalCommandId(), "REQ-SUCCESS");
    EXPECT_EQ(eventTypes(), (std::vector<int64_t>{103, 47, 48, 2}));
}

// An app can finish its task after the next request has begun. The completion record must name the
// request that was current when the app was asked, so that identifier has to be captured then and
// not looked up at the end.
TEST_F(CommandCenterMetricsTest, AnAppsTaskCompletionRecordNamesTheRequestRunningWhenTheAppWasAsked) {
    // Keeps the completion instead of calling it, which lets the test decide when the app
    // finishes.
    struct HeldApp : VLDVeloraRequestHandler {
        VLDVeloraResponseCompletion done;
        void handleVeloraRequest(const VLDVeloraRequest&, VLDVeloraDeliveryHandler, VLDVeloraResponseCompletion c) override {
            done = std::move(c);
        }
    };
    auto app = std::make_shared<HeldApp>();
    std::shared_ptr<VLDGenericIntentRequestHandler> handler;
    onQueue([&](VLDCommandCenter& c) {
        // The intent service is found by its type among the registered services, and its handler
        // is cast to the concrete class, because the app used by the handler is replaced through
        // that class.
        for (const auto& service : c._serviceManager()->allServices())
            if (auto intents = std::dynamic_pointer_cast<VLDGenericIntentService>(service))
                handler = std::dynamic_pointer_cast<VLDGenericIntentRequestHandler>(intents->requestHandler());
        c._setCurrentRequest(request("REQ-ASKED"));
    });
    ASSERT_TRUE(handler);
    // Hands out the same held app for whatever launch identifier is asked for. The block captures
    // a local by reference, so it is meant for use within this test alone.
    handler->setAppHandler([&](const std::string&) { return app; });
    auto command = VCOIntentGroupSupportedIntentResponse::create();
    command->setAceId("GI-1");
    command->setStringProperty("launchId", "com.example.trailmix");
    const auto asked = vld_genericIntentTaskRequest(*command);
    ASSERT_TRUE(asked);
    handler->handleVeloraRequest(*asked, VLDVeloraDeliveryHandler(), nullptr);
    // The app was asked before the call returned, while "REQ-ASKED" was still current. This check
    // also guards the call to the stored completion further down.
    ASSERT_TRUE(app->done);
    // The next request starts while the app works.
    onQueue([&](VLDCommandCenter& c) { c._setCurrentRequest(request("REQ-NEXT")); });
    app->done(vld_requestSucceededResponse(), std::nullopt);
    drain();
    std::vector<std::shared_ptr<VCOMetrics>> completions;
    for (const auto& m : metricsSent())
        if (m->category() == "VeloraTaskCompletion") completions.push_back(m);
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_EQ(completions[0]->originalCommandId(), "REQ-ASKED");
}

// Covers the internal entry on the queue and the public ones off it. Comparing pointers shows that
// the very same objects are sent, without a copy or an added field, and the null arguments add a
// log line but no command.
TEST_F(CommandCenterMetricsTest, UIMetricsAndPublicMetricsGoOutUnchangedAndNilIsRefused) {
    auto ui = VCOMetrics::create();
    ui->setCategory("Interaction");
    auto outside = VCOMetrics::create();
    outside->setCategory("FromAClient");
    onQueue([&](VLDCommandCenter& c) {
        c._recordUIMetrics(nullptr);
        c._recordUIMetrics(ui);
    });
    cc().recordVCOMetrics(outside);
    cc().recordUIMetrics(nullptr);
    drain();
    EXPECT_TRUE(logged("Trying to commit nil interaction metrics!"));
    auto sent = metricsSent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], ui);
    EXPECT_EQ(sent[1], outside);
}

// The phone goes first, so the list is still empty when the wrist round begins and a size of 1
// there means one record from that round.
TEST_F(CommandCenterMetricsTest, RequestIndifferentMetricsGoOutOnlyFromTheWristDevice) {
    for (bool wrist : {false, true}) {
        SCOPED_TRACE(wrist);
        wristDevice(wrist);
        onQueue([](VLDCommandCenter& c) { c._recordRequestIndifferentMetrics(); });
        drain();
        auto sent = metricsSent();
        ASSERT_EQ(sent.size(), wrist ? 1u : 0u);
        if (wrist) {
            EXPECT_EQ(sent[0]->category(), "RequestIndifferent");
        }
    }
}

// The type number goes into the record as given and its description beside it. A number outside
// the known range, such as 7 or -1, is still sent, with "unknown" as its description.
TEST_F(CommandCenterMetricsTest, EngagementFeedbackDescribesItsTypeAndUnknownOnesAsUnknown) {
    const std::vector<std::pair<int64_t, std::string>> cases = {
        {0, "Selected"}, {1, "Cleared"}, {2, "Closed"}, {3, "LostFocus"}, {7, "unknown"}, {-1, "unknown"}};
    // The number is captured by an explicit copy because a structured binding could not be
    // captured by a lambda directly before C++20. The query identifier is built from it, which
    // later ties a record to its row.
    for (const auto& [type, description] : cases)
        onQueue([&, type = type](VLDCommandCenter& c) { c._sendEngagementFeedback(type, "VQ-" + std::to_string(type)); });
    drain();
    auto sent = metricsSent();
    ASSERT_EQ(sent.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].second);
        EXPECT_EQ(sent[i]->category(), "FindrelEngagementFeedback");
        EXPECT_EQ(sent[i]->originalCommandId(), "VQ-" + std::to_string(cases[i].first));
        ASSERT_TRUE(sent[i]->eventInformation());
        auto info = sent[i]->eventInformation()->getDictionary("engagementInfo");
        ASSERT_TRUE(info);
        EXPECT_EQ(info->getInt("type"), cases[i].first);
        EXPECT_EQ(info->getString("description"), cases[i].second);
    }
}

// Works on a statistics object of its own, without the centre. The first part covers how times are
// kept and handed out once; the second covers how connection figures are turned into keys,
// including the suffix for the paired device.
TEST_F(CommandCenterMetricsTest, ClientMetricsKeepTheEarliestUsefulResultAfterTheBaselineAndAreConsumedOnce) {
    VLDRequestStatistics s;
    s.recordRequestMetric(AFRequestMetricUsefulUserResult, 5.0);  // no baseline yet: ignored
    EXPECT_FALSE(s.requestTimestamps()->count(AFRequestMetricUsefulUserResult));
    s.markBaselineTime();
    const double base = *s.baselineTime();
    // A time before the baseline would give a negative duration, so it is refused and logged. Of
    // the later ones, 3, 2 and 4 seconds after the baseline, the smallest is kept, and the record
    // reports it relative to the baseline as 2.0.
    s.recordRequestMetric(AFRequestMetricUsefulUserResult, base - 1);
    EXPECT_TRUE(logged("UsefulUserResult"));
    s.recordRequestMetric(AFRequestMetricUsefulUserResult, base + 3);
    s.recordRequestMetric(AFRequestMetricUsefulUserResult, base + 2);
    s.recordRequestMetric(AFRequestMetricUsefulUserResult, base + 4);
    s.recordDefrostQPCMessageToProcessLaunchDuration(0.75);
    auto first = s.metrics();
    ASSERT_TRUE(first && first->timings());
    EXPECT_EQ(first->timings()->getDouble(AFRequestMetricUsefulUserResult), 2.0);
    EXPECT_EQ(first->timings()->getDouble("DefrostToLaunchTime.0"), 0.75);
    // Making a record uses up these client values, so the next record has timings but neither of
    // them. Otherwise one request's figures would turn up again in the following one.
    auto second = s.metrics();
    ASSERT_TRUE(second && second->timings());
    EXPECT_FALSE(second->timings()->getDouble(AFRequestMetricUsefulUserResult));
    EXPECT_FALSE(second->timings()->getDouble("DefrostToLaunchTime.0"));

    auto local = std::make_shared<VLDConnectionMetrics>();
    local->setTimeUntilOpen(0.25);
    auto remote = std::make_shared<VLDConnectionMetrics>();
    remote->setAttemptCount(3);
    local->setRemoteMetrics(remote);
    // Neighbouring entries of the history become one key per step, here Alpha to Beta and Beta to
    // Gamma. The method finally used has a key of its own.
    local->setConnectionMethodHistory(std::vector<std::string>{"Alpha", "Beta", "Gamma"});
    local->setConnectionMethod("Gamma");
    VLDRequestStatisticsSetConnectionMetrics(*second, local.get());
    // Null connection metrics add nothing and leave what is already in the record untouched, as
    // the checks that follow show.
    VLDRequestStatisticsSetConnectionMetrics(*second, nullptr);
    EXPECT_EQ(second->timings()->getDouble("ConnectionOpenTime"), 0.25);
    EXPECT_EQ(second->timings()->getInt("ConnectionAttemptCount.r"), 3);
    // The attempt count was set on the remote side alone. A figure that was not set gives no key
    // at all, so it is absent here and not 0.
    EXPECT_FALSE(second->timings()->getInt("ConnectionAttemptCount"));
    // Fills in three of the many figures: the interface name, the current round-trip time of 7 and
    // the bytes sent. The others are left empty and are not looked at.
    auto tcp = [](const char* name, uint64_t bytesSent) {
        return std::make_shared<VLDConnectionTCPInfoMetrics>(name, 7, std::nullopt, std::nullopt, std::nullopt,
                                                             std::nullopt, bytesSent, std::nullopt, std::nullopt,
                                                             std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                                             std::nullopt, std::nullopt);
    };
    auto proxied = std::make_shared<VLDConnectionMetrics>();
    // With two interfaces on this side the key has to name the interface, giving
    // "TCPBytesSent.wl0" and "TCPBytesSent.cell0"; otherwise one figure would overwrite the other.
    proxied->setTCPInfoMetricsByInterfaceName(VLDTCPInfoMetricsByInterfaceName{{"wl0", tcp("wl0", 10)}, {"cell0", tcp("cell0", 20)}});
    auto paired = std::make_shared<VLDConnectionMetrics>();
    paired->setTCPInfoMetricsByInterfaceName(VLDTCPInfoMetricsByInterfaceName{{"bt0", tcp("bt0", 30)}});
    proxied->setRemoteMetrics(paired);
    auto third = VCOMetrics::create();
    VLDRequestStatisticsSetConnectionMetrics(*third, proxied.get());
    ASSERT_TRUE(third->timings());
    EXPECT_EQ(third->timings()->getInt("TCPBytesSent.wl0"), 10);
    EXPECT_EQ(third->timings()->getInt("TCPBytesSent.cell0"), 20);
    EXPECT_EQ(third->timings()->getInt("TCPBytesSent.r"), 30);  // one interface: no name in the key
    EXPECT_EQ(third->timings()->getInt("TCPRTTCurrent.r"), 7);
    for (const char* key : {"ConnectionMethod.Gamma", "ConnectionFallbackFrom.AlphaToBeta", "ConnectionFallbackFrom.BetaToGamma"})
        EXPECT_EQ(second->timings()->getInt(key), 1) << key;
}

// The duration is reported through the public entry, before a request has a baseline. It has to
// wait in the statistics until the next record is made, and marking the baseline must not discard
// it.
TEST_F(CommandCenterMetricsTest, ADefrostDurationReportedFromOutsideGoesIntoTheNextRequestRecord) {
    cc().recordDefrostQPCMessageToProcessLaunchDuration(0.5);
    drain();
    std::shared_ptr<VCOMetrics> record;
    onQueue([&](VLDCommandCenter& c) {
        c._requestStatistics()->markBaselineTime();
        record = c._requestStatistics()->metrics();
    });
    ASSERT_TRUE(record && record->timings());
    EXPECT_EQ(record->timings()->getDouble("DefrostToLaunchTime.0"), 0.5);
}

// ---- the paired device's shared settings ------------------------------------------------------------

namespace {

// The record is put together from two places: switches and language come from the preferences, the
// two identifiers from the active account. The switches are set to opposite values, so mixing them
// up would be noticed.
TEST_F(CommandCenterTest, ThePhonesRecordComesFromThePreferencesAndTheActiveAccount) {
    auto& preferences = af::RIVevodazuvud::sharedPreferences();
    preferences.setAssistantIsEnabled(true);
    preferences.setDictationIsEnabled(false);
    preferences.setLanguageCode("de-CH");
    onQueue([](auto& c) {
        c._account()->setAssistantIdentifier("A-12");
        c._account()->setSpeechIdentifier("S-34");
    });
    // An optional tells a block that was not called from one that delivered an empty record.
    std::optional<VLDSharedData> got;
    cc().getSharedDataForPeer([&](VLDSharedData d) { got = d; });
    drain();
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->veloraEnabled);
    EXPECT_FALSE(got->dictationEnabled);
    EXPECT_EQ(got->languageCode, "de-CH");
    EXPECT_EQ(got->assistantId, "A-12");
    EXPECT_EQ(got->speechId, "S-34");
    EXPECT_TRUE(got->hostname);
    // Off the wrist device there is no client and an update completes at once.
    onQueue([](auto& c) { EXPECT_FALSE(c._sharedDataConnection()); });
    bool done = false;
    cc().updateSharedDataFromPeerUseCache(true, [&] { done = true; });
    drain();
    EXPECT_TRUE(done);
}

TEST_F(CommandCenterTest, ARecordFromThePhoneSetsThePeerFieldsTheLanguageAndTheSwitches) {
    // Set before the centre is first used, since a connection for shared data exists on the wrist
    // device alone.
    wristDevice(true);
    VLDSharedData d;
    d.veloraEnabled = true;
    d.dictationEnabled = true;
    d.assistantId = "PA-1";
    d.speechId = "PS-2";
    d.languageCode = "en-GB";
    d.hostname = "assistant.quillon.invalid";
    // The record is applied in one block and checked in a later one, so work it puts on the
    // centre's queue has a turn in between.
    onQueue([&](auto& c) {
        EXPECT_TRUE(c._sharedDataConnection());
        c._updateSharedDataWithData(d);
    });
    onQueue([](auto& c) {
        EXPECT_EQ(c._account()->peerAssistantIdentifier(), "PA-1");
        EXPECT_EQ(c._account()->peerSpeechIdentifier(), "PS-2");
    });
    auto& preferences = af::RIVevodazuvud::sharedPreferences();
    EXPECT_TRUE(preferences.assistantIsEnabled());
    EXPECT_TRUE(preferences.dictationIsEnabled());
    EXPECT_EQ(preferences.languageCode(), "en-GB");
    // The record's host name differs from what was known before, which has to reset the
    // connection, because an open one would still lead to the earlier host.
    EXPECT_TRUE(logged("Resetting connection due to hostname change"));
}

}  // namespace
