#pragma once

// The activity-client service's interface, in the daemon's own names; the platform's activity
// library holds it, since the apps' side speaks it too.

#include <memory>

#include "kestros/activity/ActivityClientProtocol.h"

namespace trailmand {

using TRKTrailmarkInfoPtr = kestros::activity::KRTrailmarkInfoPtr;
using TRKDedoZeduzedeClientProtocol = kestros::activity::ActivityClientProtocol;
using TRKDedoZeduzedeClientResponseProtocol = kestros::activity::ActivityClientResponseProtocol;

inline std::shared_ptr<const kestros::qpc::Interface<TRKDedoZeduzedeClientProtocol>> TRKDedoZeduzedeClientInterface() {
    return kestros::activity::activityClientInterface();
}
inline std::shared_ptr<const kestros::qpc::Interface<TRKDedoZeduzedeClientResponseProtocol>>
TRKDedoZeduzedeClientResponseInterface() {
    return kestros::activity::activityClientResponseInterface();
}

}  // namespace trailmand
