/*
 * Shared helpers for the screen reader's other parts: screen scaling, localised text lookup,
 * choice of speech language, spoken forms of characters and durations, and comparison of index
 * paths. String lookups all end in SPTLocalizedStringForLocale, and texts with placeholders are
 * then completed by SPTFillFormat. The only mutable state is the screen metrics, kept under one
 * lock and copied out whole; SPTInitializeScreenMetrics has to fill them before the conversions
 * give useful results. User settings are read from the workspace at each call, so a changed
 * setting takes effect at the next one, and every helper that reads them has an answer for when no
 * workspace exists.
 */
#include "SpokelTouch/Core/SPTHelpers.h"

#include <unicode/dcfmtsym.h>
#include <unicode/locid.h>
#include <unicode/numfmt.h>
#include <unicode/uchar.h>
#include <unicode/uloc.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <limits>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include "SpokelTouch/Core/SPTWorkspace.h"
#include "SpokelTouch/Output/SPTLanguageMap.h"
#include "SpokelTouch/Output/SPTOutputManager.h"
#include "SpokelTouch/Output/SPTOutputSpeechComponent.h"
#include "kestros/accessibility/SRLog.h"
#include "kestros/bundle/Bundle.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/log/Log.h"
#include "kestros/root/Root.h"
#include "kestros/ui/Screen.h"

