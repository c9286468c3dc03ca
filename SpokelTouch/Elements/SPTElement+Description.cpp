// The description half of the element: what the screen reader says for it (in a fixed order of
// pieces chosen by the caller's options), its trait words, its braille line and where it lies on
// the screen.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>
#include <vector>

#include <unicode/locid.h>
#include <unicode/numfmt.h>
#include <unicode/rbnf.h>
#include <unicode/unistr.h>

#include <kestros/accessibility/AXConstants.h>
#include <kestros/accessibility/AXSettings.h>
#include <kestros/device/DeviceInfo.h>

#include "SpokelTouch/Core/SPTHelpers.h"
#include "SpokelTouch/Core/SPTWorkspace.h"
#include "SpokelTouch/ElementManager/SPTElementManager.h"
#include "SpokelTouch/ElementManager/SPTWebsiteOrigin.h"
#include "SpokelTouch/Elements/SPTDescriptionText.h"
#include "SpokelTouch/Elements/SPTElement.h"
#include "SpokelTouch/Output/SPTAttributedString.h"
#include "SpokelTouch/Output/SPTBrailleManager.h"
#include "SpokelTouch/Output/SPTOutputRequest.h"

namespace spokeltouch {

namespace ax = kestros::accessibility;
using kestros::plist::Value;

namespace {

// Put on text that surrounds the element's own words, such as the container's text, header
// elements, changed context descriptors and the scroll status, and then only while the workspace
// has the typing pitch change switched on.
constexpr double kTypingPitch = 0.85;
// Goes in front of the hint, instructions and custom actions hint as a group, and again in front
// of the region.
constexpr double kHintPause = 0.8;
// As an index for addString this means the end of the request; 0 means in front of everything
// already there.
constexpr uint64_t kAppend = kSPTOutputNotFound;
// Compared with the element manager's current rotor type. The numbers 3, 4 and 5 in
// applyTraitsToRequest are compared with the workspace's own rotorType() instead, so the two sets
// must not be mixed.
constexpr int32_t kActionsRotorType = 39;
// Attachments inside attachments are described this deep at most: an application's text may name
// any element, itself or one that names it back, as its attachment.
constexpr int kMaxAttachmentDepth = 2;
// Spoken as the value of an image that has none, so that there is an action to carry the image's
// UI element.
constexpr const char* kNoBreakSpace = "\xC2\xA0";

// The result may be null, so each caller tests it and falls back to a default: no pitch change, no
// selected language, no hints, orientation 1.
std::shared_ptr<SPTWorkspace> workspace() { return SPTWorkspace::sharedWorkspace(); }

bool typingPitchOn() {
    auto ws = workspace();
    return ws && ws->typingPitchChangeEnabled();
}

std::optional<std::string> selectedLanguage() {
    auto ws = workspace();
    return ws ? ws->selectedLanguage() : std::nullopt;
}

// A word of the screen reader's strings in the selected language; the fallback (or none) when
// the table has no entry.
std::optional<std::string> word(std::string_view key, const std::optional<std::string>& fallback = std::nullopt) {
    // The selected language is looked up on each call, so a change of language takes effect with
    // the next word. An entry that is present but empty comes back as none, which lets callers
    // test the optional alone.
    auto s = SPTLocalizedStringForLocale(kSPTLocalizedStringsTable, key, fallback, selectedLanguage());
    if (s && s->empty()) return std::nullopt;
    return s;
}

bool nonEmpty(const std::optional<std::string>& s) { return s && !s->empty(); }

// Sets a variant on the newest action and does nothing when the request is empty. It can't tell
// who added that action, so a caller whose step may add nothing has to compare the action counts
// first.
void markLast(SPTOutputRequest& request, int32_t variant, std::any value) {
    if (auto last = request.lastAction()) last->setObject(std::move(value), variant);
}

void typingPitchOnLast(SPTOutputRequest& request) {
    if (typingPitchOn()) markLast(request, SPTOutputVariantPitch, kTypingPitch);
}

// The pitch belongs to what a step said: a step that added nothing leaves earlier text alone.
void typingPitchOnAddedSince(SPTOutputRequest& request, size_t actionsBefore) {
    // With 3 actions before the step and 3 after it, the last action belongs to earlier text and
    // keeps its pitch; with 4 after it, the fourth gets the typing pitch.
    if (request.numberOfActions() > actionsBefore) typingPitchOnLast(request);
}

// ICU can report a bad tag through the status or through a bogus locale, so both are tested. No
// language, an empty one and an unusable one all end in English, and the formatters below always
// have a locale to work with.
icu::Locale localeFor(const std::optional<std::string>& language) {
    if (language && !language->empty()) {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale locale = icu::Locale::forLanguageTag(*language, status);
        if (U_SUCCESS(status) && !locale.isBogus()) return locale;
    }
    return icu::Locale::getEnglish();
}

std::string toUTF8(const icu::UnicodeString& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

// Numbers as the accessibility runtime formats them for speech.
std::string formatInteger(int64_t value) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::NumberFormat> f(icu::NumberFormat::createInstance(localeFor(selectedLanguage()), status));
    if (U_FAILURE(status) || !f) return std::to_string(value);
    icu::UnicodeString out;
    f->format(static_cast<int64_t>(value), out);
    return toUTF8(out);
}

// Takes a fraction, not a percentage: 0.4 gives "40%" in English. Decimals are cut to none, and
// the fallback multiplies by 100 itself to give the same kind of text.
std::string formatPercent(double fraction) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::NumberFormat> f(icu::NumberFormat::createPercentInstance(localeFor(selectedLanguage()), status));
    if (U_FAILURE(status) || !f) return std::to_string(static_cast<int64_t>(std::lround(fraction * 100))) + "%";
    f->setMaximumFractionDigits(0);
    icu::UnicodeString out;
    f->format(fraction, out);
    return toUTF8(out);
}

// Spells the number as an ordinal word, so 3 gives "third" in English. The rule set is chosen by
// name, and a language whose rules have no set of that name fails at that step and gets the digits
// instead.
std::string formatOrdinalWord(int64_t value) {
    UErrorCode status = U_ZERO_ERROR;
    icu::RuleBasedNumberFormat f(icu::URBNF_SPELLOUT, localeFor(selectedLanguage()), status);
    if (U_SUCCESS(status)) {
        UErrorCode ruleStatus = U_ZERO_ERROR;
        f.setDefaultRuleSet(icu::UnicodeString::fromUTF8("%spellout-ordinal"), ruleStatus);
        if (U_SUCCESS(ruleStatus)) {
            icu::UnicodeString out;
            f.format(static_cast<int64_t>(value), out);
            return toUTF8(out);
        }
    }
    return std::to_string(value);
}

// The leading number of a text (after white space), as a scanner reads it.
std::optional<double> scanLeadingNumber(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    size_t j = i;
    if (j < text.size() && (text[j] == '-' || text[j] == '+')) ++j;
    size_t digits = 0;
    while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) ++j, ++digits;
    if (j < text.size() && text[j] == '.') {
        ++j;
        while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) ++j, ++digits;
    }
    if (digits == 0) return std::nullopt;
    std::string number = text.substr(i, j - i);
    // std::from_chars accepts a leading minus but not a plus, so "+3" would fail to parse without
    // this.
    if (!number.empty() && number[0] == '+') number.erase(0, 1);
    double out = 0;
    auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), out);
    if (ec != std::errc()) return std::nullopt;
    return out;
}

