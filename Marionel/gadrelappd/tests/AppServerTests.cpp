// Start-up, the first-unlock state, platform events, profiles and the status dump.
#include "Marionel/gadrelappd/tests/AppServerTestSupport.h"

#include "kestros/notify/DistributedCenter.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/notify/Notify.h"
#include "kestros/notify/SystemCenter.h"

namespace marionel::testing {
namespace {

using namespace std::chrono_literals;

uint64_t firstUnlockState() {
    int token = kestros::notify::NOTIFY_TOKEN_INVALID;
    EXPECT_EQ(kestros::notify::notify_register_check(kMRNFirstUnlockNotification, &token), 0u);
    uint64_t state = 99;
    kestros::notify::notify_get_state(token, &state);
    kestros::notify::notify_cancel(token);
    return state;
}

TEST_F(AppServerTest, StartUpPublishesUnlockedAsksThePhoneOnceAndBecomesTheSharedServer) {
    startServer();
    EXPECT_EQ(MRNGadrelAppServer::sharedAppServer(), server_);
    EXPECT_EQ(firstUnlockState(), 1u);
    EXPECT_EQ(phoneGotCommand("pr").size(), 1u);
    // Unlocked: the request goes on the secure service.
    EXPECT_EQ(phoneGot().at(0).service, kMRNSecureServiceName);
    const auto& calls = registry_->calls;
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), "removeAllStateFromDefaultsIfNeeded");
    EXPECT_NE(std::find(calls.begin(), calls.end(), "updateMarionelPersistentDomain"), calls.end());
    EXPECT_NE(std::find(calls.begin(), calls.end(), "migrateMetadata"), calls.end());
    EXPECT_TRUE(logs().contains("******* MRNGadrelAppServer, init started"));
    EXPECT_TRUE(logs().contains("MRNGadrelAppServer - init done"));
}

TEST_F(AppServerTest, FirstSecureDataBeforeThePhoneAnsweredAsksOnceMore) {
    startServer();
    phoneSends(Value::dictionary({{"c", "zz"}}));
    phoneSends(Value::dictionary({{"c", "zz"}}));
    EXPECT_EQ(phoneGotCommand("pr").size(), 2u);
    // Once the phone answered, secure data asks nothing.
    phoneSends(Value::dictionary({{"c", "pd"}, {"pl", true}}));
    EXPECT_EQ(phoneGotCommand("pr").size(), 2u);
    ASSERT_TRUE(server_->companionCapabilities(0));
    EXPECT_EQ(*server_->companionCapabilities(0), Value::dictionary({}));
}

TEST_F(AppServerTest, PhoneAnswerTurnsUnlockOffTellsEveryAppAndSecureDataTurnsItBack) {
    startServer();
    auto app = std::make_shared<FakeAppClient>();
    server_->registerLocalConnection("com.example.trail:C1", app);
    drain();
    // The phone says it has not been unlocked, over the insecure service.
    phoneSends(Value::dictionary({{"c", "pd"}, {"pl", false}}), false);
    EXPECT_FALSE(server_->unlockedSinceBoot());
    EXPECT_EQ(firstUnlockState(), 0u);
    ASSERT_EQ(app->calls, (std::vector<std::string>{"receiveData", "companionDaemonDidRestart"}));
    EXPECT_EQ(app->decoded(0), Value::dictionary({{"cu", false}}));
    // The same answer again changes nothing for the apps.
    phoneSends(Value::dictionary({{"c", "pd"}, {"pl", false}}), false);
    EXPECT_EQ(std::count(app->calls.begin(), app->calls.end(), "companionDaemonDidRestart"), 1);
    // While locked, a prefer-secure send goes insecure.
    server_->requestFirstUnlockStatus();
    drain();
    EXPECT_EQ(phoneGot().back().service, kMRNInsecureServiceName);
    // Anything on the secure service means the device was unlocked.
    phoneSends(Value::dictionary({{"c", "zz"}}));
    EXPECT_TRUE(server_->unlockedSinceBoot());
    EXPECT_EQ(firstUnlockState(), 1u);
    EXPECT_EQ(std::count(app->calls.begin(), app->calls.end(), "companionDaemonDidRestart"), 2);
    EXPECT_EQ(app->decoded(app->data.size() - 1), Value::dictionary({{"cu", true}}));
}

TEST_F(AppServerTest, RegistrationEventsReachTheRegistryExceptForPlaceholders) {
    startServer();
    registry_->calls.clear();
    auto& center = kestros::notify::DistributedCenter::defaultCenter();
    ASSERT_TRUE(center.post(kMRNApplicationRegisteredEvent, std::nullopt,
                            Value::dictionary({{"bundleIDs", Value::array({"com.example.trail", "com.example.dune"})}})));
    ASSERT_TRUE(center.post(kMRNApplicationUnregisteredEvent, std::nullopt,
                            Value::dictionary({{"bundleIDs", Value::array({"com.example.dune"})}})));
    ASSERT_TRUE(center.post(kMRNApplicationRegisteredEvent, std::nullopt,
                            Value::dictionary({{"bundleIDs", Value::array({"com.example.p"})}, {"isPlaceholder", true}})));
    drain();
    EXPECT_EQ(registry_->calls,
              (std::vector<std::string>{"installed:com.example.trail,com.example.dune", "uninstalled:com.example.dune"}));

    // Events that cannot be read are logged and dropped.
    server_->handleApplicationRegistrationEvent(kMRNApplicationRegisteredEvent, Value::dictionary({}));
    server_->handleApplicationRegistrationEvent(kMRNApplicationRegisteredEvent, Value::dictionary({{"UserInfo", "x"}}));
    EXPECT_TRUE(logs().contains("Didn't get any user info from applicationRegistered"));
    EXPECT_TRUE(logs().contains("User info was not a dictionary for applicationRegistered"));
    EXPECT_EQ(registry_->calls.size(), 2u);
}

