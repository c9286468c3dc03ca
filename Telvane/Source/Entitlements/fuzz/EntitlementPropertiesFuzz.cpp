// Property-bus values the entitlement controller reads (the SIM list and the device IMEI), as any
// publisher could set them: the input is a property list in any form. Each reader accepts it or
// says why not, and what it accepts holds only well-formed cards and identifiers.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "Telvane/Source/Entitlements/EntitlementPropertyReaders.h"
#include "kestros/plist/Serialization.h"
#include "kestros/qpc/Convert.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto value = kestros::plist::decode(std::span<const uint8_t>(data, size));
    if (!value.ok()) return 0;
    const auto object = kestros::qpc::fromPlist(*value);

    const auto sims = entitlements::readSimList(object);
    if (sims.cards) {
        if (sims.cards->size() > entitlements::kMaxSimCards) std::abort();
        for (const auto& c : *sims.cards)
            if (c.imsi.size() > 15 || c.iccid.size() > 22 || c.state < 0 || c.state > 9) std::abort();
        if (entitlements::toSimRecords(*sims.cards).size() != sims.cards->size()) std::abort();
    } else if (sims.problem.empty()) {
        std::abort();
    }

    const auto imei = entitlements::readDeviceImei(object);
    if (imei.kind == entitlements::ImeiRead::kPresent && (imei.imei.size() < 14 || imei.imei.size() > 16)) std::abort();
    return 0;
}
