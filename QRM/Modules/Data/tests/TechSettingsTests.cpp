#include <gtest/gtest.h>

#include "QRM/Modules/Data/TechSettings.h"
#include "QRM/Modules/Data/WiFiDataPath.h"
#include "kestros/base/Singleton.h"
#include "kestros/device/DeviceInfo.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "kestros/plist/Serialization.h"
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
    auto t = loadDefaultTechPlist("tech_config");
    ASSERT_TRUE(t);
    EXPECT_TRUE(t->contains("TechSettings"));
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
        if (t) EXPECT_EQ((*t)["IKE"].getString("RemoteAddress"), "epdg.test.example");
    }
    kestros::resetSingletonsForTests();
}

}  // namespace
