// The two tethering connections: who counts as asking for tethering, and the coordinator taking the
// traffic PDN down while the authentication PDN comes up on another context.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <vector>

#include "QRM/Modules/Data/DataConnectionKinds.h"

#include "QRM/Modules/Data/DataConnection.h"
#include "QRM/Modules/Data/DataContext.h"
#include "QRM/Modules/Data/tests/DataContextsTestSupport.h"
#include "QRM/Modules/Data/tests/StubConnectionOwner.h"
#include "Telvane/Source/CarrierBundles/CarrierSettings.h"
#include "kestros/plist/Serialization.h"

namespace dctxtest {
namespace {

using kestros::plist::Value;

// The transport's bring-up does nothing, so a test makes the context active by calling
// reportActivated itself, while tear-down reports the deactivation before it returns. A test can
// thus place each state change exactly between two checks.
class ScriptedContext final : public TechDataContext {
public:
    explicit ScriptedContext(int32_t pdp) : TechDataContext(pdp, 2) {
        Transport t;
        t.bringUp = [](TechDataContext&, int32_t) {};
        t.tearDown = [](TechDataContext& c) { c.reportDeactivated(); };
        t.check = [](const TechDataContext&, const DataSettings*) { return 0; };
        setTransport(std::move(t));
    }
    // Stands for the collocation: records the assertion updates passed to it.
    void onAssertionUpdate(std::function<void(bool)> update) {
        // setTransport takes a complete Transport, so the constructor's three callbacks are given
        // again beside the new one.
        Transport t;
        t.bringUp = [](TechDataContext&, int32_t) {};
        t.tearDown = [](TechDataContext& c) { c.reportDeactivated(); };
        t.check = [](const TechDataContext&, const DataSettings*) { return 0; };
        t.assertionUpdate = std::move(update);
        setTransport(std::move(t));
    }
};

// Reports the baseband context type, so a connection can hold it under kDataContextBB, while the
// fixture's own settings go under kDataContextTech. The type mask is whatever the test passes in.
class BasebandSettings final : public DataSettings {
public:
    BasebandSettings(DataContextInterface* context, uint32_t mask) : DataSettings(context, "bb", 2), mask_(mask) {}
    DataContextType getDataContextType() const override { return kDataContextBB; }
    uint32_t getTypeMask() const override { return mask_; }

private:
    uint32_t mask_;
};

// The masks allow all connection types and both IP families, at home and roaming, so they are not
// what refuses an activation. The default is IPv4, the family the activations in these tests ask
// for.
APNInfo tetheringApn(const char* name) {
    APNInfo apn;
    apn.name = name;
    apn.techTypeMask = apn.typeMask = kDataConnectionMaskAll;
    apn.allowedProtocolMask = apn.allowedProtocolMaskInRoaming = kDataProtocolFamilyIPv4v6;
    apn.defaultProtocolMask = kDataProtocolFamilyIPv4;
    return apn;
}

// SetUp makes two contexts, pdp 1 for traffic and pdp 2 for authentication, each with its own
// settings, but no connections. Tests create those through makeBoth, after any dump or carrier
// bundle that has to come first.
class TetheringTest : public DataContextsTest {
protected:
    void SetUp() override {
        DataContextsTest::SetUp();
        trafficContext = std::make_unique<ScriptedContext>(1);
        authContext = std::make_unique<ScriptedContext>(2);
        trafficSettings = TechDataSettings::create(tetheringApn("traffic"), trafficContext.get(), "traffic", 2);
        authSettings = TechDataSettings::create(tetheringApn("auth"), authContext.get(), "auth", 2);
    }
    void TearDown() override {
        // Connections go before the settings they were given. The contexts, which the settings
        // received as raw pointers, are still alive here and go only with the fixture.
        auth.reset();
        traffic.reset();
        trafficSettings.reset();
        authSettings.reset();
        // CarrierSettings is a shared instance, so a bundle loaded through carrierBundle would
        // otherwise still be there for the next test.
        CarrierSettings::getInstance()->unloadAll();
        DataContextsTest::TearDown();
    }
    // With sameContext the authentication connection gets the traffic settings, so both kinds sit
    // on pdp 1. The changed flag is an out parameter whose value does not matter here.
    void makeBoth(bool sameContext = false) {
        bool changed = false;
        traffic = createDataConnection(&owner, kDataConnectionWirelessModemTraffic);
        traffic->setDataSettings(kDataContextTech, trafficSettings, changed);
        auth = createDataConnection(&owner, kDataConnectionWirelessModemAuthentication);
        auth->setDataSettings(kDataContextTech, sameContext ? trafficSettings : authSettings, changed);
    }
    // activateConnection only starts the request. reportActivated plays the network's answer, and
    // drain lets the queued handling finish before the state is checked. The helper returns void
    // because ASSERT_TRUE leaves the function with a plain return.
    void bringTrafficUp() {
        traffic->activateConnection(kDataProtocolFamilyIPv4, "test", "me");
        trafficContext->reportActivated(kDataProtocolFamilyIPv4);
        drain();
        ASSERT_TRUE(traffic->isActive());
    }
    // Writes the dictionary as an XML plist under the test's root and has CarrierSettings load
    // that path for the carrier bundle domain, so the code under test finds the value through its
    // usual lookup.
    void carrierBundle(Value bundle) {
        const auto path = root() / "carrier.plist";
        ASSERT_TRUE(kestros::plist::writeFile(path, bundle, kestros::plist::Format::Xml).ok());
        auto settings = CarrierSettings::getInstance();
        settings->reloadPreferences(kCarrierBundleDomain, path.string());
        settings->flush();
    }
    DataConnectionTetheringManager& manager() { return DataConnectionTetheringManager::instance(); }

