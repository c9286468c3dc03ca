#pragma once

// Helpers shared by the codecs of this module.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "kestros/plist/Value.h"

namespace kestros::plist::detail {

// The binary encoding handed to sink in pieces as it is made (false from the sink stops it), so
// that a file is written without the whole encoding in memory.
Status encodeBinaryTo(const Value& value, const std::function<bool(const uint8_t*, size_t)>& sink);

// The codecs' and Value's own access to value nodes: containers built straight from a range of
// elements (moved from), without a vector in between.
struct ValueAccess {
    struct StringNode;
    struct DataNode;
    struct ArrayNode;
    struct DictIndex;
    struct DictNode;

    static Value wrap(Type t, Value::Node* n);
    static Value arrayFrom(Value* first, size_t n);
    static Value dictFrom(Entry* first, size_t n);
    static const std::string& string(const Value& v);
    static const Bytes& data(const Value& v);
    static std::span<const Value> elements(const Value& v);
    static std::span<const Entry> entries(const Value& v);
    static const Value* find(const Value& v, std::string_view key);
};

std::string base64Encode(const uint8_t* data, size_t size, size_t lineLength = 0,
                         std::string_view linePrefix = {});
// Ignores whitespace; nullopt on any other character outside the alphabet or bad padding.
std::optional<Bytes> base64Decode(std::string_view text);

// "2001-01-01T00:00:00Z" (a fraction only when the time has one).
std::string isoDate(double absoluteTime);
// Accepts "YYYY-MM-DDTHH:MM:SS[.fff]Z".
std::optional<double> parseIsoDate(std::string_view text);
// "2001-01-01 00:00:00 +0000" as descriptions show dates.
std::string descriptionDate(double absoluteTime);

// Shortest text that reads back as the same double.
std::string formatReal(double d);

// UTF-8 -> UTF-16 units; invalid sequences become U+FFFD.
std::u16string utf8ToUtf16(std::string_view s);
// UTF-16 units -> UTF-8; unpaired surrogates become U+FFFD.
std::string utf16ToUtf8(const char16_t* units, size_t count);
bool isAscii(std::string_view s);

}  // namespace kestros::plist::detail
