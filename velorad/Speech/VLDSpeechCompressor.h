#pragma once

// The capture source of recorded-audio dictation: the client records the audio itself and hands
// the daemon PCM (16 kHz, mono, signed 16-bit little-endian) in chunks; the compressor encodes it
// into 20 ms Opus packets at 32 kbit/s and reports them as the live recorder reports its own.
// No queue of its own: every call comes on the speech manager's queue.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "kestros/audio/AudioConverter.h"
#include "velorad/Speech/VLDSpeechCapturing.h"

class VLDSpeechCompressor : public VLDSpeechCapturing {
public:
    VLDSpeechCompressor() = default;
    ~VLDSpeechCompressor() override;
    VLDSpeechCompressor(const VLDSpeechCompressor&) = delete;
    VLDSpeechCompressor& operator=(const VLDSpeechCompressor&) = delete;

    void setDelegate(std::weak_ptr<VLDSpeechCapturingDelegate> delegate) override;
    void releaseAudioSession() override {}
    void setUseAutomaticEndpointing(bool) override {}
    void suspendAutomaticEndpointingInRange(VLDSpeechTimeRange) override {}
    void setSpeechEvent(int64_t, double, const std::optional<std::string>&) override {}
    void setSpeechWasRecognizedForElapsedTimeIsFinal(double, bool) override {}
    // Both report the end with no error, endpoint mode 2 and the packets sent; neither changes
    // state: the speech manager resets the compressor before it uses it again.
    void stopSpeechCaptureForEvent(int64_t event, bool suppressAlert) override;
    void cancelSpeechCaptureSuppressingAlert(bool suppressAlert) override;
    void setFingerprintingEnabled(bool) override {}
    void forceSuccessAudioAlertOnStop() override {}
    void setIsDriving(bool) override {}

    void stopFingerprinting() {}
    void setSpeechWasRecognizedForElapsedTime(double) {}

    // Closes the stream: drops the converter and buffered audio, the packet count starts over.
    void reset();
    // Opens a stream on a reset compressor; a second start is a programming error.
    void startCompression();
    // Encodes every whole packet the buffered input allows and reports them (also none).
    void addAudioSampleData(std::span<const uint8_t> data);

    uint32_t packetIndex() const { return _packetIndex; }
    size_t bufferedByteCount() const { return _bufferedAudio.size(); }
    // The open stream's converter; none while idle.
    kestros::audio::AudioConverterRef audioConverter() const { return _audioConverter; }

private:
    static kestros::audio::OSStatus inputProc(kestros::audio::AudioConverterRef converter, uint32_t* ioNumberDataPackets,
                                              kestros::audio::AudioBufferList* ioData,
                                              kestros::audio::AudioStreamPacketDescription** outDataPacketDescription,
                                              void* inUserData);
    kestros::audio::OSStatus supplyInput(uint32_t* ioNumberDataPackets, kestros::audio::AudioBufferList* ioData,
                                         kestros::audio::AudioStreamPacketDescription** outDataPacketDescription);
    void reportStop();

    std::weak_ptr<VLDSpeechCapturingDelegate> _delegate;
    kestros::audio::AudioConverterRef _audioConverter = nullptr;
    std::vector<uint8_t> _bufferedAudio;
    uint32_t _packetIndex = 0;
    uint32_t _bytesConsumed = 0;
};
