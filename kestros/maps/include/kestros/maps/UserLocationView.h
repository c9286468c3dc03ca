#pragma once

// The wearer's location on the map: the platform's puck view (a dot with a pulse and an
// accuracy ring, an optional inner image that may turn with the course) with its renderer
// marker, and the renderer's navigation puck and timed animations that an app can cross-fade
// to. Apps subclass UserLocationView; the virtual members are the ones the map calls as the
// location and the presentation change. Main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kestros/maps/MapAnnotation.h"
#include "kestros/ui/Color.h"
#include "kestros/ui/Layer.h"

namespace kestros::maps {

class RendererMarker;
using RendererMarkerPtr = std::shared_ptr<RendererMarker>;

// A marker drawn by the map renderer: a layer with the presentation values the renderer moves.
class RendererMarker {
public:
    RendererMarker();
    virtual ~RendererMarker() = default;
    const ui::LayerPtr& layer() const { return layer_; }
    // The marker's own sub-markers hang in its layer.
    void addSubmarker(const RendererMarkerPtr& m);
    void removeFromParent();
    bool hasParent() const { return layer_->superlayer() != nullptr; }

    Coordinate presentationCoordinate() const { return presentationCoordinate_; }
    void setPresentationCoordinate(Coordinate c) { presentationCoordinate_ = c; }
    double presentationCourse() const { return presentationCourse_; }
    void setPresentationCourse(double c) { presentationCourse_ = c; }
    // The style-transition state of the renderer (progress of a style change, 0 when none).
    double styleTransitionProgress() const { return styleTransitionProgress_; }
    void setStyleTransitionProgress(double p) { styleTransitionProgress_ = p; }
    bool isAnimatingToCoordinate() const { return animatingToCoordinate_; }
    void setAnimatingToCoordinate(bool a) { animatingToCoordinate_ = a; }
    bool isTracking() const { return tracking_; }
    void setTracking(bool t) { tracking_ = t; }
    const AnnotationPtr& annotation() const { return annotation_; }
    void setAnnotation(AnnotationPtr a) { annotation_ = std::move(a); }

private:
    ui::LayerPtr layer_;
    Coordinate presentationCoordinate_;
    double presentationCourse_ = -1;
    double styleTransitionProgress_ = 0;
    bool animatingToCoordinate_ = false;
    bool tracking_ = false;
    AnnotationPtr annotation_;
};

// The renderer's navigation user-location marker (the puck of guidance): style 0 arrow or dot,
// 1 walking; scaled by the cross-fade.
class NavUserLocationMarker : public RendererMarker {
public:
    NavUserLocationMarker(AnnotationPtr annotation, std::string reuseIdentifier, int style);
    const std::string& reuseIdentifier() const { return reuseIdentifier_; }
    int style() const { return style_; }
    void setStyle(int s) { style_ = s; }
    bool showsCourse() const { return showsCourse_; }
    void setShowsCourse(bool s) { showsCourse_ = s; }
    bool shouldBillboard() const { return billboard_; }
    void setShouldBillboard(bool b) { billboard_ = b; }
    // Red, green, blue and alpha of the inner dot.
    void setInnerColor(double r, double g, double b, double a) { innerColor_ = ui::Color::rgb(r, g, b, a); }
    ui::Color innerColor() const { return innerColor_; }
    bool isStale() const { return stale_; }
    void setStale(bool s) { stale_ = s; }
    double scale() const { return scale_; }
    void setScale(double s);

private:
    std::string reuseIdentifier_;
    int style_ = 0;
    bool showsCourse_ = false;
    bool billboard_ = false;
    ui::Color innerColor_ = ui::Color::rgb(0, 0.48, 1);
    bool stale_ = false;
    double scale_ = 1;
};
using NavUserLocationMarkerPtr = std::shared_ptr<NavUserLocationMarker>;

// A renderer animation of a fixed duration: the step handler gets the progress (0 to 1) at each
// frame (60 a second on the process clock), the completion runs once at the end, with false when
// it was stopped first. Stopping it before it ends calls neither.
class TimedAnimation : public std::enable_shared_from_this<TimedAnimation> {
public:
    static std::shared_ptr<TimedAnimation> create(double duration, std::function<void(float progress)> step,
                                                  std::function<void(bool finished)> completion);
    void runOnMarker(const RendererMarkerPtr& marker);
    void stop();
    bool isRunning() const { return running_; }
    double duration() const { return duration_; }

private:
    TimedAnimation() = default;
    void frame(uint64_t generation);

