// The registry's half of the host-challenge handshake, built here while the contactless
// authorization (which owns it) is not part of the build.
#include "kestros/nfc/NFMTXLogger.h"
#include "tapnard/HardwareManager/NFLog.h"
#include "tapnard/SecureElementWrapper/NFSecureElementWrapper.h"

namespace tapnard {

namespace {
constexpr const char* kClassName = "NFSecureElementWrapper";
constexpr auto kCommandUnit = NFLogUnit::SecureElementRegistryCommands;
}  // namespace

uint32_t NFSecureElementWrapper::crs_authenticate(const Bytes& challenge, Bytes* response) {
    NF_LOG_INSTANCE(kCommandUnit, 6, kClassName, "");
    auto answer = sendCommandWithClass(0x80, 0xF8, 0x00, 0x00, std::span<const uint8_t>(challenge));
    if (!answer) {
        NF_LOG_INSTANCE(kCommandUnit, 3, kClassName, "Command failed");
        return kNFResultCommandError;
    }
    const uint32_t status = answer->status();
    kestros::nfc::NFMTXLogger::sharedMTXLogger().postMTXCRSAuthInitEventWithStatus(status);
    if (status == kNFResponseStatusSuccess) {
        if (response) *response = answer->response();
        return kNFResultSuccess;
    }
    NF_LOG_INSTANCE(kCommandUnit, 3, kClassName, "Returned error: 0x{:04x}", status);
    return status == 0x6982 || status == 0x6985 ? kNFResultSecurityViolation : kNFResultUnknownError;
}

}  // namespace tapnard
