#pragma once

// The single owner of everything the screen reader outputs: takes each sent request, decides whether
// it cuts in or waits, keeps the queue, hands the head to a request runner and reports each finished
// request to its completion delegate. It also fronts the speech component, owns the fast sound path,
// can hold a running request aside and resume it, and carries the volume, speaking rates, audio
// session and audio route (those are defined in SPTOutputManager+Audio.cpp).
//
// Threads: sends run on the sender's thread; finished requests, hold, resume and silence run on the
// manager's own thread (the keyed worker thread "SPTOutputManager").

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "SpokelTouch/Output/SPTLanguageMap.h"
#include "SpokelTouch/Output/SPTOutputComponent.h"
#include "SpokelTouch/Output/SPTOutputEvent.h"
#include "SpokelTouch/Output/SPTOutputRequest.h"
#include "SpokelTouch/Output/SPTOutputRequestRunner.h"

namespace spokeltouch {

inline constexpr float kSPTRateNotSet = 3.4028235e38f;  // the largest float: no rate cached or stored
inline constexpr const char* kSPTOutputManagerThreadKey = "SPTOutputManager";

// A pointer published to other threads: written once by its owner, read by any thread.
template <class T>
class SPTPublishedPointer {
public:
    SPTPublishedPointer& operator=(T* pointer) {
        pointer_.store(pointer, std::memory_order_release);
        return *this;
    }
    operator T*() const { return pointer_.load(std::memory_order_acquire); }
    T* operator->() const { return pointer_.load(std::memory_order_acquire); }

private:
    std::atomic<T*> pointer_{nullptr};
};

class SPTOutputManager {
public:
    // Made on first use, once, and published when its init is done. While it is being made, the
    // making thread (init's own calls) gets it and other threads wait for the end of init.
    static SPTOutputManager& outputManager();
    static SPTOutputManager* outputManagerIfExists();

    // ---- queue and requests ----
    // Type 2 (after the silence check) and type 3; other types are ignored.
    void handleEvent(const SPTOutputEvent& event);
    // Posts a type-3 event to handleEvent on the manager's thread (the runners call it).
    void finishedOutputRequest(const SPTOutputRequestPtr& request);
    void clearQueue();
    // Final: later requests are ignored.
    void shutdown();
    bool isShutdown() const { return shutdown_; }
    // At the end of the manager (the program's end, a test's reset): the components' threads run
    // what they were given, then take nothing more.
    void closeComponentThreads();
    SPTOutputComponentPtr componentForType(int32_t type) const;
    // Tests and start-up: puts a component in the map (nullptr empties the slot).
    void setComponentForType(int32_t type, SPTOutputComponentPtr component);
    SPTLanguageDialectPtr currentLanguageMap() const;
    void holdCurrentRequest();
    void resumeCurrentRequest();
    void silenceOutputForTimeInterval(double seconds);
    bool isOnCorrectThread() const;
    std::optional<double> dateToResumeRequests() const;
    void setDateToResumeRequests(std::optional<double> date);
    std::optional<double> dateToResumeSounds() const;
    void setDateToResumeSounds(std::optional<double> date);
    std::string currentRouteName() const;
    void setCurrentRouteName(const std::string& name);

    // ---- forwarded to the speech component (index 0), on the caller's thread ----
    void stopSpeakingAtBoundary(int32_t boundary, bool allRequests = false);
    void pauseSpeakingAtBoundary(int32_t boundary);
    void continueSpeaking();
    std::string pauseStringForType(int32_t type);
    bool isPaused() const;
    bool isSpeaking() const;
    void setUseCompactVoice(bool compact);
    void updateAudioSessionProperties();
    void setRate(float rate);

    // ---- short output ----
    void speakSimpleString(const std::string& string, bool braille = true,
                           const std::optional<std::string>& language = std::nullopt);
    void playSoundFast(const std::string& soundPath, std::function<void()> completion = {});
    static std::vector<std::string> previousSoundsPlayed();  // oldest first
    static void clearPreviousSoundsPlayed();
    // The lower-case extended Unicode name of a code point, or none.
    static std::optional<std::string> copyUnicodeDescriptionStringForCharacter(uint32_t codePoint);

