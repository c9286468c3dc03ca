#pragma once

// The extension-point registry: the SDK description (a dictionary) of each extension point the
// device supports, from <root>/System/Library/Kestros/ExtensionPoints.plist (identifier ->
// description), with test overrides on top. The wrist-app kit and the file provider points are
// known even when the file does not list them.

#include <optional>
#include <string>

#include "kestros/plist/Value.h"

namespace kestros::bundle {

std::optional<plist::Value> extensionPointDescription(const std::string& identifier);
void setExtensionPointDescriptionForTests(const std::string& identifier, std::optional<plist::Value> description);

}  // namespace kestros::bundle
