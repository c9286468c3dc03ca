#pragma once

// What the records shared with clients have in common: strict reading of an archived record's
// keys, reading of the driver's and the registry's dictionaries, and the class registration that
// clients need before they decode.

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/plist/KeyedArchive.h"
#include "kestros/plist/Value.h"

namespace tapnard {

using Bytes = std::vector<uint8_t>;

// Reads the keys of one record being decoded. An absent key gives none, 0 or no, as when the
// record was written without it; a key that holds a value of another type fails the whole
// decode, naming the record and the key (the first such key is kept).
class NFArchiveReader {
public:
    NFArchiveReader(kestros::plist::Unarchiver& coder, std::string_view className)
        : coder_(coder), className_(className) {}

    std::optional<std::string> string(std::string_view key);
    std::optional<Bytes> data(std::string_view key);
    // An array whose every element is a string.
    std::optional<std::vector<std::string>> strings(std::string_view key);
    int64_t integer(std::string_view key);
    bool boolean(std::string_view key);

    // The failure of the first badly typed key, if any.
    kestros::Status status() const;

private:
    bool isNil(std::string_view key);
    void wrongType(std::string_view key, const char* expected);

    kestros::plist::Unarchiver& coder_;
    std::string className_;
    std::optional<kestros::Error> error_;
};

// Reading an input dictionary: a missing key, or a value of another type, gives none, 0 or no.
namespace dictionary {
std::optional<std::string> string(const kestros::plist::Value& d, std::string_view key);
std::optional<Bytes> data(const kestros::plist::Value& d, std::string_view key);
// The string elements of an array (others are left out).
std::optional<std::vector<std::string>> strings(const kestros::plist::Value& d, std::string_view key);
// A number's integer value, a boolean as 0 or 1.
uint64_t integer(const kestros::plist::Value& d, std::string_view key);
bool boolean(const kestros::plist::Value& d, std::string_view key);
}  // namespace dictionary

// Reports a caller's programming error as the platform's parameter check does, and lets the
// caller go on: the record answers none instead of stopping the process.
void NFParameterAssertionFailed(std::string_view condition);

// Registers the decoders of every record class below with the keyed-archive registry. Done at
// start-up wherever the records are linked; calling it again does nothing.
void NFRegisterObjectClasses();

// Class names in the archive.
inline constexpr const char* kNFAppletClassName = "NFApplet";
inline constexpr const char* kNFHardwareSecureElementInfoClassName = "NFHardwareSecureElementInfo";
inline constexpr const char* kNFHardwareControllerInfoClassName = "NFHardwareControllerInfo";
inline constexpr const char* kNFHardwareBoosterInfoClassName = "NFHardwareBoosterInfo";

}  // namespace tapnard
