// Text reaches output requests from applications: labels, values, announcements and attributed
// strings with their tokens. Whatever the bytes, building a request must not crash, no synthesizer
// command introducer (ESC, "[[") may survive into an action, long text is cut into pieces of at
// most 1000 characters at whitespace, and the language segments cover the text exactly.
//
// Input: one byte of run tokens per run, then a value byte, then (optionally) a byte above 127 that
// makes the run's numbers non-finite, negative or out of range; runs separated by '|', the first
// run also used as plain text.
#include <any>
#include <limits>
#include <optional>
#include <string>

#include <unicode/unistr.h>

#include "FuzzSupport.h"
#include "SpokelTouch/Output/SPTAttributedString.h"
#include "SpokelTouch/Output/SPTOutputRequest.h"
#include "SpokelTouch/Output/SPTOutputWorkspaceAccess.h"

using namespace spokeltouch;

namespace {

void checkActions(const SPTOutputRequest& request) {
    for (const auto& action : request.outputActions()) {
        std::string s = action->string();
        if (s.find('\x1B') != std::string::npos) kestros::fuzz::fail("ESC reached an action", s);
        if (s.find("[[") != std::string::npos) kestros::fuzz::fail("\"[[\" reached an action", s);
    }
}

// Numbers an application may hand where a small one is meant: non-finite, negative, too large.
std::any oddNumber(uint8_t which) {
    switch (which % 10) {
        case 0: return std::numeric_limits<double>::quiet_NaN();
        case 1: return std::numeric_limits<double>::infinity();
        case 2: return -std::numeric_limits<double>::infinity();
        case 3: return 1e300;
        case 4: return -1.0;
        case 5: return std::numeric_limits<int64_t>::min();
        case 6: return std::numeric_limits<uint64_t>::max();
        case 7: return std::numeric_limits<float>::quiet_NaN();
        case 8: return 18446744073709551616.0;  // 2^64
        default: return -std::numeric_limits<double>::denorm_min();
    }
}

// A third byte in a run above 127 swaps the run's numbers for odd ones.
SPTAttributes tokensFor(uint8_t bits, uint8_t value, std::optional<uint8_t> odd) {
    SPTAttributes t;
    if (bits & 1) t[kSPTTokenLanguage] = std::string(value & 1 ? "he-IL" : "fr-FR");
    if (bits & 2) t[kSPTTokenLiteralTextRanges] = SPTOutputIndexSet{{value % 7u, value % 13u}, {value, 3}};
    if (bits & 4) {
        t[kSPTTokenListItemLabel] = std::string("item\x1B[[x");
        t[kSPTTokenListItemIdentifier] = odd ? oddNumber(*odd) : std::any(int64_t{value % 3});
    }
    if (bits & 8) t[kSPTSpeechAttributePitch] = odd ? oddNumber(*odd / 10u) : std::any(static_cast<double>(value) / 32.0 - 2.0);
    if (bits & 16) t[kSPTTokenHighlightedText] = std::string("[[\x1B");
    if (bits & 32) t[SPTTraitAttributeKey(kSPTTraitLink)] = true;
    if (bits & 64) t[kSPTTokenOverrideLanguage] = std::string("ar_SA");
    if (bits & 128) t[kSPTTokenClockTime] = true;
    return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kestros::fuzz::kMaxInput) return 0;
    kestros::fuzz::temporaryRoot();
    static bool pinned = [] {
        output_detail::WorkspaceOverrides overrides;
        overrides.outputDisabled = true;  // nothing is sent on
        overrides.selectedLanguage = std::optional<std::string>();
        overrides.languageRotorCodes = std::vector<std::string>();
        overrides.typingPitchChangeEnabled = true;
        output_detail::setWorkspaceOverridesForTests(overrides);
        return true;
    }();
    (void)pinned;
    std::string input(reinterpret_cast<const char*>(data), size);

    // Plain text, with and without a language, cut into pieces.
    auto plain = SPTOutputRequest::createRequest();
    plain->addString(input);
    plain->addString(input, true, std::string("en-US"), kSPTOutputNotFound);
    checkActions(*plain);
    for (const auto& action : plain->outputActions()) {
        if (!action->wasDivided()) continue;
        icu::UnicodeString piece = icu::UnicodeString::fromUTF8(action->string());
        // Longer only when its first 1001 characters hold no place to cut.
        bool couldCut = false;
        for (int32_t i = 0; i <= 1000 && i < piece.length(); ++i) couldCut = couldCut || piece.charAt(i) == ' ';
        if (piece.length() > 1000 && couldCut) kestros::fuzz::fail("a divided piece is longer than 1000 characters");
    }

    // Language segments cover the text.
    for (const char* language : {"he-IL", "en-US", "ja-JP"}) {
        auto segments = SPTOutputRequest::stringShouldSeparateDueToLanguage(input, std::string(language), std::nullopt);
        if (!segments) continue;
        std::string joined, expected;
        for (const auto& segment : *segments) joined += segment.text;
        icu::UnicodeString::fromUTF8(input).toUTF8String(expected);
        if (joined != expected) kestros::fuzz::fail("segments do not cover the text", language);
    }

    // Attributed text with tokens.
    SPTAttributedString attributed;
    size_t start = 0;
    while (start <= input.size()) {
        size_t end = input.find('|', start);
        if (end == std::string::npos) end = input.size();
        std::string run = input.substr(start, end - start);
        uint8_t bits = run.empty() ? 0 : static_cast<uint8_t>(run[0]);
        uint8_t value = run.size() > 1 ? static_cast<uint8_t>(run[1]) : 0;
        std::optional<uint8_t> odd;
        if (run.size() > 2 && static_cast<uint8_t>(run[2]) > 127) odd = static_cast<uint8_t>(run[2]);
        attributed.append(run, tokensFor(bits, value, odd));
        start = end + 1;
    }
    auto rich = SPTOutputRequest::createRequest();
    rich->addAttributedString(attributed);
    rich->setGeneratesBraille(true);
    checkActions(*rich);
    for (const auto& action : rich->outputActions()) {
        auto pitch = action->numberForVariant(SPTOutputVariantPitch);
        if (pitch && !(*pitch >= 0.0 && *pitch <= 2.0)) kestros::fuzz::fail("a pitch outside 0 through 2", std::to_string(*pitch));
    }
    rich->send();
    return 0;
}
