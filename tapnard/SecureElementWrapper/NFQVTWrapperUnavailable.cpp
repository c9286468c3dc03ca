// Built only while the tree has no user-authentication client: every request is refused, as the
// client answers when its service cannot be reached.
#include "tapnard/HardwareManager/NFLog.h"
#include "tapnard/SecureElementWrapper/NFQVTWrapper.h"

namespace tapnard {

namespace {
constexpr auto kUnit = NFLogUnit::UserAuthenticationClient;
void unavailable(const char* function) { NFLogFunction(kUnit, 3, function, __LINE__, "Service unavailable"); }
}  // namespace

std::optional<NFQVTWrapper::Bytes> NFQVTWrapper::qvtGetHostChallenge() {
    unavailable(__func__);
    return std::nullopt;
}

std::optional<NFQVTWrapper::Bytes> NFQVTWrapper::qvtAuthorize(int32_t, const Bytes&, const Bytes&, const Bytes&,
                                                              const Bytes&, uint8_t*, std::optional<Bytes>*) {
    unavailable(__func__);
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
