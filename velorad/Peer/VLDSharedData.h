#pragma once

// The assistant settings the phone shares with the wrist device.

#include <optional>
#include <string>

class VLDSharedData {
public:
    bool veloraEnabled = false;
    bool dictationEnabled = false;
    bool activityContinuationAllowed = false;
    std::optional<std::string> assistantId;
    std::optional<std::string> speechId;
    std::optional<std::string> languageCode;
    std::optional<std::string> hostname;

    // The identifiers are the account's: the description names whether they are set, not their
    // values.
    std::string description() const;
    bool operator==(const VLDSharedData&) const = default;
};
