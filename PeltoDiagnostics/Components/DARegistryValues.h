#pragma once
// Conversions of registry property values to bytes, shared by the registry helpers and the
// component util's registry read.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "kestros/device/Registry.h"
#include "kestros/plist/Value.h"

namespace diagnostics {

// Bytes of a number's stored kind (a "long" is 32 bits, as on the device).
uint32_t DANumberKindSize(kestros::plist::NumberKind kind);
// Characters (code points) of UTF-8 text; bytes that are not UTF-8 count one each.
size_t DACountCharacters(std::string_view utf8);
// The text in an 8-bit Latin character set, one byte per character; none when a character has no
// such byte.
std::optional<kestros::plist::Bytes> DALatin1Bytes(std::string_view utf8);
// The number in its stored kind, host order, into exactly size bytes.
bool DACopyNumberBytes(const kestros::plist::Value& number, uint8_t* buffer, size_t size);
// The entry's property; a missing "name" is the entry's own name with its terminating zero byte.
std::optional<kestros::plist::Value> DARegistryEntryProperty(kestros::device::Registry& registry,
                                                             const kestros::device::RegistryEntryPtr& entry,
                                                             std::string_view key);
// DAIORegistryFindEntries over a given registry; visited (when set) sees each entry the walk takes,
// before its value is read.
using DARegistryVisit = std::function<void(const kestros::device::RegistryEntryPtr& entry)>;
int32_t DAIORegistryFindEntriesIn(kestros::device::Registry& registry, const char* lookup, const uint8_t* wanted,
                                  size_t wantedLength, kestros::device::RegistryEntryPtr* entries, int32_t capacity,
                                  int32_t* count, const DARegistryVisit& visited = {});
// The component util's conversion: data, text (8-bit, no terminator), a boolean (one byte), an
// integer (4 bytes, host order); none for anything else. `kind` names what was converted.
std::optional<kestros::plist::Bytes> DARegistryValueBytes(const kestros::plist::Value& value, const char** kind);

}  // namespace diagnostics