// Truncates toward zero, so "3.9" gives 3. Missing text, text without a leading number and numbers
// too large all give 0, so a caller can't tell those from a real 0; the header level relies on
// this and treats 0 as no level.
int64_t integerValue(const std::optional<std::string>& text) {
    if (!text) return 0;
    auto n = scanLeadingNumber(*text);
    // The bound lies a little under the largest int64_t, because casting a double outside the
    // integer's range is undefined behaviour.
    if (!n || !std::isfinite(*n) || std::fabs(*n) > 9.0e18) return 0;
    return static_cast<int64_t>(*n);
}

bool endsWith(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Uses ICU rather than a byte-wise conversion, so letters outside ASCII in translated words are
// lowered too.
std::string lowercase(const std::string& s) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(s);
    u.toLower();
    return toUTF8(u);
}

// The label without a trailing word (and the white space before it), case-sensitively.
std::string dropEnding(const std::string& label, const std::string& ending) {
    if (!endsWith(label, ending)) return label;
    return description::trimWhitespace(label.substr(0, label.size() - ending.size()));
}

// Narrows a 64-bit range to the 32-bit one used here. A location above 0x7FFFFFFF is held at that
// value instead of wrapping round to a small, valid-looking one.
SPTRange toRange(const SPTOutputRange& r) {
    return {static_cast<uint32_t>(std::min<uint64_t>(r.location, 0x7FFFFFFF)), static_cast<uint32_t>(r.length)};
}

// A braille line never shows its own line break (any of the breaks a line can end in).
SPTRange withoutTrailingLineBreak(const std::string& text, SPTRange line) {
    if (line.length > 0) {
        const std::string last = SPTSubstringUTF16(text, line.location + line.length - 1, 1);
        if (last == "\n" || last == "\r" || last == "\xE2\x80\xA8" || last == "\xE2\x80\xA9") line.length -= 1;
    }
    return line;
}

// The line around a position of a braille text, less its line break.
SPTRange brailleLineRange(const std::string& text, uint64_t position) {
    const uint64_t length = SPTUTF16Length(text);
    return withoutTrailingLineBreak(text, toRange(description::lineRangeAroundPosition(text, std::min(position, length))));
}

// Tells real formatting from an attributed string that is only a wrapper. Label and value both use
// it to decide whether to pass the attributed text on or speak the processed plain text.
bool hasAttributes(const SPTAttributedString& text) {
    return std::any_of(text.runs().begin(), text.runs().end(), [](const auto& run) { return !run.attributes.empty(); });
}

// The elements whose descriptions are being built on this thread, outermost first, and how many
// of them came in as attachments.
thread_local std::vector<SPTElement*> describing;
// Counts attachments only. A touch container described on behalf of its child goes on the stack
// above but doesn't use up a level here.
thread_local int attachmentDepth = 0;

// Pushes on construction and pops on destruction, so the stack is restored on every way out of the
// description, an exception included. Copying is deleted because a copy would pop a second time.
struct Describing {
    explicit Describing(SPTElement* element) { describing.push_back(element); }
    ~Describing() { describing.pop_back(); }
    Describing(const Describing&) = delete;
    Describing& operator=(const Describing&) = delete;
};

// Raises the attachment depth for the length of a scope. As with Describing, a copy would lower
// the count once too often, so copying is deleted.
struct AttachmentLevel {
    AttachmentLevel() { ++attachmentDepth; }
    ~AttachmentLevel() { --attachmentDepth; }
    AttachmentLevel(const AttachmentLevel&) = delete;
    AttachmentLevel& operator=(const AttachmentLevel&) = delete;
};

}  // namespace

// ---- the spoken description --------------------------------------------------------------------

void SPTElement::addTextualInformationToRequest(SPTOutputRequest& request, int32_t options) {
    addTextualInformationToRequest(request, options, std::nullopt, std::nullopt);
}

void SPTElement::addTextualInformationToRequest(SPTOutputRequest& request, int32_t options,
                                                const std::optional<Value>& lastSeenContextDescriptors) {
    addTextualInformationToRequest(request, options, std::nullopt, lastSeenContextDescriptors);
}

// Starts from the element's own language in canonical form. For web content the user's choice for
// the site then replaces it, even when the page names a language. None means that neither source
// gave one, and the text goes out without a language.
std::optional<std::string> SPTElement::descriptionLanguage() {
    std::optional<std::string> language;
    if (auto own = this->language(); own && !own->empty()) language = SPTCanonicalLanguage(*own);
    if (doesHaveTraits(ax::kAXTraitWebContent)) {
        auto ws = workspace();
        // Without a workspace this is an empty Value, which is no dictionary, so the override step
        // is skipped.
        const Value overrides = ws ? ws->websiteLanguageMappingOverrides() : Value();
        if (overrides.isDictionary() && overrides.size() > 0) {
            if (auto url = webAreaURL()) {
                // Keyed as the language rotor stores the choice.
                if (auto origin = SPTWebsiteOriginOfURL(*url)) {
                    if (auto mapped = overrides.getString(*origin); mapped && !mapped->empty()) language = *mapped;
                }
            }
        }
    }
    return language;
}

