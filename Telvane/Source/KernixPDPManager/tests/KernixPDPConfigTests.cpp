/*
 * Drives the APN configuration with records scripted per store and type mask, and checks which
 * record wins, how records merge into entries and when the list is built again. The first config()
 * call constructs the configuration from whatever the sources hold then, so a test fills the
 * sources and installs its handlers beforehand; later changes show up through reconfigure(). An
 * entry carries two masks, typeMask for the baseband side and techTypeMask for the Wi-Fi side, and
 * a type can end up on different entries for the two. Results are read from the entries, from
 * return values and from log text. Handlers and readers are process-wide, so the tests that
 * install them take them out again.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "QRM/Modules/Common/PhoneServicesInterface.h"
#include "QRM/Modules/Data/DataServiceQueries.h"
#include "QRM/Modules/Data/RoamingHandler.h"
#include "Telvane/Source/KernixPDPManager/tests/KernixTestSupport.h"
#include "QRM/Modules/Data/PDPContexts.h"
#include "Telvane/Source/CarrierBundles/CarrierSettings.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/net/NetworkPreferences.h"
#include "kestros/prefs/Preferences.h"

namespace kpdptest {
namespace {

// Technology 0 means that none is known. Force alone does not help here: a forced call with 0
// falls back on the last technology, and with defaultTech at 0 there has been none, so both calls
// return false.
TEST_F(KernixTest, TechnologyZeroNeedsForceAndAKnownTechnology) {
    sources().defaultTech = 0;
    EXPECT_FALSE(config().reconfigure(0, false));
    EXPECT_FALSE(config().reconfigure(0, true));
    EXPECT_TRUE(logged("skipped - forced but wireless technology is not detected"));
}

// The return value tells whether the list changed, not whether it was built. The compatible
// technologies grow as a bit mask: 32 builds the first list, a second 32 is already covered, and 8
// is not covered, so the list is built again, found equal and the mask becomes 32 | 8 = 40.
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
    // Technology 8 is now in the mask, so the unforced call returns before it looks at the stores
    // and the new name goes unnoticed. The forced call with 0 takes the remembered 8 and picks it
    // up.
    sources().cb[1] = record(APNInfo::kCB, "internet2", 0);
    EXPECT_FALSE(config().reconfigure(8, false));
    EXPECT_TRUE(config().reconfigure(0, true));  // forced: the last technology
    EXPECT_EQ(config().getAPN(0)->name, "internet2");
}

// Names are compared without regard to case, so the Internet record (1) and the MMS record (4)
// share one entry with typeMask 1 | 4 = 5. Internet is not a Wi-Fi type, which leaves just the 4
// in techTypeMask.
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
    // Without the modem capability the tethering record (type 0x10) must give no type bit to the
    // baseband side. It may still be listed for Wi-Fi, hence the check of typeMask below and not
    // of the entry's presence.
    sources().modem = false;
    config();
    EXPECT_EQ(config().getAPN(0)->name, "oma");  // device management replaces the bundle
    for (size_t i = 0; i < config().getAPNCount(); ++i) {
        // The Wi-Fi side may still carry it; the baseband side may not.
        if (config().getAPN(i)->name == "tether") {
            EXPECT_EQ(config().getAPN(i)->typeMask, 0u);
        }
    }

    // For the same type the user's record beats both the device management record and the
    // bundle's. The rebuild is forced because a changed store alone does not trigger one.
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
    // The handler has to be in place before the first config() call, since that call already
    // builds a list. Both records exist from the start, so the handler's answer alone decides
    // between them.
    RoamingHandler::setInstance(roaming);
    sources().cb[1] = record(APNInfo::kCB, "home", 0);
    sources().breakOut[1] = record(APNInfo::kCB, "breakout", 0);
    EXPECT_EQ(config().getAPN(0)->name, "home");

    // Flipping the flag changes nothing in a list that is already built; the answer is read again
    // during the forced rebuild.
    roaming->abroad = true;
    EXPECT_TRUE(config().reconfigure(4, true));
    EXPECT_EQ(config().getAPN(0)->name, "breakout");

    roaming->abroad = false;
    EXPECT_TRUE(config().reconfigure(4, true));
    EXPECT_EQ(config().getAPN(0)->name, "home");
    RoamingHandler::setInstance(nullptr);
}

// The scripted source notes one flag per refresh of the break-out store, true standing for at
// home. Construction adds the first and refresh() with a subscriber the second.
TEST_F(KernixTest, ConstructionAndRefreshEvaluateTheBreakOutStoreAtHome) {
    config();
    ASSERT_EQ(sources().breakOutRefreshes, std::vector<bool>{true}) << "evaluated once, at home, before the first list";
    EXPECT_TRUE(logged("tech:"));

    const std::string sim = "8949000000000000123";
    config().refresh(&sim);
    EXPECT_EQ(sources().breakOutRefreshes, (std::vector<bool>{true, true}));
    EXPECT_EQ(UI_APN_Storage::instance().getSubscriber(), sim) << "the user store follows the subscriber";
    config().refresh(nullptr);
    EXPECT_EQ(UI_APN_Storage::instance().getSubscriber(), sim) << "no subscriber keeps the one it had";

    // The result says whether the user store moved to another subscriber. An unchanged or an empty
    // identifier gives false, and an empty one is not taken as a SIM change.
    EXPECT_FALSE(config().refreshUIAPNs(sim)) << "the same SIM";
    EXPECT_FALSE(config().refreshUIAPNs("")) << "no SIM";
    EXPECT_TRUE(config().refreshUIAPNs("8949000000000000999"));
}

TEST_F(KernixTest, OlderDeviceManagementApnsAreAskedForOnlyWhenTheCarrierUsesDeviceManagement) {
    config();
    // The text is also part of the message "no old OMA APNs" expected further down, so this check
    // rules out both outcomes: the question was not asked at all.
    EXPECT_FALSE(logged("old OMA APNs")) << "the carrier does not use device management";

    // The carrier counts as using device management although the flag inside the dictionary is
    // false, as the assertion on usingOMADM() shows.
    kestros::prefs::setValue("DeviceManagement", Value::dictionary({{"UseAPNValuesFromOMADM", Value(false)}}),
                             kCarrierBundleDomain, "mobile", kestros::prefs::kAnyHost);
    kestros::prefs::synchronize(kCarrierBundleDomain, "mobile", kestros::prefs::kAnyHost);
    ASSERT_TRUE(usingOMADM());
    // The question is asked during construction, so the sources are set anew before instance() is
    // called.
    KernixPDPConfig::setSourcesForTesting(std::make_shared<ScriptedSources>());
    KernixPDPConfig::instance();
    EXPECT_TRUE(logged("no old OMA APNs")) << "device management has no list to hand over";
}

// The daemon's own sources: the EU local break-out store answers while abroad.
TEST_F(KernixTest, TheDeviceSourcesAskTheBreakOutStoreAbroad) {
    struct Roaming : RoamingHandler {
        bool isRoaming(int) override { return true; }
    };
    // The handler reports abroad from the beginning, yet the construction below still evaluates
    // the store as at home and leaves it with no records. Records appear after the explicit
    // refresh(false, true).
    RoamingHandler::setInstance(std::make_shared<Roaming>());
    EULBO_APN_Storage::setFactsSource([] { return EULBO_APN_Storage::Facts{"262", "208", "de", "fr", true, true}; });
    // The reader answers for one key of the operator bundle and returns nothing for any other
    // request, so the visited record can come from that bundle alone.
    EULBO_APN_Storage::setBundleReaderForTests([](const std::string& domain, const std::string& key, bool) -> std::optional<Value> {
        if (domain == kOperatorBundleDomain && key == "apns")
            return Value::array({Value::dictionary({{"apn", Value("visited.lbo")}, {"type-mask", Value(1)}})});
        return std::nullopt;
    });
    KernixPDPConfig::setSourcesForTesting(makeDeviceAPNSources());
    KernixPDPConfig& device = KernixPDPConfig::instance();
    EXPECT_TRUE(logged("EULBO params: Home {MCC '262'")) << "the construction refreshed the store";
    EXPECT_EQ(EULBO_APN_Storage::instance().count(), 0u) << "at home: no records";

    EXPECT_TRUE(EULBO_APN_Storage::instance().refresh(false, true));
    EXPECT_FALSE(EULBO_APN_Storage::instance().setEnabled(false));
    // The store has to be enabled again before the rebuild, which is expected to take its record
    // for the first entry.
    EXPECT_TRUE(EULBO_APN_Storage::instance().setEnabled(true));
    EXPECT_TRUE(device.reconfigure(32, true));
    ASSERT_GE(device.getAPNCount(), 1u);
    EXPECT_EQ(device.getAPN(0)->name, "visited.lbo");
    // Just the Internet bit is tested, because the entry may carry further types.
    EXPECT_EQ(device.getAPN(0)->typeMask & 1u, 1u);

    // The facts source, the bundle reader and the handler outlive the test, so they are removed
    // before another test builds a configuration.
    EULBO_APN_Storage::setFactsSource(nullptr);
    EULBO_APN_Storage::setBundleReaderForTests(nullptr);
    RoamingHandler::setInstance(nullptr);
}

// Without a carrier's Wi-Fi APN, an internal build takes the test configuration's.
TEST_F(KernixTest, TheDeviceSourcesTakeTheTestApnForWiFiOnInternalBuildsOnly) {
    for (bool internal : {false, true}) {
        SCOPED_TRACE(internal);
        // Each pass starts without the singletons of the previous one; otherwise a configuration
        // built under the other InternalBuild answer could be reused.
        kestros::resetSingletonsForTests();
        kestros::device::setAnswerForTests("InternalBuild", Value(internal));
        KernixPDPConfig::setSourcesForTesting(makeDeviceAPNSources());
        KernixPDPConfig& device = KernixPDPConfig::instance();
        device.reconfigure(32, true);
        std::shared_ptr<const APNInfo> ims;
        for (size_t i = 0; i < device.getAPNCount(); ++i) {
            if (device.getAPN(i)->name == "ims") ims = device.getAPN(i);
        }
        // One comparison covers both directions: the entry must be absent when internal is false
        // and present when it is true.
        EXPECT_EQ(ims != nullptr, internal);
        if (!ims) continue;
        EXPECT_EQ(ims->techTypeMask, (1u << kDataConnectionIM) | (1u << kDataConnectionEm));
        EXPECT_EQ(ims->typeMask, 0u) << "a test APN serves Wi-Fi only";
        EXPECT_EQ(ims->source, APNInfo::kSpecial);
    }
    kestros::resetSingletonsForTests();
}

// A secondary device's phone services: the relay account's IMS APN once provisioned.
struct RelayPhoneServices : PhoneServicesInterface {
    std::shared_ptr<APNInfo> relay;
    std::vector<uint32_t> asked;
    // Notes every mask it is asked for, including those it has no answer for, so a test can also
    // prove that a type was not requested. The answer is a copy, which keeps the scripted record
    // out of the list's reach.
    std::shared_ptr<APNInfo> copyRelayAPNInfo(uint32_t mask) override {
        asked.push_back(mask);
        return (mask & (1u << kDataConnectionIM)) && relay ? std::make_shared<APNInfo>(*relay) : nullptr;
    }
};

TEST_F(KernixTest, WithoutACarrierRecordTheWiFiSideTakesTheRelayAccountsApn) {
    auto services = std::make_shared<RelayPhoneServices>();
    services->relay = std::make_shared<APNInfo>(record(APNInfo::kSpecial, "relay.ims", 0));
    PhoneServicesInterface::setInstance(services);
    sources().cb[1] = record(APNInfo::kCB, "internet", 0);
    config();
    std::shared_ptr<const APNInfo> ims;
    for (size_t i = 0; i < config().getAPNCount(); ++i) {
        if (config().getAPN(i)->name == "relay.ims") ims = config().getAPN(i);
    }
    ASSERT_TRUE(ims) << "the relay account's APN serves the IMS connection over Wi-Fi";
    EXPECT_EQ(ims->techTypeMask, 1u << kDataConnectionIM);
    EXPECT_EQ(ims->typeMask, 0u);
    // The count looks for a mask of exactly 1. The relay account is a source for the Wi-Fi side,
    // and Internet must not be looked up there.
    EXPECT_EQ(std::count(services->asked.begin(), services->asked.end(), 1u), 0) << "Internet is no Wi-Fi type";
    config().dump();
    EXPECT_TRUE(logged("\tAPN found"));
    EXPECT_TRUE(logged("\tAPN: src:Special"));

    // A carrier's own record for the type comes first.
    sources().cb[1u << kDataConnectionIM] = record(APNInfo::kCB, "carrier.ims", 1);
    // With a bundle record for the IMS type the relay account is no longer needed, so its name
    // must vanish from the whole list, not just lose a bit.
    EXPECT_TRUE(config().reconfigure(4, true));
    for (size_t i = 0; i < config().getAPNCount(); ++i) EXPECT_NE(config().getAPN(i)->name, "relay.ims");
    PhoneServicesInterface::setInstance(nullptr);
}

// Building and dumping the list may look up an existing phone services object but must not create
// one. Without it the dump reports that no APN was found.
TEST_F(KernixTest, PhoneServicesNotYetMadeAreNotMadeByTheApnList) {
    config();
    config().dump();
    EXPECT_TRUE(logged("\tAPN not found"));
    EXPECT_FALSE(PhoneServicesInterface::existingInstance()) << "their kind waits for the product record";
}

// The sort index is a base per store plus the record's own index: bundle 40 + 5 = 45, 40 + 3 = 43
// and 40 + 9 = 49, device management 30 + 1 = 31. By index the Internet entry would come third,
// but it is held at the front and the others follow as 31, 43, 49.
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

// Corporate means that the Internet APN came from the cell profile and its name differs from the
// carrier's. With equal names the profile is an ordinary APN, and with nai set the carrier's
// record is used instead.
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
    // The credentials sit in the record that wins the first entry, so both the list log and the
    // dump handle a record that has something to hide.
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
    // The older entry must be committed before config() runs, because the migration takes place
    // during construction. The service is made for device "ip1", which belongs to unit 0.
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

    // The user store keeps configurations per SIM: one must be known to keep the migrated APNs.
    UI_APN_Storage::instance().refresh("8949000000000000456");
    config();
    EXPECT_TRUE(logged("1 APN(s) were migrated to UI_APN_Storage"));
    auto apns = UI_APN_Storage::instance().copyApns();
    ASSERT_TRUE(apns);
    // The APN name is carried over while auth_type and the password are left behind, so the
    // migrated configuration holds no part of the old login.
    EXPECT_EQ((*apns)["apns"][0].getString("apn"), "old");
    EXPECT_FALSE((*apns)["apns"][0].contains("auth_type"));
    expectNoneHolds({"old-pw-77"});
}

}  // namespace
}  // namespace kpdptest
