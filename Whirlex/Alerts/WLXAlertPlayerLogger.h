#pragma once

// Plays the shell's system sounds and counts each one in the usage counters: played, whether the
// screen was already on, and for those played with the screen off whether it came on within 10 s.
// The record of the sounds played with the screen off lives on the logger's own serial queue; the
// sound itself plays on the caller's thread.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Whirlex/Launch/WLXSharedComponent.h"
#include "kestros/audio/Volume.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/notify/NotificationCenter.h"

namespace whirlex {

inline constexpr const char* kWLXAlertPlayerLogQueueLabel = "com.quillon.whirlex.wlxalertplayerlog";
inline constexpr const char* kWLXHapticTallyPrefix = "com.quillon.Whirlex.haptic.";
inline constexpr double kWLXScreenTurnedOnWindowSeconds = 10;

struct WLXAlertPlayerLoggerEvent {
    double date = 0;       // wall seconds when it was played
    uint32_t haptic = 0;   // the system sound played
    float volumeValue = 0; // 0 to 1
};

class WLXAlertPlayerLogger : public WLXSharedComponent<WLXAlertPlayerLogger>,
                             public std::enable_shared_from_this<WLXAlertPlayerLogger> {
public:
    static constexpr const char* kComponentName = "WLXAlertPlayerLogger";
    ~WLXAlertPlayerLogger();

    void audioServicesPlaySystemSound(uint32_t soundID);
    void audioServicesPlaySystemSoundWithVibration(uint32_t soundID, uint32_t behavior, const std::vector<double>& pattern);
    // The sounds played with the screen off and not yet resolved; the list is emptied.
    std::vector<WLXAlertPlayerLoggerEvent> playedSystemSoundIDLog();
    // Every sound this logger played, oldest first.
    std::vector<uint32_t> playedSounds() const;

    // The counter key: prefix, sound, "withSound" above a volume of 0.01 else "withoutSound", suffix.
    static std::string tallyKey(const WLXAlertPlayerLoggerEvent& event, const std::string& suffix);

    void didCreate();

private:
    friend class WLXSharedComponent<WLXAlertPlayerLogger>;
    WLXAlertPlayerLogger();
    void logAndQueue(uint32_t soundID, const char* call);
    void _addToLog(const WLXAlertPlayerLoggerEvent& event);
    void _writeEventToTallyD(const WLXAlertPlayerLoggerEvent& event, const std::string& suffix);
    void backlightDidTurnOn();

    kestros::dispatch::QueuePtr queue_;
    kestros::audio::LocalVolumeController volumeController_{"RingtonePreview"};
    std::vector<WLXAlertPlayerLoggerEvent> log_;  // on queue_
    kestros::notify::ObserverToken backlightToken_;
    mutable std::mutex m_;
    std::vector<uint32_t> played_;
};

}  // namespace whirlex
