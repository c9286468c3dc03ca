#pragma once

// The archive copier: extracts a zip package into a directory.
//
// Before anything is written, every entry is checked: an entry whose name is empty, absolute,
// holds a ".." component or a NUL, an entry that lies below another entry that is a symbolic
// link, and hard links are refused, and nothing is extracted. While writing, each folder is
// opened without following links, so that no write goes through a link that was already there.
// File modes keep their permission bits only (no set-id bits).

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "kestros/base/Error.h"

namespace kestros::bundle {

struct ArchiveCopyOptions {
    bool extractPKZip = true;
    bool copyExtendedAttributes = true;
    bool copyResources = true;
    // Opens each new file (path relative to the folder descriptor); default openat().
    std::function<int(int dirfd, const char* name, int flags, unsigned mode)> openHook;
    // Which extended attributes (names as the archive carries them) are restored; default all.
    std::function<bool(std::string_view name)> keepAttribute;
    // A failing file: return 2 to go on with the next one, anything else to stop.
    std::function<int(const std::string& path, int err)> fileError;
    std::function<void(const std::string& path, int err)> fatalFileError;
    std::function<void(const std::string& what)> fatalError;
};

// POSIX errors: EINVAL for a refused entry (named in the description), the call's errno else.
Status copyArchive(const std::filesystem::path& archive, const std::filesystem::path& destination,
                   const ArchiveCopyOptions& options);

// The entry check on its own, for callers and the fuzz harness: empty when the name is allowed.
std::string refusedEntryReason(std::string_view name);

}  // namespace kestros::bundle
