#include "kestros/nfc/NFCurrency.h"

#include <unicode/ucurr.h>
#include <unicode/uenum.h>

#include <map>
#include <mutex>

namespace kestros::nfc {

namespace {
// Numeric code -> alphabetic code of the currencies in use. Some numbers were worn by a currency
// now withdrawn as well; the one in use wins.
const std::map<uint32_t, std::string>& numericTable() {
    static const std::map<uint32_t, std::string> table = [] {
        std::map<uint32_t, std::string> out;
        for (uint32_t kind : {static_cast<uint32_t>(UCURR_COMMON | UCURR_NON_DEPRECATED),
                              static_cast<uint32_t>(UCURR_ALL)}) {
            UErrorCode status = U_ZERO_ERROR;
            UEnumeration* codes = ucurr_openISOCurrencies(kind, &status);
            if (U_FAILURE(status)) continue;
            while (true) {
                int32_t length = 0;
                const char* code = uenum_next(codes, &length, &status);
                if (U_FAILURE(status) || !code) break;
                if (length != 3) continue;
                UChar wide[4] = {static_cast<UChar>(code[0]), static_cast<UChar>(code[1]),
                                 static_cast<UChar>(code[2]), 0};
                int32_t numeric = ucurr_getNumericCode(wide);
                if (numeric > 0) out.emplace(static_cast<uint32_t>(numeric), std::string(code, 3));
            }
            uenum_close(codes);
        }
        return out;
    }();
    return table;
}

bool alphabeticCode(std::string_view code, UChar (&wide)[4]) {
    if (code.size() != 3) return false;
    for (size_t i = 0; i < 3; ++i) {
        char c = code[i];
        if (c < 'A' || c > 'Z') return false;
        wide[i] = static_cast<UChar>(c);
    }
    wide[3] = 0;
    return true;
}

std::optional<uint64_t> bcdNumber(std::span<const uint8_t> bcd, size_t maxDigits) {
    uint64_t v = 0;
    size_t digits = 0;
    for (uint8_t b : bcd) {
        for (int nibble : {b >> 4, b & 0x0F}) {
            if (nibble > 9) return std::nullopt;
            if (v == 0 && nibble == 0) continue;  // leading zeros do not count
            if (++digits > maxDigits) return std::nullopt;
            v = v * 10 + static_cast<uint64_t>(nibble);
        }
    }
    return v;
}
}  // namespace

std::optional<std::string> NFCurrency::getCurrencyStringCodeFromNumericCode(uint32_t numericCode) {
    const auto& table = numericTable();
    auto it = table.find(numericCode);
    if (it == table.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> NFCurrency::getCurrencyStringCodeFromNumericCode(std::span<const uint8_t> bcd) {
    auto numeric = bcdNumber(bcd, 3);
    if (!numeric) return std::nullopt;
    return getCurrencyStringCodeFromNumericCode(static_cast<uint32_t>(*numeric));
}

std::optional<int> NFCurrency::getFractionDigitsFromCurrencyStringCode(std::string_view code) {
    UChar wide[4];
    if (!alphabeticCode(code, wide)) return std::nullopt;
    // The library answers a default for any text; only a code it knows has digits of its own.
    if (ucurr_getNumericCode(wide) <= 0) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    int32_t digits = ucurr_getDefaultFractionDigits(wide, &status);
    if (U_FAILURE(status) || digits < 0) return std::nullopt;
    return digits;
}

std::optional<uint64_t> NFCurrency::decodeBCDAmount(std::span<const uint8_t> bcd) {
    // 19 digits always fit in 64 bits; a 20th would not always.
    return bcdNumber(bcd, 19);
}

}  // namespace kestros::nfc
