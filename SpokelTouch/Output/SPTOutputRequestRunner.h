#pragma once

// Walks the actions of one request on its own worker thread ("SPTOutputRequestRunner", priority 56)
// and hands each action to the output component of its type.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "SpokelTouch/Output/SPTOutputAction.h"
#include "SpokelTouch/Output/SPTOutputEvent.h"

namespace kestros::accessibility {
class SRWorkerThread;
}

namespace spokeltouch {

class SPTOutputRequest;
class SPTOutputManager;

// Posted system-wide (no object) when a request whose text came from the assistant has been spoken.
inline constexpr const char* kSPTAssistantStringSpokenNotification = "com.quillon.accessibility.assistant.string-spoken";

class SPTOutputRequestRunner : public std::enable_shared_from_this<SPTOutputRequestRunner> {
public:
    // The manager is not owned; the runner reaches components and reports ends through it.
    static std::shared_ptr<SPTOutputRequestRunner> create(SPTOutputManager* manager);
    ~SPTOutputRequestRunner();  // invalidates the thread

    // Posts a type-4 event with the request to handleEvent on the runner's thread (cancel mask: all bits).
    void runOutputRequest(const std::shared_ptr<SPTOutputRequest>& request);
    // Ignored while on hold; 5 notifications, 4 process actions.
    void handleEvent(const SPTOutputEvent& event);
    // Posts a type-5 event with the kind under key 10.
    void sendNotification(uint32_t kind);
    // Off hold; restarts the held action from the word being spoken (the walk goes on on the
    // runner's thread).
    void resume();
    void setOnHold(bool onHold) { onHold_ = onHold; }
    bool onHold() const { return onHold_; }
    void setIsActive(bool active) { isActive_ = active; }
    bool isActive() const { return isActive_; }
    std::shared_ptr<SPTOutputRequest> currentRequest() const;
    SPTOutputRange currentRange() const;

    // performSelector:withThreadKey:count:objects: and the form with wait time and cancel mask: the
    // runner queues the call on its own thread (the second form does not wait).
    bool perform(std::function<void()> call);
    bool perform(std::function<void()> call, double waitSeconds, uint32_t cancelMask);
    std::shared_ptr<kestros::accessibility::SRWorkerThread> runnerThread() const { return runnerThread_; }

    // "%@ - %@": the base description and the current request.
    std::string description() const;

private:
    explicit SPTOutputRequestRunner(SPTOutputManager* manager);
    void handleProcessActions(const SPTOutputEvent& event);
    void handleNotifications(const SPTOutputEvent& event);
    void processActions();
    void finishCurrent(bool successfully);

    SPTOutputManager* manager_;
    std::atomic<bool> isActive_{false};
    mutable std::mutex lock_;  // guards the fields below against reads from other threads
    uint32_t currentActionIndex_ = 0;
    std::shared_ptr<SPTOutputRequest> currentRequest_;
    std::optional<std::vector<SPTOutputActionPtr>> currentActions_;
    std::atomic<bool> didProcessNoSyncActions_{false};  // also read by resume on the manager thread
    SPTOutputRange currentRange_{0, 0};
    std::shared_ptr<kestros::accessibility::SRWorkerThread> runnerThread_;
    std::atomic<bool> onHold_{false};
};

using SPTOutputRequestRunnerPtr = std::shared_ptr<SPTOutputRequestRunner>;

}  // namespace spokeltouch
