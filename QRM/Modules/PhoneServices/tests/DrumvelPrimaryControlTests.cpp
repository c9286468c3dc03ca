// Relay calling on the primary, inside the primary phone services: the account from the phone
// number, the switch kept per account, the entitlement's say over the service, and the account's
// records kept through an undecided entitlement.
#include <gtest/gtest.h>

#include "QRM/Modules/IMS/SystemDeterminationManager.h"
#include "QRM/Modules/PhoneServices/PhoneServicesEnvironment.h"
#include "QRM/Modules/PhoneServices/PhoneServicesPrimary.h"
#include "QRM/Modules/PhoneServices/PhoneServicesStorage.h"
#include "QRM/Modules/PhoneServices/tests/DrumvelTestChannels.h"
#include "QRM/Modules/PhoneServices/tests/PhoneServicesTestSupport.h"
#include "Telvane/Source/Entitlements/NimbrelCryptoService.h"
#include "kestros/testing/DeviceTest.h"

namespace {

using kestros::plist::Value;
using Record = std::optional<Value>;

// Seals by wrapping, so that a test sees sealed and open forms apart; refuses without an account.
class WrappingCrypto : public NimbrelCryptoService, public PhoneServicesValueTransformer {
public:
    // The account set last; while it is empty nothing can be sealed.
    std::string active;
    void startKeyExchange(kestros::dispatch::QueuePtr, SecretsChanged) override {}
    void setActiveSecret(const std::string& account) override { active = account; }
    void importSecret(const std::string&, const std::vector<uint8_t>&) override {}
    void forceResyncSecret() override {}
    // A record {phoneNumber: n} becomes {sealed: {phoneNumber: n}, account: active}. The key plays
    // no part.
    Record encrypt(const std::string&, const Record& plist) override {
        if (!plist || active.empty()) return std::nullopt;
        return Value::dictionary({{"sealed", *plist}, {"account", Value(active)}});
    }
    // Takes out what encrypt put under "sealed" and ignores the account and the secret. A value
    // without that entry is refused rather than passed through, so a record stored in open form
    // shows up as unreadable.
    Record decrypt(const std::string&, const Record& value, const std::optional<std::string>&) override {
        if (!value || !value->isDictionary() || !value->get("sealed")) return std::nullopt;
        return *value->get("sealed");
    }
    // The storage's form of the same operation. The explicit Record picks the overload above;
    // passing the plain value would call this function again without end.
    std::optional<Value> encrypt(const std::string& key, const Value& value) override { return encrypt(key, Record(value)); }
    std::optional<Value> decrypt(const std::string& key, const Value& stored, const std::optional<std::string>& s) override {
        return decrypt(key, Record(stored), s);
    }
};

using phone_services_testing::RecordingSync;
using phone_services_testing::Sent;

constexpr const char* kNumber = "+15551230000";
constexpr const char* kOtherNumber = "+15559870000";

// Runs the real primary phone services with recording channels and the wrapping crypto. Tests feed
// it numbers, entitlements and account results and look at storage, sent updates and log lines.
class DrumvelPrimaryTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        FNKLogServer::instance();
        drain();
        psLog = capturePhoneServicesLog();
        // The VoWiFi name is already a mask, while the Drumvel one is a bit position and has to be
        // shifted: position n becomes 1 << n.
        answerAsPhone(kEntitlementMaskVoWiFi | (1u << kEntitlementTypeDrumvel));
        // The transformer and the channel installer are both in place before the primary is made
        // and started, so the control finds them from its first use.
        PhoneServicesStorage::instance()->setTransformer(crypto);
        DrumvelPrimaryControl::setChannelInstallerForTests([this](DrumvelPrimaryControl& c) {
            c.installChannelsForTests(crypto, std::make_unique<RecordingSync>(&sent), std::make_unique<RecordingSync>(&messages));
        });
        primary = std::make_shared<PhoneServicesPrimary>("Phone14,2");
        // Has to run on the primary's own queue, and onQueue needs the primary to exist already.
        onQueue([&] { primary->init_sync(); });
    }
    void TearDown() override {
        // The primary goes first and the drain follows, so that work still queued runs while the
        // crypto and the recorders it may use are alive.
        primary.reset();
        drain();
        DeviceTest::TearDown();
    }
    // Posts the work to the primary's queue and drains, so it is finished on return. That is why
    // callers can capture locals by reference.
    template <class F>
    void onQueue(F f) {
        primary->getQueue()->async(f);
        drain();
    }
    DrumvelPrimaryControl& relay() { return *primary->drumvel(); }
    // Reports a status for the Drumvel entitlement alone, and drains so that its effects can be
    // checked at once.
    void entitle(entitlements::EntitlementStatus status) {
        entitlements::EntitlementResults r;
        r.setStatus(kEntitlementTypeDrumvel, status);
        event::entitlements::entitlement_changed.fire({}, {}, {}, r);
        drain();
    }
    void number(const std::optional<std::string>& n) {
        onQueue([&] { relay().handlePhoneNumberAvailable(n); });
    }
    // Delivers a successful registered-location result with all three sub-statuses at 1, which is
    // what the service needs to count the account as good.
    void goodAccount() {
        auto r = std::make_shared<entitlements::GetPSASResult>();
        r->hasStatus = true;
        r->status = STATUS_SUCCESS;
        r->addressStatus = r->tcStatus = r->provisioningStatus = 1;
        event::entitlements::registered_location_status_update.fire(entitlements::Complete, r);
        drain();
    }
    // Follows the account of the moment. Once the account is dropped it gives the bare prefix, so
    // a test that looks for the old record then has to build its key from the number.
    std::string configKey() const { return std::string(drumvel::kPhoneServicesPrefix) + primary->drumvel()->accountId(); }
    void storeConfig() {
        onQueue([&] {
            relay().setValue(configKey(), Value::dictionary({{"phoneNumber", Value(std::string(kNumber))}}), true);
        });
        // Forgets the updates that storing has sent, so a removal found later was caused by the
        // step under test.
        sent.updates.clear();
    }
    // A removal travels as an update that has the key but no value.
    bool removalSent(const std::string& key) const {
        for (const auto& [k, v] : sent.updates)
            if (k == key && !v) return true;
        return false;
    }

    std::shared_ptr<PhoneServicesLogCapture> psLog;
    std::shared_ptr<WrappingCrypto> crypto = std::make_shared<WrappingCrypto>();
    // The control's two channels record separately: configuration updates go to sent, messages to
    // messages.
    Sent sent, messages;
    std::shared_ptr<PhoneServicesPrimary> primary;
};

