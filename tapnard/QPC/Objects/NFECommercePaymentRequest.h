#pragma once

// An in-app payment request as the client sends it: the payment applet, the merchant, the amount
// in the currency's major units, the currency, the country, the date, the transaction's random
// number and the merchant's capability bits. The fields are read as given; whether they make a
// request the secure element takes is the encoder's business.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "kestros/base/Error.h"
#include "kestros/base/Object.h"
#include "kestros/plist/KeyedArchive.h"
#include "kestros/plist/Value.h"
#include "tapnard/QPC/Objects/DecimalNumber.h"
#include "tapnard/QPC/Objects/NFObjectCoding.h"

namespace tapnard {

inline constexpr const char* kNFECommercePaymentRequestClassName = "NFECommercePaymentRequest";
inline constexpr const char* kNFECommercePaymentResponseClassName = "NFECommercePaymentResponse";

// Registers the decoders of the two payment records and of the decimal amount; calling it again
// does nothing.
void NFRegisterECommercePaymentClasses();

class NFECommercePaymentRequest : public kestros::Object, public kestros::plist::Archivable {
public:
    static constexpr const char* kMerchantCapabilitiesKey = "merchantCapabilities";
    static constexpr const char* kAppletIdentifierKey = "appletIdentifier";
    static constexpr const char* kMerchantDataKey = "merchantData";
    static constexpr const char* kCurrencyCodeKey = "currencyCode";
    static constexpr const char* kCountryCodeKey = "countryCode";
    static constexpr const char* kTransactionAmountKey = "transactionAmount";
    static constexpr const char* kTransactionDateKey = "transactionDate";
    static constexpr const char* kUnpredictableNumberKey = "unpredictableNumber";

    // The numbers are read as unsigned 32-bit (the capabilities cut to 8 bits); the amount from
    // decimal text or a number, the date from a date. A missing key gives 0 or none.
    static std::shared_ptr<NFECommercePaymentRequest> initWithDictionary(const kestros::plist::Value& dictionary);

    static constexpr bool supportsSecureCoding() { return true; }
    std::string className() const override { return kNFECommercePaymentRequestClassName; }
    void encodeWithCoder(kestros::plist::Archiver& coder) const override;
    static kestros::Result<std::shared_ptr<NFECommercePaymentRequest>> decode(kestros::plist::Unarchiver& coder);
    static kestros::Result<std::shared_ptr<NFECommercePaymentRequest>> unarchive(std::span<const uint8_t> archive);
    std::string description() const override;

    uint8_t merchantCapabilities() const { return merchantCapabilities_; }
    void setMerchantCapabilities(uint8_t v) { merchantCapabilities_ = v; }
    const std::optional<std::string>& appletIdentifier() const { return appletIdentifier_; }
    void setAppletIdentifier(std::optional<std::string> v) { appletIdentifier_ = std::move(v); }
    const std::optional<Bytes>& merchantData() const { return merchantData_; }
    void setMerchantData(std::optional<Bytes> v) { merchantData_ = std::move(v); }
    const std::optional<std::string>& currencyCode() const { return currencyCode_; }
    void setCurrencyCode(std::optional<std::string> v) { currencyCode_ = std::move(v); }
    const std::optional<std::string>& countryCode() const { return countryCode_; }
    void setCountryCode(std::optional<std::string> v) { countryCode_ = std::move(v); }
    const std::optional<DecimalNumber>& transactionAmount() const { return transactionAmount_; }
    void setTransactionAmount(std::optional<DecimalNumber> v) { transactionAmount_ = std::move(v); }
    // Seconds since 2001-01-01 UTC.
    const std::optional<double>& transactionDate() const { return transactionDate_; }
    void setTransactionDate(std::optional<double> v) { transactionDate_ = v; }
    uint32_t unpredictableNumber() const { return unpredictableNumber_; }
    void setUnpredictableNumber(uint32_t v) { unpredictableNumber_ = v; }

private:
    uint8_t merchantCapabilities_ = 0;
    std::optional<std::string> appletIdentifier_;
    std::optional<Bytes> merchantData_;
    std::optional<std::string> currencyCode_;
    std::optional<std::string> countryCode_;
    std::optional<DecimalNumber> transactionAmount_;
    std::optional<double> transactionDate_;
    uint32_t unpredictableNumber_ = 0;
};

// The secure element's answer to one request: its transaction identifier (hexadecimal text) and
// everything it answered. Never changes once made.
class NFECommercePaymentResponse : public kestros::Object, public kestros::plist::Archivable {
public:
    static constexpr const char* kTransactionIdentifierKey = "transactionIdentifier";
    static constexpr const char* kTransactionDataKey = "transactionData";

    static std::shared_ptr<NFECommercePaymentResponse> initWithDictionary(const kestros::plist::Value& dictionary);

    static constexpr bool supportsSecureCoding() { return true; }
    std::string className() const override { return kNFECommercePaymentResponseClassName; }
    void encodeWithCoder(kestros::plist::Archiver& coder) const override;
    static kestros::Result<std::shared_ptr<NFECommercePaymentResponse>> decode(kestros::plist::Unarchiver& coder);
    static kestros::Result<std::shared_ptr<NFECommercePaymentResponse>> unarchive(std::span<const uint8_t> archive);

    const std::optional<std::string>& transactionIdentifier() const { return transactionIdentifier_; }
    const std::optional<Bytes>& transactionData() const { return transactionData_; }

private:
    std::optional<std::string> transactionIdentifier_;
    std::optional<Bytes> transactionData_;
};

}  // namespace tapnard
