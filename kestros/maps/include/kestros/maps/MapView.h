#pragma once

// The map view, headless: the camera (centre, zoom level, heading, pitch) over the projected map
// plane, the region and visible map rectangle it gives for the view's size, point and coordinate
// conversion, the map type, user tracking and the wearer's location, annotations with their
// views and selection, overlays, edge and label insets, and a plain drawing (a grid of map units
// and the annotation views) so that a screenshot shows a map. It tells its delegate what
// changes. Main thread only. The heading turns the point conversions; the visible rectangle and
// the drawing stay north up.
//
// Animated moves run on the UI toolkit's animation timing (the process clock), 0.25 s unless a
// duration is given; a new move ends a running one (its completion gets false) first.
//
// While the view shows the wearer's location and is in a window it locates the wearer through
// the map framework's shared location manager (MapsLocationManager.h): each fix becomes the user
// location (updateUserLocation), each failure reaches the delegate's didFailToLocateUser and
// makes the puck stale. Leaving the window stops the updates and keeps the last location; no
// longer showing the location stops them and forgets it.

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "kestros/maps/MapAnnotation.h"
#include "kestros/maps/MapCamera.h"
#include "kestros/maps/MapViewDelegate.h"
#include "kestros/ui/Gesture.h"
#include "kestros/ui/Image.h"

namespace kestros::maps {

class UserLocationView;

// Map types the app uses: 0 standard, 13 transit.
inline constexpr int kMapTypeStandard = 0;
inline constexpr int kMapTypeTransit = 13;

// User tracking modes: 0 none, 1 follow, 2 follow with heading.
inline constexpr int kUserTrackingModeNone = 0;
inline constexpr int kUserTrackingModeFollow = 1;
inline constexpr int kUserTrackingModeFollowWithHeading = 2;

// Posted by the map view (the object) when its user-tracking view reset the user location.
inline constexpr const char* kMapViewUserLocationDidResetNotification = "MapViewUserLocationDidResetNotification";

class MapView : public ui::View {
public:
    static std::shared_ptr<MapView> create(const ui::Rect& frame = {});
    ~MapView() override;
    std::string className() const override { return "MapView"; }

    std::shared_ptr<MapViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<MapViewDelegate> d) { delegate_ = std::move(d); }

    // Camera and region. The zoom level is the renderer's: at 0 the world is 256 points wide.
    MapCamera camera() const;
    void setCamera(const MapCamera& camera, bool animated = false);
    Coordinate centerCoordinate() const { return center_; }
    void setCenterCoordinate(Coordinate c, bool animated = false);
    double zoomLevel() const { return zoom_; }
    void setZoomLevel(double zoom, bool animated = false);
    double minimumZoomLevel() const { return 0; }
    double maximumZoomLevel() const { return kMaximumZoomLevel; }
    CoordinateRegion region() const;
    void setRegion(const CoordinateRegion& region, bool animated = false);
    MapRect visibleMapRect() const;
    void setVisibleMapRect(const MapRect& rect, bool animated = false);
    // _setVisibleMapRect:animated:completionHandler:; the completion gets whether the move finished.
    void setVisibleMapRect(const MapRect& rect, bool animated, std::function<void(bool)> completion);
    // A move over the given duration (0: at once).
    void setVisibleMapRect(const MapRect& rect, double duration, std::function<void(bool)> completion);
    // The rectangle that shows rect whole with the padding free at the view's edges, at the
    // view's aspect.
    MapRect mapRectThatFits(const MapRect& rect, ui::EdgeInsets edgePadding = {}) const;
    // While a move runs, the camera shown now (else the model camera).
    MapCamera presentationCamera() const;
    bool isAnimatingRegion() const { return move_ != nullptr; }

    // Conversion between the view's points (or another view's) and coordinates.
    Coordinate convertPointToCoordinate(ui::Point p, const ui::View* from = nullptr) const;
    ui::Point convertCoordinateToPoint(Coordinate c, const ui::View* to = nullptr) const;
    MapPoint mapPointForPoint(ui::Point p) const;
    ui::Point pointForMapPoint(const MapPoint& m) const;

    // Map type (0 standard, 13 transit).
    int mapType() const { return mapType_; }
    void setMapType(int type);

