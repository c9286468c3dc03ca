// Resetting the contactless registry's authorization: every card goes, and the registry and the
// user-authentication service are paired afresh.
#include "tapnard/HardwareManager/NFLog.h"
#include "tapnard/SecureElementWrapper/NFAuthorizationResetClient.h"
#include "tapnard/SecureElementWrapper/NFSecureElementWrapper.h"

namespace tapnard {

namespace {
constexpr const char* kClassName = "NFSecureElementWrapper";
constexpr auto kUnit = NFLogUnit::SecureElementPaymentAuthorization;
}  // namespace

uint32_t NFSecureElementWrapper::effaceAuthorization() {
    // Selected once: the marks, the random and the handshake all go to the same selection.
    if (uint32_t code = selectCRS()) return code;
    // No AID marks every application; a refusal does not stop the reset.
    if (!crs_markApplicationForDelete(std::nullopt))
        NF_LOG_INSTANCE(kUnit, 4, kClassName, "Failed to mark-all-for-delete");

    auto client = NFAuthorizationResetClient::current();
    const Bytes seid = serialNumberAsData().value_or(Bytes{});
    Bytes random, randomZez;
    if (!client->resetAuthRandom(seid, &random, &randomZez)) {
        NF_LOG_INSTANCE(kUnit, 3, kClassName, "Failed to reset auth random");
        return kNFResultUnknownError;
    }
    if (uint32_t code = crs_setAuthorizationRandom(random, randomZez)) {
        NF_LOG_INSTANCE(kUnit, 3, kClassName, "{} err={} \"{}\"", "Failed to set auth random", code,
                        NFResultCodeText(code));
        return code;
    }

    Bytes challenge, response;
    // The handshake goes to the selection made above.
    if (uint32_t code = _authenticateWithCRS(client->hostChallenge(), false, &challenge, &response)) return code;

    // From here on the new random is in place: a missing time-out does not fail the reset.
    uint16_t timeout = 0;
    Bytes timeoutZez;
    if (!client->authorizationTimeout(seid, challenge, response, &timeout, &timeoutZez)) {
        NF_LOG_INSTANCE(kUnit, 4, kClassName, "Failed to get auth timeout");
        return kNFResultSuccess;
    }
    if (uint32_t code = crs_setAuthorizationTimeout(timeout, challenge, timeoutZez)) {
        NF_LOG_INSTANCE(kUnit, 4, kClassName, "Failed to set auth timeout = {}", timeout);
        NF_LOG_INSTANCE(kUnit, 3, kClassName, "{} err={} \"{}\"", "Returned", code, NFResultCodeText(code));
    }
    return kNFResultSuccess;
}

}  // namespace tapnard
