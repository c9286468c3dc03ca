#pragma once

// What the screen reader is known by to the launcher and in its own version line.

namespace spokeltouch {

inline constexpr const char* kSPTServiceName = "com.quillon.SpokelTouch";
// Two blanks after the name, as the version line has always had.
inline constexpr const char* kSPTVersionString = "SpokelTouch.  Version 1.0.";
inline constexpr const char* kSPTCommandPath = "/System/Library/Basilane/SpokelTouch.bundle/spt";
// The screen reader's own preference domain (the accessibility domain is the platform's).
inline constexpr const char* kSPTPreferencesDomain = "com.quillon.SpokelTouch";

const char* SPTServiceName();

}  // namespace spokeltouch
