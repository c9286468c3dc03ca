// The settings service as its client sees it: the account list and save, the assistant and
// dictation switches, the waits for a sync and a verification, the voice list, the operations
// passed to the command centre, and the managed-storage service beside it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/af/AFConstants.h"
#include "kestros/af/AFPreferences.h"
#include "kestros/af/AFServiceValues.h"
#include "kestros/af/AFServices.h"
#include "kestros/audio/SpeechSynthesis.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/notify/Notify.h"
#include "kestros/qpc/Interface.h"
#include "kestros/qpc/Testing.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"
#include "velorad/Daemon/VLDAccount.h"
#include "velorad/Daemon/VLDCommandCenter.h"
#include "velorad/Daemon/VLDDaemon.h"
#include "velorad/Daemon/VLDManagedStorageConnection.h"
#include "velorad/Daemon/VLDPreferences.h"
#include "velorad/Daemon/VLDRemoteRequestHelper.h"
#include "velorad/Daemon/VLDSettingsClient.h"
#include "velorad/Session/VLDSession.h"
#include "../../Session/tests/SessionTestServer.h"

namespace {

namespace af = kestros::af;
namespace q = kestros::qpc;
using kestros::plist::Value;
using namespace std::chrono_literals;

template <class Fixture>
class SettingsFixture : public Fixture {
protected:
    vld_test::ScriptedAssistantServer quietServer{false};
    void SetUp() override {
        Fixture::SetUp();
        kestros::device::setAnswerForTests("DeviceClass", Value("Phone"));
        client = std::make_shared<VLDSettingsClient>(nullptr);
    }
    VLDCommandCenter& cc() { return VLDCommandCenter::sharedCommandCenter(); }
    bool logged(const std::string& text) {
        for (const auto& m : this->logs().messages())
            if (m.find(text) != std::string::npos) return true;
        return false;
    }
    static void writeFile(const char* path, std::string_view text) {
        auto p = kestros::root::path(path);
        ASSERT_TRUE(kestros::root::createDirectories(p.parent_path()));
        ASSERT_TRUE(kestros::root::writeFileAtomically(p, text));
    }
    std::shared_ptr<VLDSettingsClient> client;
};

using SettingsClientTest = SettingsFixture<kestros::testing::DeviceTest>;
using SettingsClientThreadedTest = SettingsFixture<kestros::testing::ThreadedDeviceTest>;

TEST_F(SettingsClientTest, TheAccountListKeepsItsOrderAndMarksOnlyTheActiveAccount) {
    auto& preferences = VLDPreferences::sharedPreferences();
    preferences.setAccountInfo(Value::dictionary({{"Label", Value("Orsk")}}), "first");
    preferences.setAccountInfo(Value::dictionary({{"Label", Value("Tallow")}}), "second");
    preferences.setActiveAccountIdentifier("second");
    std::optional<Value> accounts;
    client->retrieveAccountMessageDictionariesWithReply([&](Value v) { accounts = v; });
    drain();
    ASSERT_TRUE(accounts && accounts->isArray());
    ASSERT_EQ(accounts->size(), 2u);
    const auto first = accounts->elements()[0];
    const auto second = accounts->elements()[1];
    EXPECT_EQ(first.getString(af::kAFAccountInfoIdentifierKey), "first");
    EXPECT_EQ(first.getString(af::kAFAccountInfoLabelKey), "Orsk");
    EXPECT_EQ(first.get(af::kAFAccountInfoIsActiveKey), nullptr);
    EXPECT_EQ(second.getString(af::kAFAccountInfoIdentifierKey), "second");
    ASSERT_NE(second.get(af::kAFAccountInfoIsActiveKey), nullptr);
    EXPECT_TRUE(second.get(af::kAFAccountInfoIsActiveKey)->boolValue());
}

TEST_F(SettingsClientTest, SavingAnAccountKeepsOtherFieldsAndAnnouncesTheChangeWhetherOrNotItBecomesActive) {
    auto& preferences = VLDPreferences::sharedPreferences();
    preferences.setAccountInfo(Value::dictionary({{"Label", Value("Old")}, {"Ace Host", Value("ace.harbour.example")}}), "acct");
    preferences.setAccountInfo(Value::dictionary({{"Label", Value("Other")}}), "other");
    preferences.setActiveAccountIdentifier("other");
    int token = -1;
    ASSERT_EQ(kestros::notify::notify_register_check("com.quillon.assistant.sync_data_changed", &token), 0u);
    int changed = 0;
    kestros::notify::notify_check(token, &changed);

    for (bool setActive : {false, true}) {
        SCOPED_TRACE(setActive);
        client->saveAccountWithMessageDictionary(Value::dictionary({{af::kAFAccountInfoIdentifierKey, Value("acct")},
                                                                    {af::kAFAccountInfoLabelKey, Value("Harbour")},
                                                                    {af::kAFAccountInfoAssistantIdentifierKey, Value("ASSIST-7")},
                                                                    {af::kAFAccountInfoGroupKey, Value("beta")}}),
                                                 setActive);
        drain();
        kestros::notify::notify_check(token, &changed);
        EXPECT_TRUE(changed);
        auto saved = VLDAccount::accountForIdentifier("acct");
        EXPECT_EQ(saved->label(), "Harbour");
        EXPECT_EQ(saved->assistantIdentifier(), "ASSIST-7");
        EXPECT_EQ(saved->group(), "beta");
        EXPECT_EQ(saved->aceHost(), "ace.harbour.example");  // not the settings' to change
        EXPECT_EQ(preferences.activeAccountIdentifier(), setActive ? "acct" : "other");
    }
    kestros::notify::notify_cancel(token);
}

TEST_F(SettingsClientTest, SwitchingOffKeepsTheAccountWhileTheOtherSwitchIsOnAndDestroysItWhenBothAreOff) {
    auto& preferences = VLDPreferences::sharedPreferences();
    preferences.setAccountInfo(Value::dictionary({{"Assistant Identifier", Value("ASSIST-1")}}), "acct");
    preferences.setActiveAccountIdentifier("acct");
    int scheduled = 0;
    cc().queue()->sync([&] { cc()._setDestroyJobScheduler([&] { ++scheduled; }); });
    int enabledBits = 0, shared = 0;
    auto& center = kestros::notify::NotificationCenter::defaultCenter();
    auto t1 = center.addObserver(VLDPreferencesEnabledBitsDidChangeNotification, nullptr,
                                 [&](const kestros::notify::Notification&) { ++enabledBits; });
    auto t2 = center.addObserver(VLDSharedDataDidChangeNotification, nullptr, [&](const kestros::notify::Notification&) { ++shared; });
    auto& switches = af::RIVevodazuvud::sharedPreferences();

    client->setAssistantEnabled(true);
    client->setDictationEnabled(true);
    client->setAssistantEnabled(false);
    drain();
    EXPECT_FALSE(switches.assistantIsEnabled());
    EXPECT_TRUE(switches.dictationIsEnabled());
    EXPECT_EQ(scheduled, 0);
    EXPECT_FALSE(VLDAccount::accountForIdentifier("acct")->needsDestruction());

    client->setDictationEnabled(false);
    drain();
    EXPECT_EQ(scheduled, 1);
    EXPECT_TRUE(VLDAccount::accountForIdentifier("acct")->needsDestruction());
    EXPECT_EQ(enabledBits, 4);
    EXPECT_GE(shared, 4);
    center.removeObserver(t1);
    center.removeObserver(t2);
}

TEST_F(SettingsClientTest, ASwitchAnnouncesTheSharedDataBeforeTheEnabledBitsAndOnlyTheAssistantForcesTheAssetCheck) {
    // The check already ran once in this process: only a forced one refreshes the assets again.
    VLDPreferences::sharedPreferences().setOutputVoice(af::AFVoiceInfo::initWithLanguageCode("es-ES"));
    cc().sanityCheckAutodownloadedAssetsForced(false);
    drain();
    auto& center = kestros::notify::NotificationCenter::defaultCenter();
    std::vector<std::string> posted;
    auto t1 = center.addObserver(VLDSharedDataDidChangeNotification, nullptr,
                                 [&](const kestros::notify::Notification&) { posted.push_back("shared"); });
    auto t2 = center.addObserver(VLDPreferencesEnabledBitsDidChangeNotification, nullptr,
                                 [&](const kestros::notify::Notification&) { posted.push_back("bits"); });
    struct Case {
        const char* what;
        std::function<void()> flip;
        bool assetsRefreshed;
    };
    const Case cases[] = {
        {"dictation on, assistant off", [&] { client->setDictationEnabled(true); }, false},
        {"assistant on", [&] { client->setAssistantEnabled(true); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        posted.clear();
        kestros::audio::VSSpeechSynthesizer::setAutoDownloadedVoiceAssets({});
        c.flip();
        drain();
        ASSERT_FALSE(posted.empty());
        EXPECT_EQ(posted.front(), "shared");
        EXPECT_EQ(posted.back(), "bits");
        EXPECT_EQ(std::count(posted.begin(), posted.end(), "bits"), 1);
        EXPECT_EQ(kestros::audio::VSSpeechSynthesizer::autoDownloadedVoiceAssets().empty(), !c.assetsRefreshed);
    }
    center.removeObserver(t1);
    center.removeObserver(t2);
}

TEST_F(SettingsClientTest, ASavedAccountTakesThePredefinedServerAndSpeechIdentifierButNotTheHostName) {
    client->saveAccountWithMessageDictionary(Value::dictionary({{af::kAFAccountInfoIdentifierKey, Value("acct")},
                                                                {af::kAFAccountInfoHostnameKey, Value("https://ace.elsewhere.example")},
                                                                {af::kAFAccountInfoPredefinedServerKey, Value("staging-2")},
                                                                {af::kAFAccountInfoSpeechIdentifierKey, Value("SPEECH-41")}}),
                                             false);
    drain();
    auto saved = VLDAccount::accountForIdentifier("acct");
    EXPECT_EQ(saved->predefinedServer(), "staging-2");
    EXPECT_EQ(saved->speechIdentifier(), "SPEECH-41");
    // The host name is the computed one: a stored value never decides where the daemon connects.
    EXPECT_EQ(saved->hostname(), VLDDefaultServerURL());
    EXPECT_EQ(saved->messageDictionary().getString(af::kAFAccountInfoHostnameKey), VLDDefaultServerURL());
    const auto stored = VLDPreferences::sharedPreferences().accountInfoForIdentifier("acct");
    ASSERT_TRUE(stored && stored->isDictionary());
    EXPECT_EQ(stored->get("Hostname"), nullptr);
}

TEST_F(SettingsClientTest, TheSupportedLanguagesAreAnsweredWhenTheServerReplies) {
    struct Case {
        const char* what;
        std::function<kestros::vco::AceObjectPtr()> answer;
        bool languages;
    };
    const Case cases[] = {
        {"locales",
         [] {
             auto set = kestros::vco::VCOSetSupportedLocales::create();
             set->setLocales({"en-GB", "cy-GB"});
             return kestros::vco::AceObjectPtr(set);
         },
         true},
        {"failure", [] { return kestros::vco::AceObjectPtr(kestros::vco::VCOCommandFailed::create()); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::pair<Value, Value>> replies;
        client->fetchSupportedLanguagesWithReply([&](Value languages, Value error) { replies.emplace_back(languages, error); });
        drain();
        ASSERT_TRUE(replies.empty());
        std::optional<std::string> asked;
        cc().queue()->sync([&] {
            for (const auto& command : cc()._session()->pendingCommands())
                if (command->encodedClassName().find("GetSupportedLocales") != std::string::npos) asked = command->aceId();
        });
        ASSERT_TRUE(asked);
        auto answer = c.answer();
        answer->setAceId(std::string("ANSWER-") + c.what);
        answer->setRefId(*asked);
        cc().queue()->sync([&] { cc().assistantSessionReceivedCommand(*cc()._session(), answer); });
        drain();
        ASSERT_EQ(replies.size(), 1u);
        if (c.languages) {
            EXPECT_EQ(replies[0].first, Value::array({Value("en-GB"), Value("cy-GB")}));
            EXPECT_TRUE(replies[0].second.isNull());
        } else {
            EXPECT_TRUE(replies[0].first.isNull());
            EXPECT_EQ(replies[0].second.getString("domain"), af::kAFAssistantErrorDomain);
        }
    }
}

TEST_F(SettingsClientTest, ASyncRequestIsAnsweredOnceWithWhatTheFinishedSyncReports) {
    std::vector<Value> answers;
    client->_syncDataWithAnchorKeys({"com.quillon.alarms"}, true, Value("settings"), [&](Value v) { answers.push_back(v); });
    drain();
    EXPECT_TRUE(logged("Got sync command on connection <VLDSettingsClient"));
    EXPECT_TRUE(answers.empty());
    const Value keys = Value::array({Value("com.quillon.alarms")});
    auto& center = kestros::notify::NotificationCenter::defaultCenter();
    center.post(VLDSyncFinishedNotification, nullptr, Value::dictionary({{VLDSyncNotificationObjectKey, keys}}));
    center.post(VLDSyncFinishedNotification, nullptr, Value::dictionary({{VLDSyncNotificationObjectKey, Value("later")}}));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], keys);
    EXPECT_TRUE(logged("Got sync finished notification"));
}

TEST_F(SettingsClientTest, AVerificationWithAFullReportMakesTheClientTheSyncDelegateAndAnswersWhenItEnds) {
    struct Case {
        bool fullReport, shouldPost;
    };
    for (const Case c : {Case{true, true}, Case{false, false}}) {
        SCOPED_TRACE(c.fullReport);
        auto settings = std::make_shared<VLDSettingsClient>(nullptr);
        std::vector<Value> answers;
        settings->_setSyncVerificationNeededAndFullReportNeeded(c.fullReport, c.shouldPost, [&](Value v) { answers.push_back(v); });
        drain();
        bool delegateIsClient = false, fullReport = false, shouldPost = false;
        cc().queue()->sync([&] {
            delegateIsClient = cc()._syncDelegate().get() == settings.get();
            fullReport = cc()._needVerificationFullReport();
            shouldPost = cc()._shouldPostSyncVerifyFinishedNotification();
        });
        EXPECT_EQ(delegateIsClient, c.fullReport);
        EXPECT_EQ(fullReport, c.fullReport);
        EXPECT_EQ(shouldPost, c.shouldPost);
        const Value checksums = Value::array({Value::dictionary({{"key", Value("com.quillon.alarms")}})});
        kestros::notify::NotificationCenter::defaultCenter().post(VLDSyncVerificationFinishedNotification, nullptr,
                                                                  Value::dictionary({{VLDSyncNotificationObjectKey, checksums}}));
        EXPECT_EQ(answers.size(), c.shouldPost ? 1u : 0u);
        if (c.shouldPost) {
            EXPECT_EQ(answers[0], checksums);
        }
    }
}

TEST_F(SettingsClientTest, OnTheWristDeviceTheVoiceListCompletesOnceWithNothing) {
    kestros::device::setAnswerForTests("DeviceClass", Value("Watch"));
    writeFile(kestros::audio::kVSVoiceCataloguePath, R"({"OutputLanguages": ["en-GB"]})");
    std::vector<Value> answers;
    client->getAvailableVoicesIncludingAssetInfo(true, [&](Value v) { answers.push_back(v); });
    drain();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(answers[0].isNull());
}

TEST_F(SettingsClientTest, OperationsOfTheCommandCentreReachIt) {
    // A request started from the settings waits as a remote request for the interface.
    client->startUIRequest("when is high tide");
    // An output voice is stored whole; a malformed one is refused, and both complete.
    int completions = 0;
    client->setOutputVoice(af::AFVoiceInfoToPlist(af::AFVoiceInfo("en-GB", 2, true)), [&] { ++completions; });
    client->setOutputVoice(Value::dictionary({{"languageCode", Value::integer(int64_t(7))}}), [&] { ++completions; });
    bool barrier = false;
    client->barrierWithReply([&] { barrier = true; });
    EXPECT_TRUE(barrier);
    std::optional<Value> status;
    client->getOfflineDictationStatusWithCompletion([&](Value s, Value error) {
        status = s;
        EXPECT_TRUE(error.isNull());
    });
    drain();
    std::optional<std::string> parkedText;
    cc().queue()->sync([&] {
        const auto& info = cc()._remoteRequestHelper()->remoteRequestInfo();
        if (info) parkedText = info->text;
    });
    EXPECT_EQ(parkedText, "when is high tide");
    EXPECT_EQ(completions, 2);
    const auto stored = VLDPreferences::sharedPreferences().outputVoice();
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->isEqual(af::AFVoiceInfo("en-GB", 2, true)));
    EXPECT_TRUE(logged("Ignoring a malformed output voice from settings"));
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->isDictionary());
}

TEST_F(SettingsClientTest, AccountChoicesLanguagesAndThePeerFetchGoToTheCommandCentre) {
    auto& preferences = VLDPreferences::sharedPreferences();
    preferences.setAccountInfo(Value::dictionary({{"Label", Value("Orsk")}}), "first");
    preferences.setAccountInfo(Value::dictionary({{"Label", Value("Tallow")}}), "second");
    preferences.setActiveAccountIdentifier("first");
    client->setActiveAccountIdentifier(Value("second"));
    client->deleteAccountWithIdentifier(Value("first"));
    client->deleteAccountWithIdentifier(Value());  // none: nothing to delete
    bool fetched = false;
    client->_fetchPeerData([&] { fetched = true; });  // no paired-device client here: at once
    int replies = 0;
    client->fetchSupportedLanguagesWithReply([&](Value, Value) { ++replies; });
    drain();
    EXPECT_EQ(preferences.activeAccountIdentifier(), "second");
    EXPECT_EQ(preferences.accountIdentifiers(), std::vector<std::string>{"second"});
    EXPECT_TRUE(fetched);
    EXPECT_TRUE(logged("Settings is fetching supported languages"));
    // The question waits for the server; the reply comes with its answer.
    size_t asked = 0;
    cc().queue()->sync([&] {
        for (const auto& command : cc()._session()->pendingCommands())
            asked += command->encodedClassName().find("GetSupportedLocales") != std::string::npos;
    });
    EXPECT_EQ(asked, 1u);
    EXPECT_EQ(replies, 0);
}

TEST_F(SettingsClientTest, TheLanguageFromTheSettingsIsTheCommandCentresAndOneThatIsNoStringOnlyCompletes) {
    auto& preferences = VLDPreferences::sharedPreferences();
    int completions = 0;
    client->setLanguage(Value("fr-FR"), [&] { ++completions; });
    drain();
    EXPECT_EQ(preferences.languageCode(), "fr-FR");
    EXPECT_TRUE(logged("language code changed from"));
    client->setLanguage(Value::integer(int64_t(3)), [&] { ++completions; });
    drain();
    EXPECT_EQ(preferences.languageCode(), "fr-FR");
    EXPECT_TRUE(logged("Ignoring a language that is not a string from settings"));
    EXPECT_EQ(completions, 2);
}

TEST_F(SettingsClientTest, OffTheWristDeviceARemoteRequestStartsNothingAndIsNeverAnswered) {
    af::AFRequestInfo info;
    info.text = "lights on";
    int answers = 0;
    client->startRemoteRequest(af::AFRequestInfoToPlist(info), [&](Value) { ++answers; });
    // A malformed one is answered with the reason at once.
    std::optional<Value> refusal;
    client->startRemoteRequest(Value::dictionary({{"text", Value::integer(int64_t(3))}}), [&](Value e) { refusal = e; });
    advance(10s);
    EXPECT_EQ(answers, 0);
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->getString("domain"), af::kAFServiceValueErrorDomain);
}

