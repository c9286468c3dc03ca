#pragma once

// The language services the output path asks: dialects (a language a voice speaks), what each can
// speak, and which dialect speaks a character. A dialect speaks the scripts of its language (ICU
// script codes); common characters (digits, punctuation, symbols) are spoken by every dialect.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace spokeltouch {

class SPTLanguageDialect {
public:
    // The dialect of a language code ("en-US", "he", "zh_CN"), or none for an unknown language.
    static std::shared_ptr<const SPTLanguageDialect> dialectForLanguageCode(const std::string& code);
    // Every known dialect that can speak the code point, in the table's order.
    static std::vector<std::shared_ptr<const SPTLanguageDialect>> dialectsForCharacter(uint32_t codePoint);
    // The first of those, or none.
    static std::shared_ptr<const SPTLanguageDialect> dialectForCharacter(uint32_t codePoint);
    // The text-to-speech default output language of the wearer ("en-US" unless the platform says).
    static std::string defaultOutputLanguage();
    // "en_us" -> "en-US", "he" -> "he-IL": the canonical form, "" for an empty or invalid code.
    static std::string canonicalLanguageCode(const std::string& code);

    const std::string& specificLanguage() const { return specific_; }  // "en-US"
    const std::string& generalLanguage() const { return general_; }    // "en"
    bool canSpeakCharacter(uint32_t codePoint) const;
    bool canSpeakString(const std::string& utf8) const;
    bool operator==(const SPTLanguageDialect& other) const { return specific_ == other.specific_; }

    SPTLanguageDialect(std::string specific, std::string general, std::vector<int32_t> scripts);

private:
    std::string specific_;
    std::string general_;
    std::vector<int32_t> scripts_;  // UScriptCode values
};

using SPTLanguageDialectPtr = std::shared_ptr<const SPTLanguageDialect>;

}  // namespace spokeltouch
