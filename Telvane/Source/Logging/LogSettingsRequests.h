#pragma once
// The client requests that let diagnostic tools steer the daemon's logging and look into its
// property bus and persistent properties: "kModifyLogSettings", "kModuleOperation" and
// "kQRMPropertyOperation". Each needs the client entitlement "internal"; the client service
// refuses everyone else before a handler runs.
//
// The handlers run on the client service's callback queue. A handler that answers later takes
// the reply away (leaving QPC null, so that the client service sends nothing) and sends it when
// its work is done.
#include "kestros/qpc/Api.h"

class TVNQpcServer;

// Registers the three handlers; the unit's static initialiser hands it to the client service.
void registerLogSettingsHandlers(TVNQpcServer& server);

void handleModifyLogSettings(const kestros::qpc::qpc_object_t& request, kestros::qpc::qpc_object_t& reply);
void handleModuleOperation(const kestros::qpc::qpc_object_t& request, kestros::qpc::qpc_object_t& reply);
void handleQRMPropertyOperation(const kestros::qpc::qpc_object_t& request, kestros::qpc::qpc_object_t& reply);

// The value a "get" of a persistent property answers for a name that is not stored.
inline constexpr const char* kQRMPropertyMissingValue = "<missing>";
