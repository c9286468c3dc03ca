// The daemon's background work: the two agent jobs and their handler, keepAlive, the system
// notifications it follows, the sync-needed notification, the defrost trigger and the wrist
// device's daily fetch of the phone's shared settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kestros/af/AFPreferences.h"
#include "kestros/af/AFSyncInfo.h"
#include "kestros/audio/SpeechSynthesis.h"
#include "kestros/audio/VoiceTrigger.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/launch/CheckIn.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/notify/Notify.h"
#include "kestros/qpc/Activity.h"
#include "kestros/qpc/BackgroundTaskAgent.h"
#include "kestros/qpc/Testing.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"
#include "kestros/security/PasscodeStore.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/time/Clock.h"
#include "velorad/Daemon/VLDCommandCenter.h"
#include "velorad/Daemon/VLDDaemon.h"
#include "velorad/Daemon/VLDPreferences.h"
#include "velorad/Daemon/VLDSettingsClient.h"
#include "velorad/Peer/VLDPBDeviceMessages.h"
#include "velorad/Peer/VLDSharedDataConnection.h"
#include "velorad/Session/VLDRequestStatistics.h"
#include "../../Session/tests/SessionTestServer.h"

namespace {

namespace af = kestros::af;
namespace q = kestros::qpc;
using kestros::plist::Value;
using namespace std::chrono_literals;

// Fixture that starts the shared daemon afresh for each test, over an in-process transport and
// with the agent's network down. Tests then drive it by calling its handlers or posting
// notifications, call drain() to let queued work finish and advance() to move the clock, and judge
// the outcome by log text, the agent's job list and the launch transaction count.
class BackgroundWorkTest : public kestros::testing::DeviceTest {
protected:
    // A member, so it is constructed before SetUp launches the daemon and destroyed after TearDown
    // has run.
    vld_test::ScriptedAssistantServer quietServer{false};
    void SetUp() override {
        DeviceTest::SetUp();
        // The device class has to be set before the launch below: on a "Watch" the launch
        // registers the peer fetch activity, on a "Phone" it does not.
        kestros::device::setAnswerForTests("DeviceClass", Value(deviceClass()));
        q::testing::useInProcessTransport(true);
        // Jobs wait for the network, so that the test sees what was added.
        q::bta::setNetworkAvailable(false);
        // The hook runs once transport, network and device class are set but before the daemon
        // starts, so a subclass can prepare what the launch itself meets: a passcode, a failing
        // registration or an activity that already exists.
        beforeLaunch();
        daemon()._daemonDidLaunch();
        // Several tests look for lines logged during the launch in their first statement, so the
        // launch work must be finished when SetUp returns.
        drain();
    }
    void TearDown() override {
        // The activity is unregistered and the work drained while the in-process transport is
        // still on; switching it off comes after.
        q::qpc_activity_unregister(kVLDPeerFetchActivityIdentifier);
        drain();
        q::testing::useInProcessTransport(false);
        DeviceTest::TearDown();
    }
    // Called from SetUp and not from a constructor, so the override of a subclass takes effect.
    virtual const char* deviceClass() const { return "Phone"; }
    virtual void beforeLaunch() {}
    static VLDDaemon& daemon() { return VLDDaemon::sharedDaemon(); }
    VLDCommandCenter& cc() { return VLDCommandCenter::sharedCommandCenter(); }
    // Matches a substring of any message still held in the log. A line from an earlier step
    // therefore counts too, which is why tests clear the log before a step whose lines must be
    // told apart from earlier ones.
    bool logged(const std::string& text) {
        for (const auto& m : logs().messages())
            if (m.find(text) != std::string::npos) return true;
        return false;
    }
    static std::vector<std::string> jobs() { return q::bta::jobNames(kVLDBackgroundTaskAgentClientName); }
    // Expired is true and network is false in each event built here, so "isExpired YES network NO"
    // in the log shows that the handler reads both from the event. Without a context the key is
    // left out, not set to an empty string.
    static q::qpc_object_t event(int64_t status, const char* context = nullptr) {
        auto e = q::qpc_dictionary_create();
        q::qpc_dictionary_set_int64(e, q::bta::kBTAEventStatus, status);
        q::qpc_dictionary_set_bool(e, q::bta::kBTAEventExpired, true);
        q::qpc_dictionary_set_bool(e, q::bta::kBTAEventNetwork, false);
        if (context) q::qpc_dictionary_set_string(e, q::bta::kBTAUserContext, context);
        return e;
    }
    // Writes both switches each time, so that no value from an earlier case of a loop remains.
    static void enable(bool assistant, bool dictation) {
        auto& p = af::RIVevodazuvud::sharedPreferences();
        p.setAssistantIsEnabled(assistant);
        p.setDictationIsEnabled(dictation);
    }
    // Gives the active account an assistant identifier, which is what leaves something to destroy
    // on the server. The command centre's destroy scheduler is replaced, on its own queue, by a
    // counter: its requests show up in destroyRequests and add no job to the agent.
    void storeAccountWithAssistant() {
        auto& preferences = VLDPreferences::sharedPreferences();
        preferences.setAccountInfo(Value::dictionary({{"Assistant Identifier", Value("ASSIST-1")}}), "acct");
        preferences.setActiveAccountIdentifier("acct");
        cc().queue()->sync([&] { cc()._setDestroyJobScheduler([this] { ++destroyRequests; }); });
    }
    int destroyRequests = 0;
};

TEST_F(BackgroundWorkTest, JobsCarryTheirWindowsAndAReasonThatCannotBeEncodedIsLeftOut) {
    // The windows are compared with this reading almost exactly, which works because the test
    // clock moves only when the test advances it.
    const double now = kestros::time::absoluteTime();
    daemon().scheduleDestroyJob();
    auto destroy = q::bta::copyJobCriteria(kVLDBackgroundTaskAgentClientName, kVLDDestroyJobName);
    ASSERT_TRUE(destroy);
    EXPECT_DOUBLE_EQ(q::qpc_dictionary_get_double(destroy, q::bta::kBTAWindowStart), now + 15);
    EXPECT_DOUBLE_EQ(q::qpc_dictionary_get_double(destroy, q::bta::kBTAWindowEnd), now + 86400);
    EXPECT_EQ(q::qpc_dictionary_get_int64(destroy, q::bta::kBTAPowerOptimizationLevel), 1);
    EXPECT_TRUE(q::qpc_dictionary_get_bool(destroy, q::bta::kBTACellularAllowed));
    // A missing key reads as null: the destroy job carries no reason.
    EXPECT_FALSE(q::qpc_dictionary_get_value(destroy, q::bta::kBTAUserContext));
    EXPECT_TRUE(logged("Scheduling destroy job"));

    // The byte 0xff never occurs in valid UTF-8, so this reason cannot be encoded. The explicit
    // length of 11 counts that byte as one character. The job must still be added, only without
    // its context.
    daemon().scheduleSyncJobWithReason(std::string("bad\xff reason", 11));
    auto sync = q::bta::copyJobCriteria(kVLDBackgroundTaskAgentClientName, kVLDSyncJobName);
    ASSERT_TRUE(sync);
    EXPECT_TRUE(logged("Faild to encode sync reason!"));
    EXPECT_FALSE(q::qpc_dictionary_get_value(sync, q::bta::kBTAUserContext));
    // Unlike the destroy job, which waits 15 seconds, the sync job sets no start for its window.
    EXPECT_FALSE(q::qpc_dictionary_get_value(sync, q::bta::kBTAWindowStart));
    EXPECT_EQ(q::qpc_dictionary_get_int64(sync, q::bta::kBTAPowerOptimizationLevel), 2);

    EXPECT_DOUBLE_EQ(q::qpc_dictionary_get_double(sync, q::bta::kBTAWindowEnd), now + 86400);
    EXPECT_TRUE(q::qpc_dictionary_get_bool(sync, q::bta::kBTACellularAllowed));
    EXPECT_TRUE(q::qpc_dictionary_get_bool(sync, q::bta::kBTANetworkRequired));

    // The window ends a day after the job was added, not after the daemon started.
    advance(3600s);
    // Without a reason from the caller the method's own name becomes the context. The job replaces
    // the earlier one of the same name, so the end read below is the new one: now + 3600 + 86400.
    daemon().scheduleSyncJob();
    sync = q::bta::copyJobCriteria(kVLDBackgroundTaskAgentClientName, kVLDSyncJobName);
    EXPECT_STREQ(q::qpc_dictionary_get_string(sync, q::bta::kBTAUserContext), "scheduleSyncJob");
    EXPECT_DOUBLE_EQ(q::qpc_dictionary_get_double(sync, q::bta::kBTAWindowEnd), now + 3600 + 86400);

    daemon().unscheduleDestroyJob();
    // Comparing the whole list also shows that scheduling the sync job twice left one entry, not
    // two.
    EXPECT_EQ(jobs(), std::vector<std::string>{kVLDSyncJobName});
}

TEST_F(BackgroundWorkTest, TheJobHandlerActsOnEachJobAndRemovesItExceptOnAnError) {
    storeAccountWithAssistant();
    struct Case {
        const char* what;
        const char* job;
        int64_t status;
        bool assistant, dictation;
        const char* log;
        // Whether the handler calls for a keepAlive, seen as one launch transaction more than
        // before the call.
        bool keptAlive;
        bool stays;  // the job is still there afterwards
        // How often the command centre asked its destroy scheduler, which is the fixture's counter
        // here.
        int destroys;
    };
    // The rows follow the handler's decisions. A status other than 0 ends the handling before the
    // job is removed. Sync goes ahead if either switch is on, here with dictation alone, while
    // destroy goes ahead only with the assistant off. A job that is ignored or has an unknown name
    // is still removed, but holds no transaction.
    const Case cases[] = {
        {"agent error", kVLDSyncJobName, 1, true, false, "BTA Job error for job com.quillon.velorad.bta.sync", false, true, 0},
        {"sync, enabled", kVLDSyncJobName, 0, false, true, "BTA sync notification, for status 0 isExpired YES network NO", true,
         false, 0},
        {"sync, disabled", kVLDSyncJobName, 0, false, false, "Assistant is not enabled, ignoring sync notification", false, false, 0},
        {"destroy, enabled", kVLDDestroyJobName, 0, true, false, "Assistant is now enabled, ignoring notification", false, false, 0},
        // Added again for a retry: the new job replaces the one that ran and stays.
        {"destroy, disabled", kVLDDestroyJobName, 0, false, false, "BTA destroy notification, for status 0", true, true, 1},
        {"unknown", "com.quillon.velorad.bta.other", 0, true, true, "Unknown Job Notification com.quillon.velorad.bta.other",
         false, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        logs().clear();
        destroyRequests = 0;
        enable(c.assistant, c.dictation);
        // Waits for the network, which is down: only the test fires it.
        auto criteria = q::qpc_dictionary_create();
        q::qpc_dictionary_set_bool(criteria, q::bta::kBTANetworkRequired, true);
        // The job has to be in the agent's list before the handler runs; otherwise a removal could
        // not be told from a job that was never there.
        ASSERT_TRUE(q::bta::addJob(kVLDBackgroundTaskAgentClientName, c.job, criteria));
        const size_t before = kestros::launch::transactionCount();
        daemon()._handleBackgroundTaskJob(c.job, event(c.status, "t"));
        drain();
        EXPECT_TRUE(logged(c.log));
        // The count is compared before the clock moves, while a keepAlive still holds its
        // transaction.
        EXPECT_EQ(kestros::launch::transactionCount(), before + (c.keptAlive ? 1 : 0));
        const auto names = jobs();
        EXPECT_EQ(std::find(names.begin(), names.end(), c.job) != names.end(), c.stays);
        EXPECT_EQ(destroyRequests, c.destroys);
        // A keepAlive lasts 10 seconds, so after 11 the count must be back where it was, and the
        // next case starts from the same base.
        advance(11s);
        EXPECT_EQ(kestros::launch::transactionCount(), before);
        // Clears away the job in the cases where it stays, so that it cannot be mistaken for one
        // of the next case.
        q::bta::removeJob(kVLDBackgroundTaskAgentClientName, c.job);
    }
}

TEST_F(BackgroundWorkTest, TheDestroyJobComesBackOnlyWhileTheServerHoldsSomethingToDestroy) {
    storeAccountWithAssistant();
    enable(false, false);
    // Plays one run of the destroy job: adds it as the agent would hold it, then hands the handler
    // an event with status 0 and no context. The ASSERT leaves only this lambda when it fails, not
    // the test.
    auto run = [&] {
        auto criteria = q::qpc_dictionary_create();
        q::qpc_dictionary_set_bool(criteria, q::bta::kBTANetworkRequired, true);
        ASSERT_TRUE(q::bta::addJob(kVLDBackgroundTaskAgentClientName, kVLDDestroyJobName, criteria));
        daemon()._handleBackgroundTaskJob(kVLDDestroyJobName, event(0));
        drain();
    };
    auto hasJob = [] {
        const auto names = jobs();
        return std::find(names.begin(), names.end(), kVLDDestroyJobName) != names.end();
    };
    run();
    EXPECT_TRUE(hasJob()) << "the assistant is still on the server: tried again later";
    EXPECT_EQ(destroyRequests, 1);
    // Lets the transaction of the first run lapse, so that the count taken below is a clean base
    // for the second.
    advance(11s);

    // The account holds nothing for the server any more.
    VLDPreferences::sharedPreferences().setAccountInfo(Value::dictionary({}), "acct");
    cc().queue()->sync([&] { cc()._clearAccount(); });
    const size_t before = kestros::launch::transactionCount();
    run();
    EXPECT_FALSE(hasJob());
    // The handler still ran and held the process, so the missing job comes from the empty account
    // and not from an ignored notification. The request count stays at the 1 of the first run.
    EXPECT_EQ(kestros::launch::transactionCount(), before + 1);
    EXPECT_EQ(destroyRequests, 1);
    advance(11s);
    EXPECT_EQ(kestros::launch::transactionCount(), before);
}

TEST_F(BackgroundWorkTest, WithNothingToDestroyTheAgentRunsTheDestroyJobOnce) {
    enable(false, false);
    daemon().scheduleDestroyJob();
    // With the network up the agent itself fires the job. Its window opens 15 seconds after
    // scheduling, so nothing may happen at 14 and the handler must have run at 15.
    q::bta::setNetworkAvailable(true);
    advance(14s);
    EXPECT_FALSE(logged("BTA destroy notification"));
    advance(1s);
    EXPECT_TRUE(logged("BTA destroy notification, for status 0 isExpired NO network YES"));
    logs().clear();
    // A job added again would have its window open 15 seconds later. 120 seconds leave room for
    // eight such rounds, so a loop would show in the log.
    advance(120s);
    EXPECT_FALSE(logged("BTA destroy notification")) << "no new job every quarter of a minute";
    EXPECT_TRUE(jobs().empty());
    q::bta::setNetworkAvailable(false);
}

TEST_F(BackgroundWorkTest, TheSyncJobAndAPairingOnAPhoneAskForEveryAnchorWithTheirReasons) {
    VLDPreferences::sharedPreferences().setLanguageCode("en-US");
    // A pairing follows the assistant's switch alone: with only dictation on it asks for nothing.
    enable(false, true);
    // The sync job's handler accepts either switch, but pairing does not: this post is received
    // and logged, yet starts no sync while only dictation is on.
    kestros::notify::notify_post(kVLDDeviceDidPairNotification);
    drain();
    EXPECT_TRUE(logged(std::string("Got qpc event for notification ") + kVLDDeviceDidPairNotification));
    EXPECT_FALSE(logged("Starting a sync for reason"));
    enable(true, false);
    daemon()._handleBackgroundTaskJob(kVLDSyncJobName, event(0, "t"));
    drain();
    // The job's context "t" comes through as the reason of the sync; for a pairing the reason is
    // the name of the notification.
    EXPECT_TRUE(logged("Starting a sync for reason: t"));
    kestros::notify::notify_post(kVLDDeviceDidPairNotification);
    drain();
    EXPECT_TRUE(logged(std::string("Starting a sync for reason: ") + kVLDDeviceDidPairNotification));
    advance(11s);
}

// Counted from the first call, the calls come at 0 and 5 seconds and the checks at 9, 11 and 16.
// At 11 the first hold has ended but the second lasts until 15, so the process must still be held;
// at 16 both are over. The middle check would fail if the first call's end released everything.
TEST_F(BackgroundWorkTest, TwoKeepAlivesFiveSecondsApartHoldTheProcessUntilTenSecondsAfterTheSecond) {
    const size_t base = kestros::launch::transactionCount();
    daemon().keepAlive();
    advance(5s);
    daemon().keepAlive();
    advance(4s);
    EXPECT_GT(kestros::launch::transactionCount(), base);
    advance(2s);  // 11 s after the first
    EXPECT_GT(kestros::launch::transactionCount(), base);
    advance(5s);  // 11 s after the second
    EXPECT_EQ(kestros::launch::transactionCount(), base);
}

TEST_F(BackgroundWorkTest, SystemNotificationsOnAPhone) {
    // The voice trigger's early detection preheats the session.
    kestros::notify::notify_post(kestros::audio::kVTEarlyDetectNotification);
    drain();
    EXPECT_TRUE(logged(std::string("Got qpc event for notification ") + kestros::audio::kVTEarlyDetectNotification));
    EXPECT_EQ(cc().lastPreheatStyle(), 2);

    // Pairing with the assistant disabled does nothing; the first unlock never fetches shared
    // data here, and schedules a sync when one is needed.
    enable(false, false);
    kestros::notify::notify_post(kVLDDeviceDidPairNotification);
    // The flag must be set before the first unlock is posted, because the handler for that
    // notification decides by it whether to schedule a sync.
    af::AFSetSyncNeeded(true);
    kestros::notify::notify_post(kestros::security::keybag::kFirstUnlockNotification);
    drain();
    EXPECT_TRUE(logged(std::string("Got qpc event for notification ") + kVLDDeviceDidPairNotification));
    // Exactly one job is expected. The pairing, with the assistant disabled, added none; the sync
    // job comes from the first unlock.
    EXPECT_EQ(jobs(), std::vector<std::string>{kVLDSyncJobName});
    EXPECT_FALSE(daemon()._needsPeerFetchOnFirstUnlockForTesting());
    af::AFSetSyncNeeded(false);

    // A new custom voice replaces the built-in one in use for the output language.
    auto& preferences = VLDPreferences::sharedPreferences();
    // The voice in use is for en-GB and marked as built-in, and the catalogue written below offers
    // a custom voice for that same language. The file has to be in place before the installation
    // is announced, since the daemon looks for the new voice when the notification arrives.
    preferences.setOutputVoice(af::AFVoiceInfo::initWithLanguageCode("en-GB"));
    preferences.setLastVoiceUsedWasBuiltIn(true);
    auto path = kestros::root::path(kestros::audio::kVSVoiceCataloguePath);
    ASSERT_TRUE(kestros::root::createDirectories(path.parent_path()));
    ASSERT_TRUE(kestros::root::writeFileAtomically(path, R"({"LocalAssets": [{"Name": "Orla", "Languages": ["en-GB"]}]})"));
    int token = -1;
    kestros::notify::notify_register_check(kVLDNewVoiceNotification, &token);
    int changed = 0;
    // This check uses up whatever the fresh registration reports, so that the second one tells
    // only of a post made in between.
    kestros::notify::notify_check(token, &changed);
    kestros::notify::notify_post(kestros::audio::kVSCustomVoiceAssetInstalledNotification);
    drain();
    kestros::notify::notify_check(token, &changed);
    EXPECT_TRUE(changed);
    EXPECT_TRUE(logged("New voice available. Posting notification"));
    EXPECT_FALSE(preferences.lastVoiceUsedWasBuiltIn());
    kestros::notify::notify_cancel(token);
}

TEST_F(BackgroundWorkTest, TheSyncNeededNotificationIsFollowedAndADefrostAfterTheLaunchRecordsNoDuration) {
    EXPECT_TRUE(daemon()._syncNotifyTokenRegisteredForTesting());
    kestros::notify::notify_post(kVLDSyncNeededSystemNotification);
    drain();
    EXPECT_TRUE(logged("Got Sync Needed Notification!"));

    VLDSyncTriggerMessage defrost;
    defrost.kind = VLDSyncTriggerMessage::Kind::Defrost;
    // A send time of 1000 ticks after the process launch means that the process was already
    // running, so there is no delay between defrost and launch to record.
    defrost.machTime = VLDDaemon::processLaunchMachTime() + 1000;
    q::PeerIdentity identity = q::testing::selfIdentity();
    // The client's identity, with the entitlement for the sync trigger, must be set before the
    // connection is created, because it applies to the next client.
    identity.entitlements = Value::dictionary({{af::kAssistantSyncTriggerEntitlement, Value(true)}});
    q::testing::setNextClientIdentity(identity);
    auto peer = q::qpc_connection_create_mach_service(af::kAssistantSyncTriggerServiceName, nullptr, 0);
    q::qpc_connection_set_event_handler(peer, [](q::qpc_object_t) {});
    q::qpc_connection_resume(peer);
    auto m = q::qpc_dictionary_create();
    q::qpc_dictionary_set_string(m, "name", "defrost");
    q::qpc_dictionary_set_uint64(m, "mach_time", *defrost.machTime);
    q::qpc_connection_send_message(peer, m);
    drain();
    EXPECT_TRUE(logged("Received defrost QPC message"));
    EXPECT_TRUE(logged("Process launched before sending defrost QPC message."));
    EXPECT_FALSE(logged("after sending defrost QPC message"));
    // The command centre marks the defrost in the trace.
    size_t defrosts = 0;
    // The comparison adds 0 or 1 for each trace point, so the sum is the number of defrost marks.
    for (const auto& r : kestros::metrics::recorder().ofKind(kestros::metrics::Kind::TracePoint)) defrosts += r.metricId == 0x2b1004b0;
    EXPECT_EQ(defrosts, 1u);

    // Sent before the launch: the delay is recorded and logged.
    ASSERT_GT(VLDDaemon::processLaunchMachTime(), 0u);
    // Reads the duration on the command centre's queue, where the statistics are used. The result
    // is empty when there is no record or it has no timings, or when the value is not in it.
    auto recordedDefrost = [&] {
        std::optional<double> seconds;
        cc().queue()->sync([&] {
            cc()._requestStatistics()->markBaselineTime();
            if (auto record = cc()._requestStatistics()->metrics(); record && record->timings())
                seconds = record->timings()->getDouble("DefrostToLaunchTime.0");
        });
        return seconds;
    };
    EXPECT_FALSE(recordedDefrost());
    // Time 0 lies before the launch time, which was checked above to be greater than 0, so the
    // delay must come out positive. Setting the key again overwrites the earlier time in the same
    // message.
    q::qpc_dictionary_set_uint64(m, "mach_time", 0);
    q::qpc_connection_send_message(peer, m);
    drain();
    EXPECT_TRUE(logged("s after sending defrost QPC message."));
    auto seconds = recordedDefrost();
    ASSERT_TRUE(seconds);
    EXPECT_GT(*seconds, 0.0);
    q::qpc_connection_cancel(peer);
    drain();
}

TEST_F(BackgroundWorkTest, TheSyncListenerLogsItsErrorsAndEventsThatAreNoConnection) {
    struct Case {
        const char* what;
        q::qpc_object_t event;
        std::string log;
    };
    // The expected text is taken from the error object, so the test does not depend on its
    // wording.
    const char* why = q::qpc_dictionary_get_string(QPC_ERROR_CONNECTION_INTERRUPTED, q::QPC_ERROR_KEY_DESCRIPTION);
    ASSERT_TRUE(why);
    const Case cases[] = {
        {"error", QPC_ERROR_CONNECTION_INTERRUPTED, std::string("Sync listener error ") + why},
        {"dictionary", q::qpc_dictionary_create(), "Ignoring unexpected event type on sync listener"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        logs().clear();
        daemon()._handleSyncListenerEventForTesting(c.event);
        drain();
        EXPECT_TRUE(logged(c.log));
        // Neither event may lead to a sync job.
        EXPECT_TRUE(jobs().empty());
    }
}

class SyncNeededRegistrationFailsTest : public BackgroundWorkTest {
protected:
    void beforeLaunch() override {
        // The registration happens during the launch, so its failure has to be armed before it; in
        // the test body it would come too late.
        kestros::notify::failNextRegistrationForTests(kVLDSyncNeededSystemNotification, kestros::notify::NOTIFY_STATUS_FAILED);
    }
};

TEST_F(SyncNeededRegistrationFailsTest, AFailedRegistrationIsLoggedAndLeavesTheNotificationUnfollowed) {
    EXPECT_TRUE(logged("Error registering for sync notification 100"));
    EXPECT_FALSE(daemon()._syncNotifyTokenRegisteredForTesting());
    kestros::notify::notify_post(kVLDSyncNeededSystemNotification);
    drain();
    EXPECT_FALSE(logged("Got Sync Needed Notification!"));
}

TEST(BackOffTest, DoublesBelowTheCeilingRaisedToTheFloor) {
    struct Case {
        int64_t current, floor, ceiling, want;
    };
    // A value below the ceiling is doubled and then raised to the floor: 3600 becomes 7200 and
    // then 86400, and 100 becomes 200. The doubled value is not cut to the ceiling, so 600 gives
    // 1200 although the ceiling is 1000. A value at or above the ceiling stays, as 5000 does.
    for (const auto& c : {Case{0, 86400, 86400, 86400}, Case{3600, 86400, 86400, 86400}, Case{86400, 86400, 86400, 86400},
                          Case{100, 10, 1000, 200}, Case{600, 10, 1000, 1200}, Case{5000, 10, 1000, 5000}}) {
        SCOPED_TRACE(c.current);
        EXPECT_EQ(VLDBackOffInterval(c.current, c.floor, c.ceiling), c.want);
    }
}

// ---- the wrist device's daily peer fetch ----------------------------------------------------------------

class PeerFetchActivityTest : public BackgroundWorkTest {
protected:
    const char* deviceClass() const override { return "Watch"; }
    // A device with a passcode that has just booted: not unlocked since.
    void beforeLaunch() override {
        // One round keeps the key derivation cheap, as it runs again for each test of this
        // fixture.
        kestros::security::keybag::setKeyDerivationRounds(1);
        ASSERT_TRUE(kestros::security::keybag::setPasscode("2468"));
        // The passcode must be set before the boot: it is what leaves the device locked
        // afterwards.
        kestros::security::keybag::simulateBoot();
    }
    // Reads the criteria kept for the daemon's activity by checking in under the same identifier.
    // The result is null if the scheduler holds none. The drain must come before the return, since
    // the handler writes into a local variable.
    q::qpc_object_t criteria() {
        q::qpc_object_t out;
        q::qpc_activity_register(kVLDPeerFetchActivityIdentifier, q::qpc_activity_check_in_criteria(),
                                 [&out](q::qpc_activity_t a) { out = q::qpc_activity_copy_criteria(a); });
        drain();
        return out;
    }
};

TEST_F(PeerFetchActivityTest, TheFirstCheckInSetsADailyIntervalAndWaitsForTheFirstUnlockToFetch) {
    EXPECT_TRUE(logged("setting new peer fetch interval on initial checkin"));
    auto c = criteria();
    ASSERT_TRUE(c);
    // 86400 seconds is one day, and the grace period of 0 is set explicitly.
    EXPECT_EQ(q::qpc_dictionary_get_int64(c, q::QPC_ACTIVITY_INTERVAL), 86400);
    EXPECT_EQ(q::qpc_dictionary_get_int64(c, q::QPC_ACTIVITY_GRACE_PERIOD), 0);
    EXPECT_TRUE(q::qpc_dictionary_get_bool(c, q::QPC_ACTIVITY_REPEATING));
    EXPECT_TRUE(q::qpc_dictionary_get_bool(c, q::QPC_ACTIVITY_ALLOW_BATTERY));
    EXPECT_STREQ(q::qpc_dictionary_get_string(c, q::QPC_ACTIVITY_PRIORITY), q::QPC_ACTIVITY_PRIORITY_UTILITY);
    // Not unlocked since boot: the first fetch waits for the first unlock.
    EXPECT_TRUE(daemon()._needsPeerFetchOnFirstUnlockForTesting());
}

TEST_F(PeerFetchActivityTest, OnTheWristDeviceTheFirstUnlockAndAPairingFetchThePhonesSettings) {
    // No phone answers here: a fetch shows as the request the peer link could not send.
    for (const char* name : {kestros::security::keybag::kFirstUnlockNotification, kVLDDeviceDidPairNotification}) {
        SCOPED_TRACE(name);
        logs().clear();
        kestros::notify::notify_post(name);
        drain();
        EXPECT_TRUE(logged("Error sending request"));
    }
}

TEST_F(PeerFetchActivityTest, ARunBacksOffToADayAndFetchesThePhonesSettings) {
    auto c = q::qpc_dictionary_create();
    // 3600 doubled is 7200, which is below the floor of a day, so the run must set 86400.
    q::qpc_dictionary_set_int64(c, q::QPC_ACTIVITY_INTERVAL, 3600);
    q::qpc_dictionary_set_bool(c, q::QPC_ACTIVITY_REPEATING, true);
    const char* id = "com.quillon.test.peer_fetch_run";
    q::qpc_object_t after;
    // The test registers an activity of its own and passes it to the daemon's handler, so the run
    // can be started at will. Calls in other states, such as the check-in, are skipped. The
    // criteria are copied right after the handler returns, so the new interval must be set by
    // then.
    q::qpc_activity_register(id, c, [&after](q::qpc_activity_t a) {
        if (q::qpc_activity_get_state(a) != q::QPC_ACTIVITY_STATE_RUN) return;
        daemon()._handlePeerFetchActivity(a);
        after = q::qpc_activity_copy_criteria(a);
    });
    logs().clear();
    advance(1s);
    EXPECT_TRUE(logged("QPC activity run"));
    EXPECT_TRUE(logged("Backing off to new interval 86400 from 3600"));
    ASSERT_TRUE(after);
    EXPECT_EQ(q::qpc_dictionary_get_int64(after, q::QPC_ACTIVITY_INTERVAL), 86400);
    EXPECT_TRUE(logged("Error sending request"));
    EXPECT_FALSE(logged("Failed setting activity state"));
    q::qpc_activity_unregister(id);
}

TEST_F(PeerFetchActivityTest, ARunLogsEachStateTheSchedulerRefuses) {
    struct Case {
        q::qpc_activity_state_t refused;
        const char* line;
        const char* notLogged;
    };
    for (const auto& c : {Case{q::QPC_ACTIVITY_STATE_CONTINUE, "Failed setting activity state to continue",
                               "Failed setting activity state to done"},
                          Case{q::QPC_ACTIVITY_STATE_DONE, "Failed setting activity state to done",
                               "Failed setting activity state to continue"}}) {
        SCOPED_TRACE(c.line);
        auto criteria = q::qpc_dictionary_create();
        q::qpc_dictionary_set_int64(criteria, q::QPC_ACTIVITY_INTERVAL, 86400);
        const char* id = "com.quillon.test.peer_fetch_refused";
        bool ran = false;
        q::qpc_activity_register(id, criteria, [&ran, &c](q::qpc_activity_t a) {
            if (q::qpc_activity_get_state(a) != q::QPC_ACTIVITY_STATE_RUN) return;
            // Armed directly before the handler is called, so that the refusal meets the daemon's
            // own state change and not one made earlier.
            q::testing::failNextSetState(c.refused);
            daemon()._handlePeerFetchActivity(a);
            ran = true;
        });
        logs().clear();
        advance(1s);
        drain();
        // Without this, the check that the other line is missing would also pass if the activity
        // had never run.
        ASSERT_TRUE(ran);
        EXPECT_TRUE(logged(c.line));
        // One refusal does not bring the other: when "continue" is refused the activity can still
        // be set to done.
        EXPECT_FALSE(logged(c.notLogged));
        q::qpc_activity_unregister(id);
    }
}

TEST_F(PeerFetchActivityTest, APairingAndTheFirstUnlockTakeThePhonesSettingsFromTheCacheWhileTheSettingsAskAgain) {
    // The phone pushed its settings once: the cache holds them.
    auto push = std::make_shared<_VLDPBDeviceSetDataRequest>();
    VLDSharedData data;
    data.dictationEnabled = true;
    data.languageCode = "en-GB";
    push->_vld_setData(data);
    std::shared_ptr<VLDSharedDataConnection> connection;
    cc().queue()->sync([&] { connection = cc()._sharedDataConnection(); });
    ASSERT_TRUE(connection);
    // Hands the message to the connection as if the phone had sent it, which fills the cache
    // without a peer.
    connection->peerConnectionHandlePBSubclass(*connection->peerConnection(), push, nullptr);
    drain();
    ASSERT_TRUE(connection->cachedData());

    struct Case {
        const char* what;
        std::function<void()> fetch;
        // False means that the cached settings are enough and no request goes to the peer link.
        // Only the settings client asks the phone although the cache is filled.
        bool asksThePhone;
    };
    const Case cases[] = {
        {"pairing", [] { kestros::notify::notify_post(kVLDDeviceDidPairNotification); }, false},
        {"first unlock after a missed first fetch", [] { kestros::notify::notify_post(kestros::security::keybag::kFirstUnlockNotification); },
         false},
        {"settings", [] { VLDSettingsClient(nullptr)._fetchPeerData(nullptr); }, true},
        // The daily run takes the cache too, and its activity is done once the settings are in.
        {"daily run",
         [this] {
             auto criteria = q::qpc_dictionary_create();
             q::qpc_dictionary_set_int64(criteria, q::QPC_ACTIVITY_INTERVAL, 3600);
             const char* id = "com.quillon.test.peer_fetch_cached_run";
             // Kept beyond the handler, because the state is read after the drain, when the fetch
             // has finished and the activity must be done.
             q::qpc_activity_t ran;
             q::qpc_activity_register(id, criteria, [this, &ran](q::qpc_activity_t a) {
                 if (q::qpc_activity_get_state(a) != q::QPC_ACTIVITY_STATE_RUN) return;
                 daemon()._handlePeerFetchActivity(a);
                 ran = a;
             });
             advance(1s);
             drain();
             ASSERT_TRUE(ran);
             EXPECT_EQ(q::qpc_activity_get_state(ran), q::QPC_ACTIVITY_STATE_DONE);
             EXPECT_FALSE(logged("Failed setting activity state"));
             q::qpc_activity_unregister(id);
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        logs().clear();
        c.fetch();
        drain();
        // No phone answers here: asking it shows as the request the peer link could not send.
        EXPECT_EQ(logged("Error sending request"), c.asksThePhone);
    }
}

class PeerFetchZeroIntervalTest : public PeerFetchActivityTest {
protected:
    void beforeLaunch() override {
        // The passcode and boot of the parent are kept, so the device is still locked; the test's
        // last check relies on that.
        PeerFetchActivityTest::beforeLaunch();
        auto c = q::qpc_dictionary_create();
        q::qpc_dictionary_set_int64(c, q::QPC_ACTIVITY_INTERVAL, 0);
        q::qpc_dictionary_set_int64(c, q::QPC_ACTIVITY_DELAY, 1000000);
        // Registered under the daemon's identifier before the launch, so that the daemon's
        // check-in finds criteria instead of none. The delay of 1000000 seconds, more than eleven
        // days, keeps the activity from running during the test.
        q::qpc_activity_register(kVLDPeerFetchActivityIdentifier, c, [](q::qpc_activity_t) {});
    }
};

TEST_F(PeerFetchActivityTest, RegisteringWithoutCriteriaUnregistersTheActivity) {
    // Shows that criteria were there to lose before the call with null removes them.
    ASSERT_TRUE(criteria());
    daemon()._registerPeerFetchActivity(nullptr);
    drain();
    EXPECT_FALSE(criteria()) << "checked in again as new: nothing was kept";
}

TEST_F(PeerFetchZeroIntervalTest, CriteriaWithIntervalZeroAreLeftAndNoFirstFetchStarts) {
    EXPECT_FALSE(logged("setting new peer fetch interval on initial checkin"));
    auto c = criteria();
    ASSERT_TRUE(c);
    EXPECT_EQ(q::qpc_dictionary_get_int64(c, q::QPC_ACTIVITY_INTERVAL), 0);
    // On this locked device a first fetch would have had to wait for the unlock and left the flag
    // set, so false means that none was begun.
    EXPECT_FALSE(daemon()._needsPeerFetchOnFirstUnlockForTesting());
}

// A wrist device without a passcode: unlocked since boot when the daemon starts.
class PeerFetchUnlockedTest : public BackgroundWorkTest {
protected:
    const char* deviceClass() const override { return "Watch"; }
};

TEST_F(PeerFetchUnlockedTest, TheFirstCheckInFetchesAtOnceAndTheFirstUnlockThenFetchesNothing) {
    EXPECT_TRUE(logged("setting new peer fetch interval on initial checkin"));
    EXPECT_TRUE(logged("Error sending request")) << "the first fetch went to the peer link at once";
    EXPECT_FALSE(daemon()._needsPeerFetchOnFirstUnlockForTesting());
    logs().clear();
    kestros::notify::notify_post(kestros::security::keybag::kFirstUnlockNotification);
    drain();
    // Proves that the notification arrived, so the missing request below is the daemon's decision.
    // The first fetch was already made at launch, and no other was waiting for the unlock.
    EXPECT_TRUE(logged(std::string("Got qpc event for notification ") + kestros::security::keybag::kFirstUnlockNotification));
    EXPECT_FALSE(logged("Error sending request"));
}

TEST_F(BackgroundWorkTest, OnAPhoneNoPeerFetchActivityIsRegistered) {
    EXPECT_FALSE(logged("setting new peer fetch interval on initial checkin"));
    bool checkedIn = false;
    q::qpc_activity_register(kVLDPeerFetchActivityIdentifier, q::qpc_activity_check_in_criteria(),
                             [&](q::qpc_activity_t a) { checkedIn = !q::qpc_activity_copy_criteria(a); });
    drain();
    EXPECT_TRUE(checkedIn);
}

}  // namespace
