/*
 * Gives icons their shared drag and jiggle behaviour: a spring lifts the icon to the finger and
 * another drops it into its layout place. A drag only pauses the jiggle, so jiggling_ keeps its
 * value throughout and the resume hook runs once the drop completes.
 */
#include "Whirlex/UI/Hexton/Views/WLXUIIconView.h"

#include <cmath>

#include "kestros/ui/Screen.h"
#include "kestros/ui/SpringAnimationOptions.h"

namespace whirlex {

namespace ui = kestros::ui;

std::shared_ptr<WLXUIIconView> WLXUIIconView::create(const ui::Rect& frame) { return ui::makeView<WLXUIIconView>(frame); }

float WLXUIIconView::centerIconDiameter() {
    return ui::Screen::main().variant() == ui::DeviceVariant::Compact ? 36 : 40;
}

float WLXUIIconView::maximumZoomDiameter() {
    ui::Rect b = ui::Screen::main().bounds();
    return float(std::sqrt(b.width() * b.width() + b.height() * b.height()));
}

// The hooks run before jiggling_ changes, so isJiggling() still gives the old value inside them.
void WLXUIIconView::setJiggling(bool j) {
    if (j == jiggling_) return;
    if (j) setupJiggling();
    else cleanupJiggling();
    jiggling_ = j;
}

void WLXUIIconView::beginDraggingAtPoint(ui::Point p) {
    pauseJiggling();
    isDragging_ = true;
    // Read before the spring block, so the lift multiplies the scale in force: 0.5 becomes 0.8.
    ui::Transform3D taken = layer()->transform();
    ui::animateWithSpringDuration(kLiftDuration, 0, kLiftMass, kLiftStiffness, kLiftDamping, 0, 0, [&] {
        setCenter(p);
        layer()->setTransform(ui::Transform3D::scale(kLiftScale, kLiftScale, 1).concat(taken));
        setAlpha(kLiftAlpha);
    });
}

void WLXUIIconView::endDraggingToLayoutAttributes(const WLXHexLayoutAttributes& a) {
    isDragging_ = false;
    // Weak, so a pending drop does not keep the view alive.
    std::weak_ptr<View> weak = shared();
    ui::animateWithSpringDuration(
        kDropDuration, 0, kDropMass, kDropStiffness, kDropDamping, 0, 0,
        [&] {
            applyLayoutAttributes(a);
            setAlpha(1);
        },
        [weak](bool) {
            if (auto self = std::dynamic_pointer_cast<WLXUIIconView>(weak.lock())) self->resumeJiggling();
        });
}

}  // namespace whirlex
