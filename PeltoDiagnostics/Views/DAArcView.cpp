/*
 * Draws a ring gauge: a base ring, and above it a gradient masked by a second ring whose stroke
 * end is the fill fraction. Segment ticks, an indicator dot and an icon are optional. The view
 * pushes its radius and line width into the layers, and each ring or tick layer traces its own
 * path from them. Changes are made either with layer actions off, to show at once, or inside a
 * Transaction that supplies duration and curve. Layout then puts frames, centres and stacking
 * order right for the current bounds.
 */
#include "PeltoDiagnostics/Views/DAArcView.h"

#include <algorithm>
#include <cmath>

#include "PeltoDiagnostics/Views/DALayerActions.h"
#include "kestros/ui/Screen.h"
#include "kestros/ui/Transaction.h"

namespace diagnostics {

using namespace kestros::ui;

namespace {

// One full turn beginning at arcStart. Stroke fractions are measured along this path, so on the
// mask a stroke end of 0.25 covers the first quarter turn from arcStart, in the direction the flag
// selects.
BezierPath ringPath(double arcStart, Point center, double radius, bool clockwiseFlag) {
    BezierPath p;
    // The end is worked out in double precision so that the circle closes exactly.
    double end = double(arcStart) + 2.0 * M_PI;
    p.addArc(center, radius, arcStart, end, clockwiseFlag);
    return p;
}

// Path and line width to new values, animated over the duration (at once when 0).
template <class L>
void animatePath(L& layer, const BezierPath& path, double lineWidth, double duration) {
    if (duration == 0) {
        withoutLayerActions([&] {
            layer.setPath(path);
            layer.setLineWidth(lineWidth);
        });
        return;
    }
    auto pathAnimation = std::make_shared<BasicAnimation>();
    pathAnimation->keyPath = keys::kPath;
    pathAnimation->duration = duration;
    // Starting from the presentation value lets a path that is still moving carry on from where it
    // is seen, instead of jumping to its earlier target first.
    pathAnimation->from = layer.presentationValue(keys::kPath);
    pathAnimation->timing = TimingFunction(Curve::EaseOut);
    // The model takes the final path with actions off, so only the explicit animation below is
    // seen and the layer rests on the new path when that animation ends.
    withoutLayerActions([&] { layer.setPath(path); });
    pathAnimation->to = layer.modelValue(keys::kPath);
    // Interpolation needs matching values at both ends. If the sizes differ no path animation is
    // added, and the new path, already in the model, simply appears.
    if (pathAnimation->from->size() == pathAnimation->to->size()) layer.addAnimation(pathAnimation, keys::kPath);

    auto widthAnimation = std::make_shared<BasicAnimation>();
    widthAnimation->keyPath = keys::kLineWidth;
    widthAnimation->duration = duration;
    // Has to be read before the model width is overwritten below, or the animation would run from
    // the new width to itself.
    widthAnimation->from = AnimValue{layer.lineWidth()};
    widthAnimation->to = AnimValue{lineWidth};
    withoutLayerActions([&] { layer.setLineWidth(lineWidth); });
    layer.addAnimation(widthAnimation, keys::kLineWidth);
}

}  // namespace

// ---- DAArcLayer

std::shared_ptr<DAArcLayer> DAArcLayer::create() {
    // Shared ownership from the start is what makes weak_from_this() in setNeedsRegeneration()
    // yield a usable pointer.
    auto l = std::shared_ptr<DAArcLayer>(new DAArcLayer);
    l->setFillColor(std::nullopt);
    return l;
}

void DAArcLayer::setRadius(double r) {
    radius_ = r;
    setNeedsRegeneration();
}

void DAArcLayer::setBounds(const Rect& r) {
    Layer::setBounds(r);
    setNeedsRegeneration();
}

void DAArcLayer::setLineWidth(double w) {
    ShapeLayer::setLineWidth(w);
    setNeedsRegeneration();
}

// Joins several changes into one rebuild: setRadius, setBounds and setLineWidth called in a row
// queue a single block, because layoutPending_ stays true until layoutSublayers() runs. Until then
// the layer still has its old path.
void DAArcLayer::setNeedsRegeneration() {
    needsRegeneration_ = true;
    if (layoutPending_) return;
    layoutPending_ = true;
    // The layout pass of the commit rebuilds the path.
    std::weak_ptr<Layer> weak = weak_from_this();
    // The weak capture means a queued block does not keep the layer alive. If the layer is gone by
    // the time of the commit, the block does nothing.
    Transaction::addAfterCommitBlock([weak] {
        if (auto self = std::static_pointer_cast<DAArcLayer>(weak.lock())) self->layoutSublayers();
    });
}

void DAArcLayer::layoutSublayers() {
    // Cleared on direct calls from the view too. A block queued earlier still runs then and traces
    // the path again, and the next setter may queue another.
    layoutPending_ = false;
    // The flag stays set: every pass rebuilds, as the ring is cheap to trace.
    if (needsRegeneration_) setPath(newArcLayerPathWithArcStart(arcStart_, center_, radius_));
}

BezierPath DAArcLayer::newArcLayerPathWithArcStart(double arcStart, Point center, double radius) {
    return ringPath(arcStart, center, radius, false);
}

void DAArcLayer::animatePathCenter(Point center, double radius, double lineWidth, double duration) {
    // Stored before the path is made, because the setLineWidth reached through animatePath queues
    // a rebuild. That later rebuild reads these fields and so traces the same ring.
    center_ = center;
    radius_ = radius;
    animatePath(*this, newArcLayerPathWithArcStart(arcStart_, center_, radius_), lineWidth, duration);
}

// "path" and "lineWidth" animate with the open transaction (a basic animation of the key), as
// does everything else by the platform's rule.
AnimationPtr DAArcLayer::actionForKey(const std::string& key) { return Layer::actionForKey(key); }

// ---- DAArcMaskLayer

std::shared_ptr<DAArcMaskLayer> DAArcMaskLayer::create() {
    auto l = std::shared_ptr<DAArcMaskLayer>(new DAArcMaskLayer);
    l->setContentsScale(Screen::main().scale());
    l->setFillColor(std::nullopt);
    // Round caps turn the shortest stroke into a visible dot about as wide as the line, which the
    // minimum fill of 0.001 depends on.
    l->setLineCap(LineCap::Round);
    l->setLineJoin(LineJoin::Round);
    // A mask works by alpha alone, so what matters is that the stroke is opaque, not that it is
    // white.
    l->setStrokeColor(Color::whiteColor());
    withoutLayerActions([&] { l->setStrokeEnd(0); });
    return l;
}

// Unlike the base ring, the mask is rebuilt at once by its setters, so the new path falls inside
// whatever transaction the caller has open.
void DAArcMaskLayer::rebuildPath() {
    setPath(newArcMaskLayerPathWithArcStart(arcStart_, center_, radius_, fillRingCounterClockwise_));
}

void DAArcMaskLayer::setRadius(double r) {
    radius_ = r;
    rebuildPath();
}

void DAArcMaskLayer::setBounds(const Rect& r) {
    Layer::setBounds(r);
    rebuildPath();
}

// Only the direction of tracing changes. The stroke end keeps its value, so the same fraction is
// filled from arcStart the other way round.
void DAArcMaskLayer::fillRingCounterClockwise(bool ccw) {
    fillRingCounterClockwise_ = ccw;
    rebuildPath();
}

BezierPath DAArcMaskLayer::newArcMaskLayerPathWithArcStart(double arcStart, Point center, double radius, bool ccw) {
    return ringPath(arcStart, center, radius, ccw);
}

void DAArcMaskLayer::animatePathCenter(Point center, double radius, double lineWidth, double duration) {
    center_ = center;
    radius_ = radius;
    animatePath(*this, newArcMaskLayerPathWithArcStart(arcStart_, center_, radius_, fillRingCounterClockwise_),
                lineWidth, duration);
}

AnimationPtr DAArcMaskLayer::actionForKey(const std::string& key) { return Layer::actionForKey(key); }

// ---- DAArcSegmentLayer

std::shared_ptr<DAArcSegmentLayer> DAArcSegmentLayer::create() {
    auto l = std::shared_ptr<DAArcSegmentLayer>(new DAArcSegmentLayer);
    l->setStrokeColor(Color::black());
    l->setLineCap(LineCap::Butt);
    l->setLineJoin(LineJoin::Miter);
    // This is the thickness of a tick. Its length comes from arcLineWidth_, the width of the ring
    // it crosses.
    l->setLineWidth(1);
    l->setFillColor(std::nullopt);
    return l;
}

void DAArcSegmentLayer::setRadius(double r) {
    radius_ = r;
    rebuild();
}
void DAArcSegmentLayer::setNumberOfSegments(int n) {
    numberOfSegments_ = n;
    rebuild();
}
// The path depends only on whether this is above zero, which decides if the top tick is dropped.
void DAArcSegmentLayer::setPercentageFull(double p) {
    percentageFull_ = p;
    rebuild();
}
void DAArcSegmentLayer::setArcLineWidth(double w) {
    arcLineWidth_ = w;
    rebuild();
}
void DAArcSegmentLayer::setBounds(const Rect& r) {
    Layer::setBounds(r);
    rebuild();
}

void DAArcSegmentLayer::rebuild() {
    Rect b = bounds();
    // Covers the division by the segment count below, and leaves no stale ticks behind when the
    // layer has no area.
    if (numberOfSegments_ <= 0 || b.width() == 0 || b.height() == 0) {
        setPath(std::nullopt);
        return;
    }
    // With 4 segments the step is a quarter turn and the angles are -pi, -pi/2, 0 and pi/2. That
    // gives four ticks, or three once there is fill.
    const double step = 2.0 * M_PI / double(numberOfSegments_);
    BezierPath path;
    // At most one tick per segment however the sum rounds.
    int ticks = 0;
    for (double a = -M_PI; a < M_PI && ticks < numberOfSegments_; a += step, ++ticks) {
        // The tick at the top, where the fill starts, is left out once there is fill.
        if (std::fabs(std::fabs(a) - M_PI) < 0.001 && percentageFull_ > 0) continue;
        BezierPath tick;
        // The tick is first laid across the ring's width on the positive y axis: radius 50 and
        // width 10 give a line from 45 to 55. Turning it by -pi brings it to the top.
        tick.moveTo({0, radius_ - arcLineWidth_ / 2});
        tick.lineTo({0, radius_ + arcLineWidth_ / 2});
        // Rotation must come before translation, so that ticks turn about the ring's centre and
        // not about the layer's corner.
        tick.apply(AffineTransform::rotation(a).concat(AffineTransform::translation(b.midX(), b.midY())));
        path.append(tick);
    }
    setPath(path);
}

// Each tick starts with one MoveTo, so counting those gives the ticks really drawn, without the
// one left out at the top.
int DAArcSegmentLayer::tickCount() const {
    if (!path()) return 0;
    int n = 0;
    for (const auto& e : path()->elements())
        if (e.kind == BezierPath::ElementKind::MoveTo) ++n;
    return n;
}

AnimationPtr DAArcSegmentLayer::actionForKey(const std::string& key) { return Layer::actionForKey(key); }

// ---- DAArcView

std::shared_ptr<DAArcView> DAArcView::create(const Rect& frame) {
    auto v = makeView<DAArcView>(frame);
    v->setUp();
    return v;
}

Point DAArcView::middle() const { return {bounds().midX(), bounds().midY()}; }

// Has to run before the other methods, which use the base ring, gradient and mask without null
// checks. The ticks, dots and icon come later, on demand, and are checked.
void DAArcView::setUp() {
    numberOfSegments_ = 1;
    setBackgroundColor(Color::clear());
    layer()->setShouldRasterize(true);
    // Matches the cached bitmap to the screen's pixels; a lower scale would look blurred.
    layer()->setRasterizationScale(Screen::main().scale());
    Point c{frame().width() / 2, frame().height() / 2};
    baseRing_ = DAArcLayer::create();
    baseRing_->setCenter(c);
    layer()->addSublayer(baseRing_);
    gradientLayer_ = GradientLayer::create();
    layer()->addSublayer(gradientLayer_);
    arcMaskLayer_ = DAArcMaskLayer::create();
    arcMaskLayer_->setCenter(c);
    gradientLayer_->setMask(arcMaskLayer_);
    shouldShowIcon_ = true;
    setNeedsLayout();
}

// Stacking by z position: base ring 0, gradient 1, segment ticks 2, white dot 2.5, icon 3.
namespace {
// Adds the layers again in ascending z, relying on addSublayer to move a layer already present to
// the front. Null layers and those not currently in the host are skipped, so hidden ticks or a
// removed dot are not brought back.
void restack(Layer& host, const std::vector<std::pair<LayerPtr, double>>& order) {
    std::vector<std::pair<LayerPtr, double>> present;
    for (const auto& [l, z] : order)
        if (l && l->superlayer().get() == &host) present.push_back({l, z});
    std::stable_sort(present.begin(), present.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    for (const auto& [l, z] : present) host.addSublayer(l);
}
}  // namespace

void DAArcView::layoutSubviews() {
    View::layoutSubviews();
    Rect b = bounds();
    withoutLayerActions([&] { placeLayers(b); });
    // The base ring's setters only queue a rebuild, so its path is traced here to match the new
    // bounds within this pass.
    baseRing_->layoutSublayers();
}

void DAArcView::placeLayers(const Rect& b) {
    baseRing_->setFrame(b);
    baseRing_->setBounds({0, 0, b.width(), b.height()});
    if (segmentLayer_) {
        segmentLayer_->setFrame(b);
        segmentLayer_->setBounds({0, 0, b.width(), b.height()});
    }
    gradientLayer_->setFrame(b);
    arcMaskLayer_->setFrame(b);
    baseRing_->setCenter(middle());
    arcMaskLayer_->setCenter(middle());
    // Comes after setCenter because this setter rebuilds the mask path, which should use the new
    // centre.
    arcMaskLayer_->setBounds({0, 0, b.width(), b.height()});
    // Centres the icon on the top of the ring: a middle of (50, 50) and radius 40 put it at (50,
    // 10).
    if (iconLayer_) iconLayer_->setPosition({middle().x, middle().y - radius_});
    restack(*layer(), {{baseRing_, 0}, {gradientLayer_, 1}, {segmentLayer_, 2}, {whiteDot_, 2.5}, {iconLayer_, 3}});
}

void DAArcView::setRadius(double r, bool animated) {
    if (!animated) return withoutLayerActions([&] { applyRadius(r); });
    Transaction::begin();
    Transaction::setAnimationDuration(0.4);
    Transaction::setAnimationCurve(Curve::EaseOut);
    applyRadius(r);
    Transaction::commit();
}

void DAArcView::applyRadius(double r) {
    // Stored first, since updateIndicator() below reads it to place the dot.
    radius_ = r;
    baseRing_->setRadius(r);
    // Rebuilt now, inside the caller's transaction, so that the base ring animates with the mask.
    baseRing_->layoutSublayers();
    if (segmentLayer_) segmentLayer_->setRadius(r);
    arcMaskLayer_->setRadius(r);
    updateIndicator();
    if (iconLayer_) iconLayer_->setPosition({middle().x, middle().y - r});
}

void DAArcView::setLineWidth(double w) {
    // The base ring's width serves as the view's own record, and lineWidth() returns it too.
    if (baseRing_->lineWidth() == w) return;
    baseRing_->setLineWidth(w);
    if (segmentLayer_) segmentLayer_->setArcLineWidth(w);
    arcMaskLayer_->setLineWidth(w);
    baseRing_->setNeedsRegeneration();
}

double DAArcView::lineWidth() const { return baseRing_->lineWidth(); }

void DAArcView::setBaseColor(Color c) { baseRing_->setStrokeColor(c); }

void DAArcView::setGradientColors(const std::vector<Color>& colors) {
    // Takes at most the first two colours; a shorter or empty list is copied as it is, without
    // reading past its end.
    std::vector<Color> two(colors.begin(), colors.begin() + std::min<size_t>(2, colors.size()));
    gradientLayer_->setColors(std::move(two));
}

void DAArcView::setArcStart(double a) {
    // An unchanged angle leaves the mask alone. The base ring is not told, as a full circle looks
    // the same from any start.
    if (a == arcMaskLayer_->arcStart()) return;
    arcMaskLayer_->setArcStart(a);
}

void DAArcView::fillRingCounterClockwise(bool ccw) { arcMaskLayer_->fillRingCounterClockwise(ccw); }

void DAArcView::setPercentageFull(double p, bool animated) { setPercentageFull(p, animated ? 0.5 : 0.0, nullptr); }

void DAArcView::setPercentageFull(double p, double duration, std::function<void()> completion) {
    // An empty ring still shows a dot of fill.
    double fill = std::max(std::min(p, 1.0), 0.001);
    // NaN passes through the min and max above, because its comparisons are false, and is caught
    // here. Infinities are already clamped to 1 or 0.001.
    if (!std::isfinite(fill)) fill = 0.001;
    auto apply = [&] {
        if (segmentLayer_) segmentLayer_->setPercentageFull(fill);
        // Set before updateIndicator(), which compares the indicator with the fill read back from
        // this stroke end.
        arcMaskLayer_->setStrokeEnd(fill);
        updateIndicator();
    };
    // A completion needs a transaction to carry it, so with zero duration the short way is taken
    // only when there is none. Otherwise actions are disabled inside the transaction.
    if (duration == 0 && !completion) return withoutLayerActions(apply);
    Transaction::begin();
    Transaction::setDisableActions(duration == 0);
    if (completion) Transaction::setCompletionBlock(std::move(completion));
    Transaction::setAnimationDuration(duration);
    Transaction::setAnimationCurve(Curve::EaseOut);
    apply();
    Transaction::commit();
}

// The mask holds the only copy of the fill, already clamped: after a request for 0 this gives
// 0.001.
double DAArcView::percentageFull() const { return arcMaskLayer_->strokeEnd(); }

// Moves the stroke's start rather than its end, so the fill is eaten away from where it begins:
// with the end at 1 and p at 0.3, the stretch from 0.3 to 1 remains.
void DAArcView::setPercentageUnfull(double p, double duration) {
    Transaction::begin();
    Transaction::setAnimationDuration(duration);
    Transaction::setAnimationCurve(Curve::EaseOut);
    double fill = std::max(std::min(p, 1.0), 0.001);
    if (!std::isfinite(fill)) fill = 0.001;
    if (segmentLayer_) segmentLayer_->setPercentageFull(fill);
    arcMaskLayer_->setStrokeStart(fill);
    updateIndicator();
    Transaction::commit();
}

void DAArcView::setShouldDrawSegmented(bool s) {
    shouldDrawSegmented_ = s;
    if (s) {
        if (!segmentLayer_) {
            // The ticks are created on first use, so they must catch up here with values set while
            // there was no layer to receive them.
            segmentLayer_ = DAArcSegmentLayer::create();
            segmentLayer_->setRadius(radius_);
            segmentLayer_->setNumberOfSegments(numberOfSegments_);
            segmentLayer_->setPercentageFull(percentageFull());
            segmentLayer_->setArcLineWidth(lineWidth());
            segmentLayer_->setFrame(bounds());
            segmentLayer_->setBounds({0, 0, bounds().width(), bounds().height()});
        }
        if (!segmentLayer_->superlayer()) {
            layer()->addSublayer(segmentLayer_);
            restack(*layer(), {{baseRing_, 0}, {gradientLayer_, 1}, {segmentLayer_, 2}, {whiteDot_, 2.5}, {iconLayer_, 3}});
        }
    } else if (segmentLayer_) {
        // Only detached, not destroyed. The setters keep updating the layer, so it is current when
        // shown again.
        segmentLayer_->removeFromSuperlayer();
    }
}

void DAArcView::setNumberOfSegments(int n) {
    if (segmentLayer_) segmentLayer_->setNumberOfSegments(n);
}

// Sets the fill from a count of full segments, not the number of ticks, and does nothing unless
// segmented drawing is on.
void DAArcView::setNumberOfSegments(int n, bool animated) {
    if (!shouldDrawSegmented_) return;
    n = std::max(0, std::min(n, numberOfSegments_));
    setPercentageFull(numberOfSegments_ > 0 ? double(n) / double(numberOfSegments_) : 0.0, animated);
}

void DAArcView::setShouldDrawIndicator(bool s) {
    shouldDrawIndicator_ = s;
    updateIndicator();
}

void DAArcView::setIndicatorPercentage(double p) {
    indicatorPercentage_ = p;
    updateIndicator();
}

void DAArcView::updateIndicator() {
    auto dot = [] {
        auto l = Layer::create();
        l->setBackgroundColor(Color::whiteColor());
        l->setBounds({0, 0, 4.5, 4.5});
        l->setCornerRadius(2.25);
        return l;
    };
    if (!shouldDrawIndicator_) {
        // Both dots are detached but kept, to be used again when the indicator returns.
        if (whiteDot_) whiteDot_->removeFromSuperlayer();
        if (coloredDot_) coloredDot_->removeFromSuperlayer();
        return;
    }
    if (!whiteDot_) whiteDot_ = dot();
    if (!coloredDot_) coloredDot_ = dot();
    // The quarter turn taken off puts 0 at the top, as y grows downwards: 0.25 gives angle 0, the
    // right-hand side, and 0.5 gives the bottom.
    double theta = double(indicatorPercentage_) * 2.0 * M_PI - M_PI / 2;
    Point at{middle().x + radius_ * std::cos(theta), middle().y + radius_ * std::sin(theta)};
    whiteDot_->setPosition(at);
    coloredDot_->setPosition(at);
    // An indicator at 0.3 lies on a fill of 0.5, so the white dot is drawn above the gradient.
    // With a fill of 0.2 it lies beyond, and the other dot joins the mask. Only one of the two is
    // attached at a time.
    if (indicatorPercentage_ <= percentageFull()) {
        if (!whiteDot_->superlayer()) {
            layer()->addSublayer(whiteDot_);
            restack(*layer(), {{baseRing_, 0}, {gradientLayer_, 1}, {segmentLayer_, 2}, {whiteDot_, 2.5}, {iconLayer_, 3}});
        }
        coloredDot_->removeFromSuperlayer();
    } else {
        // Inside the mask the dot lets the gradient's colour through.
        if (coloredDot_->superlayer() != arcMaskLayer_) arcMaskLayer_->addSublayer(coloredDot_);
        whiteDot_->removeFromSuperlayer();
    }
}

void DAArcView::setIcon(ImagePtr icon) {
    // The old layer goes first, so a replacement never leaves two icons and a null icon simply
    // removes the current one.
    if (iconLayer_) {
        iconLayer_->removeFromSuperlayer();
        iconLayer_.reset();
    }
    if (!icon) return;
    iconLayer_ = Layer::create();
    iconLayer_->setContents(icon);
    iconLayer_->setBounds({0, 0, icon->size().width, icon->size().height});
    iconLayer_->setOpacity(shouldShowIcon_ ? 0.8 : 0);
    iconLayer_->setCompositingFilter(kColorBurnBlendMode);
    layer()->addSublayer(iconLayer_);
    // The new layer has no position yet; the layout pass places it on the ring and restacks it.
    setNeedsLayout();
}

void DAArcView::setShouldShowIcon(bool s) {
    // Remembered even without an icon, so that one set later starts out shown or hidden
    // accordingly.
    shouldShowIcon_ = s;
    if (iconLayer_) iconLayer_->setOpacity(s ? 1 : 0);
}

// Both rings get the same values and duration, which keeps the fill lying on the base ring
// throughout the move.
void DAArcView::animateToCenter(Point center, double radius, double lineWidth, double duration) {
    baseRing_->animatePathCenter(center, radius, lineWidth, duration);
    arcMaskLayer_->animatePathCenter(center, radius, lineWidth, duration);
}

}  // namespace diagnostics
