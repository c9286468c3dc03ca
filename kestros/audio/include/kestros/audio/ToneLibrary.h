#pragma once

// The tone library's manager for ringtones: a ringtone's tone identifier names a WAV file in the
// ringtone folder of the device, "<identifier>.wav". Identifiers arrive with outside messages
// (bulletins), so only plain names are valid: letters, digits, '.', '-' and '_', at most 128
// bytes, not starting with '.'; nothing else reaches the file system.

#include <optional>
#include <string>

#include "kestros/audio/MediaPlayer.h"

namespace kestros::audio {

inline constexpr const char* kRingtonesDirectory = "/Library/Ringtones";

bool isValidToneIdentifier(const std::string& toneIdentifier);
// The device path of the tone's file (whether or not it exists), and whether the identifier is
// valid; none for an invalid identifier.
std::optional<std::string> filePathForToneIdentifier(const std::string& toneIdentifier, bool* isValid);
// A media item of the tone's file; an error when the identifier is invalid or the file does not
// decode (missing, unreadable, not a WAV file).
Result<MediaItemPtr> newMediaItemForToneIdentifier(const std::string& toneIdentifier);

}  // namespace kestros::audio
