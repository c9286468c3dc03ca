// Phone numbers arrive as text inside URLs from other devices (a reminder's call link).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kestros/contacts/PhoneNumbers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto n = kestros::contacts::PhoneNumber::phoneNumberWithStringValue(text)) {
        (void)n->formattedStringValue();
        (void)n->isLikePhoneNumber(*n);
    }
    (void)kestros::contacts::localizedStringForLabel(text);
    return 0;
}
