// What the controllers keep: the keychain cache across a restart, SIM swaps, tokens kept
// sealed, no driver without a server address, and the relay variant's own keychain items.
#include <array>

#include "QRM/Modules/PhoneServices/PhoneServicesEnvironment.h"
#include "QRM/Source/Common/QRMGlobalEvents.h"
#include "Telvane/Source/Capabilities/ProductCapabilities.h"
#include "Telvane/Source/Events/TelvaneEvents.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleEvents.h"
#include "Telvane/Source/Entitlements/tests/CarrierEntitlementsControllerTestFixture.h"
#include <filesystem>

#include "kestros/root/Root.h"
#include "Telvane/Source/Preferences/KeychainCache.h"
#include "Telvane/Source/TVNQpcServer/FNKEvent.h"
#include "kestros/keychain/Keychain.h"

namespace entitlements::controller_tests {
namespace {

using namespace std::chrono_literals;

// The first controller gets real answers and stores them; the second finds the server unreachable,
// so what it reports must come from the keychain.
TEST_F(ControllerTest, RestartWithServerDownAnswersCachedResults) {
    start();
    transport_->answerEntitlements({{"VoLTE", 6101}, {"VoWiFi", 6100}});
    drain();
    // Released and drained before the next start, so that the two controllers don't overlap.
    controller_.reset();
    drain();
    transport_->unreachable = true;
    start();
    advance(1s);
    auto view = controller_->getEntitlements();
    drain();
    // The first view is not judged. Draining lets the work queued by that call finish before the
    // view that counts is taken.
    view = controller_->getEntitlements();
    ASSERT_TRUE(view);
    EXPECT_EQ(view->getString("kFNKCarrierEntitlementKeyVoWiFi"), "kFNKCarrierEntitlementResultAllowed");
    EXPECT_EQ(view->getString("kFNKCarrierEntitlementKeyLTE"), "kFNKCarrierEntitlementResultForbidden");
}

TEST_F(ControllerTest, OnlyAChangedActiveSubscriptionClearsTheCache) {
    start();
    transport_->answerEntitlements({{"VoLTE", 6100}, {"VoWiFi", 6100}});
    drain();
    // Reads the keychain item directly, so the test sees what is stored and not what the
    // controller holds in memory.
    auto cached = [] {
        std::optional<Value> g, d;
        return readKeychainCache("kEntitlementCacheKey", &g, &d) == kKeychainCacheFound;
    };
    // Without an item here, the check for its absence at the end would pass for no reason.
    ASSERT_TRUE(cached());
    controller_->activeSubscriptionDelivered(0);  // at bind, before anyone published
    controller_->activeSubscriptionDelivered(1);  // the first value
    controller_->activeSubscriptionDelivered(1);  // a repeat
    drain();
    EXPECT_TRUE(cached());
    // The step from 1 to 2 is the first change between two real subscriptions; 0 to 1 was merely
    // the first value arriving.
    controller_->activeSubscriptionDelivered(2);
    drain();
    EXPECT_FALSE(cached());
    EXPECT_TRUE(writer_->contains("Invalidating Entitlements State with reason CheckEntitlementsReason::kSIMCardSwapped"));
}

TEST_F(ControllerTest, TokensAreKeptSealedAndDroppedWithoutSubscriber) {
    start();
    const std::string secret = "USER-AUTH-TOKEN-7d1e9";
    const std::vector<uint8_t> user(secret.begin(), secret.end());
    const std::vector<uint8_t> token = {'A', 'U', 'T', 'H', '-', 'S', 'E', 'C', 'R', 'E', 'T', '-', '9', '9'};
    // Methods ending in _sync are run on the controller's queue. The closure holds its own
    // reference to the controller until it has run.
    controller_->queue()->async([c = controller_, token, user] { c->handleAuthenticationResponse_sync(token, user, std::nullopt); });
    drain();
    EXPECT_FALSE(controller_->getUserAuthToken());  // no SIM identity: dropped
    EXPECT_TRUE(writer_->contains("but IMSI/ICCID are missing. Dropping token."));
    // With both IMSI and ICCID known, the same answer that was dropped before is now kept.
    controller_->setSubscriberIdentitySourceForTests([] { return std::make_pair(std::string("310260000000001"), std::string("8901260000000000001")); });
    controller_->queue()->async([c = controller_, token, user] { c->handleAuthenticationResponse_sync(token, user, std::nullopt); });
    drain();
    EXPECT_EQ(controller_->getUserAuthToken(), user);
    // One event for each of the two answers, the dropped one included.
    EXPECT_EQ(events(kFNKEventCarrierEntitlementsAuthTokenAvailable).size(), 2u);
    kestros::keychain::closeForTests();
    const std::string file = keychainFile();
    // An empty file would let the searches below succeed without proving anything.
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(file.find(secret), std::string::npos);
    // A piece of the other token, given above as single bytes. Finding neither text in the raw
    // file shows that the tokens are not stored in the clear.
    EXPECT_EQ(file.find("AUTH-SECRET"), std::string::npos);
    // The log is held to the same rule, and must not show the subscriber's identifiers either.
    const std::string all = writer_->all();
    EXPECT_EQ(all.find(secret), std::string::npos);
    EXPECT_EQ(all.find("310260000000001"), std::string::npos);
    EXPECT_EQ(all.find("8901260000000000001"), std::string::npos);
}

TEST_F(ControllerTest, NoServerAddressMeansNoDriverAndNoQuery) {
    const auto path = kestros::root::path("/var/mobile/Library/Preferences/com.quillon.carrier.plist");
    // Removed before start(), so that the controller finds no address when it would create its
    // driver.
    std::filesystem::remove(path);
    start();
    EXPECT_TRUE(transport_->sent.empty());
    EXPECT_FALSE(controller_->primaryDriverForTests());
    EXPECT_TRUE(writer_->contains("Entitlement server address missing. Driver is not created"));
}

TEST_F(ControllerTest, RelayVariantUsesItsOwnKeychainItemsAndNeverQueries) {
    controller_ = CarrierEntitlementsControllerDrumvel::createForTests();
    drain();
    EXPECT_TRUE(transport_->sent.empty());
    controller_->queue()->async([c = controller_] {
        // Stored directly through the controller, as no query goes out that could bring a
        // signature.
        PhoneNumberResult r{"+15550100", "sig", "2", ""};
        c->storePhoneNumberSignature_sync(r);
    });
    drain();
    std::optional<Value> g, d;
    EXPECT_EQ(readKeychainCache("dv-kSignatureCacheKey", &g, &d), kKeychainCacheFound);
    // The item without the prefix must stay absent, or the relay and the cellular controller would
    // overwrite each other's signature.
    EXPECT_NE(readKeychainCache("kSignatureCacheKey", &g, &d), kKeychainCacheFound);
}

TEST_F(ControllerTest, TheRelayControllerStartsOverOnceTheSecondarySetUpItsBundle) {
    // The shared instance is used here, not one made for the test. Its start-up is drained and the
    // log cleared, so that the lines checked below come from the provisioning.
    auto relay = CarrierEntitlementsControllerDrumvel::instance();
    drain();
    writer_->clear();
    defaultPhoneServicesEnvironment().provisionRelayEntitlements("relay-subscriber", "relay-token");
    drain();
    EXPECT_TRUE(writer_->contains("Clearing PNR signature in keychain due to carrier bundle change")) << writer_->all();
    EXPECT_TRUE(writer_->contains("Reset called upon with update: true and reason CheckEntitlementsReason::kBundleChangeTriggered"));
}

TEST_F(ControllerTest, TheRelayControllerPublishesEmptyMasksAndActsOnlyOnACarrierChange) {
    std::vector<std::array<EntitlementMask, 3>> published;
    // Connected before the controller is created, because the first publication happens during its
    // start-up.
    auto watch = event::entitlements::entitlement_changed_dv.connect(
        [&](EntitlementMask q, EntitlementMask c, EntitlementMask n, EntitlementResults) { published.push_back({q, c, n}); });
    controller_ = CarrierEntitlementsControllerDrumvel::createForTests();
    drain();
    ASSERT_FALSE(published.empty());
    // The queried, changed and new masks of the first publication are all empty: the relay
    // controller announces itself without having asked anything.
    for (const auto& m : published[0]) EXPECT_TRUE(m.none());
    EXPECT_EQ(changedCount_, 0) << "the cellular event stays quiet";
    struct Case {
        BundleChangeType change;
        bool acts;
    };
    // Each round also fires the cellular event with a carrier change. A relay controller listening
    // to the wrong event would therefore clear its signature in the first two rounds, where
    // nothing may happen.
    const Case cases[] = {{BundleChangeType::kBundleChangeTypeUpdate, false},
                          {BundleChangeType::kBundleChangeTypeInitialSetUp, false},
                          {BundleChangeType::kBundleChangeTypeCarrierChange, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.change));
        writer_->clear();
        event::carrier::drumvel_carrier_bundle_setup.fire(c.change, WirelessTechnologyList{}, BundleTechnologyType{});
        // The cellular controller's bundle event is not the relay controller's.
        event::carrier::carrier_bundle_setup.fire(BundleChangeType::kBundleChangeTypeCarrierChange, WirelessTechnologyList{},
                                                  BundleTechnologyType{});
        drain();
        EXPECT_EQ(writer_->contains("Clearing PNR signature in keychain due to carrier bundle change"), c.acts)
            << writer_->all();
    }
    // The handler refers to a local vector, so it must be disconnected before the test returns.
    watch.disconnect();
    EXPECT_TRUE(transport_->sent.empty());
}

TEST_F(ControllerTest, TheRelayControllerIsChosenOnlyOnASecondaryDeviceWhenNotAskedForCellular) {
    auto& caps = getProductCapabilities();
    // The capabilities are shared by the whole process, so the flag is put back after the loop for
    // the tests that follow.
    const bool saved = caps.fPhoneServicesSecondary;
    struct Case {
        bool secondary;
        bool askCellular;
        bool cellular;
    };
    // The relay controller appears in a single combination, a secondary device with no request for
    // the cellular one. A device that isn't secondary gets the cellular controller whatever was
    // asked.
    const Case cases[] = {{false, false, true}, {false, true, true}, {true, true, true}, {true, false, false}};
    for (const auto& c : cases) {
        caps.fPhoneServicesSecondary = c.secondary;
        EXPECT_EQ(getController(c.askCellular)->isCellularController(), c.cellular) << c.secondary << c.askCellular;
    }
    caps.fPhoneServicesSecondary = saved;
    drain();
}

TEST_F(ControllerTest, TheDumpOfAControllerWithoutDriverShowsNothingSupported) {
    std::filesystem::remove(kestros::root::path("/var/mobile/Library/Preferences/com.quillon.carrier.plist"));
    start();
    // Drops the lines of the start, so that those checked below were written by the dump.
    writer_->clear();
    event::global::dumpState.fire();
    drain();
    EXPECT_TRUE(writer_->contains("Has driver: false; has update timer: false")) << writer_->all();
    EXPECT_TRUE(writer_->contains("Supported Entitlements: 00000000000000"));
}

TEST_F(ControllerTest, AuthenticationDataIsAnnouncedOnlyWhenItChanges) {
    start();
    std::vector<bool> announced;  // present or not
    auto watch = event::entitlements::authentication_response_data.connect(
        [&](std::optional<AuthenticationResponseData> d) { announced.push_back(d.has_value()); });
    AuthenticationResponseData data;
    data.gatewayAddress = "gw.example";
    // From absent, the first data is announced as present and its repeat is silent; the change to
    // none is announced as absent and its repeat is silent too. Four answers thus make two
    // announcements.
    const std::optional<AuthenticationResponseData> steps[] = {data, data, std::nullopt, std::nullopt};
    for (const auto& d : steps)
        controller_->queue()->async([c = controller_, d] { c->handleAuthenticationResponse_sync(std::nullopt, std::nullopt, d); });
    drain();
    watch.disconnect();
    EXPECT_EQ(announced, (std::vector<bool>{true, false}));
    EXPECT_TRUE(writer_->contains("Auth response data is changing from < Not Present > to ")) << writer_->all();
    // Every answer, changed or not, tells clients a token may be there.
    EXPECT_EQ(events(kFNKEventCarrierEntitlementsAuthTokenAvailable).size(), 4u);
}

}  // namespace
}  // namespace entitlements::controller_tests
