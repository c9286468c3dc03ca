// The command centre's busy-device work (call observer, keep-alive), its output voice and the
// settings it shares with the phone, and the wrist device's domain services and app launches.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>

#include "kestros/calendar/CalendarStore.h"
#include "kestros/time/Clock.h"
#include "kestros/af/AFAggregator.h"
#include "kestros/af/AFPreferences.h"
#include "kestros/af/AFVeloraTaskmaster.h"
#include "kestros/audio/SpeechSynthesis.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/dwx/DWXCall.h"
#include "kestros/dwx/DWXCallServices.h"
#include "kestros/launch/CheckIn.h"
#include "kestros/qpc/Api.h"
#include "kestros/qpc/Interface.h"
#include "kestros/scene/ApplicationLaunchClient.h"
#include "kestros/scene/ApplicationLaunchService.h"
#include "kestros/notify/Notify.h"
#include "kestros/notify/SystemCenter.h"
#include "kestros/prefs/ManagedConfiguration.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/testing/DeviceTest.h"
#include "velorad/Daemon/VLDAccount.h"
#include "velorad/Daemon/VLDCallObserver.h"
#include "velorad/Daemon/VLDCommandCenter.h"
#include "velorad/Daemon/VLDCommandCenterClient.h"
#include "velorad/Daemon/VLDPreferences.h"
#include "velorad/Daemon/VLDServiceManager.h"
#include "kestros/device/RadiosPreferences.h"
#include "velorad/Domains/VLDAppDomainTransformers.h"
#include "velorad/Domains/VLDGenericIntent.h"
#include "velorad/Domains/VLDAlarmTransformer.h"
#include "velorad/Domains/VLDCalendarTransformer.h"
#include "velorad/Domains/VLDTimerTransformer.h"
#include "velorad/Domains/VLDBuiltInServices.h"
#include "velorad/Domains/VLDSettingsTransformer.h"
#include "velorad/Domains/VLDVeloraTaskService.h"
#include "velorad/Peer/VLDSharedData.h"
#include "velorad/Peer/VLDSharedDataRemote.h"
#include "kestros/lks/Fabric.h"
#include "kestros/plist/Serialization.h"
#include "kestros/qpc/Testing.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"
#include "velorad/Session/VLDRetryManager.h"
#include "velorad/Session/VLDSession.h"
#include "velorad/Daemon/VLDOfflineVCOMetricsManager.h"
#include "../../Session/tests/SessionTestServer.h"

namespace {

using namespace kestros;
using namespace kestros::vco;
using namespace std::chrono_literals;
using af::AFVoiceInfo;
using audio::VSSpeechSynthesizer;
using audio::VSVoiceAsset;

// Drives the shared command centre directly, with work done on its queue through onQueue() and
// results read after drain(). A test starts as a phone and calls wristDevice(true) when it needs
// the other device, before it asks for anything that depends on the device class.
class CommandCenterCallsVoiceTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        wristDevice(false);
    }
    // Taskmasters and their launcher are static, and the launchers set by tests capture locals by
    // reference. They are reset here so that one test's launcher does not serve the next.
    void TearDown() override {
        af::AFVeloraTaskmaster::resetForTests();
        DeviceTest::TearDown();
    }
    VLDCommandCenter& cc() { return VLDCommandCenter::sharedCommandCenter(); }
    // Runs the block synchronously on the command centre's queue, so it has finished when this
    // returns and may capture locals by reference. The underscored members are reached this way
    // throughout.
    void onQueue(const std::function<void(VLDCommandCenter&)>& block) {
        auto& center = cc();
        center.queue()->sync([&] { block(center); });
    }
    // Counts messages that contain the text, not occurrences: a message that holds it twice adds
    // 1.
    size_t loggedCount(const std::string& text) {
        size_t n = 0;
        for (const auto& m : logs().messages()) n += m.find(text) != std::string::npos;
        return n;
    }
    bool logged(const std::string& text) { return loggedCount(text) > 0; }
    static void wristDevice(bool wrist) { device::setAnswerForTests("DeviceClass", plist::Value(wrist ? "Watch" : "Phone")); }
    static std::shared_ptr<VCOStartRequest> request(const std::string& aceId) {
        auto r = VCOStartRequest::create();
        r->setAceId(aceId);
        return r;
    }
    // How often a system-wide notification was posted while the test ran.
    struct SystemCounter {
        explicit SystemCounter(const char* name) : name(name) {
            (void)notify::SystemCenter::shared().addObserver(this, name, [this](const std::string&) { ++count; });
        }
        // The observer is registered under this object's address and its callback captures this,
        // so it has to be removed before the counter goes away.
        ~SystemCounter() { notify::SystemCenter::shared().removeObserver(this, name); }
        std::string name;
        int count = 0;
    };
    vld_test::ScriptedAssistantServer quietServer{false};
};

// ---- calls ---------------------------------------------------------------------------------------------

TEST_F(CommandCenterCallsVoiceTest, TheCallObserverIsMadeOnceReportsCallsAndStopsAtShutdown) {
    // The observer watches calls just on a device with telephony. Without this answer it would be
    // made but never observe, as a later test shows.
    device::setAnswerForTests("HasBaseband", plist::Value(true));
    std::shared_ptr<VLDCallObserver> observer;
    onQueue([&](VLDCommandCenter& c) {
        // A connection start makes it; a second start keeps the first.
        c.assistantSessionWillStartConnection(*c._session());
        observer = c._callObserver();
        c._startObservingCallState();
        EXPECT_EQ(c._callObserver(), observer);
    });
    ASSERT_TRUE(observer);
    drain();
    EXPECT_TRUE(observer->isObserving());
    // Feeds the count in directly instead of going through the call services. A count of 1 marks
    // the command centre as in a call and opens the keep-alive transaction.
    observer->_callCountChanged(1);
    drain();
    onQueue([](VLDCommandCenter& c) {
        EXPECT_TRUE(c._isInCall());
        EXPECT_TRUE(c._callTransactionUUID());
    });
    observer->_callCountChanged(0);
    drain();
    onQueue([](VLDCommandCenter& c) { EXPECT_FALSE(c._isInCall()); });

    cc().prepareForShutdown();
    drain();
    EXPECT_FALSE(observer->isObserving());
    // Stopped: a later report reaches nobody.
    observer->_callCountChanged(2);
    drain();
    // The count of 2 came after the shutdown, so a single "in process: 1" line remains, the one
    // from the first call.
    EXPECT_EQ(loggedCount("Got call state changed; call is in process: 1"), 1u);
}

// The call services daemon's call state controller as far as a watcher of calls sees it: it tells
// every connected client the current calls.
struct CallStateControllerStandIn : kestros::qpc::ListenerDelegate {
    bool shouldAcceptNewConnection(kestros::qpc::ObjectListener&, const kestros::qpc::ObjectConnection::Ptr& connection) override {
        connection->setRemoteObjectInterface(callServicesClientQPCInterface());
        connection->setInvalidationHandler([gone = gone] { ++*gone; });
        connection->resume();
        clients.push_back(connection);
        return true;
    }
    // Sends the full list of current calls, not a change: announce(2) carries CALL-0 and CALL-1,
    // and announce(0) an empty list, which means that the calls have ended.
    void announce(size_t callCount) {
        std::vector<plist::Value> calls;
        for (size_t i = 0; i < callCount; ++i) {
            DWXProxyCall call;
            call.uniqueProxyIdentifier = "CALL-" + std::to_string(i);
            call.status = 1;
            calls.push_back(call.toPlist());
        }
        for (const auto& client : clients)
            client->remoteObjectProxy<DWXCallServicesClient>().call<&DWXCallServicesClient::handleCurrentCallsChanged>(
                plist::Value::array(calls));
    }
    std::vector<kestros::qpc::ObjectConnection::Ptr> clients;
    // Clients whose connection ended.
    std::shared_ptr<std::atomic<int>> gone = std::make_shared<std::atomic<int>>(0);
};

struct CallDelegate : VLDCallObserverDelegate {
    void vldCallStateChangedCallInProcess(bool callInProcess) override { heard.push_back(callInProcess); }
    // One entry for each report. Two calls at once must add a single true, so the vector shows
    // whether the observer reports a state or a count.
    std::vector<bool> heard;
};

TEST_F(CommandCenterCallsVoiceTest, AnObserverStartedTwiceWatchesOnceReportsTwoCallsAndStopsWhenDestroyed) {
    device::setAnswerForTests("HasBaseband", plist::Value(true));
    auto controller = std::make_shared<CallStateControllerStandIn>();
    auto listener = kestros::qpc::ObjectListener::forService(DWXCallStateControllerServiceName);
    ASSERT_TRUE(listener);
    listener->setDelegate(controller);
    listener->resume();
    auto first = std::make_shared<CallDelegate>();
    auto second = std::make_shared<CallDelegate>();
    auto observer = VLDCallObserver::create();
    observer->startObservingCallStateWithDelegate(first);
    observer->startObservingCallStateWithDelegate(second);
    drain();
    // Starting twice must not open a second connection, or each change in the calls would be
    // reported twice. The second delegate takes the first one's place, which is why the first
    // hears nothing below.
    EXPECT_EQ(controller->clients.size(), 1u) << "the second start only replaces the delegate";
    EXPECT_EQ(loggedCount("Starting observing call state"), 1u);
    controller->announce(2);
    drain();
    controller->announce(0);
    drain();
    EXPECT_TRUE(first->heard.empty());
    EXPECT_EQ(second->heard, (std::vector<bool>{true, false}));

    // Destroyed while observing: its connection to the call services ends and nobody hears more.
    observer.reset();
    drain();
    EXPECT_EQ(controller->gone->load(), 1);
    controller->announce(1);
    drain();
    EXPECT_EQ(second->heard.size(), 2u);

    // Stopping one that never started: the completion runs, nothing else happens.
    auto idle = VLDCallObserver::create();
    bool stopped = false;
    idle->stopObservingCallStateWithCompletion([&] { stopped = true; });
    drain();
    EXPECT_TRUE(stopped);
    EXPECT_TRUE(logged("stopObservingCallStateWithCompletion:"));
    EXPECT_EQ(controller->clients.size(), 1u);
    for (const auto& client : controller->clients) client->invalidate();
    listener->invalidate();
    drain();
}

