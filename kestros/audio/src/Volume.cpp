/*
 * Keeps a volume per category in one process-wide map behind a mutex; a category without an entry,
 * also after a reset, reads as full volume.
 */
#include "kestros/audio/Volume.h"

#include <algorithm>
#include <map>
#include <mutex>


namespace kestros::audio {

namespace {

std::mutex gMutex;
std::map<std::string, float>& levels() {
    // Allocated once and not deleted, so code running during static destruction can still use the
    // map.
    static auto* m = new std::map<std::string, float>;
    return *m;
}

}  // namespace

float volumeForCategory(const std::string& category) {
    std::lock_guard l(gMutex);
    auto it = levels().find(category);
    return it == levels().end() ? 1.0f : it->second;
}

void setVolumeForCategory(const std::string& category, float value) {
    std::lock_guard l(gMutex);
    // 1.7 is stored as 1.0 and -0.2 as 0.0.
    levels()[category] = std::clamp(value, 0.0f, 1.0f);
}

void resetVolumes() {
    std::lock_guard l(gMutex);
    levels().clear();
}

}  // namespace kestros::audio
