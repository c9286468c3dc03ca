#pragma once

// Speech capture: one manager in the daemon, on its own queue "VLDSpeechManagerQueue", whose
// delegate is the command centre. Operations may be called from any thread; the synchronous
// ones wait for the manager's queue.
//
// What is here so far: the capture state, its session identifier, preheat, cancel and the end
// of the audio session. The recorder that fills a capture with sound comes with the recorder.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "kestros/dispatch/Queue.h"

class VLDSpeechManagerDelegate;

enum VLDSpeechState : int {
    VLDSpeechStateInitial = 0,
    VLDSpeechStateRecordingStarted = 1,
    VLDSpeechStateRecording = 2,
    VLDSpeechStateStopping = 3,
    VLDSpeechStateCanceling = 4,
};
const char* VLDSpeechStateName(int state);

enum VLDSpeechCapturingMode : int {
    VLDSpeechCapturingModeNone = 0,
    VLDSpeechCapturingModeVelora = 1,
    VLDSpeechCapturingModeDictation = 2,
};

class VLDSpeechManager : public std::enable_shared_from_this<VLDSpeechManager> {
public:
    VLDSpeechManager();

    const kestros::dispatch::QueuePtr& queue() const { return queue_; }

    // Async.
    void setDelegate(std::weak_ptr<VLDSpeechManagerDelegate> delegate);
    void preheat();
    void startSpeechCaptureForRequestWithOptions(const std::optional<std::string>& sessionUUID);
    // Sync.
    void cancelSpeechCaptureSuppressingAlert(bool suppressAlert);
    void endSession();
    bool isCapturing() const;
    bool isStopped() const;
    // Plain.
    std::optional<std::string> sessionUUID() const;

    int speechState() const;
    size_t preheatCount() const;
    size_t endSessionCount() const;

private:
    kestros::dispatch::QueuePtr queue_;
    std::weak_ptr<VLDSpeechManagerDelegate> delegate_;  // on queue_
    int speechState_ = VLDSpeechStateInitial;           // on queue_
    int capturingMode_ = VLDSpeechCapturingModeNone;    // on queue_
    bool shouldTalkToDelegate_ = false;                 // on queue_
    size_t preheats_ = 0;                               // on queue_
    size_t endSessions_ = 0;                            // on queue_
    mutable std::mutex uuidLock_;
    std::optional<std::string> sessionUUID_;
};
