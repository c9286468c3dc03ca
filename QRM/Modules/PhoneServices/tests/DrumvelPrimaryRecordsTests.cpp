// The relay-calling primary's record formats: the carrier sections with their secondary overlays,
// the ePDG CA file and the emergency-number map.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "QRM/Modules/PhoneServices/DrumvelPrimaryProvisioning.h"
#include "QRM/Modules/PhoneServices/DrumvelRecords.h"
#include "QRM/Modules/Data/TechSettings.h"
#include "QRM/Modules/PhoneServices/tests/PhoneServicesTestSupport.h"
#include "QRM/Modules/Subscriber/SimModel.h"
#include "Telvane/Source/CarrierBundles/CarrierSettings.h"
#include "Telvane/Source/Preferences/KeychainCache.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"

namespace {

using kestros::plist::Value;

class DrumvelRecordsTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        FNKLogServer::instance();
        drain();
        psLog = capturePhoneServicesLog();
    }
    drumvel::CarrierValueReader reader() {
        return [this](const std::string& domain, const std::string& key) -> std::optional<Value> {
            auto it = values.find(domain + "/" + key);
            if (it == values.end()) return std::nullopt;
            return it->second;
        };
    }
    static drumvel::DeepMerge merge() {
        return [](const std::optional<Value>& base, const std::optional<Value>& overlay) -> std::optional<Value> {
            if (!base) return overlay;
            if (!overlay) return base;
            return deepMerge(*base, *overlay);
        };
    }
    std::map<std::string, Value> values;
    std::shared_ptr<PhoneServicesLogCapture> psLog;
};

TEST_F(DrumvelRecordsTest, CarrierSectionsLayerDefaultCarrierAndSecondaryOverlay) {
    values["com.quillon.carrier.default/TechSettings"] =
        Value::dictionary({{"A", Value("default")}, {"B", Value("default")}, {"C", Value("default")}});
    values["com.quillon.carrier/TechSettings"] = Value::dictionary({{"B", Value("carrier")}, {"C", Value("carrier")}});
    values["com.quillon.carrier/TechSettingsSecondaryOverlay"] = Value::dictionary({{"C", Value("overlay")}});
    // Sections without a default read the carrier domain only.
    values["com.quillon.carrier.default/PushSettings"] = Value::dictionary({{"P", Value("default")}});
    values["com.quillon.carrier/Location"] = Value("not a dictionary");

    auto cb = drumvel::readCBRoot(reader(), merge());
    drain();
    EXPECT_FALSE(cb.techMissing);
    EXPECT_TRUE(cb.imsConfigMissing);
    EXPECT_EQ(*cb.root.get("TechSettings"),
              Value::dictionary({{"A", Value("default")}, {"B", Value("carrier")}, {"C", Value("overlay")}}));
    EXPECT_EQ(*cb.root.get("IMSConfig"), Value::dictionary({})) << "a missing section is an empty dictionary";
    EXPECT_FALSE(cb.root.get("PushSettings"));
    EXPECT_FALSE(cb.root.get("Location"));
    EXPECT_FALSE(cb.root.get("CarrierEntitlements"));
    EXPECT_TRUE(psLog->contains("No overlay dictionary IMSConfigSecondaryOverlay"));
}

TEST_F(DrumvelRecordsTest, TheCAFileIsReadWithATerminatingZero) {
    const auto folder = kestros::root::path("/System/Library/Carrier Bundles/Carrier_1.bundle");
    std::filesystem::create_directories(folder);
    EXPECT_FALSE(drumvel::loadEpdgCACert(folder.string()));
    drain();
    EXPECT_TRUE(psLog->contains("Unable to open '" + folder.string() + "/CarrierCA.crt' for reading"));
    std::ofstream(folder / "CarrierCA.crt") << "PEM";
    auto bytes = drumvel::loadEpdgCACert(folder.string());
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, (kestros::plist::Bytes{'P', 'E', 'M', 0}));
    drain();
    EXPECT_TRUE(psLog->contains("ePDG CA certificate file of size 3 loaded"));
}

TEST_F(DrumvelRecordsTest, EmergencyMapHoldsOnlySourcesWithNumbers) {
    EXPECT_FALSE(drumvel::emergencyNumbersRecord({}));
    EXPECT_FALSE(drumvel::emergencyNumbersRecord({{1, {}}}));
    auto map = drumvel::emergencyNumbersRecord({{1, {}}, {2, {"112"}}, {7, {"911", "08"}}, {9, {"999"}}});
    ASSERT_TRUE(map);
    EXPECT_EQ(*map, Value::dictionary({{"2", Value::array({Value("112")})},
                                       {"7", Value::array({Value("911"), Value("08")})}}));
    // The account's set-up logs the lists themselves, sources in number order.
    EXPECT_EQ(drumvel::describeEmergencyNumbers(*map), "{2: [112], 7: [911, 08]}");
}

