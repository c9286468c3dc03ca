#include "QRM/Modules/Data/DataTypes.h"

#include "QRM/Modules/Data/DataServiceEntryPoints.h"

#include <gtest/gtest.h>

#include "QRM/Modules/Data/DataRecordReaders.h"
#include "QRM/Modules/Data/DataServiceQueries.h"
#include "QRM/Modules/Registration/RegistrationInterface.h"
#include "kestros/prefs/Preferences.h"
#include "QRM/Modules/Data/tests/DataTestSupport.h"
#include "kestros/qpc/Convert.h"

namespace datatest {
namespace {

// In the service fixture: the printers log through the daemon's log server, which must not
// outlive the test.
class DataTypesTest : public DataServiceTest {
protected:
    bool withTunnel() const override { return false; }
};

TEST_F(DataTypesTest, MaskNamesItsLowestKindAndRefusesMasksThatNameNone) {
    struct Case {
        uint32_t mask;
        std::optional<DataConnectionType> type;
    };
    const Case cases[] = {
        {0x1, kDataConnectionInternet},
        {0x24, kDataConnectionMMS},  // bits 2 and 5: the lowest wins
        {1u << 21, kDataConnectionBootstrapRoamingInternetBypass},
        {0, std::nullopt},           // an empty mask must not stand for the internet connection
        {1u << 22, std::nullopt},    // the count, never a kind
        {0x80000000u, std::nullopt},
        {(1u << 22) | (1u << 30), std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(connectionTypeFromMask(c.mask), c.type) << std::hex << c.mask;
}

TEST_F(DataTypesTest, PrintersKeepTheClientSpellings) {
    EXPECT_STREQ(getDataConnectionServiceTypeText(kDataConnectionPushEmail), "kFNKDataConntectionPushEmail");
    EXPECT_STREQ(getDataConnectionServiceTypeText(kDataConnectionIM), "kFNKDataConnectionServiceType3GVisoralAudio");
    EXPECT_STREQ(getDataConnectionServiceTypeText(kDataConnectionTotal), "Err");
    EXPECT_STREQ(getDataConnectionTypeName(23), "Unknown DataConnectionType");
    EXPECT_STREQ(getDataContextDeactivateReasonName(30), "kDataContextDeactivateAttachAPNConflict");
    EXPECT_STREQ(getDataContextDeactivateReasonName(31), "Unknown DataContextDeactivateReason");
    EXPECT_EQ(getConnectionMaskLetters((1u << kDataConnectionInternet) | (1u << kDataConnectionEntitlementTraffic)), "I$");
    EXPECT_EQ(getDataConnectionTypeLetter(22), '#');
    EXPECT_EQ(getDataConnectionTypeLetter(40), '?');
}

TEST_F(DataTypesTest, VocabularyNamesItsValuesAndAnswersOthersWithTheUnknownText) {
    struct Case {
        std::string got;
        std::string expected;
    };
    const Case cases[] = {
        {getDataConnectionTypeName(22), "kDataConnectionTotal"},
        {getDataConnectionTypeMaskText((1u << 0) | (1u << 2) | (1u << 17)), "[IMS]"},
        {getDataConnectionTypeMaskText(1u << 22), "[]"},
        {getDataConnectionTypeMaskText(0), "[]"},
        {getConnectionMaskLetters((1u << 21) | (1u << 22) | (1u << 31)), "b"},
        {getIPsecIKEAppStatusName(501), "kKXIPSecNotifyIKEAppStatusWifiUnavailable"},
        {getIPsecIKEAppStatusName(505), "kKXIPSecNotifyIKEAppStatusNameResolveFailure"},
        {getIPsecIKEAppStatusName(511), "Unknown iWLanStatus(511)"},
        {getIPsecIKEAppStatusName(512), "kKXIPSecNotifyIKEAppStatusAttachAPNConflict"},
        {getIPsecIKEAppStatusName(-3), "Unknown iWLanStatus(-3)"},
        {getDataQosFlowTypeName(1), "kDataQosFlowTypeVideo"},
        {getDataQosFlowTypeName(2), "Unknown DataQosFlowType"},
        {getDataContextTypeName(3), "Unknown DataContextType"},
        {getDataSettingsStateName(4), "kDataSettingsStateActive"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
    EXPECT_EQ(dataConnectionTypeBit(31), 0x80000000u);
    EXPECT_EQ(dataConnectionTypeBit(32), 0u);
    EXPECT_EQ(dataConnectionTypeBit(-1), 0u);
}

using kestros::plist::Value;

kestros::qpc::qpc_object_t qpc(const Value& v) { return kestros::qpc::fromPlist(v); }

TEST_F(DataTypesTest, RegisteredNetworkReaderFillsEmptiesAndDefaultsItsCells) {
    RegisteredNetworkInfo info;
    readRegisteredNetworkInfo(
        info, qpc(Value::dictionary(
                  {{"rat", 7},
                   {"data_mode", 5},
                   {"reg_status", 1},
                   {"lte", Value::dictionary({{"mcc", "310"}, {"mnc", "026"}, {"cellid", int64_t{4294967295}},
                                              {"bandwidth", 20}, {"pid", "not a number"}})},
                   {"evdo", Value::dictionary({{"sectorid", Value::data(std::vector<uint8_t>(20, 0xAB))}})},
                   {"hdr", 300},
                   {"is_home", true}})));
    EXPECT_EQ(static_cast<int32_t>(info.rat), 7);
    EXPECT_EQ(static_cast<int32_t>(info.dataMode), 5);
    EXPECT_EQ(static_cast<int32_t>(info.regStatus), 1);
    ASSERT_TRUE(info.lte);
    EXPECT_EQ(info.lte->cellId, 4294967295u);
    EXPECT_EQ(info.lte->bandwidth, 20);
    EXPECT_EQ(info.lte->pid, 0) << "a mistyped key gives 0";
    EXPECT_EQ(info.lte->mcc, MCC("310"));
    ASSERT_TRUE(info.evdo);
    EXPECT_EQ(info.evdo->sectorId, (std::array<uint8_t, 16>{0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB,
                                                              0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB}));
    EXPECT_EQ(info.hdrSubnetMaskLength, uint8_t{44}) << "truncated to 8 bits";
    EXPECT_EQ(info.isHomeSystem, true);
    EXPECT_FALSE(info.gsm);

    // Without "lte" the cell goes; a non-dictionary there gives a default cell, not none.
    readRegisteredNetworkInfo(
        info, qpc(Value::dictionary({{"umts", "odd"},
                                     {"evdo", Value::dictionary({{"sectorid", Value::data(std::vector<uint8_t>{1, 2, 3})}})},
                                     {"is_home", 1}})));
    EXPECT_FALSE(info.lte);
    ASSERT_TRUE(info.umts);
    EXPECT_EQ(*info.umts, UmtsCell{});
    EXPECT_EQ(info.evdo->sectorId, (std::array<uint8_t, 16>{1, 2, 3}));
    EXPECT_FALSE(info.hdrSubnetMaskLength);
    EXPECT_EQ(info.isHomeSystem, false) << "a value of another kind is false";
    EXPECT_EQ(static_cast<int32_t>(info.rat), 0) << "a missing key gives 0";

    readRegisteredNetworkInfo(info, qpc(Value("not a dictionary")));
    EXPECT_EQ(info, RegisteredNetworkInfo{});
}

TEST_F(DataTypesTest, CipherDomainAndInstanceReadersKeepTheTargetOnBadValues) {
    struct Case {
        Value value;
        int32_t expected;
    };
    const Case domains[] = {
        {Value::dictionary({{"domain", "2"}}), 2},
        {Value::dictionary({{"domain", "-1"}}), -1},
        {Value::dictionary({{"domain", "2x"}}), 9},
        {Value::dictionary({{"domain", 2}}), 9},
        {Value::dictionary({}), 9},
        {Value("2"), 9},
    };
    for (const Case& c : domains) {
        int32_t domain = 9;
        readCipherDomain(domain, qpc(c.value));
        EXPECT_EQ(domain, c.expected);
    }
    NetworkInstance instance = NetworkInstance::kFour;
    readNetworkInstance(instance, qpc(Value::dictionary({{"instance", "1"}})));
    EXPECT_EQ(instance, NetworkInstance::kOne);
    readNetworkInstance(instance, qpc(Value::array({})));
    EXPECT_EQ(instance, NetworkInstance::kOne);
}

TEST_F(DataTypesTest, FamiliesAboveDualStackBecomeAny) {
    bool fixed = false;
    EXPECT_EQ(clampProtocolFamily(7, &fixed), kDataProtocolFamilyAny);
    EXPECT_TRUE(fixed);
    EXPECT_EQ(clampProtocolFamily(3, &fixed), kDataProtocolFamilyIPv4v6);
    EXPECT_FALSE(fixed);
}

TEST_F(DataTypesTest, RegistrationSignatureGetsTheServerHostInFront) {
    const std::vector<uint8_t> out =
        *convertPNRSignature("https://entitlement.example:443/reg", std::vector<uint8_t>{0xAA, 0xBB, 0xCC});
    // 01, host length 19, "entitlement.example", signature length 3, the signature.
    std::vector<uint8_t> expected = {0x01, 0x00, 0x13};
    for (char c : std::string("entitlement.example")) expected.push_back(static_cast<uint8_t>(c));
    expected.insert(expected.end(), {0x00, 0x03, 0xAA, 0xBB, 0xCC});
    EXPECT_EQ(out, expected);
    EXPECT_EQ(out.size(), 27u);
    EXPECT_EQ(convertPNRSignature("https://a.example", {})->size(), 5u + 9u);
    EXPECT_FALSE(convertPNRSignature("", {1}));
    EXPECT_FALSE(convertPNRSignature("not a url", {1}));
    // A signature whose length does not fit the 16-bit field is refused, not cut.
    EXPECT_FALSE(convertPNRSignature("https://a.example", std::vector<uint8_t>(0x10000, 1)));
    EXPECT_EQ(hostOfURL("https://user@[2001:db8::1]:8443/x"), "2001:db8::1");
}

TEST_F(DataTypesTest, RegistrationSignatureSaysWhyTheServerAddressIsUnusable) {
    struct Case {
        const char* address;
        const char* log;
    };
    const Case cases[] = {
        {"", "Unable to convert server address to CFStringSharedRef"},
        {"not a url", "Unable to convert server address to CFURLSharedRef"},
        {"https:///reg", "Unable to extract hostname from server address"},
    };
    for (const Case& c : cases) {
        clearLogged();
        EXPECT_FALSE(convertPNRSignature(c.address, {1})) << c.address;
        EXPECT_TRUE(logged(c.log)) << c.address;
    }
}

TEST_F(DataTypesTest, RegistrationSignatureTakesTheHostFromTheBundlesEntitlementServer) {
    EXPECT_FALSE(convertPNRSignature(std::vector<uint8_t>{7}));  // no entitlement settings
    writeCarrierBundle(Value::dictionary(
        {{"CarrierEntitlements", Value::dictionary({{"ServerAddress", Value("https://ent.example/pnr")}})}}));
    std::optional<std::vector<uint8_t>> out = convertPNRSignature(std::vector<uint8_t>{7});
    ASSERT_TRUE(out);
    const std::vector<uint8_t> expected = {0x01, 0x00, 0x0b, 'e', 'n', 't', '.', 'e', 'x', 'a', 'm', 'p', 'l', 'e', 0x00, 0x01, 7};
    EXPECT_EQ(*out, expected);
    EXPECT_TRUE(logged("Converted HTTP PNR signature; added header 01000b656e742e6578616d706c650001"));
}

// Both the carrier and the operator bundle must say "4G" to show indicators 3 to 5 as 7, and only
// on products of device category 10 or 14.
TEST_F(DataTypesTest, DataIndicatorOverrideNeedsBothBundlesAndTheDeviceCategory) {
    struct Case {
        int32_t category;
        const char* carrier;   // null: no value
        const char* op;
        int32_t indicator;
        bool answer;
        int32_t result;        // when answered
    };
    const Case cases[] = {
        {10, "4G", "4G", 4, true, 7},
        {14, "4G", "4G", 3, true, 7},
        {10, "4G", "4G", 5, true, 7},
        {10, "4G", "4G", 2, true, 2},
        {10, "4G", nullptr, 4, false, 0},
        {10, nullptr, "4G", 4, false, 0},
        {10, "4G", "LTE", 4, false, 0},
        {12, "4G", "4G", 4, false, 0},
    };
    for (const Case& c : cases) {
        getProductCapabilities().fHardwareCategory = c.category;
        writeCarrierBundle(c.carrier ? Value::dictionary({{"DataIndicatorOverride", Value(c.carrier)}})
                                     : Value::dictionary({}));
        (void)kestros::prefs::setValue("DataIndicatorOverride", c.op ? std::optional<Value>(Value(c.op)) : std::nullopt,
                                       "com.quillon.operator", "mobile", kestros::prefs::kAnyHost);
        int32_t result = -1;
        EXPECT_EQ(getDataIndicatorOverride(c.indicator, result), c.answer) << c.category << " " << c.indicator;
        if (c.answer) EXPECT_EQ(result, c.result) << c.indicator;
        else EXPECT_EQ(result, -1);
    }
}

class ProvisioningRegistration : public RegistrationInterface {
public:
    explicit ProvisioningRegistration(bool provisioned) : provisioned_(provisioned) {}
    bool getServiceProvisioned() override { return provisioned_; }

private:
    bool provisioned_;
};

// Pending only on a device without a baseband whose bundle uses device management, with model bit
// 0x1000000, while the registration model says the service is not provisioned.
TEST_F(DataTypesTest, ServiceProvisioningIsPendingOnlyUnderDeviceManagement) {
    struct Case {
        bool baseband;
        bool deviceManagement;
        uint32_t models;
        bool provisioned;
        bool pending;
    };
    const Case cases[] = {
        {false, true, 0x1000000, false, true},
        {false, true, 0x1000000, true, false},
        {false, false, 0x1000000, false, false},  // the bundle does not use device management
        {false, true, 0, false, false},
        {true, true, 0x1000000, false, false},    // a device with its own baseband
    };
    for (const Case& c : cases) {
        getProductCapabilities().fHasBaseband = c.baseband;
        writeCarrierBundle(c.deviceManagement ? Value::dictionary({{"DeviceManagement", Value::dictionary({})}})
                                              : Value::dictionary({}));
        setRadioModelMask(c.models);
        setSharedRegistrationModel(std::make_shared<ProvisioningRegistration>(c.provisioned));
        EXPECT_EQ(isServiceProvisioningPending(), c.pending)
            << c.baseband << c.deviceManagement << " " << c.models << " " << c.provisioned;
    }
    setSharedRegistrationModel(nullptr);
}

// The test-mode feature needs an internal or carrier build, model bits 0x4020 and the marker file in
// the active carrier bundle's folder.
void writeTestModeMarker(bool present) {
    const std::filesystem::path marker =
        std::filesystem::path(CarrierBundleHandler::instance().getCarrierBundleDirectory()) / "com.quillon.tems.plist";
    std::filesystem::remove(marker);
    if (!present) return;
    Value empty = Value::dictionary({});
    ASSERT_TRUE(writeDictionaryToFile(&empty, marker.string()));
}

using InternalBuildDataTypesTest = OnInternalBuild<DataTypesTest>;

TEST_F(InternalBuildDataTypesTest, TestModeFeatureNeedsTheModelsAndTheMarkerFile) {
    struct Case {
        uint32_t models;
        bool marker;
        bool feature;
    };
    const Case cases[] = {
        {0x4020, true, true},
        {0x4000, true, false},
        {0x4020, false, false},
    };
    writeCarrierBundle(Value::dictionary({}));
    for (const Case& c : cases) {
        setRadioModelMask(c.models);
        writeTestModeMarker(c.marker);
        std::optional<Value> features = isTEMSSupported();
        ASSERT_EQ(features.has_value(), c.feature) << c.models << c.marker;
        if (features) {
            EXPECT_EQ(features->getBool("kFNKTEMSsupport"), std::optional<bool>(true));
        }
    }
}

TEST_F(DataTypesTest, TestModeFeatureIsOffOnACustomerBuild) {
    writeCarrierBundle(Value::dictionary({}));
    setRadioModelMask(0x4020);
    writeTestModeMarker(true);
    EXPECT_FALSE(isTEMSSupported());
}

}  // namespace
}  // namespace datatest
