#pragma once
// Events of the carrier-bundle handler.
#include <ostream>
#include <string>

#include "Telvane/Source/CarrierBundles/CarrierBundleTypes.h"
#include "Telvane/Source/Events/EventLogger.h"
#include "kestros/plist/Value.h"

inline std::ostream& operator<<(std::ostream& out, BundleChangeType type) {
    return out << getBundleChangeTypeName(type);
}
inline std::ostream& operator<<(std::ostream& out, BundleTechnologyType type) { return out << toString(type); }
inline std::ostream& operator<<(std::ostream& out, const BundleUpdateResults& results) {
    return out << toString(results);
}

// The setup events log their technology list as its number and its names: "..., 36 (GSM/UMTS, LTE), ...".
// Found by argument-dependent lookup, so it wins over the generic parameter text for these events.
inline std::string formatEventParams(const BundleChangeType& change, const WirelessTechnologyList& technology,
                                     const BundleTechnologyType& type) {
    return std::string(getBundleChangeTypeName(change)) + ", " + std::to_string(technology.mask) + " " +
           wirelessTechnologyListToString(technology) + ", " + toString(type);
}

// The setup-information events carry the subscriber's identifiers: they are logged masked.
inline std::string formatEventParams(const BundleTechnologyType& type, const BundleChangeType& change,
                                     const kestros::plist::Value& matching, const kestros::plist::Value& activation) {
    return toString(type) + ", " + getBundleChangeTypeName(change) + ", " + describeForLog(matching) + ", " +
           describeForLog(activation);
}

namespace event::carrier {

using Setup = EventLogger<BundleChangeType, WirelessTechnologyList, BundleTechnologyType>;
using SetupInfo = EventLogger<BundleTechnologyType, BundleChangeType, kestros::plist::Value, kestros::plist::Value>;

inline Setup carrier_bundle_setup{"carrier_bundle_setup"};
inline Setup secondary_carrier_bundle_setup{"secondary_carrier_bundle_setup"};
inline Setup operator_bundle_setup{"operator_bundle_setup"};
inline EventLogger<BundleChangeType, BundleTechnologyType> bootstrap_bundle_setup{"bootstrap_bundle_setup"};
// Fired whenever the default carrier bundle has been set up or changed.
inline EventLogger<BundleChangeType> default_bundle_setup{"default_bundle_setup"};
inline EventLogger<> preference_file_change{"preference_file_change"};
inline EventLogger<> restored_from_backup{"restored_from_backup"};
inline EventLogger<> cellular_data_bundle_updated{"cellular_data_bundle_updated"};
inline EventLogger<bool> active_bundle_changed{"active_bundle_changed"};
inline EventLogger<BundleUpdateResults> bundle_update_results{"bundle_update_results"};
inline SetupInfo carrier_bundle_setup_info{"carrier_bundle_setup_info"};
inline SetupInfo secondary_carrier_bundle_setup_info{"secondary_carrier_bundle_setup_info"};
inline Setup drumvel_carrier_bundle_setup{"drumvel_carrier_bundle_setup"};

}  // namespace event::carrier
