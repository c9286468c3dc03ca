/*
 * Collects blocks from several contributors and runs them as one animation in three steps:
 * prepare, animate, complete. Both run methods prepare at once and then hand the other two steps
 * to a view or spring animation, or run all three on the spot when the group is not animated.
 */
#include "PeltoMaps/UI/GroupAnimation.h"

#include "PeltoMaps/UI/MapsViewExtras.h"
#include "kestros/ui/SpringAnimationOptions.h"
#include "kestros/ui/View.h"

namespace peltomaps {

using kestros::ui::View;

namespace {

// Takes the list out first, so that a block adding to it waits for the next call.
template <class F, class... Args>
void runAndDrop(std::vector<F>& list, Args... args) {
    // Each block gets its own copy of the arguments, so every completion sees the same finished
    // flag.
    auto blocks = std::move(list);
    list.clear();
    for (auto& b : blocks) b(args...);
}

}  // namespace

bool GroupAnimation::implicitAnimationState() { return MapsViewExtras::_maps_shouldAdoptImplicitAnimationParameters(); }

void GroupAnimation::addPreparation(Block preparation, Block animations, Completion completion) {
    // Absent blocks are left out here because runAndDrop calls whatever is in the list, and
    // calling an empty std::function throws.
    if (preparation) preparations_.push_back(std::move(preparation));
    if (animations) animations_.push_back(std::move(animations));
    if (completion) completions_.push_back(std::move(completion));
}

void GroupAnimation::addAnimations(Block animations, Completion completion) {
    addPreparation(nullptr, std::move(animations), std::move(completion));
}

void GroupAnimation::prepare() {
    if (preventsAnimationDuringPreparation_) View::performWithoutAnimation([this] { runAndDrop(preparations_); });
    else runAndDrop(preparations_);
    // Set after the blocks ran, so a preparation that asks didPrepare during the first run still
    // gets false.
    didPrepare_ = true;
}

void GroupAnimation::animate() {
    runAndDrop(animations_);
    didAnimate_ = true;
}

void GroupAnimation::complete(bool finished) {
    runAndDrop(completions_, finished);
    didComplete_ = true;
}

void GroupAnimation::runWithDuration(double duration, double delay, uint32_t options) {
    // The group lives until its completions ran: the animation holds it.
    auto self = shared_from_this();
    if (!animated_) {
        View::performWithoutAnimation([&] {
            prepare();
            animate();
            complete(true);
        });
        return;
    }
    prepare();
    View::animate(duration, delay, options, [self] { self->animate(); },
                  [self](bool finished) { self->complete(finished); });
}

void SpringGroupAnimation::runWithDuration(double duration, double /*delay*/, uint32_t options) {
    // Needs a group owned by a shared_ptr, which the factory functions provide.
    auto self = shared_from_this();
    if (!isAnimated()) {
        // Unanimated groups have nothing to spring, so the base class runs the three steps
        // directly.
        GroupAnimation::runWithDuration(duration, 0.0, options);
        return;
    }
    prepare();
    kestros::ui::animateWithSpringDuration(duration, 0.0, kMass, kStiffness, kDamping, kInitialVelocity, options,
                                           [self] { self->animate(); },
                                           [self](bool finished) { self->complete(finished); });
}

}  // namespace peltomaps
