/*
 * Decodes a speech-log file into packets and hands them to a capturing delegate in the order of a
 * live recording: a start, the packets, a stop, and then the caller's completion. Playback runs
 * either as one burst on the calling thread or as one packet per timer tick on the private queue.
 * In timer mode the last packet, a stop and a cancel all end by cancelling the timer, and its
 * cancel handler sends the stop report. The lock guards the delegate and the current timer, and it
 * is released before the delegate is called.
 */
#include "velorad/Speech/VLDSpeechPlaybackSimulator.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <string>
#include <vector>

#include "kestros/af/AFConstants.h"
#include "kestros/af/AFLog.h"
#include "kestros/af/AFPreferences.h"
#include "kestros/dispatch/Source.h"
#include "kestros/vco/VCOConstants.h"
#include "velorad/Speech/VLDRecordingInfo.h"
#include "velorad/Speech/VLDSpeechLog.h"

using kestros::af::AFLog;
using kestros::af::AFLogContext;
namespace dispatch = kestros::dispatch;

namespace {
constexpr int64_t kSpeechLogDecodingErrorCode = 204;

// The extension is lowercased first, so "A.OPX" matches too. The unsigned char parameter matters
// because std::tolower is undefined for negative values.
bool hasOpusExtension(const std::filesystem::path& url) {
    std::string ext = url.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return ext == ".opx";
}
}  // namespace

std::shared_ptr<VLDSpeechPlaybackSimulator> VLDSpeechPlaybackSimulator::create() {
    return std::shared_ptr<VLDSpeechPlaybackSimulator>(new VLDSpeechPlaybackSimulator);
}

VLDSpeechPlaybackSimulator::VLDSpeechPlaybackSimulator()
    : _queue(dispatch::Queue::createSerial("VLDSpeechPlaybackSimulator")) {}

// By now the handlers' weak references no longer lock, so this cancel sends no stop report to the
// delegate; the completion is still called.
VLDSpeechPlaybackSimulator::~VLDSpeechPlaybackSimulator() {
    if (_playbackSource) _playbackSource->cancel();
}

kestros::Error VLDSpeechPlaybackSimulator::_speechLogDecodingError() {
    return kestros::Error(kestros::af::kAFAssistantErrorDomain, kSpeechLogDecodingErrorCode);
}

void VLDSpeechPlaybackSimulator::setDelegate(std::weak_ptr<VLDSpeechCapturingDelegate> delegate) {
    std::lock_guard l(_lock);
    _delegate = std::move(delegate);
}

// Returns a strong reference and drops the lock, so a delegate may stop the playback from inside a
// callback without blocking on the same mutex.
std::shared_ptr<VLDSpeechCapturingDelegate> VLDSpeechPlaybackSimulator::_delegateLocked() const {
    std::lock_guard l(_lock);
    return _delegate.lock();
}

void VLDSpeechPlaybackSimulator::_cancelPlayback() {
    std::shared_ptr<dispatch::TimerSource> source;
    {
        std::lock_guard l(_lock);
        source = _playbackSource;
    }
    // The cancellation handler reports the stop.
    if (source) source->cancel();
}

void VLDSpeechPlaybackSimulator::stopSpeechCaptureForEvent(int64_t, bool) { _cancelPlayback(); }
void VLDSpeechPlaybackSimulator::cancelSpeechCaptureSuppressingAlert(bool) { _cancelPlayback(); }

