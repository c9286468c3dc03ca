/*
 * Renders a three-point line into a layer's image and bends it to follow scrolling. A scroll
 * report notes the time, changes the direction with an animation and starts a repeating timer for
 * a bend; the timer flattens the line once reports stop. direction_ is what was asked for and
 * path_ is what is drawn: an animated change sets both at once, while a plain one leaves path_ to
 * the next layout.
 */
#include "Whirlex/Notifications/WLXNotificationCenterChevronView.h"

#include <algorithm>
#include <cmath>

#include "kestros/dispatch/Queue.h"
#include "kestros/ui/Animation.h"
#include "kestros/ui/ImageContext.h"
#include "kestros/ui/Screen.h"
#include "kestros/time/Clock.h"

namespace whirlex {

namespace ui = kestros::ui;

namespace {

bool isCompactDevice() { return ui::Screen::main().variant() == ui::DeviceVariant::Compact; }

// The line's three points as an animatable value.
ui::AnimValue valueOf(const std::vector<ui::Point>& path) {
    // Points are flattened in order, so a three-point line gives six numbers. Start and end of an
    // animation then match number by number.
    ui::AnimValue v;
    for (auto& p : path) {
        v.push_back(p.x);
        v.push_back(p.y);
    }
    return v;
}

// A round-capped, round-joined line of the width, as filled discs and bands.
void strokeLine(ui::ImageContext& c, const std::vector<ui::Point>& path, double width, ui::Color color) {
    const double r = width / 2;
    for (size_t i = 0; i + 1 < path.size(); ++i) {
        const ui::Point a = path[i], b = path[i + 1];
        const double dx = b.x - a.x, dy = b.y - a.y, len = std::hypot(dx, dy);
        // Two equal points have no direction, and the division below would be by zero; the discs
        // still mark the spot.
        if (len <= 0) continue;
        // The perpendicular of the segment, scaled to half the width. For a horizontal segment 10
        // long and a width of 3 it is (0, 1.5), so the band reaches 1.5 to either side.
        const double nx = -dy / len * r, ny = dx / len * r;
        c.moveTo({a.x + nx, a.y + ny});
        c.lineTo({b.x + nx, b.y + ny});
        c.lineTo({b.x - nx, b.y - ny});
        c.lineTo({a.x - nx, a.y - ny});
        c.closePath();
        c.fillPath(color);
    }
    // The discs round both ends and fill the wedge the bands leave open at the bend.
    for (auto& p : path) {
        c.addArc(p, r, 0, 2 * M_PI, true);
        c.closePath();
        c.fillPath(color);
    }
}

}  // namespace

// path_ is empty until the first layout, which is why one is requested here.
std::shared_ptr<WLXNotificationCenterChevronView> WLXNotificationCenterChevronView::create() {
    const auto r = chevronRect();
    auto v = ui::makeView<WLXNotificationCenterChevronView>(ui::Rect(0, 0, r.size.width, r.size.height));
    v->chevronLayer_ = ui::Layer::create();
    v->chevronLayer_->setName("chevron");
    v->layer()->addSublayer(v->chevronLayer_);
    v->setNeedsLayout();
    return v;
}

WLXNotificationCenterChevronView::~WLXNotificationCenterChevronView() { stopReturnToFlatTimer(); }

ui::Rect WLXNotificationCenterChevronView::chevronRect() {
    return isCompactDevice() ? ui::Rect(57.5, 4.5, 21.0, 6.0) : ui::Rect(66.0, 5.0, 24.0, 7.0);
}

double WLXNotificationCenterChevronView::containerHeight() { return isCompactDevice() ? 15.0 : 17.0; }

// The inset of 1.5 is half of kLineWidth and keeps the round ends inside the image. At 24 by 7 the
// upward line runs from (1.5, 5.5) over (12, 1.5) to (22.5, 5.5).
std::vector<ui::Point> WLXNotificationCenterChevronView::pathForDirection(uint32_t direction, ui::Size size) {
    const double w = size.width, h = size.height;
    switch (direction) {
        case kDirectionFlat: return {{1.5, h / 2}, {w / 2, h / 2}, {w - 1.5, h / 2}};
        case kDirectionUp: return {{1.5, h - 1.5}, {w / 2, 1.5}, {w - 1.5, h - 1.5}};
        case kDirectionDown: return {{1.5, 1.5}, {w / 2, h - 1.5}, {w - 1.5, 1.5}};
        default: return {};
    }
}

void WLXNotificationCenterChevronView::setTintColor(ui::Color c) {
    strokeColor_ = c;
    redraw();
}

void WLXNotificationCenterChevronView::layoutSubviews() {
    View::layoutSubviews();
    // create() attaches the layer after construction, so a layout before that has nothing to size.
    if (!chevronLayer_) return;
    chevronLayer_->setFrame(bounds());
    // Redrawn for the current direction, without animation.
    path_ = pathForDirection(direction_, bounds().size);
    redraw();
}

void WLXNotificationCenterChevronView::redraw() {
    if (!chevronLayer_) return;
    const auto size = bounds().size;
    // No image can be made of an empty size; the previous contents stay.
    if (size.width <= 0 || size.height <= 0) return;
    ui::ImageContext c(size, false);
    strokeLine(c, path_, kLineWidth, strokeColor_);
    chevronLayer_->setContents(c.image());
}

void WLXNotificationCenterChevronView::setDirection(uint32_t direction, bool animated) {
    if (!animated) {
        direction_ = direction;
        setNeedsLayout();
        return;
    }
    auto to = pathForDirection(direction, bounds().size);
    if (chevronLayer_) {
        auto a = std::make_shared<ui::BasicAnimation>();
        a->keyPath = "path";
        // Starts from the line drawn so far, so the animation must be built before path_ is
        // replaced below.
        a->from = valueOf(path_);
        a->to = valueOf(to);
        a->duration = kDirectionAnimationDuration;
        a->timing = ui::TimingFunction(ui::Curve::EaseInOut);
        chevronLayer_->addAnimation(a, "path");
    }
    direction_ = direction;
    path_ = std::move(to);
    redraw();
}

void WLXNotificationCenterChevronView::scrollWithDirection(int d) {
    // Noted before the comparison, so that repeated reports of the same direction keep the bend
    // alive.
    lastScrollTime_ = kestros::time::uptimeSeconds();
    const uint32_t direction = uint32_t(d);
    if (direction == direction_) return;
    setDirection(direction, true);
    if (direction == kDirectionUp || direction == kDirectionDown) {
        // A turn from up to down keeps the timer that is already running.
        if (returnToFlatTimer_) return;
        returnToFlatTimer_ = std::make_shared<kestros::wlx::WLXPITimer>();
        // The view owns the timer, so a strong reference in its callback would keep the view
        // alive.
        std::weak_ptr<WLXNotificationCenterChevronView> weak =
            std::static_pointer_cast<WLXNotificationCenterChevronView>(shared());
        returnToFlatTimer_->schedule(kReturnToFlatInterval, true, [weak](kestros::wlx::WLXPITimer&) {
            if (auto self = weak.lock()) self->handleFlatTimer();
        }, kestros::dispatch::Queue::main());
    } else if (direction == kDirectionFlat) {
        stopReturnToFlatTimer();
    }
}

// With the last report at 5.05, a tick at 5.10 changes nothing and the next at 5.20 flattens the
// line. A bend therefore outlasts the last report by more than one interval and, with punctual
// ticks, by about two at most.
void WLXNotificationCenterChevronView::handleFlatTimer() {
    // Still scrolling: the bend stays.
    if (kestros::time::uptimeSeconds() - lastScrollTime_ <= kReturnToFlatInterval) return;
    stopReturnToFlatTimer();
    setDirection(kDirectionFlat, true);
}

// The pointer is cleared as well as the timer stopped, because scrollWithDirection starts a new
// timer only when it is null.
void WLXNotificationCenterChevronView::stopReturnToFlatTimer() {
    if (!returnToFlatTimer_) return;
    returnToFlatTimer_->invalidate();
    returnToFlatTimer_.reset();
}

}  // namespace whirlex
