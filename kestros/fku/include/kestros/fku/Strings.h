#pragma once
// Small text helpers of the telephony utility library.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestros::fku {

// Splits text at every character found in separators, keeping empty fields ("a||b" gives "a", "",
// "b"; "" gives one empty field). maxTokens 0 means no limit; otherwise the last field holds the
// rest of the text unsplit.
std::vector<std::string> tokenize(std::string_view text, std::string_view separators, size_t maxTokens = 0);

// Hex dumps are cut after this many bytes, with a note of the full length.
constexpr size_t kMaxHexBytes = 4096;

// Lower-case byte pairs separated by single spaces ("0a 1b ff"); longer input is cut after
// maxBytes with " ... (<n> bytes)".
std::string formatHex(std::span<const uint8_t> bytes, size_t maxBytes = kMaxHexBytes);
std::string formatHex(const void* data, size_t length, size_t maxBytes = kMaxHexBytes);

}  // namespace kestros::fku

namespace fku = ::kestros::fku;