TEST_F(DrumvelRecordsTest, ServiceTokenRenderingCannotBeForgedByJoining) {
    EXPECT_NE(drumvel::renderServiceTokens({"a;b"}), drumvel::renderServiceTokens({"a", "b"}));
    EXPECT_NE(drumvel::renderServiceTokens({"1:a;"}), drumvel::renderServiceTokens({"a"}));
    EXPECT_EQ(drumvel::maskedServiceTokens(std::vector<std::string>{"secret"}), "<1 token(s)>");
}

TEST_F(DrumvelRecordsTest, ASignatureIsKeptAsABinaryPropertyListInTheKeychainCache) {
    EXPECT_FALSE(drumvel::storePlistInKeychainCache("PhoneNumberSignature", std::nullopt));
    const Value signature = drumvel::phoneNumberSignatureDictionary("sig", "2");
    EXPECT_EQ(signature, Value::dictionary({{"kCarrierPhoneNumberSignature", Value("sig")},
                                            {"kCarrierPhoneNumberSignatureVersion", Value("2")}}));
    ASSERT_TRUE(drumvel::storePlistInKeychainCache("PhoneNumberSignature", signature));
    std::optional<Value> generic, data;
    readKeychainCache("PhoneNumberSignature", &generic, &data);
    ASSERT_TRUE(generic && generic->isData());
    auto decoded = kestros::plist::decodeBinary(generic->dataValue());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, signature);
}

// The main configuration's "primarySubscriberId" is the subscriber id the phone's cellular
// entitlement client authenticates with: a secondary sends it with its slot's token. It is not the
// relay variant's item nor a device identifier.
TEST_F(DrumvelRecordsTest, PrimarySubscriberIdIsTheCellularEntitlementClientsOne) {
    auto& src = drumvelPrimarySources();
    EXPECT_EQ(src.primarySubscriberId(), "");
    ASSERT_TRUE(writeKeychainCacheStrings("dv-kEntitlementsSubscriberIDCacheKey", "EntitlementsSubscriberID", "999"));
    EXPECT_EQ(src.primarySubscriberId(), "");
    ASSERT_TRUE(writeKeychainCacheStrings("kEntitlementsSubscriberIDCacheKey", "EntitlementsSubscriberID", "310150999000111"));
    EXPECT_EQ(src.primarySubscriberId(), "310150999000111");
}

// Answers only its identities; the rest is never asked for here.
class IdentitySim : public SimModel {
public:
    std::string imsi;
    subscriber::SimState getSimState(subscriber::SimCard) override { return subscriber::kSimStateReady; }
    uint32_t getSimTrayStatus() override { return 0; }
    void verifyPin(const std::string&) override {}
    void unblockPin(const std::string&, const std::string&) override {}
    uint64_t getRetryCounts() override { return 0; }
    void changePinPassword(const std::string&, const std::string&) override {}
    void saveSimLockValue(bool, const std::string&) override {}
    void fetchSimLockValue() override {}
    void copyIdentityString(int32_t id, std::string& out) override {
        if (id == kSimIdentityImsi && !imsi.empty()) out = imsi;
    }
    void copyBinaryField(int32_t, std::vector<uint8_t>&) override {}
    void authenticateUicc(const std::string&, SimAuthType, const SimAuthParameters&, SimAuthCompletion) override {}
    void authenticateSim(const std::string&, const std::vector<uint8_t>&, const SimAuthRequest&,
                         SimAuthCompletion) override {}
    std::optional<SimAuthInfo> copyAuthInfo() override { return std::nullopt; }
    void resetCsim(std::function<void(bool)> completion) override { completion(false); }
};

TEST(DrumvelSubscriberSourceTest, TheImsiComesFromTheSharedSimModel) {
    auto sources = makeDefaultDrumvelPrimarySources();
    setSharedSimModel(nullptr);
    EXPECT_FALSE(sources.subscriberInfo()) << "no SIM model";
    auto sim = std::make_shared<IdentitySim>();
    setSharedSimModel(sim);
    EXPECT_FALSE(sources.subscriberInfo()) << "a SIM model without an IMSI yet";
    sim->imsi = "310260000000001";
    auto info = sources.subscriberInfo();
    setSharedSimModel(nullptr);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->imsi, "310260000000001");
    EXPECT_TRUE(info->sipUri.empty());
    EXPECT_TRUE(info->pcscfAddresses.empty());
}


}  // namespace
