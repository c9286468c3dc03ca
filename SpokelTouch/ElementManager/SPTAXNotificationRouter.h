#pragma once

// A notification router: takes the accessibility runtime's notifications (number + data) and
// turns bursts of them into single delegate calls. Five kinds go to the delegate at once; five go
// through a coalescing timer each, with a delay and a priority, so that only the most important
// pending kind fires, with the data of its latest notification.
//
// Self-contained: nothing in this system creates one (the element manager routes notifications
// itself on its own thread); an owner that wants coalescing can hand its notifications to it and
// implement SPTAXNotificationRouterDelegate. The router takes no lock: its owner calls it from the
// thread of the key it was made with, where the delayed timers fire too.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kestros/accessibility/SRTimer.h"
#include "kestros/plist/Value.h"

namespace spokeltouch {

// The log name of a notification number ("LayoutChange" ...; "Unknown: (N)" for others).
std::string SPTAXNotificationName(int32_t notification);

class SPTAXNotificationTimer : public std::enable_shared_from_this<SPTAXNotificationTimer> {
public:
    using FiredHandler = std::function<void(const kestros::plist::Value& data)>;

    // threadKey "" fires on the main queue (see SRTimer).
    static std::shared_ptr<SPTAXNotificationTimer> create(int32_t notification, uint32_t priority, double delay,
                                                          std::string threadKey);
    ~SPTAXNotificationTimer();  // clears data and handler, invalidates the timer

    // Cancels, stores the data, then fires at once when the delay is exactly 0, else arms.
    void scheduleWithNotificationData(kestros::plist::Value data);
    // The stored data stays until replaced.
    void cancel();
    // Logs "FIRED: ...", calls the handler with the stored data, clears it.
    void timerFired();

    uint32_t priority() const { return priority_; }
    int32_t notification() const { return notification_; }
    double delay() const { return delay_; }
    void setTimerFiredHandler(FiredHandler handler);
    const kestros::plist::Value& notificationData() const { return notificationData_; }
    bool hasNotificationData() const { return hasData_; }
    // Pending (armed, not cancelled) and cancelled states of the underlying timer.
    bool isPending() const;
    bool isCancelled() const;
    // "%ld (%@) Pri:%lu Delay:%.2f"
    std::string description() const;

private:
    SPTAXNotificationTimer(int32_t notification, uint32_t priority, double delay);

    uint32_t priority_;
    int32_t notification_;
    FiredHandler timerFiredHandler_;
    kestros::accessibility::SRTimerPtr timer_;
    kestros::plist::Value notificationData_;
    bool hasData_ = false;
    double delay_;
};

class SPTAXNotificationRouter;

class SPTAXNotificationRouterDelegate {
public:
    virtual ~SPTAXNotificationRouterDelegate() = default;
    virtual void handleNativeFocusItemChangeWithData(SPTAXNotificationRouter& router, const kestros::plist::Value& data) = 0;
    virtual void handleApplicationWasActivated(SPTAXNotificationRouter& router, const kestros::plist::Value& data) = 0;
    virtual void handleValueChangeWithData(SPTAXNotificationRouter& router, const kestros::plist::Value& data) = 0;
    virtual void handleScreenChangeWithData(SPTAXNotificationRouter& router, const kestros::plist::Value& data) = 0;
    virtual void handleLayoutChangeWithData(SPTAXNotificationRouter& router, const kestros::plist::Value& data) = 0;
    virtual void handleFirstResponderChangeWithData(SPTAXNotificationRouter& router, const kestros::plist::Value& data) = 0;
    virtual void handleAnnouncementWithData(SPTAXNotificationRouter& router, const kestros::plist::Value& data) = 0;
    virtual void handleKeyboardKeySelectedWithData(SPTAXNotificationRouter& router, const kestros::plist::Value& data) = 0;
    virtual void handleStopSpeakingImmediatelyWithData(SPTAXNotificationRouter& router, const kestros::plist::Value& data) = 0;
    virtual void handleUpdateElementVisualsWithData(SPTAXNotificationRouter& router, const kestros::plist::Value& data) = 0;
};

class SPTAXNotificationRouter : public std::enable_shared_from_this<SPTAXNotificationRouter> {
public:
    static std::shared_ptr<SPTAXNotificationRouter> create(std::string threadKey);
    ~SPTAXNotificationRouter();

    SPTAXNotificationRouter(const SPTAXNotificationRouter&) = delete;
    SPTAXNotificationRouter& operator=(const SPTAXNotificationRouter&) = delete;

    // Not owned.
    void setDelegate(std::weak_ptr<SPTAXNotificationRouterDelegate> delegate) { delegate_ = std::move(delegate); }
    std::shared_ptr<SPTAXNotificationRouterDelegate> delegate() const { return delegate_.lock(); }

    void handleNotification(int32_t notification, const kestros::plist::Value& data);

    // The six timers in the order they are examined.
    const std::vector<std::shared_ptr<SPTAXNotificationTimer>>& coalesceTimers() const { return coalesceTimers_; }
    std::shared_ptr<SPTAXNotificationTimer> timerForAXNotification(int32_t notification) const;

private:
    SPTAXNotificationRouter() = default;
    void build(const std::string& threadKey);
    void scheduleAXNotification(int32_t notification, const kestros::plist::Value& data);

    std::weak_ptr<SPTAXNotificationRouterDelegate> delegate_;
    std::shared_ptr<SPTAXNotificationTimer> firstResponderChangedTimer_;
    std::shared_ptr<SPTAXNotificationTimer> nativeFocusItemChangedTimer_;
    std::shared_ptr<SPTAXNotificationTimer> screenChangedTimer_;
    std::shared_ptr<SPTAXNotificationTimer> layoutChangedTimer_;
    std::shared_ptr<SPTAXNotificationTimer> applicationActivatedTimer_;
    std::shared_ptr<SPTAXNotificationTimer> valueChangedTimer_;
    std::vector<std::shared_ptr<SPTAXNotificationTimer>> coalesceTimers_;
};

}  // namespace spokeltouch
