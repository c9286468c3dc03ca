/*
 * Runs the place card mode: it owns the platform's card page and acts as its delegate and section
 * provider. An item enters through updateWithMapItem, which prepares the page and passes the item
 * on; createSectionsForMapItem supplies the sections, and taps come back as delegate calls that go
 * on to the mode coordinator, the pins manager or a system service. While the card shows the
 * wearer's location, it also observes location fixes and reverse geocodes them to fill in the
 * address. Cards must be made with create, because the page is set up only after a shared pointer
 * owns the card.
 */
#include "PeltoMaps/PlaceCard/PeltoPlaceCardViewController.h"
#include "PeltoMaps/Toolkit/PeltoCrownScrolling.h"

#include <unistd.h>

#include <cmath>

#include "PeltoMaps/App/AppDelegate.h"
#include "PeltoMaps/Coordinator/PeltoChromeModeCoordinator.h"
#include "PeltoMaps/Foundation/MapsLocalizedString.h"
#include "PeltoMaps/Root/PeltoAppChromeViewController.h"
#include "PeltoMaps/Theme/PeltoTheme.h"
#include "PeltoMaps/Wrist/PeltoChromeViewController.h"
#include "PeltoMaps/Wrist/PeltoDroppedPinMapItem.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/maps/GeoCountryConfiguration.h"
#include "kestros/maps/Geometry.h"
#include "kestros/maps/MapService.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/scene/Application.h"
#include "kestros/scene/SystemService.h"
#include "kestros/ui/ImageContext.h"
#include "kestros/ui/Screen.h"

