/*
 * Turns a mode's request into a change of the chrome's stack or a directions preview on the paired
 * phone. A request first finds the chrome through the mode that asks, and the screen requests do
 * nothing when there is none. Screens are either pushed above the asking mode or put above a root
 * picked from the guidance state and the current stack. The navigation forms fill in defaults and
 * pass through one full form, which may ask to end running guidance before it starts the preview.
 * Slow work shows a loading screen or indicator, and its callbacks hop to the main queue or check
 * that the loading screen is still current before they touch the stack. The launch forms post the
 * same requests to the main queue.
 */
#include "PeltoMaps/Coordinator/PeltoChromeModeCoordinator.h"

#include "PeltoMaps/Browsing/PeltoMapBrowsingModeController.h"
#include "PeltoMaps/Contacts/AddressBookAddress.h"
#include "PeltoMaps/Navigation/CompanionNavigationManager.h"
#include "PeltoMaps/Coordinator/PeltoMapsLoadingModeController.h"
#include "PeltoMaps/Coordinator/PeltoNavModeCoordinator.h"
#include "PeltoMaps/Foundation/MapsLocalizedString.h"
#include "PeltoMaps/Foundation/MapsSharedExtras.h"
#include "PeltoMaps/Lists/PeltoHomeViewController.h"
#include "PeltoMaps/Lists/PeltoSearchResultsViewController.h"
#include "PeltoMaps/Lists/PeltoSearchViewController.h"
#include "PeltoMaps/Nearby/PeltoNearbyViewController.h"
#include "PeltoMaps/PlaceCard/PeltoMapsWrapperModeController.h"
#include "PeltoMaps/PlaceCard/PeltoPlaceCardViewController.h"
#include "PeltoMaps/Root/PeltoAlertSheetController.h"
#include "PeltoMaps/Root/PeltoAppChromeViewController.h"
#include "PeltoMaps/UI/PeltoLoadingIndicatorController.h"
#include "PeltoMaps/Wrist/AnimatedTransitioning.h"
#include "PeltoMaps/Wrist/PeltoMapItemAnnotation.h"
#include "kestros/base/SharedInstance.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/maps/MapService.h"
#include "kestros/maps/MapsLocationManager.h"

