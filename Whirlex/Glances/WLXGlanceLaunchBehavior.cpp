/*
 * Turns a finished tap on a container view into a launch request. create() builds the behaviour
 * and attaches the recogniser, handleTap() asks both providers and passes their answers to the
 * delegate, and the destructor takes the recogniser off again. View and delegate are held weakly,
 * so neither is kept alive from here.
 */
#include "Whirlex/Glances/WLXGlanceLaunchBehavior.h"

namespace whirlex {

namespace ui = kestros::ui;

WLXGlanceLaunchBehavior::WLXGlanceLaunchBehavior(Provider bundleIDProvider, Provider launchURLProvider)
    : bundleIDProvider_(std::move(bundleIDProvider)), launchURLProvider_(std::move(launchURLProvider)) {}

std::shared_ptr<WLXGlanceLaunchBehavior> WLXGlanceLaunchBehavior::create(Provider bundleIDProvider,
                                                                         Provider launchURLProvider,
                                                                         const ui::ViewPtr& containerView) {
    auto b = std::make_shared<WLXGlanceLaunchBehavior>(std::move(bundleIDProvider), std::move(launchURLProvider));
    if (containerView && (b->bundleIDProvider_ || b->launchURLProvider_)) {
        b->container_ = containerView;
        b->tap_ = ui::makeGesture<ui::TapGestureRecognizer>();
        // The behaviour owns the recogniser and the recogniser holds this closure, so a strong
        // capture would form a cycle and the destructor would never run.
        std::weak_ptr<WLXGlanceLaunchBehavior> weak = b;
        b->tap_->addTarget([weak](ui::GestureRecognizer& g) {
            if (g.state() != ui::GestureState::Ended) return;
            if (auto self = weak.lock()) self->handleTap();
        });
        containerView->addGestureRecognizer(b->tap_);
    }
    return b;
}

WLXGlanceLaunchBehavior::~WLXGlanceLaunchBehavior() {
    // The view may be gone already, and tap_ is null when create() attached nothing; both cases
    // leave nothing to undo.
    if (auto v = container_.lock(); v && tap_) v->removeGestureRecognizer(tap_);
}

void WLXGlanceLaunchBehavior::handleTap() {
    std::optional<std::string> bundleID = bundleIDProvider_ ? bundleIDProvider_() : std::nullopt;
    std::optional<std::string> url = launchURLProvider_ ? launchURLProvider_() : std::nullopt;
    if (!bundleID && !url) return;
    if (auto d = delegate_.lock()) d->glanceLaunchBehaviorHandleLaunch(*this, bundleID, url);
}

}  // namespace whirlex
