#pragma once

// The heart glyph beside a heart-rate value: an outline drawn from numbered images of a bundle
// ("HeartOutline_%03d": HeartOutline_000, _001, ... up to the first missing number), which
// pulses while it waits for a reading and beats with the rate once it has one. Main thread only.
//
// States, as the heart-rate label numbers them:
//   1 measuring     slow pulse (opacity 1 -> 0.4 -> 1 over 1.2 s, for ever)
//   2 valid reading beats with the rate: one beat (opacity 1 -> 0.55 -> 1) per 60/rate seconds;
//                   without a rate (0 or less) it holds still
//   4 remeasuring   slow pulse, as 1
//   6 suspended     still, at opacity 0.5
//   anything else   still, at full opacity
// Animations are layer animations (kBeatAnimationKey) on the platform clock; the suspend- and
// resume-animations notifications are for the owner to act on (stopAnimations/restartAnimations).

#include <memory>
#include <string>
#include <vector>

#include "kestros/ui/Image.h"
#include "kestros/ui/Label.h"

namespace kestros::bundle {
class Bundle;
}

namespace kestros::fitness {

class HeartRateStatusView : public ui::ImageView {
public:
    static constexpr const char* kBeatAnimationKey = "fitness.heartbeat";
    static constexpr size_t kMaxFrames = 240;

    // frameRateDivider: every n-th image is a frame (1: all). bundle null: no images (the view
    // is then empty and sizes to kFallbackSize).
    static std::shared_ptr<HeartRateStatusView> create(const std::string& imageNameFormat,
                                                        std::shared_ptr<const bundle::Bundle> bundle,
                                                        int frameRateDivider = 1);
    static constexpr ui::Size kFallbackSize{22, 20};

    uint32_t state() const { return state_; }
    void setState(uint32_t state);
    double heartRate() const { return heartRate_; }
    void setHeartRate(double beatsPerMinute);

    // Removes the beat (the suspend-animations notification); restart puts back the state's.
    void stopAnimations();
    void restartAnimations();

    const std::vector<ui::ImagePtr>& frames() const { return frames_; }
    // Seconds of one beat now; 0 when the view does not animate.
    double beatDuration() const;

    ui::Size sizeThatFits(ui::Size size) const override;
    std::string className() const override { return "HeartRateStatusView"; }

protected:
    explicit HeartRateStatusView(const ui::Rect& frame) : ImageView(frame) {}

private:
    template <class T, class... A>
    friend std::shared_ptr<T> ui::makeView(A&&...);
    void apply();

    std::vector<ui::ImagePtr> frames_;
    uint32_t state_ = 0;
    double heartRate_ = 0;
    bool stopped_ = false;
};

}  // namespace kestros::fitness
