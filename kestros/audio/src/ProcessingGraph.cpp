/*
 * Simulates an audio unit graph in software. Callers create a graph, open it, add and connect
 * nodes, initialize and start it; a render thread then pulls samples backwards from the remote I/O
 * unit's speaker input, cycle after cycle. SimulatedAcousticPath is the shared room around all
 * graphs: it feeds delayed speaker output back into the microphone, sets the slice size, can hold
 * rendering and can make named calls fail. The graph's lock is taken before the path's lock, never
 * the other way round.
 */
#include "kestros/audio/ProcessingGraph.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>

#include "kestros/audio/AudioSessionRouting.h"
#include "kestros/base/Singleton.h"

namespace kestros::audio {

// One mutex guards all the fields, and it is not recursive: code that holds it must not call the
// public accessors, which lock it again.
struct SimulatedAcousticPath::Impl {
    mutable std::mutex m;
    std::condition_variable heldChanged;
    AcousticLoopback loopback;
    uint32_t slice = 512;
    bool held = false;
    std::set<std::string> failing;
    uint64_t played = 0;
    uint64_t cycles = 0;

    void reset() {
        std::lock_guard l(m);
        loopback = {};
        slice = 512;
        held = false;
        failing.clear();
        played = 0;
        cycles = 0;
        // Clearing the hold alone would leave a waiting render thread asleep.
        heldChanged.notify_all();
    }
};

SimulatedAcousticPath::SimulatedAcousticPath() : impl_(new Impl) {}

SimulatedAcousticPath& SimulatedAcousticPath::shared() {
    // Never destroyed: a render thread may still read it while the process ends.
    static SimulatedAcousticPath* shared = [] {
        auto* p = new SimulatedAcousticPath;
        // Restores the defaults in place rather than replacing the object, so references already
        // taken by render threads stay valid.
        registerSingletonReset([p] { p->impl_->reset(); });
        return p;
    }();
    return *shared;
}

void SimulatedAcousticPath::setLoopback(const AcousticLoopback& loopback) {
    std::lock_guard l(impl_->m);
    impl_->loopback = loopback;
}
AcousticLoopback SimulatedAcousticPath::loopback() const {
    std::lock_guard l(impl_->m);
    return impl_->loopback;
}
void SimulatedAcousticPath::setSliceFrames(uint32_t frames) {
    std::lock_guard l(impl_->m);
    // A slice of 0 would let the render loop spin without time advancing, so 0 becomes 1. The
    // upper bound matches the most that AudioUnitRender hands out at once.
    impl_->slice = std::clamp<uint32_t>(frames, 1, kAudioUnitMaximumFramesPerSlice);
}
uint32_t SimulatedAcousticPath::sliceFrames() const {
    std::lock_guard l(impl_->m);
    return impl_->slice;
}
// Takes effect between cycles: one already under way runs to its end before the render thread
// waits.
void SimulatedAcousticPath::setRenderingHeld(bool held) {
    std::lock_guard l(impl_->m);
    impl_->held = held;
    impl_->heldChanged.notify_all();
}
bool SimulatedAcousticPath::isRenderingHeld() const {
    std::lock_guard l(impl_->m);
    return impl_->held;
}
// A name stays on the list until it is cleared or the path is reset. Several calls also look up a
// narrower name, such as the call followed by ":" and the unit's subtype, so one kind of unit can
// fail alone.
void SimulatedAcousticPath::failOperation(const std::string& operation, bool fails) {
    std::lock_guard l(impl_->m);
    if (fails)
        impl_->failing.insert(operation);
    else
        impl_->failing.erase(operation);
}
bool SimulatedAcousticPath::operationFails(const std::string& operation) const {
    std::lock_guard l(impl_->m);
    return impl_->failing.count(operation) != 0;
}
uint64_t SimulatedAcousticPath::playedFrames() const {
    std::lock_guard l(impl_->m);
    return impl_->played;
}
uint64_t SimulatedAcousticPath::renderCycles() const {
    std::lock_guard l(impl_->m);
    return impl_->cycles;
}

namespace {

bool fails(const std::string& operation) { return SimulatedAcousticPath::shared().operationFails(operation); }
constexpr OSStatus kSimulatedFailure = kAudioUnitErr_CannotDoInCurrentContext;

// A second-order filter with its coefficients and its last two inputs and outputs. With the
// default coefficients it passes samples through unchanged.
struct Biquad {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;

