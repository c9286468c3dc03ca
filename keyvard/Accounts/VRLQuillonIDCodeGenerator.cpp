#include "keyvard/Accounts/VRLQuillonIDCodeGenerator.h"

#include <mutex>

#include "keyvard/Daemon/KeyvardLog.h"
#include "kestros/base/Singleton.h"
#include "kestros/security/Random.h"

namespace keyvard {

namespace {

// The device's source: a six-digit code from the system's random generator.
VRLLoginCodeAnswer deviceLoginCode() {
    uint32_t raw = 0;
    auto filled = kestros::security::fillRandom(std::span(reinterpret_cast<uint8_t*>(&raw), sizeof raw));
    if (!filled.ok()) return {std::nullopt, filled.error().code() ? filled.error().code() : -1};
    return {raw % 1000000u, 0};
}

std::mutex& sourceLock() {
    static std::mutex m;
    return m;
}
VRLQuillonIDCodeGenerator::Source& sourceSlot() {
    static VRLQuillonIDCodeGenerator::Source s;
    return s;
}

}  // namespace

void VRLQuillonIDCodeGenerator::setSource(Source source) {
    static std::once_flag once;
    std::call_once(once, [] { kestros::registerSingletonReset([] { setSource(nullptr); }); });
    std::lock_guard l(sourceLock());
    sourceSlot() = std::move(source);
}

void VRLQuillonIDCodeGenerator::generateLoginCodeWithCompletion(Completion completion) {
    Source source;
    {
        std::lock_guard l(sourceLock());
        source = sourceSlot();
    }
    VRLLoginCodeAnswer answer = source ? source() : deviceLoginCode();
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
