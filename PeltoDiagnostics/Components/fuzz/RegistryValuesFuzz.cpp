// A registry description comes from a file the device reads: any tree of values gives sizes that
// match the bytes copied, conversions that stay inside their buffers, and searches whose count
// covers what they stored; never a fault.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzSupport.h"
#include "PeltoDiagnostics/Components/DAIORegistry.h"
#include "PeltoDiagnostics/Components/DARegistryValues.h"
#include "kestros/device/Registry.h"
#include "kestros/plist/Serialization.h"

using kestros::plist::Value;

namespace {

constexpr int kMaxDepth = 16;

void checkValue(const Value& v, int depth) {
    if (depth > kMaxDepth) return;
    const uint32_t size = diagnostics::DACFValueSize(v);
    std::vector<uint8_t> buffer(size + 1, 0xA5);
    size_t length = buffer.size();
    if (size > 0 && diagnostics::DACFValueCopyBytes(v, buffer.data(), &length) == 0 && length != size)
        kestros::fuzz::fail("copied length differs from the size");
    char text[32];
    diagnostics::DACFValueToCString(v, text, sizeof text);
    if (std::memchr(text, 0, sizeof text) == nullptr) kestros::fuzz::fail("text not terminated");
    const char* kind = nullptr;
    auto bytes = diagnostics::DARegistryValueBytes(v, &kind);
    if (bytes && v.isNumber() && bytes->size() != 4) kestros::fuzz::fail("an integer is not 4 bytes");
    if (bytes && v.isBool() && bytes->size() != 1) kestros::fuzz::fail("a boolean is not 1 byte");
    if (v.isArray())
        for (const auto& e : v.elements()) checkValue(e, depth + 1);
    if (v.isDictionary())
        for (const auto& [k, e] : v.entries()) checkValue(e, depth + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kestros::fuzz::temporaryRoot();
    if (size > kestros::fuzz::kMaxInput) return 0;
    auto decoded = kestros::plist::decode(std::string(reinterpret_cast<const char*>(data), size));
    if (!decoded) return 0;
    checkValue(*decoded, 0);
    auto registry = kestros::device::Registry::fromValue(*decoded);
    if (!registry) return 0;
    kestros::device::RegistryEntryPtr entries[4];
    for (const char* lookup : {"IOService:name", "name", "IODeviceTree:button-names", ":", "Other:name"}) {
        static const char kWanted[] = "gyro";
        for (const uint8_t* wanted : {reinterpret_cast<const uint8_t*>(kWanted), static_cast<const uint8_t*>(nullptr)}) {
            int32_t count = -1;
            const int32_t status =
                diagnostics::DAIORegistryFindEntriesIn(**registry, lookup, wanted, wanted ? sizeof kWanted : 0, entries, 4, &count);
            if (status == 0 || status == 1) {
                if (count < 0) kestros::fuzz::fail("negative count");
                for (int32_t i = 0; i < std::min<int32_t>(count, 4); ++i)
                    if (!entries[i]) kestros::fuzz::fail("a counted match was not stored");
            }
            for (auto& e : entries) e.reset();
        }
    }
    return 0;
}
