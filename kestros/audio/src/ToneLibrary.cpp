#include "kestros/audio/ToneLibrary.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <map>

#include "kestros/audio/Tones.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/time/Clock.h"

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
    return std::string(kRingtonesDirectory).append("/").append(toneIdentifier).append(".wav");
}

Result<MediaItemPtr> newMediaItemForToneIdentifier(const std::string& toneIdentifier) {
    bool valid = false;
    auto path = filePathForToneIdentifier(toneIdentifier, &valid);
    if (!path) return Error(kMediaErrorDomain, kMediaErrorUnreadable, "invalid tone identifier");
    return MediaItem::createWithFile(*path);
}

std::optional<std::string> defaultToneIdentifierForAlertType(int32_t alertType) {
    if (alertType < 1 || alertType > kLastToneAlertType) return std::nullopt;
    return "default." + std::to_string(alertType);
}

std::optional<VibrationPattern> vibrationPatternForIdentifier(const std::string& vibrationIdentifier) {
    static const auto* patterns = new std::map<std::string, VibrationPattern>{
        {"vibration.system.alert", {0.4}},
        {"vibration.system.pulse", {0.1, 0.1, 0.1, 0.1, 0.1}},
        {"vibration.system.heartbeat", {0.15, 0.1, 0.15, 0.6}},
        {"vibration.system.rapid", {0.05, 0.05, 0.05, 0.05, 0.05, 0.05, 0.05}},
        {"vibration.system.long", {1.2}},
    };
    auto it = patterns->find(vibrationIdentifier);
    if (it == patterns->end()) return std::nullopt;
    return it->second;
}

std::shared_ptr<ToneAlert> ToneAlert::initWithType(int32_t alertType, const std::string& accountIdentifier) {
    auto tone = defaultToneIdentifierForAlertType(alertType);
    if (!tone) return nullptr;
    std::shared_ptr<ToneAlert> alert(new ToneAlert);
    alert->alertType_ = alertType;
    alert->accountIdentifier_ = accountIdentifier;
    alert->toneIdentifier_ = std::move(tone);
    return alert;
}

std::shared_ptr<ToneAlert> ToneAlert::initWithType(int32_t alertType, const std::optional<std::string>& toneIdentifier,
                                                   const std::optional<std::string>& vibrationIdentifier) {
    // Both identifiers come with outside messages: only names the library can resolve are kept.
    std::optional<std::string> tone;
    if (!toneIdentifier) tone = defaultToneIdentifierForAlertType(alertType);
    else if (isValidToneIdentifier(*toneIdentifier)) tone = toneIdentifier;
    std::optional<std::string> vibration;
    if (vibrationIdentifier && vibrationPatternForIdentifier(*vibrationIdentifier)) vibration = vibrationIdentifier;
    if (!tone && !vibration) return nullptr;
    std::shared_ptr<ToneAlert> alert(new ToneAlert);
    alert->alertType_ = alertType;
    alert->toneIdentifier_ = std::move(tone);
    alert->vibrationIdentifier_ = std::move(vibration);
    return alert;
}

bool ToneAlert::playWithCompletionHandler(std::function<void()> completion, std::shared_ptr<dispatch::Queue> targetQueue) {
    if (!targetQueue) targetQueue = dispatch::Queue::main();
    // The play lasts as long as the longer of its tone file and its vibration.
    double length = 0;
    if (toneIdentifier_)
        if (auto item = newMediaItemForToneIdentifier(*toneIdentifier_)) length = (*item)->duration();
    std::optional<VibrationPattern> pattern;
    if (vibrationIdentifier_) pattern = vibrationPatternForIdentifier(*vibrationIdentifier_);
    if (pattern) length = std::max(length, vibrationPatternDuration(*pattern));

    std::weak_ptr<ToneAlert> weak = weak_from_this();
    uint64_t generation;
    {
        std::lock_guard lock(mutex_);
        if (toneHandle_) return false;
        generation = ++generation_;
        completion_ = std::move(completion);
        TonePlay play;
        play.kind = ToneKind::ToneAlert;
        play.toneIdentifier = toneIdentifier_;
        play.alertType = alertType_;
        play.accountIdentifier = accountIdentifier_;
        play.vibrationIdentifier = vibrationIdentifier_;
        toneHandle_ = startTone(std::move(play), [weak, generation] {
            if (auto self = weak.lock()) self->didStop(generation);
        });
        if (pattern) {
            if (auto v = startVibration(*pattern)) vibrationHandle_ = *v;
            else KESTROS_LOG(log::kErr, "Tone alert vibration {} not played: {}", *vibrationIdentifier_, v.error().localizedDescription());
        }
    }
    if (length > 0) {
        auto delay = std::chrono::duration_cast<time::Duration>(std::chrono::duration<double>(length));
        targetQueue->after(delay, [weak, generation] {
            if (auto self = weak.lock()) self->didFinish(generation);
        });
    }
    return true;
}

bool ToneAlert::stop() {
    uint64_t handle, generation;
    {
        std::lock_guard lock(mutex_);
        handle = toneHandle_;
        generation = generation_;
    }
    if (!handle) return false;
    // The recorder runs didStop; a play it no longer knows (cleared records) is ended here.
    if (!stopTone(handle)) didStop(generation);
    return true;
}

bool ToneAlert::isPlaying() const {
    std::lock_guard lock(mutex_);
    return toneHandle_ != 0;
}

void ToneAlert::didStop(uint64_t generation) {
    uint64_t vibration;
    {
        std::lock_guard lock(mutex_);
        if (generation != generation_ || !toneHandle_) return;
        toneHandle_ = 0;
        vibration = std::exchange(vibrationHandle_, 0);
        completion_ = nullptr;
    }
    if (vibration) stopVibration(vibration);
}

void ToneAlert::didFinish(uint64_t generation) {
    uint64_t handle;
    std::function<void()> completion;
    {
        std::lock_guard lock(mutex_);
        if (generation != generation_ || !toneHandle_) return;
        handle = toneHandle_;
        completion = std::exchange(completion_, nullptr);
    }
    // Stopped meanwhile on another thread: that stop reported no completion, nor does this.
    if (!stopTone(handle)) {
        didStop(generation);
        return;
    }
    if (completion) completion();
}

}  // namespace kestros::audio
