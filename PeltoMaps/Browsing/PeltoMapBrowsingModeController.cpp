/*
 * Runs the map's browsing state inside the app chrome: it prepares the map when it becomes
 * current, answers the map's events and pushes other modes for search, contacts, nearby, place
 * cards and attributions. Menu choices, taps and long presses arrive on the main side; network
 * answers return through onMain and update a card or a flag if its owner still exists. Becoming
 * current and resigning are a pair, the second removing the geocode observer, reset observer and
 * gesture recogniser that the first added. Delayed checks and alert limits rest on small state
 * fields shared between the callbacks.
 */
#include "PeltoMaps/Browsing/PeltoMapBrowsingModeController.h"

#include <cmath>
#include <utility>

#include "PeltoMaps/Coordinator/PeltoChromeModeCoordinator.h"
#include "PeltoMaps/Foundation/MapsLocalizedString.h"
#include "PeltoMaps/Lists/PeltoSearchViewController.h"
#include "PeltoMaps/Nearby/BrowseManager.h"
#include "PeltoMaps/PlaceCard/PeltoMapsWrapperModeController.h"
#include "PeltoMaps/PlaceCard/PeltoPlaceCardViewController.h"
#include "PeltoMaps/Root/PeltoAlertSheetController.h"
#include "PeltoMaps/Root/PeltoAppChromeViewController.h"
#include "PeltoMaps/State/MapsActivity.h"
#include "PeltoMaps/Theme/PeltoErrorExtras.h"
#include "PeltoMaps/Toolkit/VitraneImageExtras.h"
#include "PeltoMaps/Wrist/PeltoDroppedPinMapItem.h"
#include "PeltoMaps/Wrist/PeltoMapItemAnnotation.h"
#include "PeltoMaps/Wrist/PeltoPinsManager.h"
#include "kestros/audio/SystemSound.h"
#include "kestros/dispatch/MainQueue.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/maps/ResourceManifest.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/time/Clock.h"
#include "kestros/ui/ActionSheetItem.h"
#include "kestros/ui/Screen.h"

