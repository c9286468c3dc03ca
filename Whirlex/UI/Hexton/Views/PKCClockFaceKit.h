#pragma once

// What the launcher uses of the clock-face kit: its small running clock drawn in the clock icon,
// and the face's icon zoom animator that grows the face out of that icon. The kit itself is the
// face's business; these are the calls the launcher makes.

#include <memory>

#include "kestros/ui/View.h"

namespace whirlex {

// The kit's circular clock icon: a running clock of a given full diameter.
class PKCCircleClockIconView : public kestros::ui::View {
public:
    static std::shared_ptr<PKCCircleClockIconView> create(const kestros::ui::Rect& frame = {});
    float fullDiameter() const { return fullDiameter_; }
    void setFullDiameter(float d) { fullDiameter_ = d; }
    bool isPaused() const { return paused_; }
    void setPaused(bool p) { paused_ = p; }
    std::string className() const override { return "PKCCircleClockIconView"; }

protected:
    template <class T, class... A>
    friend std::shared_ptr<T> kestros::ui::makeView(A&&...);
    explicit PKCCircleClockIconView(const kestros::ui::Rect& frame);

private:
    float fullDiameter_ = 0;
    bool paused_ = false;
};

// The face's icon zoom controller (a view controller that also adopts this).
class PKCIconZoomAnimator {
public:
    virtual ~PKCIconZoomAnimator() = default;
    virtual void prepareToZoomWithIconView(const std::shared_ptr<PKCCircleClockIconView>& iconView, float minDiameter,
                                           float maxDiameter) = 0;
    virtual void setZoomFraction(float fraction, float iconDiameter) = 0;
    virtual void cleanupAfterZoom() = 0;
};

}  // namespace whirlex
