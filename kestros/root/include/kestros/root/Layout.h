#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kestros/base/Error.h"

namespace kestros::root {

// Makes the device root usable by the device's users. When the launcher runs as root it starts
// programs as "mobile" or "_wireless", which then must pass through the root folder and its
// "var", write their logs in "var/log" and own their homes; a root made by `mktemp -d` (0700)
// would leave them without logs or files. Modes only gain bits here, never lose any: the root and
// "var" get at least 0755, "var/log" 01777 (each program makes its own log file there, the sticky
// bit keeps one from removing another's). As root, "var" is kept by the root folder's owner (a home
// made first must not hand it to that user) and each home with its Library folders belongs to its
// user. Returns one line per change, for the installer to show, and a warning line for a folder
// above the root that other users cannot pass through (that one is left alone: it is not ours).
Result<std::vector<std::string>> prepareForDeviceUsers();

// Why a process of uid/gid (and no other groups, as the launcher starts jobs) cannot execute the
// file at `program`: the first folder on the way that it may not enter, or the file itself
// (missing, not a file, no execute bit for it), as "<path> (mode, owner uid N) ...". nullopt when
// it can. uid 0 passes every folder and needs one execute bit on the file.
std::optional<std::string> whyCannotExecute(const std::filesystem::path& program, uid_t uid, gid_t gid);

// The first folder above the device root that other users cannot pass through, if any.
std::optional<std::filesystem::path> closedFolderAboveRoot();

}  // namespace kestros::root
