/*
 * Builds the dictionaries that the keychain tests pass in and converts between strings and data
 * values. item and byAccount use the same class and service, so the account alone is enough to
 * find an added item again.
 */
#pragma once

#include <string>

#include "kestros/keychain/Keychain.h"
#include "kestros/plist/Value.h"

namespace kestros::keychain::test {

inline plist::Value bytes(const std::string& s) {
    return plist::Value::data(plist::Bytes(s.begin(), s.end()));
}

inline std::string text(const plist::Value& v) {
    const auto& d = v.dataValue();
    return std::string(d.begin(), d.end());
}

// A generic-password item of the service "Telvane".
inline plist::Value item(const std::string& account, const std::string& secret,
                         const std::string& accessible = kAccessibleAlwaysThisDeviceOnly,
                         const std::string& generic = "cache") {
    return plist::Value::dictionary({{kClass, kClassGenericPassword},
                                     {kService, "Telvane"},
                                     {kAccount, account},
                                     {kGeneric, bytes(generic)},
                                     {kAccessible, accessible},
                                     {kValueData, bytes(secret)}});
}

// Accessibility and generic value are not part of the query, so an item matches whatever it has
// there. With data alone the result is a bare data value; with attributes it is a dictionary.
inline plist::Value byAccount(const std::string& account, bool data = true, bool attributes = false) {
    return plist::Value::dictionary({{kClass, kClassGenericPassword},
                                     {kService, "Telvane"},
                                     {kAccount, account},
                                     {kReturnData, data},
                                     {kReturnAttributes, attributes}});
}

}  // namespace kestros::keychain::test
