/*
 * Follows CXN_PlatformManager from creation to its finished policy. The product type gives a
 * platform id, the id decides the support flags and the additions to the static policy, and a
 * policy list on disk may then replace parts of it if the debug preference allows that. In the
 * list the shared LTECoex sections are applied first and the platform's own entry after them. Most
 * tests prepare preference and file, call create, and compare getters and log lines; a few build
 * the manager directly to walk through platform ids. The CDMA band table is checked on its own at
 * the end.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "TestLogSink.h"
#include "coexordd/Platform/CXN_FrequencyTables.h"
#include "coexordd/Platform/CXN_PlatformManager.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/plist/Serialization.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"

namespace coexordd {
namespace {

using kestros::plist::Value;

// The product type the device fixture answers when a test sets none; it leads to platform id 6.
constexpr uint64_t kThisDevice = 0x5C1E7A0932D4B606ull;

// Product type, preference, policy file and sink switches take effect while the manager is
// created, so a test has to set them before it calls create. A second create makes a new manager
// that reads them again, while the log lines of both gather in the same sink until a test clears
// them.
class PlatformManagerTest : public kestros::testing::DeviceTest {
protected:
    std::unique_ptr<CXN_PlatformManager> create() { return CXN_PlatformManager::create(sink); }

    void setProductType(std::optional<uint64_t> code) {
        kestros::device::setAnswerForTests(
            "ProductTypeCode",
            code ? std::optional<Value>(Value::unsignedNumber(*code, kestros::plist::NumberKind::ULongLong)) : std::nullopt);
    }
    void setConfigEnable(std::optional<Value> configInfo) {
        // A failed ASSERT ends only this helper, not the test that called it; the failure is
        // recorded and the test goes on.
        ASSERT_TRUE(kestros::prefs::setAppValue("ConfigInfo", configInfo, kCoexDebugDomain).ok());
    }
    // The value has to be the string TRUE in capitals; a boolean true or a lower-case string does
    // not switch the list on.
    void enablePolicyList() { setConfigEnable(Value::dictionary({{"ConfigEnable", "TRUE"}})); }
    void writePolicyList(const Value& root) {
        auto p = kestros::root::path(kCoexPolicyListPath);
        ASSERT_TRUE(kestros::root::createDirectories(p.parent_path()).ok());
        ASSERT_TRUE(kestros::plist::writeFile(p, root, kestros::plist::Format::Xml).ok());
    }
    // Takes raw text so that a test can store a list that does not parse, which building it from a
    // Value would not give.
    void writePolicyBytes(std::string_view bytes) {
        auto p = kestros::root::path(kCoexPolicyListPath);
        ASSERT_TRUE(kestros::root::createDirectories(p.parent_path()).ok());
        ASSERT_TRUE(kestros::root::writeFileAtomically(p, bytes).ok());
    }
    // A policy list whose "LTECoex" has the given sections.
    std::unique_ptr<CXN_PlatformManager> createWithLTECoex(Value lteCoex) {
        // Preference and file both have to be in place before create. The platform's own entry is
        // left out, so the result shows the shared sections alone.
        enablePolicyList();
        writePolicyList(Value::dictionary({{"LTECoex", std::move(lteCoex)}}));
        return create();
    }

    std::shared_ptr<testing::TestLogSink> sink = std::make_shared<testing::TestLogSink>();
};

// What the static policy activates for platform ids 6 and 7. Several tests compare with it to show
// that a policy list left the names alone.
const std::set<std::string> kCoexPlatformPolicies = {"WCI2Mode", "IMD2ForGPS", "SARMitigation", "ThirdFoForWiFi",
                                                      "IMD3ForCell"};

TEST_F(PlatformManagerTest, ProductTypeSelectsPlatformAndSupport) {
    struct Case {
        std::optional<uint64_t> productType;
        uint64_t platformId;
        uint64_t coex;
        const char* message;
    };
    // Id 255 serves both a code that is not known and no code at all; only the second is logged as
    // an unknown product. The id cannot be worked out from the code's last digit: a code ending in
    // 1 gives 0 and one ending in 4 gives 4.
    const Case cases[] = {
        {0x5C1E7A0932D4B601ull, 0, 0, nullptr},
        {0x5C1E7A0932D4B602ull, 1, 0, nullptr},
        {0x5C1E7A0932D4B604ull, 4, 0, nullptr},
        {kThisDevice, 6, 1, nullptr},
        {0x5C1E7A0932D4B607ull, 7, 1, nullptr},
        {0x5C1E7A0932D4B605ull, 255, 0, "Warn : Only iRAT supported"},
        {std::nullopt, 255, 0, "Unknown Product"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.productType ? c.productType.value() : 0);
        sink->lines.clear();
        setProductType(c.productType);
        auto m = create();
        EXPECT_EQ(m->cxoPlaformId(), c.platformId);
        EXPECT_EQ(m->coexSupported(), c.coex);
        EXPECT_EQ(m->iRATSupported(), 1u);
        EXPECT_TRUE(sink->contains("Init Platform"));
        EXPECT_EQ(sink->contains("Warn : Only iRAT supported"), c.platformId == 255);
        if (c.message) {
            EXPECT_TRUE(sink->contains(c.message));
        }
        EXPECT_EQ(sink->contains("Unknown Product"), !c.productType.has_value());
    }
    setProductType(std::nullopt);
    sink->lines.clear();
    create();
    // An absent product type is printed as a word with all 64 bits set.
    EXPECT_TRUE(sink->contains("productType(0xffffffffffffffff) cxoPlaformId(255)"));
}

TEST_F(PlatformManagerTest, ThisDeviceRunsCoexistenceAndLinkEvaluation) {
    auto m = create();
    EXPECT_EQ(m->cxoPlaformId(), 6u);
    EXPECT_EQ(m->coexSupported(), 1u);
    EXPECT_EQ(m->iRATSupported(), 1u);
    EXPECT_TRUE(sink->contains("productType(0x5c1e7a0932d4b606) cxoPlaformId(6)"));
    EXPECT_EQ(m->cxoCoexActivePolicies(), kCoexPlatformPolicies);
    EXPECT_EQ(m->cxoWCI2CoexPolicy(), 0xDBu);
    EXPECT_EQ(m->cxoPlatformPolicy(), 0x100u);
    EXPECT_TRUE(m->cxoCoexWiFiAntennaSelectionTableForCellPrimaryAntenna().empty());
    EXPECT_TRUE(m->cxoCoexWiFiAntennaSelectionTableForCellSecondaryAntenna().empty());
    EXPECT_EQ(sink->initCount, 1);
}

TEST_F(PlatformManagerTest, SupportTableCoversEveryPlatformId) {
    struct Case {
        uint64_t first, last, coex;
        bool warns;
    };
    // Ranges include both ends. Ids up to 24 give no warning, with coexistence on for 6 to 12, 17
    // and 22 to 24; the ids tried from 25 on get the warning and iRAT only.
    const Case cases[] = {
        {0, 5, 0, false},   {6, 12, 1, false},  {13, 16, 0, false}, {17, 17, 1, false}, {18, 21, 0, false},
        {22, 24, 1, false}, {25, 40, 0, true},  {255, 255, 0, true},
    };
    CXN_PlatformManager m(sink);
    for (const Case& c : cases) {
        for (uint64_t id = c.first; id <= c.last; ++id) {
            sink->lines.clear();
            m.setCxoPlaformId(id);
            // Set to 0 before each run, so that the 1 checked below has to come from the configure
            // call and not from the id before.
            m.setIRATSupported(0);
            m.configureSupportedPlatform();
            EXPECT_EQ(m.coexSupported(), c.coex) << id;
            EXPECT_EQ(m.iRATSupported(), 1u) << id;
            EXPECT_EQ(sink->contains("Warn : Only iRAT supported"), c.warns) << id;
        }
    }
}

TEST_F(PlatformManagerTest, StaticPolicyAdditionsFollowThePlatformId) {
    struct Case {
        uint64_t id;
        std::set<std::string> policies;
        uint64_t platformPolicy;
    };
    // In these rows 0x100 goes with SARMitigation and 0x800 with AntennaSelectionCoex, so ids 8
    // and 24 with both reach 0x900. AntennaSwitchCoex on id 24 adds no bit. Coexistence support
    // alone brings no additions: id 23 is supported and still has WCI2Mode only.
    const Case cases[] = {
        {0, {"WCI2Mode"}, 0},
        {1, {"WCI2Mode"}, 0},
        {4, {"WCI2Mode"}, 0},
        {255, {"WCI2Mode"}, 0},
        {6, kCoexPlatformPolicies, 0x100},
        {7, kCoexPlatformPolicies, 0x100},
        {8, {"WCI2Mode", "SARMitigation", "AntennaSelectionCoex", "ThirdFoForWiFi", "IMD3ForCell", "LTECDRXWiFiTDD"}, 0x900},
        {17, {"WCI2Mode", "SARMitigation", "ThirdFoForWiFi", "IMD3ForCell"}, 0x100},
        {23, {"WCI2Mode"}, 0},
        {24, {"WCI2Mode", "AntennaSwitchCoex", "SARMitigation", "AntennaSelectionCoex", "ThirdFoForWiFi", "IMD3ForCell"}, 0x900},
    };
    for (const Case& c : cases) {
        CXN_PlatformManager m(sink);
        m.setCxoPlaformId(c.id);
        m.loadStaticPolicy();
        EXPECT_EQ(m.cxoCoexActivePolicies(), c.policies) << c.id;
        EXPECT_EQ(m.cxoWCI2CoexPolicy(), 0xDBu) << c.id;
        EXPECT_EQ(m.cxoPlatformPolicy(), c.platformPolicy) << c.id;
        ASSERT_EQ(m.cxoCoexIMD3ForCellTable().size(), 1u) << c.id;
    }
}

TEST_F(PlatformManagerTest, StaticPolicyHoldsTheCommonTable) {
    auto m = create();
    EXPECT_EQ(m->cxoCoexWiFiB7BlacklistChannels(), (CXN_ChannelList{11, 12, 13}));
    EXPECT_EQ(m->cxoCoexWiFiB40AWCI2EnabledChannels(), (CXN_ChannelList{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}));
    EXPECT_EQ(m->cxoCoexWiFiB41A1BlacklistChannels(), (CXN_ChannelList{4, 5, 6, 7, 8, 9, 10, 11, 12, 13}));
    EXPECT_EQ(m->cxoCoexWiFiPriThresholdMed(), 4);
    EXPECT_EQ(m->cxoCoexBTAFHMapDefault(), (CXN_AFHMap{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}));
    EXPECT_EQ(m->cxoCoexBTB40BAFHMap(), (CXN_AFHMap{0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}));
    EXPECT_EQ(m->cxoCoexBTB41A2AFHMap(), (CXN_AFHMap{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0}));
    EXPECT_EQ(m->cxoCoexBTPreferredRole(), 255);
    EXPECT_EQ(m->cxoCoexB40BRange(), NSFMakeRange(2370, 31));
    EXPECT_EQ(m->cxoCoexB7DLRange(), NSFMakeRange(2620, 30));
    // 219 is 0xDB, the value the active WCI-2 word also starts with. The two are held apart: a
    // policy list can replace this one, while the active word only gains bits.
    EXPECT_EQ(m->cxoCoexWCI2ModePolicy(), 219u);
    EXPECT_EQ(m->cxoCoexWCI2ModeRBThresholdHigh(), 41);
    EXPECT_EQ(m->cxoCoexWCI2ModeWCI2PowerLimitTO(), 150);
    EXPECT_FLOAT_EQ(m->cxoCoexWCI2ModeRBFilerAlpha(), 0.05f);
    EXPECT_EQ(m->getThrottledVSRrate(), 116000u);
    EXPECT_EQ(m->cxoCoexWiFiAntennaConfig(), (CXN_AntennaConfig{{0, 255}, {255, 255}}));
    EXPECT_EQ(m->cxoNonCoexBTAntennaConfig(), 3);
    EXPECT_EQ(m->cxoCoexScanProtectionLTEFrequencies(), (CXN_FrequencyPairs{{2340, 2370}, {2370, 2400}, {2495, 2505}}));
    ASSERT_EQ(m->cxoCoexScanProtectionWiFiChannels().size(), 3u);
    EXPECT_EQ(m->cxoCoexScanProtectionWiFiChannels()[2].front(), 4);
    EXPECT_EQ(m->cxoWCI2FrameSyncAssertOffset(), -60);
    EXPECT_EQ(m->cxoWCI2FrameSyncAssertJitter(), 3u);
    // This row sets the limits for the IMD3 check: an uplink at 2535 with a downlink at 2655 MHz
    // lies inside both ranges, while an uplink at 2580 lies above 2570 and is left out.
    const auto& imd3 = m->cxoCoexIMD3ForCellTable().front();
    EXPECT_EQ(imd3.downlinkLowFreq(), 2620);
    EXPECT_EQ(imd3.downlinkHighFreq(), 2690);
    EXPECT_EQ(imd3.uplinkLowFreq(), 2500);
    EXPECT_EQ(imd3.uplinkHighFreq(), 2570);
    EXPECT_EQ(imd3.bandInfoType(), 63);
    EXPECT_TRUE(sink->contains("Black Listed Channels on B7  : ("));
    // Maps are printed in hex in groups of four bytes, so 10 bytes show as 8, 8 and 4 digits.
    EXPECT_TRUE(sink->contains("AFHMap B7   : <ffffffff ffffff00 0000>"));
}

TEST_F(PlatformManagerTest, DebugSwitchDecidesWhetherThePolicyListIsRead) {
    // The list is on disk for every case, so the preference alone decides whether channel 1 or the
    // static 11 to 13 comes out.
    writePolicyList(Value::dictionary(
        {{"LTECoex", Value::dictionary({{"WiFi", Value::dictionary({{"CXO_COEX_WIFI_B7_BLACKLIST_CHANNELS",
                                                                      Value::array({Value(1)})}})}})}}));
    struct Case {
        std::optional<Value> configInfo;
        const char* message;
        bool loaded;
    };
    // A wrong type is reported like an absent value, both for ConfigInfo and for ConfigEnable. The
    // lower-case string has the right type but another value, so the list is left unread and the
    // row expects no message.
    const Case cases[] = {
        {std::nullopt, "ConfigInfo not Found", false},
        {Value("TRUE"), "ConfigInfo not Found", false},
        {Value::dictionary({}), "ConfigEnable not found", false},
        {Value::dictionary({{"ConfigEnable", true}}), "ConfigEnable not found", false},
        {Value::dictionary({{"ConfigEnable", "true"}}), nullptr, false},
        {Value::dictionary({{"ConfigEnable", "TRUE"}}), "Loading Configurable Coex Policy", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.configInfo ? c.configInfo->description() : "none");
        sink->lines.clear();
        setConfigEnable(c.configInfo);
        auto m = create();
        if (c.message) {
            EXPECT_TRUE(sink->contains(c.message));
        }
        EXPECT_EQ(sink->contains("Loading LTE Coex Configuration Policies"), c.loaded);
        EXPECT_EQ(m->cxoCoexWiFiB7BlacklistChannels(), (c.loaded ? CXN_ChannelList{1} : CXN_ChannelList{11, 12, 13}));
    }
}

TEST_F(PlatformManagerTest, MissingOrBrokenPolicyListKeepsTheStaticPolicy) {
    enablePolicyList();
    // Has to come before the loop, because the loop writes a file that would stay for later
    // creations.
    auto missing = create();
    EXPECT_TRUE(sink->contains("No Policy found"));
    EXPECT_EQ(missing->cxoCoexWiFiB7BlacklistChannels(), (CXN_ChannelList{11, 12, 13}));

    // The first text is cut short; the second parses but has an array as its root where a
    // dictionary is needed. Both end in the same message and leave the static policy names whole.
    for (std::string_view bytes : {std::string_view("<plist><dict><key>LTECoex"), std::string_view("<plist><array/></plist>")}) {
        sink->lines.clear();
        writePolicyBytes(bytes);
        auto m = create();
        EXPECT_TRUE(sink->contains("No Policy found")) << bytes;
        EXPECT_EQ(m->cxoCoexActivePolicies(), kCoexPlatformPolicies);
    }
}

TEST_F(PlatformManagerTest, PresentSectionEmptiesTheKeysItLacks) {
    // A section that is present speaks for all of its lists and numbers: with only the B7
    // blacklist given, the other Wi-Fi lists become empty and the low threshold has no value. AFH
    // maps differ, as a map the BT section lacks keeps its static bytes.
    auto m = createWithLTECoex(Value::dictionary(
        {{"WiFi", Value::dictionary({{"CXO_COEX_WIFI_B7_BLACKLIST_CHANNELS", Value::array({Value(1), Value(6)})}})}}));
    EXPECT_EQ(m->cxoCoexWiFiB7BlacklistChannels(), (CXN_ChannelList{1, 6}));
    EXPECT_TRUE(m->cxoCoexWiFiB7WCI2EnabledChannels().empty());
    EXPECT_TRUE(m->cxoCoexWiFiB41A2WCI2EnabledChannels().empty());
    EXPECT_FALSE(m->cxoCoexWiFiPriThresholdLowValue().has_value());
    // The plain getter turns an absent number into 0; only the Value getter, which returns an
    // optional, tells absent from 0.
    EXPECT_EQ(m->cxoCoexWiFiPriThresholdHigh(), 0);
    // Sections that are not there keep their static values, and say so.
    EXPECT_EQ(m->cxoCoexWCI2ModeRBThresholdLow(), 37);
    EXPECT_EQ(m->cxoCoexActivePolicies(), kCoexPlatformPolicies);
    for (const char* message : {"No BT specific config", "No Cellular Specific Config", "No Active Policies Configured",
                                "PlatformConfig not present"})
        EXPECT_TRUE(sink->contains(message)) << message;
    EXPECT_TRUE(sink->contains("Platform Identified id = 6"));
    // Printed by the override and again at the end of loading.
    EXPECT_EQ(sink->count("Current Configuration:"), 2u);
}

TEST_F(PlatformManagerTest, SectionsReplaceTheirValues) {
    const Value map = Value::data(std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    auto m = createWithLTECoex(Value::dictionary({
        {"BT", Value::dictionary({{"CXO_COEX_BT_AFHMAP_DEFAULT", map},
                                  {"CXO_COEX_BT_B7_AFHMAP", map},
                                  {"CXO_COEX_BT_B40A_AFHMAP", map},
                                  {"CXO_COEX_BT_B40B_AFHMAP", map},
                                  {"CXO_COEX_BT_B41A1_AFHMAP", map},
                                  {"CXO_COEX_BT_B41A2_AFHMAP", map},
                                  {"CXO_COEX_BT_PREFERRED_ROLE", 1}})},
        {"Cellular", Value::dictionary({{"CXN_CELLULAR_WCI2MODE_POLICY", Value::unsignedNumber(0x3, kestros::plist::NumberKind::ULongLong)},
                                        {"CXN_CELLULAR_WCI2_MODE_RB_FILTERALPHA", 0.25},
                                        {"CXN_CELLULAR_LTE_TX_POWER_MAX", 23}})},
    }));
    EXPECT_EQ(m->cxoCoexBTB40AAFHMap(), (CXN_AFHMap{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(m->cxoCoexBTPreferredRole(), 1);
    EXPECT_EQ(m->cxoCoexWCI2ModePolicy(), 3u);
    EXPECT_FLOAT_EQ(m->cxoCoexWCI2ModeRBFilerAlpha(), 0.25f);
    EXPECT_EQ(m->cxoCoexLTEMaxTxPowerMax(), 23);
    // The Cellular section is present without this key, so the static 41 is gone rather than kept.
    EXPECT_FALSE(m->cxoCoexWCI2ModeRBThresholdHighValue().has_value());
    // The WCI-2 word only gains bits, and only from an "ActivePolicies" section.
    EXPECT_EQ(m->cxoWCI2CoexPolicy(), 0xDBu);
}

TEST_F(PlatformManagerTest, ActivePoliciesReplaceTheSetButOnlyAddBits) {
    struct Case {
        Value section;
        std::set<std::string> policies;
        uint64_t iRAT;
        uint64_t platformPolicy;
        uint64_t wci2;
    };
    // The names are built anew from the section, but bits set by the static policy are not taken
    // back: with every name false the set is empty and the words still read 0x100 and 0xDB.
    // DisableiRAT also turns the iRAT flag off. LTECDRXWiFiTDD and Other are set to true and yet
    // do not enter the set, so not every name in the section is taken.
    const Case cases[] = {
        {Value::dictionary({{"WCI2Mode", false}, {"IMD2ForGPS", false}, {"SARMitigation", false}, {"ThirdFoForWiFi", false},
                            {"IMD3ForCell", false}}),
         {}, 1, 0x100, 0xDB},
        {Value::dictionary({{"DisableiRAT", true}}), {"DisableiRAT"}, 0, 0x100, 0xDB},
        {Value::dictionary({{"SARMitigation", true}, {"AntennaSwitchSAR", true}}), {"SARMitigation", "AntennaSwitchSAR"}, 1,
         0x100, 0xDB},
        {Value::dictionary({{"KeepBTAwake", true}, {"AntennaSwitchCoex", true}, {"LTECDRXWiFiTDD", true}, {"Other", true}}),
         {"KeepBTAwake", "AntennaSwitchCoex"}, 1, 0x100, 0xDB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.section.description());
        auto m = createWithLTECoex(Value::dictionary({{"ActivePolicies", c.section}}));
        EXPECT_EQ(m->cxoCoexActivePolicies(), c.policies);
        EXPECT_EQ(m->iRATSupported(), c.iRAT);
        EXPECT_EQ(m->cxoPlatformPolicy(), c.platformPolicy);
        EXPECT_EQ(m->cxoWCI2CoexPolicy(), c.wci2);
    }
}

TEST_F(PlatformManagerTest, WCI2ModeFromTheListAddsTheListsPolicyBits) {
    // WCI2Mode takes its bits from the Cellular section of the same list: 0xDB | 0x300 is 0x3DB.
    // Without an ActivePolicies section the word would stay at 0xDB, as the Cellular section alone
    // does not touch it.
    auto m = createWithLTECoex(Value::dictionary(
        {{"Cellular", Value::dictionary({{"CXN_CELLULAR_WCI2MODE_POLICY", 0x300}})},
         {"ActivePolicies", Value::dictionary({{"WCI2Mode", true}})}}));
    EXPECT_EQ(m->cxoWCI2CoexPolicy(), 0xDBu | 0x300u);
    EXPECT_EQ(m->cxoCoexActivePolicies(), (std::set<std::string>{"WCI2Mode"}));
}

TEST_F(PlatformManagerTest, OnlyTheUnknownPlatformEntryApplies) {
    enablePolicyList();
    // Each layer gets its own channel number, so the number that comes out tells which layer was
    // applied last.
    auto wifi = [](int64_t channel) {
        return Value::dictionary(
            {{"WiFi", Value::dictionary({{"CXO_COEX_WIFI_B7_BLACKLIST_CHANNELS", Value::array({Value(channel)})}})}});
    };
    writePolicyList(Value::dictionary({{"LTECoex", wifi(1)}, {"PlatformConfig", Value::dictionary({{"Other", wifi(2)}})}}));
    auto other = create();
    EXPECT_EQ(other->cxoCoexWiFiB7BlacklistChannels(), CXN_ChannelList{1});
    EXPECT_TRUE(sink->contains("(Unknown): Specific Configuration not present"));

    sink->lines.clear();
    // Both layers set the same list, and 3 wins over 1 because the platform entry is applied after
    // LTECoex. The entry is found under the name Unknown even though the platform id is 6.
    writePolicyList(Value::dictionary({{"LTECoex", wifi(1)}, {"PlatformConfig", Value::dictionary({{"Unknown", wifi(3)}})}}));
    auto unknown = create();
    EXPECT_EQ(unknown->cxoCoexWiFiB7BlacklistChannels(), CXN_ChannelList{3});
    EXPECT_TRUE(sink->contains("Updating with Platform: (Unknown) specific configuration"));
    EXPECT_TRUE(sink->contains("No BT specific config"));

    sink->lines.clear();
    writePolicyList(Value::dictionary({{"PlatformConfig", Value::dictionary({})}}));
    create();
    EXPECT_TRUE(sink->contains("No LTECoex specific config"));
}

// Values of another type than the policy expects, and AFH maps the Bluetooth radio could not take,
// keep what the static policy set and are logged.
TEST_F(PlatformManagerTest, WrongTypesAndShortMapsKeepTheStaticValue) {
    const Value nine = Value::data(std::vector<uint8_t>(9, 0xAA));
    const Value twelve = Value::data(std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    // Each value is unfit in its own way. One string among the numbers makes the whole channel
    // list unfit, a boolean is not read as the number 1, and 9 bytes are too few for a map while
    // 12 are cut to the first 10.
    auto m = createWithLTECoex(Value::dictionary({
        {"WiFi", Value::dictionary({{"CXO_COEX_WIFI_B7_BLACKLIST_CHANNELS", "11,12"},
                                    {"CXO_COEX_WIFI_B7_WCI2_ENABLED_CHANNELS", Value::array({Value(1), Value("6")})},
                                    {"CXO_COEX_WIFI_RX_PRI_THRESHOLD_LOW", Value::array({})},
                                    {"CXO_COEX_WIFI_RX_PRI_THRESHOLD_MED", true}})},
        {"BT", Value::dictionary({{"CXO_COEX_BT_B7_AFHMAP", nine},
                                  {"CXO_COEX_BT_B40A_AFHMAP", Value::data(std::vector<uint8_t>{})},
                                  {"CXO_COEX_BT_B40B_AFHMAP", "FFFF"},
                                  {"CXO_COEX_BT_B41A1_AFHMAP", twelve},
                                  {"CXO_COEX_BT_PREFERRED_ROLE", "master"}})},
        {"Cellular", Value("not a dictionary")},
        {"ActivePolicies", Value::dictionary({{"WCI2Mode", "TRUE"}, {"IMD2ForGPS", 1}})},
    }));
    EXPECT_EQ(m->cxoCoexWiFiB7BlacklistChannels(), (CXN_ChannelList{11, 12, 13}));
    EXPECT_EQ(m->cxoCoexWiFiB7WCI2EnabledChannels(), (CXN_ChannelList{11, 12, 13}));
    EXPECT_EQ(m->cxoCoexWiFiPriThresholdLow(), 2);
    EXPECT_EQ(m->cxoCoexWiFiPriThresholdMed(), 4);
    EXPECT_EQ(m->cxoCoexBTB7AFHMap(), (CXN_AFHMap{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0}));
    EXPECT_EQ(m->cxoCoexBTB40AAFHMap(), (CXN_AFHMap{0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}));
    EXPECT_EQ(m->cxoCoexBTB40BAFHMap(), (CXN_AFHMap{0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}));
    // A map missing from the section keeps its static value too.
    EXPECT_EQ(m->cxoCoexBTAFHMapDefault(), (CXN_AFHMap{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}));
    // The radio takes the first 10 bytes of a longer map.
    EXPECT_EQ(m->cxoCoexBTB41A1AFHMap(), (CXN_AFHMap{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(m->cxoCoexBTPreferredRole(), 255);
    // A section that is no dictionary does not empty its keys, so the static numbers stay; a
    // dictionary without this key would have left it with no value.
    EXPECT_EQ(m->cxoCoexWCI2ModeRBThresholdHigh(), 41);
    // Names whose value is not a boolean keep the membership they had.
    EXPECT_EQ(m->cxoCoexActivePolicies(), (std::set<std::string>{"WCI2Mode", "IMD2ForGPS"}));
    for (const char* text : {"WiFi: CXO_COEX_WIFI_B7_BLACKLIST_CHANNELS is string", "BT: CXO_COEX_BT_B7_AFHMAP is data",
                             "BT: no CXO_COEX_BT_AFHMAP_DEFAULT", "Cellular is string, not a dictionary",
                             "ActivePolicies: WCI2Mode is string"})
        EXPECT_TRUE(sink->contains(text)) << text;
}

TEST_F(PlatformManagerTest, NegativeWCI2PolicyIsRefused) {
    auto m = createWithLTECoex(
        Value::dictionary({{"Cellular", Value::dictionary({{"CXN_CELLULAR_WCI2MODE_POLICY", -1}})}}));
    // Converted to an unsigned 64-bit word, -1 would have every bit set; it is refused instead and
    // 219 stays.
    EXPECT_EQ(m->cxoCoexWCI2ModePolicy(), 219u);
    EXPECT_TRUE(sink->contains("CXN_CELLULAR_WCI2MODE_POLICY is number"));
}

TEST_F(PlatformManagerTest, LoggingSwitchesAreCopiedAtStart) {
    sink->logToSyslog = true;
    sink->logToFile = true;
    auto m = create();
    EXPECT_TRUE(m->isLoggingEnabled());
    EXPECT_TRUE(m->isLoggingToFileEnabled());
    EXPECT_TRUE(sink->contains("Init Platform Policies"));
}

TEST_F(PlatformManagerTest, DisabledDetailCategoryPrintsNothing) {
    // Leaves only errors and warnings on. The configuration print is held back, while the line
    // about the platform policies still gets through.
    sink->mask = COEX_Error | COEX_Warning;
    create();
    EXPECT_FALSE(sink->contains("Current Configuration:"));
    EXPECT_TRUE(sink->contains("Init Platform Policies"));
}

TEST_F(PlatformManagerTest, DestructionIsLogged) {
    // The fixture keeps its own reference to the sink, so the lines are there to read after the
    // manager is gone.
    create().reset();
    EXPECT_TRUE(sink->contains("Dealloc Platform"));
}

TEST_F(PlatformManagerTest, LegacyPolicyKeepsBluetoothAwake) {
    auto m = create();
    m->enableLegacyCoexPolicy();
    // KeepBTAwake is not among the static names of platform 6, so it can only come from the call
    // above.
    EXPECT_TRUE(m->isActivePolicy(kPolicyKeepBTAwake));
}

// The integer keys of the policy list take integers only: a real is logged and the static value
// stays; the one real key takes either.
TEST_F(PlatformManagerTest, RealsForIntegerKeysAreRefused) {
    // Created before any list is enabled, so it holds the static values; the row for the transmit
    // power takes its expected value from here instead of a written number.
    const auto base = create();
    struct Case {
        const char* section;
        const char* key;
        Value value;
        // Returns a double for integer and real getters alike, so one table can hold them; the
        // numbers expected here, such as 219, -7 and 0.5, are exact in a double. An empty optional
        // would mean the value was lost, not kept.
        std::function<std::optional<double>(const CXN_PlatformManager&)> read;
        std::optional<double> expected;
        const char* logged;
    };
    // The type decides, not the value: 1.0 is refused for an integer key although it is whole, and
    // the integer 1 is accepted for the real key.
    const Case cases[] = {
        {"WiFi", "CXO_COEX_WIFI_RX_PRI_THRESHOLD_LOW", Value(3.5),
         [](const CXN_PlatformManager& m) { return m.cxoCoexWiFiPriThresholdLowValue(); }, 2,
         "WiFi: CXO_COEX_WIFI_RX_PRI_THRESHOLD_LOW is number (3.5), not an integer; keeping the current value"},
        {"BT", "CXO_COEX_BT_PREFERRED_ROLE", Value(1.0),
         [](const CXN_PlatformManager& m) { return m.cxoCoexBTPreferredRoleValue(); }, 255,
         "BT: CXO_COEX_BT_PREFERRED_ROLE is number"},
        {"Cellular", "CXN_CELLULAR_LTE_TX_POWER_MAX", Value(23.5),
         [](const CXN_PlatformManager& m) { return m.cxoCoexLTEMaxTxPowerMaxValue(); },
         double(base->cxoCoexLTEMaxTxPowerMax()), "Cellular: CXN_CELLULAR_LTE_TX_POWER_MAX is number"},
        {"Cellular", "CXN_CELLULAR_WCI2MODE_POLICY", Value(3.0),
         [](const CXN_PlatformManager& m) { return m.cxoCoexWCI2ModePolicyValue(); }, 219,
         "not a non-negative integer"},
        // Integers are taken as they stand.
        {"Cellular", "CXN_CELLULAR_WCI2_MODE_FRAME_DENIAL_WINDOW", Value(int64_t(-7)),
         [](const CXN_PlatformManager& m) { return m.cxoCoexCellularFrameDenialWindowValue(); }, -7, nullptr},
        {"Cellular", "CXN_CELLULAR_WCI2_MODE_RB_FILTERALPHA", Value(int64_t(1)),
         [](const CXN_PlatformManager& m) { return m.cxoCoexWCI2ModeRBFilerAlphaValue(); }, 1, nullptr},
        {"Cellular", "CXN_CELLULAR_WCI2_MODE_RB_FILTERALPHA", Value(0.5),
         [](const CXN_PlatformManager& m) { return m.cxoCoexWCI2ModeRBFilerAlphaValue(); }, 0.5, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        sink->lines.clear();
        auto m = createWithLTECoex(Value::dictionary({{c.section, Value::dictionary({{c.key, c.value}})}}));
        EXPECT_EQ(c.read(*m), c.expected);
        if (c.logged) EXPECT_TRUE(sink->contains(c.logged));
        else EXPECT_FALSE(sink->contains("keeping the current value"));
    }
}

// The whole print, line by line in its order, with the values the override left.
TEST_F(PlatformManagerTest, TheConfigurationPrintShowsEveryValueInOrder) {
    // The Wi-Fi section gives two keys and lacks the rest, and BT and Cellular are not given, so
    // the print has to show replaced, absent and static values at once.
    auto m = createWithLTECoex(Value::dictionary({
        {"WiFi", Value::dictionary({{"CXO_COEX_WIFI_B7_BLACKLIST_CHANNELS", Value::array({Value(1), Value(6)})},
                                    {"CXO_COEX_WIFI_RX_PRI_THRESHOLD_HIGH", 9}})},
        {"ActivePolicies", Value::dictionary({{"KeepBTAwake", true}})},
    }));
    // Gives the index of the first line that begins with prefix, or the number of lines if none
    // does, so the result has to be compared with the size before it is used as an index.
    auto at = [&](const std::string& prefix) {
        for (size_t i = 0; i < sink->lines.size(); ++i)
            if (sink->lines[i].rfind(prefix, 0) == 0) return i;
        return sink->lines.size();
    };
    // One entry for each printed line. The line(n) checks further down use positions in this list,
    // such as 11 for the B7 blacklist and 32 for the preferred role, so a line added or taken out
    // here shifts them.
    const std::vector<std::string> order = {
        "Active Policies: ",
        "Current Configuration:",
        "Cellular Max TxPower: ",
        "Cellular Low TxPower: ",
        "Cellular Max LTE Denial: ",
        "Cellular Max Allowed Frame Denials :",
        "Cellular Frame Denial Window :",
        "Cellular Tx Pwr Threshold for Adv Tx :",
        "Cellular Tx Rb Threshold for Adv Tx :",
        "Cellular LTE Scan Protection Frequencies: ",
        "WiFi Coex Policies",
        "Black Listed Channels on B7  : ",
        "WCI2 Enabled Channels on B7  : ",
        "Black Listed Channels on B40A: ",
        "WCI2 Enabled Channels on B40A: ",
        "Black Listed Channels on B40B: ",
        "WCI2 Enabled Channels on B40B: ",
        "Black Listed Channels on B41A1: ",
        "WCI2 Enabled Channels on B41A1: ",
        "Black Listed Channels on B41A2: ",
        "WCI2 Enabled Channels on B41A2: ",
        "Rx Pri Threshold Low : ",
        "Rx Pri Threshold Med : ",
        "Rx Pri Threshold High: ",
        "Scan Protection Channels: ",
        "BT Coex Policies",
        "AFHMap Default : ",
        "AFHMap B7   : ",
        "AFHMap B40A : ",
        "AFHMap B40B : ",
        "AFHMap B41A1: ",
        "AFHMap B41A2: ",
        "Preferred Role : ",
        "Antenna Config",
        "WiFi Coex Config         : ",
        "WiFi Coex Cell Policy    : ",
        "WiFi Non-Coex Config     : ",
        "WiFi Non-Coex Cell Policy: ",
        "BT Coex Config           : ",
        "BT Non-Coex Config       : ",
        "BT Coex Default          : ",
        "BT Non-Coex Default      : ",
    };
    // The last print is the one at the end of loading: its lines follow one another.
    size_t start = sink->lines.size();
    // Runs to the end without stopping at a match, since the configuration is printed more than
    // once while loading.
    for (size_t i = 0; i < sink->lines.size(); ++i)
        if (sink->lines[i].rfind("Active Policies: ", 0) == 0) start = i;
    // If no print was found, start equals the number of lines and this fails, which keeps the
    // indexing below within range.
    ASSERT_LE(start + order.size(), sink->lines.size());
    for (size_t i = 0; i < order.size(); ++i)
        EXPECT_EQ(sink->lines[start + i].rfind(order[i], 0), 0u) << i << ": " << sink->lines[start + i];
    ASSERT_LT(at("Active Policies: "), sink->lines.size());
    const auto line = [&](size_t i) { return sink->lines[start + i]; };
    EXPECT_EQ(line(0), "Active Policies: " + Value::array({Value("KeepBTAwake")}).description());
    EXPECT_EQ(line(11), "Black Listed Channels on B7  : " + Value::array({Value(1), Value(6)}).description());
    // A key the present section lacks prints as absent; the section not given keeps its values.
    EXPECT_EQ(line(21), "Rx Pri Threshold Low : (null)");
    EXPECT_EQ(line(23), "Rx Pri Threshold High: 9");
    EXPECT_EQ(line(27), "AFHMap B7   : <ffffffff ffffff00 0000>");
    EXPECT_EQ(line(32), "Preferred Role : 255");
    EXPECT_EQ(line(2), "Cellular Max TxPower: " + Value(m->cxoCoexLTEMaxTxPowerMax()).description());
}

// "ActivePolicies" of the platform's own entry replaces the names the shared section set, while
// the bits of both stay.
TEST_F(PlatformManagerTest, ThePlatformEntrysActivePoliciesReplaceTheNamesAndKeepTheBits) {
    enablePolicyList();
    writePolicyList(Value::dictionary({
        {"LTECoex", Value::dictionary({{"Cellular", Value::dictionary({{"CXN_CELLULAR_WCI2MODE_POLICY", 0x300}})},
                                       {"ActivePolicies", Value::dictionary({{"WCI2Mode", true}, {"KeepBTAwake", true}})}})},
        {"PlatformConfig",
         Value::dictionary({{"Unknown", Value::dictionary({{"ActivePolicies", Value::dictionary({{"DisableiRAT", true},
                                                                                                 {"AntennaSwitchSAR", true}})}})}})},
    }));
    auto m = create();
    EXPECT_EQ(m->cxoCoexActivePolicies(), (std::set<std::string>{"DisableiRAT", "AntennaSwitchSAR"}));
    EXPECT_FALSE(m->isActivePolicy(kPolicyKeepBTAwake));
    EXPECT_EQ(m->cxoWCI2CoexPolicy(), 0xDBu | 0x300u);
    EXPECT_EQ(m->cxoPlatformPolicy(), 0x100u);
    EXPECT_EQ(m->iRATSupported(), 0u);
    EXPECT_TRUE(sink->contains("Updating with Platform: (Unknown) specific configuration"));
    // The print after the override shows the names that won.
    EXPECT_TRUE(sink->contains("Active Policies: " +
                               Value::array({Value("AntennaSwitchSAR"), Value("DisableiRAT")}).description()));
}

// The CDMA band classes by number: the rows the policy relies on, the unused class, and band
// edges that make sense for every class in use.
TEST(CDMAFrequencyTableTest, BandClassesHoldTheirEdges) {
    // The index is the band class number, so a row put in or taken out would move the classes
    // after it. Asserted first because the cases index up to 17.
    ASSERT_EQ(CDMAFrequencyTable.size(), 22u);
    struct Case {
        size_t bandClass;
        CXN_BandEdges edges;
    };
    const Case cases[] = {
        {0, {860, 894, 815, 849}},
        {1, {1930, 1990, 1850, 1910}},
        {10, {851, 940, 806, 901}},
        {17, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        const CXN_BandEdges& e = CDMAFrequencyTable[c.bandClass];
        EXPECT_EQ(e.dlLow, c.edges.dlLow) << c.bandClass;
        EXPECT_EQ(e.dlHigh, c.edges.dlHigh) << c.bandClass;
        EXPECT_EQ(e.ulLow, c.edges.ulLow) << c.bandClass;
        EXPECT_EQ(e.ulHigh, c.edges.ulHigh) << c.bandClass;
    }
    for (size_t i = 0; i < CDMAFrequencyTable.size(); ++i) {
        // Class 17 is all zeros and would fail the checks for positive edges.
        if (i == 17) continue;
        const CXN_BandEdges& e = CDMAFrequencyTable[i];
        EXPECT_GT(e.dlLow, 0) << i;
        // Each direction is checked only against itself: class 10 has a downlink from 851 to 940
        // and an uplink from 806 to 901, which overlap, so a rule that keeps the two apart would
        // not hold.
        EXPECT_LT(e.dlLow, e.dlHigh) << i;
        EXPECT_GT(e.ulLow, 0) << i;
        EXPECT_LT(e.ulLow, e.ulHigh) << i;
    }
}

}  // namespace
}  // namespace coexordd
