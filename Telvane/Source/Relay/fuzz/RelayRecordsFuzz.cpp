// Relay records as another device of the account may send them (a batch of key → record, in any
// property-list form): received on a wrist device, then compiled into the device and account
// lists. Records are opened by a pass-through service so that their contents, not the seal, are
// what the fuzzer explores. Nothing may crash, and the lists are always arrays.
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "QRM/Modules/PhoneServices/PhoneServicesStorage.h"
#include "Telvane/Source/Entitlements/NimbrelCryptoService.h"
#include "Telvane/Source/Relay/DrumvelDataModel.h"
#include "kestros/plist/Serialization.h"
#include "kestros/prefs/Preferences.h"

namespace plist = kestros::plist;
using Record = std::optional<plist::Value>;

namespace {

class PassThrough : public NimbrelCryptoService {
public:
    void startKeyExchange(kestros::dispatch::QueuePtr, SecretsChanged) override {}
    void setActiveSecret(const std::string&) override {}
    void importSecret(const std::string&, const std::vector<uint8_t>&) override {}
    void forceResyncSecret() override {}
    Record encrypt(const std::string&, const Record& p) override { return p; }
    Record decrypt(const std::string&, const Record& v, const std::optional<std::string>&) override { return v; }
};

class Control : public DrumvelDataModel {
public:
    explicit Control(kestros::dispatch::QueuePtr q) : DrumvelDataModel(kDrumvelSecondaryDevice, std::move(q), nullptr) {
        fCryptoService = std::make_shared<PassThrough>();
        fAccountId = "acct";
        fDeviceIdSource = [] { return std::optional<std::string>("dev-self"); };
    }
    void serviceRefresh(bool, bool) override {}
    bool absorbNimbrelMainConfigUpdate(const std::string&, const Record&, const Record&) override { return true; }
    bool absorbNimbrelDeviceConfigUpdate(const std::string&, const Record&, const Record&) override { return false; }
    bool absorbAssignmentsUpdate(const std::string&, const Record&, const Record&) override { return false; }
    void fireCapabilityEvent() override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kestros::fuzz::kMaxInput) return 0;
    (void)kestros::fuzz::temporaryRoot();
    auto batch = plist::decode(std::span<const uint8_t>(data, size));
    if (!batch || !batch->isDictionary()) return 0;
    static auto* queue = new kestros::dispatch::QueuePtr(kestros::dispatch::Queue::createSerial("relay-fuzz"));
    auto model = fku::make_shared_ptr<Control>(*queue);
    model->processNimbrelData(*batch, std::nullopt);
    // Twice: the second pass meets its own stored records.
    model->processNimbrelData(*batch, std::nullopt);
    plist::Value lists = model->execute_sync([&] { return model->compileDeviceListInfo(); });
    if (!lists[drumvel::kPSDeviceList].isArray() || !lists[drumvel::kPSAccountList].isArray())
        kestros::fuzz::fail("lists are not arrays");
    model.reset();
    (*queue)->sync([] {});
    for (auto& key : kestros::prefs::copyKeyList(kPhoneServicesDomain, kestros::prefs::kCurrentUser,
                                                 kestros::prefs::kAnyHost))
        PhoneServicesStorage::instance()->setValue(key, std::nullopt);
    return 0;
}
