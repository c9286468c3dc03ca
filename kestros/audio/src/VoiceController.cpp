/*
 * Simulates a voice recorder: scripted microphone samples are cut into timed buffers, encoded as
 * Opus or linear PCM, and handed to a record delegate and an endpointer. The shared simulator
 * holds the script, which sets the input and the failures to play out, and a trace of the calls
 * made. A controller has to be prepared before it starts; from then on a timer on its serial queue
 * delivers the buffers until a stop. Simulator and controller each have their own mutex, taken one
 * after the other and not nested, and delegates are called with neither held.
 */
#include "kestros/audio/VoiceController.h"

#include <opus.h>

#include <algorithm>
#include <cstdlib>
#include <cmath>
#include <fstream>
#include <iterator>

#include "kestros/audio/AudioSession.h"
#include "kestros/audio/AudioSettings.h"
#include "kestros/audio/MediaFile.h"
#include "kestros/base/Singleton.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/dispatch/Source.h"
#include "kestros/log/Log.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/time/Clock.h"

namespace kestros::audio {

namespace {

constexpr double kDefaultSampleRate = 16000;
// The audio cycle in flight when a stop is asked finishes before the stop is reported.
constexpr auto kStopLatency = std::chrono::milliseconds(10);
// In bits per second: a 20 ms packet averages about 32000 / 50 / 8 = 80 bytes.
constexpr int kOpusBitRate = 32000;

// Turns a fraction of full scale into decibels with a floor of -160: 1.0 gives 0, 0.5 gives about
// -6, and 0 gives the floor without taking the logarithm of zero.
float decibels(double fraction) { return fraction <= 0 ? -160.0f : float(std::max(-160.0, 20.0 * std::log10(fraction))); }

std::chrono::nanoseconds seconds(double s) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(s));
}

}  // namespace

// What the simulator plays out, guarded by its mutex. The four optional errors and
// delayStartCallback serve one call and are cleared by it; the other settings stay until they are
// changed or reset.
struct AVVoiceControllerSimulator::Script {
    std::vector<int16_t> input;
    bool inputLoaded = false;
    uint32_t inputRate = 16000;
    // Shared by all controllers, so a second recording goes on in the input where the first one
    // left off.
    size_t inputPosition = 0;
    std::optional<Error> failCreation;
    std::optional<Error> failPrepare;
    std::optional<Error> refuseStart;
    std::optional<Error> reportStartFailed;
    bool delayStartCallback = false;
    bool failBufferDuration = false;
    std::optional<plist::Value> voiceTriggerInfo;
    double hardwareSampleRate = kDefaultSampleRate;
    // Weak, so that the list does not keep a controller alive. Controllers enter it on creation,
    // before they record.
    std::vector<std::weak_ptr<AVVoiceController>> running;
};

// One recording's encoder: Opus packets of 20 ms, or linear PCM with one packet per frame.
struct AVVoiceController::Encoder {
    AudioFormatID format = kAudioFormatOpus;
    double sampleRate = kDefaultSampleRate;
    OpusEncoder* opus = nullptr;
    // Samples left over from earlier buffers that do not yet fill a 20 ms Opus frame.
    std::vector<int16_t> pending;
    ~Encoder() {
        if (opus) opus_encoder_destroy(opus);
    }
};

AVVoiceControllerSimulator::AVVoiceControllerSimulator() : script_(std::make_unique<Script>()) {}

AVVoiceControllerSimulator& AVVoiceControllerSimulator::shared() {
    // Allocated once and not destroyed, so the reset hook registered here can keep a plain pointer
    // to it.
    static AVVoiceControllerSimulator* instance = [] {
        auto* s = new AVVoiceControllerSimulator();
        registerSingletonReset([s] { s->reset(); });
        return s;
    }();
    return *instance;
}

// Replaces the input and rewinds to its start. Setting inputLoaded also keeps initWithContext from
// loading the environment's file over these samples.
void AVVoiceControllerSimulator::setInputSamples(std::vector<int16_t> samples, uint32_t sampleRate) {
    std::lock_guard l(mutex_);
    script_->input = std::move(samples);
    script_->inputRate = sampleRate;
    script_->inputPosition = 0;
    script_->inputLoaded = true;
}

