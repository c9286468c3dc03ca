#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <mutex>
#include <optional>
#include <vector>

#include "kestros/accessibility/SRGestureRecognizer.h"
#include "kestros/accessibility/SRTimer.h"
#include "SpokelTouch/Input/SPTEvent.h"
#include "SpokelTouch/Input/SPTEventFactoryProtocols.h"
#include "SpokelTouch/Input/SPTGestureEvent.h"

namespace kestros::accessibility {
class AXEventTap;
class AXObserver;
}  // namespace kestros::accessibility

namespace spokeltouch {

// What the factory reads of the device when it is made (the device's own answers by default;
// tests give their own).
struct SPTEventFactoryEnvironment {
    float physicalWidthMm = 0;
    float physicalHeightMm = 0;
    SPTPoint screenSize;        // points
    bool tabletClass = false;
    static SPTEventFactoryEnvironment current();
};

// The tap speed the recognizer gets for a double-tap interval t within [min, max]: 1 for the
// shortest interval, -1 for the longest. Equal bounds give 0 instead of dividing by zero.
float SPTTapSpeedForDoubleTapInterval(double t, double min, double max);

// Turns the stream of touch records into screen-reader commands: every hand record goes through
// the gesture recognizer, and its states, directions and tap reports become SPTEvents, all of
// which leave through processEvent() to the element manager. Runs on the main thread (the
// recognizer calls back there, and the factory's timers fire there).
//
// The event tap, crown, buttons, notifications and screen-edge gestures, and the pass-through
// hold, direct touch, native sliding and force press, add their operations to this class from
// sources of their own (SPTEventFactory+<Feature>.cpp).
class SPTEventFactory : public SPTElementUpdateProtocol,
                        public kestros::accessibility::SRGestureRecognizerDelegate,
                        public std::enable_shared_from_this<SPTEventFactory> {
public:
    static std::shared_ptr<SPTEventFactory> create(SPTEventFactoryEnvironment environment = SPTEventFactoryEnvironment::current());
    ~SPTEventFactory() override;
    SPTEventFactory(const SPTEventFactory&) = delete;
    SPTEventFactory& operator=(const SPTEventFactory&) = delete;

    // The single exit of every command event.
    void processEvent(const std::shared_ptr<SPTEvent>& event);
    // Resets the recognizer.
    void resetEventFactory();
    // Invalidates the timers and drops the settings listener (the workspace's stop).
    void shutdown();

    // The event tap's registration: creates and starts the tap and observes the system-wide
    // notifications; false when the accessibility server cannot be reached.
    bool registerForEvents();
    void unregisterForEvents();

    // One touch record, on the main thread (handed over by the event tap).
    void processGestureEvent(const std::shared_ptr<SPTGestureEvent>& event);
    // All fingers lifted at the point (screen points).
    void processIdle(SPTPoint rawLocation);

    void setElementManager(std::shared_ptr<SPTElementManagementProtocol> manager);
    std::shared_ptr<SPTElementManagementProtocol> elementManager() const { return elementManager_; }
    std::shared_ptr<SPTRotorManagementProtocol> rotorManager() const { return rotorManager_.lock(); }
    void setRotorManager(std::weak_ptr<SPTRotorManagementProtocol> m) { rotorManager_ = std::move(m); }
    std::shared_ptr<SPTDirectTouchManagementProtocol> directTouchManager() const { return directTouchManager_.lock(); }
    void setDirectTouchManager(std::weak_ptr<SPTDirectTouchManagementProtocol> m) { directTouchManager_ = std::move(m); }
    std::shared_ptr<SPTEventFactoryCallbackProtocol> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<SPTEventFactoryCallbackProtocol> d) { delegate_ = std::move(d); }

    // The finger count, the hold mode and the finger position are written on the main thread and
    // read by the element manager's thread too.
    int32_t fingerCount() const { return fingerCount_.load(); }
    bool tapAndHoldMode() const { return flags_.tapAndHoldMode.load(); }
    int32_t orientation() const;
    void setOrientation(int32_t orientation);
    // The recognizer's raw location in screen points, as of the last record handled.
    SPTPoint fingerPosition() const;
    std::shared_ptr<SPTElement> currentElement() const;
    // Whether the current element lays out right to left (a flick follows it).
    bool currentElementIsRightToLeft() const;

    // Follows the double-tap interval setting.
    void updateTapSpeed(double doubleTapInterval, double minInterval, double maxInterval);

    // How the factory tells whether an element lays out right to left: the element model installs
    // it (the element's own attribute); without one every element counts as left to right.
    using RightToLeftResolver = std::function<bool(const std::shared_ptr<SPTElement>&)>;
    static void setRightToLeftResolver(RightToLeftResolver resolver);

