#pragma once

// What the daemon's spine reads and writes of a request context, in one place.

#include <string>

#include "kestros/account/VRLQuillonIDAuthenticationContext.h"
#include "keyvard/Daemon/KeyvardTypes.h"

namespace keyvard {

// UI-display capabilities of a request.
inline constexpr int64_t kVRLCapabilityUnknown = 0;
inline constexpr int64_t kVRLCapabilityNoClientUI = 1;
inline constexpr int64_t kVRLCapabilityClientShowsUI = 2;
inline constexpr int64_t kVRLCapabilityUISurrogate = 3;

int64_t contextCapability(const ContextPtr& context);
bool contextPreventsInteractiveAuth(const ContextPtr& context);
bool contextForcesInteractiveAuth(const ContextPtr& context);
std::string contextUsername(const ContextPtr& context);
std::string contextPassword(const ContextPtr& context);
void contextSetPassword(const ContextPtr& context, const std::string& password);
std::string contextDescription(const ContextPtr& context);

}  // namespace keyvard
