// Relay calling on the primary: device slots and their secrets, the secondaries' requests for a
// secret (every fifth unanswered) and the capability report.
#include <gtest/gtest.h>

#include "QRM/Modules/PhoneServices/tests/DrumvelPrimaryProvisioningFixture.h"

// Inside the fixture's namespace: gtest wants one fixture type per suite across the files.
namespace phone_services_testing {
namespace {

TEST_F(DrumvelPrimaryProvisioningTest, AddedDevicesGetASlotAndItsSecret) {
    provisionAccount();
    const auto secrets = relay().copySlotSecrets();
    onQueue([&] { relay().addDevice(std::nullopt, "dev-A"); });
    onQueue([&] { relay().addDevice(std::nullopt, "dev-B"); });
    ASSERT_EQ(messages.messages.size(), 2u);
    EXPECT_EQ(messages.messages[0].first, "dev-A");
    EXPECT_EQ(*messages.messages[0].second.get("cmd"), Value("individualSecret"));
    EXPECT_EQ(messages.messages[0].second.getData("value"), secrets[0]);
    EXPECT_EQ(messages.messages[1].second.getData("value"), secrets[1]);
    auto assignments = relay().copyAssignments();
    ASSERT_TRUE(assignments);
    EXPECT_EQ(*assignments->get("assignments"),
              Value::dictionary({{"0", Value("dev-A")}, {"1", Value("dev-B")}}));
    auto deviceRecord = PhoneServicesStorage::instance()->copyValue(std::string("device.dev-A"), true);
    ASSERT_TRUE(deviceRecord);
    EXPECT_EQ(*deviceRecord->get("account"), Value(account()));

    // Again: the same slot, its secret once more, no new assignment.
    onQueue([&] { relay().addDevice(std::nullopt, "dev-A"); });
    EXPECT_TRUE(psLog->contains("found existing configuration slot for dev:"));
    EXPECT_EQ(messages.messages.back().second.getData("value"), secrets[0]);
    // Two slots only: a third device finds none.
    onQueue([&] { relay().addDevice(std::nullopt, "dev-C"); });
    EXPECT_TRUE(psLog->contains("does not have empty slots"));
    EXPECT_EQ(secretsSentTo("dev-C"), 0u);
}

TEST_F(DrumvelPrimaryProvisioningTest, SlotLimitsOfAConfigurationWithoutSlots) {
    struct Case {
        std::optional<int64_t> maxDeviceNumber;
        size_t admitted;  // of 7 devices
    };
    const Case cases[] = {{std::nullopt, 5}, {0, 7}, {-1, 0}, {2, 2}};
    onQueue([&] { relay().handlePhoneNumberAvailable(std::string(kNumber)); });
    onQueue([&] { PhoneServicesStorage::instance()->setValue(drumvel::kLocalKeysPrefix + account(),
                                                             Value::array({Value::data(Bytes(32, 7))}), true); });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.maxDeviceNumber.value_or(99));
        kestros::plist::Dictionary cfg;
        cfg.set("phoneNumber", Value(kNumber));
        if (c.maxDeviceNumber) cfg.set("maxDeviceNumber", Value::integer(*c.maxDeviceNumber));
        onQueue([&] {
            relay().setValue(configKey(), cfg.freeze(), false);
            relay().setValue(std::string(drumvel::kAssignmentsPrefix) + account(), std::nullopt, false);
        });
        for (int i = 0; i < 7; ++i) onQueue([&] { relay().addDevice(std::nullopt, "dev-" + std::to_string(i)); });
        auto a = relay().copyAssignments();
        EXPECT_EQ(a ? a->get("assignments")->size() : 0u, c.admitted);
    }
}

