#pragma once

// The instruction label of the guidance cards: multi-line text that wraps at the label's current
// width, because each layout pass takes the frame's width as the preferred wrapping width before
// the label lays out. Main thread.

#include <memory>

#include "kestros/ui/Label.h"

namespace peltomaps {

class LayoutAwareLabel : public kestros::ui::Label {
public:
    static std::shared_ptr<LayoutAwareLabel> create(const kestros::ui::Rect& frame = {});
    explicit LayoutAwareLabel(const kestros::ui::Rect& frame) : Label(frame) {}

    // The width multi-line text wraps at when asked for its size without a width (0: none yet).
    double preferredMaxLayoutWidth() const { return preferredMaxLayoutWidth_; }
    void setPreferredMaxLayoutWidth(double width);

    void layoutSubviews() override;
    kestros::ui::Size sizeThatFits(kestros::ui::Size size) const override;
    std::string className() const override { return "LayoutAwareLabel"; }

private:
    double preferredMaxLayoutWidth_ = 0;
};

}  // namespace peltomaps
