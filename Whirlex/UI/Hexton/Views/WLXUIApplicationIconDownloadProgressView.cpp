/*
 * Shows download progress by drawing a pie image into the layer's contents.
 * updateDownloadProgress() only stores a larger fraction; the display link's tick() notices the
 * change and requests a drawing, which runs later on the main queue. display() then takes the
 * image for the rounded percent from a cache shared by all these views, drawing it on the first
 * request. Without setupAnimator() a new fraction is stored but does not itself cause a redraw.
 */
#include "Whirlex/UI/Hexton/Views/WLXUIApplicationIconDownloadProgressView.h"

#include <cfloat>
#include <cmath>
#include <map>
#include <mutex>

#include "Whirlex/UI/Hexton/Views/WLXUIIconView.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/runloop/RunLoop.h"
#include "kestros/ui/ImageContext.h"
#include "kestros/ui/Screen.h"

namespace whirlex {

namespace ui = kestros::ui;

namespace {

struct PieCache {
    std::map<unsigned, ui::ImagePtr> images;
    size_t drawn = 0;
};

// Never destroyed, so the images stay valid until the process ends.
PieCache& pieCache() {
    static PieCache* c = new PieCache;
    return *c;
}

ui::ImagePtr drawPie(float f) {
    float r = WLXUIApplicationIconDownloadProgressView::circleRadius();
    ui::Size size{2 * r, 2 * r};
    ui::ImageContext ctx(size, false, ui::Screen::main().scale());
    // At 1 nothing is drawn and the image stays transparent, so a finished download shows neither
    // ring nor pie.
    if (f < 1 - FLT_EPSILON) {
        ui::Point c{r, r};
        // The 3-point ring: two circles of opposite direction.
        ctx.addArc(c, r, 0, 2 * M_PI, true);
        // Starts a new subpath; otherwise a line would join the two circles.
        ctx.moveTo({c.x + r - 3, c.y});
        ctx.addArc(c, r - 3, 2 * M_PI, 0, false);
        ctx.fillPath(ui::Color::black().withAlpha(0.7));
        // The part not yet downloaded, from twelve o'clock round the far side; nothing downloaded
        // is the whole disc.
        double start = -M_PI / 2;
        // A fraction of 0.25 gives 360 * 0.25 - 90 = 0 degrees, three o'clock, and the arc runs
        // the long way there, leaving three quarters filled.
        double end = (360.0 * double(f) - 90.0) * M_PI / 180.0;
        // At 0 the formula makes end equal to start, an empty arc, so a full turn is set instead.
        if (f <= FLT_EPSILON) end = start - 2 * M_PI;
        ctx.moveTo(c);
        ctx.lineTo({c.x, c.y - 14});
        ctx.addArc(c, 14, start, end, false);
        ctx.closePath();
        ctx.fillPath(ui::Color::black().withAlpha(0.7));
    }
    return ctx.image();
}

}  // namespace

std::shared_ptr<WLXUIApplicationIconDownloadProgressView> WLXUIApplicationIconDownloadProgressView::create(
    const ui::Rect& frame) {
    auto v = ui::makeView<WLXUIApplicationIconDownloadProgressView>(frame);
    v->setUserInteractionEnabled(false);
    return v;
}

WLXUIApplicationIconDownloadProgressView::~WLXUIApplicationIconDownloadProgressView() {
    if (displayLink_) displayLink_->invalidate();
}

float WLXUIApplicationIconDownloadProgressView::circleRadius() { return WLXUIIconView::defaultIconSize() / 2; }

void WLXUIApplicationIconDownloadProgressView::setupAnimator() {
    // A repeated call keeps the running link.
    if (displayLink_) return;
    // The link's callback must not own the view, or the view would live until cleanupAnimator().
    std::weak_ptr<View> weak = shared();
    displayLink_ = kestros::runloop::DisplayLink::create([weak](kestros::runloop::DisplayLink&) {
        if (auto self = std::static_pointer_cast<WLXUIApplicationIconDownloadProgressView>(weak.lock())) self->tick();
    });
    displayLink_->setPreferredFramesPerSecond(30);  // every second refresh
    displayLink_->addToRunLoop(kestros::runloop::RunLoop::main(), kestros::runloop::kCommonModes);
}

void WLXUIApplicationIconDownloadProgressView::cleanupAnimator() {
    if (displayLink_) displayLink_->invalidate();
    displayLink_.reset();
}

void WLXUIApplicationIconDownloadProgressView::updateDownloadProgress(double fraction) {
    // Written as a negation so that NaN, which fails every comparison, is rejected too.
    if (!(fraction >= 0 && fraction <= 1)) return;
    if (float(fraction) > displayedFraction_) displayedFraction_ = float(fraction);
}

void WLXUIApplicationIconDownloadProgressView::tick() {
    // The fractions start at 0 and 0.005, so the first tick requests a drawing even before any
    // progress is reported.
    if (std::fabs(displayedFraction_ - previousDisplayedFraction_) > FLT_EPSILON) setNeedsDisplay();
    previousDisplayedFraction_ = displayedFraction_;
}

void WLXUIApplicationIconDownloadProgressView::boundsSizeChanged(ui::Size oldSize) {
    View::boundsSizeChanged(oldSize);
    setNeedsDisplay();
}

void WLXUIApplicationIconDownloadProgressView::setNeedsDisplay() {
    // Several requests before the queued block runs lead to one drawing.
    if (needsDisplay_) return;
    needsDisplay_ = true;
    std::weak_ptr<View> weak = shared();
    // The flag is tested again inside the block, because a direct display() call in the meantime
    // has already done the work.
    kestros::dispatch::Queue::main()->async([weak] {
        if (auto self = std::static_pointer_cast<WLXUIApplicationIconDownloadProgressView>(weak.lock()))
            if (self->needsDisplay_) self->display();
    });
}

void WLXUIApplicationIconDownloadProgressView::display() {
    needsDisplay_ = false;
    ++drawCount_;
    ui::Size size = bounds().size;
    // An empty view has nothing to draw into; boundsSizeChanged() requests a drawing once it gets
    // a size.
    if (size.width <= 0 || size.height <= 0) return;
    auto pie = pieImageAtFraction(displayedFraction_);
    ui::ImageContext ctx(size, false, ui::Screen::main().scale());
    ui::Size is = pie->size();
    // Rounds up to whole points: a 60-point image in a 61-point view starts at 1, not 0.5.
    ui::Point origin{std::ceil(size.width / 2 - is.width / 2), std::ceil(size.height / 2 - is.height / 2)};
    ctx.drawImage(*pie, {origin, is}, ui::BlendMode::Copy, 1);
    layer()->setContents(ctx.image());
}

unsigned WLXUIApplicationIconDownloadProgressView::pieImageKey(float f) {
    float k = std::round(f * 100.0f);
    // Converting a negative float to unsigned is undefined, hence the floor at 0. A fraction of
    // 0.424 gives key 42.
    return k <= 0 ? 0u : unsigned(k);
}

ui::ImagePtr WLXUIApplicationIconDownloadProgressView::pieImageAtFraction(float f) {
    unsigned key = pieImageKey(f);
    auto& cache = pieCache();
    if (auto it = cache.images.find(key); it != cache.images.end()) return it->second;
    // Drawn for the key's own fraction, so that the image shown for a percent never depends on
    // which fraction of it was asked for first (0.996 and 1.0 share the empty image of 100).
    pieImagesMemoryPool().takeSlot();
    auto image = drawPie(float(key) / 100.0f);
    ++cache.drawn;
    cache.images[key] = image;
    return image;
}

// Created on first use with the screen scale of that moment. With a radius of 30 and a scale of 2,
// the side is 120 pixels and a slot 120 * 120 * 4 = 57600 bytes.
WLXFixedSizeMemoryPool& WLXUIApplicationIconDownloadProgressView::pieImagesMemoryPool() {
    static WLXFixedSizeMemoryPool* pool = [] {
        double scale = ui::Screen::main().scale();
        size_t side = size_t(std::ceil(2 * circleRadius() * scale));
        return new WLXFixedSizeMemoryPool(kPoolLabel, side * side * 4);
    }();
    return *pool;
}

size_t WLXUIApplicationIconDownloadProgressView::pieImagesDrawn() { return pieCache().drawn; }

// The pool's count of taken slots is not reset, so it can exceed pieImagesDrawn() afterwards.
void WLXUIApplicationIconDownloadProgressView::resetPieImagesForTests() {
    pieCache().images.clear();
    pieCache().drawn = 0;
}

}  // namespace whirlex