TEST_F(CommandCenterCallsVoiceTest, TheCallsTheCallServicesDaemonReportsReachTheCommandCentre) {
    device::setAnswerForTests("HasBaseband", plist::Value(true));
    auto controller = std::make_shared<CallStateControllerStandIn>();
    auto listener = kestros::qpc::ObjectListener::forService(DWXCallStateControllerServiceName);
    ASSERT_TRUE(listener);
    listener->setDelegate(controller);
    listener->resume();
    // Same path as the daemon's: the command centre makes the observer, and the observer connects
    // to the service by name. The calls announced below arrive through that connection and not
    // through a direct call.
    onQueue([](VLDCommandCenter& c) { c._startObservingCallState(); });
    drain();
    ASSERT_EQ(controller->clients.size(), 1u);
    controller->announce(1);
    drain();
    onQueue([](VLDCommandCenter& c) { EXPECT_TRUE(c._isInCall()); });
    controller->announce(0);
    drain();
    onQueue([](VLDCommandCenter& c) { EXPECT_FALSE(c._isInCall()); });
    for (const auto& client : controller->clients) client->invalidate();
    listener->invalidate();
    drain();
}

TEST_F(CommandCenterCallsVoiceTest, WithoutTelephonyTheObserverNeverReports) {
    std::shared_ptr<VLDCallObserver> observer;
    onQueue([&](VLDCommandCenter& c) {
        c._startObservingCallState();
        observer = c._callObserver();
    });
    drain();
    EXPECT_TRUE(logged("Not observing call state, no telephony"));
    ASSERT_TRUE(observer);
    EXPECT_FALSE(observer->isObserving());
    // Even a count pushed straight into the observer is ignored while it is not observing, so the
    // command centre stays out of the call state.
    observer->_callCountChanged(1);
    drain();
    onQueue([](VLDCommandCenter& c) { EXPECT_FALSE(c._isInCall()); });
    bool stopped = false;
    onQueue([&](VLDCommandCenter& c) { c._stopObserveringCallState([&] { stopped = true; }); });
    // There is no drain before this check: with nothing to stop, the completion runs before the
    // stop call returns.
    EXPECT_TRUE(stopped);
}

// The keep-alive lasts 300 s from its opening. The first opens at 0 s and would end at 300 s, the
// second opens at 100 s and ends at 400 s. The steps of 100, 200, 50, 49 and 1 s walk the clock to
// both deadlines.
TEST_F(CommandCenterCallsVoiceTest, ANewCallReplacesTheOpenKeepAliveAndAnEarlyEndClosesItAtTheFirstDeadline) {
    const size_t transactions = launch::transactionCount();
    cc().vldCallStateChangedCallInProcess(true);
    drain();
    std::optional<std::string> first;
    onQueue([&](VLDCommandCenter& c) { first = c._callTransactionUUID(); });
    advance(100s);
    // A second opening while the first is open: the first is closed and its timer finds another identifier.
    onQueue([](VLDCommandCenter& c) { c._scheduleCallKeepAlive(); });
    // Still one more than at the start: the second opening took a transaction and the first one's
    // was given back. An opening that forgot to close the first would show 2 here.
    EXPECT_EQ(launch::transactionCount(), transactions + 1);
    std::optional<std::string> second;
    onQueue([&](VLDCommandCenter& c) { second = c._callTransactionUUID(); });
    EXPECT_NE(first, second);
    advance(200s);  // the first opening's deadline
    // At 300 s the first timer fires, but the identifier it was made for is no longer the current
    // one, so it must leave the second transaction open.
    EXPECT_EQ(launch::transactionCount(), transactions + 1);
    // The call ends at 350 s, 250 s into the second opening: it closes at its own deadline (400 s), not at 410 s.
    advance(50s);
    cc().vldCallStateChangedCallInProcess(false);
    advance(49s);
    // This is 399 s, one second before the second deadline. The call is over, yet the transaction
    // is still held until the last step reaches 400 s.
    EXPECT_EQ(launch::transactionCount(), transactions + 1);
    advance(1s);
    EXPECT_EQ(launch::transactionCount(), transactions);
    onQueue([](VLDCommandCenter& c) { EXPECT_FALSE(c._callTransactionUUID()); });
}

TEST_F(CommandCenterCallsVoiceTest, AStoredMetricsCommandDroppedBeforeItsReplayStaysStoredAndFreesTheUpload) {
    onQueue([](VLDCommandCenter& c) {
        // One metrics command is put in the store and its upload started. An upload in progress
        // blocks the next one, so the test is about what frees it when the command never gets an
        // answer.
        c._offlineVCOMetricsManager()->saveOfflineMetricsPlist(VCOMetrics::create()->dictionary());
        c._processNextOfflineMetricsWhenIdle();
    });
    drain();
    EXPECT_TRUE(logged("Sending offline metrics..."));
    // The connection failed and the command waits for its replay; the client's session then ends.
    onQueue([](VLDCommandCenter& c) {
        // Puts the command among those waiting for a replay, then clears the context, which drops
        // it before the replay happens. The drop has to be reported as a failure, or the upload
        // would count as running for good.
        c._retryManager()->setNeedsToRetryNakedCommands();
        c._clearContext();
    });
    drain();
    EXPECT_TRUE(logged("Failed to send offline metrics (result = 2"));
    onQueue([](VLDCommandCenter& c) { c._processNextOfflineMetricsWhenIdle(); });
    drain();
    EXPECT_FALSE(logged("another offline metrics is being processed"));
    // The second "Sending" line proves two things: the store still held the command after the
    // failure, and the upload was free to start again.
    EXPECT_EQ(loggedCount("Sending offline metrics..."), 2u);
}

// ---- output voice ---------------------------------------------------------------------------------------

TEST_F(CommandCenterCallsVoiceTest, SettingTheOutputVoiceStoresOnlyANewOneAndAlwaysRefreshesTheAssets) {
    auto& preferences = VLDPreferences::sharedPreferences();
    AFVoiceInfo voice = AFVoiceInfo::initWithLanguageCode("fr-FR");
    voice.gender = 2;
    // Set to true beforehand so that storing a new voice can be seen to clear it.
    preferences.setLastVoiceUsedWasBuiltIn(true);
    EXPECT_TRUE(cc().setOutputVoice(voice));
    EXPECT_TRUE(logged("output voice changed from (null) to"));
    ASSERT_TRUE(preferences.outputVoice());
    EXPECT_TRUE(preferences.outputVoice()->isEqual(voice));
    EXPECT_FALSE(preferences.lastVoiceUsedWasBuiltIn());
    EXPECT_EQ(VSSpeechSynthesizer::autoDownloadedVoiceAssets(),
              std::vector<VSVoiceAsset>{VSVoiceAsset::initWithName(std::nullopt, {"fr-FR"}, 0, 0, false)});
    EXPECT_EQ(audio::VSPreferencesCopySpokenLanguageIdentifier(), "fr-FR");

    // The same voice again: no change, but the assets and the spoken language are set again.
    VSSpeechSynthesizer::setAutoDownloadedVoiceAssets({});
    audio::VSPreferencesSetSpokenLanguageIdentifier(std::nullopt);
    // False says that nothing new was stored. It does not mean that nothing was done, as the
    // assets and the spoken language are written again.
    EXPECT_FALSE(cc().setOutputVoice(voice));
    EXPECT_TRUE(logged("no need to change output voice to"));
    EXPECT_EQ(VSSpeechSynthesizer::autoDownloadedVoiceAssets().size(), 1u);
    EXPECT_EQ(audio::VSPreferencesCopySpokenLanguageIdentifier(), "fr-FR");

    // A stored voice not read from its dictionary form is replaced even when equal.
    prefs::setValue("Output Voice", plist::Value("fr-FR"), af::kBackedUpPreferencesDomain, "mobile", prefs::kAnyHost);
    // The stored value is a bare string and not a dictionary, so it counts as different and is
    // rewritten. The language is the same fr-FR, and the result is true all the same.
    EXPECT_TRUE(cc().setOutputVoice(AFVoiceInfo::initWithLanguageCode("fr-FR")));
}

TEST_F(CommandCenterCallsVoiceTest, OnTheWristDeviceTheVoiceIsNeitherStoredNorItsAssetsTouched) {
    wristDevice(true);
    EXPECT_FALSE(cc().setOutputVoice(AFVoiceInfo::initWithLanguageCode("it-IT")));
    EXPECT_FALSE(VLDPreferences::sharedPreferences().outputVoice());
    EXPECT_FALSE(audio::VSPreferencesCopySpokenLanguageIdentifier());
    // Stores a voice past the command centre's check, so there is one to fetch assets for. The
    // forced check below then has just the device class as a reason to do nothing.
    VLDPreferences::sharedPreferences().setOutputVoice(AFVoiceInfo::initWithLanguageCode("it-IT"));
    cc().sanityCheckAutodownloadedAssetsForced(true);
    drain();
    EXPECT_TRUE(logged("Not updating auto-downloaded voice assets because we're on Pelto"));
    EXPECT_TRUE(VSSpeechSynthesizer::autoDownloadedVoiceAssets().empty());
}

