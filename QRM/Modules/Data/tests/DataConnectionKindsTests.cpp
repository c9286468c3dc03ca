#include <typeinfo>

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

TEST_F(DataConnectionKindsTest, TheFactoryMakesTheClassOfEveryType) {
    struct Case {
        DataConnectionType type;
        const char* name;
        bool (*isKind)(DataConnection*);
        bool regular;
    };
    bool (*plain)(DataConnection*) = [](DataConnection* c) { return typeid(*c) == typeid(DataConnection); };
    const Case cases[] = {
        {kDataConnectionInternet, "Internet", [](DataConnection* c) { return dynamic_cast<DataConnectionInternet*>(c) != nullptr; }, true},
        {kDataConnectionVVM, "VVM", [](DataConnection* c) { return dynamic_cast<DataConnectionVVM*>(c) != nullptr; }, false},
        {kDataConnectionPushEmail, "PushEmail", plain, true},
        {kDataConnectionCellularDataPlanProvisioning, "Provisioning",
         [](DataConnection* c) { return dynamic_cast<DataConnectionProvisioning*>(c) != nullptr; }, true},
        {kDataConnectionMetrix, "Metrix", plain, true},
        {kDataConnectionDataTest, "DataTest", plain, true},
        {kDataConnectionOTAActivation, "OTAActivation",
         [](DataConnection* c) { return dynamic_cast<DataConnectionOTAActivation*>(c) != nullptr; }, true},
        {kDataConnection3GVisoralTraffic, "3GVisoralTraffic", plain, true},
        {kDataConnection3GVisoralAuthentication, "3GVisoralAuthentication", plain, true},
        {kDataConnectionOMADM, "OMADM", [](DataConnection* c) { return dynamic_cast<DataConnectionOMADM*>(c) != nullptr; }, true},
        {kDataConnectionOTAInternet, "OTAInternet", plain, true},
        {kDataConnectionZeroRated, "ZeroRated", plain, true},
        {kDataConnectionEntitlementTraffic, "EntitlementTraffic", plain, true},
        {kDataConnectionUT, "UT", [](DataConnection* c) { return dynamic_cast<DataConnectionUT*>(c) != nullptr; }, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const size_t created = loggedCount("created <"), destroyed = loggedCount("destroyed <");
        auto c = createDataConnection(&owner, k.type);
        ASSERT_TRUE(c);
        EXPECT_TRUE(k.isKind(c.get()));
        EXPECT_EQ(c->getConnectionType(), k.type);
        EXPECT_EQ(c->getName(), std::string("Connection:") + k.name);
        EXPECT_EQ(c->isRegularDataConnection(), k.regular);
        // Every class of its own says when it is made and destroyed; plain ones do not.
        const size_t expected = k.isKind == plain ? 0 : 1;
        EXPECT_EQ(loggedCount("created <") - created, expected);
        c.reset();
        EXPECT_EQ(loggedCount("destroyed <") - destroyed, expected);
    }
    EXPECT_FALSE(createDataConnection(&owner, static_cast<DataConnectionType>(kDataConnectionTotal + 1)));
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
