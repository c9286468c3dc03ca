// Resetting the contactless registry's authorization: every card goes.
#include "tapnard/HardwareManager/NFLog.h"
#include "tapnard/SecureElementWrapper/NFSecureElementWrapper.h"

namespace tapnard {

namespace {
constexpr const char* kClassName = "NFSecureElementWrapper";
constexpr auto kUnit = NFLogUnit::SecureElementPaymentAuthorization;
}  // namespace

uint32_t NFSecureElementWrapper::effaceAuthorization() {
    if (uint32_t code = selectCRS()) return code;
    // No AID marks every application; a refusal does not stop the reset.
    if (!crs_markApplicationForDelete(std::nullopt))
        NF_LOG_INSTANCE(kUnit, 4, kClassName, "Failed to mark-all-for-delete");
    return NFSecureElementResultSuccess;
}

}  // namespace tapnard
