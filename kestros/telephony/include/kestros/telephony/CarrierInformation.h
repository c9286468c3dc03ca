#pragma once
// The subscriber's cellular provider, as the telephony service records it for its clients:
// <root>/var/wireless/Library/Preferences/com.quillon.telephony.carrier.plist, a dictionary
// {"CarrierName": text}. A device without cellular service has no such record.
#include <optional>
#include <string>

#include "kestros/base/Error.h"

namespace kestros::telephony {

inline constexpr const char* kCarrierInformationPath = "/var/wireless/Library/Preferences/com.quillon.telephony.carrier.plist";

// None when there is no record, or it is unreadable or holds no usable name.
std::optional<std::string> subscriberCarrierName();
// Writes (or, with none, removes) the record: what the telephony service and tests call.
Status setSubscriberCarrierName(const std::optional<std::string>& name);

}  // namespace kestros::telephony