// Takes no lock itself, because setInputSamples does so at the end. If reading or decoding fails,
// the earlier input stays in place.
std::optional<Error> AVVoiceControllerSimulator::setInputFromWAVFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return Error(kMediaErrorDomain, kMediaErrorUnreadable, "cannot open the microphone input file");
    std::vector<uint8_t> bytes;
    char chunk[65536];
    // The last read usually comes up short and fails, yet still leaves bytes in the chunk; gcount
    // lets them through. The size limit is checked per chunk, so a huge file is not read to its
    // end.
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        bytes.insert(bytes.end(), chunk, chunk + in.gcount());
        if (bytes.size() > kMaxMediaFileBytes) return Error(kMediaErrorDomain, kMediaErrorTooLarge, "microphone input file is too large");
    }
    auto decoded = decodeWAVMono16(bytes);
    if (!decoded) return decoded.error();
    setInputSamples(std::move(decoded->samples), decoded->sampleRate);
    return std::nullopt;
}

void AVVoiceControllerSimulator::failNextCreation(Error error) {
    std::lock_guard l(mutex_);
    script_->failCreation = std::move(error);
}
void AVVoiceControllerSimulator::failNextPrepare(Error error) {
    std::lock_guard l(mutex_);
    script_->failPrepare = std::move(error);
}
void AVVoiceControllerSimulator::refuseNextStart(Error error) {
    std::lock_guard l(mutex_);
    script_->refuseStart = std::move(error);
}
void AVVoiceControllerSimulator::reportNextStartFailed(Error error) {
    std::lock_guard l(mutex_);
    script_->reportStartFailed = std::move(error);
}
void AVVoiceControllerSimulator::delayNextStartCallbackUntilAfterFirstBuffer() {
    std::lock_guard l(mutex_);
    script_->delayStartCallback = true;
}
void AVVoiceControllerSimulator::failSettingBufferDuration(bool fail) {
    std::lock_guard l(mutex_);
    script_->failBufferDuration = fail;
}
void AVVoiceControllerSimulator::setHardwareSampleRate(double rate) {
    std::lock_guard l(mutex_);
    script_->hardwareSampleRate = rate;
}
void AVVoiceControllerSimulator::setVoiceTriggerInfo(std::optional<plist::Value> info) {
    std::lock_guard l(mutex_);
    script_->voiceTriggerInfo = std::move(info);
}

// Collects strong references under the lock and stops the controllers after releasing it.
// Controllers that are not recording ignore the request in stopWithReason.
void AVVoiceControllerSimulator::stopRecordingsWithReason(int32_t reason) {
    std::vector<std::shared_ptr<AVVoiceController>> live;
    {
        std::lock_guard l(mutex_);
        for (auto& w : script_->running)
            if (auto c = w.lock()) live.push_back(c);
    }
    for (auto& c : live) c->stopWithReason(reason);
}

std::vector<std::string> AVVoiceControllerSimulator::trace() const {
    std::lock_guard l(mutex_);
    return trace_;
}
void AVVoiceControllerSimulator::clearTrace() {
    std::lock_guard l(mutex_);
    trace_.clear();
}
void AVVoiceControllerSimulator::reset() {
    std::lock_guard l(mutex_);
    // The list of controllers outlives the reset, so those that still exist can be reached by
    // stopRecordingsWithReason afterwards.
    auto running = std::move(script_->running);
    script_ = std::make_unique<Script>();
    script_->running = std::move(running);
    trace_.clear();
}
// The caller must hold the simulator's mutex for as long as it uses the reference, since reset
// replaces the object behind it.
AVVoiceControllerSimulator::Script& AVVoiceControllerSimulator::script() { return *script_; }
void AVVoiceControllerSimulator::record(std::string entry) {
    std::lock_guard l(mutex_);
    trace_.push_back(std::move(entry));
}
void AVVoiceControllerSimulator::addRunning(const std::shared_ptr<AVVoiceController>& controller) {
    std::lock_guard l(mutex_);
    // Drops the controllers that are gone, so the list does not grow with each one ever created.
    std::erase_if(script_->running, [](const auto& w) { return w.expired(); });
    script_->running.push_back(controller);
}

// ---- the controller ------------------------------------------------------------------------------

