// What the controller does with the credentials and identities it keeps: which tokens a save
// changed, what a clear drops, a credential whose keychain write fails, the registered number for
// the radio's settings model, the second SIM's driver and the bundle changes that reset it.
#include <filesystem>
#include <fstream>

#include "QRM/Modules/Common/SettingsModel.h"
#include "QRM/Modules/Data/DataEvents.h"
#include "QRM/Modules/Common/tests/QuietSettingsModel.h"
#include "QRM/Modules/Registration/CapabilitiesHandler.h"
#include "QRM/Source/Common/QRMGlobalEvents.h"
#include "Telvane/Source/Capabilities/ProductCapabilities.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleEvents.h"
#include "Telvane/Source/Daemon/PowerObserver.h"
#include "Telvane/Source/Entitlements/tests/CarrierEntitlementsControllerTestFixture.h"
#include "Telvane/Source/Preferences/KeychainCache.h"
#include "Telvane/Source/TVNQpcServer/FNKEvent.h"
#include "kestros/keychain/Keychain.h"
#include "kestros/plist/Serialization.h"
#include "kestros/qpc/Api.h"
#include "kestros/root/Root.h"

namespace entitlements::controller_tests {
namespace {

namespace q = kestros::qpc;
namespace fs = std::filesystem;

constexpr const char* kImsi = "310260000000001";
constexpr const char* kIccid = "8901260000000000001";

std::vector<uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

size_t countLines(const testing::CapturingWriter& writer, const std::string& text) {
    size_t n = 0;
    for (const auto& l : writer.lines())
        if (l.find(text) != std::string::npos) ++n;
    return n;
}

class IdentityTest : public ControllerTest {
protected:
    void authenticate(std::optional<std::string> token, std::optional<std::string> user) {
        std::optional<std::vector<uint8_t>> t, u;
        if (token) t = bytes(*token);
        if (user) u = bytes(*user);
        controller_->queue()->async([c = controller_, t, u] { c->handleAuthenticationResponse_sync(t, u, std::nullopt); });
        drain();
    }
    void withSubscriber() {
        controller_->setSubscriberIdentitySourceForTests([] { return std::make_pair(std::string(kImsi), std::string(kIccid)); });
    }
    // The keychain's folder replaced by a file: every keychain call fails until restored.
    void breakKeychain() {
        kestros::keychain::closeForTests();
        fs::create_directories(kestros::root::path("/var/Keychains"));
        fs::rename(kestros::root::path("/var/Keychains"), kestros::root::path("/var/Keychains.aside"));
        std::ofstream(kestros::root::path("/var/Keychains")) << "x";
    }
    void restoreKeychain() {
        kestros::keychain::closeForTests();
        fs::remove(kestros::root::path("/var/Keychains"));
        fs::rename(kestros::root::path("/var/Keychains.aside"), kestros::root::path("/var/Keychains"));
    }
    void writeSecondBundle() {
        const auto path = kestros::root::path("/var/mobile/Library/Preferences/com.quillon.carrier_2.plist");
        fs::create_directories(path.parent_path());
        Value settings = Value::dictionary({{"ServerAddress", Value(std::string("https://second.entitlements.example/"))},
                                            {"SupportedEntitlements", Value::integer(int64_t{0xC0})}});
        ASSERT_TRUE(kestros::plist::writeFile(path, Value::dictionary({{"CarrierEntitlements", settings}}),
                                              kestros::plist::Format::Xml)
                        .ok());
    }
};

TEST_F(IdentityTest, ASaveLogsWhichTokensChangedAndRewritesTheItemEvenWhenNeitherDid) {
    start();
    withSubscriber();
    authenticate("AUTH-1", "USER-1");
    EXPECT_TRUE(writer_->contains("Save token result: Saved: true, Auth token changed: true, User Auth token changed: true"));
    authenticate("AUTH-1", "USER-2");
    EXPECT_TRUE(writer_->contains("Current auth token is same"));
    EXPECT_TRUE(writer_->contains("Save token result: Saved: true, Auth token changed: false, User Auth token changed: true"));
    authenticate("AUTH-1", "USER-2");
    EXPECT_TRUE(writer_->contains("Current user auth token is same"));
    EXPECT_TRUE(writer_->contains("Save token result: Saved: true, Auth token changed: false, User Auth token changed: false"));
    EXPECT_EQ(controller_->getUserAuthToken(), bytes("USER-2"));
    EXPECT_EQ(events(kFNKEventCarrierEntitlementsAuthTokenAvailable).size(), 3u);
}

TEST_F(IdentityTest, AClearNamesTheTokensItDropsAndAnEmptyItemClearsEverything) {
    start();
    withSubscriber();
    authenticate("AUTH-1", "USER-1");
    writer_->clear();
    authenticate(std::nullopt, "USER-1");
    EXPECT_TRUE(writer_->contains("Token Present: false App Token Present: true"));
    EXPECT_TRUE(writer_->contains("There is an auth token currently, clearing it off"));
    EXPECT_TRUE(writer_->contains("There is a user auth token currently, clearing it off"));
    EXPECT_FALSE(writer_->contains("No previous auth info, clearing everything"));
    EXPECT_FALSE(controller_->getUserAuthToken());
    writer_->clear();
    authenticate(std::nullopt, std::nullopt);
    EXPECT_TRUE(writer_->contains("No previous auth info, clearing everything"));
    EXPECT_FALSE(writer_->contains("There is an auth token currently, clearing it off"));
}

TEST_F(IdentityTest, AFailedSaveHandsTheDriverNoTokenAndSaysSo) {
    start();
    withSubscriber();
    breakKeychain();
    authenticate("AUTH-1", "USER-1");
    restoreKeychain();
    EXPECT_TRUE(writer_->contains("Save token result: Saved: false"));
    EXPECT_EQ(events(kFNKEventCarrierEntitlementsAuthTokenAvailable).size(), 1u);
    EXPECT_FALSE(controller_->getUserAuthToken());
}

// A credential from the phone whose keychain write fails is still used, and the next load stores
// it; without that it would be lost until the phone sends it again.
TEST_F(IdentityTest, ACredentialWhoseWriteFailedIsUsedAndStoredAtTheNextLoad) {
    struct Case {
        const char* name;
        const char* key;
        void (CarrierEntitlementsController::*set)(const std::string&);
        const char* failure;
        const char* found;
        const char* absent;
    };
    const Case cases[] = {
        {"service token", "kServiceTokensCacheKey", &CarrierEntitlementsController::setServiceToken,
         "Failed to store service token in keychain, keeping it to store again", "Found Service Token",
         "No service token stored in keychain"},
        {"subscriber id", "kEntitlementsSubscriberIDCacheKey", &CarrierEntitlementsController::setSubscriberId,
         "Failed to store subscriber ID in keychain, keeping it to store again", "Found Subscriber ID",
         "No Subscriber ID stored in keychain"},
    };
    start();
    int64_t sid = 1;
    controller_->activeSubscriptionDelivered(sid);
    drain();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writer_->clear();
        breakKeychain();
        ((*controller_).*c.set)("VALUE-" + std::string(c.name));
        drain();
        EXPECT_TRUE(writer_->contains(c.failure));
        EXPECT_EQ(writer_->contains("Setting service token"), std::string(c.name) == "service token");
        EXPECT_TRUE(writer_->contains(c.found));  // handed to the driver from memory
        EXPECT_FALSE(writer_->contains(c.absent));
        restoreKeychain();
        std::string generic, value;
        EXPECT_NE(readKeychainCacheStrings(c.key, &generic, &value), kKeychainCacheFound);
        // The next reset loads the credentials again and stores the kept one.
        controller_->activeSubscriptionDelivered(++sid);
        drain();
        ASSERT_EQ(readKeychainCacheStrings(c.key, &generic, &value), kKeychainCacheFound);
        EXPECT_EQ(value, "VALUE-" + std::string(c.name));
        writer_->clear();
        // Stored now: the same value again changes nothing.
        ((*controller_).*c.set)("VALUE-" + std::string(c.name));
        drain();
        EXPECT_FALSE(writer_->contains("Reset called upon"));
    }
}

class RecordingSettings : public QuietSettingsModel {
public:
    std::vector<std::pair<std::string, std::string>> numbers;
    void setPhoneNumber(const std::string& label, const QRMPhoneNumber& number) override {
        numbers.emplace_back(label, number.getDigits());
    }
};

TEST_F(IdentityTest, TheRegisteredNumberGoesToTheSettingsModelOnRadiosThatKeepIt) {
    struct Case {
        const char* name;
        uint32_t models;
        const char* number;
        bool kept;
    };
    const Case cases[] = {
        {"radio keeps numbers", 1024 | 0x200, "+15550100", true},
        {"radio without the model", 0x200, "+15550100", false},
        {"no number in the answer", 1024, "", false},
    };
    auto settings = std::make_shared<RecordingSettings>();
    CarrierEntitlementsController::setSettingsModelSourceForTests([settings] { return settings; });
    start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        settings->numbers.clear();
        setRadioModelMask(c.models);
        controller_->queue()->async([ctl = controller_, n = std::string(c.number)] {
            ctl->storePhoneNumberSignature_sync(PhoneNumberResult{n, "c2ln", "2", ""});
        });
        drain();
        if (c.kept) {
            ASSERT_EQ(settings->numbers.size(), 1u);
            EXPECT_EQ(settings->numbers[0].first, "My Number");
            EXPECT_EQ(settings->numbers[0].second, QRMPhoneNumber(c.number).getDigits());
        } else {
            EXPECT_TRUE(settings->numbers.empty());
        }
        EXPECT_TRUE(controller_->getCachedSignature());
    }
    clearRadioModelMask();
    CarrierEntitlementsController::setSettingsModelSourceForTests(nullptr);
}

