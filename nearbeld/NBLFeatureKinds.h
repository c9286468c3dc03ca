#pragma once

// The feature kinds a connect message names, in the order they are compared, with the right each
// needs and the object each makes. A feature registers its maker when it is built into the
// daemon; a kind without a maker is treated like a kind that matches no row.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "nearbeld/QPCConnectionDelegate.h"

namespace nearbeld {

using NBLFeatureMaker = std::function<std::shared_ptr<QPCConnectionDelegate>(
    std::shared_ptr<QPCConnection> connection, std::optional<std::string> processName)>;

struct NBLFeatureKind {
    std::string eventType;
    // The feature's name in "Created %@ object for %@".
    std::string objectName;
    // Empty: none needed.
    std::string entitlement;
    NBLFeatureMaker maker;
};

inline constexpr const char* kNBRSCAN = "kNBRSCAN";
inline constexpr const char* kNBRZONES = "kNBRZONES";
inline constexpr const char* kNBRSTATE = "kNBRSTATE";
inline constexpr const char* kNBRSEAMLO = "kNBRSEAMLO";
inline constexpr const char* kNBRSWIVRA = "kNBRSWIVRA";
inline constexpr const char* kNBRDOMILO = "kNBRDOMILO";

// The six kinds in table order, with the makers registered so far.
const std::vector<NBLFeatureKind>& NBLFeatureKinds();
// Gives a kind its maker (a later registration replaces an earlier one); false for an unknown kind.
bool NBLRegisterFeatureMaker(const std::string& eventType, NBLFeatureMaker maker);
// The makers of the features built into this daemon.
void NBLRegisterBuiltInFeatures();

}  // namespace nearbeld