// Builds the whole description by running the numbered steps in order, each adding actions to the
// request. The order matters beyond the wording: several steps test whether anything has been said
// so far, and others mark the last action, so moving a step changes what its neighbours do.
void SPTElement::addTextualInformationToRequest(SPTOutputRequest& request, int32_t options,
                                                const std::optional<Value>& lastSeenLineAndColumn,
                                                const std::optional<Value>& lastSeenContextDescriptors) {
    // Has to stand before any text is added: text may hold an attachment, and the handler must
    // already find this element on the stack to stop it from describing itself.
    const Describing guard(this);
    auto ws = workspace();
    const bool hintsOn = ws && ws->hintsEnabled();
    const auto language = descriptionLanguage();

    // The three switches are worked out together. With kDescribeLabelOnly just the label stays on;
    // with kDescribeHintOnly label, value and traits are all off and the hint is on; with
    // kDescribeNoLabelNoTraits the value alone remains.
    bool labelOn = !(options & (kDescribeNoLabelNoTraits | kDescribeHintOnly | kDescribeNoLabel));
    bool valueOn = !(options & (kDescribeLabelOnly | kDescribeHintOnly | kDescribeNoValue));
    bool traitsOn = !(options & (kDescribeNoLabelNoTraits | kDescribeLabelOnly | kDescribeHintOnly | kDescribeNoTraits));
    // Copied before the aspect mask is applied, so the role description is still spoken when the
    // mask drops the trait words.
    const bool roleOn = traitsOn;
    const bool hintOn = options & (kDescribeHint | kDescribeHintOnly);
    // The mask can only switch parts off, never on. The label survives when either the label
    // aspect or the row range aspect is set.
    if (options & kDescribeUseAspectMask) {
        const int32_t aspects = aspectMask();
        labelOn = labelOn && (aspects & (kSPTElementAspectLabel | kSPTElementAspectRowRange));
        valueOn = valueOn && (aspects & kSPTElementAspectValue);
        traitsOn = traitsOn && (aspects & kSPTElementAspectTraits);
    }
    // Needed because kDescribeNoLabelNoTraits turns the trait words off, and "selected" is
    // normally one of them. Since traitsOn is false in that case, the word isn't said twice.
    const bool selectedWord = (options & kDescribeNoLabelNoTraits) && (options & kDescribeSelectedWord);
    const bool picker = doesHaveTraits(ax::kAXTraitPickerElement);

    // 1. The touch container describes itself first (containers are off on this device).
    if ((options & kDescribeTouchContainer) && !doesHaveTraits(ax::kAXTraitContainedByLandmark)) {
        // The test against this element prevents endless recursion when an element is its own
        // container. The options handed on are just the hint or nothing, so the container doesn't
        // go on to describe a container of its own.
        if (auto container = touchContainer(); container && !container->isEqual(*this)) {
            const size_t before = request.numberOfActions();
            container->addTextualInformationToRequest(
                request, container->doesHaveTraits(ax::kAXTraitWebContent) ? kDescribeHint : 0);
            if (request.numberOfActions() > before) {
                typingPitchOnLast(request);
                // Variant 62 marks the end of the container's text (the trait step reads it).
                markLast(request, SPTOutputVariantTouchTypingEcho, true);
            }
            // A label equal to the container's would be heard twice. Clearing labelOn also keeps
            // step 7 from putting the hint in the label's place.
            if (container->label() == label()) labelOn = false;
        }
    }

    // 2. Header elements.
    if (!request.elementHeadersForOutput().empty()) applyHeaderElementsToRequest(request);

    // 3. Context descriptors that changed.
    if (options & kDescribeContextDescriptors) {
        for (const Value& descriptor : contextDescriptors()) {
            if (!descriptor.isDictionary()) continue;
            const auto category = descriptor.getString("category");
            const auto value = descriptor.getString("value");
            if (!nonEmpty(value)) continue;
            const bool isDefault = descriptor.getBool("isDefault").value_or(false);
            std::optional<std::string> lastSeen;
            if (lastSeenContextDescriptors && category) lastSeen = lastSeenContextDescriptors->getString(*category);
            // A descriptor seen before is spoken only if its value differs from the last one; one
            // not seen before is spoken unless it is the default. So "left" after "left" is
            // silent, "right" after "left" is heard, and a first "left" is heard only when it
            // isn't the default.
            if (lastSeen ? *lastSeen == *value : isDefault) continue;
            request.addString(*value);
            typingPitchOnLast(request);
        }
    }

    // 4. The selected word before the label.
    if (selectedWord && !picker) applySelectedTrait(request);

    // 5. The label.
    if (labelOn) {
        const size_t before = request.numberOfActions();
        applyLabelToRequest(request, options & kDescribeBlockquoteLevel, language);
        if (options & kDescribeLabelOnly) typingPitchOnAddedSince(request, before);
    }
    // Taken after the label step, but it counts everything in the request: container text, headers
    // or context descriptors also keep the hint from standing in for a label in step 7.
    const bool hadActions = request.containsActions();

    // 6. Math.
    if (doesHaveTraits(ax::kAXTraitMathEquation)) {
        if (auto summary = mathSummary(); nonEmpty(summary)) request.addString(*summary, language);
        if (auto equation = mathEquationDescription()) request.addAttributedString(*equation, language);
    }

    // 7. The hint where the label would be.
    const auto hintText = hint();
    bool hintSpoken = false;
    if (labelOn && !hadActions && !nonEmpty(value()) && nonEmpty(hintText)) {
        request.addString(*hintText, language);
        // Remembered so that step 16 doesn't say the same hint a second time.
        hintSpoken = true;
    }

    // 8. An image's identifier when nothing else names it.
    if (doesHaveTraits(ax::kAXTraitImage) && !request.containsActions()) {
        if (auto id = identifier(); nonEmpty(id)) request.addString(*id, language);
    }

    // 9. Trait words and value; while editing the traits come first.
    if (doesHaveTraits(ax::kAXTraitIsEditing)) {
        if (traitsOn) applyTraitsToRequest(request, options);
        // The value step closes by marking the last action as the element's value, so which of the
        // two calls runs first also decides where that mark falls.
        if (valueOn) applyValueToRequest(request, options, lastSeenLineAndColumn, language);
    } else {
        if (valueOn) applyValueToRequest(request, options, lastSeenLineAndColumn, language);
        if (traitsOn) applyTraitsToRequest(request, options);
    }

    // 10. The selected word of a picker, after value and traits.
    if (selectedWord && picker) applySelectedTrait(request);
    // 11-13.
    if (traitsOn) applyExpandedStatus(request);
    if (doesHaveAllTraits(ax::kAXTraitTextEntry | ax::kAXTraitWebContent)) applyInvalidStatus(request);
    if (roleOn) applyRoleDescription(request);
    // 14. Where the cursor is.
    applyTextEditingInformation(language, request);

    // 15. Scroll status.
    if (options & kDescribeScrollStatus) {
        if (auto status = scrollStatus(); nonEmpty(status)) {
            request.addString(*status);
            typingPitchOnLast(request);
        }
    }

    // 16. Hint and instructions.
    bool spokeHintOrInstructions = false;
    if (hintOn && hintsOn) {
        // A hint that merely repeats the label is left out.
        if (!hintSpoken && nonEmpty(hintText) && hintText != label()) {
            request.addPause(kHintPause);
            request.addString(*hintText, language);
            spokeHintOrInstructions = true;
        }
        if (auto text = instructions(); nonEmpty(text)) {
            // Hint, instructions and custom actions hint share one pause, placed by whichever
            // speaks first. With a hint and instructions the order is pause, hint, instructions;
            // with instructions alone it is pause, instructions.
            if (!spokeHintOrInstructions) request.addPause(kHintPause);
            request.addString(*text, selectedLanguage());
            spokeHintOrInstructions = true;
        }
    }

    // 17. Custom actions hint.
    if ((options & kDescribeCustomActionsHint) && !suppressCustomActionHint() && hintsOn &&
        !customRotorActions().empty()) {
        // The element rotor's type: the actions rotor gives the longer hint.
        auto manager = ws ? ws->elementManager() : nullptr;
        // Without a workspace or an element manager this is false and the short form of the hint
        // is used.
        const bool actionsRotor = manager && manager->currentRotorType() == kActionsRotorType;
        auto text = SPTLocalizedStringForLocale(kSPTElementInstructionsTable,
                                                actionsRotor ? "custom.actions.hint" : "custom.actions.hint.short",
                                                std::nullopt, selectedLanguage());
        if (nonEmpty(text)) {
            if (!spokeHintOrInstructions) request.addPause(kHintPause);
            request.addString(*text, selectedLanguage());
        }
    }

    // 18. Region.
    if (options & kDescribeRegion) {
        const std::string region = regionDescription();
        if (!region.empty()) {
            request.addPause(kHintPause);
            request.addString(region, selectedLanguage());
        }
    }

    // 19. Web content marks every action.
    if (doesHaveTraits(ax::kAXTraitWebContent)) {
        // Runs last so that it reaches the actions of all steps above. It goes over the whole
        // request, so actions that were there before this element was added are marked too.
        for (const auto& action : request.outputActions()) action->setObject(true, SPTOutputVariantWebContent);
    }
}

// Speaks the label of each header element the caller put in the request, in this element's
// language. Headers are skipped when the element doesn't support them, and a header that is this
// element itself is passed over so that its label isn't read twice.
void SPTElement::applyHeaderElementsToRequest(SPTOutputRequest& request) {
    if (!supportsHeaderElementOutput()) return;
    const auto language = descriptionLanguage();
    for (const std::any& entry : request.elementHeadersForOutput()) {
        // The pointer form of any_cast gives null for an entry of another type instead of
        // throwing, so foreign entries are simply skipped.
        const auto* header = std::any_cast<SPTElementPtr>(&entry);
        if (!header || !*header || (*header)->isEqual(*this)) continue;
        const std::string text = SPTReplacePunctuation(description::trimWhitespace((*header)->label().value_or("")), false);
        const size_t before = request.numberOfActions();
        if (!text.empty()) request.addString(text, language);
        typingPitchOnAddedSince(request, before);
    }
}

