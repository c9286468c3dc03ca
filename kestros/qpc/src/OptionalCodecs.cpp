/*
 * Converts an Error to a dictionary object and back, with an underlying error nested under a key
 * of its own. Decoding is strict: one missing or mistyped required field at any level refuses the
 * whole error instead of returning part of it.
 */
#include "kestros/qpc/OptionalCodecs.h"

namespace kestros::qpc {

namespace {
// An error's chain of underlying errors is short in practice; a deeper one from a peer is refused
// rather than followed.
constexpr int kMaxUnderlyingDepth = 8;

std::optional<Error> decode(const ObjectPtr& o, int depth) {
    // The outermost error has depth 0, so eight underlying errors below it are followed and a
    // ninth makes the whole chain fail.
    if (!o || o->type() != Type::Dictionary || depth > kMaxUnderlyingDepth) return std::nullopt;
    auto domain = o->getOfType("domain", Type::String);
    auto code = o->getOfType("code", Type::Int64);
    if (!domain || !code) return std::nullopt;
    Error::UserInfo info;
    // userInfo may be absent, but if present it must be a dictionary of strings, int64s, doubles
    // and booleans, the types that errorToObject writes.
    if (auto ui = o->get("userInfo")) {
        if (ui->type() != Type::Dictionary) return std::nullopt;
        for (const auto& [key, value] : ui->entries()) {
            switch (value->type()) {
                case Type::String: info[key] = value->stringValue(); break;
                case Type::Int64: info[key] = value->int64Value(); break;
                case Type::Double: info[key] = value->doubleValue(); break;
                case Type::Bool: info[key] = value->boolValue(); break;
                default: return std::nullopt;
            }
        }
    }
    Error error(domain->stringValue(), code->int64Value(), {}, std::move(info));
    if (auto u = o->get("underlying")) {
        auto underlying = decode(u, depth + 1);
        if (!underlying) return std::nullopt;
        error.setUnderlying(std::move(*underlying));
    }
    return error;
}
}  // namespace

ObjectPtr errorToObject(const Error& error) {
    auto o = Object::dictionary();
    o->set("domain", Object::string(error.domain()));
    o->set("code", Object::int64(error.code()));
    auto info = Object::dictionary();
    for (const auto& [key, value] : error.userInfo()) {
        // key is renamed in the capture because a C++17 lambda cannot capture a structured binding
        // directly. The last branch takes what is neither string, int64 nor double as a boolean.
        std::visit([&, &k = key](const auto& v) {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, std::string>) info->set(k, Object::string(v));
            else if constexpr (std::is_same_v<V, int64_t>) info->set(k, Object::int64(v));
            else if constexpr (std::is_same_v<V, double>) info->set(k, Object::real(v));
            else info->set(k, Object::boolean(v));
        }, value);
    }
    o->set("userInfo", info);
    if (error.underlying()) o->set("underlying", errorToObject(*error.underlying()));
    return o;
}

std::optional<Error> errorFromObject(const ObjectPtr& object) { return decode(object, 0); }

}  // namespace kestros::qpc