Result<std::shared_ptr<AVVoiceController>> AVVoiceController::initWithContext(const plist::Value& context) {
    auto& sim = AVVoiceControllerSimulator::shared();
    bool inputScripted;
    {
        std::lock_guard l(sim.mutex());
        // exchange takes the error and clears it in one step, so just one creation fails. That
        // creation returns before anything is traced.
        if (auto e = std::exchange(sim.script().failCreation, std::nullopt)) return *e;
        inputScripted = sim.script().inputLoaded;
    }
    // A program under the launcher hears the file that its environment names.
    if (const char* wav = std::getenv("KESTROS_MICROPHONE_WAV"); wav && *wav && !inputScripted) {
        // Called with the mutex released, as loading takes it again. A success marks the input as
        // loaded, so later controllers neither reread nor rewind the file; a failure is logged and
        // the controller is still created.
        if (auto e = sim.setInputFromWAVFile(wav))
            KESTROS_LOG(log::kErr, "Simulated microphone: {} not played: {}", wav, e->localizedDescription());
    }
    sim.record("create");
    auto controller = std::make_shared<AVVoiceController>(context, PrivateTag{});
    sim.addRunning(controller);
    return controller;
}

AVVoiceController::AVVoiceController(plist::Value context, PrivateTag)
    : queue_(dispatch::Queue::createSerial("AVVoiceController")), context_(std::move(context)) {}

AVVoiceController::~AVVoiceController() {
    if (bufferTimer_) bufferTimer_->cancel();
}

void AVVoiceController::setSynchronousCallbackEnabled(bool) {}
void AVVoiceController::setMeteringEnabled(bool enabled) {
    std::lock_guard l(mutex_);
    metering_ = enabled;
}
void AVVoiceController::setStopOnEndpointEnabled(bool) {}
void AVVoiceController::setRecordEndpointMode(int64_t) {}
void AVVoiceController::setRecordDelegate(std::weak_ptr<AVVoiceControllerRecordDelegate> delegate) {
    std::lock_guard l(mutex_);
    recordDelegate_ = std::move(delegate);
}
void AVVoiceController::setEndpointerDelegate(std::weak_ptr<AVVoiceControllerEndpointer> delegate) {
    std::lock_guard l(mutex_);
    endpointer_ = std::move(delegate);
}

bool AVVoiceController::setRecordBufferDuration(double s) {
    auto& sim = AVVoiceControllerSimulator::shared();
    {
        std::lock_guard l(sim.mutex());
        if (sim.script().failBufferDuration) return false;
    }
    // Written as a negated comparison so that NaN is refused along with zero and negative values.
    // The longest buffer accepted is 10 s.
    if (!(s > 0) || s > 10) return false;
    std::lock_guard l(mutex_);
    bufferDuration_ = s;
    return true;
}

double AVVoiceController::getRecordBufferDuration() const {
    std::lock_guard l(mutex_);
    return bufferDuration_;
}

// Stores the settings that the next start will use. The call is traced even when the scripted
// failure makes it answer false; the settings from an earlier prepare then stay as they were.
bool AVVoiceController::prepareRecordWithSettings(const plist::Value& settings, std::optional<Error>* error) {
    auto& sim = AVVoiceControllerSimulator::shared();
    sim.record("prepare");
    {
        std::lock_guard l(sim.mutex());
        if (auto e = std::exchange(sim.script().failPrepare, std::nullopt)) {
            if (error) *error = *e;
            return false;
        }
    }
    double hardwareRate;
    {
        std::lock_guard l(sim.mutex());
        hardwareRate = sim.script().hardwareSampleRate;
    }
    plist::Dictionary prepared(settings);
    // A rate of 0 asks for the hardware's own.
    if (settings.getDouble(AVSampleRateKey).value_or(0) <= 0) prepared.set(AVSampleRateKey, plist::Value(hardwareRate));
    std::lock_guard l(mutex_);
    preparedSettings_ = std::move(prepared).freeze();
    return true;
}

void AVVoiceController::prewarmAudioSession() { AVVoiceControllerSimulator::shared().record("prewarm"); }

