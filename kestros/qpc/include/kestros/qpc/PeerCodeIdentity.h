#pragma once

// What the installed entitlement table says of the code behind a connection: rights, the
// code-signing identifier and whether the process runs in the app sandbox. All of it is resolved
// by the server side from the peer's executable, never taken from the peer.

#include <optional>
#include <string>

#include "kestros/qpc/Interface.h"

namespace kestros::qpc {

// The code-signing identifier of a program, in its entitlement table.
inline constexpr const char* kSigningIdentifierEntitlement = "kestros.signing-identifier";
// A program that runs in the app sandbox says so in its entitlement table.
inline constexpr const char* kSandboxedEntitlement = "kestros.sandboxed";

// A right is granted by the boolean true or the string "YES".
inline bool entitlementValueIsTrue(const ObjectPtr& value) {
    if (!value) return false;
    if (value->is(Type::Bool)) return value->boolValue();
    return value->is(Type::String) && value->stringValue() == "YES";
}

inline std::optional<std::string> entitlementString(const ObjectConnection& connection, const std::string& key) {
    ObjectPtr value = connection.valueForEntitlement(key);
    if (!value || !value->is(Type::String)) return std::nullopt;
    return value->stringValue();
}

inline bool hasEntitlement(const ObjectConnection& connection, const std::string& key) {
    return entitlementValueIsTrue(connection.valueForEntitlement(key));
}

inline std::optional<std::string> codeSigningIdentifier(const ObjectConnection& connection) {
    auto identifier = entitlementString(connection, kSigningIdentifierEntitlement);
    if (identifier && identifier->empty()) return std::nullopt;
    return identifier;
}

inline bool isSandboxed(const ObjectConnection& connection) { return hasEntitlement(connection, kSandboxedEntitlement); }

}  // namespace kestros::qpc
