/*
 * Carries a voice between an AFVoiceInfo and a property list dictionary, and compares and prints
 * it. Reader and writer share one set of keys, so a dictionary made by dictionaryRepresentation
 * reads back through initWithDictionaryRepresentation. An absent string stays absent both ways,
 * while numbers and flags always get written.
 */
#include "kestros/af/AFVoiceInfo.h"

#include <fmt/format.h>

namespace kestros::af {

namespace {
constexpr const char* kLanguageCodeKey = "languageCode";
constexpr const char* kNameKey = "name";
constexpr const char* kGenderKey = "gender";
constexpr const char* kFootprintKey = "footprint";
constexpr const char* kIsCustomKey = "isCustom";
constexpr const char* kIsBuiltInKey = "isBuiltInVoice";
constexpr const char* kContentVersionKey = "contentVersion";
constexpr const char* kMasteredVersionKey = "masteredVersion";
}  // namespace

AFVoiceInfo AFVoiceInfo::initWithLanguageCode(std::optional<std::string> code) {
    AFVoiceInfo info;
    info.languageCode = std::move(code);
    return info;
}

std::optional<AFVoiceInfo> AFVoiceInfo::initWithDictionaryRepresentation(const plist::Value& dictionary) {
    if (!dictionary.isDictionary()) return std::nullopt;
    AFVoiceInfo info;
    info.languageCode = dictionary.getString(kLanguageCodeKey);
    info.name = dictionary.getString(kNameKey);
    // Only a non-dictionary is refused. A number that getInt does not yield becomes 0 and a flag
    // becomes false, so even an empty dictionary gives a voice.
    info.gender = dictionary.getInt(kGenderKey).value_or(0);
    info.footprint = dictionary.getInt(kFootprintKey).value_or(0);
    info.isCustom = dictionary.getBool(kIsCustomKey).value_or(false);
    info.isBuiltInVoice = dictionary.getBool(kIsBuiltInKey).value_or(false);
    info.contentVersion = dictionary.getString(kContentVersionKey);
    info.masteredVersion = dictionary.getString(kMasteredVersionKey);
    // This mark lives in memory only; dictionaryRepresentation does not write it.
    info.wasInitalizedFromDictionaryRepresentation = true;
    return info;
}

plist::Value AFVoiceInfo::dictionaryRepresentation() const {
    plist::Dictionary d;
    if (languageCode) d.set(kLanguageCodeKey, plist::Value(*languageCode));
    if (name) d.set(kNameKey, plist::Value(*name));
    // Written even when 0, so a gender missing from the source dictionary comes back from a round
    // trip as an explicit 0.
    d.set(kGenderKey, plist::Value::integer(gender));
    d.set(kFootprintKey, plist::Value::integer(footprint));
    d.set(kIsCustomKey, plist::Value(isCustom));
    d.set(kIsBuiltInKey, plist::Value(isBuiltInVoice));
    if (contentVersion) d.set(kContentVersionKey, plist::Value(*contentVersion));
    if (masteredVersion) d.set(kMasteredVersionKey, plist::Value(*masteredVersion));
    return std::move(d).freeze();
}

// Voices that differ only in their versions, the built-in flag or how they were made still compare
// equal.
bool AFVoiceInfo::isEqual(const AFVoiceInfo& other) const {
    return languageCode == other.languageCode && name == other.name && gender == other.gender &&
           footprint == other.footprint && isCustom == other.isCustom;
}

std::string AFVoiceInfo::description() const {
    return fmt::format("<AFVoiceInfo language={} name={} gender={} footprint={} custom={}>", languageCode.value_or("(null)"),
                       name.value_or("(null)"), gender, footprint, isCustom ? "YES" : "NO");
}

}  // namespace kestros::af
