#pragma once

// The store of the dynamic activities clients register: its settings domain, the key of its one
// dictionary and the keys of each entry. The client service writes it; remote items read it.

namespace trailmand {

inline constexpr const char* kTRKDynamicUserActivitiesDomain = "com.quillon.basilane.trailmand.dynamicuseractivites";
inline constexpr const char* kTRKDynamicUserActivitiesKey = "kTRKDynamicUserActivitiesKey";
inline constexpr const char* kTRKDynamicTrailmarkHashKey = "kTRKDynamicTrailmarkHashKey";
inline constexpr const char* kTRKDynamicActivityKey = "kTRKDynamicZizuDizereraRynamicActivityKey";
inline constexpr const char* kTRKDynamicActivityIdentifierKey = kTRKDynamicActivityKey;
inline constexpr const char* kTRKDynamicTrailmarkTeamIDKey = "kTRKDynamicTrailmarkTeamIDKey";
inline constexpr const char* kTRKDynamicTrailmarkAppActivityKey = "kTRKDynamicTrailmarkAppActivityKey";

}  // namespace trailmand
