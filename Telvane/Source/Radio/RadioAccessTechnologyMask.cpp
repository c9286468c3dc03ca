#include "Telvane/Source/Radio/RadioAccessTechnologyMask.h"

#include "Telvane/Source/Radio/RadioEnumerations.h"

uint64_t getRadioAccessTechnologyMask(int32_t rat) {
    switch (rat) {
    case kRatGSM:
    case kRatGSMCompact:
    case kRatUTRAN:
    case kRatTDSCDMA: return 4;
    case kRatCDMA1x:
    case kRatCDMAEVDO:
    case kRatCDMAHybrid: return 8;
    case kRatLTE: return 32;
    case kRat1xLTE: return 40;
    default: return 0;
    }
}
