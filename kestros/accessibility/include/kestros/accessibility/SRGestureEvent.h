#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kestros::accessibility {

// A point in the recognizer's normalized screen space: 0 to 1 across each axis, origin top left.
struct SRGesturePoint {
    float x = 0;
    float y = 0;
    bool operator==(const SRGesturePoint&) const = default;
};

// A normalized rectangle (the frame that a multi-tap's touches covered).
struct SRGestureRect {
    SRGesturePoint origin;
    float width = 0;
    float height = 0;
    bool operator==(const SRGestureRect&) const = default;
};

// One contact of a touch record as the recognizer sees it.
struct SRGestureFinger {
    uint32_t identifier = 0;
    SRGesturePoint location;
    float quassValue = 0;  // pressure of the contact
    bool isStylus = false;
    float altitude = 0;    // stylus only
    float azimuth = 0;     // stylus only
};

// The record handed to the recognizer: the contacts that are down at one moment. An empty record
// is a lift of every finger. Subclasses carry the raw record they were made from.
class SRGestureEvent {
public:
    explicit SRGestureEvent(uint32_t deviceIdentifier);
    virtual ~SRGestureEvent() = default;

    void addFingerWithIdentifier(uint32_t identifier, SRGesturePoint location, float quassValue);
    void addStylusWithIdentifier(uint32_t identifier, SRGesturePoint location, float pressure, float altitude,
                                 float azimuth);
    void removeAllFingers() { fingers_.clear(); }

    uint32_t deviceIdentifier() const { return deviceIdentifier_; }
    const std::vector<SRGestureFinger>& fingers() const { return fingers_; }
    uint32_t fingerCount() const { return static_cast<uint32_t>(fingers_.size()); }

    // Seconds on the absolute-time scale; the recognizer times taps and flicks by it.
    double time() const { return time_; }
    void setTime(double t) { time_ = t; }

    virtual std::string description() const;

private:
    uint32_t deviceIdentifier_;
    double time_ = 0;
    std::vector<SRGestureFinger> fingers_;
};

}  // namespace kestros::accessibility
