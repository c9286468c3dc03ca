#pragma once

// The screen reader's preference store: keys of the platform's accessibility preference domain.

#include <optional>
#include <string>

#include "kestros/plist/Value.h"

namespace spokeltouch {

class SPTConfiguration {
public:
    // The one instance; the domain is synchronized once when it is first made.
    static SPTConfiguration& rootConfiguration();

    // None for a none key or a key without value.
    std::optional<kestros::plist::Value> preferenceForKey(const std::optional<std::string>& key) const;
    // Nothing for a none key; stores (no value removes) and writes the domain through at once.
    void setPreference(std::optional<kestros::plist::Value> value, const std::optional<std::string>& key);

private:
    SPTConfiguration();
};

}  // namespace spokeltouch
