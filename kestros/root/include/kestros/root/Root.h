#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kestros/base/Error.h"

namespace kestros::root {

namespace fs = std::filesystem;

// The device root: every absolute path of the system resolves under it. Taken from KESTROS_ROOT,
// else the fallback root, else "./var/device" (made absolute at first use). Tests install a fresh
// one with setRoot(). A copy: setRoot() on another thread must not pull the path out from under a
// caller.
fs::path deviceRoot();
void setRoot(fs::path root);
// The root taken when KESTROS_ROOT is unset, in place of "./var/device": each test program gives
// its process its own, so that two programs running at once never share state.
void setFallbackRoot(fs::path root);

// "/var/mobile/Library/Foo" -> "<root>/var/mobile/Library/Foo". A relative path is taken as
// relative to the root too. ".." components that would climb above the root are refused: the
// result then is the root itself with the remainder dropped, and isInside() tells.
fs::path path(std::string_view devicePath);
// True when p (already resolved) lies inside the device root.
bool isInside(const fs::path& p);

// The user owning the device root: the launcher's user in a checkout, whose files and peers are
// trusted like root's. nullopt when the root cannot be stat'ed.
std::optional<uid_t> rootOwner();

// 16 hex digits naming this device root among others on the machine (a hash of its path); names
// of process-wide objects that live outside the root (sockets, semaphores) carry it.
std::string rootId();
// The same for a given root (for a caller that took deviceRoot() once and keeps to it).
std::string rootId(const fs::path& root);

}  // namespace kestros::root