namespace spokeltouch {

namespace {

// Guards gMetrics. Readers take a copy under it, so width, height and the values derived from them
// always belong to the same update.
std::mutex gMetricsLock;
SPTScreenMetrics gMetrics;

// The one place that writes the metrics. The halves and the third are worked out here under the
// lock, so a new derived field belongs here too, or it would go stale when the size changes.
void setMetrics(float width, float height, float scale) {
    std::lock_guard<std::mutex> g(gMetricsLock);
    gMetrics.width = width;
    gMetrics.height = height;
    gMetrics.scale = scale;
    gMetrics.halfWidth = width * 0.5f;
    gMetrics.halfHeight = height * 0.5f;
    gMetrics.thirdHeight = height / 3.0f;
}

std::string toUTF8(const icu::UnicodeString& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

// Malformed bytes become U+FFFD instead of failing, so callers get a usable string from any input,
// though its length may differ from what the bytes suggest.
icu::UnicodeString fromUTF8(std::string_view s) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

// Works byte by byte, which suits language codes but not general text: in the default C locale,
// letters outside ASCII are left alone. Text to be spoken goes through ICU's toLower instead.
std::string lowered(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool beginsWith(const std::string& s, std::string_view prefix) {
    return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

// Cuts at the first dash only: "zh-Hant-TW" gives "zh", while "zh_hant" has no dash and comes back
// whole. Callers therefore need the dash form if they want the bare language.
std::string beforeDash(const std::string& s) {
    auto p = s.find('-');
    return p == std::string::npos ? s : s.substr(0, p);
}

// Writes the number with the digits of the language's locale, and falls back to plain decimal
// digits when ICU cannot make a formatter. Grouping is off, so 1234 does not become "1,234".
std::string formatInteger(int64_t value, const std::string& language) {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale locale(language.c_str());
    std::unique_ptr<icu::NumberFormat> f(icu::NumberFormat::createInstance(locale, status));
    if (U_FAILURE(status) || !f) return std::to_string(value);
    f->setGroupingUsed(false);
    icu::UnicodeString s;
    f->format(static_cast<int64_t>(value), s);
    return toUTF8(s);
}

// The float formatter with the locale's decimal separator replaced by ".".
std::string formatFraction(double value, const std::string& language) {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale locale(language.c_str());
    std::unique_ptr<icu::NumberFormat> f(icu::NumberFormat::createInstance(locale, status));
    if (U_FAILURE(status) || !f) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%g", value);
        return buf;
    }
    // Grouping has to be off for the replacement below: German would otherwise write 1234.5 as
    // "1.234,5", which would turn into "1.234.5".
    f->setGroupingUsed(false);
    // At most three decimals are kept, so 2.34567 becomes "2.346"; trailing zeros are not written.
    f->setMaximumFractionDigits(3);
    icu::UnicodeString s;
    f->format(value, s);
    std::string out = toUTF8(s);
    std::string separator = ".";
    status = U_ZERO_ERROR;
    icu::DecimalFormatSymbols symbols(locale, status);
    if (U_SUCCESS(status)) separator = toUTF8(symbols.getSymbol(icu::DecimalFormatSymbols::kDecimalSeparatorSymbol));
    // For German, 2.5 is first "2,5" and then "2.5". If the symbols could not be read, the
    // separator is still "." and the text stays as ICU wrote it. The search resumes behind the
    // inserted point, so it always ends.
    if (!separator.empty() && separator != ".") {
        for (size_t p = out.find(separator); p != std::string::npos; p = out.find(separator, p + 1))
            out.replace(p, separator.size(), ".");
    }
    return out;
}

// What the helpers read of the workspace; none before the workspace is made (and in tests).
struct WorkspaceView {
    int32_t orientation = 0;
    int32_t punctuationLevel = 2;
    std::optional<std::string> selectedLanguage;
    std::optional<std::string> defaultDialect;
    std::string systemSpokenLanguage;
    std::shared_ptr<SPTWorkspace> workspace;
};

// Copies the settings out one after another and also holds the workspace itself, so it stays alive
// for as long as the caller keeps the view. An empty result means there is no workspace, and each
// caller chooses its own default for that.
std::optional<WorkspaceView> workspace() {
    auto ws = SPTWorkspace::sharedWorkspace();
    if (!ws) return std::nullopt;
    WorkspaceView v;
    v.orientation = ws->deviceOrientation();
    v.punctuationLevel = ws->punctuationLevel();
    v.selectedLanguage = ws->selectedLanguage();
    v.defaultDialect = ws->defaultDialect();
    v.systemSpokenLanguage = ws->systemSpokenLanguage();
    v.workspace = ws;
    return v;
}

}  // namespace

// Fills the placeholders %@, %d, %i and %u (with l, h or z in front) from ready-made strings, in
// order or by position: "%2$@ %1$@" with {"a", "b"} gives "b a". Arguments are appended and not
// scanned again, so a percent sign inside one is kept as it is.
std::string SPTFillFormat(const std::string& format, const std::vector<std::string>& args) {
    std::string out;
    size_t next = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        // A percent sign at the very end has nothing after it to read and is copied as text.
        if (format[i] != '%' || i + 1 >= format.size()) {
            out += format[i];
            continue;
        }
        if (format[i + 1] == '%') {
            out += '%';
            ++i;
            continue;
        }
        size_t j = i + 1;
        size_t index = std::string::npos;
        if (std::isdigit(static_cast<unsigned char>(format[j]))) {
            size_t k = j;
            while (k < format.size() && std::isdigit(static_cast<unsigned char>(format[k]))) ++k;
            // At most two digits: a longer position is no position (and never overflows).
            if (k < format.size() && format[k] == '$' && k - j < 3) {
                index = std::stoul(format.substr(j, k - j));
                // Positions count from 1, so "%1$@" is args[0]. Position 0 counts as no position,
                // and the placeholder then takes the next argument in order.
                index = index == 0 ? std::string::npos : index - 1;
                j = k + 1;
            }
        }
        while (j < format.size() && (format[j] == 'l' || format[j] == 'h' || format[j] == 'z')) ++j;
        if (j < format.size() && (format[j] == '@' || format[j] == 'd' || format[j] == 'u' || format[j] == 'i')) {
            // Only placeholders without a position advance the running index, so "%2$@ %@" takes
            // args[1] and then args[0]. A placeholder with no matching argument vanishes from the
            // text.
            const size_t use = index != std::string::npos ? index : next++;
            if (use < args.size()) out += args[use];
            i = j;
        } else {
            // Not a known placeholder: only the percent sign is copied and the scan goes on right
            // behind it, so "%5d" or "%123$@" comes out unchanged.
            out += format[i];
        }
    }
    return out;
}


// ---- Screen ------------------------------------------------------------------------------------

SPTScreenMetrics SPTGetScreenMetrics() {
    std::lock_guard<std::mutex> g(gMetricsLock);
    return gMetrics;
}

// Reads the main screen's size and the device's scale and stores them. When the device gives no
// numeric scale, 1 is used.
void SPTInitializeScreenMetrics() {
    const auto bounds = kestros::ui::Screen::main().bounds();
    float width = static_cast<float>(bounds.width());
    float height = static_cast<float>(bounds.height());
    float scale = 1.0f;
    if (auto answer = kestros::device::copyAnswer("main-screen-scale"); answer && answer->isNumber())
        scale = static_cast<float>(answer->asDouble());
    // The one panel whose reported scale is 3 draws at 4.
    if (scale == 3.0f && width == 1280.0f && height == 2272.0f) scale = 4.0f;
    setMetrics(width, height, scale);
}

void SPTSetScreenMetricsForTests(float width, float height, float scale) { setMetrics(width, height, scale); }

bool SPTIsLargeScreen() {
    // Worked out once, at the first call, and kept for the life of the process. The metrics must
    // be set before that call; later changes to them do not alter the answer.
    static const bool large = SPTGetScreenMetrics().width > 640.0f;
    return large;
}

// Maps a screen point to fractions of the screen: on a 320 by 480 screen, (160, 120) becomes (0.5,
// 0.25). While a side is still zero the origin is returned, which avoids the division.
// SPTScreenPointFromNormalized is the inverse.
SPTPoint SPTNormalizedScreenPoint(SPTPoint point) {
    const auto m = SPTGetScreenMetrics();
    if (m.width == 0 || m.height == 0) return {};
    return {point.x / m.width, point.y / m.height};
}

SPTPoint SPTScreenPointFromNormalized(SPTPoint point) {
    const auto m = SPTGetScreenMetrics();
    return {point.x * m.width, point.y * m.height};
}

float SPTScreenDistanceFromNormalized(float distance) {
    const auto m = SPTGetScreenMetrics();
    // A distance has no axis, so it is scaled by the longer side: 0.1 on a 320 by 480 screen is 48
    // points in every direction.
    return distance * std::max(m.width, m.height);
}

// Turns a point given in the stored width and height into the rotated frame. On a 320 by 480
// screen, (10, 20) becomes (310, 460) for 1, (460, 10) for 2 and (20, 310) for 3. For 2 and 3 the
// result's x runs along the stored height, so it can exceed the stored width. Other values leave
// the point alone.
SPTPoint SPTRotatePointForOrientation(int orientation, SPTPoint p) {
    const auto m = SPTGetScreenMetrics();
    switch (orientation) {
        case 1: return {m.width - p.x, m.height - p.y};
        case 2: return {m.height - p.y, p.x};
        case 3: return {p.y, m.width - p.x};
        default: return p;
    }
}

// Orientations 3 and 4 count as landscape. Without a workspace the answer is false.
bool SPTIsLandscape() {
    auto ws = workspace();
    if (!ws) return false;
    const int32_t o = ws->orientation;
    return o == 3 || o == 4;
}

SPTSize SPTDeviceSizeMM() {
    // The device answers its physical size as {"width", "height"} in millimetres.
    SPTSize size;
    // The two sides are read independently; one the device does not give stays 0, so callers must
    // be ready for a zero size.
    if (auto answer = kestros::device::copyAnswer("DeviceSizeMM"); answer && answer->isDictionary()) {
        if (auto w = answer->getDouble("width")) size.width = static_cast<float>(*w);
        if (auto h = answer->getDouble("height")) size.height = static_cast<float>(*h);
    }
    return size;
}

bool SPTTouchContainersEnabled() { return false; }

std::optional<std::string> SPTCurrentWiFiNetworkName() { return std::nullopt; }

// ---- Geometry ----------------------------------------------------------------------------------

float SPTRectEdgeDistanceInDirection(bool* flagA, bool* flagB, int direction, const SPTRect& r1, const SPTRect& r2,
                                     float tolerance) {
    // Directions 3 and 4 compare the rects along x, all others along y. The first flag means r1
    // begins at or past r2's far edge, the second that r2 begins at or past r1's; an overlap up to
    // the tolerance still counts. With r1 spanning x 0 to 10, r2 spanning 15 to 25 and no
    // tolerance, only the second holds and the gap is 5.
    bool first = false;
    bool second = false;
    float gap = 0;
    if (direction == 3 || direction == 4) {
        first = r1.x - r2.maxX() >= -tolerance;
        gap = r2.x - r1.maxX();
        second = gap >= -tolerance;
    } else {
        first = r1.y - r2.maxY() >= -tolerance;
        gap = r2.y - r1.maxY();
        second = gap >= -tolerance;
    }
    // True for every direction except 2 and 3. It swaps only the flags: the returned gap still
    // runs from r1's far edge to r2's near edge, and is negative when r2 begins before that edge.
    // Either flag pointer may be null.
    const bool exchanged = direction == 4 || (direction != 2 && direction != 3);
    if (flagA) *flagA = exchanged ? second : first;
    if (flagB) *flagB = exchanged ? first : second;
    return gap;
}

// ---- Localised strings -------------------------------------------------------------------------

std::optional<std::string> SPTLocalizedStringForLocale(std::string_view table, std::string_view key,
                                                       const std::optional<std::string>& fallback,
                                                       const std::optional<std::string>& locale) {
    // Without a main bundle there is nothing to look in, so the caller's fallback, or none, is the
    // answer.
    auto bundle = kestros::bundle::Bundle::main();
    if (!bundle) return fallback;
    // A language code that does not look like one is not used to find an .lproj folder.
    std::string language;
    if (locale && SPTIsSafeLanguageFileName(*locale)) language = *locale;
    const std::string found = bundle->localizedString(key, fallback ? std::string_view(*fallback) : std::string_view(),
                                                      table, language);
    if (fallback && !fallback->empty()) return found;
    // The lookup answering with the key itself is taken as "no entry", which is how callers can
    // tell a missing text from a found one. An entry whose text equals its key therefore also
    // reads as missing.
    if (found == key) return fallback;  // an empty fallback, or none
    return found;
}

std::optional<std::string> SPTLocalizedString(std::string_view table, std::string_view key,
                                              const std::optional<std::string>& fallback) {
    return SPTLocalizedStringForLocale(table, key, fallback, std::nullopt);
}

// For callers that need some text in any case: a missing entry yields the key itself. Use
// SPTLocalizedStringForLocale where a missing entry must be noticed.
std::string SPTLocalizedText(std::string_view key, const std::optional<std::string>& locale) {
    auto s = SPTLocalizedStringForLocale(kSPTLocalizedStringsTable, key, std::nullopt, locale);
    return s ? *s : std::string(key);
}

// Builds the table key from lower-case hex, four digits up to U+FFFF and eight above: with the
// prefix "phonetic.", U+0061 gives "phonetic.0061" and U+1F600 gives "phonetic.0001f600". The
// string tables have to use exactly these widths and this case.
std::string SPTCharacterKey(char32_t code, std::string_view prefix) {
    char buf[16];
    if (code < 0x10000) std::snprintf(buf, sizeof buf, "%04x", static_cast<unsigned>(code));
    else std::snprintf(buf, sizeof buf, "%08x", static_cast<unsigned>(code));
    return std::string(prefix) + buf;
}

std::optional<std::string> SPTLocalizedStringForCharacter(char32_t code, std::string_view prefix,
                                                          std::string_view table,
                                                          const std::optional<std::string>& locale) {
    std::string key = SPTCharacterKey(code, prefix);
    // This one code is looked up under a longer key; the singular and plural lookups below use the
    // plain hex key for it.
    if (code == 0xE001) key += ".vantle";
    return SPTLocalizedStringForLocale(table, key, std::nullopt, locale);
}

std::optional<std::string> SPTLocalizedSingularStringForCharacter(char32_t code, std::string_view prefix,
                                                                  std::string_view table,
                                                                  const std::optional<std::string>& locale) {
    return SPTLocalizedStringForLocale(table, SPTCharacterKey(code, prefix) + ".singular", std::nullopt, locale);
}

std::optional<std::string> SPTLocalizedPluralStringForCharacter(char32_t code, std::string_view prefix,
                                                                std::string_view table,
                                                                const std::optional<std::string>& locale) {
    return SPTLocalizedStringForLocale(table, SPTCharacterKey(code, prefix) + ".plural", std::nullopt, locale);
}

// No fallback is passed to the lookups, so a value comes back only when the table has an entry,
// under either the plain or the math prefix.
bool SPTPunctuationTableHasCharacter(char32_t code) {
    if (SPTLocalizedString(kSPTOutputPunctuationTable, SPTCharacterKey(code, "UnicodeHex."))) return true;
    return SPTLocalizedString(kSPTOutputPunctuationTable, SPTCharacterKey(code, "UnicodeHex.Math.")).has_value();
}

// Packs the last two UTF-16 units into one number, the last in the low half: "ab" gives
// 0x00610062. A single unit leaves the high half 0, and empty text gives 0. A character beyond
// U+FFFF takes up both halves as its surrogate pair.
uint32_t SPTLastTwoCharacters(std::string_view text) {
    const icu::UnicodeString u = fromUTF8(text);
    const int32_t n = u.length();
    if (n == 0) return 0;
    uint32_t value = u.charAt(n - 1);
    if (n >= 2) value |= static_cast<uint32_t>(u.charAt(n - 2)) << 16;
    return value;
}

// ---- Speech forms ------------------------------------------------------------------------------

std::string SPTSpellingStringForCharacter(const std::string& text, const std::string& voiceIdentifier,
                                          const std::string& language) {
    if (text.empty()) return text;
    const icu::UnicodeString u = fromUTF8(text);
    const UChar32 first = u.char32At(0);
    // Only a text of exactly one character can count as a capital; "AB" is spelled without the
    // capital phrase.
    const bool upper = u.countChar32() == 1 && u_isupper(first);
    // Called only for capitals, so other characters cost no table lookup. Without an entry the
    // plain "%@" leaves the letter unadorned.
    auto capitalFormat = [&] {
        auto f = SPTLocalizedStringForLocale(kSPTLocalizedStringsTable, "CapitalLetterFormat", std::nullopt, language);
        return f ? *f : std::string("%@");
    };
    const std::string spellMarkup = "\x1b\\tn=spell\\";
    // Ends the spelling mode again, so that words around the letter, such as those of the capital
    // phrase, are read normally.
    const std::string normalMarkup = "\x1b\\tn=normal\\";
    std::string inner;
    std::string outer = "%@";
    if (voiceIdentifier == kSPTPremiumVoiceIdentifier) {
        // The premium voice's literal-character markup (without the stray closing bracket that
        // would be spoken).
        inner = "[[char ltrl]]" + text + "[[char norm]]";
        if (upper) outer = capitalFormat();
    } else {
        std::string t = text;
        // Outside English the capital is spelled by its small letter, and the capital phrase
        // carries the case. The lowering follows the language: Turkish "I" becomes the dotless
        // small i.
        if (upper && !beginsWith(language, "en")) {
            icu::UnicodeString l = u;
            l.toLower(icu::Locale(language.c_str()));
            t = toUTF8(l);
        }
        const std::string markup = spellMarkup + t + normalMarkup;
        if (beginsWith(language, "da")) {
            const UChar32 c = fromUTF8(t).char32At(0);
            // Danish å, æ and ø are passed without the spelling markup. The test looks at the
            // lowered text, so "Å" takes this way too: it becomes "å" inside the capital phrase.
            inner = (c == 0x00E5 || c == 0x00E6 || c == 0x00F8) ? t : markup;
            if (upper) outer = capitalFormat();
        } else if (upper) {
            inner = beginsWith(language, "en") ? t : markup;
            outer = capitalFormat();
        } else {
            inner = markup;
        }
    }
    return SPTFillFormat(outer, {inner});
}

// Picks the string-table key for a duration and lists the numbers its text needs, largest unit
// first. 3661 gives "hours.singular.minutes.singular.seconds.singular" with {1, 1, 1}; 7205 gives
// "hours.plural.seconds.plural" with {2, 5}, as zero minutes and seconds are left out of both.
std::string SPTDurationKey(double seconds, std::vector<int64_t>* numbers) {
    // The text can come from an application: a value past the integer range (2^63 s or more)
    // is said as the largest whole number of seconds rather than converted out of range.
    constexpr double kTooLarge = 9223372036854775808.0;  // 2^63
    // Negative, infinite and NaN values all count as zero, which gives "seconds.plural" with {0}.
    const double clamped = seconds < 0 || !std::isfinite(seconds) ? 0 : seconds;
    const int64_t s = clamped >= kTooLarge ? std::numeric_limits<int64_t>::max()
                                           : static_cast<int64_t>(std::floor(clamped));
    auto plural = [](int64_t n) { return n == 1 ? ".singular" : ".plural"; };
    std::vector<int64_t> nums;
    std::string key;
    if (s < 60) {
        // A fraction matters only below one minute; 90.5 is treated as 90. No number is listed
        // here, because the list holds whole numbers only: SPTDurationDescription formats the
        // fraction itself when it sees this key.
        if (clamped != static_cast<double>(s)) {
            key = "seconds.with.subseconds";
        } else {
            key = std::string("seconds") + plural(s);
            nums = {s};
        }
    } else if (s < 3600) {
        const int64_t m = s / 60, r = s % 60;
        key = std::string("minutes") + plural(m);
        nums = {m};
        if (r != 0) {
            key += std::string(".seconds") + plural(r);
            nums.push_back(r);
        }
    } else {
        const int64_t h = s / 3600, m = (s % 3600) / 60, r = s % 60;
        key = std::string("hours") + plural(h);
        nums = {h};
        if (m != 0) {
            key += std::string(".minutes") + plural(m);
            nums.push_back(m);
        }
        if (r != 0) {
            key += std::string(".seconds") + plural(r);
            nums.push_back(r);
        }
    }
    if (numbers) *numbers = nums;
    return key;
}

std::string SPTDurationDescription(const std::string& language, double seconds) {
    std::vector<int64_t> numbers;
    const std::string key = SPTDurationKey(seconds, &numbers);
    const std::string format = SPTLocalizedText(key, language);
    // The arguments must keep the order of the key's units, since placeholders without a position
    // are filled in that order. The fraction and the whole numbers never occur together.
    std::vector<std::string> args;
    if (key == "seconds.with.subseconds") args.push_back(formatFraction(seconds, language));
    for (int64_t n : numbers) args.push_back(formatInteger(n, language));
    return SPTFillFormat(format, args);
}

// One character the map accepts is enough to make the whole text speakable. Without a map, or for
// empty or blank text, the answer is true, so only a text with visible characters that are all
// refused is reported as unspeakable.
bool SPTTextIsSpeakable(const SPTLanguageMap* map, const std::string& text) {
    if (!map || !*map || text.empty()) return true;
    const icu::UnicodeString u = fromUTF8(text);
    bool allBlank = true;
    for (int32_t i = 0; i < u.length();) {
        const UChar32 c = u.char32At(i);
        i += U16_LENGTH(c);
        // U+FFFC, the object replacement character, stands for an embedded object and not a
        // letter, so the map is not asked about it.
        if (c == 0xFFFC) return true;
        const bool blank = u_isWhitespace(c) || c == '\n' || c == '\r';
        if (blank) continue;
        allBlank = false;
        if ((*map)(static_cast<char32_t>(c))) return true;
    }
    return allBlank;
}

namespace {

// Emoji that the platform can speak by name: every character is an emoji (or a joiner/selector).
bool isSpeakableEmojiString(const std::string& text) {
    const icu::UnicodeString u = fromUTF8(text);
    if (u.isEmpty()) return false;
    bool any = false;
    for (int32_t i = 0; i < u.length();) {
        const UChar32 c = u.char32At(i);
        i += U16_LENGTH(c);
        if (c == 0x200D || (c >= 0xFE00 && c <= 0xFE0F) || u_isWhitespace(c)) continue;
        // Both properties are needed: the heart U+2764 is pictographic but has no emoji
        // presentation by default, while the regional indicators that form flags are the other way
        // round.
        if (!u_hasBinaryProperty(c, UCHAR_EMOJI_PRESENTATION) && !u_hasBinaryProperty(c, UCHAR_EXTENDED_PICTOGRAPHIC))
            return false;
        any = true;
    }
    // Joiners, selectors and blanks alone do not make an emoji string; at least one real emoji
    // must have been seen.
    return any;
}

std::string trimmed(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

// The user's default dialect wins over the given language; an empty one counts as not set.
std::string defaultDialectOr(const std::string& fallback) {
    if (auto ws = workspace())
        if (ws->defaultDialect && !ws->defaultDialect->empty()) return *ws->defaultDialect;
    return fallback;
}

}  // namespace

// Brings a code into the form language, script, region, joined by dashes: "en_us" becomes "en-US"
// and "zh_hant_tw" becomes "zh-Hant-TW". Variants and keywords are dropped. Empty or overlong
// codes, and those without a language part, give none.
std::optional<std::string> SPTCanonicalLanguage(const std::string& code) {
    if (code.empty() || code.size() > 64) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    char buf[ULOC_FULLNAME_CAPACITY];
    uloc_canonicalize(code.c_str(), buf, sizeof buf, &status);
    if (U_FAILURE(status)) return std::nullopt;
    icu::Locale locale(buf);
    if (locale.isBogus() || std::string(locale.getLanguage()).empty()) return std::nullopt;
    std::string out = locale.getLanguage();
    if (std::string(locale.getScript()).size()) out += std::string("-") + locale.getScript();
    if (std::string(locale.getCountry()).size()) out += std::string("-") + locale.getCountry();
    return out;
}

// Asks whether ICU has any locale for the language; region and script play no part, so an unusual
// region does not make a language unknown.
bool SPTLanguageHasLocales(const std::string& code) {
    auto canonical = SPTCanonicalLanguage(code);
    if (!canonical) return false;
    const std::string language = beforeDash(*canonical);
    int32_t count = 0;
    const icu::Locale* all = icu::Locale::getAvailableLocales(count);
    for (int32_t i = 0; i < count; ++i)
        if (language == all[i].getLanguage()) return true;
    return false;
}

// The first preferred language that can be read as a code wins, and "en-US" is the answer when
// none can.
std::string SPTSystemSpeechLanguage() {
    for (const auto& l : kestros::bundle::preferredLanguages())
        if (auto c = SPTCanonicalLanguage(l)) {
            // A bare language takes its most likely region, as the synthesizer's voices are named.
            if (c->find('-') != std::string::npos) return *c;
            // Only a code without any dash gets here, for example "pt", which becomes "pt-BR". The
            // script ICU adds as well is left out, and "zh-Hant" already has a dash and is
            // returned above as it is.
            UErrorCode status = U_ZERO_ERROR;
            icu::Locale likely(c->c_str());
            likely.addLikelySubtags(status);
            if (U_SUCCESS(status) && std::string(likely.getCountry()).size())
                return std::string(likely.getLanguage()) + "-" + likely.getCountry();
            return *c;
        }
    return "en-US";
}

bool SPTSynthesizerSupportsLanguage(const std::string& code) {
    // The voices' dialect table.
    return SPTLanguageDialect::dialectForLanguageCode(code) != nullptr;
}

// Accepts 1 to 35 letters, digits, underscores and dashes. Slashes and dots are refused, so a code
// can only ever name one folder; SPTLocalizedStringForLocale ignores a refused code and looks up
// without a language.
bool SPTIsSafeLanguageFileName(std::string_view code) {
    if (code.empty() || code.size() > 35) return false;
    return std::all_of(code.begin(), code.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
    });
}

// Chooses the language to speak a text in: the hint is cleaned, compared with the system language,
// turned into a standard code and checked against the voices, with the system language as the last
// resort. actionText is written only when the text cannot be pronounced, so the caller must give
// it a starting value.
std::string SPTLanguageForText(const std::string& hint, const std::string& text, bool forced, std::string* actionText,
                               const SPTLanguageMap* map) {
    const std::string h = trimmed(hint);
    const std::string system = SPTSystemSpeechLanguage();
    if (h.empty()) return defaultDialectOr(system);
    const std::string lower = lowered(h);
    const std::string base = beforeDash(lower);
    // A hint in the system's own language gives way to the user's dialect: with an "en-US" system,
    // "en-GB" is answered with the default dialect, or "en-US" without one. Setting forced skips
    // this and keeps the hinted region.
    if (!forced && beginsWith(lowered(system), base)) return defaultDialectOr(system);

    std::optional<std::string> candidate;
    // These two names carry a script but no region. A Chinese system language is used for them;
    // otherwise no candidate is set and the system language is taken further down.
    if (lower == "zh_hans" || lower == "zh_hant") {
        if (beginsWith(system, "zh")) candidate = system;
    } else if (auto c = SPTCanonicalLanguage(lower)) {
        candidate = c;
    } else if (SPTLanguageHasLocales(lower)) {
        candidate = lower;
    } else {
        std::string s = lower;
        std::replace(s.begin(), s.end(), '_', '-');
        if (auto c = SPTCanonicalLanguage(s)) candidate = beforeDash(*c);
    }
    if (candidate && !SPTSynthesizerSupportsLanguage(*candidate)) {
        // A region without a voice is accepted when the bare language has one, and the full code
        // is still returned. Only when neither is supported is the candidate dropped.
        const bool hasDash = candidate->find('-') != std::string::npos;
        if (!(hasDash && SPTSynthesizerSupportsLanguage(beforeDash(*candidate)))) candidate.reset();
    }
    if (!candidate) {
        candidate = system;
        // The hinted language has no voice, so the system language must cope. If the map refuses
        // the text and it is not made of emoji, the caller gets the localised "unpronounceable"
        // phrase followed by the text.
        if (!SPTTextIsSpeakable(map, text) && !isSpeakableEmojiString(text) && actionText) {
            SR_LOG(kestros::accessibility::kSRLogSpeech, 3, "Unpronounceable string: {}", text);
            *actionText = SPTFillFormat("%@, %@", {SPTLocalizedText("unpronounceable"), text});
        }
    }
    if (candidate->empty()) return defaultDialectOr(system);
    return *candidate;
}

// Looks first in the workspace's phonetic strings, then, for a single character, in the string
// table of the chosen language. If neither has an entry the text itself comes back, so none is
// returned only when none was given.
std::optional<std::string> SPTPhoneticDescription(const std::optional<std::string>& text,
                                                  const std::optional<std::string>& language) {
    if (!text) return std::nullopt;
    auto ws = workspace();
    if (ws) {
        // The entry may be stored in either case, so the small form is tried first and then the
        // capital form. The language argument has no part in this lookup.
        const icu::UnicodeString u = fromUTF8(*text);
        icu::UnicodeString l = u, up = u;
        l.toLower();
        up.toUpper();
        if (auto found = ws->workspace->phoneticStringForKey(toUTF8(l))) return found;
        if (auto found = ws->workspace->phoneticStringForKey(toUTF8(up))) return found;
    }
    std::string lang;
    if (language && !language->empty()) lang = *language;
    else if (ws && ws->selectedLanguage) lang = *ws->selectedLanguage;
    else if (ws && ws->defaultDialect) lang = *ws->defaultDialect;
    else if (ws) lang = ws->systemSpokenLanguage;
    // One character: the language's word for it, from the phonetic entries of the string table
    // ("phonetic.<hex>"); the platform has no other word list on this device.
    const icu::UnicodeString u = fromUTF8(*text);
    if (u.countChar32() == 1) {
        if (auto word = SPTLocalizedStringForLocale(kSPTLocalizedStringsTable,
                                                    SPTCharacterKey(static_cast<char32_t>(u.char32At(0)), "phonetic."),
                                                    std::nullopt, lang.empty() ? std::nullopt : std::optional(lang)))
            return word;
    }
    return text;
}

std::string SPTReplacePunctuation(const std::string& text, bool replaceCommas) {
    auto ws = workspace();
    // Only levels 1 and 3 change the text. Without a workspace level 2 is assumed, which leaves it
    // alone, as does a missing output manager or speech component.
    const int32_t level = ws ? ws->punctuationLevel : 2;
    if (level != 1 && level != 3) return text;
    if (auto* manager = SPTOutputManager::outputManagerIfExists())
        if (auto speech = std::dynamic_pointer_cast<SPTOutputSpeechComponent>(manager->componentForType(0)))
            return speech->replacePunctuation(text, level, replaceCommas, std::nullopt);
    return text;
}

// "en-US" matches "en-GB". Two absent codes do not match, and the comparison is exact in case and
// cuts at dashes only, so both codes should be in the same form.
bool SPTLanguageCodesMatchIgnoringRegion(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (!a || !b) return false;
    return beforeDash(*a) == beforeDash(*b);
}

// ---- Index paths -------------------------------------------------------------------------------

bool SPTIndexPathIsPrefix(const SPTIndexPath* a, const SPTIndexPath* b) {
    // The size check must come first, because the comparison reads as many entries of b as a has.
    // An empty path is a prefix of every path, and a path is a prefix of itself.
    if (!a || !b || b->size() < a->size()) return false;
    return std::equal(a->begin(), a->end(), b->begin());
}

// True when the shorter path begins the longer one, whichever that is: {1, 2} fits {1, 2, 5}, but
// not {1, 3}, although the first index agrees. Null paths never match, while an empty path matches
// any.
bool SPTIndexPathsShareCommonPrefix(const SPTIndexPath* a, const SPTIndexPath* b) {
    if (!a || !b) return false;
    const size_t n = std::min(a->size(), b->size());
    return std::equal(a->begin(), a->begin() + static_cast<std::ptrdiff_t>(n), b->begin());
}

// ---- Start-up ----------------------------------------------------------------------------------

bool SPTLoadAccessibilityBundle() {
    const std::filesystem::path path = kestros::root::path(kSPTAccessibilityBundlePath);
    // With the error code, a path that cannot be examined counts as absent instead of throwing. An
    // absent bundle gives false without a log entry; the failures below are logged with their
    // reason.
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return false;
    auto bundle = kestros::bundle::Bundle::open(path);
    if (!bundle) {
        SR_LOG(kestros::accessibility::kSRLogGeneral, 0, "SpokelTouch: cannot open {}: {}", path.string(),
               bundle.error().localizedDescription());
        return false;
    }
    auto principal = (*bundle)->principalClass();
    if (!principal) {
        SR_LOG(kestros::accessibility::kSRLogGeneral, 0, "SpokelTouch: {}: {}", path.string(),
               principal.error().localizedDescription());
        return false;
    }
    return true;
}

}  // namespace spokeltouch

namespace spokeltouch {

// Each number is written in its shortest form with up to six significant digits: a rect at (0,
// 20.5) of 320 by 44 gives "{{0, 20.5}, {320, 44}}".
std::string SPTStringFromRect(const SPTRect& r) {
    auto num = [](float v) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%g", static_cast<double>(v));
        return std::string(buf);
    };
    return "{{" + num(r.x) + ", " + num(r.y) + "}, {" + num(r.width) + ", " + num(r.height) + "}}";
}

// Takes a fraction, not a percentage: 0.5 gives "50%" in English. Placement of the sign and the
// digits follow the language.
std::string SPTPercentString(float value, const std::string& languageTag) {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale locale = icu::Locale::forLanguageTag(languageTag, status);
    if (U_FAILURE(status)) {
        // A malformed tag falls back to English. The status has to be cleared first, since ICU
        // calls do nothing when handed a status that already holds a failure.
        status = U_ZERO_ERROR;
        locale = icu::Locale::getEnglish();
    }
    std::unique_ptr<icu::NumberFormat> format(icu::NumberFormat::createPercentInstance(locale, status));
    if (U_FAILURE(status) || !format) return std::to_string(int(std::lround(value * 100))) + "%";
    icu::UnicodeString text;
    format->format(double(value), text);
    std::string out;
    text.toUTF8String(out);
    return out;
}

}  // namespace spokeltouch
