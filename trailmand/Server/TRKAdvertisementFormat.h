#pragma once

// The 9-byte advertisement of this device's current activity:
//   bytes 0-6  the item's hashed advertising bytes, as they are
//   byte 7     flags: 0x01 the activity has an http(s) web page, 0x02 it holds a file-provider URL
//   byte 8     time of the last user activity: 4-second steps into the current 496-second slot
//              (0-123), 127 when idle for 496 s or more; 0x80 when the sender counts the user as
//              present; 0xFF for no time
// Slots start at multiples of 496 s from 2001-01-01 00:00:00 UTC, so that both devices compute
// them alike from their own clocks. Times are seconds since that instant.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kestros/plist/Value.h"

namespace trailmand {

using Bytes = std::vector<uint8_t>;

inline constexpr size_t kTRKAdvertisementLength = 9;
inline constexpr size_t kTRKAdvertisingBytesLength = 7;
inline constexpr double kTRKAdvertisementSlotSeconds = 496;
inline constexpr uint8_t kTRKAdvertisementFlagWebpage = 0x01;
inline constexpr uint8_t kTRKAdvertisementFlagFileProviderURL = 0x02;
inline constexpr uint8_t kTRKAdvertisementTimeIdle = 0x7F;
inline constexpr uint8_t kTRKAdvertisementTimePresent = 0x80;
inline constexpr uint8_t kTRKAdvertisementTimeNone = 0xFF;

// What the encoder needs of an advertisable item.
struct TRKAdvertisedItemFacts {
    // Exactly 7 bytes, by construction of the item; none only for an item without them.
    std::optional<Bytes> advertisingBytes;
    // The absolute text of the item's web page URL, if any.
    std::optional<std::string> webpageURL;
    // The item's options (a dictionary) or null.
    kestros::plist::Value options;
};

// The 7 bytes an advertisement carries of a platform hash, which may be longer; none for no hash
// or one too short to carry.
std::optional<Bytes> TRKAdvertisingBytesFromHash(const std::optional<Bytes>& hash);
// The platform's advertisement hash of a kind (1-5) and a string, as the advertisement carries
// it; every device of the wearer computes the same bytes. None for an unknown kind.
std::optional<Bytes> TRKAdvertisingBytesForString(int kind, const std::string& string);

// The slot start of a moment: trunc(t / 496) * 496.
double TRKAdvertisementSlotStart(double t);

// The 9 bytes for the item, idle for `idleTime` seconds up to now; none without an item.
std::optional<Bytes> calculateBytesToAdvertise(const TRKAdvertisedItemFacts* item, bool isCurrent, double idleTime);
// The time byte of a moment.
uint8_t calculateTimeOffsetForTime(double time, bool userIsPresent);

struct TRKAdvertisementTimes {
    // The sender's last user activity, as this device's clock puts it.
    double when = 0;
    // Until when the sender counts as present (none when it did not say so).
    std::optional<double> currentUntil;
    std::optional<double> validUntil;
};
// Reads the time of a received advertisement with this device's clock; none for fewer than 9
// bytes. The current-until and valid-until outputs are always written when given.
std::optional<double> calculateTimeFromAdvertisementData(std::span<const uint8_t> data,
                                                         std::optional<double>* currentUntil,
                                                         std::optional<double>* validUntil);

}  // namespace trailmand
