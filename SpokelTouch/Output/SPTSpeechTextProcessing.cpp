/*
 * Turns text that is about to be spoken into the string the synthesizer reads: marks become names
 * or breaks, and pauses are ESC commands inside the text. Normal text runs through a fixed chain
 * of steps, where each works on the result of the one before; literal text is resolved one
 * character sequence at a time with the same tables. The punctuation tables are built from the
 * loaded data, so the data has to be set before the tables are initialized. A further table
 * follows the selected language and is replaced whole, possibly from a background queue.
 */
#include "SpokelTouch/Output/SPTSpeechTextProcessing.h"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/uscript.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <stdexcept>

#include "SpokelTouch/Core/SPTHelpers.h"
#include "SpokelTouch/Core/SPTWorkspace.h"
#include "SpokelTouch/Output/SPTLanguageMap.h"
#include "SpokelTouch/Output/SPTOutputManager.h"
#include "kestros/accessibility/SRLog.h"
#include "kestros/bundle/Bundle.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/plist/Serialization.h"
#include "kestros/plist/Value.h"

namespace spokeltouch {

using icu::UnicodeString;
using kestros::accessibility::kSRLogSpeech;

namespace {

using US = UnicodeString;

// Indexes, ranges and lengths in the pipeline count UTF-16 units, not bytes, so text is converted
// before it is measured or cut. An emoji outside the basic plane has length 2 there and takes 4
// bytes in UTF-8.
std::string u8(const US& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}
US us(const std::string& s) { return US::fromUTF8(s); }

// An ICU failure inside the pipeline: the whole text then stays as it was given.
struct SPTTextError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// ICU calls do nothing once the status handed to them holds a failure, so several calls can share
// one status and be checked together after the last. The exception ends the whole pass and is
// caught where the text enters the pipeline.
void check(UErrorCode status, const char* what) {
    if (U_FAILURE(status)) throw SPTTextError(std::string(what) + ": " + u_errorName(status));
}

// u_isspace is also true for line feed and carriage return, so a line end counts as blank here as
// well.
bool isBlank(char16_t c) { return c == ' ' || c == '\t' || c == 0xA0 || u_isspace(c); }
bool isLineEnd(char16_t c) { return c == '\n' || c == '\r' || c == 0x2028 || c == 0x2029; }
bool isBlankOrLineEnd(char16_t c) { return isBlank(c) || isLineEnd(c); }
bool isPunctuation(UChar32 c) { return u_ispunct(c) != 0; }
// ICU counts only the punctuation categories in u_ispunct. '$', '+' and '^' belong to symbol
// categories, which is why the category is looked at too.
bool isSymbolOrPunct(UChar32 c) {
    const int8_t t = u_charType(c);
    return u_ispunct(c) || t == U_MATH_SYMBOL || t == U_CURRENCY_SYMBOL || t == U_MODIFIER_SYMBOL || t == U_OTHER_SYMBOL;
}

// Works byte by byte, which is enough for language codes and Unicode character names, both ASCII.
// The cast matters: a negative char passed to tolower is undefined behaviour.
std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string formatInteger(int64_t n) { return std::to_string(n); }

// Regular expressions compiled once for the process.
struct Patterns {
    std::unique_ptr<icu::RegexPattern> web, email, telephone, date, ipv4, ipv6, clock, timeRange;
};
// A pattern that does not compile gives null, and allMatches takes null as no matches. The step
// that needs it then lets the text through unchanged instead of failing the whole pass.
std::unique_ptr<icu::RegexPattern> compile(const char* pattern, uint32_t flags = 0) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parse;
    std::unique_ptr<icu::RegexPattern> p(icu::RegexPattern::compile(US::fromUTF8(pattern), flags, parse, status));
    if (U_FAILURE(status)) return nullptr;
    return p;
}
// The local static is built once even if several threads arrive together. Compiled patterns are
// const and can be shared, as the state of a search lives in the matcher that allMatches creates
// for each call.
const Patterns& patterns() {
    static const Patterns p = [] {
        Patterns out;
        out.web = compile(R"((((http|www\.)([\S]+))|(\.(com|net|org|edu|gov|mil|co\.uk)))\b)");
        out.email = compile(R"(\b([a-zA-Z0-9._%+-]+@[a-zA-Z0-9.-]+\.[a-zA-Z]{2,5})\b)");
        // Two groups of digits joined by a hyphen or a space are enough, so '555-1234' matches and
        // so does '10 2000'. A match may include a white space at either end, which
        // applyTelephoneFormatting then turns into a pause.
        out.telephone = compile(
            R"(([+0-9]{6,15}|(((\s?|\b)([0-9]{2,3}\s)?(\(?[0-9]{3}\)?)?(\s|-))|\s)?([0-9]{2,7})(-|\s)([0-9]{3,7}))(\s|\b))");
        // The third part is optional, so '3/4' and '12.5' match as well as '2024-05-06'.
        // formatDetectedDates decides by length and surroundings which of them to rewrite.
        out.date = compile(R"(\b([0-9]{1,4}(/|-|\.)[0-9]{1,2}((/|-|\.)[0-9]{2,4})?)\b)");
        if (!out.date) SR_LOG(kSRLogSpeech, 0, "Failed to generate date regex");
        out.ipv4 = compile(R"(\b([0-9]{1,3}\.[0-9]{1,3}\.[0-9]{1,3}\.[0-9]{1,3})\b)");
        // Five colons are enough, so six pairs of hex digits, the form of a hardware address,
        // match here too. formatHardwareAddress allows for that.
        out.ipv6 = compile(R"(\b((?:[0-9a-fA-F]{0,4}:){5,7}[0-9A-Fa-f]{0,4})\b)");
        out.clock = compile(R"(\b([0-9]{1,2}:[0-9]{2})\s?(am|pm|AM|PM|[:cntrl:])?)");
        // Finds spans such as 9:00-10:30, with a hyphen or an en dash given by its UTF-8 bytes.
        // formatTimeDuration uses them to leave both clocks of a span as written.
        out.timeRange = compile("\\b([0-9]{1,2}:[0-9]{2})\\s?(-|\xE2\x80\x93)\\s?([0-9]{1,2}:[0-9]{2})");
        return out;
    }();
    return p;
}

// The offsets are half-open and refer to the text that was searched. They go stale as soon as that
// text changes, so the formatters build a new string from the parts between matches and assign it
// at the end.
struct Match {
    int32_t start = 0, end = 0;
    std::vector<US> groups;  // group 0 first
};
std::vector<Match> allMatches(const icu::RegexPattern* pattern, const US& text) {
    std::vector<Match> out;
    if (!pattern) return out;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> m(pattern->matcher(text, status));
    check(status, "matcher");
    while (m->find(status)) {
        check(status, "find");
        Match match;
        match.start = m->start(status);
        match.end = m->end(status);
        for (int32_t g = 0; g <= m->groupCount(); ++g) match.groups.push_back(m->group(g, status));
        check(status, "group");
        // An empty match at the very end leaves nothing more to search, so it is recorded and the
        // loop stops.
        const bool emptyAtEnd = match.end == match.start && match.end >= text.length();
        out.push_back(std::move(match));
        if (emptyAtEnd) break;
    }
    // find also returns false when it fails, for instance when the match stack overflows. Without
    // this check such a failure would look like the normal end of the matches.
    check(status, "find");
    return out;
}

// Both ranges are half-open, so neighbours do not overlap: 3 to 5 and 5 to 8 share no unit.
bool overlaps(int32_t a0, int32_t a1, int32_t b0, int32_t b1) { return a0 < b1 && b0 < a1; }

// The two letters count only when they are the whole code or a separator follows. 'ar' and 'ar-EG'
// match, while the three-letter code 'arn' does not.
bool isRightToLeftLanguage(const std::string& language) {
    const std::string l = lower(language);
    for (const char* rtl : {"ar", "he", "fa", "ur", "yi", "iw"}) {
        if (l.rfind(rtl, 0) == 0 && (l.size() == 2 || l[2] == '-' || l[2] == '_')) return true;
    }
    return false;
}

// The emoji description replacement: each emoji becomes its lower-case character name, with the
// separator between neighbouring descriptions.
US replaceEmoji(const US& text, const US& separator) {
    US out;
    bool lastWasEmoji = false;
    for (int32_t i = 0; i < text.length();) {
        const UChar32 c = text.char32At(i);
        const int32_t n = U16_LENGTH(c);
        // A character counts if it is shown as an emoji by default, or if it is a pictograph
        // followed by the variation selector U+FE0F. U+2764 alone is therefore copied as text, but
        // with U+FE0F after it the result is 'heavy black heart'.
        const bool emoji = u_hasBinaryProperty(c, UCHAR_EMOJI_PRESENTATION) ||
                           (u_hasBinaryProperty(c, UCHAR_EXTENDED_PICTOGRAPHIC) && i + n < text.length() &&
                            text.charAt(i + n) == 0xFE0F);
        if (emoji) {
            UErrorCode status = U_ZERO_ERROR;
            char name[256];
            const int32_t len = u_charName(c, U_UNICODE_CHAR_NAME, name, sizeof name, &status);
            // Without a name the character falls through to the copy below, so it stays in the
            // text rather than vanishing.
            if (U_SUCCESS(status) && len > 0) {
                if (lastWasEmoji) out += separator;
                out += US::fromUTF8(lower(std::string(name, static_cast<size_t>(len))));
                lastWasEmoji = true;
                i += n;
                continue;
            }
        }
        // A variation selector or zero-width joiner after a described emoji adds nothing to say
        // and is dropped. lastWasEmoji stays set on purpose, so the next emoji of a joined
        // sequence still gets the separator before its name.
        if (lastWasEmoji && (c == 0xFE0F || c == 0x200D || (c >= 0x1F3FB && c <= 0x1F3FF))) {
            i += n;
            continue;
        }
        lastWasEmoji = false;
        out.append(c);
        i += n;
    }
    return out;
}

// Composed character sequences (grapheme clusters) of a text.
std::vector<std::pair<int32_t, int32_t>> composedSequences(const US& text) {
    // The ranges follow one another without gaps and are empty for empty text. A base letter with
    // a combining mark is one range, so both are looked up together.
    std::vector<std::pair<int32_t, int32_t>> out;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    check(status, "break iterator");
    it->setText(text);
    int32_t start = it->first();
    for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next())
        out.emplace_back(start, end);
    return out;
}