TEST_F(CommandCenterCallsVoiceTest, TheAssetsAreCheckedOncePerProcessUnlessForced) {
    VLDPreferences::sharedPreferences().setOutputVoice(AFVoiceInfo::initWithLanguageCode("es-ES"));
    // The three steps run in order and depend on each other: the first unforced check sets the
    // assets, the second finds the check already done and leaves them empty, and the forced one
    // sets them again.
    struct Step {
        bool forced;
        bool expectAssets;
    } steps[] = {{false, true}, {false, false}, {true, true}};
    for (const auto& step : steps) {
        // Empties the assets before each step, so that a non-empty list afterwards can come from
        // that step alone.
        VSSpeechSynthesizer::setAutoDownloadedVoiceAssets({});
        cc().sanityCheckAutodownloadedAssetsForced(step.forced);
        drain();
        EXPECT_EQ(!VSSpeechSynthesizer::autoDownloadedVoiceAssets().empty(), step.expectAssets) << step.forced;
    }
    onQueue([](VLDCommandCenter& c) { EXPECT_TRUE(c._hasSanityCheckedAutodownloadedAssets()); });
}

TEST_F(CommandCenterCallsVoiceTest, NewInstalledAssetsAnnounceAVoiceBetterThanTheBuiltInOne) {
    auto& preferences = VLDPreferences::sharedPreferences();
    AFVoiceInfo voice = AFVoiceInfo::initWithLanguageCode("en-AU");
    voice.gender = 1;
    preferences.setOutputVoice(voice);
    // Counts the system-wide announcement of a new voice. It should be posted once, when a better
    // voice appears, and not at each update of the assets.
    SystemCounter newVoice("com.quillon.velora.new_voice");

    // The last voice was not the built-in one: nothing is asked.
    cc().installedAssetsUpdated();
    drain();
    EXPECT_FALSE(logged("Last voice was built-in checking if we have a new voice"));

    preferences.setLastVoiceUsedWasBuiltIn(true);
    cc().installedAssetsUpdated();
    drain();
    // The last voice was built-in but no matching asset is installed yet, so there is nothing to
    // announce. The flag stays true, and the next update asks again.
    EXPECT_TRUE(logged("Still have built-in voice"));
    EXPECT_EQ(newVoice.count, 0);
    EXPECT_TRUE(preferences.lastVoiceUsedWasBuiltIn());

    // A matching voice was installed (the daemon hears the installer's announcement and calls in).
    VSSpeechSynthesizer::setInstalledVoiceAssets({VSVoiceAsset::initWithName("Tarrin", {"en-AU"}, 1, 2, true)});
    cc().installedAssetsUpdated();
    drain();
    EXPECT_TRUE(logged("New voice available. Posting notification"));
    EXPECT_EQ(newVoice.count, 1);
    // The announcement clears the flag. With the flag cleared a further update would not ask,
    // which keeps one new voice from being announced repeatedly.
    EXPECT_FALSE(preferences.lastVoiceUsedWasBuiltIn());

    // Never on the wrist device.
    wristDevice(true);
    // The flag is set and the matching voice is still installed, the same state that led to an
    // announcement above. The count staying at 1 is therefore due to the device class.
    preferences.setLastVoiceUsedWasBuiltIn(true);
    cc().installedAssetsUpdated();
    drain();
    EXPECT_EQ(newVoice.count, 1);
}

// ---- settings shared with the phone -----------------------------------------------------------------------

TEST_F(CommandCenterCallsVoiceTest, ThePhonesSettingsResetTheConnectionOnlyForAChangedHostAndBothSwitchesOffDestroy) {
    wristDevice(true);
    VLDSharedData phone;
    phone.veloraEnabled = true;
    phone.dictationEnabled = false;
    phone.activityContinuationAllowed = true;
    phone.languageCode = "en-GB";
    int destroyJobs = 0;
    onQueue([&](VLDCommandCenter& c) {
        // Replaces the scheduling of the destroy job with a counter, so the test sees the job
        // asked for without one being run.
        c._setDestroyJobScheduler([&] { ++destroyJobs; });
        c._session();
    });
    struct Case {
        std::optional<std::string> hostname;
        bool resets;
    } cases[] = {
        {std::nullopt, false},            // none before, none now
        {"one.quillon.invalid", true},    // appears where there was none
        {"one.quillon.invalid", false},   // unchanged
        {"two.quillon.invalid", true},    // changed
        {std::nullopt, true},             // gone
    };
    // The same record is applied five times with just the host name changed. Each case compares
    // with the one before it, so their order matters: the third repeats the second's name and must
    // not reset.
    for (const auto& c : cases) {
        // Earlier cases have already logged resets, so each case looks at the difference and not
        // at the total.
        const size_t before = loggedCount("Resetting connection due to hostname change");
        phone.hostname = c.hostname;
        onQueue([&](VLDCommandCenter& center) { center._updateSharedDataWithData(phone); });
        EXPECT_EQ(loggedCount("Resetting connection due to hostname change") - before, c.resets ? 1u : 0u)
            << c.hostname.value_or("(none)");
    }
    EXPECT_TRUE(af::_RIVevodazuvudActivityContinuationAllowedOnPeer());
    onQueue([](VLDCommandCenter& c) { EXPECT_FALSE(c._account()->needsDestruction()); });

    // Both switches off: the account goes and the connection is not reset for the host.
    onQueue([](VLDCommandCenter& c) {
        // The account needs an assistant identifier of its own for there to be something to
        // destroy when both switches go off.
        c._account()->setAssistantIdentifier("A-1");
        c._account()->save();
    });
    phone.veloraEnabled = false;
    // The host name changes in the same step, which on its own would reset the connection. With
    // both switches off the reset is left out, although the new name is still stored in the
    // account.
    phone.hostname = "three.quillon.invalid";
    const size_t before = loggedCount("Resetting connection due to hostname change");
    onQueue([&](VLDCommandCenter& c) { c._updateSharedDataWithData(phone); });
    EXPECT_EQ(loggedCount("Resetting connection due to hostname change"), before);
    EXPECT_EQ(destroyJobs, 1);
    onQueue([](VLDCommandCenter& c) {
        EXPECT_TRUE(c._account()->needsDestruction());
        EXPECT_EQ(c._account()->peerHostname(), "three.quillon.invalid");
    });
    EXPECT_FALSE(af::RIVevodazuvud::sharedPreferences().assistantIsEnabled());

    // Nothing at all for no record.
    onQueue([](VLDCommandCenter& c) { c._updateSharedDataWithData(std::nullopt); });
    EXPECT_TRUE(logged("_updateSharedDataWithData (null)"));
}

// The phone's serving end in this process, on an endpoint of its own paired to this device.
struct PhoneSettingsSource : VLDSharedDataRemoteSource {
    // Answers with data as it is at that moment, so a test can change a field and have the next
    // fetch or push carry the new value.
    void getSharedDataForPeer(std::function<void(VLDSharedData)> completion) override { completion(data); }
    void handleRemoteRequest(af::AFRequestInfo, std::function<void(bool)> completion) override { completion(true); }
    VLDSharedData data;
};

TEST_F(CommandCenterCallsVoiceTest, TheWristAppliesThePhonesSettingsFetchedOrPushedThroughItsConnection) {
    wristDevice(true);
    // This device and the phone count each other as the paired device.
    ASSERT_TRUE(root::createDirectories(root::path("/Library/Preferences"), 0755));
    ASSERT_TRUE(plist::writeFile(root::path("/Library/Preferences/com.quillon.kestros.lks.plist"),
                                 plist::Value::dictionary({{"IsDefaultPairedDevice", true}}), plist::Format::Xml));
    auto phoneEndpoint = *lks::Endpoint::attach(lks::DeviceRecord{"PHONE-8", "Phone", "Phone14,2", "local-account", true});
    auto source = std::make_shared<PhoneSettingsSource>();
    source->data.veloraEnabled = true;
    source->data.dictationEnabled = true;
    source->data.activityContinuationAllowed = true;
    source->data.assistantId = "A-5";
    source->data.speechId = "S-5";
    source->data.hostname = "five.quillon.invalid";
    auto phone = VLDSharedDataRemote::init(source, phoneEndpoint);
    drain();

    // Fetched without the cache: applied before the completion runs.
    bool done = false;
    // The completion runs on the command centre's queue, and by then the fetched values are
    // already in the account. A caller may rely on them without another hop.
    cc().updateSharedDataFromPeerUseCache(false, [&] {
        done = true;
        EXPECT_TRUE(cc().queue()->isCurrent());
    });
    drain();
    ASSERT_TRUE(done);
    onQueue([](VLDCommandCenter& c) {
        ASSERT_TRUE(c._sharedDataConnection());
        EXPECT_EQ(c._account()->peerAssistantIdentifier(), "A-5");
        EXPECT_EQ(c._account()->peerSpeechIdentifier(), "S-5");
        EXPECT_EQ(c._account()->peerHostname(), "five.quillon.invalid");
    });
    EXPECT_TRUE(af::_RIVevodazuvudActivityContinuationAllowedOnPeer());

    // Pushed by the phone: the connection's delegate, the command centre, applies it, including
    // the phone no longer allowing activity continuation.
    source->data.activityContinuationAllowed = false;
    source->data.assistantId = "A-6";
    bool pushed = false;
    phone->pushSharedDataToPeer([&] { pushed = true; });
    drain();
    EXPECT_TRUE(pushed);
    onQueue([](VLDCommandCenter& c) { EXPECT_EQ(c._account()->peerAssistantIdentifier(), "A-6"); });
    EXPECT_FALSE(af::_RIVevodazuvudActivityContinuationAllowedOnPeer());

    // What this device answers a peer carries whether device management allows activity continuation.
    auto answer = [&] {
        std::optional<VLDSharedData> answered;
        cc().getSharedDataForPeer([&](VLDSharedData d) { answered = d; });
        drain();
        return answered;
    };
    auto allowed = answer();
    ASSERT_TRUE(allowed);
    EXPECT_TRUE(allowed->activityContinuationAllowed);
    // Device management refuses activity continuation from here on. The next answer has to show
    // it, so the value must be read for each answer and not kept from the last one.
    ASSERT_TRUE(prefs::mdm::setEffectiveBoolValue(prefs::mdm::kAllowActivityContinuation, prefs::mdm::kBoolNo));
    auto refused = answer();
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->activityContinuationAllowed);
    phone.reset();
    drain();
}

