#pragma once

// The edit-mode jiggle: the view's layer carries two endless, additive key-frame animations, a
// tremble of up to a point and a rock of about two degrees, each with a random phase so that no
// two icons move in step. Main thread only.

#include <cstdint>
#include <functional>
#include <memory>

#include "kestros/ui/Animation.h"
#include "kestros/ui/View.h"

namespace whirlex {

inline constexpr const char* kWLXUIJigglePositionKey = "WLXUIJigglePosition";
inline constexpr const char* kWLXUIJiggleTransformKey = "WLXUIJiggleTransform";

class WLXUIJiggleView : public kestros::ui::View {
public:
    static constexpr double kDuration = 0.25;
    static constexpr double kFrameInterval = 0.05000000074505806;
    static constexpr float kRockAngle = 0.035255652f;

    static std::shared_ptr<WLXUIJiggleView> create(const kestros::ui::Rect& frame = {});

    bool isJiggling() const { return isJiggling_; }
    void setJiggling(bool j);
    void startJiggling();
    void endJiggling();
    // Measures the resting position with the rotation taken off.
    void setFrame(const kestros::ui::Rect& r) override;
    kestros::ui::Point unjitterPoint() const { return {unjitterPoint_.x, unjitterPoint_.y}; }

    static std::shared_ptr<kestros::ui::KeyframeAnimation> makePositionAnimation();
    static std::shared_ptr<kestros::ui::KeyframeAnimation> makeTransformAnimation();

    // The uniform random source (a 32-bit value); tests replace it, nullptr restores it.
    static void setRandomSourceForTests(std::function<uint32_t()> source);

    std::string className() const override { return "WLXUIJiggleView"; }

protected:
    template <class T, class... A>
    friend std::shared_ptr<T> kestros::ui::makeView(A&&...);
    explicit WLXUIJiggleView(const kestros::ui::Rect& frame);

private:
    struct PointF {
        float x, y;
    };
    PointF unjitterPoint_{0, 0};
    bool isJiggling_ = false;
};

}  // namespace whirlex
