// The command table of the phone, as the phone sees the answers.
#include "Marionel/gadrelappd/tests/AppServerTestSupport.h"

#include "Marionel/MarionelCommon/MRNPowerLog.h"
#include "Marionel/gadrelappd/MRNGadrelCacheManager.h"
#include "kestros/root/Users.h"
#include "kestros/lks/PairedDeviceRegistry.h"
#include "kestros/qpc/Testing.h"
#include "kestros/runloop/RunLoop.h"
#include "kestros/usernotif/Testing.h"

namespace marionel::testing {
namespace {

using namespace std::chrono_literals;

class PhoneCommandTest : public AppServerTest {
protected:
    void SetUp() override {
        AppServerTest::SetUp();
        startServer();
        // The phone has answered the first-unlock request: later secure data asks nothing more.
        phoneSends(Value::dictionary({{"c", "pd"}, {"pl", true}}));
        registry_->calls.clear();
        phone_->clearReceived();
    }
};

TEST_F(PhoneCommandTest, RegistryAndInstallerCommandsReachTheirComponentWithTheirReplies) {
    registry_->profiles = Value::array({"P-1"});
    struct Case {
        Value command;
        const char* component;  // "registry" or "installer"
        const char* call;
        Value reply;  // the null value: none from the server
    } cases[] = {
        {Value::dictionary({{"c", "+"}, {"i", "com.example.trail"}}), "installer", "install", {}},
        {Value::dictionary({{"c", "-"}, {"i", "com.example.trail"}, {"ii", "I1"}}), "registry", "removeApplication", {}},
        {Value::dictionary({{"c", "-="}, {"i", "com.example.trail"}, {"ii", "I1"}}), "installer", "resetToPlaceholder", {}},
        {Value::dictionary({{"c", "=="}, {"i", "com.example.trail"}, {"ii", "I1"}}), "installer", "removePlaceholder", {}},
        {Value::dictionary({{"c", "ipc"}, {"tid", 3}}), "registry", "installProfile",
         Value::dictionary({{"c", "ipc"}, {"tid", 3}, {"d", true}})},
        {Value::dictionary({{"c", "rpc"}, {"tid", 4}}), "registry", "removeProfile",
         Value::dictionary({{"c", "rpc"}, {"tid", 4}, {"d", true}})},
        {Value::dictionary({{"c", "fpi"}, {"tid", 5}}), "registry", "fetchProfilesWithID",
         Value::dictionary({{"c", "fpi"}, {"tid", 5}, {"d", Value::array({"P-1"})}})},
        {Value::dictionary({{"c", "uap"}, {"i", "com.example.trail"}, {"apd", Value::dictionary({})}, {"tid", 6}}), "registry",
         "updatePreferences", Value::dictionary({{"c", "uap"}, {"tid", 6}})},
        {Value::dictionary({{"c", "fpc"}, {"tid", 7}}), "registry", "fetchProfiles",
         Value::dictionary({{"c", "fpc"}, {"tid", 7}, {"d", Value::array({"P-1"})}})},
        {Value::dictionary({{"c", "sa"}}), "registry", "fetchInstalledApplications",
         Value::dictionary({{"c", "sa"}, {"d", Value::dictionary({})}})},
        {Value::dictionary({{"c", "sim"}, {"i", "com.example.trail"}, {"imd", Value::dictionary({})}}), "registry",
         "updateMelodelMetadata", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command.description());
        registry_->calls.clear();
        installer_->calls.clear();
        phone_->clearReceived();
        phoneSends(c.command);
        const auto& calls = std::string(c.component) == "registry" ? registry_->calls : installer_->calls;
        ASSERT_EQ(calls, (std::vector<std::string>{c.call}));
        const auto got = phoneGot();
        if (c.reply.isNull()) {
            EXPECT_TRUE(got.empty());
        } else {
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0].command, c.reply);
        }
    }
    // "sa" goes secure only; the others prefer secure, which they get while unlocked.
    EXPECT_EQ(installer_->calls.size(), 0u);
}

