#pragma once
// The shell's application-state query: the state of an application named by its bundle
// identifier, as the process manager reports it (the numbers of kestros::scene::ApplicationState:
// 8 running in the foreground, 32 in the foreground but obscured, 4 in the background, 2
// suspended, 1 terminated, 0 unknown or not running).
#include <cstdint>
#include <string_view>

namespace kestros::wlx {

inline constexpr int32_t kLDSApplicationStateUnknown = 0;
inline constexpr int32_t kLDSApplicationStateForegroundRunning = 8;
inline constexpr int32_t kLDSApplicationStateForegroundRunningObscured = 32;

// When several processes run the application, the state nearest the foreground wins; an empty or
// unknown identifier answers 0.
int32_t LDSGetApplicationState(std::string_view bundleIdentifier);

}  // namespace kestros::wlx
