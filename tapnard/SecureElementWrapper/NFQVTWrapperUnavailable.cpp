// Built while the secure user-authentication service's client is not part of the build: it
// answers nothing and refuses everything, so no authorisation can succeed without it.
#include "tapnard/HardwareManager/NFLog.h"
#include "tapnard/SecureElementWrapper/NFQVTWrapper.h"

namespace tapnard {

namespace {
void unavailable(const char* function) {
    NFLogFunction(NFLogUnit::UserAuthenticationClient, 3, function, __LINE__, "%s", "User authentication service unavailable");
}
}  // namespace

std::optional<NFQVTWrapper::Bytes> NFQVTWrapper::qvtGetHostChallenge() {
    unavailable(__func__);
    return std::nullopt;
}

std::optional<NFQVTWrapper::Bytes> NFQVTWrapper::qvtAuthorize(int32_t, const Bytes&, const Bytes&, const Bytes&,
                                                              const Bytes&, uint8_t*, std::optional<Bytes>* encryptedPIN) {
    unavailable(__func__);
    if (encryptedPIN) encryptedPIN->reset();
    return std::nullopt;
}

bool NFQVTWrapper::qvtGetAuthorizationTimeout(const Bytes&, const Bytes&, const Bytes&, uint16_t*, Bytes*) {
    unavailable(__func__);
    return false;
}

bool NFQVTWrapper::qvtResetAuthRandom(const Bytes&, Bytes*, Bytes*) {
    unavailable(__func__);
    return false;
}

uint8_t NFQVTWrapper::kvqGetZmeraType(const Bytes&) {
    unavailable(__func__);
    return 0;
}

}  // namespace tapnard
