#pragma once

// The cover-to-mute gesture: covering the screen with the palm silences what sounds. Sources (the
// alert manager) say whether a gesture may begin; recognition then runs for at most 3 s.

#include <memory>
#include <vector>

#include <cstdint>

namespace whirlex {

class WLXDNDSource {
public:
    virtual ~WLXDNDSource() = default;
    virtual bool shouldDNDGestureRecognize() const = 0;
};

inline constexpr double kWLXDNDGestureRecognitionTimeout = 3.0;

// Made on first use (the alert manager registers with it while the start-up creates it).
class WLXDNDGestureManager : public std::enable_shared_from_this<WLXDNDGestureManager> {
public:
    static std::shared_ptr<WLXDNDGestureManager> sharedManager();
    void addDNDSource(std::weak_ptr<WLXDNDSource> source) { sources_.push_back(std::move(source)); }
    // A cover gesture may begin: recognition starts when a source wants it (posts the started
    // notification) and lapses after the time-out. True when it started.
    bool coverGestureMayBegin();
    bool isRecognizing() const { return recognizing_; }
    // The gesture was recognised: posts the recognised notification (only while recognising).
    void coverGestureRecognized();
    // The screen is covered: the alert manager dismisses what the gesture may dismiss.
    void screenCovered();

private:
    std::vector<std::weak_ptr<WLXDNDSource>> sources_;
    bool recognizing_ = false;
    uint64_t generation_ = 0;
};

}  // namespace whirlex