// The settings passed here are not read; the recording uses those from prepareRecordWithSettings.
// Unlike startRecording, this begins a new sample count and sets a new alert time.
bool AVVoiceController::startRecordingWithSettings(const std::optional<plist::Value>&, std::optional<Error>* error) {
    AVVoiceControllerSimulator::shared().record("start");
    return beginRecording(error, true);
}

bool AVVoiceController::startRecording(std::optional<Error>* error) {
    AVVoiceControllerSimulator::shared().record("restart");
    return beginRecording(error, false);
}

// Fails in two ways. A refused start or a missing prepare answers false at once through error,
// with no callback. Other failures answer true and reach the delegate later as a start that did
// not succeed.
bool AVVoiceController::beginRecording(std::optional<Error>* error, bool withStartAlert) {
    auto& sim = AVVoiceControllerSimulator::shared();
    std::optional<Error> reportFailure;
    bool delayStart = false;
    {
        std::lock_guard l(sim.mutex());
        if (auto e = std::exchange(sim.script().refuseStart, std::nullopt)) {
            if (error) *error = *e;
            return false;
        }
        reportFailure = std::exchange(sim.script().reportStartFailed, std::nullopt);
        delayStart = std::exchange(sim.script().delayStartCallback, false);
    }
    auto encoder = std::make_shared<Encoder>();
    {
        std::lock_guard l(mutex_);
        if (!preparedSettings_) {
            if (error) *error = Error(kAVVoiceControllerErrorDomain, 1, "recording was not prepared");
            return false;
        }
        encoder->format = AudioFormatID(preparedSettings_->getInt(AVFormatIDKey).value_or(kAudioFormatOpus));
        encoder->sampleRate = preparedSettings_->getDouble(AVSampleRateKey).value_or(kDefaultSampleRate);
    }
    if (encoder->format == kAudioFormatOpus) {
        int err = 0;
        // Opus takes rates of 8000, 12000, 16000, 24000 and 48000 only. A rate such as 44100 ends
        // up as a failure reported to the delegate, not as a false result.
        encoder->opus = opus_encoder_create(opus_int32(encoder->sampleRate), 1, OPUS_APPLICATION_VOIP, &err);
        if (err != OPUS_OK || !encoder->opus) {
            encoder->opus = nullptr;
            reportFailure = Error(kAVVoiceControllerErrorDomain, 2, "the speech codec does not take this rate");
        } else {
            opus_encoder_ctl(encoder->opus, OPUS_SET_BITRATE(kOpusBitRate));
        }
    } else if (encoder->format != kAudioFormatLinearPCM) {
        reportFailure = Error(kAVVoiceControllerErrorDomain, 2, "the speech codec is not available");
    }

    uint64_t generation;
    double duration;
    std::weak_ptr<AVVoiceControllerEndpointer> endpointer;
    {
        std::lock_guard l(mutex_);
        // A start reported late, after the first buffer, records until it is reported.
        recording_ = !reportFailure || delayStart;
        stopPending_ = false;
        // Numbers this start. Blocks and timers remember the number they were made for and do
        // nothing once it has changed, so late work from an earlier recording cannot touch this
        // one.
        generation = ++generation_;
        encoder_ = encoder;
        duration = bufferDuration_;
        if (withStartAlert) {
            alertStartTime_ = time::ticks();
            // A new recording; a restart goes on counting the same audio.
            samplesRecorded_ = 0;
            recordingStartNanos_ = uint64_t(time::monotonicNanoseconds());
        }
        endpointer = endpointer_;
        // A start while already recording replaces the old timer, so the two do not both deliver.
        if (bufferTimer_) bufferTimer_->cancel();
        bufferTimer_.reset();
    }
    // Outside the lock, because notifyWaitTimes takes it again and the endpointer may call back
    // into the controller. The format described is that of the raw samples, 16-bit mono, even when
    // the packets are Opus.
    if (auto e = endpointer.lock()) {
        AudioStreamBasicDescription asbd;
        asbd.mSampleRate = encoder->sampleRate;
        asbd.mFormatID = kAudioFormatLinearPCM;
        asbd.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
        asbd.mBytesPerPacket = 2;
        asbd.mFramesPerPacket = 1;
        asbd.mBytesPerFrame = 2;
        asbd.mChannelsPerFrame = 1;
        asbd.mBitsPerChannel = 16;
        e->endpointerWasConfigured(asbd, encoder->sampleRate);
        notifyWaitTimes();
    }
    // Queued work holds a weak reference, so a pending block or timer does not keep the controller
    // alive.
    std::weak_ptr<AVVoiceController> weak = weak_from_this();
    if (!delayStart) {
        // Queued on the same serial queue as the timer and ahead of it, so the delegate hears of
        // the start before its first buffer.
        queue_->async([weak, generation, reportFailure] {
            auto self = weak.lock();
            if (!self) return;
            std::shared_ptr<AVVoiceControllerRecordDelegate> d;
            {
                std::lock_guard l(self->mutex_);
                if (self->generation_ != generation) return;
                d = self->recordDelegate_.lock();
            }
            if (d) d->voiceControllerDidStartRecording(*self, !reportFailure, reportFailure);
        });
    }
    // A failure that is reported at once delivers no audio, so no timer is made.
    if (reportFailure && !delayStart) return true;
    auto timer = dispatch::TimerSource::create(queue_);
    // The flag sits behind a shared pointer because the handler may be copied and its captures are
    // const, while the flag has to change after the first buffer.
    timer->setHandler([weak, generation, delayStart, reportFailure, first = std::make_shared<bool>(true)] {
        auto self = weak.lock();
        if (!self) return;
        {
            std::lock_guard l(self->mutex_);
            if (self->generation_ != generation || !self->recording_) return;
        }
        self->deliverBuffer();
        // In the delayed case the delegate gets one buffer first and then the start callback. If
        // that callback reports a failure, recording ends here and the timer is cancelled after
        // that one buffer.
        if (std::exchange(*first, false) && delayStart) {
            std::shared_ptr<AVVoiceControllerRecordDelegate> d;
            std::shared_ptr<dispatch::TimerSource> timer;
            {
                std::lock_guard l(self->mutex_);
                d = self->recordDelegate_.lock();
                if (reportFailure) {
                    self->recording_ = false;
                    timer = std::exchange(self->bufferTimer_, nullptr);
                }
            }
            if (timer) timer->cancel();
            if (d) d->voiceControllerDidStartRecording(*self, !reportFailure, reportFailure);
        }
    });
    // The first buffer comes after one full duration, as if its audio had first to be captured.
    timer->setTimer(seconds(duration), seconds(duration));
    timer->resume();
    {
        std::lock_guard l(mutex_);
        bufferTimer_ = timer;
    }
    return true;
}