// Takes one of two ways: an attributed label that really carries attributes goes out as it is, and
// anything else goes out as processed plain text. No label means no action, which the caller
// detects by counting.
void SPTElement::applyLabelToRequest(SPTOutputRequest& request, bool includeBlockQuote,
                                     const std::optional<std::string>& language) {
    auto text = label();
    if (!text) return;
    std::string processed = SPTReplacePunctuation(*text, false);
    // A key with a single character is hard to tell by ear, so it may be replaced twice over:
    // first by its phonetic description when that setting is 2, then, if it is still one unit
    // long, by the character's name from the punctuation table.
    if (doesHaveTraits(ax::kAXTraitKeyboardKey) && SPTUTF16Length(processed) == 1) {
        if (ax::AXSettings::shared().phoneticsFeedback() == 2)
            processed = SPTPhoneticDescription(processed, language).value_or(processed);
        if (SPTUTF16Length(processed) == 1) {
            const icu::UnicodeString u = icu::UnicodeString::fromUTF8(processed);
            auto name = SPTLocalizedStringForCharacter(static_cast<char32_t>(u.char32At(0)), "UnicodeHex.",
                                                       kSPTOutputPunctuationTable, language);
            if (nonEmpty(name)) processed = *name;
        }
    }
    // The application's attributed label, when it is the label spoken (no user label) and some run
    // carries attributes; a dictionary without attributes reads as plain text.
    if (auto attributed = attributedLabel();
        attributed && SPTSanitizeOutputText(attributed->string()) == *text && hasAttributes(*attributed)) {
        // The attributed text is passed on untouched, so the punctuation replacement above and
        // removeBadDeveloperDecisions below don't apply to it; changing its characters would shift
        // the runs.
        request.addAttributedString(*attributed, language);
        if (includeBlockQuote) {
            const auto format = SPTLocalizedString(kSPTLocalizedStringsTable, "blockquote.level", "blockquote level %@");
            // With the English fallback, level 2 reads "blockquote level 2".
            request.addString(SPTFillFormat(format.value_or("%@"), {formatInteger(blockquoteLevel())}));
        }
        return;
    }
    auto cleaned = removeBadDeveloperDecisions(description::trimWhitespace(processed));
    // None or empty text after the clean-up adds no action, so a back button labelled "Back" is
    // named by its trait word alone.
    if (nonEmpty(cleaned)) request.addString(*cleaned, true, language, kAppend);
}

// Removes from a label what the trait words will say anyway. The result can be none, when the
// label adds nothing to "back button", or an empty string, when only the ending was there; callers
// treat both as no label.
std::optional<std::string> SPTElement::removeBadDeveloperDecisions(const std::optional<std::string>& text) {
    if (!text) return text;
    std::string label = *text;
    if (doesHaveTraits(ax::kAXTraitBackButton) && !label.empty()) {
        const std::string back = lowercase(word("back.button.element.text", "back button").value_or("back button"));
        // Compared in lower case: "Back" is found in "back button" and dropped, while "Inbox"
        // isn't found and stays. The empty label is ruled out above because an empty string is
        // found in any text.
        if (back.find(lowercase(label)) != std::string::npos) return std::nullopt;
    }
    // The image ending goes first, so with both traits "Play button image" becomes "Play button"
    // and then "Play". The two words are fixed English text and aren't looked up in the selected
    // language.
    if (doesHaveTraits(ax::kAXTraitImage)) label = dropEnding(label, "image");
    if (doesHaveTraits(ax::kAXTraitButton)) label = dropEnding(label, "button");
    return label;
}

// Speaks the value in one of several ways: from the cursor on, as a percentage, with its
// attributes, or as plain processed text. Some elements stay silent here because their trait words
// already use the value.
void SPTElement::applyValueToRequest(SPTOutputRequest& request, int32_t options,
                                     const std::optional<Value>& lastSeenLineAndColumn,
                                     const std::optional<std::string>& language) {
    const bool editing = doesHaveTraits(ax::kAXTraitIsEditing);
    // Both options and the editing trait are required. Otherwise the last seen line and column, if
    // given, decide the starting place, and only for text areas.
    const bool fromCursor = (options & kDescribeValueFromCursor) && (options & kDescribeValueFromCursorToo) && editing;
    if (fromCursor || (lastSeenLineAndColumn && doesHaveTraits(ax::kAXTraitTextArea))) {
        const SPTRange range = fromCursor ? selectedTextRange() : rangeForLineNumberAndColumn(*lastSeenLineAndColumn);
        const std::string full = value().value_or("");
        const uint64_t length = SPTUTF16Length(full);
        uint64_t start = range.isNotFound() ? 0 : range.location;
        // When the range reaches the end there is nothing left to read, so reading starts over
        // from the top. In a value of 10 units a cursor at 4 reads the last 6, and a cursor at 10
        // reads all 10.
        if (range.isNotFound() || static_cast<uint64_t>(range.location) + range.length >= length) start = 0;
        const std::string rest = SPTSubstringUTF16(full, start, length - std::min(start, length));
        request.addString(SPTReplacePunctuation(rest, true), language);
        markLast(request, SPTOutputVariantTextEcho, true);
        return;
    }
    if (doesHaveAllTraits(ax::kAXTraitHeader | ax::kAXTraitWebContent)) {
        // For a header the value serves as its level in the trait words, so next to a label it
        // isn't read out as text.
        if (nonEmpty(label())) return;
        if (!value()) return;  // a value that is not text reads as none
    }
    // The state of a toggle is spoken among the trait words, as pressed or not pressed or as its
    // status label, so the value would repeat it.
    if (doesHaveTraits(ax::kAXTraitToggle)) return;

    std::optional<std::string> text = value();
    std::optional<SPTAttributedString> attributed;
    if (nonEmpty(text)) attributed = attributedValueForRange({0, static_cast<uint32_t>(SPTUTF16Length(*text))});
    if (doesHaveTraits(ax::kAXTraitWebContent) && text) {
        const double minimum = minValue(), maximum = maxValue();
        // Equal or unbounded bounds give no fraction (and no division by zero).
        if (std::isfinite(minimum) && std::isfinite(maximum) && (minimum > 0 || maximum > 0) && maximum != minimum) {
            if (auto f = scanLeadingNumber(*text)) {
                const double fraction = (*f - minimum) / (maximum - minimum);
                const std::string percent = formatPercent(fraction);
                // Tells a value that is already a percentage from one on another scale. From 0 to
                // 100, "40" gives the fraction 0.4, matches and is replaced by "40%". From 0 to 5,
                // "2" also gives 0.4, but 40 isn't 2, so "2" and "40%" are both spoken.
                if (std::fabs(fraction * 100 - *f) < 1.1920929e-7) {
                    if (minimum == 0 && maximum == 100) text = percent;
                } else {
                    text = description::joinList({text, percent});
                }
                // The attributed value was fetched for the original text, and the text may just
                // have been rewritten.
                attributed.reset();
            }
        }
    }
    const std::string processed =
        SPTReplacePunctuation(text.value_or(""), doesHaveTraits(ax::kAXTraitTextEntry));
    if (!processed.empty()) {
        // Only an attributed value that carries attributes is kept as it came; any other value
        // is spoken as its processed text.
        if (attributed && hasAttributes(*attributed) && attributed->string() == text.value_or(""))
            request.addAttributedString(*attributed, language);
        else
            request.addString(processed, language);
    }
    if (doesHaveAllTraits(ax::kAXTraitIsEditing | ax::kAXTraitTextEntry)) {
        const SPTRange selection = selectedTextRange();
        // Only a real selection is read out, for example "hello selected". A bare cursor has
        // length 0 and is left to applyTextEditingInformation.
        if (!selection.isNotFound() && selection.length > 0) {
            auto selected = valueForRange(selection);
            if (nonEmpty(selected)) {
                request.addString(SPTFillFormat(
                    "%@ %@", {*selected, word("element.selected.text", "selected").value_or("selected")}));
            }
        }
    }
    if (doesHaveTraits(ax::kAXTraitImage) && processed.empty()) {
        // markLast needs an action of its own to write to; without this one the UI element would
        // land on the label, or nowhere when the request is empty.
        request.addString(std::string(kNoBreakSpace));
        markLast(request, SPTOutputVariantValueElement, uiElement());
    }
    if (readingContentCausesPageTurn()) markLast(request, SPTOutputVariantLongContentValue, true);
    markLast(request, SPTOutputVariantElementValue, true);
}