    // The wearer's location and tracking.
    bool showsUserLocation() const { return showsUserLocation_; }
    void setShowsUserLocation(bool shows);
    const UserLocationPtr& userLocation() const { return userLocation_; }
    bool hasUserLocation() const { return showsUserLocation_ && userLocation_->location_.has_value(); }
    // A user location inside the visible rectangle.
    bool isUserLocationVisible() const;
    // A new fix (what the location service hands the map); moves the map while tracking.
    void updateUserLocation(const location::Location& fix);
    // A failed update (what the location service reports): the puck goes stale and the delegate
    // hears didFailToLocateUser. Ignored while the location is not shown.
    void failToLocateUser(const std::optional<Error>& error);
    // Whether the view now takes fixes from the location service (shows the location, in a window).
    bool isLocatingUser() const { return locationFeed_ != nullptr; }
    // The platform's reset of the user location: posts kMapViewUserLocationDidResetNotification.
    void resetUserLocation();
    int userTrackingMode() const { return trackingMode_; }
    void setUserTrackingMode(int mode, bool animated = false);
    // What the tracking button does: the same, reported as coming from the button.
    void setUserTrackingModeFromTrackingButton(int mode, bool animated);
    // The view the map uses for the user location (the app gives its own).
    const std::shared_ptr<UserLocationView>& userLocationView() const { return userLocationView_; }
    void setUserLocationView(std::shared_ptr<UserLocationView> v);

    // Annotations, in the order added. Views come from the delegate (or a plain pin), made when
    // an annotation is added and dropped when it is removed; reusable ones can be dequeued.
    const std::vector<AnnotationPtr>& annotations() const { return annotations_; }
    void addAnnotation(const AnnotationPtr& a, bool animated = false);
    void addAnnotations(const std::vector<AnnotationPtr>& list, bool animated = false);
    void removeAnnotation(const AnnotationPtr& a);
    void removeAnnotations(const std::vector<AnnotationPtr>& list);
    AnnotationViewPtr viewForAnnotation(const AnnotationPtr& a) const;
    AnnotationViewPtr dequeueReusableAnnotationView(const std::string& reuseIdentifier);
    std::vector<AnnotationPtr> selectedAnnotations() const;
    void selectAnnotation(const AnnotationPtr& a, bool animated = false);
    void deselectAnnotation(const AnnotationPtr& a, bool animated = false);
    // What a drag of an annotation view reports (the pin's new coordinate is set first by the caller).
    void setDragState(const AnnotationViewPtr& view, AnnotationDragState state);
    // A draggable view is dragged by a press of this length on it: while the finger moves the
    // annotation follows it (moveToDraggedCoordinate), the delegate hears Starting and Dragging,
    // then Ending or (a cancelled touch, the annotation back in place) Canceling, then None.
    static constexpr double kAnnotationDragPressDuration = 0.5;

    // Point-of-interest labels.
    bool canSelectPOIs() const { return canSelectPOIs_; }
    void setCanSelectPOIs(bool c) { canSelectPOIs_ = c; }
    const std::optional<LabelMarker>& selectedLabelMarker() const { return selectedLabel_; }
    // A tap on a label: selects it when POIs can be selected and the delegate agrees.
    void selectLabelMarker(const LabelMarker& marker);
    void deselectLabelMarker(bool animated = false);

    // Overlays, in the order added.
    const std::vector<OverlayPtr>& overlays() const { return overlays_; }
    void addOverlay(const OverlayPtr& o);
    void removeOverlay(const OverlayPtr& o);
    std::shared_ptr<OverlayRenderer> rendererForOverlay(const OverlayPtr& o) const;

    // Insets: the centre coordinate sits in the middle of the area inside the edge insets (the
    // focus point); label insets are kept for the renderer.
    ui::EdgeInsets edgeInsets() const { return edgeInsets_; }
    void setEdgeInsets(ui::EdgeInsets e);
    ui::Point focusPoint() const;
    ui::EdgeInsets labelEdgeInsets() const { return labelEdgeInsets_; }
    void setLabelEdgeInsets(ui::EdgeInsets e) { labelEdgeInsets_ = e; }