    // Interface sounds ("Sounds/RotorLeft.aiff") and the speech stop go to the output manager's
    // fast sound path by default; tests give their own.
    void setSoundPlayer(std::function<void(const std::string&)> player) { soundPlayer_ = std::move(player); }
    void setSpeechStopper(std::function<void(int32_t)> stopper) { speechStopper_ = std::move(stopper); }

    // SPTElementUpdateProtocol
    void currentElementDidUpdate(std::shared_ptr<SPTElement> element) override;
    void directInteractionElementsUpdated(std::vector<std::shared_ptr<SPTElement>> elements) override;
    bool directInteractionGestureInProgress() const override { return flags_.sendingToDirectTouch.load(); }

    // SRGestureRecognizerDelegate
    void gestureTrackingCallbackWithFactory(kestros::accessibility::SRGestureRecognizer& recognizer) override;
    void gestureTappingCallbackWithFactory(kestros::accessibility::SRGestureRecognizer& recognizer) override;
    void gestureSplitTappingCallbackWithFactory(kestros::accessibility::SRGestureRecognizer& recognizer) override;
    bool shouldBlockSplitTapGestureWithFactory(kestros::accessibility::SRGestureRecognizer&) override { return false; }

    // For inspection and tests.
    kestros::accessibility::SRGestureRecognizer& recognizer() const { return *gestureFactory_; }
    const SPTEventFactoryEnvironment& environment() const { return environment_; }
    int32_t state() const { return state_; }
    int32_t direction() const { return direction_; }
    float travelDistance() const { return travelDistance_; }
    bool twoFingerTapAndSlide() const { return flags_.twoFingerTapAndSlide; }
    // A one-finger double tap is being held: the pass-through hold may begin.
    bool tapHoldPending() const { return tapHoldTimer_->isPending() && !tapHoldTimer_->isCancelled(); }
    // A native slider is receiving the finger (main thread).
    bool sendingToNativeSlide() const { return flags_.sendingToNativeSlide; }

    struct Flags {
        std::atomic<bool> tapAndHoldMode{false};
        bool quassMode = false;
        bool firedScrollStatus = false;
        bool rotating = false;
        bool memorizingData = false;
        bool twoFingerTapAndSlide = false;
        bool didPlayStartLabelSound = false;
        // Read by the element manager's thread (directInteractionGestureInProgress).
        std::atomic<bool> sendingToDirectTouch{false};
        bool sendingToNativeSlide = false;
        bool gestureSawDownEvent = false;
        bool allowingSystemGesturePassthrough = false;
        bool inQuassGesture = false;
        bool hasSentFirstTrackingEventForGesture = false;
    };

    struct Zigzag {
        int32_t direction = 0;
        uint32_t count = 0;
        float lastDistance = 0;
        float distanceTraveled = 0;
        SPTPoint firstCountPoint;
    };

    // ---- event tap, crown, buttons, notifications, zoom, screen edges; pass-through hold,
    // direct touch, native sliding, force press and preview (SPTEventFactory+Tap.cpp,
    // SPTEventFactory+PassThrough.cpp) ----

    // What the factory asks of the workspace directly (the shared workspace by default; tests
    // give their own).
    struct WorkspaceHooks {
        std::function<void()> userEventOccured;
        std::function<void()> unmuteEligibleEventOccured;
        std::function<void()> resetSystemBatteryLowState;
        std::function<int32_t()> deviceOrientation;
        std::function<bool()> inspectorMode;
        std::function<bool()> unitTestMode;
    };
    void setWorkspaceHooks(WorkspaceHooks hooks) { workspaceHooks_ = std::move(hooks); }

    // The tap's filter, on the tap's own thread: true consumes the record. Everything it does not
    // let pass untouched is handed to the main thread (handleEventRecord), never waited for.
    bool eventTapFilter(const kestros::accessibility::AXEventRecord& record);
    // One raw record from the tap, on the main thread.
    void handleEventRecord(const kestros::accessibility::AXEventRecord& record);
    // Notification 1028 (a button, key or switch record the event server serialized).
    void handleEventWithData(const kestros::plist::Value& data);
    // The observer's routing of one system-wide notification (main run loop).
    void handleAccessibilityNotification(int32_t kind, const kestros::plist::Value& data);
    // Whether a notification of kind posted by posterPid is taken: the item chooser's answer
    // (2026) makes the reader tap an element, so only the shell, which shows the chooser, may
    // post it.
    static bool acceptsNotificationFrom(int32_t kind, int32_t posterPid);
    // The edge a finger rests at (0 none, 1 top, 2 bottom, 3 left, 4 right, 5 two-finger top).
    int32_t systemControlPosition(SPTPoint point, uint32_t fingerCount) const;
    void updateOrientation();
    // Zoom conversion of screen points (process-wide zoom state).
    static SPTPoint convertDevicePointToZoomedPoint(SPTPoint point);
    static SPTPoint convertZoomPointToDevicePoint(SPTPoint point);
    static void resetZoomStateForTests();