TEST_F(DrumvelPrimaryTest, TheAccountIsTheNumbersDigestAndNoNumberIsNoAccount) {
    // The id is the SHA-1 of the number in hex, 20 bytes and so 40 characters, and an empty number
    // gives an empty id rather than the digest of an empty string.
    const std::string id = DrumvelPrimaryControl::accountIdForNumber(kNumber);
    EXPECT_EQ(id, sha1Hex(kNumber));
    EXPECT_EQ(id.size(), 40u);
    EXPECT_EQ(DrumvelPrimaryControl::accountIdForNumber(""), "");

    number(std::string());
    number(std::nullopt);
    EXPECT_TRUE(relay().accountId().empty()) << "no made-up number, no shared account";
    // The empty number and the missing one are each logged and treated alike, hence two lines.
    EXPECT_EQ(psLog->count("phone number is NOT PROVIDED!"), 2u);

    number(std::string(kNumber));
    EXPECT_EQ(relay().accountId(), id);
    EXPECT_EQ(crypto->active, id);
    // Counts evaluations by their log line, so that repeating the number can be shown to add none.
    const size_t evaluations = psLog->count("userAction = ");
    number(std::string(kNumber));
    EXPECT_EQ(psLog->count("userAction = "), evaluations) << "the same number runs no evaluation";
    EXPECT_EQ(PhoneServicesStorage::instance()->copyValue(std::string(kLastAccountKey)), Value(id));
}

