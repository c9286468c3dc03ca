#pragma once

// Free functions used across the screen reader: screen metrics and geometry, localised strings
// and character names, spoken forms of characters and durations, the speech language of a text,
// phonetic descriptions, language-code and index-path comparisons and a few fixed device answers.
// They keep no state except the screen metrics and the large-screen answer.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "SpokelTouch/Core/SPTGeometry.h"

namespace spokeltouch {

// ---- Screen ------------------------------------------------------------------------------------

// Process-wide, all 0 until SPTInitializeScreenMetrics (start-up waits until width is not 0).
struct SPTScreenMetrics {
    float width = 0;
    float height = 0;
    float scale = 0;
    float halfWidth = 0;
    float halfHeight = 0;
    float thirdHeight = 0;
};

// A copy of the current metrics (they are written once at start-up and read from every thread).
SPTScreenMetrics SPTGetScreenMetrics();
// Fills the metrics from the main screen (points) and the device answer "main-screen-scale".
void SPTInitializeScreenMetrics();
// Tests: metrics as given (derived fields computed); width 0 clears them.
void SPTSetScreenMetricsForTests(float width, float height, float scale);

// width > 640, decided on the first call and kept.
bool SPTIsLargeScreen();
SPTPoint SPTNormalizedScreenPoint(SPTPoint point);
SPTPoint SPTScreenPointFromNormalized(SPTPoint point);
float SPTScreenDistanceFromNormalized(float distance);
// Orientation as the event factory numbers it: 1 upside down, 2 and 3 the two landscapes.
SPTPoint SPTRotatePointForOrientation(int orientation, SPTPoint point);
// The workspace's device orientation is 3 or 4.
bool SPTIsLandscape();
// The physical device size in millimetres, as the device answers it.
SPTSize SPTDeviceSizeMM();
// Touch containers are not used on this device: always false.
bool SPTTouchContainersEnabled();
// There is no network name on this device: always none.
std::optional<std::string> SPTCurrentWiFiNetworkName();

// ---- Geometry ----------------------------------------------------------------------------------

// Gap between two rects in a direction (1..4); the flags tell whether each side is clear of the
// other within the tolerance. Either flag pointer may be null.
float SPTRectEdgeDistanceInDirection(bool* flagA, bool* flagB, int direction, const SPTRect& r1,
                                     const SPTRect& r2, float tolerance);

// ---- Localised strings -------------------------------------------------------------------------

inline constexpr const char* kSPTLocalizedStringsTable = "SPTLocalizedStrings";
inline constexpr const char* kSPTOutputPunctuationTable = "SPTOutputPunctuation";
inline constexpr const char* kSPTHelpStringsTable = "SPTHelpStrings";
inline constexpr const char* kSPTElementInstructionsTable = "SPTElementInstructions";

// The text of key in table of the main bundle for locale (the current one when none). Not found:
// the fallback. Without fallback, a text equal to its key counts as missing (none).
std::optional<std::string> SPTLocalizedStringForLocale(std::string_view table, std::string_view key,
                                                       const std::optional<std::string>& fallback,
                                                       const std::optional<std::string>& locale);
std::optional<std::string> SPTLocalizedString(std::string_view table, std::string_view key,
                                              const std::optional<std::string>& fallback = std::nullopt);
// Text for the common case: table "SPTLocalizedStrings", the key itself when missing.
std::string SPTLocalizedText(std::string_view key, const std::optional<std::string>& locale = std::nullopt);
// A string table's format in the platform's style filled with the texts: "%@", "%d", "%ld"... in
// order, "%1$@" by position, "%%" a percent sign; a placeholder without a text is left empty.
std::string SPTFillFormat(const std::string& format, const std::vector<std::string>& args);

// Key = prefix + the code in lower-case hex (4 digits below 0x10000, else 8); U+E001 adds
// ".vantle". Prefixes such as "UnicodeHex.".
std::string SPTCharacterKey(char32_t code, std::string_view prefix);
std::optional<std::string> SPTLocalizedStringForCharacter(char32_t code, std::string_view prefix,
                                                          std::string_view table,
                                                          const std::optional<std::string>& locale);
std::optional<std::string> SPTLocalizedSingularStringForCharacter(char32_t code, std::string_view prefix,
                                                                  std::string_view table,
                                                                  const std::optional<std::string>& locale);
std::optional<std::string> SPTLocalizedPluralStringForCharacter(char32_t code, std::string_view prefix,
                                                                std::string_view table,
                                                                const std::optional<std::string>& locale);
// "SPTOutputPunctuation" has "UnicodeHex.<hex>" or "UnicodeHex.Math.<hex>".
bool SPTPunctuationTableHasCharacter(char32_t code);
// Last UTF-16 unit in the low half, the one before in the high half; 0 for empty text.
uint32_t SPTLastTwoCharacters(std::string_view text);

// ---- Speech forms ------------------------------------------------------------------------------

// The premium voice's identifier: its spelling uses its own markup.
inline constexpr const char* kSPTPremiumVoiceIdentifier = "com.quillon.speech.voice.premium";

// The spoken form of one character for spelling (synthesizer spelling markup, capital format).
std::string SPTSpellingStringForCharacter(const std::string& text, const std::string& voiceIdentifier,
                                          const std::string& language);
// "1 hour 2 minutes ..." through the 27 duration keys of "SPTLocalizedStrings".
std::string SPTDurationDescription(const std::string& language, double seconds);
// The duration key that SPTDurationDescription uses, and its numbers (tests, callers that format
// on their own).
std::string SPTDurationKey(double seconds, std::vector<int64_t>* numbers = nullptr);

// What a speech component can say: whether its voice for the language can speak a character.
// Null stands for "no language map".
using SPTLanguageMap = std::function<bool(char32_t)>;
bool SPTTextIsSpeakable(const SPTLanguageMap* map, const std::string& text);
// The speech language for a text with a language hint. When nothing fits and the text cannot be
// spoken, *actionText (the output action's text, may be null) becomes "unpronounceable, <text>".
std::string SPTLanguageForText(const std::string& hint, const std::string& text, bool forced,
                               std::string* actionText, const SPTLanguageMap* map);
// The phonetic word of a letter ("a" -> "alpha"), else the text itself; none for no text.
std::optional<std::string> SPTPhoneticDescription(const std::optional<std::string>& text,
                                                  const std::optional<std::string>& language);
// Punctuation spoken by name when the workspace's level is 1 or 3; else the text unchanged.
std::string SPTReplacePunctuation(const std::string& text, bool replaceCommas);
// The parts before the first "-" are equal; false when either is none.
bool SPTLanguageCodesMatchIgnoringRegion(const std::optional<std::string>& a, const std::optional<std::string>& b);

// Language services the helpers use (ICU backed): the canonical form ("en_us" -> "en-US", none
// when not a language), whether the platform maps the code to locales, the default speech
// output language for the wearer's preferences, whether the synthesizer speaks a language.
std::optional<std::string> SPTCanonicalLanguage(const std::string& code);
bool SPTLanguageHasLocales(const std::string& code);
std::string SPTSystemSpeechLanguage();
bool SPTSynthesizerSupportsLanguage(const std::string& code);
// Language codes that name resource files: [A-Za-z0-9_-]{1,35}.
bool SPTIsSafeLanguageFileName(std::string_view code);

// ---- Index paths -------------------------------------------------------------------------------

using SPTIndexPath = std::vector<int64_t>;
bool SPTIndexPathIsPrefix(const SPTIndexPath* a, const SPTIndexPath* b);
bool SPTIndexPathsShareCommonPrefix(const SPTIndexPath* a, const SPTIndexPath* b);

// ---- Start-up ----------------------------------------------------------------------------------

inline constexpr const char* kSPTAccessibilityBundlePath = "/System/Library/AccessibilityBundles/SpokelTouch.axbundle";
// Loads the accessibility bundle when present and makes its principal class; false when absent.
bool SPTLoadAccessibilityBundle();

// A fraction as a percentage in the language's own form (ICU's formatter): 0.55 -> "55%".
std::string SPTPercentString(float value, const std::string& languageTag);

}  // namespace spokeltouch
