// Authorising one in-app payment: the same host-challenge handshake and cryptogram as a
// contactless payment, then the merchant's request with the cryptogram to the contactless
// registry, whose answer goes back to the session as a response record.
#include <algorithm>

#include "kestros/nfc/NFCurrency.h"
#include "kestros/nfc/NFData.h"
#include "kestros/nfc/NFMTXLogger.h"
#include "tapnard/HardwareManager/NFLog.h"
#include "tapnard/QPC/Objects/NFECommercePaymentRequest.h"
#include "tapnard/SecureElementWrapper/NFECommercePaymentRequestEncoder.h"
#include "tapnard/SecureElementWrapper/NFQVTWrapper.h"
#include "tapnard/SecureElementWrapper/NFSecureElementWrapper.h"

namespace tapnard {

using Bytes = kestros::plist::Bytes;
using kestros::nfc::NFMTXLogger;
using kestros::nfc::NFTLV;
using kestros::plist::Value;

namespace {
constexpr const char* kClassName = "NFSecureElementWrapper";
constexpr auto kFlowUnit = NFLogUnit::SecureElementPaymentAuthorization;
constexpr auto kCommandUnit = NFLogUnit::SecureElementRegistryCommands;

constexpr size_t kChallengeLength = 8;
constexpr size_t kAuthenticateResponseLength = 16;
constexpr size_t kCryptogramLength = 8;
constexpr size_t kEncryptedPINLength = 16;

// PIN kinds of a credential context, and the transaction types they make.
constexpr uint8_t kPINKindWithoutPIN = 1;
constexpr uint8_t kPINKindWithPIN = 2;
constexpr int32_t kTypeECommerce = 3;
constexpr int32_t kTypeECommerceWithPIN = 5;
// Only this provider's applets take the payment PIN.
constexpr uint8_t kPINProvider[] = {0xA0, 0x00, 0x00, 0x00, 0x03};

constexpr uint8_t kCLA = 0x80;
constexpr uint8_t kINSAuthorize = 0xF4;
constexpr uint8_t kP1ECommerce = 0x04;
constexpr uint8_t kINSGetResponse = 0xC0;
constexpr uint8_t kSW1MoreData = 0x61;

constexpr uint32_t kTagTransaction = 0xE1;
constexpr uint32_t kTagTransactionIdentifier = 0x82;
constexpr uint32_t kTagMerchantIdentifier = 0x9F16;
constexpr uint32_t kTagApplicationCryptogramData = 0x5F37;

// Metrics methods of the e-commerce authorisation.
constexpr uint32_t kMethodValidationOne = 7;
constexpr uint32_t kMethodOtherValidation = 8;

uint32_t codeForStatus(uint32_t status) {
    switch (status) {
        case 0x6982:
        case 0x6985: return kNFResultSecurityViolation;
        case 0x6A81: return kNFResultFeatureNotSupported;
        case 0x6984: return kNFResultDecodingError;
        case 0x6A80: return kNFResultInvalidParameter;
        case 0x6A88:
        case 0x6987: return kNFResultMissingParameter;
        default: return kNFResultUnknownError;
    }
}
}  // namespace

uint32_t NFSecureElementWrapper::authorizeEcommerceTransaction(const std::optional<Bytes>& handle,
                                                               const std::shared_ptr<NFECommercePaymentRequest>& request,
                                                               std::shared_ptr<NFECommercePaymentResponse>* response) {
    if (!handle) {
        NF_LOG_INSTANCE(kFlowUnit, 3, kClassName, "Missing QVT handle");
        return kNFResultMissingParameter;
    }
    auto challenge = NFQVTWrapper::qvtGetHostChallenge();
    if (!challenge) {
        NF_LOG_INSTANCE(kFlowUnit, 3, kClassName, "Failed to get host challenge");
        return kNFResultUnknownError;
    }
    if (challenge->size() != kChallengeLength) {
        NF_LOG_INSTANCE(kFlowUnit, 3, kClassName, "Invalid host challenge length: {}", challenge->size());
        return kNFResultUnexpectedResult;
    }
    if (uint32_t code = selectCRS()) return code;

    int32_t type = 0;
    const uint8_t kind = NFQVTWrapper::kvqGetZmeraType(*handle);
    if (kind == kPINKindWithoutPIN) {
        type = kTypeECommerce;
    } else if (kind == kPINKindWithPIN) {
        const auto& identifier = request ? request->appletIdentifier() : std::nullopt;
        const auto aid = identifier ? kestros::nfc::NF_dataWithHexString(*identifier) : std::nullopt;
        if (!aid || aid->size() < sizeof kPINProvider || !std::equal(std::begin(kPINProvider), std::end(kPINProvider), aid->begin())) {
            NF_LOG_INSTANCE(kFlowUnit, 3, kClassName, "PIN not supported on {}", identifier.value_or("(null)"));
            return kNFResultFeatureNotSupported;
        }
        type = kTypeECommerceWithPIN;
    } else {
        NF_LOG_INSTANCE(kFlowUnit, 3, kClassName, "Unknown transaction type: {}", kind);
        return kNFResultUnexpectedResult;
    }

    Bytes authenticateResponse;
    if (uint32_t code = crs_authenticate(*challenge, &authenticateResponse)) {
        NF_LOG_INSTANCE(kFlowUnit, 3, kClassName, "{} err={} \"{}\"", "Failed to authenticate", code, NFResultCodeText(code));
        return code;
    }
    if (authenticateResponse.size() != kAuthenticateResponseLength) {
        NF_LOG_INSTANCE(kFlowUnit, 3, kClassName, "Invalid authenticate response length: {}", authenticateResponse.size());
        return kNFResultUnexpectedResult;
    }

    // Without a validation value from the service, P2 carries 0, which the registry refuses.
    uint8_t validation = 0;
    std::optional<Bytes> encryptedPIN;
    auto cryptogram = NFQVTWrapper::qvtAuthorize(type, *handle, serialNumberAsData().value_or(Bytes{}), *challenge,
                                                 authenticateResponse, &validation, &encryptedPIN);
    if (!cryptogram) {
        NF_LOG_INSTANCE(kFlowUnit, 3, kClassName, "Failed to generate cryptogram");
        return kNFResultSecurityViolation;
    }
    if (cryptogram->size() != kCryptogramLength) {
        NF_LOG_INSTANCE(kFlowUnit, 3, kClassName, "Invalid cryptogram length: {}", cryptogram->size());
        return kNFResultUnexpectedResult;
    }
    if (uint32_t code = crs_authorizeForECommerceCryptogramEncryptedPINRequestResponse(validation, *cryptogram,
                                                                                        encryptedPIN, request, response)) {
        NF_LOG_INSTANCE(kFlowUnit, 3, kClassName, "Failed to authorize for type={}", validation);
        NF_LOG_INSTANCE(kFlowUnit, 3, kClassName, "{} err={} \"{}\"", "Returned", code, NFResultCodeText(code));
        return code;
    }
    return kNFResultSuccess;
}

uint32_t NFSecureElementWrapper::crs_authorizeForECommerceCryptogramEncryptedPINRequestResponse(
    uint8_t validation, const Bytes& cryptogram, const std::optional<Bytes>& encryptedPIN,
    const std::shared_ptr<NFECommercePaymentRequest>& request, std::shared_ptr<NFECommercePaymentResponse>* response) {
    if (!response) {
        NFParameterAssertionFailed("theResponse != nil");
        return kNFResultInvalidParameter;
    }
    if ((validation == 5 || validation == 6) && (!encryptedPIN || encryptedPIN->size() != kEncryptedPINLength))
        return kNFResultInvalidParameter;
    // No request at all is refused by the encoder as one without merchant data.
    auto encoded = NFECommercePaymentRequestEncoder::encodeRequest(request ? *request : NFECommercePaymentRequest(),
                                                                   encryptedPIN);
    if (!encoded) return kNFResultEncodingError;
    if (cryptogram.size() != kCryptogramLength) return kNFResultInvalidParameter;
    Bytes command = std::move(*encoded);
    command.insert(command.end(), cryptogram.begin(), cryptogram.end());

    Bytes answer;
    uint32_t status = 0;
    if (uint32_t code = crs_authorizeForECommerceInputOutputSwStatus(validation, command, &answer, &status)) return code;
    auto record = crs_decodeResponseTLV(answer);
    if (!record) return kNFResultDecodingError;
    crs_postMTXCRSAuthECommerce(validation, *request, *record, status);
    *response = std::move(record);
    return kNFResultSuccess;
}

uint32_t NFSecureElementWrapper::crs_authorizeForECommerceInputOutputSwStatus(uint8_t validation,
                                                                              std::span<const uint8_t> input,
                                                                              Bytes* output, uint32_t* swStatus) {
    NF_LOG_INSTANCE(kCommandUnit, 6, kClassName, "");
    // The length byte would wrap and the registry read another command: refused before sending.
    if (input.size() > kMaxCommandDataLength) {
        NF_LOG_INSTANCE(kCommandUnit, 3, kClassName, "Invalid parameter length: {}", input.size());
        return kNFResultInvalidParameter;
    }
    auto answer = sendCommandWithClass(kCLA, kINSAuthorize, kP1ECommerce, validation, input);
    if (!answer) {
        NF_LOG_INSTANCE(kCommandUnit, 3, kClassName, "Command failed");
        return kNFResultCommandError;
    }
    uint32_t status = answer->status();
    if (status == kNFResponseStatusSuccess) {
        if (output) *output = answer->response();
        if (swStatus) *swStatus = status;
        return kNFResultSuccess;
    }
    Bytes collected;
    int rounds = 0;
    while ((status >> 8) == kSW1MoreData) {
        const Bytes body = answer->response();
        collected.insert(collected.end(), body.begin(), body.end());
        // A registry that never stops asking would hold the work queue for ever.
        if (++rounds > kMaxGetResponseRounds) {
            NF_LOG_INSTANCE(kCommandUnit, 3, kClassName, "Too many GET RESPONSE rounds: {}", kMaxGetResponseRounds);
            if (swStatus) *swStatus = status;
            return kNFResultCommandError;
        }
        answer = sendCommandWithClass(kCLA, kINSGetResponse, 0x00, 0x00, std::nullopt, uint8_t(status & 0xFF));
        if (!answer) {
            NF_LOG_INSTANCE(kCommandUnit, 3, kClassName, "Command failed");
            return kNFResultCommandError;
        }
        status = answer->status();
        if (status == kNFResponseStatusSuccess) {
            const Bytes last = answer->response();
            collected.insert(collected.end(), last.begin(), last.end());
            if (output) *output = std::move(collected);
            if (swStatus) *swStatus = status;
            return kNFResultSuccess;
        }
    }
    NF_LOG_INSTANCE(kCommandUnit, 3, kClassName, "Returned error: 0x{:04x}", status);
    if (swStatus) *swStatus = status;
    return codeForStatus(status);
}

std::shared_ptr<NFECommercePaymentResponse> NFSecureElementWrapper::crs_decodeResponseTLV(std::span<const uint8_t> answer) {
    const auto items = NFTLV::TLVsWithData(answer);
    if (items.empty()) {
        // The answer carries the payment's cryptographic data: its size is all the log gets.
        NF_LOG_INSTANCE(kCommandUnit, 3, kClassName, "Missing/invalid value: <{} bytes>", answer.size());
        return nullptr;
    }
    std::optional<std::string> identifier;
    for (const NFTLV& item : items) {
        switch (item.tag()) {
            case kTagTransaction: {
                auto child = item.childWithTag(kTagTransactionIdentifier);
                identifier = child ? std::optional<std::string>(kestros::nfc::NF_asHexString(child->value())) : std::nullopt;
                break;
            }
            case kTagMerchantIdentifier:
            case kTagApplicationCryptogramData: break;
            default: NF_LOG_INSTANCE(kCommandUnit, 4, kClassName, "Unknown tag: 0x{:x}", item.tag());
        }
    }
    if (!identifier) {
        NF_LOG_INSTANCE(kCommandUnit, 3, kClassName, "Missing transaction ID");
        return nullptr;
    }
    return NFECommercePaymentResponse::initWithDictionary(
        Value::dictionary({{NFECommercePaymentResponse::kTransactionIdentifierKey, *identifier},
                           {NFECommercePaymentResponse::kTransactionDataKey, Value::data(Bytes(answer.begin(), answer.end()))}}));
}

void NFSecureElementWrapper::crs_postMTXCRSAuthECommerce(uint8_t validation, const NFECommercePaymentRequest& request,
                                                          const NFECommercePaymentResponse&, uint32_t status) {
    kestros::plist::Dictionary parameters;
    parameters.set("status", status);
    parameters.set("method", validation == 1 ? kMethodValidationOne : kMethodOtherValidation);
    if (request.appletIdentifier())
        if (auto aid = kestros::nfc::NF_dataWithHexString(*request.appletIdentifier())) parameters.set("aid", Value::data(*aid));
    if (request.merchantData()) parameters.set("merchantID", Value::data(*request.merchantData()));
    if (request.currencyCode())
        if (auto digits = kestros::nfc::NFCurrency::getFractionDigitsFromCurrencyStringCode(*request.currencyCode()))
            parameters.set("fractionDigits", int32_t(*digits));
    if (request.transactionAmount() && !request.transactionAmount()->isNaN())
        parameters.set("transactionTotal", std::strtod(request.transactionAmount()->stringValue().c_str(), nullptr));
    parameters.set("merchantCapabilities", request.merchantCapabilities());
    NFMTXLogger::sharedMTXLogger().postMTXCRSAuthECommerceWithParameters(parameters.freeze());
}

}  // namespace tapnard