TEST_F(CommandCenterCallsVoiceTest, OnThePhoneARemoteRequestIsNeverStartedNorAnswered) {
    bool answered = false;
    af::AFRequestInfo info;
    info.text = "set a timer";
    cc().startRemoteRequest(info, [&](std::optional<Error>) { answered = true; });
    drain();
    EXPECT_FALSE(answered);
    // A phone has no phone of its own to ask, so not even the connection for shared data is made.
    onQueue([](VLDCommandCenter& c) { EXPECT_FALSE(c._sharedDataConnection()); });
}

TEST_F(CommandCenterCallsVoiceTest, AHandOverToThePhoneIsAnsweredWithTheOutcomeOfItsStartOnlyOnTheWristDevice) {
    auto handOver = [&] {
        auto command = VCOInitiateRelavoOnCompanion::create();
        command->setAceId("HO-1");
        auto payload = VCOSessionRelavoPayload::create();
        payload->setSessionRelavoData(plist::Bytes{1, 2, 3});
        command->setRelavoPayload(payload);
        // The outer optional says whether the completion ran at all, the inner one whether it
        // brought an error. "Never answered" and "answered without an error" would look alike with
        // a single one.
        std::optional<std::optional<Error>> answer;
        onQueue([&](VLDCommandCenter& c) {
            auto handler = VLDCommandCenter::_systemServiceHandlerForClass(command->encodedClassName());
            // Checks the lookup by class name before calling through the member pointer, so a
            // missing or wrong handler stops the block here instead of being called.
            ASSERT_EQ(handler, &VLDCommandCenter::_vcoInitiateRelavoOnCompanion);
            (c.*handler)(command, [&](AceObjectPtr reply, std::optional<Error> error) {
                EXPECT_FALSE(reply);
                answer = error;
            });
        });
        drain();
        // The clock moves 310 s ahead, so an answer that comes from a wait running out in that
        // time is included in the result.
        advance(310s);
        return answer;
    };
    // The phone has no one to hand over to: nothing answers.
    EXPECT_FALSE(handOver());
    // The wrist device asks its phone, which is not there: the failure is the answer.
    wristDevice(true);
    auto answer = handOver();
    ASSERT_TRUE(answer);
    EXPECT_TRUE(*answer);
}

// ---- wrist-device services and app launches -------------------------------------------------------------

std::vector<std::shared_ptr<VLDVeloraTaskService>> taskServices(VLDServiceManager& manager) {
    std::vector<std::shared_ptr<VLDVeloraTaskService>> out;
    // Keeps the order in which the manager lists its services and leaves out those that are no
    // task service. The registration order test compares the list as it is returned here.
    for (const auto& service : manager.allServices())
        if (auto task = std::dynamic_pointer_cast<VLDVeloraTaskService>(service)) out.push_back(task);
    return out;
}

TEST_F(CommandCenterCallsVoiceTest, OffTheWristDeviceNoDomainServiceIsRegisteredAndTheirCommandsFindNoService) {
    std::optional<Error> failure;
    onQueue([&](VLDCommandCenter& c) {
        // Only the generic-intent and domain-signal services, which every device has.
        const auto tasks = taskServices(*c._serviceManager());
        // Two services are expected in this order, the generic intent first and the domain signal
        // second. Their positions are used as indexes right below.
        ASSERT_EQ(tasks.size(), 2u);
        EXPECT_TRUE(std::dynamic_pointer_cast<VLDGenericIntentService>(tasks[0]));
        EXPECT_EQ(tasks[1]->commandType().className(), VCOAceDomainSignalClassIdentifier);
        EXPECT_EQ(tasks[1]->commandType().domainName(), VCOSystemGroupIdentifier);
        EXPECT_FALSE(c._serviceManager()->serviceForDomain(VCOTimerGroupIdentifier, VCOTimerGetClassIdentifier));
        auto timer = VCOTimerGet::create();
        timer->setAceId("T-9");
        c._handleServiceCommand(timer, [&](AceObjectPtr, std::optional<Error> error) { failure = error; });
    });
    drain();
    ASSERT_TRUE(failure);
    // The timer command finds no service on a phone and must fail with code 100 instead of staying
    // unanswered.
    EXPECT_EQ(failure->code(), 100);
}

TEST_F(CommandCenterCallsVoiceTest, TheWristDeviceRegistersItsDomainServicesInOrderSharingTransformersAndHandlers) {
    wristDevice(true);
    onQueue([](VLDCommandCenter& c) {
        auto& manager = *c._serviceManager();
        // Takes the class names in registration order. The comparison is exact, so a new task
        // service, or a changed order, needs the same change in the list below.
        std::vector<std::string> classes;
        for (const auto& task : taskServices(manager)) classes.push_back(task->commandType().className());
        const std::vector<std::string> expected = {
            "IntentGroupSupportedIntentResponse", "AceDomainSignal", "AppsLaunchApp", "AppsCheckRestriction", "AppsGetRestrictedApps", "SmsDraftShow", "DomainObjectCommit",
            "CalendarShowNextEvent", "TimerGet", "TimerSet", "TimerPause", "TimerResume", "TimerCancel",
            "TimerShowAndPerformTimerAction", "AlarmCreate", "AlarmUpdate", "AlarmSearch", "AlarmDelete",
            "AlarmShowAndPerformAlarmAction", "SettingGetAirplaneMode", "SettingSetAirplaneMode", "SettingGetSpokel",
            "SettingSetSpokel", "SettingShowAndPerformSettingsAction", "LocalSearchShowMapPoints", "LocalSearchNavigationEnd",
            "LocalSearchNavigationPromptManeuver", "LocalSearchShowLocalSearchResult", "HLStartWorkout", "HLSetWorkoutState",
            "HLShowActivity", "EmailSend"};
        EXPECT_EQ(classes, expected);

        // Looks a service up as the command centre would, by domain and class. The result is null
        // when nothing claims the command, and also when the service found is not a task service.
        auto find = [&](const char* domain, const char* className) {
            return std::dynamic_pointer_cast<VLDVeloraTaskService>(manager.serviceForDomain(domain, className));
        };
        auto timerGet = find(VCOTimerGroupIdentifier, VCOTimerGetClassIdentifier);
        ASSERT_TRUE(timerGet);
        // The timer commands share one transformer and one handler, not equal copies: the pointers
        // themselves are compared. State kept in either is therefore seen by all five services.
        for (const char* className : {VCOTimerSetClassIdentifier, VCOTimerPauseClassIdentifier, VCOTimerResumeClassIdentifier,
                                      VCOTimerCancelClassIdentifier}) {
            auto other = find(VCOTimerGroupIdentifier, className);
            ASSERT_TRUE(other);
            EXPECT_EQ(other->requestTransformer(), timerGet->requestTransformer());
            EXPECT_EQ(other->requestHandler(), timerGet->requestHandler());
        }
        // One timer transformer object plays both roles. It is reached here through two different
        // base types, so the response side is cast back to the full type and across to the request
        // base before the pointers are compared.
        EXPECT_EQ(timerGet->requestTransformer().get(),
                  dynamic_cast<VLDAceRequestTransformer*>(dynamic_cast<VLDTimerTransformer*>(timerGet->responseTransformer().get())));
        auto timerApp = find(VCOTimerGroupIdentifier, VCOTimerShowAndPerformTimerActionClassIdentifier);
        auto timerAppHandler = std::dynamic_pointer_cast<VLDTaskmasterRequestHandler>(timerApp->requestHandler());
        ASSERT_TRUE(timerAppHandler);
        EXPECT_EQ(timerAppHandler->taskmaster()->bundleIdentifier(), "com.quillon.private.PeltoTimer");
        // The command centre is the delegate of the app's taskmaster. Without that link it would
        // hear neither of the launch nor of the outcome.
        EXPECT_EQ(timerAppHandler->taskmaster()->delegate().get(), static_cast<af::AFVeloraTaskmasterDelegate*>(&c));

        auto alarmCreate = find(VCOAlarmGroupIdentifier, VCOAlarmCreateClassIdentifier);
        auto alarmDelete = find(VCOAlarmGroupIdentifier, VCOAlarmDeleteClassIdentifier);
        EXPECT_EQ(alarmCreate->requestHandler(), alarmDelete->requestHandler());
        EXPECT_TRUE(std::dynamic_pointer_cast<VLDAlarmRequestHandler>(alarmCreate->requestHandler()));

        // Showing a draft and committing one go to the same messages app through one handler, but
        // their replies are made by different transformers.
        auto draft = find(VCOSmsGroupIdentifier, VCOSmsDraftShowClassIdentifier);
        auto commit = find(VCOSmsGroupIdentifier, VCODomainObjectCommitClassIdentifier);
        EXPECT_TRUE(std::dynamic_pointer_cast<VLDVeloraRequestSucceededResponseTransformer>(draft->responseTransformer()));
        EXPECT_TRUE(std::dynamic_pointer_cast<VLDMessagesTransformer>(commit->responseTransformer()));
        EXPECT_EQ(draft->requestHandler(), commit->requestHandler());
        // Other domain-object commands of the domain are the managed object store's: no service
        // claims them, and the domain is marked as kept in managed storage.
        EXPECT_FALSE(manager.serviceForDomain(VCOSmsGroupIdentifier, VCODomainObjectCreateClassIdentifier));
        auto managed = std::dynamic_pointer_cast<VLDManagedObjectService>(
            manager.serviceForIdentifier(std::string("com.quillon.velora.ManagedObjectService.") + VCOSmsGroupIdentifier));
        ASSERT_TRUE(managed);
        EXPECT_TRUE(managed->usesManagedStorageForDomain(VCOSmsGroupIdentifier));

        // Unlike the timer, the calendar service uses two separate objects for request and
        // response. Both are cast to void pointers because their types differ.
        auto calendar = find(VCOCalendarGroupIdentifier, VCOCalendarShowNextEventClassIdentifier);
        EXPECT_NE(static_cast<void*>(calendar->requestTransformer().get()),
                  static_cast<void*>(dynamic_cast<VLDCalendarTransformer*>(calendar->responseTransformer().get())));
        // Each row names a domain, a class whose handler opens an app, and the bundle of that app.
        // The health domain appears twice because its workout and activity commands open different
        // apps.
        for (auto [domain, className, bundle] :
             {std::tuple{VCOSmsGroupIdentifier, VCOSmsDraftShowClassIdentifier, "com.quillon.Chatrel"},
              {VCOAlarmGroupIdentifier, VCOAlarmShowAndPerformAlarmActionClassIdentifier, "com.quillon.PeltoAlarm"},
              {VCOSettingGroupIdentifier, VCOSettingShowAndPerformSettingsActionClassIdentifier, "com.quillon.PeltoSettings"},
              {VCOLocalSearchGroupIdentifier, VCOLocalSearchNavigationEndClassIdentifier, "com.quillon.PeltoMaps"},
              {VCOHealthGroupIdentifier, VCOHLSetWorkoutStateClassIdentifier, "com.quillon.Stridelo"},
              {VCOHealthGroupIdentifier, VCOHLShowActivityClassIdentifier, "com.quillon.Movelia"},
              {VCOEmailGroupIdentifier, VCOEmailSendClassIdentifier, "com.quillon.PeltoMail"}}) {
            auto handler = std::dynamic_pointer_cast<VLDTaskmasterRequestHandler>(find(domain, className)->requestHandler());
            ASSERT_TRUE(handler) << className;
            EXPECT_EQ(handler->taskmaster()->bundleIdentifier(), bundle);
        }
    });
}

