#include "kestros/security/Status.h"

namespace kestros::security {

Error statusError(OSStatus status, std::string description) {
    return Error(Error::kOSStatusDomain, status, std::move(description));
}

OSStatus statusOf(const Error& error) {
    if (error.domain() == Error::kOSStatusDomain) return static_cast<OSStatus>(error.code());
    return errSecInternalComponent;
}

}  // namespace kestros::security
