/*
 * Shows one application's icon and moves its image between layers as the icon's state changes.
 * Jiggling, the deletion badge, the download pie and the zoom each add helper subviews, and
 * showImageIn() is the single place that assigns the image to a layer. Starting to jiggle moves
 * the image and the pie into a jiggle view; stopping hands them back only after the badge has
 * shrunk, so completions compare against the views they started with. Layout passes place and
 * scale the icon through its layer, relative to the size recorded by setIcon().
 */
#include "Whirlex/UI/Hexton/Views/WLXUIApplicationIconView.h"

#include <cmath>
#include <map>

#include "kestros/bundle/Bundle.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/ui/ImageContext.h"
#include "kestros/ui/Screen.h"

namespace whirlex {

namespace ui = kestros::ui;

namespace {

std::function<int()>& removalProvider() {
    static std::function<int()> f;
    return f;
}

// Our own artwork for when the bundle does not carry the images.
ui::ImagePtr drawnImage(const std::string& name) {
    if (name == kWLXAppDeleteImageName) {
        ui::ImageContext ctx({13, 13}, false);
        ui::Point c{6.5, 6.5};
        ctx.addArc(c, 6.5, 0, 2 * M_PI, true);
        ctx.fillPath(ui::Color::white(0.35));
        // Each pass fills one slanted bar of the cross, 1.2 points thick measured vertically. With
        // s = 1 it runs from (3.3, 2.7) to (9.7, 9.1) along its upper edge; s = -1 mirrors it.
        for (double s : {1.0, -1.0}) {
            ctx.moveTo({c.x - 3.2, c.y - 3.2 * s - 0.6});
            ctx.lineTo({c.x + 3.2, c.y + 3.2 * s - 0.6});
            ctx.lineTo({c.x + 3.2, c.y + 3.2 * s + 0.6});
            ctx.lineTo({c.x - 3.2, c.y - 3.2 * s + 0.6});
            ctx.closePath();
            ctx.fillPath(ui::Color::whiteColor());
        }
        return ctx.image();
    }
    if (name == kWLXHostViewMaskImageName) {
        ui::ImageContext ctx({40, 40}, false);
        ctx.addArc({20, 20}, 20, 0, 2 * M_PI, true);
        ctx.fillPath(ui::Color::whiteColor());
        return ctx.image();
    }
    return nullptr;
}

}  // namespace

int WLXAppRemovalRestriction::effectiveValue() {
    if (removalProvider()) return removalProvider()();
    auto v = kestros::prefs::copyAppValue("allowAppRemoval", "com.quillon.managedconfiguration");
    // A missing or non-Boolean setting counts as unset (0), which lets the badge appear; only an
    // explicit false gives 2 and hides it.
    if (!v || !v->isBool()) return 0;
    return v->boolValue() ? 1 : kExplicitlyNo;
}

void WLXAppRemovalRestriction::setValueProviderForTests(std::function<int()> provider) {
    removalProvider() = std::move(provider);
}

ui::ImagePtr WLXUIApplicationIconView::imageNamed(const std::string& name) {
    // Results are cached by name, including null for a name that neither source knows, so a failed
    // lookup is not repeated. The map is allocated once and never freed.
    static std::map<std::string, ui::ImagePtr>* cache = new std::map<std::string, ui::ImagePtr>;
    if (auto it = cache->find(name); it != cache->end()) return it->second;
    ui::ImagePtr image;
    if (auto b = kestros::bundle::Bundle::main())
        if (auto found = ui::Image::named(name, *b)) image = *found;
    if (!image) image = drawnImage(name);
    (*cache)[name] = image;
    return image;
}

std::shared_ptr<WLXUIApplicationIconView> WLXUIApplicationIconView::create(ui::ImagePtr icon, bool isDeletable) {
    double w = icon ? icon->size().width : WLXUIIconView::defaultIconSize();
    auto v = ui::makeView<WLXUIApplicationIconView>(ui::Rect{0, 0, w, w});
    v->screenSize_ = ui::Screen::main().bounds().size;
    v->isDeletable_ = isDeletable;
    v->setCenter({0, 0});
    v->setIcon(std::move(icon));
    return v;
}

void WLXUIApplicationIconView::showImageIn(const ui::LayerPtr& target) {
    // Each possible holder is cleared before the target is set, because the target is usually one
    // of them; clearing afterwards would wipe the image just assigned.
    layer()->setContents(nullptr);
    if (jiggleView_) jiggleView_->layer()->setContents(nullptr);
    if (iconProxyView_) iconProxyView_->layer()->setContents(nullptr);
    if (target) target->setContents(icon_);
}

// Without an icon the current width is kept. The recorded width is what applyLayoutAttributes()
// divides by, so an icon of another size changes the scale at the next layout. A zoom proxy takes
// precedence over the jiggle view, and that over the view's own layer.
void WLXUIApplicationIconView::setIcon(ui::ImagePtr icon) {
    icon_ = std::move(icon);
    double w = icon_ ? icon_->size().width : bounds().size.width;
    setBounds({0, 0, w, w});
    if (jiggleView_) jiggleView_->setBounds({0, 0, w, w});
    unscaledIconSize_ = float(w);
    if (iconProxyView_) showImageIn(iconProxyView_->layer());
    else showImageIn(jiggling_ && jiggleView_ ? jiggleView_->layer() : layer());
}

void WLXUIApplicationIconView::setupJiggling() {
    jiggleView_ = WLXUIJiggleView::create(bounds());
    addSubview(jiggleView_);
    showImageIn(jiggleView_->layer());
    if (progressView_) jiggleView_->addSubview(progressView_);
    // A badge of an earlier jiggle view that is still shrinking away is not this one's.
    if (deleteAppButton_ && deleteAppButton_->superview() != jiggleView_) deleteAppButton_.reset();
    updateDeletionIcon();
    jiggleView_->setJiggling(true);
}

void WLXUIApplicationIconView::updateDeletionIcon() {
    if (!jiggleView_ || !isDeletable_) return;
    if (WLXAppRemovalRestriction::effectiveValue() == WLXAppRemovalRestriction::kExplicitlyNo) {
        if (!deleteAppButton_) return;
        // The badge is held by the closure and compared on completion, so a newer badge created
        // while this one shrinks is not dropped from the member.
        auto badge = deleteAppButton_;
        std::weak_ptr<View> weak = shared();
        shrinkDeleteAppButtonAnimation([weak, badge] {
            badge->removeFromSuperview();
            auto self = std::static_pointer_cast<WLXUIApplicationIconView>(weak.lock());
            if (self && self->deleteAppButton_ == badge) self->deleteAppButton_.reset();
        });
        return;
    }
    if (deleteAppButton_) return;
    deleteAppButton_ = ui::ImageView::create(imageNamed(kWLXAppDeleteImageName));
    deleteAppButton_->setFrame({0, 0, kBadgeSide, kBadgeSide});
    jiggleView_->addSubview(deleteAppButton_);
    auto badge = deleteAppButton_;
    // The starting scale is set without animation; 13 points at 0.01 is 0.13 points, so the badge
    // seems to grow out of nothing.
    View::performWithoutAnimation([&] { badge->setTransform(ui::AffineTransform::scale(kBadgeHiddenScale, kBadgeHiddenScale)); });
    View::animate(kBadgeAnimationDuration, [badge] { badge->setTransform(ui::AffineTransform::identity()); });
}

// The completion is passed on even when there is no badge, because cleanupJiggling() does its view
// teardown there.
void WLXUIApplicationIconView::shrinkDeleteAppButtonAnimation(std::function<void()> completion) {
    auto badge = deleteAppButton_;
    View::animate(
        kBadgeAnimationDuration,
        [badge] {
            if (badge) badge->setTransform(ui::AffineTransform::scale(kBadgeHiddenScale, kBadgeHiddenScale));
        },
        [completion = std::move(completion)](bool) {
            if (completion) completion();
        });
}

void WLXUIApplicationIconView::cleanupJiggling() {
    if (jiggleView_) jiggleView_->setJiggling(false);
    // The weak pointer lets the view go away during the animation, and the captured jiggle view
    // tells the completion whether setupJiggling() has replaced it since.
    std::weak_ptr<View> weak = shared();
    auto jiggle = jiggleView_;
    shrinkDeleteAppButtonAnimation([weak, jiggle] {
        auto self = std::static_pointer_cast<WLXUIApplicationIconView>(weak.lock());
        if (!self) return;
        // Jiggling came back on while the badge shrank: only the old jiggle view goes.
        if (self->jiggleView_ != jiggle) {
            if (jiggle) jiggle->removeFromSuperview();
            return;
        }
        if (self->deleteAppButton_) self->deleteAppButton_->removeFromSuperview();
        self->deleteAppButton_.reset();
        self->showImageIn(self->layer());
        if (jiggle) jiggle->removeFromSuperview();
        self->jiggleView_.reset();
        if (self->progressView_) self->addSubview(self->progressView_);
    });
}

void WLXUIApplicationIconView::pauseJiggling() {
    // Only the motion stops; the jiggle view, the badge and the image's placement stay for
    // resumeJiggling().
    if (jiggleView_) jiggleView_->setJiggling(false);
}

void WLXUIApplicationIconView::resumeJiggling() {
    if (jiggleView_ && jiggling_) jiggleView_->setJiggling(true);
}

void WLXUIApplicationIconView::setupProgressView() {
    if (progressView_) return;
    progressView_ = WLXUIApplicationIconDownloadProgressView::create(bounds());
    progressView_->setupAnimator();
    if (jiggleView_ && jiggleView_->isJiggling()) jiggleView_->addSubview(progressView_);
    else addSubview(progressView_);
}

void WLXUIApplicationIconView::updateDownloadProgress(double fraction) {
    if (progressView_) progressView_->updateDownloadProgress(fraction);
}

void WLXUIApplicationIconView::cleanupDownloadProgressView() {
    if (!progressView_) return;
    progressView_->cleanupAnimator();
    progressView_->removeFromSuperview();
    progressView_.reset();
}

void WLXUIApplicationIconView::applyLayoutAttributes(const WLXHexLayoutAttributes& a) {
    if (isDragging_) return;
    diameter_ = a.diameter();
    layer()->setPosition({a.centerX(), a.centerY()});
    // An 80-point icon laid out at a diameter of 40 gets scale 0.5; a recorded size of zero gives
    // scale 0 instead of a division by zero.
    double s = unscaledIconSize_ != 0 ? double(diameter_ / unscaledIconSize_) : 0;
    layer()->setTransform(ui::Transform3D::scale(s, s, 1));
}

// Stacks a mask image and, above it, a proxy that carries the image and the icon's current alpha.
// cleanupForAnimationZoom() undoes this and returns at once when no proxy exists, so a second call
// has no effect.
void WLXUIApplicationIconView::prepareForAnimationZoom() {
    maskImageView_ = ui::ImageView::create(imageNamed(kWLXHostViewMaskImageName));
    addSubview(maskImageView_);
    iconProxyView_ = ui::View::create(bounds());
    addSubview(iconProxyView_);
    iconProxyView_->setAlpha(alpha());
    showImageIn(iconProxyView_->layer());
}

void WLXUIApplicationIconView::cleanupForAnimationZoom() {
    if (!iconProxyView_) return;
    if (maskImageView_) maskImageView_->removeFromSuperview();
    maskImageView_.reset();
    auto proxy = std::move(iconProxyView_);
    iconProxyView_.reset();
    showImageIn(layer());
    proxy->layer()->setContents(nullptr);
    proxy->removeFromSuperview();
}

void WLXUIApplicationIconView::setAlpha(double a) {
    WLXUIIconView::setAlpha(a);
    if (iconProxyView_) iconProxyView_->setAlpha(a);
}

}  // namespace whirlex
