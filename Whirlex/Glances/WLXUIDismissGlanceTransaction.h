#pragma once

// The animation that slides a snapshot of the glances off the bottom of the screen when they are
// dismissed: drawn in the animation transactions' shared window, 0.25 s, easing out.

#include <memory>
#include <string>

#include "Whirlex/UI/TileNavigation/WLXTransitions.h"

namespace whirlex {

class WLXUIDismissGlanceTransaction : public WLXUIAnimationTransaction {
public:
    static constexpr double kDuration = 0.25;
    static std::shared_ptr<WLXUIDismissGlanceTransaction> create(kestros::ui::ViewPtr glanceView) {
        return std::make_shared<WLXUIDismissGlanceTransaction>(std::move(glanceView));
    }
    explicit WLXUIDismissGlanceTransaction(kestros::ui::ViewPtr glanceView) : glanceView_(std::move(glanceView)) {}
    const kestros::ui::ViewPtr& glanceView() const { return glanceView_; }
    void setGlanceView(kestros::ui::ViewPtr v) { glanceView_ = std::move(v); }
    void beginAnimation() override;
    std::string className() const override { return "WLXUIDismissGlanceTransaction"; }

protected:
    bool isBaseAnimationClass() const override { return false; }

private:
    kestros::ui::ViewPtr glanceView_;
};

}  // namespace whirlex
