#pragma once

// The checks behind a publication's trust: its poster's right, and its file's ownership.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "kestros/base/Error.h"

namespace kestros::scene::detail {

// Whether the process may publish: this process, or a living one whose program holds
// kScenePublisherEntitlement. The reason when not.
Status mayPublish(int32_t pid);

// The user a living process runs as.
std::optional<uid_t> userOfProcess(int32_t pid);

// A published file may be taken: a regular file (no link), it and its folder owned by the same
// user (owner, when given), neither writable by group or others.
Status checkPublishedFile(const std::filesystem::path& file, std::optional<uid_t> owner = std::nullopt);

// The bytes were vouched for under the vouching name (see Publication.h): their digest is that of
// the latest publication or of the one under way. The reason when not.
Status checkVouched(const char* vouchingName, std::span<const uint8_t> bytes);

// Replaces a run-time file so that a reader sees the old or the new bytes, never a part (a
// temporary file in the same folder renamed over it), mode 0644. Not flushed to storage: the file
// says what runs now and means nothing after a restart, and a flush on every change would hold the
// publisher's thread for milliseconds.
Status replaceRunTimeFile(const std::filesystem::path& path, std::string_view bytes);

// Makes the publishing folder, this process's own and 0755; refuses one another user owns.
Status preparePublishingFolder(const std::filesystem::path& folder);

}  // namespace kestros::scene::detail
