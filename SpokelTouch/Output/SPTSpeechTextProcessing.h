#pragma once

// Speech text processing: rewrites an action's text into what should be heard before the speech
// component hands it to the synthesizer. Punctuation becomes names, silence or pauses by the
// punctuation level; single characters are named; telephone numbers, dates, clock times, durations,
// network and e-mail addresses are made speakable; emoticons and emoji become words; sentence marks
// get pauses as embedded synthesizer commands.
//
// Everything runs on the caller's thread (a request runner's, through preprocessAction). The tables
// are built once; the selected-language letter table is replaced whole by one swap of a shared
// reference, so a reader keeps the table it took for as long as it uses it and takes no lock.
//
// Text is UTF-8 at the interface; positions and ranges (literal ranges) count UTF-16 units.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "SpokelTouch/Output/SPTAttributedString.h"
#include "SpokelTouch/Output/SPTOutputAction.h"

namespace spokeltouch {

// An embedded pause: " ESC\pause=<ms>\ ".
inline constexpr char kSPTEscape = '\x1b';
// Pause types and their lengths in milliseconds (type 8 is the format with "%d").
enum SPTPauseType : int32_t {
    SPTPauseTypeParagraph = 1,    // 800
    SPTPauseTypeComma = 2,        // 325
    SPTPauseTypeSentence = 3,     // 325
    SPTPauseTypeTiny = 4,         // 20
    SPTPauseTypeShort = 5,        // 100
    SPTPauseTypeSeparator = 6,    // 300
    SPTPauseTypeAbbreviation = 7, // 200
    SPTPauseTypeFormat = 8,
};
// The pause string of a type; "" for an unknown type.
std::string SPTPauseStringForType(int32_t type);
// The pause command for a number of milliseconds (the type-8 format filled in).
std::string SPTPauseStringWithMilliseconds(int64_t milliseconds);

// The attribute an attributed run gets in the rewritten text: its range there (SPTOutputRange).
inline constexpr const char* kSPTSpokenRangeAttribute = "_SpkRangeValue";

// Bundle resources (type "plist" unless a string table).
inline constexpr const char* kSPTTextProcessingResource = "SPTOutputTextProcessing";
inline constexpr const char* kSPTEmoticonsResource = "SPTEmoticons";
inline constexpr const char* kSPTLanguageExceptionsResource = "SPTLanguageExceptions";

// Integer-keyed map from a UTF-16 code to its spoken name ("" = silent).
using SPTPunctuationTable = std::unordered_map<uint32_t, std::string>;
using SPTPunctuationTablePtr = std::shared_ptr<const SPTPunctuationTable>;

// The data the pipeline reads. Loaded from the bundle by loadBundleTables(); tests may set it.
struct SPTTextProcessingData {
    // level ("0".."3") -> character -> kind (1, 2, 3 named; 4 silent)
    std::map<std::string, std::map<std::string, int64_t>> punctuationLevels;
    // emoticon key ("smile.1") -> emoticon text (":-)")
    std::map<std::string, std::string> emoticons;
    // language -> character string -> text
    std::map<std::string, std::map<std::string, std::string>> languageExceptions;
};

class SPTSpeechTextProcessing {
public:
    // Where names and the context come from; every member has a working default (the shared
    // helpers, the workspace and the output manager when they are part of the program).
    struct Services {
        // SPTLocalizedStringForCharacter(code, prefix, table, language) and its singular/plural forms
        // (form 0 plain, 1 singular, 2 plural).
        std::function<std::optional<std::string>(uint32_t, const std::string&, const std::string&,
                                                 const std::optional<std::string>&, int)>
            characterName;
        // "SPTLocalizedStrings" lookup.
        std::function<std::optional<std::string>(const std::string&)> localizedString;
        // Platform character description (output manager's copyUnicodeDescriptionStringForCharacter).
        std::function<std::optional<std::string>(uint32_t)> unicodeDescription;
        std::function<std::optional<std::string>()> selectedLanguage;
        std::function<std::string()> systemSpokenLanguage;
        std::function<int32_t()> punctuationLevel;
        // Whether the language map (of the language, or the current one) can speak a code point.
        std::function<bool(const std::optional<std::string>&, uint32_t)> canSpeakCharacter;
        // The synthesizer's resolved voice for a language (spelling markup).
        std::function<std::string(const std::optional<std::string>&)> resolvedVoice;
        // SPTSpellingStringForCharacter.
        std::function<std::string(const std::string&, const std::string&, const std::optional<std::string>&)> spelling;
        // SPTDurationDescription.
        std::function<std::string(const std::string&, double)> durationDescription;
    };
    static Services defaultServices();

    explicit SPTSpeechTextProcessing(Services services = defaultServices());

    // Reads the three plist resources of the bundle (a missing one is an empty table).
    void loadBundleTables();
    void setData(SPTTextProcessingData data);

    // _initializePunctuationData: the special, letter (levels 0-3) and word (0-1) tables.
    void initializePunctuationData();
    // __selectedLanguageChanged: empties the selected-language table and, with a selected language,
    // builds the new one on the high-priority global queue (synchronously when async is false).
    void selectedLanguageChanged(bool async = true);
    // _loadPunctuationTable:withLevel:language:
    SPTPunctuationTable loadPunctuationTable(int32_t level, const std::optional<std::string>& language) const;

    std::string pauseStringForType(int32_t type, const std::optional<std::string>& overrideLanguage = std::nullopt) const;
    // The punctuation pass with no mathematical or telephone context, is-text false.
    std::string replacePunctuation(const std::string& text, int32_t level, bool replaceCommas,
                                   const std::optional<std::string>& languageCode);
    // The same on attributed text: runs that carry attributes pass unchanged, each keeping its
    // attributes with kSPTSpokenRangeAttribute set to where it landed in the new text.
    SPTAttributedString replacePunctuation(const SPTAttributedString& text, int32_t level, bool replaceCommas,
                                           const std::optional<std::string>& languageCode);
    SPTPunctuationTablePtr currentLetterPunctuationTable() const;
    SPTPunctuationTablePtr wordPunctuationTable() const;
    SPTPunctuationTablePtr specialPunctuationTable() const;

    // The steps the speech component runs, each changing the action's string in place.
    void speakAsNormalText(const SPTOutputActionPtr& action, const std::optional<std::string>& languageCode);
    void speakAsLiteralText(const SPTOutputActionPtr& action, const std::optional<std::string>& languageCode);
    void speakAsMixOfLiteralAndNormalText(const SPTOutputActionPtr& action, const SPTOutputIndexSet& literalRanges,
                                          const std::optional<std::string>& languageCode);
    void handleAlternatePronunciation(const SPTOutputActionPtr& action, const std::optional<std::string>& voiceIdentifier,
                                      const std::optional<std::string>& language);
    // The normal-text pipeline on one text (none for an empty text without a pause duration).
    std::optional<std::string> stringForNormalText(const std::string& text, const SPTOutputActionPtr& action,
                                                   bool allowPausingAtBoundaries, bool ignoreLeadingCommas,
                                                   const std::optional<std::string>& languageCode);
    // The literal-text treatment of one text.
    std::string stringForLiteralText(const std::string& text, const SPTOutputActionPtr& action,
                                     const std::optional<std::string>& languageCode, bool allowChangingLanguage);

    // _currentActionVariants: the variants of the action most recently prepared.
    SPTOutputVariantMap currentActionVariants() const;

    // Tests: called at the start of every pipeline step with its number (1-16); may throw.
    void setStepHookForTests(std::function<void(int)> hook);

    struct Impl;
    ~SPTSpeechTextProcessing();

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace spokeltouch
