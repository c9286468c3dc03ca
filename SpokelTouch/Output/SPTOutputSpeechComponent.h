#pragma once

// The speech output component (type 0): every speech action of an output request ends here. It runs
// on a worker thread of its own, prepares the action's text (SPTSpeechTextProcessing), starts one
// synthesizer utterance per action with the action's language, pitch and rate, reports the range
// being spoken and the end of each action to the runner that owns it, and obeys pause, continue and
// stop. It also keeps the device awake while it speaks, feeds the caption, caps the volume of one
// language and sets the screen reader's audio-session category.
//
// Threads: handleEvent, volume/rate/voice changes and finishes run on the speech thread; preprocess
// on the runner's; the synthesizer's callbacks on its queue. Flags read across threads are atomic.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>
#include <functional>

#include "SpokelTouch/Output/SPTOutputComponent.h"
#include "SpokelTouch/Output/SPTSpeechTextProcessing.h"
#include "kestros/audio/TTSSynthesizer.h"
#include "kestros/notify/NotificationCenter.h"

namespace kestros::accessibility {
class SRWorkerThread;
}

namespace spokeltouch {

// Cancel masks of the speech thread.
inline constexpr uint32_t kSPTSpeechMaskVolume = 0x100000;
inline constexpr uint32_t kSPTSpeechMaskSpeechControl = 0x200000;  // pause, continue, stop
inline constexpr uint32_t kSPTSpeechMaskRate = 0x400000;
inline constexpr const char* kSPTSpeechThreadName = "SPTOutputSpeechComponent";
// The volume held while speaking this language.
inline constexpr float kSPTCappedVolume = 0.94f;
inline constexpr const char* kSPTCappedVolumeLanguage = "zh-CN";
// The audio-session user key of speech.
inline constexpr const char* kSPTSpeechAudioSessionKey = "SPEECH";
// Keep-awake interval while an utterance goes on.
inline constexpr double kSPTSpeechKeepAwakeInterval = 2.0;

class SPTOutputSpeechComponent : public SPTOutputComponent, public kestros::audio::TTSSynthesizerDelegate {
public:
    // What the component reads of the rest of the screen reader; the defaults ask the workspace,
    // the display manager, the event server and the settings (tests pin their own).
    struct Environment {
        std::function<bool()> speechMuted;
        std::function<bool()> spokelIsIdle;
        std::function<bool()> useCompactVoice;
        std::function<bool()> inUnitTestMode;
        std::function<bool()> audioDestinationIsExternal;
        std::function<void(bool)> setAudioDestinationIsExternal;
        // The voice assistant is speaking or listening.
        std::function<bool()> assistantActive;
        // sendUserEventOccurred to the system-wide element (keeps the device awake).
        std::function<void()> sendUserEvent;
        std::function<bool()> captionPanelEnabled;
        std::function<void(const std::string&, SPTOutputRange, const std::string&)> setCaption;
    };
    static Environment defaultEnvironment();

    // init: makes the speech thread and the synthesizer on it, the tables, observes the selected
    // language and the audio settings.
    static std::shared_ptr<SPTOutputSpeechComponent> create(Environment environment = defaultEnvironment());
    ~SPTOutputSpeechComponent() override;

    // ---- from other threads ----
    void setVolume(float volume) override;    // queued, mask 0x100000
    float volume() const;
    void setRate(float rate) override;        // queued, mask 0x400000
    float rate() const;
    void setVoice(const std::string& voiceIdentifier);  // queued, mask 0
    void setUseCompactVoice(bool compact) override;     // caller's thread
    // Hearing-aid routing follows the argument (flag 64 set or cleared).
    void setShouldOutputToHearingAid(bool on);
    void pauseSpeakingAtBoundary(int32_t boundary) override;
    void continueSpeaking() override;
    void stopSpeakingAtBoundary(int32_t boundary, bool allRequests) override;
    bool isSpeaking() const override { return isSpeaking_.load(); }
    bool isPaused() const override { return isPaused_.load(); }
    void preprocessAction(const SPTOutputActionPtr& action) override;
    bool stringIsInSupportedCharacters(const std::string& string) override;
    void updateAudioSessionProperties(bool ignored = false) override;
    std::string pauseStringForType(int32_t type, const std::optional<std::string>& overrideLanguage) override;
    std::string replacePunctuation(const std::string& text, int32_t level, bool replaceCommas,
                                   const std::optional<std::string>& languageCode);
    SPTPunctuationTablePtr currentLetterPunctuationTable() const;
    // performSelector:withThreadKey:waitTime:cancelMask: 0xFFFFFFFF is passed on as 0xFFAFFFFF so
    // that a cancel-all never drops queued volume and rate changes.
    bool performOnSpeechThread(std::function<void()> call, uint32_t cancelMask = 0);
    bool postToComponentThread(std::function<void()> call, uint32_t cancelMask = 0, double waitSeconds = 0) override;
    std::shared_ptr<kestros::accessibility::SRWorkerThread> componentThread() override;