// Whether the composed character sequence that holds unit i of text is that unit alone.
bool sequenceIsOneUnit(const US& text, int32_t i) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    check(status, "break iterator");
    it->setText(text);
    // Needs a boundary on both sides of the unit. For 'e' followed by U+0301 there is none after
    // the 'e', so the answer is false. Each call sets up a new iterator, so the caller compares
    // the character first.
    return it->isBoundary(i) && it->isBoundary(i + 1);
}

constexpr const char* kPunctuationTableName = "SPTOutputPunctuation";
// Paired by position with the texts in initializePunctuationData: both lists need the same length
// and order.
const char16_t kSpecialChars[] = {0x00A0, 0xFB00, 0xFB01, 0xFB02, 0xFB03, 0xFB04, 0xFB06, 0x02BC, 0x2009, 0x2032, 0x2033};

}  // namespace

// The form is ESC, backslash, name and value, backslash, with a space at both ends so that the
// command never sticks to a word. commandSpans depends on these delimiters when it looks for
// commands.
std::string SPTPauseStringWithMilliseconds(int64_t milliseconds) {
    return std::string(" \x1b\\pause=") + std::to_string(milliseconds) + "\\ ";
}

// The steps use 6 as the general break, 2 and 3 after commas and sentence ends, 4 between single
// digits and 7 between capital letters. A type that is not listed gives an empty string, so it
// adds nothing to the text.
std::string SPTPauseStringForType(int32_t type) {
    switch (type) {
        case 1: return SPTPauseStringWithMilliseconds(800);
        case 2:
        case 3: return SPTPauseStringWithMilliseconds(325);
        case 4: return SPTPauseStringWithMilliseconds(20);
        case 5: return SPTPauseStringWithMilliseconds(100);
        case 6: return SPTPauseStringWithMilliseconds(300);
        case 7: return SPTPauseStringWithMilliseconds(200);
        case 8: return " \x1b\\pause=%d\\ ";
        default: return {};
    }
}

namespace {
US pause(int32_t type) { return US::fromUTF8(SPTPauseStringForType(type)); }

// The synthesizer obeys ESC commands and "[[" commands. Text from applications loses both at the
// request boundary, but a step that deletes a character (U+FFFC) or joins pieces can bring two
// brackets together again; what the pipeline itself adds holds no "[" at all.
// One bracket of each pair is dropped, checked against what is kept ("[[[" cannot leave a pair).
US withoutBracketPairs(const US& text) {
    if (text.indexOf(US(u"[[")) < 0) return text;
    US out;
    for (int32_t i = 0; i < text.length(); ++i) {
        const char16_t c = text.charAt(i);
        if (c == '[' && !out.isEmpty() && out.charAt(out.length() - 1) == '[') continue;
        out += c;
    }
    return out;
}
// For text that holds no command of ours yet: ESC goes too.
US withoutCommands(const US& text) {
    US out = text;
    // ESC has to go first: with an ESC between two brackets, its removal is what brings them
    // together.
    out.findAndReplace(US(u"\x1b"), US());
    return withoutBracketPairs(out);
}

// The spans of our own ESC commands (ESC, "\\", name, "\\"), which a word replacement must not
// reach into.
std::vector<std::pair<int32_t, int32_t>> commandSpans(const US& text) {
    std::vector<std::pair<int32_t, int32_t>> spans;
    for (int32_t p = text.indexOf(char16_t(0x1B)); p >= 0; p = text.indexOf(char16_t(0x1B), p + 1)) {
        // A command that is never closed is taken to reach to the end of the text, so nothing
        // behind it is replaced. For a 20 ms pause at the start of a text, ESC is at 1, the
        // backslashes are at 2 and 11, and the span is 1 to 12.
        int32_t end = text.length();
        if (p + 1 < text.length() && text.charAt(p + 1) == '\\') {
            const int32_t close = text.indexOf(char16_t('\\'), p + 2);
            if (close >= 0) end = close + 1;
        }
        spans.emplace_back(p, end);
    }
    return spans;
}

// Replaces every occurrence of word in text compared without case. Folding can change lengths
// (a sharp s folds to "ss"), so matches are found in the folded copy and mapped back to the
// characters of text that produced them; a match must start and end on whole characters.
US replaceIgnoringCase(const US& text, const US& word, const US& replacement,
                       const std::vector<std::pair<int32_t, int32_t>>& keep = {}) {
    US w = word;
    w.foldCase();
    // An empty word would be found at every position.
    if (w.isEmpty()) return text;
    US folded;
    // Example: 'Straße' folds to 'strasse', and both units of the folded sharp s have origin 4.
    // The word 'STRASSE' covers folded units 0 to 7, which map back to 0 to 6, the whole text. The
    // word 'as' would end inside the sharp s and is refused.
    std::vector<int32_t> origin;     // for each folded unit: where its character starts in text
    std::vector<bool> startsChar;    // the folded unit is the first of its character's folding
    for (int32_t i = 0; i < text.length();) {
        const UChar32 c = text.char32At(i);
        const int32_t n = U16_LENGTH(c);
        US f(c);
        f.foldCase();
        for (int32_t k = 0; k < f.length(); ++k) {
            origin.push_back(i);
            startsChar.push_back(k == 0);
        }
        folded += f;
        i += n;
    }
    // A match that reaches the end of the folded text looks up the position just past its last
    // unit, so both lists need this extra entry.
    origin.push_back(text.length());
    startsChar.push_back(true);
    US out;
    int32_t at = 0;
    for (int32_t from = 0;;) {
        const int32_t p = folded.indexOf(w, from);
        if (p < 0) break;
        const int32_t q = p + w.length();
        const int32_t s = origin[static_cast<size_t>(p)], e = origin[static_cast<size_t>(q)];
        bool kept = !startsChar[static_cast<size_t>(p)] || !startsChar[static_cast<size_t>(q)] || s < at;
        // The spans in keep are offsets into text, which is never changed here; out is built
        // beside it, so they stay valid for the whole loop.
        for (const auto& [ks, ke] : keep)
            if (overlaps(s, e, ks, ke)) kept = true;
        // After a refused match the search moves on by one unit, so an overlapping later
        // occurrence is still found. After a replacement it continues behind the match, and the
        // inserted text itself is never searched.
        if (kept) {
            from = p + 1;
            continue;
        }
        out += text.tempSubString(at, s - at);
        out += replacement;
        at = e;
        from = q;
    }
    out += text.tempSubString(at);
    return out;
}
}  // namespace

// Held by a shared pointer so that a table build on a queue can refer to it weakly. dataLock
// guards the data and the three tables below it, variantsLock the action's variants. services and
// stepHook have no lock and must be in place before other threads use the object.
struct SPTSpeechTextProcessing::Impl {
    Services services;
    mutable std::mutex dataLock;
    // Replaced as a whole and never edited. A reader that took a snapshot keeps working with one
    // consistent set while setData installs the next.
    std::shared_ptr<const SPTTextProcessingData> data = std::make_shared<SPTTextProcessingData>();
    // These start out empty and are filled by initializePunctuationData: letter from levels 0 to
    // 3, word from levels 0 and 1. The special entries are merged into both.
    SPTPunctuationTablePtr special = std::make_shared<SPTPunctuationTable>();
    SPTPunctuationTablePtr letter = std::make_shared<SPTPunctuationTable>();
    SPTPunctuationTablePtr word = std::make_shared<SPTPunctuationTable>();
    // Swapped whole from the high-priority queue while runners read it. A lock rather than an
    // atomic shared pointer, whose library form the thread checker cannot see through.
    class TableSlot {
    public:
        std::shared_ptr<const SPTPunctuationTable> load() const {
            std::lock_guard l(mutex_);
            return table_;
        }
        void store(std::shared_ptr<const SPTPunctuationTable> table) {
            std::lock_guard l(mutex_);
            table_ = std::move(table);
        }

    private:
        mutable std::mutex mutex_;
        std::shared_ptr<const SPTPunctuationTable> table_ = std::make_shared<SPTPunctuationTable>();
    };
    // The letter table for the selected language. It is empty from the moment the language changes
    // until the new table has been built.
    TableSlot selected;
    // Goes up with each language change, so a build that finishes late can tell that it has been
    // overtaken.
    std::atomic<uint64_t> selectedGeneration{0};
    mutable std::mutex variantsLock;
    // Variants of the action that normal text processing took up last. insertLongerPauses reads
    // the read-all state from here instead of getting the action passed in.
    SPTOutputVariantMap currentActionVariants;
    // Receives the number of the step that is about to run in normalTextSteps, from 1 to 16.
    std::function<void(int)> stepHook;

    // The lock covers only the copying of the pointer. Callers then read the data without it, so
    // slow name lookups never block a writer.
    std::shared_ptr<const SPTTextProcessingData> snapshot() const {
        std::lock_guard lock(dataLock);
        return data;
    }
    SPTPunctuationTablePtr letterTable() const {
        std::lock_guard lock(dataLock);
        return letter;
    }
    SPTPunctuationTablePtr wordTable() const {
        std::lock_guard lock(dataLock);
        return word;
    }
    SPTPunctuationTablePtr specialTable() const {
        std::lock_guard lock(dataLock);
        return special;
    }
    // Once a language is selected its own table is used even while it is still being rebuilt. It
    // is empty then, and the default table does not fill in for it.
    SPTPunctuationTablePtr currentLetter() const {
        if (services.selectedLanguage && services.selectedLanguage()) return selected.load();
        return letterTable();
    }
    // form picks the grammatical number: 0 is the plain name, 1 the singular and 2 the plural, as
    // defaultServices maps them.
    std::optional<std::string> charName(uint32_t code, const std::string& prefix, const std::optional<std::string>& lang,
                                        int form = 0) const {
        if (!services.characterName) return std::nullopt;
        return services.characterName(code, prefix, kPunctuationTableName, lang, form);
    }
    std::optional<std::string> localized(const std::string& key) const {
        return services.localizedString ? services.localizedString(key) : std::nullopt;
    }
    std::string systemLanguage() const { return services.systemSpokenLanguage ? services.systemSpokenLanguage() : "en-US"; }
    // An empty set of exceptions is treated like a missing one. The pointer leads into d, so the
    // caller has to keep its snapshot alive for as long as it uses the result.
    const std::map<std::string, std::string>* exceptionsFor(const std::string& language,
                                                            const SPTTextProcessingData& d) const {
        auto it = d.languageExceptions.find(language);
        if (it == d.languageExceptions.end() || it->second.empty()) return nullptr;
        return &it->second;
    }
    void step(int n) const {
        if (stepHook) stepHook(n);
    }

