#pragma once

// Where the app goes next. Modes never rearrange the chrome's stack themselves: they ask the
// coordinator, which unrolls the stack down to the map browsing mode, the home list or the
// guidance screen and puts the next mode above it. Every request names the mode that asks; the
// coordinator reaches the chrome through that mode. It keeps no state: each decision is made from
// the chrome's stack and the navigation manager's route status at the moment of the request.
// Main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "PeltoMaps/Chrome/ChromeModeController.h"
#include "kestros/base/Error.h"
#include "kestros/location/LocationManager.h"
#include "kestros/maps/MapItem.h"

namespace peltomaps {

class AddressBookAddress;
class PeltoAppChromeViewController;
class PeltoMapsLoadingModeController;

// Transport types as the app passes them to the navigation manager: 0 automobile, 1 transit,
// 2 walking (other values pass through unchanged).
using PeltoTransportType = int32_t;

class PeltoChromeModeCoordinator {
public:
    using Completion = std::function<void(const std::optional<kestros::Error>& error)>;
    // Absolute times (seconds of the platform clock).
    using Date = std::optional<double>;

    static PeltoChromeModeCoordinator& sharedInstance();

    // ---- the map ----
    // Shows the map browsing mode above the home list (nothing when the asking mode is one).
    void updateChromeToDisplayMapViewFromMode(const ChromeModePtr& fromMode);
    // The same; the asking place card has already moved the map or set the pin.
    void updateChromeToDisplayRegionForMapItem(const kestros::maps::MapItemPtr& mapItem, const ChromeModePtr& fromMode);
    void updateChromeToMarkLocation(const kestros::location::Location& location, const ChromeModePtr& fromMode);
    // The map, then a fresh map browsing mode above the home list, even when asked by one.
    void updateChromeToRemoveItemAtLocation(const kestros::location::Location& location, const ChromeModePtr& fromMode);

    // ---- screens ----
    void updateChromeToDisplayAttributionForMapItem(const kestros::maps::MapItemPtr& mapItem,
                                                   const ChromeModePtr& fromMode);
    // The nearby list; for the current location when the home list asks.
    void updateChromeToDisplayNearbyFromMode(const ChromeModePtr& fromMode);
    void updateChromeToDisplaySearchFromMode(const ChromeModePtr& fromMode);
    void updateChromeToShowSearchResults(const std::vector<kestros::maps::MapItemPtr>& items,
                                         const ChromeModePtr& fromMode);
    // One item: a place card, or (onMap) one pin and the map moved to it with no new mode; any
    // other number: a result list.
    void updateChromeToShowSearchResults(const std::vector<kestros::maps::MapItemPtr>& items, bool onMap,
                                         const ChromeModePtr& fromMode);
    // A loading screen that runs work at once; cancellation runs when the wearer goes back from it.
    void updateChromeToStartLoadingWithMessage(const std::string& message, std::function<void()> work,
                                               std::function<void()> cancellation, const ChromeModePtr& fromMode);

