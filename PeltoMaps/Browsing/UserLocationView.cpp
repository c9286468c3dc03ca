/*
 * Chooses between two pucks for the wearer, this view itself and the navigation marker, and
 * cross-fades from one to the other. The setters of mode, nav mode, realistic look and view mode
 * store their value first and then call updateNavPuckAnimated, which asks shouldUseNavPuck and
 * starts one of the two transitions. isNavPuckActive_ records the side last chosen, so asking for
 * the same side again does nothing. The other overrides call the platform's method first and then
 * pass the new value to the marker, if it has been made.
 */
#include "PeltoMaps/Browsing/UserLocationView.h"

#include <utility>

#include "kestros/ui/View.h"

namespace peltomaps {

namespace km = kestros::maps;
namespace ui = kestros::ui;

std::shared_ptr<UserLocationView> UserLocationView::create(km::AnnotationPtr annotation) {
    return ui::makeView<UserLocationView>(std::move(annotation));
}

std::optional<std::string> UserLocationView::innerImage() const {
    switch (mode_) {
    case 1:
    case 3:
        return std::string("puck-arrow.png");
    case 2:
        return std::string("puck-walking.png");
    default:
        return std::nullopt;
    }
}

// Mode 0 wraps round to the largest unsigned value and mode 4 gives 3, so one comparison rejects
// both ends.
bool UserLocationView::isPersistent() const {
    // The unsigned test mode - 1 < 3: modes 1, 2 and 3.
    return static_cast<unsigned>(mode_) - 1u < 3u;
}

void UserLocationView::setMode(int mode, bool animated) {
    if (mode == mode_) return;
    // Stored before the calls below, because innerImage() and shouldUseNavPuck() read mode_ and
    // not the argument.
    mode_ = mode;
    const bool dot = mode == 0;
    setAllowsPulse(dot);
    setAllowsAccuracyRing(dot);
    setShouldInnerPulse(dot);
    setInnerImageMask(innerImage());
    setRotateInnerImageToMatchCourse(showsCourseForMode(mode));
    // Without a marker there is nothing to update: navMarker() takes style and course from mode_
    // when it builds one.
    if (navMarker_) {
        navMarker_->setStyle(navPuckStyleForMode(mode));
        navMarker_->setShowsCourse(showsCourseForMode(mode));
    }
    updateNavPuckAnimated(animated);
}

void UserLocationView::setInNavMode(bool inNavMode, bool animated) {
    inNavMode_ = inNavMode;
    updateNavPuckAnimated(animated);
}

void UserLocationView::setInRealistic(bool inRealistic) {
    if (inRealistic == inRealistic_) return;
    inRealistic_ = inRealistic;
    updateNavPuckAnimated(false);
}

void UserLocationView::setViewMode(int viewMode) {
    if (viewMode == viewMode_) return;
    // Cleared before the update, so that mode 1 outside nav mode falls back to the normal puck.
    inRealistic_ = false;
    viewMode_ = viewMode;
    updateNavPuckAnimated(false);
}

// The walking mode follows nav mode alone. For the arrow of mode 1 in view mode 0, nav mode does
// not count and the realistic flag decides; in view mode 1 it is nav mode that decides.
bool UserLocationView::shouldUseNavPuck() const {
    if (mode_ == 2) return inNavMode_;
    if (viewMode_ != 0 && inNavMode_) return true;
    return mode_ == 1 && viewMode_ == 0 && inRealistic_;
}

const km::NavUserLocationMarkerPtr& UserLocationView::navMarker() {
    if (navMarker_) return navMarker_;
    auto marker = std::make_shared<km::NavUserLocationMarker>(annotation(), std::string(), navPuckStyleForMode(mode_));
    marker->setAnimatingToCoordinate(isAnimatingToCoordinate());
    if (const auto& platform = platformMarker()) {
        marker->setPresentationCoordinate(platform->presentationCoordinate());
        marker->setStyleTransitionProgress(platform->styleTransitionProgress());
    } else {
        marker->setPresentationCoordinate({});
        marker->setStyleTransitionProgress(0);
    }
    marker->setTracking(isTracking());
    marker->setShouldBillboard(true);
    marker->setShowsCourse(showsCourseForMode(mode_));
    // Must be stored before the colour is set, as setNavMarkerInnerColor does nothing while the
    // field is null.
    navMarker_ = std::move(marker);
    setNavMarkerInnerColor(tintColor());
    return navMarker_;
}

void UserLocationView::setNavMarkerInnerColor(const ui::Color& color) {
    if (navMarker_) navMarker_->setInnerColor(color.red, color.green, color.blue, color.alpha);
}

void UserLocationView::updateNavPuckAnimated(bool animated) {
    const double duration = animated ? kCrossFadeDuration : 0;
    if (shouldUseNavPuck()) {
        transitionToNavPuckWithDuration(duration);
    } else {
        transitionToNormalPuckWithDuration(duration);
    }
}

bool UserLocationView::isInViewHierarchy() const { return superview() != nullptr || window() != nullptr; }

void UserLocationView::transitionToNavPuckWithDuration(double duration) {
    if (isNavPuckActive_) return;
    isNavPuckActive_ = true;
    // The field is emptied before stop(), and stop() comes before the parent check below: if
    // stopping runs the old completion and detaches the marker, it is attached again.
    if (auto running = std::exchange(transitionAnimation_, nullptr)) running->stop();
    const auto& puck = navMarker();
    if (!puck->hasParent()) {
        if (const auto& platform = platformMarker()) platform->addSubmarker(puck);
    }
    if (duration > 0 && isInViewHierarchy()) {
        // The view owns the animation, so a strong capture in its callbacks would keep both alive
        // in a cycle.
        std::weak_ptr<UserLocationView> weak = std::static_pointer_cast<UserLocationView>(shared_from_this());
        std::weak_ptr<km::NavUserLocationMarker> weakPuck = puck;
        auto animation = km::TimedAnimation::create(
            duration,
            [weak, weakPuck](float progress) {
                auto self = weak.lock();
                auto p = weakPuck.lock();
                if (self && p) p->setScale(progress);
            },
            [weak](bool) {
                if (auto self = weak.lock()) self->transitionAnimation_ = nullptr;
            });
        transitionAnimation_ = animation;
        animation->runOnMarker(puck);
        ui::View::animate(duration, [weak] {
            if (auto self = weak.lock()) {
                self->setTransform(ui::AffineTransform::scale(0, 0));
                self->setAlpha(0);
            }
        });
    } else {
        puck->setScale(1.0);
        setTransform(ui::AffineTransform::scale(0, 0));
        setAlpha(0);
    }
}

// The reverse fade: at progress 0.25 the marker is at scale 0.75. It stays attached until the
// completion so that the shrinking can be seen, and navMarker_ keeps it for the next time.
void UserLocationView::transitionToNormalPuckWithDuration(double duration) {
    if (!isNavPuckActive_) return;
    isNavPuckActive_ = false;
    if (auto running = std::exchange(transitionAnimation_, nullptr)) running->stop();
    const auto& puck = navMarker();
    if (duration > 0 && isInViewHierarchy()) {
        std::weak_ptr<UserLocationView> weak = std::static_pointer_cast<UserLocationView>(shared_from_this());
        std::weak_ptr<km::NavUserLocationMarker> weakPuck = puck;
        auto animation = km::TimedAnimation::create(
            duration,
            [weak, weakPuck](float progress) {
                auto self = weak.lock();
                auto p = weakPuck.lock();
                if (self && p) p->setScale(1.0 - progress);
            },
            [weak, weakPuck](bool) {
                auto self = weak.lock();
                if (!self) return;
                if (auto p = weakPuck.lock()) p->removeFromParent();
                self->transitionAnimation_ = nullptr;
            });
        transitionAnimation_ = animation;
        animation->runOnMarker(puck);
        ui::View::animate(duration, [weak] {
            if (auto self = weak.lock()) {
                self->setTransform(ui::AffineTransform::identity());
                self->setAlpha(1);
            }
        });
    } else {
        puck->setScale(0);
        puck->removeFromParent();
        setTransform(ui::AffineTransform::identity());
        setAlpha(1);
    }
}

void UserLocationView::setTracking(bool tracking) {
    km::UserLocationView::setTracking(tracking);
    if (navMarker_) navMarker_->setTracking(tracking);
}

void UserLocationView::setPresentationCourse(double course) {
    km::UserLocationView::setPresentationCourse(course);
    if (navMarker_) navMarker_->setPresentationCourse(course);
}

void UserLocationView::setPresentationCoordinate(km::Coordinate coordinate) {
    km::UserLocationView::setPresentationCoordinate(coordinate);
    if (navMarker_) navMarker_->setPresentationCoordinate(coordinate);
}

void UserLocationView::setAnimatingToCoordinate(bool animating) {
    km::UserLocationView::setAnimatingToCoordinate(animating);
    if (navMarker_) navMarker_->setAnimatingToCoordinate(animating);
}

void UserLocationView::setAnnotation(km::AnnotationPtr annotation) {
    // The base gets a copy first; moving into the marker first would leave the base with null.
    km::UserLocationView::setAnnotation(annotation);
    if (navMarker_) navMarker_->setAnnotation(std::move(annotation));
}

void UserLocationView::tintColorDidChange() {
    km::UserLocationView::tintColorDidChange();
    setNavMarkerInnerColor(tintColor());
}

void UserLocationView::locationManagerFailedToUpdateLocation() {
    km::UserLocationView::locationManagerFailedToUpdateLocation();
    if (navMarker_) navMarker_->setStale(isStale());
}

void UserLocationView::transitionFrom(int fromMode, int toMode, double duration) {
    km::UserLocationView::transitionFrom(fromMode, toMode, duration);
    // Set directly, because setInRealistic would switch pucks at once and leave nothing for the
    // duration to animate.
    inRealistic_ = toMode == 1;
    if (shouldUseNavPuck()) {
        transitionToNavPuckWithDuration(duration);
    } else {
        transitionToNormalPuckWithDuration(duration);
    }
}

void UserLocationView::updateStateFromLocation(const kestros::location::Location& fix, double duration) {
    km::UserLocationView::updateStateFromLocation(fix, duration);
    const double vehicleHeading = km::MapLocationManager::shared().vehicleHeading();
    // Written as a negation so that a NaN course counts as none too; a course of 0 is valid.
    const bool noCourse = !(fix.course >= 0);
    if (isStale() || (mode_ == 1 && vehicleHeading < 0 && noCourse)) {
        locationManagerFailedToUpdateLocation();
        // Needed after the call above, which sets the marker from isStale(); that can be false
        // when only heading and course are lacking.
        if (navMarker_) navMarker_->setStale(true);
    } else if (navMarker_) {
        navMarker_->setStale(false);
    }
}

}  // namespace peltomaps