    // Takes the selected language, not the language of the action, and falls back to the English
    // word. It is spoken for the dots in IP addresses and dates.
    US alternateDotName() const {
        std::optional<std::string> sel = services.selectedLanguage ? services.selectedLanguage() : std::nullopt;
        return us(charName('.', "UnicodeHex.Alternate1.", sel).value_or("dot"));
    }

    // Levels add up: level 3 gathers the entries of 0, 1, 2 and 3, and for the same character a
    // higher level overwrites a lower one. Levels without data are skipped.
    SPTPunctuationTable loadTable(int32_t level, const std::optional<std::string>& language) const {
        SPTPunctuationTable table;
        auto data = snapshot();
        for (int32_t i = 0; i <= level; ++i) {
            auto it = data->punctuationLevels.find(std::to_string(i));
            if (it == data->punctuationLevels.end()) continue;
            for (const auto& [character, kind] : it->second) {
                if (character.empty()) continue;
                const US u = us(character);
                if (u.isEmpty()) continue;
                // Tables are keyed by a single UTF-16 unit, so only the first unit of an entry
                // counts.
                const uint32_t c = u.charAt(0);
                // Kind 4 stores an empty name, which is not the same as no entry: the character is
                // found and replaced by nothing.
                if (kind == 4) {
                    table[c] = "";
                } else if (kind >= 1 && kind <= 3) {
                    // The sources are asked in order: the localized name, the general Unicode
                    // description, then the math name. A character that none of them knows gets no
                    // entry at this level.
                    auto name = charName(c, "UnicodeHex.", language);
                    if (!name && services.unicodeDescription) name = services.unicodeDescription(c);
                    if (!name) name = charName(c, "UnicodeHex.Math.", language);
                    if (name) table[c] = *name;
                }
            }
        }
        // Merged last, so the special texts win over whatever the levels gave the same character.
        for (const auto& [c, text] : *specialTable()) table[c] = text;
        return table;
    }

    // ---- the punctuation pass ----
    // runs: the attributed runs of T (start, end), in order; placed: where each landed in the answer.
    US replacePunctuation(const US& T, int32_t V, bool math, bool phone, bool isText, bool replaceCommas,
                          const std::optional<std::string>& L,
                          const std::vector<std::pair<int32_t, int32_t>>* runs = nullptr,
                          std::vector<std::pair<int32_t, int32_t>>* placed = nullptr) const {
        // Runs are sorted and i only grows, so this index never has to go back.
        size_t nextRun = 0;
        auto d = snapshot();
        // Only the exceptions need a definite language. The name lookups below still get L as it
        // came, possibly unset.
        const std::string Lp = L ? *L : systemLanguage();
        const auto* exceptions = exceptionsFor(Lp, *d);
        auto letterT = currentLetter();
        auto wordT = wordTable();
        auto specialT = specialTable();
        US R;
        const int32_t len = T.length();
        for (int32_t i = 0; i < len;) {
            if (runs) {
                while (nextRun < runs->size() && (*runs)[nextRun].second <= i) ++nextRun;
                // Attributed text is copied through untouched, so no mark inside a run is named or
                // counted as a repeat.
                if (nextRun < runs->size() && (*runs)[nextRun].first <= i) {
                    const int32_t end = std::min(len, (*runs)[nextRun].second);
                    // Holds start and length in the answer, whereas runs holds start and end in
                    // the input. The caller matches the entries to its attributes by index, so it
                    // must not pass empty runs, which would be skipped without an entry.
                    if (placed) placed->emplace_back(R.length(), end - i);
                    R += T.tempSubString(i, end - i);
                    i = end;
                    ++nextRun;
                    continue;
                }
            }
            const char16_t c = T.charAt(i);
            // Context name.
            if (phone || math) {
                // The phone context wins if both flags are set. A character named here skips
                // everything below, including the exceptions and the counting of repeats.
                const std::string prefix = phone ? "UnicodeHex.PhoneContext." : "UnicodeHex.Math.";
                if (auto name = charName(c, prefix, L)) {
                    R += US::fromUTF8(std::string(i == 0 ? "" : " ") + *name + " ");
                    ++i;
                    continue;
                }
            }
            // O is the name in the letter table. J is the name that the level lets through: the
            // same one at levels 1 and 3, otherwise the one from the word table, which is built
            // from fewer levels.
            std::optional<std::string> O, J;
            // A letter or digit that the voice can speak needs no name. One that it cannot speak
            // is looked up like a mark.
            const bool speakable = services.canSpeakCharacter ? services.canSpeakCharacter(L, c) : true;
            if (!(speakable && u_isalnum(c))) {
                if (auto it = letterT->find(c); it != letterT->end()) O = it->second;
                if (V == 1 || V == 3) J = O;
                else if (auto w = wordT->find(c); w != wordT->end()) J = w->second;
                // A degree sign directly after a number is put in the singular or plural. The
                // digits before it are read back as a whole: 1 asks for the singular, while 21 and
                // 0 ask for the plural. If no such form exists, the plain name stays.
                if (J && c == 0x00B0 && i > 0) {
                    int32_t s = i;
                    while (s > 0 && u_isdigit(T.charAt(s - 1))) --s;
                    if (s < i) {
                        const std::string digits = u8(T.tempSubString(s, i - s));
                        const long long value = std::strtoll(digits.c_str(), nullptr, 10);
                        auto form = charName(c, "UnicodeHex.", L, value == 1 ? 1 : 2);
                        if (form) J = form;
                    }
                }
            }
            // The comma stays in the text so that insertLongerPauses can put a pause behind it
            // later. It also bypasses the repeat count, so a row of commas is left as it is.
            if (c == ',' && !replaceCommas) {
                R.append(c);
                ++i;
                continue;
            }
            // At level 2 a mark that has no name there is still named when it stands alone, with
            // nothing but blanks in the three units on either side. A text that is just '?' gets
            // its name; in 'a ? b' the 'a' is too close. A full stop is exempt in texts of three
            // units or more.
            if (V == 2 && !J && c != '&' && c != ',' && isPunctuation(c)) {
                bool before = true;
                for (int32_t k = std::max(0, i - 3); k < i; ++k)
                    if (!isBlankOrLineEnd(T.charAt(k))) before = false;
                bool after = true;
                for (int32_t k = i + 1; k < std::min(len, i + 4); ++k) {
                    const char16_t a = T.charAt(k);
                    if (!(isBlankOrLineEnd(a) || (k == i + 1 && a == ','))) after = false;
                }
                if (before && after && !(c == '.' && len >= 3)) J = O;
            }
            // X is what replaces the character, and no value means it is copied. Level 1 turns a
            // named mark into a single space, so if '-' is in the table 'a-b' becomes 'a b'. Level
            // 3 gives every space a replacement of its own, which keeps spaces single.
            std::optional<std::string> X;
            if (V == 3) X = c == ' ' ? std::optional<std::string>(" ") : J;
            else if (V == 1) X = J ? std::optional<std::string>(" ") : std::nullopt;
            else X = J;
            bool spaced = true;
            // Two letters have to follow: '#news' takes the alternate name, '#1' the ordinary one.
            if (c == '#' && i + 2 < len && u_isalpha(T.charAt(i + 1)) && u_isalpha(T.charAt(i + 2))) {
                if (auto alt = charName('#', "UnicodeHex.Alternate1.", L)) X = alt;
            } else if (c == 0x00BA && i + 1 < len && (T.charAt(i + 1) == 'C' || T.charAt(i + 1) == 'F' || T.charAt(i + 1) == 'K')) {
                // The masculine ordinal indicator U+00BA before C, F or K is passed on as the
                // degree sign U+00B0, since the two look alike in '20ºC'.
                X = "\xC2\xB0";
            }
            if (!X) {
                // The composed sequence at i is this one unit: neither half of a valid pair nor a
                // base with marks after it (a lone surrogate is its own sequence).
                const bool single = (c == 0x2018 || c == 0x2019 || c == 0xDBFF || c == 0xDC00 || c == 0xFFFC) &&
                                    sequenceIsOneUnit(T, i);
                if ((c == 0x2018 || c == 0x2019) && single) {
                    // Added without spaces, so a word such as don't stays in one piece when it was
                    // written with a typographic apostrophe.
                    X = "'";
                    spaced = false;
                } else if ((c == 0xDBFF || c == 0xDC00 || c == 0xFFFC) && single) {
                    // An empty replacement deletes the unit. That can bring the characters on both
                    // sides together, which is why normal text is cleared of commands after this
                    // pass.
                    X = "";
                    spaced = false;
                }
            }
            // Outside text echo the line feed has to survive, as the later steps use it to place
            // pauses.
            if (c == '\n' && !isText) X.reset();
            if (X && exceptions) {
                // An exception changes only a character that is already being replaced, and its
                // text goes in exactly as given, without added spaces.
                if (auto e = exceptions->find(u8(US(c))); e != exceptions->end()) {
                    X = e->second;
                    spaced = false;
                }
            }
            if (isPunctuation(c)) {
                int32_t n = 1;
                while (i + n < len && T.charAt(i + n) == c) ++n;
                // Three or more of the same mark are spoken as a count and a name, whatever was
                // chosen above: '!!!!' fills the format with 4 and the plural. Exactly three full
                // stops use the ellipsis name if there is one. The commas around it become pauses
                // in the later comma step.
                if (n >= 3) {
                    R += ", ";
                    std::optional<std::string> ellipsis;
                    if (n == 3 && c == '.') ellipsis = charName(0x2026, "UnicodeHex.", L);
                    if (ellipsis) {
                        R += us(*ellipsis);
                    } else {
                        std::string plural;
                        if (auto it = letterT->find(c); it != letterT->end())
                            plural = charName(c, "UnicodeHex.", L, 2).value_or(it->second);
                        else
                            plural = u8(US(c));
                        const std::string format = localized("repeat.filter").value_or("%@ %@");
                        R += us(SPTFillFormat(format, {formatInteger(n), plural}));
                    }
                    R += ", ";
                    i += n;
                    continue;
                }
            }
            if (!X) {
                R.append(c);
            } else if (spaced && !specialT->count(c)) {
                // Names are set off by single spaces: if '+' is called 'plus', 'a+b' gives 'a plus
                // b'. A replacement that is itself one space leaves only the separating space.
                // Characters of the special table take the branch below and get no spaces.
                if (!R.isEmpty() && R.charAt(R.length() - 1) != ' ') R += ' ';
                if (*X != " ") {
                    R += us(*X);
                    R += ' ';
                }
            } else {
                R += us(*X);
            }
            ++i;
        }
        return R;
    }

