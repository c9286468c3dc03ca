#pragma once

// The app's root view controller: the one chrome of the maps app, a wrist chrome with the screen
// furniture around the modes. It adds the four rounded corner masks, the force-press menu of the
// top mode, zooming the map with the crown around a remembered focus, a guard that keeps the edge
// swipe from going back between two map screens, status-bar transitions, the app state record
// (the hand-over activity and the saved state), loading, alert and usage reactions to the map,
// the connection to the wrist maps service that can ask for a state snapshot, the guidance pins
// and route line, and a dump of the chrome on the diagnostic signal.
// Main thread only, except dedoZeduzedeWillSave (any thread) and the service callbacks (the
// connection's queue), which both hand their work to the main queue.

#include <csignal>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "PeltoMaps/Root/PeltoActionController.h"
#include "PeltoMaps/Root/PeltoAppChromeModeController.h"
#include "PeltoMaps/Root/PeltoCrownZoom.h"
#include "PeltoMaps/Root/PeltoMapsQPCInterface.h"
#include "PeltoMaps/Root/PeltoStatusBarAnimationController.h"
#include "PeltoMaps/State/MapsActivity.h"
#include "PeltoMaps/UI/LoadingIndicatorController.h"
#include "PeltoMaps/Wrist/PeltoChromeViewController.h"
#include "kestros/base/Error.h"
#include "kestros/location/LocationManager.h"
#include "kestros/maps/MapItem.h"
#include "kestros/maps/MapService.h"
#include "kestros/ui/Image.h"

namespace kestros::activity {
class UserActivity;
class UserActivityDelegate;
}
namespace kestros::dispatch {
class Source;
}

namespace kestros::maps {
class GeoComposedRoute;
}

