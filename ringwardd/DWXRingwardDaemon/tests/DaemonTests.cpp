/*
 * Checks the call daemon in two settings: as a shared object inside the test process, and as the
 * built program run under a launcher. The in-process tests make the object, drain the main queue
 * so that queued work runs, feed events through the notification centres or straight into the
 * handle methods, and then read the captured log, a controller or a client. The process tests see
 * the daemon only from outside, so they wait on futures or poll its log file. Preferences,
 * observers and clients have to be in place before the step they are meant to influence or watch.
 * A test between the two groups just reads the job description.
 */
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>

#include <gtest/gtest.h>

#include "Fixture.h"
#include "kestros/launch/JobDescription.h"
#include "kestros/launch/Launcher.h"
#include "kestros/notify/DistributedCenter.h"
#include "kestros/notify/Notify.h"
#include "kestros/plist/Serialization.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/qpc/Api.h"
#include "kestros/root/Root.h"
#include "kestros/telephony/CallSimulator.h"
#include "kestros/testing/ProcessHarness.h"
#include "ringwardd/DWXRingwardDaemon/RWDDaemon.h"
#include "ringwardd/DWXRingwardDaemon/RWDSignals.h"
#include "ringwardd/DWXRingwardDaemon/tests/DaemonProcess.h"

namespace {

using rwdtest::Value;

class DaemonTest : public rwdtest::ServiceTest {
protected:
    void TearDown() override {
        // The shared daemon is dropped first, because the base tear-down then resets the call
        // source, the call capabilities and other shared state beneath it.
        RWDDaemon::resetForTests();
        ServiceTest::TearDown();
    }
};

TEST_F(DaemonTest, StartUpRunsInOrderAndPostsTheConnectionRequestLast) {
    int posts = 0;
    int token = -1;
    // Registered before the daemon is made, or the post during start-up would be missed. The block
    // is delivered on the main queue, so the count can be relied on only after the drain.
    ASSERT_EQ(kestros::notify::notify_register_dispatch(RWDConnectionRequestNotification, &token,
                                                        kestros::dispatch::Queue::main(), [&](int) { ++posts; }),
              0u);
    RWDDaemon::sharedInstance();
    drain();
    EXPECT_EQ(posts, 1);
    auto lines = logs().messages();
    // Gives the index of the first message that contains the text, or the number of messages when
    // none does.
    auto at = [&](const char* text) {
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i].find(text) != std::string::npos) return i;
        return lines.size();
    };
    size_t begin = at("Initializing RWDDaemon"), listener = at("Initializing QPC listener"),
           relay = at("Initialized call state controller with relay capabilities=1"), end = at("Initialized RWDDaemon");
    // This bound and the three comparisons after it form one chain, begin < listener < relay < end
    // < size. A missing line would have the index size and break the chain, so presence is proved
    // along with order.
    ASSERT_LT(end, lines.size());
    EXPECT_LT(begin, listener);
    EXPECT_LT(listener, relay);
    EXPECT_LT(relay, end);
    // The block refers to the local counter, so it must not outlive the test.
    kestros::notify::notify_cancel(token);
}

TEST_F(DaemonTest, DebugDescriptionHasFourPartsInOrder) {
    std::string d = RWDDaemon::sharedInstance()->debugDescription();
    size_t a = d.find("<DWXCallCapabilities "), b = d.find("<RWDCallCapabilities "), c = d.find("<RWDLKSDeviceManager "),
           e = d.find("<RWDRelayMessagingController ");
    ASSERT_NE(a, std::string::npos);
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
    EXPECT_LT(c, e);
    // npos is the largest size_t, so with e found and a < b < c < e, the two middle parts must
    // have been found as well.
    ASSERT_NE(e, std::string::npos);
    EXPECT_EQ(d.back(), '\n');
}

