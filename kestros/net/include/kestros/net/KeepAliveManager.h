#pragma once
// The persistent-connection keep-alive manager: tells its delegate when a keep-alive is due
// (event 2) at an interval it adapts to how the connection answers. Growing doubles the
// interval up to the maximum; shrinking halves it down to the minimum. Timers run on the
// process clock on the delegate's queue.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "kestros/dispatch/Queue.h"

namespace kestros::net {

class KeepAliveManager;

class KeepAliveDelegate {
public:
    virtual ~KeepAliveDelegate() = default;
    virtual void connectionManagerHandleEvent(KeepAliveManager& manager, int32_t event) = 0;
};

class KeepAliveManager : public std::enable_shared_from_this<KeepAliveManager> {
public:
    static constexpr int32_t kEventKeepAliveDue = 2;
    static constexpr std::chrono::seconds kMinimumInterval{60};
    enum Action : int32_t { kGrow = 0, kShrink = 1 };

    // class 0 only; null otherwise.
    static std::shared_ptr<KeepAliveManager> create(int32_t managerClass, std::weak_ptr<KeepAliveDelegate> delegate,
                                                    dispatch::QueuePtr queue, std::string serviceId);
    ~KeepAliveManager();

    bool setAllowedStyles(int32_t styles);  // style 0 only
    void setMaximumInterval(std::chrono::seconds maximum);
    void setEnableNonCellular(bool enabled) { nonCellular_ = enabled; }
    void start();
    void stop();
    // After a due keep-alive was sent: how it went, and the next one is armed.
    void resume(Action action);

    const std::string& serviceId() const { return serviceId_; }
    bool isRunning() const { return running_; }
    std::chrono::seconds interval() const { return interval_; }
    std::chrono::seconds maximumInterval() const { return maximum_; }
    bool nonCellular() const { return nonCellular_; }

private:
    KeepAliveManager(std::weak_ptr<KeepAliveDelegate> d, dispatch::QueuePtr q, std::string id)
        : delegate_(std::move(d)), queue_(std::move(q)), serviceId_(std::move(id)) {}
    void arm();

    std::weak_ptr<KeepAliveDelegate> delegate_;
    dispatch::QueuePtr queue_;
    std::string serviceId_;
    std::chrono::seconds maximum_{3600};
    std::chrono::seconds interval_{kMinimumInterval};
    bool nonCellular_ = false;
    bool running_ = false;
    uint64_t generation_ = 0;
};

}  // namespace kestros::net
