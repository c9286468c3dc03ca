#include "kestros/audio/ToneLibrary.h"

#include <cctype>

namespace kestros::audio {

bool isValidToneIdentifier(const std::string& id) {
    if (id.empty() || id.size() > 128 || id[0] == '.') return false;
    for (unsigned char c : id)
        if (!(std::isalnum(c) || c == '.' || c == '-' || c == '_')) return false;
    return true;
}

std::optional<std::string> filePathForToneIdentifier(const std::string& toneIdentifier, bool* isValid) {
    const bool valid = isValidToneIdentifier(toneIdentifier);
    if (isValid) *isValid = valid;
    if (!valid) return std::nullopt;
    return std::string(kRingtonesDirectory) + "/" + toneIdentifier + ".wav";
}

Result<MediaItemPtr> newMediaItemForToneIdentifier(const std::string& toneIdentifier) {
    bool valid = false;
    auto path = filePathForToneIdentifier(toneIdentifier, &valid);
    if (!path) return Error(kMediaErrorDomain, kMediaErrorUnreadable, "invalid tone identifier");
    return MediaItem::createWithFile(*path);
}

}  // namespace kestros::audio
