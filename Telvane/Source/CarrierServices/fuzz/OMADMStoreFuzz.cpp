// Keychain data of the OMA-DM store, as stored by any earlier build: loaded and read back
// without a crash; anything but a dictionary leaves the store empty.
#include <cstddef>
#include <cstdint>

#include "Telvane/Source/CarrierServices/OMADMLocalStore.h"

namespace plist = kestros::plist;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    OMADMLocalStore::Backend backend;
    backend.usingOMADM = [] { return true; };
    backend.read = [&](std::optional<plist::Value>* out) {
        *out = plist::Value::data(plist::Bytes(data, data + size));
        return OMADMLocalStore::ReadStatus::kFound;
    };
    backend.write = [](const plist::Value&) { return true; };
    auto store = OMADMLocalStore::create(backend);
    (void)store->copyValue("IMSCredentials");
    store->setValue("IMSCredentials", plist::Value::array({plist::Value("1,a,b,c,d,e;")}));
    return 0;
}
