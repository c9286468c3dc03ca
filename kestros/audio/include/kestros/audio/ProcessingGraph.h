#pragma once

// The audio processing graph: nodes of audio units (the remote input/output unit, the audio-file
// player, the band-pass filter, the multichannel mixer) joined output to input and pulled once per
// render cycle by the remote I/O unit's output side, with render notifications and the remote I/O
// unit's microphone input callback.
//
// There is no audio hardware: the remote I/O unit plays into, and records from, the simulated
// acoustic loopback (SimulatedAcousticPath below). A started graph renders on a render thread of
// its own, one slice after the other without real-time pacing, until it is stopped; what it plays
// and records depends only on the slice size and the loopback, never on thread timing.
//
// Every operation answers an OSStatus; the simulator can make any one of them fail (failOperation)
// so that callers' error paths can be run.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kestros/audio/AudioFormat.h"
#include "kestros/audio/AudioSignalFile.h"

namespace kestros::audio {

struct AudioComponentDescription {
    uint32_t componentType = 0;
    uint32_t componentSubType = 0;
    uint32_t componentManufacturer = 0;
    uint32_t componentFlags = 0;
    uint32_t componentFlagsMask = 0;
};

inline constexpr uint32_t kAudioUnitManufacturer_Kestros = fourCharCode("kstr");
inline constexpr uint32_t kAudioUnitType_Output = fourCharCode("auou");
inline constexpr uint32_t kAudioUnitSubType_RemoteIO = fourCharCode("rioc");
inline constexpr uint32_t kAudioUnitType_Generator = fourCharCode("augn");
inline constexpr uint32_t kAudioUnitSubType_AudioFilePlayer = fourCharCode("afpl");
inline constexpr uint32_t kAudioUnitType_Effect = fourCharCode("aufx");
inline constexpr uint32_t kAudioUnitSubType_BandPassFilter = fourCharCode("bpas");
inline constexpr uint32_t kAudioUnitType_Mixer = fourCharCode("aumx");
inline constexpr uint32_t kAudioUnitSubType_MultiChannelMixer = fourCharCode("mcmx");

inline constexpr uint32_t kAudioFormatFlagIsNonInterleaved = 1u << 5;

enum AudioUnitScope : uint32_t { kAudioUnitScope_Global = 0, kAudioUnitScope_Input = 1, kAudioUnitScope_Output = 2 };

// Parameters.
inline constexpr uint32_t kBandpassParam_CenterFrequency = 0;  // Hz
inline constexpr uint32_t kBandpassParam_Bandwidth = 1;        // cents
inline constexpr uint32_t kMultiChannelMixerParam_Enable = 0;  // input scope, per bus: 0 or 1

using AudioUnitRenderActionFlags = uint32_t;
inline constexpr AudioUnitRenderActionFlags kAudioUnitRenderAction_PreRender = 1u << 2;
inline constexpr AudioUnitRenderActionFlags kAudioUnitRenderAction_PostRender = 1u << 3;

inline constexpr uint32_t kAudioTimeStampSampleTimeValid = 1u << 0;
struct AudioTimeStamp {
    double mSampleTime = 0;
    uint32_t mFlags = 0;
};

inline constexpr OSStatus kAUGraphErr_NodeNotFound = -10860;
inline constexpr OSStatus kAUGraphErr_InvalidConnection = -10861;
inline constexpr OSStatus kAudioUnitErr_InvalidProperty = -10879;
inline constexpr OSStatus kAudioUnitErr_InvalidParameter = -10878;
inline constexpr OSStatus kAudioUnitErr_Uninitialized = -10867;
inline constexpr OSStatus kAudioUnitErr_TooManyFramesToProcess = -10874;
inline constexpr OSStatus kAudioUnitErr_CannotDoInCurrentContext = -10863;

// The largest slice a render cycle asks for (frames); a buffer for one cycle's samples needs this
// many frames.
inline constexpr uint32_t kAudioUnitMaximumFramesPerSlice = 4096;

// Buffers of one render: one per channel (non-interleaved), as many as the caller made.
struct AudioBufferListN {
    uint32_t mNumberBuffers = 0;
    std::vector<AudioBuffer> mBuffers;
};

using AURenderCallback = OSStatus (*)(void* inRefCon, AudioUnitRenderActionFlags* ioActionFlags,
                                      const AudioTimeStamp* inTimeStamp, uint32_t inBusNumber,
                                      uint32_t inNumberFrames, AudioBufferListN* ioData);
struct AURenderCallbackStruct {
    AURenderCallback inputProc = nullptr;
    void* inputProcRefCon = nullptr;
};

struct ScheduledAudioFileRegion {
    AudioTimeStamp mTimeStamp;
    AudioFileID mAudioFile;
    int64_t mStartFrame = 0;
    uint32_t mFramesToPlay = 0;
    uint32_t mLoopCount = 0;
};

struct OpaqueAudioUnit;
using AudioUnit = OpaqueAudioUnit*;
struct OpaqueAUGraph;
using AUGraph = OpaqueAUGraph*;
using AUNode = int32_t;

OSStatus NewAUGraph(AUGraph* outGraph);
OSStatus AUGraphOpen(AUGraph graph);
OSStatus AUGraphAddNode(AUGraph graph, const AudioComponentDescription* description, AUNode* outNode);
OSStatus AUGraphNodeInfo(AUGraph graph, AUNode node, AudioComponentDescription* outDescription, AudioUnit* outUnit);
OSStatus AUGraphConnectNodeInput(AUGraph graph, AUNode sourceNode, uint32_t sourceOutputNumber, AUNode destNode,
                                 uint32_t destInputNumber);
OSStatus AUGraphInitialize(AUGraph graph);
// Rendering begins on the graph's render thread.
OSStatus AUGraphStart(AUGraph graph);
// Rendering ends; from another thread the call returns once the render thread has left its cycle,
// from a render callback the cycle in progress is the last.
OSStatus AUGraphStop(AUGraph graph);
bool AUGraphIsRunning(AUGraph graph);
// Stops the graph and frees it with its units.
OSStatus DisposeAUGraph(AUGraph graph);

// Remote I/O: input on bus 1 (the microphone) is off until enabled.
OSStatus AudioUnitEnableInput(AudioUnit unit, uint32_t bus, bool enable);
OSStatus AudioUnitSetStreamFormat(AudioUnit unit, AudioUnitScope scope, uint32_t bus,
                                  const AudioStreamBasicDescription& format);
OSStatus AudioUnitSetParameter(AudioUnit unit, uint32_t parameter, AudioUnitScope scope, uint32_t element, float value);
OSStatus AudioUnitGetParameter(AudioUnit unit, uint32_t parameter, AudioUnitScope scope, uint32_t element, float* value);
// Remote I/O: called once per cycle when the microphone's samples of the cycle are there; the
// callback fetches them with AudioUnitRender on bus 1 (ioData is null).
OSStatus AudioUnitSetInputCallback(AudioUnit unit, AURenderCallbackStruct callback);
// Called before and after the unit renders, with the unit's rendered buffers.
OSStatus AudioUnitAddRenderNotify(AudioUnit unit, AURenderCallback proc, void* refCon);
// Remote I/O bus 1: copies the cycle's microphone samples (channel i into buffer i) into ioData.
// A buffer smaller than the frames asked for is refused (kAudio_ParamError), nothing is written.
OSStatus AudioUnitRender(AudioUnit unit, AudioUnitRenderActionFlags* ioActionFlags, const AudioTimeStamp* timeStamp,
                         uint32_t bus, uint32_t frames, AudioBufferListN* ioData);
OSStatus AudioUnitReset(AudioUnit unit, AudioUnitScope scope, uint32_t element);

// The file player.
OSStatus AudioFilePlayerSetFiles(AudioUnit unit, const std::vector<AudioFileID>& files);
OSStatus AudioFilePlayerScheduleRegion(AudioUnit unit, const ScheduledAudioFileRegion& region);
// 0 frames: the default amount.
OSStatus AudioFilePlayerPrime(AudioUnit unit, uint32_t frames);
// Sample time -1: the next render cycle.
OSStatus AudioFilePlayerSetStartTime(AudioUnit unit, const AudioTimeStamp& start);

// The acoustic path between the speaker and the microphone, and the render thread's pacing.
struct AcousticLoopback {
    uint32_t delayFrames = 2400;  // microphone sample f hears speaker sample f - delayFrames
    float gain = 0.5f;
    float noiseAmplitude = 0.0f;  // uniform noise of at most this magnitude, from a fixed seed
    uint32_t noiseSeed = 1;
};

class SimulatedAcousticPath {
public:
    static SimulatedAcousticPath& shared();

    void setLoopback(const AcousticLoopback& loopback);
    AcousticLoopback loopback() const;
    // Frames per render cycle (1 to kAudioUnitMaximumFramesPerSlice; 512 until set).
    void setSliceFrames(uint32_t frames);
    uint32_t sliceFrames() const;
    // While held, a started graph renders nothing (its thread waits), so that a test can act
    // between a start and the first cycle.
    void setRenderingHeld(bool held);
    bool isRenderingHeld() const;

    // The operation of that name (the function's name without "AudioUnit"/"AUGraph" prefix kept:
    // "AUGraphAddNode", "AUGraphStart", ...) fails with kAudioUnitErr_CannotDoInCurrentContext
    // until cleared. "AUGraphAddNode:<subtype>" and "AUGraphNodeInfo:<subtype>" name one kind of
    // unit (subtype as its four characters).
    void failOperation(const std::string& operation, bool fails);
    bool operationFails(const std::string& operation) const;

    // What graphs played to the speaker since the last reset (frames), and how many cycles ran.
    uint64_t playedFrames() const;
    uint64_t renderCycles() const;

    struct Impl;
    Impl& impl() const { return *impl_; }

private:
    SimulatedAcousticPath();
    Impl* impl_;
};

}  // namespace kestros::audio
