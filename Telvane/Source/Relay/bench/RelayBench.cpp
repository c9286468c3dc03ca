// The relay data model's two heavy paths: compiling the device and account lists over 200 sealed
// records (40 accounts, each with its assignments and 3 devices), and receiving a batch of 100
// sealed records with their decryption, on a wrist device.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "QRM/Modules/PhoneServices/PhoneServicesStorage.h"
#include "Telvane/Source/Entitlements/NimbrelCryptoService.h"
#include "Telvane/Source/Relay/DrumvelDataModel.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/root/Root.h"

namespace {

using kestros::plist::Value;
using Record = std::optional<Value>;

// Runs the real sealing and opening code with one secret for all accounts. The account argument is
// ignored, which is why the benchmarks pass "", and key exchange is left out.
class Crypto : public NimbrelCryptoService {
public:
    std::vector<uint8_t> secret = makeSecretBytes();
    void startKeyExchange(kestros::dispatch::QueuePtr, SecretsChanged) override {}
    void setActiveSecret(const std::string&) override {}
    void importSecret(const std::string&, const std::vector<uint8_t>&) override {}
    void forceResyncSecret() override {}
    Record encrypt(const std::string&, const Record& p) override { return p ? encodePropertyList(*p, secret) : p; }
    Record decrypt(const std::string&, const Record& v, const std::optional<std::string>&) override {
        return v ? decodePropertyList(*v, secret) : v;
    }
};

// A wrist-role model that is ready at once: account, device identifier and crypto service are set
// directly. The absorb hooks do nothing and answer false, so their work is not part of the
// measured time.
class Control : public DrumvelDataModel {
public:
    explicit Control(std::shared_ptr<Crypto> crypto)
        : DrumvelDataModel(kDrumvelSecondaryDevice, kestros::dispatch::Queue::createSerial("relay-bench"), nullptr) {
        fCryptoService = std::move(crypto);
        fAccountId = "acct-0";
        fDeviceIdSource = [] { return std::optional<std::string>("dev-self"); };
    }
    void serviceRefresh(bool, bool) override {}
    bool absorbNimbrelMainConfigUpdate(const std::string&, const Record&, const Record&) override { return false; }
    bool absorbNimbrelDeviceConfigUpdate(const std::string&, const Record&, const Record&) override { return false; }
    bool absorbAssignmentsUpdate(const std::string&, const Record&, const Record&) override { return false; }
    void fireCapabilityEvent() override {}
};

void useTemporaryRoot() {
    // Both benchmarks call this, but the static initialiser runs once, so they share one temporary
    // directory. mkdtemp fills in the X characters in place.
    static bool done = [] {
        char dir[] = "/tmp/relay-bench-XXXXXX";
        kestros::root::setRoot(::mkdtemp(dir));
        return true;
    }();
    (void)done;
}

void clearStore() {
    // The loop walks a copied key list, so removing entries on the way does not disturb it.
    // Setting nullopt removes the record.
    for (auto& k : kestros::prefs::copyKeyList(kPhoneServicesDomain, kestros::prefs::kCurrentUser,
                                               kestros::prefs::kAnyHost))
        PhoneServicesStorage::instance()->setValue(k, std::nullopt);
}

// Each account gets its own primaryDeviceId. With a shared one, the accounts with older stamps
// would be superseded and the compiled list would shrink.
Value accountRecord(int a) {
    return Value::dictionary({{"ver", Value("3.3")}, {"ts", Value(a)}, {"primaryDeviceId", Value("p" + std::to_string(a))},
                              {"phoneNumber", Value("+1555010" + std::to_string(a))}});
}

void BM_CompileDeviceListInfo200Records(benchmark::State& state) {
    useTemporaryRoot();
    clearStore();
    auto crypto = std::make_shared<Crypto>();
    auto storage = PhoneServicesStorage::instance();
    // Each pass stores one account, three devices and one assignments record: 40 × 5 = 200.
    for (int a = 0; a < 40; ++a) {
        const std::string id = "acct-" + std::to_string(a);
        storage->setValue("phone.services." + id, crypto->encrypt("", accountRecord(a)));
        kestros::plist::Dictionary slots;
        for (int d = 0; d < 3; ++d) {
            const std::string dev = id + "-dev-" + std::to_string(d);
            slots.set("s" + std::to_string(d), dev);
            storage->setValue("device." + dev, crypto->encrypt("", Value::dictionary({{"ver", Value("3.3")},
                                                                                      {"account", Value(id)}})));
        }
        storage->setValue("assignments." + id, crypto->encrypt("", Value::dictionary({{"ver", Value("3.3")},
                                                                                       {"assignments", slots.freeze()}})));
    }
    auto model = fku::make_shared_ptr<Control>(crypto);
    // The compile runs on the model's own queue, so the measured time includes the switch there
    // and back.
    for (auto _ : state) benchmark::DoNotOptimize(model->execute_sync([&] { return model->compileDeviceListInfo(); }));
    model.reset();
    clearStore();
}
BENCHMARK(BM_CompileDeviceListInfo200Records)->Unit(benchmark::kMillisecond);

void BM_Receive100RecordBatch(benchmark::State& state) {
    useTemporaryRoot();
    auto crypto = std::make_shared<Crypto>();
    auto model = fku::make_shared_ptr<Control>(crypto);
    int round = 0;
    for (auto _ : state) {
        // Emptying the store and sealing the batch happen outside the measured time; only
        // receiving counts.
        state.PauseTiming();
        // Without this, later rounds would meet the records of the round before instead of an
        // empty store.
        clearStore();
        kestros::plist::Dictionary batch;
        for (int i = 0; i < 100; ++i)
            batch.set("device.d" + std::to_string(i),
                      *crypto->encrypt("", Value::dictionary({{"ver", Value("3.3")}, {"ts", Value(round)},
                                                              {"account", Value("acct-0")}})));
        // Goes into "ts", so the records of successive rounds differ.
        ++round;
        state.ResumeTiming();
        model->processNimbrelData(batch.freeze(), std::nullopt);
        // An empty block on the serial queue returns only after work queued there earlier, which
        // brings that work inside the measured time.
        model->execute_sync([] {});
    }
    // The model is released before the store it works on is emptied.
    model.reset();
    clearStore();
}
BENCHMARK(BM_Receive100RecordBatch)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
