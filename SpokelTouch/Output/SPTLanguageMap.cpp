/*
 * Answers which dialect fits a language code or a character, working from one fixed table built on
 * first use. Code lookups first bring the code to canonical form and then match it against the
 * table, falling back to another region of the same language. Character lookups walk the table in
 * order and compare the character's ICU scripts with those each dialect carries. The table is not
 * changed once built, so lookups need no lock.
 */
#include "SpokelTouch/Output/SPTLanguageMap.h"

#include "SpokelTouch/Output/SPTOutputWorkspaceAccess.h"

#include <algorithm>
#include <cctype>

#include <unicode/uscript.h>
#include <unicode/unistr.h>

namespace spokeltouch {

namespace {

// The dialects the synthesizer offers, in the order a character's dialect is looked up (so that a
// Latin letter goes to English and a Han character to Chinese first). Every voice also reads Latin
// letters, as the platform's voices do.
const std::vector<SPTLanguageDialectPtr>& dialectTable() {
    // The order of the rows decides results: the first row of a language supplies the region for a
    // bare code and the scripts for an unlisted region, so moving "en-GB" above "en-US" would turn
    // "en" into "en-GB".
    static const std::vector<SPTLanguageDialectPtr> table = [] {
        std::vector<SPTLanguageDialectPtr> t;
        auto add = [&](const char* specific, const char* general, std::vector<int32_t> scripts) {
            scripts.push_back(USCRIPT_LATIN);
            t.push_back(std::make_shared<SPTLanguageDialect>(specific, general, std::move(scripts)));
        };
        add("en-US", "en", {});
        add("en-GB", "en", {});
        add("fr-FR", "fr", {});
        add("de-DE", "de", {});
        add("es-ES", "es", {});
        add("it-IT", "it", {});
        add("nl-NL", "nl", {});
        add("pt-BR", "pt", {});
        add("he-IL", "he", {USCRIPT_HEBREW});
        add("ar-SA", "ar", {USCRIPT_ARABIC});
        add("ru-RU", "ru", {USCRIPT_CYRILLIC});
        add("el-GR", "el", {USCRIPT_GREEK});
        add("zh-CN", "zh", {USCRIPT_HAN, USCRIPT_BOPOMOFO});
        add("ja-JP", "ja", {USCRIPT_HIRAGANA, USCRIPT_KATAKANA, USCRIPT_HAN});
        add("ko-KR", "ko", {USCRIPT_HANGUL, USCRIPT_HAN});
        add("th-TH", "th", {USCRIPT_THAI});
        add("hi-IN", "hi", {USCRIPT_DEVANAGARI});
        return t;
    }();
    return table;
}

// The scripts a character belongs to; empty when every voice can say it (common and inherited
// characters: digits, punctuation, symbols, marks).
std::vector<int32_t> specificScripts(uint32_t codePoint) {
    // When ICU reports an error, such as more scripts than the array holds, the list comes back
    // empty and the character counts as one that every dialect speaks.
    UErrorCode status = U_ZERO_ERROR;
    UScriptCode scripts[16];
    int32_t n = uscript_getScriptExtensions(static_cast<UChar32>(codePoint), scripts, 16, &status);
    std::vector<int32_t> out;
    if (U_FAILURE(status)) return out;
    for (int32_t i = 0; i < n; ++i) {
        if (scripts[i] == USCRIPT_COMMON || scripts[i] == USCRIPT_INHERITED) continue;
        out.push_back(scripts[i]);
    }
    return out;
}

}  // namespace

SPTLanguageDialect::SPTLanguageDialect(std::string specific, std::string general, std::vector<int32_t> scripts)
    : specific_(std::move(specific)), general_(std::move(general)), scripts_(std::move(scripts)) {}

// Splits at the first "-" or "_", lower-cases the language and upper-cases the region, so "es_419"
// gives "es-419". Whether the language is known is not checked here.
std::string SPTLanguageDialect::canonicalLanguageCode(const std::string& code) {
    std::string language, region;
    size_t sep = code.find_first_of("-_");
    language = code.substr(0, sep);
    if (sep != std::string::npos) region = code.substr(sep + 1);
    if (language.size() < 2 || language.size() > 3) return {};
    for (char& c : language) {
        // The cast to unsigned char is needed because the cctype functions are undefined for
        // negative char values, which bytes of non-ASCII text can be.
        if (!std::isalpha(static_cast<unsigned char>(c))) return {};
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    // Only the first part after the language is kept: "de-DE-1996" becomes "de-DE".
    size_t more = region.find_first_of("-_");
    if (more != std::string::npos) region = region.substr(0, more);
    for (char& c : region) {
        if (!std::isalnum(static_cast<unsigned char>(c))) return {};
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    // A bare code takes the region of its first table row. One without a row stays bare, as "sv"
    // does, and dialectForLanguageCode then finds nothing for it.
    if (region.empty()) {
        for (const auto& d : dialectTable())
            if (d->generalLanguage() == language) return d->specificLanguage();
        return language;
    }
    return language + "-" + region;
}

SPTLanguageDialectPtr SPTLanguageDialect::dialectForLanguageCode(const std::string& code) {
    std::string canonical = canonicalLanguageCode(code);
    if (canonical.empty()) return nullptr;
    for (const auto& d : dialectTable())
        if (d->specificLanguage() == canonical) return d;
    // A region the table lacks: the first dialect of the language, under the asked code.
    std::string general = canonical.substr(0, canonical.find('-'));
    // For "en-AU" this finds the "en-US" row and returns a new dialect named "en-AU" with that
    // row's scripts. Each such call makes a new object, so compare dialects with operator== and
    // not by pointer.
    for (const auto& d : dialectTable()) {
        if (d->generalLanguage() == general) {
            return std::make_shared<SPTLanguageDialect>(canonical, general, d->scripts_);
        }
    }
    return nullptr;
}

std::vector<SPTLanguageDialectPtr> SPTLanguageDialect::dialectsForCharacter(uint32_t codePoint) {
    std::vector<SPTLanguageDialectPtr> out;
    for (const auto& d : dialectTable())
        if (d->canSpeakCharacter(codePoint)) out.push_back(d);
    return out;
}

SPTLanguageDialectPtr SPTLanguageDialect::dialectForCharacter(uint32_t codePoint) {
    for (const auto& d : dialectTable())
        if (d->canSpeakCharacter(codePoint)) return d;
    return nullptr;
}

std::string SPTLanguageDialect::defaultOutputLanguage() { return output_detail::systemSpeechLanguage(); }

// One shared script is enough. U+30FC, used with both Hiragana and Katakana, is accepted by
// "ja-JP" but not by "zh-CN".
bool SPTLanguageDialect::canSpeakCharacter(uint32_t codePoint) const {
    auto scripts = specificScripts(codePoint);
    if (scripts.empty()) return true;
    for (int32_t s : scripts)
        if (std::find(scripts_.begin(), scripts_.end(), s) != scripts_.end()) return true;
    return false;
}

bool SPTLanguageDialect::canSpeakString(const std::string& utf8) const {
    icu::UnicodeString s = icu::UnicodeString::fromUTF8(utf8);
    // The index counts UTF-16 units, so a character outside the basic plane advances it by two;
    // stepping by one would land inside a surrogate pair. An empty string returns true.
    for (int32_t i = 0; i < s.length();) {
        UChar32 c = s.char32At(i);
        if (!canSpeakCharacter(static_cast<uint32_t>(c))) return false;
        i += U16_LENGTH(c);
    }
    return true;
}

}  // namespace spokeltouch
