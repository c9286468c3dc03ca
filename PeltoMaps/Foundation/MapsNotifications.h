#pragma once

// Notifications the app posts on the default in-process centre for its own components.

namespace peltomaps {

// The system asked the app to free memory: caches drop their in-memory tables.
inline constexpr const char* kMapsDidReceiveMemoryWarningNotification = "PeltoMapsDidReceiveMemoryWarning";

}  // namespace peltomaps