// Produces one buffer: takes the next samples, encodes them, updates the meters and hands the
// result out. State is copied under the lock first, so the encoding runs without it. Calls come
// from the timer on the serial queue, which keeps the encoder and its pending samples to one
// thread at a time.
void AVVoiceController::deliverBuffer() {
    auto& sim = AVVoiceControllerSimulator::shared();
    std::shared_ptr<Encoder> encoder;
    double duration;
    uint64_t startSample;
    uint64_t recordingStartNanos;
    {
        std::lock_guard l(mutex_);
        encoder = encoder_;
        duration = bufferDuration_;
        startSample = samplesRecorded_;
        recordingStartNanos = recordingStartNanos_;
    }
    if (!encoder) return;
    // At 16000 Hz, 0.1 s makes 1600 samples. The buffer starts as zeros, so whatever the input
    // does not fill is silence.
    const size_t count = size_t(std::lround(encoder->sampleRate * duration));
    std::vector<int16_t> pcm(count, 0);
    {
        std::lock_guard l(sim.mutex());
        auto& s = sim.script();
        // The inner min keeps the unsigned subtraction from wrapping. With 2000 input samples and
        // buffers of 1600, the first copies 1600, the second 400 followed by 1200 zeros, and later
        // ones copy nothing.
        const size_t n = std::min(count, s.input.size() - std::min(s.input.size(), s.inputPosition));
        std::copy_n(s.input.begin() + std::ptrdiff_t(s.inputPosition), n, pcm.begin());
        s.inputPosition += n;
    }

    AVVCAudioBuffer packets;
    // The stamp comes from the sample count and not from the clock, so timer jitter does not show:
    // sample 1600 at 16000 Hz lies exactly 100 ms after the recording's start.
    const uint64_t startNanos = uint64_t(double(startSample) / encoder->sampleRate * 1e9);
    packets.timeStamp = time::nanosecondsToTicks(recordingStartNanos + startNanos, time::timebase());
    if (encoder->format == kAudioFormatOpus) {
        encoder->pending.insert(encoder->pending.end(), pcm.begin(), pcm.end());
        // 20 ms of samples, 320 at 16000 Hz. A buffer of 800 samples gives two packets and leaves
        // 160 pending; the next then has 960 and gives three.
        const size_t frame = size_t(encoder->sampleRate / 50);
        size_t at = 0;
        uint8_t out[1500];
        while (encoder->pending.size() - at >= frame) {
            const int n = opus_encode(encoder->opus, encoder->pending.data() + at, int(frame), out, sizeof out);
            // Advances before the result is checked, so a frame that fails to encode is skipped
            // and the loop still ends.
            at += frame;
            if (n <= 0) continue;
            AudioStreamPacketDescription d;
            // The offset is the size before this packet is appended, so the packets lie end to end
            // in data.
            d.mStartOffset = int64_t(packets.data.size());
            d.mVariableFramesInPacket = uint32_t(frame);
            d.mDataByteSize = uint32_t(n);
            packets.data.insert(packets.data.end(), out, out + n);
            packets.packetDescriptions.push_back(d);
        }
        encoder->pending.erase(encoder->pending.begin(), encoder->pending.begin() + std::ptrdiff_t(at));
    } else {
        // Linear PCM: one packet per frame, so that a client walking descriptions sees every sample.
        for (size_t i = 0; i < pcm.size(); ++i) {
            AudioStreamPacketDescription d;
            d.mStartOffset = int64_t(i * 2);
            d.mVariableFramesInPacket = 1;
            d.mDataByteSize = 2;
            packets.packetDescriptions.push_back(d);
        }
        const auto* bytes = reinterpret_cast<const uint8_t*>(pcm.data());
        packets.data.assign(bytes, bytes + pcm.size() * 2);
    }
    packets.packetDescriptionCount = int32_t(packets.packetDescriptions.size());
    packets.bytesDataSize = int32_t(packets.data.size());

    // The same samples unencoded and with the same time stamp. This copy goes to the delegate's
    // LPCM callback and to the endpointer, whatever the packet format.
    AVVCAudioBuffer raw;
    const auto* bytes = reinterpret_cast<const uint8_t*>(pcm.data());
    raw.data.assign(bytes, bytes + pcm.size() * 2);
    raw.bytesDataSize = int32_t(raw.data.size());
    raw.timeStamp = packets.timeStamp;

    double sum = 0;
    int peak = 0;
    for (int16_t s : pcm) {
        sum += double(s) * s;
        // Widened to int first, because the absolute value of -32768 does not fit in 16 bits.
        peak = std::max(peak, std::abs(int(s)));
    }
    std::shared_ptr<AVVoiceControllerRecordDelegate> delegate;
    std::shared_ptr<AVVoiceControllerEndpointer> endpointer;
    {
        std::lock_guard l(mutex_);
        // Root mean square over full scale: a steady level of 16384 gives 0.5, about -6 dB. An
        // empty buffer would divide by zero, so it counts as silence.
        lastAverage_ = decibels(pcm.empty() ? 0 : std::sqrt(sum / double(pcm.size())) / 32768.0);
        lastPeak_ = decibels(peak / 32768.0);
        samplesRecorded_ += pcm.size();
        delegate = recordDelegate_.lock();
        endpointer = endpointer_.lock();
    }
    // Called without the lock, so a delegate may ask for the state or stop the recording from
    // inside the callback.
    if (delegate) {
        delegate->voiceControllerRecordBufferAvailable(*this, packets);
        delegate->voiceControllerLPCMRecordBufferAvailable(*this, raw);
    }
    // The second value is where this buffer starts, in seconds of recorded audio. It continues
    // across a restart, because the sample count does.
    if (endpointer) endpointer->endpointerDidReceivePCM(raw.data, double(startSample) / encoder->sampleRate);
}

