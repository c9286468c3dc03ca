#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kestros/base/Error.h"
#include "kestros/plist/PlistError.h"
#include "kestros/plist/Value.h"

namespace kestros::plist {

enum class Format { Xml, Binary, Json };

const char* formatName(Format format);  // "xml", "binary", "json"
std::optional<Format> formatFromName(std::string_view name);

// The form of encoded bytes from their first bytes: "bplist" -> Binary, '<' (after an optional
// UTF-8 byte-order mark and white space) -> Xml, '{' '[' '"' a digit, '-', 't' 'f' 'n' -> Json.
std::optional<Format> sniffFormat(std::span<const uint8_t> bytes);

// Encoders. What each form carries:
//  - XML: every type but the null object (refused). UIDs are written as a dictionary with the
//    single key "CF$UID" and read back as UIDs. Integers keep their value (unsigned above
//    INT64_MAX), reals are written as the shortest text that reads back exactly; number kinds
//    are not carried. Strings must hold only characters XML 1.0 allows.
//  - Binary: everything, number kinds as documented in BinaryFormat below.
//  - JSON: null, booleans, integers and reals stay distinct (a real is always written with a
//    fraction or exponent). Dates are written as ISO 8601 strings and data as base64 strings,
//    so they read back as strings. UIDs as {"CF$UID": n}, read back as UIDs.
// Nesting deeper than kMaxDepth is refused by every encoder and decoder.
Result<std::string> encodeXml(const Value& value);
Result<Bytes> encodeBinary(const Value& value);
Result<std::string> encodeJson(const Value& value, bool pretty = true);
Result<Bytes> encode(const Value& value, Format format);

// Decoders. Integers read from any form come back with the smallest signed kind that holds the
// value (Char, Short, Int, LongLong) or ULongLong above INT64_MAX; reals as Double, except
// 4-byte binary reals, which come back as Float.
Result<Value> decodeXml(std::string_view text);
Result<Value> decodeBinary(std::span<const uint8_t> bytes);
Result<Value> decodeJson(std::string_view text);
// Sniffs the form; `format`, when given, receives it.
Result<Value> decode(std::span<const uint8_t> bytes, Format* format = nullptr);
inline Result<Value> decode(std::string_view bytes, Format* format = nullptr) {
    return decode(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), format);
}

// Files. Paths are used as given: callers resolve device paths with kestros::root::path() first.
// Files larger than kMaxFileSize are refused.
inline constexpr size_t kMaxFileSize = size_t(1) << 30;
Result<Value> readFile(const std::filesystem::path& path, Format* format = nullptr);
// Written atomically (root::writeFileAtomically): a reader sees the old or the new file. The
// folder must exist.
Status writeFile(const std::filesystem::path& path, const Value& value, Format format);
// readFile then writeFile, except that a binary file converted to binary form is re-encoded
// object by object without building its values (same bytes, same errors), so a large file takes
// a fraction of the memory. On failure, inputFailed (when given) says whether reading `from` failed
// (else writing `to` did).
Status convertFile(const std::filesystem::path& from, const std::filesystem::path& to, Format format,
                   bool* inputFailed = nullptr);

// Binary number mapping. Writing: integers of any kind as the smallest of 1, 2, 4 bytes that
// holds a non-negative value, 8 bytes (two's complement) for negative ones or larger values,
// 16 bytes (high half zero) for unsigned values above INT64_MAX; Float as a 4-byte real, Double as
// an 8-byte real. Reading: see the decoders above.

}  // namespace kestros::plist
