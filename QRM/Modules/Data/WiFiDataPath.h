#pragma once
// What the device-management and preference requests read of the Wi-Fi data path: NAI selection
// and the carrier bundle's tech settings.
#include <optional>
#include <string>

#include "kestros/plist/Value.h"

// The carrier-bundle boolean "AllowNAISelection" (false when absent).
bool isNAISelectionAllowed();

class NAISelector {
public:
    // Logs "setNAISelection: %s" and keeps the selection under "nai".
    void setNAISelection(const std::string& nai);
    std::string getNAISelection() const;
};
NAISelector& getNAISelection();
// The configured default NAI ("" when none is configured).
std::string getNAIDefault();

// The carrier bundle's "TechSettings" dictionary, or none (logged).
std::optional<kestros::plist::Value> copyTechSettings();