    // Pass-through hold, direct touch, preview.
    void startTapAndHoldMode();
    // Ends the hold at the zero point (a pop-up's dismissal, main thread).
    void cancelTapAndHoldMode() { cancelTapAndHold(SPTPoint{0, 0}); }
    bool directTouchElementsPresent() const;
    void handleElementPreviewNotification(bool shown);
    void simulatePreviewActionGesture();
    // How an action is performed on the current element (action number, value): the element
    // model installs it; without one nothing is performed.
    using ElementActionPerformer = std::function<void(const std::shared_ptr<SPTElement>&, int32_t, int32_t)>;
    void setElementActionPerformer(ElementActionPerformer performer) { elementActionPerformer_ = std::move(performer); }

    // For inspection and tests.
    const std::shared_ptr<kestros::accessibility::AXEventTap>& eventTap() const { return eventProcessor_; }
    bool isObservingNotifications() const { return axEventObserver_ != nullptr; }
    int64_t currentAccumulatedScroll() const { return currentAccumulatedScroll_; }
    bool scrollWheelIsActive() const { return scrollWheelIsActive_; }
    bool systemControlActivated() const { return systemControlActivated_; }
    int32_t storedSystemControlPosition() const { return systemControlPosition_; }
    double systemControlFingerDownFollowupTime() const { return systemControlFingerDownFollowupTime_; }
    bool isInPreview() const { return isInPreview_; }
    bool isPreviewPinned() const { return isPreviewPinned_; }
    bool inQuassGesture() const { return flags_.inQuassGesture; }
    // ---- end of the event tap's block ----

private:
    friend struct SPTEventFactoryTestAccess;
    explicit SPTEventFactory(SPTEventFactoryEnvironment environment);
    void start();

    // Gesture states.
    void rotorStep(float angle, double time);
    void rotationEnded(double time);
    void pinchStep(float distance);
    void twoFingerSlide(int32_t direction, float distance);
    std::shared_ptr<SPTEvent> flickEvent(int32_t& direction);
    std::shared_ptr<SPTEvent> multiFingerEnded(int32_t direction, uint32_t recognizerFingers, uint32_t recordFingers,
                                               bool systemControl);
    void trackingCallback(bool isHandlingSystemControlEvent);
    std::shared_ptr<SPTEvent> fourFingerTapEvent() const;

    // Timers.
    void tapHoldFired();
    void scrollStatusFired();
    void twoFingerHoldFired();
    void startLabelElementSoundPlay();
    void volumeChangeTimerFired();
    void stopMemorizingSession();

    void setFingerCountInternal(int32_t count);
    SPTPoint screenPoint(kestros::accessibility::SRGesturePoint normalized) const;
    float screenDistance(float normalized) const;
    void playSound(const char* name);

    // ---- least forms of the pass-through, direct-touch, native-slide, force-press, edge and
    // zoom steps, until those features land (SPTEventFactoryPending.cpp) ----
    bool offerToDirectTouch(const SPTGestureEvent& event);
    bool handleForcePress(const SPTGestureEvent& event);
    void handleTapAndHoldRecord(const SPTGestureEvent& event);
    bool updateFingersInSystemControlLocation(SPTPoint averageLocation, uint32_t fingerCount, bool isLift);
    void cancelTapAndHold(SPTPoint point);
    void nativeSlidingMayBegin(const SPTGestureEvent& event);
    void endNativeSliding();
    void repostToNativeSlider(const SPTGestureEvent& event);
    SPTPoint convertPointForZoom(SPTPoint screenPoint) const;
    void commitZoomInformation();
    void cancelSystemControl();
    bool shouldDismissPreviewOnLift() const;
    void liftFromPassThroughAndResetFingers();
    bool previewContainerIsSelectedElement() const;
    bool helpModeIsOn() const;
    void stopSpeakingAtBoundary(int32_t boundary);
    bool isInternalInstall() const;
    void terminateProcessForLaunchLabel(const char* label);

    SPTEventFactoryEnvironment environment_;

    // Collaborators.
    std::shared_ptr<SPTElementManagementProtocol> elementManager_;
    std::weak_ptr<SPTRotorManagementProtocol> rotorManager_;
    std::weak_ptr<SPTDirectTouchManagementProtocol> directTouchManager_;
    std::weak_ptr<SPTEventFactoryCallbackProtocol> delegate_;
    std::shared_ptr<kestros::accessibility::SRGestureRecognizer> gestureFactory_;
    mutable std::recursive_mutex currentElementLock_;
    std::shared_ptr<SPTElement> currentElement_;
    std::vector<std::shared_ptr<SPTElement>> directInteractionElements_;

