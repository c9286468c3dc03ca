/*
 * Puts the tracking button over the map in the page's lower left corner and shows or hides it,
 * with a fade if asked. The map view has to be set before the page loads, because the button is
 * built from it at that point. A change of visibility takes a new generation number, and a fade's
 * stop handler acts only while its number is the latest. Between the start of an animated hide and
 * its end the button is still unhidden but already counts as hidden.
 */
#include "PeltoMaps/Browsing/PeltoMapBrowsingViewController.h"

#include "PeltoMaps/UI/MapsAutoLayoutContext.h"
#include "kestros/ui/Animation.h"
#include "kestros/ui/Layer.h"
#include "kestros/ui/LayoutConstraint.h"
#include "kestros/ui/Screen.h"

namespace peltomaps {

namespace ui = kestros::ui;

std::shared_ptr<PeltoMapBrowsingViewController> PeltoMapBrowsingViewController::create() {
    return std::make_shared<PeltoMapBrowsingViewController>();
}

void PeltoMapBrowsingViewController::setDelegate(const std::weak_ptr<PeltoMapBrowsingViewControllerDelegate>& d) {
    browsingDelegate_ = d;
    std::weak_ptr<PassThroughViewControllerDelegate> through;
    // The base class keeps its own weak pointer, and the upcast needs a live object; an expired
    // delegate clears the base's pointer too.
    if (auto strong = d.lock()) through = std::static_pointer_cast<PassThroughViewControllerDelegate>(strong);
    PassThroughViewController::setDelegate(through);
}

void PeltoMapBrowsingViewController::setMapView(kestros::maps::MapViewPtr m) { mapView_ = std::move(m); }

void PeltoMapBrowsingViewController::viewDidLoad() {
    PassThroughViewController::viewDidLoad();
    userTrackingButton_ = kestros::maps::UserTrackingButton::buttonWithMapView<PeltoUserTrackingButton>(mapView_);
    ui::setTranslatesAutoresizingMaskIntoConstraints(userTrackingButton_, false);
    view()->addSubview(userTrackingButton_);
    MapsAutoLayoutContext context;
    const bool regular = ui::Screen::main().variant() != ui::DeviceVariant::Compact;
    context.addMetricsFromDictionary({{"margin", regular ? 4.0 : 3.0}});
    context.addViewsFromDictionary({{"_userTrackingButton", userTrackingButton_}});
    // The visual format takes a priority only inside a parenthesised predicate.
    context.addVisualFormat("H:|-(margin@REQ)-[_userTrackingButton]");
    context.addVisualFormat("V:[_userTrackingButton]-(margin@REQ)-|");
    context.addConstraintsToView(view(), nullptr);
}

bool PeltoMapBrowsingViewController::isTrackingButtonHidden() const {
    return userTrackingButton_ && (userTrackingButton_->isHidden() || hidePending_);
}

void PeltoMapBrowsingViewController::setTrackingButtonHidden(bool hidden, bool animated) {
    auto button = userTrackingButton_;
    // Without a loaded page the call is dropped, not remembered. A second hide during a pending
    // one also ends here, so the running fade isn't restarted, while a show gets through and
    // cancels it.
    if (!button || isTrackingButtonHidden() == hidden) return;
    const auto& layer = button->layer();
    // A fade still waiting or running is dropped; its stop handler sees the newer generation.
    const uint64_t generation = ++fadeGeneration_;
    hidePending_ = false;
    layer->removeAnimation(kHiddenToggleAnimationKey);
    layer->setOpacity(1.0);
    if (animated && hidden) {
        // The renderer skips hidden layers, so the button stays shown through the quarter-second
        // wait and the fade and is hidden once the fade ends. The model is already transparent,
        // so nothing flashes between the fade's end and its stop handler.
        auto fade = std::make_shared<ui::BasicAnimation>();
        fade->keyPath = ui::keys::kOpacity;
        fade->from = ui::AnimValue{1.0};
        fade->to = ui::AnimValue{0.0};
        fade->beginTime = ui::mediaTime() + kHideFadeDelay;
        std::weak_ptr<PeltoMapBrowsingViewController> weak =
            std::static_pointer_cast<PeltoMapBrowsingViewController>(shared_from_this());
        // The handler ignores whether the fade finished, as the generation alone decides. The weak
        // pointer keeps the animation from prolonging the page's life.
        fade->onStop = [weak, generation](bool) {
            auto self = weak.lock();
            if (!self || self->fadeGeneration_ != generation || !self->userTrackingButton_) return;
            self->hidePending_ = false;
            self->userTrackingButton_->setHidden(true);
            // Opaque again once hidden, so that a later unhide doesn't reveal a transparent
            // button.
            self->userTrackingButton_->layer()->setOpacity(1.0);
        };
        hidePending_ = true;
        layer->setOpacity(0.0);
        layer->addAnimation(fade, kHiddenToggleAnimationKey);
        return;
    }
    // Only a show can be animated here, since an animated hide has returned. The model opacity is
    // already 1, so the button stays visible when the fade is removed.
    if (animated) {
        auto fade = std::make_shared<ui::BasicAnimation>();
        fade->keyPath = ui::keys::kOpacity;
        fade->from = ui::AnimValue{0.0};
        fade->to = ui::AnimValue{1.0};
        layer->addAnimation(fade, kHiddenToggleAnimationKey);
    }
    button->setHidden(hidden);
}

}  // namespace peltomaps
