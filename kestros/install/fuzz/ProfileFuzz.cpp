// Provisioning-profile files from the paired phone: reading one refuses or answers, never crashes.
#include <cstddef>
#include <cstdint>
#include <span>

#include "kestros/install/ProvisioningProfiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto p = kestros::install::ProvisioningProfile::createFromBytes(std::span<const uint8_t>(data, size));
    if (p) {
        (void)(*p)->name();
        (void)(*p)->expirationDate();
        (void)(*p)->value("Entitlements");
        (void)(*p)->isValidFor("0123456789abcdef0123456789abcdef01234567", 8e8);
    }
    return 0;
}
