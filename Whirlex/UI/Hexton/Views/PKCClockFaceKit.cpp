#include "Whirlex/UI/Hexton/Views/PKCClockFaceKit.h"

namespace whirlex {

namespace ui = kestros::ui;

PKCCircleClockIconView::PKCCircleClockIconView(const ui::Rect& frame) : View(frame) {
    // A dark dial with a light rim, as the icon field shows the clock at rest.
    setBackgroundColor(ui::Color::black());
    layer()->setBorderColor(ui::Color::white(0.8));
    layer()->setBorderWidth(1);
    setUserInteractionEnabled(false);
}

std::shared_ptr<PKCCircleClockIconView> PKCCircleClockIconView::create(const ui::Rect& frame) {
    return ui::makeView<PKCCircleClockIconView>(frame);
}

}  // namespace whirlex
