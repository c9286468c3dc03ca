#include <gtest/gtest.h>

#include "QRM/Modules/Data/RoamingHandler.h"
#include "Telvane/Source/KernixPDPManager/tests/KernixTestSupport.h"
#include "QRM/Modules/Data/PDPContexts.h"
#include "kestros/net/NetworkPreferences.h"

namespace kpdptest {
namespace {

TEST_F(KernixTest, TechnologyZeroNeedsForceAndAKnownTechnology) {
    sources().defaultTech = 0;
    EXPECT_FALSE(config().reconfigure(0, false));
    EXPECT_FALSE(config().reconfigure(0, true));
    EXPECT_TRUE(logged("skipped - forced but wireless technology is not detected"));
}

TEST_F(KernixTest, CompatibleTechnologiesSkipTheRebuildUntilForced) {
    sources().defaultTech = 0;
    sources().cb[1] = record(APNInfo::kCB, "internet", 0);
    EXPECT_TRUE(config().reconfigure(32, false));
    EXPECT_EQ(config().getCompatibleTechnologies(), 32u);
    EXPECT_FALSE(config().reconfigure(32, false));
    EXPECT_TRUE(logged("skipped - compatible technology"));
    EXPECT_FALSE(config().reconfigure(8, false));  // rebuilt, same list
    EXPECT_TRUE(logged("skipped - no changes detected"));
    EXPECT_EQ(config().getCompatibleTechnologies(), 40u);
    EXPECT_EQ(config().getLastTechnology(), 8u);
    sources().cb[1] = record(APNInfo::kCB, "internet2", 0);
    EXPECT_FALSE(config().reconfigure(8, false));
    EXPECT_TRUE(config().reconfigure(0, true));  // forced: the last technology
    EXPECT_EQ(config().getAPN(0)->name, "internet2");
}

TEST_F(KernixTest, OneNameInDifferentCaseIsOneEntryWithBothTypes) {
    sources().cb[1] = record(APNInfo::kCB, "Internet", 0);
    sources().cb[4] = record(APNInfo::kCB, "INTERNET", 1);
    config();
    ASSERT_EQ(config().getAPNCount(), 1u);
    EXPECT_EQ(config().getAPN(0)->typeMask, 0x5u);
    EXPECT_EQ(config().getAPN(0)->techTypeMask, 0x4u);  // the Wi-Fi side finds the MMS record too
}

TEST_F(KernixTest, StoresAreConsultedInTheirOrder) {
    sources().cb[1] = record(APNInfo::kCB, "cb", 0);
    sources().oma[1] = record(APNInfo::kOMA, "oma", 0);
    sources().cb[0x10] = record(APNInfo::kCB, "tether", 1);
    sources().oma[2] = record(APNInfo::kOMA, "vvm-oma", 1);
    sources().cb[2] = record(APNInfo::kCB, "vvm", 2);
    sources().modem = false;
    config();
    EXPECT_EQ(config().getAPN(0)->name, "oma");  // device management replaces the bundle
    for (size_t i = 0; i < config().getAPNCount(); ++i) {
        // The Wi-Fi side may still carry it; the baseband side may not.
        if (config().getAPN(i)->name == "tether") EXPECT_EQ(config().getAPN(i)->typeMask, 0u);
    }

    sources().users[1] = record(APNInfo::kUI, "mine", 0);
    EXPECT_TRUE(config().reconfigure(4, true));
    EXPECT_EQ(config().getAPN(0)->name, "mine");
}

TEST_F(KernixTest, BreakOutRecordsApplyOnlyWhileTheRoamingHandlerSaysAbroad) {
    struct Roaming : RoamingHandler {
        bool abroad = false;
        bool isRoaming(int) override { return abroad; }
    };
    auto roaming = std::make_shared<Roaming>();
    RoamingHandler::setInstance(roaming);
    sources().cb[1] = record(APNInfo::kCB, "home", 0);
    sources().breakOut[1] = record(APNInfo::kCB, "breakout", 0);
    EXPECT_EQ(config().getAPN(0)->name, "home");

    roaming->abroad = true;
    EXPECT_TRUE(config().reconfigure(4, true));
    EXPECT_EQ(config().getAPN(0)->name, "breakout");

    roaming->abroad = false;
    EXPECT_TRUE(config().reconfigure(4, true));
    EXPECT_EQ(config().getAPN(0)->name, "home");
    RoamingHandler::setInstance(nullptr);
}

TEST_F(KernixTest, TheInternetEntryStaysFirstAndTheRestAreSortedByIndex) {
    sources().cb[1] = record(APNInfo::kCB, "internet", 5);   // CB.45
    sources().cb[4] = record(APNInfo::kCB, "mms", 3);        // CB.43
    sources().oma[2] = record(APNInfo::kOMA, "vvm", 1);      // OMA.31
    sources().cb[2] = record(APNInfo::kCB, "vvm-cb", 9);
    config();
    ASSERT_EQ(config().getAPNCount(), 4u);
    EXPECT_EQ(config().getAPN(0)->name, "internet");
    EXPECT_EQ(config().getAPN(1)->name, "vvm");
    EXPECT_EQ(config().getAPN(2)->name, "mms");
    EXPECT_EQ(config().getAPN(3)->name, "vvm-cb");  // the Wi-Fi side takes the bundle's record
    EXPECT_EQ(config().getAPN(3)->typeMask, 0u);
    EXPECT_EQ(config().getAPN(3)->techTypeMask, 2u);
}

TEST_F(KernixTest, ACellProfileApnUnlikeTheCarriersIsACorporateApn) {
    sources().cb[1] = record(APNInfo::kCB, "internet", 0);
    sources().profile[1] = record(APNInfo::kMardel, "corp", 0);
    config();
    EXPECT_EQ(config().getAPN(0)->name, "corp");
    EXPECT_TRUE(config().isCorporateInternetAPN());
    sources().profile[1] = record(APNInfo::kMardel, "internet", 0);
    config().reconfigure(4, true);
    EXPECT_FALSE(config().isCorporateInternetAPN());
    sources().nai = true;  // the profile is then never asked
    sources().profile[1] = record(APNInfo::kMardel, "corp", 0);
    config().reconfigure(4, true);
    EXPECT_EQ(config().getAPN(0)->name, "internet");
}

TEST_F(KernixTest, ListLogAndDumpNeverHoldCredentials) {
    sources().profile[1] = record(APNInfo::kMardel, "corp", 0, "alice", "pw-123456");
    config();
    config().dump();
    EXPECT_TRUE(logged("APN 0, src:Pemdo.20, name:'corp'"));
    EXPECT_TRUE(logged("\tAPNx0, src:Pemdo.20"));
    expectNoneHolds({"alice", "pw-123456"});
}

TEST_F(KernixTest, AlteredServicesOfAnOlderSystemMigrateToTheUserStore) {
    using kestros::net::NetworkPreferences;
    auto prefs = NetworkPreferences::open("test");
    ASSERT_TRUE(prefs && prefs->lock());
    std::string set = prefs->createSet();
    prefs->setCurrentSet(set);
    auto id = prefs->createService({"com.quillon.Telvane", "ip1"});
    prefs->addServiceToSet(set, *id);
    prefs->setInterfaceConfiguration(
        *id, Value::dictionary({{"SettingsHaveBeenAlteredByPreferences", Value(true)},
                                {"Setup", Value::dictionary({{"apn", Value("old")}, {"password", Value("old-pw-77")},
                                                             {"auth_type", Value("PAP")}})}}));
    ASSERT_TRUE(prefs->commit());
    prefs->unlock();

    config();
    EXPECT_TRUE(logged("1 APN(s) were migrated to UI_APN_Storage"));
    auto apns = UI_APN_Storage::instance().copyApns();
    ASSERT_TRUE(apns);
    EXPECT_EQ((*apns)["apns"][0].getString("apn"), "old");
    EXPECT_FALSE((*apns)["apns"][0].contains("auth_type"));
    expectNoneHolds({"old-pw-77"});
}

}  // namespace
}  // namespace kpdptest
