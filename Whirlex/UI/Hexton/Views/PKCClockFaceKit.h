#pragma once

// What the launcher uses of the clock-face kit: its small running clock drawn in the clock icon,
// and the face's icon zoom animator that grows the face out of that icon. The kit itself is the
// face's business; these are the calls the launcher makes.

#include <memory>

#include "kestros/ui/View.h"
#include "kestros/ui/ViewController.h"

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
    // The dial stays a circle at every size.
    void boundsSizeChanged(kestros::ui::Size oldSize) override;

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

// The face's icon zoom controller as the kit keeps it: its view is the face at full size; it is
// told the zoom's fraction and the icon's diameter on every frame.
class PKCClockIconZoomViewController : public kestros::ui::ViewController, public PKCIconZoomAnimator {
public:
    static std::shared_ptr<PKCClockIconZoomViewController> create();
    void prepareToZoomWithIconView(const std::shared_ptr<PKCCircleClockIconView>& iconView, float minDiameter,
                                   float maxDiameter) override;
    void setZoomFraction(float fraction, float iconDiameter) override;
    void cleanupAfterZoom() override;

    const std::shared_ptr<PKCCircleClockIconView>& iconView() const { return iconView_; }
    float minDiameter() const { return minDiameter_; }
    float maxDiameter() const { return maxDiameter_; }
    float zoomFraction() const { return zoomFraction_; }
    float iconDiameter() const { return iconDiameter_; }
    bool isPreparedToZoom() const { return iconView_ != nullptr; }
    std::string className() const override { return "PKCClockIconZoomViewController"; }

private:
    std::shared_ptr<PKCCircleClockIconView> iconView_;
    float minDiameter_ = 0, maxDiameter_ = 0, zoomFraction_ = 0, iconDiameter_ = 0;
};

}  // namespace whirlex