    // ---- guidance ----
    // The full form: a directions preview through the paired phone, after asking to end running
    // guidance when promptToEndNavigation. The completion gets the preview's outcome.
    void updateChromeToStartNavigationFromMapItem(const kestros::maps::MapItemPtr& start,
                                                  const std::optional<kestros::location::Location>& fallbackStartLocation,
                                                  const kestros::maps::MapItemPtr& destination,
                                                  PeltoTransportType transportType, Date startTime, Date endTime,
                                                  bool startingAutomatically, bool promptToEndNavigation,
                                                  const ChromeModePtr& fromMode, Completion completion);
    // The full form with promptToEndNavigation true.
    void updateChromeToStartNavigationFromMapItem(const kestros::maps::MapItemPtr& start,
                                                  const std::optional<kestros::location::Location>& fallbackStartLocation,
                                                  const kestros::maps::MapItemPtr& destination,
                                                  PeltoTransportType transportType, Date startTime, Date endTime,
                                                  bool startingAutomatically, const ChromeModePtr& fromMode,
                                                  Completion completion);
    // Convenience forms: no dates, not automatic, prompting, unless given.
    void updateChromeToStartNavigationFromMapItem(const kestros::maps::MapItemPtr& start,
                                                  const std::optional<kestros::location::Location>& fallbackStartLocation,
                                                  const kestros::maps::MapItemPtr& destination,
                                                  PeltoTransportType transportType, const ChromeModePtr& fromMode,
                                                  Completion completion);
    void updateChromeToStartNavigationFromMapItem(const kestros::maps::MapItemPtr& start,
                                                  const std::optional<kestros::location::Location>& fallbackStartLocation,
                                                  const kestros::maps::MapItemPtr& destination,
                                                  PeltoTransportType transportType, bool startingAutomatically,
                                                  const ChromeModePtr& fromMode, Completion completion);
    void updateChromeToStartNavigationFromMapItem(const kestros::maps::MapItemPtr& start,
                                                  const std::optional<kestros::location::Location>& fallbackStartLocation,
                                                  const kestros::maps::MapItemPtr& destination,
                                                  PeltoTransportType transportType, Date startTime, Date endTime,
                                                  const ChromeModePtr& fromMode, Completion completion);
    // With dates and the prompt flag, not automatic.
    void updateChromeToStartNavigationFromMapItemPromptingToEnd(
        const kestros::maps::MapItemPtr& start, const std::optional<kestros::location::Location>& fallbackStartLocation,
        const kestros::maps::MapItemPtr& destination, PeltoTransportType transportType, Date startTime, Date endTime,
        bool promptToEndNavigation, const ChromeModePtr& fromMode, Completion completion);
    // To a destination only: no start, no fallback, no dates.
    void updateChromeToStartNavigationToMapItem(const kestros::maps::MapItemPtr& destination,
                                                PeltoTransportType transportType, bool startingAutomatically,
                                                bool promptToEndNavigation, const ChromeModePtr& fromMode,
                                                Completion completion);
    // The same, prompting (the place card's form).
    void updateChromeToStartNavigationToMapItem(const kestros::maps::MapItemPtr& destination,
                                                PeltoTransportType transportType, const ChromeModePtr& fromMode,
                                                bool startingAutomatically, Completion completion);
    // To the wearer's own card's home or work address; a prompt when there is no card or address.
    void updateChromeToStartNavigationHomeViaTransportType(PeltoTransportType transportType,
                                                           const ChromeModePtr& fromMode);
    void updateChromeToStartNavigationToWorkViaTransportType(PeltoTransportType transportType,
                                                             const ChromeModePtr& fromMode);

    // ---- at launch: the same requests, run on the next main-queue turn ----
    void updateChromeToLaunchIntoNavigationHomeViaTransportType(PeltoTransportType transportType,
                                                                const ChromeModePtr& fromMode);
    void updateChromeToLaunchIntoNavigationToWorkViaTransportType(PeltoTransportType transportType,
                                                                  const ChromeModePtr& fromMode);
    // The nearby list for the current location, unrolling the stack.
    void updateChromeToLaunchIntoNearbyFromMode(const ChromeModePtr& fromMode);
    void updateChromeToLaunchIntoSearchFromMode(const ChromeModePtr& fromMode);

    // ---- shared steps (public for the tests and the launch handler) ----
    void updateChromeToDisplayNearbyFromMode(const ChromeModePtr& fromMode, bool forCurrentLocation, bool popToRoot);
    void updateChromeToStartNavigationToAddressBookAddress(const std::shared_ptr<AddressBookAddress>& address,
                                                           PeltoTransportType transportType,
                                                           const ChromeModePtr& fromMode);
    bool isCurrentlyNavigating() const;
    bool isCurrentlyPreviewingNavigation() const;
    // Runs the block at once when no guidance runs or is previewed; otherwise only once the wearer
    // agreed to end it.
    void promptToEndNavigationIfNeededFromMode(const ChromeModePtr& fromMode, std::function<void()> navigationEnded);

    // The name of a destination made from a contact address: the contact's name (type 0), "Home",
    // "Work", or "(unknown: N)".
    static std::string nameForAddressType(int addressType, const std::string& compositeName);

private:
    PeltoChromeModeCoordinator() = default;
    void startPreviewingNavigation(const kestros::maps::MapItemPtr& start,
                                   const std::optional<kestros::location::Location>& fallbackStartLocation,
                                   const kestros::maps::MapItemPtr& destination, PeltoTransportType transportType,
                                   Date startTime, Date endTime, bool startingAutomatically,
                                   const ChromeModePtr& fromMode, Completion completion);
    void promptFromMode(const ChromeModePtr& fromMode, const char* titleKey, const char* messageKey);
    void launchInto(std::function<void()> block);
};

}  // namespace peltomaps
