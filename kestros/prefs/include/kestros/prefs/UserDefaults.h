#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kestros/base/Error.h"
#include "kestros/plist/Value.h"
#include "kestros/prefs/Preferences.h"

namespace kestros::prefs {

// An object view of one application domain with app-value layering (managed, the domain, the
// any-application domain, the registration domain). Cheap to copy: it holds only the domain.
class UserDefaults {
public:
    // The process's defaults: the domain is the current application, resolved at each call (so
    // a later setCurrentApplication is followed).
    static UserDefaults& standard();
    // The defaults of a named domain, for suites shared by several programs.
    explicit UserDefaults(std::string suiteName);

    const std::string& domain() const { return domain_; }

    std::optional<Value> objectForKey(std::string_view key) const;
    // Reads as getAppBooleanValue/getAppIntegerValue do; absent gives false/0.
    bool boolForKey(std::string_view key) const;
    int64_t integerForKey(std::string_view key) const;
    double doubleForKey(std::string_view key) const;
    // Strings only.
    std::optional<std::string> stringForKey(std::string_view key) const;

    Status setObject(const Value& value, std::string_view key);
    Status setBool(bool value, std::string_view key) { return setObject(Value(value), key); }
    Status setInteger(int64_t value, std::string_view key) { return setObject(Value(value), key); }
    Status removeObject(std::string_view key);

    // Into the process's registration domain.
    void registerDefaults(const Value& dictionary);
    bool synchronize();
    // Every key visible through the layers.
    Value dictionaryRepresentation() const;

private:
    std::string domain_;
};

}  // namespace kestros::prefs