namespace peltomaps {

namespace km = kestros::maps;
namespace ku = kestros::ui;
namespace kl = kestros::location;

namespace {

// The zoom level of the map around a place that has no display region of its own.
constexpr double kTappedMapZoomLevel = 15;
// When a new fix is worth another reverse geocode.
constexpr double kGeocodeAccuracyChange = 50;     // metres
constexpr double kGeocodeDistanceChange = 500;    // metres
constexpr double kGeocodeTimeChange = 60;         // seconds
// The smallest change of latitude or longitude that counts as movement, about a millimetre on the
// ground. It keeps a repeated fix with the same coordinates from causing a geocode just because
// time has passed.
constexpr float kGeocodeCoordinateChange = 1e-8f; // degrees
// The in-store demonstration program during which the phone row does nothing.
constexpr int64_t kNoCallsStoreDemoProgram = 5;

// Changes ASCII letters only and so does not depend on the locale; other bytes pass through
// unchanged.
std::string upperCased(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return s;
}

// With a valid country code on the place, both that country and the current one must support
// directions. A missing or unknown code leaves the decision to the current country alone. A code
// written "fr" is looked up as "FR".
bool travelTimesSupported(const km::MapItem& item) {
    const auto& config = km::GeoCountryConfiguration::sharedConfiguration();
    std::string code;
    if (item.geoMapItem().address && item.geoMapItem().address->countryCode)
        code = upperCased(*item.geoMapItem().address->countryCode);
    if (!code.empty() && km::GeoCountryConfiguration::isISOCountryCode(code))
        return config.countryCodeSupportsFeature(code, km::kGeoCountryFeatureDirections) &&
               config.currentCountrySupportsFeature(km::kGeoCountryFeatureDirections);
    return config.currentCountrySupportsFeature(km::kGeoCountryFeatureDirections);
}

// Both conditions must hold: demo mode is on and the demo program is the one without calls. The
// program number has no effect outside demo mode.
bool storeDemoBlocksCalls() {
    if (!kestros::prefs::getAppBooleanValue(kPeltoStoreDemoModeKey, kPeltoStoreDemoDomain)) return false;
    return kestros::prefs::getAppIntegerValue(kPeltoStoreDemoProgramKey, kPeltoStoreDemoDomain) == kNoCallsStoreDemoProgram;
}

// A dequeued cell of another class fails the cast and is replaced by a new one, so callers always
// get a pill cell whose label they can set.
std::shared_ptr<km::PillLabelCell> pillCell(ku::TableView& table, const char* identifier) {
    if (auto reused = std::dynamic_pointer_cast<km::PillLabelCell>(table.dequeueReusableCell(identifier))) return reused;
    return km::PillLabelCell::create(identifier);
}

km::GeoMapItem geoItemAt(const std::optional<kl::Location>& fix) {
    km::GeoMapItem geo;
    // Without a fix the centre is left as the record's default, and the item is still created.
    if (fix) geo.center = km::Coordinate{fix->coordinate.latitude, fix->coordinate.longitude};
    return geo;
}

}  // namespace

// ---- the wearer's location item ----

std::shared_ptr<_PeltoPlaceCardUserLocationMapItem> _PeltoPlaceCardUserLocationMapItem::initWithLocation(
    const std::optional<kl::Location>& fix) {
    return std::make_shared<_PeltoPlaceCardUserLocationMapItem>(geoItemAt(fix));
}

std::shared_ptr<_PeltoPlaceCardUserLocationMapItem> _PeltoPlaceCardUserLocationMapItem::initWithPlacemark(
    const km::Coordinate& coordinate, const kestros::plist::Value& addressDictionary) {
    km::GeoMapItem geo;
    geo.center = coordinate;
    geo.address = km::GeoAddress::fromAddressDictionary(addressDictionary);
    return std::make_shared<_PeltoPlaceCardUserLocationMapItem>(std::move(geo));
}

std::optional<std::string> _PeltoPlaceCardUserLocationMapItem::name() const {
    return MapsLocalizedString("My Location [Pelto]");
}

std::shared_ptr<ku::Image> _PeltoPlaceCardUserLocationMapItem::placeCardIcon() const {
    constexpr double kSide = 22, kInset = 3;
    ku::ImageContext context({kSide, kSide}, false, ku::Screen::main().scale());
    auto disc = [&context](const ku::Rect& r, ku::Color c) {
        context.addArc({r.origin.x + r.size.width / 2, r.origin.y + r.size.height / 2}, r.size.width / 2, 0, 2 * M_PI, true);
        context.closePath();
        context.fillPath(c);
    };
    // The white disc is painted first and the coloured one over it. With a side of 22 and an inset
    // of 3, the inner disc is 16 wide around the same centre (11, 11), which leaves a white ring 3
    // points wide.
    disc({0, 0, kSide, kSide}, ku::Color::whiteColor());
    disc({kInset, kInset, kSide - 2 * kInset, kSide - 2 * kInset}, PeltoTheme::peltoPuckColor());
    return context.image();
}

// ---- the card's own sections ----

ku::TableViewCellPtr PeltoPlaceCardCurrentLocationDataSource::cellForRow(int, ku::TableView& table) {
    auto cell = pillCell(table, kPeltoCurrentLocationCellIdentifier);
    cell->titleLabel()->setText(MapsLocalizedString("Mark My Location [Pelto]"));
    return cell;
}

void PeltoPlaceCardCurrentLocationDataSource::notifyDelegateForActionAtRow(int) {
    // The section knows its delegate only as a general section delegate. The cast finds the
    // interface for this tap, and a delegate that does not have it, or is gone, makes the tap do
    // nothing.
    if (auto d = std::dynamic_pointer_cast<PeltoPlaceCardCurrentLocationDataDelegate>(delegate()))
        d->placeCardSectionSelectedMarkLocation(*this);
}

ku::TableViewCellPtr PeltoPlaceCardPinDataSource::cellForRow(int, ku::TableView& table) {
    auto cell = pillCell(table, kPeltoRemovePinCellIdentifier);
    cell->titleLabel()->setText(MapsLocalizedString("Remove Pin [Pelto]"));
    cell->titleLabel()->setNumberOfLines(1);
    return cell;
}

void PeltoPlaceCardPinDataSource::notifyDelegateForActionAtRow(int) {
    if (auto d = std::dynamic_pointer_cast<PeltoPlaceCardDroppedPinDataDelegate>(delegate()))
        d->placeCardSectionSelectedRemovePin(*this);
}

// ---- the card ----

PeltoPlaceCardViewController::PeltoPlaceCardViewController() = default;

std::shared_ptr<PeltoPlaceCardViewController> PeltoPlaceCardViewController::create() {
    auto card = std::make_shared<PeltoPlaceCardViewController>();
    card->setUpPage();
    return card;
}

// Separate from the constructor because shared_from_this throws until a shared pointer owns the
// object. The other methods use page_ mostly without a null check, so this has to run before an
// item is shown.
void PeltoPlaceCardViewController::setUpPage() {
    page_ = km::PlaceCardViewController::create();
    auto self = std::static_pointer_cast<PeltoPlaceCardViewController>(shared_from_this());
    page_->setDelegate(std::static_pointer_cast<km::PlaceCardViewControllerDelegate>(self));
    page_->setSectionProvider(std::static_pointer_cast<km::PlaceCardSectionProvider>(self));
}

// Observers are removed by the plain this pointer, since shared_from_this no longer works during
// destruction. The geocoder's completion holds the card weakly, so a late answer finds nothing to
// update.
PeltoPlaceCardViewController::~PeltoPlaceCardViewController() {
    if (auto pins = observedPins_.lock()) pins->removeObserver(this);
    if (observingLocation_) km::MapsLocationManager::sharedLocationManager().stopLocationUpdateWithObserver(this);
    if (reverseGeocoder_) reverseGeocoder_->cancelGeocode();
}

ku::ViewControllerPtr PeltoPlaceCardViewController::viewController() { return page_; }

km::MapItemPtr PeltoPlaceCardViewController::mapItem() const { return page_ ? page_->mapItem() : nullptr; }

void PeltoPlaceCardViewController::setChromeViewController(ChromeViewController* chrome) {
    // Leaves the old chrome's pins manager before joining the new one, so the card observes one
    // manager at most. A null chrome, or one that is not the wrist's, ends with no observation at
    // all.
    if (auto pins = observedPins_.lock()) pins->removeObserver(this);
    observedPins_.reset();
    PeltoAppChromeModeController::setChromeViewController(chrome);
    auto* wrist = dynamic_cast<PeltoChromeViewController*>(chrome);
    auto self = weak_from_this().lock();
    if (wrist && wrist->pinsManager() && self) {
        // This pointer shares ownership with the card but points at its observer base, so it needs
        // no separate control block that could delete the card a second time.
        auto observer = std::shared_ptr<PeltoPinsManagerObserver>(self, static_cast<PeltoPinsManagerObserver*>(this));
        wrist->pinsManager()->addObserver(observer);
        observedPins_ = wrist->pinsManager();
    }
}

// Prepares a full and a stripped record for each item in advance, and populateMapsActivity later
// picks one of the two lists. Null entries stay in allMapItems_ but get no records.
void PeltoPlaceCardViewController::setAllMapItems(std::vector<km::MapItemPtr> items) {
    allMapItems_ = std::move(items);
    contextItems_.clear();
    strippedContextItems_.clear();
    for (const auto& item : allMapItems_) {
        if (!item) continue;
        contextItems_.push_back(km::MapItemStorage::mapItemStorageForGEOMapItem(item->geoMapItem()));
        strippedContextItems_.push_back(km::MapItemStorage::mapItemStorageForGEOMapItem(item->geoMapItem().stripped()));
    }
}

bool PeltoPlaceCardViewController::isCardCurrent() const {
    auto* chrome = chromeViewController();
    return chrome && chrome->isCurrentMode(this);
}

void PeltoPlaceCardViewController::updateWithMapItem(const km::MapItemPtr& given, bool animated) {
    // The local copy holds the item for the whole call, whatever the annotation reset on the next
    // line releases.
    km::MapItemPtr item = given;
    currentAnnotation_.reset();
    const bool wasShowingCurrentLocation = showingCurrentLocation_;
    showingCurrentLocation_ = item && item->isCurrentLocation();
    // Leaving the wearer's location drops the last geocoded fix and the pending request, so an old
    // address cannot replace the new item and a later return starts with a fresh geocode.
    if (wasShowingCurrentLocation && !showingCurrentLocation_) {
        lastUserLocation_.reset();
        isUserLocationReverseGeocoded_ = false;
        cancelReverseGeocode();
        // Fixes are of no use to a card that no longer shows the wearer's location.
        if (observingLocation_) _stopUpdatingLocation();
    }
    // A general current-location item is replaced by the card's own kind, which brings the name
    // and icon for it. An item that already has that kind is kept. Updates start here only if the
    // card is the current mode; otherwise becomeCurrentModeWithViews starts them.
    if (item && item->isCurrentLocation() && !std::dynamic_pointer_cast<_PeltoPlaceCardUserLocationMapItem>(item)) {
        item = _PeltoPlaceCardUserLocationMapItem::initWithLocation(km::MapsLocationManager::sharedLocationManager().lastLocation());
        if (isCardCurrent()) _startUpdatingLocation();
    }
    // Address style and map type go to the page before the item does, because
    // createSectionsForMapItem reads both back from the page.
    page_->setShowsAddressInline(item && (_pelto_isDroppedPin(item) || item->isCurrentLocation()));
    if (auto* chrome = chromeViewController())
        if (auto map = chrome->mapView()) page_->setMapType(map->mapType());
    page_->km::PlaceCardViewController::updateWithMapItem(item, animated);
    if (auto* app = appChromeViewController()) app->updateDedoZeduzede();
}

void PeltoPlaceCardViewController::updateWithAnnotation(const PeltoMapItemAnnotationPtr& annotation, bool animated) {
    if (!annotation) return;
    // The order matters: updateWithMapItem clears currentAnnotation_, so the annotation has to be
    // stored after it.
    updateWithMapItem(annotation->item(), animated);
    currentAnnotation_ = annotation;
}

// Puts the sections in display order: header, then either the mark-location row or the phone and
// travel-time sections, then pin removal, map and attribution. A placeholder item gets no map and
// starts no travel-time section. Each section is given the card as its delegate when it is added.
std::vector<km::PlaceCardSectionPtr> PeltoPlaceCardViewController::createSectionsForMapItem(const km::MapItemPtr& item) {
    std::vector<km::PlaceCardSectionPtr> sections;
    if (!item) return sections;
    auto self = weak_from_this().lock();
    // Sections receive a weak pointer, so they do not keep the card alive. They later cast it to
    // the interface they need, which works because the object behind it is the whole card.
    auto asDelegate = [&self, this]() -> std::weak_ptr<km::PlaceCardSectionDelegate> {
        if (!self) return {};
        return std::shared_ptr<km::PlaceCardSectionDelegate>(self, static_cast<PeltoPlaceCardETADataDelegate*>(this));
    };
    auto add = [&](km::PlaceCardSectionPtr section) {
        if (!section) return;
        section->setDelegate(asDelegate());
        sections.push_back(std::move(section));
    };

    auto header = page_->headerSectionForMapItem(item);
    header->setShowsAddress(page_->showsAddressInline());
    add(header);

    const bool droppedPin = _pelto_isDroppedPin(item);
    if (item->isCurrentLocation()) {
        add(std::make_shared<PeltoPlaceCardCurrentLocationDataSource>(item));
    } else {
        km::PlaceCardSectionPtr business;
        if (item->phoneNumber()) business = page_->businessSectionForMapItem(item);
        const bool supported = travelTimesSupported(*item);
        if (!etaDataSource_ && !item->isPlaceHolder() && supported) {
            etaDataSource_ = PeltoPlaceCardETADataSource::initWithMapItem(item);
            // The delegate is set before the request is sent: an answer that arrives at once
            // refreshes its cells through the delegate, and without one those cells would keep
            // their placeholder text.
            etaDataSource_->setDelegate(asDelegate());
            etaDataSource_->startETARequest();
        } else if (!supported) {
            etaDataSource_.reset();
        }
        add(business);
        if (etaDataSource_) add(etaDataSource_);
    }
    if (droppedPin || fromPinAnnotation_) add(std::make_shared<PeltoPlaceCardPinDataSource>(item));
    if (!item->isPlaceHolder()) {
        auto map = page_->mapSectionForMapItem(item);
        map->setShowsName(page_->showsAddressInline());
        map->setMapType(page_->mapType());
        if (droppedPin) map->setPinTintColor(km::droppedPinTintColor());
        add(map);
        // Asks for the snapshot at the page's present width while the sections are still being put
        // together. Reading view() also loads the page's view if that has not happened yet.
        map->preloadSnapshotForWidth(page_->view()->bounds().size.width);
    }
    add(page_->attributionSectionForMapItem(item));
    return sections;
}

// Lets the travel-time section reach its visible cells: the section asks its delegate, which is
// this card, and the page has the table.
ku::TableViewCellPtr PeltoPlaceCardViewController::cellForRowInSection(int row, const km::PlaceCardSectionData& section) {
    return page_->cellForRowInSection(row, section);
}

// ---- mode transitions ----

void PeltoPlaceCardViewController::becomeCurrentModeWithViews(MapsChromeViews&, bool,
                                                              const std::optional<kestros::plist::Value>&,
                                                              const std::shared_ptr<ChromeModeController>&) {
    // Covers a card that got its item before it became current, when updateWithMapItem did not
    // start the updates. resignCurrentModeAnimated stops them again, so a card in the background
    // does not follow the location.
    if (showingCurrentLocation_) _startUpdatingLocation();
}

// The card's table holds the crown while the card is on top (the page is the platform's own).
void PeltoPlaceCardViewController::modeDidAppear(bool) {
    // The check keeps this from loading the page's view only to give its table the crown;
    // modeWillDisappear tests the same condition before releasing it.
    if (page_ && page_->isViewLoaded()) PeltoListTakeCrown(page_->tableView());
}

void PeltoPlaceCardViewController::modeWillDisappear(bool) {
    if (page_ && page_->isViewLoaded()) PeltoListReleaseCrown(page_->tableView());
}

void PeltoPlaceCardViewController::resignCurrentModeAnimated(bool, const std::shared_ptr<ChromeModeController>&) {
    if (showingCurrentLocation_) _stopUpdatingLocation();
    submitUsage(kPeltoUsagePlaceCardDismissed);
}

void PeltoPlaceCardViewController::submitUsage(int32_t action) const {
    km::MapService::sharedService().submitUsageForTraitsWithActionMapItem(action, mapItem());
}

// ---- hand-over ----

void PeltoPlaceCardViewController::populateMapsActivity(MapsActivity& activity, MapsActivityFidelity fidelity) {
    // Without the places bit the activity is left untouched. With it, the full-data bit chooses
    // between the complete and the stripped records, for the list and for a single presented item
    // alike.
    if (!(fidelity & MapsActivityFidelityPlaces)) return;
    const auto item = mapItem();
    std::optional<size_t> position;
    // Items are compared by pointer, not by content, and the first match wins. Another object for
    // the same place counts as not being in the list, so it is recorded as a presented item
    // instead of a selected index.
    for (size_t i = 0; i < allMapItems_.size(); ++i)
        if (item && allMapItems_[i] == item) {
            position = i;
            break;
        }
    const bool full = (fidelity & MapsActivityFidelityFullPlaceData) != 0;
    for (const auto& record : full ? contextItems_ : strippedContextItems_) activity.addSearchPlaces(record);
    if (!position) {
        if (item)
            activity.setPresentedMapItem(km::MapItemStorage::mapItemStorageForGEOMapItem(
                full ? item->geoMapItem() : item->geoMapItem().stripped()));
    } else {
        activity.setSelectedPlaceIndex(uint64_t(*position));
        activity.setIsPresentingSelectedPlace(true);
    }
}

// ---- taps ----

void PeltoPlaceCardViewController::runAfterEndingNavigation(std::function<void()> next) {
    auto self = shared_from_this();
    PeltoChromeModeCoordinator::sharedInstance().promptToEndNavigationIfNeededFromMode(self, std::move(next));
}

void PeltoPlaceCardViewController::placeCardViewControllerDidTapMap(km::PlaceCardViewController&) {
    std::weak_ptr<ChromeModeController> weak = weak_from_this();
    runAfterEndingNavigation([weak] {
        if (auto self = std::static_pointer_cast<PeltoPlaceCardViewController>(weak.lock())) self->_tappedMap();
    });
}

void PeltoPlaceCardViewController::_tappedMap() {
    // The item is read again when the action runs, not when the map was tapped, since the card may
    // have changed while the prompt was open.
    const auto item = mapItem();
    if (!item) return;
    submitUsage(kPeltoUsageMapTapped);
    auto* wrist = dynamic_cast<PeltoChromeViewController*>(chromeViewController());
    // An ordinary place becomes the single search pin before the map is shown. A dropped pin is
    // skipped because it would otherwise be marked a second time as a search result.
    if (!_pelto_isDroppedPin(item) && wrist && wrist->pinsManager())
        wrist->pinsManager()->setSearchPins(std::vector<PeltoMapItemAnnotationPtr>{PeltoMapItemAnnotation::create(item)}, true);
    if (auto* chrome = chromeViewController())
        if (auto map = chrome->mapView()) {
            km::MapRect target;
            // The place's own display region wins. Without one, the region is computed around the
            // coordinate at level 15 for the map view's present size, so the same place covers
            // more ground on a larger view. An item without a coordinate is centred on (0, 0).
            if (auto region = item->geoMapItem().displayMapRegionOrNil()) {
                target = km::mapRectForRegion(*region);
            } else {
                const auto size = map->bounds().size;
                const auto center = item->coordinate().value_or(km::Coordinate{0, 0});
                target = km::mapRectForCoordinateRegion(
                    km::coordinateRegionForZoomLevel(center, kTappedMapZoomLevel, size.width, size.height));
            }
            map->setVisibleMapRect(target, true);
        }
    PeltoChromeModeCoordinator::sharedInstance().updateChromeToDisplayRegionForMapItem(item, shared_from_this());
}

void PeltoPlaceCardViewController::placeCardViewControllerDidSelectPhoneNumber(km::PlaceCardViewController&,
                                                                                const std::string&) {
    // Checked before anything else, so a blocked tap is not recorded as usage either.
    if (storeDemoBlocksCalls()) return;
    const auto item = mapItem();
    if (!item || !item->phoneNumber()) return;
    submitUsage(kPeltoUsagePhoneNumberSelected);
    // The number comes from the item the card shows, not from the one passed with the tap. If no
    // telephone URL can be made from it, the tap ends here, after the usage was recorded.
    const auto url = km::MapItem::telephonyURLWithDestinationID(*item->phoneNumber());
    if (!url) return;
    kestros::scene::RequestClient client;
    client.pid = int32_t(getpid());
    if (auto app = kestros::scene::Application::shared()) client.bundleIdentifier = app->bundleIdentifier();
    // The reply handler captures nothing from the card, so it may run after the card has gone; it
    // only logs a nonzero result code.
    kestros::scene::SystemService::sharedInstance().openURL(*url, kestros::plist::Value(), client, [](int64_t code) {
        if (code != 0) KESTROS_LOG(kestros::log::kInfo, "PeltoMaps: the phone call could not be started ({})", code);
    });
}

void PeltoPlaceCardViewController::placeCardViewControllerDidTapAttribution(km::PlaceCardViewController&) {
    submitUsage(kPeltoUsageAttributionTapped);
    PeltoChromeModeCoordinator::sharedInstance().updateChromeToDisplayAttributionForMapItem(mapItem(), shared_from_this());
}

void PeltoPlaceCardViewController::placeCardSectionWantsToStartNavigationWithTransportType(PeltoPlaceCardETADataSource&,
                                                                                         int32_t transportType) {
    // Only the three codes the card knows start guidance.
    if (transportType < kPeltoTransportAutomobile || transportType > kPeltoTransportWalking) return;
    startNavigationForType(transportType);
}

void PeltoPlaceCardViewController::startNavigationForType(int32_t transportType) {
    // Each known type records its own usage action before guidance starts. The default case
    // returns, so an unknown code neither records usage nor reaches the coordinator.
    switch (transportType) {
    case kPeltoTransportAutomobile: submitUsage(kPeltoUsageStartGuidanceDriving); break;
    case kPeltoTransportWalking: submitUsage(kPeltoUsageStartGuidanceWalking); break;
    case kPeltoTransportTransit: submitUsage(kPeltoUsageStartGuidanceTransit); break;
    default: return;
    }
    PeltoChromeModeCoordinator::sharedInstance().updateChromeToStartNavigationToMapItem(mapItem(), transportType,
                                                                                       shared_from_this(), false, nullptr);
}

void PeltoPlaceCardViewController::placeCardSectionSelectedMarkLocation(PeltoPlaceCardCurrentLocationDataSource&) {
    std::weak_ptr<ChromeModeController> weak = weak_from_this();
    runAfterEndingNavigation([weak] {
        if (auto self = std::static_pointer_cast<PeltoPlaceCardViewController>(weak.lock())) self->_markLocation();
    });
}

void PeltoPlaceCardViewController::_markLocation() {
    const auto item = mapItem();
    if (!item) return;
    // The pin is made from the item's stored place data, so it stays at the marked position while
    // the wearer moves on. Without a wrist chrome or a pins manager no pin is set, but the
    // coordinator is still told about the location.
    auto pinItem = PeltoDroppedPinMapItem::create(item->geoMapItem(), false);
    auto* wrist = dynamic_cast<PeltoChromeViewController*>(chromeViewController());
    if (wrist && wrist->pinsManager()) wrist->pinsManager()->setDroppedPin(PeltoDroppedPinMapItemAnnotation::create(pinItem), true);
    PeltoChromeModeCoordinator::sharedInstance().updateChromeToMarkLocation(item->location(), shared_from_this());
}

void PeltoPlaceCardViewController::placeCardSectionSelectedRemovePin(PeltoPlaceCardPinDataSource&) {
    // Holding the item here keeps its location available for the coordinator call at the end,
    // after the pins have been changed.
    const auto item = mapItem();
    if (!item) return;
    submitUsage(kPeltoUsageRemovePin);
    auto* wrist = dynamic_cast<PeltoChromeViewController*>(chromeViewController());
    if (wrist && wrist->pinsManager()) {
        // The two kinds of pin are stored apart: a dropped pin is cleared with a null pointer,
        // while the search pins are cleared together by passing no list.
        if (_pelto_isDroppedPin(item))
            wrist->pinsManager()->setDroppedPin(nullptr);
        else
            wrist->pinsManager()->setSearchPins(std::nullopt);
    }
    PeltoChromeModeCoordinator::sharedInstance().updateChromeToRemoveItemAtLocation(item->location(), shared_from_this());
}

void PeltoPlaceCardViewController::pinsManagerUpdatedAnnotation(PeltoPinsManager&, const km::AnnotationPtr& annotation) {
    if (!annotation || annotation.get() != currentAnnotation_.get()) return;
    // updateWithAnnotation takes its argument by reference and clears currentAnnotation_ on the
    // way. Passing the member itself would leave it reading an emptied pointer, so a local copy
    // goes in.
    auto current = currentAnnotation_;
    updateWithAnnotation(current, isCardCurrent());
}

// ---- the wearer's location ----

void PeltoPlaceCardViewController::_startUpdatingLocation() {
    auto self = weak_from_this().lock();
    if (!self) return;
    km::MapsLocationManager::sharedLocationManager().startLocationUpdateWithObserver(
        std::shared_ptr<km::MapsLocationObserver>(self, static_cast<km::MapsLocationObserver*>(this)));
    observingLocation_ = true;
}

void PeltoPlaceCardViewController::_stopUpdatingLocation() {
    km::MapsLocationManager::sharedLocationManager().stopLocationUpdateWithObserver(this);
    observingLocation_ = false;
}

void PeltoPlaceCardViewController::locationManagerUpdatedLocation(km::MapsLocationManager& manager) {
    const auto fix = manager.lastLocation();
    if (!fix) return;
    // The first fix, or the first one after a failed geocode, is sent without comparison. Later
    // fixes are compared with the last one sent, not with the previous fix, so small steps add up.
    if (!isUserLocationReverseGeocoded_ || !lastUserLocation_) {
        reverseGeocode(*fix);
        return;
    }
    const kl::Location& old = *lastUserLocation_;
    // One of three changes is enough. Accuracy going from 70 m to 15 m differs by 55 and counts,
    // as does a move of 500 m. A move of 100 m counts once 60 seconds have passed, but not after
    // 30.
    const bool accuracyChanged = std::fabs(fix->horizontalAccuracy - old.horizontalAccuracy) >= kGeocodeAccuracyChange;
    const bool moved = fix->distanceFrom(old) >= kGeocodeDistanceChange;
    const bool later = fix->timestamp - old.timestamp >= kGeocodeTimeChange &&
                       (std::fabs(fix->coordinate.latitude - old.coordinate.latitude) >= double(kGeocodeCoordinateChange) ||
                        std::fabs(fix->coordinate.longitude - old.coordinate.longitude) >= double(kGeocodeCoordinateChange));
    if (accuracyChanged || moved || later) reverseGeocode(*fix);
}

void PeltoPlaceCardViewController::cancelReverseGeocode() {
    // The new generation number makes answers of earlier requests stale, including one already
    // queued on the main queue that cancelGeocode could no longer hold back.
    ++geocodeGeneration_;
    if (reverseGeocoder_) reverseGeocoder_->cancelGeocode();
    reverseGeocoder_.reset();
}

void PeltoPlaceCardViewController::reverseGeocode(const kl::Location& fix) {
    cancelReverseGeocode();
    // Fix and flag are set when the request starts, not when it succeeds. Fixes that arrive
    // meanwhile then go through the change test instead of cancelling and restarting the request
    // each time.
    lastUserLocation_ = fix;
    isUserLocationReverseGeocoded_ = true;
    reverseGeocoder_ = kl::Geocoder::create(kestros::dispatch::Queue::main());
    // Read after cancelReverseGeocode has raised the counter, so this request carries the current
    // number and earlier ones do not.
    const uint64_t generation = geocodeGeneration_;
    std::weak_ptr<ChromeModeController> weak = weak_from_this();
    reverseGeocoder_->reverseGeocodeLocation(fix, [weak, generation, fix](const std::vector<kl::Placemark>& placemarks,
                                                                          std::optional<kestros::Error> error) {
        auto handle = [weak, generation, fix, placemarks, error] {
            auto self = std::static_pointer_cast<PeltoPlaceCardViewController>(weak.lock());
            // A request that was cancelled or replaced changes nothing.
            if (!self || generation != self->geocodeGeneration_) return;
            if (error || placemarks.empty()) {
                // Clearing the flag lets the next fix try again at once, however little it differs
                // from this one. The card keeps the item it shows.
                self->isUserLocationReverseGeocoded_ = false;
                return;
            }
            if (!self->showingCurrentLocation_) return;
            // Only locality, administrative area and country are taken from the first placemark,
            // so the card shows the wearer's area without a street address.
            km::GeoAddress address;
            address.locality = placemarks.front().locality;
            address.administrativeArea = placemarks.front().administrativeArea;
            address.country = placemarks.front().country;
            auto item = _PeltoPlaceCardUserLocationMapItem::initWithPlacemark(
                km::Coordinate{fix.coordinate.latitude, fix.coordinate.longitude}, address.addressDictionary());
            // Updates the page directly and not through the card's own updateWithMapItem, so a new
            // address leaves the annotation and the location updates as they are.
            self->page_->km::PlaceCardViewController::updateWithMapItem(item);
        };
        // Card state is main-queue state.
        if (kestros::dispatch::Queue::main()->isCurrent())
            handle();
        else
            kestros::dispatch::Queue::main()->async(std::move(handle));
    });
}

}  // namespace peltomaps