    // A band-pass of 0 dB peak gain at the centre, the bandwidth in octaves between the -3 dB points.
    void design(double sampleRate, double centre, double bandwidthCents) {
        const double nyquist = sampleRate / 2;
        // Keeps the centre below half the sample rate, where sin(w0) stays above zero and can be
        // divided by. At 44100 Hz the limit is 20947.5 Hz.
        centre = std::clamp(centre, 10.0, nyquist * 0.95);
        // 1200 cents make an octave, so 600 cents become 0.5.
        const double octaves = std::clamp(bandwidthCents / 1200.0, 0.01, 10.0);
        const double w0 = 2 * M_PI * centre / sampleRate;
        const double alpha = std::sin(w0) * std::sinh(std::log(2.0) / 2 * octaves * w0 / std::sin(w0));
        // All coefficients are divided by a0, which lets step leave it out. The history is
        // untouched, so a redesign during playback carries on from the current signal.
        const double a0 = 1 + alpha;
        b0 = alpha / a0;
        b1 = 0;
        b2 = -alpha / a0;
        a1 = -2 * std::cos(w0) / a0;
        a2 = (1 - alpha) / a0;
    }
    float step(float x) {
        // The history is kept in double because rounding errors feed back through y1 and y2.
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return float(y);
    }
    void clear() { x1 = x2 = y1 = y2 = 0; }
};

}  // namespace

// One structure serves every kind of unit; the fields for a kind are used only when the
// description matches it. The graph owns the unit, and the AudioUnit handle given to callers is a
// plain pointer to it.
struct OpaqueAudioUnit {
    OpaqueAUGraph* graph = nullptr;
    AUNode node = 0;
    AudioComponentDescription description;
    // Keyed by parameter, scope and element. Only values that were set are present; rendering
    // supplies its own fallback for the rest.
    std::map<std::tuple<uint32_t, uint32_t, uint32_t>, float> parameters;
    std::map<std::pair<uint32_t, uint32_t>, AudioStreamBasicDescription> formats;
    std::vector<std::pair<AURenderCallback, void*>> notifies;
    // Remote I/O.
    bool inputEnabled = false;
    AURenderCallbackStruct inputCallback;
    // File player.
    std::vector<AudioFileID> files;
    std::optional<ScheduledAudioFileRegion> region;
    bool primed = false;
    bool startTimeSet = false;
    uint64_t playPosition = 0;
    // Band-pass.
    Biquad filter;
    // Start at a value that differs from the rendering defaults, so that the first cycle designs
    // the filter.
    double designedCentre = -1, designedBandwidth = -1;

    // This cycle's output (mono) and whether it was rendered.
    std::vector<float> out;
    // Cleared at the start of each cycle. It lets a unit that feeds several inputs render once and
    // give all of them the same samples.
    bool rendered = false;

    bool is(uint32_t type, uint32_t subType) const {
        return description.componentType == type && description.componentSubType == subType;
    }
    float parameter(uint32_t id, uint32_t scope, uint32_t element, float fallback) const {
        auto it = parameters.find({id, scope, element});
        return it == parameters.end() ? fallback : it->second;
    }
};

struct Connection {
    AUNode source;
    uint32_t sourceBus;
    AUNode dest;
    uint32_t destBus;
};

// Holds the units, their connections and the render thread with its state. The lock is held for a
// whole cycle, so changes from other threads fall between cycles.
struct OpaqueAUGraph {
    // Recursive because callbacks run on the render thread while it holds the lock, and they may
    // call functions such as AudioUnitSetParameter that take it again.
    std::recursive_mutex m;
    bool open = false;
    bool initialized = false;
    // Held by pointer so that unit handles stay valid when the vector grows.
    std::vector<std::unique_ptr<OpaqueAudioUnit>> units;
    std::vector<Connection> connections;

    std::thread renderThread;
    std::atomic<bool> running{false};
    std::atomic<bool> stopRequested{false};
    // Disposed of from its own render thread: the thread frees the graph once its cycle is over.
    std::atomic<bool> disposeRequested{false};
    // Lets stop, dispose and render calls tell whether they come from a callback. It is a default
    // id while no render thread is in its loop.
    std::atomic<std::thread::id> renderThreadID{};

    // The render thread's own state.
    double sampleTime = 0;
    std::vector<float> speakerHistory;  // frames [historyStart, sampleTime)
    uint64_t historyStart = 0;
    std::vector<float> pendingSpeaker;  // this cycle's speaker samples, once known
    bool pendingSpeakerKnown = false;
    std::vector<std::vector<float>> mic;  // this cycle's microphone samples, per channel
    bool micReady = false;

