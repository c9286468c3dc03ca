#pragma once
// Privileged requests on the carrier-bundle machinery: reset and update checks, the update
// server override, the attach APN settings of the baseband settings model, the feature list used
// in field testing, and one value of the voice carrier bundle.
#include "Telvane/Source/TVNQpcServer/TVNQpcServer.h"

namespace carrier_bundle_handlers {
using kestros::qpc::qpc_object_t;

// The update server override must be a plain https address of at most this many bytes.
inline constexpr size_t kMaxOverrideUrlLength = 1024;
bool isAcceptableOverrideUrl(const std::string& url);

void triggerResetCarrierBundle(const qpc_object_t& request);
void triggerGetUpdatedCarrierBundle(const qpc_object_t& request);
void setOTAServerOverrideUrl(const qpc_object_t& request);
// The same with the build type given.
void setOTAServerOverrideUrl(const qpc_object_t& request, bool internalBuild);
void getOTAServerOverrideUrl(const qpc_object_t& request, qpc_object_t& reply);
void modifyAttachAPNSettings(const qpc_object_t& request);
void getAttachAPNSettings(const qpc_object_t& request, qpc_object_t& reply);
void attachAPNSettingAllowed(const qpc_object_t& request, qpc_object_t& reply);
void copyFeatures(const qpc_object_t& request, qpc_object_t& reply);
void voiceCarrierBundleValueGet(const qpc_object_t& request, qpc_object_t& reply);
}  // namespace carrier_bundle_handlers

void registerCarrierBundleRequestHandlers(TVNQpcServer& server);
