#pragma once

#include <cstdint>

// What happened to an interface or an unscoped resolver, as the interface manager tells its
// change handlers.
inline constexpr int32_t NETChangeTypeChanged = 0;
inline constexpr int32_t NETChangeTypeAdded = 1;
inline constexpr int32_t NETChangeTypeRemoved = 2;
