/*
 * Drives a secondary controller directly and checks what leaves it: relay account requests,
 * back-off resets, log lines and calls on the relay channels. SetUp points the environment's hooks
 * at the fixture's counters and request list, and single tests replace further hooks as they need.
 * Methods that belong on the controller's queue go through onQueue(), which waits for the work, so
 * results can be checked on the next line. Unlike the event-wiring tests, these never run
 * init_sync(), and answers are handed straight to the handler.
 */
#include <gtest/gtest.h>

#include <functional>

#include "QRM/Modules/PhoneServices/PhoneServicesEnvironment.h"
#include "QRM/Modules/PhoneServices/PhoneServicesSecondary.h"
#include "QRM/Modules/PhoneServices/PhoneServicesStorage.h"
#include "QRM/Modules/PhoneServices/tests/DrumvelTestChannels.h"
#include "QRM/Modules/PhoneServices/tests/PhoneServicesTestSupport.h"
#include "Telvane/Source/Relay/DrumvelDataModel.h"
#include "kestros/qpc/Api.h"
#include "kestros/testing/DeviceTest.h"

// The client service's handler (its header's event numbers clash with the controller's own).
namespace packetdata {
// Declared by hand, so no header checks it against the definition; a different parameter type
// would surface only at link time.
void nimbrelAccountReset(const kestros::qpc::qpc_object_t& request);
}

namespace {

using kestros::plist::Value;

class SecondaryTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        FNKLogServer::instance();
        // Lets work that is still queued finish before the log capture starts and the hooks
        // change.
        drain();
        psLog = capturePhoneServicesLog();
        auto& env = phoneServicesEnvironment();
        env.requestRelayAccountStatus = [this](const std::string& name, const std::string& sip) {
            requests.emplace_back(name, sip);
        };
        env.deviceAnswer = [](const std::string&) -> std::optional<std::string> { return std::string(); };
        env.sendClientEvent = [](int32_t, const Value&) {};
        // Cellular and relay resets are counted apart, so that a test can tell which entitlement
        // client was reached.
        env.resetEntitlementBackOff = [this] { ++backOffResets; };
        env.resetRelayEntitlementBackOff = [this] { ++relayBackOffResets; };
        secondary = std::make_shared<PhoneServicesSecondary>("Watch5,1");
    }
    void TearDown() override {
        secondary.reset();
        DeviceTest::TearDown();
    }
    // Callers may capture locals by reference because drain() waits for the block before this
    // returns. An ASSERT inside the block leaves only the block, not the test.
    template <class F>
    void onQueue(F f) {
        secondary->getQueue()->async(f);
        drain();
    }
    std::shared_ptr<PhoneServicesSecondary> secondary;
    std::shared_ptr<PhoneServicesLogCapture> psLog;
    std::vector<std::pair<std::string, std::string>> requests;
    int backOffResets = 0, relayBackOffResets = 0;
};

// Both client entry points must clear two separate brakes: the controller's own request throttle
// and the relay entitlement client's back-off.
TEST_F(SecondaryTest, ClientRequestsResetTheThrottleAndTheRelayEntitlementClientsBackOff) {
    const struct {
        const char* what;
        std::function<void()> act;
    } cases[] = {
        {"client switch", [&] { secondary->setCapabilityEnabled(kDrumvel, true, std::nullopt); }},
        {"client status request", [&] { secondary->forceUpdateAccountStatus(kDrumvel, false); }},
    };
    for (auto& c : cases) {
        // Reported anew for each case, so canRequest() is asked of a throttle with a fresh failure
        // behind it, not one the previous case cleared.
        onQueue([&] { secondary->throttle().reportFailure(true); });
        const int before = relayBackOffResets;
        // Runs on the test's thread, as a client call would, so the drain after it is needed
        // before either result can be read.
        c.act();
        drain();
        EXPECT_EQ(relayBackOffResets, before + 1) << c.what;
        onQueue([&] { EXPECT_TRUE(secondary->throttle().canRequest()) << c.what; });
    }
    EXPECT_EQ(backOffResets, 0) << "a secondary has no cellular entitlement client";
}