TEST_F(AppServerTest, LanguageAndComplicationSettingsChangesPostTheVendorsNotification) {
    startServer();
    int posted = 0;
    auto& center = kestros::notify::SystemCenter::shared();
    ASSERT_TRUE(center.addObserver(&posted, kMRNComplicationVendorsDidChangeNotification, [&](const std::string&) { ++posted; }));
    kestros::notify::notify_post(kMRNLanguageChangedNotification);
    drain();
    kestros::notify::notify_post(kMRNComplicationSettingsChangedNotification);
    drain();
    EXPECT_EQ(posted, 2);
    EXPECT_TRUE(logs().contains("NativeComplications _handleLangueChangedNotification posted "
                                "MRNComplicationVendorsDidChangeNotification due to language change"));
    center.removeEveryObserver(&posted);
}

TEST_F(AppServerTest, ProfileRefreshSendsOnlyWhenSomethingChanged) {
    startServer();
    EXPECT_TRUE(phoneGotCommand("pcc").empty()) << "nothing installed or removed at start-up";
    registry_->profilesInstalled = Value::array({"P-1"});
    kestros::notify::notify_post(kMRNProfileInstalledNotification);
    drain();
    auto sent = phoneGotCommand("pcc");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], Value::dictionary({{"c", "pcc"},
                                          {"pdk", Value::dictionary({{"removed", Value::array({})},
                                                                     {"installed", Value::array({"P-1"})}})}}));
}

TEST_F(AppServerTest, WhileTheConduitIsInChargeItsChangesReachTheRegistryInsteadOfProfiles) {
    MRNUtils::resetForTesting();
    ASSERT_TRUE(kestros::lks::PairedDeviceRegistry::write({}, std::string("2.2.0")));
    registry_->profilesInstalled = Value::array({"P-1"});
    startServer();
    EXPECT_EQ(std::count(registry_->calls.begin(), registry_->calls.end(), "updateMarionelPersistentDomain"), 0);
    EXPECT_EQ(std::count(registry_->calls.begin(), registry_->calls.end(), "updateProfiles"), 0);
    int posted = 0;
    auto& center = kestros::notify::SystemCenter::shared();
    ASSERT_TRUE(center.addObserver(&posted, kMRNComplicationVendorsDidChangeNotification, [&](const std::string&) { ++posted; }));
    kestros::notify::notify_post(kMRNFerrolinApplicationsUpdatedNotification);
    kestros::notify::notify_post(kMRNProfileInstalledNotification);
    drain();
    EXPECT_EQ(posted, 1);
    EXPECT_EQ(std::count(registry_->calls.begin(), registry_->calls.end(), "changedExternally"), 1);
    EXPECT_EQ(std::count(registry_->calls.begin(), registry_->calls.end(), "updateProfiles"), 0);
    EXPECT_TRUE(phoneGotCommand("pcc").empty());
    center.removeEveryObserver(&posted);
}

TEST_F(AppServerTest, StatusDumpWritesEveryPartEachTime) {
    registry_->installed = Value::dictionary({{"com.example.trail", Value::dictionary({})}});
    startServer();
    server_->registerLocalConnection("com.example.trail:C1", std::make_shared<FakeAppClient>());
    drain();
    server_->dumpStatus();
    drain();
    // Each dump reads the log levels again.
    kestros::prefs::setAppValue("ConsoleLoggingLevel", Value(6), kMRNDaemonDomain);
    kestros::prefs::appSynchronize(kMRNDaemonDomain);
    server_->dumpStatus();
    drain();
    EXPECT_EQ(MRNLogs::consoleLoggingLevel(), 6);
    EXPECT_EQ(logs().count("======== Gadrel Daemon gadrelappd"), 2u);
    EXPECT_EQ(logs().count("-------- QPC Connected Applications"), 2u);
    EXPECT_TRUE(logs().contains("com.example.trail:C1"));
}

TEST_F(AppServerTest, DemoProgramIsWrittenAndStartUpGoesOn) {
    kestros::prefs::setAppValue(kMRNDemoModeKey, Value(true), kMRNDemoSettingsDomain);
    kestros::prefs::setAppValue(kMRNDemoProgramNumberKey, Value(201), kMRNDemoSettingsDomain);
    kestros::prefs::appSynchronize(kMRNDemoSettingsDomain);
    startServer();
    EXPECT_TRUE(logs().contains("Running in Q63 demo mode"));
    EXPECT_TRUE(logs().contains("MRNGadrelAppServer - init done"));
}

}  // namespace
}  // namespace marionel::testing