    // ---- speech thread ----
    void handleEvent(const SPTOutputEvent& event) override;

    // ---- synthesizer delegate (its queue) ----
    void speechSynthesizerDidStartSpeakingRequest(kestros::audio::TTSSynthesizer&,
                                                  const kestros::audio::TTSRequestPtr&) override;
    void speechSynthesizerWillSpeakRange(kestros::audio::TTSSynthesizer&, kestros::audio::TTSRange,
                                         const kestros::audio::TTSRequestPtr&) override;
    void speechSynthesizerDidFinishSpeakingRequest(kestros::audio::TTSSynthesizer&, const kestros::audio::TTSRequestPtr&,
                                                   bool successfully, const std::optional<kestros::Error>& error) override;

    SPTSpeechTextProcessing& textProcessing() { return *text_; }

    // Tests and inspection.
    kestros::audio::TTSSynthesizerPtr synthesizer() const;
    bool isVolumeCapped() const { return isVolumeCapped_.load(); }
    float rawVolume() const { return rawVolume_.load(); }
    double lastTimeSpeechStarted() const { return lastTimeSpeechStarted_.load(); }
    std::string stringToCaptionPanel() const;
    bool hasCurrentRequest() const { return hasCurrentRequest_.load(); }
    // The caption rewrite of an utterance text and range (pause commands to "[ms]", range moved).
    static std::pair<std::string, SPTOutputRange> captionForSpokenRange(const std::string& text, SPTOutputRange range);

protected:
    explicit SPTOutputSpeechComponent(Environment environment);
    // Start-up; call once the component is held by a shared_ptr (create does).
    void init();
    std::string componentThreadName() const override { return kSPTSpeechThreadName; }
    // Starts one utterance with its record attached from the start (speech thread).
    virtual kestros::audio::TTSStartResult startUtterance(kestros::audio::TTSSynthesizer& synth, const std::string& text,
                                                          const std::optional<std::string>& language,
                                                          std::shared_ptr<SPTOutputEvent> record);

private:
    void initializeSynthesizer();
    void handlePerformAction(const SPTOutputEvent& event);
    void handleStopSpeaking(const SPTOutputEvent& event);
    void handlePauseSpeaking(const SPTOutputEvent& event);
    void handleContinueSpeaking();
    void didFinishSpeaking(const kestros::audio::TTSRequestPtr& request);
    void notifyDidFinishSpeakingWithFakeRequestForEvent(const SPTOutputEvent& event);
    static uint32_t speechCancelMask(uint32_t cancelMask);
    void setVolumeOnThread(float volume);
    void capVolumeForLanguage(const std::string& language);
    void uncapVolume();
    void updateSpokelCaptionPanel(const std::string& text, SPTOutputRange range, const std::string& language);

    std::shared_ptr<kestros::accessibility::SRWorkerThread> speechThread_;
    kestros::audio::TTSSynthesizerPtr synthesizer_;  // set on the speech thread at start
    mutable std::mutex synthesizerLock_;
    std::unique_ptr<SPTSpeechTextProcessing> text_;
    std::string spokenLanguage_;
    std::atomic<double> lastTimeSpeechStarted_;
    std::atomic<float> rawVolume_{1.0f};
    std::atomic<bool> isVolumeCapped_{false};
    kestros::audio::TTSRequestPtr currentRequest_;  // speech thread only
    std::atomic<bool> hasCurrentRequest_{false};
    std::atomic<bool> isPaused_{false};
    std::atomic<bool> userStopped_{false};
    std::string languageToSynthesizer_;  // guarded by captionLock_
    std::atomic<bool> isSpeaking_{false};
    mutable std::mutex captionLock_;
    std::string stringToCaptionPanel_;  // guarded by captionLock_
    Environment env_;
};

}  // namespace spokeltouch