    // Settings the app passes through to the platform; kept for inspection.
    void setApplicationState(int state) { applicationState_ = state; }
    int applicationState() const { return applicationState_; }
    bool rendersInBackground() const { return rendersInBackground_; }
    void setRendersInBackground(bool r) { rendersInBackground_ = r; }
    // Callouts and popovers of the map may show while the view is in no window.
    bool allowsPopoversWhenNotInWindow() const { return allowsPopoversWhenNotInWindow_; }
    void setAllowsPopoversWhenNotInWindow(bool a) { allowsPopoversWhenNotInWindow_ = a; }
    // Whether the wearer may pitch or rotate the map, whether the compass shows, and the tint of
    // the map's own controls and user-location dot; kept for the renderer.
    bool isPitchEnabled() const { return pitchEnabled_; }
    void setPitchEnabled(bool e) { pitchEnabled_ = e; }
    bool isRotateEnabled() const { return rotateEnabled_; }
    void setRotateEnabled(bool e) { rotateEnabled_ = e; }
    bool showsCompass() const { return showsCompass_; }
    void setShowsCompass(bool s) { showsCompass_ = s; }
    const std::optional<ui::Color>& tintColor() const { return tintColor_; }
    void setTintColor(std::optional<ui::Color> c) { tintColor_ = c; }
    // The map's own long-press recogniser.
    const ui::GestureRecognizerPtr& longPressGestureRecognizer() const { return longPress_; }

    // The map failing to load (scripted by tests and the fixture service).
    void failLoadingMap(const Error& error);

    // The map as drawn (grid, overlays' outlines, annotation views) at the scale.
    ui::ImagePtr snapshotImage(double scale = 0) const;

    void layoutSubviews() override;

    static constexpr double kMaximumZoomLevel = 20;

protected:
    explicit MapView(const ui::Rect& frame);
    void boundsSizeChanged(ui::Size oldSize) override;
    void didMoveToWindow() override;

private:
    template <class T, class... A>
    friend std::shared_ptr<T> ui::makeView(A&&...);
    struct Move;
    class LocationFeed;

    // Starts or stops the location updates as the view shows the location and is in a window.
    void updateLocating();

    double unitsPerPoint(double zoom) const;
    // Starts a change to the camera: at once, or as a move of the duration.
    void changeCamera(Coordinate center, double zoom, double heading, float pitch, double duration,
                      std::function<void(bool)> completion);
    void finishMove(bool finished);
    void changeTracking(int mode, bool animated, bool fromButton);
    void redraw();
    void drawMap();
    void placeAnnotationViews();
    AnnotationViewPtr makeView(const AnnotationPtr& a);
    void attachDragRecognizer(const AnnotationViewPtr& view);
    void handleAnnotationDrag(const AnnotationViewPtr& view, ui::GestureRecognizer& g);

    std::weak_ptr<MapViewDelegate> delegate_;
    Coordinate center_;
    double zoom_ = 2;
    double heading_ = 0;
    float pitch_ = 0;
    std::shared_ptr<Move> move_;
    ui::LayerPtr moveLayer_;  // its opacity animation is the move's progress
    ui::LayerPtr mapLayer_;   // the drawn grid
    int mapType_ = kMapTypeStandard;
    bool showsUserLocation_ = false;
    UserLocationPtr userLocation_;
    std::shared_ptr<UserLocationView> userLocationView_;
    int trackingMode_ = kUserTrackingModeNone;
    // Following began and the map has not yet reached the wearer.
    bool pendingInitialTrackingAnimation_ = false;
    bool initialTrackingAnimated_ = false;
    bool needsDraw_ = true;
    std::vector<AnnotationPtr> annotations_;
    std::vector<AnnotationViewPtr> annotationViews_;  // one per annotation, same order
    std::vector<AnnotationViewPtr> reusable_;
    std::optional<LabelMarker> selectedLabel_;
    bool canSelectPOIs_ = false;
    std::vector<OverlayPtr> overlays_;
    std::vector<std::shared_ptr<OverlayRenderer>> overlayRenderers_;
    ui::EdgeInsets edgeInsets_, labelEdgeInsets_;
    int applicationState_ = 0;
    bool rendersInBackground_ = false;
    bool allowsPopoversWhenNotInWindow_ = false;
    bool pitchEnabled_ = true;
    bool rotateEnabled_ = true;
    bool showsCompass_ = true;
    std::optional<ui::Color> tintColor_;
    ui::GestureRecognizerPtr longPress_;
    std::shared_ptr<LocationFeed> locationFeed_;  // the shared location manager's observer while locating
};

using MapViewPtr = std::shared_ptr<MapView>;

}  // namespace kestros::maps