// Turns the trait bits into words in a fixed spoken order. When an order list is passed, it
// receives the trait behind each word at the same index, which applyTraitsToRequest uses to place
// or drop words. Inspector mode gives none, which differs from an empty list.
std::optional<std::vector<std::string>> SPTElement::arrayOfTraitsAsStringsWithTraitOrder(std::vector<uint64_t>* order) {
    auto ws = workspace();
    if (ws && ws->inspectorModeEnabled()) return std::nullopt;
    std::vector<std::string> words;
    auto add = [&](const std::optional<std::string>& w, uint64_t trait) {
        // A word that is missing from the table is skipped in both lists, which keeps their
        // indexes in step.
        if (!nonEmpty(w)) return;
        words.push_back(*w);
        if (order) order->push_back(trait);
    };
    const uint64_t t = traits();
    auto has = [t](uint64_t mask) { return (t & mask) != 0; };
    auto hasAll = [t](uint64_t mask) { return (t & mask) == mask; };

    if (has(ax::kAXTraitSelected)) add(word("element.selected.text", "selected"), ax::kAXTraitSelected);
    if (has(ax::kAXTraitMenuItem)) add(word("element.menu.item"), ax::kAXTraitMenuItem);
    if (has(ax::kAXTraitNotEnabled)) add(word("element.disabled.text", "dimmed"), ax::kAXTraitNotEnabled);
    if (has(ax::kAXTraitInactive)) add(word("element.inactive.text", "inactive"), ax::kAXTraitInactive);
    // The chain gives a button a single kind word, the first that fits: back button, switch, tab,
    // web toggle, then plain button. Keyboard keys get none, since the key itself is what matters.
    if (has(ax::kAXTraitButton) && !has(ax::kAXTraitKeyboardKey)) {
        if (has(ax::kAXTraitBackButton)) {
            add(word("back.button.element.text", "back button"), ax::kAXTraitBackButton);
        } else if (!has(ax::kAXTraitWebContent) && has(ax::kAXTraitToggle)) {
            // Filed under the toggle trait rather than the button trait, so
            // kDescribeNoButtonTraitWords, which looks at the filed trait, doesn't remove this
            // word.
            add(word("switch.button.element.text", "button"), ax::kAXTraitToggle);
        } else if (has(ax::kAXTraitTabButton)) {
            add(word("tab.button.element.text"), ax::kAXTraitTabButton);
        } else if (has(ax::kAXTraitWebContent) && has(ax::kAXTraitToggle)) {
            add(supportsPressedState() ? word("toggle.button.element.text", "button")
                                       : word("checkbox.element.text", "button"),
                ax::kAXTraitButton);
        } else {
            add(word("button.element.text", "button"), ax::kAXTraitButton);
        }
    }
    if (has(ax::kAXTraitRadioButton)) add(word("radio.button.text", "button"), ax::kAXTraitRadioButton);
    if (has(ax::kAXTraitTabButton) && !has(ax::kAXTraitButton)) add(word("tab.button.element.text"), ax::kAXTraitTabButton);
    if (has(ax::kAXTraitPopUpButton)) add(word("popup.button.element.text", "popup"), ax::kAXTraitPopUpButton);
    // A second word for toggles: the chain above names the kind of control, this one tells its
    // state.
    if (has(ax::kAXTraitToggle)) {
        if (supportsPressedState()) add(word(isPressed() ? "pressed.button" : "not.pressed.button"), ax::kAXTraitToggle);
        else add(toggleStatusLabel(), ax::kAXTraitToggle);
    }
    if (has(ax::kAXTraitHeader)) {
        // The value of a header is read as its level: "2" gives level 2, while a missing value or
        // one that doesn't start with a number gives 0 and the wording without a level.
        const int64_t level = integerValue(value());
        if (level != 0) {
            const auto format = word("element.header.text", "heading");
            // A format without a place for the level (the English fallback) says the word alone.
            add(SPTFillFormat(format.value_or("heading"), {formatInteger(level)}), ax::kAXTraitHeader);
        } else {
            add(word("element.header.text.nolevel", "heading"), ax::kAXTraitHeader);
        }
    }
    if (has(ax::kAXTraitFooter)) add(word("element.footer.text", "footer"), ax::kAXTraitFooter);
    if (has(ax::kAXTraitVisited)) add(word("element.visited.text", "visited"), ax::kAXTraitVisited);
    if (has(ax::kAXTraitLink)) {
        add(linkedElement() ? word("element.internal.link.text", "internal link") : word("element.link.text", "link"),
            ax::kAXTraitLink);
    }
    if (has(ax::kAXTraitPickerElement)) add(word("picker.element.text", "picker"), ax::kAXTraitPickerElement);
    if (has(ax::kAXTraitAdjustable)) add(word("incrementable.element.text", "adjustable"), ax::kAXTraitAdjustable);
    if (has(ax::kAXTraitImage)) add(word("image.element.text", "image"), ax::kAXTraitImage);
    if (has(ax::kAXTraitMathEquation) && shouldSpeakMathEquationTrait())
        add(word("mathequation.element.text", "math"), ax::kAXTraitMathEquation);
    if (has(ax::kAXTraitSearchField)) add(word("element.status.search.field", "search"), ax::kAXTraitSearchField);
    if (has(ax::kAXTraitSecureTextField))
        add(word("element.securetextfield.text", "secure"), ax::kAXTraitSecureTextField);
    if (has(ax::kAXTraitTextEntry) && !has(ax::kAXTraitSearchField) && !has(ax::kAXTraitStaticText)) {
        std::optional<std::string> w;
        if (has(ax::kAXTraitWebContent)) {
            const SPTRect f = frame();
            const float along = SPTIsLandscape() ? f.width : f.height;
            const float across = SPTIsLandscape() ? f.height : f.width;
            // A frame without extent has no shape to judge: the plain text field word.
            const double ratio = across > 0 ? static_cast<double>(along) / across : 0.0;
            if (ratio > 0.6) w = word("element.large.multiline.text");
            else if (ratio > 0.35) w = word("element.multiline.text");
        }
        if (!w) w = word("element.textentry.text", "text field");
        add(w, ax::kAXTraitTextEntry);
    }
    if (has(ax::kAXTraitIsEditing) && !has(ax::kAXTraitStaticText))
        add(word("element.is.editing.text", "is editing"), ax::kAXTraitIsEditing);
    if (has(ax::kAXTraitReadOnly) && !has(ax::kAXTraitStaticText))
        add(word("element.is.read.only", "is read only"), ax::kAXTraitReadOnly);
    if (has(ax::kAXTraitStatusBarElement))
        add(word("element.status.bar.item", "status bar item"), ax::kAXTraitStatusBarElement);
    if (has(ax::kAXTraitDraggable)) add(word("element.draggable.item", "draggable"), ax::kAXTraitDraggable);
    if (has(ax::kAXTraitFolderIcon)) add(word("element.folder.text", "folder"), ax::kAXTraitFolderIcon);
    bool first = false;
    if (hasAll(ax::kAXTraitContainedByTable) && isFirstOrLastOfGroup(ax::kAXTraitContainedByTable, &first)) {
        if (first) {
            // Building the words also writes this flag to the element, so the method isn't a pure
            // query; the list and landmark cases below do the same.
            setIsFirstItemInTable(true);
            add(word("element.startOfTable.item"), ax::kAXTraitContainedByTable);
        } else {
            add(word("element.endOfTable.item", "table"), ax::kAXTraitContainedByTable);
        }
    }
    if (hasAll(ax::kAXTraitContainedByList | ax::kAXTraitWebContent) &&
        isFirstOrLastOfGroup(ax::kAXTraitContainedByList, &first)) {
        if (first) {
            setIsFirstItemInList(true);
            add(word("element.startOfList.item"), ax::kAXTraitContainedByList);
        } else {
            add(word("element.endOfList.item"), ax::kAXTraitContainedByList);
        }
    }
    if (has(ax::kAXTraitContainedByLandmark) && isFirstOrLastOfGroup(ax::kAXTraitContainedByLandmark, &first)) {
        auto container = touchContainer();
        const std::optional<std::string> containerLabel = container ? container->label() : std::nullopt;
        if (first) {
            setIsFirstItemInLandmark(true);
            // The container's name comes before the start words but after the end words.
            add(description::joinList({containerLabel, word("element.startOfLandmark.item")}),
                ax::kAXTraitContainedByLandmark);
        } else {
            add(description::joinList({word("element.endOfLandmark.short.item"), containerLabel}),
                ax::kAXTraitContainedByLandmark);
        }
    }
    return words;
}

