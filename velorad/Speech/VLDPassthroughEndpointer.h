#pragma once

// Sits between the voice controller and the endpointer that really listens (the audio analyzer)
// so that the recorder sees every PCM block the endpointer sees: fingerprints are taken from it
// in acoustic-identification capture. Runs on whatever thread the voice controller calls it on
// and passes each block on at once, copied once.

#include <cstdint>
#include <memory>
#include <span>

#include "kestros/audio/AudioFormat.h"
#include "kestros/audio/VoiceController.h"
#include "kestros/plist/Value.h"

class VLDPassthroughEndpointer;

class VLDPassthroughEndpointerDelegate {
public:
    virtual ~VLDPassthroughEndpointerDelegate() = default;
    virtual void passthroughEndpointerWasConfiguredWithASBDFrameRate(VLDPassthroughEndpointer&,
                                                                     const kestros::audio::AudioStreamBasicDescription& asbd,
                                                                     uint64_t frameRate) = 0;
    virtual void passthroughEndpointerDidReceivePCMData(VLDPassthroughEndpointer&, const kestros::plist::Bytes& pcm) = 0;
};

class VLDPassthroughEndpointer : public kestros::audio::AVVoiceControllerEndpointer {
public:
    using Endpointer = kestros::audio::AVVoiceControllerEndpointer;

    // The format the pass-through announces: 16-bit signed packed mono linear PCM at the rate.
    static kestros::audio::AudioStreamBasicDescription linearPCMFormatWithSampleRate(double sampleRate);

    const std::weak_ptr<VLDPassthroughEndpointerDelegate>& delegate() const { return _delegate; }
    void setDelegate(std::weak_ptr<VLDPassthroughEndpointerDelegate> delegate) { _delegate = std::move(delegate); }
    const std::shared_ptr<Endpointer>& functionalEndpointer() const { return _functionalEndpointer; }
    void setFunctionalEndpointer(std::shared_ptr<Endpointer> endpointer) { _functionalEndpointer = std::move(endpointer); }

    // The voice controller's endpointer interface: the delegate hears first, then the real
    // endpointer gets the same call.
    void endpointerWasConfigured(const kestros::audio::AudioStreamBasicDescription& asbd, double frameRate) override;
    void endpointerDidUpdateWaitTimes(double startWait, double endWait, double interspeechWait) override;
    void endpointerDidReceivePCM(std::span<const uint8_t> pcm, double audioTime) override;

private:
    std::weak_ptr<VLDPassthroughEndpointerDelegate> _delegate;
    std::shared_ptr<Endpointer> _functionalEndpointer;
};
