// The phone services hear their neighbours through the daemon's event bus: the entitlement
// client's results and answers, the subscriber's IMS identities and the carrier-bundle set-ups.
#include <gtest/gtest.h>

#include "QRM/Modules/PhoneServices/tests/PhoneServicesEventWiringFixture.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleEvents.h"

// Inside the fixture's namespace: gtest wants one fixture type per suite across the files.
namespace phone_services_testing {
namespace {

// Takes one primary through three kinds of event, each starting from the state the last one left:
// a verdict sets Allowed, a set-entitlement answer replaces it with Provisioning, and an account
// answer fills the record.
TEST_F(EventWiringTest, EntitlementEventsReachThePrimaryOnItsQueue) {
    makePrimary();
    event::entitlements::entitlement_changed.fire({}, {}, {}, verdict(entitlements::Allowed));
    drain();
    EXPECT_EQ(primary->wifiCalling()->entitlement(), entitlements::Allowed);
    EXPECT_TRUE(psLog->contains("Evaluate Entitlement Update"));

    // The relay twin is not the primary's: it changes nothing.
    event::entitlements::entitlement_changed_dv.fire({}, {}, {}, verdict(entitlements::Forbidden));
    // Without this drain the check below could pass merely because a queued handler had not run
    // yet.
    drain();
    EXPECT_EQ(primary->wifiCalling()->entitlement(), entitlements::Allowed);

    auto set = std::make_shared<entitlements::SetEntitlementResults>();
    set->hasStatus = true;
    set->status = STATUS_SUCCESS;
    // Provisioning differs from the Allowed already held, so the change below can only come from
    // this answer.
    set->statuses[kEntitlementTypeVoWiFi] = entitlements::Provisioning;
    event::entitlements::set_entitlement_result.fire(entitlements::Complete, set);
    drain();
    EXPECT_EQ(primary->wifiCalling()->entitlement(), entitlements::Provisioning);

    event::entitlements::registered_location_status_update.fire(entitlements::Complete, goodStatus());
    drain();
    ASSERT_TRUE(primary->accountRecord());
    EXPECT_EQ(primary->accountRecord()->fAddressStatus, 1);
    EXPECT_EQ(primary->getAccountStatus(), kGood);

    // Gone controllers hear nothing and crash nothing.
    primary.reset();
    // Lets blocks that may still hold the primary finish, so the next event is fired after it has
    // gone.
    drain();
    event::entitlements::entitlement_changed.fire({}, {}, {}, verdict(entitlements::Forbidden));
    drain();
}

// An account request needs both an Allowed verdict and an IMPI. The verdict comes first here, so
// the request is skipped until the identities arrive, and then goes out without a second verdict.
TEST_F(EventWiringTest, ImsIdentitiesFeedTheAccountRequestAndAnImpiChangeDropsTheAccount) {
    makePrimary();
    event::entitlements::entitlement_changed.fire({}, {}, {}, verdict(entitlements::Allowed));
    drain();
    EXPECT_TRUE(psLog->contains("IMPI is not ready yet - skip"));
    EXPECT_TRUE(requestedImpis.empty());

    event::subscriber::ims_info_ready.fire(imsInfo("001010000000001@ims.example"));
    drain();
    ASSERT_EQ(requestedImpis, std::vector<std::string>{"001010000000001@ims.example"});
    // imsInfo() puts this number in the IMPU, and the loop searches each line captured so far,
    // whatever its wording.
    for (const auto& line : psLog->lines())
        EXPECT_EQ(line.find("+15551230000"), std::string::npos) << "identities stay out of the log: " << line;

    // Answers the first request, so that there is a record for the later IMPI change to drop.
    event::entitlements::registered_location_status_update.fire(entitlements::Complete, goodStatus());
    drain();
    ASSERT_TRUE(primary->accountRecord());

    // The same identities: a refresh, no reset.
    event::subscriber::ims_info_ready.fire(imsInfo("001010000000001@ims.example"));
    drain();
    EXPECT_TRUE(primary->accountRecord());
    // A new IMPI: the account status is dropped and asked for again.
    event::subscriber::ims_info_ready.fire(imsInfo("001010000000002@ims.example"));
    drain();
    EXPECT_TRUE(psLog->contains("IMPI changed"));
    // Two requests for three identity events: the repeated IMPI sent none, and each distinct IMPI
    // sent one.
    ASSERT_EQ(requestedImpis.size(), 2u);
    EXPECT_EQ(requestedImpis.back(), "001010000000002@ims.example");
    // The stored copy must go as well, or the old identity's status would outlive the change.
    EXPECT_FALSE(PhoneServicesStorage::instance()->copyValue(std::string(kOnFileStatusKey)));
}

// Fires both bundle events for each change type and counts the refresh lines in the log. The two
// events have separate messages, so a handler wired to the wrong event shows up as a wrong count.
TEST_F(EventWiringTest, OnlyUpdatesCarrierChangesAndInitialSetUpsRefreshTheConfiguration) {
    makePrimary();
    struct Case {
        BundleChangeType change;
        bool acts;
    };
    const Case cases[] = {
        {BundleChangeType::kBundleChangeTypeUnknown, false},      {BundleChangeType::kBundleChangeTypeNoChange, false},
        {BundleChangeType::kBundleChangeTypeUpdate, true},        {BundleChangeType::kBundleChangeTypeCarrierChange, true},
        {BundleChangeType::kBundleChangeTypeInitialSetUp, true},  {BundleChangeType::kBundleChangeTypeOverrideSwitch, false},
        {BundleChangeType::kBundleChangeTypeSetupError, false},
    };
    // Running totals, because the log capture is not emptied between cases: the expected counts go
    // 0, 0, 1, 2, 3, 3, 3 down the table.
    size_t carrier = 0, fallback = 0;
    for (const auto& c : cases) {
        event::carrier::carrier_bundle_setup.fire(c.change, WirelessTechnologyList(), BundleTechnologyType());
        event::carrier::default_bundle_setup.fire(c.change);
        drain();
        carrier += c.acts;
        fallback += c.acts;
        EXPECT_EQ(psLog->count("CB changed, refresh service configuration"), carrier) << int(c.change);
        EXPECT_EQ(psLog->count("Default bundle changed, refresh service configuration"), fallback) << int(c.change);
    }
}

// Fires the cellular answer first, while the record is still empty, so a secondary listening to
// the wrong event would be caught by the first check. The same payload on the relay event then
// fills the record.
TEST_F(EventWiringTest, SecondaryHearsTheRelayAccountAnswersOnly) {
    secondary = std::make_shared<PhoneServicesSecondary>("Watch5,1");
    secondary->getQueue()->async([s = secondary] { s->init_sync(); });
    drain();
    event::entitlements::registered_location_status_update.fire(entitlements::Complete, goodStatus());
    drain();
    EXPECT_FALSE(secondary->accountRecord()) << "the cellular client's answer is the primary's";
    event::entitlements::registered_location_status_update_dv.fire(entitlements::Complete, goodStatus());
    drain();
    ASSERT_TRUE(secondary->accountRecord());
    EXPECT_EQ(secondary->accountRecord()->fTcStatus, 1);
}

}  // namespace
}  // namespace phone_services_testing