TEST_F(PhoneCommandTest, BeforeTheFirstUnlockTheAppListIsNotSentWhileOtherRepliesGoInsecure) {
    phoneSends(Value::dictionary({{"c", "pd"}, {"pl", false}}), false);
    ASSERT_FALSE(server_->unlockedSinceBoot());
    phone_->clearReceived();
    phoneSends(Value::dictionary({{"c", "sa"}}), false);
    phoneSends(Value::dictionary({{"c", "fpc"}, {"tid", 4}}), false);
    std::vector<std::string> got;
    for (const auto& g : phoneGot()) got.push_back(g.command.getString("c").value_or("") + " " + g.service);
    EXPECT_EQ(got, std::vector<std::string>{std::string("fpc ") + kMRNInsecureServiceName});
}

TEST_F(PhoneCommandTest, ProfileResultsWithoutAnAnswerLeaveTheDataOut) {
    registry_->profiles = Value();
    registry_->profileResult = false;
    phoneSends(Value::dictionary({{"c", "fpc"}, {"tid", 1}}));
    phoneSends(Value::dictionary({{"c", "ipc"}, {"tid", 2}}));
    EXPECT_EQ(phoneGotCommand("fpc").at(0), Value::dictionary({{"c", "fpc"}, {"tid", 1}}));
    EXPECT_EQ(phoneGotCommand("ipc").at(0), Value::dictionary({{"c", "ipc"}, {"tid", 2}, {"d", false}}));
}

TEST_F(PhoneCommandTest, GatedCommandsAreIgnoredWhileTheConduitIsInCharge) {
    MRNUtils::resetForTesting();
    ASSERT_TRUE(kestros::lks::PairedDeviceRegistry::write({}, std::string("2.2.0")));
    ASSERT_TRUE(MRNUtils::ferrolinIsInChargeOfInstallations());
    for (const char* c : {"-", "ipc", "rpc", "fpi", "fpc"})
        phoneSends(Value::dictionary({{"c", c}, {"i", "com.example.trail"}, {"tid", 1}}));
    EXPECT_TRUE(registry_->calls.empty());
    EXPECT_TRUE(phoneGot().empty());
    // Rows that are not gated still run.
    phoneSends(Value::dictionary({{"c", "uap"}, {"tid", 2}}));
    EXPECT_EQ(registry_->calls, (std::vector<std::string>{"updatePreferences"}));
}

TEST_F(PhoneCommandTest, EmptyOrMissingCommandIsDataForAppConnections) {
    auto app = std::make_shared<FakeAppClient>();
    server_->registerLocalConnection("com.example.trail:C1", app);
    drain();
    const kestros::plist::Bytes payload{1, 2, 3};
    phoneSends(Value::dictionary({{"c", ""}, {"i", "com.example.trail"}, {"ci", Value::array({"C1"})}, {"d", Value::data(payload)}}));
    phoneSends(Value::dictionary({{"i", "com.example.trail"}, {"ci", Value::array({})}, {"d", Value::data(payload)}}));
    EXPECT_EQ(app->data, (std::vector<kestros::plist::Bytes>{payload, payload}));
    // With no clients named and two connections of the app, the first alone gets it.
    auto second = std::make_shared<FakeAppClient>();
    server_->registerLocalConnection("com.example.trail:C2", second);
    drain();
    phoneSends(Value::dictionary({{"i", "com.example.trail"}, {"ci", Value::array({})}, {"d", Value::data(payload)}}));
    EXPECT_EQ(app->data, (std::vector<kestros::plist::Bytes>{payload, payload, payload}));
    EXPECT_TRUE(second->data.empty());
    // Each incoming command is accounted to its app; a command without one to the daemon.
    phoneSends(Value::dictionary({{"c", "zz"}}));
    auto pending = MRNPowerLog::sharedInstance()->pendingEventsForTesting();
    EXPECT_EQ(pending["com.example.trail"]["com.example.trail_incomingData"].getString("action"), "incomingData");
    EXPECT_EQ(pending[kMRNAppServiceName][std::string(kMRNAppServiceName) + "_incomingData"].getString("action"),
              "incomingData");
}