// Reports whether the element is at either end of its group, with *first telling which. An element
// alone in its group is at both ends and counts as the first, because the second test isn't
// reached.
bool SPTElement::isFirstOrLastOfGroup(uint64_t groupTraits, bool* first) {
    *first = isElementFirstElement(true, false, groupTraits);
    return *first || isElementFirstElement(false, true, groupTraits);
}

// Adds the trait words and then what follows from other properties: combo box, position in a row
// and required. In inspector mode there are no trait words, but these last three are still spoken.
void SPTElement::applyTraitsToRequest(SPTOutputRequest& request, int32_t options) {
    std::vector<uint64_t> order;
    const auto words = arrayOfTraitsAsStringsWithTraitOrder(&order);
    const bool picker = doesHaveTraits(ax::kAXTraitPickerElement);
    auto ws = workspace();
    if (words) {
        for (size_t i = 0; i < words->size() && i < order.size(); ++i) {
            const std::string& w = (*words)[i];
            const uint64_t trait = order[i];
            if ((options & kDescribeNoButtonTraitWords) && (trait & ax::kAXTraitButton)) continue;
            if (trait == ax::kAXTraitSelected || trait == ax::kAXTraitInactive) {
                // "Selected" and "inactive" go to the front of the request, ahead of the label,
                // instead of the end. If the first action is marked as container text they go in
                // right after it, at index 1. For a picker they are appended.
                const auto actions = request.outputActions();
                uint64_t index = 0;
                // After the container's text (variant 62) when it came first.
                if (!actions.empty() && actions.front()->boolForVariant(SPTOutputVariantTouchTypingEcho)) index = 1;
                else if (picker) index = kAppend;
                request.addString(w, false, selectedLanguage(), index);
                continue;
            }
            if (trait == ax::kAXTraitStatusBarElement && (options & kDescribeNoStatusBarWord)) continue;
            request.addString(w, selectedLanguage());
            if (trait == ax::kAXTraitContainedByList || trait == ax::kAXTraitContainedByTable ||
                trait == ax::kAXTraitContainedByLandmark)
                typingPitchOnLast(request);
            if (trait == ax::kAXTraitIsEditing) {
                // While editing, the rotor's unit of movement is added: characters for 3, words
                // for 4, lines for 5. Any other rotor type adds nothing.
                const int32_t rotor = ws ? ws->rotorType() : 0;
                const char* key = rotor == 3 ? "rotor.character.mode" : rotor == 4 ? "rotor.word.mode"
                                                 : rotor == 5 ? "rotor.line.mode" : nullptr;
                if (key) {
                    if (auto mode = word(key)) request.addString(*mode, selectedLanguage());
                }
            }
        }
    }
    if (doesHaveTraits(ax::kAXTraitWebContent) && isComboBox()) {
        if (auto w = word("element.combobox")) request.addString(*w, selectedLanguage());
    }
    const SPTRange rows = rowRange();
    if (!rows.isNotFound() && rows.length != 0) {
        const bool buttonLike = doesHaveTraits(ax::kAXTraitButton | ax::kAXTraitAdjustable) && !isInTableCell();
        // Buttons and adjustables give their position only outside table cells; tab and radio
        // buttons give it inside them as well.
        if (buttonLike || doesHaveTraits(ax::kAXTraitTabButton | ax::kAXTraitRadioButton)) {
            if (auto format = word("one.of.many", "%@ of %@")) {
                // Row locations count from 0 and speech from 1, so location 2 with length 10 reads
                // "3 of 10". The location is widened first so that adding 1 can't overflow.
                request.addString(SPTFillFormat(*format, {formatInteger(int64_t{rows.location} + 1),
                                                                    formatInteger(rows.length)}),
                                  selectedLanguage());
            }
        }
    }
    if (isRequired()) {
        if (auto w = word("element.required", "required")) request.addString(*w, selectedLanguage());
    }
}

// Says "selected" on its own for descriptions without trait words. It goes in front of everything
// so far, except for a picker, where the caller runs this after value and traits and the word is
// appended.
void SPTElement::applySelectedTrait(SPTOutputRequest& request) {
    if (!doesHaveTraits(ax::kAXTraitSelected)) return;
    auto w = word("element.selected.text", "selected");
    if (!w) return;
    request.addString(*w, false, selectedLanguage(), doesHaveTraits(ax::kAXTraitPickerElement) ? kAppend : 0);
}

// Web content only. Status 0 says nothing, 1 says expanded, and any other value says collapsed.
void SPTElement::applyExpandedStatus(SPTOutputRequest& request) {
    if (!doesHaveTraits(ax::kAXTraitWebContent)) return;
    const int64_t status = expandedStatus();
    if (status == 0) return;
    if (auto w = word(status == 1 ? "expanded" : "collapsed", status == 1 ? "expanded" : "collapsed"))
        request.addString(*w, selectedLanguage());
}

