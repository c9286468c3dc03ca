/*
 * Normalises a language tag and cuts the first entry of a preference list down to its bare
 * language code. primaryLanguageOf passes that entry through canonicalLanguageIdentifier and keeps
 * what stands before the first hyphen; a list or entry it cannot use is logged and gives an empty
 * string.
 */
#include "Telvane/Source/Localization/PrimaryLanguage.h"

#include <cctype>
#include <vector>

#include "QRM/Source/Common/QRMLogModule.h"
#include "kestros/fku/Strings.h"

std::optional<std::string> canonicalLanguageIdentifier(const std::string& language) {
    // Only ASCII is accepted, which also turns away every non-UTF-8 byte.
    for (unsigned char c : language)
        if (!(std::isalnum(c) || c == '-' || c == '_') || c >= 0x80) return std::nullopt;
    std::string text = language;
    for (char& c : text)
        if (c == '_') c = '-';
    // Empty input gives an empty string rather than nothing, which lets primaryLanguageOf log it
    // apart from a malformed one.
    if (text.empty()) return text;
    std::string out;
    const auto parts = fku::tokenize(text, "-");
    // Position and length alone decide the case: "zh_hant_tw" becomes "zh", "Hant" and "TW". Later
    // parts of other lengths, such as "419", pass unchanged.
    for (size_t i = 0; i < parts.size(); ++i) {
        std::string part = parts[i];
        if (i == 0) {
            for (char& c : part) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        } else if (part.size() == 4) {
            for (size_t k = 0; k < part.size(); ++k)
                part[k] = static_cast<char>(k == 0 ? std::toupper(static_cast<unsigned char>(part[k]))
                                                   : std::tolower(static_cast<unsigned char>(part[k])));
        } else if (part.size() == 2) {
            for (char& c : part) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        if (i) out += '-';
        out += part;
    }
    return out;
}

std::string primaryLanguageOf(const std::optional<kestros::plist::Value>& languages) {
    const fku::StaticLogger log = makeStaticLogger("local");
    if (!languages || !languages->isArray()) {
        log.write(fku::level::kError, "Language list provided is invalid");
        return {};
    }
    if (languages->size() == 0) {
        log.write(fku::level::kError, "No languages in the list");
        return {};
    }
    const kestros::plist::Value& first = (*languages)[size_t(0)];
    // A first element that is no string is treated like a malformed one; later entries are not
    // tried.
    std::optional<std::string> canonical =
        first.isString() ? canonicalLanguageIdentifier(first.stringValue()) : std::nullopt;
    if (!canonical) {
        log.write(fku::level::kError, "Failed to extract the canonical language identifier");
        return {};
    }
    if (canonical->empty()) {
        log.write(fku::level::kError, "Empty language retrieved");
        return {};
    }
    // Without a hyphen find gives npos and the whole string is kept.
    return canonical->substr(0, canonical->find('-'));
}
