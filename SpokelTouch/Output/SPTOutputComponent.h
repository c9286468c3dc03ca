#pragma once

// Base of the output components (speech 0, sound 1, braille 3): carries the messages between the
// components and the request runners. Each component handles its events on a worker thread of its own.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "SpokelTouch/Output/SPTOutputAction.h"
#include "SpokelTouch/Output/SPTOutputEvent.h"

namespace kestros::accessibility {
class SRWorkerThread;
}

namespace spokeltouch {

class SPTOutputRequestRunner;

class SPTOutputComponent : public std::enable_shared_from_this<SPTOutputComponent> {
public:
    virtual ~SPTOutputComponent();

    // preprocessAction on the caller's (runner's) thread, then posts a perform event
    // {1: 6, 14: action, 13: owner, 15: the request's language} to handleEvent on the component thread.
    virtual void performAction(const SPTOutputActionPtr& action, const std::shared_ptr<SPTOutputRequestRunner>& owner);
    virtual void setCurrentOutputActionID(uint64_t actionID);
    uint64_t currentOutputActionID() const { return currentOutputActionID_; }
    virtual void preprocessAction(const SPTOutputActionPtr& action);  // no effect in the base
    virtual void handleEvent(const SPTOutputEvent& event);            // no effect in the base
    // Tells the owner (key 13 of the container) the range about to be output (notification 22).
    virtual void notifyRangeWillOutput(SPTOutputRange range, SPTOutputEvent container);
    // Tells the owner the action under key 11 is complete (notification 19; key 20 as given).
    virtual void notifyActionComplete(SPTOutputEvent completion);
    virtual std::string determineLanguageForAction(const SPTOutputActionPtr& action,
                                                   const std::optional<std::string>& overrideLanguage,
                                                   const std::optional<std::string>& targetLanguage);
    virtual std::string determineLanguageForEvent(const SPTOutputEvent& event);
    virtual bool stringIsInSupportedCharacters(const std::string& string);  // true

    // The component's own worker thread; the base makes one named after the component on first use.
    // Subclasses that own a thread answer theirs.
    virtual std::shared_ptr<kestros::accessibility::SRWorkerThread> componentThread();
    // performSelector:withThreadKey:waitTime:cancelMask: with the component as key (a component
    // may map masks of its own).
    virtual bool postToComponentThread(std::function<void()> call, uint32_t cancelMask = 0, double waitSeconds = 0);

    // What the output manager forwards. Only the speech component (and volume: the sound component)
    // answers them; the base does nothing and answers false / "".
    virtual void setVolume(float volume);
    virtual void setRate(float rate);
    virtual void stopSpeakingAtBoundary(int32_t boundary, bool allRequests);
    virtual void pauseSpeakingAtBoundary(int32_t boundary);
    virtual void continueSpeaking();
    virtual std::string pauseStringForType(int32_t type, const std::optional<std::string>& overrideLanguage);
    virtual bool isPaused() const;
    virtual bool isSpeaking() const;
    virtual void setUseCompactVoice(bool compact);
    virtual void updateAudioSessionProperties(bool ignored);
    // The sound component's fast road (the manager's playSoundFast).
    virtual void playSoundFast(const SPTOutputActionPtr& soundAction, std::function<void()> completion);

protected:
    SPTOutputComponent() = default;
    virtual std::string componentThreadName() const { return "SPTOutputComponent"; }

private:
    std::atomic<uint64_t> currentOutputActionID_{0};
    std::shared_ptr<kestros::accessibility::SRWorkerThread> ownThread_;
    std::atomic<bool> ownThreadMade_{false};
    std::mutex threadLock_;
};

using SPTOutputComponentPtr = std::shared_ptr<SPTOutputComponent>;

// Makers of the components, each defined beside its component; the output manager calls them at its
// start, and a maker answers nullptr when its component cannot be made.
SPTOutputComponentPtr SPTMakeOutputSpeechComponent();
SPTOutputComponentPtr SPTMakeOutputSoundComponent();
SPTOutputComponentPtr SPTMakeOutputBrailleComponent();

}  // namespace spokeltouch
