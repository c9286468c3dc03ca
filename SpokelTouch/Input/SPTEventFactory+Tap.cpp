// The event factory's intake from the platform: the touch and button event tap, the crown, the
// button, key and switch records of notification 1028, the system-wide notifications it observes
// for the element manager, the zoom conversion of touch points and the screen-edge system
// gestures (hold a finger at an edge, then swipe inward).

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>

#include "kestros/accessibility/AXConstants.h"
#include "kestros/accessibility/AXEventTap.h"
#include "kestros/accessibility/AXObserver.h"
#include "kestros/accessibility/AXZoomService.h"
#include "kestros/accessibility/SRDelayedCalls.h"
#include "kestros/accessibility/SRLog.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/launch/Control.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/runloop/RunLoop.h"
#include "kestros/time/Clock.h"
#include "SpokelTouch/Core/SPTHelpers.h"
#include "SpokelTouch/Core/SPTWorkspace.h"
#include "SpokelTouch/Elements/SPTElement.h"
#include "SpokelTouch/Input/SPTEventCommands.h"
#include "SpokelTouch/Input/SPTEventFactory.h"
#include "SpokelTouch/Input/SPTEventFactoryGeometry.h"
#include "SpokelTouch/Input/SPTEventFactoryTap.h"

namespace spokeltouch {

namespace ax = kestros::accessibility;
using ax::AXEventRecord;
using kestros::time::kAbsoluteTimeNever;

// registerForAXNotifications adds or removes these kinds one at a time. The kinds that have no
// case in handleAccessibilityNotification go to the element manager. The length is written out, so
// removing an entry without lowering 50 would leave a trailing 0 that is then registered as a
// kind.
const std::array<int32_t, 50> kSPTObservedNotifications = {
    1000, 1039, 1040, 1042, 1043, 1041, 1028, 1004, 1030, 1005, 1006, 1001, 1007, 1008, 1009, 1010, 1011,
    2027, 1031, 1012, 1013, 1014, 1015, 1016, 1017, 1018, 1036, 1044, 1019, 1020, 1022, 1023, 1024, 2025,
    3026, 3027, 2026, 1026, 1046, 1029, 1032, 1035, 5000, 1038, 1047, 1045, 1051, 1048, 1049, 1050};

namespace {

// Passed to both the begin and the end call of the tap, so the two name the same reason.
constexpr const char* kTapReason = "Spokel wants them";

// The zoom values are the process's (one magnifier): written on the zoom service's callback
// queue, read on the main thread, so they sit under a lock.
struct ZoomState {
    std::mutex lock;
    // 0 means that no level is known yet; convertDevicePointToZoomedPoint then asks the service
    // itself.
    double level = 0;
    ax::AXRect frame;          // already divided by the screen scale
    ax::AXRect deferredFrame;  // the null rectangle when nothing waits
};
// A function-local static is built once, on first use, even when two threads arrive together.
ZoomState& zoomState() {
    static ZoomState state;
    return state;
}

SPTPoint screenSizeNow() {
    SPTScreenMetrics m = SPTGetScreenMetrics();
    return {m.width, m.height};
}

// Takes the zoom lock itself, and std::mutex is not recursive, so a caller must release it first.
// With scale 2, a frame of 200 by 100 is stored as 100 by 50.
void storeZoomFrame(const ax::AXRect& frame) {
    float scale = SPTGetScreenMetrics().scale;
    // Written as a negation so that NaN also falls back to 1, as zero and negative scales do.
    if (!(scale > 0)) scale = 1;
    ZoomState& z = zoomState();
    std::lock_guard l(z.lock);
    z.frame = {frame.x / scale, frame.y / scale, frame.width / scale, frame.height / scale};
}

// Seconds in one clock tick, worked out once. A timebase of 125/3 gives about 41.7 ns, or 4.17e-8
// s; a zero denominator falls back to one nanosecond per tick.
double secondsPerTick() {
    static const double factor = [] {
        kestros::time::Timebase tb = kestros::time::timebase();
        return tb.denom == 0 ? 1e-9 : static_cast<double>(tb.numer) / static_cast<double>(tb.denom) / 1e9;
    }();
    return factor;
}

// Returns degrees in [0, 360). The vector points backwards, so a finger moving right from (10,
// 100) to (60, 100) gives 180, and one moving down gives 270. The accept tests in
// updateFingersInSystemControlLocation rely on this.
double angleDegrees(SPTPoint from, SPTPoint to) {
    // Screen coordinates (y down), the vector from the point back to where the hold began.
    double a = std::atan2(static_cast<double>(from.y) - to.y, static_cast<double>(from.x) - to.x) * 180.0 / M_PI;
    while (a < 0) a += 360;
    while (a >= 360) a -= 360;
    return a;
}

float distanceBetween(SPTPoint a, SPTPoint b) { return std::hypot(a.x - b.x, a.y - b.y); }

}  // namespace

// ---- workspace ----------------------------------------------------------------------------------

double SPTEventFactory::now() const { return kestros::time::absoluteTime(); }

// An installed hook takes precedence over the shared workspace, as in the next three methods. With
// neither, the answer is 1, which updateOrientation maps to 0.
int32_t SPTEventFactory::workspaceOrientation() const {
    if (workspaceHooks_.deviceOrientation) return workspaceHooks_.deviceOrientation();
    auto ws = SPTWorkspace::sharedWorkspace();
    return ws ? ws->deviceOrientation() : 1;
}

bool SPTEventFactory::inspectorMode() const {
    if (workspaceHooks_.inspectorMode) return workspaceHooks_.inspectorMode();
    auto ws = SPTWorkspace::sharedWorkspace();
    return ws && ws->inspectorModeEnabled();
}

void SPTEventFactory::userEventOccured() {
    if (workspaceHooks_.userEventOccured) return workspaceHooks_.userEventOccured();
    if (auto ws = SPTWorkspace::sharedWorkspace()) ws->userEventOccured();
}

void SPTEventFactory::unmuteEligibleEventOccured() {
    if (workspaceHooks_.unmuteEligibleEventOccured) return workspaceHooks_.unmuteEligibleEventOccured();
    if (auto ws = SPTWorkspace::sharedWorkspace()) ws->unmuteEligibleEventOccured();
}

// ---- registration -------------------------------------------------------------------------------

void SPTEventFactory::registerForIOHIDUsage() {
    // The tap is created and configured once; later calls only start it again if it is not
    // handling.
    if (!eventProcessor_) {
        eventProcessor_ = ax::AXEventTap::create("SpokelTouch", 3, std::nullopt, 3);
        eventProcessor_->setIgnoresAllSystemEvents(true);
        eventProcessor_->setFilterMask(ax::kAXEventTapMaskHand | ax::kAXEventTapMaskCrown);
        // The factory holds the tap and the tap holds the filter, so a strong pointer here would
        // form a cycle that keeps the factory alive. weak_from_this needs the factory to be owned
        // by a shared_ptr already.
        std::weak_ptr<SPTEventFactory> weak = weak_from_this();
        eventProcessor_->setFilter([weak](const AXEventRecord& record) {
            auto f = weak.lock();
            return f ? f->eventTapFilter(record) : false;
        });
    }
    if (eventProcessor_->isHandling()) return;
    kestros::Status s = eventProcessor_->beginHandlingHIDEventsForReason(kTapReason);
    if (!s.ok()) SR_LOG(ax::kSRLogEvents, 0, "event tap not started: {}", s.error().description());
    else SR_LOG(ax::kSRLogEvents, 2, "event tap {} handling records", eventProcessor_->identifier());
    // Kept apart from the tap because eventTapFilter reads it on the tap's thread. There, 0 means
    // the id is unknown and the comparison is skipped.
    ownSenderID_ = eventProcessor_->ownSenderID();
}

void SPTEventFactory::endEventTap() {
    // Handling ends before the filter is cleared and the tap dropped. With the pointer empty, a
    // later registerForIOHIDUsage builds a new tap.
    if (eventProcessor_) {
        eventProcessor_->endHandlingHIDEventsForReason(kTapReason);
        eventProcessor_->setFilter(nullptr);
        eventProcessor_.reset();
    }
    unregisterForEvents();
    // The delayed preview and cursor steps die with the factory's input.
    ax::SRMainThreadCalls::cancelAll(this);
    // Token 0 means that no callback is registered; setting it back lets registerForEvents
    // register again.
    if (serverDeathToken_) {
        ax::unregisterSystemWideServerDeathCallback(serverDeathToken_);
        serverDeathToken_ = 0;
    }
}

// Returns true only if the observer exists, its source is on the run loop and every notification
// was added. The source goes on the calling thread's run loop, which must be the main one because
// the handlers below work on main-thread state.
bool SPTEventFactory::registerForEvents() {
    // The factory's interest in the zoom attributes (the service keeps one entry per client).
    ax::AXZoomService::shared().registerInterestInZoomAttributes("SPTEventFactory");
    registerForIOHIDUsage();
    std::weak_ptr<SPTEventFactory> weak = weak_from_this();
    auto reportDeath = [weak] {
        auto f = weak.lock();
        if (auto d = f ? f->delegate() : nullptr) d->handleSystemWideServerDied();
    };
    // One callback serves every registration: it fires once per death of the server.
    if (!serverDeathToken_) serverDeathToken_ = ax::registerSystemWideServerDeathCallback(reportDeath);

    bool ok = false;
    if (!axEventObserver_) {
        auto observer = ax::AXObserver::create(
            ax::systemWideServerPid(),
            [weak](ax::AXObserver&, const ax::AXElementRef& poster, ax::AXNotification kind, const kestros::plist::Value& data,
                   void*) {
                // Checked before the weak pointer is locked, so a refused notification reaches
                // neither the delegate nor the element manager.
                if (!acceptsNotificationFrom(kind, poster.pid)) {
                    SR_LOG(ax::kSRLogNotifications, 2, "dropping notification {} of pid {}: only the shell posts it", kind,
                           poster.pid);
                    return;
                }
                if (auto f = weak.lock()) f->handleAccessibilityNotification(kind, data);
            });
        if (observer) axEventObserver_ = *observer;
        else SR_LOG(ax::kSRLogNotifications, 0, "no observer of the system-wide server: {}", observer.error().description());
    }
    if (axEventObserver_) {
        if (auto source = axEventObserver_->runLoopSource()) {
            kestros::runloop::RunLoop::current()->addSource(source, kestros::runloop::kDefaultMode);
            ok = registerForAXNotifications(true);
        }
    }
    if (!ok) {
        // A failed registration is reported to the delegate through the same call as a death of
        // the server, and the zoom listener is then not added.
        reportDeath();
        return false;
    }
    registerForZoomListener();
    SR_LOG(ax::kSRLogNotifications, 2, "observing {} system-wide notifications", kSPTObservedNotifications.size());
    return true;
}

// One loop serves both directions. It carries on after a failure, so one refused kind does not
// stop the rest, and the result is false if any failed.
bool SPTEventFactory::registerForAXNotifications(bool doRegister) {
    if (!axEventObserver_) return false;
    const ax::AXElementRef systemWide = ax::systemWideElement();
    bool ok = true;
    for (int32_t kind : kSPTObservedNotifications) {
        kestros::Status s = doRegister ? axEventObserver_->addNotification(kind, systemWide, this)
                              : axEventObserver_->removeNotification(kind, systemWide);
        // Testing ok as well means that only the first failure is logged.
        if (!s.ok() && ok) {
            SR_LOG(ax::kSRLogNotifications, 0, "notification {} not {}: {}", kind, doRegister ? "added" : "removed",
                   s.error().description());
            ok = false;
        }
    }
    return ok;
}

void SPTEventFactory::unregisterForEvents() {
    if (axEventObserver_) {
        // Must come before the reset below, since registerForAXNotifications does nothing without
        // an observer.
        registerForAXNotifications(false);
        if (auto source = axEventObserver_->runLoopSource()) source->invalidate();
        axEventObserver_.reset();
    }
    if (zoomListenerIdentifier_) {
        ax::AXZoomService::shared().removeZoomLevelListener(*zoomListenerIdentifier_);
        zoomListenerIdentifier_.reset();
    }
    // Set only while the factory waits for touch zoom to be enabled; the observer was added under
    // this object's address and has to go with it.
    if (waitingForTouchZoom_) {
        kestros::notify::NotificationCenter::defaultCenter().removeObservers(this, ax::kAXZoomTouchEnabledChangedNotification);
        waitingForTouchZoom_ = false;
    }
}

// ---- the filter (the tap's thread) --------------------------------------------------------------

bool SPTEventFactory::eventTapFilter(const AXEventRecord& record) {
    // Our own posted touches, and the other assistive sender's, are not ours to take.
    const uint64_t own = ownSenderID_.load();
    if (record.senderID == ax::kAXScreenReaderSenderID || record.senderID == ax::kAXAssistiveSenderID ||
        (own != 0 && record.senderID == own)) {
        return false;
    }
    // The tests from here to the crown one return before the dispatch below, so these records are
    // left alone and never reach handleEventRecord through the tap.
    if (record.type == ax::kAXEventTypeNone) return false;
    if (ax::isVolumeButtonEventType(record.type)) return false;
    // Crown turns are taken only while the element manager asks for them; without a manager they
    // pass.
    if (record.type == ax::kAXEventTypeCrown && !(elementManager_ && elementManager_->shouldSnarfCrown())) return false;

    std::weak_ptr<SPTEventFactory> weak = weak_from_this();
    // The filter runs on the tap's thread, while gesture and scroll state belong to the main
    // thread. The record is captured by value because the reference may not outlive this call.
    kestros::dispatch::Queue::main()->async([weak, record] {
        if (auto f = weak.lock()) f->handleEventRecord(record);
    });

    // True takes the record, false lets it pass on to the system. The record has been queued above
    // in either case, so the factory still sees touches that it lets through.
    if (!tapAllowingSystemGesturePassthrough_.load()) {
        // On a tablet, five or more paths open the way for a system gesture, unless touches are
        // being sent directly to the app.
        const bool fivePathsOnTablet = environment_.tabletClass && record.handInfo && record.handInfo->paths.size() >= 5 &&
                                       !flags_.sendingToDirectTouch.load();
        if (!fivePathsOnTablet) return true;
    }
    // Once open, passthrough lasts until no finger is left. A record with five fingers sets the
    // flag, later ones with three still pass, and the one with zero fingers passes too but clears
    // the flag, so the next touch is taken again. A record without paths also clears it.
    tapAllowingSystemGesturePassthrough_ = record.hasPaths() && record.handInfo->currentFingerCount != 0;
    return false;
}

// ---- record intake (main thread) ----------------------------------------------------------------

void SPTEventFactory::handleEventRecord(const AXEventRecord& raw) {
    // The unit corner converted to screen points serves as the screen size.
    const SPTPoint size = screenPoint({1, 1});
    AXEventRecord record = raw.denormalizedCopy(size.x, size.y);
    const bool hand = record.type == ax::kAXEventTypeHand && record.handInfo.has_value();
    if (hand) {
        const uint32_t type = record.handInfo->eventType;
        // A touch that starts, or drops to one path, takes up any waiting zoom frame first, so the
        // conversion below uses the newest frame.
        if (type == ax::kAXHandEventFingerDown || (type == ax::kAXHandEventChordChange && record.handInfo->paths.size() == 1)) {
            commitZoomInformation();
        }
        if (ax::AXZoomService::shared().isTouchZoomEnabled()) {
            double level;
            {
                // The lock covers only this read: convertZoomPointToDevicePoint takes the same
                // mutex and would deadlock if it were still held.
                std::lock_guard l(zoomState().lock);
                level = zoomState().level;
            }
            // At level 1 or below nothing is magnified and the points stay as they came.
            if (level > 1.0) {
                for (auto& path : record.handInfo->paths) {
                    SPTPoint p = convertZoomPointToDevicePoint({static_cast<float>(path.location.x), static_cast<float>(path.location.y)});
                    path.location = {p.x, p.y};
                }
            }
        }
    }
    if (record.type == ax::kAXEventTypeCrown) {
        // In-range records fall through both branches: they make no gesture and do not count for
        // unmuting, but still count as user activity below.
        handleCrownRecord(record);
    } else if (hand && record.handInfo->eventType != ax::kAXHandEventInRange &&
               record.handInfo->eventType != ax::kAXHandEventInRangeLift) {
        SR_LOG(ax::kSRLogEvents, 3, "hand record {} with {} fingers", record.handInfo->eventType, record.fingerCount());
        // The factory function can return null, in which case no gesture is processed.
        if (auto event = SPTGestureEvent::gestureEventWithEventRepresentation(record, size)) processGestureEvent(event);
        unmuteEligibleEventOccured();
    }
    userEventOccured();
}

void SPTEventFactory::handleCrownRecord(const AXEventRecord& record) {
    // Adds up crown steps and turns each 50 beyond the threshold into a move to the previous or
    // next element, at most one per record. After a pause, a step of 30 only fills the sum;
    // another 30 within a quarter second makes 60, sends the previous-element command and leaves
    // 10.
    const uint64_t t = record.time;
    // A clock that went backwards counts as a pause.
    const double gap = t >= lastScrollEventTime_ ? static_cast<double>(t - lastScrollEventTime_) * secondsPerTick() : 1e9;
    if (gap < 0.25) {
        scrollWheelIsActive_ = true;
    } else {
        scrollWheelIsActive_ = false;
        // Leftover steps from an earlier turn must not count towards this one. The current step is
        // still added below, though it cannot send a command itself.
        currentAccumulatedScroll_ = 0;
    }
    lastScrollEventTime_ = t;
    // llround has no usable result for NaN or infinity. The time was stored above, so such a
    // record still keeps the turn going.
    if (!std::isfinite(record.scrollAmount)) return;
    // The clamp keeps the rounded value well inside int64_t.
    const double amount = std::clamp(record.scrollAmount, -1e12, 1e12);
    const auto step = static_cast<int64_t>(std::llround(amount));
    // In orientation 2 the sign is reversed, so the same turn moves the other way through the
    // elements.
    currentAccumulatedScroll_ += workspaceOrientation() == 2 ? -step : step;
    if (!scrollWheelIsActive_) return;
    std::shared_ptr<SPTEvent> event;
    if (currentAccumulatedScroll_ > 50) {
        event = SPTEvent::internalEventWithCommand(SPTEventCommandPreviousElement);
        currentAccumulatedScroll_ -= 50;
    } else if (currentAccumulatedScroll_ < -50) {
        event = SPTEvent::internalEventWithCommand(SPTEventCommandNextElement);
        currentAccumulatedScroll_ += 50;
    }
    processEvent(event);
}

void SPTEventFactory::handleEventWithData(const kestros::plist::Value& data) {
    std::optional<kestros::plist::Bytes> bytes = data.getData(ax::kAXEventRecordDataKey);
    if (!bytes) {
        SR_LOG(ax::kSRLogEvents, 1, "event record notification without record data dropped");
        return;
    }
    auto rebuilt = AXEventRecord::rebuild(*bytes);
    if (!rebuilt) {
        SR_LOG(ax::kSRLogEvents, 1, "event record dropped: {}", rebuilt.error().description());
        return;
    }
    AXEventRecord record = std::move(*rebuilt);
    // Buttons come only from the event server, which stamps each record with its poster; an
    // unstamped record was never through it, and our own presses are not news to us.
    const uint64_t own = eventProcessor_ ? eventProcessor_->ownSenderID() : 0;
    if (record.senderID == 0 || record.senderID == ax::kAXScreenReaderSenderID || (own != 0 && record.senderID == own)) {
        SR_LOG(ax::kSRLogEvents, 1, "event record of type {} not stamped by the event server dropped", record.type);
        return;
    }
    if (record.handInfo && ax::AXZoomService::shared().isTouchZoomEnabled()) {
        double level;
        {
            std::lock_guard l(zoomState().lock);
            level = zoomState().level;
        }
        // The zoom frame is in screen points, so normalized coordinates cannot be run through it
        // and are left as they are.
        if (level > 1.0 && !record.normalized) {
            for (auto& path : record.handInfo->paths) {
                SPTPoint p = convertZoomPointToDevicePoint({static_cast<float>(path.location.x), static_cast<float>(path.location.y)});
                path.location = {p.x, p.y};
            }
        }
    }
    auto d = delegate();
    const int32_t type = record.type;
    if (type == 10 || type == 11 || type == 12) {
        // Key records are not passed on in inspector mode.
        if (!inspectorMode() && d) d->handleKeyboardKeyEvent(record, kSPTEventOriginKey);
    } else if (type == 1001) {
        if (d) d->handleMenuButtonPress(record);
        // Of the button, key and switch types here, only 1001 counts for unmuting.
        unmuteEligibleEventOccured();
    } else if (type == 1007 || type == 1009) {
        if (d) d->handleVolumeButtonPress(record);
    } else if (type == 1011) {
        if (d) d->handleLockButtonPress(record);
    } else if (type == 1012 || type == 1013) {
        if (d) d->handleRingerSwitchSwitched(record);
    } else if (type >= 1025 && type <= 1030) {
        if (d) d->handleMediaKeyPress(record);
    } else if (type == 1031) {
        if (d) d->handleProximityEvent(record);
    } else if (type == 1032 || type == 1033) {
        if (d) d->handlePlayPauseKeyPress(record);
    } else if (type == ax::kAXEventTypeHand) {
        // Outside inspector mode a hand record from this route makes no gesture event; touches
        // then come through the tap and handleEventRecord.
        if (inspectorMode()) {
            const SPTPoint size = screenPoint({1, 1});
            if (auto event = SPTGestureEvent::gestureEventWithEventRepresentation(record.denormalizedCopy(size.x, size.y), size)) {
                processGestureEvent(event);
            }
            unmuteEligibleEventOccured();
        }
    }
    // Reached by each record that passed the checks above, even if no branch knows its type.
    userEventOccured();
}

// ---- notifications (main run loop) --------------------------------------------------------------

bool SPTEventFactory::acceptsNotificationFrom(int32_t kind, int32_t posterPid) {
    // Only this kind is tied to a sender: it must come from the shell's own process. If the shell
    // is not found, or the pid is zero or negative, it is refused.
    constexpr int32_t kItemChooserAnswer = 2026;
    if (kind != kItemChooserAnswer) return true;
    auto shell = SPTElement::systemAppApplication();
    return shell && posterPid > 0 && shell->pid() == posterPid;
}

void SPTEventFactory::handleAccessibilityNotification(int32_t kind, const kestros::plist::Value& data) {
    auto d = delegate();
    // The preview state is updated before the element manager hears of the notification.
    auto previewThenManager = [&] {
        // The data is the number "shown" (true or 1).
        const bool shown = (data.isBool() || data.isNumber()) && data.truthValue();
        handleElementPreviewNotification(shown);
        if (elementManager_) elementManager_->handleNotification(kind, data);
    };
    switch (kind) {
        case 1011:
            // The delegate is told first, before the factory's own orientation changes.
            if (d) d->handleOrientationChanged();
            updateOrientation();
            break;
        case 1015:
            if (d) d->handleReturnToLeapdeck();
            previewThenManager();
            break;
        case 1045:
            previewThenManager();
            break;
        case 1019:
            if (workspaceHooks_.resetSystemBatteryLowState) workspaceHooks_.resetSystemBatteryLowState();
            else if (auto ws = SPTWorkspace::sharedWorkspace()) ws->resetSystemBatteryLowState();
            break;
        case ax::kAXEventRecordNotification:
            // The button, key and switch records arrive here, packed as data.
            handleEventWithData(data);
            break;
        case 1031:
            // The keyboard's typing mode would follow here, but no direct-interaction keyboard is
            // ever set on this device.
            break;
        case 1051:
            simulatePreviewActionGesture();
            break;
        case 2027:
            // This notification brings no event record, so the delegate gets an empty one.
            if (d) d->handleRingerSwitchSwitched(AXEventRecord{});
            break;
        default:
            if (elementManager_) elementManager_->handleNotification(kind, data);
            break;
    }
}

void SPTEventFactory::updateOrientation() {
    // Translates the workspace's numbering to the factory's. Values 3 and 4 do not follow in
    // sequence: 3 stays 3 and 4 becomes 2. An unknown value leaves the current orientation alone.
    switch (workspaceOrientation()) {
        case 0:
        case 1: setOrientation(0); break;
        case 2: setOrientation(1); break;
        case 3: setOrientation(3); break;
        case 4: setOrientation(2); break;
        default: break;
    }
}

// ---- zoom ---------------------------------------------------------------------------------------

void SPTEventFactory::registerForZoomListener() {
    // An existing listener is kept, so repeated calls do not add a second one.
    if (zoomListenerIdentifier_) return;
    std::weak_ptr<SPTEventFactory> weak = weak_from_this();
    zoomListenerIdentifier_ = ax::AXZoomService::shared().addZoomLevelListener([weak](double level, ax::AXRect frame) {
        {
            ZoomState& z = zoomState();
            std::lock_guard l(z.lock);
            // The level takes effect at once, but the frame only waits here. If several updates
            // arrive before a commit, the last frame wins.
            z.level = level;
            z.deferredFrame = frame;
        }
        // The recognizer's state is the main thread's: the commit waits for it there.
        kestros::dispatch::Queue::main()->async([weak] {
            if (auto f = weak.lock()) f->commitDeferredZoomInfoIfAppropriate();
        });
    });
    // Without an identifier the service did not accept the listener, so the factory waits for
    // touch zoom to change and tries again. The flag keeps a second observer from being added.
    if (zoomListenerIdentifier_ || waitingForTouchZoom_) return;
    waitingForTouchZoom_ = true;
    kestros::notify::NotificationCenter::defaultCenter().addObserver(
        ax::kAXZoomTouchEnabledChangedNotification, nullptr,
        [weak](const kestros::notify::Notification&) {
            kestros::dispatch::Queue::main()->async([weak] {
                auto f = weak.lock();
                // Several changes may be queued before the first is handled; once one has
                // registered the listener, the rest stop here.
                if (!f || f->zoomListenerIdentifier_) return;
                kestros::notify::NotificationCenter::defaultCenter().removeObservers(f.get(), ax::kAXZoomTouchEnabledChangedNotification);
                // Must be cleared before the retry: if the service refuses again,
                // registerForZoomListener would otherwise return early without observing the next
                // change.
                f->waitingForTouchZoom_ = false;
                f->registerForZoomListener();
            });
        },
        this);
}

void SPTEventFactory::commitDeferredZoomInfoIfAppropriate() {
    // In these two states the frame stays waiting, so that the mapping does not shift under the
    // recognizer. The next finger down commits it through handleEventRecord, or a later zoom
    // update does.
    if (state_ == 1 || state_ == 3) return;
    commitZoomInformation();
}

// Takes the waiting frame and clears it under one lock, so a frame arriving just afterwards is
// kept for the next commit. The lock is released before storeZoomFrame, which takes it again.
void SPTEventFactory::commitZoomInformation() {
    ax::AXRect deferred;
    {
        ZoomState& z = zoomState();
        std::lock_guard l(z.lock);
        deferred = z.deferredFrame;
        z.deferredFrame = {};
    }
    // With nothing waiting, the frame in use stays.
    if (!deferred.isNull()) storeZoomFrame(deferred);
}

SPTPoint SPTEventFactory::convertPointForZoom(SPTPoint screenPoint) const { return convertDevicePointToZoomedPoint(screenPoint); }

// Maps a point on the screen to the content shown there. On a 200 by 200 screen with the frame at
// (50, 50) sized 100 by 100, (100, 40) becomes (100, 70). Without touch zoom, magnification or a
// screen size, the point comes back unchanged.
SPTPoint SPTEventFactory::convertDevicePointToZoomedPoint(SPTPoint p) {
    ax::AXZoomService& service = ax::AXZoomService::shared();
    if (!service.isTouchZoomEnabled()) return p;
    ZoomState& z = zoomState();
    double level;
    {
        std::lock_guard l(z.lock);
        level = z.level;
    }
    // No zoom callback has arrived yet, so level and frame are fetched from the service. The lock
    // is not held across those calls, and storeZoomFrame needs it free.
    if (level == 0) {
        level = service.zoomLevel();
        {
            std::lock_guard l(z.lock);
            z.level = level;
        }
        storeZoomFrame(service.zoomFrame());
    }
    if (level <= 1.0) return p;
    ax::AXRect frame;
    {
        std::lock_guard l(z.lock);
        frame = z.frame;
    }
    const SPTPoint size = screenSizeNow();
    // Guards the divisions below against a zero size.
    if (!(size.x > 0) || !(size.y > 0)) return p;
    return {static_cast<float>(std::floor(p.x / size.x * frame.width + frame.x)),
            static_cast<float>(std::floor(p.y / size.y * frame.height + frame.y))};
}

// The inverse of convertDevicePointToZoomedPoint apart from its rounding down: with the same
// frame, (100, 70) goes back to (100, 40). It does not check level or touch zoom itself, so
// callers do that first.
SPTPoint SPTEventFactory::convertZoomPointToDevicePoint(SPTPoint p) {
    ax::AXRect frame;
    {
        std::lock_guard l(zoomState().lock);
        frame = zoomState().frame;
    }
    const SPTPoint size = screenSizeNow();
    // Before any frame is stored its size is zero, and dividing by it would give useless points.
    if (!(frame.width > 0) || !(frame.height > 0)) return p;
    return {static_cast<float>((p.x - frame.x) / frame.width * size.x), static_cast<float>((p.y - frame.y) / frame.height * size.y)};
}

void SPTEventFactory::resetZoomStateForTests() {
    ZoomState& z = zoomState();
    std::lock_guard l(z.lock);
    // Level 0 makes the next conversion ask the service again.
    z.level = 0;
    z.frame = {};
    z.deferredFrame = {};
}

// ---- screen edges -------------------------------------------------------------------------------

int32_t SPTEventFactory::systemControlPosition(SPTPoint point, uint32_t fingerCount) const {
    const SPTPoint size = screenPoint({1, 1});
    const float W = size.x, H = size.y;
    // Half the length of the active stretch around the middle of each edge; the strips themselves
    // are 20 points deep.
    const float d = environment_.tabletClass ? 120.0f : 60.0f;
    int32_t raw = 0;
    // The side edges are tested first, so they win on a screen small enough for the stretches to
    // overlap. On a 200 by 240 screen with d at 60, (10, 100) lies 20 from the middle of the
    // height and gives 3, the left edge.
    if (point.x < 20 && std::fabs(point.y - H / 2) < d) raw = 3;
    else if (point.x > W - 20 && std::fabs(point.y - H / 2) < d) raw = 4;
    else if (std::fabs(point.x - W / 2) < d) {
        if (point.y < 20) raw = 1;
        else if (point.y > H - 20) raw = 2;
    }
    int32_t mapped = raw;
    // The table turns the physical edge into the one the wearer sees. In orientation 3 a raw left,
    // 3, reads kMap[3][2] and becomes 2, bottom. Orientations outside 2 to 4 keep the raw value.
    if (raw != 0) {
        // Raw top, bottom, left, right as the wearer holds the device.
        static constexpr int32_t kMap[5][4] = {{1, 2, 3, 4}, {1, 2, 3, 4}, {2, 1, 4, 3}, {3, 4, 2, 1}, {4, 3, 1, 2}};
        const int32_t o = workspaceOrientation();
        if (o >= 2 && o <= 4) mapped = kMap[o][raw - 1];
    }
    int32_t position = 0;
    // Two fingers count only at the top, as position 5. Two at another edge, or three and more
    // anywhere, give 0.
    if (fingerCount == 2 && mapped == 1) position = 5;
    else if (fingerCount == 1) position = mapped;
    // The element manager has the last word; without one, no position is allowed.
    if (position != 0 && !(elementManager_ && elementManager_->allowsSystemControlEventForPosition(position))) position = 0;
    return position;
}

// The mean of the paths of the last touch down, in screen points: (10, 20) and (30, 40) give (20,
// 30). With no such event or no paths it returns the origin, which a caller cannot tell from a
// real point there.
SPTPoint SPTEventFactory::averagePointForLastDownEvent() const {
    if (!lastDownEvent_) return {};
    const AXEventRecord& r = lastDownEvent_->eventRepresentation();
    if (!r.handInfo || r.handInfo->paths.empty()) return {};
    const SPTPoint size = screenPoint({1, 1});
    double x = 0, y = 0;
    for (const auto& p : r.handInfo->paths) {
        // Normalized locations are scaled here, so both forms of record give screen points.
        x += r.normalized ? p.location.x * size.x : p.location.x;
        y += r.normalized ? p.location.y * size.y : p.location.y;
    }
    const double n = static_cast<double>(r.handInfo->paths.size());
    return {static_cast<float>(x / n), static_cast<float>(y / n)};
}

// Works in two stages over repeated calls. First a finger resting at an allowed edge starts the
// hold timer; after the timer has activated the control, later calls look for the inward swipe.
// Returns true only when a system control event was sent.
bool SPTEventFactory::updateFingersInSystemControlLocation(SPTPoint point, uint32_t fingerCount, bool isLift) {
    const double t = now();
    if (systemControlActivated_) {
        // The swipe is timed from the first update after activation, not from the activation
        // itself.
        if (systemControlStartSwipeTime_ == kAbsoluteTimeNever) systemControlStartSwipeTime_ = t;
        const float distance = distanceBetween(systemControlStartPoint_, point);
        double angle = angleDegrees(systemControlStartPoint_, point);
        const double elapsed = t - systemControlStartSwipeTime_;
        if (distance > 37.5f && elapsed < 0.65) {
            const int32_t o = workspaceOrientation();
            // Turns the angle to match the wearer's view, as systemControlPosition does for the
            // edge. In orientation 3, a swipe right from the physical left edge measures 180;
            // adding 270 gives 450, reduced to 90, which is what the mapped position 2 accepts.
            angle += o == 2 ? 180 : o == 3 ? 270 : o == 4 ? 90 : 0;
            while (angle >= 360) angle -= 360;
            bool accept = false;
            // Each position accepts only the direction away from its own edge, within 20 degrees:
            // downwards from the top, upwards from the bottom.
            switch (systemControlPosition_) {
                case 1:
                case 5: accept = std::fabs(angle - 270) < 20; break;
                case 2: accept = std::fabs(angle - 90) < 20; break;
                case 3: accept = std::fabs(angle - 180) < 20; break;
                // The wanted angle is 0, so the range wraps around from 340 to 20.
                case 4: accept = angle > 340 || angle < 20; break;
                default: break;
            }
            // A wrong direction does not end the attempt: the finger may still correct its course
            // within the time limit.
            if (!accept) return false;
            auto event = SPTEvent::touchEventWithCommand(SPTEventCommandTracking);
            event->setTouchPoint(point);
            if (currentGestureEvent_) event->setObject(currentGestureEvent_, kSPTEventInfoKeyGestureEvent);
            sendSystemControlEvent(event);
            return true;
        }
        // Too short a movement is given the rest of its 0.65 seconds. After that the attempt is
        // dropped and the point is judged below as a possible new hold.
        if (elapsed <= 0.65) return false;
        resetSystemControlStatus();
    }

    const int32_t p = systemControlPosition(point, fingerCount);
    if (p == 0) {
        // The origin stands for no hold in progress, so the reset runs only when the finger leaves
        // an edge where a hold had begun.
        if (!(systemControlStartPoint_ == SPTPoint{})) resetSystemControlStatus();
        return false;
    }
    if (systemControlLocationTimer_->isPending() && !systemControlLocationTimer_->isCancelled()) {
        // Drifting more than 20 points breaks the hold. This call only cancels; a later one may
        // start a new hold.
        if (distanceBetween(point, systemControlStartPoint_) > 20) {
            systemControlStartPoint_ = {};
            systemControlPosition_ = 0;
            systemControlLocationTimer_->cancel();
        }
        return false;
    }
    // Only a finger that came down here and is resting, not one sliding in from elsewhere.
    if (!lastDownEvent_ || distanceBetween(point, averagePointForLastDownEvent()) > 30 || t - lastDownEvent_->time() > 1.75) {
        return false;
    }
    // A finger resting on the keyboard key in focus is typing there, not reaching for the edge.
    if (auto element = currentElement(); element && element->doesHaveTraits(ax::kAXTraitKeyboardKey) &&
                                          factorygeometry::rectHolds(factorygeometry::screenFrameOf(element), point)) {
        return false;
    }
    // Both values are set before the timer starts, because its handler reads the position and
    // later calls measure from the start point.
    systemControlStartPoint_ = point;
    systemControlPosition_ = p;
    std::weak_ptr<SPTEventFactory> weak = weak_from_this();
    systemControlLocationTimer_->dispatchAfterDelay(systemControlFingerDownFollowupTime_, [weak] {
        if (auto f = weak.lock()) f->systemControlLocationTimerFired();
    });
    return false;
}

void SPTEventFactory::systemControlLocationTimerFired() {
    // Asked again because the element manager's answer may have changed during the hold.
    if (!(elementManager_ && elementManager_->allowsSystemControlEventForPosition(systemControlPosition_))) return;
    if (flags_.tapAndHoldMode) return;
    playSound("Sounds/Edge.aiff");
    systemControlActivated_ = true;
    // Leaves the swipe clock unset, so a finger that stays down without further updates uses up
    // none of its time.
    systemControlStartSwipeTime_ = kAbsoluteTimeNever;
}

void SPTEventFactory::sendSystemControlEvent(const std::shared_ptr<SPTEvent>& event) {
    // Replaces the tracking command given by the caller with the one for the held edge.
    switch (systemControlPosition_) {
        case 1: event->setCommand(SPTEventCommandSystemControlTop); break;
        case 2: event->setCommand(SPTEventCommandSystemControlBottom); break;
        case 3: event->setCommand(SPTEventCommandSystemControlLeft); break;
        case 4: event->setCommand(SPTEventCommandSystemControlRight); break;
        case 5: event->setCommand(SPTEventCommandSystemControlTwoTop); break;
        default: break;
    }
    processEvent(event);
    // Ends the activation, so one hold yields one event however far the finger goes on.
    systemControlActivated_ = false;
}

// Cancels the timer first, so a hold in progress does not activate afterwards. The position is
// left as it is; a new hold writes it before starting the timer.
void SPTEventFactory::resetSystemControlStatus() {
    systemControlLocationTimer_->cancel();
    systemControlStartPoint_ = {};
    systemControlActivated_ = false;
    systemControlStartSwipeTime_ = kAbsoluteTimeNever;
    // Restores the default hold time in seconds for the next hold.
    systemControlFingerDownFollowupTime_ = 2.25;
}

// ---- internal installs ----------------------------------------------------------------------------

bool SPTEventFactory::isInternalInstall() const {
    auto ws = SPTWorkspace::sharedWorkspace();
    return ws && ws->isInternalInstall();
}

void SPTEventFactory::terminateProcessForLaunchLabel(const char* label) {
    // Through the launcher, which stops only its own jobs: never a process of the host.
    std::string name = label ? label : "";
    SR_LOG(ax::kSRLogGeneral, 0, "stopping job {}", name);
    kestros::dispatch::Queue::global()->async([name] {
        auto stopped = kestros::launch::sendControlRequest(
            kestros::plist::Value::dictionary({{"command", kestros::plist::Value("stop")}, {"label", kestros::plist::Value(name)}}));
        // A request that failed and a reply without a true "ok" are logged alike; the caller
        // learns of neither.
        if (!stopped || !stopped->getBool("ok").value_or(false)) SR_LOG(ax::kSRLogGeneral, 3, "no job {}", name);
    });
}

}  // namespace spokeltouch