// Ends delivery at once but reports the stop later, from the queue. A call while not recording
// does nothing, so repeated stops give one trace entry and one report.
void AVVoiceController::stopRecording() {
    std::shared_ptr<dispatch::TimerSource> timer;
    uint64_t generation;
    {
        std::lock_guard l(mutex_);
        if (!recording_) return;
        recording_ = false;
        stopPending_ = true;
        timer = std::exchange(bufferTimer_, nullptr);
        generation = generation_;
    }
    AVVoiceControllerSimulator::shared().record("stop");
    if (timer) timer->cancel();
    std::weak_ptr<AVVoiceController> weak = weak_from_this();
    queue_->after(kStopLatency, [weak, generation] {
        auto self = weak.lock();
        if (!self) return;
        std::shared_ptr<AVVoiceControllerRecordDelegate> d;
        {
            std::lock_guard l(self->mutex_);
            // A new start, or a stop with a reason, has changed the number in the meantime; this
            // report is then dropped.
            if (self->generation_ != generation) return;
            self->stopPending_ = false;
            d = self->recordDelegate_.lock();
        }
        if (d) d->voiceControllerDidStopRecording(*self, kAVVoiceControllerStopReasonRequested);
    });
}

// Runs wholly on the queue, so it takes its turn behind a start callback or buffer already queued.
// The delegate gets the caller's reason in place of the requested one.
void AVVoiceController::stopWithReason(int32_t reason) {
    std::weak_ptr<AVVoiceController> weak = weak_from_this();
    queue_->async([weak, reason] {
        auto self = weak.lock();
        if (!self) return;
        std::shared_ptr<dispatch::TimerSource> timer;
        std::shared_ptr<AVVoiceControllerRecordDelegate> d;
        {
            std::lock_guard l(self->mutex_);
            // Also a stop that was asked and not yet reported: the platform's reason wins.
            if (!self->recording_ && !self->stopPending_) return;
            self->recording_ = false;
            self->stopPending_ = false;
            // Makes the delayed report from stopRecording stale, so the delegate is not told of
            // the same stop twice.
            ++self->generation_;
            timer = std::exchange(self->bufferTimer_, nullptr);
            d = self->recordDelegate_.lock();
        }
        AVVoiceControllerSimulator::shared().record("stopped " + std::to_string(reason));
        if (timer) timer->cancel();
        if (d) d->voiceControllerDidStopRecording(*self, reason);
    });
}