class SecondBundleTest : public IdentityTest {
protected:
    void SetUp() override {
        IdentityTest::SetUp();
        saved_ = getProductCapabilities().fSupportsSecondCarrierBundle;
        getProductCapabilities().fSupportsSecondCarrierBundle = true;
    }
    void TearDown() override {
        getProductCapabilities().fSupportsSecondCarrierBundle = saved_;
        IdentityTest::TearDown();
    }
    bool saved_ = false;
};

TEST_F(SecondBundleTest, TheSecondDriverGetsTheIdentitiesAndIsResetByItsBundle) {
    writeSecondBundle();
    start();
    EXPECT_TRUE(writer_->contains("Instantiating Secondary Entitlements Command Driver"));
    ASSERT_TRUE(controller_->secondaryDriverForTests());
    EXPECT_TRUE(controller_->primaryDriverForTests());
    EXPECT_NE(controller_->secondaryDriverForTests(), controller_->primaryDriverForTests());
    // The cellular unique id (the IMEI) reaches both drivers.
    writer_->clear();
    controller_->deviceImeiDelivered(q::qpc_string_create("356938035643809"));
    drain();
    EXPECT_EQ(countLines(*writer_, "Changing Unique ID from"), 2u);

    struct Case {
        BundleChangeType change;
        const char* line;
    };
    const Case cases[] = {
        {BundleChangeType::kBundleChangeTypeNoChange,
         "Secondary command driver does not need reset; bundle change was: kBundleChangeTypeNoChange"},
        {BundleChangeType::kBundleChangeTypeSetupError,
         "Secondary command driver does not need reset; bundle change was: kBundleChangeTypeSetupError"},
        {BundleChangeType::kBundleChangeTypeCarrierChange,
         "Resetting secondary command driver due to bundle change: kBundleChangeTypeCarrierChange"},
        {BundleChangeType::kBundleChangeTypeOverrideSwitch,
         "Resetting secondary command driver due to bundle change: kBundleChangeTypeOverrideSwitch"},
    };
    for (const auto& c : cases) {
        writer_->clear();
        event::carrier::secondary_carrier_bundle_setup.fire(c.change, WirelessTechnologyList{}, BundleTechnologyType{});
        drain();
        EXPECT_TRUE(writer_->contains(c.line)) << c.line;
        EXPECT_EQ(writer_->contains("Reset Secondary called (driver exists=true)"),
                  std::string(c.line).rfind("Resetting", 0) == 0)
            << c.line;
        // The controller's own state does not follow the second bundle.
        EXPECT_FALSE(writer_->contains("Reset called upon"));
    }
}

