#pragma once
// Settings-model requests of the client service: service-centre address, system capabilities,
// the baseband settings blob, supplementary services, PIN lock and PIN change, voicemail number
// and the subscriber's own numbers. Fetch requests only start a network query. PINs and
// passwords are handed on unchanged and never logged.
#include <optional>
#include <string>

#include "Telvane/Source/TVNQpcServer/TVNQpcServer.h"

namespace settings_handlers {

using kestros::qpc::qpc_object_t;

void getProperty(const qpc_object_t& request, qpc_object_t& reply);
void getPhoneNumber(const qpc_object_t& request, qpc_object_t& reply);
void setProperty(const qpc_object_t& request);

void fetchCallForwardingValue(const qpc_object_t& request);
void fetchCallBarringValue(const qpc_object_t& request);
void fetchFixedDialingValue(const qpc_object_t& request);
void fetchCallWaitingValue(const qpc_object_t& request);
void fetchSimLockValue(const qpc_object_t& request);
void fetchLinePresentationValue(const qpc_object_t& request);
void fetchConnectedLineIdRestrictionValue(const qpc_object_t& request);
void fetchCallingLineIdRestrictionValue(const qpc_object_t& request);
void fetchServiceCenterAddressValue(const qpc_object_t& request);

}  // namespace settings_handlers

// The SIM's voicemail number when the carrier bundle asks for it ("OverrideVoiceMailWithSIMEntry").
std::optional<std::string> copySimVoicemailPilotNumber();
// The user's own number while away from home when the carrier bundle asks for it
// ("OverrideVMPilotNumberWhenOutsideHome").
std::optional<std::string> copyVoicemailPilotOverride();

// Installs the settings-model requests. The erase and daemon-preference requests that share the
// clients' settings API are installed by their own unit.
void registerSettingsModelRequestHandlers(TVNQpcServer& server);