TEST_F(SettingsClientTest, TheManagedStoreKeepsWhatIsSetUntilItIsSetToNothing) {
    VLDManagedStorageConnection storage;
    storage.setManagedStoreObject(Value::dictionary({{"berth", Value::integer(int64_t(12))}}), "mooring");
    std::vector<Value> fetched;
    storage.fetchManagedStoreObjectForKey("mooring", [&](Value v) { fetched.push_back(v); });
    storage.fetchManagedStoreObjectForKey("unknown", [&](Value v) { fetched.push_back(v); });
    storage.setManagedStoreObject(Value(), "mooring");
    storage.fetchManagedStoreObjectForKey("mooring", [&](Value v) { fetched.push_back(v); });
    drain();
    ASSERT_EQ(fetched.size(), 3u);
    EXPECT_EQ(fetched[0], Value::dictionary({{"berth", Value::integer(int64_t(12))}}));
    EXPECT_TRUE(fetched[1].isNull());
    EXPECT_TRUE(fetched[2].isNull());
}

// ---- the voice list off the wrist device (a worker thread waits for the assets) --------------------------

TEST_F(SettingsClientThreadedTest, TheVoiceListHasTheSharedLanguagesThenEveryLanguageOfEveryAsset) {
    writeFile("/System/Library/Assistant/SupportedLanguages.plist", R"(["en-GB", "fr-FR", "de-DE"])");
    writeFile(kestros::audio::kVSVoiceCataloguePath, R"({"OutputLanguages": ["en-GB", "it-IT", "de-DE"],
        "LocalAssets": [{"Name": "Orla", "Languages": ["en-GB", "en-IE"], "Gender": 2, "Footprint": 2,
                         "ContentVersion": "4.1", "MasteredVersion": "12"},
                        {"Name": "Bruno", "Languages": ["de-DE"], "Gender": 1, "Footprint": 3}]})");
    for (bool includeAssetInfo : {true, false}) {
        SCOPED_TRACE(includeAssetInfo);
        auto answered = std::make_shared<std::promise<Value>>();
        client->getAvailableVoicesIncludingAssetInfo(includeAssetInfo, [answered](Value v) { answered->set_value(v); });
        auto f = answered->get_future();
        ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
        const Value voices = f.get();
        ASSERT_TRUE(voices.isArray());
        std::vector<af::AFVoiceInfo> got;
        for (const auto& v : voices.elements()) got.push_back(af::AFVoiceInfoFromPlist(v).value());
        const auto opt = [&](const char* s) { return includeAssetInfo ? std::optional<std::string>(s) : std::nullopt; };
        const std::vector<af::AFVoiceInfo> want = {
            af::AFVoiceInfo("en-GB", 0, false),
            af::AFVoiceInfo("de-DE", 0, false),
            af::AFVoiceInfo("en-GB", 2, true, "Orla", includeAssetInfo ? 2 : 0, opt("4.1"), opt("12")),
            af::AFVoiceInfo("en-IE", 2, true, "Orla", includeAssetInfo ? 2 : 0, opt("4.1"), opt("12")),
            af::AFVoiceInfo("de-DE", 1, true, "Bruno", 0, std::nullopt, std::nullopt),
        };
        EXPECT_EQ(got, want);
    }
}