bool AVVoiceController::isRecording() const {
    std::lock_guard l(mutex_);
    return recording_;
}

// Names the port type of the session's first input, or nothing when the route has no input.
std::optional<std::string> AVVoiceController::recordRoute() const {
    auto route = AVAudioSession::sharedInstance().currentRoute();
    if (route.inputs.empty()) return std::nullopt;
    return route.inputs.front().portType;
}

// Before the first prepare there is only the default rate of 16000 to answer, with no format key.
plist::Value AVVoiceController::recordSettings() const {
    std::lock_guard l(mutex_);
    if (preparedSettings_) return *preparedSettings_;
    return plist::Dictionary().set(AVSampleRateKey, plist::Value(kDefaultSampleRate)).freeze();
}

uint64_t AVVoiceController::alertStartTime() const {
    std::lock_guard l(mutex_);
    return alertStartTime_;
}

std::optional<plist::Value> AVVoiceController::voiceTriggerInfo() const {
    auto& sim = AVVoiceControllerSimulator::shared();
    std::lock_guard l(sim.mutex());
    return sim.script().voiceTriggerInfo;
}

// Alert sounds are traced and not played; a missing URL shows in the trace as "default".
void AVVoiceController::setAlertSoundFromURL(const std::optional<std::string>& url, int64_t type) {
    AVVoiceControllerSimulator::shared().record("alert sound " + std::to_string(type) + " " + url.value_or("default"));
}

void AVVoiceController::playAlertSoundForType(int64_t type) {
    AVVoiceControllerSimulator::shared().record("alert " + std::to_string(type));
}