namespace peltomaps {

class PeltoAlwaysWorksEdgePanRecognizer;

// The signal that makes the chrome log its dump (the system has no SIGINFO of its own).
inline constexpr int kPeltoDiagnosticSignal = 29;
// The hand-over activity's type and the key of its payload.
inline constexpr char kPeltoMapsActivityType[] = "com.quillon.Maps";
inline constexpr char kPeltoMapsActivityPayloadKey[] = "bs";

// Display options as the record stores them: transit (13) is 3, every other type 0; restoring
// turns 3 back into 13, any other non-zero value into 0 and leaves the type alone for 0.
int32_t PeltoStoredMapType(int mapType);
std::optional<int> PeltoRestoredMapType(int32_t stored);
// Follow (1) and follow with heading (2) as they are; every other mode 0.
int32_t PeltoStoredTrackingMode(int mode);
// The map service's map mode for a map type: 0→1, 1→2, 2→3, 3→2, 4→3, 6→1, 13→4; none otherwise.
std::optional<int32_t> PeltoTraitsMapModeForMapType(int mapType);
// The usage action of a finished map gesture: 52 pan, 51 zoom, 50 zoom in (direction 1); none
// for other gestures.
std::optional<int32_t> PeltoUsageActionForGesture(int gesture, int zoomDirection);
// The localized safety message for a warning type (0 driving, 1 walking, 2 both); none for others.
std::optional<std::string> PeltoNavSafetyWarningMessage(uint32_t type);

class PeltoAppChromeViewController : public PeltoChromeViewController,
                                     public ActionControllerDelegate,
                                     public kestros::ui::CrownInputSequencerDelegate,
                                     public PLMGadrelQPC {
public:
    static std::shared_ptr<PeltoAppChromeViewController> create();
    ~PeltoAppChromeViewController() override;
    std::string className() const override { return "PeltoAppChromeViewController"; }

    // ---- life cycle ----
    void loadView() override;
    void viewDidLoad() override;
    void setMapView(const std::shared_ptr<kestros::maps::MapView>& mapView) override;
    void viewDidLayoutSubviews() override;
    kestros::ui::EdgeInsets obscuredInsetsForBoundsOptions(int32_t options) override;

    // ---- title and status bar ----
    void invalidateTitle();
    void updateStatusBarItem(const PeltoStatusBarItemPtr& item, StatusBarTransition& transition,
                             std::function<void(bool)> completion);
    void beginInteractiveStatusBarTransitionToItem(const PeltoStatusBarItemPtr& item, StatusBarTransition& transition,
                                                   float percentage, std::function<void(bool)> completion);
    void statusBarTapped();

    // ---- force-press menu ----
    bool canProvideActionController() const { return true; }
    // The top mode's menu, or none.
    ActionControllerPtr actionController();
    void actionControllerWillAppear(ActionController& controller) override;
    std::shared_ptr<PeltoAppChromeModeController> topPeltoAppMode() const;
    // What a completed press into the screen does: the top mode's menu, told first, presented
    // over the chrome. False when the top mode has none or something is presented already.
    bool presentActionController();
    // The press into the screen on the root view (the action controller's shared recogniser).
    const std::shared_ptr<kestros::ui::QUASSTapGestureRecognizer>& forcePressRecognizer() const { return forcePress_; }

    // ---- crown and gestures ----
    // A crown step: to the zoom when the top mode shows the map, else along the responder chain.
    bool crownRotated(const kestros::ui::CrownEvent& event) override;
    void crownInputSequencerOffsetDidChangeByDelta(kestros::ui::CrownInputSequencer& sequencer, double delta) override;
    void crownInputSequencerIdleDidChange(kestros::ui::CrownInputSequencer& sequencer) override;
    void updateZoomLevelWithDelta(double delta);
    // Where the crown zooms around, in the map view's points.
    kestros::ui::Point zoomFocusPoint();
    void setCrownZoomFocusCoordinate(const kestros::maps::Coordinate& coordinate);
    // A double tap on the map at a point of the map view.
    void doubleTappedOnMapAtPoint(kestros::ui::Point point);
    bool gestureRecognizerShouldBegin(kestros::ui::GestureRecognizer& recognizer);
    bool zoomLevelChangedByUser() const { return zoomLevelChangedByUser_; }
    void setZoomLevelChangedByUser(bool changed) { zoomLevelChangedByUser_ = changed; }
    const kestros::ui::CrownInputSequencer& crownSequencer() const { return *crownSequencer_; }
    kestros::ui::CrownInputSequencer& crownSequencer() { return *crownSequencer_; }
    const std::shared_ptr<PeltoAlwaysWorksEdgePanRecognizer>& dummyEdgeSwipe() const { return dummyEdgeSwipe_; }
    const PeltoCrownZoomFocus& crownZoomFocus() const { return focus_; }

    // ---- map view callbacks ----
    void regionWillChangeAnimated(kestros::maps::MapView& mapView, bool animated) override;
    void regionDidChangeAnimated(kestros::maps::MapView& mapView, bool animated) override;
    void willStartLoadingMap(kestros::maps::MapView& mapView) override;
    void didFinishLoadingMap(kestros::maps::MapView& mapView) override;
    void didFailLoadingMap(kestros::maps::MapView& mapView, const kestros::Error& error) override;
    void didStartUserInteraction(kestros::maps::MapView& mapView) override;
    void didStopUserInteraction(kestros::maps::MapView& mapView) override;
    void didFailToLocateUser(kestros::maps::MapView& mapView, const std::optional<kestros::Error>& error) override;
    void didChangeUserTrackingModeFromTrackingButton(kestros::maps::MapView& mapView, int mode, bool animated,
                                                     bool fromTrackingButton) override;
    void didStopRespondingToGesture(kestros::maps::MapView& mapView, int gesture, int zoomDirection,
                                    bool didDecelerate) override;
    bool holdsMapLoadingToken() const { return loadingMapNetworkActivity_ != nullptr; }
    bool isActivityUpdateScheduled() const;

    // ---- stack hooks ----
    void currentModeDidChangeByMovingToItem(const std::shared_ptr<MapsChromeViewItem>& toItem,
                                            const std::shared_ptr<MapsChromeViewItem>& fromItem,
                                            bool animated) override;
    void willPopMode(const ChromeModePtr& mode) override;

    // ---- app state ----
    // The whole state (the saved state the app restores at launch).
    std::shared_ptr<MapsActivity> mapsActivity();
    // Applies display options and pushes a place card (one place) or a result list (any other
    // number of places); nothing else of the record.
    void setMapsActivity(const MapsActivity& activity);
    // None for a mask of 0.
    std::shared_ptr<MapsActivity> mapsActivityWithFidelity(MapsActivityFidelity fidelity);
    // The places a voice-assistant request means: the selected one, or all.
    std::vector<kestros::maps::MapItemPtr> mapItemsForContext();
    // Always a value: the default traits with the map's mode, region, zoom and times.
    std::optional<kestros::maps::Traits> newTraits() override;

    // ---- hand-over ----
    std::shared_ptr<kestros::activity::UserActivity> dedoZeduzede();
    void updateDedoZeduzede();
    // The platform collects the activity (any thread).
    void dedoZeduzedeWillSave(kestros::activity::UserActivity& activity);
    bool hasDedoZeduzede() const { return dedoZeduzede_ != nullptr; }

    // ---- corners ----
    bool cornersHidden() const;
    void setCornersHidden(bool hidden);
    // The four masks: upper left, upper right, bottom left, bottom right.
    std::vector<kestros::ui::ViewPtr> cornerMasks() const;

    // ---- alerts ----
    void showNavSafetyWarningForType(uint32_t type);
    // Only for a location error with a recovery suggestion; nothing otherwise.
    void presentLocationAuthorizationError(const kestros::Error& error, std::function<void()> handler);
    // Whether presentLocationAuthorizationError shows an alert for the error (a caller waiting for
    // its handler must otherwise end the wait itself).
    static bool showsLocationAuthorizationAlertForError(const kestros::Error& error);

    // ---- the wrist maps service's callbacks (its connection's queue) ----
    void bookmarksUpdated() override {}
    void pinsUpdated() override {}
    void historyUpdated() override {}
    void debugFetchStateSnapshot(std::function<void(std::string snapshot, std::string error)> reply) override;

    // ---- diagnostics ----
    // "<map layer>\nModes <modes>\nVCs <view controllers>\n".
    std::string diagnosticString();
    // What the diagnostic signal runs on the main queue.
    void logDiagnosticDump();

    // ---- guidance on the map ----
    void configureForBeginNavigation();
    void configureForEndNavigation();
    void updateNavigationAnnotations();

    // Made with create().
    PeltoAppChromeViewController();

protected:
    // The second half of creation (needs the shared pointer).
    void didCreate();

private:
    void openStateSnapshotConnection();
    void scheduleActivityUpdate();
    void cancelScheduledActivityUpdate();
    void presentAlertSheet(const std::shared_ptr<kestros::ui::ViewController>& sheet);
    std::shared_ptr<kestros::qpc::ObjectConnection> makeServiceConnection();

    kestros::ui::ViewPtr upperLeftCorner_, upperRightCorner_, bottomLeftCorner_, bottomRightCorner_;
    std::shared_ptr<kestros::dispatch::Source> sigInfoSrc_;
    std::shared_ptr<kestros::activity::UserActivity> dedoZeduzede_;
    std::shared_ptr<kestros::activity::UserActivityDelegate> activityDelegate_;
    PeltoCrownZoomFocus focus_;
    double lastCrownScaleFactor_ = 1.0;
    std::shared_ptr<kestros::ui::CrownInputSequencer> crownSequencer_;
    std::shared_ptr<PeltoAlwaysWorksEdgePanRecognizer> dummyEdgeSwipe_;
    LoadingTokenPtr loadingMapNetworkActivity_;
    kestros::maps::Coordinate lastActivityUpdateCenterCoordinate_;
    float lastActivityUpdateZoomLevel_ = 0;
    std::shared_ptr<kestros::qpc::ObjectConnection> stateSnapshotListenerConnection_;
    bool zoomLevelChangedByUser_ = false;
    // The pending delayed activity update (its generation; 0 none).
    uint64_t activityUpdateGeneration_ = 0;
    bool activityUpdateScheduled_ = false;
    std::shared_ptr<kestros::ui::TapGestureRecognizer> doubleTap_;
    std::shared_ptr<kestros::ui::QUASSTapGestureRecognizer> forcePress_;
    // The press in progress has opened its menu.
    bool forcePressHandled_ = false;
    // Asks for location access when the tracking button needs it.
    kestros::location::LocationManagerPtr locationManager_;
    // The composed route the route line was made from.
    std::weak_ptr<const kestros::maps::GeoComposedRoute> routeLineRoute_;

public:
    // The connection of the state-snapshot listener.
    const std::shared_ptr<kestros::qpc::ObjectConnection>& stateSnapshotListenerConnection() const {
        return stateSnapshotListenerConnection_;
    }
};
using PeltoAppChromePtr = std::shared_ptr<PeltoAppChromeViewController>;

}  // namespace peltomaps