    // ---- special cases kept out of the pauses ----
    std::vector<std::pair<int32_t, int32_t>> specialCases(const US& M, const US& Y) const {
        // A full stop inside a web or mail address does not end a sentence, so these spans are
        // exempt from pauses. The other marks get an empty list, which makes the whole text one
        // piece.
        std::vector<std::pair<int32_t, int32_t>> ranges;
        if (Y != US(".")) return ranges;
        for (const auto& m : allMatches(patterns().web.get(), M)) ranges.emplace_back(m.start, m.end);
        for (const auto& m : allMatches(patterns().email.get(), M)) {
            bool merged = false;
            for (auto& r : ranges) {
                // For a mail address ending in .com the web pattern has found just the suffix.
                // Merging widens that span to the whole address, so the dots before the suffix are
                // covered too.
                if (overlaps(r.first, r.second, m.start, m.end)) {
                    r = {std::min(r.first, m.start), std::max(r.second, m.end)};
                    merged = true;
                    break;
                }
            }
            if (!merged) ranges.emplace_back(m.start, m.end);
        }
        // Mail spans were added behind the web spans, but the caller walks the text once from left
        // to right and needs them in order.
        std::stable_sort(ranges.begin(), ranges.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        return ranges;
    }

    // ---- longer pauses after marks ----
    void insertLongerPauses(const US& Y, US& M, bool P, bool F, const std::optional<std::string>& L) const {
        // Keeps each mark and adds a pause command behind it where it counts as a break. P says
        // that the text may break at its edges, and F is passed for full stops only. Y must not be
        // empty.
        const char16_t y0 = Y.charAt(0);
        int32_t lead = 0;
        while (lead < M.length() && M.charAt(lead) == y0) ++lead;
        if (lead == M.length()) return;
        // A text made of nothing but the mark has already returned unchanged. Two or more at the
        // front are removed here, so ',,hello' becomes 'hello'. A single one stays for the loop
        // below to judge.
        if (lead >= 2) M.remove(0, lead);
        if (M.length() < 2) return;
        const int32_t originalLength = M.length();
        auto kept = specialCases(M, Y);
        // Pieces are the stretches between the exempt spans, and only these are searched for
        // marks. A text that is one single address has no piece and stays as it is.
        std::vector<std::pair<int32_t, int32_t>> pieces;
        int32_t at = 0;
        for (const auto& k : kept) {
            if (k.first > at) pieces.emplace_back(at, k.first);
            // Spans can still overlap after merging, so the position must never move backwards.
            at = std::max(at, k.second);
        }
        if (at < M.length()) pieces.emplace_back(at, M.length());
        if (pieces.empty()) return;
        // Types 2 and 3 last 325 ms, the default 6 lasts 300 ms. While reading on through a longer
        // text, type 3 applies to every mark.
        int32_t type = 6;
        if (Y == US(",")) type = 2;
        else if (Y == US(".") || Y == US("?")) type = 3;
        {
            std::lock_guard lock(variantsLock);
            auto it = currentActionVariants.find(SPTOutputVariantReadAllContinuation);
            if (it != currentActionVariants.end()) {
                if (const bool* b = std::any_cast<bool>(&it->second); b && *b) type = 3;
            }
        }
        const bool rtl = isRightToLeftLanguage(L ? *L : systemLanguage());
        auto inserted = [&](int32_t pauseType) {
            US s;
            if (rtl) s.append(static_cast<char16_t>(0x200F));
            s += Y;
            s += pause(pauseType);
            return s;
        };
        US out;
        int32_t previousEnd = 0;
        for (const auto& piece : pieces) {
            // An exempt span is set off from the text around it by a pause on both sides.
            if (piece.first > previousEnd) {
                out += pause(type);
                out += ' ';
                out += M.tempSubString(previousEnd, piece.first - previousEnd);
                out += ' ';
                out += pause(type);
            }
            US copy = M.tempSubString(piece.first, piece.second - piece.first);
            const int32_t pieceLength = copy.length();
            int32_t from = 0;
            while (true) {
                const int32_t p = copy.indexOf(Y, from);
                if (p < 0) break;
                // Without P a mark at the start of a piece has nothing before it to pause after
                // and is removed. The search restarts at 0, so a row of them goes one by one.
                if (p == 0 && !P) {
                    copy.remove(0, Y.length());
                    from = 0;
                    continue;
                }
                bool replace = false;
                if (P || p != originalLength - 1) {
                    replace = true;
                    // With F, a full stop at the start with text right behind it belongs to that
                    // text, as in '.5', and gets no pause.
                    if (p == 0 && F && pieceLength >= 2 && copy.length() > Y.length() && !isBlankOrLineEnd(copy.charAt(Y.length())))
                        replace = false;
                    // A mark after a digit or another mark is no break: '1,000' and the second
                    // full stop of '..' pass unchanged.
                    if (p > 0) {
                        const UChar32 before = copy.char32At(p - 1);
                        if (isSymbolOrPunct(before) || u_isdigit(before)) replace = false;
                    }
                }
                if (!replace) {
                    from = p + Y.length();
                    continue;
                }
                // Between two capitals, as in 'U.S', the shorter 200 ms pause keeps the letters
                // together as an abbreviation.
                const bool upperAround = p > 0 && p + Y.length() < copy.length() && u_isupper(copy.char32At(p - 1)) &&
                                         u_isupper(copy.char32At(p + Y.length()));
                US ins = inserted(upperAround ? 7 : type);
                copy.replace(p, Y.length(), ins);
                // The inserted text begins with the mark again, after U+200F in right-to-left
                // languages. The search has to resume behind that mark, or it would find the same
                // one forever.
                from = p + Y.length() + (rtl ? 1 : 0);
            }
            out += copy;
            previousEnd = piece.second;
        }
        if (previousEnd < M.length()) {
            // Reached when the text ends in an exempt span; there is nothing after it that would
            // need a second pause.
            out += pause(6);
            out += ' ';
            out += M.tempSubString(previousEnd);
        }
        M = out;
    }

    // ---- emoticons ----
    void replaceEmoticons(US& M) const {
        auto d = snapshot();
        for (const auto& [key, emoticon] : d->emoticons) {
            // The part of the key before the first dot names the localized text, so several
            // spellings of an emoticon can share one description.
            const size_t dot = key.find('.');
            if (dot == std::string::npos || emoticon.empty()) continue;
            // A key without a localised text keeps the emoticon as written.
            auto text = localized(key.substr(0, dot));
            if (!text) continue;
            const US e = us(emoticon), t = us(*text);
            int32_t from = 0;
            while (true) {
                const int32_t p = M.indexOf(e, from);
                if (p < 0) break;
                const int32_t end = p + e.length();
                // The emoticon has to stand by itself: ':)' is replaced in 'ok :)' but not in
                // 'a:)b'.
                const bool startOk = p == 0 || isBlankOrLineEnd(M.charAt(p - 1));
                const bool endOk = end == M.length() || isBlankOrLineEnd(M.charAt(end));
                if (startOk && endOk) {
                    M.replace(p, e.length(), t);
                    // Continues behind the inserted text, so a description that happens to contain
                    // an emoticon is not replaced again.
                    from = p + t.length();
                } else {
                    from = end;
                }
            }
        }
    }

    // ---- runs of new lines ----
    static void removeRunsOfNewLines(US& M) {
        // Three or more line feeds shrink to two, while one or two stay. Two are enough for the
        // paragraph pause that is inserted afterwards.
        if (M.indexOf(US(u"\n\n\n")) < 0) return;
        US out;
        for (int32_t i = 0; i < M.length();) {
            if (M.charAt(i) == '\n') {
                int32_t n = 0;
                while (i + n < M.length() && M.charAt(i + n) == '\n') ++n;
                out += n == 1 ? US(u"\n") : US(u"\n\n");
                i += n;
            } else {
                out.append(M.charAt(i++));
            }
        }
        M = out;
    }

    // ---- speaking all digits ----
    static void speakAllDigits(US& M) {
        // Sets every digit apart so that it is read singly, without doubling a space already
        // there: 'a12' becomes 'a 1 2 ' with one space at the end.
        US out;
        for (int32_t i = 0; i < M.length(); ++i) {
            const char16_t c = M.charAt(i);
            if (u_isdigit(c)) {
                if (out.isEmpty() || out.charAt(out.length() - 1) != ' ') out += ' ';
                out.append(c);
                out += ' ';
            } else {
                out.append(c);
            }
        }
        M = out;
    }

    // ---- formatters ----
    void formatIPAddresses(US& M) const {
        std::vector<Match> matches = allMatches(patterns().ipv4.get(), M);
        // A candidate that overlaps a dotted address is dropped, so no part of the text is
        // rewritten twice.
        for (auto& m : allMatches(patterns().ipv6.get(), M)) {
            bool clash = false;
            for (const auto& o : matches)
                if (overlaps(o.start, o.end, m.start, m.end)) clash = true;
            if (!clash && m.end > m.start) matches.push_back(std::move(m));
        }
        if (matches.empty()) return;
        // The second pattern's matches were added at the end, and the copying below needs them in
        // text order.
        std::sort(matches.begin(), matches.end(), [](const Match& a, const Match& b) { return a.start < b.start; });
        const US dot = pause(6) + " " + alternateDotName() + " " + pause(6);
        US out;
        int32_t at = 0;
        for (const auto& m : matches) {
            if (m.start < at) continue;
            out += M.tempSubString(at, m.start - at);
            US t = m.groups[0];
            // Dots are parked as U+0001 while the colons are spaced out and become the spoken dot
            // last. Neither replacement can then touch the inserted name and pauses.
            t.findAndReplace(US(u"."), US(u"\x01"));
            t.findAndReplace(US(u":"), US(u" : "));
            t.findAndReplace(US(u"\x01"), dot);
            out += t;
            at = m.end;
        }
        out += M.tempSubString(at);
        M = out;
    }

    // Handles the first address found. formatIPAddresses runs before this and may already have
    // turned the colons of six pairs into ' : ', so the pattern allows a space on either side of
    // each colon.
    static void formatHardwareAddress(US& M) {
        UErrorCode status = U_ZERO_ERROR;
        UParseError parse;
        const char* pattern =
            R"(\b(\S\S)\s?:\s?(\S\S)\s?:\s?(\S\S)\s?:\s?(\S\S)\s?:\s?(\S\S)\s?:\s?(\S\S)\b)";
        std::unique_ptr<icu::RegexPattern> p(icu::RegexPattern::compile(US::fromUTF8(pattern), UREGEX_CASE_INSENSITIVE, parse, status));
        if (U_FAILURE(status)) {
            SR_LOG(kSRLogSpeech, 0, "Could not make regex from pattern: {}. error: {}", pattern, u_errorName(status));
            return;
        }
        std::unique_ptr<icu::RegexMatcher> m(p->matcher(M, status));
        check(status, "matcher");
        if (!m->find(status)) return;
        const int32_t start = m->start(1, status), end = m->end(6, status);
        US formatted;
        // The characters of a pair are 20 ms apart and pairs 300 ms: '1a' is spoken as 1, short
        // pause, A, long pause. The pattern guarantees two units in each group.
        for (int32_t g = 1; g <= 6; ++g) {
            US pair = m->group(g, status);
            pair.toUpper();
            formatted.append(pair.charAt(0));
            formatted += pause(4);
            formatted.append(pair.charAt(1));
            formatted += pause(6);
        }
        // Covers all group calls since find, and comes before the replacement so that a failed
        // lookup never reaches M.
        check(status, "hardware address");
        M.replace(start, end - start, formatted);
    }

    void formatDetectedDates(US& M) const {
        auto matches = allMatches(patterns().date.get(), M);
        if (matches.empty()) return;
        const US dotText = US(u" ") + alternateDotName() + US(u" ");
        US out;
        int32_t at = 0;
        for (const auto& m : matches) {
            out += M.tempSubString(at, m.start - at);
            US t = m.groups[0];
            bool currency = false;
            // A cent, pound, dollar or yen sign anywhere earlier in the text makes the match count
            // as an amount, not a date.
            for (int32_t k = 0; k < m.start; ++k) {
                const char16_t c = M.charAt(k);
                if (c == 0xA2 || c == 0xA3 || c == '$' || c == 0xA5) currency = true;
            }
            const bool percent = m.end < M.length() && M.charAt(m.end) == '%';
            // The length keeps short fractions out: '3/4' has 3 units and stays, while
            // '2024-05-06' becomes its three numbers with a pause in place of each hyphen. Dots
            // turn into the spoken dot instead.
            if (t.length() > 3 && !currency && !percent) {
                US f;
                for (int32_t k = 0; k < t.length(); ++k) {
                    const char16_t c = t.charAt(k);
                    if (c == '-' || c == '/') f += pause(6) + US(u" ");
                    else if (c == '.') f += dotText;
                    else f.append(c);
                }
                t = f;
            }
            out += t;
            at = m.end;
        }
        out += M.tempSubString(at);
        M = out;
    }

    // Replaces the whole text by a spoken duration. mmss settles how fewer than three parts are
    // read: '1:30' is 90 seconds with it and 5400 without. '1:02:03.5' is 3723.5 seconds either
    // way, and more than three parts leave the text alone.
    void formatExplicitTimeDuration(US& M, bool mmss, const std::optional<std::string>& L) const {
        // A comma in front would make the number parser stop at once and return 0.
        std::string s = u8(M);
        while (!s.empty() && s.front() == ',') s.erase(0, 1);
        while (!s.empty() && s.back() == ',') s.pop_back();
        std::vector<std::string> parts;
        size_t from = 0;
        while (true) {
            size_t p = s.find(':', from);
            parts.push_back(s.substr(from, p == std::string::npos ? std::string::npos : p - from));
            if (p == std::string::npos) break;
            from = p + 1;
        }
        // Parts that are not numbers count as 0; only the seconds keep their fraction.
        auto whole = [](const std::string& v) { return static_cast<double>(std::strtoll(v.c_str(), nullptr, 10)); };
        auto decimal = [](const std::string& v) { return std::strtod(v.c_str(), nullptr); };
        double seconds = 0;
        if (parts.size() == 3) seconds = whole(parts[0]) * 3600 + whole(parts[1]) * 60 + decimal(parts[2]);
        else if (mmss && parts.size() == 1) seconds = decimal(parts[0]);
        else if (mmss && parts.size() == 2) seconds = whole(parts[0]) * 60 + decimal(parts[1]);
        else if (!mmss && parts.size() == 1) seconds = whole(parts[0]) * 60;
        else if (!mmss && parts.size() == 2) seconds = whole(parts[0]) * 3600 + whole(parts[1]) * 60;
        else return;
        if (!services.durationDescription) return;
        M = us(services.durationDescription(L ? *L : systemLanguage(), seconds));
    }

    // Returns whether a clock time was found outside a time span. The caller then skips the
    // telephone step, which could otherwise take the spaced-out digits for a number.
    bool formatTimeDuration(US& M) const {
        auto clocks = allMatches(patterns().clock.get(), M);
        auto ranges = allMatches(patterns().timeRange.get(), M);
        std::vector<Match> kept;
        for (auto& c : clocks) {
            bool inRange = false;
            for (const auto& r : ranges)
                if (overlaps(c.start, c.end, r.start, r.end)) inRange = true;
            if (!inRange) kept.push_back(std::move(c));
        }
        if (kept.empty()) return false;
        US am = us(localized("AM").value_or("AM")), pm = us(localized("PM").value_or("PM"));
        am.foldCase();
        pm.foldCase();
        US out;
        int32_t at = 0;
        for (const auto& m : kept) {
            out += M.tempSubString(at, m.start - at);
            US folded = m.groups[0];
            folded.foldCase();
            // A time that carries its half of the day is left exactly as written; the comparison
            // ignores case.
            if (folded.indexOf(am) >= 0 || folded.indexOf(pm) >= 0) {
                out += m.groups[0];
            } else {
                const std::string hm = u8(m.groups[1]);
                const size_t colon = hm.find(':');
                const long hours = std::strtol(hm.substr(0, colon).c_str(), nullptr, 10);
                const long minutes = std::strtol(hm.substr(colon + 1).c_str(), nullptr, 10);
                out += pause(6);
                // Going through integers drops leading zeros: '9:05' is spoken as '9 : 5'. For
                // '9:00' nothing follows the colon, so the zeros are not read out.
                out += us(" " + std::to_string(hours) + " : " + (minutes == 0 ? std::string() : std::to_string(minutes)) + " ");
                out += pause(6);
                // What the match took after the time (a control character) is not spoken.
            }
            at = m.end;
        }
        out += M.tempSubString(at);
        M = out;
        return true;
    }

    // Used both for a text that is marked as a phone number as a whole and for each number found
    // in running text. A text with a line feed is returned unchanged.
    US applyTelephoneFormatting(const US& text) const {
        if (text.indexOf(char16_t('\n')) >= 0) return text;
        auto letterT = currentLetter();
        US out = pause(6);
        bool lastSpace = false;
        for (int32_t i = 0; i < text.length(); ++i) {
            const char16_t c = text.charAt(i);
            if (c == ' ') {
                // A row of spaces gives one pause, however long it is.
                if (!lastSpace) out += pause(6);
                lastSpace = true;
                continue;
            }
            lastSpace = false;
            if (u_isdigit(c)) {
                out.append(c);
                // A 20 ms pause and a space after every digit keep the digits from being read as
                // one large number.
                out += pause(4);
                out += ' ';
            } else if (c == '(' || c == ')') {
            } else if (c == '-') {
                out += US(u"-") + pause(6) + US(u" ");
            } else if (auto it = letterT->find(c); it != letterT->end() && !it->second.empty()) {
                out += us(it->second) + US(u" ") + pause(6) + US(u" ");
            } else {
                // Characters without a name in the letter table, or with an empty one, are kept as
                // they are.
                out.append(c);
            }
        }
        out += pause(6);
        return out;
    }

    void formatTelephoneNumbers(US& M) const {
        auto matches = allMatches(patterns().telephone.get(), M);
        if (matches.empty()) return;
        US out;
        int32_t at = 0;
        for (const auto& m : matches) {
            // Skips empty matches and any that start before the end of the one just handled, so at
            // never moves backwards.
            if (m.start < at || m.end <= m.start) continue;
            out += M.tempSubString(at, m.start - at);
            out += applyTelephoneFormatting(m.groups[0]);
            at = m.end;
        }
        out += M.tempSubString(at);
        M = out;
    }

    // ---- normal text ----
    std::optional<std::string> normalText(const std::string& text, const SPTOutputActionPtr& A, bool P, bool C,
                                          const std::optional<std::string>& L) {
        if (text.empty()) {
            // Empty text can still stand for a pause: a duration variant of 0.5 gives a 500 ms
            // command. Without a positive duration there is no value at all, which callers can
            // tell from an empty string.
            auto duration = A ? A->numberForVariant(SPTOutputVariantPauseDuration) : std::nullopt;
            if (duration && *duration > 0)
                return SPTPauseStringWithMilliseconds(static_cast<int64_t>(*duration * 1000.0));
            return std::nullopt;
        }
        SR_LOG(kSRLogSpeech, 3, "Pre-processed string: '{}'", text);
        try {
            return normalTextSteps(text, A, P, C, L);
        } catch (const std::exception& error) {
            SR_LOG(kSRLogSpeech, 0, "Error processing text: {} {}", text, error.what());
            return text;
        }
    }

    // The order is part of the result. Text is cleared of foreign commands before the first of
    // ours goes in, and addresses, dates and times are formatted before the general pauses change
    // the separators they are recognised by.
    std::string normalTextSteps(const std::string& text, const SPTOutputActionPtr& A, bool P, bool C,
                                const std::optional<std::string>& L) {
        auto flag = [&](int32_t v) { return A && A->boolForVariant(v); };
        US M = us(text);
        const bool phone = flag(SPTOutputVariantPhoneNumber), clock = flag(SPTOutputVariantClockTime),
                   number = flag(SPTOutputVariantNumber), date = flag(SPTOutputVariantDate),
                   hm = flag(SPTOutputVariantDurationHourMinute), ms = flag(SPTOutputVariantDurationMinuteSecond),
                   hms = flag(SPTOutputVariantDurationHourMinuteSecond), echo = flag(SPTOutputVariantTextEcho),
                   digits = flag(SPTOutputVariantSpeakDigits);
        // The explicit value decides alone when the action has it, even if it is false; only
        // without it does the general variant count.
        const bool longContent = A && (A->hasVariant(SPTOutputVariantLongContentValue)
                                           ? A->boolForVariant(SPTOutputVariantLongContentValue)
                                           : A->boolForVariant(SPTOutputVariantLongContent));
        step(1);
        // Removes one comma at most.
        if ((C || phone) && M.indexOf(char16_t(',')) == 0) M.remove(0, 1);
        step(2);
        {
            // insertLongerPauses reads this copy in the later steps, so it has to be set before
            // them. Without an action it is cleared, and no state of an earlier action carries
            // over.
            std::lock_guard lock(variantsLock);
            currentActionVariants = A ? A->outputVariants() : SPTOutputVariantMap{};
        }
        step(3);
        if (flag(SPTOutputVariantSecure)) {
            // The phrase holds only the number of units, so the later steps see none of the
            // characters. The count comes from the text as given, before a leading comma was
            // removed.
            const int32_t n = us(text).length();
            auto format = localized(n == 1 ? "secure.character.singular" : "secure.character.plural");
            M = us(SPTFillFormat(format.value_or("%@"), {formatInteger(n)}));
        }
        step(4);
        if (digits) speakAllDigits(M);
        step(5);
        // Has to come before punctuation is named, which would take ':)' apart into two names.
        replaceEmoticons(M);
        step(6);
        {
            std::optional<double> level = A ? A->numberForVariant(SPTOutputVariantPunctuationLevel) : std::nullopt;
            // The level of the action comes first, then the general setting, then 2.
            const int32_t V = level ? static_cast<int32_t>(*level)
                                    : (services.punctuationLevel ? services.punctuationLevel() : 2);
            // Commas are named for text echo, or when the action itself asks for level 3. A
            // general setting of 3 keeps them as pause marks.
            const bool replaceCommas = echo || (level && static_cast<int32_t>(*level) == 3);
            M = replacePunctuation(M, V, flag(SPTOutputVariantMathEquation), flag(SPTOutputVariantPhoneContext), echo,
                                   replaceCommas, L);
            // Deleted characters may have joined brackets; our own commands come only after this.
            M = withoutCommands(M);
        }
        step(7);
        formatIPAddresses(M);
        formatHardwareAddress(M);
        step(8);
        // In phone numbers, clock times and durations the same separators mean something else.
        if (!phone && !clock && !hm && !ms && !hms) formatDetectedDates(M);
        step(9);
        bool timeMatched = false;
        if (phone) {
            // Blanks at the edges would each add a pause to the formatted number.
            M.trim();
            M = applyTelephoneFormatting(M);
        } else if (hm || ms || hms) {
            formatExplicitTimeDuration(M, ms, L);
            // Set even if the duration could not be read, so the telephone step does not go over
            // it.
            timeMatched = true;
        } else if (!date && !clock) {
            timeMatched = formatTimeDuration(M);
        }
        step(10);
        if (clock) {
            // Times written with a full stop, such as 9.30, get the colon form, which also keeps
            // the later full stop step away from them.
            if (M.indexOf(char16_t('.')) >= 0) M.findAndReplace(US(u"."), US(u":"));
        } else if (!timeMatched && !number && !date && !phone) {
            formatTelephoneNumbers(M);
        }
        step(11);
        // Emoji names enter after punctuation has been handled, so a hyphen inside a name is not
        // spoken as a mark.
        M = replaceEmoji(M, pause(6));
        step(12);
        if (!echo) {
            insertLongerPauses(US(u","), M, P, false, L);
            // In a date the full stop separates numbers and gets no sentence pause.
            if (!date) insertLongerPauses(US(u"."), M, P, true, L);
        }
        step(13);
        if (longContent) removeRunsOfNewLines(M);
        step(14);
        if (!echo) {
            // The double line feed goes before the single one. The pass for a single line feed
            // puts a pause behind the first of a pair, and the pair could no longer be found.
            insertLongerPauses(US(u"\n\n"), M, P, false, L);
            const std::string language = L ? *L : systemLanguage();
            if (language != "he-IL") insertLongerPauses(US(u"/"), M, P, false, L);
            insertLongerPauses(US(u"?"), M, P, false, L);
            insertLongerPauses(US(u"\n"), M, P, false, L);
            insertLongerPauses(US(u"\r"), M, P, false, L);
        }
        step(15);
        // Dashes, exclamation marks and tabs get pauses in long content only.
        if (longContent) {
            insertLongerPauses(US(u"\u2014"), M, P, false, L);
            insertLongerPauses(US(u"!"), M, P, false, L);
            insertLongerPauses(US(u"\t"), M, P, false, L);
        }
        step(16);
        M = replaceIgnoringCase(M, US(u"emoji"), US(u"E moji"));
        // The pause steps can remove characters and so join two brackets. ESC must stay this time,
        // as the text now holds our own commands.
        return u8(withoutBracketPairs(M));
    }

    // ---- literal characters ----
    void appendLiteralCharacterString(const US& S, US& R, bool phone, bool math, const SPTOutputActionPtr& A,
                                      const std::optional<std::string>& Lgiven, std::optional<std::string>* tableLanguage) {
        // Sources are tried in turn: a context name, the letter table or localized name, and at
        // last spelling. N stays unset as long as nothing has been found.
        auto d = snapshot();
        std::optional<std::string> N;
        std::optional<std::string> L = Lgiven;
        if (S.length() <= 2) {
            // Two units are packed into one lookup key: 'e' with U+0301 gives 0x00650301. For a
            // surrogate pair the packed value differs from the code point, as with 0xD83DDE00
            // against 0x1F600, so both are kept.
            const uint32_t k = S.length() == 2 ? (static_cast<uint32_t>(S.charAt(0)) << 16) | S.charAt(1) : S.charAt(0);
            const uint32_t codePoint = S.char32At(0);
            const bool supplementary = S.length() == 2 && U16_IS_LEAD(S.charAt(0)) && U16_IS_TRAIL(S.charAt(1));
            if (phone) {
                N = charName(k, "UnicodeHex.PhoneContext.", L);
            } else if (math) {
                auto m = charName(k, "UnicodeHex.Math.", L);
                // An empty math name counts as no name, and the letter table gets its turn.
                if (m && !m->empty()) N = m;
            } else if (A) {
                if (auto x = A->stringForVariant(SPTOutputVariantAlternateInterpretation))
                    N = charName(k, "UnicodeHex." + *x + ".", L);
            }
            if (!N) {
                if (!supplementary && k < 0x10000) {
                    if (S.length() == 1 || (A && A->boolForVariant(SPTOutputVariantLiteralText))) {
                        auto table = currentLetter();
                        if (auto it = table->find(k); it != table->end()) {
                            N = it->second;
                            // Reports which language the found name is in: the selected one if
                            // there is one, otherwise that of the system dialect. literalText uses
                            // this to switch the spoken language.
                            if (tableLanguage) {
                                auto sel = services.selectedLanguage ? services.selectedLanguage() : std::nullopt;
                                if (sel) *tableLanguage = sel;
                                else if (auto dialect = SPTLanguageDialect::dialectForLanguageCode(systemLanguage()))
                                    *tableLanguage = dialect->specificLanguage();
                            }
                        }
                    }
                } else {
                    // A surrogate pair is looked up by its code point, any other sequence of two
                    // units by the packed key.
                    N = charName(supplementary ? codePoint : k, "UnicodeHex.", L);
                }
            }
            if (!L) L = systemLanguage();
        }
        const std::string Lp = L ? *L : systemLanguage();
        bool exception = false;
        if (N) {
            // Exceptions replace a name that was found; they do not supply a missing one. The key
            // is the whole sequence, not just its first unit.
            if (const auto* ex = exceptionsFor(Lp, *d)) {
                if (auto e = ex->find(u8(S)); e != ex->end()) {
                    N = e->second;
                    exception = true;
                }
            }
        }
        if (S.length() == 1) {
            const char16_t u = S.charAt(0);
            // Comes after the exceptions and so has the last word for these units. The empty name
            // keeps them from reaching the spelling step below.
            if (u == 0xFFFC || u == 0xDBFF || u == 0xDC00) N = "";
            else if (u == 0x2018 || u == 0x2019) N = "'";
        }
        if (N) {
            // A name from a table is not necessarily in the language the action carries, so that
            // variant is dropped. The text of an exception leaves it in place and is added without
            // spaces.
            if (!exception && A) A->removeObjectForVariant(SPTOutputVariantLanguage);
            if (exception) R += us(*N);
            else R += US(u" ") + us(*N) + US(u" ");
            return;
        }
        const std::string l = lower(L.value_or(""));
        // For these languages the sequence goes to the synthesizer as it is, without a spelling.
        // The first two are compared by prefix, so a region behind them does not matter.
        if (l.rfind("ja", 0) == 0 || l.rfind("th", 0) == 0 || l == "zh-tw") {
            R += S;
            return;
        }
        const std::string voice = services.resolvedVoice ? services.resolvedVoice(L) : std::string();
        R += us(services.spelling ? services.spelling(u8(S), voice, L) : u8(S));
    }

    // ---- literal text ----
    std::string literalText(const std::string& text, const SPTOutputActionPtr& A, const std::optional<std::string>& L,
                            bool allowChange) {
        const US T = us(text);
        const US E = replaceEmoji(T, pause(6));
        // A single unit that became a description is now words, not a character, and goes through
        // the normal path. U+26A1, for instance, arrives here as 'high voltage sign'.
        if (T.length() == 1 && E.length() > T.length()) {
            const bool C = A && A->boolForVariant(SPTOutputVariantIgnoreLeadingCommas);
            return normalText(u8(E), A, false, C, L).value_or(std::string());
        }
        const bool phone = A && A->boolForVariant(SPTOutputVariantPhoneContext);
        const bool math = A && A->boolForVariant(SPTOutputVariantMathEquation);
        auto sequences = composedSequences(E);
        US R;
        // The spoken language may change only if the whole text is one sequence; for longer text a
        // single variant could not fit every character.
        if (allowChange && sequences.size() == 1) {
            std::optional<std::string> used;
            appendLiteralCharacterString(E, R, phone, math, A, L, &used);
            // Changes the caller's action, not just the returned text.
            if (used && used != L && A) A->setObject(*used, SPTOutputVariantSpokenLanguage);
            return u8(withoutBracketPairs(R));
        }
        for (const auto& [s, e] : sequences) appendLiteralCharacterString(E.tempSubString(s, e - s), R, phone, math, A, L, nullptr);
        // A character that reads as nothing (U+FFFC) can join the brackets on either side of it.
        return u8(withoutBracketPairs(R));
    }
};

// The functions ask for the workspace on each call instead of keeping it. They can therefore be
// set up before one exists, and they use their fallbacks until then.
SPTSpeechTextProcessing::Services SPTSpeechTextProcessing::defaultServices() {
    Services s;
    s.characterName = [](uint32_t code, const std::string& prefix, const std::string& table,
                         const std::optional<std::string>& language, int form) -> std::optional<std::string> {
        if (form == 1) return SPTLocalizedSingularStringForCharacter(code, prefix, table, language);
        if (form == 2) return SPTLocalizedPluralStringForCharacter(code, prefix, table, language);
        return SPTLocalizedStringForCharacter(code, prefix, table, language);
    };
    s.localizedString = [](const std::string& key) { return SPTLocalizedString(kSPTLocalizedStringsTable, key); };
    s.spelling = [](const std::string& text, const std::string& voice, const std::optional<std::string>& language) {
        return SPTSpellingStringForCharacter(text, voice, language.value_or(""));
    };
    s.durationDescription = [](const std::string& language, double seconds) { return SPTDurationDescription(language, seconds); };
    s.unicodeDescription = [](uint32_t code) { return SPTOutputManager::copyUnicodeDescriptionStringForCharacter(code); };
    s.selectedLanguage = []() -> std::optional<std::string> {
        if (auto ws = SPTWorkspace::sharedWorkspace()) return ws->selectedLanguage();
        return std::nullopt;
    };
    s.systemSpokenLanguage = []() -> std::string {
        if (auto ws = SPTWorkspace::sharedWorkspace()) return ws->systemSpokenLanguage();
        return SPTLanguageDialect::defaultOutputLanguage();
    };
    s.punctuationLevel = []() -> int32_t {
        if (auto ws = SPTWorkspace::sharedWorkspace()) return ws->punctuationLevel();
        return 2;
    };
    s.canSpeakCharacter = [](const std::optional<std::string>& language, uint32_t code) {
        // A named language without a dialect counts as unable to speak the character, which sends
        // letters to the punctuation tables. With no language and no current map the answer is
        // yes.
        if (language && !language->empty()) {
            if (auto d = SPTLanguageDialect::dialectForLanguageCode(*language)) return d->canSpeakCharacter(code);
            return false;
        }
        if (auto* manager = SPTOutputManager::outputManagerIfExists()) {
            if (auto map = manager->currentLanguageMap()) return map->canSpeakCharacter(code);
        }
        return true;
    };
    return s;
}

// The tables are still empty at this point: loadBundleTables or setData has to run first, then
// initializePunctuationData.
SPTSpeechTextProcessing::SPTSpeechTextProcessing(Services services) : impl_(std::make_shared<Impl>()) {
    impl_->services = std::move(services);
}

SPTSpeechTextProcessing::~SPTSpeechTextProcessing() = default;

namespace {
// A missing bundle or resource is passed over silently, a file that cannot be read as a dictionary
// is logged. Either way there is no value, and the caller goes on with its other tables.
std::optional<kestros::plist::Value> readBundlePlist(const char* name) {
    auto bundle = kestros::bundle::Bundle::main();
    if (!bundle) return std::nullopt;
    auto path = bundle->pathForResource(name, "plist");
    if (!path) return std::nullopt;
    auto value = kestros::plist::readFile(*path);
    if (!value.ok() || !value->isDictionary()) {
        SR_LOG(kSRLogSpeech, 1, "Could not read the table {}", name);
        return std::nullopt;
    }
    return std::move(value).value();
}
}  // namespace

// Everything is gathered in a local set and published once at the end, so readers never see half
// of it. A resource that gives nothing leaves its part empty; the earlier content is not kept.
void SPTSpeechTextProcessing::loadBundleTables() {
    SPTTextProcessingData data;
    if (auto root = readBundlePlist(kSPTTextProcessingResource)) {
        if (const auto* levels = root->get("SPTPunctuationVerbosenessLevels"); levels && levels->isDictionary()) {
            for (const auto& [level, entries] : levels->entries()) {
                if (!entries.isDictionary()) continue;
                // The key is the level as text, which loadTable rebuilds with to_string, so it has
                // to be a plain number such as '3'.
                auto& out = data.punctuationLevels[level];
                for (const auto& [character, kind] : entries.entries())
                    if (kind.isNumber()) out[character] = kind.asInt64();
            }
        }
    }
    // Keys without a dot are left out, because replaceEmoticons cuts the key at the dot to find
    // the localized text.
    if (auto root = readBundlePlist(kSPTEmoticonsResource)) {
        for (const auto& [key, text] : root->entries())
            if (text.isString() && key.find('.') != std::string::npos) data.emoticons[key] = text.stringValue();
    }
    if (auto root = readBundlePlist(kSPTLanguageExceptionsResource)) {
        for (const auto& [language, entries] : root->entries()) {
            if (!entries.isDictionary()) continue;
            auto& out = data.languageExceptions[language];
            for (const auto& [character, text] : entries.entries())
                if (text.isString()) out[character] = text.stringValue();
        }
    }
    setData(std::move(data));
}

// Readers that hold the old set keep it alive until they are done. Punctuation tables built from
// it do not change by themselves; initializePunctuationData has to run again, and
// selectedLanguageChanged for the selected language.
void SPTSpeechTextProcessing::setData(SPTTextProcessingData data) {
    std::lock_guard lock(impl_->dataLock);
    impl_->data = std::make_shared<const SPTTextProcessingData>(std::move(data));
}

SPTPunctuationTable SPTSpeechTextProcessing::loadPunctuationTable(int32_t level, const std::optional<std::string>& language) const {
    return impl_->loadTable(level, language);
}

void SPTSpeechTextProcessing::initializePunctuationData() {
    auto special = std::make_shared<SPTPunctuationTable>();
    const char* texts[] = {" ", "ff", "fi", "fl", "ffi", "ffl", "st", "'", " ", "'", "\""};
    for (size_t i = 0; i < std::size(kSpecialChars); ++i) (*special)[kSpecialChars[i]] = texts[i];
    {
        // Published before the other two are built, since loadTable merges the special table into
        // its result.
        std::lock_guard lock(impl_->dataLock);
        impl_->special = special;
    }
    // Built without the lock held: loadTable takes dataLock itself, and a std::mutex must not be
    // locked twice by one thread. The lock is taken again below to install both tables together.
    auto letter = std::make_shared<const SPTPunctuationTable>(loadPunctuationTable(3, std::nullopt));
    auto word = std::make_shared<const SPTPunctuationTable>(loadPunctuationTable(1, std::nullopt));
    std::lock_guard lock(impl_->dataLock);
    impl_->letter = letter;
    impl_->word = word;
}

// The counter goes up first, so builds for an earlier language can no longer install their table.
void SPTSpeechTextProcessing::selectedLanguageChanged(bool async) {
    const uint64_t generation = ++impl_->selectedGeneration;
    // Names in the old language disappear at once instead of staying until the new table is ready.
    // Without a selected language nothing more is needed, as currentLetter then returns the
    // default table.
    impl_->selected.store(std::make_shared<const SPTPunctuationTable>());
    auto language = impl_->services.selectedLanguage ? impl_->services.selectedLanguage() : std::nullopt;
    if (!language) return;
    // The task holds the tables weakly: a processor that went away meanwhile gets no table.
    std::weak_ptr<Impl> weak = impl_;
    auto build = [weak, generation, language] {
        // Holding the strong pointer for the whole build keeps the object alive even if its owner
        // lets go in the meantime.
        auto impl = weak.lock();
        if (!impl) return;
        auto table = std::make_shared<const SPTPunctuationTable>(impl->loadTable(3, language));
        // A newer change has its own table on the way.
        if (impl->selectedGeneration.load() == generation) impl->selected.store(table);
    };
    if (!async) {
        build();
        return;
    }
    kestros::dispatch::Queue::global(kestros::dispatch::Priority::High)->async(std::move(build));
}

std::string SPTSpeechTextProcessing::pauseStringForType(int32_t type, const std::optional<std::string>&) const {
    return SPTPauseStringForType(type);
}

std::string SPTSpeechTextProcessing::replacePunctuation(const std::string& text, int32_t level, bool replaceCommas,
                                                        const std::optional<std::string>& languageCode) {
    try {
        // Outside text echo rules, so line feeds come back unchanged. If an ICU call fails, the
        // caller gets its text back as given.
        return u8(impl_->replacePunctuation(us(text), level, false, false, false, replaceCommas, languageCode));
    } catch (const std::exception& error) {
        SR_LOG(kSRLogSpeech, 0, "Error processing text: {} {}", text, error.what());
        return text;
    }
}

SPTAttributedString SPTSpeechTextProcessing::replacePunctuation(const SPTAttributedString& text, int32_t level, bool replaceCommas,
                                                                const std::optional<std::string>& languageCode) {
    // These two lists run in parallel: entry k of one belongs to entry k of the other. Offsets
    // count UTF-16 units of the whole string.
    std::vector<std::pair<int32_t, int32_t>> runs;
    std::vector<const SPTAttributes*> attributes;
    for (const auto& run : text.runs()) {
        // Runs without attributes are processed like ordinary text. Empty ones are left out
        // because the punctuation pass would return no position for them, and the pairing by index
        // would shift.
        if (run.attributes.empty() || run.range.length == 0) continue;
        runs.emplace_back(static_cast<int32_t>(run.range.location), static_cast<int32_t>(run.range.location + run.range.length));
        attributes.push_back(&run.attributes);
    }
    try {
        std::vector<std::pair<int32_t, int32_t>> placed;
        const US R = impl_->replacePunctuation(us(text.string()), level, false, false, false, replaceCommas, languageCode,
                                               &runs, &placed);
        SPTAttributedString out;
        int32_t at = 0;
        for (size_t k = 0; k < placed.size() && k < attributes.size(); ++k) {
            const auto [start, length] = placed[k];
            // The processed text between two runs goes in without attributes.
            if (start > at) out.append(u8(R.tempSubString(at, start - at)));
            SPTAttributes kept = *attributes[k];
            // Records where the run lies in the processed string, in UTF-16 units. Names inserted
            // before it move it to the right, so its original place no longer fits.
            kept[kSPTSpokenRangeAttribute] = SPTOutputRange{static_cast<uint64_t>(start), static_cast<uint64_t>(length)};
            out.append(u8(R.tempSubString(start, length)), std::move(kept));
            at = start + length;
        }
        if (at < R.length()) out.append(u8(R.tempSubString(at)));
        return out;
    } catch (const std::exception& error) {
        SR_LOG(kSRLogSpeech, 0, "Error processing text: {} {}", text.string(), error.what());
        return text;
    }
}

SPTPunctuationTablePtr SPTSpeechTextProcessing::currentLetterPunctuationTable() const { return impl_->currentLetter(); }
SPTPunctuationTablePtr SPTSpeechTextProcessing::wordPunctuationTable() const { return impl_->wordTable(); }
SPTPunctuationTablePtr SPTSpeechTextProcessing::specialPunctuationTable() const { return impl_->specialTable(); }

std::optional<std::string> SPTSpeechTextProcessing::stringForNormalText(const std::string& text, const SPTOutputActionPtr& action,
                                                                        bool allowPausingAtBoundaries, bool ignoreLeadingCommas,
                                                                        const std::optional<std::string>& languageCode) {
    return impl_->normalText(text, action, allowPausingAtBoundaries, ignoreLeadingCommas, languageCode);
}

std::string SPTSpeechTextProcessing::stringForLiteralText(const std::string& text, const SPTOutputActionPtr& action,
                                                          const std::optional<std::string>& languageCode, bool allowChangingLanguage) {
    try {
        return impl_->literalText(text, action, languageCode, allowChangingLanguage);
    } catch (const std::exception& error) {
        SR_LOG(kSRLogSpeech, 0, "Error processing text: {} {}", text, error.what());
        return text;
    }
}

void SPTSpeechTextProcessing::speakAsNormalText(const SPTOutputActionPtr& action, const std::optional<std::string>& languageCode) {
    if (!action) return;
    const bool C = action->boolForVariant(SPTOutputVariantIgnoreLeadingCommas);
    // No value becomes an empty string, so the action's text is always overwritten.
    action->setString(stringForNormalText(action->string(), action, false, C, languageCode).value_or(std::string()));
}

void SPTSpeechTextProcessing::speakAsLiteralText(const SPTOutputActionPtr& action, const std::optional<std::string>& languageCode) {
    if (!action) return;
    // The whole text belongs to one action here, so its spoken language may be changed.
    action->setString(stringForLiteralText(action->string(), action, languageCode, true));
}

void SPTSpeechTextProcessing::speakAsMixOfLiteralAndNormalText(const SPTOutputActionPtr& action, const SPTOutputIndexSet& literalRanges,
                                                               const std::optional<std::string>& languageCode) {
    if (!action) return;
    const US T = us(action->string());
    const bool C = action->boolForVariant(SPTOutputVariantIgnoreLeadingCommas);
    const auto length = static_cast<uint64_t>(T.length());
    std::string R;
    uint64_t end = 0;
    // Ranges count UTF-16 units and should come in ascending order. For 'ab12cd' with a range of 2
    // units at 2, 'ab' and 'cd' go the normal way and '12' the literal way. Each piece is
    // processed on its own, so a failure in one leaves the others unaffected.
    for (const auto& range : literalRanges) {
        if (range.location >= length || range.length == 0) continue;
        const uint64_t start = range.location;
        // A range that runs past the end is cut to the text.
        const uint64_t stop = std::min(length, range.location + range.length);
        // A range that begins inside the one before is skipped, so nothing is spoken twice.
        if (start < end) continue;
        if (start > end) {
            // Pausing at the edges is allowed because a piece usually has more text beside it. The
            // leading comma rule applies just to a piece that begins the whole text.
            R += stringForNormalText(u8(T.tempSubString(static_cast<int32_t>(end), static_cast<int32_t>(start - end))), action,
                                     true, C && end == 0, languageCode)
                     .value_or(std::string());
        }
        // The language must stay as it is, because the pieces end up in one action with one
        // language variant.
        R += stringForLiteralText(u8(T.tempSubString(static_cast<int32_t>(start), static_cast<int32_t>(stop - start))), action,
                                  languageCode, false);
        end = stop;
    }
    // Also handles the case without usable ranges, where the whole text is processed as normal
    // text in one go.
    if (end < length)
        R += stringForNormalText(u8(T.tempSubString(static_cast<int32_t>(end))), action, true, C && end == 0, languageCode)
                 .value_or(std::string());
    // Two pieces can meet with a bracket on each side.
    action->setString(u8(withoutBracketPairs(us(R))));
}

namespace {

// The pronunciation for the standard voices of one entry: a dictionary as applications send it
// (a property list) or as built in process.
std::optional<std::string> standardPronunciation(const std::any& entry) {
    if (const auto* value = std::any_cast<kestros::plist::Value>(&entry)) {
        if (!value->isDictionary()) return std::nullopt;
        return value->getString("standard");
    }
    if (const auto* map = std::any_cast<std::map<std::string, std::string>>(&entry)) {
        if (auto it = map->find("standard"); it != map->end()) return it->second;
        return std::nullopt;
    }
    if (const auto* map = std::any_cast<std::map<std::string, std::any>>(&entry)) {
        if (auto it = map->find("standard"); it != map->end()) {
            if (const auto* text = std::any_cast<std::string>(&it->second)) return *text;
            if (const auto* value = std::any_cast<kestros::plist::Value>(&it->second)) {
                if (value->isString()) return value->stringValue();
            }
        }
    }
    return std::nullopt;
}

// Word and standard pronunciation of each entry of the pronunciation help, in key order. What the
// attributed walk stores is the application's own value; entries of another kind are not used.
std::vector<std::pair<std::string, std::string>> pronunciationWords(const std::any& help) {
    std::vector<std::pair<std::string, std::string>> words;
    auto add = [&](const std::string& word, std::optional<std::string> standard) {
        // An empty word cannot be searched for, and an empty pronunciation would delete the word
        // from the text, so both are left out.
        if (!word.empty() && standard && !standard->empty()) words.emplace_back(word, std::move(*standard));
    };
    // The pointer form of any_cast gives null for another type instead of throwing, so the
    // possible shapes can be tried one after the other. A help object of an unknown shape gives an
    // empty list.
    if (const auto* value = std::any_cast<kestros::plist::Value>(&help)) {
        if (!value->isDictionary()) return words;
        for (const auto& [word, entry] : value->entries()) add(word, standardPronunciation(std::any(entry)));
    } else if (const auto* map = std::any_cast<std::map<std::string, std::map<std::string, std::string>>>(&help)) {
        for (const auto& [word, entry] : *map) add(word, standardPronunciation(std::any(entry)));
    } else if (const auto* map = std::any_cast<std::map<std::string, std::any>>(&help)) {
        for (const auto& [word, entry] : *map) add(word, standardPronunciation(entry));
    }
    return words;
}

}  // namespace

void SPTSpeechTextProcessing::handleAlternatePronunciation(const SPTOutputActionPtr& action, const std::optional<std::string>&,
                                                           const std::optional<std::string>&) {
    if (!action) return;
    const auto words = pronunciationWords(action->objectForVariant(SPTOutputVariantPronunciationHelp));
    if (words.empty()) return;
    US text = us(action->string());
    // Each word works on the result of the one before, so the command spans are computed anew
    // every time; old offsets would no longer fit. A later word can also match inside an earlier
    // pronunciation.
    for (const auto& [word, pronunciation] : words) {
        // The text already holds our pause and spelling commands: a word never reaches into them,
        // and what the application wants said is put in without commands of its own.
        text = replaceIgnoringCase(text, us(word), withoutCommands(us(pronunciation)), commandSpans(text));
    }
    action->setString(u8(withoutBracketPairs(text)));
}

// Returns a copy made under the lock, so the caller can read it while another text is being
// processed.
SPTOutputVariantMap SPTSpeechTextProcessing::currentActionVariants() const {
    std::lock_guard lock(impl_->variantsLock);
    return impl_->currentActionVariants;
}

void SPTSpeechTextProcessing::setStepHookForTests(std::function<void(int)> hook) { impl_->stepHook = std::move(hook); }

}  // namespace spokeltouch
