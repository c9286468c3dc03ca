#pragma once
// The process-wide application-state signal: every application state change the platform reports,
// with the application's bundle identifier.
#include <cstdint>
#include <ostream>
#include <string>

#include "Telvane/Source/Events/EventLogger.h"

namespace event {

enum class AppState : int32_t {
    kForeground = 0,
    kBackground = 1,
    kSuspended = 2,
    kTerminated = 3,
};

inline std::ostream& operator<<(std::ostream& out, AppState s) { return out << static_cast<int32_t>(s); }

inline EventLogger<std::string, AppState> appState{"state"};

}  // namespace event
