#pragma once
// The primary's relay-calling provisioning with the carrier, driven on the manual clock: the
// environment and sources answer from the fixture, records and messages go to recording
// channels, and the carrier's answers arrive as entitlement events.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QRM/Modules/PhoneServices/DrumvelRecords.h"
#include "QRM/Modules/PhoneServices/PhoneServicesEnvironment.h"
#include "QRM/Modules/PhoneServices/PhoneServicesPrimary.h"
#include "QRM/Modules/PhoneServices/PhoneServicesStorage.h"
#include "QRM/Modules/PhoneServices/tests/DrumvelTestChannels.h"
#include "QRM/Modules/PhoneServices/tests/PhoneServicesTestSupport.h"
#include "Telvane/Source/Entitlements/EntitlementEvents.h"
#include "Telvane/Source/Entitlements/NimbrelCryptoService.h"
#include "kestros/testing/DeviceTest.h"

namespace phone_services_testing {

using kestros::plist::Bytes;
using kestros::plist::Value;
using Record = std::optional<Value>;

// Seals by wrapping, so that a test sees sealed and open forms apart; refuses without an account.
class WrappingCrypto : public NimbrelCryptoService, public PhoneServicesValueTransformer {
public:
    std::string active;
    int resyncs = 0;
    bool opens = true;  // false: as before the account's secret arrived
    void startKeyExchange(kestros::dispatch::QueuePtr, SecretsChanged) override {}
    void setActiveSecret(const std::string& account) override { active = account; }
    void importSecret(const std::string&, const std::vector<uint8_t>&) override {}
    void forceResyncSecret() override { ++resyncs; }
    Record encrypt(const std::string&, const Record& plist) override {
        if (!plist || active.empty()) return std::nullopt;
        return Value::dictionary({{"sealed", *plist}});
    }
    Record decrypt(const std::string&, const Record& value, const std::optional<std::string>&) override {
        if (!opens || !value || !value->isDictionary() || !value->get("sealed")) return std::nullopt;
        return *value->get("sealed");
    }
    std::optional<Value> encrypt(const std::string& key, const Value& value) override { return encrypt(key, Record(value)); }
    std::optional<Value> decrypt(const std::string& key, const Value& stored, const std::optional<std::string>& s) override {
        return decrypt(key, Record(stored), s);
    }
};

inline constexpr const char* kNumber = "+15551230000";
inline constexpr const char* kDevice = "primary-device";

entitlements::AuthenticationResponseData authAnswer(std::vector<std::string> tokens);
entitlements::DrumvelIMSCredential credential(int i);
std::shared_ptr<const entitlements::GetProvisioningResults> provisioning(int code, size_t sets, bool withEntry = true);
std::shared_ptr<const entitlements::SetProvisioningResults> setAnswer(int code);

class DrumvelPrimaryProvisioningTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override;
    void TearDown() override;
    template <class F>
    void onQueue(F f) {
        primary->getQueue()->async(f);
        drain();
    }
    DrumvelPrimaryControl& relay() { return *primary->drumvel(); }
    std::string account() { return relay().accountId(); }
    std::string configKey() { return std::string(drumvel::kPhoneServicesPrefix) + account(); }
    void entitle(entitlements::EntitlementStatus status);
    void goodAccount();
    void authenticate(std::vector<std::string> tokens);
    void answerGet(int code, size_t sets);
    void answerSet(int code);
    // Number, entitlement, account status and tokens: the set-up starts with the invalidation.
    void readyForSetUp(std::vector<std::string> tokens = {"tok-0", "tok-1", "tok-2"});
    // Through the invalidation and get-provisioning to a published configuration.
    void provisionAccount(size_t sets = 2, std::vector<std::string> tokens = {"tok-0", "tok-1", "tok-2"});
    void ask(const std::string& sender);
    size_t secretsSentTo(const std::string& device) const;

    std::shared_ptr<PhoneServicesLogCapture> psLog;
    std::shared_ptr<WrappingCrypto> crypto = std::make_shared<WrappingCrypto>();
    Sent records, messages;
    std::vector<uint32_t> getRequests;
    std::vector<IMSCredentialsInfo> setRequests;
    std::map<std::string, Value> carrier;
    std::string carrierBundle = "Carrier_1";
    int secretsMade = 0;
    std::vector<std::string> alerts;
    std::function<void()> answerAlert;
    std::shared_ptr<PhoneServicesPrimary> primary;
};

}  // namespace phone_services_testing
