/*
 * Serves the device's accounts from one fixed table, without asking the host's user database. Each
 * lookup builds a new User whose home is resolved under the device root of that moment, so a User
 * kept across setRoot still has the old home.
 */
#include "kestros/root/Users.h"

#include "kestros/base/Assert.h"
#include "kestros/root/Root.h"

namespace kestros::root {

namespace {
struct Account {
    const char* name;
    uid_t uid;
    gid_t gid;
    const char* home;  // device path
};
constexpr Account kAccounts[] = {
    {"mobile", 501, 501, "/var/mobile"},
    {"_wireless", 25, 25, "/var/wireless"},
    {"root", 0, 0, "/var/root"},
};

User make(const Account& a) { return User{a.name, a.uid, a.gid, root::path(a.home)}; }
}  // namespace

std::vector<User> users() {
    std::vector<User> out;
    for (const auto& a : kAccounts) out.push_back(make(a));
    return out;
}

std::optional<User> user(std::string_view name) {
    for (const auto& a : kAccounts)
        if (name == a.name) return make(a);
    return std::nullopt;
}

std::optional<User> userForUid(uid_t uid) {
    for (const auto& a : kAccounts)
        if (uid == a.uid) return make(a);
    return std::nullopt;
}

// "/Library/Logs" loses its leading slash and lands in the home, while "../root/secret" still
// starts with ".." after normalising and yields the home itself. An unknown name is an assertion
// failure.
std::filesystem::path homePath(std::string_view userName, std::string_view relative) {
    auto u = user(userName);
    if (!u) assertionFailed("Unknown user: " + std::string(userName));
    std::filesystem::path rel = std::filesystem::path(relative).relative_path().lexically_normal();
    if (rel.empty() || rel == "." || *rel.begin() == "..") return u->home;
    return u->home / rel;
}

}  // namespace kestros::root
