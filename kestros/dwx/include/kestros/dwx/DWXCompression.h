#pragma once

// gzip for small payloads between devices. Decompression stops at maxOutput bytes: data from
// another device that would inflate beyond it is refused rather than allowed to exhaust memory.

#include <cstddef>
#include <optional>
#include <span>

#include "kestros/plist/Value.h"

std::optional<kestros::plist::Bytes> DWXGzipCompress(std::span<const uint8_t> data);
std::optional<kestros::plist::Bytes> DWXGzipDecompress(std::span<const uint8_t> data, size_t maxOutput);
