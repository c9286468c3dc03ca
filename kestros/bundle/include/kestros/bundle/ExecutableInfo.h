#pragma once

// The information dictionary an executable carries inside itself, for a program that lives
// outside any bundle: the bytes of its ELF section "__info_plist" (any property-list form), as a
// linker script or `objcopy --add-section __info_plist=Info.plist` puts them there.

#include <cstdint>
#include <filesystem>
#include <span>

#include "kestros/base/Error.h"
#include "kestros/plist/Value.h"

namespace kestros::bundle {

inline constexpr const char* kEmbeddedInfoSection = "__info_plist";
// Executables and sections larger than this are not read.
inline constexpr size_t kMaxEmbeddedInfoBytes = 1 << 20;

// The dictionary from the bytes of an ELF file; an error when the bytes are no 64- or 32-bit
// little-endian ELF, have no such section, or the section holds no dictionary.
Result<plist::Value> embeddedInfoDictionaryFromELF(std::span<const uint8_t> file);
// The same for a file at a real path (only its headers and the section are read).
Result<plist::Value> embeddedInfoDictionary(const std::filesystem::path& executable);

}  // namespace kestros::bundle