    // Gesture state.
    int32_t state_ = 0;
    int32_t direction_ = 0;
    std::atomic<int32_t> fingerCount_{0};
    // The recognizer's raw location, kept for readers on other threads.
    mutable std::mutex fingerPositionLock_;
    SPTPoint fingerPosition_;  // under fingerPositionLock_
    float travelDistance_ = 0;
    std::shared_ptr<SPTGestureEvent> currentGestureEvent_;
    std::shared_ptr<SPTGestureEvent> lastDownEvent_;
    double lastEchoTime_ = 0;
    int32_t rotorSoundZone_ = 0;
    int32_t stepZone_ = 0;
    double rotateStartTime_;
    int32_t rotateDirection_ = 0;
    float startPinchDistance_ = 0;
    Zigzag zigzag_;
    float oldVolumeChangeDistance_ = 0;
    float volumeChangeDistance_ = 0;
    double lastTwoFingerSlideTime_;
    double lastDirectTouchUserEventTime_;
    bool systemControlActivated_ = false;
    double systemControlStartSwipeTime_;
    double systemControlFingerDownFollowupTime_ = 1.1;
    double lastEdgePressTime_ = 0;
    double lastNativeSlideCancel_;
    Flags flags_;
    std::function<void(const std::string&)> soundPlayer_;
    std::function<void(int32_t)> speechStopper_;

    // Timers (one-shot, on the main queue).
    kestros::accessibility::SRTimerPtr tapHoldTimer_;
    kestros::accessibility::SRTimerPtr scrollStatusTimer_;
    kestros::accessibility::SRTimerPtr twoFingerHoldTimer_;
    kestros::accessibility::SRTimerPtr memorizeSoundTimer_;
    kestros::accessibility::SRTimerPtr systemControlLocationTimer_;
    kestros::accessibility::SRTimerPtr volumeChangeTimer_;

    // ---- the event tap's fields and steps (SPTEventFactory+Tap.cpp, SPTEventFactory+PassThrough.cpp) ----
    void registerForIOHIDUsage();
    // Ends the tap's handling, drops the tap and the registrations (shutdown).
    void endEventTap();
    bool registerForAXNotifications(bool doRegister);
    void registerForZoomListener();
    void commitDeferredZoomInfoIfAppropriate();
    void handleCrownRecord(const kestros::accessibility::AXEventRecord& record);
    void systemControlLocationTimerFired();
    void sendSystemControlEvent(const std::shared_ptr<SPTEvent>& event);
    void resetSystemControlStatus();
    SPTPoint averagePointForLastDownEvent() const;
    double now() const;
    int32_t workspaceOrientation() const;
    bool inspectorMode() const;
    void userEventOccured();
    void unmuteEligibleEventOccured();
    void liftFromTapAndHoldAndResetFingers(bool resetFingers);
    void postFinger(int kind, SPTPoint point, double force, const std::vector<uint32_t>& contexts);
    void liftPreviewFinger();
    void switchToTrackingMode();

    WorkspaceHooks workspaceHooks_;
    ElementActionPerformer elementActionPerformer_;
    std::shared_ptr<kestros::accessibility::AXEventTap> eventProcessor_;
    std::shared_ptr<kestros::accessibility::AXObserver> axEventObserver_;
    uint64_t serverDeathToken_ = 0;
    std::optional<std::string> zoomListenerIdentifier_;
    bool waitingForTouchZoom_ = false;
    uint64_t lastScrollEventTime_ = 0;
    int64_t currentAccumulatedScroll_ = 0;
    bool scrollWheelIsActive_ = false;
    SPTPoint systemControlStartPoint_;
    int32_t systemControlPosition_ = 0;
    // Written by the tap's filter on its thread, read on the main thread.
    std::atomic<bool> tapAllowingSystemGesturePassthrough_{false};
    // The event server's stamp on our own records, for the filter (read on the tap's thread).
    std::atomic<uint64_t> ownSenderID_{0};
    SPTPoint tapHoldOffset_;
    std::vector<uint32_t> tapAndHoldContextIds_;
    uint32_t tapAndHoldFingerType_ = 0;
    double lastTapHoldForwardTime_ = 0;
    SPTPoint nativeSlidingOffset_;
    SPTPoint nativeSlidingCenter_;
    float previewFingerStartingForce_ = 0;
    SPTPoint previewFingerLocation_;
    std::vector<uint32_t> previewFingerContextId_;
    bool isInPreview_ = false;
    mutable bool isPreviewPinned_ = false;
    double previewStartTime_ = 0;
    int32_t currentQuassGestureMode_ = 0;
    std::shared_ptr<SPTElement> lastTouchedDirectTouchElement_;
    // ---- end of the event tap's fields ----
};

}  // namespace spokeltouch
