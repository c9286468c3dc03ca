/*
 * Moves between absent values and the null object: an absent value goes in as null, and null
 * entries can be stripped again, in place or into a new value. The usable-string checks count
 * UTF-8 characters, and an absent value or one of another kind fails them.
 */
#include "PeltoDiagnostics/Support/DAUtilities.h"

#include <vector>

namespace diagnostics {

using kestros::plist::Value;

Value DAObjectOrNull(const std::optional<Value>& value) { return value ? *value : Value::null(); }

Value DAObjectOrNull(const std::optional<std::string>& value) { return value ? Value(*value) : Value::null(); }

Value DAObjectOrNull(const Value* value) { return value ? *value : Value::null(); }

void DARemoveNullValues(kestros::plist::Dictionary& dictionary) {
    // The loop walks a frozen value because it removes keys from the dictionary itself.
    Value frozen = dictionary.freeze();
    for (auto& [key, value] : frozen.entries())
        if (value.isNull()) dictionary.remove(key);
}

Value DARemoveNullValues(const Value& dictionary) {
    if (!dictionary.isDictionary()) return dictionary;
    std::vector<kestros::plist::Entry> kept;
    for (auto& entry : dictionary.entries())
        if (!entry.second.isNull()) kept.push_back(entry);
    return Value::dictionary(std::move(kept));
}

namespace {

// Characters, not bytes: UTF-8 continuation bytes are not counted.
size_t characterCount(const std::string& text) {
    size_t n = 0;
    // "abcé" is five bytes but four characters, so it passes a check for more than three.
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

}  // namespace

bool DAIsUsableString(const Value& value) { return value.isString() && characterCount(value.stringValue()) > 3; }

bool DAIsUsableString(const Value* value) { return value && DAIsUsableString(*value); }

bool DAIsUsableString(const std::optional<std::string>& value) { return value && characterCount(*value) > 3; }

}  // namespace diagnostics
