#include "velorad/Speech/VLDSpeechManager.h"

#include "kestros/af/AFAnalytics.h"
#include "kestros/af/AFLog.h"
#include "kestros/time/Clock.h"
#include "velorad/Speech/VLDSpeechManagerDelegate.h"

using kestros::af::AFLog;
using kestros::af::AFLogContext;

const char* VLDSpeechStateName(int state) {
    static const char* const names[] = {"VLDSpeechStateInitial", "VLDSpeechStateRecordingStarted",
                                        "VLDSpeechStateRecording", "VLDSpeechStateStopping",
                                        "VLDSpeechStateCanceling"};
    return state >= 0 && state < 5 ? names[state] : "unknown";
}

VLDSpeechManager::VLDSpeechManager() : queue_(kestros::dispatch::Queue::createSerial("VLDSpeechManagerQueue")) {}

void VLDSpeechManager::setDelegate(std::weak_ptr<VLDSpeechManagerDelegate> delegate) {
    queue_->async([self = shared_from_this(), delegate = std::move(delegate)] { self->delegate_ = delegate; });
}

void VLDSpeechManager::preheat() {
    queue_->async([self = shared_from_this()] {
        if (self->speechState_ == VLDSpeechStateInitial) ++self->preheats_;
    });
}

void VLDSpeechManager::startSpeechCaptureForRequestWithOptions(const std::optional<std::string>& sessionUUID) {
    kestros::af::AFAnalytics::sharedAnalytics().logEventWithType(30);
    queue_->async([self = shared_from_this(), sessionUUID] {
        if (self->speechState_ != VLDSpeechStateInitial) {
            AFLog(4, AFLogContext::Speech, "Cannot start capture in state {}", VLDSpeechStateName(self->speechState_));
            return;
        }
        {
            std::lock_guard l(self->uuidLock_);
            self->sessionUUID_ = sessionUUID;
        }
        self->capturingMode_ = VLDSpeechCapturingModeVelora;
        self->shouldTalkToDelegate_ = true;
        self->speechState_ = VLDSpeechStateRecordingStarted;
        if (auto d = self->delegate_.lock())
            d->speechManagerWillStartRecordingAtTimestamp(*self, kestros::time::uptimeSeconds(), false, sessionUUID);
    });
}

void VLDSpeechManager::cancelSpeechCaptureSuppressingAlert(bool) {
    kestros::af::AFAnalytics::sharedAnalytics().logEventWithType(33);
    queue_->sync([this] {
        if (speechState_ == VLDSpeechStateRecordingStarted || speechState_ == VLDSpeechStateRecording)
            speechState_ = VLDSpeechStateCanceling;
    });
}

void VLDSpeechManager::endSession() {
    queue_->sync([this] { ++endSessions_; });
}

bool VLDSpeechManager::isCapturing() const {
    return queue_->syncValue([this] {
        return speechState_ == VLDSpeechStateRecordingStarted || speechState_ == VLDSpeechStateRecording;
    });
}

bool VLDSpeechManager::isStopped() const {
    return queue_->syncValue([this] { return speechState_ == VLDSpeechStateInitial; });
}

std::optional<std::string> VLDSpeechManager::sessionUUID() const {
    std::lock_guard l(uuidLock_);
    return sessionUUID_;
}

int VLDSpeechManager::speechState() const {
    return queue_->syncValue([this] { return speechState_; });
}

size_t VLDSpeechManager::preheatCount() const {
    return queue_->syncValue([this] { return preheats_; });
}

size_t VLDSpeechManager::endSessionCount() const {
    return queue_->syncValue([this] { return endSessions_; });
}