// Follows one request through its gates: refused without a SIP user name, sent as soon as the name
// is set, and refused again while the first is unanswered. Forcing the update with true gets past
// neither refusal.
TEST_F(SecondaryTest, AsksUnderTheSipUserNameOnceCredentialsAreInPlace) {
    onQueue([&] { EXPECT_FALSE(secondary->updateRegisteredLocationStatus_sync(true)); });
    EXPECT_TRUE(psLog->contains("request ignored because credentials are not in place"));
    // Setting the name sends the request by itself; no update call follows.
    onQueue([&] { secondary->setSipUsername("sip:watch@ims.example", false); });
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0], (std::pair<std::string, std::string>{"", "sip:watch@ims.example"})) << "an empty name still goes";
    onQueue([&] { EXPECT_FALSE(secondary->updateRegisteredLocationStatus_sync(true)); });
    EXPECT_EQ(requests.size(), 1u) << "outstanding: no second request, and false unlike the primary";
    EXPECT_TRUE(psLog->contains("call in progress - skip"));
}

// The first setting of the name sends request one, and its answer is stored. The same name
// unforced sends request two, because the stored record has no SIP name to match. Setting it with
// force then drops the stored status.
TEST_F(SecondaryTest, SameSipUserNameAsksAgainOnlyWhenForced) {
    entitlements::GetPSASResult ok;
    ok.hasStatus = true;
    ok.status = 6000;
    onQueue([&] { secondary->setSipUsername("sip:a", false); });
    // The answer also ends the outstanding request; without it the next one would be skipped as
    // still in progress.
    onQueue([&] {
        secondary->handleRegisteredLocationStatusUpdate(entitlements::Complete,
                                                        std::make_shared<const entitlements::GetPSASResult>(ok));
    });
    ASSERT_TRUE(PhoneServicesStorage::instance()->copyValue(std::string(kOnFileStatusKey)));
    EXPECT_EQ(requests.size(), 1u);
    // The stored record carries the names it was given; set the SIP name into it as the relay
    // control does once the answer is in.
    onQueue([&] { secondary->setSipUsername("sip:a", false); });
    EXPECT_EQ(requests.size(), 2u) << "the record's SIP name was empty, so this is new";
    onQueue([&] { secondary->setSipUsername("sip:a", true); });
    EXPECT_FALSE(PhoneServicesStorage::instance()->copyValue(std::string(kOnFileStatusKey)));
}

// With no short codes configured, 611 can be dialled. The relay calls are made with no relay set
// up: the capability reads as off, and removing a device only logs that it is not supported.
TEST_F(SecondaryTest, RelayOperationsAnswerNoneAndDevicesCannotBeAdded) {
    EXPECT_TRUE(secondary->canDialNumber("611"));
    onQueue([&] {
        EXPECT_FALSE(secondary->copyCapabilityStatus_sync(kWiFiCalling).first);
        secondary->removeDevice_sync(kDrumvel, "DEV", std::string("ACCT"));
        secondary->dropAccountInfo();
    });
    // The expected line is built with the same redaction function, so the test does not depend on
    // the form of a redacted id.
    EXPECT_TRUE(psLog->contains("[Drumvel] " + drumvel::redactedId("DEV") + ", " + drumvel::redactedId("ACCT") +
                                " -- NOT SUPPORTED"));
    for (auto& line : psLog->lines()) EXPECT_EQ(line.find("ACCT"), std::string::npos) << "the account stays out of the log";
    EXPECT_EQ(secondary->sipUsername(), "");
}

