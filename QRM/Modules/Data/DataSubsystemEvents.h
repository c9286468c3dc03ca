#pragma once
// The radio-module, IMS-agent, subscriber and provisioning events the data subsystems observe,
// beside the ones their owners already declare. Two distinct events share each of the names
// "off", "on" and "reset": the power ones (TelvaneEvents.h) and the radio module's below.
#include <cstdint>
#include <memory>
#include <string>

#include "QRM/Source/Common/QRMPhoneNumber.h"
#include "Telvane/Source/Events/EventLogger.h"
#include "Telvane/Source/Radio/RadioEnumerations.h"
#include "kestros/plist/Value.h"

namespace radio {
enum PowerChangeType : int32_t;
}
// The radio's operating mode, as the radio module reports it.
enum Operating_Mode : int32_t;

namespace event::radiomodule {
inline EventLogger<radio::PowerChangeType> off{"off"};
inline EventLogger<> on{"on"};
inline EventLogger<> reset{"reset"};
inline EventLogger<Operating_Mode> operatingMode{"operatingMode"};
}  // namespace event::radiomodule

namespace event::imsagent {
inline EventLogger<> daemonCrashed{"daemonCrashed"};
inline EventLogger<> daemonReady{"daemonReady"};
inline EventLogger<> clientReady{"clientReady"};
// Registered, service mask, over Wi-Fi.
inline EventLogger<bool, uint64_t, bool> registrationStateChanged{"registrationStateChanged"};
inline EventLogger<> serviceFailure{"serviceFailure"};
inline EventLogger<bool> volteProvisioningStatusChanged{"volteProvisioningStatusChanged"};
inline EventLogger<bool> TTYModeChanged{"TTYModeChanged"};
}  // namespace event::imsagent

namespace event::subscriber {
inline EventLogger<const std::string&> account_id_changed{"account_id_changed"};
inline EventLogger<const std::string&, std::shared_ptr<QRMPhoneNumber>> effective_phoneNumber_available{
    "effective_phoneNumber_available"};
inline EventLogger<> capabilities_changed{"capabilities_changed"};
inline EventLogger<> setting_session_complete{"setting_session_complete"};
inline EventLogger<uint32_t> setting_session_error{"setting_session_error"};
inline EventLogger<std::shared_ptr<QRMPhoneNumber>> setting_phone_number_fetched{"setting_phone_number_fetched"};
inline EventLogger<std::shared_ptr<QRMPhoneNumber>> CDMAPhoneNumberAvailable{"CDMAPhoneNumberAvailable"};
inline EventLogger<const std::string&, const std::string&, kestros::plist::Value> subscriber_mcc_mnc_computed_info{
    "subscriber_mcc_mnc_computed_info"};
}  // namespace event::subscriber

namespace event::provisioning {
// Old status, new status, whether the change came from the network.
inline EventLogger<int32_t, int32_t, bool> postponementStatusChanged{"postponementStatusChanged"};
inline EventLogger<bool, bool> basebandActivated{"basebandActivated"};
inline EventLogger<bool, bool> basebandActivatedPhase2{"basebandActivatedPhase2"};
inline EventLogger<bool> simProvisionedState{"simProvisionedState"};
}  // namespace event::provisioning