TEST_F(DaemonTest, TrekmorTurnsPhoneLoggingOnAndALoggingChangeDumpsTheDescription) {
    // Phone logging is switched off explicitly, so that finding it on later can come only from the
    // second preference. Both are written before the daemon is made, because the switch happens
    // during start-up.
    ASSERT_TRUE(kestros::prefs::setAppValue("PhoneLogging", Value(false), DWXBundleIdentifierDialwickFramework));
    ASSERT_TRUE(kestros::prefs::setAppValue("TrekmorEnabled", Value(true), DWXBundleIdentifierDialwickFramework));
    RWDDaemon::sharedInstance();
    drain();
    EXPECT_TRUE(DWXLogging::shouldLogType("Phone"));
    EXPECT_TRUE(logs().contains("Enabled Phone logging because trekmor is enabled"));
    logs().clear();
    // Posting the change by hand stands for a real change of the logging settings. The text
    // expected below spans a newline, so the heading and the start of the description must be in
    // one message.
    kestros::notify::NotificationCenter::defaultCenter().post(DWXLoggingShouldLogChangedNotification);
    drain();
    EXPECT_TRUE(logs().contains("Logging is now enabled. Dumping debug info\n<DWXCallCapabilities "));
    EXPECT_TRUE(logs().contains("<RWDRelayMessagingController"));
}

TEST_F(DaemonTest, SignalsLogOnTheMainQueueAndInfoDumpsTheDescription) {
    RWDDaemon::sharedInstance();
    drain();
    logs().clear();
    // The handler is called directly, without raising a signal, and the checks follow without a
    // drain: the lines must be there by the time each call returns.
    RWDHandleSignal(SIGUSR1);
    RWDHandleSignal(SIGUSR2);
    RWDHandleSignal(RWDSIGINFO);
    // No line is expected for this signal; the counts below show that it is not logged as one of
    // the two user signals.
    RWDHandleSignal(SIGHUP);
    EXPECT_EQ(logs().count("Caught SIGUSR1"), 1u);
    EXPECT_EQ(logs().count("Caught SIGUSR2"), 1u);
    EXPECT_TRUE(logs().contains("Caught SIGINFO. Dumping debug info."));
    EXPECT_TRUE(logs().contains("<RWDRelayMessagingController"));
}

TEST_F(DaemonTest, LaunchEventsReachTheirControllersOnceAndUnknownNamesNone) {
    auto daemon = RWDDaemon::sharedInstance();
    // This goes through the notification stream, unlike the direct calls further down, so it also
    // tests that the daemon subscribed to the name at start-up.
    kestros::notify::notify_post("com.quillon.dialwick.ringwardd.fakeincomingmessage");
    EXPECT_EQ(daemon->relayMessagingController()->fakeMessagesHandled(), 0u) << "held until the main queue runs";
    drain();
    EXPECT_EQ(daemon->relayMessagingController()->fakeMessagesHandled(), 1u);
    EXPECT_TRUE(logs().contains("Launched by fake incoming message"));
    // Neither this name nor the call status change in the next call leads to the message
    // controller, so its counter has to stay at 1.
    daemon->handleNotifyEvent("com.quillon.dialwick.ringwardd.somethingelse");
    daemon->handleTelephonyEvent("com.quillon.dialwick.ringwardd.kFNKCallStatusChangeNotification", Value());
    EXPECT_EQ(daemon->relayMessagingController()->fakeMessagesHandled(), 1u);
    // The user info is the number 3, not a dictionary, so no notification can be built from the
    // event. The log line must then show both the event's name and the value that was refused.
    daemon->handleDistributedEvent("com.quillon.dialwick.ringwarddaemon.voip.uninstall", Value(3));
    EXPECT_TRUE(logs().contains(
        "Could not create notification for QPC event <event name=com.quillon.dialwick.ringwarddaemon.voip.uninstall "
        "userInfo=3>"));
}

struct CountingVoIPApplicationController : RWDVoIPApplicationController {
    std::vector<kestros::notify::Notification> uninstalled;
    // Records a copy of the notification and does not call the base method, so the test sees what
    // arrived without the real handling taking place.
    void handleApplicationUninstalledNotification(const kestros::notify::Notification& n) override {
        uninstalled.push_back(n);
    }
};

