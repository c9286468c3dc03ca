#pragma once

// The engine's temporary folders. Every "/tmp/..." and "/private/var/..." path of the engine
// resolves under the device root; the "/tmp" folders are private to the app (mode 0700, owned by
// the running user) and are removed without following symbolic links, so that nothing planted in
// a shared folder can redirect a write or a removal.

#include <filesystem>
#include <string_view>

#include "kestros/base/Error.h"

namespace diagnostics {

// The real path of a device path (kestros::root::path).
std::filesystem::path DADevicePath(std::string_view devicePath);

// Makes the folder of a device path (and its missing parents) with mode 0700 and answers its real
// path. A folder already there must be a real folder (not a link) owned by this user; its mode is
// set to 0700. Anything else there is an error (EEXIST / EPERM), nothing changed.
kestros::Result<std::filesystem::path> DAMakePrivateFolder(std::string_view devicePath);
// The same for a real path already resolved under the root.
kestros::Result<std::filesystem::path> DAMakePrivateFolderAtPath(const std::filesystem::path& path);

// Removes a real path and everything below it; symbolic links are removed, never followed. A
// missing path is success.
kestros::Status DARemoveTree(const std::filesystem::path& path);
// The same for a device path.
kestros::Status DARemoveDeviceTree(std::string_view devicePath);

// A name the asset folder accepts: a plain file name of [A-Za-z0-9._-], not starting with a dot,
// at most 255 bytes.
bool DAIsSafeFileName(std::string_view name);

}  // namespace diagnostics
