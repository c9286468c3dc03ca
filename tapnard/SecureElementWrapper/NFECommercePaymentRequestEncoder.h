#pragma once

// Turns an in-app payment request into the data objects the contactless registry reads: the
// applet (4F), the merchant (9F16) and a template (E2) of country, date, currency, amount, random
// number, merchant capabilities and, when given, the PIN block. Numbers go out as BCD where the
// registry wants BCD.
//
// Class methods only; the one shared state is the country table, made once under a lock. Every
// failure is one log line and no result: no partial encoding ever leaves here.

#include <cstdint>
#include <optional>
#include <string>

#include "kestros/nfc/NFTLV.h"
#include "kestros/plist/Value.h"
#include "tapnard/QPC/Objects/DecimalNumber.h"
#include "tapnard/QPC/Objects/NFECommercePaymentRequest.h"

namespace tapnard {

class NFECommercePaymentRequestEncoder {
public:
    using Bytes = kestros::plist::Bytes;
    using NFTLV = kestros::nfc::NFTLV;
    static constexpr const char* kClassName = "NFECommercePaymentRequestEncoder";

    NFECommercePaymentRequestEncoder() = delete;

    // The encoded request; none (logged) when any element cannot be encoded.
    static std::optional<Bytes> encodeRequest(const NFECommercePaymentRequest& request, const std::optional<Bytes>& pin);

    // The single elements; none (logged) when the value cannot be encoded.
    static std::optional<NFTLV> _tlvForApplicationIdentifier(const std::optional<std::string>& identifier);
    static std::optional<NFTLV> _tlvForDate(const std::optional<double>& absoluteTime);
    static std::optional<NFTLV> _tlvForCountryCode(const std::optional<std::string>& code);
    // On success writes the currency's number of minor-unit digits to `decimalDigits` when given.
    static std::optional<NFTLV> _tlvForCurrency(const std::optional<std::string>& code, int32_t* decimalDigits);
    // The amount in minor units of a currency with that many digits.
    static std::optional<NFTLV> _tlvForAmount(const std::optional<DecimalNumber>& amount, int32_t decimalDigits);
    static NFTLV _tlvForNonce(uint32_t nonce);
    static std::optional<NFTLV> _tlvForMerchantCapabilities(uint8_t capabilities);

    // Exactly `length` bytes, most significant first; bytes beyond the value's eight are 0. A
    // length of 0 or less gives no bytes.
    static Bytes dataWithInteger(uint64_t value, int32_t length);

    // The country table's entry: the numeric code's three digits as nibbles (DE -> 0x276); none
    // for a code that is not an officially assigned one (exact case).
    static std::optional<uint16_t> countryNumber(const std::string& code);
};

}  // namespace tapnard
