#include "kestros/audio/TTSSynthesizer.h"

#include <espeak-ng/speak_lib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>

#include "TTSMarkup.h"
#include "kestros/audio/MediaFile.h"
#include "kestros/audio/SpeechSynthesis.h"
#include "kestros/base/Singleton.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"
#include "kestros/time/Clock.h"

namespace kestros::audio {

namespace {

std::mutex gRecordMutex;
std::vector<TTSUtterance> gRecorded;
uint64_t gSequence = 0;
std::atomic<int> gDefaultBackend{int(TTSBackend::Default)};
std::atomic<uint64_t> gRequestIds{1};

dispatch::Once gResetOnce;

void registerReset() {
    gResetOnce([] {
        registerSingletonReset([] {
            std::lock_guard l(gRecordMutex);
            gRecorded.clear();
            gSequence = 0;
            gDefaultBackend = int(TTSBackend::Default);
        });
    });
}

int64_t monotonicNow() { return time::clock().monotonicNanoseconds(); }

float clampLogged(const char* what, float value, float low, float high) {
    if (std::isnan(value)) {
        KESTROS_LOG(log::kWarning, "TTS: {} is not a number; {} taken", what, low);
        return low;
    }
    if (value < low || value > high) {
        float clamped = std::clamp(value, low, high);
        KESTROS_LOG(log::kWarning, "TTS: {} {} outside {}..{}; {} taken", what, value, low, high, clamped);
        return clamped;
    }
    return value;
}

std::string canonicalLanguage(std::string code) {
    // "en_us" / "en-us" -> "en-US": the region part upper-cased, the language part lower-cased.
    std::replace(code.begin(), code.end(), '_', '-');
    auto dash = code.find('-');
    for (size_t i = 0; i < code.size(); ++i) {
        char c = code[i];
        if (dash == std::string::npos || i < dash) {
            code[i] = char(std::tolower(static_cast<unsigned char>(c)));
        } else if (code.size() - dash - 1 == 2) {
            code[i] = char(std::toupper(static_cast<unsigned char>(c)));
        }
    }
    return code;
}

std::string voiceIdentifierForLanguage(const std::string& language) {
    return "com.quillon.speech.voice." + canonicalLanguage(language);
}

// The fake's voices: the languages the screen reader's tests speak.
const std::vector<std::string>& fakeLanguages() {
    static const std::vector<std::string> languages{"en-US", "en-GB", "de-DE", "es-ES", "fr-FR", "ja-JP", "zh-CN"};
    return languages;
}

bool backendIsFake(TTSBackend backend) {
    if (backend == TTSBackend::Default) backend = TTSBackend(gDefaultBackend.load());
    if (backend == TTSBackend::Default) return time::clock().isManual();
    return backend == TTSBackend::TimedFake;
}

// A long-running screen reader speaks without end: the record keeps its newest part only.
constexpr uintmax_t kUtteranceLogLimit = 1024 * 1024;
constexpr uint64_t kKeptUtteranceFiles = 64;

void appendUtteranceLog(const TTSUtterance& u) {
    auto path = root::path(kTTSUtteranceLog);
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (std::filesystem::file_size(path, ec) > kUtteranceLogLimit && !ec)
        std::filesystem::rename(path, path.string() + ".old", ec);
    std::string text = u.text;
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';  // one line per utterance, markup ESC included
    std::ofstream out(path, std::ios::app);
    if (!out) {
        KESTROS_LOG(log::kWarning, "TTS: cannot append to {}", path.string());
        return;
    }
    out << u.sequence << '\t' << (u.language ? *u.language : "-") << '\t' << u.volume << '\t' << u.rate << '\t'
        << u.pitch << '\t' << text << '\n';
}

// --- espeak-ng --------------------------------------------------------------------------------

// The engine keeps one global state; every use holds this lock.
std::mutex gEspeakMutex;
int gEspeakSampleRate = 0;  // 0 not tried yet, -1 failed

struct EspeakCapture {
    std::vector<int16_t> samples;
    // (1-based character position in the segment, milliseconds into the segment)
    std::vector<std::pair<int, int>> words;
};

int espeakCallback(short* wav, int count, espeak_EVENT* events) {
    for (espeak_EVENT* e = events; e && e->type != espeakEVENT_LIST_TERMINATED; ++e) {
        auto* capture = static_cast<EspeakCapture*>(e->user_data);
        if (!capture) continue;
        if (e->type == espeakEVENT_WORD) capture->words.emplace_back(e->text_position, e->audio_position);
    }
    if (wav && count > 0 && events && events->user_data) {
        auto* capture = static_cast<EspeakCapture*>(events->user_data);
        capture->samples.insert(capture->samples.end(), wav, wav + count);
    }
    return 0;
}

bool espeakReadyLocked() {
    if (gEspeakSampleRate == 0) {
        int rate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, espeakINITIALIZE_DONT_EXIT);
        gEspeakSampleRate = rate > 0 ? rate : -1;
        if (rate > 0) espeak_SetSynthCallback(espeakCallback);
        else KESTROS_LOG(log::kErr, "TTS: the espeak-ng engine could not start ({})", rate);
    }
    return gEspeakSampleRate > 0;
}

struct RenderSettings {
    float volume = 1, rate = 0.5, pitch = 1;
    std::string language;
};

// Renders the steps' words with the engine: fills each step's duration from the audio and
// returns the samples of the whole utterance.
Result<std::vector<int16_t>> espeakRender(std::vector<tts::Step>& steps, const std::string& text,
                                          const RenderSettings& settings) {
    std::lock_guard l(gEspeakMutex);
    if (!espeakReadyLocked()) return Error(kTTSErrorDomain, kTTSErrorEngine, "the espeak-ng engine is not available");
    espeak_VOICE spec{};
    std::string language = settings.language;
    std::transform(language.begin(), language.end(), language.begin(), [](unsigned char c) { return std::tolower(c); });
    spec.languages = language.c_str();
    if (espeak_SetVoiceByProperties(&spec) != EE_OK) {
        auto dash = language.find('-');
        std::string base = language.substr(0, dash);
        spec.languages = base.c_str();
        if (espeak_SetVoiceByProperties(&spec) != EE_OK) espeak_SetVoiceByName("en");
    }
    espeak_SetParameter(espeakVOLUME, int(std::lround(settings.volume * 100)), 0);
    espeak_SetParameter(espeakRATE, int(std::lround(80 + 190 * settings.rate)), 0);
    espeak_SetParameter(espeakPITCH, int(std::lround(settings.pitch * 50)), 0);

    const double rate = gEspeakSampleRate;
    std::vector<int16_t> all;
    for (const auto& segment : tts::segments(steps)) {
        if (segment.pauseMilliseconds) {
            all.insert(all.end(), size_t(rate * segment.pauseMilliseconds / 1000.0), 0);
            continue;
        }
        std::string part;
        std::vector<std::pair<int, size_t>> starts;  // (1-based code point position, step index)
        int position = 1;
        for (size_t index : segment.stepIndexes) {
            const auto& step = steps[index];
            std::string word = text.substr(step.byteOffset, step.byteLength);
            if (!part.empty()) {
                part += ' ';
                ++position;
            }
            starts.emplace_back(position, index);
            part += word;
            position += int(tts::codePointCount(word));
        }
        EspeakCapture capture;
        espeak_Synth(part.c_str(), part.size() + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8, nullptr, &capture);
        double segmentLength = double(capture.samples.size()) / rate;
        // Each word starts at the first engine word event inside it; one without keeps the
        // previous word's end.
        std::vector<double> startOf(starts.size(), -1);
        for (auto [pos, ms] : capture.words) {
            for (size_t i = starts.size(); i-- > 0;) {
                if (pos >= starts[i].first) {
                    if (startOf[i] < 0) startOf[i] = ms / 1000.0;
                    break;
                }
            }
        }
        if (!startOf.empty()) startOf[0] = 0;  // the lead-in belongs to the first word
        for (size_t i = 1; i < startOf.size(); ++i)
            if (startOf[i] < startOf[i - 1]) startOf[i] = startOf[i - 1];
        for (size_t i = 0; i < starts.size(); ++i) {
            double end = i + 1 < starts.size() ? startOf[i + 1] : segmentLength;
            steps[starts[i].second].seconds = std::max(0.0, end - startOf[i]);
        }
        
        all.insert(all.end(), capture.samples.begin(), capture.samples.end());
    }
    return all;
}

}  // namespace

