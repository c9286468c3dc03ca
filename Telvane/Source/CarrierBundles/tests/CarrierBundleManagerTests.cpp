// The manager and server: default and carrier matches link signed bundles, refused bundles are
// removed from the user location and their type set up in error, the ICCID cache keeps the
// old bundle without deleting the new one, and the server's commands and replies.
#include <gtest/gtest.h>

#include <filesystem>

#include <atomic>
#include <mutex>

#include "Telvane/Source/CarrierBundles/CarrierBundleCacheUtil.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleEvents.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleHandler.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleManager.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleServer.h"
#include "Telvane/Source/CarrierBundles/CarrierSettings.h"
#include "Telvane/Source/CarrierBundles/tests/CarrierBundleFixture.h"
#include "Telvane/Source/CarrierBundles/tests/LogCapture.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/security/FolderSignature.h"
#include "kestros/qpc/Testing.h"
#include "kestros/usernotif/Testing.h"
#include "kestros/usernotif/UserNotification.h"

namespace plist = kestros::plist;
namespace fs = std::filesystem;

namespace {

class CarrierBundleManagerTest : public cbtest::CarrierBundleTest {
protected:
    plist::Value defaultInfo() const { return plist::Value::dictionary({{kMatchIMSI, kDefaultBundleName}}); }
    plist::Value simInfo(const char* iccid = "8901410321111851072") const {
        return plist::Value::dictionary({{kMatchIMSI, "310410123456789"}, {kMatchICCID, iccid}});
    }
    bool logged(const std::shared_ptr<carrier::testing::LogCapture>& logs, std::string_view text) {
        drain();
        return logs->contains(text);
    }
};

TEST_F(CarrierBundleManagerTest, SignedDefaultBundleIsLinkedIntoTheSystemLocation) {
    const std::string b = makeBundle(systemLocation(), "Default.bundle", "com.quillon.default", "1.0",
                                     plist::Value::dictionary({{"Name", "default"}}));
    CarrierBundleManager manager;
    manager.initialize();
    auto [change, file] = manager.matchBundleWithInfo(BundleType::kDefault, defaultInfo(), WirelessTechnologyList(0));
    EXPECT_EQ(change, BundleChangeType::kBundleChangeTypeInitialSetUp);
    EXPECT_EQ(fs::read_symlink(getBundleLinkPath(BundleType::kDefault)), b);
    EXPECT_EQ(fs::read_symlink(getBundlePreferenceFilePath(BundleType::kDefault)), b + "/carrier.plist");
    EXPECT_EQ(file.getVerificationResult(), 1);
    // The same again changes nothing; a new manager reads the links back.
    EXPECT_EQ(manager.matchBundleWithInfo(BundleType::kDefault, defaultInfo(), WirelessTechnologyList(0)).first,
              BundleChangeType::kBundleChangeTypeNoChange);
    CarrierBundleManager restarted;
    auto files = restarted.initialize();
    EXPECT_EQ(files[0].getMatchedPath(), b);
    EXPECT_EQ(restarted.matchBundleWithInfo(BundleType::kDefault, defaultInfo(), WirelessTechnologyList(0)).first,
              BundleChangeType::kBundleChangeTypeNoChange);
}

TEST_F(CarrierBundleManagerTest, UnsignedDefaultBundleEndsInSetUpErrorWithoutLinks) {
    makeBundle(systemLocation(), "Default.bundle", "com.quillon.default", "1.0", plist::Value::dictionary({}), nullptr);
    CarrierBundleManager manager;
    manager.initialize();
    EXPECT_EQ(manager.matchBundleWithInfo(BundleType::kDefault, defaultInfo(), WirelessTechnologyList(0)).first,
              BundleChangeType::kBundleChangeTypeSetupError);
    EXPECT_FALSE(fs::exists(fs::symlink_status(getBundleLinkPath(BundleType::kDefault))));
    // A system bundle is never deleted.
    EXPECT_TRUE(fs::exists(systemLocation() + "/Default.bundle"));
}

TEST_F(CarrierBundleManagerTest, UserBundlesThatFailVerificationAreRemovedAndGoodOnesStay) {
    makeBundle(systemLocation(), "Default.bundle", "com.quillon.default", "1.0", plist::Value::dictionary({}));
    const std::string foreign = makeBundle(userLocation(), "310410", "com.user.a", "1.0",
                                           plist::Value::dictionary({}), &stranger());
    const std::string changed = makeBundle(userLocation(), "311", "com.user.b", "1.0", plist::Value::dictionary({}));
    writePlist(changed + "/carrier.plist", plist::Value::dictionary({{"k", "after signing"}}));
    const std::string good = makeBundle(userLocation(), "312", "com.user.c", "1.0", plist::Value::dictionary({}));
    auto logs = carrier::testing::LogCapture::attach();
    CarrierBundleManager manager;
    manager.initialize();
    EXPECT_EQ(manager.matchBundleWithInfo(BundleType::kDefault, defaultInfo(), WirelessTechnologyList(0)).first,
              BundleChangeType::kBundleChangeTypeInitialSetUp);
    EXPECT_TRUE(logged(logs, "Verification is failing for the bundle: " + foreign));
    EXPECT_FALSE(fs::exists(foreign));
    EXPECT_FALSE(fs::exists(changed));
    EXPECT_TRUE(fs::exists(good));
}

TEST_F(CarrierBundleManagerTest, RefusedBundleIsAnnouncedOnInternalBuilds) {
    kestros::qpc::testing::useInProcessTransport(true);
    auto service = kestros::usernotif::testing::TestService::start();
    ASSERT_TRUE(service);
    const std::string foreign = makeBundle(systemLocation(), "Default.bundle", "com.quillon.default", "1.0",
                                           plist::Value::dictionary({}), &stranger());
    auto headers = [&] {
        drain();
        std::vector<std::string> out;
        for (const auto& r : service->requests())
            if (const plist::Value* contents = r.get("kContents"))
                out.push_back(contents->getString(kestros::usernotif::kAlertHeaderKey).value_or("") + ": " +
                              contents->getString(kestros::usernotif::kAlertMessageKey).value_or(""));
        return out;
    };
    // The build type is read once per device root: customer builds are covered by the notice rules.
    kestros::device::setAnswerForTests("InternalBuild", plist::Value(true));
    {
        CarrierBundleManager manager;
        manager.initialize();
        EXPECT_EQ(manager.matchBundleWithInfo(BundleType::kDefault, defaultInfo(), WirelessTechnologyList(0)).first,
                  BundleChangeType::kBundleChangeTypeSetupError);
        EXPECT_EQ(headers(), std::vector<std::string>{"Verification Failed: Carrier bundle verification at \"" + foreign +
                                                      "\" failed.\n\nVerification is currently ON.\nFactory debug "
                                                      "is Disabled."});
    }
    // A system bundle is never removed.
    EXPECT_TRUE(fs::exists(foreign));
    service.reset();
    kestros::device::clearAnswersForTests();
    kestros::qpc::testing::useInProcessTransport(false);
}

TEST_F(CarrierBundleManagerTest, FailedMultimodeOverlayDropsTheCarrierIdAndRunsTheOverlaysAgain) {
    makeBundle(systemLocation(), "310410", "com.carrier", "1.0", plist::Value::dictionary({{"v", "system"}}));
    auto logs = carrier::testing::LogCapture::attach();
    CarrierBundleManager manager;
    manager.initialize();
    const plist::Value info = plist::Value::dictionary(
        {{kMatchIMSI, "310410123456789"}, {kMatchICCID, "8901410321111851072"}, {kMatchCarrierID, "310410"}});
    const auto [change, file] = manager.matchBundleWithInfo(BundleType::kCarrier, info, WirelessTechnologyList(4));
    EXPECT_EQ(change, BundleChangeType::kBundleChangeTypeInitialSetUp);
    EXPECT_EQ(file.getBundleFileName(), "310410");
    drain();
    EXPECT_EQ(logs->count("------------ Device Overlay ------------"), 2u);
    EXPECT_EQ(logs->count("------------ MVNO Overlay ------------"), 2u);
    EXPECT_EQ(logs->count("------------ Multimode Overlay ------------"), 1u);
    EXPECT_EQ(logs->count("Removing carrier id from the Info passed in"), 1u);
    EXPECT_EQ(logs->count("Dump state for the bundle after MVNO specific overlay"), 2u);
    EXPECT_EQ(logs->count("Dump state for the bundle after multimode overlay"), 1u);
    // The second pass matched by SIM information.
    EXPECT_EQ(file.getTechType(), kBundleTechnologySimBased);
}

TEST_F(CarrierBundleManagerTest, AnUnsupportedSystemBundleIsFoundOnlyWithTheCookie) {
    const std::string only = makeBundle(systemLocation(), "310410", "com.carrier", "1.0", plist::Value::dictionary({}));
    writePlist(only + "/supported_devices.plist",
               plist::Value::dictionary({{"SupportedDevices", plist::Value::array({"Nothing9"})}}));
    CarrierBundleManager manager;
    manager.initialize();
    BundleFile without, with;
    EXPECT_FALSE(manager.FindBundle(simInfo(), BundleType::kCarrier, without, false));
    EXPECT_TRUE(without.getMatchedPath().empty());
    ASSERT_TRUE(manager.FindBundle(simInfo(), BundleType::kCarrier, with, true));
    EXPECT_EQ(with.getMatchedPath(), only);
    EXPECT_EQ(with.getTechType(), kBundleTechnologySimBased);
}

TEST_F(CarrierBundleManagerTest, CarrierMatchRefusalsAndFailures) {
    auto logs = carrier::testing::LogCapture::attach();
    {
        // Neither a carrier ID, a 1x IMSI nor an IMSI with ICCID: nothing is tried.
        CarrierBundleManager manager;
        manager.initialize();
        EXPECT_EQ(manager.matchBundleWithInfo(BundleType::kCarrier, plist::Value::dictionary({{kMatchIMSI, "310410123456789"}}),
                                              WirelessTechnologyList(4)).first,
                  BundleChangeType::kBundleChangeTypeNoChange);
        EXPECT_TRUE(logged(logs, "There is no CarrierID or SIM Info present"));
        // Nothing matches: the type is set up in error.
        EXPECT_EQ(manager.matchBundleWithInfo(BundleType::kCarrier, simInfo(), WirelessTechnologyList(4)).first,
                  BundleChangeType::kBundleChangeTypeSetupError);
        EXPECT_TRUE(logged(logs, "Unable to find a matching BundleType::kCarrier bundle"));
        EXPECT_TRUE(logged(logs, "There was an error setting up the BundleType::kCarrier bundle, unfortunately we now have "
                                 "to brick the phone"));
    }
    makeBundle(systemLocation(), "310410", "com.carrier", "1.0", plist::Value::dictionary({}));
    {
        // The link cannot be made: no change is reported.
        ops_->fail = [](const std::string& call) { return call.rfind("link ", 0) == 0; };
        CarrierBundleManager manager;
        manager.initialize();
        EXPECT_EQ(manager.matchBundleWithInfo(BundleType::kCarrier, simInfo(), WirelessTechnologyList(4)).first,
                  BundleChangeType::kBundleChangeTypeNoChange);
        EXPECT_TRUE(logged(logs, "Could not link bundle file!"));
        ops_->fail = nullptr;
    }
}

TEST_F(CarrierBundleManagerTest, AUserBundleChangedOnDiskIsRemovedAndMatchedAgain) {
    const std::string system = makeBundle(systemLocation(), "310410", "com.carrier", "1.0", plist::Value::dictionary({}));
    const std::string user = makeBundle(userLocation(), "310410", "com.carrier", "2.0", plist::Value::dictionary({}));
    CarrierBundleManager manager;
    manager.initialize();
    auto [first, file] = manager.matchBundleWithInfo(BundleType::kCarrier, simInfo(), WirelessTechnologyList(4));
    EXPECT_EQ(first, BundleChangeType::kBundleChangeTypeInitialSetUp);
    ASSERT_EQ(file.getMatchedPath(), user);
    // An older, still signed version appears under the same path: no update by comparison, so the
    // version on disk against the recorded one decides.
    writePlist(user + "/Info.plist", plist::Value::dictionary({{"CFBundleIdentifier", plist::Value("com.carrier")},
                                                               {"CFBundleVersion", plist::Value("1.5")}}));
    ASSERT_TRUE(kestros::security::folder::sign(user, signer()));
    auto [second, after] = manager.matchBundleWithInfo(BundleType::kCarrier, simInfo(), WirelessTechnologyList(4));
    EXPECT_FALSE(fs::exists(user));
    EXPECT_EQ(after.getMatchedPath(), system);
    EXPECT_NE(second, BundleChangeType::kBundleChangeTypeNoChange);
}

TEST_F(CarrierBundleManagerTest, CarrierMatchPrefersTheNewerUserBundle) {
    makeBundle(systemLocation(), "310410", "com.carrier", "10.9", plist::Value::dictionary({{"v", "system"}}));
    const std::string user = makeBundle(userLocation(), "310410", "com.carrier", "10.10",
                                        plist::Value::dictionary({{"v", "user"}}));
    CarrierBundleManager manager;
    manager.initialize();
    auto [change, file] = manager.matchBundleWithInfo(BundleType::kCarrier, simInfo(), WirelessTechnologyList(4));
    EXPECT_EQ(change, BundleChangeType::kBundleChangeTypeInitialSetUp);
    EXPECT_EQ(file.getMatchedPath(), user);
    EXPECT_EQ(file.getTechType(), kBundleTechnologySimBased);
    // Without SIM information nothing happens to the carrier type.
    EXPECT_EQ(manager.matchBundleWithInfo(BundleType::kCarrier, plist::Value::dictionary({{"MCC", "310"}}), WirelessTechnologyList(4)).first,
              BundleChangeType::kBundleChangeTypeNoChange);
    EXPECT_EQ(manager.matchBundleWithInfo(BundleType::kCarrier, plist::Value::dictionary({}), WirelessTechnologyList(4)).first,
              BundleChangeType::kBundleChangeTypeNoChange);
}

TEST_F(CarrierBundleManagerTest, UnmatchedCarrierFallsBackToTheUnknownBundle) {
    const std::string unknown = makeBundle(systemLocation(), "Unknown.bundle", "com.unknown", "1.0",
                                           plist::Value::dictionary({}));
    CarrierBundleManager manager;
    manager.initialize();
    EXPECT_EQ(manager.matchBundleWithInfo(BundleType::kCarrier, simInfo(), WirelessTechnologyList(4)).second.getMatchedPath(), unknown);
    // A carrier ID never falls back.
    auto [found, file] = manager.lookupBundle(BundleType::kCarrier, plist::Value::dictionary({{kMatchCarrierID, "99"}}));
    EXPECT_FALSE(found);
}

TEST_F(CarrierBundleManagerTest, IccidCacheHitKeepsTheOldLinkAndTheNewBundle) {
    const std::string old = makeBundle(systemLocation(), "310", "com.old", "1.0",
                                       plist::Value::dictionary({{"SaveICCIDToCache", true}}));
    CarrierBundleManager manager;
    manager.initialize();
    ASSERT_EQ(manager.matchBundleWithInfo(BundleType::kCarrier, simInfo(), WirelessTechnologyList(4)).first,
              BundleChangeType::kBundleChangeTypeInitialSetUp);
    // The cache is written through the helper; put the entry in place as it would.
    writePlist(CarrierBundleCacheUtil::cacheFilePath(), plist::Value::dictionary(
                                                 {{"StoredBundleIdAndIccids",
                                                   plist::Value::array({"com.old:8901410321111851072"})}}));
    const std::string fresh = makeBundle(userLocation(), "310410", "com.new", "1.0", plist::Value::dictionary({}));
    EXPECT_EQ(manager.matchBundleWithInfo(BundleType::kCarrier, simInfo(), WirelessTechnologyList(4)).first,
              BundleChangeType::kBundleChangeTypeNoChange);
    EXPECT_EQ(fs::read_symlink(getBundleLinkPath(BundleType::kCarrier)), old);
    EXPECT_TRUE(fs::exists(fresh));
    // Another SIM takes the new bundle.
    EXPECT_EQ(manager.matchBundleWithInfo(BundleType::kCarrier, simInfo("8901999"), WirelessTechnologyList(4)).first,
              BundleChangeType::kBundleChangeTypeCarrierChange);
    EXPECT_EQ(fs::read_symlink(getBundleLinkPath(BundleType::kCarrier)), fresh);
}

TEST_F(CarrierBundleManagerTest, ServerCommandsAndReplies) {
    const std::string b = makeBundle(systemLocation(), "Default.bundle", "com.quillon.default", "1.0",
                                     plist::Value::dictionary({}));
    auto server = CarrierBundleServer::create();
    auto reply = server->handleCommand(plist::Value::dictionary({{"kBundleCommand", "kInitialize"}}));
    ASSERT_TRUE(reply.getDictionary("kDefaultBundle"));
    EXPECT_TRUE(server->handleCommand(plist::Value::dictionary({{"kBundleCommand", "kinitialize"}})).isNull());
    EXPECT_TRUE(server->handleCommand(plist::Value::dictionary({{"kBundleCommand", "kMatchBundle"}, {"kBundleType", 0}}))
                    .isNull());
    reply = server->handleCommand(plist::Value::dictionary({{"kBundleCommand", "kMatchBundle"},
                                                            {"kBundleType", 5},
                                                            {"kMatchingCriteria", defaultInfo()}}));
    EXPECT_EQ(reply.get("kBundleMatchResult")->asInt64(), 3);
    EXPECT_EQ(reply.getString("kMatchedPath"), b);
    EXPECT_EQ(reply.getString("kCarrierFilePathName"), b + "/carrier.plist");
    reply = server->handleCommand(plist::Value::dictionary({{"kBundleCommand", "kMatchBundle"},
                                                            {"kBundleType", 1},
                                                            {"kMatchingCriteria", plist::Value::dictionary({})}}));
    EXPECT_EQ(reply.get("kBundleMatchResult")->asInt64(), 0);
    EXPECT_EQ(reply.getString("kNameOfBundle"), "");
    reply = server->handleCommand(plist::Value::dictionary({{"kBundleCommand", "kLookupBundle"},
                                                            {"kBundleType", 1},
                                                            {"kMatchingCriteria", simInfo()}}));
    EXPECT_TRUE(reply.isDictionary());
    EXPECT_EQ(reply.getString("kNameOfBundle"), "");
    EXPECT_FALSE(reply.contains("kLinkingPath"));
}

TEST_F(CarrierBundleManagerTest, RescanDeletesTheLinksOnlyWhenAsked) {
    makeBundle(systemLocation(), "Default.bundle", "com.quillon.default", "1.0", plist::Value::dictionary({}));
    auto server = CarrierBundleServer::create();
    (void)server->handleCommand(plist::Value::dictionary({{"kBundleCommand", "kInitialize"}}));
    (void)server->handleCommand(plist::Value::dictionary(
        {{"kBundleCommand", "kMatchBundle"}, {"kBundleType", 5}, {"kMatchingCriteria", defaultInfo()}}));
    const std::string link = getBundleLinkPath(BundleType::kDefault);
    ASSERT_TRUE(fs::is_symlink(link));
    auto logs = carrier::testing::LogCapture::attach();
    const auto rescan = [&](std::optional<bool> reset) {
        plist::Dictionary d;
        d.set("kBundleCommand", plist::Value("kRescanCarrierBundles"));
        if (reset) d.set("kResetBundleMatches", plist::Value(*reset));
        EXPECT_TRUE(server->handleCommand(d.freeze()).isNull());
        server->queue()->sync([] {});
    };
    rescan(std::nullopt);
    rescan(false);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_FALSE(logged(logs, "Deleting bundle links"));
    EXPECT_TRUE(logged(logs, "Recanning the carrier bundles in the file system"));
    rescan(true);
    EXPECT_TRUE(logged(logs, "Deleting bundle links"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    EXPECT_TRUE(server->handleCommand(plist::Value::dictionary({{"kBundleCommand", "kLookupBundle"}})).isNull());
    EXPECT_TRUE(logged(logs, "Unknown bundle type in the lookup bundle request"));
}

TEST_F(CarrierBundleManagerTest, OneUpdateCheckAtATime) {
    std::atomic<int> checks{0};
    std::mutex gate;
    gate.lock();
    auto server = CarrierBundleServer::create([&](const std::optional<plist::Value>&, BundleUpdateCheckTrigger) {
        ++checks;
        std::lock_guard hold(gate);
        return BundleUpdateResults{{plist::Value("com.x"), BundleUpdateResult::kNoUpdate}};
    });
    std::atomic<int> results{0};
    auto c = event::carrier::bundle_update_results.connect([&](const BundleUpdateResults&) { ++results; });
    auto logs = carrier::testing::LogCapture::attach();
    const plist::Value check = plist::Value::dictionary({{"kBundleCommand", "kCheckBundleUpdate"}});
    server->handleCommand(check);
    server->queue()->sync([] {});
    server->handleCommand(check);
    server->queue()->sync([] {});
    gate.unlock();
    server->updateQueue()->sync([] {});
    server->queue()->sync([] {});
    EXPECT_EQ(results.load(), 1);
    EXPECT_EQ(checks.load(), 1);
    EXPECT_TRUE(logged(logs, "Carrier bundle update is already in progress, ignoring this request"));
    server->handleCommand(check);
    server->queue()->sync([] {});
    server->updateQueue()->sync([] {});
    server->queue()->sync([] {});
    EXPECT_EQ(checks.load(), 2);
    c.disconnect();
}

TEST_F(CarrierBundleManagerTest, HandlerLinksTheDefaultBundleAndLoadsItsSettings) {
    makeBundle(systemLocation(), "Default.bundle", "com.quillon.default", "1.0",
               plist::Value::dictionary({{"Name", "default"}}));
    auto settings = CarrierSettings::create();
    auto handler = CarrierBundleHandler::createForTesting(settings);
    std::vector<BundleChangeType> fired;
    auto c = event::carrier::default_bundle_setup.connect([&](BundleChangeType t) { fired.push_back(t); });
    handler->start();
    handler->flush();
    EXPECT_EQ(fired, std::vector<BundleChangeType>{BundleChangeType::kBundleChangeTypeInitialSetUp});
    EXPECT_EQ(settings->CopyValueFromBundleWithDefault(kCarrierBundleDomain, "Name", std::nullopt, false)->stringValue(),
              "default");
    auto linked = handler->linkedBundleSync(BundleType::kDefault);
    ASSERT_TRUE(linked);
    EXPECT_EQ(linked->bundle.name, "Default.bundle");
    EXPECT_EQ(linked->bundle.identifier, "com.quillon.default");
    c.disconnect();
}

}  // namespace

namespace {

class CarrierInfoFilterTest : public cbtest::CarrierBundleTest {};

TEST_F(CarrierInfoFilterTest, OneXImsiDropsTheCarrierIdAndBlacklistedPrefixesDropTheImsis) {
    bool multimode = false;
    plist::Value out = filterCarrierInfo(plist::Value::dictionary({{kMatchIMSI, "310410123456789"},
                                                                   {kMatch1xIMSI, "310000"},
                                                                   {kMatchCarrierID, "1187"},
                                                                   {"Other", "x"}}),
                                         &multimode);
    EXPECT_FALSE(out.contains(kMatchCarrierID));
    EXPECT_FALSE(out.contains("Other"));
    EXPECT_TRUE(multimode);

    // The carrier bundle lists "310410" (any case) as blacklisted.
    const std::string carrier = makeBundle(systemLocation(), "310", "com.c", "1.0",
                                           plist::Value::dictionary({{"OTAActivation",
                                                                      plist::Value::dictionary({{"BlacklistedSIMs",
                                                                                                 plist::Value::array({7, "31041"})}})}}));
    std::filesystem::create_directories(std::filesystem::path(getBundleLinkPath(BundleType::kCarrier)).parent_path());
    std::filesystem::create_symlink(carrier, getBundleLinkPath(BundleType::kCarrier));
    out = filterCarrierInfo(plist::Value::dictionary({{kMatchIMSI, "310410123456789"}, {kMatchCarrierID, "1187"}}));
    EXPECT_FALSE(out.contains(kMatchIMSI));
    EXPECT_EQ(out.getString(kMatchCarrierID), "1187");
    // Without a carrier ID the IMSI stays.
    out = filterCarrierInfo(plist::Value::dictionary({{kMatchIMSI, "310410123456789"}}));
    EXPECT_TRUE(out.contains(kMatchIMSI));
}

}  // namespace
