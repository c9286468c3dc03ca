#include "PeltoDiagnostics/Components/DARegistryValues.h"

#include <cstring>

namespace diagnostics {

using kestros::plist::NumberKind;
using kestros::plist::Value;

uint32_t DANumberKindSize(NumberKind kind) {
    switch (kind) {
    case NumberKind::Char:
    case NumberKind::UChar:
        return 1;
    case NumberKind::Short:
    case NumberKind::UShort:
        return 2;
    case NumberKind::Int:
    case NumberKind::UInt:
    case NumberKind::Long:
    case NumberKind::ULong:
    case NumberKind::Float:
        return 4;
    case NumberKind::LongLong:
    case NumberKind::ULongLong:
    case NumberKind::Double:
        return 8;
    }
    return 0;
}

namespace {
// The code point at text[i] and its length; none for a byte that starts no UTF-8 sequence.
std::optional<uint32_t> decodeOne(std::string_view text, size_t i, size_t* length) {
    const auto b0 = static_cast<uint8_t>(text[i]);
    size_t n = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > text.size()) {
        *length = 1;
        return std::nullopt;
    }
    uint32_t cp = n == 1 ? b0 : n == 2 ? (b0 & 0x1F) : n == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (size_t k = 1; k < n; ++k) {
        const auto b = static_cast<uint8_t>(text[i + k]);
        if ((b >> 6) != 0x2) {
            *length = 1;
            return std::nullopt;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    *length = n;
    return cp;
}
}  // namespace

size_t DACountCharacters(std::string_view utf8) {
    size_t count = 0;
    for (size_t i = 0; i < utf8.size();) {
        size_t n = 1;
        decodeOne(utf8, i, &n);
        i += n;
        ++count;
    }
    return count;
}

std::optional<kestros::plist::Bytes> DALatin1Bytes(std::string_view utf8) {
    kestros::plist::Bytes out;
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) {
        size_t n = 1;
        auto cp = decodeOne(utf8, i, &n);
        if (!cp || *cp > 0xFF) return std::nullopt;
        out.push_back(static_cast<uint8_t>(*cp));
        i += n;
    }
    return out;
}

bool DACopyNumberBytes(const Value& number, uint8_t* buffer, size_t size) {
    if (!number.isNumber() || !buffer || size != DANumberKindSize(number.numberKind())) return false;
    auto put = [&](auto v) { std::memcpy(buffer, &v, sizeof v); };
    switch (number.numberKind()) {
    case NumberKind::Char: put(static_cast<int8_t>(number.asInt64())); break;
    case NumberKind::UChar: put(static_cast<uint8_t>(number.asUInt64())); break;
    case NumberKind::Short: put(static_cast<int16_t>(number.asInt64())); break;
    case NumberKind::UShort: put(static_cast<uint16_t>(number.asUInt64())); break;
    case NumberKind::Int:
    case NumberKind::Long: put(static_cast<int32_t>(number.asInt64())); break;
    case NumberKind::UInt:
    case NumberKind::ULong: put(static_cast<uint32_t>(number.asUInt64())); break;
    case NumberKind::LongLong: put(number.asInt64()); break;
    case NumberKind::ULongLong: put(number.asUInt64()); break;
    case NumberKind::Float: put(static_cast<float>(number.asDouble())); break;
    case NumberKind::Double: put(number.asDouble()); break;
    }
    return true;
}

std::optional<kestros::plist::Bytes> DARegistryValueBytes(const Value& value, const char** kind) {
    const char* ignored = nullptr;
    const char*& what = kind ? *kind : ignored;
    what = "";
    switch (value.type()) {
    case kestros::plist::Type::Data:
        what = "CFData";
        return value.dataValue();
    case kestros::plist::Type::String: {
        what = "CFString";
        auto bytes = DALatin1Bytes(value.stringValue());
        return bytes;
    }
    case kestros::plist::Type::Bool:
        what = "Boolean";
        return kestros::plist::Bytes{static_cast<uint8_t>(value.boolValue() ? 1 : 0)};
    case kestros::plist::Type::Number: {
        if (kestros::plist::isFloatKind(value.numberKind())) return std::nullopt;
        // The integer case logs "Float": the text this log has always carried for it.
        what = "Float";
        const int32_t v = static_cast<int32_t>(value.asInt64());
        kestros::plist::Bytes out(sizeof v);
        std::memcpy(out.data(), &v, sizeof v);
        return out;
    }
    default:
        return std::nullopt;
    }
}

}  // namespace diagnostics