// --- requests -----------------------------------------------------------------------------------

std::shared_ptr<TTSRequest> TTSRequest::makeEmpty() {
    return std::make_shared<TTSRequest>(gRequestIds.fetch_add(1), std::string(), std::nullopt);
}

void TTSRequest::setAttachment(std::shared_ptr<void> attachment) {
    std::lock_guard l(mutex_);
    attachment_ = std::move(attachment);
}

std::shared_ptr<void> TTSRequest::attachment() const {
    std::lock_guard l(mutex_);
    return attachment_;
}

// --- the synthesizer ----------------------------------------------------------------------------

struct TTSSynthesizer::Impl : std::enable_shared_from_this<Impl> {
    bool fake = true;
    dispatch::QueuePtr queue;
    std::weak_ptr<TTSSynthesizer> owner;  // the callbacks hold it while they run

    mutable std::mutex mutex;
    bool alive = true;
    std::weak_ptr<TTSSynthesizerDelegate> delegate;
    float volume = 1, rate = 0.5, pitch = 1;
    std::optional<std::string> voice;
    TTSVoiceFootprint footprint = TTSVoiceFootprint::Default;
    uint32_t flags = 0;
    std::string resolvedVoice;

    // The utterance in progress.
    TTSRequestPtr current;
    std::vector<tts::Step> steps;
    size_t step = 0;
    uint64_t generation = 0;  // bumped by every change that drops a scheduled step end
    bool ready = false;       // steps worked out (rendering done)
    bool paused = false;
    bool pauseAtWord = false;
    bool stopAtWord = false;
    int64_t stepEndsAt = 0;   // monotonic ns
    int64_t remainingAtPause = 0;

