#pragma once

// Moves an application's snapshot between the icon's place and the full screen while a zoom
// runs: the icon fades out over the first half, the snapshot's wrapper fades in and grows from
// the icon's size to the screen's. Lives for one zoom. Main thread only.

#include <memory>

#include "Whirlex/UI/Hexton/Views/WLXUIApplicationIconView.h"

namespace whirlex {

class WLXUIApplicationIconViewHostViewAnimator {
public:
    void prepareForAnimation(const std::shared_ptr<WLXUIApplicationIconView>& icon,
                             const kestros::ui::ViewPtr& snapShotView, const kestros::ui::ViewPtr& container,
                             bool isZoomingUp);
    void setupSingleFrameOfAnimation(float progress);
    void cleanupAfterAnimation();

    const kestros::ui::ViewPtr& snapShotContainer() const { return snapShotContainer_; }
    float iconStartDiameter() const { return iconStartDiameter_; }

private:
    kestros::ui::ViewPtr snapShotView_;
    kestros::ui::ViewPtr snapShotContainer_;
    std::shared_ptr<WLXUIApplicationIconView> applicationIcon_;
    float screenHeight_ = 0;
    float iconStartDiameter_ = 0;
};

}  // namespace whirlex