// Moves the alert time and configures the endpointer afresh, followed by the wait times as at a
// start. The recording itself runs on: sample count, encoder and timer are untouched.
void AVVoiceController::playRecordStartingAlertAndResetEndpointer() {
    AVVoiceControllerSimulator::shared().record("alert 1 and reset endpointer");
    std::shared_ptr<AVVoiceControllerEndpointer> endpointer;
    double rate;
    {
        std::lock_guard l(mutex_);
        alertStartTime_ = time::ticks();
        endpointer = endpointer_.lock();
        // The encoder stays after a stop, so the rate is that of the latest start; the default
        // serves when there has been none.
        rate = encoder_ ? encoder_->sampleRate : kDefaultSampleRate;
    }
    if (endpointer) {
        AudioStreamBasicDescription asbd;
        asbd.mSampleRate = rate;
        asbd.mFormatID = kAudioFormatLinearPCM;
        asbd.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
        asbd.mBytesPerPacket = asbd.mBytesPerFrame = 2;
        asbd.mFramesPerPacket = asbd.mChannelsPerFrame = 1;
        asbd.mBitsPerChannel = 16;
        endpointer->endpointerWasConfigured(asbd, rate);
        notifyWaitTimes();
    }
}

// Like the other two wait time setters, releases the lock before notifyWaitTimes, which takes it
// again.
void AVVoiceController::setRecordStartWaitTime(double s) {
    {
        std::lock_guard l(mutex_);
        startWait_ = s;
    }
    notifyWaitTimes();
}
void AVVoiceController::setRecordEndWaitTime(double s) {
    {
        std::lock_guard l(mutex_);
        endWait_ = s;
    }
    notifyWaitTimes();
}
void AVVoiceController::setRecordInterspeechWaitTime(double s) {
    {
        std::lock_guard l(mutex_);
        interspeechWait_ = s;
    }
    notifyWaitTimes();
}
double AVVoiceController::recordStartWaitTime() const {
    std::lock_guard l(mutex_);
    return startWait_;
}
double AVVoiceController::recordEndWaitTime() const {
    std::lock_guard l(mutex_);
    return endWait_;
}
double AVVoiceController::recordInterspeechWaitTime() const {
    std::lock_guard l(mutex_);
    return interspeechWait_;
}

// Reads all three times under one lock, so the endpointer gets a consistent set, and calls it
// after the release. Without an endpointer the values are just kept, and one that is set later
// receives them at the next start.
void AVVoiceController::notifyWaitTimes() {
    std::shared_ptr<AVVoiceControllerEndpointer> e;
    double s, en, i;
    {
        std::lock_guard l(mutex_);
        e = endpointer_.lock();
        s = startWait_;
        en = endWait_;
        i = interspeechWait_;
    }
    if (e) e->endpointerDidUpdateWaitTimes(s, en, i);
}

// Copies the latest buffer's levels to where the power getters read them. The getters therefore
// hold still between calls, and with metering off they keep their last values.
void AVVoiceController::updateMeters() {
    std::lock_guard l(mutex_);
    if (!metering_) return;
    average_ = lastAverage_;
    peak_ = lastPeak_;
}

float AVVoiceController::averagePowerForChannel(int channel) const {
    std::lock_guard l(mutex_);
    // The recording is mono, so any channel other than 0 reads as silence.
    return channel == 0 ? average_ : -160.0f;
}

float AVVoiceController::peakPowerForChannel(int channel) const {
    std::lock_guard l(mutex_);
    return channel == 0 ? peak_ : -160.0f;
}

// Answers true in every case and leaves the error parameter alone. The activation mode is traced
// as its four characters, or as "none" when the context has no such key.
bool AVVoiceController::setCurrentContext(const plist::Value& context, std::optional<Error>*) {
    {
        std::lock_guard l(mutex_);
        context_ = context;
    }
    const auto mode = context.getInt(AVVoiceActivationModeKey);
    AVVoiceControllerSimulator::shared().record("context " + (mode ? fourCharString(uint32_t(*mode)) : std::string("none")));
    return true;
}

void AVVoiceController::releaseAudioSession(int64_t options) {
    AVVoiceControllerSimulator::shared().record("release " + std::to_string(options));
}

// A key that is not set reads as false, the same as one stored as false.
bool AVVoiceControllerPreferenceBool(std::string_view key) {
    auto v = prefs::copyValue(key, kAVVoiceControllerPreferencesDomain, "mobile", prefs::kAnyHost);
    return v && v->truthValue();
}

}  // namespace kestros::audio