TEST_F(CommandCenterCallsVoiceTest, AppsServicesHaveTransformersOfTheirOwnAndOneLaunchHandlerWhileMapsShareOne) {
    wristDevice(true);
    onQueue([](VLDCommandCenter& c) {
        auto& manager = *c._serviceManager();
        auto find = [&](const char* domain, const char* className) {
            return std::dynamic_pointer_cast<VLDVeloraTaskService>(manager.serviceForDomain(domain, className));
        };
        std::vector<std::shared_ptr<VLDVeloraTaskService>> apps;
        for (const char* className : {VCOAppsLaunchAppClassIdentifier, VCOAppsCheckRestrictionClassIdentifier,
                                      VCOAppsGetRestrictedAppsClassIdentifier}) {
            apps.push_back(find(VCOAppsGroupIdentifier, className));
            ASSERT_TRUE(apps.back()) << className;
            auto handler = std::dynamic_pointer_cast<VLDVeloraAppLaunchRequestHandler>(apps.back()->requestHandler());
            ASSERT_TRUE(handler) << className;
            EXPECT_TRUE(std::dynamic_pointer_cast<VLDAcePassthroughRequestTransformer>(apps.back()->requestTransformer()));
            EXPECT_TRUE(std::dynamic_pointer_cast<VLDAcePassthroughResponseTransformer>(apps.back()->responseTransformer()));
        }
        // The three app services share a handler, so a launcher set on one serves the others,
        // while each has pass-through transformers of its own.
        for (size_t i = 1; i < apps.size(); ++i) {
            EXPECT_EQ(apps[i]->requestHandler(), apps[0]->requestHandler());
            EXPECT_NE(apps[i]->requestTransformer(), apps[0]->requestTransformer());
            EXPECT_NE(apps[i]->responseTransformer(), apps[0]->responseTransformer());
        }

        auto first = find(VCOLocalSearchGroupIdentifier, VCOLocalSearchShowMapPointsClassIdentifier);
        ASSERT_TRUE(first);
        EXPECT_TRUE(std::dynamic_pointer_cast<VLDMapsTransformer>(first->responseTransformer()));
        // The map commands are the opposite case: both transformers and the handler are the same
        // objects for all four classes.
        for (const char* className : {VCOLocalSearchNavigationEndClassIdentifier, VCOLocalSearchNavigationPromptManeuverClassIdentifier,
                                      VCOLocalSearchShowLocalSearchResultClassIdentifier}) {
            auto other = find(VCOLocalSearchGroupIdentifier, className);
            ASSERT_TRUE(other) << className;
            EXPECT_EQ(other->requestTransformer(), first->requestTransformer());
            EXPECT_EQ(other->responseTransformer(), first->responseTransformer());
            EXPECT_EQ(other->requestHandler(), first->requestHandler());
        }
        // Reading a setting is handled on the device and showing one opens the settings app, so
        // their handlers differ. The transformer that reads the command is the same.
        auto settings = find(VCOSettingGroupIdentifier, VCOSettingGetAirplaneModeClassIdentifier);
        auto settingsApp = find(VCOSettingGroupIdentifier, VCOSettingShowAndPerformSettingsActionClassIdentifier);
        EXPECT_TRUE(std::dynamic_pointer_cast<VLDSettingsRequestHandler>(settings->requestHandler()));
        EXPECT_EQ(settings->requestTransformer(), settingsApp->requestTransformer());
        EXPECT_EQ(find(VCOSettingGroupIdentifier, VCOSettingSetSpokelClassIdentifier)->requestHandler(), settings->requestHandler());
    });
}

// The registered settings service switches the device's airplane mode for the server's command.
TEST_F(CommandCenterCallsVoiceTest, TheWristDevicesSettingsServiceSwitchesAirplaneMode) {
    wristDevice(true);
    // Builds the command from a dictionary, the form in which the server sends it, so decoding the
    // class, the group and the value is part of what is tested.
    auto made = AceObject::newAceObjectWithDictionary(plist::Value::dictionary(
        {{"class", plist::Value(VCOSettingSetAirplaneModeClassIdentifier)}, {"group", plist::Value(VCOSettingGroupIdentifier)},
         {"aceId", plist::Value("set-1")}, {"properties", plist::Value::dictionary({{"value", plist::Value(true)}})}}));
    ASSERT_TRUE(made);
    std::optional<AceObjectPtr> reply;
    onQueue([&](VLDCommandCenter& c) {
        auto service = c._serviceManager()->serviceForDomain(VCOSettingGroupIdentifier, VCOSettingSetAirplaneModeClassIdentifier);
        ASSERT_TRUE(service);
        service->handleCommand(*made, VCOSettingGroupIdentifier, [&](AceObjectPtr r, std::optional<Error>) { reply = r; });
    });
    drain();
    ASSERT_TRUE(reply && *reply);
    EXPECT_EQ((*reply)->encodedClassName(), VCOSettingSetBoolResponseClassIdentifier);
    // Reads the switch back through a new preferences object, so it is the stored setting that is
    // checked and not something the service keeps in memory.
    EXPECT_TRUE(device::RadiosPreferences(nullptr, nullptr).airplaneMode());
}

TEST_F(CommandCenterCallsVoiceTest, AnAppLaunchMarksTheCurrentRequestOrNoneButNotAnOlderOne) {
    SystemCounter launched(af::AFVeloraDidLaunchAppNotification);
    (void)af::AFAggregator::takeEntries();
    // Taking the entries also empties the aggregator, so each call counts the launches since the
    // one before. The take above it clears what was there at the start.
    auto launches = [] {
        int n = 0;
        for (const auto& e : af::AFAggregator::takeEntries()) n += e.name == "RequestLaunchedApp";
        return n;
    };
    // With no current request there is nothing the launch could be late for, so it counts,
    // whatever its identifier.
    onQueue([](VLDCommandCenter& c) { c._didLaunchAppForRequestWithIdentifier("OLD"); });
    EXPECT_EQ(launched.count, 1);
    EXPECT_EQ(launches(), 1);

    onQueue([](VLDCommandCenter& c) {
        // A newer request is now current. The late launch of OLD must not finish it: no
        // notification, no entry, and the log line stays at the single one from the first step.
        c._setCurrentRequest(request("NEW"));
        c._didLaunchAppForRequestWithIdentifier("OLD");
    });
    EXPECT_EQ(launched.count, 1);
    EXPECT_EQ(launches(), 0);
    EXPECT_EQ(loggedCount("Marking request did finish on app launch callback"), 1u);

    onQueue([](VLDCommandCenter& c) { c._didLaunchAppForRequestWithIdentifier("NEW"); });
    EXPECT_EQ(launched.count, 2);
    EXPECT_EQ(launches(), 1);
}

