#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestros::root {

// The device's own accounts. They exist only in this table: nothing here needs (or looks at)
// the host's accounts.
struct User {
    std::string name;
    uid_t uid;
    gid_t gid;
    std::filesystem::path home;  // resolved under the device root
};

// "mobile" 501/501 (<root>/var/mobile), "_wireless" 25/25 (<root>/var/wireless),
// "root" 0/0 (<root>/var/root).
std::vector<User> users();
std::optional<User> user(std::string_view name);
std::optional<User> userForUid(uid_t uid);

// "<home of user>/<relative>"; ".." never climbs above the home. An unknown user is a
// programming error (the names are constants): it asserts.
std::filesystem::path homePath(std::string_view userName, std::string_view relative = {});

}  // namespace kestros::root
