#pragma once
// Free helpers over the device registry that the component probes use: whether an entry of a given
// name exists, entries whose property holds given bytes, and conversions of registry values.
// They keep no state and run on any thread.
//
// Planes: "IODeviceTree" and "IOService" both walk the one device tree of the registry; any other
// plane name is the registry's bad-argument error.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "kestros/device/Registry.h"
#include "kestros/plist/Value.h"

namespace diagnostics {

// The registry's own error codes.
inline constexpr int32_t kDAIOReturnBadArgument = static_cast<int32_t>(0xE00002C2u);
inline constexpr int32_t kDAIOReturnNotFound = static_cast<int32_t>(0xE00002F0u);
inline constexpr const char* kDAIODeviceTreePlane = "IODeviceTree";
inline constexpr const char* kDAIOServicePlane = "IOService";

// YES when the service plane holds an entry whose "name" property is exactly the name (a registry
// "name" holds the name with its terminating zero byte; an entry without a "name" property
// answers with its own name).
bool DAIORegistryHasEntryNamed(const char* name);

// Entries whose property (lookup "plane:property", or a property of "IODeviceTree") equals the
// wanted bytes (any entry with a non-empty value when wanted is null). The first `capacity`
// matches are stored, all are counted. Values are compared only at equal length, and entries
// whose value is empty are passed over. Answers 0, 1 (bad arguments, or the last value could not
// be copied) or the registry's error code.
int32_t DAIORegistryFindEntries(const char* lookup, const uint8_t* wanted, size_t wantedLength,
                                kestros::device::RegistryEntryPtr* entries, int32_t capacity, int32_t* count);

// A boolean counts 1, a number the size of its stored kind, a text its characters, data its bytes,
// anything else 0.
uint32_t DACFValueSize(const kestros::plist::Value& value);
// Writes the value's bytes when the buffer holds at least its size; *length becomes the size.
// Status 0, or 1 (printing the source position).
int32_t DACFValueCopyBytes(const kestros::plist::Value& value, uint8_t* buffer, size_t* length);
// The value as text: "?" unless data or text shorter than the capacity, or a boolean/number.
void DACFValueToCString(const kestros::plist::Value& value, char* buffer, size_t capacity);

// The display controller's command interface (read the panel's identifier; no caller).
int32_t DAMIPIDSIRead(const kestros::device::RegistryEntryPtr& service, uint8_t* buffer, size_t* length);
std::optional<std::array<uint8_t, 12>> DAReadDisplayPanelID();

// YES when an entry name in the device's "/dev" folder contains the text (a directory listing of
// the folder under the device root; nothing is run).
bool DADeviceNodeListed(const std::string& text);

}  // namespace diagnostics
