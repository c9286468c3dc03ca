/*
 * Draws a ring with a gradient fill into an image that becomes the layer's contents, and animates
 * its fill, its unfilled start and its geometry. Setters store a value and mark the view dirty;
 * the next layout pass draws once, however many values changed. Animations run in three
 * independent slots (0 fill, 1 unfull part, 2 centre, radius and line width), each stepped by
 * delayed blocks on the main queue. A slot holds one animation at a time, and starting another
 * ends the old one with finished false.
 */
#include "kestros/fitness/ArcView.h"

#include <algorithm>
#include <cmath>

#include "kestros/dispatch/Queue.h"
#include "kestros/time/Clock.h"
#include "kestros/ui/ImageContext.h"

namespace kestros::fitness {

namespace {

constexpr double kTwoPi = 6.283185307179586;
// The gradient is drawn as short segments of blended colour along the ring.
constexpr double kSegmentAngle = kTwoPi / 180;

// Infinities give 0 as NaN does, so positive infinity reads as empty and not as full.
double clamp01(double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0; }

ui::Color mix(ui::Color a, ui::Color b, double u) {
    return ui::Color{a.red + (b.red - a.red) * u, a.green + (b.green - a.green) * u, a.blue + (b.blue - a.blue) * u,
                     a.alpha + (b.alpha - a.alpha) * u};
}

}  // namespace

// One running animation of a slot; step receives eased progress from 0 to 1 and writes the
// interpolated values.
struct ArcView::Tween {
    int64_t startNs = 0;
    double duration = 0;
    std::function<void(double)> step;
    Completion completion;
};

std::shared_ptr<ArcView> ArcView::create(const ui::Rect& frame) { return ui::makeView<ArcView>(frame); }

ArcView::ArcView(const ui::Rect& frame) : View(frame) {}

// Defined here, where Tween is complete, so that its owning pointers can delete it. Completions of
// animations still running are not called.
ArcView::~ArcView() = default;

void ArcView::changed() {
    dirty_ = true;
    setNeedsLayout();
}

void ArcView::setStartAngle(double radians) {
    if (!std::isfinite(radians)) return;
    startAngle_ = radians;
    changed();
}

void ArcView::setRadius(double r) {
    // The negated comparison also rejects NaN, for which r >= 0 is false.
    if (!(r >= 0) || !std::isfinite(r)) return;
    radius_ = r;
    changed();
}

void ArcView::setLineWidth(double w) {
    if (!(w >= 0) || !std::isfinite(w)) return;
    lineWidth_ = w;
    changed();
}

void ArcView::setArcCenter(ui::Point c) {
    if (!std::isfinite(c.x) || !std::isfinite(c.y)) return;
    center_ = c;
    centerSet_ = true;
    changed();
}

void ArcView::setBaseColor(ui::Color c) {
    baseColor_ = c;
    changed();
}

void ArcView::setGradientColors(ui::Color start, ui::Color end) {
    gradientStart_ = start;
    gradientEnd_ = end;
    changed();
}

void ArcView::setIcon(ui::ImagePtr icon) {
    icon_ = std::move(icon);
    changed();
}

void ArcView::setShowsIcon(bool s) {
    showsIcon_ = s;
    changed();
}

void ArcView::setPercentageFull(double fraction) {
    // Ends a running fill animation first; otherwise its next tick would overwrite the value set
    // here.
    finish(0, false);
    fill_ = clamp01(fraction);
    changed();
}

void ArcView::setPercentageFull(double fraction, double duration, Completion completion) {
    // The start value is taken before run() ends the previous animation, so a new one continues
    // from the fill now shown.
    const double from = fill_, to = clamp01(fraction);
    std::weak_ptr<ArcView> weak = std::static_pointer_cast<ArcView>(shared());
    run(0, duration, [weak, from, to](double u) {
        if (auto v = weak.lock()) {
            v->fill_ = from + (to - from) * u;
            v->changed();
        }
    }, std::move(completion));
}

void ArcView::setUnfullPercentage(double percent) {
    finish(1, false);
    unfull_ = std::isfinite(percent) ? std::clamp(percent, 0.0, 100.0) : 0.0;
    changed();
}

void ArcView::setUnfullPercentage(double percent, double duration, Completion completion) {
    const double from = unfull_, to = std::isfinite(percent) ? std::clamp(percent, 0.0, 100.0) : 0.0;
    std::weak_ptr<ArcView> weak = std::static_pointer_cast<ArcView>(shared());
    run(1, duration, [weak, from, to](double u) {
        if (auto v = weak.lock()) {
            v->unfull_ = from + (to - from) * u;
            v->changed();
        }
    }, std::move(completion));
}

void ArcView::moveTo(ui::Point center, double radius, double lineWidth, double duration, Completion completion) {
    // A rejected target reports false and leaves a move already under way running.
    if (!std::isfinite(center.x) || !std::isfinite(center.y) || !(radius >= 0) || !std::isfinite(radius) ||
        !(lineWidth >= 0) || !std::isfinite(lineWidth)) {
        if (completion) completion(false);
        return;
    }
    // Interpolation needs a concrete start even when no centre was ever set, hence the accessor
    // and not center_.
    const ui::Point c0 = arcCenter();
    const double r0 = radius_, w0 = lineWidth_;
    std::weak_ptr<ArcView> weak = std::static_pointer_cast<ArcView>(shared());
    run(2, duration, [weak, c0, r0, w0, center, radius, lineWidth](double u) {
        if (auto v = weak.lock()) {
            v->center_ = ui::Point{c0.x + (center.x - c0.x) * u, c0.y + (center.y - c0.y) * u};
            v->centerSet_ = true;
            v->radius_ = r0 + (radius - r0) * u;
            v->lineWidth_ = w0 + (lineWidth - w0) * u;
            v->changed();
        }
    }, std::move(completion));
}

void ArcView::run(int slot, double duration, std::function<void(double)> step, Completion completion) {
    finish(slot, false);
    // Without a usable duration the end value is set and the completion runs before this call
    // returns.
    if (!(duration > 0) || !std::isfinite(duration)) {
        step(1);
        if (completion) completion(true);
        return;
    }
    auto t = std::make_unique<Tween>();
    t->startNs = time::clock().uptimeNanoseconds();
    t->duration = duration;
    t->step = std::move(step);
    t->completion = std::move(completion);
    tweens_[slot] = std::move(t);
    // Ticks already queued for an earlier animation carry an older number and drop out in tick(),
    // so they cannot drive this one as well.
    const uint64_t generation = ++generation_[slot];
    std::weak_ptr<ArcView> weak = std::static_pointer_cast<ArcView>(shared());
    dispatch::Queue::main()->after(std::chrono::nanoseconds(int64_t(kFrameInterval * 1e9)), [weak, slot, generation] {
        if (auto v = weak.lock()) v->tick(slot, generation);
    });
}

void ArcView::tick(int slot, uint64_t generation) {
    if (generation != generation_[slot] || !tweens_[slot]) return;
    Tween& t = *tweens_[slot];
    const double elapsed = double(time::clock().uptimeNanoseconds() - t.startNs) / 1e9;
    const double u = std::clamp(elapsed / t.duration, 0.0, 1.0);
    // Fast at first, slowing to the end: half the time (u 0.5) gives 0.75 of the way.
    t.step(1 - (1 - u) * (1 - u));  // ease out
    if (u >= 1) {
        // Destroys the tween that t refers to, so nothing may use t afterwards.
        finish(slot, true);
        return;
    }
    std::weak_ptr<ArcView> weak = std::static_pointer_cast<ArcView>(shared());
    dispatch::Queue::main()->after(std::chrono::nanoseconds(int64_t(kFrameInterval * 1e9)), [weak, slot, generation] {
        if (auto v = weak.lock()) v->tick(slot, generation);
    });
}

void ArcView::finish(int slot, bool finished) {
    if (!tweens_[slot]) return;
    // The slot is emptied before the completion runs, so an animation started from there is not
    // mistaken for this one.
    auto t = std::move(tweens_[slot]);
    ++generation_[slot];
    // The completion may start the next animation of this slot.
    if (t->completion) t->completion(finished);
}

std::pair<double, double> ArcView::filledAngles() const {
    // The unfull percentage cuts from the start of the filled span, not of the whole ring: fill
    // 0.5 and unfull 50 leave the second quarter turn.
    const double span = fill_ * kTwoPi;
    return {startAngle_ + span * unfull_ / 100, startAngle_ + span};
}

ui::ImagePtr ArcView::renderedImage() {
    const ui::Size size = bounds().size;
    if (!(size.width >= 1) || !(size.height >= 1)) return nullptr;
    ui::ImageContext ctx(size, false);
    const ui::Point c = centerSet_ ? center_ : ui::Point{size.width / 2, size.height / 2};
    // A line wider than the diameter would make the inner radius negative; radius 2 with width 6
    // gives outer 5, inner 0.
    const double outer = radius_ + lineWidth_ / 2, inner = std::max(0.0, radius_ - lineWidth_ / 2);
    // Outlines one piece of the ring: along the outer edge from a to b, across, and back along the
    // inner edge.
    auto segment = [&](double a, double b, ui::Color color) {
        ctx.moveTo({c.x + outer * std::cos(a), c.y + outer * std::sin(a)});
        ctx.addArc(c, outer, a, b, true);
        ctx.lineTo({c.x + inner * std::cos(b), c.y + inner * std::sin(b)});
        ctx.addArc(c, inner, b, a, false);
        ctx.closePath();
        ctx.fillPath(color);
    };
    if (baseColor_.alpha > 0) {
        // Two half turns, because the ends of a single full-turn arc would coincide.
        segment(startAngle_, startAngle_ + kTwoPi / 2, baseColor_);
        segment(startAngle_ + kTwoPi / 2, startAngle_ + kTwoPi, baseColor_);
    }
    auto [from, to] = filledAngles();
    const double span = fill_ * kTwoPi;
    // Bounded: at most 180 segments for a full turn.
    for (double a = from; a < to - 1e-9; a += kSegmentAngle) {
        // The last segment is cut at the end of the fill; the loop's small tolerance avoids a
        // sliver left by rounding.
        const double b = std::min(to, a + kSegmentAngle);
        // Colour follows the segment's middle, measured from the start angle and not from the cut
        // start, so the unfull part hides colours without shifting the rest. With fill 0.25 the
        // first of 45 segments has u = 1/90.
        const double u = span > 0 ? ((a + b) / 2 - startAngle_) / span : 0;
        segment(a, b, mix(gradientStart_, gradientEnd_, std::clamp(u, 0.0, 1.0)));
    }
    if (showsIcon_ && icon_) {
        const ui::Size is = icon_->size();
        // Centred on the middle of the line at the start angle, and drawn last so that it lies
        // over the fill.
        const ui::Point at{c.x + radius_ * std::cos(startAngle_), c.y + radius_ * std::sin(startAngle_)};
        ctx.drawImage(*icon_, {at.x - is.width / 2, at.y - is.height / 2, is.width, is.height});
    }
    return ctx.image();
}

void ArcView::layoutSubviews() {
    View::layoutSubviews();
    if (!dirty_) return;
    dirty_ = false;
    layer()->setContents(renderedImage());
}

}  // namespace kestros::fitness