    double duration_ = 0;
    std::function<void(float)> step_;
    std::function<void(bool)> completion_;
    double start_ = 0;
    bool running_ = false;
    uint64_t generation_ = 0;
};
using TimedAnimationPtr = std::shared_ptr<TimedAnimation>;

// The platform's user-location view.
class UserLocationView : public AnnotationView {
public:
    static std::shared_ptr<UserLocationView> create(AnnotationPtr annotation = nullptr);
    std::string className() const override { return "UserLocationView"; }

    bool allowsPulse() const { return allowsPulse_; }
    void setAllowsPulse(bool a) { allowsPulse_ = a; }
    bool allowsAccuracyRing() const { return allowsAccuracyRing_; }
    void setAllowsAccuracyRing(bool a) { allowsAccuracyRing_ = a; }
    bool shouldInnerPulse() const { return innerPulse_; }
    void setShouldInnerPulse(bool p) { innerPulse_ = p; }
    // The inner image is a mask by its file name (drawn in the puck colour); none draws the dot.
    const std::optional<std::string>& innerImageMask() const { return innerImageMask_; }
    void setInnerImageMask(std::optional<std::string> name) { innerImageMask_ = std::move(name); }
    bool rotatesInnerImageToMatchCourse() const { return rotateInnerImage_; }
    void setRotateInnerImageToMatchCourse(bool r) { rotateInnerImage_ = r; }

    ui::Color tintColor() const { return tint_; }
    void setTintColor(ui::Color c);
    virtual void tintColorDidChange() {}

    // The platform marker the renderer draws for this view (null until the map places it).
    const RendererMarkerPtr& platformMarker() const { return marker_; }
    void setPlatformMarker(RendererMarkerPtr m) { marker_ = std::move(m); }

    bool isTracking() const { return tracking_; }
    virtual void setTracking(bool t) { tracking_ = t; }
    double presentationCourse() const { return presentationCourse_; }
    virtual void setPresentationCourse(double c) { presentationCourse_ = c; }
    Coordinate presentationCoordinate() const { return presentationCoordinate_; }
    virtual void setPresentationCoordinate(Coordinate c) { presentationCoordinate_ = c; }
    bool isAnimatingToCoordinate() const { return animatingToCoordinate_; }
    virtual void setAnimatingToCoordinate(bool a) { animatingToCoordinate_ = a; }
    void setAnnotation(AnnotationPtr a) override { AnnotationView::setAnnotation(std::move(a)); }

    // A fix older than the stale age, or a failed update, makes the puck stale.
    bool isStale() const { return stale_; }
    virtual void locationManagerFailedToUpdateLocation() { stale_ = true; }
    virtual void updateStateFromLocation(const location::Location& fix, double duration);
    // The map's presentation changed (view modes: 0 standard, 1 realistic).
    virtual void transitionFrom(int fromMode, int toMode, double duration) {}
    virtual bool isPersistent() const { return false; }

    static constexpr double kStaleAge = 30;  // seconds

    // The platform's dot (14 points, round, in the tint) for a view that has no size yet; the map
    // gives it to the view it places.
    void giveDotLook();

protected:
    explicit UserLocationView(AnnotationPtr annotation);

private:
    template <class T, class... A>
    friend std::shared_ptr<T> ui::makeView(A&&...);
    bool allowsPulse_ = true;
    bool allowsAccuracyRing_ = true;
    bool innerPulse_ = true;
    std::optional<std::string> innerImageMask_;
    bool rotateInnerImage_ = false;
    ui::Color tint_ = MapColors::puckColor();
    RendererMarkerPtr marker_;
    bool tracking_ = false;
    double presentationCourse_ = -1;
    Coordinate presentationCoordinate_;
    bool animatingToCoordinate_ = false;
    bool stale_ = false;
};
using UserLocationViewPtr = std::shared_ptr<UserLocationView>;

}  // namespace kestros::maps

namespace kestros::maps {

// The map framework's shared location manager, as far as the puck reads it: the heading of the
// vehicle the wearer travels in, negative when unknown.
class MapLocationManager {
public:
    static MapLocationManager& shared();
    double vehicleHeading() const { return vehicleHeading_; }
    void setVehicleHeading(double h) { vehicleHeading_ = h; }

private:
    double vehicleHeading_ = -1;
};

}  // namespace kestros::maps
