#pragma once

// Map browsing: the app's default mode, the full-screen map around the wearer with the tracking
// button and the name of the area in view as the chrome's title. While current it shows the
// wearer's location, turns the map north, drops a pin on a one-second press (snapping to the
// wearer within 30 points), opens a place card for a tapped label or pin, offers the force-press
// menu (Search, Nearby where categories exist, Contacts, the map type), shows the map-loading
// alert at most once a minute, ticks at the closest zoom and bumps when a dropped pin lands.
//
// Made with create() by the coordinator and the home list and pushed on the app chrome; main
// thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "PeltoMaps/Browsing/ContactPickerViewControllers.h"
#include "PeltoMaps/Browsing/PeltoMapBrowsingViewController.h"
#include "PeltoMaps/Browsing/PeltoReverseGeocodeProvider.h"
#include "PeltoMaps/Chrome/ChromeModeController.h"
#include "PeltoMaps/Root/PeltoAppChromeModeController.h"
#include "kestros/contacts/ContactStore.h"
#include "kestros/maps/Geometry.h"
#include "kestros/maps/MapService.h"
#include "kestros/maps/MapView.h"
#include "kestros/maps/MapViewDelegate.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/ui/Gesture.h"

namespace peltomaps {

// The usage actions the mode reports.
enum PeltoMapBrowsingUsageAction : int32_t {
    kPeltoBrowsingUsageMenuShown = 351,
    kPeltoBrowsingUsageTransitChosen = 142,
    kPeltoBrowsingUsageStandardChosen = 59,
    kPeltoBrowsingUsageSearchChosen = 25,
    kPeltoBrowsingUsageContactsChosen = 43,
    kPeltoBrowsingUsageNearbyChosen = 352,
    kPeltoBrowsingUsagePinDropped = 54,
    kPeltoBrowsingUsageContactAddressSearched = 103,
    kPeltoBrowsingUsageTrackingFollow = 44,
    kPeltoBrowsingUsageTrackingOther = 46,
    kPeltoBrowsingUsageLabelTapped = 73,
    kPeltoBrowsingUsagePinTapped = 29,
};

// The standard defaults key of the chosen map type (13 transit, anything else standard).
inline constexpr char kPeltoPreferredMapTypeKey[] = "PreferredMapType";
// The key under which a tapped label's or pin's card is filled when it next becomes current.
inline constexpr char kPeltoReloadItemActionKey[] = "reloadItem";

// Posted on the default centre (any object) when the app enters the background.
inline constexpr char kPeltoApplicationDidEnterBackgroundNotification[] = "PeltoApplicationDidEnterBackgroundNotification";

// System sounds: the closest zoom level, a dropped pin landing.
inline constexpr uint32_t kPeltoSoundZoomLimit = 1409;
inline constexpr uint32_t kPeltoSoundPinDropped = 1416;

// One entry of the force-press menu: its image (by the size word), title and what it does.
struct PeltoMapBrowsingMenuItem {
    enum class Kind { Search, Nearby, Contacts, Transit, Standard };
    Kind kind;
    std::string imageName;  // e.g. "quass_search-regular"
    std::string title;      // localized
    std::function<void()> action;
};

class PeltoMapBrowsingModeController : public PeltoAppChromeModeController,
                                       public PeltoMapBrowsingViewControllerDelegate,
                                       public PeltoReverseGeocodeObserver,
                                       public ContactListViewControllerDelegate,
                                       public ContactDetailViewControllerDelegate,
                                       public kestros::maps::MapViewDelegate {
public:
    static std::shared_ptr<PeltoMapBrowsingModeController> create();
    ~PeltoMapBrowsingModeController() override;

    // ---- mode ----
    void becomeCurrentModeWithViews(MapsChromeViews& views, bool animated,
                                    const std::optional<kestros::plist::Value>& state,
                                    const std::shared_ptr<ChromeModeController>& fromMode) override;
    void resignCurrentModeAnimated(bool animated, const std::shared_ptr<ChromeModeController>& toMode) override;
    kestros::ui::ViewControllerPtr viewController() override;
    bool showsMapView() const override { return true; }
    // The launch handler may centre the map on the wearer with this mode on top.
    bool implementsSupportsLocateOnLaunch() const override { return true; }
    bool supportsLocateOnLaunch() override { return true; }
    std::string className() const override { return "PeltoMapBrowsingModeController"; }

    // The pass-through target: the chrome's map view.
    kestros::ui::ViewPtr passThroughView() override;

    // ---- force-press menu, status bar, hand-over ----
    // Built anew at every call (and reported as usage 351): Search, [Nearby], Contacts, map type.
    std::vector<PeltoMapBrowsingMenuItem> menuItems();
    // The same items as the toolkit's action group (style 0).
    ActionGroupPtr actionGroup() override;
    // Cancels a long press in progress (the mode's and the map's own).
    void actionControllerWillAppear() override;
    void statusBarWasTapped() override;
    // Search pins of the chrome's pins manager, when the mask asks for places.
    void populateMapsActivity(MapsActivity& activity, MapsActivityFidelity fidelity) override;

    bool shouldCenterMapOnUserLocation() const { return shouldCenterMapOnUserLocation_; }
    void setShouldCenterMapOnUserLocation(bool c) { shouldCenterMapOnUserLocation_ = c; }

    // ---- own operations ----
    static std::string defaultMapTitle();
    bool canShowReachabilityError() const;
    bool canShowTransportError() const;
    void centerMapOnUserLocation();
    void browsingViewControllerSelectedUserTrackingButton(PeltoMapBrowsingViewController& controller) override;
    void switchMapToTransit();
    void switchMapToStandard();
    void updateMapTypeToDefault();
    void presentBookmarksAndRecents();
    void presentContacts();
    void presentNearby();
    void handleLongPress(kestros::ui::GestureRecognizer& recognizer);
    // The same with the recogniser's state and its location in the map view.
    void handleLongPressState(kestros::ui::GestureState state, kestros::ui::Point location);
    void dropPinAtCoordinate(const kestros::maps::Coordinate& coordinate);
    void searchForContact(const kestros::contacts::Contact& contact, const std::optional<kestros::plist::Value>& address,
                          const std::optional<std::string>& singleLineAddress);
    void setNeedsRefreshNearbyAvailable();
    bool shouldRefreshNearbyForUpdatedVisibleMapRect(const kestros::maps::MapRect& rect) const;
    void refreshShowNearby();
    void updateUserTrackingButtonAnimated(bool animated, bool fromUserTrackingButton);
    void didEnterBackground();
    void reachabilityChanged(bool reachable);
    void userLocationDidReset();

    // ---- map view delegate ----
    void didSelectLabelMarker(kestros::maps::MapView& mapView, const kestros::maps::LabelMarker& marker) override;
    void didSelectAnnotationView(kestros::maps::MapView& mapView, const kestros::maps::AnnotationViewPtr& view) override;
    void didChangeUserTrackingModeFromTrackingButton(kestros::maps::MapView& mapView, int mode, bool animated,
                                                     bool fromTrackingButton) override;
    void didUpdateUserLocation(kestros::maps::MapView& mapView, kestros::maps::UserLocation& userLocation) override;
    void didFinishInitialUserTrackingModeAnimation(kestros::maps::MapView& mapView) override;
    void regionDidChangeAnimated(kestros::maps::MapView& mapView, bool animated) override;
    void didAnimateInAnnotationViews(kestros::maps::MapView& mapView) override;
    void didChangeDragState(kestros::maps::MapView& mapView, const kestros::maps::AnnotationViewPtr& view,
                            kestros::maps::AnnotationDragState newState, kestros::maps::AnnotationDragState oldState) override;
    void didFailLoadingMap(kestros::maps::MapView& mapView, const kestros::Error& error) override;

    // ---- reverse-geocode observer ----
    void reverseGeocodeProviderStartedGeocodeType(PeltoReverseGeocodeProvider& provider, uint32_t type) override;
    void reverseGeocodeProviderGeocodedTitle(PeltoReverseGeocodeProvider& provider,
                                             const std::optional<std::string>& title) override;

    // ---- contacts list and detail ----
    void contactListDidPickContact(const kestros::contacts::Contact& contact) override;
    void contactDetailDidPickAddress(const kestros::plist::Value& address, const std::optional<std::string>& label,
                                     const kestros::contacts::Contact& contact) override;
    // Only entries of the address property (kContactAddressProperty) are searched.
    void contactDetailDidPickEntry(const std::string& entry, int32_t propertyType, const std::optional<std::string>& label,
                                   const kestros::contacts::Contact& contact);
    static constexpr int32_t kContactAddressProperty = 5;

    // ---- state, for the chrome and the tests ----
    const std::shared_ptr<PeltoMapBrowsingViewController>& browsingViewController() const { return viewController_; }
    const std::shared_ptr<PeltoReverseGeocodeProvider>& geocodeProvider() const { return geocodeProvider_; }
    const std::shared_ptr<kestros::ui::LongPressGestureRecognizer>& longPressRecognizer() const { return longPressRecognizer_; }
    bool showNearby() const { return showNearby_; }
    bool shouldBumpOnPinDrop() const { return shouldBumpOnPinDrop_; }
    float lastZoomLevel() const { return lastZoomLevel_; }
    bool hasShownErrorSinceLastReachable() const { return hasShownErrorSinceLastReachable_; }
    double lastErrorShownTime() const { return lastErrorShownTime_; }
    const kestros::maps::MapRect& lastNearbyVisibleMapRect() const { return lastNearbyVisibleMapRect_; }
    bool isNearbyCheckScheduled() const { return nearbyTimerGeneration_ != 0; }
    bool isRegisteredForReachability() const { return registeredForReachability_; }

    // Constants.
    static constexpr double kPinSnapRadius = 30.0;
    static constexpr double kLongPressDuration = 1.0;
    static constexpr double kEpsilon = 1.1920928955078125e-07;
    static constexpr double kErrorAlertInterval = 60.0;
    static constexpr kestros::time::Duration kTrackingResetDelay = std::chrono::seconds(1);
    static constexpr kestros::time::Duration kNearbyCheckDelay = std::chrono::seconds(1);

    PeltoMapBrowsingModeController();  // use create()

private:
    kestros::maps::MapViewPtr chromeMapView() const;
    void reportUsage(int32_t action) const;
    void showMapLoadingAlert();
    void registerForReachability();
    void unregisterFromReachability();
    void observeUserLocationReset(const kestros::maps::MapViewPtr& mapView);
    void stopObservingUserLocationReset();
    void pushMode(const ChromeModePtr& mode, bool animated);
    kestros::maps::Traits defaultTraitsWithTransportTypes() const;
    std::optional<kestros::maps::Traits> newTraits() const;

    std::shared_ptr<PeltoMapBrowsingViewController> viewController_;
    std::shared_ptr<PeltoReverseGeocodeProvider> geocodeProvider_;
    bool shouldBumpOnPinDrop_ = false;
    float lastZoomLevel_ = 0;
    bool showNearby_ = false;
    uint64_t nearbyTimerGeneration_ = 0;  // of the pending availability check; 0 when none
    uint64_t nextTimerGeneration_ = 0;
    kestros::maps::MapRect lastNearbyVisibleMapRect_;
    std::shared_ptr<kestros::ui::LongPressGestureRecognizer> longPressRecognizer_;
    bool hasShownErrorSinceLastReachable_ = false;
    double lastErrorShownTime_ = 0;
    bool shouldCenterMapOnUserLocation_ = true;
    bool registeredForReachability_ = false;
    const void* reachabilityKey_ = nullptr;
    kestros::notify::ObserverToken backgroundObservation_;
    kestros::notify::ObserverToken resetObservation_;
    std::weak_ptr<kestros::maps::MapView> observedMapView_;
    std::weak_ptr<kestros::maps::MapView> longPressMapView_;
};
using PeltoMapBrowsingModePtr = std::shared_ptr<PeltoMapBrowsingModeController>;

}  // namespace peltomaps
