#pragma once

// A scroll view that lets clock-face controls decide whether scrolling may cancel their touches.

#include <memory>

#include "kestros/ui/ScrollView.h"

namespace whirlex {

// The clock-face kit's control interface: a control of a face that answers whether a scroll
// that starts over it may take its touches.
class PKCControl {
public:
    virtual ~PKCControl() = default;
    virtual bool shouldCancelTouchesInScrollview() const = 0;
};

class WLXVerticalScrollView : public kestros::ui::ScrollView {
public:
    static std::shared_ptr<WLXVerticalScrollView> create(const kestros::ui::Rect& frame = {});
    explicit WLXVerticalScrollView(const kestros::ui::Rect& frame) : ScrollView(frame) {}
    bool touchesShouldCancelInContentView(const kestros::ui::View& v) const override;
    std::string className() const override { return "WLXVerticalScrollView"; }
};

}  // namespace whirlex
