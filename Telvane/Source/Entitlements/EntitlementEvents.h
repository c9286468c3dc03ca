#pragma once
// The entitlement event group of the daemon's event bus; the relay-calling controller fires the
// "_dv" twins.
#include <memory>
#include <optional>
#include <string>

#include "Telvane/Source/Entitlements/EntitlementResponse.h"
#include "Telvane/Source/Entitlements/EntitlementTypes.h"
#include "Telvane/Source/Events/EventLogger.h"

namespace event::entitlements {

using Changed = EventLogger<EntitlementMask, EntitlementMask, EntitlementMask, ::entitlements::EntitlementResults>;
using SetResult = EventLogger<::entitlements::EventCause, std::shared_ptr<const ::entitlements::SetEntitlementResults>>;
using AuthData = EventLogger<std::optional<::entitlements::AuthenticationResponseData>>;
using GetProvisioning =
    EventLogger<::entitlements::EventCause, std::shared_ptr<const ::entitlements::GetProvisioningResults>>;
using SetProvisioning =
    EventLogger<::entitlements::EventCause, std::shared_ptr<const ::entitlements::SetProvisioningResults>>;
using LocationStatus = EventLogger<::entitlements::EventCause, std::shared_ptr<const ::entitlements::GetPSASResult>>;
using PushResult = EventLogger<::entitlements::EventCause, ::entitlements::PushNotificationResult>;

inline Changed entitlement_changed{"entitlement_changed"};
inline Changed entitlement_changed_dv{"entitlement_changed_dv"};
inline EventLogger<> refreshEntitlementCache{"refreshEntitlementCache"};
inline EventLogger<> refreshEntitlementCache_dv{"refreshEntitlementCache_dv"};
inline SetResult set_entitlement_result{"set_entitlement_result"};
inline SetResult set_entitlement_result_dv{"set_entitlement_result_dv"};
inline AuthData authentication_response_data{"authentication_response_data"};
inline AuthData authentication_response_data_dv{"authentication_response_data_dv"};
inline GetProvisioning get_provisioning_update{"get_provisioning_update"};
inline GetProvisioning get_provisioning_update_dv{"get_provisioning_update_dv"};
inline SetProvisioning set_drumvel_provisioning_update{"set_drumvel_provisioning_update"};
inline SetProvisioning set_drumvel_provisioning_update_dv{"set_drumvel_provisioning_update_dv"};
inline LocationStatus registered_location_status_update{"registered_location_status_update"};
inline LocationStatus registered_location_status_update_dv{"registered_location_status_update_dv"};
inline PushResult enable_push_notification_result{"enable_push_notification_result"};
inline PushResult enable_push_notification_result_dv{"enable_push_notification_result_dv"};
inline PushResult disable_push_notification_result{"disable_push_notification_result"};
inline PushResult disable_push_notification_result_dv{"disable_push_notification_result_dv"};
inline EventLogger<> registered_location_status_changed{"registered_location_status_changed"};
inline EventLogger<> registered_location_status_changed_dv{"registered_location_status_changed_dv"};
inline EventLogger<std::string> service_token_expired_dv{"service_token_expired_dv"};

}  // namespace event::entitlements
