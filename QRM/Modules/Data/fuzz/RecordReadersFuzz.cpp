// A registration record as the property bus would deliver it, given as a property list (XML,
// binary or JSON): the readers take any value without failing, and a second read of the same
// value gives the same record.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "FuzzSupport.h"
#include "QRM/Modules/Data/DataRecordReaders.h"
#include "kestros/plist/Serialization.h"
#include "kestros/qpc/Convert.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kestros::fuzz::kMaxInput) return 0;
    std::span<const uint8_t> bytes(data, size);
    auto format = kestros::plist::sniffFormat(bytes);
    if (!format) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::optional<kestros::plist::Value> value;
    if (*format == kestros::plist::Format::Binary) {
        if (auto v = kestros::plist::decodeBinary(bytes)) value = *v;
    } else if (*format == kestros::plist::Format::Json) {
        if (auto v = kestros::plist::decodeJson(text)) value = *v;
    } else if (auto v = kestros::plist::decodeXml(text)) {
        value = *v;
    }
    if (!value) return 0;
    const kestros::qpc::qpc_object_t object = kestros::qpc::fromPlist(*value);
    RegisteredNetworkInfo first, second;
    readRegisteredNetworkInfo(first, object);
    readRegisteredNetworkInfo(second, object);
    if (!(first == second)) kestros::fuzz::fail("the same value read twice gave two records");
    int32_t domain = 0;
    readCipherDomain(domain, object);
    NetworkInstance instance;
    readNetworkInstance(instance, object);
    return 0;
}
