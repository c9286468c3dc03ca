#pragma once

// The string operations the screen reader adds everywhere: a one-unit string, the line or word
// around a position (UTF-16 ranges, as the rest of the screen reader counts characters), and
// the comma join every spoken list of parts is built with.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "SpokelTouch/Elements/SPTElement.h"

namespace spokeltouch {

// Direction 1 searches forward from the position; any other value backward.
inline constexpr int32_t kSPTStringSearchForward = 1;

// A string of the one UTF-16 code unit (a lone surrogate becomes U+FFFD, still one unit).
std::string SPTStringWithUnichar(char16_t unit);
// The UTF-16 range of the line (the word) at position; (0x7FFFFFFF, 0) when there is none.
// Backward looks at the unit before the position.
SPTRange SPTLineFromPosition(std::string_view text, uint32_t position, int32_t direction);
SPTRange SPTWordFromPosition(std::string_view text, uint32_t position, int32_t direction);
// Appends text, preceded by ", " when out is not empty; an empty or absent text appends nothing.
void SPTAppendStringWithComma(std::string& out, const std::optional<std::string>& text);
inline void SPTAppendStringWithComma(std::string& out, const std::string& text) {
    SPTAppendStringWithComma(out, std::optional<std::string>(text));
}
inline void SPTAppendStringWithComma(std::string& out, const char* text) {
    SPTAppendStringWithComma(out, text ? std::optional<std::string>(text) : std::nullopt);
}

}  // namespace spokeltouch
