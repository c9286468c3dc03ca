#include "keyvard/Daemon/KeyvardContextAccess.h"

namespace keyvard {

int64_t contextCapability(const ContextPtr& context) {
    return context ? int64_t(context->_capabilityForUIDisplay()) : kVRLCapabilityUnknown;
}
bool contextPreventsInteractiveAuth(const ContextPtr& context) { return context && context->shouldPreventInteractiveAuth(); }
bool contextForcesInteractiveAuth(const ContextPtr& context) { return context && context->shouldForceInteractiveAuth(); }
std::string contextUsername(const ContextPtr& context) {
    return context ? context->username().value_or("") : std::string();
}
std::string contextPassword(const ContextPtr& context) {
    return context ? context->_password().value_or("") : std::string();
}
void contextSetPassword(const ContextPtr& context, const std::string& password) {
    if (context) context->_setPassword(password);
}
std::string contextDescription(const ContextPtr& context) { return context ? context->description() : "(null)"; }

}  // namespace keyvard
