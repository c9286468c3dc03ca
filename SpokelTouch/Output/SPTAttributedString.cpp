/*
 * Walks UTF-8 text by lead byte to count and cut it in UTF-16 units, and builds attributed strings
 * from consecutive runs. Appending measures the new text once and places its run at the current
 * length, so runs follow each other without gaps or overlaps. Token lookups work on one run's
 * attributes and need no string object.
 */
#include "SpokelTouch/Output/SPTAttributedString.h"

namespace spokeltouch {

namespace {

// Length in bytes of the UTF-8 sequence led by b (1 for stray bytes, so that bad input still walks).
size_t sequenceLength(unsigned char b) {
    if (b < 0x80) return 1;
    if ((b & 0xE0) == 0xC0) return 2;
    if ((b & 0xF0) == 0xE0) return 3;
    if ((b & 0xF8) == 0xF0) return 4;
    return 1;
}

}  // namespace

uint64_t SPTUTF16Length(const std::string& utf8) {
    uint64_t units = 0;
    for (size_t i = 0; i < utf8.size();) {
        size_t n = sequenceLength(static_cast<unsigned char>(utf8[i]));
        // A four-byte sequence lies above U+FFFF and takes a surrogate pair. An "a" followed by
        // one emoji is 5 bytes but 3 units.
        units += n == 4 ? 2 : 1;
        i += n;
    }
    return units;
}

std::string SPTSubstringUTF16(const std::string& utf8, uint64_t location, uint64_t length) {
    uint64_t unit = 0;
    size_t start = utf8.size(), end = utf8.size();
    bool started = false;
    // The walk includes the position just past the last byte, so a range starting at the end gives
    // an empty string. A boundary inside a surrogate pair moves to after the character, never
    // splitting it.
    for (size_t i = 0; i <= utf8.size();) {
        if (!started && unit >= location) {
            start = i;
            started = true;
        }
        if (started && unit >= location + length) {
            end = i;
            break;
        }
        if (i == utf8.size()) break;
        size_t n = sequenceLength(static_cast<unsigned char>(utf8[i]));
        unit += n == 4 ? 2 : 1;
        i += n;
    }
    if (!started || start > utf8.size()) return {};
    if (end > utf8.size()) end = utf8.size();
    return utf8.substr(start, end - start);
}

std::string SPTTraitAttributeKey(uint64_t traitBit) { return "trait:" + std::to_string(traitBit); }

SPTAttributedString::SPTAttributedString(std::string string, SPTAttributes attributes) {
    append(string, std::move(attributes));
}

void SPTAttributedString::append(const std::string& text, SPTAttributes attributes) {
    // Empty text leaves no zero-length run, and its attributes are dropped.
    if (text.empty()) return;
    uint64_t units = SPTUTF16Length(text);
    runs_.push_back(Run{SPTOutputRange{length_, units}, std::move(attributes)});
    string_ += text;
    length_ += units;
}

std::any SPTAttributedString::attribute(const SPTAttributes& attributes, const std::string& key) {
    auto it = attributes.find(key);
    return it == attributes.end() ? std::any{} : it->second;
}

bool SPTAttributedString::tokenIsTrue(const SPTAttributes& attributes, const std::string& key) {
    std::any v = attribute(attributes, key);
    if (auto* b = std::any_cast<bool>(&v)) return *b;
    if (auto* i = std::any_cast<int64_t>(&v)) return *i != 0;
    if (auto* i = std::any_cast<int32_t>(&v)) return *i != 0;
    if (auto* d = std::any_cast<double>(&v)) return *d != 0.0;
    // Other types, strings included, count as false.
    return false;
}

SPTAttributedString SPTAttributedString::removingAttribute(const std::string& key) const {
    SPTAttributedString copy = *this;
    for (auto& run : copy.runs_) run.attributes.erase(key);
    return copy;
}

}  // namespace spokeltouch