namespace peltomaps {

namespace km = kestros::maps;
namespace ui = kestros::ui;
using kestros::contacts::Contact;

namespace {

// The result is the last part of the menu picture names: on a compact screen the search row asks
// for "quass_search-compact".
std::string sizeWord() { return ui::Screen::main().variant() == ui::DeviceVariant::Compact ? "compact" : "regular"; }

// Runs work on the main queue: at once when already there.
void onMain(std::function<void()> work) {
    // Callers must cope with both timings: work may have finished by the time onMain returns, or
    // may run in a later turn of the main queue.
    if (kestros::dispatch::mainqueue::isMainThread()) {
        work();
    } else {
        kestros::dispatch::Queue::main()->async(std::move(work));
    }
}

// Midpoint in map points: an origin of (100, 40) with a size of 20 by 10 gives (110, 45).
km::MapPoint centerOf(const km::MapRect& r) {
    return {r.origin.x + r.size.width * 0.5, r.origin.y + r.size.height * 0.5};
}

}  // namespace

// ---- creation ----

std::shared_ptr<PeltoMapBrowsingModeController> PeltoMapBrowsingModeController::create() {
    // The wiring below needs a weak handle to the mode, and that exists once a shared_ptr owns it,
    // so it is done here and not in the constructor. A mode built without create() would have no
    // delegate, no long-press target and no background observation.
    auto mode = std::make_shared<PeltoMapBrowsingModeController>();
    std::weak_ptr<PeltoMapBrowsingModeController> weak = mode;
    mode->viewController_->setDelegate(weak);
    // The mode owns the recogniser, so a strong capture here would form a cycle and neither would
    // be freed.
    mode->longPressRecognizer_->addTarget([weak](ui::GestureRecognizer& r) {
        if (auto self = weak.lock()) self->handleLongPress(r);
    });
    mode->backgroundObservation_ = kestros::notify::NotificationCenter::defaultCenter().addWeakObserver<PeltoMapBrowsingModeController>(
        weak, kPeltoApplicationDidEnterBackgroundNotification, nullptr,
        [](PeltoMapBrowsingModeController& self, const kestros::notify::Notification&) { self.didEnterBackground(); });
    return mode;
}

// The null rect stands for "no nearby check scheduled yet"; setNeedsRefreshNearbyAvailable
// replaces it with the map's visible rect.
PeltoMapBrowsingModeController::PeltoMapBrowsingModeController()
    : viewController_(PeltoMapBrowsingViewController::create()),
      geocodeProvider_(PeltoReverseGeocodeProvider::create()),
      lastNearbyVisibleMapRect_(km::mapRectNull()),
      longPressRecognizer_(std::make_shared<ui::LongPressGestureRecognizer>()) {
    longPressRecognizer_->minimumPressDuration = kLongPressDuration;
}

PeltoMapBrowsingModeController::~PeltoMapBrowsingModeController() {
    auto& center = kestros::notify::NotificationCenter::defaultCenter();
    center.removeObserver(backgroundObservation_);
    center.removeObserver(resetObservation_);
    // The stored raw key is used because shared_from_this() can't give an owner once destruction
    // has begun.
    if (registeredForReachability_) km::GeoNetworkObserver::sharedNetworkObserver().removeNetworkReachableObserver(reachabilityKey_);
}

// ---- the chrome ----

km::MapViewPtr PeltoMapBrowsingModeController::chromeMapView() const {
    // The chrome's map comes first. Without a chrome, the map remembered when the mode last became
    // current serves, and since that is a weak reference the result can be null, so callers test
    // it.
    if (auto* chrome = appChromeViewController()) return chrome->mapView();
    return observedMapView_.lock();
}

ui::ViewPtr PeltoMapBrowsingModeController::passThroughView() { return chromeMapView(); }

ui::ViewControllerPtr PeltoMapBrowsingModeController::viewController() { return viewController_; }

void PeltoMapBrowsingModeController::pushMode(const ChromeModePtr& mode, bool animated) {
    // Without a chrome the push does nothing, and the caller isn't told.
    if (auto* chrome = appChromeViewController()) chrome->pushMode(mode, animated);
}

void PeltoMapBrowsingModeController::reportUsage(int32_t action) const {
    km::MapService::sharedService().submitUsageForTraitsWithAction(action);
}

std::optional<km::Traits> PeltoMapBrowsingModeController::newTraits() const {
    // The chrome's own traits are preferred; the service's defaults stand in while the mode has no
    // chrome.
    if (auto* chrome = appChromeViewController()) return chrome->newTraits();
    return km::MapService::sharedService().defaultTraits();
}

km::Traits PeltoMapBrowsingModeController::defaultTraitsWithTransportTypes() const {
    // The transport types are added to a local value, which keeps them out of the traits other
    // callers get from the service.
    auto traits = km::MapService::sharedService().defaultTraits();
    traits.addTransportType(km::kTransportAutomobile);
    traits.addTransportType(km::kTransportWalking);
    traits.addTransportType(km::kTransportTransit);
    return traits;
}

std::string PeltoMapBrowsingModeController::defaultMapTitle() { return MapsLocalizedString("Map Title [Pelto]"); }

// ---- becoming current and resigning ----

void PeltoMapBrowsingModeController::becomeCurrentModeWithViews(MapsChromeViews& views, bool animated,
                                                                const std::optional<kestros::plist::Value>&,
                                                                const std::shared_ptr<ChromeModeController>&) {
    auto map = views.mapView();
    if (!map) return;  // a suppressed chrome has no map to browse
    auto self = std::static_pointer_cast<PeltoMapBrowsingModeController>(shared_from_this());
    map->setApplicationState(0);
    geocodeProvider_->addObserver(self);
    // This also stores the map in observedMapView_, so it has to come before the steps below that
    // use chromeMapView(): with no chrome attached, they find the map through that field.
    observeUserLocationReset(map);
    viewController_->setMapView(map);
    map->setCanSelectPOIs(true);
    map->setShowsUserLocation(true);
    // Sets the button to match the current tracking state at once, without animation.
    updateUserTrackingButtonAnimated(false, false);
    map->deselectLabelMarker(animated);
    // Selections left from the previous mode are cleared, so that a tap on the same pin counts as
    // a new selection.
    for (const auto& a : map->selectedAnnotations()) map->deselectAnnotation(a, animated);
    // Turns the map back to north by changing the heading alone; the other camera values are
    // written back as read. A heading within kEpsilon of zero is left, which avoids a needless
    // camera change.
    auto camera = map->camera();
    if (std::abs(camera.heading) > kEpsilon) {
        camera.heading = 0;
        map->setCamera(camera, false);
    }
    // A one-time request: the flag is cleared once used, so becoming current again doesn't move
    // the map unless it is set anew.
    if (shouldCenterMapOnUserLocation_) {
        centerMapOnUserLocation();
        shouldCenterMapOnUserLocation_ = false;
    }
    geocodeProvider_->updateWithCenterCoordinate(map->centerCoordinate(), map->visibleMapRect(), true);
    map->addGestureRecognizer(longPressRecognizer_);
    // Remembers which map got the recogniser, so that resigning removes it from that same map even
    // if the chrome has another one by then.
    longPressMapView_ = map;
    map->setApplicationState(0);
    updateMapTypeToDefault();
    // The cached answer fills the menu right away; the delayed check scheduled next corrects it
    // when the service replies.
    showNearby_ = BrowseManager::alreadyHasCategoriesForTraits(newTraits());
    setNeedsRefreshNearbyAvailable();
}

void PeltoMapBrowsingModeController::resignCurrentModeAnimated(bool, const std::shared_ptr<ChromeModeController>&) {
    // A centring request that was not used is dropped here and doesn't carry over to the next time
    // the mode becomes current.
    shouldCenterMapOnUserLocation_ = false;
    stopObservingUserLocationReset();
    if (auto map = longPressMapView_.lock()) map->removeGestureRecognizer(longPressRecognizer_);
    longPressMapView_.reset();
    geocodeProvider_->removeObserver(this);
}

void PeltoMapBrowsingModeController::observeUserLocationReset(const km::MapViewPtr& map) {
    // Dropping the earlier observation first keeps a single one in place, however often the mode
    // becomes current; otherwise one reset would be handled several times.
    stopObservingUserLocationReset();
    observedMapView_ = map;
    std::weak_ptr<PeltoMapBrowsingModeController> weak =
        std::static_pointer_cast<PeltoMapBrowsingModeController>(shared_from_this());
    resetObservation_ = kestros::notify::NotificationCenter::defaultCenter().addWeakObserver<PeltoMapBrowsingModeController>(
        weak, km::kMapViewUserLocationDidResetNotification, map.get(),
        [](PeltoMapBrowsingModeController& self, const kestros::notify::Notification&) { self.userLocationDidReset(); });
}

void PeltoMapBrowsingModeController::stopObservingUserLocationReset() {
    kestros::notify::NotificationCenter::defaultCenter().removeObserver(resetObservation_);
    // The emptied token marks that nothing is observed, so later calls, the destructor's among
    // them, don't work with a stale one.
    resetObservation_ = {};
}

// ---- map type ----

void PeltoMapBrowsingModeController::updateMapTypeToDefault() {
    // Just two types can result: a stored transit value gives transit, and any other stored value
    // gives the standard map.
    const auto stored = kestros::prefs::UserDefaults::standard().integerForKey(kPeltoPreferredMapTypeKey);
    if (auto map = chromeMapView()) map->setMapType(stored == km::kMapTypeTransit ? km::kMapTypeTransit : km::kMapTypeStandard);
    if (auto* chrome = appChromeViewController()) chrome->updateDedoZeduzede();
}

void PeltoMapBrowsingModeController::switchMapToTransit() {
    // The preference is written before updateMapTypeToDefault(), which reads it back to set the
    // map. In the other order the map would keep its old type until the next update.
    reportUsage(kPeltoBrowsingUsageTransitChosen);
    (void)kestros::prefs::UserDefaults::standard().setInteger(km::kMapTypeTransit, kPeltoPreferredMapTypeKey);
    updateMapTypeToDefault();
}

void PeltoMapBrowsingModeController::switchMapToStandard() {
    reportUsage(kPeltoBrowsingUsageStandardChosen);
    (void)kestros::prefs::UserDefaults::standard().setInteger(km::kMapTypeStandard, kPeltoPreferredMapTypeKey);
    updateMapTypeToDefault();
}

// ---- the force-press menu ----

std::vector<PeltoMapBrowsingMenuItem> PeltoMapBrowsingModeController::menuItems() {
    const std::string size = sizeWord();
    std::weak_ptr<PeltoMapBrowsingModeController> weak =
        std::static_pointer_cast<PeltoMapBrowsingModeController>(shared_from_this());
    // Binds a member function to a weak handle, so a menu row that outlives the mode does nothing
    // when tapped. The rows differ just in the member they pass.
    auto action = [weak](void (PeltoMapBrowsingModeController::*member)()) {
        return [weak, member] {
            if (auto self = weak.lock()) ((*self).*member)();
        };
    };
    using Kind = PeltoMapBrowsingMenuItem::Kind;
    PeltoMapBrowsingMenuItem contacts{Kind::Contacts, "quass_contact-" + size, MapsLocalizedString("Contacts [Pelto QUASS]"),
                                      action(&PeltoMapBrowsingModeController::presentContacts)};
    PeltoMapBrowsingMenuItem search{Kind::Search, "quass_search-" + size, MapsLocalizedString("Search [Pelto QUASS]"),
                                    action(&PeltoMapBrowsingModeController::presentBookmarksAndRecents)};
    std::optional<PeltoMapBrowsingMenuItem> nearby;
    // showNearby_ is read when the menu is built; an answer that arrives while the menu is open
    // shows up the next time it is built.
    if (showNearby_) {
        nearby = PeltoMapBrowsingMenuItem{Kind::Nearby, "quass_nearby-" + size, MapsLocalizedString("Nearby [Pelto QUASS]"),
                                          action(&PeltoMapBrowsingModeController::presentNearby)};
    }
    // Building the list counts as showing the menu, so each extra call to menuItems() adds a usage
    // report.
    reportUsage(kPeltoBrowsingUsageMenuShown);
    auto map = chromeMapView();
    // The last row offers the type the map doesn't have now. With no map, transit counts as false
    // and the row offers transit.
    const bool transit = map && map->mapType() == km::kMapTypeTransit;
    PeltoMapBrowsingMenuItem mapType =
        transit ? PeltoMapBrowsingMenuItem{Kind::Standard, "quass_standard-" + size, MapsLocalizedString("Standard [Pelto QUASS]"),
                                           action(&PeltoMapBrowsingModeController::switchMapToStandard)}
                : PeltoMapBrowsingMenuItem{Kind::Transit, "quass_transit-" + size, MapsLocalizedString("Transit [Pelto QUASS]"),
                                           action(&PeltoMapBrowsingModeController::switchMapToTransit)};
    // The order of these pushes sets the order on screen, not the order of construction above:
    // search, nearby, contacts, map type. With showNearby_ false there are three rows instead of
    // four.
    std::vector<PeltoMapBrowsingMenuItem> items;
    items.push_back(std::move(search));
    if (nearby) items.push_back(std::move(*nearby));
    items.push_back(std::move(contacts));
    items.push_back(std::move(mapType));
    return items;
}

ActionGroupPtr PeltoMapBrowsingModeController::actionGroup() {
    std::vector<ui::VUKActionSheetItemPtr> actions;
    std::vector<ui::ImagePtr> images;
    for (auto& item : menuItems()) {
        // Drawn in the menu's tint; a missing picture leaves the row with its title.
        auto image = VitraneExtras::_maps_imageNamedForScreen(item.imageName, &ui::Screen::main());
        // A null is pushed for a missing picture so that both lists stay the same length and
        // images[i] still belongs to actions[i].
        images.push_back(image ? image->withRenderingMode(ui::ImageRenderingMode::AlwaysTemplate) : nullptr);
        actions.push_back(ui::VUKActionSheetItem::actionWithTitle(
            item.title, ui::VUKActionSheetItem::kStyleDefault,
            [run = std::move(item.action)](ui::VUKActionSheetItem&) {
                if (run) run();
            }));
    }
    return ActionGroup::actionGroupWithActions(std::move(actions), 0, std::move(images));
}

void PeltoMapBrowsingModeController::actionControllerWillAppear() {
    // Switching a recogniser off and on cancels a press in progress.
    longPressRecognizer_->setEnabled(false);
    longPressRecognizer_->setEnabled(true);
    if (auto map = chromeMapView()) {
        if (const auto& own = map->longPressGestureRecognizer()) {
            // The map's own recogniser may have been off before, so its earlier state is restored,
            // while the mode's recogniser above ends up enabled in any case.
            const bool enabled = own->isEnabled();
            own->setEnabled(false);
            own->setEnabled(enabled);
        }
    }
}

// ---- menu actions ----

void PeltoMapBrowsingModeController::presentBookmarksAndRecents() {
    reportUsage(kPeltoBrowsingUsageSearchChosen);
    pushMode(PeltoSearchViewController::createWithStyle(1), true);
}

// First step of a chain: the list reports a pick to contactListDidPickContact(), which pushes the
// person's details, and an address picked there leads to searchForContact(). Both controllers hold
// the mode weakly as their delegate.
void PeltoMapBrowsingModeController::presentContacts() {
    reportUsage(kPeltoBrowsingUsageContactsChosen);
    std::weak_ptr<PeltoMapBrowsingModeController> weak =
        std::static_pointer_cast<PeltoMapBrowsingModeController>(shared_from_this());
    auto list = ContactListViewController::create(weak);
    pushMode(PeltoContactsModeController::initWithViewController(list), true);
}

void PeltoMapBrowsingModeController::presentNearby() {
    reportUsage(kPeltoBrowsingUsageNearbyChosen);
    PeltoChromeModeCoordinator::sharedInstance().updateChromeToDisplayNearbyFromMode(shared_from_this());
}

// ---- contacts ----

void PeltoMapBrowsingModeController::contactListDidPickContact(const Contact& contact) {
    std::weak_ptr<PeltoMapBrowsingModeController> weak =
        std::static_pointer_cast<PeltoMapBrowsingModeController>(shared_from_this());
    auto detail = ContactDetailViewController::create(contact, weak);
    pushMode(PeltoMapsWrapperModeController::initWithViewController(detail), true);
}

void PeltoMapBrowsingModeController::contactDetailDidPickAddress(const kestros::plist::Value& address,
                                                                 const std::optional<std::string>&, const Contact& contact) {
    searchForContact(contact, address, std::nullopt);
}

void PeltoMapBrowsingModeController::contactDetailDidPickEntry(const std::string& entry, int32_t propertyType,
                                                               const std::optional<std::string>&, const Contact& contact) {
    // Entries such as phone numbers can't be looked up on the map, so anything but an address is
    // ignored.
    if (propertyType != kContactAddressProperty) return;
    searchForContact(contact, std::nullopt, entry);
}

void PeltoMapBrowsingModeController::searchForContact(const Contact& contact, const std::optional<kestros::plist::Value>& address,
                                                      const std::optional<std::string>& singleLineAddress) {
    // At least one form of the address is needed. If both are given, the dictionary form is used
    // for the request below and the single line is ignored.
    if (!address && !singleLineAddress) return;
    auto card = PeltoPlaceCardViewController::create();
    // The preferred card of the person names the place.
    const auto linked = kestros::contacts::ContactStore::open()->linkedContacts(contact);
    // With linked cards the first one supplies the name; a person without links supplies their
    // own. The name can still be empty, and then the placeholder gets none.
    const std::string name = contactCompositeName(linked.empty() ? contact : linked.front());
    km::GeoMapItem place;
    if (!name.empty()) place.name = name;
    // The card gets a placeholder with the name alone, so it has something to show while the
    // geocoder works.
    card->updateWithMapItem(km::MapItem::createWithPlace(place, true), false);

    const auto traits = defaultTraitsWithTransportTypes();
    auto& service = km::MapService::sharedService();
    auto ticket = address ? service.ticketForForwardGeocodeAddress(km::GeoAddress::fromAddressDictionary(*address), traits)
                          : service.ticketForForwardGeocodeString(*singleLineAddress, traits);
    // A weak handle lets the card go away while the request is running; the handler then finds
    // nothing to update.
    std::weak_ptr<PeltoPlaceCardViewController> weakCard = card;
    // The handler holds the person until the request ends; the found place carries it.
    ticket->submitWithRefinedHandler([weakCard, person = contact, name](std::optional<std::vector<km::MapItemPtr>> refined,
                                                                        std::optional<std::vector<km::MapItemPtr>> plain,
                                                                        std::optional<kestros::Error> error) {
        onMain([weakCard, person, name, refined = std::move(refined), plain = std::move(plain), error = std::move(error)] {
            auto card = weakCard.lock();
            if (!card || error) return;  // the card keeps its placeholder
            // Refined results win if there are some. With an empty refined list and two plain
            // results, the first plain one is used; with both missing or empty, the placeholder
            // stays.
            const auto& list = refined && !refined->empty() ? refined : plain;
            if (!list || list->empty() || !list->front()) return;
            auto storage = km::MapItemStorage::mapItemStorageForPlace(list->front()->geoMapItem());
            auto geo = storage.geoMapItem();
            // The person's name replaces the name of the found place, so the card keeps the title
            // its placeholder had.
            if (!name.empty()) geo.name = name;
            card->updateWithMapItem(PeltoContactMapItem::itemWithContact(person, std::move(geo)), true);
        });
    });
    pushMode(card, true);
    reportUsage(kPeltoBrowsingUsageContactAddressSearched);
}

// ---- status bar and hand-over ----

void PeltoMapBrowsingModeController::statusBarWasTapped() {
    // Without attributions in the active tile group there would be nothing to list, so the tap is
    // ignored.
    if (km::GeoResourceManifest::sharedManifest().activeTileGroup().attributionsCount() < 1) return;
    auto* chrome = appChromeViewController();
    if (!chrome) return;
    pushMode(PeltoAttributionModeController::initWithMapView(chrome->mapView()), true);
}

void PeltoMapBrowsingModeController::populateMapsActivity(MapsActivity& activity, MapsActivityFidelity fidelity) {
    // Fidelity is a set of bits; search pins are added if the places bit is among them, whatever
    // else is set.
    if (!(fidelity & MapsActivityFidelityPlaces)) return;
    auto* chrome = appChromeViewController();
    if (!chrome || !chrome->pinsManager()) return;
    const auto& pins = chrome->pinsManager()->searchPins();
    if (!pins) return;
    for (const auto& pin : *pins) {
        // Empty slots and pins without an item have no place to store and are passed over; the
        // rest keep their order.
        if (!pin || !pin->item()) continue;
        activity.addSearchPlaces(km::MapItemStorage::mapItemStorageForGEOMapItem(pin->item()->geoMapItem()));
    }
}

// ---- dropping pins ----

void PeltoMapBrowsingModeController::handleLongPress(ui::GestureRecognizer& recognizer) {
    auto map = chromeMapView();
    if (!map) return;
    // The location is taken in the map's own coordinate space, which the conversions in
    // handleLongPressState() rely on.
    handleLongPressState(recognizer.state(), recognizer.locationIn(map.get()));
}

void PeltoMapBrowsingModeController::handleLongPressState(ui::GestureState state, ui::Point location) {
    // A held press goes through several states. Acting on the first alone gives one pin per press,
    // dropped while the finger is still down.
    if (state != ui::GestureState::Began) return;
    // A pin drop wins over a force press still building up: switching the press off and back
    // on (as it was) cancels it.
    if (auto press = ActionController::quassTapGestureRecognizer()) {
        const bool enabled = press->isEnabled();
        press->setEnabled(false);
        press->setEnabled(enabled);
    }
    auto map = chromeMapView();
    if (!map) return;
    auto coordinate = map->convertPointToCoordinate(location);
    // A press close to the user's dot means the user's position. The distance is measured in view
    // points, not metres, so the zoom level doesn't change how near the finger must be: offsets of
    // 3 and 4 give a distance of 5, which is compared with kPinSnapRadius, the limit itself
    // included.
    if (map->isUserLocationVisible()) {
        const auto user = map->userLocation()->coordinate();
        const auto u = map->convertCoordinateToPoint(user);
        const float dx = float(u.x - location.x);
        const float dy = float(u.y - location.y);
        if (std::sqrt(dx * dx + dy * dy) <= float(kPinSnapRadius)) coordinate = user;
    }
    // Tested after the snap, so a bad conversion and a bad user position are both stopped before a
    // pin or a usage report is made.
    if (!km::isValidCoordinate(coordinate)) return;
    reportUsage(kPeltoBrowsingUsagePinDropped);
    dropPinAtCoordinate(coordinate);
}

void PeltoMapBrowsingModeController::dropPinAtCoordinate(const km::Coordinate& coordinate) {
    auto fix = kestros::location::Location::make(coordinate.latitude, coordinate.longitude, 0);
    auto item = PeltoDroppedPinMapItem::createWithLocation(fix);
    // Set before the pin is handed over, because the map's animation callback reads this flag to
    // decide whether to play the drop sound.
    shouldBumpOnPinDrop_ = true;
    auto annotation = PeltoDroppedPinMapItemAnnotation::create(item);
    auto* chrome = appChromeViewController();
    if (chrome && chrome->pinsManager()) chrome->pinsManager()->setDroppedPin(annotation, true);
}

void PeltoMapBrowsingModeController::didAnimateInAnnotationViews(km::MapView&) {
    // Annotation views also animate in for reasons other than a dropped pin. The flag limits the
    // sound to the first animation after a drop, and clearing it keeps later ones silent.
    if (!shouldBumpOnPinDrop_) return;
    shouldBumpOnPinDrop_ = false;
    AudioServicesStartSystemSound(kPeltoSoundPinDropped);
}

void PeltoMapBrowsingModeController::didChangeDragState(km::MapView&, const km::AnnotationViewPtr& view,
                                                        km::AnnotationDragState newState, km::AnnotationDragState) {
    auto* chrome = appChromeViewController();
    if (!chrome || !chrome->pinsManager() || !view) return;
    const auto& pins = chrome->pinsManager();
    // The cast brings both pointers to the annotation base type so that identity can be compared;
    // drags of other annotations end here.
    if (!pins->droppedPin() || view->annotation() != std::static_pointer_cast<km::Annotation>(pins->droppedPin())) return;
    // The state returns to None when the drag is over, so the pins manager hears of the final
    // position and not of each step on the way.
    if (newState == km::AnnotationDragState::None) pins->setDroppedPinCoordinateDidChange();
}

// ---- taps on labels and pins ----

void PeltoMapBrowsingModeController::didSelectLabelMarker(km::MapView& map, const km::LabelMarker& marker) {
    km::GeoMapItem place;
    place.name = marker.text;
    place.center = marker.coordinate;
    auto placeholder = km::MapItem::createWithPlace(place, true);

    auto card = PeltoPlaceCardViewController::create();
    std::weak_ptr<PeltoPlaceCardViewController> weakCard = card;
    if (auto* chrome = appChromeViewController()) {
        // Registered before the push below, so the callback is in place when the card becomes
        // current. It holds the card weakly and the placeholder strongly.
        chrome->whenModeNextBecomesCurrent(card, kPeltoReloadItemActionKey, [weakCard, placeholder](bool) {
            if (auto c = weakCard.lock(); c && placeholder) c->updateWithMapItem(placeholder, false);
        });
    }
    pushMode(card, true);

    const auto lookupTraits = defaultTraitsWithTransportTypes();
    // Kept apart from the lookup traits and filled in now, so the report describes the region and
    // zoom at the moment of the tap, even if the map has moved before the answer comes.
    auto usageTraits = km::MapService::sharedService().defaultTraits();
    usageTraits.action = kPeltoBrowsingUsageLabelTapped;
    usageTraits.mapRegion = km::mapRegionForMapRect(map.visibleMapRect());
    usageTraits.mapZoomLevel = map.zoomLevel();

    auto ticket = km::MapService::sharedService().ticketForMUIDs({marker.businessID}, true, lookupTraits);
    ticket->submitWithHandler([weakCard, coordinate = marker.coordinate, usageTraits](
                                  std::optional<std::vector<km::MapItemPtr>> items, std::optional<kestros::Error>) {
        onMain([weakCard, coordinate, usageTraits, items = std::move(items)] {
            // A failed lookup or an empty answer leaves the placeholder.
            if (!items || items->empty() || !items->front()) return;
            auto item = items->front();
            // A found place without a position would leave the card with nowhere to point to, so
            // it is rebuilt with the coordinate of the tapped label. A position that came with the
            // answer is kept.
            if (!item->coordinate()) {
                auto geo = item->geoMapItem();
                geo.center = coordinate;
                item = km::MapItem::create(std::move(geo), item->isPlaceHolder());
            }
            if (auto card = weakCard.lock()) card->updateWithMapItem(item, true);
            // Sent for a successful lookup even when the card has gone, since the tap itself took
            // place; a failed lookup has returned above and sends none.
            km::MapService::sharedService().submitUsageForTraits(usageTraits, item, 0, -1);
        });
    });
}

void PeltoMapBrowsingModeController::didSelectAnnotationView(km::MapView& map, const km::AnnotationViewPtr& view) {
    if (!view) return;
    km::MapItemPtr item;
    const auto& annotation = view->annotation();
    // The first test matters: without it, a view with no annotation would match a map with no user
    // location, null being equal to null.
    if (annotation && annotation == std::static_pointer_cast<km::Annotation>(map.userLocation())) {
        item = km::MapItem::mapItemForCurrentLocation(map.userLocation()->location());
    } else if (auto pin = std::dynamic_pointer_cast<PeltoMapItemAnnotation>(annotation)) {
        item = pin->item();
    }
    auto card = PeltoPlaceCardViewController::create();
    card->setFromPinAnnotation(true);
    std::weak_ptr<PeltoPlaceCardViewController> weakCard = card;
    if (auto* chrome = appChromeViewController()) {
        // Unlike a label, a pin already carries its map item, so the card is filled from that and
        // no lookup is made.
        chrome->whenModeNextBecomesCurrent(card, kPeltoReloadItemActionKey, [weakCard, item](bool) {
            if (auto c = weakCard.lock(); c && item) c->updateWithMapItem(item, false);
        });
    }
    auto traits = km::MapService::sharedService().defaultTraits();
    traits.action = kPeltoBrowsingUsagePinTapped;
    traits.mapRegion = km::mapRegionForMapRect(map.visibleMapRect());
    traits.mapZoomLevel = map.zoomLevel();
    km::MapService::sharedService().submitUsageForTraits(traits, item, 0, -1);
    pushMode(card, true);
}

// ---- user tracking ----

void PeltoMapBrowsingModeController::centerMapOnUserLocation() {
    if (auto map = chromeMapView()) map->setUserTrackingMode(km::kUserTrackingModeFollow, true);
}

void PeltoMapBrowsingModeController::browsingViewControllerSelectedUserTrackingButton(PeltoMapBrowsingViewController&) {
    centerMapOnUserLocation();
}

void PeltoMapBrowsingModeController::didChangeUserTrackingModeFromTrackingButton(km::MapView&, int mode, bool, bool) {
    reportUsage(mode == km::kUserTrackingModeFollow ? kPeltoBrowsingUsageTrackingFollow : kPeltoBrowsingUsageTrackingOther);
    // The second true marks a change made with the button itself, which postpones hiding it.
    updateUserTrackingButtonAnimated(true, true);
}

void PeltoMapBrowsingModeController::didUpdateUserLocation(km::MapView&, km::UserLocation&) {
    // Passing false for the button's part lets this update hide a button that the mode change had
    // left in view.
    updateUserTrackingButtonAnimated(true, false);
}

void PeltoMapBrowsingModeController::didFinishInitialUserTrackingModeAnimation(km::MapView&) {
    updateUserTrackingButtonAnimated(true, false);
}

void PeltoMapBrowsingModeController::updateUserTrackingButtonAnimated(bool animated, bool fromUserTrackingButton) {
    auto map = chromeMapView();
    // The button is of no use while the map already follows a known position. Follow mode without
    // a location yet keeps it visible, and so does a missing map.
    const bool hide = map && map->userTrackingMode() == km::kUserTrackingModeFollow && map->hasUserLocation();
    // A change of the tracking mode never hides the button at once; the next location update does.
    if (animated && fromUserTrackingButton && hide) return;
    viewController_->setTrackingButtonHidden(hide, animated);
}

void PeltoMapBrowsingModeController::userLocationDidReset() {
    // The pending call keeps the mode until it has run.
    auto self = std::static_pointer_cast<PeltoMapBrowsingModeController>(shared_from_this());
    kestros::dispatch::Queue::main()->after(kTrackingResetDelay, [self] {
        auto* chrome = self->appChromeViewController();
        // Another mode may have taken over during the delay, and the tracking of its map is not to
        // be touched.
        if (!chrome || chrome->currentMode().get() != self.get()) return;
        if (auto map = self->chromeMapView()) map->setUserTrackingMode(km::kUserTrackingModeNone, true);
    });
}

// ---- region changes and nearby ----

void PeltoMapBrowsingModeController::regionDidChangeAnimated(km::MapView& map, bool) {
    geocodeProvider_->updateWithCenterCoordinate(map.centerCoordinate(), map.visibleMapRect(), false);
    // Compared as a float because the last level is stored as one; kEpsilon absorbs rounding, so a
    // plain pan doesn't count as a zoom.
    const float zoom = float(map.zoomLevel());
    if (std::abs(double(zoom) - double(lastZoomLevel_)) > kEpsilon) {
        auto* chrome = appChromeViewController();
        // The sound marks reaching the limit by hand. With a maximum of 20, going from 19.5 to 20
        // plays it; panning at 20 doesn't, because the level hasn't changed, and neither does a
        // zoom made by the app.
        if (std::abs(double(zoom) - map.maximumZoomLevel()) < kEpsilon && chrome && chrome->zoomLevelChangedByUser()) {
            AudioServicesStartSystemSound(kPeltoSoundZoomLimit);
        }
        lastZoomLevel_ = zoom;
    }
    if (shouldRefreshNearbyForUpdatedVisibleMapRect(map.visibleMapRect())) setNeedsRefreshNearbyAvailable();
}

bool PeltoMapBrowsingModeController::shouldRefreshNearbyForUpdatedVisibleMapRect(const km::MapRect& rect) const {
    // Nearby is checked again once the centre leaves the rect of the last check. If that rect
    // spans 0 to 100 across, a pan of 40 puts the centre at 90 and changes nothing, while a pan of
    // 60 puts it at 110 and asks for a refresh. Zooming about the same centre doesn't.
    return !km::contains(lastNearbyVisibleMapRect_, centerOf(rect));
}

void PeltoMapBrowsingModeController::setNeedsRefreshNearbyAvailable() {
    auto map = chromeMapView();
    // Recorded when the check is scheduled, not when it is answered, so small moves during the
    // wait don't restart the delay.
    lastNearbyVisibleMapRect_ = map ? map->visibleMapRect() : km::mapRectNull();
    // Each call makes the earlier pending checks void. If calls take numbers 7 and 8, the block
    // for 7 finds 8 stored and returns, so a run of quick moves ends in one check,
    // kNearbyCheckDelay after the last.
    const uint64_t generation = ++nextTimerGeneration_;
    nearbyTimerGeneration_ = generation;
    // The pending check keeps the mode until it has run, as a scheduled timer keeps its target.
    auto self = std::static_pointer_cast<PeltoMapBrowsingModeController>(shared_from_this());
    kestros::dispatch::Queue::main()->after(kNearbyCheckDelay, [self, generation] {
        if (self->nearbyTimerGeneration_ != generation) return;  // restarted since
        self->nearbyTimerGeneration_ = 0;
        self->refreshShowNearby();
    });
}

void PeltoMapBrowsingModeController::refreshShowNearby() {
    // Unlike the timer above, this request holds the mode weakly, so a slow answer doesn't keep it
    // alive.
    std::weak_ptr<PeltoMapBrowsingModeController> weak =
        std::static_pointer_cast<PeltoMapBrowsingModeController>(shared_from_this());
    BrowseManager::checkIfNearbyIsAvailableForTraits(newTraits(), [weak](bool available, std::optional<kestros::Error>) {
        // The error is ignored: the flag that comes with it is the cached answer.
        onMain([weak, available] {
            if (auto self = weak.lock()) self->showNearby_ = available;
        });
    });
}

// ---- the title ----

void PeltoMapBrowsingModeController::reverseGeocodeProviderStartedGeocodeType(PeltoReverseGeocodeProvider&, uint32_t type) {
    // Just a forced lookup puts the default title back while it runs. For the others the old title
    // stays until the new one arrives, which avoids a flicker on each pan.
    if (type != PeltoReverseGeocodeTypeForced) return;
    const auto title = defaultMapTitle();
    // An unchanged title returns early and spares the chrome a redraw of its title.
    if (viewController_->title() == title) return;
    viewController_->setTitle(title);
    if (auto* chrome = appChromeViewController()) chrome->invalidateTitle();
}

void PeltoMapBrowsingModeController::reverseGeocodeProviderGeocodedTitle(PeltoReverseGeocodeProvider&,
                                                                         const std::optional<std::string>& title) {
    // A lookup without a result falls back to the default title, so a name from the previous
    // region doesn't linger.
    const auto shown = title ? *title : defaultMapTitle();
    if (viewController_->title() == shown) return;
    viewController_->setTitle(shown);
    if (auto* chrome = appChromeViewController()) chrome->invalidateTitle();
}

// ---- map-loading alerts ----

bool PeltoMapBrowsingModeController::canShowTransportError() const {
    // The interval must be exceeded, not just reached. A last time of 0 lies so far back that an
    // alert is allowed, which didEnterBackground() makes use of.
    return kestros::time::wallSeconds() - lastErrorShownTime_ > kErrorAlertInterval;
}

bool PeltoMapBrowsingModeController::canShowReachabilityError() const {
    // Stricter than the transport test: besides the interval, no such alert may have been shown
    // since the network last came back.
    return canShowTransportError() && !hasShownErrorSinceLastReachable_;
}

void PeltoMapBrowsingModeController::didFailLoadingMap(km::MapView&, const kestros::Error& error) {
    // Transport errors are limited by time alone and may alert again after each interval. The
    // reachability case below also sets a flag, so a long outage gives one alert until the network
    // returns or the app goes to the background.
    if (canShowTransportError() && _peltomaps_isTransportError(error)) {
        showMapLoadingAlert();
        return;
    }
    if (canShowReachabilityError() && !km::GeoNetworkObserver::sharedNetworkObserver().isNetworkReachable()) {
        hasShownErrorSinceLastReachable_ = true;
        // The observer is what clears the flag when the network returns.
        registerForReachability();
        showMapLoadingAlert();
    }
}

void PeltoMapBrowsingModeController::showMapLoadingAlert() {
    // Both kinds of alert pass through here and share this time, so one kind also holds back the
    // other for the interval.
    lastErrorShownTime_ = kestros::time::wallSeconds();
    auto ok = ui::VUKActionSheetItem::actionWithTitle(MapsLocalizedString("OK [reachability error]"),
                                                      ui::VUKActionSheetItem::kStyleDefault, nullptr);
    auto sheet = PeltoAlertSheetController::alertSheetControllerWithActions(
        {ok}, MapsLocalizedString("Quillon Vantle couldn't load Maps because it couldn't connect to your Handrel."), 0);
    if (auto* chrome = appChromeViewController()) chrome->presentViewController(sheet, true);
}

void PeltoMapBrowsingModeController::registerForReachability() {
    // Keeps one registration at a time, matched by a single removal.
    if (registeredForReachability_) return;
    std::shared_ptr<void> owner = shared_from_this();
    // The owner's address is kept as the key for removal, because the destructor can no longer
    // obtain the owner itself.
    reachabilityKey_ = owner.get();
    std::weak_ptr<PeltoMapBrowsingModeController> weak =
        std::static_pointer_cast<PeltoMapBrowsingModeController>(shared_from_this());
    km::GeoNetworkObserver::sharedNetworkObserver().addNetworkReachableObserver(owner, [weak](bool reachable) {
        // The flags are read and written on the main queue, so the observer's report is moved
        // there first.
        onMain([weak, reachable] {
            if (auto self = weak.lock()) self->reachabilityChanged(reachable);
        });
    });
    registeredForReachability_ = true;
}

void PeltoMapBrowsingModeController::unregisterFromReachability() {
    if (!registeredForReachability_) return;
    km::GeoNetworkObserver::sharedNetworkObserver().removeNetworkReachableObserver(reachabilityKey_);
    registeredForReachability_ = false;
}

void PeltoMapBrowsingModeController::reachabilityChanged(bool reachable) {
    // Reports of a lost network change nothing; the observer stays until one says the network is
    // reachable.
    if (!reachable) return;
    hasShownErrorSinceLastReachable_ = false;
    // The observer has served its purpose and is dropped; the next reachability alert registers it
    // again.
    unregisterFromReachability();
}

void PeltoMapBrowsingModeController::didEnterBackground() {
    // Acts just when a reachability alert is outstanding. The time limit of a transport alert
    // therefore survives a trip to the background.
    if (!hasShownErrorSinceLastReachable_) return;
    hasShownErrorSinceLastReachable_ = false;
    // Clearing the time along with the flag lets the first failure after the app returns alert at
    // once, without waiting out the interval.
    lastErrorShownTime_ = 0;
    unregisterFromReachability();
}

}  // namespace peltomaps
