#pragma once
// A control over the relay data model that records what the model asks of it, a crypto service
// that really seals (AES-GCM, one secret per account), a recording transport and the fixture.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "QRM/Modules/PhoneServices/PhoneServicesStorage.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "Telvane/Source/CarrierBundles/CarrierSettings.h"
#include "Telvane/Source/Capabilities/ProductCapabilities.h"
#include "Telvane/Source/CarrierServices/tests/LogCapture.h"
#include "Telvane/Source/Entitlements/NimbrelCryptoService.h"
#include "Telvane/Source/Logging/FNKLogServer.h"
#include "Telvane/Source/Relay/DrumvelDataModel.h"
#include "kestros/fku/LogWriter.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/testing/DeviceTest.h"

namespace relay_testing {

using kestros::plist::Value;
using Record = std::optional<Value>;
namespace prefs = kestros::prefs;

using carrier_services_testing::CapturingWriter;

class SecretCrypto : public NimbrelCryptoService {
public:
    std::map<std::string, std::vector<uint8_t>> secrets;
    std::string active;
    void startKeyExchange(kestros::dispatch::QueuePtr, SecretsChanged) override {}
    void setActiveSecret(const std::string& account) override { active = account; }
    void importSecret(const std::string& account, const std::vector<uint8_t>& secret) override {
        secrets[account] = secret;
    }
    void forceResyncSecret() override {}
    Record encrypt(const std::string&, const Record& plist) override {
        if (!plist || !secrets.count(active)) return std::nullopt;
        return encodePropertyList(*plist, secrets[active]);
    }
    Record decrypt(const std::string&, const Record& value, const std::optional<std::string>& account) override {
        auto it = secrets.find(account.value_or(active));
        if (!value || it == secrets.end()) return std::nullopt;
        return decodePropertyList(*value, it->second);
    }
    // The sealed form of a record under an account's secret.
    Value seal(const std::string& account, const Value& record) { return *encodePropertyList(record, secrets[account]); }
};

struct SyncCalls {
    std::vector<std::pair<std::string, Record>> updates;
    int completes = 0;
    int cleanUps = 0;
    int dumps = 0;
    std::vector<std::tuple<std::optional<std::string>, std::string, Value>> messages;
    std::optional<std::string> pairedDevice;
};

class RecordingSync : public CallServicesSyncBase {
public:
    explicit RecordingSync(SyncCalls* calls) : calls_(calls) {}
    void update(const std::string& key, const Record& value) override { calls_->updates.emplace_back(key, value); }
    void updateComplete() override { ++calls_->completes; }
    void forceCleanUp() override { ++calls_->cleanUps; }
    void setBootstrapInformation(const Record&) override {}
    void sendMessageToDevice(const std::optional<std::string>& deviceId, const std::string& name,
                             const Value& value) override {
        calls_->messages.emplace_back(deviceId, name, value);
    }
    std::optional<std::string> copyVantleDeviceID() override { return calls_->pairedDevice; }
    void startSync(kestros::dispatch::QueuePtr, SyncCallback) override {}
    void forceCompleteReverseUpdate() override {}
    void dumpState() override { ++calls_->dumps; }
    std::string copyName() override { return "recording"; }

private:
    SyncCalls* calls_;
};

struct Absorbed {
    char kind;
    std::string key;
    Record newRecord;
    Record oldRecord;
};

class TestControl : public DrumvelDataModel {
public:
    TestControl(uint32_t type, kestros::dispatch::QueuePtr queue) : DrumvelDataModel(type, std::move(queue), nullptr) {}

    void serviceRefresh(bool userAction, bool reprovisioning) override {
        refreshes.emplace_back(userAction, reprovisioning);
    }
    bool absorbNimbrelMainConfigUpdate(const std::string& key, const Record& n, const Record& o) override {
        return absorb('C', key, n, o);
    }
    bool absorbNimbrelDeviceConfigUpdate(const std::string& key, const Record& n, const Record& o) override {
        return absorb('D', key, n, o);
    }
    bool absorbAssignmentsUpdate(const std::string& key, const Record& n, const Record& o) override {
        return absorb('A', key, n, o);
    }
    void saveLastNimbrelVersion() override { savedVersions.push_back(fLastNimbrelVer); }
    void fireCapabilityEvent() override { ++capabilityEvents; }