    std::shared_ptr<TTSSynthesizerDelegate> delegateNow() {
        std::lock_guard l(mutex);
        return delegate.lock();
    }

    template <class F>
    void deliver(F&& f) {
        // Runs on the queue; nothing is told once the synthesizer has gone.
        std::shared_ptr<TTSSynthesizer> synth;
        {
            std::lock_guard l(mutex);
            if (!alive) return;
            synth = owner.lock();
        }
        if (!synth) return;
        if (auto d = delegateNow()) f(*d, *synth);
    }

    void postFinish(TTSRequestPtr request, bool success, std::optional<Error> error) {
        auto self = shared_from_this();
        queue->async([self, request = std::move(request), success, error = std::move(error)] {
            self->deliver([&](TTSSynthesizerDelegate& d, TTSSynthesizer& s) {
                d.speechSynthesizerDidFinishSpeakingRequest(s, request, success, error);
            });
        });
    }

    // Under the mutex: drops the utterance in progress and reports its end.
    void endCurrentLocked(bool success, std::optional<Error> error) {
        if (!current) return;
        auto request = std::move(current);
        current.reset();
        steps.clear();
        ++generation;
        ready = paused = pauseAtWord = stopAtWord = false;
        postFinish(std::move(request), success, std::move(error));
    }

    // Under the mutex, on the queue: starts step `step` (or finishes).
    void runStepLocked() {
        if (!current) return;
        if (step >= steps.size()) {
            endCurrentLocked(true, std::nullopt);
            return;
        }
        const auto& s = steps[step];
        if (s.range) {
            auto request = current;
            TTSRange range = *s.range;
            auto self = shared_from_this();
            queue->async([self, request, range] {
                self->deliver([&](TTSSynthesizerDelegate& d, TTSSynthesizer& synth) {
                    d.speechSynthesizerWillSpeakRange(synth, range, request);
                });
            });
        }
        scheduleStepEndLocked(int64_t(s.seconds * 1e9));
    }

