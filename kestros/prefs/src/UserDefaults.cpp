/*
 * An instance holds one piece of state, its domain name, and hands it to the free preference
 * functions, so two objects built with the same name work on the same stored values. Registered
 * defaults are passed on without a domain.
 */
#include "kestros/prefs/UserDefaults.h"

#include <utility>

namespace kestros::prefs {

UserDefaults& UserDefaults::standard() {
    static UserDefaults defaults(kCurrentApplication);
    return defaults;
}

UserDefaults::UserDefaults(std::string suiteName) : domain_(std::move(suiteName)) {}

std::optional<Value> UserDefaults::objectForKey(std::string_view key) const { return copyAppValue(key, domain_); }

bool UserDefaults::boolForKey(std::string_view key) const { return getAppBooleanValue(key, domain_); }

int64_t UserDefaults::integerForKey(std::string_view key) const { return getAppIntegerValue(key, domain_); }

double UserDefaults::doubleForKey(std::string_view key) const {
    auto v = copyAppValue(key, domain_);
    // The type check keeps asDouble to numbers and booleans. A missing key gives 0.0, and so does
    // the string "42", although integerForKey reads that same string as 42.
    return v && (v->isNumber() || v->isBool()) ? v->asDouble() : 0.0;
}

std::optional<std::string> UserDefaults::stringForKey(std::string_view key) const {
    auto v = copyAppValue(key, domain_);
    if (!v || !v->isString()) return std::nullopt;
    return v->stringValue();
}

Status UserDefaults::setObject(const Value& value, std::string_view key) { return setAppValue(key, value, domain_); }

Status UserDefaults::removeObject(std::string_view key) { return setAppValue(key, std::nullopt, domain_); }

void UserDefaults::registerDefaults(const Value& dictionary) { prefs::registerDefaults(dictionary); }

bool UserDefaults::synchronize() { return appSynchronize(domain_); }

Value UserDefaults::dictionaryRepresentation() const { return copyAppDictionary(domain_); }

}  // namespace kestros::prefs
