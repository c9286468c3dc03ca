#pragma once

// Views of the UI services and the clock-face kit that alert views are built from: the chevron
// that hints at a swipe, the alert background and the live digital time label.

#include <memory>
#include <string>

#include "kestros/ui/AlertServices.h"
#include "kestros/ui/Label.h"
#include "kestros/ui/View.h"

namespace whirlex {

// A chevron with a label; direction 1 points down (swipe down dismisses), 0 up. A flat chevron
// is at rest; a bent one says the threshold has been passed.
class WUISAlertChevronView : public kestros::ui::View {
public:
    static std::shared_ptr<WUISAlertChevronView> create(std::string label, int direction) {
        auto v = kestros::ui::makeView<WUISAlertChevronView>(kestros::ui::Rect{0, 0, 40, 16});
        v->label_ = std::move(label);
        v->direction_ = direction;
        return v;
    }
    const std::string& label() const { return label_; }
    void setLabel(std::string l) { label_ = std::move(l); }
    int direction() const { return direction_; }
    bool isFlat() const { return flat_; }
    void setFlat(bool f) { flat_ = f; }
    std::string className() const override { return "WUISAlertChevronView"; }

    explicit WUISAlertChevronView(const kestros::ui::Rect& frame) : View(frame) {}

private:
    std::string label_;
    int direction_ = 0;
    bool flat_ = true;
};

// The alert background is the UI services' own: it draws the picture of what lay behind the alert.
using kestros::ui::WUISAlertBackgroundView;

// The clock face's digital time; it stops following the clock while paused.
class VFKDigitalTimeLabel : public kestros::ui::Label {
public:
    static std::shared_ptr<VFKDigitalTimeLabel> labelWithOptions(int options) {
        auto l = kestros::ui::makeView<VFKDigitalTimeLabel>(kestros::ui::Rect{});
        l->options_ = options;
        l->setText("10:09");
        return l;
    }
    int options() const { return options_; }
    bool isPaused() const { return paused_; }
    void pauseLiveUpdating() { paused_ = true; }
    void resumeLiveUpdating() { paused_ = false; }
    std::string className() const override { return "VFKDigitalTimeLabel"; }
    explicit VFKDigitalTimeLabel(const kestros::ui::Rect& frame) : Label(frame) {}

private:
    int options_ = 0;
    bool paused_ = false;
};

}  // namespace whirlex
