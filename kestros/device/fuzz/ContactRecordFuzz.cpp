// The touch surface's contact records (the controller's bytes, as the contact callback gets them):
// any bytes give a contact with finite fields, or none, never a crash; what is read is written
// back the same.

#include "FuzzSupport.h"
#include "kestros/device/Multitouch.h"

#include <cmath>

using namespace kestros::device::multitouch;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto contact = decodeContact(data, size);
    if (!contact) return 0;
    if (size < kContactPressureOffset + 4) __builtin_trap();
    if (!std::isfinite(contact->x) || !std::isfinite(contact->y) || !std::isfinite(contact->pressure)) __builtin_trap();
    const auto record = encodeContact(*contact);
    auto again = decodeContact(record.data(), record.size());
    if (!again || !(*again == *contact)) __builtin_trap();
    return 0;
}
