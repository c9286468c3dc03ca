/*
 * Supplies deterministic input, so that the tests can compare exact bytes and sizes: hex text to
 * and from bytes, repeatable noise, and a place whose optional data is filled in.
 */
#pragma once

// Byte helpers and sample places for the app state record's tests (invented places and numbers).

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "kestros/maps/GeoRecords.h"

namespace peltomaps::statetest {

inline std::vector<uint8_t> hex(std::string_view text) {
    std::vector<uint8_t> out;
    std::string digits;
    for (char c : text)
        if (c != ' ') digits += c;
    // Two digits make a byte, and a digit left over at the end is ignored: "1a0" gives only 1a.
    for (size_t i = 0; i + 1 < digits.size(); i += 2) out.push_back(uint8_t(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return out;
}

inline std::string toHex(const std::vector<uint8_t>& bytes) {
    std::string out;
    char buf[4];
    for (uint8_t b : bytes) {
        std::snprintf(buf, sizeof buf, "%02x", b);
        out += buf;
    }
    return out;
}

// Letters that compress poorly, the same on every run.
inline std::string noisyText(size_t length, uint32_t seed) {
    std::mt19937 random(seed);
    std::string text(length, 'a');
    // The standard fixes the output of mt19937, but not that of its distributions, so the plain
    // remainder keeps the letters the same with any library.
    for (auto& c : text) c = char('a' + random() % 26);
    return text;
}

inline kestros::maps::GeoMapItem samplePlace(uint64_t muid, std::string name) {
    kestros::maps::GeoMapItem place;
    place.muid = muid;
    place.name = std::move(name);
    place.center = kestros::maps::Coordinate{61.4981, 23.7608};
    place.categoryNames = {"Cafe"};
    place.normalizedUserRatingScore = 4.5f;
    place.travelTimes = {{0, 420}, {2, 1260}};
    place.attributionProvider = "Kartano Reviews";
    return place;
}

}  // namespace peltomaps::statetest
