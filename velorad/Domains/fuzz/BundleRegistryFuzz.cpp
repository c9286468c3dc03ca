// The stored bundle registry as a damaged disk or another program may leave it: whatever loads is
// a set of non-empty identifiers that writes back to the same set.
#include "FuzzSupport.h"
#include "kestros/plist/Serialization.h"
#include "velorad/Domains/VLDNeurelBundleIDRegistry.h"

using namespace kestros;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    (void)fuzz::temporaryRoot();
    auto ids = VLDNeurelBundleIDRegistry::bundleIDsFromStoredBytes(std::string_view(reinterpret_cast<const char*>(data), size));
    std::vector<plist::Value> list;
    for (const auto& id : ids) {
        if (id.empty()) fuzz::fail("an empty identifier", "");
        list.emplace_back(id);
    }
    auto bytes = plist::encodeBinary(plist::Value::array(std::move(list)));
    if (!bytes) fuzz::fail("loaded identifiers do not encode", "");
    auto again = VLDNeurelBundleIDRegistry::bundleIDsFromStoredBytes(
        std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    if (again != ids) fuzz::fail("loaded identifiers do not read back", "");
    return 0;
}