TEST_F(CommandCenterCallsVoiceTest, ATaskmasterOpensTheAppForTheRequestAndItsOutcomeGoesToTheServer) {
    wristDevice(true);
    std::vector<std::string> opened;
    af::AFVeloraTaskmaster::setLauncher([&](const std::string& bundle, const plist::Value& options,
                                            std::function<void(std::optional<Error>)> done) {
        // Records the bundle together with the request identifier found in the nested payload
        // options, as in "com.quillon.Chatrel REQ-1". A missing identifier shows as "-" and fails
        // the comparison.
        opened.push_back(bundle + " " +
                         options.getDictionary(kestros::af::kAFVeloraOpenOptionPayloadOptions)
                             .value_or(plist::Value::dictionary({}))
                             .getString("AFVeloraRequestId")
                             .value_or("-"));
        done(std::nullopt);
    });
    SystemCounter launched(af::AFVeloraDidLaunchAppNotification);
    // The server's command has an identifier of its own and points to its request by refId.
    auto draft = VCOSmsDraftShow::create();
    draft->setAceId("DRAFT-1");
    draft->setRefId("REQ-1");
    std::optional<AceObjectPtr> reply;
    onQueue([&](VLDCommandCenter& c) {
        c._setCurrentRequest(request("REQ-1"));
        c._serviceManager()->serviceForDomain(VCOSmsGroupIdentifier, VCOSmsDraftShowClassIdentifier)
            ->handleCommand(draft, VCOSmsGroupIdentifier, [&](AceObjectPtr r, std::optional<Error>) { reply = r; });
    });
    drain();
    EXPECT_EQ(opened, std::vector<std::string>{"com.quillon.Chatrel REQ-1"});
    ASSERT_TRUE(reply && *reply);
    EXPECT_TRUE(VCOCast<VCOCommandSucceeded>(*reply));
    // Two identifiers are at work: the app is opened for the request, REQ-1, while the reply to
    // the server refers to the command itself, DRAFT-1.
    EXPECT_EQ((*reply)->refId(), "DRAFT-1");
    EXPECT_TRUE(logged("taskmaster:didLaunchApplicationForRequestWithId: REQ-1"));
    EXPECT_EQ(launched.count, 1) << "the launch is for the current request";
    // The end of the session waits for the request the application was opened for.
    int client = 0;
    onQueue([&](VLDCommandCenter& c) {
        EXPECT_EQ(c._deferredRequestEndIdentifier(), "REQ-1");
        c._endSessionForDelegate(&client);
    });
    EXPECT_TRUE(logged("delaying session end because there is an active request"));

    // The application's outcome: a command for the server is sent; nothing else is.
    auto master = af::AFVeloraTaskmaster::taskmasterForUIApplicationWithBundleIdentifier("com.quillon.Chatrel");
    auto outcome = VCOCommandSucceeded::commandSucceeded();
    outcome->setRefId("DRAFT-1");
    // Three reports, one of which may go on: a success command is sent to the server, no outcome
    // at all is logged, and an object that is no command for the server is dropped.
    master->applicationDidReportPunchoutOutcome(outcome->dictionary());
    master->applicationDidReportPunchoutOutcome(std::nullopt);
    master->applicationDidReportPunchoutOutcome(VCOAssistantCreated::create()->dictionary());
    drain();
    EXPECT_TRUE(logged("taskmaster:didReceivePunchoutOutcome: nil outcome"));
    EXPECT_TRUE(logged("taskmaster:didReceivePunchoutOutcome: dropping an outcome that is no command for the server"));
    onQueue([&](VLDCommandCenter& c) {
        size_t sent = 0;
        // Looks among the session's pending commands, since the connection never opens here and a
        // sent command stays there. The aceId must match too, so that another success command is
        // not counted.
        for (const auto& command : c._session()->pendingCommands())
            sent += command->aceId() == outcome->aceId() && VCOCast<VCOCommandSucceeded>(command) != nullptr;
        EXPECT_EQ(sent, 1u);
    });
}

// A generic intent may name any installed app; that app's taskmaster reports to the command
// centre like those of the device's own domains: the launch marks the request, the outcome goes
// to the server.
TEST_F(CommandCenterCallsVoiceTest, AGenericIntentsAppReportsItsLaunchAndOutcomeToTheCommandCentre) {
    std::vector<std::string> opened;
    af::AFVeloraTaskmaster::setLauncher([&](const std::string& bundle, const plist::Value& options,
                                            std::function<void(std::optional<Error>)> done) {
        opened.push_back(bundle + " " +
                         options.getDictionary(kestros::af::kAFVeloraOpenOptionPayloadOptions)
                             .value_or(plist::Value::dictionary({}))
                             .getString("AFVeloraRequestId")
                             .value_or("-"));
        done(std::nullopt);
    });
    // The app to open comes from the intent's launchId and not from a fixed table. Its refId,
    // REQ-7, is the request that the launch will mark.
    auto made = AceObject::newAceObjectWithDictionary(plist::Value::dictionary(
        {{"class", plist::Value(VCOIntentGroupSupportedIntentResponseClassIdentifier)},
         {"group", plist::Value(VCOIntentGroupGroupIdentifier)},
         {"aceId", plist::Value("INTENT-1")},
         {"refId", plist::Value("REQ-7")},
         {"properties", plist::Value::dictionary({{"launchId", plist::Value("com.example.trailmix")},
                                                  {"useCaseId", plist::Value("LogHike")}})}}));
    ASSERT_TRUE(made);
    std::optional<AceObjectPtr> reply;
    onQueue([&](VLDCommandCenter& c) {
        c._setCurrentRequest(request("REQ-7"));
        c._serviceManager()->serviceForDomain(VCOIntentGroupGroupIdentifier, VCOIntentGroupSupportedIntentResponseClassIdentifier)
            ->handleCommand(*made, VCOIntentGroupGroupIdentifier, [&](AceObjectPtr r, std::optional<Error>) { reply = r; });
    });
    drain();
    EXPECT_EQ(opened, std::vector<std::string>{"com.example.trailmix REQ-7"});
    ASSERT_TRUE(reply && *reply);
    EXPECT_TRUE(VCOCast<VCOCommandSucceeded>(*reply));
    EXPECT_TRUE(logged("taskmaster:didLaunchApplicationForRequestWithId: REQ-7"));
    // The launch leaves REQ-7 as the request whose end is deferred, the same as for an app of a
    // built-in domain.
    onQueue([&](VLDCommandCenter& c) { EXPECT_EQ(c._deferredRequestEndIdentifier(), "REQ-7"); });

    // The outcome goes in through the taskmaster that is found by bundle name. It must be the same
    // one the intent used, or the command centre would not be its delegate and nothing would be
    // sent.
    auto outcome = VCOCommandSucceeded::commandSucceeded();
    outcome->setRefId("INTENT-1");
    af::AFVeloraTaskmaster::taskmasterForUIApplicationWithBundleIdentifier("com.example.trailmix")
        ->applicationDidReportPunchoutOutcome(outcome->dictionary());
    drain();
    onQueue([&](VLDCommandCenter& c) {
        size_t sent = 0;
        for (const auto& command : c._session()->pendingCommands()) sent += command->aceId() == outcome->aceId();
        EXPECT_EQ(sent, 1u) << "the app's outcome goes to the server";
    });
}

// Off the wrist device no domain of its own opens an app, but a generic intent does: the app's
// outcome, sent from its own process, still has someone to hear it.
TEST_F(CommandCenterCallsVoiceTest, OnAPhoneAGenericIntentsAppSendsItsOutcomeFromItsOwnProcess) {
    qpc::testing::useInProcessTransport(true);
    // The app runs in this process, which the kernel names by its pid and start time.
    const int32_t kAppPid = int32_t(::getpid());
    // The resolver tells the command centre which process a bundle runs as. It answers with this
    // process for the hiking app and with 0 for other bundles, so a report is accepted just when
    // sender and bundle agree.
    onQueue([&](VLDCommandCenter& c) {
        c._setPunchoutOutcomeProcessResolver([kAppPid](const std::string& bundle, std::function<void(int32_t)> reply) {
            reply(bundle == "com.example.trailmix" ? kAppPid : 0);
        });
    });
    af::AFVeloraTaskmaster::setLauncher([](const std::string&, const plist::Value&, std::function<void(std::optional<Error>)> done) {
        done(std::nullopt);
    });
    auto made = AceObject::newAceObjectWithDictionary(plist::Value::dictionary(
        {{"class", plist::Value(VCOIntentGroupSupportedIntentResponseClassIdentifier)},
         {"group", plist::Value(VCOIntentGroupGroupIdentifier)},
         {"aceId", plist::Value("INTENT-3")},
         {"refId", plist::Value("REQ-9")},
         {"properties", plist::Value::dictionary({{"launchId", plist::Value("com.example.trailmix")},
                                                  {"useCaseId", plist::Value("LogHike")}})}}));
    ASSERT_TRUE(made);
    onQueue([&](VLDCommandCenter& c) {
        c._setCurrentRequest(request("REQ-9"));
        c._serviceManager()->serviceForDomain(VCOIntentGroupGroupIdentifier, VCOIntentGroupSupportedIntentResponseClassIdentifier)
            ->handleCommand(*made, VCOIntentGroupGroupIdentifier, [](AceObjectPtr, std::optional<Error>) {});
    });
    drain();
    ASSERT_TRUE(logged("taskmaster:didLaunchApplicationForRequestWithId: REQ-9"));

    auto identity = qpc::testing::selfIdentity();
    identity.pid = kAppPid;
    // The identity applies to the next connection, so it is set right before the report opens one.
    qpc::testing::setNextClientIdentity(identity);
    auto outcome = VCOCommandSucceeded::commandSucceeded();
    outcome->setAceId("HIKE-LOGGED");
    outcome->setRefId("INTENT-3");
    EXPECT_TRUE(af::AFVeloraReportPunchoutOutcome("com.example.trailmix", outcome->dictionary()));
    drain();
    std::vector<std::string> sent;
    onQueue([&](VLDCommandCenter& c) {
        for (const auto& command : c._session()->pendingCommands())
            if (VCOCast<VCOCommandSucceeded>(command)) sent.push_back(command->aceId().value_or(""));
    });
    // The outcome's own aceId is checked, which shows that the command arrived as the app wrote
    // it.
    EXPECT_EQ(sent, std::vector<std::string>{"HIKE-LOGGED"});
    // The transport was switched on by this test and not by the fixture, so it is switched off
    // again here.
    qpc::testing::useInProcessTransport(false);
}

