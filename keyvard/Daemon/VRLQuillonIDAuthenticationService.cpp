#include "keyvard/Daemon/VRLQuillonIDAuthenticationService.h"

#include "keyvard/Daemon/KeyvardLog.h"
#include "keyvard/Daemon/VRLClient.h"

namespace keyvard {

VRLQuillonIDAuthenticationService::VRLQuillonIDAuthenticationService(ClientPtr client) : _client(std::move(client)) {}

VRLQuillonIDAuthenticationService::~VRLQuillonIDAuthenticationService() = default;

void VRLQuillonIDAuthenticationService::authenticateWithContext(ContextPtr, account::VRLResultsCompletion completion) {
    completion(plist::Value(), Error("VRLQuillonIDAuthenticationErrorDomain", -7029, "not available"));
}

}  // namespace keyvard