    // What the controls do in their init_sync.
    void install(std::shared_ptr<NimbrelCryptoService> crypto, SyncCalls* record, SyncCalls* message) {
        fCryptoService = std::move(crypto);
        fRecordSync = std::make_unique<RecordingSync>(record);
        fMessageSync = std::make_unique<RecordingSync>(message);
    }
    void setAccount(std::string account, std::string phone = {}) {
        fAccountId = std::move(account);
        fPhoneNumber = std::move(phone);
    }
    void setCounter(uint32_t v) { fLastNimbrelVer = v; }
    uint32_t counter() const { return fLastNimbrelVer; }
    void setDeviceIdSource(std::function<std::optional<std::string>()> f) { fDeviceIdSource = std::move(f); }
    void setCarrierSettings(std::shared_ptr<const CarrierSettingsBase> s) { fCarrierSettings = std::move(s); }

    std::vector<std::pair<bool, bool>> refreshes;
    std::vector<Absorbed> absorbed;
    std::vector<uint32_t> savedVersions;
    std::map<std::string, bool> answers;  // key → what the control answers (false when absent)
    int capabilityEvents = 0;

private:
    bool absorb(char kind, const std::string& key, const Record& n, const Record& o) {
        absorbed.push_back({kind, key, n, o});
        auto it = answers.find(key);
        return it != answers.end() && it->second;
    }
};

// Carrier settings that answer one IMSConfig dictionary in the carrier domain.
class FakeCarrierSettings : public CarrierSettingsBase {
public:
    std::optional<Value> imsConfig;
    Record copyValue(const std::string& domain, const std::string& key, const Record& defaultValue,
                     bool) const override {
        if (domain == kCarrierBundleDomain && key == "IMSConfig" && imsConfig) return imsConfig;
        return defaultValue;
    }
};

class RelayTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        savedCapabilities_ = getProductCapabilities();
        DrumvelDataModel::resetDeviceIdFetchForTests();
        FNKLogServer::instance()->addWriter(log_);
        for (const char* name : {"ps.dvm", "ps.dvm:compileDeviceListInfo", "ps.dvm:parseSchemaVer",
                                 "ps.dvm:validateSchemaVersion", "ps.dvm:dumpState"})
            makeStaticLogger(name).setLevel(fku::level::kTrace);
        crypto_->importSecret("acct-1", makeSecretBytes());
        crypto_->importSecret("acct-2", makeSecretBytes());
        crypto_->setActiveSecret("acct-1");
    }
    void TearDown() override {
        model_.reset();
        drain();
        getProductCapabilities() = savedCapabilities_;
        DeviceTest::TearDown();
    }
    // A model of the role; a wrist device knows its identifier at once.
    std::shared_ptr<TestControl> make(uint32_t type, std::optional<std::string> deviceId = std::string("dev-self")) {
        getProductCapabilities().fPhoneServicesPrimary = type == kDrumvelPrimaryDevice;
        getProductCapabilities().fPhoneServicesSecondary = type == kDrumvelSecondaryDevice;
        model_ = fku::make_shared_ptr<TestControl>(type, kestros::dispatch::Queue::createSerial("relay-test"));
        model_->setDeviceIdSource([deviceId] { return deviceId; });
        model_->setCarrierSettings(carrier_);
        model_->install(crypto_, &recordCalls_, &messageCalls_);
        model_->setAccount("acct-1", "+15550100");
        return model_;
    }
    template <class F>
    auto onQueue(F f) {
        return model_->execute_sync(std::move(f));
    }
    void store(const std::string& key, const Record& raw) { PhoneServicesStorage::instance()->setValue(key, raw); }
    Record stored(const std::string& key) { return PhoneServicesStorage::instance()->copyValue(key); }
    void storeSealed(const std::string& key, const std::string& account, const Value& record) {
        store(key, crypto_->seal(account, record));
    }

    std::shared_ptr<SecretCrypto> crypto_ = std::make_shared<SecretCrypto>();
    std::shared_ptr<FakeCarrierSettings> carrier_ = std::make_shared<FakeCarrierSettings>();
    std::shared_ptr<CapturingWriter> log_ = std::make_shared<CapturingWriter>();
    SyncCalls recordCalls_, messageCalls_;
    std::shared_ptr<TestControl> model_;
    ProductCapabilities savedCapabilities_;
};

}  // namespace relay_testing