    void scheduleStepEndLocked(int64_t nanoseconds) {
        stepEndsAt = monotonicNow() + nanoseconds;
        uint64_t g = generation;
        std::weak_ptr<Impl> weak = shared_from_this();
        queue->after(std::chrono::nanoseconds(nanoseconds), [weak, g] {
            if (auto self = weak.lock()) self->stepEnded(g);
        });
    }

    void stepEnded(uint64_t g) {
        std::lock_guard l(mutex);
        if (g != generation || !current || paused) return;
        bool wordEnded = steps[step].range.has_value();
        ++step;
        if (wordEnded && stopAtWord) {
            endCurrentLocked(false, std::nullopt);
            return;
        }
        if (wordEnded && pauseAtWord) {
            pauseAtWord = false;
            paused = true;
            remainingAtPause = 0;
            return;
        }
        runStepLocked();
    }
};

TTSSynthesizer::TTSSynthesizer(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

TTSSynthesizer::~TTSSynthesizer() {
    std::lock_guard l(impl_->mutex);
    impl_->alive = false;
    ++impl_->generation;
    impl_->current.reset();
}

std::shared_ptr<TTSSynthesizer> TTSSynthesizer::create(TTSBackend backend) {
    registerReset();
    auto impl = std::make_shared<Impl>();
    impl->fake = backendIsFake(backend);
    impl->queue = dispatch::Queue::createSerial("tts-synthesizer");
    auto synth = std::make_shared<TTSSynthesizer>(impl);
    impl->owner = synth;
    impl->resolvedVoice = voiceIdentifierForLanguage(defaultOutputLanguage());
    return synth;
}

void TTSSynthesizer::setDefaultBackend(TTSBackend backend) {
    registerReset();
    gDefaultBackend = int(backend);
}

void TTSSynthesizer::setDelegate(std::weak_ptr<TTSSynthesizerDelegate> delegate) {
    std::lock_guard l(impl_->mutex);
    impl_->delegate = std::move(delegate);
}

bool TTSSynthesizer::isValidLanguageCode(const std::string& code) {
    if (code.empty() || code.size() > 35) return false;
    return std::all_of(code.begin(), code.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '_' || c == '-';
    });
}

