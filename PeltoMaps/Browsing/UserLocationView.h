#pragma once

// The app's view of the wearer on the map: the platform's puck with display modes for guidance (a
// plain dot, a course arrow, a walking figure) and a second marker, the navigation puck, drawn by
// the renderer, to which the view cross-fades while the map is in a navigation or realistic
// presentation. The navigation puck is made on first use and mirrors the view's annotation,
// tracking, presentation coordinate and course, animation flag, tint and staleness even while it
// is hidden. Main thread only.

#include <memory>
#include <optional>
#include <string>

#include "kestros/maps/UserLocationView.h"

namespace peltomaps {

class UserLocationView : public kestros::maps::UserLocationView {
public:
    static std::shared_ptr<UserLocationView> create(kestros::maps::AnnotationPtr annotation = nullptr);
    std::string className() const override { return "PeltoUserLocationView"; }

    // Display modes: 0 dot with pulse and ring, 1 and 3 course arrow, 2 walking figure; others a
    // plain dot.
    int mode() const { return mode_; }
    void setMode(int mode) { setMode(mode, false); }
    void setMode(int mode, bool animated);
    void setInNavMode(bool inNavMode, bool animated);
    bool inNavMode() const { return inNavMode_; }
    void setInRealistic(bool inRealistic);
    bool inRealistic() const { return inRealistic_; }
    // The map's view mode; a change also leaves the realistic presentation.
    void setViewMode(int viewMode);
    int viewMode() const { return viewMode_; }

    // The inner image of the mode: "puck-arrow.png", "puck-walking.png" or none.
    std::optional<std::string> innerImage() const;
    // The navigation puck, made on first use.
    const kestros::maps::NavUserLocationMarkerPtr& navMarker();
    // The navigation puck when it was made (none before its first use).
    const kestros::maps::NavUserLocationMarkerPtr& existingNavMarker() const { return navMarker_; }
    bool shouldUseNavPuck() const;
    bool isNavPuckActive() const { return isNavPuckActive_; }
    bool isTransitionRunning() const { return transitionAnimation_ != nullptr; }
    void updateNavPuckAnimated(bool animated);
    void transitionToNavPuckWithDuration(double duration);
    void transitionToNormalPuckWithDuration(double duration);
    void setNavMarkerInnerColor(const kestros::ui::Color& color);

    // ---- the platform view's calls, mirrored on the navigation puck ----
    void setTracking(bool tracking) override;
    void setPresentationCourse(double course) override;
    void setPresentationCoordinate(kestros::maps::Coordinate coordinate) override;
    void setAnimatingToCoordinate(bool animating) override;
    void setAnnotation(kestros::maps::AnnotationPtr annotation) override;
    void tintColorDidChange() override;
    void locationManagerFailedToUpdateLocation() override;
    void transitionFrom(int fromMode, int toMode, double duration) override;
    void updateStateFromLocation(const kestros::location::Location& fix, double duration) override;
    // Modes 1, 2 and 3.
    bool isPersistent() const override;

    static constexpr double kCrossFadeDuration = 1.0;

    explicit UserLocationView(kestros::maps::AnnotationPtr annotation) : kestros::maps::UserLocationView(std::move(annotation)) {}

private:
    static int navPuckStyleForMode(int mode) { return mode == 2 ? 1 : 0; }
    static bool showsCourseForMode(int mode) { return mode == 1 || mode == 3; }
    bool isInViewHierarchy() const;

    int mode_ = 0;
    kestros::maps::NavUserLocationMarkerPtr navMarker_;
    kestros::maps::TimedAnimationPtr transitionAnimation_;
    bool isNavPuckActive_ = false;
    bool inRealistic_ = false;
    bool inNavMode_ = false;
    int viewMode_ = 0;
};
using PeltoUserLocationViewPtr = std::shared_ptr<UserLocationView>;

}  // namespace peltomaps
