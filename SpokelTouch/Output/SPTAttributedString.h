#pragma once

// Attributed text as applications hand it to the screen reader: a UTF-8 string and attribute runs.
// Run ranges count UTF-16 code units of the string. Attribute values follow the variant conventions
// of SPTOutputAction.h (bool, int64_t, double, std::string, SPTOutputIndexSet, objects as std::any).

#include <any>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "SpokelTouch/Output/SPTOutputAction.h"

namespace spokeltouch {

// Token keys of the accessibility attributed string.
inline constexpr const char* kSPTTokenReplaceWithWiFiNetworkName = "AXTokenReplaceWithWiFiNetworkName";
inline constexpr const char* kSPTTokenLiteralTextRanges = "AXTokenLiteralTextRanges";  // SPTOutputIndexSet
inline constexpr const char* kSPTTokenListItemLabel = "AXTokenListItemLabel";          // std::string
inline constexpr const char* kSPTTokenListItemIdentifier = "AXTokenListItemIdentifier";  // int64_t
inline constexpr const char* kSPTTokenClockTime = "AXTokenClockTime";
inline constexpr const char* kSPTTokenNumber = "AXTokenNumber";
inline constexpr const char* kSPTTokenScreenDimmed = "AXTokenScreenDimmed";
inline constexpr const char* kSPTTokenPhoneNumber = "AXTokenPhoneNumber";
inline constexpr const char* kSPTTokenDurationHourMinuteSecond = "AXTokenDurationHourMinuteSecond";
inline constexpr const char* kSPTTokenDurationHourMinute = "AXTokenDurationHourMinute";
inline constexpr const char* kSPTTokenDurationMinuteSecond = "AXTokenDurationMinuteSecond";
inline constexpr const char* kSPTTokenDate = "AXTokenDate";
inline constexpr const char* kSPTTokenSecure = "AXTokenSecure";
inline constexpr const char* kSPTSpeechAttributePronunciationHelp = "AXSpeechAttributePronunciationHelp";
inline constexpr const char* kSPTTokenAttachment = "AXTokenAttachment";  // element reference
inline constexpr const char* kSPTTokenPhoneticText = "AXTokenPhoneticText";
inline constexpr const char* kSPTTokenHighlightedText = "AXTokenHighlightedText";  // string or bool
inline constexpr const char* kSPTTokenPhoneContext = "AXTokenPhoneContext";
inline constexpr const char* kSPTTokenMathEquation = "AXTokenMathEquation";
inline constexpr const char* kSPTTokenIgnoreLeadingCommas = "AXTokenIgnoreLeadingCommas";
inline constexpr const char* kSPTTokenLanguage = "AXTokenLanguage";
inline constexpr const char* kSPTSpeechAttributeLanguage = "AXSpeechAttributeLanguage";
inline constexpr const char* kSPTAccessibilityLanguageKey = "accessibilityLanguage";
inline constexpr const char* kSPTTokenOverrideLanguage = "AXTokenOverrideLanguage";
inline constexpr const char* kSPTTokenSpeakLiteralPunctuation = "AXTokenSpeakLiteralPunctuation";
inline constexpr const char* kSPTTokenSpeakNoPunctuation = "AXTokenSpeakNoPunctuation";
inline constexpr const char* kSPTTokenSpeakDigits = "AXTokenSpeakDigits";
inline constexpr const char* kSPTSpeechAttributePunctuation = "AXSpeechAttributePunctuation";
inline constexpr const char* kSPTTokenLiteralText = "AXTokenLiteralText";
inline constexpr const char* kSPTTokenAlternateInterpretation = "AXTokenAlternateInterpretation";
inline constexpr const char* kSPTTokenHighPitch = "AXTokenHighPitch";
inline constexpr const char* kSPTTokenLowPitch = "AXTokenLowPitch";
inline constexpr const char* kSPTTokenPlaceholder = "AXTokenPlaceholder";
inline constexpr const char* kSPTSpeechAttributePitch = "AXSpeechAttributePitch";
inline constexpr const char* kSPTTokenAssistantString = "AXTokenAssistantString";
// The link and header trait bits, as attribute keys ("trait:<decimal 64-bit value>").
std::string SPTTraitAttributeKey(uint64_t traitBit);
inline constexpr uint64_t kSPTTraitLink = 1ull << 1;
inline constexpr uint64_t kSPTTraitHeader = 1ull << 16;

using SPTAttributes = std::map<std::string, std::any>;

class SPTAttributedString {
public:
    struct Run {
        SPTOutputRange range;  // UTF-16 code units
        SPTAttributes attributes;
    };

    SPTAttributedString() = default;
    explicit SPTAttributedString(std::string string, SPTAttributes attributes = {});

    // Appends text with its attributes as one run (runs with equal keys are not merged).
    void append(const std::string& text, SPTAttributes attributes = {});

    const std::string& string() const { return string_; }
    uint64_t length() const { return length_; }  // UTF-16 code units
    bool empty() const { return string_.empty(); }
    const std::vector<Run>& runs() const { return runs_; }

    // A value of the run's attributes, empty when absent.
    static std::any attribute(const SPTAttributes& attributes, const std::string& key);
    // A token counts as true when its value's boolean value is true (bools and numbers).
    static bool tokenIsTrue(const SPTAttributes& attributes, const std::string& key);

    // The copy without one attribute key in any run.
    SPTAttributedString removingAttribute(const std::string& key) const;

private:
    std::string string_;
    uint64_t length_ = 0;
    std::vector<Run> runs_;
};

// Number of UTF-16 code units of a UTF-8 string; and the UTF-8 text of a UTF-16 range of it.
uint64_t SPTUTF16Length(const std::string& utf8);
std::string SPTSubstringUTF16(const std::string& utf8, uint64_t location, uint64_t length);

}  // namespace spokeltouch