namespace peltomaps {

using namespace kestros;

namespace {

// The usage action of opening search.
constexpr int32_t kUsageActionSearch = 25;
// A nearby list for the current location waits this long for one fix of this accuracy.
constexpr double kNearbyLocationTimeoutSeconds = 30.0;
constexpr double kNearbyLocationAccuracy = location::kLocationAccuracyThreeKilometers;

// Null when there is no mode, when the mode has no chrome, or when its chrome is of another class;
// callers test this one result for all three cases.
PeltoAppChromeViewController* chromeOf(const ChromeModePtr& mode) {
    return mode ? dynamic_cast<PeltoAppChromeViewController*>(mode->chromeViewController()) : nullptr;
}

// An owning pointer, for requests that use the chrome after the asking mode may have left the
// stack or that hand it to later callbacks. shared_from_this() needs a chrome that is itself owned
// by a shared_ptr.
std::shared_ptr<PeltoAppChromeViewController> sharedChromeOf(const ChromeModePtr& mode) {
    auto* chrome = chromeOf(mode);
    if (!chrome) return nullptr;
    return std::dynamic_pointer_cast<PeltoAppChromeViewController>(chrome->shared_from_this());
}

// The dynamic_cast also accepts subclasses of T. An instance such as
// isModeOf<PeltoHomeViewController> is a plain function, so it can be returned as the
// std::function predicate that picks the root to unroll to.
template <class T>
bool isModeOf(const ChromeModeController& mode) {
    return dynamic_cast<const T*>(&mode) != nullptr;
}

// Keeps "no item" apart from an item with empty data: a null pointer becomes nullopt, which is how
// a request without a start reaches the navigation manager.
std::optional<maps::GeoMapItem> geoOf(const maps::MapItemPtr& item) {
    if (!item) return std::nullopt;
    return item->geoMapItem();
}

}  // namespace

// The constructor is private, so the object is made by a lambda written inside this member, which
// has access to it.
PeltoChromeModeCoordinator& PeltoChromeModeCoordinator::sharedInstance() {
    return SharedInstance<PeltoChromeModeCoordinator>::get([] { return new PeltoChromeModeCoordinator(); });
}

// ---- the unrolling root ----

bool PeltoChromeModeCoordinator::isCurrentlyNavigating() const {
    // With no route status at all the answer is false, so a missing status counts as no guidance
    // both for the choice of root and for the prompt to end it.
    auto status = CompanionNavigationManager::sharedInstance().routeStatus();
    return status && status->isNavigating();
}

bool PeltoChromeModeCoordinator::isCurrentlyPreviewingNavigation() const {
    auto status = CompanionNavigationManager::sharedInstance().routeStatus();
    return status && status->isPreviewingNavigation();
}

namespace {

// The class down to which a request unrolls the stack: guidance while it runs or is previewed,
// else the map browsing mode when one is on the stack, else the home list.
std::function<bool(const ChromeModeController&)> rootClassForUnrollingStack(const PeltoChromeModeCoordinator& c,
                                                                            const PeltoAppChromeViewController& chrome) {
    // The order is the priority. With a preview up and a map browsing mode also on the stack, the
    // overview is the root, so a new screen lands above the preview instead of removing it. Only a
    // test is returned here; the stack does not change until the caller pops.
    if (c.isCurrentlyNavigating()) return isModeOf<PeltoNavModeController>;
    if (c.isCurrentlyPreviewingNavigation()) return isModeOf<PeltoNavOverviewModeController>;
    if (chrome.containsModeOfClass<PeltoMapBrowsingModeController>()) return isModeOf<PeltoMapBrowsingModeController>;
    return isModeOf<PeltoHomeViewController>;
}

}  // namespace

// ---- the map ----

void PeltoChromeModeCoordinator::updateChromeToDisplayMapViewFromMode(const ChromeModePtr& fromMode) {
    // A browsing mode that asks for the map already shows it, so nothing is rebuilt. A null mode
    // passes this test and ends at the chrome check below.
    if (fromMode && isModeOf<PeltoMapBrowsingModeController>(*fromMode)) return;
    auto* chrome = chromeOf(fromMode);
    if (!chrome) return;
    // The map view is loaded before the mode that browses it goes on the stack.
    chrome->loadMapViewIfNeeded();
    chrome->popToFirstModeOfClass<PeltoHomeViewController>(PeltoMapBrowsingModeController::create(), true);
}

void PeltoChromeModeCoordinator::updateChromeToDisplayRegionForMapItem(const maps::MapItemPtr&,
                                                                       const ChromeModePtr& fromMode) {
    updateChromeToDisplayMapViewFromMode(fromMode);
}

// The location is not read here: only the switch to the map is left to do, so this form and the
// region form above act alike.
void PeltoChromeModeCoordinator::updateChromeToMarkLocation(const location::Location&, const ChromeModePtr& fromMode) {
    updateChromeToDisplayMapViewFromMode(fromMode);
}

void PeltoChromeModeCoordinator::updateChromeToRemoveItemAtLocation(const location::Location&,
                                                                    const ChromeModePtr& fromMode) {
    // Taken before the first switch, because that switch can pop the asking mode off the stack,
    // and the chrome is still needed afterwards.
    auto chrome = sharedChromeOf(fromMode);
    updateChromeToDisplayMapViewFromMode(fromMode);
    if (!chrome) return;
    // Runs whichever mode asked. From home, map the call above returns at once and this one swaps
    // the old map mode for a fresh one; from home, map, card the call above already leaves home,
    // map, and this one again unrolls to home and puts a new map mode there.
    chrome->popToFirstModeOfClass<PeltoHomeViewController>(PeltoMapBrowsingModeController::create(), true);
}

// ---- screens ----

void PeltoChromeModeCoordinator::updateChromeToDisplayAttributionForMapItem(const maps::MapItemPtr& mapItem,
                                                                            const ChromeModePtr& fromMode) {
    auto* chrome = chromeOf(fromMode);
    if (!chrome || !mapItem) return;
    // Pushed without unrolling, so going back returns to the mode that asked.
    chrome->pushMode(PeltoAttributionModeController::initWithMapItem(mapItem), true);
}

void PeltoChromeModeCoordinator::updateChromeToDisplaySearchFromMode(const ChromeModePtr& fromMode) {
    auto* chrome = chromeOf(fromMode);
    if (!chrome) return;
    // Chosen from the stack as it stands before the pop, since the choice depends on whether a map
    // browsing mode is on it.
    auto root = rootClassForUnrollingStack(*this, *chrome);
    // Sent only once a chrome is found, so a request that opens no search is not counted.
    maps::MapService::sharedService().submitUsageForTraitsWithAction(kUsageActionSearch);
    chrome->popToFirstModeOfClass(root, PeltoSearchViewController::createForCurrentLocation(), true);
}

// With onMap false a single item opens its place card, while zero items or several open the list.
void PeltoChromeModeCoordinator::updateChromeToShowSearchResults(const std::vector<maps::MapItemPtr>& items,
                                                                 const ChromeModePtr& fromMode) {
    updateChromeToShowSearchResults(items, false, fromMode);
}

void PeltoChromeModeCoordinator::updateChromeToShowSearchResults(const std::vector<maps::MapItemPtr>& items, bool onMap,
                                                                 const ChromeModePtr& fromMode) {
    auto* chrome = chromeOf(fromMode);
    if (!chrome) return;
    // Stays null only in the single-item onMap case; the pop at the end then unrolls the stack
    // without adding a screen.
    ChromeModePtr next;
    // The pointer is tested as well as the count, so a vector holding one null item takes the list
    // branch, as an empty vector does.
    if (items.size() == 1 && items.front()) {
        const auto& item = items.front();
        if (onMap) {
            // Pins manager and map view are tested separately: with no map view the pin is still
            // set, and with no manager the map still moves.
            if (const auto& pins = chrome->pinsManager())
                pins->setSearchPins(std::vector<PeltoMapItemAnnotationPtr>{PeltoMapItemAnnotation::create(item)}, true);
            if (auto map = chrome->mapView()) {
                // A display region is preferred because it sets how much of the map shows as well
                // as where. A bare coordinate only moves the centre, and an item with neither
                // leaves the map where it was.
                if (auto region = item->geoMapItem().displayMapRegionOrNil())
                    map->setVisibleMapRect(maps::mapRectForRegion(*region), true);
                else if (auto c = item->coordinate())
                    map->setCenterCoordinate(*c, true);
            }
        } else {
            // The card gets its item before it goes on the stack, so it is not put there empty.
            auto card = PeltoPlaceCardViewController::create();
            card->updateWithMapItem(item, true);
            next = card;
        }
    } else {
        next = PeltoSearchResultsViewController::create(items, " ");
    }
    // The root is worked out here, after the pin and the map are set, and from the stack at this
    // moment. During guidance that means the list or card goes above the guidance screen and
    // guidance stays on the stack.
    chrome->popToFirstModeOfClass(rootClassForUnrollingStack(*this, *chrome), next, true);
}

void PeltoChromeModeCoordinator::updateChromeToStartLoadingWithMessage(const std::string& message,
                                                                       std::function<void()> work,
                                                                       std::function<void()> cancellation,
                                                                       const ChromeModePtr& fromMode) {
    auto* chrome = chromeOf(fromMode);
    if (!chrome) return;
    auto loading = PeltoMapsLoadingModeController::initWithLoadingMessage(message);
    // On the stack before the load starts, so work that finishes at once or changes the stack
    // itself finds the loading screen already there.
    chrome->pushMode(loading, true);
    loading->performLoad(
        [work](PeltoMapsLoadingModeController&) {
            // Both callbacks may be empty, and calling an empty std::function throws, hence the
            // wrappers.
            if (work) work();
        },
        [cancellation] {
            if (cancellation) cancellation();
        });
}

// ---- nearby ----

void PeltoChromeModeCoordinator::updateChromeToDisplayNearbyFromMode(const ChromeModePtr& fromMode) {
    // Home stands for "around me": asked from there the list is for the current location, asked
    // from elsewhere it is not. Either way it is pushed above the asking mode rather than
    // unrolling the stack.
    bool fromHome = fromMode && isModeOf<PeltoHomeViewController>(*fromMode);
    updateChromeToDisplayNearbyFromMode(fromMode, fromHome, false);
}

// Shows the list at once when its categories are known, else puts up a loading screen and swaps it
// for the list when the refresh succeeds. From home, map with popToRoot false the stack goes home,
// map, loading and then home, map, nearby; a failed refresh pops back to home, map.
void PeltoChromeModeCoordinator::updateChromeToDisplayNearbyFromMode(const ChromeModePtr& fromMode,
                                                                     bool forCurrentLocation, bool popToRoot) {
    auto chrome = sharedChromeOf(fromMode);
    if (!chrome) return;
    auto nearby = forCurrentLocation ? PeltoNearbyViewController::createForCurrentLocation()
                                     : PeltoNearbyViewController::create();
    auto traits = chrome->newTraits();
    // Holds the local chrome pointer by reference, so it may only be called before this method
    // returns. The callbacks further down must use the weak pointers instead.
    auto show = [this, &chrome, popToRoot](const ChromeModePtr& mode) {
        if (popToRoot) chrome->popToFirstModeOfClass(rootClassForUnrollingStack(*this, *chrome), mode, true);
        else chrome->pushMode(mode, true);
    };
    // Categories on hand need neither a location fix nor a refresh, so this path ends here with no
    // loading screen.
    if (nearby->alreadyHasCategoriesForTraits(traits)) {
        show(nearby);
        return;
    }
    auto loading = PeltoMapsLoadingModeController::initWithLoadingMessage(PeltoNearbyViewController::defaultTitle());
    show(loading);

    // Weak, so that a slow fix or refresh keeps neither the chrome nor a dismissed loading screen
    // alive.
    std::weak_ptr<PeltoAppChromeViewController> weakChrome = chrome;
    std::weak_ptr<PeltoMapsLoadingModeController> weakLoading = loading;
    // Every later step first checks that the loading screen is still what the wearer sees.
    auto stillLoading = [weakChrome, weakLoading]() -> std::pair<std::shared_ptr<PeltoAppChromeViewController>,
                                                                 std::shared_ptr<PeltoMapsLoadingModeController>> {
        auto c = weakChrome.lock();
        auto l = weakLoading.lock();
        // One test covers a chrome that is gone, a loading screen that is gone, and a wearer who
        // went back or opened something above it. The pair is either both set or both null, so
        // callers check only the first.
        if (!c || !l || !c->isCurrentMode(l.get())) return {nullptr, nullptr};
        return {c, l};
    };
    // The callbacks own the nearby list strongly, because until it replaces the loading screen no
    // stack holds it. The traits come in as an argument since they differ between the direct path
    // and the one that waits for a fix.
    auto refresh = [stillLoading, nearby](std::optional<maps::Traits> useTraits) {
        nearby->refreshCategoriesWithTraits(useTraits, [stillLoading, nearby](bool available, std::optional<Error> error) {
            // A later request took over; its own completion decides.
            if (error && MapsSharedExtras::_maps_isCancellation(*error)) return;
            auto [c, l] = stillLoading();
            if (!c) return;
            // Replaced rather than pushed, so going back from the list does not lead to a finished
            // loading screen. The pop for "not available" removes the loading screen itself, as it
            // was just found to be the current mode.
            if (available) c->replaceMode(l, nearby, std::make_shared<PeltoLoadingCompleteTransition>());
            else c->popModeAnimated(true);
        });
    };
    loading->performLoad(
        [forCurrentLocation, traits, refresh, stillLoading, weakChrome](PeltoMapsLoadingModeController&) {
            // A fix is awaited only for a current-location list whose traits carry no device
            // location. Missing traits count as carrying none.
            if (!forCurrentLocation || (traits && traits->hasDeviceLocation())) {
                refresh(traits);
                return;
            }
            dispatch::Queue::main()->async([refresh, stillLoading, weakChrome] {
                auto update = maps::MapsLocationManager::sharedLocationManager().singleLocationUpdateWithDesiredAccuracy(
                    kNearbyLocationAccuracy,
                    [refresh, stillLoading](std::optional<location::Location>, std::optional<Error> error) {
                        // The wearer may have left during the wait of up to 30 seconds; then
                        // neither a refresh nor an alert follows.
                        auto [c, l] = stillLoading();
                        if (!c) return;
                        if (!error) {
                            // Traits are made anew because the ones captured at the start were
                            // taken before this fix arrived.
                            refresh(c->newTraits());
                            return;
                        }
                        // No fix in time (or a failure the access alert does not show) would leave
                        // the loading screen up with nothing to dismiss: it goes as a failed refresh.
                        if (!PeltoAppChromeViewController::showsLocationAuthorizationAlertForError(*error)) {
                            c->popModeAnimated(true);
                            return;
                        }
                        std::weak_ptr<PeltoAppChromeViewController> weak = c;
                        // The loading screen stays under the alert and is popped, without
                        // animation, only from the alert's own callback. That callback holds the
                        // chrome weakly, so an open alert does not keep it alive.
                        c->presentLocationAuthorizationError(*error, [weak] {
                            if (auto chrome = weak.lock()) chrome->popModeAnimated(false);
                        });
                    },
                    kNearbyLocationTimeoutSeconds);
                if (update) update->start();
            });
        },
        nullptr);
}

// ---- guidance ----

void PeltoChromeModeCoordinator::promptToEndNavigationIfNeededFromMode(const ChromeModePtr& fromMode,
                                                                       std::function<void()> navigationEnded) {
    // Running guidance and a mere preview both need the wearer's consent. With neither, the block
    // runs before this method returns, so callers must be ready for it to run inside their own
    // call.
    if (!isCurrentlyNavigating() && !isCurrentlyPreviewingNavigation()) {
        if (navigationEnded) navigationEnded();
        return;
    }
    auto chrome = sharedChromeOf(fromMode);
    // With guidance on and no chrome to ask from, the question cannot be shown and the block is
    // not run; guidance goes on as it was.
    if (!chrome) return;
    PeltoNavModeCoordinator::sharedInstance().askToEndNavigationWithCompletion(std::move(navigationEnded), chrome);
}

void PeltoChromeModeCoordinator::startPreviewingNavigation(const maps::MapItemPtr& start,
                                                           const std::optional<location::Location>& fallback,
                                                           const maps::MapItemPtr& destination,
                                                           PeltoTransportType transportType, Date startTime,
                                                           Date endTime, bool startingAutomatically,
                                                           const ChromeModePtr& fromMode, Completion completion) {
    // The token sits in a shared box because the callbacks below are copied. Emptying the box
    // releases the token for every copy at once, instead of when the last copy is destroyed.
    auto token = std::make_shared<LoadingTokenPtr>(
        PeltoLoadingIndicatorController::sharedController()->beginShowingLoadingIndicator());
    // No early return on a null chrome here, unlike the screen requests: the preview is still
    // asked for, and the completion still hears its outcome.
    auto chrome = sharedChromeOf(fromMode);
    CompanionNavigationManager::sharedInstance().previewNavigationFromStart(
        geoOf(start), fallback, geoOf(destination), transportType, startTime, endTime, startingAutomatically, chrome,
        [token, completion, start, destination, transportType](const std::optional<Error>& error) {
            // The answer may come from the service's queue: the indicator and the caller are the
            // main queue's.
            dispatch::Queue::main()->async([token, completion, error, start, destination, transportType] {
                // Released first and for both outcomes, so a failed preview does not leave the
                // indicator up and the caller's completion runs without it.
                token->reset();
                // A route the phone could preview is one the wearer may want again.
                if (!error) PeltoSearchViewController::noteRecentDirections(start, destination, int32_t(transportType));
                if (completion) completion(error);
            });
        });
}

void PeltoChromeModeCoordinator::updateChromeToStartNavigationFromMapItem(
    const maps::MapItemPtr& start, const std::optional<location::Location>& fallback,
    const maps::MapItemPtr& destination, PeltoTransportType transportType, Date startTime, Date endTime,
    bool startingAutomatically, bool promptToEndNavigation, const ChromeModePtr& fromMode, Completion completion) {
    // Everything is captured by value, since the block may run long after this call, once the
    // wearer has answered. It goes through the shared instance and so holds no pointer to this
    // object.
    auto preview = [start, fallback, destination, transportType, startTime, endTime, startingAutomatically, fromMode,
                    completion] {
        sharedInstance().startPreviewingNavigation(start, fallback, destination, transportType, startTime, endTime,
                                  startingAutomatically, fromMode, completion);
    };
    if (promptToEndNavigation) promptToEndNavigationIfNeededFromMode(fromMode, preview);
    else preview();
}

// The forms of this name differ in their number of parameters: ten in the full form, nine here,
// then six, seven and eight below. A new form with one of those counts could be confused with an
// existing one, as the flags and optional dates convert easily.
void PeltoChromeModeCoordinator::updateChromeToStartNavigationFromMapItem(
    const maps::MapItemPtr& start, const std::optional<location::Location>& fallback,
    const maps::MapItemPtr& destination, PeltoTransportType transportType, Date startTime, Date endTime,
    bool startingAutomatically, const ChromeModePtr& fromMode, Completion completion) {
    updateChromeToStartNavigationFromMapItem(start, fallback, destination, transportType, startTime, endTime,
                                             startingAutomatically, true, fromMode, std::move(completion));
}

// Nullopt for both dates means no time was asked for; the two flags passed on are "not automatic"
// and "prompt".
void PeltoChromeModeCoordinator::updateChromeToStartNavigationFromMapItem(
    const maps::MapItemPtr& start, const std::optional<location::Location>& fallback,
    const maps::MapItemPtr& destination, PeltoTransportType transportType, const ChromeModePtr& fromMode,
    Completion completion) {
    updateChromeToStartNavigationFromMapItem(start, fallback, destination, transportType, std::nullopt, std::nullopt,
                                             false, true, fromMode, std::move(completion));
}

void PeltoChromeModeCoordinator::updateChromeToStartNavigationFromMapItem(
    const maps::MapItemPtr& start, const std::optional<location::Location>& fallback,
    const maps::MapItemPtr& destination, PeltoTransportType transportType, bool startingAutomatically,
    const ChromeModePtr& fromMode, Completion completion) {
    updateChromeToStartNavigationFromMapItem(start, fallback, destination, transportType, std::nullopt, std::nullopt,
                                             startingAutomatically, true, fromMode, std::move(completion));
}

void PeltoChromeModeCoordinator::updateChromeToStartNavigationFromMapItem(
    const maps::MapItemPtr& start, const std::optional<location::Location>& fallback,
    const maps::MapItemPtr& destination, PeltoTransportType transportType, Date startTime, Date endTime,
    const ChromeModePtr& fromMode, Completion completion) {
    updateChromeToStartNavigationFromMapItem(start, fallback, destination, transportType, startTime, endTime, false,
                                             true, fromMode, std::move(completion));
}

// Has its own name because its nine parameter types match, in order, those of the nine-parameter
// form above; there the one flag means startingAutomatically, here promptToEndNavigation.
void PeltoChromeModeCoordinator::updateChromeToStartNavigationFromMapItemPromptingToEnd(
    const maps::MapItemPtr& start, const std::optional<location::Location>& fallback,
    const maps::MapItemPtr& destination, PeltoTransportType transportType, Date startTime, Date endTime,
    bool promptToEndNavigation, const ChromeModePtr& fromMode, Completion completion) {
    updateChromeToStartNavigationFromMapItem(start, fallback, destination, transportType, startTime, endTime, false,
                                             promptToEndNavigation, fromMode, std::move(completion));
}

void PeltoChromeModeCoordinator::updateChromeToStartNavigationToMapItem(const maps::MapItemPtr& destination,
                                                                        PeltoTransportType transportType,
                                                                        bool startingAutomatically,
                                                                        bool promptToEndNavigation,
                                                                        const ChromeModePtr& fromMode,
                                                                        Completion completion) {
    // The null start becomes nullopt on the way to the navigation manager, and there is no
    // fallback location either, so the manager gets only the destination.
    updateChromeToStartNavigationFromMapItem(nullptr, std::nullopt, destination, transportType, std::nullopt,
                                             std::nullopt, startingAutomatically, promptToEndNavigation, fromMode,
                                             std::move(completion));
}

// The flag comes after the asking mode here and before it in the form this calls, so the arguments
// are reordered on the way.
void PeltoChromeModeCoordinator::updateChromeToStartNavigationToMapItem(const maps::MapItemPtr& destination,
                                                                        PeltoTransportType transportType,
                                                                        const ChromeModePtr& fromMode,
                                                                        bool startingAutomatically,
                                                                        Completion completion) {
    updateChromeToStartNavigationToMapItem(destination, transportType, startingAutomatically, true, fromMode,
                                           std::move(completion));
}

// ---- home and work ----

std::string PeltoChromeModeCoordinator::nameForAddressType(int addressType, const std::string& compositeName) {
    // Only type 0 uses the contact's name, which may be empty. A type such as 7 gives "(unknown:
    // 7)", so an unexpected value still yields a readable name.
    switch (addressType) {
    case 0: return compositeName;
    case 1: return "Home";
    case 2: return "Work";
    default: return MapsFormat("(unknown: %i)", {int64_t(addressType)});
    }
}

void PeltoChromeModeCoordinator::promptFromMode(const ChromeModePtr& fromMode, const char* titleKey,
                                                const char* messageKey) {
    // Only a mode that is a PeltoChromeModeController with a view controller can present the
    // alert; from another mode, or from none, the request ends without a message.
    auto pelto = std::dynamic_pointer_cast<PeltoChromeModeController>(fromMode);
    auto presenter = pelto ? pelto->viewController() : nullptr;
    if (!presenter) return;
    // The first key names the dismiss button, not a heading; the second is the alert's text.
    // Callers must keep that order.
    auto dismiss = ui::VUKActionSheetItem::actionWithTitle(MapsLocalizedString(titleKey), 0, nullptr);
    presenter->presentViewController(
        PeltoAlertSheetController::alertSheetControllerWithActions({dismiss}, MapsLocalizedString(messageKey), 0), true);
}

namespace {

// Shared by the home and work requests, which differ only in the work flag. The prompt is passed
// in because promptFromMode is private to the coordinator, and it is called, if at all, before
// this function returns.
void startNavigationToMeCardAddress(PeltoChromeModeCoordinator& coordinator, bool work,
                                    PeltoTransportType transportType, const ChromeModePtr& fromMode,
                                    const std::function<void(const char*, const char*)>& prompt) {
    auto store = AddressBookAddress::safeAddressBookRef();
    // Refreshed before the card is looked up, so the tests below see the address book after the
    // refresh.
    AddressBookAddress::refreshAddressBookIfNeeded(store);
    if (!AddressBookAddress::meCardExists()) {
        // A missing card is reported before a missing address, and with the same text for home and
        // work.
        prompt("No My Card dismiss button [Home]", "No My Card prompt [Home]");
        return;
    }
    auto address = work ? AddressBookAddress::meCardWorkAddress() : AddressBookAddress::meCardHomeAddress();
    if (!address) {
        if (work) prompt("No Work address dismiss button [Home]", "No Work address prompt [Home]");
        else prompt("No Home address dismiss button [Home]", "No Home address prompt [Home]");
        return;
    }
    coordinator.updateChromeToStartNavigationToAddressBookAddress(address, transportType, fromMode);
}

}  // namespace

void PeltoChromeModeCoordinator::updateChromeToStartNavigationHomeViaTransportType(PeltoTransportType transportType,
                                                                                   const ChromeModePtr& fromMode) {
    startNavigationToMeCardAddress(*this, false, transportType, fromMode,
                                   [this, fromMode](const char* t, const char* m) { promptFromMode(fromMode, t, m); });
}

void PeltoChromeModeCoordinator::updateChromeToStartNavigationToWorkViaTransportType(PeltoTransportType transportType,
                                                                                     const ChromeModePtr& fromMode) {
    startNavigationToMeCardAddress(*this, true, transportType, fromMode,
                                   [this, fromMode](const char* t, const char* m) { promptFromMode(fromMode, t, m); });
}

void PeltoChromeModeCoordinator::updateChromeToStartNavigationToAddressBookAddress(
    const std::shared_ptr<AddressBookAddress>& address, PeltoTransportType transportType,
    const ChromeModePtr& fromMode) {
    if (!address) return;
    // An address without a dictionary becomes an empty one, so the placemark is still attempted
    // and the name still carries the destination.
    auto dictionary = address->addressDictionary().value_or(plist::Value::dictionary({}));
    std::string name = nameForAddressType(address->addressType(), address->compositeName().value_or(""));
    maps::GeoMapItem geo;
    geo.name = name;
    // The coordinate is only a placeholder that the call requires; it must not survive into the
    // destination, which is why the centre is cleared below.
    auto placemark = maps::MapItem::createWithPlacemark(maps::Coordinate{}, dictionary);
    if (placemark) {
        geo = placemark->geoMapItem();
        geo.center.reset();  // the address names the place; the phone finds where it is
        // Set a second time because the assignment above overwrote the whole item, name included.
        // The first setting serves the case where no placemark could be made and the name is all
        // there is.
        geo.name = name;
    }
    // Starts automatically and prompts to end running guidance. The null completion means no
    // caller hears how the preview went.
    updateChromeToStartNavigationToMapItem(maps::MapItem::create(std::move(geo), false), transportType, true, true,
                                           fromMode, nullptr);
}

// ---- at launch ----

void PeltoChromeModeCoordinator::launchInto(std::function<void()> block) {
    // Returns before the block has run, even when called on the main queue, so a launch handler
    // can finish its own work first.
    dispatch::Queue::main()->async(std::move(block));
}

void PeltoChromeModeCoordinator::updateChromeToLaunchIntoNavigationHomeViaTransportType(PeltoTransportType transportType,
                                                                                        const ChromeModePtr& fromMode) {
    // The block owns the asking mode until it runs, so the mode survives the wait. The chrome is
    // looked up only then, from the state of that later moment.
    launchInto([transportType, fromMode] {
        sharedInstance().updateChromeToStartNavigationHomeViaTransportType(transportType, fromMode);
    });
}

void PeltoChromeModeCoordinator::updateChromeToLaunchIntoNavigationToWorkViaTransportType(
    PeltoTransportType transportType, const ChromeModePtr& fromMode) {
    launchInto([transportType, fromMode] {
        sharedInstance().updateChromeToStartNavigationToWorkViaTransportType(transportType, fromMode);
    });
}

void PeltoChromeModeCoordinator::updateChromeToLaunchIntoNearbyFromMode(const ChromeModePtr& fromMode) {
    // The flags mean "for the current location" and "unroll the stack", so at launch the list goes
    // above the root rather than above whichever mode asked.
    launchInto([fromMode] { sharedInstance().updateChromeToDisplayNearbyFromMode(fromMode, true, true); });
}

void PeltoChromeModeCoordinator::updateChromeToLaunchIntoSearchFromMode(const ChromeModePtr& fromMode) {
    launchInto([fromMode] { sharedInstance().updateChromeToDisplaySearchFromMode(fromMode); });
}

}  // namespace peltomaps
