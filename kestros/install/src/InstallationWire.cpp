#include "kestros/install/InstallationWire.h"

#include <variant>

namespace kestros::install::wire {

using plist::Dictionary;
using plist::Value;

Value encodeError(const std::optional<Error>& error) {
    if (!error) return Value::null();
    Dictionary info;
    for (const auto& [k, v] : error->userInfo()) info.set(k, std::visit([](const auto& x) { return Value(x); }, v));
    Dictionary d;
    d.set(kErrorDomainKey, Value(error->domain()));
    d.set(kErrorCodeKey, Value(int64_t(error->code())));
    d.set(kErrorUserInfoKey, info.freeze());
    if (error->underlying()) d.set(kUnderlyingErrorKey, encodeError(*error->underlying()));
    return d.freeze();
}

namespace {
std::optional<Error> decode(const Value& value, int depth) {
    if (!value.isDictionary()) return std::nullopt;
    auto domain = value.getString(kErrorDomainKey);
    auto code = value.getInt(kErrorCodeKey);
    if (!domain || !code) return Error(kInstallerErrorDomain, 4, "Malformed error from peer");
    Error::UserInfo info;
    std::string description;
    if (auto d = value.getDictionary(kErrorUserInfoKey)) {
        for (const auto& [k, v] : d->entries()) {
            if (v.isString()) info[k] = v.stringValue();
            else if (v.isBool()) info[k] = v.boolValue();
            else if (v.isNumber() && (v.numberKind() == plist::NumberKind::Double || v.numberKind() == plist::NumberKind::Float))
                info[k] = v.asDouble();
            else if (v.isNumber()) info[k] = v.asInt64();
        }
        description = d->getString(Error::kLocalizedDescriptionKey).value_or("");
    }
    Error e(*domain, *code, description, info);
    // A chain from a peer is bounded: a hostile answer must not recurse without end.
    if (depth < 16)
        if (const Value* u = value.get(kUnderlyingErrorKey))
            if (auto ue = decode(*u, depth + 1)) e.setUnderlying(*ue);
    return e;
}
}  // namespace

std::optional<Error> decodeError(const Value& value) { return decode(value, 0); }

std::string fileURLString(const std::filesystem::path& path) { return "file://" + path.string(); }

std::optional<std::filesystem::path> pathFromFileURL(const Value& value) {
    if (!value.isString()) return std::nullopt;
    const std::string& s = value.stringValue();
    if (s.rfind("file://", 0) != 0 || s.size() <= 7 || s[7] != '/') return std::nullopt;
    return std::filesystem::path(s.substr(7));
}

}  // namespace kestros::install::wire