TEST_F(SettingsClientThreadedTest, AStalledAssetQueryEndsTheVoiceListWithoutTheAssets) {
    writeFile("/System/Library/Assistant/SupportedLanguages.plist", R"(["en-GB"])");
    writeFile(kestros::audio::kVSVoiceCataloguePath,
              R"({"OutputLanguages": ["en-GB"], "LocalAssets": [{"Name": "Orla", "Languages": ["en-GB"]}]})");
    kestros::audio::testing::holdLocalVoiceAssetQueries(true);
    auto answered = std::make_shared<std::promise<Value>>();
    client->getAvailableVoicesIncludingAssetInfo(false, [answered](Value v) { answered->set_value(v); });
    auto f = answered->get_future();
    EXPECT_EQ(f.wait_for(200ms), std::future_status::timeout);
    // The worker waits on the process clock; move it past the time-out until the answer comes.
    for (int i = 0; i < 200 && f.wait_for(20ms) != std::future_status::ready; ++i) clock().advance(VLDSettingsClient::kVoiceAssetQueryTimeout);
    ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
    const Value voices = f.get();
    ASSERT_EQ(voices.size(), 1u);
    EXPECT_EQ(af::AFVoiceInfoFromPlist(voices.elements()[0]).value(), af::AFVoiceInfo("en-GB", 0, false));
    EXPECT_TRUE(logged("Timed out waiting for the installed voice assets"));
    kestros::audio::testing::holdLocalVoiceAssetQueries(false);
}