// Missing, empty and "false" all mean there is nothing to report. "grammar" and "spelling" have
// wordings of their own, and any other text, such as "true", gets the general one.
void SPTElement::applyInvalidStatus(SPTOutputRequest& request) {
    const auto status = invalidStatus();
    if (!nonEmpty(status) || *status == "false") return;
    const char* key = *status == "grammar" ? "invalidStatusGrammar"
                      : *status == "spelling" ? "invalidStatusSpelling" : "invalidStatusGeneral";
    if (auto w = word(key)) request.addString(*w, selectedLanguage());
}

void SPTElement::applyRoleDescription(SPTOutputRequest& request) {
    if (auto role = roleDescription(); nonEmpty(role)) request.addString(*role);
}

// Says where the cursor stands in the text being edited: at the start, at the end, or between two
// characters. It stays silent for a selection with a length and for a cursor outside this
// element's part of the text.
void SPTElement::applyTextEditingInformation(const std::optional<std::string>&, SPTOutputRequest& request) {
    if (!doesHaveAllTraits(ax::kAXTraitTextEntry | ax::kAXTraitIsEditing)) return;
    auto input = textInputElement();
    std::optional<std::string> text;
    SPTRange range;
    SPTRange selection;
    if (input) {
        // The field being edited can be a different element. Its value is then cut to the part
        // this element covers, and the cursor is in the field's coordinates, so the range's
        // location is subtracted further down.
        range = textInputElementRange();
        const std::string full = input->value().value_or("");
        // A range that no longer fits the field's value leaves text unset, and the test below then
        // ends the method without a word.
        if (!range.isNotFound() && static_cast<uint64_t>(range.location) + range.length <= SPTUTF16Length(full))
            text = SPTSubstringUTF16(full, range.location, range.length);
        selection = input->selectedTextRange();
    } else {
        text = value().value_or("");
        range = {0, static_cast<uint32_t>(SPTUTF16Length(*text))};
        selection = selectedTextRange();
    }
    if (!text || selection.length != 0 || selection.isNotFound() || range.isNotFound()) return;
    if (selection.location < range.location) return;
    const uint64_t end = uint64_t{range.location} + range.length;
    // Past this element's part the cursor belongs to another part of the same field. Without a
    // separate field, a cursor beyond the text is instead reported as being at the end.
    if (input && selection.location > end) return;

    std::optional<std::string> spoken;
    // Tested before the end, so empty text reports the start.
    if (selection.location == range.location) {
        spoken = word("cursor.at.start");
    } else if (selection.location < end) {
        // At least 1 here, because the start was handled above, so the character before the cursor
        // exists. In "abcd" with the cursor at 2 the pieces are "b", "c" and the ordinal word for
        // 3.
        const uint64_t at = selection.location - range.location;
        const SPTOutputRange before = description::composedSequenceAt(*text, static_cast<int64_t>(at) - 1);
        const SPTOutputRange current = description::composedSequenceAt(*text, static_cast<int64_t>(at));
        if (auto format = word("cursor.at.position")) {
            spoken = SPTFillFormat(
                *format, {SPTSubstringUTF16(*text, before.location, before.length),
                          SPTSubstringUTF16(*text, current.location, current.length),
                          formatOrdinalWord(static_cast<int64_t>(at) + 1)});
        }
    } else {
        spoken = word("cursor.at.end");
    }
    if (nonEmpty(spoken)) request.addString(*spoken, selectedLanguage());
}

// ---- the region ---------------------------------------------------------------------------------

std::string SPTElement::regionDescription() {
    const SPTScreenMetrics screen = SPTGetScreenMetrics();
    auto ws = workspace();
    const int32_t orientation = ws ? ws->deviceOrientation() : 1;
    SPTRect f = frame();
    float w = screen.width, h = screen.height;
    const float x = f.x, y = f.y;
    if (orientation == 2) {
        f.x = w - x;
        f.y = h - y;
    } else if (orientation == 3 || orientation == 4) {
        std::swap(w, h);  // the turned screen: width H, height W
        if (orientation == 3) {
            // Uses h after the swap. On a 400 by 800 screen, orientation 3 makes w 800 and h 400,
            // so an origin at (100, 200) moves to (200, 300).
            f.x = y;
            f.y = h - x;
        } else {
            f.x = w - y;
            f.y = x;
        }
    }
    const float cx = f.midX(), cy = f.midY();
    // Rows and columns: 0, 1, 2, or -1 for a centre exactly on a third.
    auto band = [](float c, float extent) {
        // With an extent of 900 the limits are 300 and 600: 299 gives 0, 450 gives 1 and 601 gives
        // 2. Exactly 300 or 600 fits none of the strict comparisons and gives -1.
        const float third = extent / 3, twoThirds = 2 * extent / 3;
        if (c < third) return 0;
        if (c > third && c < twoThirds) return 1;
        if (c > twoThirds) return 2;
        return -1;
    };
    const int32_t type = static_cast<int32_t>(kestros::device::getIntAnswer("DeviceClassNumber", 0));
    const int row = band(cy, h);
    auto regionText = [](const char* key) -> std::string {
        auto text = word(key);
        // The separator is part of the piece, so a place without a translation leaves no stray
        // comma behind.
        return nonEmpty(text) ? SPTFillFormat("%@, ", {*text}) : std::string();
    };
    // These two classes get the row alone, with no column and no width; a class other than 1, 2 or
    // 3 gets an empty region, which the caller skips together with its pause.
    if (type == 1 || type == 2) {
        static const char* rows[] = {"region.desc.top", "region.desc.midmid", "region.desc.bottom"};
        return row < 0 ? std::string() : regionText(rows[row]);
    }
    if (type != 3) return {};
    const int column = band(cx, w);
    std::string out;
    // A centre exactly on a third has no cell, and -1 must not be used as an index; the width is
    // still reported.
    if (row >= 0 && column >= 0) {
        static const char* cells[3][3] = {
            {"region.desc.topleft", "region.desc.topmid", "region.desc.topright"},
            {"region.desc.midleft", "region.desc.midmid", "region.desc.midright"},
            {"region.desc.bottomleft", "region.desc.bottommid", "region.desc.bottomright"},
        };
        out = regionText(cells[row][column]);
    }
    const float fw = f.width;
    // For a screen 1000 wide the limits are 200, about 333 and about 667: a frame of 150 is tiny,
    // 250 a quarter, 400 a half and 700 the full width. A frame exactly on a limit takes the wider
    // word.
    const char* widthKey = fw < w / 5                  ? "region.desc.tiny"
                           : fw >= w / 5 && fw < w / 3  ? "region.desc.quarterwidth"
                           : fw >= w / 3 && fw < w / 1.5f ? "region.desc.halfwidth"
                                                          : "region.desc.fullwidth";
    if (auto text = word(widthKey); nonEmpty(text)) out += *text;
    return out;
}

// ---- the braille line ---------------------------------------------------------------------------

std::vector<std::pair<std::optional<std::string>, SPTRange>> SPTElement::languageRangesForText(const std::string& text) {
    std::vector<std::pair<std::optional<std::string>, SPTRange>> out;
    if (text.empty()) return out;
    const uint32_t length = static_cast<uint32_t>(SPTUTF16Length(text));
    if (nonEmpty(language()) || selectedLanguage()) {
        out.push_back({std::nullopt, {0, length}});
        return out;
    }
    uint32_t offset = 0;
    // Offsets are built by adding up the lengths of the pieces, so they fit only as long as the
    // pieces follow one another and together make up the text.
    if (auto pieces = SPTOutputRequest::stringShouldSeparateDueToLanguage(text, std::nullopt, std::nullopt)) {
        for (const auto& piece : *pieces) {
            const uint32_t n = static_cast<uint32_t>(SPTUTF16Length(piece.text));
            out.push_back({piece.language, {offset, n}});
            offset += n;
        }
    }
    if (out.empty()) out.push_back({std::nullopt, {0, length}});
    return out;
}