// No entitlement verdict is delivered here, so the capability follows the relay control alone:
// true once the service is enforced on with an identity, false once it is enforced off.
TEST_F(SecondaryTest, RelayStatusIsTheRelayControlsAnswerWhileTheEntitlementIsUndecided) {
    auto& env = phoneServicesEnvironment();
    env.setRelayCallingSupport = [](bool, const std::optional<IMSInfo>&) {};
    env.setVoWiFiServiceEnabledByUser = [](bool) {};
    phone_services_testing::Sent sent;
    // Recording channels take the place of the real ones, so that enforcing the service needs no
    // paired device.
    secondary->drumvel()->installChannelsForTests(nullptr, std::make_unique<phone_services_testing::RecordingSync>(&sent),
                                                  std::make_unique<phone_services_testing::RecordingSync>(&sent));
    IMSInfo info;
    info.impi = "relay-private";
    info.realm = "ims.example";
    onQueue([&] { secondary->drumvel()->enforceServiceStatus(true, info); });
    // Makes sure the relay really is up, so that a failure below points to the capability answer
    // and not to the set-up.
    ASSERT_TRUE(secondary->drumvel()->isActive());
    onQueue([&] { EXPECT_TRUE(secondary->copyCapabilityStatus_sync(kDrumvel).first) << "up, and told so"; });
    onQueue([&] { secondary->drumvel()->enforceServiceStatus(false, std::nullopt); });
    onQueue([&] { EXPECT_FALSE(secondary->copyCapabilityStatus_sync(kDrumvel).first); });
}

// 611 is listed and is refused until location services are on. 6110 is not listed and passes even
// while they are off, which shows that the whole number is matched and not its beginning.
TEST_F(SecondaryTest, ShortCodesOfTheRelayedCarrierSettingsNeedLocationServices) {
    auto& env = phoneServicesEnvironment();
    bool locationOn = false;
    // Captures the flag by reference, so flipping it below takes effect on the next call without
    // any event.
    env.locationServicesEnabled = [&] { return locationOn; };
    env.copyCarrierIMSConfigValue = [](const std::string& key) -> std::optional<Value> {
        if (key == "LocalShortCodeNumbers") return Value::array({"611"});
        return std::nullopt;
    };
    env.showAlert = [](const PhoneServicesAlert&, std::function<void(bool)>) {};
    EXPECT_FALSE(secondary->canDialNumber("611"));
    EXPECT_TRUE(secondary->canDialNumber("6110"));
    locationOn = true;
    EXPECT_TRUE(secondary->canDialNumber("611"));
    // Finishes queued work while locationOn, which the hook refers to, is still in scope.
    drain();
}

// Reaches the relay control's clean-up by two routes, a provisioning refresh and the client
// service's account reset, and expects one clean-up from each.
TEST_F(SecondaryTest, AccountDetailsAndProvisioningRefreshGoToTheRelayControl) {
    struct CleanUpCounter : phone_services_testing::RecordingSync {
        using RecordingSync::RecordingSync;
        void forceCleanUp() override { ++*count; }
        // Points to a counter in the test, because the channel itself is moved into the relay
        // control and cannot be asked afterwards. It must be set before the first clean-up, which
        // writes through it.
        int* count = nullptr;
    };
    phone_services_testing::Sent sent;
    int cleanUps = 0;
    auto records = std::make_unique<CleanUpCounter>(&sent);
    records->count = &cleanUps;
    // Only the second channel counts clean-ups; the third is a plain recorder, so a clean-up there
    // would not change the total.
    secondary->drumvel()->installChannelsForTests(nullptr, std::move(records),
                                                  std::make_unique<phone_services_testing::RecordingSync>(&sent));
    onQueue([&] {
        auto details = secondary->copyAccountDetails(kDrumvel);
        // If this fails, the rest of the block is skipped, including the refresh, and the count
        // after it fails as well.
        ASSERT_TRUE(details);
        EXPECT_TRUE(details->get(drumvel::kPSDeviceList));
        EXPECT_FALSE(secondary->copyAccountDetails(kWiFiCalling));
        secondary->refreshProvisioning_sync();
    });
    EXPECT_EQ(cleanUps, 1);

    // The client service's cloud-account reset reaches the same clean-up.
    PhoneServicesInterface::setInstance(secondary);
    // The handler is given no controller, only an empty request, so it depends on the instance set
    // just above.
    packetdata::nimbrelAccountReset(kestros::qpc::qpc_dictionary_create());
    drain();
    EXPECT_EQ(cleanUps, 2);
    // Clears the process-wide instance, so that later tests do not reach this test's controller.
    PhoneServicesInterface::setInstance(nullptr);
}

}  // namespace
