#include "Telvane/Source/TVNQpcServer/Handlers/PacketDataSupport.h"

#include "QRM/Modules/Registration/RegistrationInterface.h"
#include "QRM/Source/PlatformSpecific/QRMPlatform.h"
#include "Telvane/Source/Preferences/TelvanePreferences.h"
#include "Telvane/Source/Radio/RadioEnumerations.h"
#include "QRM/Modules/Data/PacketDataAssertions.h"
#include "Telvane/Source/TVNQpcServer/Handlers/tests/DataHandlersTestSupport.h"
#include "kestros/prefs/Preferences.h"

namespace datatest {
namespace {

using PacketDataSupportTest = DataHandlerTest;
using InternalBuildPacketDataSupportTest = OnInternalBuild<DataHandlerTest>;

TEST_F(PacketDataSupportTest, PdpManagerLookupRefusesIdsOutsideTheTableAndBeforeStartUp) {
    EXPECT_EQ(getPDPManager(0), nullptr);  // table not created yet
    ensurePDPManagers();
    for (int32_t id : {-1, 2, 100}) {
        clearLogged();
        EXPECT_EQ(getPDPManager(id), nullptr) << id;
        EXPECT_TRUE(logged("getPDPManager: no PDP Manager or invalid context " + std::to_string(id) + " specified"));
    }
    ASSERT_NE(getPDPManager(0), nullptr);
    EXPECT_TRUE(getPDPManager(0)->isPrimary());
    ASSERT_NE(getPDPManager(1), nullptr);
    EXPECT_FALSE(getPDPManager(1)->isPrimary());
}

TEST_F(PacketDataSupportTest, ManagersAreCreatedOnceAndAnnouncedOnce) {
    int ready = 0;
    auto c = event::data::KernixPdpReady.connect([&] { ++ready; });
    ensurePDPManagers();
    KernixPDPManager* first = getPDPManager(0);
    ensurePDPManagers();
    EXPECT_EQ(getPDPManager(0), first);
    EXPECT_EQ(ready, 1);
    c.disconnect();
}

TEST_F(PacketDataSupportTest, ResetWithoutContextsReinitialisesThrottlingOnceForAll) {
    getProductCapabilities().fPdpContextCount = 0;
    ensurePDPManagers();
    ResetAllPacketHandlersAPNs(kSettingsbyId, true, -1, false);
    EXPECT_EQ(service().calls, (std::vector<std::string>{"handleAPNSettingsChange kSettingsbyId",
                                                          "reInitThrottleTimer kSettingsbyId -1 1"}));
    EXPECT_TRUE(logged("ResetAllPacketHandlersAPNs, kSettingsbyId"));
}

TEST_F(PacketDataSupportTest, ResetContextByContextReappliesApnsToEveryManagerInOrder) {
    ensurePDPManagers();
    ResetAllPacketHandlersAPNs(kDeviceManagementUpdate, false, -1, false);
    EXPECT_EQ(service().calls, (std::vector<std::string>{"handleAPNSettingsChange kDeviceManagementUpdate",
                                                          "reInitThrottleTimer kDeviceManagementUpdate 0 1",
                                                          "reInitThrottleTimer kDeviceManagementUpdate 1 1"}));
    // The APN list did not change: mode 2 on both.
    EXPECT_EQ(getPDPManager(0)->getLastApplyMode(), 2);
    EXPECT_EQ(getPDPManager(1)->getLastApplyMode(), 2);
}

TEST_F(PacketDataSupportTest, ResetBeforeStartUpLogsEachMissingManager) {
    ResetAllPacketHandlersAPNs(kInitializeController, true, -1, true);
    EXPECT_TRUE(logged("ResetAllPacketHandlersAPNs, PDP Manager 0 is not created yet!!!!!!"));
    EXPECT_TRUE(logged("ResetAllPacketHandlersAPNs, PDP Manager 1 is not created yet!!!!!!"));
    // A data-mode change does not tell the data service about APN settings.
    EXPECT_FALSE(called("handleAPNSettingsChange"));
}

TEST_F(PacketDataSupportTest, DataBlockedOnACustomerBuildNeverReadsPreferences) {
    kestros::prefs::setValue("DisallowCellularDataConnections", Value(true), kTelvanePreferenceDomain,
                             kestros::prefs::kCurrentUser, kestros::prefs::kAnyHost);
    EXPECT_FALSE(DataBlocked());
    EXPECT_FALSE(logged("Read data blocked"));
    storeDataBlocked(true);
    EXPECT_FALSE(DataBlocked());
}

TEST_F(InternalBuildPacketDataSupportTest, DataBlockedOnAnInternalBuildFollowsThePreference) {
    EXPECT_FALSE(DataBlocked());
    storeDataBlocked(true);
    EXPECT_TRUE(logged("Setting data blocked to [YES] in the Telvane pref file"));
    auto stored = kestros::prefs::copyValue("DisallowCellularDataConnections", kTelvanePreferenceDomain,
                                            kestros::prefs::kCurrentUser, kestros::prefs::kAnyHost);
    ASSERT_TRUE(stored && stored->isBool());
    EXPECT_TRUE(stored->boolValue());
    EXPECT_TRUE(DataBlocked());
    EXPECT_TRUE(logged("Read data blocked: [YES] in DataBlocked() from com.quillon.telvane"));
    // A value of another type leaves the remembered flag.
    kestros::prefs::setValue("DisallowCellularDataConnections", Value("NO"), kTelvanePreferenceDomain,
                             kestros::prefs::kCurrentUser, kestros::prefs::kAnyHost);
    EXPECT_TRUE(DataBlocked());
}

TEST_F(PacketDataSupportTest, CellularDataSwitchFollowUp) {
    std::vector<bool> fired;
    auto c = event::data::cellularDataPrefChanged.connect([&](bool on) { fired.push_back(on); });
    handleCellularDataPreferenceChanged(1);
    EXPECT_FALSE(called("deactivateAllContexts"));
    EXPECT_TRUE(called("reInitThrottleTimer due to _DataSettingsChanged -1 1"));
    EXPECT_TRUE(called("handlePacketContextCellChanged 0"));
    handleCellularDataPreferenceChanged(0);
    EXPECT_TRUE(called("deactivateAllContexts 4 1"));
    EXPECT_EQ(fired, (std::vector<bool>{true, false}));
    c.disconnect();
}

class CdmaRegistration : public RegistrationInterface {
public:
    int32_t getRadioAccessTechnology() override { return kRatCDMA1x; }
};

TEST_F(PacketDataSupportTest, CdmaTestNeedsModelBitNine) {
    setSharedRegistrationModel(std::make_shared<CdmaRegistration>());
    setRadioModelMask(0x1000000);
    EXPECT_TRUE(isNotOnCDMARadio());
    setRadioModelMask(kNoBasebandModels);
    EXPECT_FALSE(isNotOnCDMARadio());
    setSharedRegistrationModel(nullptr);
}

TEST_F(PacketDataSupportTest, StatisticsAreZeroWithoutAManager) {
    KernixPDPManager::Statistics stats;
    stats.uplinkBytes = 7;
    EXPECT_EQ(getPacketContextStatistics(0, stats), 0);
    EXPECT_EQ(stats.uplinkBytes, 0u);
}

TEST_F(PacketDataSupportTest, VisualVoicemailAssertionIsOneObjectAndRegistered) {
    auto first = getVVMAssertion();
    ASSERT_TRUE(first);
    EXPECT_EQ(getVVMAssertion(), first);
    // Not voice registered on this device.
    EXPECT_FALSE(first->isAllowed());
}

}  // namespace
}  // namespace datatest
