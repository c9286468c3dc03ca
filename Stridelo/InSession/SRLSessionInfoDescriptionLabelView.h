#pragma once

// The long description of a metric label: a main and an optional secondary label in the same
// frame, one visible while the other waits just outside the bounds; switching slides the new one
// in vertically and the old one out, like a flip counter. Main thread only.

#include <memory>

#include "kestros/ui/Label.h"
#include "kestros/ui/View.h"

namespace stridelo {

class SRLSessionInfoDescriptionLabelView : public kestros::ui::View {
public:
    using LabelPtr = std::shared_ptr<kestros::ui::Label>;

    // Clips to its bounds, adds both labels (no secondary label adds nothing) and shows the main
    // label without animation.
    static std::shared_ptr<SRLSessionInfoDescriptionLabelView> create(const kestros::ui::Rect& frame,
                                                                       LabelPtr mainLabel, LabelPtr secondaryLabel);

    const LabelPtr& visibleLabel() const { return visibleLabel_; }
    const LabelPtr& mainLabel() const { return mainLabel_; }
    // The setters only store.
    void setMainLabel(LabelPtr l) { mainLabel_ = std::move(l); }
    const LabelPtr& secondaryLabel() const { return secondaryLabel_; }
    void setSecondaryLabel(LabelPtr l) { secondaryLabel_ = std::move(l); }

    // Over 0.5 s (times the animation drag factor) when animated, ease-out; nothing when the
    // label is already the visible one.
    void showMainLabelAnimated(bool animated);
    void showSecondaryLabelAnimated(bool animated);
    void applyFont(const kestros::ui::Font& font);

    // The larger width and the larger height of the two texts, each in its label's font.
    kestros::ui::Size sizeThatFits(kestros::ui::Size size) const override;
    void setFrame(const kestros::ui::Rect& r) override;
    void layoutSubviews() override;
    std::string className() const override { return "SRLSessionInfoDescriptionLabelView"; }

protected:
    explicit SRLSessionInfoDescriptionLabelView(const kestros::ui::Rect& frame) : View(frame) {}

private:
    template <class T, class... A>
    friend std::shared_ptr<T> kestros::ui::makeView(A&&...);
    kestros::ui::Rect frameAbove() const;
    kestros::ui::Rect frameBelow() const;
    void show(const LabelPtr& label, bool fromBelow, bool animated);

    LabelPtr visibleLabel_;
    LabelPtr mainLabel_;
    LabelPtr secondaryLabel_;
};

}  // namespace stridelo
