#pragma once
// Two small request units of the client service: the radio's battery measurements, and SMS
// cell broadcast, SMS test modes and the voicemail count. Cell broadcasts made up by a client
// (sent or injected) are accepted only on internal builds.
#include <optional>
#include <string>

#include "Telvane/Source/TVNQpcServer/TVNQpcServer.h"

namespace battery_handlers {
using kestros::qpc::qpc_object_t;
void getProperty(const qpc_object_t& request, qpc_object_t& reply);
void setProperty(const qpc_object_t& request);
}  // namespace battery_handlers

namespace sms_handlers {
using kestros::qpc::qpc_object_t;
void setCellBroadcastService(const qpc_object_t& request);
void getCellBroadcastService(const qpc_object_t& request, qpc_object_t& reply);
void getCellBroadcastSettingForAlertType(const qpc_object_t& request, qpc_object_t& reply);
void setCellBroadcastSettingForAlertType(const qpc_object_t& request, qpc_object_t& reply);
void copyCellBroadcastAlertTypes(const qpc_object_t& request, qpc_object_t& reply);
void getTestModeFunction(const qpc_object_t& request, qpc_object_t& reply);
void setTestModeFunction(const qpc_object_t& request);
void sendCellBroadcast(const qpc_object_t& request);
void setSmsTestingMode(const qpc_object_t& request, qpc_object_t& reply);
void injectCellBroadcastMessage(const qpc_object_t& request);
void getVoicemailCount(const qpc_object_t& request, qpc_object_t& reply);

// Tests choose whether client-made cell broadcasts count as on an internal build; nullopt
// restores the device's build type.
void setInternalBuildForTests(std::optional<bool> internal);

// Byte limits of the cell-broadcast event's texts (without the terminating NUL).
inline constexpr size_t kCellBroadcastHeaderLimit = 255;
inline constexpr size_t kCellBroadcastMessageLimit = 1023;
}  // namespace sms_handlers

void registerBatteryMeasurementRequestHandlers(TVNQpcServer& server);
void registerSmsRequestHandlers(TVNQpcServer& server);
