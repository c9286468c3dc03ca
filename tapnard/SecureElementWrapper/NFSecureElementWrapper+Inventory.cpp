// What the selected security domain tells about the secure element itself.
#include <algorithm>
#include <array>

#include "kestros/nfc/NFData.h"
#include "tapnard/HardwareManager/NFLog.h"
#include "tapnard/SecureElementWrapper/NFSecureElementWrapper.h"

namespace tapnard {

using kestros::nfc::NFTLV;

namespace {
constexpr const char* kClassName = "NFSecureElementWrapper";
constexpr auto kUnit = NFLogUnit::SecureElementInventory;

// Secure elements of these production lots keep no access-control log; a lot is bytes 13 to 15
// of the serial number.
constexpr std::array<uint32_t, 48> kNoACLogLots = {
    0x916669, 0x916673, 0x916670, 0x916674, 0x916682, 0x916679, 0x916689, 0x916693, 0x916698, 0x916704,
    0x916736, 0x916738, 0x916739, 0x916735, 0x916737, 0x916740, 0x916751, 0x916768, 0x916766, 0x916767,
    0x930059, 0x916814, 0x916805, 0x916806, 0x916802, 0x916801, 0x916808, 0x916807, 0x916800, 0x916794,
    0x916813, 0x916855, 0x930179, 0x916853, 0x916852, 0x916849, 0x916848, 0x916845, 0x916843, 0x916837,
    0x916836, 0x916830, 0x916829, 0x916832, 0x916831, 0x916861, 0x916901, 0x930349,
};
}  // namespace

bool NFSecureElementWrapper::getAvailableMemory(NFSecureElementMemory* memory) {
    auto value = getData(0xFE, 0xDF25);
    if (!value) {
        NF_LOG_INSTANCE(kUnit, 3, kClassName, "Failed to get memory info");
        return false;
    }
    NFSecureElementMemory read = memory ? *memory : NFSecureElementMemory{};
    for (const NFTLV& tlv : NFTLV::TLVsWithData(*value)) {
        switch (tlv.tag()) {
        case 0x00: read.persistentMemory = tlv.valueAsUnsignedLong(); break;
        case 0x01: read.clearOnResetMemory = tlv.valueAsUnsignedLong(); break;
        case 0x02: read.clearOnDeselectMemory = tlv.valueAsUnsignedLong(); break;
        case 0x03: read.availableIndicies = tlv.valueAsUnsignedLong(); break;
        default: NF_LOG_INSTANCE(kUnit, 3, kClassName, "Unknown tag 0x{:x}", tlv.tag()); break;
        }
    }
    if (memory) *memory = read;
    return true;
}

std::optional<NFSecureElementWrapper::Bytes> NFSecureElementWrapper::getACLog() {
    if (auto serial = serialNumberAsData(); serial && serial->size() >= 16) {
        uint32_t lot = uint32_t((*serial)[13]) << 16 | uint32_t((*serial)[14]) << 8 | (*serial)[15];
        if (std::find(kNoACLogLots.begin(), kNoACLogLots.end(), lot) != kNoACLogLots.end()) {
            NF_LOG_INSTANCE(kUnit, 4, kClassName, "AC log not supported");
            return std::nullopt;
        }
    }
    auto log = getData(0xFE, 0xDF26);
    if (!log) NF_LOG_INSTANCE(kUnit, 3, kClassName, "Unable to get AC log");
    return log;
}

}  // namespace tapnard