TEST_F(CommandCenterCallsVoiceTest, AnOutcomeFromTheOpenedAppsProcessReachesTheServerAndOneFromAnotherProcessDoesNot) {
    wristDevice(true);
    qpc::testing::useInProcessTransport(true);
    // The app runs in this process, which the kernel names by its pid and start time.
    const int32_t kMessagesPid = int32_t(::getpid());
    onQueue([&](VLDCommandCenter& c) {
        // Maps the messages app to this process and other bundles to 0. Reports are matched
        // against this, whatever bundle name the sender gives.
        c._setPunchoutOutcomeProcessResolver([kMessagesPid](const std::string& bundle, std::function<void(int32_t)> reply) {
            reply(bundle == "com.quillon.Chatrel" ? kMessagesPid : 0);
        });
    });
    af::AFVeloraTaskmaster::setLauncher([](const std::string&, const plist::Value&, std::function<void(std::optional<Error>)> done) {
        done(std::nullopt);
    });
    auto draft = VCOSmsDraftShow::create();
    draft->setAceId("DRAFT-2");
    draft->setRefId("REQ-2");
    onQueue([&](VLDCommandCenter& c) {
        c._setCurrentRequest(request("REQ-2"));
        c._serviceManager()->serviceForDomain(VCOSmsGroupIdentifier, VCOSmsDraftShowClassIdentifier)
            ->handleCommand(draft, VCOSmsGroupIdentifier, [](AceObjectPtr, std::optional<Error>) {});
    });
    drain();
    ASSERT_TRUE(logged("taskmaster:didLaunchApplicationForRequestWithId: REQ-2"));

    // Each report comes on its own connection from a process with that pid.
    auto reportFrom = [&](int32_t pid, const std::string& aceId) {
        auto identity = qpc::testing::selfIdentity();
        identity.pid = pid;
        qpc::testing::setNextClientIdentity(identity);
        auto outcome = VCOCommandSucceeded::commandSucceeded();
        outcome->setAceId(aceId);
        outcome->setRefId("DRAFT-2");
        ASSERT_TRUE(af::AFVeloraReportPunchoutOutcome("com.quillon.Chatrel", outcome->dictionary()));
        drain();
    };
    // Three reports that name the same bundle and differ in sender or order. Process 4200 is not
    // the one the resolver gives, so its report is refused, and refusing it must not use up the
    // launch for the next one.
    reportFrom(4200, "FORGED");
    reportFrom(kMessagesPid, "OUTCOME");
    reportFrom(kMessagesPid, "AGAIN");
    std::vector<std::string> sent;
    onQueue([&](VLDCommandCenter& c) {
        for (const auto& command : c._session()->pendingCommands())
            if (VCOCast<VCOCommandSucceeded>(command)) sent.push_back(command->aceId().value_or(""));
    });
    // OUTCOME is the first report from the right process. AGAIN comes from the same process but
    // the launch has already had its outcome, so it is not sent.
    EXPECT_EQ(sent, std::vector<std::string>{"OUTCOME"});
    EXPECT_TRUE(logged("sent by process 4200"));
    qpc::testing::useInProcessTransport(false);
}

TEST_F(CommandCenterCallsVoiceTest, DomainHandlersWithoutABehaviourHereFailTheCommandAndTheAppsHandlerLaunches) {
    wristDevice(true);
    std::optional<AceObjectPtr> reply;
    auto calendar = VCOCalendarShowNextEvent::create();
    calendar->setAceId("T-1");
    calendar->setRefId("REQ-T");
    onQueue([&](VLDCommandCenter& c) {
        c._serviceManager()->serviceForDomain(VCOCalendarGroupIdentifier, VCOCalendarShowNextEventClassIdentifier)
            ->handleCommand(calendar, VCOCalendarGroupIdentifier, [&](AceObjectPtr r, std::optional<Error>) { reply = r; });
    });
    drain();  // the task service answers from its own queue
    ASSERT_TRUE(reply && *reply);
    auto failed = VCOCast<VCOCommandFailed>(*reply);
    ASSERT_TRUE(failed);
    // The failure refers to the command, T-1, so the server can tell which one failed. The request
    // it belonged to, REQ-T, appears just in the deferred end checked below.
    EXPECT_EQ(failed->refId(), "T-1");
    // Every task service readies the command centre for a launch for the command's request, even
    // one whose handler opens nothing.
    onQueue([](VLDCommandCenter& c) { EXPECT_EQ(c._deferredRequestEndIdentifier(), "REQ-T"); });

    // The timer domain is carried out here, against the time app's timer.
    auto timer = VCOTimerGet::create();
    timer->setAceId("T-2");
    // Emptied before each new command, so that the answer to the last one cannot pass for the
    // answer to this one.
    reply.reset();
    onQueue([&](VLDCommandCenter& c) {
        c._serviceManager()->serviceForDomain(VCOTimerGroupIdentifier, VCOTimerGetClassIdentifier)
            ->handleCommand(timer, VCOTimerGroupIdentifier, [&](AceObjectPtr r, std::optional<Error>) { reply = r; });
    });
    drain();
    ASSERT_TRUE(reply && *reply);
    EXPECT_EQ((*reply)->encodedClassName(), VCOTimerGetCompletedClassIdentifier);
    EXPECT_EQ((*reply)->refId(), "T-2");

    std::vector<std::string> opened;
    std::shared_ptr<VLDVeloraAppLaunchRequestHandler> handler;
    onQueue([&](VLDCommandCenter& c) {
        handler = std::dynamic_pointer_cast<VLDVeloraAppLaunchRequestHandler>(
            std::dynamic_pointer_cast<VLDVeloraTaskService>(
                c._serviceManager()->serviceForDomain(VCOAppsGroupIdentifier, VCOAppsLaunchAppClassIdentifier))
                ->requestHandler());
    });
    ASSERT_TRUE(handler);
    // The app launch handler has a launcher of its own, apart from the taskmasters' static one.
    // This replaces it on the registered handler, so the command below goes through the real
    // service.
    handler->setLauncher([&](const std::string& bundle, const plist::Value&, std::function<void(std::optional<Error>)> done) {
        opened.push_back(bundle);
        done(std::nullopt);
    });
    SystemCounter launched(af::AFVeloraDidLaunchAppNotification);
    auto launch = VCOAppsLaunchApp::create();
    launch->setAceId("L-1");
    launch->setRefId("REQ-2");
    launch->setLaunchId("com.quillon.Movelia");
    reply.reset();
    onQueue([&](VLDCommandCenter& c) {
        c._setCurrentRequest(request("REQ-2"));
        c._serviceManager()->serviceForDomain(VCOAppsGroupIdentifier, VCOAppsLaunchAppClassIdentifier)
            ->handleCommand(launch, VCOAppsGroupIdentifier, [&](AceObjectPtr r, std::optional<Error>) { reply = r; });
    });
    drain();
    EXPECT_EQ(opened, std::vector<std::string>{"com.quillon.Movelia"});
    ASSERT_TRUE(reply && *reply);
    EXPECT_TRUE(VCOCast<VCOCommandSucceeded>(*reply));
    // As with the taskmasters, the reply refers to the command, L-1, while the launch is reported
    // for the request, REQ-2.
    EXPECT_EQ((*reply)->refId(), "L-1");
    EXPECT_TRUE(logged("appLaunchHandler:didLaunchAppForRequestId: REQ-2"));
    EXPECT_EQ(launched.count, 1) << "the launch is for the current request";
    onQueue([](VLDCommandCenter& c) { EXPECT_EQ(c._deferredRequestEndIdentifier(), "REQ-2"); });
}

TEST_F(CommandCenterCallsVoiceTest, AnAppLaunchGoesToTheAppLaunchServiceAndAFailedOpenFailsTheCommand) {
    using namespace kestros::qpc;
    wristDevice(true);
    // The system application's app-launch service: it opens what it knows, nothing else.
    std::vector<std::string> asked;
    auto listener = qpc_connection_create_mach_service(scene::kApplicationLaunchServiceName,
                                                       dispatch::Queue::global(dispatch::Priority::Default),
                                                       QPC_CONNECTION_MACH_SERVICE_LISTENER);
    ASSERT_TRUE(listener);
    // The listener's handler gets each new peer, and the inner handler gets that peer's messages.
    // Events of another type, such as errors when a connection ends, are skipped by the type
    // checks.
    qpc_connection_set_event_handler(listener, [&](qpc_object_t peer) {
        if (qpc_get_type(peer) != QPC_TYPE_CONNECTION) return;
        qpc_connection_set_event_handler(peer, [&](qpc_object_t message) {
            if (qpc_get_type(message) != QPC_TYPE_DICTIONARY) return;
            const char* bundle = qpc_dictionary_get_string(message, "bundleIdentifier");
            asked.push_back(bundle ? bundle : "-");
            // The reply is created from the message so that it goes back to the waiting sender. An
            // error of 0 means opened; any bundle but com.quillon.Movelia gets the "unavailable"
            // code.
            auto reply = qpc_dictionary_create_reply(message);
            qpc_dictionary_set_int64(reply, "error",
                                     asked.back() == "com.quillon.Movelia"
                                         ? int64_t{0}
                                         : static_cast<int64_t>(scene::kOpenApplicationErrorBundleUnavailable));
            qpc_connection_send_message(qpc_dictionary_get_remote_connection(message), reply);
        });
        // A peer delivers nothing until it is resumed, and that must come after its handler is
        // set.
        qpc_connection_resume(peer);
    });
    qpc_connection_resume(listener);

    // Sends one launch command and returns its reply, or null if none came, which then fails the
    // casts below. The identifiers are built from the bundle: L-com.quillon.Movelia is the request
    // looked for in the log.
    auto launch = [&](const char* bundle) {
        auto command = VCOAppsLaunchApp::create();
        command->setAceId(std::string("C-") + bundle);
        command->setRefId(std::string("L-") + bundle);
        command->setLaunchId(std::string(bundle));
        std::optional<AceObjectPtr> reply;
        onQueue([&](VLDCommandCenter& c) {
            c._serviceManager()->serviceForDomain(VCOAppsGroupIdentifier, VCOAppsLaunchAppClassIdentifier)
                ->handleCommand(command, VCOAppsGroupIdentifier, [&](AceObjectPtr r, std::optional<Error>) { reply = r; });
        });
        drain();
        return reply.value_or(nullptr);
    };
    EXPECT_TRUE(VCOCast<VCOCommandSucceeded>(launch("com.quillon.Movelia")));
    EXPECT_TRUE(logged("appLaunchHandler:didLaunchAppForRequestId: L-com.quillon.Movelia"));
    EXPECT_TRUE(VCOCast<VCOCommandFailed>(launch("com.quillon.Nowhere")));
    // A failed open must not be reported as a launch, or the request would be marked finished by
    // an app that never appeared.
    EXPECT_FALSE(logged("appLaunchHandler:didLaunchAppForRequestId: L-com.quillon.Nowhere"));
    EXPECT_EQ(asked, (std::vector<std::string>{"com.quillon.Movelia", "com.quillon.Nowhere"}));
    qpc_connection_cancel(listener);
    // The launch client is shared and has been talking to the listener that was just cancelled. It
    // is reset so that the next test makes a new connection.
    scene::ApplicationLaunchClient::sharedInstance().reset_();
    drain();
}

