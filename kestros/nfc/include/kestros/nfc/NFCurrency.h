#pragma once
// ISO 4217 currency facts for transaction records and payment requests.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kestros::nfc {

class NFCurrency {
public:
    // 978 -> "EUR"; none for a number no current currency has.
    static std::optional<std::string> getCurrencyStringCodeFromNumericCode(uint32_t numericCode);
    // The same for the code as a terminal writes it, in BCD (09 78 -> 978 -> "EUR"); none when
    // the bytes are not BCD digits.
    static std::optional<std::string> getCurrencyStringCodeFromNumericCode(std::span<const uint8_t> bcd);
    // "EUR" -> 2, "JPY" -> 0; none for text that is not a known three-letter code.
    static std::optional<int> getFractionDigitsFromCurrencyStringCode(std::string_view code);
    // BCD digits, most significant first (00 00 00 01 23 45 -> 12345); none when a nibble is not
    // a decimal digit or there are more than 19 digits after the leading zeros (which might not
    // fit in 64 bits: an amount is never wrapped into a smaller one).
    static std::optional<uint64_t> decodeBCDAmount(std::span<const uint8_t> bcd);
};

}  // namespace kestros::nfc
