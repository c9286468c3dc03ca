#pragma once

// The icon field's pan recogniser: it remembers where the first touch went down and is never
// prevented by the field's tap recogniser, so a pan always wins against taps on the icons.

#include "kestros/ui/Gesture.h"

namespace whirlex {

class WLXPanGestureRecognizer : public kestros::ui::PanGestureRecognizer {
public:
    // In window coordinates.
    kestros::ui::Point touchPoint() const { return touchPoint_; }
    void setTouchPoint(kestros::ui::Point p) { touchPoint_ = p; }
    // The touch point in v's bounds space.
    kestros::ui::Point touchPointInView(const kestros::ui::View& v) const;
    bool canBePreventedByGestureRecognizer(const kestros::ui::GestureRecognizer& g) const override;

protected:
    void touchesBegan(const std::vector<kestros::ui::Touch>& t) override;

private:
    kestros::ui::Point touchPoint_;
};

}  // namespace whirlex