TEST_F(DaemonTest, VoIPUninstallEventReachesTheApplicationControllerOnlyAsANotification) {
    auto daemon = RWDDaemon::sharedInstance();
    drain();
    ASSERT_TRUE(daemon->voipApplicationController()) << "made at start-up";
    auto voip = std::make_shared<CountingVoIPApplicationController>();
    // The replacement is put in after start-up has made its own controller. The daemon must look
    // the controller up when an event comes, not keep the first one, for the events below to
    // arrive here.
    daemon->setVoipApplicationController(voip);
    const char* uninstall = "com.quillon.dialwick.ringwarddaemon.voip.uninstall";
    // The field reached serves two checks: it is the number of notifications expected, and 0 also
    // means that the error must be logged. The dictionary case gives 1 and no error, the other two
    // give 0 and the error.
    struct Case {
        const char* name;
        Value userInfo;
        size_t reached;
    } cases[] = {
        {"a dictionary", Value::dictionary({{"bundleIdentifier", Value("com.example.talk")}}), 1},
        {"no user info", Value(), 0},
        {"a string", Value("com.example.talk"), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        voip->uninstalled.clear();
        logs().clear();
        daemon->handleDistributedEvent(uninstall, c.userInfo);
        // Stops here on a wrong count, so the index 0 used below is valid whenever reached is 1.
        ASSERT_EQ(voip->uninstalled.size(), c.reached);
        EXPECT_EQ(logs().contains("Could not create notification for QPC event"), c.reached == 0);
        if (c.reached) {
            EXPECT_EQ(voip->uninstalled[0].name, uninstall);
            EXPECT_EQ(voip->uninstalled[0].userInfo.getString("bundleIdentifier").value_or(""), "com.example.talk");
        }
    }
    // Through the stream itself, and only for its own name.
    voip->uninstalled.clear();
    // An empty dictionary is still a dictionary, so this post is passed on. The one after it has
    // another name and must not be, which leaves a total of 1.
    kestros::notify::DistributedCenter::defaultCenter().post(uninstall, std::nullopt, Value::dictionary({}));
    kestros::notify::DistributedCenter::defaultCenter().post("com.quillon.callhistory.save.distributed.notification",
                                                            std::nullopt, Value::dictionary({}));
    drain();
    EXPECT_EQ(voip->uninstalled.size(), 1u);
}

TEST_F(DaemonTest, CallEndedInDoNotDisturbIsRecordedAsAFilteredCall) {
    auto daemon = RWDDaemon::sharedInstance();
    drain();
    int filtered = 0;
    // The observer is added after start-up but before the events, and it counts filtered calls
    // whichever path reports them.
    auto token = kestros::notify::NotificationCenter::defaultCenter().addObserver(
        RWDCallFilteredNotification, nullptr, [&](const kestros::notify::Notification&) { ++filtered; });
    auto fnk = source->incomingCall("5550140");
    source->remoteHangUp(fnk);
    // The call travels as serialized data within the user info, and the daemon has to rebuild it
    // from those bytes. It has already ended by then, as it would have in a real report.
    Value info = Value::dictionary({{kFNKCallSerialized, Value::data(FNKCallCopySerializedData(fnk))}});
    daemon->handleTelephonyEvent("com.quillon.dialwick.ringwardd.kFNKCallEndedInDoNotDisturbNotification", info);
    // Three bytes that form no serialized call: the count must remain 1 from the event before,
    // with the failure showing in the log alone.
    daemon->handleTelephonyEvent("com.quillon.dialwick.ringwardd.kFNKCallEndedInDoNotDisturbNotification",
                                 Value::dictionary({{kFNKCallSerialized, Value::data({1, 2, 3})}}));
    EXPECT_EQ(filtered, 1);
    EXPECT_TRUE(logs().contains("handleCallEndedInDoNotDisturbNotification: error deserializing FNKCallRef from data: "));
    kestros::notify::NotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(DaemonTest, TelephonyCentreDoNotDisturbEndReachesTheCellularProviderOnTheMainQueue) {
    auto daemon = RWDDaemon::sharedInstance();
    drain();
    int filtered = 0;
    auto token = kestros::notify::NotificationCenter::defaultCenter().addObserver(
        RWDCallFilteredNotification, nullptr, [&](const kestros::notify::Notification&) { ++filtered; });
    auto fnk = source->incomingCall("5550141");
    source->remoteHangUp(fnk);
    // Lets the events of the call itself run first, so that the zero checked below concerns just
    // the two posts.
    drain();
    Value info = Value::dictionary({{kFNKCallSerialized, Value::data(FNKCallCopySerializedData(fnk))}});
    // Posted to the telephony centre and not handed to the daemon, so the subscription and the
    // move to the main queue are tested as well.
    FNKTelephonyCenterPost(kFNKCallEndedInDoNotDisturbNotification, fnk, info);
    FNKTelephonyCenterPost(kFNKCallStatusChangeNotification, fnk, info);  // only a launch
    EXPECT_EQ(filtered, 0) << "held until the main queue runs";
    drain();
    EXPECT_EQ(filtered, 1);
    logs().clear();
    // The same name without user info: it still reaches the daemon, but gives no notification, so
    // the count stays at 1.
    FNKTelephonyCenterPost(kFNKCallEndedInDoNotDisturbNotification, fnk, Value());
    drain();
    EXPECT_EQ(filtered, 1);
    EXPECT_TRUE(logs().contains("Could not create notification for QPC event"));
    kestros::notify::NotificationCenter::defaultCenter().removeObserver(token);
}

// The telephony daemon's call-management report also carries its call model: the Wi-Fi facts
// reach the call capabilities and their entitled clients, and the same report again publishes
// nothing.
TEST_F(DaemonTest, TelephonyCallModelReportReachesTheCallCapabilitiesAndTheirClients) {
    RWDDaemon::sharedInstance();
    drain();
    // The client connects before the report is made, because it is the later pushes that the test
    // reads.
    auto caps = connectCapabilities({DWXCapabilityAccessCallCapabilities});
    auto capabilities = RWDCallCapabilities::sharedInstance();
    // The starting value has to be false, or the true found after the report would prove nothing.
    ASSERT_FALSE(capabilities->state().wiFiCallingCurrentlyAvailable);
    auto wifi = Value::dictionary({{kFNKCallManagementIsHoldAllowed, true},
                                   {kFNKCallManagementExpectedCallSubType, kFNKCallSubTypeWifi},
                                   {kFNKCallManagementEmergencyWifiCallCapable, true}});
    logs().clear();
    source->setCallManagementState(wifi);
    drain();
    EXPECT_TRUE(logs().contains(std::string("Received call model changed notification: <notification name=") +
                                DWXCallModelTelephonyCallModelDidChangeNotification));
    auto state = capabilities->state();
    EXPECT_TRUE(state.wiFiCallingCurrentlyAvailable);
    EXPECT_TRUE(state.drumvelCallingCurrentlyAvailable);
    EXPECT_TRUE(state.wiFiEmergencyCallingAllowed);
    EXPECT_EQ(DWXTelephonyCallModelExpectedOutgoingCallSubType(), 2);
    // A copy, not a view, so its size stays as the mark against which later pushes are counted.
    auto pushed = caps->pushedStates();
    ASSERT_FALSE(pushed.empty());
    EXPECT_TRUE(pushed.back().wiFiCallingCurrentlyAvailable);
    EXPECT_TRUE(pushed.back().wiFiEmergencyCallingAllowed);

    // An unchanged report must not be published again: if one state had been pushed so far, there
    // must still be one.
    source->setCallManagementState(wifi);
    drain();
    EXPECT_EQ(caps->pushedStates().size(), pushed.size());

    // Over LTE the next call is no Wi-Fi call, and Wi-Fi calling is down.
    source->setCallManagementState(Value::dictionary({{kFNKCallManagementExpectedCallSubType, kFNKCallSubTypeLTE}}));
    drain();
    state = capabilities->state();
    EXPECT_FALSE(state.wiFiCallingCurrentlyAvailable);
    // The LTE report leaves out the emergency key altogether, and the flag still goes from true to
    // false, so a missing key is not filled in from the report before.
    EXPECT_FALSE(state.wiFiEmergencyCallingAllowed);
    EXPECT_EQ(DWXTelephonyCallModelExpectedOutgoingCallSubType(), 4);
    ASSERT_GT(caps->pushedStates().size(), pushed.size());
    EXPECT_FALSE(caps->pushedStates().back().wiFiCallingCurrentlyAvailable);
}

// Every name the daemon handles on the notification stream also starts it when it is not running.
TEST(DaemonJobTest, EveryNotifyLaunchEventStartsTheJob) {
    // The description is only loaded here and never started, so the test needs no launcher and no
    // device set-up.
    auto job = kestros::testing::ProcessHarness::jobFromTemplate("ringwardd/jobs/com.quillon.dialwick.ringwardd.plist",
                                                                 RINGWARDD_BINARY);
    ASSERT_TRUE(job) << job.error().description();
    auto names = job->matchingNotifications();
    for (const char* name : {"com.quillon.dialwick.ringwardd.fakeincomingmessage",
                             "com.quillon.dialwick.ringwardd.fakeoutgoingmessage",
                             "com.quillon.dialwick.ringwardd.kQVZACAppBundleIdentifierLaunchNotification"}) {
        SCOPED_TRACE(name);
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end());
    }
}

// ---- the program under the launcher -----------------------------------------------------------

class DaemonProcessTest : public kestros::testing::ThreadedDeviceTest {
protected:
    static constexpr auto kWait = std::chrono::seconds(20);
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        rwdtest::startDaemonProcess(harness, {DWXCapabilityAccessCalls, DWXCapabilityAccessCallCapabilities});
    }
    void TearDown() override {
        // The harness goes before the base tears down the device root in which the daemon keeps
        // its log.
        harness.reset();
        ThreadedDeviceTest::TearDown();
    }
    std::string daemonLog() {
        std::ifstream in(root() / "var/log/com.quillon.dialwick.ringwardd.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Searches the whole log from its start at every turn, so a text written before the call
    // counts as well. It returns false once kWait has passed.
    bool waitForLog(const std::string& text) {
        auto until = std::chrono::steady_clock::now() + kWait;
        while (std::chrono::steady_clock::now() < until) {
            if (daemonLog().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));  // polls a file another process writes
        }
        return false;
    }
    std::unique_ptr<kestros::testing::ProcessHarness> harness;
};

TEST_F(DaemonProcessTest, FirstClientStartsTheDaemonWhichServesBothServicesAndDumpsOnSigInfo) {
    auto calls = DWXCallServicesConnection::create();
    std::promise<std::pair<Value, Value>> initial;
    // The first request is what brings the daemon up, so the wait below has to cover the launch as
    // well as the answer.
    calls->daemon().call<&DWXRingwardDaemonDelegate::requestInitialState>(
        [&](Value c, Value s) { initial.set_value({c, s}); });
    auto f = initial.get_future();
    ASSERT_EQ(f.wait_for(kWait), std::future_status::ready);
    auto [list, state] = f.get();
    EXPECT_TRUE(list.isArray());  // entitled: an empty list, not none
    EXPECT_EQ(list.size(), 0u);
    EXPECT_TRUE(state.isDictionary());

    auto caps = DWXCallCapabilitiesConnection::create();
    std::promise<DWXCallCapabilitiesState> read;
    caps->callCapabilitiesState([&](DWXCallCapabilitiesState s) { read.set_value(s); });
    auto g = read.get_future();
    ASSERT_EQ(g.wait_for(kWait), std::future_status::ready);
    EXPECT_TRUE(g.get().supportsDisplayingTelephonyCalls);

    auto job = harness->launcher().job("com.quillon.dialwick.ringwardd");
    ASSERT_TRUE(job);
    EXPECT_EQ(job->state, kestros::launch::JobState::Running);
    // Both services have answered by now, so one start means that a single process served them
    // both.
    EXPECT_EQ(job->starts, 1u);
    // The signal is held back until start-up has finished, so that the dump describes a complete
    // daemon object.
    ASSERT_TRUE(waitForLog("Initialized RWDDaemon"));
    ::kill(job->pid, RWDSIGINFO);
    EXPECT_TRUE(waitForLog("Caught SIGINFO. Dumping debug info."));
    EXPECT_TRUE(waitForLog("<RWDRelayMessagingController"));
    calls->invalidate();
    caps->invalidate();
}

// The running program with the call simulator for the telephony daemon: a call-management report
// there reaches a call capabilities client as Wi-Fi calling now available.
class SimulatedTelephonyDaemonProcessTest : public DaemonProcessTest {
protected:
    void SetUp() override {
        // Calls the grandparent's set-up and leaves out DaemonProcessTest's, which would start the
        // daemon before the preference is written.
        ThreadedDeviceTest::SetUp();
        kestros::prefs::setAppValue("UseSimulatedTelephony", Value(true), DWXBundleIdentifierDialwickFramework);
        // The daemon is another process, so the setting has to be written out before it is started
        // and reads it.
        kestros::prefs::appSynchronize(DWXBundleIdentifierDialwickFramework);
        rwdtest::startDaemonProcess(harness, {DWXCapabilityAccessCallCapabilities});
    }
};

TEST_F(SimulatedTelephonyDaemonProcessTest, TelephonyCallModelReportReachesACapabilitiesClient) {
    std::promise<DWXCallCapabilitiesState> wifi;
    // A promise can be given a value just once, and a second set_value throws. Several pushed
    // states may have Wi-Fi calling available, so only the first of them is passed on.
    std::once_flag once;
    auto caps = DWXCallCapabilitiesConnection::create([&](const DWXCallCapabilitiesState& s) {
        if (s.wiFiCallingCurrentlyAvailable) std::call_once(once, [&] { wifi.set_value(s); });
    });
    // Waiting for this answer gives the baseline and also shows that the client is connected
    // before the simulator is told anything.
    auto before = caps->callCapabilitiesStateAndWait();
    ASSERT_TRUE(before);
    EXPECT_FALSE(before->wiFiCallingCurrentlyAvailable);

    auto c = kestros::qpc::qpc_connection_create_mach_service(FNKCallSimulatorServiceName, nullptr, 0);
    // Events on this connection are ignored, since the reply is taken from the synchronous send
    // below.
    kestros::qpc::qpc_connection_set_event_handler(c, [](kestros::qpc::qpc_object_t) {});
    kestros::qpc::qpc_connection_resume(c);
    auto state = kestros::qpc::qpc_dictionary_create();
    kestros::qpc::qpc_dictionary_set_string(state, kFNKCallManagementExpectedCallSubType, kFNKCallSubTypeWifi);
    kestros::qpc::qpc_dictionary_set_bool(state, kFNKCallManagementEmergencyWifiCallCapable, true);
    auto r = kestros::qpc::qpc_dictionary_create();
    kestros::qpc::qpc_dictionary_set_string(r, "kRequest", "kCallManagementState");
    // The new state is nested as a dictionary of its own within the request, beside the name of
    // the request.
    kestros::qpc::qpc_dictionary_set_value(r, "kState", state);
    auto reply = kestros::qpc::qpc_connection_send_message_with_reply_sync(c, r);
    kestros::qpc::qpc_connection_cancel(c);
    // A missing reply and a reply that refuses the request both fail here, rather than as a long
    // wait for a push that would not come.
    ASSERT_TRUE(reply && kestros::qpc::qpc_dictionary_get_bool(reply, "kValid"));

    // The push may have arrived already. The promise keeps its value, so asking for the future
    // this late loses nothing.
    auto f = wifi.get_future();
    ASSERT_EQ(f.wait_for(kWait), std::future_status::ready);
    auto pushed = f.get();
    EXPECT_TRUE(pushed.wiFiEmergencyCallingAllowed);
    EXPECT_TRUE(pushed.drumvelCallingCurrentlyAvailable);
    caps->invalidate();
}

}  // namespace
