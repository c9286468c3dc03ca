#pragma once

// The phone stand-in's record: one line per thing it received or did, in
// <root>/tmp/kestros-phonemaps/record.log, mirrored to the log.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace phonemaps {

std::filesystem::path recordDir();
void record(const std::string& line);
// The last lines of the record (at most `limit`), oldest first.
std::vector<std::string> recordTail(size_t limit);

// Bytes as lower-case hex, cut after 32 bytes ("…" marks the cut); "none" for no value.
std::string hex(const std::optional<std::vector<uint8_t>>& bytes);

}  // namespace phonemaps
