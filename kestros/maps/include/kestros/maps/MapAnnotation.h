#pragma once

// What a map view shows above the map: annotations (a coordinate with a title) and the views
// that draw them, the wearer's own location, point-of-interest labels and overlays.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "kestros/maps/Geometry.h"
#include "kestros/ui/Gesture.h"
#include "kestros/ui/View.h"

namespace kestros::maps {

class Annotation {
public:
    virtual ~Annotation() = default;
    virtual Coordinate coordinate() const = 0;
    virtual std::optional<std::string> title() const { return std::nullopt; }
    // Where a drag of its view leaves it; false for an annotation whose place is fixed.
    virtual bool moveToDraggedCoordinate(Coordinate) { return false; }
};
using AnnotationPtr = std::shared_ptr<Annotation>;

// An annotation at a settable coordinate.
class PointAnnotation : public Annotation {
public:
    explicit PointAnnotation(Coordinate c = {}, std::optional<std::string> title = std::nullopt)
        : coordinate_(c), title_(std::move(title)) {}
    Coordinate coordinate() const override { return coordinate_; }
    virtual void setCoordinate(Coordinate c) { coordinate_ = c; }
    bool moveToDraggedCoordinate(Coordinate c) override {
        setCoordinate(c);
        return true;
    }
    std::optional<std::string> title() const override { return title_; }
    void setTitle(std::optional<std::string> t) { title_ = std::move(t); }

private:
    Coordinate coordinate_;
    std::optional<std::string> title_;
};

// The map's annotation for the wearer: it has a location once the first fix arrived.
class UserLocation : public Annotation {
public:
    Coordinate coordinate() const override { return location_ ? location_->coordinate : Coordinate{}; }
    std::optional<std::string> title() const override { return std::string("Current Location"); }
    const std::optional<location::Location>& location() const { return location_; }
    bool isUpdating() const { return updating_; }

private:
    friend class MapView;
    std::optional<location::Location> location_;
    bool updating_ = false;
};
using UserLocationPtr = std::shared_ptr<UserLocation>;

// The view of one annotation, centred on its coordinate. Apps subclass it.
class AnnotationView : public ui::View {
public:
    static std::shared_ptr<AnnotationView> create(AnnotationPtr annotation, std::string reuseIdentifier);

    const AnnotationPtr& annotation() const { return annotation_; }
    virtual void setAnnotation(AnnotationPtr a) { annotation_ = std::move(a); }
    const std::string& reuseIdentifier() const { return reuseIdentifier_; }
    bool isSelected() const { return selected_; }
    bool isDraggable() const { return draggable_; }
    void setDraggable(bool d) { draggable_ = d; }
    bool animatesDrop() const { return animatesDrop_; }
    void setAnimatesDrop(bool a) { animatesDrop_ = a; }
    // The drag state the map last reported (0 none).
    int dragState() const { return dragState_; }
    std::optional<ui::Color> pinTintColor() const { return pinTintColor_; }
    void setPinTintColor(std::optional<ui::Color> c) { pinTintColor_ = c; }
    std::string className() const override { return "AnnotationView"; }
    void touchesEnded(const std::vector<ui::Touch>& t) override;

protected:
    AnnotationView(AnnotationPtr annotation, std::string reuseIdentifier);

private:
    friend class MapView;
    template <class T, class... A>
    friend std::shared_ptr<T> ui::makeView(A&&...);
    AnnotationPtr annotation_;
    std::string reuseIdentifier_;
    bool selected_ = false;
    bool draggable_ = false;
    bool animatesDrop_ = false;
    int dragState_ = 0;
    std::optional<ui::Color> pinTintColor_;
    // The long press that drags a draggable view (the map gives one to each view it shows), and
    // where the annotation stood when the drag began.
    ui::GestureRecognizerPtr dragRecognizer_;
    std::optional<Coordinate> dragOrigin_;
    ui::Point dragOffset_;  // from the finger to the annotation's point, kept while dragging
};
using AnnotationViewPtr = std::shared_ptr<AnnotationView>;

// The map framework's own colours.
struct MapColors {
    static ui::Color mapsBlue();
    // The wearer's location dot on the wrist device.
    static ui::Color puckColor();
    static ui::Color redPin();
    static ui::Color greenPin();
    static ui::Color droppedPinTint();
};

// A point-of-interest label of the map.
struct LabelMarker {
    std::string text;
    Coordinate coordinate;
    uint64_t businessID = 0;
    bool operator==(const LabelMarker& o) const {
        return text == o.text && coordinate.latitude == o.coordinate.latitude &&
               coordinate.longitude == o.coordinate.longitude && businessID == o.businessID;
    }
};

class Overlay {
public:
    virtual ~Overlay() = default;
    virtual MapRect boundingMapRect() const = 0;
};
using OverlayPtr = std::shared_ptr<Overlay>;

// What draws an overlay; the delegate makes one per overlay.
class OverlayRenderer {
public:
    explicit OverlayRenderer(OverlayPtr overlay) : overlay_(std::move(overlay)) {}
    virtual ~OverlayRenderer() = default;
    const OverlayPtr& overlay() const { return overlay_; }

private:
    OverlayPtr overlay_;
};

}  // namespace kestros::maps