TEST_F(PhoneCommandTest, DataForAnAbsentConnectionIsHeldUntilItRegistersOrExpires) {
    auto send = [&](uint8_t b, const char* client) {
        phoneSends(Value::dictionary(
            {{"i", "com.example.trail"}, {"ci", Value::array({client})}, {"d", Value::data(kestros::plist::Bytes{b})}}));
    };
    send(1, "C1");
    send(2, "C1");
    send(3, "C2");
    EXPECT_EQ(server_->heldDataCountForTesting("com.example.trail:C1"), 2u);
    advance(10s);
    auto app = std::make_shared<FakeAppClient>();
    server_->registerLocalConnection("com.example.trail:C1", app);
    drain();
    EXPECT_EQ(app->data, (std::vector<kestros::plist::Bytes>{{1}, {2}})) << "in the order held";
    EXPECT_EQ(server_->heldDataCountForTesting("com.example.trail:C1"), 0u);
    advance(592s);
    EXPECT_EQ(server_->heldDataCountForTesting("com.example.trail:C2"), 0u) << "swept 601 s after holding";
}

TEST_F(PhoneCommandTest, LaunchPassesOnlyAllowedOptionsWithTheirValueAndNoEnvironment) {
    struct Case {
        std::vector<Value> in, out;
    } cases[] = {
        {{"-QuillonLanguages", "(fr)", "-Other", "-QuillonLocale", "fr_FR"}, {"-QuillonLanguages", "(fr)", "-QuillonLocale", "fr_FR"}},
        {{"-Other", "x"}, {}},
        {{"-NSDoubleLocalizedStrings"}, {"-NSDoubleLocalizedStrings"}},
        {{"-QuillonTextDirection", "-QuillonLocale", "y"}, {"-QuillonTextDirection", "-QuillonLocale"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MRNGadrelAppServer::filteredLaunchArguments(Value::array(c.in)), Value::array(c.out));
    EXPECT_EQ(MRNGadrelAppServer::filteredLaunchEnvironment(Value::dictionary({{"DYLD_X", "1"}})), Value::dictionary({}));
}

TEST_F(PhoneCommandTest, LaunchTerminateAndStatusAnswerThePhoneWithTheTransactionID) {
    phoneSends(Value::dictionary({{"c", "lg"},
                                  {"gi", "com.example.trail"},
                                  {"tid", 11},
                                  {"lm", "la"},
                                  {"lgbl", 0},
                                  {"xle", Value::dictionary({{"K", "V"}})},
                                  {"xla", Value::array({"-QuillonLocale", "fr_FR", "-Bad"})}}));
    advance(1s);
    EXPECT_EQ(platform_->opened, (std::vector<std::string>{"com.example.trail"}));
    ASSERT_EQ(phoneGotCommand("lg").size(), 1u);
    EXPECT_EQ(phoneGotCommand("lg")[0], Value::dictionary({{"c", "lg"}, {"tid", 11}}));
    ASSERT_EQ(plugIns_->calls.size(), 1u);
    EXPECT_EQ(plugIns_->calls[0], "launch:com.example.trail " + Value::dictionary({}).description() + " " +
                                      Value::array({"-QuillonLocale", "fr_FR"}).description());

    phoneSends(Value::dictionary({{"c", "gs"}, {"gi", "com.example.trail"}, {"tid", 12}}));
    advance(1s);
    EXPECT_EQ(phoneGotCommand("gs").at(0), Value::dictionary({{"c", "gs"}, {"tid", 12}, {"d", true}}));

    phoneSends(Value::dictionary({{"c", "kg"}, {"gi", "com.example.trail"}, {"tid", 13}}));
    // The launcher watches the app go on the main run loop.
    for (int i = 0; i < 50; ++i) {
        advance(100ms);
        kestros::runloop::RunLoop::main()->runInMode(kestros::runloop::kDefaultMode, 0.0);
        drain();
    }
    EXPECT_EQ(phoneGotCommand("kg").at(0), Value::dictionary({{"c", "kg"}, {"tid", 13}, {"d", true}}));
    EXPECT_EQ(plugIns_->calls.back(), "terminate:com.example.trail");

    // A failed launch carries its error.
    platform_->openError = kestros::Error("kestros.scene.launch", 7, "refused");
    phoneSends(Value::dictionary({{"c", "lg"}, {"gi", "com.example.dune"}, {"tid", 14}, {"lm", "la"}, {"lgbl", 0}}));
    advance(30s);
    auto failed = phoneGotCommand("lg");
    ASSERT_EQ(failed.size(), 2u);
    EXPECT_EQ(failed[1].getInt("tid"), 14);
    ASSERT_TRUE(failed[1].getDictionary("d"));
    EXPECT_EQ(failed[1].getDictionary("d")->getInt("code"), 7);
}

TEST_F(PhoneCommandTest, ExtensionDeathTellsTheAppsConnectionsOncePerSecondAndEndsTheApp) {
    auto c1 = std::make_shared<FakeAppClient>(), c2 = std::make_shared<FakeAppClient>(), other = std::make_shared<FakeAppClient>();
    server_->registerLocalConnection("com.example.trail:C1", c1);
    server_->registerLocalConnection("com.example.trail:C2_", c2);
    server_->registerLocalConnection("com.example.dune:C3", other);
    platform_->pids["com.example.trail"] = 77;
    drain();
    phoneSends(Value::dictionary({{"c", "et"}, {"i", "com.example.trail"}}));
    EXPECT_EQ(c1->calls, (std::vector<std::string>{"extensionDidTerminate"}));
    EXPECT_EQ(c2->calls, (std::vector<std::string>{"extensionDidTerminate"}));
    EXPECT_TRUE(other->calls.empty());
    // Once per connection of the app.
    std::vector<std::string> ended;
    for (const auto& t : platform_->terminated) ended.push_back(t.identifier);
    EXPECT_EQ(ended, (std::vector<std::string>{"com.example.trail", "com.example.trail"}));
    EXPECT_EQ(platform_->terminated[0].reason, 1);
    EXPECT_FALSE(platform_->terminated[0].report);
    EXPECT_EQ(platform_->terminated[0].description, "Extension terminated - killing gadrel apps");

    advance(500ms);
    phoneSends(Value::dictionary({{"c", "et"}, {"i", "com.example.trail"}}));
    EXPECT_EQ(c1->calls.size(), 1u);
    EXPECT_TRUE(logs().contains("received notification of extension com.example.trail terminated less than 1.0 secs ago. ignoring"));
    advance(1000ms);
    phoneSends(Value::dictionary({{"c", "et"}, {"i", "com.example.trail"}}));
    EXPECT_EQ(c1->calls.size(), 2u);

    // An app without connections only has its date recorded: nothing is ended, and a second
    // notice within the second is ignored.
    platform_->pids["com.example.none"] = 78;
    platform_->terminated.clear();
    phoneSends(Value::dictionary({{"c", "et"}, {"i", "com.example.none"}}));
    EXPECT_TRUE(platform_->terminated.empty());
    phoneSends(Value::dictionary({{"c", "et"}, {"i", "com.example.none"}}));
    EXPECT_TRUE(logs().contains("received notification of extension com.example.none terminated less than 1.0 secs ago. ignoring"));
    // Missing arguments reach the addressee as none, not as empty text.
    const struct {
        const char* name;
        Value command;
        std::vector<std::string> calls;
    } cases[] = {
        {"both", Value::dictionary({{"c", "uIC"}, {"i", "com.example.dune"}, {"IC", "IC-9"}}), {"unknownController:IC-9"}},
        {"no controller", Value::dictionary({{"c", "uIC"}, {"i", "com.example.dune"}}), {"unknownController:<none>"}},
        {"no app", Value::dictionary({{"c", "uIC"}, {"IC", "IC-9"}}), {}},
    };
    for (const auto& c : cases) {
        other->calls.clear();
        phoneSends(c.command);
        EXPECT_EQ(other->calls, c.calls) << c.name;
    }
}

TEST_F(PhoneCommandTest, CacheMessageHandsItsArgumentsToTheCacheManagerAsTheyCame) {
    MRNCacheMessage setup;
    setup.messageType = MRNCacheMessageTypeSetup;
    const Value bytes = Value::data(*MRNProtoSerializer::dataWithObject(&setup));
    const auto caches = kestros::root::homePath("mobile", "Library/Caches/com.quillon.vantlekit.imagecache");
    phoneSends(Value::dictionary({{"c", "cmsg"}, {"d", bytes}, {"i", "c9"}}));
    drain();
    EXPECT_TRUE(std::filesystem::exists(caches / "c9"));
    // No identifier names no cache; no data is the cache manager's to ignore.
    phoneSends(Value::dictionary({{"c", "cmsg"}, {"d", bytes}, {"i", 9}}));
    phoneSends(Value::dictionary({{"c", "cmsg"}, {"i", "c8"}}));
    drain();
    EXPECT_FALSE(std::filesystem::exists(caches / "c8"));
    EXPECT_TRUE(logs().contains("processCacheMessageData : no message data; ignored"));
    EXPECT_FALSE(logs().contains("cmsg without data"));
}

TEST_F(PhoneCommandTest, RestartOfThePhoneSideDaemonResetsEveryApp) {
    auto c1 = std::make_shared<FakeAppClient>(), c2 = std::make_shared<FakeAppClient>();
    server_->registerLocalConnection("com.example.trail:C1", c1);
    server_->registerLocalConnection("com.example.dune:C2", c2);
    drain();
    phoneSends(Value::dictionary({{"c", "ds"}}));
    EXPECT_EQ(c1->calls, (std::vector<std::string>{"companionDaemonDidRestart"}));
    EXPECT_EQ(c2->calls, (std::vector<std::string>{"companionDaemonDidRestart"}));
}

TEST_F(PhoneCommandTest, InstallOfferUpdatesKnownAppsAndAsksTheWearerAboutNewOnes) {
    registry_->installed = Value::dictionary({{"com.example.trail", Value::dictionary({})}});
    const Value known = Value::dictionary({{"i", "com.example.trail"}});
    phoneSends(Value::dictionary({{"c", "++"}, {"aik", known}}));
    EXPECT_EQ(phoneGotCommand("+").at(0), Value::dictionary({{"c", "+"}, {"d", known}}));
    EXPECT_TRUE(installer_->calls.empty());

    const Value fresh = Value::dictionary({{"i", "com.example.dune"}, {"MRNContainerAppLocalizedName", "Dune"}});
    for (bool accepted : {true, false}) {
        phone_->clearReceived();
        phoneSends(Value::dictionary({{"c", "++"}, {"aik", fresh}}));
        ASSERT_TRUE(installer_->prompt);
        EXPECT_EQ(installer_->arguments.at(0), Value("Dune"));
        installer_->prompt(accepted);
        drain();
        auto got = phoneGot();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].command, Value::dictionary({{"c", accepted ? "+" : "--"}, {"aik", fresh}}));
    }
}

