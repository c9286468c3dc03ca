#include "SpokelTouch/ElementManager/SPTAXNotificationRouter.h"

#include <fmt/format.h>

#include "kestros/accessibility/SRLog.h"

namespace spokeltouch {

namespace ax = kestros::accessibility;
using kestros::plist::Value;

std::string SPTAXNotificationName(int32_t notification) {
    switch (notification) {
        case 1000: return "ScreenChange";
        case 1001: return "LayoutChange";
        case 1004: return "ScreenLocked";
        case 1005: return "ValueChanged";
        case 1006: return "Alert";
        case 1007: return "WebPageLoaded";
        case 1008: return "Announcement";
        case 1009: return "ScrolledByPage";
        case 1010: return "AutoCorrectionMade";
        case 1011: return "OrientationChanged";
        case 1012: return "KeyboardKeySelected";
        case 1013: return "AutoCorrectionDisplayed";
        case 1014: return "KeyboardChanged";
        case 1015: return "LeapdeckReturn";
        case 1016: return "ElementMoved";
        case 1017: return "SelectionChanged";
        case 1018: return "FirstResponderChanged";
        case 1019: return "LowBattery";
        case 1020: return "MoveToElement";
        case 1023: return "InvalidTextInput";
        case 1025: return "ViewAnimationEnded";
        case 1027: return "DictationRequestCompleted";
        case 1029: return "KBPopupVariantsDisplayed";
        case 1033: return "PauseAssistiveTechnology";
        case 1034: return "ResumeAssistiveTechnology";
        case 1035: return "Success";
        case 1036: return "NativeFocusItemChanged";
        case 1044: return "UpdateElementVisuals";
        case 5000: return "AppActivated";
        default: return fmt::format("Unknown: ({})", notification);
    }
}

// ---- SPTAXNotificationTimer ----------------------------------------------------------------------

SPTAXNotificationTimer::SPTAXNotificationTimer(int32_t notification, uint32_t priority, double delay)
    : priority_(priority), notification_(notification), delay_(delay) {}

std::shared_ptr<SPTAXNotificationTimer> SPTAXNotificationTimer::create(int32_t notification, uint32_t priority,
                                                                       double delay, std::string threadKey) {
    std::shared_ptr<SPTAXNotificationTimer> timer(new SPTAXNotificationTimer(notification, priority, delay));
    std::weak_ptr<SPTAXNotificationTimer> weak = timer;
    timer->timer_ = ax::SRTimer::create(
        [weak] {
            if (auto strong = weak.lock()) strong->timerFired();
        },
        std::move(threadKey));
    return timer;
}

SPTAXNotificationTimer::~SPTAXNotificationTimer() {
    notificationData_ = Value();
    hasData_ = false;
    timerFiredHandler_ = nullptr;
    if (timer_) timer_->invalidate();
}

void SPTAXNotificationTimer::setTimerFiredHandler(FiredHandler handler) { timerFiredHandler_ = std::move(handler); }

bool SPTAXNotificationTimer::isPending() const { return timer_ && timer_->isPending(); }
bool SPTAXNotificationTimer::isCancelled() const { return timer_ && timer_->isCancelled(); }

std::string SPTAXNotificationTimer::description() const {
    return fmt::format("{} ({}) Pri:{} Delay:{:.2f}", notification_, SPTAXNotificationName(notification_), priority_,
                       delay_);
}

void SPTAXNotificationTimer::scheduleWithNotificationData(Value data) {
    cancel();
    notificationData_ = std::move(data);
    hasData_ = true;
    if (delay_ == 0.0) {
        timerFired();
        return;
    }
    timer_->dispatchAfterDelay(delay_);
}

void SPTAXNotificationTimer::cancel() {
    if (timer_) timer_->cancel();
}

void SPTAXNotificationTimer::timerFired() {
    SR_LOG(ax::kSRLogNotifications, 3, "FIRED: {}", description());
    // The handler may release the router (and this timer): keep both alive for the call.
    auto self = shared_from_this();
    FiredHandler handler = timerFiredHandler_;
    if (handler) handler(notificationData_);
    notificationData_ = Value();
    hasData_ = false;
}

// ---- SPTAXNotificationRouter ---------------------------------------------------------------------

std::shared_ptr<SPTAXNotificationRouter> SPTAXNotificationRouter::create(std::string threadKey) {
    std::shared_ptr<SPTAXNotificationRouter> router(new SPTAXNotificationRouter());
    router->build(threadKey);
    return router;
}

void SPTAXNotificationRouter::build(const std::string& threadKey) {
    using Call = void (SPTAXNotificationRouterDelegate::*)(SPTAXNotificationRouter&, const Value&);
    std::weak_ptr<SPTAXNotificationRouter> weak = shared_from_this();
    // The handlers refer to the router without owning it: router and timers form no cycle.
    auto make = [&](int32_t notification, uint32_t priority, double delay, Call call) {
        auto timer = SPTAXNotificationTimer::create(notification, priority, delay, threadKey);
        timer->setTimerFiredHandler([weak, call](const Value& data) {
            auto router = weak.lock();
            if (!router) return;
            if (auto delegate = router->delegate()) ((*delegate).*call)(*router, data);
        });
        return timer;
    };
    nativeFocusItemChangedTimer_ = make(1036, 7000, 0, &SPTAXNotificationRouterDelegate::handleNativeFocusItemChangeWithData);
    applicationActivatedTimer_ = make(5000, 6000, 0, &SPTAXNotificationRouterDelegate::handleApplicationWasActivated);
    valueChangedTimer_ = make(1005, 5500, 0.5, &SPTAXNotificationRouterDelegate::handleValueChangeWithData);
    screenChangedTimer_ = make(1000, 5000, 1.0, &SPTAXNotificationRouterDelegate::handleScreenChangeWithData);
    layoutChangedTimer_ = make(1001, 4000, 0.3, &SPTAXNotificationRouterDelegate::handleLayoutChangeWithData);
    firstResponderChangedTimer_ = make(1018, 4001, 0, &SPTAXNotificationRouterDelegate::handleFirstResponderChangeWithData);
    coalesceTimers_ = {nativeFocusItemChangedTimer_, applicationActivatedTimer_, valueChangedTimer_,
                       screenChangedTimer_,          layoutChangedTimer_,       firstResponderChangedTimer_};
}

SPTAXNotificationRouter::~SPTAXNotificationRouter() {
    delegate_.reset();
    coalesceTimers_.clear();
    firstResponderChangedTimer_.reset();
    nativeFocusItemChangedTimer_.reset();
    screenChangedTimer_.reset();
    layoutChangedTimer_.reset();
    applicationActivatedTimer_.reset();
    valueChangedTimer_.reset();
}

std::shared_ptr<SPTAXNotificationTimer> SPTAXNotificationRouter::timerForAXNotification(int32_t notification) const {
    for (const auto& timer : coalesceTimers_)
        if (timer->notification() == notification) return timer;
    return nullptr;
}

void SPTAXNotificationRouter::handleNotification(int32_t notification, const Value& data) {
    SR_LOG(ax::kSRLogNotifications, 2, "{} - {}", notification, SPTAXNotificationName(notification));
    using Call = void (SPTAXNotificationRouterDelegate::*)(SPTAXNotificationRouter&, const Value&);
    Call immediate = nullptr;
    switch (notification) {
        case 1000:
        case 1001:
        case 1018:
        case 1036:
        case 5000:
            scheduleAXNotification(notification, data);
            return;
        case 1005: immediate = &SPTAXNotificationRouterDelegate::handleValueChangeWithData; break;
        case 1008: immediate = &SPTAXNotificationRouterDelegate::handleAnnouncementWithData; break;
        case 1012: immediate = &SPTAXNotificationRouterDelegate::handleKeyboardKeySelectedWithData; break;
        case 1041: immediate = &SPTAXNotificationRouterDelegate::handleStopSpeakingImmediatelyWithData; break;
        case 1044: immediate = &SPTAXNotificationRouterDelegate::handleUpdateElementVisualsWithData; break;
        default:
            SR_LOG(ax::kSRLogNotifications, 1, "AX Notification was not handled: {}", SPTAXNotificationName(notification));
            return;
    }
    auto self = shared_from_this();
    if (auto d = delegate()) ((*d).*immediate)(*this, data);
}

void SPTAXNotificationRouter::scheduleAXNotification(int32_t notification, const Value& data) {
    auto timer = timerForAXNotification(notification);
    if (!timer) return;
    for (const auto& pending : coalesceTimers_) {
        if (!pending->isPending() || pending->isCancelled()) continue;
        if (pending->priority() > timer->priority()) {
            SR_LOG(ax::kSRLogNotifications, 3, "Ignoring timer:({}) for more important timer:({})", timer->description(),
                   pending->description());
            return;
        }
        SR_LOG(ax::kSRLogNotifications, 3, "Canceling timer:({}) for new more important timer:({})",
               pending->description(), timer->description());
        pending->cancel();
    }
    timer->scheduleWithNotificationData(data);
}

}  // namespace spokeltouch
