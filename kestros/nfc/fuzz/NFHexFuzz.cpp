// Hexadecimal text from clients, preferences and scripts: text is either refused or gives bytes
// that print back as the same digits, and BCD amounts and currency codes never wrap.
#include <cctype>

#include "FuzzSupport.h"
#include "kestros/nfc/NFCurrency.h"
#include "kestros/nfc/NFData.h"

using namespace kestros;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto bytes = nfc::NF_dataWithHexString(text);
    if (bytes) {
        std::string upper(text);
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (nfc::NF_asHexString(*bytes) != upper) fuzz::fail("hex text does not print back the same");
    }
    std::span<const uint8_t> raw(data, size);
    auto amount = nfc::NFCurrency::decodeBCDAmount(raw);
    if (amount && nfc::NF_asHexString(raw).find_first_not_of("0123456789") != std::string::npos)
        fuzz::fail("an amount was read from bytes that are not BCD");
    if (size <= 2) (void)nfc::NFCurrency::getCurrencyStringCodeFromNumericCode(raw);
    auto* record = nfc::NFDataCreateWithBytes(data, size);
    if (!record || record->length != size) fuzz::fail("a byte record was not made");
    nfc::NFDataRelease(record);
    return 0;
}