TEST_F(PhoneCommandTest, PermissionNoticeIsShownUpdatedAndHidden) {
    kestros::qpc::testing::useInProcessTransport(true);
    auto shell = kestros::usernotif::testing::TestService::start();
    ASSERT_TRUE(shell);
    phoneSends(Value::dictionary({{"c", "ns"}, {"nt", 6}, {"n", "Trail"}}));
    EXPECT_FALSE(server_->permissionNoticeShownForTesting());
    phoneSends(Value::dictionary({{"c", "nh"}}));  // none shown: nothing
    phoneSends(Value::dictionary({{"c", "ns"}, {"nt", 0}, {"n", "Trail"}}));
    ASSERT_TRUE(server_->permissionNoticeShownForTesting());
    // Without a table the key itself is the text.
    EXPECT_EQ(server_->permissionNoticeHeaderForTesting(), "MRNUserNotificationLocation");
    phoneSends(Value::dictionary({{"c", "ns"}, {"nt", 5}, {"n", "Trail"}}));
    EXPECT_EQ(server_->permissionNoticeHeaderForTesting(), "MRNUserNotificationMicrophone");
    phoneSends(Value::dictionary({{"c", "nh"}}));
    EXPECT_FALSE(server_->permissionNoticeShownForTesting());
    // The time-out forgets a notice by itself.
    phoneSends(Value::dictionary({{"c", "ns"}, {"nt", 1}, {"n", "Trail"}}));
    advance(std::chrono::seconds(601));
    EXPECT_FALSE(server_->permissionNoticeShownForTesting());
    // The shell got plain notices with their time-out, and the cancels.
    drain();
    size_t displays = 0, cancels = 0;
    for (const auto& r : shell->requests()) {
        if (r.getString("kRequest") == "cancel") ++cancels;
        if (r.getString("kRequest") != "display") continue;
        ++displays;
        EXPECT_EQ(r.getDouble("kTimeout"), kMRNPermissionNoticeTimeout);
        EXPECT_EQ(r.getInt("kAlertLevel"), int64_t(kestros::usernotif::kPlainAlertLevel));
    }
    EXPECT_EQ(displays, 3u);
    EXPECT_EQ(cancels, 2u);
    shell->stop();
}

