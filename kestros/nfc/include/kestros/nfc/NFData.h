#pragma once
// Byte records handed between the daemon and the controller driver, and hexadecimal text.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kestros/plist/Value.h"

namespace kestros::nfc {

using plist::Bytes;

// A copy of some bytes, owned by whoever holds the record; free it with NFDataRelease.
struct NFData {
    uint8_t* bytes = nullptr;
    uint32_t length = 0;
    void* opaque = nullptr;  // the driver's own use; never touched here
};

// None when `bytes` is null with a non-zero length or when the copy cannot be made. Zero bytes
// give a record with a null pointer and length 0.
NFData* NFDataCreateWithBytes(const void* bytes, size_t length);
// Null is ignored.
void NFDataRelease(NFData* data);

// Upper-case hexadecimal, two digits a byte, nothing between ("A0000001510000").
std::string NF_asHexString(std::span<const uint8_t> data);
// The bytes of hexadecimal text (either case, an even number of digits, nothing else); none
// when the text is not of that form. Empty text gives no bytes.
std::optional<Bytes> NF_dataWithHexString(std::string_view text);

}  // namespace kestros::nfc
