#include "RadioClientMessages.h"

#include <cctype>
#include <cstdio>

#include "kestros/plist/Serialization.h"

namespace kestros::radioclient {

namespace {

using qpc::Object;
using qpc::ObjectPtr;

Error bad(const std::string& why) { return Error(Error::kCocoaDomain, 3840, why); }

std::optional<plist::Bytes> fromHex(const std::string& hex) {
    if (hex.size() % 2) return std::nullopt;
    plist::Bytes out;
    for (size_t i = 0; i < hex.size(); i += 2) {
        unsigned v = 0;
        if (!std::isxdigit(static_cast<unsigned char>(hex[i])) || !std::isxdigit(static_cast<unsigned char>(hex[i + 1])) ||
            std::sscanf(hex.c_str() + i, "%2x", &v) != 1)
            return std::nullopt;
        out.push_back(uint8_t(v));
    }
    return out;
}

Result<ObjectPtr> convert(const plist::Value& v, int depth) {
    if (depth > 32) return bad("JSON nested too deeply");
    if (v.isDictionary() && v.size() == 1) {
        const auto& [key, inner] = v.entries()[0];
        if (key == "$int64") {
            if (!inner.isNumber() || plist::isFloatKind(inner.numberKind())) return bad("$int64 needs an integer");
            return Object::int64(inner.asInt64());
        }
        if (key == "$data") {
            auto bytes = inner.isString() ? fromHex(inner.stringValue()) : std::nullopt;
            if (!bytes) return bad("$data needs hex digits");
            return Object::data(std::move(*bytes));
        }
    }
    switch (v.type()) {
    case plist::Type::Dictionary: {
        auto d = Object::dictionary();
        for (const auto& [k, e] : v.entries()) {
            auto o = convert(e, depth + 1);
            if (!o) return o;
            d->set(k, *o);
        }
        return d;
    }
    case plist::Type::Array: {
        auto a = Object::array();
        for (const auto& e : v.elements()) {
            auto o = convert(e, depth + 1);
            if (!o) return o;
            a->append(*o);
        }
        return a;
    }
    case plist::Type::Number:
        if (plist::isFloatKind(v.numberKind())) return Object::real(v.asDouble());
        if (plist::isUnsignedKind(v.numberKind()) || v.asInt64() >= 0) return Object::uint64(v.asUInt64());
        return Object::int64(v.asInt64());
    case plist::Type::Bool: return Object::boolean(v.boolValue());
    case plist::Type::String: return Object::string(v.stringValue());
    case plist::Type::Null: return Object::null();
    default: return bad("unsupported JSON value");
    }
}

void append(std::string& out, const ObjectPtr& o) {
    char buf[64];
    switch (o ? o->type() : qpc::Type::Null) {
    case qpc::Type::Dictionary: {
        out += '{';
        bool first = true;
        for (const auto& [k, v] : o->entries()) {
            if (!first) out += ',';
            first = false;
            auto key = plist::encodeJson(plist::Value(k), false);
            out += key ? *key : "\"?\"";
            out += ':';
            append(out, v);
        }
        out += '}';
        break;
    }
    case qpc::Type::Array: {
        out += '[';
        for (size_t i = 0; i < o->count(); ++i) {
            if (i) out += ',';
            append(out, o->at(i));
        }
        out += ']';
        break;
    }
    case qpc::Type::UInt64: std::snprintf(buf, sizeof buf, "%llu", (unsigned long long)o->uint64Value()); out += buf; break;
    case qpc::Type::Int64: std::snprintf(buf, sizeof buf, "{\"$int64\":%lld}", (long long)o->int64Value()); out += buf; break;
    case qpc::Type::Double: std::snprintf(buf, sizeof buf, "%.17g", o->doubleValue()); out += buf; break;
    case qpc::Type::Bool: out += o->boolValue() ? "true" : "false"; break;
    case qpc::Type::String: {
        auto s = plist::encodeJson(plist::Value(o->stringValue()), false);
        out += s ? *s : "\"?\"";
        break;
    }
    case qpc::Type::Data: {
        out += "{\"$data\":\"";
        for (uint8_t b : o->dataValue()) {
            std::snprintf(buf, sizeof buf, "%02x", b);
            out += buf;
        }
        out += "\"}";
        break;
    }
    case qpc::Type::Null: out += "null"; break;
    default: {
        auto s = plist::encodeJson(plist::Value(o->description()), false);
        out += s ? *s : "\"?\"";
    }
    }
}

}  // namespace

Result<ObjectPtr> messageFromJson(const std::string& text) {
    auto v = plist::decodeJson(text);
    if (!v) return v.error();
    if (!v->isDictionary()) return bad("a message is a JSON object");
    return convert(*v, 0);
}

std::string describe(const ObjectPtr& object) {
    std::string out;
    append(out, object);
    return out;
}

}  // namespace kestros::radioclient
