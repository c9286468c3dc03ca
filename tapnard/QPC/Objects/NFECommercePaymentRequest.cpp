#include "tapnard/QPC/Objects/NFECommercePaymentRequest.h"

#include <mutex>

#include <fmt/format.h>

#include "kestros/plist/PlistError.h"

namespace tapnard {

using kestros::plist::Value;

void NFRegisterECommercePaymentClasses() {
    static std::once_flag once;
    std::call_once(once, [] {
        kestros::plist::registerArchivableClass<NFECommercePaymentRequest>(kNFECommercePaymentRequestClassName);
        kestros::plist::registerArchivableClass<NFECommercePaymentResponse>(kNFECommercePaymentResponseClassName);
        kestros::plist::registerArchivableClass<DecimalNumber>(kDecimalNumberClassName);
    });
}

namespace {
[[maybe_unused]] const bool kRegistered = (NFRegisterECommercePaymentClasses(), true);

// A decimal amount written in a dictionary: exact text, or a number.
std::optional<DecimalNumber> amountOf(const Value& d, std::string_view key) {
    const Value* v = d.get(key);
    if (!v) return std::nullopt;
    if (v->isString()) return DecimalNumber::fromString(v->stringValue());
    if (v->isNumber()) {
        if (kestros::plist::isFloatKind(v->numberKind())) return DecimalNumber::fromDouble(v->asDouble());
        if (kestros::plist::isUnsignedKind(v->numberKind())) return DecimalNumber::make(v->asUInt64(), 0);
        const int64_t i = v->asInt64();
        return DecimalNumber::make(i < 0 ? uint64_t(0) - uint64_t(i) : uint64_t(i), 0, i < 0);
    }
    return std::nullopt;
}
}  // namespace

std::shared_ptr<NFECommercePaymentRequest> NFECommercePaymentRequest::initWithDictionary(const Value& d) {
    auto r = std::make_shared<NFECommercePaymentRequest>();
    r->merchantCapabilities_ = uint8_t(uint32_t(dictionary::integer(d, kMerchantCapabilitiesKey)));
    r->appletIdentifier_ = dictionary::string(d, kAppletIdentifierKey);
    r->merchantData_ = dictionary::data(d, kMerchantDataKey);
    r->currencyCode_ = dictionary::string(d, kCurrencyCodeKey);
    r->countryCode_ = dictionary::string(d, kCountryCodeKey);
    r->transactionAmount_ = amountOf(d, kTransactionAmountKey);
    r->transactionDate_ = d.getDate(kTransactionDateKey);
    r->unpredictableNumber_ = uint32_t(dictionary::integer(d, kUnpredictableNumberKey));
    return r;
}

void NFECommercePaymentRequest::encodeWithCoder(kestros::plist::Archiver& coder) const {
    coder.encodeInt(kMerchantCapabilitiesKey, int32_t(merchantCapabilities_));
    if (appletIdentifier_) coder.encodeString(kAppletIdentifierKey, *appletIdentifier_);
    if (merchantData_) coder.encodeData(kMerchantDataKey, *merchantData_);
    if (currencyCode_) coder.encodeString(kCurrencyCodeKey, *currencyCode_);
    if (countryCode_) coder.encodeString(kCountryCodeKey, *countryCode_);
    if (transactionAmount_) coder.encodeObject(kTransactionAmountKey, std::make_shared<DecimalNumber>(*transactionAmount_));
    if (transactionDate_) coder.encodeValue(kTransactionDateKey, Value::date(*transactionDate_));
    coder.encodeInt(kUnpredictableNumberKey, int32_t(unpredictableNumber_));
}

kestros::Result<std::shared_ptr<NFECommercePaymentRequest>> NFECommercePaymentRequest::decode(
    kestros::plist::Unarchiver& coder) {
    NFArchiveReader in(coder, kNFECommercePaymentRequestClassName);
    auto r = std::make_shared<NFECommercePaymentRequest>();
    // Both numbers travel as 32-bit integers; the capabilities keep their low 8 bits.
    r->merchantCapabilities_ = uint8_t(uint32_t(in.integer(kMerchantCapabilitiesKey)));
    r->appletIdentifier_ = in.string(kAppletIdentifierKey);
    r->merchantData_ = in.data(kMerchantDataKey);
    r->currencyCode_ = in.string(kCurrencyCodeKey);
    r->countryCode_ = in.string(kCountryCodeKey);
    r->unpredictableNumber_ = uint32_t(in.integer(kUnpredictableNumberKey));
    KESTROS_RETURN_IF_ERROR(in.status());
    if (coder.containsValue(kTransactionAmountKey)) {
        auto amount = coder.decodeObjectOf<DecimalNumber>(kTransactionAmountKey);
        if (!amount) return amount.error();
        if (*amount) r->transactionAmount_ = **amount;
    }
    if (coder.containsValue(kTransactionDateKey)) {
        auto date = coder.decodeValue(kTransactionDateKey);
        if (!date || !date->isDate())
            return kestros::plist::makeError(kestros::plist::ErrorCode::ArchiveInvalid,
                                             std::string(kNFECommercePaymentRequestClassName) +
                                                 ": value for key \"transactionDate\" is not a date");
        r->transactionDate_ = date->dateValue();
    }
    return r;
}

kestros::Result<std::shared_ptr<NFECommercePaymentRequest>> NFECommercePaymentRequest::unarchive(
    std::span<const uint8_t> archive) {
    NFRegisterECommercePaymentClasses();
    return kestros::plist::unarchive<NFECommercePaymentRequest>(
        archive, {kNFECommercePaymentRequestClassName, kDecimalNumberClassName});
}

std::string NFECommercePaymentRequest::description() const {
    // The merchant's identifier and the random number stay out of descriptions.
    return fmt::format("<{} aid={} currency={} country={} amount={} caps=0x{:x}>", kNFECommercePaymentRequestClassName,
                       appletIdentifier_.value_or("(none)"), currencyCode_.value_or("(none)"),
                       countryCode_.value_or("(none)"),
                       transactionAmount_ ? transactionAmount_->stringValue() : std::string("(none)"),
                       merchantCapabilities_);
}

std::shared_ptr<NFECommercePaymentResponse> NFECommercePaymentResponse::initWithDictionary(const Value& d) {
    auto r = std::make_shared<NFECommercePaymentResponse>();
    r->transactionIdentifier_ = dictionary::string(d, kTransactionIdentifierKey);
    r->transactionData_ = dictionary::data(d, kTransactionDataKey);
    return r;
}

void NFECommercePaymentResponse::encodeWithCoder(kestros::plist::Archiver& coder) const {
    if (transactionIdentifier_) coder.encodeString(kTransactionIdentifierKey, *transactionIdentifier_);
    if (transactionData_) coder.encodeData(kTransactionDataKey, *transactionData_);
}

kestros::Result<std::shared_ptr<NFECommercePaymentResponse>> NFECommercePaymentResponse::decode(
    kestros::plist::Unarchiver& coder) {
    NFArchiveReader in(coder, kNFECommercePaymentResponseClassName);
    auto r = std::make_shared<NFECommercePaymentResponse>();
    r->transactionIdentifier_ = in.string(kTransactionIdentifierKey);
    r->transactionData_ = in.data(kTransactionDataKey);
    KESTROS_RETURN_IF_ERROR(in.status());
    return r;
}

kestros::Result<std::shared_ptr<NFECommercePaymentResponse>> NFECommercePaymentResponse::unarchive(
    std::span<const uint8_t> archive) {
    NFRegisterECommercePaymentClasses();
    return kestros::plist::unarchive<NFECommercePaymentResponse>(archive, {kNFECommercePaymentResponseClassName});
}

}  // namespace tapnard