    // ---- volume and mute (SPTOutputManager+Audio.cpp) ----
    float volume();
    void setVolume(float volume);
    void _setVolume(float volume);
    float systemVolume();
    void setSystemVolume(float volume);
    void _spokelVolumeChanged();
    // The controller's change reason ("CategoryChange" restores the stored volume).
    void _systemVolumeDidChange(const std::string& changeReason);
    void synchVolumeWithSystem();
    void toggleSystemMute();
    bool isSystemMuted();
    void updateVolume();
    void alterSpokelVolume(bool up);

    // ---- speaking rates (SPTOutputManager+Audio.cpp) ----
    float speechRateForLanguage(const std::optional<std::string>& language);
    void setSpeechRate(float rate, const std::optional<std::string>& language);
    float defaultSpeechRate();
    void resetSpeechRate();
    float speechRate() const { return cachedRate_; }

    // ---- audio session (SPTOutputManager+Audio.cpp) ----
    void enableAudioSession(const std::optional<std::string>& key);
    void disableAudioSession(const std::optional<std::string>& key);
    bool audioSessionActive() const { return audioSessionActive_; }
    // The audio-session access queue: runs the block as one exclusive block, synchronously.
    void performOnAudioSessionQueue(const std::function<void()>& block);

    // ---- audio route (SPTOutputManager+Audio.cpp) ----
    bool externalAudioRouteSelected();
    void selectLocalAudioRoute();
    void _activeRouteChanged();

    // The runners in their order (index 0 runs every dispatched request); the held one is not among them.
    std::vector<SPTOutputRequestRunnerPtr> requestRunners() const;
    size_t queuedRequestCount() const;
    uint32_t numberOfRequestSinceLastUninterruptable() const { return numberOfRequestSinceLastUninterruptable_; }

    // Tests: the manager is made anew at the next outputManager(); the old one is shut down first.
    static void resetForTests();
    // Tests: runs on the making thread when a manager's init starts (empty clears).
    static void setInitStartHookForTests(std::function<void()> hook);

    // The state of SPTOutputManager+Audio.cpp (session users, timer, queue), defined there.
    struct AudioState;

    ~SPTOutputManager();

private:
    SPTOutputManager();
    void init();
    void handleProcessRequest(const SPTOutputRequestPtr& request);
    void handleRequestFinished(const SPTOutputRequestPtr& request);
    void dispatchNextQueuedRequest();
    void holdCurrentRequestOnThread();
    void resumeCurrentRequestOnThread();
    SPTOutputRequestRunnerPtr runnerAtIndex0() const;
    bool postToManagerThread(std::function<void()> call, uint32_t cancelMask = 0);

    // SPTOutputManager+Audio.cpp: start steps 4, 5, 8, 9 of the manager and their end.
    void audioStart();
    void audioStop();

    std::vector<SPTOutputRequestPtr> queuedOutputRequests_;  // guarded by queueLock_
    mutable std::mutex runnersLock_;
    std::vector<SPTOutputRequestRunnerPtr> requestRunners_;
    mutable std::mutex componentsLock_;
    std::map<int32_t, SPTOutputComponentPtr> components_;
    SPTOutputRequestPtr currentlyRunningUninterruptableRequest_;  // guarded by queueLock_
    // The request last handed to the runner at index 0 (guarded by queueLock_): only its end lets
    // the next one go. The runner's own current request cannot tell, as the runner lets it go
    // before the manager's thread hears of its end.
    SPTOutputRequestPtr dispatchedRequest_;
    mutable std::mutex queueLock_;
    std::atomic<bool> requestIsRunning_{false};
    std::atomic<uint32_t> numberOfRequestSinceLastUninterruptable_{0};
    std::atomic<float> cachedRate_{kSPTRateNotSet};
    std::atomic<bool> shutdown_{false};
    SPTOutputRequestRunnerPtr onHoldRunner_;  // touched on the manager's thread only
    SPTLanguageDialectPtr supportedLanguageMap_;
    std::atomic<uint32_t> currentExternalRoutingState_{0};
    std::atomic<bool> audioSessionActive_{false};
    // Made by audioStart before the components start their threads, freed by audioStop; the
    // components' threads read it.
    SPTPublishedPointer<AudioState> audio_;
    mutable std::mutex datesLock_;
    std::optional<double> dateToResumeRequests_;
    std::optional<double> dateToResumeSounds_;
    std::string currentRouteName_;  // guarded by datesLock_

    friend class SPTOutputRequestRunner;
};

}  // namespace spokeltouch
