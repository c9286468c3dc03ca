#pragma once

// One install message from the phone (command "+"): an icon chunk or a package chunk of a wrist
// app, read and checked before the installer acts on it. The phone's names become file names in
// the app's staging folder, so the bundle identifier and the icon name are single path
// components that cannot climb ("." and ".." are refused), the chunk index is a whole number in
// range and the icon path is relative and stays below the folder.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kestros/base/Error.h"
#include "kestros/plist/Value.h"

namespace marionel {

inline constexpr const char* kMRNInstallMessageErrorDomain = "com.quillon.gadrelappd.installMessage";
// Bounds on what one message may ask for.
inline constexpr int64_t kMRNInstallMaxChunks = 1 << 20;
inline constexpr size_t kMRNInstallMaxChunkBytes = size_t(32) << 20;
inline constexpr size_t kMRNInstallMaxNameBytes = 255;

struct MRNGadrelAppInstallMessage {
    enum class Type { None, Icon, Data, Other };

    Type type = Type::None;
    std::string identifier;   // "i"
    std::string installerID;  // "ii"; empty when absent
    int64_t size = 0;         // "siz"; 0 when absent
    // Chunk messages (icon and data) only.
    int64_t index = 0;
    int64_t total = 0;
    std::optional<int64_t> gtotal;
    kestros::plist::Bytes chunk;              // "sid"
    std::string iconName;                     // "n", icon messages
    std::optional<std::string> iconPath;      // "path" (normalised), icon messages with index 0
    std::string name;                         // "ank"
    std::string executable;                   // "aek"
    std::optional<kestros::plist::Bytes> metadata;  // "imd"
    std::optional<kestros::plist::Value> preferences;  // "apd"

    // An error (logged by the caller, the message dropped) when it is no dictionary, names no
    // valid identifier, or a chunk message lacks or misstates what a chunk needs. A message
    // without "type" or of another type reads with only its identifiers.
    static kestros::Result<MRNGadrelAppInstallMessage> fromDictionary(const kestros::plist::Value& command);

    // A bundle identifier usable as a folder name: letters, digits, '.', '-' and '_', at most
    // 255 bytes, not starting with '.'.
    static bool isValidBundleIdentifier(std::string_view identifier);
    // One path component: no '/', NUL or backslash, not "." or "..", at most 255 bytes.
    static bool isSafeFileName(std::string_view name);
    // A relative path of safe components (empty ones and "." dropped); none when it climbs, is
    // absolute or empty.
    static std::optional<std::filesystem::path> safeRelativePath(std::string_view path);
};

}  // namespace marionel
