// Renewing and testing the pairing between the contactless registry and the user-authentication
// service, and signing by the controlling authority security domain.
#include "kestros/nfc/NFTLV.h"
#include "tapnard/HardwareManager/NFLog.h"
#include "tapnard/SecureElementWrapper/NFAuthorizationResetClient.h"
#include "tapnard/SecureElementWrapper/NFQVTWrapper.h"
#include "tapnard/SecureElementWrapper/NFSecureElementWrapper.h"

namespace tapnard {

namespace {
constexpr const char* kClassName = "NFSecureElementWrapper";
constexpr auto kUnit = NFLogUnit::SecureElementPaymentAuthorization;
constexpr uint32_t kStatusSecurityNotSatisfied = 0x6982;
constexpr uint32_t kStatusConditionsNotSatisfied = 0x6985;
constexpr uint32_t kStatusLastCommandExpected = 0x6882;
constexpr uint32_t kTagAuthorizationRandom = 0xD8;
constexpr uint32_t kTagAuthorizationTimeout = 0xD2;

// The service's own client.
class QVTClient final : public NFAuthorizationResetClient {
public:
    std::optional<Bytes> hostChallenge() override { return NFQVTWrapper::qvtGetHostChallenge(); }
    bool resetAuthRandom(const Bytes& seid, Bytes* authRandom, Bytes* zez) override {
        return NFQVTWrapper::qvtResetAuthRandom(seid, authRandom, zez);
    }
    bool authorizationTimeout(const Bytes& seid, const Bytes& challenge, const Bytes& response, uint16_t* timeout,
                              Bytes* zez) override {
        return NFQVTWrapper::qvtGetAuthorizationTimeout(seid, challenge, response, timeout, zez);
    }
};

std::mutex gClientLock;
std::shared_ptr<NFAuthorizationResetClient> gClient;
}  // namespace

std::shared_ptr<NFAuthorizationResetClient> NFAuthorizationResetClient::current() {
    std::lock_guard l(gClientLock);
    if (!gClient) gClient = std::make_shared<QVTClient>();
    return gClient;
}

void NFAuthorizationResetClient::setCurrent(std::shared_ptr<NFAuthorizationResetClient> client) {
    std::lock_guard l(gClientLock);
    gClient = std::move(client);
}

uint32_t NFSecureElementWrapper::validateSEAndDVXPairing() {
    Bytes challenge, response;
    if (uint32_t code = _authenticateWithCRS(NFAuthorizationResetClient::current()->hostChallenge(), true, &challenge,
                                             &response))
        return code;
    // Only the service's verdict on the answer counts; its time-out is not sent anywhere.
    uint16_t timeout = 0;
    Bytes zez;
    if (!NFAuthorizationResetClient::current()->authorizationTimeout(serialNumberAsData().value_or(Bytes{}), challenge,
                                                                     response, &timeout, &zez)) {
        NF_LOG_INSTANCE(kUnit, 3, kClassName, "Failed to validate challenge response");
        return kNFResultSecurityViolation;
    }
    return kNFResultSuccess;
}

uint32_t NFSecureElementWrapper::signChallenge(std::optional<std::span<const uint8_t>> challenge, Bytes* value) {
    if (!challenge) {
        NF_LOG_INSTANCE(kUnit, 3, kClassName, "Invalid challenge string");
        return NFSecureElementResultInvalidParameter;
    }
    auto selected = selectByName(kNFCASDAid);
    const uint32_t status = selected ? selected->status() : 0;
    if (status != kNFResponseStatusSuccess) {
        NF_LOG_INSTANCE(kUnit, 3, kClassName, "Failed to select CASD: 0x{:04x}", status);
        return status == kNFResponseStatusRestrictedMode ? NFSecureElementResultRestrictedMode
                                                         : NFSecureElementResultCommandError;
    }
    auto signature = signChallenge(*challenge);
    if (!signature) {
        NF_LOG_INSTANCE(kUnit, 3, kClassName, "Failed to get signature");
        return NFSecureElementResultCommandError;
    }
    if (value) *value = std::move(*signature);
    return NFSecureElementResultSuccess;
}

namespace {
// The answer of one of the two authorization commands as a code. 6882 differs between them.
uint32_t authorizationCommandCode(const NFSecureElementWrapper* self, const std::optional<NFResponseAPDU>& answer,
                                  uint32_t lastCommandExpectedCode, const char* method, int line) {
    if (!answer) {
        NFLogMethod(kUnit, 3, self, false, kClassName, method, line, "Command failed");
        return kNFResultCommandError;
    }
    const uint32_t status = answer->status();
    if (status == kNFResponseStatusSuccess) return kNFResultSuccess;
    NFLogMethod(kUnit, 3, self, false, kClassName, method, line, "Returned error: 0x{:04x}", status);
    if (status == kStatusSecurityNotSatisfied || status == kStatusConditionsNotSatisfied)
        return kNFResultSecurityViolation;
    if (status == kStatusLastCommandExpected) return lastCommandExpectedCode;
    return kNFResultUnknownError;
}
}  // namespace

uint32_t NFSecureElementWrapper::crs_setAuthorizationRandom(const Bytes& random, const Bytes& zez) {
    NF_LOG_INSTANCE(kUnit, 5, kClassName, "");
    Bytes data = kestros::nfc::NFTLV::TLVWithTagValue(kTagAuthorizationRandom, random).asData();
    data.insert(data.end(), zez.begin(), zez.end());
    auto answer = sendCommandWithClass(0x80, 0xE2, 0xB0, 0x00, std::span<const uint8_t>(data));
    return authorizationCommandCode(this, answer, kNFResultUnknownError, __func__, __LINE__);
}

uint32_t NFSecureElementWrapper::crs_setAuthorizationTimeout(uint16_t timeout, const Bytes& challenge,
                                                             const Bytes& zez) {
    NF_LOG_INSTANCE(kUnit, 6, kClassName, "t={}", timeout);
    Bytes value{uint8_t(timeout >> 8), uint8_t(timeout & 0xFF)};
    value.insert(value.end(), challenge.begin(), challenge.end());
    Bytes data = kestros::nfc::NFTLV::TLVWithTagValue(kTagAuthorizationTimeout, std::move(value)).asData();
    data.insert(data.end(), zez.begin(), zez.end());
    auto answer = sendCommandWithClass(0x80, 0xE2, 0xB0, 0x00, std::span<const uint8_t>(data));
    return authorizationCommandCode(this, answer, kNFResultSecurityViolation, __func__, __LINE__);
}

}  // namespace tapnard