// The server's domain signal warms the domain up in the running command centre: its group's
// services are preheated, and its applications are opened suspended through the app-launch service.
TEST_F(CommandCenterCallsVoiceTest, ADomainSignalPreheatsItsGroupAndStartsItsAppsSuspendedThroughTheAppLaunchService) {
    using namespace kestros::qpc;
    // The service's handlers run on a global queue, so the list they fill is locked there and also
    // where the test reads and clears it.
    std::mutex m;
    std::vector<std::string> asked;
    auto listener = qpc_connection_create_mach_service(scene::kApplicationLaunchServiceName,
                                                       dispatch::Queue::global(dispatch::Priority::Default),
                                                       QPC_CONNECTION_MACH_SERVICE_LISTENER);
    ASSERT_TRUE(listener);
    qpc_connection_set_event_handler(listener, [&](qpc_object_t peer) {
        if (qpc_get_type(peer) != QPC_TYPE_CONNECTION) return;
        qpc_connection_set_event_handler(peer, [&](qpc_object_t message) {
            if (qpc_get_type(message) != QPC_TYPE_DICTIONARY) return;
            const char* bundle = qpc_dictionary_get_string(message, "bundleIdentifier");
            // Stays empty when the options or the key are missing. That is recorded as "in front",
            // the same as an explicit false, so an app opened without the option fails the
            // comparison.
            std::optional<bool> suspended;
            if (auto options = qpc_dictionary_get_value(message, scene::kApplicationLaunchOptionsKey))
                if (auto value = toPlist(options)) suspended = value->getBool(scene::kOpenApplicationOptionActivateSuspended);
            const std::string name = bundle ? bundle : "-";
            {
                std::lock_guard l(m);
                asked.push_back(name + (suspended == std::optional<bool>(true) ? " suspended" : " in front"));
            }
            auto reply = qpc_dictionary_create_reply(message);
            qpc_dictionary_set_int64(reply, "error", name == "com.example.Missing" ? int64_t{scene::kOpenApplicationErrorBundleUnavailable} : int64_t{0});
            qpc_connection_send_message(qpc_dictionary_get_remote_connection(message), reply);
        });
        qpc_connection_resume(peer);
    });
    qpc_connection_resume(listener);

    // A service of the SMS group that counts its preheats.
    class Counting : public VLDService {
    public:
        std::string identifier() const override { return "com.example.CountingService"; }
        std::vector<std::string> domains() const override { return {VCOSmsGroupIdentifier}; }
        std::vector<std::string> commandsForDomain(const std::string& d) const override {
            return d == VCOSmsGroupIdentifier ? std::vector<std::string>{"SmsCounted"} : std::vector<std::string>{};
        }
        bool implementsCommand(const std::string& c, const std::string& d) const override {
            return d == VCOSmsGroupIdentifier && c == "SmsCounted";
        }
        // Counts in an atomic, as the test thread reads the number without knowing where the
        // preheat ran.
        void preheat() override { ++preheats; }
        std::atomic<int> preheats{0};
    };
    auto counting = std::make_shared<Counting>();
    // Sends a domain signal to its service and returns the reply. Empty hints are not set at all,
    // which keeps "no hints" apart from an empty list.
    auto signal = [&](const char* domain, std::vector<std::string> hints) {
        auto command = VCOAceDomainSignal::create();
        command->setAceId(std::string("S-") + domain);
        command->setDomain(std::string(domain));
        if (!hints.empty()) command->setAppIdHints(hints);
        std::optional<AceObjectPtr> reply;
        onQueue([&](VLDCommandCenter& c) {
            // Runs for each signal, so the same service has been added three times when the
            // messages signal comes. The count of 1 below shows that it is still preheated once.
            c._serviceManager()->addService(counting);
            c._serviceManager()->serviceForDomain(VCOSystemGroupIdentifier, VCOAceDomainSignalClassIdentifier)
                ->handleCommand(command, VCOSystemGroupIdentifier, [&](AceObjectPtr r, std::optional<Error>) { reply = r; });
        });
        drain();
        return reply.value_or(nullptr);
    };

    // Off the wrist: the sync-service domain opens every hint; one that cannot be opened fails it.
    auto failed = VCOCast<VCOCommandFailed>(signal(VCOAceDomainSignalDomainNEURELValue, {"com.example.One", "com.example.Missing",
                                                                                          "com.example.Three"}));
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->refId(), std::string("S-") + VCOAceDomainSignalDomainNEURELValue);
    {
        std::lock_guard l(m);
        // The missing app is second of three, and the third is still asked for: one failure does
        // not stop the rest, it just decides the reply. Each app is opened suspended.
        EXPECT_EQ(asked, (std::vector<std::string>{"com.example.One suspended", "com.example.Missing suspended",
                                                   "com.example.Three suspended"}));
        asked.clear();
    }
    EXPECT_TRUE(VCOCast<VCOCommandSucceeded>(signal(VCOAceDomainSignalDomainNEURELValue, {"com.example.One"})));
    // The messages domain preheats the SMS group and opens nothing.
    EXPECT_TRUE(VCOCast<VCOCommandSucceeded>(signal(VCOAceDomainSignalDomainMESSAGESValue, {"com.example.One"})));
    EXPECT_EQ(counting->preheats.load(), 1);
    {
        std::lock_guard l(m);
        // One entry, from the sync-service signal. The messages signal carried the same hint and
        // added nothing.
        EXPECT_EQ(asked, std::vector<std::string>{"com.example.One suspended"});
    }
    qpc_connection_cancel(listener);
    scene::ApplicationLaunchClient::sharedInstance().reset_();
    drain();
}

}  // namespace

// ---- the next calendar event, through the wrist device's calendar service ------------------------------

namespace {
// Stands for the client of the current request. It records what it is asked to open and reports
// success or failure as the opens field says, so one test can go through both.
class OpeningClient : public VLDCommandCenterClient {
public:
    std::vector<std::pair<std::string, std::string>> opened;
    bool opens = true;
    void vldRequestRequestedOpenApplicationWithBundleID(const std::string& bundle, const std::optional<std::string>& url,
                                                       BoolCompletion completion) override {
        opened.emplace_back(bundle, url.value_or(""));
        if (completion) completion(opens);
    }
};
}  // namespace

TEST_F(CommandCenterCallsVoiceTest, TheNextEventOpensTheCalendarAppThroughTheRequestsClient) {
    wristDevice(true);
    calendar::EventStore store;
    store.calendars = {{"CAL-HOME", "Home", calendar::kCalendarTypeLocal, calendar::kEntityTypeEvent}};
    calendar::Event e;
    e.rowID = 31;
    e.calendarIdentifier = "CAL-HOME";
    // The event starts an hour from now and lasts half an hour, so it is ahead of the clock and
    // counts as the next one.
    e.startDate = time::absoluteTime() + 3600;
    e.endDate = e.startDate + 1800;
    store.events = {e};
    ASSERT_TRUE(store.save().ok());
    auto client = std::make_shared<OpeningClient>();
    auto show = [&] {
        auto command = VCOCalendarShowNextEvent::create();
        command->setAceId("N-1");
        std::optional<AceObjectPtr> reply;
        onQueue([&](VLDCommandCenter& c) {
            // The calendar app is opened through the client of the request, so one has to be set
            // before the command is handled.
            c._setCurrentClient(client);
            c._serviceManager()->serviceForDomain(VCOCalendarGroupIdentifier, VCOCalendarShowNextEventClassIdentifier)
                ->handleCommand(command, VCOCalendarGroupIdentifier, [&](AceObjectPtr r, std::optional<Error>) { reply = r; });
        });
        // Several rounds, because work that ends in one can queue more for the next, and the reply
        // is read when the chain has finished.
        for (int i = 0; i < 5; ++i) drain();
        return reply.value_or(nullptr);
    };
    auto reply = show();
    ASSERT_TRUE(reply);
    EXPECT_TRUE(VCOCast<VCOCommandSucceeded>(reply));
    ASSERT_EQ(client->opened.size(), 1u);
    EXPECT_EQ(client->opened[0].first, "com.quillon.PeltoCalendar");
    // The address carries the start time cut to whole seconds and the event's row number, 31. The
    // test cuts it the same way, since rounding could differ by one.
    EXPECT_EQ(client->opened[0].second,
              "calshow:" + std::to_string(static_cast<int32_t>(static_cast<int64_t>(e.startDate))) + "?eventid=31");

    // The client that cannot open apps makes the command fail.
    client->opens = false;
    auto failed = VCOCast<VCOCommandFailed>(show());
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->errorCode(), VCOGenericErrorErrorCode);
    // Takes the local client out of the shared command centre, which would otherwise still hold it
    // after this test.
    onQueue([](VLDCommandCenter& c) { c._setCurrentClient(nullptr); });
}
