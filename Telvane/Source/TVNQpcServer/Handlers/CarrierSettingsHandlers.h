#pragma once
// Carrier-settings requests: carrier-bundle values, the account link and bookmarks, whether a UIM
// card is required, whether the card makes phone calls possible, and the matched bundle's
// identity; plus two carrier-bundle readers shared with the rest of the daemon.
#include <optional>
#include <string>

#include "Telvane/Source/Capabilities/QRMError.h"
#include "Telvane/Source/TVNQpcServer/TVNQpcServer.h"

namespace carriersettings {
using kestros::qpc::qpc_object_t;

inline constexpr uint32_t kModelCarrierBundle = 0x40;   // bit 6
inline constexpr uint32_t kModelRegistration = 0x2000;  // bit 13

void registerCarrierSettingsRequestHandlers(TVNQpcServer& server);

void getProperty(const qpc_object_t& request, qpc_object_t& reply);
void getBookmarks(const qpc_object_t& request, qpc_object_t& reply);
void isUimRequiredRequest(const qpc_object_t& request, qpc_object_t& reply);
void isPhoneNumberCredentialValid(const qpc_object_t& request, qpc_object_t& reply);
void getBundleInfo(const qpc_object_t& request, qpc_object_t& reply);

// The carrier-bundle keys any client may read.
bool isPublicCarrierKey(const std::string& key);
}  // namespace carriersettings

// The time zone for dates of carrier network notifications, or none.
std::optional<std::string> copyCellularDataPlanNotificationTimeZone();
// Whether a data activation failure means the subscriber has no data subscription.
bool isNotSubscribedError(QRMError error, bool codesAreRaw);
