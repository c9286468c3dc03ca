#pragma once

// The advertisement hash family: the short bytes an activity advertisement carries, computed the
// same on every device. A hash is 7 bytes: the top three bits of the first byte hold the kind
// (1-5), the remaining 53 bits are the first bits of SHA-256 over a fixed prefix, the kind and the
// string. The debug kind's last byte is its debug value instead (a ping or pong carries one).
//
// Hashes cannot be reversed, so the lookup string of a received hash comes from this device's table
// of known strings: the built-in type identifiers, what the process registered (the app registry's
// team-and-type strings, so that a received kind-1 hash finds the app that declares the type) and,
// for web hosts, type identifiers and debug strings, every string hashed in this process. A
// team-and-type or notification hash that nobody registered looks up to "#" and the hex of its
// bytes: the same key on every start, under which the dynamic-activity store keeps its entries.
// Unknown kinds, and unknown bytes of the other kinds, give none.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kestros/activity/ActivityDevice.h"

namespace kestros::activity {

enum class AdvertisementHashKind : int {
    TeamAndType = 1,    // advertisementString(team, type)
    WebPageHost = 2,    // the host of a web page URL
    TypeIdentifier = 3, // a hard-coded type identifier
    Notification = 4,   // "NOTIFICATION#" + a team-and-type string
    Debug = 5,          // the debug ping and pong strings
};

inline constexpr size_t kAdvertisementHashSize = 7;

inline constexpr const char* kDebugPingString = "com.quillon.private.relavo.ping";
inline constexpr const char* kDebugPongString = "com.quillon.private.relavo.pong";
inline constexpr const char* kFetchSamplePayloadString = "com.quillon.fetchsamplepayload";

// "<team>:<type>" (an empty team gives ":<type>").
std::string advertisementString(const std::string& teamIdentifier, const std::string& activityType);
// None for a kind outside 1-5. The debug kind's value is 0; see debugAdvertisementHash.
std::optional<Bytes> advertisementHash(int kind, const std::string& string);
// The debug kind with a chosen debug value in its last byte.
Bytes debugAdvertisementHash(const std::string& string, uint8_t debugValue);
// The kind of hash bytes (at least 7 bytes; only the first 7 count), none when not a hash.
std::optional<int> advertisementHashKind(const Bytes& bytes);
// Whether two byte strings are the same hash (their first 7 bytes; a debug hash regardless of its
// debug value). False when either is not a hash.
bool advertisementHashesMatch(const Bytes& a, const Bytes& b);
// The known string a hash stands for; for kinds 1 and 4 without one, the key made from the bytes;
// none for other unknown bytes.
std::optional<std::string> advertisementLookupString(const Bytes& bytes);
// The debug value of debug-kind bytes, none for other bytes.
std::optional<uint8_t> advertisementDebugValue(const Bytes& bytes);

// Adds a string to this device's table (hashing does it too, but for kinds 1 and 4); false for an
// unknown kind.
bool registerAdvertisementString(int kind, const std::string& string);
// Drops registered and hashed strings (the built-in ones stay); for tests.
void resetAdvertisementStringsForTests();

}  // namespace kestros::activity