TTSStartResult TTSSynthesizer::startSpeakingString(const std::string& text, const std::optional<std::string>& language,
                                                   std::shared_ptr<void> attachment) {
    auto& d = *impl_;
    auto request = std::make_shared<TTSRequest>(gRequestIds.fetch_add(1), text, language);
    if (attachment) request->setAttachment(std::move(attachment));
    if (language && !isValidLanguageCode(*language)) {
        KESTROS_LOG(log::kWarning, "TTS: refused language code of {} bytes", language->size());
        Error error(kTTSErrorDomain, kTTSErrorBadLanguage, "language code outside [A-Za-z0-9_-]{1,35}");
        d.postFinish(request, false, error);
        return {request, error};
    }
    std::string spokenLanguage = language ? canonicalLanguage(*language) : defaultOutputLanguage();
    TTSUtterance record;
    RenderSettings settings;
    {
        std::lock_guard l(d.mutex);
        d.endCurrentLocked(false, Error(kTTSErrorDomain, kTTSErrorInterrupted, "cut off by a newer utterance"));
        d.current = request;
        d.steps = tts::parse(text);
        d.step = 0;
        d.ready = false;
        d.resolvedVoice = d.voice ? *d.voice : voiceIdentifierForLanguage(spokenLanguage);
        settings = {d.volume, d.rate, d.pitch, spokenLanguage};
        if (d.fake) tts::assignFakeDurations(d.steps, d.rate);
        record.text = text;
        record.language = language;
        record.volume = d.volume;
        record.rate = d.rate;
        record.pitch = d.pitch;
        record.voiceIdentifier = d.resolvedVoice;
        record.startedMonotonicNanoseconds = monotonicNow();
    }
    {
        std::lock_guard l(gRecordMutex);
        record.sequence = ++gSequence;
        if (!d.fake)
            record.wavPath = std::string(kTTSUtteranceFolder) + "/" + std::to_string(getpid()) + "-" +
                             std::to_string(record.sequence) + ".wav";
        gRecorded.push_back(record);
    }
    appendUtteranceLog(record);

    auto self = impl_;
    d.queue->async([self, request, text, settings, record] {
        std::vector<tts::Step> rendered;
        {
            std::lock_guard l(self->mutex);
            if (self->current != request) return;
            rendered = self->steps;
        }
        if (!self->fake) {
            auto samples = espeakRender(rendered, text, settings);
            if (!samples.ok()) {
                std::lock_guard l(self->mutex);
                if (self->current == request) self->endCurrentLocked(false, samples.error());
                return;
            }
            auto path = root::path(record.wavPath);
            std::error_code ec;
            std::filesystem::create_directories(path.parent_path(), ec);
            auto bytes = encodeWAV16(1, uint32_t(gEspeakSampleRate), *samples);
            auto written = root::writeFileAtomically(
                path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
            if (!written.ok()) KESTROS_LOG(log::kWarning, "TTS: cannot write {}: {}", path.string(), written.error().description());
            // Only the newest utterances are kept as files.
            if (record.sequence > kKeptUtteranceFiles)
                std::filesystem::remove(path.parent_path() / (std::to_string(getpid()) + "-" +
                                                               std::to_string(record.sequence - kKeptUtteranceFiles) + ".wav"),
                                        ec);
        }
        {
            std::lock_guard l(self->mutex);
            if (self->current != request) return;
            self->steps = std::move(rendered);
            self->ready = true;
        }
        self->deliver([&](TTSSynthesizerDelegate& dl, TTSSynthesizer& s) {
            dl.speechSynthesizerDidStartSpeakingRequest(s, request);
        });
        std::lock_guard l(self->mutex);
        if (self->current != request || self->paused) return;
        self->runStepLocked();
    });
    return {request, std::nullopt};
}

bool TTSSynthesizer::pauseSpeakingAtBoundary(TTSBoundary boundary) {
    auto& d = *impl_;
    std::lock_guard l(d.mutex);
    if (!d.current || d.paused) return false;
    if (boundary == TTSBoundary::Word && d.ready && d.step < d.steps.size() && d.steps[d.step].range) {
        d.pauseAtWord = true;
        return true;
    }
    d.paused = true;
    d.pauseAtWord = false;
    ++d.generation;
    d.remainingAtPause = d.ready ? std::max<int64_t>(0, d.stepEndsAt - monotonicNow()) : -1;
    return true;
}

Status TTSSynthesizer::continueSpeaking() {
    auto& d = *impl_;
    std::lock_guard l(d.mutex);
    if (!d.current) return Error(kTTSErrorDomain, kTTSErrorNotSpeaking, "nothing to continue");
    d.pauseAtWord = false;
    if (!d.paused) return {};
    d.paused = false;
    if (!d.ready) return {};  // the start block runs the first step once rendering is done
    if (d.remainingAtPause > 0) {
        d.scheduleStepEndLocked(d.remainingAtPause);
    } else {
        d.runStepLocked();
    }
    return {};
}

bool TTSSynthesizer::stopSpeakingAtBoundary(TTSBoundary boundary) {
    auto& d = *impl_;
    std::lock_guard l(d.mutex);
    if (!d.current) return false;
    bool inWord = d.ready && !d.paused && d.step < d.steps.size() && d.steps[d.step].range;
    if (boundary == TTSBoundary::Word && inWord) {
        d.stopAtWord = true;
        d.pauseAtWord = false;
        return true;
    }
    d.endCurrentLocked(false, std::nullopt);
    return true;
}

bool TTSSynthesizer::isSpeaking() const {
    std::lock_guard l(impl_->mutex);
    return impl_->current != nullptr;
}

bool TTSSynthesizer::isPaused() const {
    std::lock_guard l(impl_->mutex);
    return impl_->current && impl_->paused;
}

float TTSSynthesizer::volume() const {
    std::lock_guard l(impl_->mutex);
    return impl_->volume;
}
void TTSSynthesizer::setVolume(float volume) {
    volume = clampLogged("volume", volume, 0, 1);
    std::lock_guard l(impl_->mutex);
    impl_->volume = volume;
}
float TTSSynthesizer::rate() const {
    std::lock_guard l(impl_->mutex);
    return impl_->rate;
}
void TTSSynthesizer::setRate(float rate) {
    rate = clampLogged("rate", rate, 0, 1);
    std::lock_guard l(impl_->mutex);
    impl_->rate = rate;
}
float TTSSynthesizer::pitch() const {
    std::lock_guard l(impl_->mutex);
    return impl_->pitch;
}
void TTSSynthesizer::setPitch(float pitch) {
    pitch = clampLogged("pitch", pitch, 0, 2);
    std::lock_guard l(impl_->mutex);
    impl_->pitch = pitch;
}
std::optional<std::string> TTSSynthesizer::voiceIdentifier() const {
    std::lock_guard l(impl_->mutex);
    return impl_->voice;
}
void TTSSynthesizer::setVoiceIdentifier(std::optional<std::string> identifier) {
    std::lock_guard l(impl_->mutex);
    impl_->voice = std::move(identifier);
}
TTSVoiceFootprint TTSSynthesizer::footprint() const {
    std::lock_guard l(impl_->mutex);
    return impl_->footprint;
}
void TTSSynthesizer::setFootprint(TTSVoiceFootprint footprint) {
    std::lock_guard l(impl_->mutex);
    impl_->footprint = footprint;
}
uint32_t TTSSynthesizer::audioQueueFlags() const {
    std::lock_guard l(impl_->mutex);
    return impl_->flags;
}
void TTSSynthesizer::setAudioQueueFlags(uint32_t flags) {
    std::lock_guard l(impl_->mutex);
    impl_->flags = flags;
}
std::string TTSSynthesizer::resolvedVoiceIdentifier() const {
    std::lock_guard l(impl_->mutex);
    return impl_->resolvedVoice;
}

std::vector<TTSVoice> TTSSynthesizer::availableVoices() {
    std::vector<TTSVoice> voices;
    auto add = [&](const std::string& language, const std::string& name) {
        std::string canonical = canonicalLanguage(language);
        for (const auto& v : voices)
            if (v.language == canonical) return;
        voices.push_back({voiceIdentifierForLanguage(canonical), canonical, name, TTSVoiceFootprint::Compact});
    };
    if (backendIsFake(TTSBackend::Default)) {
        for (const auto& language : fakeLanguages()) add(language, language);
        return voices;
    }
    std::lock_guard l(gEspeakMutex);
    if (!espeakReadyLocked()) return voices;
    for (const espeak_VOICE** v = espeak_ListVoices(nullptr); v && *v; ++v) {
        // languages: a priority byte, a language name, a zero, ... ended by an empty name.
        const char* p = (*v)->languages;
        while (p && *p) {
            std::string language(p + 1);
            if (!language.empty() && isValidLanguageCode(language)) add(language, (*v)->name ? (*v)->name : language);
            p += 1 + language.size() + 1;
        }
    }
    return voices;
}

std::string TTSSynthesizer::defaultOutputLanguage() {
    auto spoken = VSPreferencesCopySpokenLanguageIdentifier();
    if (spoken && isValidLanguageCode(*spoken)) return canonicalLanguage(*spoken);
    return "en-US";
}

std::vector<TTSUtterance> recordedUtterances() {
    std::lock_guard l(gRecordMutex);
    return gRecorded;
}

void clearRecordedUtterances() {
    std::lock_guard l(gRecordMutex);
    gRecorded.clear();
}

}  // namespace kestros::audio
