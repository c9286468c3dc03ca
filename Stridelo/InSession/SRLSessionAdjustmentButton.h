#pragma once

// The plus and minus buttons of the goal configuration: a plain button whose touch area reaches
// 10 points beyond its bounds on every side, so that a small glyph is easy to hit.

#include <memory>

#include "kestros/ui/ButtonView.h"

namespace stridelo {

class SRLSessionAdjustmentButton : public kestros::ui::ButtonView {
public:
    static std::shared_ptr<SRLSessionAdjustmentButton> create(const kestros::ui::Rect& frame = {});

    // Inside the bounds grown by 10 points on every side.
    bool pointInside(kestros::ui::Point p) const override;
    std::string className() const override { return "SRLSessionAdjustmentButton"; }

protected:
    explicit SRLSessionAdjustmentButton(const kestros::ui::Rect& frame) : ButtonView(frame) {}

private:
    template <class T, class... A>
    friend std::shared_ptr<T> kestros::ui::makeView(A&&...);
};

}  // namespace stridelo
