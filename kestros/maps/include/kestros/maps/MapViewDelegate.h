#pragma once

// What a map view tells its delegate. Every call has a default: calls without a result do
// nothing, calls with one answer what the map does when nobody answers, so a delegate overrides
// only what it handles. The map view makes the calls of its own state changes (region, user
// location, tracking, map type, annotations, selection, dragging, loading); the others belong to
// parts of the map this headless view does not have (the renderer, 3D, fly-over, gestures) and
// are declared so that the app's forwarding is whole and a test can script them.

#include <optional>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/maps/MapAnnotation.h"

namespace kestros::maps {

class MapView;
class UserLocation;

// Drag states of an annotation view.
enum class AnnotationDragState { None = 0, Starting = 1, Dragging = 2, Canceling = 3, Ending = 4 };

class MapViewDelegate {
public:
    virtual ~MapViewDelegate() = default;

    // Region.
    virtual void regionWillChangeAnimated(MapView&, bool animated) {}
    virtual void regionDidChangeAnimated(MapView&, bool animated) {}
    virtual void canZoomInDidChange(MapView&, bool canZoomIn) {}
    virtual void canZoomOutDidChange(MapView&, bool canZoomOut) {}
    virtual void willChangeRotation(MapView&, bool animated) {}
    virtual void didBecomePitched(MapView&, bool pitched) {}
    virtual void didChangeMapType(MapView&, int mapType) {}

    // Loading and rendering.
    virtual void willStartLoadingMap(MapView&) {}
    virtual void didFinishLoadingMap(MapView&) {}
    virtual void didFailLoadingMap(MapView&, const Error& error) {}
    virtual void willStartRenderingMap(MapView&) {}
    virtual void didFinishRenderingMap(MapView&, bool fullyRendered) {}

    // User location and tracking.
    virtual void willStartLocatingUser(MapView&) {}
    virtual void didStopLocatingUser(MapView&) {}
    virtual void didUpdateUserLocation(MapView&, UserLocation& userLocation) {}
    virtual void didFailToLocateUser(MapView&, const std::optional<Error>& error) {}
    virtual void didChangeUserTrackingMode(MapView&, int mode, bool animated) {}
    virtual void didChangeUserTrackingModeFromTrackingButton(MapView&, int mode, bool animated, bool fromTrackingButton) {}
    virtual void didFinishInitialUserTrackingModeAnimation(MapView&) {}

    // Annotations. viewForAnnotation answers null for the map's own view.
    virtual AnnotationViewPtr viewForAnnotation(MapView&, const AnnotationPtr& annotation) { return nullptr; }
    virtual void didAddAnnotationViews(MapView&, const std::vector<AnnotationViewPtr>& views) {}
    virtual void willAnimateInAnnotationViews(MapView&) {}
    virtual void didAnimateInAnnotationViews(MapView&) {}
    virtual void didSelectAnnotationView(MapView&, const AnnotationViewPtr& view) {}
    virtual void willDeselectAnnotationView(MapView&, const AnnotationViewPtr& view) {}
    virtual void didDeselectAnnotationView(MapView&, const AnnotationViewPtr& view) {}
    virtual void calloutAccessoryControlTapped(MapView&, const AnnotationViewPtr& view) {}
    virtual void calloutDidAppearForAnnotationView(MapView&, const AnnotationViewPtr& view) {}
    virtual void didFinishCalloutExpansion(MapView&) {}
    virtual void didChangeDragState(MapView&, const AnnotationViewPtr& view, AnnotationDragState newState,
                                    AnnotationDragState oldState) {}
    // How long a tap on an annotation view waits; the given duration when nobody answers.
    virtual double shouldDelayTapResponse(MapView&, const AnnotationViewPtr& view, double duration) { return duration; }

    // Point-of-interest labels.
    virtual bool shouldSelectLabelMarker(MapView&, const LabelMarker& marker) { return true; }
    virtual void didSelectLabelMarker(MapView&, const LabelMarker& marker) {}
    virtual void willDeselectLabelMarker(MapView&, const LabelMarker& marker) {}
    virtual void didDeselectLabelMarker(MapView&, const LabelMarker& marker) {}
    virtual void labelMarkerCalloutAccessoryControlTapped(MapView&, const LabelMarker& marker) {}

    // Overlays.
    virtual std::shared_ptr<OverlayRenderer> rendererForOverlay(MapView&, const OverlayPtr& overlay) { return nullptr; }
    // The painter of an overlay the renderer draws from vector data (a VectorOverlay); asked
    // instead of rendererForOverlay for those.
    virtual std::shared_ptr<OverlayRenderer> painterForVectorOverlay(MapView&, const OverlayPtr& overlay) { return nullptr; }
    virtual void didAddOverlayRenderers(MapView&, const std::vector<std::shared_ptr<OverlayRenderer>>& renderers) {}
    // The route the map matched the wearer to; none here.
    virtual std::shared_ptr<void> currentRouteMatch(MapView&) { return nullptr; }

    // Touches and gestures.
    virtual bool shouldReceiveTouch(MapView&) { return true; }
    virtual void didStartUserInteraction(MapView&) {}
    virtual void didStopUserInteraction(MapView&) {}
    virtual void willStartRespondingToGesture(MapView&, int gesture, bool animated) {}
    virtual void didStopRespondingToGesture(MapView&, int gesture, int zoomDirection, bool didDecelerate) {}

    // 3D and fly-over.
    virtual void canEnter3DModeDidChange(MapView&, bool canEnter) {}
    virtual void canShowSkyvaneDidChange(MapView&, bool canShow) {}
    virtual void showingSkyvaneDidChange(MapView&, bool showing) {}
    virtual void skyvaneModeWillChange(MapView&, int mode) {}
    virtual void skyvaneModeDidChange(MapView&, int mode) {}
    virtual void willStartSkyvaneTour(MapView&) {}
    virtual void didStopSkyvaneTour(MapView&, bool completed) {}
    virtual void skyvaneTourLabelDidChange(MapView&, const std::string& label) {}
};

}  // namespace kestros::maps
