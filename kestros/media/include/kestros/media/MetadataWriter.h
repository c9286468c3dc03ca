#pragma once
// Descriptions written into the metadata of the device's photos and videos (the text a person
// gives a picture so that the screen reader speaks it). Only files inside the device root's media
// folder are written: the file is named by an application's URL, so anything that could lead
// elsewhere (another scheme, "..", a symbolic link out of the folder) is refused.
//
// The metadata lives in a property list beside the file ("<file>.metadata.plist", key
// "Description"), replaced atomically; the old sidecar's other keys are kept only when it is a
// regular file itself (a link or a FIFO at its name is replaced unread). Every attempt, written or
// refused, is also recorded in process so that tests can see what was asked.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestros/base/Error.h"

namespace kestros::media {

// The error domain of refused writes and their codes.
inline constexpr char kMediaErrorDomain[] = "com.quillon.kestros.media";
enum MediaError : int64_t {
    kNotAFileURL = 1,       // another scheme, a host, or a malformed escape
    kOutsideMediaFolder = 2,  // "..", a link out, or simply another folder
    kNoSuchFile = 3,        // missing, or not a regular file
    kDescriptionTooLong = 4,
    kWriteFailed = 5,
};

// A description longer than this (in bytes) is refused.
inline constexpr size_t kMaxDescriptionBytes = 64 * 1024;

// The device's media folder, <root>/var/mobile/Media.
std::filesystem::path mediaFolder();

// Resolves a file URL ("file:///var/mobile/Media/DCIM/100/IMG_0001.JPG", a device path, with
// percent escapes; scheme and "localhost" in any case) or a plain absolute device path to the
// real file it names, with every link followed; an error unless that file exists, is a regular
// file and lies inside mediaFolder().
Result<std::filesystem::path> resolveMediaFile(std::string_view url);

enum class MediaKind { kImage, kVideo };

// Writes text as the description of the image or video named by url (resolveMediaFile). The kind
// only labels the record: callers choose it from the file's extension.
Status writeImageDescription(std::string_view url, std::string_view text);
Status writeVideoDescription(std::string_view url, std::string_view text);

// The description stored for a file (a real path), nullopt when none was written (or the sidecar is
// not a regular file).
std::optional<std::string> readDescription(const std::filesystem::path& file);

// What was asked of the writers in this process, oldest first: the newest kMaxRecordedWrites
// attempts (older ones are dropped, so the record stays small in a long-running daemon).
inline constexpr size_t kMaxRecordedWrites = 64;
struct RecordedWrite {
    MediaKind kind;
    std::string url;              // as given
    std::filesystem::path file;   // the resolved file; empty when refused before resolving
    std::string description;
    bool written = false;
};
std::vector<RecordedWrite> recordedWrites();
void clearRecordedWrites();

namespace detail {
// Called between the check of a file and its write (tests swap folders there); empty otherwise.
extern std::function<void(const std::filesystem::path&)> gBeforeWriteForTesting;
}

}  // namespace kestros::media