// Appends what the braille display shows for the element and reports two ranges: the line shown
// and the whole description. Math, text being edited and everything else are handled apart. The
// line range is also an input in the last case, and either pointer may be null.
void SPTElement::addTextualInformationToBrailleLine(SPTAttributedString& line, uint32_t position,
                                                    const Value& rotorSelection, bool shouldPreferRotorSelection,
                                                    SPTRange* lineRangeOut, SPTRange* descriptionRangeOut) {
    SPTRange lineRange{0, 0};
    SPTRange descriptionRange{0, 0};
    if (doesHaveTraits(ax::kAXTraitMathEquation)) {
        // The rotor selection and its preference are the math braille code's; nothing else reads them.
        (void)rotorSelection;
        (void)shouldPreferRotorSelection;
        const auto mathText = mathBrailleDescription();
        const std::string math = mathText ? mathText->string() : std::string();
        if (math.empty()) {
            line.append(" ");
        } else {
            // The math text itself is placed by the math braille code; the line reports its ranges.
            descriptionRange = {0, static_cast<uint32_t>(SPTUTF16Length(math))};
            lineRange = brailleLineRange(math, position);
        }
    } else if (doesHaveAllTraits(ax::kAXTraitTextEntry | ax::kAXTraitIsEditing)) {
        const std::string text = SPTReplacePunctuation(value().value_or(""), false);
        descriptionRange = {0, static_cast<uint32_t>(SPTUTF16Length(text))};
        lineRange = brailleLineRange(text, position);
        // The space added at the end is counted in neither lineRange nor descriptionRange.
        line.append(SPTSubstringUTF16(text, lineRange.location, lineRange.length) + " ");
    } else {
        std::string text;
        const std::string labelText =
            SPTReplacePunctuation(removeBadDeveloperDecisions(label()).value_or(""), false);
        if (!labelText.empty()) text += labelText + " ";
        auto ranges = languageRangesForText(labelText);
        const std::string valueText = doesHaveTraits(ax::kAXTraitToggle) ? std::string() : value().value_or("");
        if (!valueText.empty()) {
            const uint32_t valueStart = static_cast<uint32_t>(SPTUTF16Length(text));
            text += valueText + " ";
            for (auto r : languageRangesForText(valueText)) {
                // Value ranges start from 0 and are moved behind the label: "Volume " is 7 units
                // long, so a value range at 0 goes to 7. Adding them after the label's ranges
                // keeps the list in ascending order, which the cutting loop below needs.
                r.second.location += valueStart;
                ranges.push_back(r);
            }
        }
        if (auto words = arrayOfTraitsAsStrings()) {
            for (const std::string& w : *words) {
                std::string substituted = w;
                SPTBrailleManager::manager().applyBrailleSubstitutions(substituted);
                text += substituted + " ";
            }
        }
        // Label, value and trait words each leave a space behind them; the last one is dropped
        // before the length is measured.
        if (SPTUTF16Length(text) >= 2 && text.back() == ' ') text.pop_back();
        const uint32_t length = static_cast<uint32_t>(SPTUTF16Length(text));
        descriptionRange = {0, length};
        // A caller that passes a non-empty range chooses the line itself. Both ends are cut to the
        // text, so a range kept from a longer description can't reach past this one. Otherwise the
        // line is found from the position.
        if (lineRangeOut && lineRangeOut->length != 0 && !lineRangeOut->isNotFound()) {
            const uint32_t start = std::min(lineRangeOut->location, length);
            const uint32_t end = static_cast<uint32_t>(
                std::min<uint64_t>(uint64_t{lineRangeOut->location} + lineRangeOut->length, length));
            lineRange = withoutTrailingLineBreak(text, {start, end - start});
        } else {
            lineRange = brailleLineRange(text, position);
        }
        const std::string shown = SPTSubstringUTF16(text, lineRange.location, lineRange.length);
        SPTAttributedString piece;
        if (shown.empty()) {
            piece.append(" ");
        } else {
            // Runs cut at the language ranges that lie inside the line, each with its language.
            uint32_t cursor = lineRange.location;
            const uint32_t lineEnd = lineRange.location + lineRange.length;
            for (const auto& [lang, r] : ranges) {
                if (!lang || uint64_t{r.location} + r.length > length) continue;  // past the text: not applied
                // The range is cut to the line and to what is still unwritten. For "ab cd" with a
                // language on {3, 2}, "ab " goes in plain, "cd" goes in with the language, and the
                // cursor ends at 5. A range wholly outside the line gives s >= e and is skipped.
                const uint32_t s = std::max(r.location, cursor), e = std::min(r.location + r.length, lineEnd);
                if (s >= e) continue;
                if (s > cursor) piece.append(SPTSubstringUTF16(text, cursor, s - cursor));
                piece.append(SPTSubstringUTF16(text, s, e - s), {{"Language", *lang}});
                cursor = e;
            }
            if (cursor < lineEnd) piece.append(SPTSubstringUTF16(text, cursor, lineEnd - cursor));
        }
        // Copied run by run because the line may already hold other text: run ranges count from
        // the start of the piece, and appending each run's text with its attributes puts them in
        // the right place.
        for (const auto& run : piece.runs())
            line.append(SPTSubstringUTF16(piece.string(), run.range.location, run.range.length), run.attributes);
    }
    if (lineRangeOut) *lineRangeOut = lineRange;
    if (descriptionRangeOut) *descriptionRangeOut = descriptionRange;
}

// ---- attachments ----------------------------------------------------------------------------------

SPTElementPtr SPTElement::elementWithAttachment(const std::any& attachment) {
    if (const auto* proxy = std::any_cast<AXUIElementPtr>(&attachment)) return *proxy ? elementWithUIElement(*proxy) : nullptr;
    if (const auto* element = std::any_cast<SPTElementPtr>(&attachment)) return *element;
    if (const auto* ref = std::any_cast<AXElementRef>(&attachment)) return elementWithAXUIElementRef(*ref);
    if (const auto* value = std::any_cast<Value>(&attachment)) {
        if (auto ref = AXElementRef::fromValue(*value)) return elementWithAXUIElementRef(*ref);
    }
    return nullptr;
}

// Registers the function that describes an element found inside attributed text. It joins in the
// description that is under way: the thread's stack and depth counter tell it when to stop, and it
// adds its words to the same request.
void SPTElement::installOutputAttachmentHandler() {
    SPTOutputRequest::setAttachmentHandler([](SPTOutputRequest& request, const std::any& attachment) {
        // With a limit of 2, an attachment and an attachment inside it are described, and a third
        // level is dropped without a word.
        if (attachmentDepth >= kMaxAttachmentDepth) return;
        auto element = elementWithAttachment(attachment);
        if (!element) return;
        for (SPTElement* outer : describing) {
            // The pointer test is the quick one; isEqual also catches a second object that stands
            // for the same element.
            if (outer == element.get() || outer->isEqual(*element)) return;  // it names itself or an element around it
        }
        // Must stay alive across the call below, since attachments met during that call read the
        // raised depth. The call puts the element on the describing stack by itself.
        const AttachmentLevel level;
        element->addTextualInformationToRequest(request, 1);
    });
}

}  // namespace spokeltouch