TEST_F(DrumvelPrimaryTest, TheSwitchIsKeptPerAccountAndRefusedWhileNotEntitled) {
    number(std::string(kNumber));
    entitle(entitlements::Incompatible);
    onQueue([&] { relay().setEnabled(true); });
    // 0 is off: the refused switch leaves no trace in the status.
    EXPECT_EQ(relay().deviceStatus(), 0);
    EXPECT_TRUE(psLog->contains("Drumvel cannot be turned ON since feature is not allowed"));

    entitle(entitlements::Allowed);
    onQueue([&] { relay().setEnabled(true); });
    EXPECT_EQ(relay().deviceStatus(), 2);
    // The key ends in the account's digest, so two numbers never share a switch; the stored value
    // 2 means on.
    const std::string key = kDrumvelSwitchStatusPrefix + DrumvelPrimaryControl::accountIdForNumber(kNumber);
    EXPECT_EQ(PhoneServicesStorage::instance()->copyValue(key), Value(int64_t(2)));

    number(std::string(kOtherNumber));
    EXPECT_EQ(relay().deviceStatus(), 0) << "the other account has its own switch";
    number(std::string(kNumber));
    // Coming back to the first number finds its switch still on, although the other account read
    // as off in between.
    EXPECT_EQ(relay().deviceStatus(), 2);
}

TEST_F(DrumvelPrimaryTest, AnUndecidedEntitlementKeepsTheAccountAndARefusalDropsIt) {
    number(std::string(kNumber));
    entitle(entitlements::Allowed);
    onQueue([&] { relay().setEnabled(true); });
    // Stored before the account status is good, so that no provisioning starts on the way.
    storeConfig();
    goodAccount();
    onQueue([&] { relay().serviceRefresh(false, false); });
    // Needs all four at once: entitlement, switch, account status and a stored configuration.
    ASSERT_TRUE(relay().isActive()) << "allowed, on, good and configured";
    EXPECT_TRUE(primary->getCapabilityStatus(kDrumvel).value);

    // A boot or a re-check that finds the carrier undecided drops nothing.
    entitle(entitlements::Unknown);
    EXPECT_TRUE(relay().isActive());
    EXPECT_TRUE(PhoneServicesStorage::instance()->copyValue(configKey()));
    // The updates were emptied by storeConfig, so this shows that the undecided status sent no
    // removal to the secondaries.
    EXPECT_FALSE(removalSent(configKey()));
    EXPECT_TRUE(psLog->contains("entitlement not decided - service left as it is"));

    // Unlike Unknown, Forbidden is a decision: the local record goes, and its removal is sent out
    // as well.
    entitle(entitlements::Forbidden);
    EXPECT_FALSE(relay().isActive());
    EXPECT_FALSE(PhoneServicesStorage::instance()->copyValue(configKey()));
    EXPECT_TRUE(removalSent(configKey())) << "the secondaries are told";
}

TEST_F(DrumvelPrimaryTest, ANewSubscriberLeavesNoAccountBehind) {
    number(std::string(kNumber));
    entitle(entitlements::Allowed);
    storeConfig();
    // Changing the subscriber removes the account before any new number is known, so the service
    // is left without one.
    onQueue([&] { primary->handleSubscriberChange("310150123456789"); });
    EXPECT_TRUE(relay().accountId().empty());
    EXPECT_FALSE(relay().isActive());
    // The key is made from the number here, because configKey() no longer knows the account.
    EXPECT_TRUE(removalSent(std::string(drumvel::kPhoneServicesPrefix) + DrumvelPrimaryControl::accountIdForNumber(kNumber)));
    onQueue([&] { primary->handleSubscriberChange(""); });
    EXPECT_TRUE(psLog->contains("Reference to account removed"));
}

TEST_F(DrumvelPrimaryTest, TheRelayServiceSwitchesTheSystemDeterminationsFeature) {
    auto sd = SystemDeterminationManager::sharedInstance();
    // Reads the feature through the manager's own execute_async, as the _sync getter expects, and
    // drains so that the answer has arrived before it is returned.
    auto relayFeature = [&] {
        bool on = false;
        sd->execute_async([&] { on = sd->isRelayFeatureOn_sync(); });
        drain();
        return on;
    };
    number(std::string(kNumber));
    entitle(entitlements::Allowed);
    onQueue([&] { relay().setEnabled(true); });
    // Stored before the account status is good, so that no provisioning starts on the way.
    storeConfig();
    goodAccount();
    onQueue([&] { relay().serviceRefresh(false, false); });
    ASSERT_TRUE(relay().isActive());
    EXPECT_TRUE(relayFeature());
    entitle(entitlements::Forbidden);
    // The refusal that stops the relay service has to reach the system determination too, without
    // any further call.
    EXPECT_FALSE(relayFeature());
    // The test's own reference goes before the shared instance is reset, so it does not keep the
    // old manager and its feature state alive.
    sd.reset();
    SystemDeterminationManager::resetInstanceForTests();
    drain();
}

}  // namespace