TEST_F(PhoneCommandTest, EnvelopesGoByTheirTypeAndOnlyCommandsArePowerLogged) {
    const auto dest = watch();
    auto send = [&](const MRNProtoMarionelLKSObject& o) {
        ASSERT_TRUE(phoneSecure_->sendProtobuf(kestros::lks::Protobuf(o.data(), kMRNLKSProtobufType, false), {dest}, 200,
                                               {}, nullptr, nullptr));
        drain();
    };
    MRNCacheMessage setup;
    setup.messageType = MRNCacheMessageTypeSetup;
    MRNProtoMarionelLKSObject cacheEnvelope;
    cacheEnvelope.setType(kMRNLKSObjectTypeCacheMessage);
    cacheEnvelope.setObjectData(*MRNProtoSerializer::dataWithObject(&setup));
    cacheEnvelope.setReceiver("com.example.lens");
    send(cacheEnvelope);
    // The receiver names the cache.
    const auto caches = kestros::root::homePath("mobile", "Library/Caches/com.quillon.vantlekit.imagecache");
    EXPECT_TRUE(std::filesystem::exists(caches / "com.example.lens"));
    // An envelope of a type nobody knows does nothing.
    MRNProtoMarionelLKSObject unknown = cacheEnvelope;
    unknown.setType(9);
    unknown.setReceiver("com.example.nine");
    send(unknown);
    EXPECT_FALSE(std::filesystem::exists(caches / "com.example.nine"));
    // A command envelope is power-logged with the length of its object data.
    const MRNProtoMarionelPlist list =
        MRNProtoSerializer::mrnPlistWithDictionary(Value::dictionary({{"c", "zz"}, {"i", "com.example.lengthy"}}));
    MRNProtoMarionelLKSObject command;
    command.setType(kMRNLKSObjectTypePlist);
    command.setObjectData(list.data());
    send(command);
    auto pending = MRNPowerLog::sharedInstance()->pendingEventsForTesting();
    EXPECT_EQ(pending["com.example.lengthy"]["com.example.lengthy_incomingData"].getInt("length"),
              int64_t(list.data().size()));
    // No incoming event for the cache or the unknown envelope.
    auto incoming = [&](const std::string& app) { return pending[app].count(app + "_incomingData") > 0; };
    EXPECT_FALSE(incoming("com.example.lens"));
    EXPECT_FALSE(incoming("com.example.nine"));
}

