#pragma once

// The place card: the mode of the wrist chrome that shows one map item (a search result, a
// bookmark or history entry, a dropped pin, the wearer's own location) as a list of sections and
// turns taps on its rows into the app's actions through the chrome mode coordinator.
//
// The card is a mode; its page is the map framework's place card (pageViewController()), whose
// section provider and delegate the card is. Creators make a card with create(), may set
// allMapItems and fromPinAnnotation, push it on the chrome and then update it with a map item
// or an annotation (the update may come when the mode next becomes current).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "PeltoMaps/PlaceCard/PeltoPlaceCardETADataSource.h"
#include "PeltoMaps/Root/PeltoAppChromeModeController.h"
#include "PeltoMaps/State/MapsActivity.h"
#include "PeltoMaps/Wrist/PeltoMapItemAnnotation.h"
#include "PeltoMaps/Wrist/PeltoPinsManager.h"
#include "kestros/location/Geocoder.h"
#include "kestros/location/LocationManager.h"
#include "kestros/maps/GeoRecords.h"
#include "kestros/maps/MapItem.h"
#include "kestros/maps/MapsLocationManager.h"
#include "kestros/maps/PlaceCard.h"

namespace peltomaps {

class PeltoAppChromeViewController;

inline constexpr char kPeltoCurrentLocationCellIdentifier[] = "CurrentLocationCellIdentifier";
inline constexpr char kPeltoRemovePinCellIdentifier[] = "RemovePinCell";

// Usage actions the card reports (with the shown item).
enum PeltoPlaceCardUsageAction : int32_t {
    kPeltoUsagePlaceCardDismissed = 21,
    kPeltoUsagePhoneNumberSelected = 2,
    kPeltoUsageAttributionTapped = 10,
    kPeltoUsageStartGuidanceDriving = 284,
    kPeltoUsageStartGuidanceWalking = 285,
    kPeltoUsageStartGuidanceTransit = 286,
    kPeltoUsageRemovePin = 314,
    kPeltoUsageMapTapped = 315,
};

// The map item that stands for the wearer's location on a card.
class _PeltoPlaceCardUserLocationMapItem : public kestros::maps::MapItem {
public:
    // From a location fix (none: a place without a coordinate).
    static std::shared_ptr<_PeltoPlaceCardUserLocationMapItem> initWithLocation(
        const std::optional<kestros::location::Location>& fix);
    // initWithPlacemark: a place at the coordinate with that address dictionary.
    static std::shared_ptr<_PeltoPlaceCardUserLocationMapItem> initWithPlacemark(
        const kestros::maps::Coordinate& coordinate, const kestros::plist::Value& addressDictionary);

    // The localized "My Location [Pelto]".
    std::optional<std::string> name() const override;
    bool isCurrentLocation() const override { return true; }
    // 22 by 22 points at the screen's scale: a white disc with the puck colour inset by 3 points.
    std::shared_ptr<kestros::ui::Image> placeCardIcon() const;

