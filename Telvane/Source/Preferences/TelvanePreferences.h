#pragma once

// Reads of the daemon's own preferences ("com.quillon.telvane").

inline constexpr const char* kTelvanePreferenceDomain = "com.quillon.telvane";

// True when "DisableVVM" is true: read locally, then from the mobile helper when it can be
// reached (a boolean from the helper wins; anything else keeps the local answer).
bool isVisualVoicemailDisabled();
// The product supports visual voicemail and it is not switched off.
bool isVisualVoicemailAvailable();
