#include <gtest/gtest.h>

#include "QRM/Modules/Data/DataConnectionKinds.h"
#include "QRM/Modules/Data/RoamingHandler.h"
#include "QRM/Modules/Data/tests/DataContextsTestSupport.h"
#include "QRM/Modules/Data/tests/StubConnectionOwner.h"

namespace dctxtest {
namespace {

struct Rules : MMSConnectionRules {
    bool roaming = false;
    bool dataOff = false;
    bool isAllowedWhileDataRoaming() override { return roaming; }
    bool isAllowedWhileDataOff() override { return dataOff; }
};

struct Roaming : RoamingHandler {
    bool roaming = false;
    bool isRoaming(int) override { return roaming; }
};

class DataConnectionKindsTest : public DataContextsTest {
protected:
    void TearDown() override {
        MMSConnectionRules::registerShared(nullptr);
        RoamingHandler::setInstance(nullptr);
        DataContextsTest::TearDown();
    }
    StubConnectionOwner owner;
};

TEST_F(DataConnectionKindsTest, EachTypeGetsItsKindWithItsName) {
    auto mms = createDataConnection(&owner, kDataConnectionMMS);
    EXPECT_TRUE(dynamic_cast<DataConnectionMMS*>(mms.get()));
    EXPECT_EQ(mms->getName(), "Connection:MMS");
    EXPECT_TRUE(dynamic_cast<DataConnectionBootstrap*>(createDataConnection(&owner, kDataConnectionBootstrap).get()));
    EXPECT_TRUE(dynamic_cast<DataConnectionBootstrapRoamingInternetBypass*>(
        createDataConnection(&owner, kDataConnectionBootstrapRoamingInternetBypass).get()));
    auto probe = createDataConnection(&owner, kDataConnectionInternalDataProbe);
    ASSERT_TRUE(dynamic_cast<DataConnectionInternalDataProbe*>(probe.get()));
    // The probe never adds its bit to a mask; a plain connection does.
    EXPECT_EQ(probe->getConnectionMaskFor(nullptr), 0u);
    EXPECT_NE(createDataConnection(&owner, kDataConnectionPushEmail)->getConnectionMaskFor(nullptr), 0u);
    EXPECT_TRUE(logged("created <"));
    mms.reset();
    EXPECT_TRUE(logged("destroyed <"));
}

TEST_F(DataConnectionKindsTest, MmsRoamingFollowsTheController) {
    DataConnectionMMS mms(&owner, kDataConnectionMMS);
    int32_t error = 0;
    EXPECT_TRUE(mms.connectionInternationalDataRoamingTrigger(true, error, true));
    // Someone else's activation while roaming is not allowed: refused, error untouched.
    EXPECT_FALSE(mms.connectionInternationalDataRoamingTrigger(false, error, true));
    EXPECT_EQ(error, 0);
    EXPECT_FALSE(mms.connectionInternationalDataRoamingTrigger(false, error, false));
    auto rules = std::make_shared<Rules>();
    rules->roaming = true;
    MMSConnectionRules::registerShared(rules);
    EXPECT_TRUE(mms.connectionInternationalDataRoamingTrigger(false, error, false));
    EXPECT_EQ(error, 0);
}

TEST_F(DataConnectionKindsTest, TheBypassActivatesOnlyWhileRoaming) {
    auto roaming = std::make_shared<Roaming>();
    RoamingHandler::setInstance(roaming);
    DataConnectionBootstrapRoamingInternetBypass bypass(&owner, kDataConnectionBootstrapRoamingInternetBypass);
    int32_t error = 0;
    // Not the originator: handled (true) whatever the switch.
    EXPECT_TRUE(bypass.connectionInternationalDataRoamingTrigger(true, error, true));
    roaming->roaming = true;
    EXPECT_EQ(bypass.canActivate(true), 0);
    EXPECT_TRUE(logged("isRoaming: true, canActivate: true"));
    roaming->roaming = false;
    // At home the bypass decides nothing: the settings answer (none here).
    (void)bypass.canActivate(true);
    EXPECT_TRUE(logged("isRoaming: false, canActivate: false"));

    DataConnectionBootstrap bootstrap(&owner, kDataConnectionBootstrap);
    EXPECT_FALSE(bootstrap.connectionInternationalDataRoamingTrigger(false, error, true));
    EXPECT_TRUE(bootstrap.connectionInternationalDataRoamingTrigger(false, error, false));
}

}  // namespace
}  // namespace dctxtest