    explicit _PeltoPlaceCardUserLocationMapItem(kestros::maps::GeoMapItem geo)
        : MapItem(std::move(geo), false, true) {}
};

// Section delegates.
class PeltoPlaceCardCurrentLocationDataSource;
class PeltoPlaceCardPinDataSource;

class PeltoPlaceCardCurrentLocationDataDelegate : public virtual kestros::maps::PlaceCardSectionDelegate {
public:
    virtual void placeCardSectionSelectedMarkLocation(PeltoPlaceCardCurrentLocationDataSource& section) = 0;
};

class PeltoPlaceCardDroppedPinDataDelegate : public virtual kestros::maps::PlaceCardSectionDelegate {
public:
    virtual void placeCardSectionSelectedRemovePin(PeltoPlaceCardPinDataSource& section) = 0;
};

// "Mark My Location": one row; a tap asks the delegate to mark the wearer's location.
class PeltoPlaceCardCurrentLocationDataSource : public kestros::maps::PlaceCardSectionData {
public:
    using PlaceCardSectionData::PlaceCardSectionData;
    int numberOfRows() const override { return 1; }
    kestros::ui::TableViewCellPtr cellForRow(int row, kestros::ui::TableView& tableView) override;
    void notifyDelegateForActionAtRow(int row) override;
    std::string className() const override { return "PeltoPlaceCardCurrentLocationDataSource"; }
};

// "Remove Pin": one row; a tap asks the delegate to remove the pin.
class PeltoPlaceCardPinDataSource : public kestros::maps::PlaceCardSectionData {
public:
    using PlaceCardSectionData::PlaceCardSectionData;
    int numberOfRows() const override { return 1; }
    kestros::ui::TableViewCellPtr cellForRow(int row, kestros::ui::TableView& tableView) override;
    void notifyDelegateForActionAtRow(int row) override;
    std::string className() const override { return "PeltoPlaceCardPinDataSource"; }
};

class PeltoPlaceCardViewController : public PeltoAppChromeModeController,
                                     public PeltoPlaceCardETADataDelegate,
                                     public PeltoPlaceCardCurrentLocationDataDelegate,
                                     public PeltoPlaceCardDroppedPinDataDelegate,
                                     public kestros::maps::PlaceCardViewControllerDelegate,
                                     public kestros::maps::PlaceCardSectionProvider,
                                     public PeltoPinsManagerObserver,
                                     public kestros::maps::MapsLocationObserver {
public:
    // init: a card with its page; the card is the page's delegate and section provider.
    static std::shared_ptr<PeltoPlaceCardViewController> create();
    ~PeltoPlaceCardViewController() override;

    // ---- mode ----
    kestros::ui::ViewControllerPtr viewController() override;
    bool showsMapView() const override { return false; }
    void setChromeViewController(ChromeViewController* chrome) override;
    void becomeCurrentModeWithViews(MapsChromeViews& views, bool animated,
                                    const std::optional<kestros::plist::Value>& state,
                                    const std::shared_ptr<ChromeModeController>& fromMode) override;
    void resignCurrentModeAnimated(bool animated, const std::shared_ptr<ChromeModeController>& toMode) override;
    void modeDidAppear(bool animated) override;
    void modeWillDisappear(bool animated) override;
    std::string className() const override { return "PeltoPlaceCardViewController"; }

    // ---- what creators set ----
    const std::vector<kestros::maps::MapItemPtr>& allMapItems() const { return allMapItems_; }
    // A copy is kept; the context records are rebuilt from it.
    void setAllMapItems(std::vector<kestros::maps::MapItemPtr> items);
    bool fromPinAnnotation() const { return fromPinAnnotation_; }
    void setFromPinAnnotation(bool f) { fromPinAnnotation_ = f; }

    // ---- updates ----
    void updateWithMapItem(const kestros::maps::MapItemPtr& item, bool animated);
    void updateWithAnnotation(const PeltoMapItemAnnotationPtr& annotation, bool animated = false);
    // The item shown (after the update's replacement of a plain current-location item).
    kestros::maps::MapItemPtr mapItem() const;
    const PeltoMapItemAnnotationPtr& currentAnnotation() const { return currentAnnotation_; }

    // ---- the page ----
    const std::shared_ptr<kestros::maps::PlaceCardViewController>& pageViewController() const { return page_; }
    std::vector<kestros::maps::PlaceCardSectionPtr> createSectionsForMapItem(const kestros::maps::MapItemPtr& item) override;
    kestros::ui::TableViewCellPtr cellForRowInSection(int row, const kestros::maps::PlaceCardSectionData& section) override;

    // ---- hand-over ----
    void populateMapsActivity(MapsActivity& activity, MapsActivityFidelity fidelity) override;

    // ---- taps on the page's own sections ----
    void placeCardViewControllerDidTapMap(kestros::maps::PlaceCardViewController& card) override;
    void placeCardViewControllerDidSelectPhoneNumber(kestros::maps::PlaceCardViewController& card,
                                                     const std::string& phoneNumber) override;
    void placeCardViewControllerDidTapAttribution(kestros::maps::PlaceCardViewController& card) override;

    // ---- taps on the card's sections ----
    void placeCardSectionWantsToStartNavigationWithTransportType(PeltoPlaceCardETADataSource& section,
                                                                 int32_t transportType) override;
    void placeCardSectionSelectedMarkLocation(PeltoPlaceCardCurrentLocationDataSource& section) override;
    void placeCardSectionSelectedRemovePin(PeltoPlaceCardPinDataSource& section) override;

    // ---- pins ----
    void pinsManagerUpdatedAnnotation(PeltoPinsManager& manager, const kestros::maps::AnnotationPtr& annotation) override;

    // ---- the shared location manager's observer calls (failures and pauses change nothing) ----
    void locationManagerUpdatedLocation(kestros::maps::MapsLocationManager& manager) override;
    bool locationManagerShouldPauseLocationUpdates(kestros::maps::MapsLocationManager&) override { return true; }

    // ---- internal steps ----
    void startNavigationForType(int32_t transportType);
    void _markLocation();
    void _tappedMap();
    void _startUpdatingLocation();
    void _stopUpdatingLocation();

    // ---- state, for the chrome and the tests ----
    const std::shared_ptr<PeltoPlaceCardETADataSource>& etaDataSource() const { return etaDataSource_; }
    bool showingCurrentLocation() const { return showingCurrentLocation_; }
    bool isUserLocationReverseGeocoded() const { return isUserLocationReverseGeocoded_; }
    const std::optional<kestros::location::Location>& lastUserLocation() const { return lastUserLocation_; }
    bool isObservingLocation() const { return observingLocation_; }

    PeltoPlaceCardViewController();

private:
    void setUpPage();
    bool isCardCurrent() const;
    void reverseGeocode(const kestros::location::Location& fix);
    void cancelReverseGeocode();
    void submitUsage(int32_t action) const;
    // Runs next at once, or after the wearer agreed to end the guidance or route preview.
    void runAfterEndingNavigation(std::function<void()> next);

    std::shared_ptr<kestros::maps::PlaceCardViewController> page_;
    std::shared_ptr<PeltoPlaceCardETADataSource> etaDataSource_;
    bool showingCurrentLocation_ = false;
    std::optional<kestros::location::Location> lastUserLocation_;
    bool isUserLocationReverseGeocoded_ = false;
    std::shared_ptr<kestros::location::Geocoder> reverseGeocoder_;
    uint64_t geocodeGeneration_ = 0;
    PeltoMapItemAnnotationPtr currentAnnotation_;
    // The pins manager the card observes (its chrome's).
    std::weak_ptr<PeltoPinsManager> observedPins_;
    std::vector<kestros::maps::MapItemStorage> contextItems_;
    std::vector<kestros::maps::MapItemStorage> strippedContextItems_;
    bool fromPinAnnotation_ = false;
    std::vector<kestros::maps::MapItemPtr> allMapItems_;
    bool observingLocation_ = false;
    bool isCurrent_ = false;
};
using PeltoPlaceCardViewControllerPtr = std::shared_ptr<PeltoPlaceCardViewController>;

}  // namespace peltomaps