void VLDSpeechPlaybackSimulator::startPlaybackWithURLNarrowBandDictationCompletion(
    const std::optional<std::filesystem::path>& url, bool narrowBand, bool dictation, std::function<void()> completion) {
    bool fileIsNarrowBand = false;
    auto packets = VLDSpeechLog::buffersFromSpeechLogAtURL(url, &fileIsNarrowBand);
    if (!packets) {
        AFLog(3, AFLogContext::Speech, "Couldn't decode Speex / Opus buffers for speech log at URL {}",
              url ? url->string() : std::string("(null)"));
        // A file that cannot be decoded gives a stop with no start before it and a packet count of
        // 0.
        if (auto d = _delegateLocked()) d->speechCapturingDidStopRecordingWithError(_speechLogDecodingError(), 0, 0);
        if (completion) completion();
        return;
    }
    // Either side can make it narrow band: with false from the caller and true from the file, the
    // 8000 Hz or NB codec is reported.
    narrowBand = narrowBand || fileIsNarrowBand;
    const char* codec = nullptr;
    if (url && hasOpusExtension(*url))
        codec = narrowBand ? kestros::vco::VCOSCodecOPUS_Mono_8000HzValue : kestros::vco::VCOSCodecOPUS_Mono_16000HzValue;
    else
        codec = narrowBand ? kestros::vco::VCOSCodecSpeex_NB_Quality7Value : kestros::vco::VCOSCodecSpeex_WB_Quality8Value;
    if (auto d = _delegateLocked())
        d->speechCapturingDidStartRecordingSuccessfully(true, std::nullopt, VLDRecordingInfo::initWithDictationCodec(dictation, codec));

    const auto total = uint32_t(packets->size());
    // In burst mode the completion runs before this method returns, and no timer is stored for a
    // stop or cancel to find.
    if (kestros::af::RIVevodazuvudSimulateImmediateSpeechCapture()) {
        AFLog(6, AFLogContext::Speech, "Simulating immediate speech capture");
        if (auto d = _delegateLocked()) {
            d->speechCapturingDidRecordSpeechPackets(*packets, total);
            d->speechCapturingDidStopRecordingWithError(std::nullopt, VLDSpeechEndpointModeDetected, total);
        }
        if (completion) completion();
        return;
    }

    double interval = kestros::af::RIVevodazuvudBufferedSpeechCapturePacketInterval();
    if (interval == 0) interval = 0.01;
    AFLog(6, AFLogContext::Speech, "Simulating buffered speech capture, speech packets sent every {:f} seconds", interval);
    // A bad preference must not make a timer that never fires or spins.
    const double nanos = std::clamp(interval * 1e9, 1.0, 3600e9);
    // An interval of 0 has become 0.01, which gives 10,000,000 ns; a negative one is clamped to 1
    // ns and 7200 seconds to 3600.
    const auto period = std::chrono::nanoseconds(int64_t(nanos));

    auto timer = dispatch::TimerSource::create(_queue);
    struct Progress {
        std::vector<kestros::plist::Bytes> packets;
        size_t sent = 0;
    };
    auto progress = std::make_shared<Progress>(Progress{std::move(*packets), 0});
    std::weak_ptr<VLDSpeechPlaybackSimulator> weak = weak_from_this();
    std::weak_ptr<dispatch::TimerSource> weakTimer = timer;
    timer->setHandler([weak, weakTimer, progress] {
        auto self = weak.lock();
        if (!self) return;
        if (progress->sent < progress->packets.size()) {
            // The count goes up before delivery, so the first packet is reported with a total of
            // 1.
            const auto& packet = progress->packets[progress->sent++];
            if (auto d = self->_delegateLocked()) d->speechCapturingDidRecordSpeechPackets(std::vector<kestros::plist::Bytes>{packet}, uint32_t(progress->sent));
        }
        // Tested in the same tick as the last packet. An empty log sends nothing and is cancelled
        // on its first tick.
        if (progress->sent >= progress->packets.size())
            if (auto t = weakTimer.lock()) t->cancel();
    });
    timer->setCancelHandler([weak, weakTimer, progress, completion = std::move(completion)] {
        if (auto self = weak.lock()) {
            // Stopped after 3 of 10 packets, the playback ends as Manual with a total of 3; after
            // all 10 it ends as Detected.
            const bool all = progress->sent == progress->packets.size();
            if (auto d = self->_delegateLocked())
                d->speechCapturingDidStopRecordingWithError(std::nullopt, all ? VLDSpeechEndpointModeDetected : VLDSpeechEndpointModeManual,
                                                            uint32_t(progress->sent));
            std::lock_guard l(self->_lock);
            // A newer playback may have put its own timer in the field, so it is cleared only
            // while it still holds this one.
            if (self->_playbackSource && self->_playbackSource == weakTimer.lock()) self->_playbackSource.reset();
        }
        if (completion) completion();
    });
    timer->setTimer(dispatch::Duration::zero(), period);
    std::shared_ptr<dispatch::TimerSource> previous;
    {
        // The timer is stored before it is resumed, so a stop that comes right after the first
        // tick already finds it.
        std::lock_guard l(_lock);
        previous = std::exchange(_playbackSource, timer);
    }
    timer->resume();
}