TEST_F(PhoneCommandTest, UndecodableInputIsLoggedAndDropped) {
    const auto dest = watch();
    ASSERT_TRUE(phoneSecure_->sendProtobuf(kestros::lks::Protobuf({0xff, 0x01}, kMRNLKSProtobufType, false), {dest}, 200, {},
                                           nullptr, nullptr));
    MRNProtoMarionelLKSObject bad;
    bad.setType(kMRNLKSObjectTypePlist);
    bad.setObjectData({0xff, 0xff, 0xff});
    ASSERT_TRUE(phoneSecure_->sendProtobuf(kestros::lks::Protobuf(bad.data(), kMRNLKSProtobufType, false), {dest}, 200, {},
                                           nullptr, nullptr));
    ASSERT_TRUE(phoneSecure_->sendData({'n', 'o', 'p', 'e'}, {dest}, 200, {}, nullptr, nullptr));
    drain();
    EXPECT_TRUE(logs().contains("Error - could not initialize protoPlist"));
    EXPECT_TRUE(logs().contains("Error - could not deserialize data"));
    // Nothing but the start-up request went to the phone.
    EXPECT_EQ(phoneGot().size(), phoneGotCommand("pr").size());
}

TEST_F(PhoneCommandTest, BinaryPropertyListDataIsACommandToo) {
    auto app = std::make_shared<FakeAppClient>();
    server_->registerLocalConnection("com.example.trail:C1", app);
    drain();
    auto encoded = kestros::plist::encodeBinary(Value::dictionary({{"c", "ds"}}));
    ASSERT_TRUE(encoded);
    ASSERT_TRUE(phoneSecure_->sendData(*encoded, {watch()}, 200, {}, nullptr, nullptr));
    drain();
    EXPECT_EQ(app->calls, (std::vector<std::string>{"companionDaemonDidRestart"}));
}

}  // namespace
}  // namespace marionel::testing
