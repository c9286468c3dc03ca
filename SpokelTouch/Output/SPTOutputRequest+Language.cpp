// Language segments: cutting a plain string into pieces for different dialects.

#include <mutex>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "SpokelTouch/Output/SPTLanguageMap.h"
#include "SpokelTouch/Output/SPTOutputManager.h"
#include "SpokelTouch/Output/SPTOutputRequest.h"
#include "SpokelTouch/Output/SPTOutputWorkspaceAccess.h"

namespace spokeltouch {

namespace {

constexpr UChar kProlongedSoundMark = 0x30FC;
// An invisible format character, not white space by category, so the word-start test below names
// it separately.
constexpr UChar kRightToLeftMark = 0x200F;

// Tab, line breaks and U+0085 are control characters by category, so the separator tests alone
// would miss them.
bool inWhitespace(UChar32 c) {
    if (c >= 0x09 && c <= 0x0D) return true;
    if (c == 0x85) return true;
    int8_t type = u_charType(c);
    return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

bool inPunctuation(UChar32 c) { return u_ispunct(c); }

// The Latin letters a-z and A-Z, made once per process.
const icu::UnicodeString& latinLetters() {
    static std::once_flag once;
    static icu::UnicodeString* letters;
    std::call_once(once, [] {
        letters = new icu::UnicodeString(icu::UnicodeString::fromUTF8("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"));
    });
    return *letters;
}

// The range check keeps the cast from folding a supplementary character onto a letter: U+10041
// would turn into U+0041, the letter A. Accented letters do not count.
bool isLatinLetter(UChar32 c) { return c < 0x10000 && latinLetters().indexOf(static_cast<UChar>(c)) >= 0; }

bool isSpeakableEmoji(UChar32 c) {
    // Digits, "#" and "*" carry the emoji property only as keycap bases.
    if (c < 0x80) return false;
    return u_hasBinaryProperty(c, UCHAR_EMOJI) != 0;
}

std::string toUTF8(const icu::UnicodeString& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

SPTLanguageDialectPtr englishDialect() {
    for (const auto& code : output_detail::workspaceLanguageRotorCodes()) {
        auto dialect = SPTLanguageDialect::dialectForLanguageCode(code);
        if (dialect && dialect->generalLanguage().rfind("en", 0) == 0) return dialect;
    }
    return SPTLanguageDialect::dialectForLanguageCode("en-US");
}

// Tries the given language, the selected one, the manager's current map and the default in turn; a
// code without a dialect falls through to the next source.
SPTLanguageDialectPtr requestDialect(const std::optional<std::string>& language) {
    if (language) {
        if (auto d = SPTLanguageDialect::dialectForLanguageCode(*language)) return d;
    }
    if (auto selected = output_detail::workspaceSelectedLanguage()) {
        if (auto d = SPTLanguageDialect::dialectForLanguageCode(*selected)) return d;
    }
    if (auto* manager = SPTOutputManager::outputManagerIfExists()) {
        if (auto d = manager->currentLanguageMap()) return d;
    }
    return SPTLanguageDialect::dialectForLanguageCode(SPTLanguageDialect::defaultOutputLanguage());
}

}  // namespace

// Returns segments, or nothing when no character led to another speaker being looked up. A segment
// without a language belongs to the request's own dialect. If an English dialect cannot speak
// Cyrillic, "Hi мир" is cut at 3 into "Hi " without a language and "мир" with the code of the
// dialect found for it.
std::optional<std::vector<SPTLanguageSegment>> SPTOutputRequest::stringShouldSeparateDueToLanguage(
    const std::string& string, const std::optional<std::string>& language,
    const std::optional<std::string>& hint) {
    SPTLanguageDialectPtr dialect = requestDialect(language);
    if (!dialect || string.empty()) return std::nullopt;
    const bool rtl = dialect->specificLanguage() == "he-IL" || dialect->specificLanguage() == "ar-SA";

    icu::UnicodeString s = icu::UnicodeString::fromUTF8(string);
    const int32_t length = s.length();

    // The composed character sequences of the string: cluster start for each code unit.
    std::vector<int32_t> clusterStart(static_cast<size_t>(length), 0), clusterEnd(static_cast<size_t>(length), 0);
    {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        // Without cluster boundaries nothing is cut, and the caller adds the string in one piece.
        if (U_FAILURE(status) || !it) return std::nullopt;
        it->setText(s);
        int32_t start = it->first();
        for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
            for (int32_t k = start; k < end; ++k) {
                clusterStart[static_cast<size_t>(k)] = start;
                clusterEnd[static_cast<size_t>(k)] = end;
            }
        }
    }

    std::optional<std::vector<SPTLanguageSegment>> segments;
    std::optional<std::string> current;  // C
    int32_t segmentStart = 0;
    bool latinRun = false;
    auto piece = [&](int32_t from, int32_t to) { return toUTF8(icu::UnicodeString(s, from, to - from)); };

    for (int32_t i = 0; i < length; ++i) {
        // Each code unit is judged by the first code point of its cluster, so a combining mark is
        // not weighed apart from its letter.
        const int32_t start = clusterStart[static_cast<size_t>(i)];
        const int32_t end = clusterEnd[static_cast<size_t>(i)];
        const UChar32 c = s.char32At(start);
        const bool singleUnit = end - start == 1;
        if (singleUnit && inWhitespace(c)) {
            // In these dialects each word is judged afresh, while punctuation leaves the run open,
            // so wi-fi stays English throughout.
            if (rtl) latinRun = false;
            continue;
        }
        if (singleUnit && inPunctuation(c)) continue;

        const std::string sequence = piece(start, end);
        const bool canSpeak = dialect->canSpeakCharacter(static_cast<uint32_t>(c)) || dialect->canSpeakString(sequence);

        SPTLanguageDialectPtr override;
        if (rtl && canSpeak && isLatinLetter(c)) {
            if (latinRun) {
                override = englishDialect();
            } else {
                bool afterBreak = true;
                if (start > 0) {
                    // A Latin letter joined to the text before it starts no English run, so a
                    // Latin word with a Hebrew prefix attached stays with the request's dialect.
                    UChar previous = s.charAt(clusterStart[static_cast<size_t>(start - 1)]);
                    afterBreak = inWhitespace(previous) || previous == kRightToLeftMark;
                }
                if (afterBreak) {
                    // When the word is the excepted name, its later letters follow a letter
                    // instead of a break and skip this test, so the whole name stays in the
                    // dialect's voice.
                    int32_t wordEnd = i;
                    while (wordEnd < length && !inWhitespace(s.charAt(wordEnd)) && isLatinLetter(s.charAt(wordEnd))) ++wordEnd;
                    // The product's own name reads well in the wearer's voice.
                    if (piece(i, wordEnd) != "Spokel") {
                        override = englishDialect();
                        latinRun = true;
                    }
                }
            }
        }

        bool keep;
        if (!override && canSpeak) {
            keep = true;
        } else if (output_detail::punctuationTableHasCharacter(static_cast<char32_t>(c)) || isSpeakableEmoji(c)) {
            keep = true;
        } else {
            keep = false;
        }
        // Sends the mark to the lookup below even where the dialect can speak it, so it does not
        // close an open segment whose language matches.
        if (keep && c == kProlongedSoundMark) keep = false;

        if (keep) {
            // Back in the dialect's own voice: the foreign segment ends before this character and
            // a new one without a language begins.
            if (current) {
                if (segments) segments->push_back({piece(segmentStart, i), current});
                segmentStart = i;
                current.reset();
            }
            continue;
        }

        // Switch step.
        SPTLanguageDialectPtr speaker = override;
        if (!speaker) {
            auto candidates = SPTLanguageDialect::dialectsForCharacter(static_cast<uint32_t>(c));
            // Among the dialects that cover the character the hinted language wins; otherwise the
            // first in the list is used.
            if (hint) {
                for (const auto& d : candidates) {
                    if (d->generalLanguage() == *hint || d->specificLanguage() == *hint) {
                        speaker = d;
                        break;
                    }
                }
            }
            if (!speaker && !candidates.empty()) speaker = candidates.front();
        }
        // With no dialect for the character, it stays in whatever segment is open.
        if (!speaker) continue;
        if (!segments) segments.emplace();
        const bool differs = !(*speaker == *dialect);
        if (current && *current == speaker->specificLanguage()) {
            // same language: the open segment goes on
        } else if (current || differs) {
            // At index 0 there is no earlier text to close, so no empty segment is made.
            if (i > 0) {
                segments->push_back({piece(segmentStart, i), current});
                segmentStart = i;
            }
        }
        if (differs) current = speaker->specificLanguage();
    }

    // The loop adds a segment only when the next one begins, so the last one, with any trailing
    // blanks, is added here.
    if (current || segments) {
        if (!segments) segments.emplace();
        segments->push_back({piece(segmentStart, length), current});
    }
    return segments;
}

}  // namespace spokeltouch
