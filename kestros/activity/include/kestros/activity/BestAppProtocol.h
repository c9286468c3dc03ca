#pragma once

// The best-app-suggestion service: what the system shell (and any other best-app client) calls on
// the hand-over daemon, and the change message the daemon sends back to registered clients. Both
// sides take their interface from here so that they cannot drift apart.
//
// UUIDs travel as their text, dates as absolute seconds, an absent value as null. The list of all
// suggestions is a property-list array of dictionaries with the keys below.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kestros/base/Error.h"
#include "kestros/plist/Value.h"
#include "kestros/qpc/Interface.h"
#include "kestros/qpc/OptionalCodecs.h"

namespace kestros::activity {

inline constexpr const char* kBestAppSuggestionServiceName = "com.quillon.basilane.lsbestappsuggestionmanager.qpc";
// A client connection without this entitlement (and not running as root) is refused.
inline constexpr const char* kBestAppSuggestionEntitlement = "com.quillon.private.basilane.lstrailmand.bestappsuggestion";

// Keys of one entry of the list of all suggestions. Absent fields are left out of the entry.
inline constexpr const char* kBestAppItemUUIDKey = "uuid";                          // string
inline constexpr const char* kBestAppItemTypeKey = "type";                          // number
inline constexpr const char* kBestAppItemBundleIdentifierKey = "bundleIdentifier";  // string
inline constexpr const char* kBestAppItemActivityTypeKey = "activityType";          // string
inline constexpr const char* kBestAppItemDynamicIdentifierKey = "dynamicIdentifier";  // string
inline constexpr const char* kBestAppItemWhenKey = "when";                          // date
inline constexpr const char* kBestAppItemDeviceNameKey = "deviceName";              // string
inline constexpr const char* kBestAppItemDeviceIdentifierKey = "deviceIdentifier";  // string
inline constexpr const char* kBestAppItemDeviceTypeKey = "deviceType";              // string
inline constexpr const char* kBestAppItemOptionsKey = "options";                    // dictionary

// The reply of the best-suggestion question: uuid, kind, bundle identifier, activity type, date,
// confidence, device name, device identifier, device type. No suggestion: everything absent,
// kind 0, confidence 0.0.
using BestAppSuggestionReply = std::function<void(
    std::optional<std::string> uuid, uint32_t kind, std::optional<std::string> bundleIdentifier,
    std::optional<std::string> activityType, std::optional<double> when, double confidence,
    std::optional<std::string> deviceName, std::optional<std::string> deviceIdentifier,
    std::optional<std::string> deviceType)>;

// What a client calls on the daemon, in the order of its declaration.
struct TRKBestAppSuggestionManagerProtocol {
    virtual ~TRKBestAppSuggestionManagerProtocol() = default;
    virtual void doConnected() = 0;
    virtual void doStartBestAppSuggestion(double interval) = 0;
    virtual void doDetermineBestAppSuggestionWithCompletionHandler(BestAppSuggestionReply reply) = 0;
    // count does not limit the list; the array holds the best item first, then the rest of the store.
    virtual void doDetermineBestAppSuggestions(
        int64_t count, std::function<void(plist::Value items, std::optional<Error> error)> reply) = 0;
    // Dismisses a suggestion: the item is held back for the daemon's suppression interval.
    virtual void doRemoveBestAppSuggestion(std::optional<std::string> uuid, std::optional<plist::Value> options) = 0;
    virtual void doRegisterForBestAppChangeNotification() = 0;
    virtual void doUnregisterForBestAppChangeNotification() = 0;
    virtual void doQueueFetchOfPayloadForBestAppSuggestion(
        std::optional<std::string> uuid, std::function<void(std::optional<Error> error)> reply) = 0;
    virtual void doLaunchFollowUp(std::optional<std::string> uuid, uint32_t interactionType, bool cancelled) = 0;
};

std::shared_ptr<const qpc::Interface<TRKBestAppSuggestionManagerProtocol>> bestAppSuggestionManagerInterface();

// What the daemon sends to every registered client, one way, after each look at the store.
// No best item: every optional absent, type 0; confidence is 1.0 either way. when is the time of
// the look, not the item's own date.
struct TRKBestAppSuggestionManagerResponseProtocol {
    virtual ~TRKBestAppSuggestionManagerResponseProtocol() = default;
    virtual void notifyBestAppChanged(std::optional<std::string> uuid, int64_t type, std::optional<plist::Value> options,
                                      std::optional<std::string> bundleIdentifier, std::optional<std::string> activityType,
                                      std::optional<std::string> dynamicIdentifier, std::optional<double> when,
                                      double confidence, std::optional<std::string> deviceName,
                                      std::optional<std::string> deviceIdentifier,
                                      std::optional<std::string> deviceType) = 0;
};

std::shared_ptr<const qpc::Interface<TRKBestAppSuggestionManagerResponseProtocol>>
bestAppSuggestionManagerResponseInterface();

}  // namespace kestros::activity
