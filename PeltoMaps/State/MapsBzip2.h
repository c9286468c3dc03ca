#pragma once

// One bzip2 stream in and out of memory. Unpacking stops at a cap: a payload from another device
// may be a small stream that unpacks to far more than any record (the capped hand-over record
// is at most a few kilobytes compressed).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "kestros/base/Error.h"

namespace peltomaps::MapsBzip2 {

inline constexpr size_t kMaxDecompressedBytes = 1024 * 1024;

// None when compressing fails.
std::optional<std::vector<uint8_t>> compress(std::span<const uint8_t> bytes);
// The unpacked bytes of one whole stream (bytes after its end are ignored). Errors in
// kMapsActivityErrorDomain: kMapsActivityErrorBadCompressedData for bytes that are no bzip2 or end
// early, kMapsActivityErrorDecompressedTooLarge for more than maxBytes.
kestros::Result<std::vector<uint8_t>> decompress(std::span<const uint8_t> bytes,
                                                 size_t maxBytes = kMaxDecompressedBytes);

}  // namespace peltomaps::MapsBzip2
