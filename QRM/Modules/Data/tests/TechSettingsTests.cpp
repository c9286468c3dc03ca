#include <gtest/gtest.h>

#include <filesystem>

#include "QRM/Modules/Data/DataSettings.h"
#include "QRM/Modules/Data/TechSettings.h"
#include "Telvane/Source/CarrierBundles/CarrierSettings.h"
#include "Telvane/Source/Radio/RadioEnumerations.h"
#include "QRM/Modules/Data/WiFiDataPath.h"
#include "kestros/base/Singleton.h"
#include "kestros/device/DeviceInfo.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "kestros/plist/Serialization.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/testing/DeviceTest.h"

using kestros::plist::Value;

namespace {

class TechSettingsTest : public kestros::testing::DeviceTest {
protected:
    Value merged() { return *loadDefaultTechPlist("default_tech"); }
    TechSessionInputs inputs(uint32_t families = 3) {
        TechSessionInputs in;
        in.imsi = "001010123456789";
        in.mcc = "310";
        in.mnc = "10";
        in.impiUser = "user";
        in.apn = "ims";
        in.pdpInterface = "ipsec1";
        in.outgoingInterface = "en0";
        in.families = families;
        return in;
    }
    fku::StaticLogger log = makeStaticLogger("DATA:test");
};

TEST_F(TechSettingsTest, ShippedDefaultHasEveryRequiredKey) {
    auto d = loadDefaultTechPlist("default_tech");
    ASSERT_TRUE(d);
    for (const char* key : {"IKE", "ChildSAs", "ConfigurationAttributeRequestv4", "ConfigurationAttributeRequestv6",
                            "TrafficSelectorsv4", "TrafficSelectorsv6"})
        EXPECT_TRUE(d->contains(key)) << key;
    EXPECT_TRUE((*d)["ChildSAs"].contains("FirstChild"));
    EXPECT_TRUE((*d)["IKE"].contains("ConfigurationAttributeRequest"));
    // The test configuration is the tech settings as a whole, its test APNs under "apns".
    auto t = loadDefaultTechPlist("tech_config");
    ASSERT_TRUE(t);
    EXPECT_TRUE(t->contains("IKE"));
    EXPECT_TRUE(t->getArray("apns"));
    EXPECT_FALSE(t->contains("TechSettings"));
}

TEST_F(TechSettingsTest, PlaceholdersAreFilledOnceAndCaseInsensitively) {
    struct Case {
        const char* templ;
        const char* mnc;
        const char* expected;
    } cases[] = {
        {"0$imsi@nai.epc.mnc$mnc.mcc$mcc.3gppnetwork.org", "10", "0001010123456789@nai.epc.mnc010.mcc310.3gppnetwork.org"},
        {"$IMSI@x", "260", "001010123456789@x"},
        {"$mcc-$mcc", "26", "310-$mcc"},
        {"fixed@nai", "26", "fixed@nai"},
    };
    for (const Case& c : cases) {
        kestros::plist::Dictionary d(merged());
        kestros::plist::Dictionary ike(merged()["IKE"]);
        ike.set("LocalIdentifier", c.templ);
        d.set("IKE", ike);
        TechSessionInputs in = inputs();
        in.mnc = c.mnc;
        auto config = buildTechSessionConfig(d, in, log);
        ASSERT_TRUE(config) << c.templ;
        EXPECT_EQ(config->ike.getString("LocalIdentifier"), c.expected) << c.templ;
    }
}

TEST_F(TechSettingsTest, FamiliesAppendRequestsAndSelectorsInOrder) {
    auto config = buildTechSessionConfig(merged(), inputs(3), log);
    ASSERT_TRUE(config);
    const Value& requests = config->ike["ConfigurationAttributeRequest"];
    ASSERT_EQ(requests.size(), 6u);
    EXPECT_EQ(requests[0].getString("Name"), "AssignedIPv4Address");
    EXPECT_EQ(requests[3].getString("Name"), "AssignedIPv6Address");
    for (const char* key : {"TrafficSelectorsLocal", "TrafficSelectorsRemote"}) {
        ASSERT_EQ(config->firstChild[key].size(), 2u) << key;
        EXPECT_EQ(config->firstChild[key][0].getString("TSType"), "IPv4");
        EXPECT_EQ(config->firstChild[key][1].getString("TSType"), "IPv6");
    }
    EXPECT_EQ(config->ike.getBool("DisableSwitchToNATTPort"), true);
    EXPECT_EQ(config->ike.getString("OutgoingInterface"), "en0");
    EXPECT_EQ(config->ike.getString("InternalInterface"), "ipsec1");
    EXPECT_EQ(config->ike.getString("RemoteAddress"), "epdg.epc.mnc010.mcc310.pub.3gppnetwork.org");
}

// A hand-over asks the ePDG to keep the cellular context's addresses when the carrier lets it.
TEST_F(TechSettingsTest, AHandoverKeepsTheCellularAddressesWhereTheCarrierAllows) {
    struct Case {
        const char* name;
        bool handover;
        std::optional<Value> allowList;
        bool kept;
    } cases[] = {
        {"initial bring-up", false, std::nullopt, false},
        {"no list", true, std::nullopt, true},
        {"mode listed", true, Value::array({Value("UMTS"), Value("LTE")}), true},
        {"mode not listed", true, Value::array({Value("UMTS")}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kestros::plist::Dictionary d(merged());
        if (c.allowList) d.set("AllowHandOverFromDataModeList", *c.allowList);
        TechSessionInputs in = inputs(3);
        in.handover = c.handover;
        in.dataMode = kLTE;
        in.ipv4Address = "10.1.2.3";
        in.ipv6Address = "2001:db8:7::5";
        in.ipv6Prefix = 64;
        auto config = buildTechSessionConfig(d, in, log);
        ASSERT_TRUE(config);
        const Value& requests = config->ike["ConfigurationAttributeRequest"];
        ASSERT_EQ(requests.size(), 6u);
        EXPECT_EQ(requests[0].getString("Address"), c.kept ? std::optional<std::string>("10.1.2.3") : std::nullopt);
        EXPECT_EQ(requests[3].getString("Address"), c.kept ? std::optional<std::string>("2001:db8:7::5") : std::nullopt);
        EXPECT_EQ(requests[3].getString("Netmask"), c.kept ? std::optional<std::string>("ffff:ffff:ffff:ffff::") : std::nullopt);
    }
    // Only the first item of the address's family, and nothing without an address.
    const Value items = Value::array({Value::dictionary({{"Name", "AssignedIPv6Address"}}),
                                      Value::dictionary({{"Name", "AssignedIPv4Address"}}),
                                      Value::dictionary({{"Name", "AssignedIPv4Address"}})});
    const Value v4 = injectAssignedAddress(items, "10.1.2.3");
    EXPECT_FALSE(v4[0].contains("Address"));
    EXPECT_EQ(v4[1].getString("Address"), "10.1.2.3");
    EXPECT_FALSE(v4[2].contains("Address"));
    EXPECT_EQ(injectAssignedAddress(items, "2001:db8::1", 200)[0].getString("Netmask"),
              "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff");
    EXPECT_EQ(injectAssignedAddress(items, ""), items);
}

TEST_F(TechSettingsTest, CarrierValuesMergeAndMismatchesFail) {
    auto ok = deepMerge(merged(), Value::dictionary({{"IKE", Value::dictionary({{"DisableSwitchToNATTPort", false}})},
                                                    {"IPSecMTU", 1400}}));
    ASSERT_TRUE(ok);
    auto config = buildTechSessionConfig(*ok, inputs(1), log);
    ASSERT_TRUE(config);
    EXPECT_EQ(config->ike.getBool("DisableSwitchToNATTPort"), false) << "the carrier's false is kept";
    EXPECT_EQ(config->ike["ConfigurationAttributeRequest"].size(), 3u);
    EXPECT_FALSE(deepMerge(merged(), Value::dictionary({{"IKE", "not a dictionary"}})));
    EXPECT_FALSE(deepMerge(merged(), Value::dictionary({{"YVKeepAliveMaxInterval", "900"}})));
    EXPECT_EQ(getIPSecMTU(), 50000) << "no carrier settings";
}

TEST_F(TechSettingsTest, MissingRequiredPartsFailWithTheirText) {
    struct Case {
        const char* removed;
        const char* text;
    } cases[] = {
        {"ChildSAs", "Failed retrieving ChildSAs key from carrier bundle"},
        {"ConfigurationAttributeRequestv4", "Failed to retrive ConfigurationAttributeRequestv4 key"},
        {"TrafficSelectorsv6", "Failed to retrive TrafficSelectorsv6 key"},
        {"IKE", "Failed retrieving IKE key from carrier bundle"},
    };
    for (const Case& c : cases) {
        kestros::plist::Dictionary d(merged());
        d.remove(c.removed);
        EXPECT_FALSE(buildTechSessionConfig(d, inputs(3), log)) << c.removed;
    }
    TechSessionInputs noInterface = inputs();
    noInterface.outgoingInterface.clear();
    EXPECT_FALSE(buildTechSessionConfig(merged(), noInterface, log));
}

TEST_F(TechSettingsTest, ReplaceInStringOnlyWhenTheProducerGivesText) {
    std::string s = "a$X$x";
    EXPECT_TRUE(replaceInString(s, "$x", [] { return std::optional<std::string>("1"); }));
    EXPECT_EQ(s, "a1$x");
    EXPECT_FALSE(replaceInString(s, "$y", [] { return std::optional<std::string>("1"); }));
    EXPECT_FALSE(replaceInString(s, "$x", [] { return std::optional<std::string>(); }));
    EXPECT_EQ(s, "a1$x");
}

TEST_F(TechSettingsTest, TestConfigurationStandsInOnlyOnInternalBuilds) {
    for (bool internal : {false, true}) {
        kestros::resetSingletonsForTests();
        kestros::device::setAnswerForTests("InternalBuild", Value(internal));
        auto t = copyTechSettings();
        EXPECT_EQ(t.has_value(), internal) << internal;
        if (t) {
            EXPECT_EQ((*t)["IKE"].getString("RemoteAddress"), "epdg.test.example");
        }
    }
    kestros::resetSingletonsForTests();
}

TEST_F(TechSettingsTest, ReadersTakeTheCarrierValueElseTheirDefault) {
    struct Case {
        const char* name;
        std::optional<Value> settings;
        bool roaming, disconnect, controlsAll;
        const char* home;
        const char* abroad;
    } cases[] = {
        {"none", std::nullopt, true, false, false, "", ""},
        {"mistyped", Value::dictionary({{"WifiCallingAllowedInRoaming", "no"}, {"iRatPolicies", "cellular"}}), true, false,
         false, "", ""},
        {"set",
         Value::dictionary({{"WifiCallingAllowedInRoaming", false},
                            {"DisconnectPreviousPathWhenHandover", true},
                            {"WiFiCallingControlsAlliWLanServices", true},
                            {"iRatPolicies", Value::dictionary({{"PreferredTechnology", "wifi"},
                                                                {"PreferredTechnologyRoaming", "cellular"}})}}),
         false, true, true, "wifi", "cellular"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setTechSettingsForTests(c.settings.value_or(Value::dictionary({})));
        EXPECT_EQ(isWifiCallingAllowedInRoaming(), c.roaming);
        EXPECT_EQ(shouldDisconnectPreviousPathWhenHandover(), c.disconnect);
        EXPECT_EQ(doesWiFiCallingControlAllIWLANServices(), c.controlsAll);
        EXPECT_EQ(getPreferredTechnology(false), c.home);
        EXPECT_EQ(getPreferredTechnology(true), c.abroad);
    }
    setTechSettingsForTests(std::nullopt);
}

TEST_F(TechSettingsTest, EapMethodNamesAreCanonicalInAnyCase) {
    EXPECT_STREQ(toEapMethodString("eap-aka"), "EAP-AKA");
    EXPECT_STREQ(toEapMethodString("EAP-mschapV2"), "EAP-MSCHAPv2");
    EXPECT_STREQ(toEapMethodString("none"), "None");
    EXPECT_EQ(toEapMethodString("EAP-AKA'"), nullptr);
    EXPECT_EQ(toEapMethodString(""), nullptr);
}

TEST_F(TechSettingsTest, TheShippedTestConfigurationHasTheImsTestApn) {
    kestros::resetSingletonsForTests();
    auto config = TechTestConfig::instance();
    ASSERT_TRUE(config);
    EXPECT_EQ(config, TechTestConfig::instance()) << "one per process";
    EXPECT_TRUE(config->config().has_value());
    ASSERT_EQ(config->apnRecords().size(), 1u);
    auto ims = config->findTestApn(1u << kDataConnectionIM);
    ASSERT_TRUE(ims);
    EXPECT_EQ(ims->name, "ims");
    EXPECT_EQ(ims->source, APNInfo::kSpecial);
    EXPECT_EQ(ims->index, 50);
    EXPECT_EQ(ims->technologyMask, 44u);
    EXPECT_EQ(config->findTestApn(1u << kDataConnectionEm), ims);
    EXPECT_EQ(config->findTestApn(kDataConnectionMaskInternet), nullptr);
}

// A root installed earlier holds the older layout: its APNs and settings are still read, once.
TEST_F(TechSettingsTest, AnOlderInstalledTestConfigurationIsReadOncePerProcess) {
    const auto framework = root() / "System/Library/Frameworks/Fonika.framework";
    std::filesystem::create_directories(framework / "Support");
    ASSERT_TRUE(kestros::plist::writeFile(framework / "Info.plist",
                                          Value::dictionary({{"CFBundleIdentifier", "com.quillon.fonika"},
                                                             {"CFBundleName", "Fonika"}}),
                                          kestros::plist::Format::Xml)
                    .ok());
    auto install = [&](const char* remote) {
        ASSERT_TRUE(kestros::plist::writeFile(
                        framework / "Support/tech_config.plist",
                        Value::dictionary(
                            {{"TechSettings", Value::dictionary({{"IKE", Value::dictionary({{"RemoteAddress", remote}})}})},
                             {"APNs", Value::array({Value::dictionary(
                                          {{"apn", "older.ims"}, {"tech-type-mask", int64_t(1) << kDataConnectionIM}})})}}),
                        kestros::plist::Format::Xml)
                        .ok());
    };
    install("epdg.older.example");
    kestros::resetSingletonsForTests();
    kestros::device::setAnswerForTests("InternalBuild", Value(true));
    auto older = TechTestConfig::instance()->findTestApn(1u << kDataConnectionIM);
    ASSERT_TRUE(older);
    EXPECT_EQ(older->name, "older.ims");
    auto t = copyTechSettings();
    ASSERT_TRUE(t);
    EXPECT_EQ((*t)["IKE"].getString("RemoteAddress"), "epdg.older.example");
    // Changed on disk later: the process keeps what it read first.
    install("epdg.changed.example");
    t = copyTechSettings();
    ASSERT_TRUE(t);
    EXPECT_EQ((*t)["IKE"].getString("RemoteAddress"), "epdg.older.example");
    kestros::resetSingletonsForTests();
}

TEST_F(TechSettingsTest, TestApnsAreSpecialRecordsFoundByTheirTypes) {
    auto config = TechTestConfig::fromConfig(Value::dictionary(
        {{"apns", Value::array({Value::dictionary({{"apn", "test.ims"}, {"tech-type-mask", int64_t(1) << kDataConnectionIM}}),
                                Value("not a record"),
                                Value::dictionary({{"apn", "test.web"}, {"tech-type-mask", int64_t(kDataConnectionMaskInternet)}})})}}));
    ASSERT_EQ(config->apnRecords().size(), 2u) << "only dictionaries become records";
    const auto& web = config->apnRecords()[1];
    EXPECT_EQ(web->name, "test.web");
    EXPECT_EQ(web->source, APNInfo::kSpecial);
    EXPECT_EQ(web->index, 52) << "its place in the list counts, skipped entries too";
    EXPECT_EQ(web->technologyMask, 44u);
    ASSERT_TRUE(config->findTestApn(kDataConnectionMaskInternet));
    EXPECT_EQ(config->findTestApn(kDataConnectionMaskInternet)->name, "test.web");
    EXPECT_EQ(config->findTestApn(1u << kDataConnectionIM)->name, "test.ims");
    EXPECT_EQ(config->findTestApn(1u << kDataConnectionMMS), nullptr);
    EXPECT_TRUE(TechTestConfig::fromConfig(std::nullopt)->apnRecords().empty());
}

TEST_F(TechSettingsTest, TheDefaultProxyComesFromTheCarriersImsSection) {
    auto load = [&](const char* file, const Value& bundle) {
        const auto path = root() / file;
        ASSERT_TRUE(kestros::plist::writeFile(path, bundle, kestros::plist::Format::Xml).ok());
        auto settings = CarrierSettings::getInstance();
        settings->reloadPreferences(kCarrierBundleDomain, path.string());
        settings->flush();
    };
    load("carrier-pcscf.plist",
         Value::dictionary({{"IMSConfig", Value::dictionary({{"Voxlane", Value::dictionary({{"pcscf", "198.51.100.7"}})}})}}));
    setTechSettingsForTests(Value::dictionary({{"pcscf", "203.0.113.9"}}));
    EXPECT_EQ(getPcscfFromPreferences(), "198.51.100.7");
    setTechSettingsForTests(std::nullopt);
    // The process-wide carrier settings go back to an empty bundle for the tests after this one.
    load("carrier-empty.plist", Value::dictionary({}));
    EXPECT_EQ(getPcscfFromPreferences(), "");
}

TEST_F(TechSettingsTest, AnInternalBuildsProxyOverrideIsTheIpTelephonyPreference) {
    auto store = [](const char* domain, const char* proxy) {
        kestros::prefs::setValue("pcscf", Value(proxy), domain, kestros::prefs::kCurrentUser, kestros::prefs::kAnyHost);
        kestros::prefs::synchronize(domain, kestros::prefs::kCurrentUser, kestros::prefs::kAnyHost);
    };
    kestros::resetSingletonsForTests();
    kestros::device::setAnswerForTests("InternalBuild", Value(true));
    store("com.quillon.ims", "192.0.2.1");
    EXPECT_EQ(getPcscfFromPreferences(), "") << "not the IP-telephony domain";
    store("com.quillon.voxlane", "192.0.2.8");
    EXPECT_EQ(getPcscfFromPreferences(), "192.0.2.8");
    kestros::resetSingletonsForTests();
    kestros::device::setAnswerForTests("InternalBuild", Value(false));
    store("com.quillon.voxlane", "192.0.2.8");
    EXPECT_EQ(getPcscfFromPreferences(), "") << "a customer build takes the carrier's";
    kestros::resetSingletonsForTests();
}

TEST_F(TechSettingsTest, InCallHandoverFollowsTheOverrideThenTheCarrier) {
    struct Case {
        const char* name;
        std::optional<Value> settings;
        std::optional<bool> override_;
        bool allowed;
    } cases[] = {
        {"no settings, override ignored", std::nullopt, false, true},
        {"no key", Value::dictionary({}), std::nullopt, true},
        {"carrier forbids", Value::dictionary({{"SupportCallHandover", false}}), std::nullopt, false},
        {"override forbids", Value::dictionary({{"SupportCallHandover", true}}), false, false},
        {"override allows", Value::dictionary({{"SupportCallHandover", false}}), true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setTechSettingsForTests(c.settings);
        std::optional<Value> pref;
        if (c.override_) pref = Value(*c.override_);
        ASSERT_TRUE(kestros::prefs::setValue("WiFiCallingInCallHandover", pref, "com.quillon.telvane",
                                             kestros::prefs::kCurrentUser, kestros::prefs::kAnyHost)
                        .ok());
        EXPECT_EQ(techSettingsAllowInCallHandover(), c.allowed);
    }
    setTechSettingsForTests(std::nullopt);
}

}  // namespace
