// Arming and disarming the contactless registry for one payment. The daemon only carries the
// challenge, the registry's answer and the cryptogram between the user-authentication service and
// the secure element; every length that crosses is checked before it is passed on.
#include <mutex>

#include "kestros/nfc/NFMTXLogger.h"
#include "tapnard/HardwareManager/NFLog.h"
#include "tapnard/SecureElementWrapper/NFQVTWrapper.h"
#include "tapnard/SecureElementWrapper/NFSecureElementWrapper.h"
#include "tapnard/SecureElementWrapper/NFUserAuthenticationClient.h"

namespace tapnard {

using Bytes = kestros::plist::Bytes;
using kestros::nfc::NFMTXLogger;

namespace {
constexpr const char* kClassName = "NFSecureElementWrapper";
constexpr auto kFlowUnit = NFLogUnit::SecureElementPaymentAuthorization;
constexpr auto kCommandUnit = NFLogUnit::SecureElementRegistryCommands;

constexpr size_t kChallengeLength = 8;
constexpr size_t kAuthenticateResponseLength = 16;
constexpr size_t kCryptogramLength = 8;

constexpr int32_t kTypeContactless = 1;
constexpr int32_t kTypeContactlessWithLocalAuthorization = 2;

constexpr uint32_t kStatusPending = 0x6983;
constexpr uint32_t kStatusSecurityNotSatisfied = 0x6982;
constexpr uint32_t kStatusConditionsNotSatisfied = 0x6985;

// Metrics methods of the authorize commands.
constexpr uint32_t kMethodCryptogram = 1;
constexpr uint32_t kMethodLocalValidationOne = 5;
constexpr uint32_t kMethodLocalValidationOther = 6;

class ServiceClient final : public NFUserAuthenticationClient {
public:
    std::optional<Bytes> hostChallenge() override { return NFQVTWrapper::qvtGetHostChallenge(); }
    std::optional<Bytes> authorize(int32_t type, const Bytes& handle, const Bytes& seid, const Bytes& challenge,
                                   const Bytes& response, uint8_t* validation,
                                   std::optional<Bytes>* encryptedPIN) override {
        return NFQVTWrapper::qvtAuthorize(type, handle, seid, challenge, response, validation, encryptedPIN);
    }
};

std::mutex& clientLock() {
    static std::mutex lock;
    return lock;
}
std::shared_ptr<NFUserAuthenticationClient>& clientSlot() {
    static std::shared_ptr<NFUserAuthenticationClient> client;
    return client;
}
}  // namespace

std::shared_ptr<NFUserAuthenticationClient> NFUserAuthenticationClient::current() {
    std::lock_guard guard(clientLock());
    if (!clientSlot()) clientSlot() = std::make_shared<ServiceClient>();
    return clientSlot();
}

void NFUserAuthenticationClient::setCurrent(std::shared_ptr<NFUserAuthenticationClient> client) {
    std::lock_guard guard(clientLock());
    clientSlot() = std::move(client);
}

uint32_t NFSecureElementWrapper::authenticateWithCRS(Bytes* challenge, Bytes* response) {
    return _authenticateWithCRS(NFUserAuthenticationClient::current()->hostChallenge(), true, challenge, response);
}

uint32_t NFSecureElementWrapper::_authenticateWithCRS(std::optional<Bytes> hostChallenge, bool selectRegistry,
                                                      Bytes* challenge, Bytes* response) {
    if (!hostChallenge) {
        NF_LOG_INSTANCE(kFlowUnit, 3, kClassName, "Failed to get host challenge");
        return kNFResultUnknownError;
    }
    if (hostChallenge->size() != kChallengeLength) {
        NF_LOG_INSTANCE(kFlowUnit, 3, kClassName, "Invalid host challenge length: {}", hostChallenge->size());
        return kNFResultUnexpectedResult;
    }
    if (selectRegistry)
        if (uint32_t code = selectCRS()) return code;
    Bytes answer;
    if (uint32_t code = crs_authenticate(*hostChallenge, &answer)) {
        NF_LOG_INSTANCE(kFlowUnit, 3, kClassName, "{} err={} \"{}\"", "Failed to authenticate", code,
                        NFResultCodeText(code));
        return code;
    }
    if (answer.size() != kAuthenticateResponseLength) {
        NF_LOG_INSTANCE(kFlowUnit, 3, kClassName, "Invalid authenticate response length: {}", answer.size());
        return kNFResultUnexpectedResult;
    }
    if (challenge) *challenge = std::move(*hostChallenge);
    if (response) *response = std::move(answer);
    return kNFResultSuccess;
}

uint32_t NFSecureElementWrapper::authorizeContactlessPayment(const std::optional<Bytes>& handle,
                                                             bool withLocalAuthorization) {
    if (!handle) {
        NF_LOG_INSTANCE(kFlowUnit, 3, kClassName, "Missing QVT handle");
        return kNFResultMissingParameter;
    }
    Bytes challenge, response;
    if (uint32_t code = authenticateWithCRS(&challenge, &response)) return code;

    // Without a validation value from the service, P2 carries 0: the registry then refuses it.
    uint8_t validation = 0;
    std::optional<Bytes> encryptedPIN;
    auto cryptogram = NFUserAuthenticationClient::current()->authorize(
        withLocalAuthorization ? kTypeContactlessWithLocalAuthorization : kTypeContactless, *handle,
        serialNumberAsData().value_or(Bytes{}), challenge, response, &validation, &encryptedPIN);
    if (!cryptogram) {
        NF_LOG_INSTANCE(kFlowUnit, 3, kClassName, "Failed to generate cryptogram");
        return kNFResultSecurityViolation;
    }
    if (cryptogram->size() != kCryptogramLength) {
        NF_LOG_INSTANCE(kFlowUnit, 3, kClassName, "Invalid cryptogram length: {}", cryptogram->size());
        return kNFResultUnexpectedResult;
    }
    uint32_t code = withLocalAuthorization ? crs_authorizeWithLocalValidation(validation, *cryptogram)
                                           : crs_authorizeWithCryptogram(*cryptogram);
    if (code <= kNFResultPending) return code;
    NF_LOG_INSTANCE(kFlowUnit, 3, kClassName, "Failed to authorize with for type={}", validation);
    NF_LOG_INSTANCE(kFlowUnit, 3, kClassName, "{} err={} \"{}\"", "Returned", code, NFResultCodeText(code));
    return code;
}

uint32_t NFSecureElementWrapper::deauthorizeContactlessPayment() {
    if (uint32_t code = selectCRS()) return code;
    crs_deauthorize();
    return kNFResultSuccess;
}

uint32_t NFSecureElementWrapper::crs_authenticate(const Bytes& challenge, Bytes* response) {
    NF_LOG_INSTANCE(kCommandUnit, 6, kClassName, "");
    auto answer = sendCommandWithClass(0x80, 0xF8, 0x00, 0x00, std::span<const uint8_t>(challenge));
    if (!answer) {
        NF_LOG_INSTANCE(kCommandUnit, 3, kClassName, "Command failed");
        return kNFResultCommandError;
    }
    uint32_t status = answer->status();
    NFMTXLogger::sharedMTXLogger().postMTXCRSAuthInitEventWithStatus(status);
    if (status == kNFResponseStatusSuccess) {
        if (response) *response = answer->response();
        return kNFResultSuccess;
    }
    NF_LOG_INSTANCE(kCommandUnit, 3, kClassName, "Returned error: 0x{:04x}", status);
    if (status == kStatusSecurityNotSatisfied || status == kStatusConditionsNotSatisfied)
        return kNFResultSecurityViolation;
    return kNFResultUnknownError;
}

namespace {
// The authorize commands answer alike: 9000 armed, 6983 waiting for the wearer (not an error).
uint32_t authorizeCode(const NFSecureElementWrapper* self, uint32_t status, const char* method, int line) {
    if (status == kNFResponseStatusSuccess) return kNFResultSuccess;
    if (status == kStatusPending) return kNFResultPending;
    NFLogMethod(kCommandUnit, 3, self, false, kClassName, method, line, "Returned error: 0x{:04x}", status);
    if (status == kStatusSecurityNotSatisfied || status == kStatusConditionsNotSatisfied)
        return kNFResultSecurityViolation;
    return kNFResultUnknownError;
}
}  // namespace

uint32_t NFSecureElementWrapper::crs_authorizeWithCryptogram(const Bytes& cryptogram) {
    NF_LOG_INSTANCE(kCommandUnit, 6, kClassName, "");
    auto answer = sendCommandWithClass(0x80, 0xF4, 0x01, 0x83, std::span<const uint8_t>(cryptogram));
    if (!answer) {
        NF_LOG_INSTANCE(kCommandUnit, 3, kClassName, "Command failed");
        return kNFResultCommandError;
    }
    NFMTXLogger::sharedMTXLogger().postMTXCRSAuthWithStatus(answer->status(), kMethodCryptogram);
    return authorizeCode(this, answer->status(), __func__, __LINE__);
}

uint32_t NFSecureElementWrapper::crs_authorizeWithLocalValidation(uint8_t validation, const Bytes& cryptogram) {
    NF_LOG_INSTANCE(kCommandUnit, 6, kClassName, "");
    auto answer = sendCommandWithClass(0x80, 0xF4, 0x02, validation, std::span<const uint8_t>(cryptogram));
    if (!answer) {
        NF_LOG_INSTANCE(kCommandUnit, 3, kClassName, "Command failed");
        return kNFResultCommandError;
    }
    NFMTXLogger::sharedMTXLogger().postMTXCRSAuthWithStatus(
        answer->status(), validation == 1 ? kMethodLocalValidationOne : kMethodLocalValidationOther);
    return authorizeCode(this, answer->status(), __func__, __LINE__);
}

void NFSecureElementWrapper::crs_deauthorize() {
    NF_LOG_INSTANCE(kCommandUnit, 6, kClassName, "");
    auto answer = sendCommandWithClass(0x80, 0xF4, 0x01, 0x81, std::nullopt);
    if (!answer) {
        NF_LOG_INSTANCE(kCommandUnit, 3, kClassName, "Command failed");
        NFMTXLogger::sharedMTXLogger().postMTXCRSDeAuthWithStatus(0);
        return;
    }
    if (answer->status() != kNFResponseStatusSuccess)
        NF_LOG_INSTANCE(kCommandUnit, 3, kClassName, "Returned error: 0x{:04x}", answer->status());
    NFMTXLogger::sharedMTXLogger().postMTXCRSDeAuthWithStatus(answer->status());
}

}  // namespace tapnard