TEST_F(SecondBundleTest, UsageQueriesGoToTheSecondDriverWhileTheRadioRunsOnTheSecondSim) {
    writeSecondBundle();
    start();
    // The start's query answered, so the primary driver is free for the next request.
    transport_->answerEntitlements({{"VoLTE", 6100}, {"VoWiFi", 6100}});
    drain();
    struct Case {
        int64_t mode;
        const char* server;
    };
    const Case cases[] = {{2, "https://second.entitlements.example/"}, {1, "https://entitlements.example/"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        q::qpc_object_t mode = q::qpc_int64_create(c.mode);
        controller_->radioSimModeDelivered(mode);
        drain();
        const size_t before = transport_->sent.size();
        controller_->querySubscriptionAndUsageStatus(0);
        drain();
        ASSERT_GT(transport_->sent.size(), before);
        EXPECT_EQ(transport_->sent.back().url.rfind(c.server, 0), 0u) << transport_->sent.back().url;
    }
}

TEST_F(SecondBundleTest, TheDataServicesNoticesReachBothDrivers) {
    writeSecondBundle();
    start();
    writer_->clear();
    event::data::dataServiceConfigRefreshed.fire();
    drain();
    EXPECT_TRUE(writer_->contains("Carrier Entitlements Controller: handleDataServiceConfigRefreshed_sync"));
    EXPECT_EQ(countLines(*writer_, "Data Support Changed"), 2u);
    writer_->clear();
    controller_->notifyDataServiceConfigRefreshed();
    drain();
    EXPECT_EQ(countLines(*writer_, "Data Support Changed"), 2u);
}

TEST_F(SecondBundleTest, ASecondBundleWithoutServerMakesNoDriverOnEachChange) {
    start();
    EXPECT_TRUE(writer_->contains("Reset Secondary called but no driver was created because bundle doesn't support one"));
    EXPECT_FALSE(controller_->secondaryDriverForTests());
    writer_->clear();
    event::carrier::secondary_carrier_bundle_setup.fire(BundleChangeType::kBundleChangeTypeUpdate, WirelessTechnologyList{},
                                                        BundleTechnologyType{});
    drain();
    EXPECT_TRUE(writer_->contains("Reset Secondary called but no driver was created because bundle doesn't support one"));
}

TEST_F(IdentityTest, WithoutTheSecondBundleCapabilityThereIsNoSecondDriver) {
    writeSecondBundle();
    start();
    EXPECT_FALSE(controller_->secondaryDriverForTests());
    EXPECT_FALSE(writer_->contains("Instantiating Secondary Entitlements Command Driver"));
    event::carrier::secondary_carrier_bundle_setup.fire(BundleChangeType::kBundleChangeTypeUpdate, WirelessTechnologyList{},
                                                        BundleTechnologyType{});
    drain();
    EXPECT_FALSE(writer_->contains("Resetting secondary command driver"));
}

TEST_F(IdentityTest, TheCellularControllerActsOnTheBundleKindsThatChangeTheCarrier) {
    struct Case {
        int change;
        bool acts;
    };
    const Case cases[] = {{-1, false}, {0, false}, {1, true}, {2, true}, {3, true}, {4, true}, {5, false}, {9, true}};
    start();
    for (const auto& c : cases) {
        writer_->clear();
        controller_->carrierBundleChanged(c.change);
        drain();
        EXPECT_EQ(writer_->contains("Clearing PNR signature in keychain due to carrier bundle change"), c.acts)
            << "change " << c.change;
    }
}

class CountingCapabilities : public CapabilitiesHandler {
public:
    int swaps = 0;
    CapabilityInfo getCapabilityInfo() override { return {}; }
    void setCapabilityEnabled(bool) override {}
    std::optional<kestros::plist::Value> copyCapabilityValue(const std::string&) override { return std::nullopt; }
    int getDeviceCoreType() override { return 0; }
    bool isNetworkMmiSupported() override { return false; }
    void handleSimCardSwapped() override { ++swaps; }
};

TEST_F(IdentityTest, OnlyASimSwapTellsTheCapabilitiesHandler) {
    auto capabilities = std::make_shared<CountingCapabilities>();
    CapabilitiesHandler::setInstance(capabilities);
    start();
    controller_->carrierBundleChanged(1);
    controller_->activeSubscriptionDelivered(1);
    drain();
    EXPECT_EQ(capabilities->swaps, 0);
    controller_->activeSubscriptionDelivered(2);
    drain();
    EXPECT_EQ(capabilities->swaps, 1);
    CapabilitiesHandler::setInstance(nullptr);
}

TEST_F(IdentityTest, ProvisioningRequestsAnswerAndNameTheTypesTheyDoNotSend) {
    start();
    std::vector<int> answered;
    auto c = event::entitlements::set_drumvel_provisioning_update.connect(
        [&](EventCause cause, std::shared_ptr<const SetProvisioningResults> r) {
            EXPECT_EQ(cause, RequestCanceled);
            for (const auto& [t, v] : r->data) answered.push_back(t);
        });
    SetProvisioningRequest request;
    request[7] = {};
    controller_->setProvisioning(request);
    drain();
    c.disconnect();
    EXPECT_EQ(answered, std::vector<int>({7}));
    EXPECT_TRUE(writer_->contains("Ignoring VoWiFi entitlement for 'set provisioning'"));
}

TEST_F(IdentityTest, EmergencyAddressRequestsAreLoggedWithTheAccountMasked) {
    start();
    controller_->getRegisteredLocationStatus({"Robin Vale", "sip:robin.vale@ims.example"}, EntitlementMask(1 << 7));
    drain();
    EXPECT_TRUE(writer_->contains("getRegisteredLocationStatus: {displayName: "));
    EXPECT_EQ(writer_->all().find("robin.vale@ims.example"), std::string::npos);
}

// A keychain that cannot be opened at all answers "not available yet": no real unique id is made
// and the drivers get none until a later load.
TEST_F(IdentityTest, AKeychainThatCannotBeOpenedMakesTheUniqueIdWait) {
    breakKeychain();
    start();
    EXPECT_TRUE(writer_->contains("Need to wait for Real Unique ID"));
    EXPECT_FALSE(writer_->contains("Generated new Real Unique ID "));
    EXPECT_TRUE(controller_->getUniqueId().empty());
    restoreKeychain();
    drain();
    EXPECT_TRUE(writer_->contains("Generated new Real Unique ID "));
}

TEST_F(IdentityTest, CacheLookUpsSayWhereTheStatusCameFrom) {
    start();
    EXPECT_TRUE(writer_->contains("Unable to retrieve cached entitlement for VoWiFi"));
    transport_->answerEntitlements({{"VoLTE", 6101}, {"VoWiFi", 6100}});
    drain();
    EXPECT_TRUE(writer_->contains("Caching entitlements {kFNKCarrierEntitlementKeyLTE: kFNKCarrierEntitlementResultForbidden, "
                                  "kFNKCarrierEntitlementKeyVoWiFi: kFNKCarrierEntitlementResultAllowed}"));
    controller_.reset();
    drain();
    writer_->clear();
    transport_->unreachable = true;
    start();
    // The start loads the cache; a check of the unknown types then reads it from memory.
    EXPECT_TRUE(writer_->contains("Retrieved cached entitlements ALL: dictPresent=true"));
    EXPECT_TRUE(writer_->contains("Retrieved cached entitlement (memory) for Agent: Forbidden"));
    writer_->clear();
    auto view = controller_->getEntitlements();
    ASSERT_TRUE(view);
    drain();
    EXPECT_TRUE(writer_->contains("Retrieved cached entitlement (cached memory) for VoWiFi: Allowed"));
}

}  // namespace
}  // namespace entitlements::controller_tests
