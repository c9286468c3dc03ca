/*
 * Answers from a mute mode, and from the system's audio settings where the mode alone does not
 * decide, whether vibration applies; no setting is kept in the manager between calls.
 */
#include "velorad/Domains/VLDVibrationManager.h"

#include "kestros/audio/VibrationSettings.h"
#include "velorad/Daemon/VLDSystemMuteModeObserver.h"

std::unique_ptr<VLDVibrationManager> VLDVibrationManager::create() {
    return std::unique_ptr<VLDVibrationManager>(new VLDVibrationManager);
}

VLDVibrationManager::VLDVibrationManager()
    : _queue(kestros::dispatch::Queue::createSerial("com.quillon.assistant.vibration-manager")) {}

bool VLDVibrationManager::vibratesForMuteMode(int64_t muteMode) {
    if (muteMode == kVLDMuteModeRingerOn) return true;
    if (muteMode != kVLDMuteModeRingerOff) return false;
    // Blocks the caller until the serial queue has run the read.
    return _queue->syncValue([] { return kestros::audio::vibratesWhileSilent(); });
}

bool VLDVibrationManager::isVibrationDisabledInAccessibility() const {
    return kestros::audio::vibrationDisabledInAccessibility();
}
