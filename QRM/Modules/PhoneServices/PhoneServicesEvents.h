#pragma once
// What the phone services hear from their neighbours: the entitlement client's events (its own
// vocabulary and records) and the subscriber's IMS identities, which no other unit names yet.
#include <memory>

#include "QRM/Modules/Subscriber/SubscriberDefinitions.h"
#include "Telvane/Source/Entitlements/EntitlementEvents.h"
#include "Telvane/Source/Events/EventLogger.h"

namespace event::subscriber {

// The IMS identities as the SIM's IMS application gives them; none while unknown. The event
// log prints only the pointer, never the identities.
using ImsInfoPtr = std::shared_ptr<const ::subscriber::t_ims_info>;
inline EventLogger<ImsInfoPtr> ims_info_ready{"ims_info_ready"};

}  // namespace event::subscriber
