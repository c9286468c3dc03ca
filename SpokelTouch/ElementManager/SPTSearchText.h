#pragma once

// The text tests of the searches and the item chooser, over texts the applications report (labels,
// values): any bytes, so every function here takes malformed UTF-8 without harm.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace spokeltouch {

// What the "not found" answers below hold.
inline constexpr size_t kSPTSearchTextNotFound = 0x7FFFFFFF;

// One character (one code point) that is neither a letter, a mark nor a number: a bullet, a dash,
// a lone punctuation mark. Empty text is not.
bool SPTIsSingleNonAlphanumericCharacter(std::string_view text);

// The text without white space and line ends at either end.
std::string SPTTrimmedSearchText(std::string_view text);

// The text read as an integer: leading blanks, an optional sign, then digits; anything else
// reads 0 (a value such as a heading level).
int64_t SPTIntegerValueOfText(const std::optional<std::string>& text);

// The text read as an integer when that is all it holds: blanks around it and one leading sign
// allowed; none for anything else (no digits, other characters, too large).
std::optional<int64_t> SPTStrictIntegerOfText(std::string_view text);

// Whether needle occurs in text, ignoring case; false for an empty needle.
bool SPTTextContainsIgnoringCase(std::string_view text, std::string_view needle);

// The UTF-16 location of the first occurrence of needle in text at or after the UTF-16 position
// from, ignoring case (each character folded on its own, so positions are the text's);
// kSPTSearchTextNotFound when there is none, the needle is empty or from lies past the end.
size_t SPTFindTextIgnoringCase(std::string_view text, std::string_view needle, size_t from);

}  // namespace spokeltouch
