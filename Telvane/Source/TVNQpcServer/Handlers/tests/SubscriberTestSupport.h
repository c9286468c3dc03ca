#pragma once
// Recording stand-ins of the radio-stack models and a fixture over the real client service, for
// the subscriber, settings, battery, SMS, phone-book and radio handler tests.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "QRM/Modules/Common/BatteryMeasurementModel.h"
#include "QRM/Modules/Common/PhoneBookModel.h"
#include "QRM/Modules/Common/SettingsModel.h"
#include "QRM/Modules/Nimbrel/NimbrelVVMCfg.h"
#include "QRM/Modules/SMS/SMSModel.h"
#include "QRM/Modules/SMS/VisualVoicemailModel.h"
#include "QRM/Modules/Subscriber/SimModel.h"
#include "QRM/Modules/Subscriber/SubscriberUtility.h"
#include "Telvane/Source/Daemon/PowerObserver.h"
#include "Telvane/Source/TVNQpcServer/Handlers/RadioModuleAccess.h"
#include "Telvane/Source/TVNQpcServer/tests/QpcServerTestSupport.h"
#include "kestros/device/DeviceInfo.h"

namespace subscriber_test {

using kestros::qpc::qpc_object_t;
namespace qpc = kestros::qpc;

inline std::vector<uint8_t> bytes(std::initializer_list<int> list) {
    std::vector<uint8_t> v;
    for (int b : list) v.push_back(static_cast<uint8_t>(b));
    return v;
}

inline std::vector<uint8_t> dataOf(const qpc_object_t& dict, const char* key) {
    size_t length = 0;
    const void* p = qpc::qpc_dictionary_get_data(dict, key, &length);
    if (!p) return {};
    const auto* b = static_cast<const uint8_t*>(p);
    return std::vector<uint8_t>(b, b + length);
}

class FakeSimModel : public SimModel {
public:
    subscriber::SimState state = subscriber::kSimStateReady;
    uint32_t tray = 0;
    std::map<int32_t, std::string> identities;
    std::map<int32_t, std::vector<uint8_t>> fields;
    uint64_t retryCounts = 0;
    std::optional<SimAuthInfo> authInfo;
    std::vector<std::string> calls;  // "verifyPin(1234)" and the like: the test's own record
    SimAuthCompletion pendingCompletion;
    SimAuthParameters lastParameters;
    SimAuthType lastType = kEAP_SIM;
    std::vector<uint8_t> lastRand;
    SimAuthRequest lastRequest;

    subscriber::SimState getSimState(subscriber::SimCard) override { return state; }
    uint32_t getSimTrayStatus() override { return tray; }
    void verifyPin(const std::string& pin) override { calls.push_back("verifyPin(" + pin + ")"); }
    void unblockPin(const std::string& puk, const std::string& newPin) override {
        calls.push_back("unblockPin(" + puk + "," + newPin + ")");
    }
    uint64_t getRetryCounts() override { return retryCounts; }
    void changePinPassword(const std::string& o, const std::string& n) override {
        calls.push_back("changePinPassword(" + o + "," + n + ")");
    }
    void saveSimLockValue(bool enabled, const std::string& pin) override {
        calls.push_back(std::string("saveSimLockValue(") + (enabled ? "1" : "0") + "," + pin + ")");
    }
    void fetchSimLockValue() override { calls.push_back("fetchSimLockValue"); }
    void copyIdentityString(int32_t id, std::string& out) override {
        if (auto it = identities.find(id); it != identities.end()) out = it->second;
    }
    void copyBinaryField(int32_t id, std::vector<uint8_t>& out) override {
        if (auto it = fields.find(id); it != fields.end()) out = it->second;
    }
    void authenticateUicc(const std::string& client, SimAuthType type, const SimAuthParameters& parameters,
                          SimAuthCompletion completion) override {
        calls.push_back("authenticateUicc(" + client + ")");
        lastType = type;
        lastParameters = parameters;
        pendingCompletion = std::move(completion);
    }
    void authenticateSim(const std::string& client, const std::vector<uint8_t>& rand, const SimAuthRequest& request,
                         SimAuthCompletion completion) override {
        calls.push_back("authenticateSim(" + client + ")");
        lastRand = rand;
        lastRequest = request;
        pendingCompletion = std::move(completion);
    }
    std::optional<SimAuthInfo> copyAuthInfo() override { return authInfo; }
    void resetCsim(std::function<void(bool)> completion) override { completion(false); }
};

// The radio-stack models and holders reset around each test; the radio model mask starts as the
// device without a baseband reports it (bits 9, 18 and 24).
class HandlerTest : public telvane::testing::QpcServerTest {
protected:
    static constexpr uint32_t kNoBasebandMask = (1u << 9) | (1u << 18) | (1u << 24);

    void SetUp() override {
        QpcServerTest::SetUp();
        setRadioModelMask(kNoBasebandMask);
        models = std::make_shared<RadioModelsForTests>();
        setRadioModelsForTests(models);
    }
    void TearDown() override {
        clearRadioModelsForTests();
        setSharedSimModel(nullptr);
        sms::Model::setInstance(nullptr);
        setVisualVoicemailModel(nullptr);
        NimbrelVVMCfg::setInstance(nullptr);
        SubscriberUtility::setInstance(nullptr);
        clearRadioModelMask();
        QpcServerTest::TearDown();
    }

    static qpc_object_t dict() { return qpc::qpc_dictionary_create(); }
    static qpc_object_t request(const char* name) { return makeRequest(name); }
    static size_t keyCount(const qpc_object_t& d) { return qpc::qpc_dictionary_get_count(d); }

    std::shared_ptr<RadioModelsForTests> models;
};

}  // namespace subscriber_test
