/*
 * Reads and writes preferences straight through the accessibility domain functions and keeps no
 * copy of its own, so each read asks the domain again.
 */
#include "SpokelTouch/Output/SPTConfiguration.h"

#include "kestros/accessibility/AccessibilityDomain.h"
#include "kestros/accessibility/SRLog.h"

namespace spokeltouch {

namespace acc = kestros::accessibility;

SPTConfiguration::SPTConfiguration() { acc::synchronizeAccessibilityDomain(); }

SPTConfiguration& SPTConfiguration::rootConfiguration() {
    // Allocated once and not deleted here, so the reference stays usable even while other static
    // objects are being destroyed at exit.
    static SPTConfiguration* configuration = new SPTConfiguration();
    return *configuration;
}

std::optional<kestros::plist::Value> SPTConfiguration::preferenceForKey(const std::optional<std::string>& key) const {
    if (!key) return std::nullopt;
    return acc::copyAccessibilityValue(*key);
}

void SPTConfiguration::setPreference(std::optional<kestros::plist::Value> value, const std::optional<std::string>& key) {
    if (!key) return;
    auto status = acc::setAccessibilityValue(*key, std::move(value));
    // A failed store is only logged; the caller gets no result.
    if (!status.ok()) SR_LOG(acc::kSRLogSettings, 1, "could not store preference {}", *key);
}

}  // namespace spokeltouch
