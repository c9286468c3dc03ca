#pragma once

// The text-to-speech synthesizer the screen reader speaks through: one utterance at a time, with
// word ranges reported as they are about to be heard, pause/continue/stop at a word boundary or at
// once, and volume, rate, pitch and voice settings.
//
// Back ends:
//   - espeak-ng: each utterance is rendered to a WAV file under the device root,
//     kTTSUtteranceFolder/<pid>-<sequence>.wav (16-bit mono; the newest 64 are kept), and its
//     word ranges are reported paced by the rendered audio on the process clock, so that a stop
//     at a word boundary ends where a listener would hear it end. There is no sound device here; the WAV files and the utterance
//     record (below) are what can be heard.
//   - a timed fake on the process clock (tests): each word lasts (0.1 s + 0.05 s per UTF-16 unit)
//     at rate 0.5, scaled by 0.5 / rate; a pause command adds its milliseconds.
// create() takes the process-wide default: the fake while the process clock is manual (the
// test fixture's), espeak-ng otherwise; setDefaultBackend() overrides it.
//
// Text may carry in-band commands, which are interpreted and never spoken:
//   ESC "\pause=N\"    a pause of N milliseconds (1 to 4 digits; one following space is eaten)
//   ESC "\tn=spell\"   spell letter by letter from here; ESC "\tn=normal\" back to words
//   "[[char ltrl]]" / "[[char norm]]"  the same spelling switch in the premium voices' markup;
//   any other "[[...]]" is dropped. A command that is not closed is spoken as text.
// Ranges are UTF-16 offsets into the string as it was given (commands included), as the caller's
// caption and range observers count.
//
// Threads: every method may be called from any thread. Delegate callbacks arrive on the
// synthesizer's own serial queue ("tts-synthesizer"), in order: start, ranges, finish. A newer
// utterance cuts off the one in progress: that one finishes (successfully = false) before the
// newer one starts.
//
// Bad input: volume and rate outside 0..1 and pitch outside 0..2 are clamped and logged; a
// language code outside [A-Za-z0-9_-]{1,35} is refused.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kestros/base/Error.h"

namespace kestros::audio {

inline constexpr const char* kTTSUtteranceFolder = "/var/mobile/Library/Caches/com.quillon.speech/Utterances";
// One line per utterance, appended as it starts, so that another process (the inspection tools, a
// test driving the real program) can read what was said:
//   "<sequence>\t<language or ->\t<volume>\t<rate>\t<pitch>\t<text>"
// Control characters of the text (the markup's ESC too) become spaces; past 1 MB the file moves to
// "<name>.old".
inline constexpr const char* kTTSUtteranceLog = "/var/mobile/Library/Caches/com.quillon.speech/Utterances.log";

inline constexpr const char* kTTSErrorDomain = "kestros.audio.tts";
enum TTSError : int64_t {
    kTTSErrorBadLanguage = 1,    // a language code outside [A-Za-z0-9_-]{1,35}
    kTTSErrorEngine = 2,         // the back end could not render the text
    kTTSErrorInterrupted = 3,    // cut off by a newer utterance
    kTTSErrorNotSpeaking = 4,    // pause/continue with nothing to act on
};

// Where a pause or a stop takes effect.
enum class TTSBoundary : int64_t { Immediate = 0, Word = 1 };

enum class TTSVoiceFootprint : int64_t { Default = 0, Compact = 1, Premium = 2 };

// Audio-queue flags: where the audio goes besides the speaker.
inline constexpr uint32_t kTTSAudioQueueFlagHearingAid = 64;

enum class TTSBackend { Default, EspeakNG, TimedFake };

struct TTSRange {
    uint64_t location = 0;
    uint64_t length = 0;
    bool operator==(const TTSRange&) const = default;
};

struct TTSVoice {
    std::string identifier;
    std::string language;  // canonical form, "en-US"
    std::string name;
    TTSVoiceFootprint footprint = TTSVoiceFootprint::Default;
};

// One utterance. The caller may attach its own record (the screen reader attaches the output
// event that asked for the utterance) and read it back in the callbacks.
class TTSRequest {
public:
    // An empty request of no utterance: the screen reader reports a skipped action through the
    // same finish path as a spoken one.
    static std::shared_ptr<TTSRequest> makeEmpty();

    uint64_t identifier() const { return identifier_; }
    const std::string& text() const { return text_; }
    const std::optional<std::string>& language() const { return language_; }

    void setAttachment(std::shared_ptr<void> attachment);
    std::shared_ptr<void> attachment() const;

