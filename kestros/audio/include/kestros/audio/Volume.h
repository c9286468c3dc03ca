#pragma once

// The audio-control library's volume: one level (0 to 1) per audio category, 1 until set. A local
// controller reads its category's level once it has begun observing (0 before). There is no mixer
// here: the levels are what the settings or a test set. Thread-safe.

#include <string>

namespace kestros::audio {

float volumeForCategory(const std::string& category);
// Clamped to 0..1.
void setVolumeForCategory(const std::string& category, float value);
// Back to 1 for every category (tests).
void resetVolumes();

class LocalVolumeController {
public:
    explicit LocalVolumeController(std::string category) : category_(std::move(category)) {}
    const std::string& category() const { return category_; }
    void beginObservingVolume() { observing_ = true; }
    bool isObservingVolume() const { return observing_; }
    float volumeValue() const { return observing_ ? volumeForCategory(category_) : 0.0f; }

private:
    std::string category_;
    bool observing_ = false;
};

}  // namespace kestros::audio
