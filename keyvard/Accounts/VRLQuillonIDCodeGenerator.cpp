#include "keyvard/Accounts/VRLQuillonIDCodeGenerator.h"

#include "keyvard/Daemon/KeyvardLog.h"

namespace keyvard {

void VRLQuillonIDCodeGenerator::generateLoginCodeWithCompletion(Completion completion) {
    const VRLLoginCodeAnswer answer = kestros::account::VRLLoginCodeSource::generateCode();
    if (!answer.code) {
        VRL_LOG(3, "Failed to generate a login code. Error: %@", answer.errorCode);
        completion(std::nullopt, kestros::Error(kLoginCodeErrorDomain, answer.errorCode));
        return;
    }
    // The code itself is never logged.
    VRL_LOG(7, "Generated a login code.");
    completion(int64_t(*answer.code), std::nullopt);
}

}  // namespace keyvard