    TTSRequest(uint64_t identifier, std::string text, std::optional<std::string> language)
        : identifier_(identifier), text_(std::move(text)), language_(std::move(language)) {}

private:
    uint64_t identifier_;
    std::string text_;
    std::optional<std::string> language_;
    mutable std::mutex mutex_;
    std::shared_ptr<void> attachment_;
};
using TTSRequestPtr = std::shared_ptr<TTSRequest>;

class TTSSynthesizer;

class TTSSynthesizerDelegate {
public:
    virtual ~TTSSynthesizerDelegate() = default;
    virtual void speechSynthesizerDidStartSpeakingRequest(TTSSynthesizer&, const TTSRequestPtr&) {}
    virtual void speechSynthesizerWillSpeakRange(TTSSynthesizer&, TTSRange, const TTSRequestPtr&) {}
    // successfully is false for a stop, a cut-off and an error (given then).
    virtual void speechSynthesizerDidFinishSpeakingRequest(TTSSynthesizer&, const TTSRequestPtr&, bool /*successfully*/,
                                                           const std::optional<Error>& /*error*/) {}
};

struct TTSStartResult {
    // Always given: a refused start answers a request that finishes at once, unsuccessfully, with
    // the error, so that a caller waiting for the end of what it asked for is not left waiting.
    TTSRequestPtr request;
    std::optional<Error> error;
};

class TTSSynthesizer : public std::enable_shared_from_this<TTSSynthesizer> {
public:
    static std::shared_ptr<TTSSynthesizer> create(TTSBackend backend = TTSBackend::Default);
    static void setDefaultBackend(TTSBackend backend);
    ~TTSSynthesizer();

    // Held weakly.
    void setDelegate(std::weak_ptr<TTSSynthesizerDelegate> delegate);

    // Without a language the voice's own (the default output language unless a voice is set).
    // The attachment is on the request before any callback of it can run (they follow at once on
    // the synthesizer's queue, so one set after the return could come too late).
    TTSStartResult startSpeakingString(const std::string& text, const std::optional<std::string>& language = {},
                                       std::shared_ptr<void> attachment = {});
    // False when nothing is speaking (or already paused).
    bool pauseSpeakingAtBoundary(TTSBoundary boundary);
    Status continueSpeaking();
    // Takes effect before it returns (the finish callback follows on the synthesizer's queue);
    // false when nothing is speaking.
    bool stopSpeakingAtBoundary(TTSBoundary boundary);
    bool isSpeaking() const;
    bool isPaused() const;

    // 0..1; 1 is full scale.
    float volume() const;
    void setVolume(float volume);
    // 0..1; 0.5 is a conversational pace.
    float rate() const;
    void setRate(float rate);
    // 0..2; 1 is the voice's own pitch.
    float pitch() const;
    void setPitch(float pitch);
    // None: the voice of each utterance's language.
    std::optional<std::string> voiceIdentifier() const;
    void setVoiceIdentifier(std::optional<std::string> identifier);
    TTSVoiceFootprint footprint() const;
    void setFootprint(TTSVoiceFootprint footprint);
    uint32_t audioQueueFlags() const;
    void setAudioQueueFlags(uint32_t flags);
    // The voice the last utterance was (or the next would be) spoken with.
    std::string resolvedVoiceIdentifier() const;

    static std::vector<TTSVoice> availableVoices();
    // The wearer's spoken language ("SpokenLanguageIdentifier" of the speech settings), else
    // "en-US".
    static std::string defaultOutputLanguage();
    // [A-Za-z0-9_-]{1,35}.
    static bool isValidLanguageCode(const std::string& code);

    struct Impl;
    explicit TTSSynthesizer(std::shared_ptr<Impl> impl);

private:
    std::shared_ptr<Impl> impl_;
};
using TTSSynthesizerPtr = std::shared_ptr<TTSSynthesizer>;

// What was spoken in this process since the last clear, oldest first (both back ends). Thread-safe.
struct TTSUtterance {
    uint64_t sequence = 0;
    std::string text;
    std::optional<std::string> language;
    float volume = 0;
    float rate = 0;
    float pitch = 0;
    std::string voiceIdentifier;
    int64_t startedMonotonicNanoseconds = 0;
    // The WAV file (device path) of the espeak-ng back end; empty for the fake.
    std::string wavPath;
};
std::vector<TTSUtterance> recordedUtterances();
void clearRecordedUtterances();

}  // namespace kestros::audio
