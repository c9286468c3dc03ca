#include "SpokelTouch/Input/SPTGestureEvent.h"

#include <algorithm>
#include <cmath>

#include "kestros/plist/Serialization.h"
#include "kestros/time/Clock.h"

namespace spokeltouch {

using kestros::accessibility::AXEventRecord;
using kestros::accessibility::AXHandPath;
using kestros::accessibility::SRGesturePoint;

namespace {

// The record's tick stamp on the absolute-time scale; a record without one happened now.
double absoluteTimeOfRecord(const AXEventRecord& record) {
    double now = kestros::time::absoluteTime();
    if (record.time == 0) return now;
    uint64_t nowTicks = kestros::time::ticks();
    auto tb = kestros::time::timebase();
    if (record.time >= nowTicks) return now;
    double ago = static_cast<double>(kestros::time::ticksToNanoseconds(nowTicks - record.time, tb)) / 1e9;
    return now - ago;
}

// Points of a record that could not be brought to 0..1 (no screen size yet) stay within this.
constexpr double kUnscaledLimit = 16384.0;

float finiteOrZero(double v) { return std::isfinite(v) ? static_cast<float>(std::clamp(v, -1e6, 1e6)) : 0.0f; }

}  // namespace

SPTGestureEvent::SPTGestureEvent() : SRGestureEvent(kSPTGestureEventDeviceIdentifier) {}

std::shared_ptr<SPTGestureEvent> SPTGestureEvent::gestureEventWithEventRepresentation(const AXEventRecord& record,
                                                                                      SPTPoint screenSize) {
    if (record.type != kestros::accessibility::kAXEventTypeHand) return nullptr;
    auto event = std::make_shared<SPTGestureEvent>();
    event->setEventRepresentation(record, screenSize);
    return event;
}

void SPTGestureEvent::setEventRepresentation(const AXEventRecord& record, SPTPoint screenSize) {
    record_ = record;
    removeAllFingers();
    setTime(absoluteTimeOfRecord(record_));
    if (isLiftEvent() || !record_.handInfo) return;
    // Paths in screen points are brought to the recognizer's 0..1 space; a screen size of 0
    // (metrics not known yet) leaves them as they are rather than dividing by zero.
    float sx = (record_.normalized || screenSize.x <= 0) ? 1.0f : 1.0f / screenSize.x;
    float sy = (record_.normalized || screenSize.y <= 0) ? 1.0f : 1.0f / screenSize.y;
    for (const AXHandPath& path : record_.handInfo->paths) {
        if ((path.proximity & kestros::accessibility::kAXPathProximityTouching) == 0) continue;
        // Locations come from outside: a value that is not a number is dropped, and the rest is
        // held to the glass so that no later float or integer conversion overflows.
        double x = static_cast<double>(path.location.x) * sx, y = static_cast<double>(path.location.y) * sy;
        if (!std::isfinite(x) || !std::isfinite(y)) continue;
        const double limitX = (record_.normalized || screenSize.x > 0) ? 1.0 : kUnscaledLimit;
        const double limitY = (record_.normalized || screenSize.y > 0) ? 1.0 : kUnscaledLimit;
        SRGesturePoint p{static_cast<float>(std::clamp(x, 0.0, limitX)), static_cast<float>(std::clamp(y, 0.0, limitY))};
        if (path.transducer == kestros::accessibility::kAXTransducerStylus) {
            addStylusWithIdentifier(path.index, p, finiteOrZero(path.pressure), finiteOrZero(path.altitude),
                                    finiteOrZero(path.azimuth));
        } else {
            addFingerWithIdentifier(path.index, p, finiteOrZero(path.pressure));
        }
    }
}

uint32_t SPTGestureEvent::handEventType() const { return record_.handInfo ? record_.handInfo->eventType : 0; }

bool SPTGestureEvent::isDownEvent() const { return handEventType() == 1; }

bool SPTGestureEvent::isLiftEvent() const {
    uint32_t t = handEventType();
    return t == 6 || t == 9 || t == 10;
}

bool SPTGestureEvent::isCancelEvent() const { return handEventType() == 8; }

std::string SPTGestureEvent::description() const {
    std::string rep;
    auto json = kestros::plist::encodeJson(record_.description(), false);
    rep = json ? *json : std::string("<record>");
    return SRGestureEvent::description() + "\nAXEventRep:" + rep;
}

}  // namespace spokeltouch
