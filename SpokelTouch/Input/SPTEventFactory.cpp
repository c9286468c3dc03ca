#include "SpokelTouch/Input/SPTEventFactory.h"

#include <algorithm>
#include <cmath>

#include "kestros/accessibility/AXSettings.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/time/Clock.h"
#include "SpokelTouch/Core/SPTHelpers.h"
#include "SpokelTouch/ElementManager/SPTElementManager.h"
#include "SpokelTouch/Input/SPTEventCommands.h"
#include "SpokelTouch/Output/SPTOutputManager.h"

namespace spokeltouch {

using kestros::accessibility::AXSetting;
using kestros::accessibility::AXSettings;
using kestros::accessibility::SRGesturePoint;
using kestros::accessibility::SRGestureRecognizer;
using kestros::accessibility::SRTimer;
using kestros::time::kAbsoluteTimeNever;

namespace {

std::mutex gResolverLock;
SPTEventFactory::RightToLeftResolver& resolverSlot() {
    static SPTEventFactory::RightToLeftResolver resolver;
    return resolver;
}

// A zone count as an integer; a quotient that is not a number or does not fit counts as none or
// as the farthest zone, never as an undefined conversion.
int32_t zoneInteger(float rounded) {
    if (!std::isfinite(rounded)) return 0;
    return static_cast<int32_t>(std::clamp(rounded, -1e9f, 1e9f));
}

// Rounds toward zero, as the step zones count whole steps in either direction.
int32_t zoneOf(float value, float step) {
    float q = value / step;
    return zoneInteger(q >= 0 ? std::floor(q) : std::ceil(q));
}

SPTPoint toPoint(SRGesturePoint p) { return {p.x, p.y}; }

}  // namespace

SPTEventFactoryEnvironment SPTEventFactoryEnvironment::current() {
    SPTEventFactoryEnvironment env;
    SPTSize mm = SPTDeviceSizeMM();
    env.physicalWidthMm = mm.width;
    env.physicalHeightMm = mm.height;
    // screenSize stays 0: the factory reads the live screen metrics, which start-up fills.
    env.tabletClass = false;  // this device family has no tablet-class member
    return env;
}

float SPTTapSpeedForDoubleTapInterval(double t, double min, double max) {
    // Equal bounds leave no range to place the interval in: the middle speed.
    if (!(max > min) && !(max < min)) return 0.0f;
    double speed = 1.0 + (-2.0) * (t - min) / (max - min);
    return static_cast<float>(std::clamp(speed, -1.0, 1.0));
}

void SPTEventFactory::setRightToLeftResolver(RightToLeftResolver resolver) {
    std::lock_guard<std::mutex> lock(gResolverLock);
    resolverSlot() = std::move(resolver);
}

SPTEventFactory::SPTEventFactory(SPTEventFactoryEnvironment environment)
    : environment_(environment),
      rotateStartTime_(kAbsoluteTimeNever),
      lastTwoFingerSlideTime_(kAbsoluteTimeNever),
      lastDirectTouchUserEventTime_(kAbsoluteTimeNever),
      systemControlStartSwipeTime_(kAbsoluteTimeNever),
      lastNativeSlideCancel_(kAbsoluteTimeNever) {}

std::shared_ptr<SPTEventFactory> SPTEventFactory::create(SPTEventFactoryEnvironment environment) {
    std::shared_ptr<SPTEventFactory> factory(new SPTEventFactory(environment));
    factory->start();
    return factory;
}

void SPTEventFactory::start() {
    std::weak_ptr<SRGestureRecognizerDelegate> self = shared_from_this();
    gestureFactory_ = SRGestureRecognizer::create(environment_.physicalWidthMm, environment_.physicalHeightMm, self);
    gestureFactory_->setFlickSpeed(environment_.tabletClass ? -0.75f : 0.0f);

    AXSettings& settings = AXSettings::shared();
    updateTapSpeed(settings.doubleTapInterval(), kestros::accessibility::kAXDoubleTapIntervalMinimum,
                   kestros::accessibility::kAXDoubleTapIntervalMaximum);
    std::weak_ptr<SPTEventFactory> weak = shared_from_this();
    settings.registerListener(AXSetting::DoubleTapInterval, this, [weak] {
        if (auto f = weak.lock()) {
            f->updateTapSpeed(AXSettings::shared().doubleTapInterval(), kestros::accessibility::kAXDoubleTapIntervalMinimum,
                              kestros::accessibility::kAXDoubleTapIntervalMaximum);
        }
    });

    // The rotor's changes need nothing of the factory yet; the observation is kept so that the
    // factory sees them in order with its touches (delivered on the posting thread).
    kestros::notify::NotificationCenter::defaultCenter().addObserver(
        "SPTRotorChangedNotification", nullptr, [](const kestros::notify::Notification&) {}, this);
    // The element manager's touch exploration tells when the finger reaches a native slider and
    // when it leaves it. The begin needs nothing more: the next down record on the current element
    // starts the slide. The end comes on the manager's thread; the slide is the main thread's.
    kestros::notify::NotificationCenter::defaultCenter().addObserver(
        SPTElementManager::kSPTNativeSlidingBeganNotification, nullptr, [](const kestros::notify::Notification&) {}, this);
    kestros::notify::NotificationCenter::defaultCenter().addObserver(
        SPTElementManager::kSPTNativeSlideEndedNotification, nullptr,
        [weak](const kestros::notify::Notification&) {
            kestros::dispatch::Queue::main()->async([weak] {
                if (auto f = weak.lock()) f->endNativeSliding();
            });
        },
        this);

    auto timer = [weak](void (SPTEventFactory::*method)()) {
        return SRTimer::create([weak, method] {
            if (auto f = weak.lock()) ((*f).*method)();
        });
    };
    tapHoldTimer_ = timer(&SPTEventFactory::tapHoldFired);
    scrollStatusTimer_ = timer(&SPTEventFactory::scrollStatusFired);
    twoFingerHoldTimer_ = timer(&SPTEventFactory::twoFingerHoldFired);
    memorizeSoundTimer_ = timer(&SPTEventFactory::startLabelElementSoundPlay);
    systemControlLocationTimer_ = SRTimer::create([] {});  // armed by the edge gestures
    volumeChangeTimer_ = timer(&SPTEventFactory::volumeChangeTimerFired);

    lastEdgePressTime_ = kestros::time::absoluteTime();
}

SPTEventFactory::~SPTEventFactory() { shutdown(); }

void SPTEventFactory::shutdown() {
    endEventTap();  // the event tap and the notifications end with the factory
    AXSettings::shared().removeListeners(this);
    kestros::notify::NotificationCenter::defaultCenter().removeObservers(this);
    for (auto* t : {&tapHoldTimer_, &scrollStatusTimer_, &twoFingerHoldTimer_, &memorizeSoundTimer_,
                    &systemControlLocationTimer_, &volumeChangeTimer_}) {
        if (*t) (*t)->invalidate();
    }
}

void SPTEventFactory::updateTapSpeed(double doubleTapInterval, double minInterval, double maxInterval) {
    if (gestureFactory_) gestureFactory_->setTapSpeed(SPTTapSpeedForDoubleTapInterval(doubleTapInterval, minInterval, maxInterval));
}

void SPTEventFactory::resetEventFactory() { gestureFactory_->reset(); }

void SPTEventFactory::processEvent(const std::shared_ptr<SPTEvent>& event) {
    if (!event) return;
    if (elementManager_) elementManager_->handleEvent(event);
}

void SPTEventFactory::setElementManager(std::shared_ptr<SPTElementManagementProtocol> manager) {
    elementManager_ = std::move(manager);
    if (elementManager_) elementManager_->setUpdateDelegate(std::weak_ptr<SPTElementUpdateProtocol>(shared_from_this()));
}

int32_t SPTEventFactory::orientation() const { return gestureFactory_->orientation(); }

void SPTEventFactory::setOrientation(int32_t orientation) { gestureFactory_->setOrientation(orientation); }

SPTPoint SPTEventFactory::fingerPosition() const {
    std::lock_guard<std::mutex> lock(fingerPositionLock_);
    return fingerPosition_;
}

std::shared_ptr<SPTElement> SPTEventFactory::currentElement() const {
    std::lock_guard<std::recursive_mutex> lock(currentElementLock_);
    return currentElement_;
}

bool SPTEventFactory::currentElementIsRightToLeft() const {
    std::shared_ptr<SPTElement> element = currentElement();
    RightToLeftResolver resolver;
    {
        std::lock_guard<std::mutex> lock(gResolverLock);
        resolver = resolverSlot();
    }
    return resolver ? resolver(element) : false;
}

void SPTEventFactory::currentElementDidUpdate(std::shared_ptr<SPTElement> element) {
    std::lock_guard<std::recursive_mutex> lock(currentElementLock_);
    if (element != currentElement_) currentElement_ = std::move(element);
}

void SPTEventFactory::directInteractionElementsUpdated(std::vector<std::shared_ptr<SPTElement>> elements) {
    std::lock_guard<std::recursive_mutex> lock(currentElementLock_);
    directInteractionElements_ = std::move(elements);
}

SPTPoint SPTEventFactory::screenPoint(SRGesturePoint normalized) const {
    SPTPoint size = environment_.screenSize;
    if (size.x <= 0 || size.y <= 0) {
        SPTScreenMetrics m = SPTGetScreenMetrics();
        size = {m.width, m.height};
    }
    return {normalized.x * size.x, normalized.y * size.y};
}

float SPTEventFactory::screenDistance(float normalized) const {
    SPTPoint size = environment_.screenSize;
    if (size.x <= 0 || size.y <= 0) {
        SPTScreenMetrics m = SPTGetScreenMetrics();
        size = {m.width, m.height};
    }
    return normalized * std::max(size.x, size.y);
}

void SPTEventFactory::playSound(const char* name) {
    if (soundPlayer_) soundPlayer_(name);
    else SPTOutputManager::outputManager().playSoundFast(name);
}

void SPTEventFactory::stopSpeakingAtBoundary(int32_t boundary) {
    if (speechStopper_) speechStopper_(boundary);
    else SPTOutputManager::outputManager().stopSpeakingAtBoundary(boundary);
}

void SPTEventFactory::setFingerCountInternal(int32_t count) {
    fingerCount_ = count;
    if (count == 0) commitZoomInformation();
}

// ---- one touch record ---------------------------------------------------------------------------

void SPTEventFactory::processGestureEvent(const std::shared_ptr<SPTGestureEvent>& event) {
    if (!event) return;
    currentGestureEvent_ = event;
    const double time = event->time();

    if (offerToDirectTouch(*event)) {
        if (event->isCancelEvent() || event->isLiftEvent()) flags_.sendingToDirectTouch = false;
        if (time - lastDirectTouchUserEventTime_ > 1.0) lastDirectTouchUserEventTime_ = time;
        return;
    }

    // A lift without its down (the down went to someone else) means nothing here.
    if (event->isLiftEvent()) {
        if (!flags_.gestureSawDownEvent) return;
        flags_.gestureSawDownEvent = false;
    } else if (event->isDownEvent()) {
        flags_.gestureSawDownEvent = true;
    }

    if (handleForcePress(*event)) {
        gestureFactory_->reset();
        setFingerCountInternal(0);
        return;
    }

    gestureFactory_->handleGestureEvent(*event);
    {
        const SPTPoint position = screenPoint(gestureFactory_->rawLocation());
        std::lock_guard<std::mutex> lock(fingerPositionLock_);
        fingerPosition_ = position;
    }
    const float d = gestureFactory_->distance();

    if (flags_.tapAndHoldMode) {
        if (event->recordFingerCount() != 0) travelDistance_ += d;
        handleTapAndHoldRecord(*event);
        return;
    }

    const int32_t s = gestureFactory_->gestureState();
    int32_t r = gestureFactory_->direction();
    const auto F = static_cast<int32_t>(gestureFactory_->fingerCount());
    const auto f = static_cast<int32_t>(event->recordFingerCount());

    if (event->isDownEvent()) {
        lastDownEvent_ = event;
        flags_.hasSentFirstTrackingEventForGesture = false;
    }
    if (f != 0) travelDistance_ += d;
    else travelDistance_ = 0;

    const bool S = updateFingersInSystemControlLocation(screenPoint(gestureFactory_->rawAverageLocation()),
                                                        static_cast<uint32_t>(F), event->isLiftEvent()) ||
                   systemControlActivated_;

    std::shared_ptr<SPTEvent> E;
    bool tracked = false;
    switch (s) {
        case 0:
            rotorSoundZone_ = stepZone_ = 0;
            break;
        case 2:
            if (std::fabs(time - lastEchoTime_) > 0.15) {
                trackingCallback(S);
                lastEchoTime_ = time;
                tracked = true;
            }
            break;
        case 4:
            if (auto rotor = rotorManager(); rotor && rotor->rotorEnabled()) {
                flags_.rotating = true;
                rotorStep(d, time);
            }
            break;
        case 5:
            pinchStep(d);
            break;
        case 6:
            if (F == 2) twoFingerSlide(r, d);
            break;
        case 8:
        case 9:
            if (!event->didFallThruToDevice()) E = flickEvent(r);
            break;
        case 10:
            if (auto rotor = rotorManager(); rotor && rotor->rotorEnabled()) rotationEnded(time);
            break;
        case 11:
            startPinchDistance_ = 0;
            stepZone_ = 0;
            break;
        case 12:
            E = multiFingerEnded(r, static_cast<uint32_t>(F), static_cast<uint32_t>(f), S);
            break;
        default:
            break;
    }

    if (f == 1 && event->isDownEvent()) nativeSlidingMayBegin(*event);
    if (f == 0) {
        if (auto rotor = rotorManager()) rotor->hideVisualRotor();
        endNativeSliding();
    }

    if (E) {
        E->setTouchVelocity(gestureFactory_->velocity());
        E->setFingerCount(static_cast<uint32_t>(F));
        processEvent(E);
    }

    setFingerCountInternal(s == 2 ? F : f);

    // The recognizer reports an end that the last lift decides (a quick flick, a multi-finger end)
    // on the lift record itself and no quiet record follows it, so such a lift also idles.
    const bool endedAtLift = event->isLiftEvent() && s >= 8 && s <= 12;
    if (fingerCount_ == 0 &&
        (flags_.tapAndHoldMode || (s == 0 && !tracked) || (s != 0 && !tracked && (state_ == 2 || endedAtLift)))) {
        processIdle(screenPoint(gestureFactory_->rawLocation()));
    }

    state_ = s;
    direction_ = r;
    commitZoomInformation();
}

// ---- gesture states -----------------------------------------------------------------------------

void SPTEventFactory::rotorStep(float angle, double time) {
    int32_t z1 = zoneOf(angle, 0.03f);
    if (z1 < rotorSoundZone_) playSound("Sounds/RotorLeft.aiff");
    else if (z1 > rotorSoundZone_) playSound("Sounds/RotorRight.aiff");
    rotorSoundZone_ = z1;

    if (rotateStartTime_ == kAbsoluteTimeNever) rotateStartTime_ = time;
    float step = (time - rotateStartTime_ <= 0.2) ? 0.2f : 0.11f;
    rotateDirection_ = angle > 0 ? 1 : -1;

    // One command per record however many steps it crossed; the zone keeps the jump.
    int32_t z2 = zoneOf(angle, step);
    if (z2 < stepZone_) processEvent(SPTEvent::touchEventWithCommand(SPTEventCommandSearchRotorLeft));
    else if (z2 > stepZone_) processEvent(SPTEvent::touchEventWithCommand(SPTEventCommandSearchRotorRight));
    stepZone_ = z2;
    stopMemorizingSession();
}

void SPTEventFactory::rotationEnded(double time) {
    // A quick twist that crossed no step still turns the rotor once, the way it was turned.
    if (time - rotateStartTime_ < 0.2 && stepZone_ == 0) {
        processEvent(SPTEvent::touchEventWithCommand(rotateDirection_ < 0 ? SPTEventCommandSearchRotorLeft
                                                                          : SPTEventCommandSearchRotorRight));
    }
    rotorSoundZone_ = stepZone_ = 0;
    flags_.rotating = false;
    rotateStartTime_ = kAbsoluteTimeNever;
    rotateDirection_ = 0;
    stopMemorizingSession();
}

void SPTEventFactory::pinchStep(float distance) {
    float p = screenDistance(distance);
    if (startPinchDistance_ == 0) startPinchDistance_ = p;
    float q = (p - startPinchDistance_) / 20.0f;
    int32_t zone = zoneInteger(distance >= 0 ? std::floor(q) : std::ceil(q));
    if (zone < stepZone_) processEvent(SPTEvent::touchEventWithCommand(SPTEventCommandSelectLeft));
    else if (zone > stepZone_) processEvent(SPTEvent::touchEventWithCommand(SPTEventCommandSelectRight));
    stepZone_ = zone;
    stopMemorizingSession();
}

void SPTEventFactory::twoFingerSlide(int32_t r, float d) {
    if (r == 6 && flags_.twoFingerTapAndSlide) {
        double now = currentGestureEvent_ ? currentGestureEvent_->time() : kestros::time::absoluteTime();
        if (now - lastTwoFingerSlideTime_ > 0.075 &&
            (oldVolumeChangeDistance_ == 0 || std::fabs(d - oldVolumeChangeDistance_) > 0.05f)) {
            volumeChangeDistance_ = d;
            if (!volumeChangeTimer_->isPending()) volumeChangeTimer_->dispatchAfterDelay(0.2);
        }
        return;
    }
    if (r == 0) {
        zigzag_.count = 0;
    } else {
        float v = std::fabs(d) < std::fabs(zigzag_.lastDistance) ? zigzag_.lastDistance : 0.0f;
        zigzag_.distanceTraveled = v;
        int32_t dir = v > 0.1f ? 1 : (v < -0.1f ? -1 : 0);
        if (dir != zigzag_.direction) {
            if (zigzag_.count == 0) zigzag_.firstCountPoint = toPoint(gestureFactory_->rawLocation());
            zigzag_.count += 1;
        }
        zigzag_.direction = dir;
    }
    zigzag_.lastDistance = d;
}

std::shared_ptr<SPTEvent> SPTEventFactory::flickEvent(int32_t& r) {
    SRGesturePoint a = gestureFactory_->startLocation(), b = gestureFactory_->endLocation();
    SPTPoint mid = screenPoint({(a.x + b.x) / 2, (a.y + b.y) / 2});
    SPTEventInfo info{{kSPTEventInfoKeyTouchPoint, mid}};
    // A steep horizontal flick was meant as a vertical one.
    if ((r == 1 || r == 2) && gestureFactory_->directionalSlope() > 0.75f) r = (r == 1) ? 3 : 4;
    const char* command = nullptr;
    switch (r) {
        case 1: command = currentElementIsRightToLeft() ? SPTEventCommandNextElement : SPTEventCommandPreviousElement; break;
        case 2: command = currentElementIsRightToLeft() ? SPTEventCommandPreviousElement : SPTEventCommandNextElement; break;
        case 3: command = SPTEventCommandSearchRotorUp; break;
        case 4: command = SPTEventCommandSearchRotorDown; break;
        default: return nullptr;
    }
    return SPTEvent::touchEventWithCommand(command, info);
}

std::shared_ptr<SPTEvent> SPTEventFactory::multiFingerEnded(int32_t r, uint32_t F, uint32_t f, bool S) {
    const float d = gestureFactory_->distance();
    auto scroll = [&]() -> std::shared_ptr<SPTEvent> {
        if (r == 5) return SPTEvent::touchEventWithCommand(d < 0 ? SPTEventCommandScrollRightPage : SPTEventCommandScrollLeftPage);
        if (r == 6) return SPTEvent::touchEventWithCommand(d < 0 ? SPTEventCommandScrollUpPage : SPTEventCommandScrollDownPage);
        return nullptr;
    };
    if (F == 2 && !S) {
        std::shared_ptr<SPTEvent> E;
        if (f == 0 && flags_.twoFingerTapAndSlide) {
            flags_.twoFingerTapAndSlide = false;
            volumeChangeDistance_ = 0;
        } else if (zigzag_.count > 2 || (zigzag_.count == 2 && std::fabs(zigzag_.lastDistance) > 0.05f)) {
            // A scrub, unless the hand drifted too far up or down to mean one.
            if (std::fabs(zigzag_.firstCountPoint.y - gestureFactory_->rawLocation().y) > 0.3f) {
                zigzag_.count = 0;
                zigzag_.lastDistance = 0;
            } else {
                E = SPTEvent::touchEventWithCommand(SPTEventCommandEscape);
            }
        } else {
            E = scroll();
        }
        zigzag_.direction = 0;
        zigzag_.count = 0;
        zigzag_.lastDistance = 0;
        return E;
    }
    if (F == 3 && f == 0) {
        if (r == 5 || r == 6) return scroll();
        return SPTEvent::touchEventWithCommand(std::string());
    }
    if (F == 4 && f == 0 && r == 5) {
        return SPTEvent::touchEventWithCommand(d < 0 ? SPTEventAppSwitchPrevious : SPTEventAppSwitchNext);
    }
    return nullptr;
}

// ---- recognizer callbacks -------------------------------------------------------------------------

// Tracking is sent by the state-2 action after the record, paced and with the screen-edge flag;
// the recognizer's call comes in the middle of the same record and would only repeat it.
void SPTEventFactory::gestureTrackingCallbackWithFactory(SRGestureRecognizer&) {}

void SPTEventFactory::trackingCallback(bool isHandlingSystemControlEvent) {
    if (flags_.quassMode) {
        flags_.quassMode = false;
        flags_.tapAndHoldMode = false;
    }
    const bool holdPending = tapHoldTimer_->isPending() && !tapHoldTimer_->isCancelled();
    if (fingerCount_ == 0 || flags_.tapAndHoldMode || (holdPending && travelDistance_ < 0.3f)) return;
    if (flags_.sendingToNativeSlide && currentGestureEvent_ && !currentGestureEvent_->isDownEvent()) {
        repostToNativeSlider(*currentGestureEvent_);
    }
    if (!isHandlingSystemControlEvent) {
        auto E = SPTEvent::touchEventWithCommand(SPTEventCommandTracking);
        SRGesturePoint raw = gestureFactory_->rawLocation();
        E->setTouchForce(gestureFactory_->firstFingerQuassValue());
        E->setTouchRawLocation(toPoint(raw));
        E->setTouchPoint(convertPointForZoom(screenPoint(raw)));
        if (currentGestureEvent_) E->setObject(currentGestureEvent_, kSPTEventInfoKeyGestureEvent);
        bool first = !flags_.hasSentFirstTrackingEventForGesture;
        flags_.hasSentFirstTrackingEventForGesture = true;
        E->setObject(first, kSPTEventInfoKeyFirstTrackingEvent);
        processEvent(E);
    }
    if (holdPending) cancelTapAndHold(SPTPoint{});
}

std::shared_ptr<SPTEvent> SPTEventFactory::fourFingerTapEvent() const {
    SRGesturePoint t = gestureFactory_->tapPoint();
    const int32_t o = gestureFactory_->orientation();
    float a, b;
    if (o == 3) {
        a = 1 - t.x;
        b = t.y;
    } else if (o == 2) {
        a = t.x;
        b = 1 - t.y;
    } else if (o == 1) {
        a = 1 - t.y;
        b = 1 - t.x;
    } else {
        a = t.y;
        b = t.x;
    }
    if (environment_.tabletClass && std::fabs(a - 0.5f) <= std::fabs(b - 0.5f)) {
        return SPTEvent::touchEventWithCommand(b < 0.5f ? SPTEventCommandLeftElementCommunity
                                                        : SPTEventCommandRightElementCommunity);
    }
    return SPTEvent::touchEventWithCommand(a < 0.5f ? SPTEventCommandFirstElement : SPTEventCommandLastElement);
}

void SPTEventFactory::gestureTappingCallbackWithFactory(SRGestureRecognizer& recognizer) {
    const SPTPoint P = convertPointForZoom(screenPoint(recognizer.rawLocation()));
    const float force = recognizer.firstFingerQuassValue();
    const uint32_t n = recognizer.tapCount();
    const bool down = recognizer.tapIsDown();
    const auto F = static_cast<int32_t>(recognizer.fingerCount());
    setFingerCountInternal(F);
    cancelTapAndHold(SPTPoint{});

    // A later tap of a three-finger sequence: the first tap was not a held one, so its scroll
    // status wait ends (its up report was superseded by this tap and never comes).
    if (n >= 2 && F == 3 && down) scrollStatusTimer_->cancel();
    // A three-finger touch that moved after its tap down (a scroll) closes with a report of no
    // taps: its scroll status wait ends unannounced, and a status it already announced is done.
    if (n == 0 && F == 3 && !down) {
        scrollStatusTimer_->cancel();
        flags_.firedScrollStatus = false;
    }

    std::shared_ptr<SPTEvent> E;
    auto touch = [](const char* command) { return SPTEvent::touchEventWithCommand(command); };
    switch (n * 10 + static_cast<uint32_t>(F)) {
        case 11:  // one finger, one tap: touch the element under the finger
            if (!flags_.sendingToNativeSlide) {
                auto tracking = touch(SPTEventCommandTracking);
                tracking->setTouchPoint(P);
                tracking->setTouchRawLocation(toPoint(recognizer.rawLocation()));
                tracking->setTouchForce(force);
                tracking->setFingerCount(static_cast<uint32_t>(F));
                processEvent(tracking);
                processIdle(screenPoint(recognizer.rawLocation()));
            }
            break;
        case 12:
            if (!down) E = touch(SPTEventCommandToggleSpeaking);
            break;
        case 13:
            if (down) {
                if (!flags_.firedScrollStatus && !(scrollStatusTimer_->isPending() && !scrollStatusTimer_->isCancelled())) {
                    scrollStatusTimer_->dispatchAfterDelay(0.5);
                }
            } else {
                if (!flags_.firedScrollStatus) {
                    scrollStatusTimer_->cancel();
                    scrollStatusFired();
                }
                flags_.firedScrollStatus = false;
            }
            break;
        case 14:
            if (!down) E = fourFingerTapEvent();
            break;
        case 21:
            if (down) {
                kestros::accessibility::SRGestureRect frame = recognizer.multiTapFrame();
                if (frame.width < 0.82f && frame.height < 0.82f && recognizer.tapInterval() > 0.1 && travelDistance_ < 0.25f) {
                    tapHoldTimer_->dispatchAfterDelay(0.5);
                }
            } else {
                E = touch(SPTEventCommandSimpleTap);
                E->setObject(P, kSPTEventInfoKeyTouchPoint);
                E->setObject(static_cast<double>(force), kSPTEventInfoKeyTouchForce);
            }
            break;
        case 22:
            if (down) {
                if (!helpModeIsOn()) {
                    twoFingerHoldTimer_->cancel();
                    twoFingerHoldTimer_->dispatchAfterDelay(0.05);
                    flags_.twoFingerTapAndSlide = true;
                    oldVolumeChangeDistance_ = 0;
                } else {
                    E = touch(SPTEventCommandLabelElement);
                }
            } else {
                if (!helpModeIsOn()) stopMemorizingSession();
                E = touch(SPTEventCommandStartStopToggle);
            }
            break;
        case 23:
            if (!down) E = touch(SPTEventCommandToggleMute);
            break;
        case 24:
            if (!down) E = touch(SPTEventCommandStartHelp);
            break;
        case 31:
            if (!down) {
                E = touch(SPTEventCommandDoubleTap);
                E->setObject(P, kSPTEventInfoKeyTouchPoint);
            }
            break;
        case 32:
            if (!down) E = touch(kSPTEventCommandToggleCrownNaviation);
            break;
        case 33:
            if (!down) E = touch(SPTEventCommandToggleScreenCurtain);
            break;
        case 34:
            if (!down && isInternalInstall()) terminateProcessForLaunchLabel("com.quillon.sonterad");
            break;
        case 43:
            if (!down) E = touch(SPTEventCommandCopySpeechToClipboard);
            break;
        default:
            break;
    }
    if (E) {
        E->setFingerCount(static_cast<uint32_t>(F));
        processEvent(E);
    }
    if (!down) setFingerCountInternal(0);
}

void SPTEventFactory::gestureSplitTappingCallbackWithFactory(SRGestureRecognizer& recognizer) {
    auto E = SPTEvent::touchEventWithCommand(SPTEventCommandSplitTapTap);
    E->setObject(convertPointForZoom(screenPoint(recognizer.rawLocation())), kSPTEventInfoKeyTouchPoint);
    processEvent(E);
}

// ---- timers -------------------------------------------------------------------------------------

void SPTEventFactory::scrollStatusFired() {
    flags_.firedScrollStatus = true;
    processEvent(SPTEvent::touchEventWithCommand(SPTEventCommandScrollStatus));
}

void SPTEventFactory::twoFingerHoldFired() {
    stopSpeakingAtBoundary(0);
    playSound("Sounds/BrailleChordMemorize.aiff");
}

void SPTEventFactory::startLabelElementSoundPlay() {
    if (!flags_.memorizingData) return;
    playSound("Sounds/BrailleChordClockTick.aiff");
    memorizeSoundTimer_->dispatchAfterDelay(0.5);
    flags_.didPlayStartLabelSound = true;
}

void SPTEventFactory::stopMemorizingSession() {
    twoFingerHoldTimer_->cancel();
    memorizeSoundTimer_->cancel();
    if (flags_.didPlayStartLabelSound && flags_.memorizingData) playSound("Sounds/BrailleChordFailed.aiff");
    flags_.didPlayStartLabelSound = false;
    flags_.memorizingData = false;
}

void SPTEventFactory::volumeChangeTimerFired() {
    const float now = volumeChangeDistance_, old = oldVolumeChangeDistance_;
    auto E = SPTEvent::internalEventWithCommand(now - old > 0 ? SPTEventCommandIncreaseVolume : SPTEventCommandDecreaseVolume,
                                                SPTEventInfo{{kSPTEventInfoKeyVolumeChange, static_cast<double>(std::fabs(now - old))}});
    processEvent(E);
    oldVolumeChangeDistance_ = now;
}

// ---- idle ---------------------------------------------------------------------------------------

void SPTEventFactory::processIdle(SPTPoint point) {
    flags_.twoFingerTapAndSlide = false;
    cancelTapAndHold(point);
    stopMemorizingSession();
    cancelSystemControl();
    auto E = SPTEvent::touchEventWithCommand(SPTEventCommandIdle);
    E->setTouchPoint(point);
    processEvent(E);
    if (shouldDismissPreviewOnLift() && !previewContainerIsSelectedElement()) liftFromPassThroughAndResetFingers();
}

void SPTEventFactory::cancelSystemControl() {
    systemControlLocationTimer_->cancel();
    systemControlActivated_ = false;
    systemControlStartSwipeTime_ = kAbsoluteTimeNever;
    systemControlFingerDownFollowupTime_ = 1.1;
}

}  // namespace spokeltouch
