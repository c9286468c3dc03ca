#pragma once
// What the device-management and preference requests read of the Wi-Fi data path: NAI selection
// and the carrier bundle's tech settings.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "kestros/plist/Value.h"

// The carrier-bundle boolean "AllowNAISelection" (false when absent).
bool isNAISelectionAllowed();

inline constexpr const char* kNAISourceKey = "current_NAI_src";
inline constexpr const char* kStandardNAI = "standard";
inline constexpr const char* kCustomNAI = "custom";

class NAISelector {
public:
    // The process's selector, made on first use from any thread and kept until the process ends.
    static std::shared_ptr<NAISelector> instance();
    // Logs "setNAISelection: %s" and persists the source ("standard" only for exactly that name,
    // else "custom"); always true.
    bool setNAISelection(const std::string& nai);
    // The persisted source, "standard" when none was ever chosen.
    std::string getNAISelection() const;

private:
    std::mutex mutex_;
    int32_t changeCounter_ = 1;
    bool changed_ = false;
};
NAISelector& getNAISelection();  // *NAISelector::instance()
// "standard".
std::string getNAIDefault();
bool isNAISourceCustom();
// The installed managed profile for the custom source, else the carrier's first "nais" entry.
std::optional<kestros::plist::Value> copySelectedNAIConfiguration();

// The carrier bundle's "TechSettings" dictionary, else on internal builds the test
// configuration's, or none (logged).
std::optional<kestros::plist::Value> copyTechSettings();
// Tests: answers in place of the carrier bundle until reset with none.
void setTechSettingsForTests(std::optional<kestros::plist::Value> settings);
