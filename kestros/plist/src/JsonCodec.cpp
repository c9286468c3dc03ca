// JSON through nlohmann ordered_json, so that dictionaries keep their order.

#include <cmath>

#include <nlohmann/json.hpp>

#include "Internal.h"
#include "kestros/plist/Serialization.h"

namespace kestros::plist {

namespace {

using Json = nlohmann::ordered_json;

// Builds the JSON tree recursively. Each false return leaves error set, which encodeJson relies on
// when it dereferences it; out may then be half built and is dropped.
bool toJson(const Value& v, Json& out, int depth, std::optional<Error>& error) {
    switch (v.type()) {
        case Type::Null: out = nullptr; return true;
        case Type::Bool: out = v.boolValue(); return true;
        case Type::Number:
            // Checked here because the library would write NaN and infinities as null without an
            // error.
            if (isFloatKind(v.numberKind())) {
                if (!std::isfinite(v.asDouble())) {
                    error = makeError(ErrorCode::Unsupported, "JSON: " + detail::formatReal(v.asDouble()) +
                                                                  " has no JSON form");
                    return false;
                }
                out = v.asDouble();
            } else if (isUnsignedKind(v.numberKind())) {
                // Unsigned kinds are read as such, so values above the int64_t maximum keep their
                // size.
                out = v.asUInt64();
            } else {
                out = v.asInt64();
            }
            return true;
        case Type::String: out = v.stringValue(); return true;
        // Dates and data become ordinary strings, and fromJson does not turn them back: after a
        // round trip they are strings.
        case Type::Date: out = detail::isoDate(v.dateValue()); return true;
        case Type::Data: out = detail::base64Encode(v.dataValue().data(), v.dataValue().size()); return true;
        // fromJson recognises this one-key object and restores the uid.
        case Type::Uid: out = Json::object({{"CF$UID", v.uidValue()}}); return true;
        case Type::Array:
        case Type::Dictionary:
            // The root is at depth 0, so kMaxDepth containers may be nested. The test comes before
            // the children are visited and so bounds the recursion; scalars are exempt.
            if (depth >= kMaxDepth) {
                error = makeError(ErrorCode::TooDeep, "nesting deeper than " + std::to_string(kMaxDepth));
                return false;
            }
            if (v.isArray()) {
                out = Json::array();
                for (const auto& e : v.elements()) {
                    Json j;
                    if (!toJson(e, j, depth + 1, error)) return false;
                    out.push_back(std::move(j));
                }
            } else {
                out = Json::object();
                for (const auto& [k, e] : v.entries()) {
                    Json j;
                    if (!toJson(e, j, depth + 1, error)) return false;
                    // A new key is appended at the end of an ordered_json object, which keeps the
                    // order of the entries.
                    out[k] = std::move(j);
                }
            }
            return true;
    }
    return true;
}

// Recurses without a depth check of its own and relies on decodeJson having refused deep documents
// first.
Value fromJson(const Json& j) {
    switch (j.type()) {
        case Json::value_t::null:
        case Json::value_t::discarded: return Value();
        case Json::value_t::boolean: return Value(j.get<bool>());
        // The parser reports negative integers as number_integer and others as number_unsigned: -5
        // comes here, 5 goes to the next case. Integers that fit neither 64-bit type arrive as
        // number_float.
        case Json::value_t::number_integer: return Value::integer(j.get<int64_t>());
        case Json::value_t::number_unsigned: return Value::integer(j.get<uint64_t>());
        case Json::value_t::number_float: return Value(j.get<double>());
        case Json::value_t::string: return Value(j.get<std::string>());
        case Json::value_t::binary: return Value::data(Bytes(j.get_binary().begin(), j.get_binary().end()));
        case Json::value_t::array: {
            std::vector<Value> elements;
            elements.reserve(j.size());
            for (const auto& e : j) elements.push_back(fromJson(e));
            return Value::array(std::move(elements));
        }
        case Json::value_t::object: {
            if (j.size() == 1 && j.begin().key() == "CF$UID" && j.begin().value().is_number_integer())
                return Value::uid(j.begin().value().get<uint64_t>());
            std::vector<Entry> entries;
            entries.reserve(j.size());
            for (auto it = j.begin(); it != j.end(); ++it) entries.emplace_back(it.key(), fromJson(it.value()));
            return Value::dictionary(std::move(entries));
        }
    }
    return Value();
}

}  // namespace

Result<std::string> encodeJson(const Value& value, bool pretty) {
    Json j;
    std::optional<Error> error;
    if (!toJson(value, j, 0, error)) return std::move(*error);
    try {
        // An indent of -1 puts the text on one line. The replace handler writes U+FFFD for invalid
        // UTF-8 in strings, where the default handler would throw.
        return j.dump(pretty ? 2 : -1, ' ', false, Json::error_handler_t::replace);
    } catch (const std::exception& e) {
        return makeError(ErrorCode::Unsupported, std::string("JSON: ") + e.what());
    }
}

Result<Value> decodeJson(std::string_view text) {
    // The parser reports depth to the callback; deeper documents are cut short and refused
    // before the conversion below recurses.
    bool tooDeep = false;
    // Once tooDeep is set, later events are refused as well, so little more is stored. The parser
    // still reads on to the end, so a syntax error further along is reported as Corrupt and not as
    // TooDeep.
    Json::parser_callback_t limit = [&](int depth, Json::parse_event_t, Json&) {
        if (depth > kMaxDepth) tooDeep = true;
        return !tooDeep;
    };
    Json j;
    try {
        j = Json::parse(text.begin(), text.end(), limit);
    } catch (const Json::parse_error& e) {
        std::string what = e.what();
        // "[json.exception.parse_error.101] parse error at line 1, column 2: ..." -> from "parse error".
        auto at = what.find("parse error");
        return makeError(ErrorCode::Corrupt, "JSON: " + (at == std::string::npos ? what : what.substr(at)));
    } catch (const std::exception& e) {
        // Errors other than syntax land here, such as the out_of_range exception for a number like
        // 1e999.
        return makeError(ErrorCode::Corrupt, std::string("JSON: ") + e.what());
    }
    // Must precede fromJson: the tree has been cut short by the callback and is not the document's
    // content.
    if (tooDeep) return makeError(ErrorCode::TooDeep, "JSON: nesting deeper than " + std::to_string(kMaxDepth));
    return fromJson(j);
}

}  // namespace kestros::plist
