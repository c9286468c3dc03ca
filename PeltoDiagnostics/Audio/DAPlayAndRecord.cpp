/*
 * Plays a signal file while recording the microphone and collects both as sample buffers. create
 * opens the file, measures it and wires the graph; startAudioTestCase then allocates the buffers,
 * schedules the file, changes the volume and starts the graph. From there the render callbacks
 * fill the buffers until enough frames have passed, and endAudioTestCase publishes the results and
 * calls the delegate. A cancel may come before, during or after this, and over_ decides whether
 * the end or the cancel counts. mutex_ orders the start of the graph against cancel, so the render
 * thread must not take it.
 */
#include "PeltoDiagnostics/Audio/DAPlayAndRecord.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "PeltoDiagnostics/Audio/DAAudioQualityError.h"
#include "PeltoDiagnostics/Audio/DAAudioUnitHelper.h"
#include "PeltoDiagnostics/Support/DALog.h"
#include "kestros/audio/AudioSessionRouting.h"

namespace diagnostics {

namespace audio = kestros::audio;

namespace {

// Declared ahead of its definition because createAUGraphWithError needs its address.
audio::OSStatus inputCallback(void* refCon, audio::AudioUnitRenderActionFlags* flags, const audio::AudioTimeStamp* timeStamp,
                       uint32_t bus, uint32_t frames, audio::AudioBufferListN*);
audio::OSStatus bandPassNotify(void* refCon, audio::AudioUnitRenderActionFlags* flags, const audio::AudioTimeStamp*, uint32_t,
                        uint32_t frames, audio::AudioBufferListN* ioData) {
    // A render notify runs both before and after the unit renders; only afterwards does ioData
    // hold the rendered samples.
    if (*flags & audio::kAudioUnitRenderAction_PostRender)
        static_cast<DAPlayAndRecord*>(refCon)->grabRecordedFrameData(ioData, frames);
    return audio::noErr;
}
audio::OSStatus playerNotify(void* refCon, audio::AudioUnitRenderActionFlags* flags, const audio::AudioTimeStamp*, uint32_t,
                      uint32_t frames, audio::AudioBufferListN* ioData) {
    if (*flags & audio::kAudioUnitRenderAction_PostRender)
        static_cast<DAPlayAndRecord*>(refCon)->grabPlayBackFrameData(ioData, frames);
    return audio::noErr;
}

}  // namespace

// Writes to the slot that was given to create, so that slot must stay valid until
// startAudioTestCase has returned as well. Returning false lets a failed step report and leave in
// one statement.
bool DAPlayAndRecord::fail(int64_t code) {
    DAAudioQualitySetCode(code, error_);
    return false;
}

std::shared_ptr<DAPlayAndRecord> DAPlayAndRecord::create(const std::filesystem::path& fileURL, int64_t numberOfInputs,
                                                         int32_t inputID, int32_t outputID, double volume,
                                                         bool sendRawData,
                                                         std::weak_ptr<DAAudioPlayAndRecordDelegate> delegate,
                                                         bool sequentialAudioInput, std::optional<DAError>* error) {
    std::shared_ptr<DAPlayAndRecord> r(new DAPlayAndRecord);
    r->self_ = r;
    // Set before the first step that can fail, because fail writes through it.
    r->error_ = error;
    r->fileName_ = fileURL.filename().string();
    r->fileURL_ = fileURL;
    r->delegate_ = std::move(delegate);
    // One buffer per input; bounded, since the count comes from the session's route.
    r->numInputs_ = std::clamp<int64_t>(numberOfInputs, 1, 16);
    r->inputID_ = inputID;
    r->outputID_ = outputID;
    r->sendRawData_ = sendRawData;
    r->sequentialAudioInput_ = sequentialAudioInput;
    r->volume_ = volume;
    if (audio::AudioFileOpenWAVE(fileURL, &r->file_) != audio::noErr) {
        r->fail(-9);
        return nullptr;
    }
    // On failure r is the last owner: dropping it runs the destructor, which disposes of a partly
    // built graph.
    if (!r->calculateFileDurationForFile(error)) return nullptr;
    if (!r->createAUGraphWithError(error)) return nullptr;
    return r;
}

DAPlayAndRecord::~DAPlayAndRecord() {
    // The graph's callbacks hold a raw pointer to this object, so the graph goes first, while the
    // members they use still exist. It is null when the file could not be opened.
    if (graph_) audio::DisposeAUGraph(graph_);
}

bool DAPlayAndRecord::calculateFileDurationForFile(std::optional<DAError>*) {
    uint64_t packets = 0;
    if (audio::AudioFileGetAudioDataPacketCount(file_, &packets) != audio::noErr) return fail(-10);
    // With one frame to a packet the packet count is the frame count: 44100 packets are one
    // second. A float holds whole numbers exactly up to 16777216, about 380 s at this rate.
    fileTimeInFrames_ = float(packets * DAAudioUnitHelper::getBasicStreamDescription().mFramesPerPacket);
    return true;
}

bool DAPlayAndRecord::createAUGraphWithError(std::optional<DAError>*) {
    using namespace audio;
    const AudioStreamBasicDescription format = DAAudioUnitHelper::getBasicStreamDescription();
    // The graph must be open before AUGraphNodeInfo can hand out units. Each later step has its
    // own code, so the error tells which one failed.
    if (NewAUGraph(&graph_) != noErr || AUGraphOpen(graph_) != noErr) return fail(-11);

    AUNode ioNode, playerNode, bandPass1Node, bandPass2Node, mixerNode;
    const AudioComponentDescription io = DAAudioUnitHelper::getRemoteIODescription();
    const AudioComponentDescription player = DAAudioUnitHelper::getGeneratorDescription();
    const AudioComponentDescription bandPass = DAAudioUnitHelper::getBandPassDescription();
    const AudioComponentDescription mixer = DAAudioUnitHelper::getMixerDescription();
    if (AUGraphAddNode(graph_, &io, &ioNode) != noErr) return fail(-13);
    if (AUGraphAddNode(graph_, &player, &playerNode) != noErr) return fail(-14);
    if (AUGraphAddNode(graph_, &bandPass, &bandPass1Node) != noErr) return fail(-15);
    if (AUGraphAddNode(graph_, &bandPass, &bandPass2Node) != noErr) return fail(-16);
    if (AUGraphAddNode(graph_, &mixer, &mixerNode) != noErr) return fail(-17);
    AudioUnit bandPass1Unit, bandPass2Unit, mixerUnit;
    if (AUGraphNodeInfo(graph_, ioNode, nullptr, &remoteIOUnit_) != noErr) return fail(-18);
    if (AUGraphNodeInfo(graph_, playerNode, nullptr, &filePlayerUnit_) != noErr) return fail(-19);
    if (AUGraphNodeInfo(graph_, bandPass1Node, nullptr, &bandPass1Unit) != noErr) return fail(-20);
    if (AUGraphNodeInfo(graph_, bandPass2Node, nullptr, &bandPass2Unit) != noErr) return fail(-21);
    if (AUGraphNodeInfo(graph_, mixerNode, nullptr, &mixerUnit) != noErr) return fail(-22);

    // On a remote I/O unit, element 1 is the microphone side and element 0 the output side.
    // Capture has to be enabled explicitly.
    if (AudioUnitEnableInput(remoteIOUnit_, 1, true) != noErr) return fail(-23);
    // The input scope of element 0 is what the graph feeds to the output, and the output scope of
    // element 1 is what the microphone delivers. Both get the one mono float format, so the sample
    // buffers can be copied as plain floats.
    if (AudioUnitSetStreamFormat(remoteIOUnit_, kAudioUnitScope_Input, 0, format) != noErr) return fail(-24);
    if (AudioUnitSetStreamFormat(remoteIOUnit_, kAudioUnitScope_Output, 1, format) != noErr) return fail(-25);
    if (AudioFilePlayerSetFiles(filePlayerUnit_, {file_}) != noErr) return fail(-26);

    if (AudioUnitSetParameter(bandPass1Unit, kBandpassParam_CenterFrequency, kAudioUnitScope_Global, 0, 2000) != noErr)
        return fail(-27);
    if (AudioUnitSetParameter(bandPass1Unit, kBandpassParam_Bandwidth, kAudioUnitScope_Global, 0, 4800) != noErr)
        return fail(-28);
    // The bandwidth is in cents: 4800 / 1200 = 4 octaves around 2000 Hz, so roughly 500 to 8000 Hz
    // passes. channelFilters_ below is designed with the same two numbers, and they must change
    // together or the channels no longer compare.
    if (AudioUnitSetParameter(bandPass2Unit, kBandpassParam_CenterFrequency, kAudioUnitScope_Global, 0, 2000) != noErr)
        return fail(-29);
    if (AudioUnitSetParameter(bandPass2Unit, kBandpassParam_Bandwidth, kAudioUnitScope_Global, 0, 4800) != noErr)
        return fail(-30);
    if (AudioUnitSetStreamFormat(bandPass2Unit, kAudioUnitScope_Input, 0, format) != noErr) return fail(-31);
    if (AudioUnitSetStreamFormat(bandPass2Unit, kAudioUnitScope_Output, 0, format) != noErr) return fail(-32);
    // Mixer input 2 is the microphone branch connected below. Disabling it keeps the recorded
    // sound out of what is played, which would otherwise feed back.
    if (AudioUnitSetParameter(mixerUnit, kMultiChannelMixerParam_Enable, kAudioUnitScope_Input, 2, 0.0f) != noErr)
        return fail(-33);

    // The player reaches the output through mixer input 1; the microphone passes band-pass 2 on
    // its way to mixer input 2; the mixer's output closes the chain at the output side of the I/O
    // unit.
    if (AUGraphConnectNodeInput(graph_, playerNode, 0, mixerNode, 1) != noErr) return fail(-34);
    if (AUGraphConnectNodeInput(graph_, ioNode, 1, bandPass2Node, 0) != noErr) return fail(-35);
    if (AUGraphConnectNodeInput(graph_, bandPass2Node, 0, mixerNode, 2) != noErr) return fail(-36);
    if (AUGraphConnectNodeInput(graph_, mixerNode, 0, ioNode, 0) != noErr) return fail(-37);

    // The capture target of the input callback: one buffer per input, each big enough for the
    // largest slice a render cycle can ask for.
    recordBuffers_.assign(size_t(numInputs_), std::vector<float>(kAudioUnitMaximumFramesPerSlice, 0.0f));
    // Channels band-pass 2 does not render go through a filter of its parameters.
    channelFilters_.assign(size_t(numInputs_), BandPass{});
    for (auto& f : channelFilters_) f.design(format.mSampleRate, 2000, 4800);
    recordBufferList_.mNumberBuffers = uint32_t(numInputs_);
    recordBufferList_.mBuffers.clear();
    // The list keeps raw pointers into recordBuffers_, so those vectors must not be resized or
    // reassigned while the graph can render.
    for (auto& b : recordBuffers_)
        recordBufferList_.mBuffers.push_back({1, uint32_t(b.size() * sizeof(float)), b.data()});

    inputCallback_ = {inputCallback, this};
    bandPassNotify_ = {bandPassNotify, this};
    playerNotify_ = {playerNotify, this};
    // The input callback fetches the microphone samples; the two notifies copy the rendered output
    // of band-pass 2 and of the file player. All get this object as a raw pointer.
    if (AudioUnitSetInputCallback(remoteIOUnit_, inputCallback_) != noErr) return fail(-38);
    if (AudioUnitAddRenderNotify(bandPass2Unit, bandPassNotify_.inputProc, this) != noErr) return fail(-39);
    if (AudioUnitAddRenderNotify(filePlayerUnit_, playerNotify_.inputProc, this) != noErr) return fail(-40);
    // Comes last, once formats, connections and callbacks are in place.
    if (AUGraphInitialize(graph_) != noErr) return fail(-41);
    return true;
}

namespace {

audio::OSStatus inputCallback(void* refCon, audio::AudioUnitRenderActionFlags* flags, const audio::AudioTimeStamp* timeStamp,
                       uint32_t bus, uint32_t frames, audio::AudioBufferListN*) {
    auto* self = static_cast<DAPlayAndRecord*>(refCon);
    return self->renderMicrophone(flags, timeStamp, bus, frames);
}

}  // namespace

// Must follow a successful create. The buffers are allocated and zeroed here, before the graph
// runs, so the render thread only copies into them and whatever is not captured stays silent.
// Failures up to the volume step return before the graph has started.
int32_t DAPlayAndRecord::startAudioTestCase() {
    using namespace audio;
    const size_t frames = size_t(std::max(0.0f, fileTimeInFrames_));
    sourceSignal_ = std::make_shared<std::vector<float>>(frames, 0.0f);
    receiveSignals_.clear();
    for (int64_t i = 0; i < numInputs_; ++i) receiveSignals_.push_back(std::make_shared<std::vector<float>>(frames, 0.0f));

    uint64_t packets = 0;
    // Clears what an earlier schedule left in the player, before the new region is queued.
    OSStatus status = AudioUnitReset(filePlayerUnit_, kAudioUnitScope_Global, 0);
    if (status == noErr) status = AudioFileGetAudioDataPacketCount(file_, &packets);
    if (status != noErr) {
        fail(-43);
        return status;
    }
    ScheduledAudioFileRegion region;
    region.mTimeStamp.mFlags = kAudioTimeStampSampleTimeValid;
    // Region times count from the player's start time, so 0 plays the file as soon as the player
    // starts, and a loop count of 0 plays it once.
    region.mTimeStamp.mSampleTime = 0;
    region.mAudioFile = file_;
    region.mStartFrame = 0;
    // The field has 32 bits; a longer file is cut at the largest value instead of wrapping to a
    // short one.
    region.mFramesToPlay = uint32_t(std::min<uint64_t>(
        packets * DAAudioUnitHelper::getBasicStreamDescription().mFramesPerPacket, UINT32_MAX));
    region.mLoopCount = 0;
    if ((status = AudioFilePlayerScheduleRegion(filePlayerUnit_, region)) != noErr) {
        fail(-44);
        return status;
    }
    // Priming reads the start of the file ahead, so that the first slice does not have to wait for
    // it; 0 asks for the default amount.
    if ((status = AudioFilePlayerPrime(filePlayerUnit_, 0)) != noErr) {
        fail(-45);
        return status;
    }
    AudioTimeStamp start;
    start.mFlags = kAudioTimeStampSampleTimeValid;
    // A sample time of -1 means the next render cycle, so playback begins with the graph.
    start.mSampleTime = -1.0;
    if ((status = AudioFilePlayerSetStartTime(filePlayerUnit_, start)) != noErr) {
        fail(-46);
        return status;
    }
    playFrameCount_ = 0;
    recordFrameCount_ = 0;

    auto& routing = AudioSessionRouting::sharedInstance();
    // Output 0 clears the override and 1 forces the speaker; any other ID leaves the route as it
    // is.
    if (outputID_ == 0 && !routing.overrideOutputAudioPort(AVAudioSessionPortOverride::None)) {
        fail(-47);
        return kAudio_ParamError;
    }
    if (outputID_ == 1 && !routing.overrideOutputAudioPort(AVAudioSessionPortOverride::Speaker)) {
        fail(-48);
        return kAudio_ParamError;
    }
    float previous = 0;
    // The old volume must be read before the new one is set, since it is what gets restored at the
    // end.
    if ((status = getSystemCategoryVolume(&previous)) != noErr ||
        (status = setSystemCategoryVolume(float(volume_))) != noErr) {
        fail(-51);
        return status != noErr ? status : kAudio_ParamError;
    }
    previousDeviceVolume_ = previous;
    // Held until the graph has started. A cancel that came earlier saw volumeChanged_ false and
    // left the volume alone, so the branch below restores it; a cancel that comes later waits
    // here, then finds a running graph to stop and a volume to put back.
    std::lock_guard l(mutex_);
    volumeChanged_ = true;
    if (isCancelled_) {
        // Cancelled before the graph ran: nothing starts, and the volume goes back at once.
        resetToPreviousVolume();
        return 0;
    }
    if ((status = AUGraphStart(graph_)) != noErr) {
        resetToPreviousVolume();
        fail(-49);
        return status;
    }
    return 0;
}

// Pulls this cycle's samples from the microphone element into recordBufferList_. After a failed
// fetch capturedFrames_ is 0, so grabRecordedFrameData does not take old buffer contents for new
// ones.
kestros::audio::OSStatus DAPlayAndRecord::renderMicrophone(audio::AudioUnitRenderActionFlags* flags, const audio::AudioTimeStamp* timeStamp,
                                           uint32_t, uint32_t frames) {
    // The buffers hold the largest slice; the unit refuses a larger one rather than overrun them.
    const audio::OSStatus status = audio::AudioUnitRender(remoteIOUnit_, flags, timeStamp, 1, frames, &recordBufferList_);
    capturedFrames_ = status == audio::noErr ? frames : 0;
    return status;
}

void DAPlayAndRecord::grabPlayBackFrameData(const audio::AudioBufferListN* list, uint32_t frames) {
    if (!list || list->mNumberBuffers == 0 || list->mBuffers.empty() || !sourceSignal_) return;
    // Only whole slices that fit are copied, so the copy cannot overrun sourceSignal_. With 10000
    // frames and slices of 512, 19 slices fill 9728 frames; the next would reach 10240, so the
    // last 272 frames stay zero. The sum is taken in 64 bits so that it cannot wrap.
    if (uint64_t(playFrameCount_) + frames <= uint64_t(fileTimeInFrames_)) {
        const audio::AudioBuffer& b = list->mBuffers[0];
        if (b.mData && b.mDataByteSize >= frames * sizeof(float)) {
            std::memcpy(sourceSignal_->data() + playFrameCount_, b.mData, frames * sizeof(float));
            playFrameCount_ += frames;
        }
    }
}

// Goes through three phases by frame count: store slices while they fit the file, then only count,
// then end. With 10000 frames and slices of 512 the limit is 10000 + 16384 = 26384; the count
// first passes it at 26624, after 52 slices, and the 53rd call ends the recording.
void DAPlayAndRecord::grabRecordedFrameData(const audio::AudioBufferListN* list, uint32_t frames) {
    if (uint64_t(recordFrameCount_) + frames <= uint64_t(fileTimeInFrames_)) {
        const uint32_t buffers =
            list ? std::min<uint32_t>(list->mNumberBuffers, uint32_t(list->mBuffers.size())) : 0;
        for (uint32_t i = 0; i < uint32_t(numInputs_) && i < receiveSignals_.size(); ++i) {
            // Band-pass 2 renders one mono channel: an input it has no buffer for is taken from
            // what the input callback captured for it in this same cycle, so that every channel
            // is measured on its own data rather than left silent.
            const audio::AudioBuffer* b = nullptr;
            bool raw = false;
            if (i < buffers)
                b = &list->mBuffers[i];
            else if (capturedFrames_ == frames && i < recordBufferList_.mBuffers.size())
                b = &recordBufferList_.mBuffers[i], raw = true;
            // A skipped channel keeps zeros for this slice. The count still advances below, so its
            // later slices land at the right position.
            if (!b || !b->mData || b->mDataByteSize < frames * sizeof(float)) continue;
            float* dest = receiveSignals_[i]->data() + recordFrameCount_;
            if (raw && i < channelFilters_.size()) {
                // The raw capture gets band-pass 2's filtering, so that channels compare.
                const float* in = static_cast<const float*>(b->mData);
                // The filter carries its state from slice to slice, so samples must pass through
                // it once each and in order.
                for (uint32_t k = 0; k < frames; ++k) dest[k] = channelFilters_[i].step(in[k]);
            } else {
                // This buffer comes out of band-pass 2 and is already filtered.
                std::memcpy(dest, b->mData, frames * sizeof(float));
            }
        }
    } else if (double(recordFrameCount_) >= double(fileTimeInFrames_) + kFramesPastEnd) {
        // The delegate may drop the last hold on this recording: keep it until this call is over.
        auto keep = self_.lock();
        recordFrameCount_ += frames;
        endAudioTestCase();
        return;
    }
    recordFrameCount_ += frames;
    capturedFrames_ = 0;  // the capture belongs to this cycle only
}

void DAPlayAndRecord::endAudioTestCase() {
    // Whichever of end and cancel sets over_ first does the work. If a cancel was first, no
    // results are made and the delegate is not called.
    if (over_.exchange(true)) return;
    audio::AUGraphStop(graph_);
    if (beforeEndRestore_) beforeEndRestore_();
    resetToPreviousVolume();
    // Marked before the delegate runs, so a cancel made from the delegate finds the volume
    // restored and returns instead of waiting for itself.
    markRestored();
    {
        // Built outside the lock, so a reader of results waits only for the move. The results are
        // in place before the delegate is told, so it can read them at once.
        auto made = makeSignalsDataObjects();
        std::lock_guard l(resultsMutex_);
        results_ = std::move(made);
    }
    if (auto delegate = delegate_.lock()) delegate->playAndRecordFinished(*this);
}

// Returns only when the volume is back, whether this call or an earlier end or cancel restores it.
// isCancelled_ is set even if the recording had already ended. mutex_ is held throughout, so
// startAudioTestCase cannot start the graph in between.
void DAPlayAndRecord::cancel() {
    std::lock_guard l(mutex_);
    isCancelled_ = true;
    if (over_.exchange(true)) {
        // An end (or an earlier cancel) counted: wait until it has put the volume back. The
        // render thread takes only restoreMutex_, and marks it before it calls the delegate.
        std::unique_lock r(restoreMutex_);
        // The predicate covers a restore that was marked before the wait began, as well as
        // spurious wake-ups.
        restoreDone_.wait(r, [&] { return restored_; });
        return;
    }
    audio::AUGraphStop(graph_);
    // If startAudioTestCase has not yet reached its locked part, there is nothing to restore here;
    // it will see isCancelled_ and put the volume back itself.
    if (volumeChanged_) resetToPreviousVolume();
    markRestored();
}

void DAPlayAndRecord::markRestored() {
    {
        // Setting the flag under the mutex keeps a waiter from missing the notification between
        // testing the flag and going to sleep.
        std::lock_guard l(restoreMutex_);
        restored_ = true;
    }
    restoreDone_.notify_all();
}

void DAPlayAndRecord::BandPass::design(double sampleRate, double centre, double bandwidthCents) {
    // The same band-pass as the processing graph's: 0 dB at the centre, the bandwidth in octaves
    // between the -3 dB points.
    if (!(sampleRate > 0)) sampleRate = 44100;
    // Keeps w0 strictly between 0 and pi, where sin(w0) is not zero; the division by it below
    // depends on that. At 44100 Hz the upper limit is 20947.5 Hz.
    centre = std::clamp(centre, 10.0, sampleRate / 2 * 0.95);
    const double octaves = std::clamp(bandwidthCents / 1200.0, 0.01, 10.0);
    const double w0 = 2 * M_PI * centre / sampleRate;
    // For 2000 Hz and 4 octaves at 44100 Hz, w0 is about 0.285 and alpha about 0.539. Dividing by
    // a0 = 1.539 gives b0 = 0.350, b2 = -0.350, a1 = -1.248 and a2 = 0.300, so step needs no
    // division.
    const double alpha = std::sin(w0) * std::sinh(std::log(2.0) / 2 * octaves * w0 / std::sin(w0));
    const double a0 = 1 + alpha;
    b0 = alpha / a0;
    b2 = -alpha / a0;
    a1 = -2 * std::cos(w0) / a0;
    a2 = (1 - alpha) / a0;
}

// One sample of the recursive filter. This band-pass has no b1 term, so x1 is kept only to become
// x2. From a zero state, the inputs 1 and 0 give about 0.350 and then 1.248 * 0.350 = 0.437.
float DAPlayAndRecord::BandPass::step(float x) {
    const double y = b0 * x + b2 * x2 - a1 * y1 - a2 * y2;
    // The older value moves first; in the other order both would hold the newest sample.
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return float(y);
}

// A failure is only logged: callers carry on, so ending and cancelling still complete and waiters
// are released.
void DAPlayAndRecord::resetToPreviousVolume() {
    if (audio::setSystemCategoryVolume(previousDeviceVolume_) != audio::noErr)
        DALog(kDALogWarning, "[AUDIO] Could not restore the category volume {}", previousDeviceVolume_);
}

// Pairs the played signal with each received one; all pairs share the one source buffer. A
// sequential recording yields a single entry from the first buffer, labelled with inputID_.
// Otherwise there is one entry per input, labelled by its index: three inputs give 0, 1 and 2. The
// received buffers are given up here, so a second call returns an empty array.
DASignalDataArray DAPlayAndRecord::makeSignalsDataObjects() {
    DASignalDataArray made;
    if (sequentialAudioInput_) {
        if (!receiveSignals_.empty())
            made.push_back(std::make_shared<DASignalData>(sourceSignal_, receiveSignals_.front(), kMinimumDelay,
                                                          kMaximumDelay, fileTimeInFrames_, uint32_t(outputID_),
                                                          uint32_t(inputID_), fileName_));
    } else {
        for (size_t i = 0; i < receiveSignals_.size(); ++i)
            made.push_back(std::make_shared<DASignalData>(sourceSignal_, receiveSignals_[i], kMinimumDelay,
                                                          kMaximumDelay, fileTimeInFrames_, uint32_t(outputID_),
                                                          uint32_t(i), fileName_));
    }
    // The buffers now belong to the signal data.
    receiveSignals_.clear();
    return made;
}

// Returns a copy, empty until the recording has ended and still empty after a cancel that came
// first.
DASignalDataArray DAPlayAndRecord::results() const {
    std::lock_guard l(resultsMutex_);
    return results_;
}

bool DAPlayAndRecord::isCancelled() const {
    // Can block while a cancel is stopping the graph or waiting for the restore, since that holds
    // the same lock.
    std::lock_guard l(mutex_);
    return isCancelled_;
}

// The buffers are created with equal sizes, so the first stands for all; 0 means that the list has
// not been set up.
uint32_t DAPlayAndRecord::recordBufferBytes() const {
    return recordBufferList_.mBuffers.empty() ? 0 : recordBufferList_.mBuffers.front().mDataByteSize;
}

}  // namespace diagnostics
