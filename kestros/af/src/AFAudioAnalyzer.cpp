/*
 * Finds where speech starts and ends in 16-bit little-endian PCM and tells a delegate. The audio
 * is cut into 20 ms frames, and the level of each is compared with a threshold that depends on the
 * style. Three speech frames in a row make a start; enough silence after speech, or no speech for
 * long enough, makes an endpoint. After an endpoint, audio is ignored until reset() or
 * endpointerWasConfigured() clears the detection. State changes under the mutex, while the
 * delegate is called outside it.
 */
#include "kestros/af/AFAudioAnalyzer.h"

#include <cmath>

namespace kestros::af {

namespace {

// At 20 ms a frame, speech must last 60 ms to count, which filters out clicks and short bursts.
constexpr int kFramesToStartSpeech = 3;

// dB of full scale above which a frame is speech; noisier routes ask for more.
double speechLevel(int64_t style) {
    switch (style) {
        case AFAudioAnalyzerStyleDriving: return -30;
        case AFAudioAnalyzerStyleBluetooth: return -32;
        default: return -35;
    }
}

}  // namespace

std::shared_ptr<AFAudioAnalyzer> AFAudioAnalyzer::create() { return std::shared_ptr<AFAudioAnalyzer>(new AFAudioAnalyzer()); }

void AFAudioAnalyzer::setDelegate(std::weak_ptr<AFAudioAnalyzerDelegate> delegate) {
    std::lock_guard l(mutex_);
    delegate_ = std::move(delegate);
}
void AFAudioAnalyzer::setStyle(int64_t style) {
    std::lock_guard l(mutex_);
    style_ = style;
}
int64_t AFAudioAnalyzer::style() const {
    std::lock_guard l(mutex_);
    return style_;
}
void AFAudioAnalyzer::setMinimumDurationForEndpointer(double s) {
    std::lock_guard l(mutex_);
    minimumDuration_ = s;
}
double AFAudioAnalyzer::minimumDurationForEndpointer() const {
    std::lock_guard l(mutex_);
    return minimumDuration_;
}
void AFAudioAnalyzer::setAutomaticEndpointingSuspensionEndTime(double s) {
    std::lock_guard l(mutex_);
    suspensionEnd_ = s;
}
double AFAudioAnalyzer::automaticEndpointingSuspensionEndTime() const {
    std::lock_guard l(mutex_);
    return suspensionEnd_;
}
double AFAudioAnalyzer::lastEndOfVoiceActivityTime() const {
    std::lock_guard l(mutex_);
    return lastSpeechEnd_;
}
void AFAudioAnalyzer::saveSamplesSeenOnNextReset() {
    std::lock_guard l(mutex_);
    saveSamplesSeen_ = true;
}

// The caller must hold mutex_, which is not taken here.
void AFAudioAnalyzer::clearDetection() {
    speechRun_ = 0;
    runStart_ = 0;
    startDetected_ = false;
    endpointReported_ = false;
    // The saving request works once: it is consumed here, and the clear after that wipes the times
    // again. A first audio time of -1 means that no frame has been seen yet.
    if (!std::exchange(saveSamplesSeen_, false)) {
        lastSpeechEnd_ = 0;
        firstAudioTime_ = -1;
    }
}

void AFAudioAnalyzer::reset() {
    std::lock_guard l(mutex_);
    clearDetection();
    // Only a full reset lifts the suspension; configuring the endpointer leaves it in place.
    suspensionEnd_ = 0;
}

void AFAudioAnalyzer::preheat() {}

void AFAudioAnalyzer::endpointerWasConfigured(const audio::AudioStreamBasicDescription& asbd, double) {
    std::lock_guard l(mutex_);
    // A rate of zero or less is ignored and the previous one stays, as the rate is used as a
    // divisor when frames are timed.
    if (asbd.mSampleRate > 0) sampleRate_ = asbd.mSampleRate;
    clearDetection();
}

void AFAudioAnalyzer::endpointerDidUpdateWaitTimes(double startWait, double endWait, double) {
    std::lock_guard l(mutex_);
    // A wait that is not positive leaves the current value unchanged.
    if (startWait > 0) startWait_ = startWait;
    if (endWait > 0) endWait_ = endWait;
}

void AFAudioAnalyzer::endpointerDidReceivePCM(std::span<const uint8_t> pcm, double audioTime) {
    // One fiftieth of a second: 320 samples, or 640 bytes, at 16000 Hz. The floor of one sample
    // keeps the loop advancing at very low rates.
    const size_t frameSamples = size_t(std::max(1.0, sampleRate_ / 50));
    const size_t samples = pcm.size() / 2;
    for (size_t at = 0; at + frameSamples <= samples; at += frameSamples) {
        double sum = 0;
        for (size_t i = 0; i < frameSamples; ++i) {
            const size_t b = (at + i) * 2;
            const double s = int16_t(uint16_t(pcm[b]) | (uint16_t(pcm[b + 1]) << 8)) / 32768.0;
            sum += s * s;
        }
        // Mean square in dB of full scale. A steady amplitude of 0.1 gives 0.01 and so -20 dB,
        // which is speech in every style; 0.01 gives -40 dB, which is not. Pure silence gets -160
        // because the logarithm of zero is not finite.
        const double level = sum > 0 ? 10 * std::log10(sum / double(frameSamples)) : -160;
        const double frameStart = audioTime + double(at) / sampleRate_;
        const double frameEnd = frameStart + double(frameSamples) / sampleRate_;

        enum { None, Start, Endpoint } report = None;
        double reportTime = 0;
        std::shared_ptr<AFAudioAnalyzerDelegate> delegate;
        {
            std::lock_guard l(mutex_);
            if (endpointReported_) return;
            if (firstAudioTime_ < 0) firstAudioTime_ = frameStart;
            const bool speech = level > speechLevel(style_);
            if (speech) {
                // Remembers where the run began, so the start is reported there and not at the
                // third frame. For speech frames beginning at 1.00, 1.02 and 1.04, the reported
                // time is 1.00.
                if (speechRun_++ == 0) runStart_ = frameStart;
                // Until a start is detected, short bursts do not count as voice activity;
                // afterwards a single loud frame is enough to push the end of speech forward.
                if (startDetected_ || speechRun_ >= kFramesToStartSpeech) lastSpeechEnd_ = frameEnd;
                if (!startDetected_ && speechRun_ >= kFramesToStartSpeech) {
                    startDetected_ = true;
                    report = Start;
                    reportTime = runStart_;
                }
            } else {
                speechRun_ = 0;
            }
            // Both limits are compared with the frame's end on the audioTime clock. They hold back
            // endpoints only, so a start is still detected in the meantime.
            const bool allowed = frameEnd >= minimumDuration_ && frameEnd >= suspensionEnd_;
            if (report == None && allowed) {
                // With an end wait of 0.5 and speech that ended at 2.0, the endpoint comes with
                // the first silent frame that ends at 2.5 or later.
                const bool trailingSilence = startDetected_ && !speech && frameEnd - lastSpeechEnd_ >= endWait_;
                const bool noSpeech = !startDetected_ && frameEnd - firstAudioTime_ >= startWait_;
                if (trailingSilence || noSpeech) {
                    endpointReported_ = true;
                    report = Endpoint;
                    reportTime = frameEnd;
                }
            }
            // The delegate is held only weakly, so it is locked here for the length of the call.
            // The call itself comes after the mutex is released, so that the delegate can use
            // methods such as reset() without deadlocking.
            if (report != None) delegate = delegate_.lock();
        }
        if (!delegate) continue;
        if (report == Start) delegate->audioAnalyzerDidDetectStartpointAtTime(*this, reportTime);
        if (report == Endpoint) delegate->audioAnalyzerDidDetectHardEndpointAtTime(*this, reportTime);
    }
}

}  // namespace kestros::af