    StubConnectionOwner owner{3};
    // Members are destroyed in reverse order of declaration: connections, then settings, then
    // contexts, then the owner. Keep this order, since the later ones are built with pointers to
    // the earlier ones.
    std::unique_ptr<ScriptedContext> trafficContext, authContext;
    std::shared_ptr<DataSettings> trafficSettings, authSettings;
    std::unique_ptr<DataConnection> traffic, auth;
};

// The first dump has to come before makeBoth, because creating the connections is what fills the
// manager's two pointers.
TEST_F(TetheringTest, TheDumpBeforeAnyConnectionShowsNullAndClearFlags) {
    manager().dumpState();
    EXPECT_TRUE(logged("DataConnectionTetheringManager:"));
    EXPECT_TRUE(logged("\tfWirelessModemAuthConnection=NULL"));
    EXPECT_TRUE(logged("\tfWirelessModemTrafficConnection=NULL"));
    EXPECT_TRUE(logged("\tfTrafficActive=0, fAuthActive=0, fDeactivatedAuthConnection=0"));
    makeBoth();
    manager().dumpState();
    EXPECT_TRUE(logged("\tfWirelessModemTrafficConnection=Connection:WirelessModemTraffic"));
    // A destroyed connection is forgotten rather than reached at shutdown.
    traffic.reset();
    manager().dumpState();
    // Two lines in all: one from the first dump and one from the dump after the reset. The dump in
    // between named the connection instead.
    EXPECT_EQ(loggedCount("\tfWirelessModemTrafficConnection=NULL"), 2u);
}

// Each case puts one holder on one pdp, sets the explicit assertion and asks a newly made traffic
// connection. Either source is enough on its own for a yes.
TEST_F(TetheringTest, TetheringCountsAsAskedForByVerifiedHoldersOrTheExplicitAssertion) {
    struct Case {
        const char* what;
        int32_t contexts;
        int32_t pdp;
        const char* holder;
        bool explicitAssertion;
        bool asserted;
    };
    // The first holder has one extra leading character and still matches, so the needle may stand
    // anywhere in the name. The second lacks only the last character and does not match, so the
    // whole needle must occur.
    const Case cases[] = {
        {"needle after a prefix on pdp 1", 3, 1, "xQuorvandellipastrenix", false, true},
        {"a strict prefix of the needle", 3, 1, "Quorvandellipastreni", false, false},
        {"another client", 3, 0, "maps", false, false},
        {"no contexts: holders not looked at", 0, 0, "Quorvandellipastrenix", false, false},
        {"no contexts, explicit assertion", 0, 0, "maps", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        owner.contexts = c.contexts;
        owner.holders.clear();
        owner.holders[c.pdp] = {c.holder};
        // Set in every pass, because the manager outlives the connection and would carry the
        // previous case's value over.
        manager().setTetheringAsserted(c.explicitAssertion);
        DataConnectionWirelessModemTraffic t(&owner, kDataConnectionWirelessModemTraffic);
        EXPECT_EQ(t.isTetheringAsserted(), c.asserted);
    }
    // These lines are looked for once, over the whole loop: the first comes from the pdp 1 match,
    // the second from the last case, the third from the cases that answer no.
    EXPECT_TRUE(logged("found xQuorvandellipastrenix on pdp1, assuming tethering asserted"));
    EXPECT_TRUE(logged("TetheringAssertion is asserted by explicit assertion"));
    EXPECT_TRUE(logged("Tethering is not asserted"));
}

// Activating authentication while traffic is active on another context tears traffic down and
// postpones authentication. The scripted tear-down reports at once, and draining the queue then
// runs the postponed activation.
TEST_F(TetheringTest, TheTrafficPdnGoesDownWhileAuthenticationComesUpAndAuthenticationFollowsIt) {
    makeBoth();
    bringTrafficUp();
    auth->activateConnection(kDataProtocolFamilyIPv4, "test", "me");
    EXPECT_TRUE(logged("Deactivating traffic pdp because auth pdp is being activated"));
    EXPECT_TRUE(logged("postponding Auth activation until Traffic is brought down"));
    // Traffic is already inactive before the drain; only the renewed authentication request waits
    // for the queue.
    EXPECT_FALSE(traffic->isActive());
    drain();
    // Traffic went down: authentication is asked for again, and traffic may come back.
    EXPECT_EQ(loggedCount("Activating for tethering authentication context"), 1u);
    EXPECT_FALSE(manager().deactivatedTrafficForAuthentication());
    EXPECT_TRUE(manager().isTrafficActivationAllowed());
    // The report on the next line goes to authContext, so it can reach this connection only if
    // authentication has chosen the settings on that context.
    ASSERT_EQ(auth->getCurrentSettings(), authSettings);
    authContext->reportActivated(kDataProtocolFamilyIPv4);
    drain();
    EXPECT_TRUE(auth->isActive());
}

// Keeps open the window between asking for the traffic tear-down and hearing that it is done, in
// which the manager's flag stays set.
TEST_F(TetheringTest, TrafficActivationsAreRefusedWhileAuthenticationWaitsForTrafficToGoDown) {
    makeBoth();
    bringTrafficUp();
    // A traffic PDN whose tear-down is not reported yet.
    TechDataContext::Transport held;
    held.bringUp = [](TechDataContext&, int32_t) {};
    // Leaving out reportDeactivated is what holds authentication back: the manager goes on waiting
    // for traffic to go down.
    held.tearDown = [](TechDataContext&) {};
    // Swapped in after traffic is up and before authentication is activated, since that activation
    // is what calls the tear-down.
    trafficContext->setTransport(std::move(held));
    auth->activateConnection(kDataProtocolFamilyIPv4, "test", "me");
    ASSERT_TRUE(manager().deactivatedTrafficForAuthentication());
    traffic->activateConnection(kDataProtocolFamilyIPv4, "test", "me");
    EXPECT_TRUE(logged("trying to activate wireless modem while modem auth is on going - not allowed"));
    EXPECT_TRUE(logged("Current state does not allow tethering context activation"));
    // Authentication itself has not gone ahead either; it is still postponed behind the unreported
    // tear-down.
    EXPECT_FALSE(logged("Activating for tethering authentication context"));
}

TEST_F(TetheringTest, NothingIsTornDownWhenTheCarrierSaysNoOrBothShareTheContext) {
    carrierBundle(Value::dictionary({{"TearDownTetheringDataContextDuringAuthentication", Value(false)}}));
    makeBoth();
    bringTrafficUp();
    auth->activateConnection(kDataProtocolFamilyIPv4, "test", "me");
    EXPECT_TRUE(traffic->isActive());
    EXPECT_EQ(auth->getCurrentSettings(), authSettings);
    // The second half must run without the carrier's refusal, or traffic staying up would prove
    // nothing about the shared context.
    CarrierSettings::getInstance()->unloadAll();
    auth.reset();
    traffic.reset();

    makeBoth(/*sameContext=*/true);
    bringTrafficUp();
    auth->activateConnection(kDataProtocolFamilyIPv4, "test", "me");
    EXPECT_TRUE(traffic->isActive());
    // The absence of both lines is checked at the end, so it covers the carrier's refusal as well
    // as the shared context.
    EXPECT_FALSE(logged("Deactivating traffic pdp"));
    EXPECT_FALSE(logged("postponding Auth activation"));
}

// Brings a tethering connection up on a baseband context, withdraws the assertion and records
// which value updateAssertionState passes to the context: true to tear down now, false when
// another connection is on the same settings.
TEST_F(TetheringTest, LosingTheAssertionKeepsAContextOtherConnectionsShare) {
    struct Case {
        const char* what;
        bool shared;
        DataConnectionType other;
        bool shares;
        const char* line;
    };
    const Case cases[] = {
        // A plain connection takes up settings that come up under it: the context is not torn
        // down now, the collocation's inactivity rules decide.
        {"shared with another connection", true, kDataConnectionPushEmail, true, "Tethering is not only connection in mask"},
        // One that follows only its own activations merely holds them: it does not keep the context.
        {"another connection holds the settings but is not on them", true, kDataConnectionMMS, false,
         "Tethering is only connection in mask"},
        {"tethering alone", false, kDataConnectionPushEmail, false, "Tethering is only connection in mask"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedContext context(1);
        std::vector<bool> tearDownNow;
        // Each update is appended, so the later comparison checks the number of calls as well as
        // the value.
        context.onAssertionUpdate([&tearDownNow](bool now) { tearDownNow.push_back(now); });
        auto bb = std::make_shared<BasebandSettings>(&context, kDataConnectionMaskAll);
        bb->refreshDataSettings(tetheringApn("bb"), &context);
        DataConnectionWirelessModemTraffic t(&owner, kDataConnectionWirelessModemTraffic);
        bool changed = false;
        t.setDataSettings(kDataContextBB, bb, changed);
        auto other = createDataConnection(&owner, c.other);
        if (c.shared) other->setDataSettings(kDataContextBB, bb, changed);
        manager().setTetheringAsserted(true);
        // Only the tethering connection is activated. The other one gets onto the context, if at
        // all, by following settings that come up under it.
        t.activateConnection(kDataProtocolFamilyIPv4, "test", "me");
        context.reportActivated(kDataProtocolFamilyIPv4);
        drain();
        ASSERT_TRUE(t.isActive());
        // A connection type is a bit number in this mask. The bit for the other connection is set
        // in the push e-mail case that shares the settings, and clear for MMS, which holds them
        // without being on them.
        EXPECT_EQ((t.getBBConnectionMask() & (1u << c.other)) != 0, c.shares);
        manager().setTetheringAsserted(false);
        // Drops whatever was recorded during activation, so that only the update caused by the
        // next call is compared.
        tearDownNow.clear();
        t.updateAssertionState(true);
        drain();
        // Exactly one update is expected: false when the context is shared, true in the two other
        // cases.
        EXPECT_EQ(tearDownNow, std::vector<bool>{!c.shares});
        EXPECT_TRUE(logged(c.line));
        EXPECT_FALSE(t.tetheringAssertedAtLastCheck());
        // Both connections are shut down while the context, the settings and the recording vector
        // of this pass still exist.
        t.shutdown();
        other->shutdown();
    }
}

}  // namespace
}  // namespace dctxtest
