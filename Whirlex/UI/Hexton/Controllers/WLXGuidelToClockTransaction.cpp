#include "Whirlex/UI/Hexton/Controllers/WLXGuidelToClockTransaction.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>

#include "Whirlex/Launch/Whirlex.h"
#include "Whirlex/UI/Hexton/Controllers/WLXLauncherViewController.h"
#include "Whirlex/UI/Hexton/Layout/WLXInterpolatedHexLayout.h"
#include "kestros/base/Singleton.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/ui/Renderer.h"
#include "kestros/ui/Screen.h"
#include "kestros/ui/Window.h"

namespace whirlex {

namespace ui = kestros::ui;

namespace {

std::mutex& slotMutex() {
    static std::mutex m;
    return m;
}

// At most one prepared blur of the field; taking it empties the slot.
ui::ImagePtr& blurSlot() {
    static auto* slot = [] {
        auto* s = new ui::ImagePtr;
        kestros::registerSingletonReset([s] {
            ui::ImagePtr gone;
            std::lock_guard lock(slotMutex());
            gone.swap(*s);
        });
        return s;
    }();
    return *slot;
}

// One separable box pass per direction over all four channels, radius r pixels, edges clamped.
void boxBlur(ui::Surface& s, int r) {
    if (r <= 0 || s.width <= 0 || s.height <= 0) return;
    std::vector<uint32_t> tmp(s.pixels.size());
    auto pass = [&](const std::vector<uint32_t>& in, std::vector<uint32_t>& out, bool horizontal) {
        const int lines = horizontal ? s.height : s.width;
        const int n = horizontal ? s.width : s.height;
        const uint32_t window = uint32_t(2 * r + 1);
        for (int line = 0; line < lines; ++line) {
            auto index = [&](int i) {
                i = std::clamp(i, 0, n - 1);
                return horizontal ? size_t(line) * size_t(s.width) + size_t(i) : size_t(i) * size_t(s.width) + size_t(line);
            };
            uint32_t sum[4] = {0, 0, 0, 0};
            for (int i = -r; i <= r; ++i)
                for (int c = 0; c < 4; ++c) sum[c] += (in[index(i)] >> (c * 8)) & 0xFF;
            for (int i = 0; i < n; ++i) {
                uint32_t px = 0;
                for (int c = 0; c < 4; ++c) px |= (sum[c] / window) << (c * 8);
                out[index(i)] = px;
                const uint32_t add = in[index(i + r + 1)], sub = in[index(i - r)];
                for (int c = 0; c < 4; ++c) sum[c] = sum[c] + ((add >> (c * 8)) & 0xFF) - ((sub >> (c * 8)) & 0xFF);
            }
        }
    };
    pass(s.pixels, tmp, true);
    pass(tmp, s.pixels, false);
}

}  // namespace

WLXGuidelToClockTransaction::WLXGuidelToClockTransaction(std::shared_ptr<WLXLauncherViewController> launcherViewController,
                                                         ui::ViewControllerPtr clockViewController,
                                                         ui::ViewControllerPtr guidelAppController)
    : launcher_(std::move(launcherViewController)),
      clock_(std::move(clockViewController)),
      guidelApp_(std::move(guidelAppController)) {
    if (HDRSHLTransaction::auditHistoryEnabled()) setBuildAuditHistory(true);
}

// ---- the blurred field ----

ui::ImagePtr WLXGuidelToClockTransaction::blurredImageForLauncherView(const ui::View& view) {
    const double scale = ui::Screen::main().scale();
    ui::RenderOptions o;
    o.scale = scale;
    // Opaque: what the field does not cover is black.
    o.background = ui::Color::black();
    auto s = ui::renderView(view, o);
    if (!s) return nullptr;
    boxBlur(*s, int(std::lround(kBlurRadius * scale)));
    // A grey of level 0 over it at half strength.
    for (auto& px : s->pixels) {
        uint32_t out = 0xFF000000u;
        for (int c = 0; c < 3; ++c) {
            const double v = double((px >> (c * 8)) & 0xFF) * (1 - kTintAlpha);
            out |= uint32_t(std::lround(v)) << (c * 8);
        }
        px = out;
    }
    return ui::Image::fromSurface(std::move(*s), scale);
}

void WLXGuidelToClockTransaction::prewarmAnimationBlurWithView(const ui::ViewPtr& view, double delaySeconds) {
    if (!view) return;
    (void)blurSlot();
    std::weak_ptr<ui::View> weak = view;
    kestros::dispatch::Queue::main()->after(
        std::chrono::duration_cast<kestros::dispatch::Duration>(std::chrono::duration<double>(delaySeconds)), [weak] {
            auto v = weak.lock();
            if (!v) return;
            auto image = blurredImageForLauncherView(*v);
            std::lock_guard lock(slotMutex());
            blurSlot() = std::move(image);
        });
}

ui::ImagePtr WLXGuidelToClockTransaction::prewarmedBlur() {
    std::lock_guard lock(slotMutex());
    return blurSlot();
}

ui::ImagePtr WLXGuidelToClockTransaction::takePrewarmedBlur() {
    std::lock_guard lock(slotMutex());
    ui::ImagePtr taken;
    taken.swap(blurSlot());
    return taken;
}

void WLXGuidelToClockTransaction::prepareBlurViewWithView(const ui::ViewPtr& view, const ui::ImagePtr& backdropImage) {
    blurView_ = ui::ImageView::create(backdropImage);
    if (launcherView_) blurView_->setFrame(launcherView_->bounds());
    if (view) view->addSubview(blurView_);
}

// ---- staging ----

std::shared_ptr<WLXGuidelToClockZoomSequencer> WLXGuidelToClockTransaction::sequencer() const {
    if (!launcherTransaction_ || !launcherTransaction_->options()) return nullptr;
    return std::dynamic_pointer_cast<WLXGuidelToClockZoomSequencer>(launcherTransaction_->options()->zoomSequencer);
}

ui::ViewPtr WLXGuidelToClockTransaction::containerView() {
    auto d = navigationTransactionAnimatorDelegate();
    return d ? d->containerView() : nullptr;
}

void WLXGuidelToClockTransaction::_begin() {
    HDRSHLTransaction::_begin();
    prepareAnimation();
    addMilestone(kWLXGuidelCompleteAnimationMilestone);
    // A child added while this one begins is begun right after.
    addChildTransaction(launcherTransaction_);
}

void WLXGuidelToClockTransaction::prepareAnimation() {
    auto self = std::static_pointer_cast<WLXGuidelToClockTransaction>(shared_from_this());
    auto sequencer = std::make_shared<WLXGuidelToClockZoomSequencer>();
    sequencer->setAnimationDelegate(std::static_pointer_cast<WLXGuidelToClockZoomSequencerAnimationDelegate>(self));

    if (!guidelContentImage_)
        if (auto image = transactionContextValueForKey<ui::ImagePtr>(kWLXGuidelContentImageContextKey))
            guidelContentImage_ = *image;
    if (guidelContentImage_) {
        guidelContentView_ = ui::ImageView::create(guidelContentImage_);
        ui::WindowPtr window;
        if (auto app = Whirlex::sharedInstance()) window = app->mainWindow();
        // Without an application object (a controller hosted on its own) the container's window.
        if (!window)
            if (auto c = containerView()) window = c->window();
        if (window) window->addSubview(guidelContentView_);
        KESTROS_LOG(kestros::log::kInfo, "Setup to clock: the field grows out of the setup application's last screen");
    }

    auto options = std::make_shared<WLXLauncherZoomOptions>();
    options->startZoom = -1.0f;
    options->endZoom = 1.0f;
    options->shouldBeginAsInteractive = false;
    options->operation = 0;
    options->zoomSequencer = sequencer;
    if (launcher_) options->universeLayoutOverride = launcher_->guidelTransitionLayout();

    launcherTransaction_ = std::make_shared<WLXLauncherZoomTransaction>(launcher_, clock_, options);
    launcherTransaction_->setNavigationTransactionAnimatorDelegate(
        std::static_pointer_cast<WLXNavigationTransactionAnimatorDelegate>(self));

    launcherView_ = launcher_ ? launcher_->view() : nullptr;
    if (auto c = containerView(); c && launcherView_) c->addSubview(launcherView_);

    if (auto blur = takePrewarmedBlur()) prepareBlurViewWithView(launcherView_, blur);
}

// ---- the setup-to-field phase ----

void WLXGuidelToClockTransaction::_performGuidelToLauncherAnimationWithProgress(float p) {
    if (launcherView_) {
        const double s = WLXSampledCurveValue(WLXGuidelFieldScaleCurve(), p);
        launcherView_->setTransform(ui::AffineTransform::scale(s, s));
    }
    if (guidelContentView_) {
        const double s = 1 + kContentGrowth * double(p);
        guidelContentView_->setTransform(ui::AffineTransform::scale(s, s));
        guidelContentView_->setAlpha(1 - double(p));
    }
    if (blurView_) blurView_->setAlpha(1 - double(p));
}

void WLXGuidelToClockTransaction::sequencerWillBegin(WLXGuidelToClockZoomSequencer&) {
    if (guidelApp_ && guidelApp_->isViewLoaded()) guidelApp_->view()->setHidden(true);
    _performGuidelToLauncherAnimationWithProgress(0);
}

void WLXGuidelToClockTransaction::sequencerDidChangeProgress(WLXGuidelToClockZoomSequencer&, float progress,
                                                             unsigned mode) {
    if (mode == 0) _performGuidelToLauncherAnimationWithProgress(progress);
}

// ---- the end ----

void WLXGuidelToClockTransaction::completeAnimationToViewController(const ui::ViewControllerPtr& vc) {
    if (launcherView_) launcherView_->removeFromSuperview();
    if (auto d = navigationTransactionAnimatorDelegate()) d->completeAnimationToViewController(vc);
    satisfyMilestone(kWLXGuidelCompleteAnimationMilestone);
}

void WLXGuidelToClockTransaction::_didComplete() {
    HDRSHLTransaction::_didComplete();
    if (guidelContentView_) guidelContentView_->removeFromSuperview();
    if (blurView_) blurView_->removeFromSuperview();
}

}  // namespace whirlex