// ---- over the service, in process ----------------------------------------------------------------------

class SettingsServiceTest : public kestros::testing::DeviceTest {
protected:
    vld_test::ScriptedAssistantServer quietServer{false};
    void SetUp() override {
        DeviceTest::SetUp();
        kestros::device::setAnswerForTests("DeviceClass", Value("Phone"));
        q::testing::useInProcessTransport(true);
        VLDDaemon::sharedDaemon()._daemonDidLaunch();
        drain();
    }
    void TearDown() override {
        if (connection) connection->invalidate();
        drain();
        connection.reset();
        q::testing::useInProcessTransport(false);
        DeviceTest::TearDown();
    }
    q::ObjectConnection::Ptr connection;
};

struct ReportRecorder : af::AFSettingsServiceDelegate {
    void syncVerificationPartialResult(af::AFPlist v) override { partial.push_back(v); }
    void syncVerificationServerReport(af::AFPlist v) override { reports.push_back(v); }
    std::vector<Value> partial, reports;
};

TEST_F(SettingsServiceTest, AFullReportReachesTheSettingsClientThroughItsConnection) {
    q::PeerIdentity identity = q::testing::selfIdentity();
    identity.pid = 4343;
    identity.program = "assistantsettings";
    identity.entitlements = Value::dictionary({{af::kAssistantSettingsEntitlement, Value(true)}});
    q::testing::setNextClientIdentity(identity);
    connection = q::ObjectConnection::toService(af::kAssistantSettingsServiceName);
    auto recorder = std::make_shared<ReportRecorder>();
    connection->setRemoteObjectInterface(af::AFSettingsServiceQPCInterface());
    connection->setExportedInterface(af::AFSettingsServiceDelegateQPCInterface());
    connection->setExportedObject<af::AFSettingsServiceDelegate>(recorder);
    connection->resume();
    using S = af::AFSettingsService;
    connection->remoteObjectProxy<S>().call<&S::_setSyncVerificationNeededAndFullReportNeeded>(true, false,
                                                                                            [](af::AFPlist) {});
    drain();
    auto& commandCenter = VLDCommandCenter::sharedCommandCenter();
    commandCenter.queue()->sync([&] {
        auto delegate = commandCenter._syncDelegate();
        ASSERT_TRUE(delegate);
        delegate->vldSyncVerificationPartialResult(Value::dictionary({{"key", Value("com.quillon.alarms")}}));
        delegate->vldSyncVerificationServerReport(Value::dictionary({{"class", Value("SyncServerVerifyResponse")}}));
    });
    drain();
    ASSERT_EQ(recorder->partial.size(), 1u);
    EXPECT_EQ(recorder->partial[0].getString("key"), "com.quillon.alarms");
    ASSERT_EQ(recorder->reports.size(), 1u);
}

}  // namespace