TEST_F(DrumvelPrimaryProvisioningTest, EveryFifthRequestOfASlotIsNotAnswered) {
    provisionAccount();
    onQueue([&] { relay().addDevice(std::nullopt, "dev-A"); });
    messages.messages.clear();
    for (int i = 0; i < 10; ++i) ask("dev-A");
    EXPECT_EQ(secretsSentTo("dev-A"), 8u);
    EXPECT_EQ(psLog->count("Suppress reply on requestIndividualSecret to prevent loop"), 2u);

    // Unknown senders, commands and shapes are logged and answered with nothing.
    ask("dev-unknown");
    auto bad = [&](const Value& batch, const Value& keys) { onQueue([&] { relay().handleMessages(batch, keys); }); };
    bad(Value::dictionary({{"message.", Value("text")}}), Value::array({Value("message.")}));
    bad(Value::dictionary({{"message.", Value::dictionary({{"cmd", Value::integer(int64_t(3))}})}}),
        Value::array({Value("message.")}));
    bad(Value::dictionary({{"message.", Value::dictionary({{"cmd", Value("wipe")}})}}), Value::array({Value("message.")}));
    bad(Value::dictionary({{"other", Value(true)}}), Value::array({Value("other")}));
    EXPECT_EQ(messages.messages.size(), 8u);
    EXPECT_TRUE(psLog->contains("Ignore requestIndividualSecret command because of something"));
    EXPECT_TRUE(psLog->contains("Message is invalid or of wrong type"));
    EXPECT_TRUE(psLog->contains("Message cmd is invalid or of wrong type"));
    EXPECT_TRUE(psLog->contains("Message cmd is not recognized: wipe"));
    EXPECT_TRUE(psLog->contains("Unknown message received."));
}

TEST_F(DrumvelPrimaryProvisioningTest, RemovingADeviceReplacesItsSecretAndDisablesItsCredentials) {
    provisionAccount();
    onQueue([&] { relay().addDevice(std::nullopt, "dev-A"); });
    const auto before = relay().copySlotSecrets();
    // The secondary adds its identities to its device record.
    onQueue([&] {
        relay().storeValue("device.dev-A",
                           Value::dictionary({{"account", Value(account())},
                                              {"impi", Value("impi-A")},
                                              {"impu", Value("sip:impu-A")},
                                              {"imsi", Value("999")}}),
                           50, false);
    });
    setRequests.clear();
    onQueue([&] { relay().removeDevice(std::nullopt, "dev-A"); });
    ASSERT_EQ(setRequests.size(), 1u);
    EXPECT_EQ(setRequests[0].username, std::optional<std::string>("impi-A"));
    EXPECT_EQ(setRequests[0].impu, std::optional<std::string>("sip:impu-A"));
    EXPECT_EQ(setRequests[0].imsi, credential(0).imsi) << "the slot's own IMSI wins";
    const auto after = relay().copySlotSecrets();
    ASSERT_EQ(after.size(), before.size());
    EXPECT_NE(after[0], before[0]);
    EXPECT_EQ(after[1], before[1]);
    EXPECT_FALSE(PhoneServicesStorage::instance()->copyValue(std::string("device.dev-A")));
    EXPECT_EQ(relay().copyAssignments()->get("assignments")->size(), 0u);

    onQueue([&] { relay().removeDevice(std::nullopt, "dev-A"); });
    EXPECT_TRUE(psLog->contains("not found within account:"));
}

TEST_F(DrumvelPrimaryProvisioningTest, ASecondDisablingRequestIsNotSentWhileOneIsOut) {
    readyForSetUp();
    ASSERT_EQ(setRequests.size(), 1u);
    onQueue([&] { relay().serviceRefresh(false, true); });
    onQueue([&] { relay().handleRestoredFromBackup(); });
    EXPECT_EQ(setRequests.size(), 1u);
}

TEST_F(DrumvelPrimaryProvisioningTest, CapabilityReportFollowsEntitlementAndWebSheet) {
    onQueue([&] { relay().handlePhoneNumberAvailable(std::string(kNumber)); });
    entitle(entitlements::Forbidden);
    onQueue([&] { relay().requestProvisioningURL(); });
    event::entitlements::get_provisioning_update.fire(entitlements::Complete, provisioning(STATUS_SUCCESS, 0));
    drain();
    DrumvelPrimaryControl::CapabilityInfo info;
    onQueue([&] { info = relay().getCapabilityInfo(); });
    EXPECT_TRUE(info.supported);
    EXPECT_TRUE(info.capable);
    EXPECT_FALSE(info.allowed);
    ASSERT_TRUE(info.dictionary);
    EXPECT_EQ(*info.dictionary->get("accountProvisioningStatus"), Value("not-subscribed"));
    ASSERT_TRUE(info.dictionary->get("accountProvisioningURL"));
    EXPECT_EQ(*info.dictionary->get("accountProvisioningURL")->get("URL"), Value("https://sheet.example/"));

    entitle(entitlements::Incompatible);
    onQueue([&] { info = relay().getCapabilityInfo(); });
    EXPECT_FALSE(info.capable);
    EXPECT_EQ(*info.dictionary->get("accountProvisioningStatus"), Value("not-allowed"));
}

}  // namespace
}  // namespace phone_services_testing

