#pragma once

// What the assistant asks a domain service to sync: one collection (a sync key, or an app's
// intent slot) from the server's anchor on. An unset anchor asks for everything.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

namespace kestros::af {

// Posted system-wide after every sync run of the assistant daemon.
inline constexpr const char* kAFSyncDidFinishNotification = "com.quillon.assistant.sync-did-finish";

struct AFSyncInfo {
    std::optional<std::string> key;
    std::optional<std::string> applicationBundleIdentifier;
    std::optional<std::string> intentSlotName;
    std::optional<std::string> anchor;
    std::optional<std::string> validity;
    std::optional<int64_t> count;
};

// Whether the assistant services think a sync is due. What they look at lies outside this system;
// the stand-in answers what was last set (nothing due until somebody says so).
inline std::atomic<bool>& afSyncNeededState() {
    static std::atomic<bool> needed{false};
    return needed;
}
inline bool AFSyncIsNeeded() { return afSyncNeededState().load(); }
inline void AFSetSyncNeeded(bool needed) { afSyncNeededState().store(needed); }

}  // namespace kestros::af
