#pragma once

// Text pieces the description and the text-unit cursor share: filling the string tables' formats,
// the list join, and UTF-16 units of a UTF-8 text (composed characters, lines) as the
// accessibility runtime counts them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "SpokelTouch/Output/SPTOutputAction.h"

namespace spokeltouch::description {

// Non-empty parts joined by ", " (the list join of SPTAppendStringWithComma).
std::string joinList(const std::vector<std::optional<std::string>>& parts);
// Trimmed of white space and line breaks at both ends.
std::string trimWhitespace(const std::string& text);

// The UTF-16 range of the composed character sequence holding index (unset outside the text).
SPTOutputRange composedSequenceAt(const std::string& text, int64_t index);
// The line holding position (capped at the length), its line break included.
SPTOutputRange lineRangeAroundPosition(const std::string& text, uint64_t position);

}  // namespace spokeltouch::description