namespace phone_services_testing {
namespace {

// The provisioning status that the capability report names, through the carrier's decisions and
// the requests in flight.
TEST_F(DrumvelPrimaryProvisioningTest, CapabilityStatusNamesRequestsInFlightAndTheAccount) {
    auto status = [this] {
        DrumvelPrimaryControl::CapabilityInfo info;
        onQueue([&] { info = relay().getCapabilityInfo(); });
        EXPECT_TRUE(info.supported);
        if (!info.dictionary || !info.dictionary->get("accountProvisioningStatus")) return std::string("<none>");
        return info.dictionary->get("accountProvisioningStatus")->stringValue();
    };
    readyForSetUp();
    ASSERT_EQ(setRequests.size(), 1u);
    EXPECT_EQ(status(), "in-process") << "allowed, switch on, the set-provisioning request is out";

    answerSet(STATUS_SUCCESS);
    ASSERT_EQ(getRequests.size(), 1u);
    EXPECT_EQ(status(), "in-process") << "allowed, the get-provisioning request is out";

    answerGet(STATUS_SUCCESS, 2);
    ASSERT_TRUE(relay().isActive());
    EXPECT_EQ(status(), "subscribed") << "active service and a good account";

    onQueue([&] { relay().setEnabled(false); });
    EXPECT_EQ(status(), "subscribed") << "nothing in flight: the account's level decides";
}

TEST_F(DrumvelPrimaryProvisioningTest, CapabilityStatusIsNotSubscribedWhenTheSwitchIsOff) {
    onQueue([&] { relay().handlePhoneNumberAvailable(std::string(kNumber)); });
    onQueue([&] { relay().setEnabled(false); });
    entitle(entitlements::Allowed);
    DrumvelPrimaryControl::CapabilityInfo info;
    onQueue([&] { info = relay().getCapabilityInfo(); });
    EXPECT_TRUE(info.capable);
    EXPECT_TRUE(info.allowed);
    ASSERT_TRUE(info.dictionary);
    EXPECT_EQ(*info.dictionary->get("accountProvisioningStatus"), Value("not-subscribed"))
        << "no request can be in progress while the switch is off, and the account is not good";
}

}  // namespace
}  // namespace phone_services_testing

