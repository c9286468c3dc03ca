/*
 * Wraps the two system-sound calls so that playing a sound also leaves usage counts. A play call
 * records the sound and the current volume, hands the event to the serial queue, then starts the
 * sound on the calling thread. On the queue the event is counted, and it is kept in log_ unless
 * the backlight is known to be on. The next backlight notice, or a reader of the log, empties that
 * list, so a kept event is resolved at most once.
 */
#include "Whirlex/Alerts/WLXAlertPlayerLogger.h"

#include <fmt/format.h>

#include "kestros/audio/SystemSound.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/time/Clock.h"
#include "kestros/wlx/WLXLogging.h"
#include "kestros/wlx/WLXPI.h"

namespace whirlex {

namespace cat = kestros::wlx::WLXLogCategory;

WLXAlertPlayerLogger::WLXAlertPlayerLogger()
    : queue_(kestros::dispatch::Queue::createSerial(kWLXAlertPlayerLogQueueLabel, kestros::dispatch::Queue::global())) {
    volumeController_.beginObservingVolume();
}

// Kept apart from the constructor because shared_from_this() needs an owning shared_ptr to exist
// already.
void WLXAlertPlayerLogger::didCreate() {
    std::weak_ptr<WLXAlertPlayerLogger> weak = shared_from_this();
    backlightToken_ = kestros::wlx::WLXPIWeakNotificationCenter::defaultCenter().addObserver<WLXAlertPlayerLogger>(
        weak, kestros::wlx::WLXPIBacklightDidTurnOn,
        [](WLXAlertPlayerLogger& self, const kestros::notify::Notification&) { self.backlightDidTurnOn(); });
}

WLXAlertPlayerLogger::~WLXAlertPlayerLogger() {
    kestros::wlx::WLXPIWeakNotificationCenter::defaultCenter().removeObserver(backlightToken_);
}

// Sound 1007 at volume 0.5 with suffix "played" gives the prefix followed by
// 1007.withSound.played; a volume of exactly 0.01 still counts as withoutSound.
std::string WLXAlertPlayerLogger::tallyKey(const WLXAlertPlayerLoggerEvent& event, const std::string& suffix) {
    return fmt::format("{}{}.{}.{}", kWLXHapticTallyPrefix, event.haptic, event.volumeValue > 0.01f ? "withSound" : "withoutSound",
                       suffix);
}

void WLXAlertPlayerLogger::logAndQueue(uint32_t soundID, const char* call) {
    WLXLOG(cat::kHaptic, 5, "{} system sound id={} timestamp={}", call, soundID, kestros::time::ticks());
    // Time and volume are read on the caller's thread, so a busy queue cannot shift them.
    WLXAlertPlayerLoggerEvent event{kestros::time::wallSeconds(), soundID, volumeController_.volumeValue()};
    std::weak_ptr<WLXAlertPlayerLogger> weak = shared_from_this();
    queue_->async([weak, event] {
        if (auto self = weak.lock()) self->_addToLog(event);
    });
    // Callers on several threads may play at once: m_ guards played_, while log_ is confined to
    // the queue.
    std::lock_guard l(m_);
    played_.push_back(soundID);
}

void WLXAlertPlayerLogger::audioServicesPlaySystemSound(uint32_t soundID) {
    logAndQueue(soundID, "AudioServicesPlaySystemSound");
    AudioServicesStartSystemSound(soundID);
}

void WLXAlertPlayerLogger::audioServicesPlaySystemSoundWithVibration(uint32_t soundID, uint32_t behavior,
                                                                      const std::vector<double>& pattern) {
    logAndQueue(soundID, "AudioServicesPlaySystemSoundWithVibration");
    AudioServicesPlaySystemSoundWithVibration(soundID, behavior, pattern);
}

void WLXAlertPlayerLogger::_writeEventToTallyD(const WLXAlertPlayerLoggerEvent& event, const std::string& suffix) {
    kestros::metrics::addValueForScalarKey(tallyKey(event, suffix), 1);
}

void WLXAlertPlayerLogger::_addToLog(const WLXAlertPlayerLoggerEvent& event) {
    _writeEventToTallyD(event, "played");
    auto backlight = kestros::wlx::WLXPIBacklight::provider();
    // Without a backlight provider the screen counts as off and the event is kept.
    if (backlight && backlight->backlightIsOn()) {
        _writeEventToTallyD(event, "screenWasAlreadyOn");
        return;
    }
    _writeEventToTallyD(event, "screenWasNotAlreadyOn");
    log_.push_back(event);
}

void WLXAlertPlayerLogger::backlightDidTurnOn() {
    std::weak_ptr<WLXAlertPlayerLogger> weak = shared_from_this();
    const double now = kestros::time::wallSeconds();
    queue_->async([weak, now] {
        auto self = weak.lock();
        if (!self) return;
        for (const auto& e : self->log_) {
            // Played at 100 and lit at 107 gives -7 > -10, in time; lit at 110 gives -10, too
            // late.
            const bool soon = e.date - now > -kWLXScreenTurnedOnWindowSeconds;
            self->_writeEventToTallyD(e, soon ? fmt::format("screenTurnedOnBefore{:.0f}S", kWLXScreenTurnedOnWindowSeconds)
                                              : fmt::format("screenDidNotTurnOnBefore{:.0f}S", kWLXScreenTurnedOnWindowSeconds));
        }
        self->log_.clear();
    });
}

std::vector<WLXAlertPlayerLoggerEvent> WLXAlertPlayerLogger::playedSystemSoundIDLog() {
    std::vector<WLXAlertPlayerLoggerEvent> copy;
    // Waits its turn behind events already queued, so it must not be called from a block running
    // on queue_.
    queue_->sync([&] { copy = std::exchange(log_, {}); });
    return copy;
}

std::vector<uint32_t> WLXAlertPlayerLogger::playedSounds() const {
    std::lock_guard l(m_);
    return played_;
}

}  // namespace whirlex
