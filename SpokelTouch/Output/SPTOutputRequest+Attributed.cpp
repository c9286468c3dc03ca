// Attributed strings: the run walk that turns application text with accessibility tokens into
// actions and sets their variants.

#include <algorithm>

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "SpokelTouch/Output/SPTOutputRequest.h"
#include "SpokelTouch/Output/SPTOutputWorkspaceAccess.h"
#include "kestros/accessibility/SRLog.h"

namespace spokeltouch {

namespace {

bool present(const SPTAttributes& t, const char* key) { return t.count(key) != 0; }
bool isTrue(const SPTAttributes& t, const char* key) { return SPTAttributedString::tokenIsTrue(t, key); }

// A pointer any_cast matches the exact stored type, so each accepted type needs its own test; a
// string, a uint64_t or an empty value gives nullopt. A bool counts as 1 or 0.
std::optional<double> numberValue(const std::any& v) {
    if (auto* b = std::any_cast<bool>(&v)) return *b ? 1.0 : 0.0;
    if (auto* i = std::any_cast<int64_t>(&v)) return static_cast<double>(*i);
    if (auto* i = std::any_cast<int32_t>(&v)) return static_cast<double>(*i);
    if (auto* d = std::any_cast<double>(&v)) return *d;
    if (auto* f = std::any_cast<float>(&v)) return static_cast<double>(*f);
    return std::nullopt;
}

// An application's list-item identifier: a whole number from 0 up. A negative, non-finite or too
// large value is no identifier (0), and is logged: it says nothing about which item the run is.
uint64_t listItemIdentifier(const std::any& v) {
    if (!v.has_value()) return 0;
    // Integers are taken before the detour through double, which holds whole numbers exactly only
    // up to 2^53 and would merge neighbouring large identifiers. A uint64_t has to be caught here
    // because numberValue does not accept it.
    if (auto* u = std::any_cast<uint64_t>(&v)) return *u;
    if (auto* i = std::any_cast<int64_t>(&v); i && *i >= 0) return static_cast<uint64_t>(*i);
    if (auto* i = std::any_cast<int32_t>(&v); i && *i >= 0) return static_cast<uint64_t>(*i);
    auto number = numberValue(v);
    if (!number) return 0;
    // The upper bound is 2^64, the first double that no longer fits in the result. NaN fails the
    // comparison and is logged with the rest. A fraction is cut, so 3.7 gives 3, and a negative
    // integer such as -5 arrives here as -5.0 and is refused.
    if (*number >= 0.0 && *number < 18446744073709551616.0) {
        return static_cast<uint64_t>(*number);
    }
    SR_LOG(kestros::accessibility::kSRLogOutput, 2, "list item identifier {} out of range: taken as none", *number);
    return 0;
}

// The pitch attribute: at most 2, and 0 for anything not above 0 (NaN among it).
double clampedPitch(double value) { return !(value > 0.0) ? 0.0 : std::min(value, 2.0); }

std::optional<std::string> stringValue(const std::any& v) {
    if (auto* s = std::any_cast<std::string>(&v)) return *s;
    return std::nullopt;
}

// Whitespace without newlines: a run that ends a line keeps its line break.
bool isTrimmed(UChar c) { return c == 0x09 || u_charType(c) == U_SPACE_SEPARATOR; }

// Wraps a helper word for the recursive calls below. The low pitch token is its only attribute, so
// the nested call adds no further labels or trait words and the recursion ends after one level.
SPTAttributedString lowPitch(const std::string& text) {
    return SPTAttributedString(text, SPTAttributes{{kSPTTokenLowPitch, true}});
}

}  // namespace

// Adds each run as text first, then writes the run's attributes as variants on the actions that
// text produced. The order of the steps counts, because pitch and punctuation level are written at
// more than one place.
void SPTOutputRequest::addAttributedString(const SPTAttributedString& attributed,
                                           const std::optional<std::string>& languageIn) {
    if (attributed.empty()) return;

    // All runs are checked before the first is added, so a single run with this token suppresses
    // the whole string and leaves no half-built output behind.
    for (const auto& run : attributed.runs()) {
        if (isTrue(run.attributes, kSPTTokenReplaceWithWiFiNetworkName)) {
            // The network name is never known on this device, so nothing is added.
            return;
        }
    }

    std::optional<std::string> language = languageIn;
    // Remembers whose label was handled last, so an item split over several runs gets its label
    // once: identifiers 7, 7, 8 speak it at the first and third run. It starts at 0, the value for
    // no identifier, so text that opens with an unidentified item speaks no label for it.
    uint64_t rememberedListIdentifier = 0;
    // Run ranges are used as UTF-16 offsets, so they are applied to this converted string and not
    // to the UTF-8 bytes, where one accented letter already takes two.
    const icu::UnicodeString whole = icu::UnicodeString::fromUTF8(attributed.string());

    for (const auto& run : attributed.runs()) {
        const SPTAttributes& t = run.attributes;
        // lr points into literalRanges, which therefore has to live until the ranges are
        // translated in step 10. It is null when the attribute is missing or has another type.
        std::any literalRanges = SPTAttributedString::attribute(t, kSPTTokenLiteralTextRanges);
        const auto* lr = std::any_cast<SPTOutputIndexSet>(&literalRanges);

        if (language && lr) language = std::string();
        // An empty language still counts as given, and addString splits text by language only when
        // none is given. The run's speech then stays in one piece, which its own language or
        // literal ranges can cover as a whole.
        if (!language && (present(t, kSPTTokenLanguage) || present(t, kSPTTokenOverrideLanguage) ||
                          present(t, kSPTAccessibilityLanguageKey) || lr)) {
            language = std::string();
        }

        // Taken before the list label is added, so the label's actions also receive this run's
        // variants.
        const uint64_t before = numberOfActions();

        const int32_t runStart = static_cast<int32_t>(run.range.location);
        const int32_t runLength = static_cast<int32_t>(run.range.length);
        icu::UnicodeString runText(whole, runStart, runLength);
        // Blanks are trimmed at both ends and textRange follows the kept text: a run at 10 holding
        // two spaces, Hi and one space has lead 2 and tail 4, giving location 12 and length 2. A
        // run of blanks alone is kept whole, with lead set back to 0.
        int32_t lead = 0, tail = runText.length();
        while (lead < tail && isTrimmed(runText.charAt(lead))) ++lead;
        while (tail > lead && isTrimmed(runText.charAt(tail - 1))) --tail;
        icu::UnicodeString x = lead < tail ? icu::UnicodeString(runText, lead, tail - lead) : runText;
        if (lead >= tail) lead = 0;
        const SPTOutputRange textRange{static_cast<uint64_t>(runStart + lead), static_cast<uint64_t>(x.length())};

        // The locations differ when leading blanks were trimmed, and such a run speaks no label.
        if (present(t, kSPTTokenListItemLabel) && textRange.location == run.range.location) {
            const uint64_t identifier = listItemIdentifier(SPTAttributedString::attribute(t, kSPTTokenListItemIdentifier));
            if (identifier != rememberedListIdentifier) {
                if (auto label = stringValue(SPTAttributedString::attribute(t, kSPTTokenListItemLabel))) {
                    addAttributedString(lowPitch(*label), std::nullopt);
                }
                rememberedListIdentifier = identifier;
            }
        }

        std::string xText;
        x.toUTF8String(xText);
        addString(xText, false, language, kSPTOutputNotFound);

        if (t.empty()) continue;
        // One run can become several actions, so they are picked out by position. Words spoken by
        // later steps are added after this snapshot and do not receive the run's variants.
        std::vector<SPTOutputActionPtr> added;
        {
            auto all = outputActions();
            for (size_t k = before; k < all.size(); ++k) added.push_back(all[k]);
        }
        auto setAll = [&](int32_t variant, const std::any& value) {
            for (const auto& a : added) a->setObject(value, variant);
        };

        // 1. The first kind that applies.
        if (isTrue(t, kSPTTokenClockTime)) setAll(SPTOutputVariantClockTime, true);
        else if (isTrue(t, kSPTTokenNumber)) setAll(SPTOutputVariantNumber, true);
        else if (isTrue(t, kSPTTokenScreenDimmed)) setAll(SPTOutputVariantScreenDimmed, true);
        else if (isTrue(t, kSPTTokenPhoneNumber)) setAll(SPTOutputVariantPhoneNumber, true);
        else if (isTrue(t, kSPTTokenDurationHourMinuteSecond)) setAll(SPTOutputVariantDurationHourMinuteSecond, true);
        else if (isTrue(t, kSPTTokenDurationHourMinute)) setAll(SPTOutputVariantDurationHourMinute, true);
        else if (isTrue(t, kSPTTokenDurationMinuteSecond)) setAll(SPTOutputVariantDurationMinuteSecond, true);
        else if (isTrue(t, kSPTTokenDate)) setAll(SPTOutputVariantDate, true);
        else if (isTrue(t, kSPTTokenSecure)) setAll(SPTOutputVariantSecure, true);
        else if (present(t, kSPTSpeechAttributePronunciationHelp))
            setAll(SPTOutputVariantPronunciationHelp, SPTAttributedString::attribute(t, kSPTSpeechAttributePronunciationHelp));
        else if (present(t, kSPTTokenAttachment)) handleAttachmentInRequest(SPTAttributedString::attribute(t, kSPTTokenAttachment));
        else if (isTrue(t, kSPTTokenPhoneticText)) setAll(SPTOutputVariantPhoneticText, true);

        // 2, 3. Link and header traits, with their spoken words.
        if (isTrue(t, SPTTraitAttributeKey(kSPTTraitLink).c_str())) {
            setAll(SPTOutputVariantLink, true);
            if (auto word = output_detail::localizedString("element.link.text")) addAttributedString(lowPitch(*word), std::nullopt);
        }
        if (isTrue(t, SPTTraitAttributeKey(kSPTTraitHeader).c_str())) {
            setAll(SPTOutputVariantHeader, true);
            if (auto word = output_detail::localizedString("element.header.text.nolevel"))
                addAttributedString(lowPitch(*word), std::nullopt);
        }
        // 4. Highlighted text.
        if (present(t, kSPTTokenHighlightedText)) {
            std::any h = SPTAttributedString::attribute(t, kSPTTokenHighlightedText);
            // A string value is spoken itself; true or a nonzero number speaks the localized word
            // instead, and false, 0 or another type adds nothing.
            if (auto text = stringValue(h)) {
                addAttributedString(lowPitch(SPTSanitizeOutputText(*text)), std::nullopt);
            } else if (numberValue(h).value_or(0) != 0) {
                if (auto word = output_detail::localizedString("highlighted")) addAttributedString(lowPitch(*word), std::nullopt);
            }
        }
        // 5.
        if (isTrue(t, kSPTTokenPhoneContext)) setAll(SPTOutputVariantPhoneContext, true);
        if (isTrue(t, kSPTTokenMathEquation)) setAll(SPTOutputVariantMathEquation, true);
        if (isTrue(t, kSPTTokenIgnoreLeadingCommas)) setAll(SPTOutputVariantIgnoreLeadingCommas, true);
        // 6. Language.
        {
            // The first source that answers wins. An empty string under the token counts as an
            // answer and hides the other two, while an empty speech attribute is passed over in
            // favour of the accessibility key.
            std::optional<std::string> runLanguage = stringValue(SPTAttributedString::attribute(t, kSPTTokenLanguage));
            if (!runLanguage) {
                auto speech = stringValue(SPTAttributedString::attribute(t, kSPTSpeechAttributeLanguage));
                if (speech && !speech->empty()) runLanguage = speech;
            }
            if (!runLanguage) runLanguage = stringValue(SPTAttributedString::attribute(t, kSPTAccessibilityLanguageKey));
            if (runLanguage) setAll(SPTOutputVariantLanguage, *runLanguage);
        }
        // 7. Override language.
        if (present(t, kSPTTokenOverrideLanguage))
            setAll(SPTOutputVariantOverrideLanguage, SPTAttributedString::attribute(t, kSPTTokenOverrideLanguage));
        // 8. Punctuation and digits.
        if (isTrue(t, kSPTTokenSpeakLiteralPunctuation)) setAll(SPTOutputVariantPunctuationLevel, int64_t{3});
        else if (isTrue(t, kSPTTokenSpeakNoPunctuation)) setAll(SPTOutputVariantPunctuationLevel, int64_t{1});
        else if (isTrue(t, kSPTTokenSpeakDigits)) setAll(SPTOutputVariantSpeakDigits, true);
        // 9.
        if (isTrue(t, kSPTTokenLiteralText)) setAll(SPTOutputVariantLiteralText, true);
        if (present(t, kSPTTokenAlternateInterpretation))
            setAll(SPTOutputVariantAlternateInterpretation, SPTAttributedString::attribute(t, kSPTTokenAlternateInterpretation));
        // 10. Literal ranges, relative to the text of the run.
        if (lr) {
            // The ranges arrive as positions in the whole string and are clipped to the trimmed
            // text, then shifted to its start. With text from 12 to 17, a range at 10 of length 5
            // becomes 0 of length 3, while one at 20 starts past the end and is dropped.
            SPTOutputIndexSet relative;
            const uint64_t from = textRange.location, to = textRange.location + textRange.length;
            for (const auto& r : *lr) {
                uint64_t a = std::max(r.location, from), b = std::min(r.location + r.length, to);
                if (a < b) relative.push_back(SPTOutputRange{a - from, b - a});
            }
            setAll(SPTOutputVariantLiteralRanges, relative);
        }
        // 11-14. Pitch, only when the wearer wants pitch changes.
        const bool pitchChanges = output_detail::workspaceTypingPitchChangeEnabled();
        if (isTrue(t, kSPTTokenHighPitch) && pitchChanges) setAll(SPTOutputVariantPitch, 1.5);
        else if (isTrue(t, kSPTTokenLowPitch) && pitchChanges) setAll(SPTOutputVariantPitch, 0.75);
        if (present(t, kSPTSpeechAttributePitch) && pitchChanges) {
            std::any p = SPTAttributedString::attribute(t, kSPTSpeechAttributePitch);
            // numberValue would read true as 1.0, so a bool is turned away before it can pass as a
            // pitch.
            if (std::any_cast<bool>(&p) == nullptr) {
                if (auto value = numberValue(p)) {
                    setAll(SPTOutputVariantPitch, clampedPitch(*value));
                }
            }
        }
        if (present(t, kSPTSpeechAttributePunctuation)) {
            if (auto value = numberValue(SPTAttributedString::attribute(t, kSPTSpeechAttributePunctuation))) {
                // Uses the same two levels as step 8, 3 for literal and 1 for no punctuation, and
                // runs after it, so this attribute is written last when both are present.
                setAll(SPTOutputVariantPunctuationLevel, int64_t{*value != 0 ? 3 : 1});
            }
        }
        if (isTrue(t, kSPTTokenPlaceholder) && pitchChanges) setAll(SPTOutputVariantPitch, 0.75);
        // 15.
        if (isTrue(t, kSPTTokenAssistantString)) setAll(SPTOutputVariantAssistantString, true);
    }
}

}  // namespace spokeltouch