namespace phone_services_testing {
namespace {

// Both carrier answers open with the same banner line, which log readers search for as it stands.
TEST_F(DrumvelPrimaryProvisioningTest, TheProvisioningSheetIsAskedForOnlyWithAnAccountAndAFreeThrottle) {
    bool asked = false;
    onQueue([&] { asked = relay().requestProvisioningURL(); });
    EXPECT_FALSE(asked);
    EXPECT_TRUE(psLog->contains("Account ID or Device ID still not available - bailout"));
    EXPECT_TRUE(getRequests.empty());

    onQueue([&] { relay().handlePhoneNumberAvailable(std::string(kNumber)); });
    ASSERT_TRUE(getRequests.empty());
    onQueue([&] { primary->throttle().reportPermanentFailure(); });
    onQueue([&] { asked = relay().requestProvisioningURL(); });
    EXPECT_TRUE(asked);
    EXPECT_TRUE(psLog->contains("Request throttled, scheduling service refresh"));
    EXPECT_TRUE(getRequests.empty());

    onQueue([&] { primary->throttle().reset(); });
    onQueue([&] { asked = relay().requestProvisioningURL(); });
    EXPECT_TRUE(asked);
    ASSERT_EQ(getRequests.size(), 1u);
    EXPECT_EQ(getRequests[0], 0x100u);
    EXPECT_TRUE(relay().awaitingGetProvisioning());
    onQueue([&] { asked = relay().requestProvisioningURL(); });
    EXPECT_TRUE(asked);
    EXPECT_TRUE(psLog->contains("getProvisioning call in progress"));
    EXPECT_EQ(getRequests.size(), 1u) << "one request out at a time";
}

TEST_F(DrumvelPrimaryProvisioningTest, NoSecretIsSentWithoutTheAccountOrTheSlotsSecret) {
    // The secondaries share the master token: no slot secrets to send.
    carrier["com.quillon.carrier/PrimaryDeviceGetsProvisioningInformation"] = Value(false);
    readyForSetUp();
    answerSet(STATUS_SUCCESS);
    answerGet(STATUS_SUCCESS, 0);
    ASSERT_TRUE(relay().copyMainConfig());
    ASSERT_TRUE(relay().copySlotSecrets().empty());
    onQueue([&] { relay().addDevice(std::nullopt, "dev-A"); });
    EXPECT_TRUE(psLog->contains("Failed to send individual secret for account '"));
    EXPECT_TRUE(messages.messages.empty());
    auto assignments = relay().copyAssignments();
    ASSERT_TRUE(assignments);
    EXPECT_EQ(*assignments->get("assignments"), Value::dictionary({{"0", Value("dev-A")}}));

    // Its removal disables its own credentials at the carrier; there is no slot secret to renew.
    auto storage = PhoneServicesStorage::instance();
    storage->setValue(std::string("device.dev-A"),
                      Value::dictionary({{"account", Value(account())}, {"impi", Value("impi-A")}, {"impu", Value("impu-A")}}),
                      true);
    const size_t sets = setRequests.size();
    onQueue([&] { relay().removeDevice(std::nullopt, "dev-A"); });
    EXPECT_TRUE(psLog->contains("Individual key not found"));
    ASSERT_EQ(setRequests.size(), sets + 1);
    EXPECT_EQ(setRequests.back().username, std::optional<std::string>("impi-A"));
    EXPECT_EQ(setRequests.back().impu, std::optional<std::string>("impu-A"));
    EXPECT_FALSE(storage->copyValue(std::string("device.dev-A"), true));
    messages.messages.clear();

    // An account this device has no configuration for: nothing assigned, nothing sent.
    onQueue([&] { relay().addDevice(std::string("another-account"), "dev-B"); });
    EXPECT_TRUE(psLog->contains("not found in the storage"));
    EXPECT_TRUE(messages.messages.empty());
    EXPECT_FALSE(PhoneServicesStorage::instance()->copyValue(std::string("device.dev-B"), true));
}

TEST_F(DrumvelPrimaryProvisioningTest, ProvisioningAnswersOpenWithTheirBannerLine) {
    provisionAccount();
    const std::string bar32(32, '='), bar30(30, '=');
    auto hasLine = [&](const std::string& line) {
        auto lines = psLog->lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    for (const char* which : {"Get", "Set"}) {
        SCOPED_TRACE(which);
        EXPECT_TRUE(hasLine(bar32 + " Evaluating " + which + " Provisiong Data Update ==(cause:Complete)" + bar30));
    }
}

}  // namespace
}  // namespace phone_services_testing

namespace phone_services_testing {
namespace {

// A new phone number on an active account drops the old account: its records and slot secrets
// go, and the carrier is asked to disable the secondaries' credentials only where it supports that.
TEST_F(DrumvelPrimaryProvisioningTest, ANewNumberDropsTheActiveAccount) {
    struct Case {
        const char* name;
        bool carrierDisables;
        size_t setRequestsAfter;
    };
    for (const Case& c : {Case{"carrier disables credentials", true, 2}, Case{"carrier cannot disable", false, 1}}) {
        SCOPED_TRACE(c.name);
        // Each case on a fresh device.
        TearDown();
        setRequests.clear();
        getRequests.clear();
        carrier.clear();
        SetUp();
        provisionAccount();
        ASSERT_TRUE(relay().isActive());
        const std::string old = account();
        auto storage = PhoneServicesStorage::instance();
        ASSERT_TRUE(storage->copyValue(std::string(drumvel::kPhoneServicesPrefix) + old));
        ASSERT_TRUE(storage->copyValue(std::string(drumvel::kLocalKeysPrefix) + old));
        carrier[std::string("com.quillon.carrier/") + drumvel::kCarrierEntitlementsKey] =
            Value::dictionary({{"DisableSecondaryCredentials", Value(c.carrierDisables)}});

        onQueue([&] { relay().handlePhoneNumberAvailable(std::string("+15559870000")); });
        EXPECT_NE(account(), old);
        EXPECT_TRUE(psLog->contains("DRUMVEL ACCOUNT IS GOING TO BE COMPLETELY RE-PROVISIONED"));
        EXPECT_FALSE(storage->copyValue(std::string(drumvel::kPhoneServicesPrefix) + old));
        EXPECT_FALSE(storage->copyValue(std::string(drumvel::kLocalKeysPrefix) + old));
        ASSERT_EQ(setRequests.size(), c.setRequestsAfter);
        if (c.carrierDisables) {
            EXPECT_FALSE(setRequests.back().username) << "all secondary credentials of the account";
            EXPECT_TRUE(relay().awaitingSetProvisioning());
        }
    }
}

}  // namespace
}  // namespace phone_services_testing
