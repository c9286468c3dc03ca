/*
 * Gathers the fingers and styluses of one touch record and prints them as text. They stay in the
 * order added, which matters because the recognizer takes the first entry as the leading finger.
 */
#include "kestros/accessibility/SRGestureEvent.h"

#include <cstdio>

namespace kestros::accessibility {

SRGestureEvent::SRGestureEvent(uint32_t deviceIdentifier) : deviceIdentifier_(deviceIdentifier) {}

void SRGestureEvent::addFingerWithIdentifier(uint32_t identifier, SRGesturePoint location, float quassValue) {
    SRGestureFinger f;
    f.identifier = identifier;
    f.location = location;
    f.quassValue = quassValue;
    fingers_.push_back(f);
}

void SRGestureEvent::addStylusWithIdentifier(uint32_t identifier, SRGesturePoint location, float pressure,
                                             float altitude, float azimuth) {
    SRGestureFinger f;
    f.identifier = identifier;
    f.location = location;
    // Pressure shares the field that holds a finger's quass value; isStylus tells the two apart.
    f.quassValue = pressure;
    f.isStylus = true;
    f.altitude = altitude;
    f.azimuth = azimuth;
    fingers_.push_back(f);
}

std::string SRGestureEvent::description() const {
    // Reused for the heading and then each finger; snprintf cuts a piece at 95 characters rather
    // than overrunning.
    char buf[96];
    std::snprintf(buf, sizeof buf, "SRGestureEvent device %u time %.3f fingers %zu", deviceIdentifier_, time_,
                  fingers_.size());
    std::string out = buf;
    for (const SRGestureFinger& f : fingers_) {
        std::snprintf(buf, sizeof buf, "\n  %s %u at {%.4f, %.4f} quass %.3f", f.isStylus ? "stylus" : "finger",
                      f.identifier, f.location.x, f.location.y, f.quassValue);
        out += buf;
    }
    return out;
}

}  // namespace kestros::accessibility