    OpaqueAudioUnit* unit(AUNode node) {
        for (auto& u : units)
            if (u->node == node) return u.get();
        return nullptr;
    }
    OpaqueAudioUnit* remoteIO() {
        for (auto& u : units)
            if (u->is(kAudioUnitType_Output, kAudioUnitSubType_RemoteIO)) return u.get();
        return nullptr;
    }
    // The result points into the connection vector, so it must not be kept across a later connect
    // call.
    const Connection* connectionInto(AUNode dest, uint32_t bus) const {
        for (const auto& c : connections)
            if (c.dest == dest && c.destBus == bus) return &c;
        return nullptr;
    }

    void renderLoop();
    void renderCycle(uint32_t frames);
    const std::vector<float>& pull(const Connection& c, uint32_t frames);
    const std::vector<float>& renderUnit(OpaqueAudioUnit& u, uint32_t frames);
    void makeMicrophone(uint32_t frames);
    void notify(OpaqueAudioUnit& u, AudioUnitRenderActionFlags phase, uint32_t frames);
};

namespace {

std::string fourCC(uint32_t code) { return fourCharString(code); }

}  // namespace

OSStatus NewAUGraph(AUGraph* outGraph) {
    if (!outGraph) return kAudio_ParamError;
    *outGraph = nullptr;
    if (fails("NewAUGraph")) return kSimulatedFailure;
    *outGraph = new OpaqueAUGraph;
    return noErr;
}

OSStatus AUGraphOpen(AUGraph graph) {
    if (!graph) return kAudio_ParamError;
    if (fails("AUGraphOpen")) return kSimulatedFailure;
    std::lock_guard l(graph->m);
    graph->open = true;
    return noErr;
}

OSStatus AUGraphAddNode(AUGraph graph, const AudioComponentDescription* description, AUNode* outNode) {
    if (!graph || !description || !outNode) return kAudio_ParamError;
    if (fails("AUGraphAddNode") || fails("AUGraphAddNode:" + fourCC(description->componentSubType)))
        return kSimulatedFailure;
    const bool known = (description->componentType == kAudioUnitType_Output &&
                        description->componentSubType == kAudioUnitSubType_RemoteIO) ||
                       (description->componentType == kAudioUnitType_Generator &&
                        description->componentSubType == kAudioUnitSubType_AudioFilePlayer) ||
                       (description->componentType == kAudioUnitType_Effect &&
                        description->componentSubType == kAudioUnitSubType_BandPassFilter) ||
                       (description->componentType == kAudioUnitType_Mixer &&
                        description->componentSubType == kAudioUnitSubType_MultiChannelMixer);
    if (!known || description->componentManufacturer != kAudioUnitManufacturer_Kestros) return kAudioUnitErr_InvalidProperty;
    std::lock_guard l(graph->m);
    auto u = std::make_unique<OpaqueAudioUnit>();
    u->graph = graph;
    // Numbers start at 1, so a zero node is never found.
    u->node = AUNode(graph->units.size() + 1);
    u->description = *description;
    *outNode = u->node;
    graph->units.push_back(std::move(u));
    return noErr;
}

OSStatus AUGraphNodeInfo(AUGraph graph, AUNode node, AudioComponentDescription* outDescription, AudioUnit* outUnit) {
    if (!graph) return kAudio_ParamError;
    std::lock_guard l(graph->m);
    OpaqueAudioUnit* u = graph->unit(node);
    if (!u) return kAUGraphErr_NodeNotFound;
    if (fails("AUGraphNodeInfo") || fails("AUGraphNodeInfo:" + fourCC(u->description.componentSubType)))
        return kSimulatedFailure;
    // Both outputs are optional. The unit remains the property of the graph and dies with it.
    if (outDescription) *outDescription = u->description;
    if (outUnit) *outUnit = u;
    return noErr;
}

OSStatus AUGraphConnectNodeInput(AUGraph graph, AUNode sourceNode, uint32_t sourceOutputNumber, AUNode destNode,
                                 uint32_t destInputNumber) {
    if (!graph) return kAudio_ParamError;
    if (fails("AUGraphConnectNodeInput")) return kSimulatedFailure;
    std::lock_guard l(graph->m);
    if (!graph->unit(sourceNode) || !graph->unit(destNode)) return kAUGraphErr_NodeNotFound;
    // An input takes one source, though a source may feed many inputs. Only a direct
    // self-connection is refused here; a longer loop is broken by renderUnit.
    if (graph->connectionInto(destNode, destInputNumber) || sourceNode == destNode) return kAUGraphErr_InvalidConnection;
    graph->connections.push_back({sourceNode, sourceOutputNumber, destNode, destInputNumber});
    return noErr;
}

OSStatus AUGraphInitialize(AUGraph graph) {
    if (!graph) return kAudio_ParamError;
    if (fails("AUGraphInitialize")) return kSimulatedFailure;
    std::lock_guard l(graph->m);
    // Fixes the order of setup: the graph must be open and have a remote I/O unit, the end from
    // which rendering pulls.
    if (!graph->open || !graph->remoteIO()) return kAudioUnitErr_Uninitialized;
    graph->initialized = true;
    return noErr;
}

OSStatus AUGraphStart(AUGraph graph) {
    if (!graph) return kAudio_ParamError;
    if (fails("AUGraphStart")) return kSimulatedFailure;
    std::lock_guard l(graph->m);
    if (!graph->initialized) return kAudioUnitErr_Uninitialized;
    if (graph->running) return noErr;
    // A thread that has finished is still joinable, and assigning over a joinable std::thread ends
    // the process.
    if (graph->renderThread.joinable()) graph->renderThread.join();  // a graph that stopped itself
    graph->stopRequested = false;
    graph->running = true;
    graph->renderThread = std::thread([graph] { graph->renderLoop(); });
    return noErr;
}

OSStatus AUGraphStop(AUGraph graph) {
    if (!graph) return kAudio_ParamError;
    // Set before any wake-up, so that a held render thread finds it when it checks its condition
    // again.
    graph->stopRequested = true;
    SimulatedAcousticPath::shared().impl().heldChanged.notify_all();
    // A callback cannot join its own thread. It returns at once, and the loop ends after the
    // current cycle.
    if (std::this_thread::get_id() == graph->renderThreadID.load()) return noErr;  // the cycle in progress is the last
    // The render thread holds the graph's lock during a cycle; join outside it.
    std::thread t;
    {
        std::lock_guard g(graph->m);
        // Moved out under the lock, so of two concurrent stops only one gets a thread to join.
        t = std::move(graph->renderThread);
    }
    if (t.joinable()) {
        {
            // Notifying under the path's mutex closes a gap: the render thread cannot be between
            // testing its condition and falling asleep, where the earlier notification would be
            // lost.
            std::lock_guard g(SimulatedAcousticPath::shared().impl().m);
            SimulatedAcousticPath::shared().impl().heldChanged.notify_all();
        }
        t.join();
    }
    graph->running = false;
    return noErr;
}

// Turns false as soon as a stop is requested, even while the last cycle is still running.
bool AUGraphIsRunning(AUGraph graph) { return graph && graph->running && !graph->stopRequested; }

OSStatus DisposeAUGraph(AUGraph graph) {
    if (!graph) return kAudio_ParamError;
    if (std::this_thread::get_id() == graph->renderThreadID.load()) {
        // Deleting here would free the graph under the cycle that is calling. The flags pass the
        // job to the end of renderLoop; the caller must treat the graph as gone.
        graph->stopRequested = true;
        graph->disposeRequested = true;
        return noErr;
    }
    AUGraphStop(graph);
    delete graph;
    return noErr;
}

OSStatus AudioUnitEnableInput(AudioUnit unit, uint32_t bus, bool enable) {
    if (!unit) return kAudio_ParamError;
    if (fails("AudioUnitEnableInput")) return kSimulatedFailure;
    // On the remote I/O unit, bus 1 is the microphone and bus 0 the speaker.
    if (!unit->is(kAudioUnitType_Output, kAudioUnitSubType_RemoteIO) || bus != 1) return kAudioUnitErr_InvalidProperty;
    std::lock_guard l(unit->graph->m);
    unit->inputEnabled = enable;
    return noErr;
}

OSStatus AudioUnitSetStreamFormat(AudioUnit unit, AudioUnitScope scope, uint32_t bus, const AudioStreamBasicDescription& format) {
    if (!unit) return kAudio_ParamError;
    if (fails("AudioUnitSetStreamFormat") ||
        fails("AudioUnitSetStreamFormat:" + fourCC(unit->description.componentSubType) + ":" + std::to_string(scope) + ":" +
              std::to_string(bus)))
        return kSimulatedFailure;
    // The simulated units work on mono float at the rate they are given.
    if (format.mFormatID != kAudioFormatLinearPCM || !(format.mFormatFlags & kAudioFormatFlagIsFloat) ||
        format.mBitsPerChannel != 32 || format.mSampleRate <= 0)
        return kAudioUnitErr_InvalidProperty;
    std::lock_guard l(unit->graph->m);
    // Stored per scope and bus. Rendering reads back only the band-pass input format, for its
    // sample rate.
    unit->formats[{uint32_t(scope), bus}] = format;
    return noErr;
}

OSStatus AudioUnitSetParameter(AudioUnit unit, uint32_t parameter, AudioUnitScope scope, uint32_t element, float value) {
    if (!unit) return kAudio_ParamError;
    if (fails("AudioUnitSetParameter") ||
        fails("AudioUnitSetParameter:" + fourCC(unit->description.componentSubType) + ":" + std::to_string(parameter)))
        return kSimulatedFailure;
    // A NaN never equals itself, so the band-pass would redesign every cycle, and its history
    // would be filled with NaN.
    if (std::isnan(value)) return kAudioUnitErr_InvalidParameter;
    std::lock_guard l(unit->graph->m);
    unit->parameters[{parameter, uint32_t(scope), element}] = value;
    return noErr;
}

OSStatus AudioUnitGetParameter(AudioUnit unit, uint32_t parameter, AudioUnitScope scope, uint32_t element, float* value) {
    if (!unit || !value) return kAudio_ParamError;
    std::lock_guard l(unit->graph->m);
    auto it = unit->parameters.find({parameter, uint32_t(scope), element});
    // A parameter that was never set is an error here, even though rendering has a fallback for
    // it.
    if (it == unit->parameters.end()) return kAudioUnitErr_InvalidParameter;
    *value = it->second;
    return noErr;
}

OSStatus AudioUnitSetInputCallback(AudioUnit unit, AURenderCallbackStruct callback) {
    if (!unit) return kAudio_ParamError;
    if (fails("AudioUnitSetInputCallback")) return kSimulatedFailure;
    if (!unit->is(kAudioUnitType_Output, kAudioUnitSubType_RemoteIO)) return kAudioUnitErr_InvalidProperty;
    std::lock_guard l(unit->graph->m);
    // There is one slot, so a second call replaces the first callback. Render notifications, by
    // contrast, add up.
    unit->inputCallback = callback;
    return noErr;
}

OSStatus AudioUnitAddRenderNotify(AudioUnit unit, AURenderCallback proc, void* refCon) {
    if (!unit || !proc) return kAudio_ParamError;
    if (fails("AudioUnitAddRenderNotify") ||
        fails("AudioUnitAddRenderNotify:" + fourCC(unit->description.componentSubType)))
        return kSimulatedFailure;
    std::lock_guard l(unit->graph->m);
    unit->notifies.emplace_back(proc, refCon);
    return noErr;
}

// Hands this cycle's microphone samples to a callback. It takes no lock because it works only on
// the render thread, which already holds the graph's lock.
OSStatus AudioUnitRender(AudioUnit unit, AudioUnitRenderActionFlags*, const AudioTimeStamp*, uint32_t bus, uint32_t frames,
                         AudioBufferListN* ioData) {
    if (!unit || !ioData) return kAudio_ParamError;
    if (!unit->is(kAudioUnitType_Output, kAudioUnitSubType_RemoteIO) || bus != 1) return kAudioUnitErr_InvalidProperty;
    OpaqueAUGraph* g = unit->graph;
    if (std::this_thread::get_id() != g->renderThreadID.load()) return kAudioUnitErr_CannotDoInCurrentContext;
    if (!unit->inputEnabled || !g->micReady) return kAudioUnitErr_Uninitialized;
    if (frames > kAudioUnitMaximumFramesPerSlice || g->mic.empty() || frames > g->mic.front().size())
        return kAudioUnitErr_TooManyFramesToProcess;
    const uint32_t buffers = std::min<uint32_t>(ioData->mNumberBuffers, uint32_t(ioData->mBuffers.size()));
    // All buffers are checked before any is written, so a refused call leaves every one of them
    // unchanged.
    for (uint32_t i = 0; i < buffers; ++i) {
        const AudioBuffer& b = ioData->mBuffers[i];
        if (!b.mData || b.mDataByteSize < frames * sizeof(float)) return kAudio_ParamError;
    }
    for (uint32_t i = 0; i < buffers; ++i) {
        // Surplus buffers repeat the last microphone channel: with two buffers and one channel,
        // both receive channel 0.
        const auto& channel = g->mic[std::min<size_t>(i, g->mic.size() - 1)];
        std::copy_n(channel.data(), frames, static_cast<float*>(ioData->mBuffers[i].mData));
    }
    return noErr;
}

OSStatus AudioUnitReset(AudioUnit unit, AudioUnitScope, uint32_t) {
    if (!unit) return kAudio_ParamError;
    if (fails("AudioUnitReset")) return kSimulatedFailure;
    std::lock_guard l(unit->graph->m);
    // Takes away the schedule and the start, so a player stays silent until both are given again.
    // Files, parameters, formats and callbacks are kept.
    unit->region.reset();
    unit->primed = false;
    unit->startTimeSet = false;
    unit->playPosition = 0;
    unit->filter.clear();
    return noErr;
}

namespace {
bool isPlayer(AudioUnit unit) { return unit && unit->is(kAudioUnitType_Generator, kAudioUnitSubType_AudioFilePlayer); }
}  // namespace

OSStatus AudioFilePlayerSetFiles(AudioUnit unit, const std::vector<AudioFileID>& files) {
    if (!isPlayer(unit)) return kAudio_ParamError;
    if (fails("AudioFilePlayerSetFiles")) return kSimulatedFailure;
    for (const auto& f : files)
        if (!f) return kAudio_ParamError;
    std::lock_guard l(unit->graph->m);
    unit->files = files;
    return noErr;
}

OSStatus AudioFilePlayerScheduleRegion(AudioUnit unit, const ScheduledAudioFileRegion& region) {
    if (!isPlayer(unit)) return kAudio_ParamError;
    if (fails("AudioFilePlayerScheduleRegion")) return kSimulatedFailure;
    std::lock_guard l(unit->graph->m);
    // The file must already be in the list given to AudioFilePlayerSetFiles, so that call comes
    // first.
    if (!region.mAudioFile || std::find(unit->files.begin(), unit->files.end(), region.mAudioFile) == unit->files.end())
        return kAudio_ParamError;
    // Rendering converts the start frame to an unsigned number, where a negative one would become
    // a huge index.
    if (region.mStartFrame < 0) return kAudio_ParamError;
    unit->region = region;
    unit->playPosition = 0;
    return noErr;
}

OSStatus AudioFilePlayerPrime(AudioUnit unit, uint32_t) {
    if (!isPlayer(unit)) return kAudio_ParamError;
    if (fails("AudioFilePlayerPrime")) return kSimulatedFailure;
    std::lock_guard l(unit->graph->m);
    if (!unit->region) return kAudioUnitErr_Uninitialized;
    unit->primed = true;
    return noErr;
}

OSStatus AudioFilePlayerSetStartTime(AudioUnit unit, const AudioTimeStamp& start) {
    if (!isPlayer(unit)) return kAudio_ParamError;
    if (fails("AudioFilePlayerSetStartTime")) return kSimulatedFailure;
    // Only the flag is looked at. A player renders once it has both a region and a start, in
    // whichever order they came.
    if (!(start.mFlags & kAudioTimeStampSampleTimeValid)) return kAudio_ParamError;
    std::lock_guard l(unit->graph->m);
    unit->startTimeSet = true;  // -1 (the next cycle) is the only start the simulation knows
    return noErr;
}

// --- rendering ---

void OpaqueAUGraph::renderLoop() {
    // Published before the first cycle, so that calls made from callbacks are recognised as coming
    // from this thread.
    renderThreadID = std::this_thread::get_id();
    auto& path = SimulatedAcousticPath::shared().impl();
    while (!stopRequested) {
        uint32_t frames;
        {
            std::unique_lock l(path.m);
            // A stop also ends the wait, otherwise a held graph could never be joined. Nothing in
            // the loop paces it to real time: while not held, cycles follow one another directly.
            path.heldChanged.wait(l, [&] { return !path.held || stopRequested; });
            if (stopRequested) break;
            frames = path.slice;
        }
        // Taken only after the path's mutex has been released, because renderCycle locks the path
        // while holding this one, and the opposite order could deadlock.
        std::lock_guard l(m);
        renderCycle(frames);
    }
    running = false;
    renderThreadID = std::thread::id();
    if (disposeRequested) {
        std::thread self;
        {
            std::lock_guard l(m);
            // The handle is moved out and detached because destroying a joinable std::thread ends
            // the process. The lock waits for AUGraphStart to finish storing it and is released
            // before the delete, since the mutex is itself a member.
            self = std::move(renderThread);
        }
        self.detach();
        delete this;
    }
}

void OpaqueAUGraph::notify(OpaqueAudioUnit& u, AudioUnitRenderActionFlags phase, uint32_t frames) {
    // Once stopped from a callback, the rest of the cycle calls nobody (the owner may be gone).
    if (u.notifies.empty() || stopRequested) return;
    AudioBufferListN list;
    list.mNumberBuffers = 1;
    // Points at the unit's own output, so a callback can change samples in place; after a
    // post-render call, the units downstream receive the changed ones.
    list.mBuffers.push_back({1, uint32_t(u.out.size() * sizeof(float)), u.out.data()});
    AudioTimeStamp ts{sampleTime, kAudioTimeStampSampleTimeValid};
    for (auto [proc, refCon] : u.notifies) {
        // Each callback gets a fresh copy, so one that alters the flags does not affect the next.
        AudioUnitRenderActionFlags flags = phase;
        proc(refCon, &flags, &ts, 0, frames, &list);
    }
}

void OpaqueAUGraph::makeMicrophone(uint32_t frames) {
    // Several connections and renderCycle may ask for the microphone; the first request makes it
    // and runs the input callback, later ones reuse it. The flag is set early so that the callback
    // can fetch the samples through AudioUnitRender.
    if (micReady) return;
    micReady = true;
    const AcousticLoopback lb = SimulatedAcousticPath::shared().loopback();
    // At least one channel exists even when the session reports none, which is what lets pull use
    // the front one.
    const size_t channels = size_t(std::clamp<int64_t>(AudioSessionRouting::sharedInstance().inputNumberOfChannels(), 1, 16));
    mic.assign(channels, std::vector<float>(frames, 0.0f));
    const uint64_t start = uint64_t(sampleTime);
    for (size_t c = 0; c < channels; ++c) {
        // The seed depends on the configured seed, the channel and the start frame, so equal runs
        // give equal noise and channels can differ.
        uint32_t noise = lb.noiseSeed * 2654435761u + uint32_t(c) * 40503u + uint32_t(start);
        for (uint32_t k = 0; k < frames; ++k) {
            float v = 0;
            const uint64_t f = start + k;
            if (f >= lb.delayFrames) {
                const uint64_t s = f - lb.delayFrames;
                // With a delay of 100 and a cycle starting at 1024, frame 1074 hears 974 from the
                // history, while frame 1174 hears 1074, sample 50 of this cycle. Anything no
                // longer held or not yet known is silent.
                if (s >= historyStart && s < start)
                    v = speakerHistory[size_t(s - historyStart)];
                else if (s >= start && pendingSpeakerKnown)
                    v = pendingSpeaker[size_t(s - start)];
            }
            v *= lb.gain;
            if (lb.noiseAmplitude > 0) {
                noise = noise * 1664525u + 1013904223u;
                // The top 24 bits are scaled to the range from 0 up to but not including 1, then
                // to -1 up to 1. A noise word of 0x80000000 gives 0.5 and so 0.
                v += lb.noiseAmplitude * (float(noise >> 8) / float(1u << 24) * 2.0f - 1.0f);
            }
            mic[c][k] = v;
        }
    }
    OpaqueAudioUnit* io = remoteIO();
    if (io && io->inputEnabled && io->inputCallback.inputProc && !stopRequested) {
        AudioUnitRenderActionFlags flags = 0;
        AudioTimeStamp ts{sampleTime, kAudioTimeStampSampleTimeValid};
        // Passes no buffers: the callback is only told that input is ready and fetches it with
        // AudioUnitRender.
        io->inputCallback.inputProc(io->inputCallback.inputProcRefCon, &flags, &ts, 1, frames, nullptr);
    }
}

const std::vector<float>& OpaqueAUGraph::pull(const Connection& c, uint32_t frames) {
    // Shared by all silent sources on this thread, so the returned reference is good only until
    // the next silent pull.
    static thread_local std::vector<float> silence;
    OpaqueAudioUnit* src = unit(c.source);
    if (src && src->is(kAudioUnitType_Output, kAudioUnitSubType_RemoteIO)) {
        if (c.sourceBus == 1 && src->inputEnabled) {
            makeMicrophone(frames);
            // Only the first microphone channel enters the graph; the others are reachable through
            // AudioUnitRender.
            return mic.front();
        }
        silence.assign(frames, 0.0f);
        return silence;
    }
    if (!src) {
        silence.assign(frames, 0.0f);
        return silence;
    }
    return renderUnit(*src, frames);
}

const std::vector<float>& OpaqueAUGraph::renderUnit(OpaqueAudioUnit& u, uint32_t frames) {
    if (u.rendered) return u.out;
    u.rendered = true;  // a cycle in the connections renders silence rather than recursing
    u.out.assign(frames, 0.0f);
    notify(u, kAudioUnitRenderAction_PreRender, frames);
    if (u.is(kAudioUnitType_Generator, kAudioUnitSubType_AudioFilePlayer)) {
        if (u.region && u.startTimeSet) {
            const auto& samples = u.region->mAudioFile->signal.samples;
            // Stops at the region's length or the end of the file, whichever comes first, and
            // leaves the rest of the slice at zero. A 700-frame region with 512-frame slices fills
            // 512 samples, then 188.
            for (uint32_t k = 0; k < frames; ++k, ++u.playPosition) {
                if (u.playPosition >= u.region->mFramesToPlay) break;
                const uint64_t index = uint64_t(u.region->mStartFrame) + u.playPosition;
                if (index >= samples.size()) break;
                u.out[k] = samples[size_t(index)];
            }
        }
    } else if (u.is(kAudioUnitType_Effect, kAudioUnitSubType_BandPassFilter)) {
        if (const Connection* c = connectionInto(u.node, 0)) {
            const std::vector<float> in = pull(*c, frames);
            const double centre = u.parameter(kBandpassParam_CenterFrequency, kAudioUnitScope_Global, 0, 5000);
            const double bandwidth = u.parameter(kBandpassParam_Bandwidth, kAudioUnitScope_Global, 0, 600);
            // Designs only when a value has changed, which spares the trigonometry in most cycles.
            if (centre != u.designedCentre || bandwidth != u.designedBandwidth) {
                auto it = u.formats.find({kAudioUnitScope_Input, 0});
                u.filter.design(it == u.formats.end() ? 44100.0 : it->second.mSampleRate, centre, bandwidth);
                u.designedCentre = centre;
                u.designedBandwidth = bandwidth;
            }
            for (uint32_t k = 0; k < frames && k < in.size(); ++k) u.out[k] = u.filter.step(in[k]);
        }
    } else if (u.is(kAudioUnitType_Mixer, kAudioUnitSubType_MultiChannelMixer)) {
        std::vector<const Connection*> inputs;
        for (const auto& c : connections)
            if (c.dest == u.node) inputs.push_back(&c);
        // Ordering by bus makes the pull order, and so the order of callbacks, independent of the
        // order in which connections were made.
        std::sort(inputs.begin(), inputs.end(), [](auto* a, auto* b) { return a->destBus < b->destBus; });
        // Enabled inputs first, so that the speaker's samples of this cycle are known before a
        // disabled input pulls the microphone; disabled inputs are still pulled, as on the device.
        for (const Connection* c : inputs) {
            // An input whose enable parameter was never set counts as on.
            if (u.parameter(kMultiChannelMixerParam_Enable, kAudioUnitScope_Input, c->destBus, 1.0f) == 0.0f) continue;
            const auto& in = pull(*c, frames);
            for (uint32_t k = 0; k < frames && k < in.size(); ++k) u.out[k] += in[k];
        }
        OpaqueAudioUnit* io = remoteIO();
        if (io) {
            const Connection* toSpeaker = connectionInto(io->node, 0);
            // Applies only when this mixer feeds the speaker directly. It lets a loopback delay
            // shorter than one slice be heard within the same cycle.
            if (toSpeaker && toSpeaker->source == u.node && !pendingSpeakerKnown) {
                pendingSpeaker = u.out;
                pendingSpeakerKnown = true;
            }
        }
        for (const Connection* c : inputs)
            if (u.parameter(kMultiChannelMixerParam_Enable, kAudioUnitScope_Input, c->destBus, 1.0f) == 0.0f)
                (void)pull(*c, frames);
    }
    notify(u, kAudioUnitRenderAction_PostRender, frames);
    return u.out;
}

void OpaqueAUGraph::renderCycle(uint32_t frames) {
    // These flags must be cleared before the first pull, or units would return the previous
    // cycle's samples.
    for (auto& u : units) u->rendered = false;
    micReady = false;
    pendingSpeakerKnown = false;
    std::vector<float> speaker(frames, 0.0f);
    OpaqueAudioUnit* io = remoteIO();
    if (io) {
        if (const Connection* c = connectionInto(io->node, 0)) {
            const auto& out = pull(*c, frames);
            std::copy_n(out.begin(), std::min<size_t>(frames, out.size()), speaker.begin());
        }
        if (io->inputEnabled) makeMicrophone(frames);  // the input callback runs every cycle
    }
    // Keep as much of what the speaker played as the loopback can still hear.
    const AcousticLoopback lb = SimulatedAcousticPath::shared().loopback();
    // Appended after the microphone has been made, so during a cycle the history ends exactly
    // where that cycle starts.
    speakerHistory.insert(speakerHistory.end(), speaker.begin(), speaker.end());
    const size_t keep = size_t(lb.delayFrames) + kAudioUnitMaximumFramesPerSlice;
    if (speakerHistory.size() > keep) {
        const size_t drop = speakerHistory.size() - keep;
        speakerHistory.erase(speakerHistory.begin(), speakerHistory.begin() + ptrdiff_t(drop));
        // Moves with the erased samples, keeping index 0 of the history at this frame. If the
        // delay is later raised beyond what was kept, the dropped part is heard as silence.
        historyStart += drop;
    }
    sampleTime += frames;
    auto& path = SimulatedAcousticPath::shared().impl();
    std::lock_guard l(path.m);
    // Counted for every cycle, silent ones included, and only after the callbacks have run, so a
    // waiting observer sees finished cycles.
    path.played += frames;
    path.cycles += 1;
}

}  // namespace kestros::audio
