#include "QRM/Modules/IMS/IMSAccessNetworkInfo.h"

#include <fmt/format.h>

#include "Telvane/Source/Utilities/IsoMccCache.h"

namespace ims::access {

std::string getRFBandTypeName(int rfBandType, const std::string& carrierBandName) {
    if (rfBandType == 1) return "TDD";
    if (rfBandType == 0) return "FDD";
    return carrierBandName;
}

std::string getAccessNetworkType(DataMode mode, int rfBandType, const std::string& carrierBandName) {
    switch (mode) {
        case kGPRS:
        case kEDGE: return "3GPP-GERAN";
        case kWCDMA:
        case kHSDPA:
        case kHSUPA: return "3GPP-UTRAN-" + getRFBandTypeName(rfBandType, carrierBandName);
        case keHRPD: return "3GPP2-1X-HRPD";
        case kLTE: return "3GPP-E-UTRAN-" + getRFBandTypeName(rfBandType, carrierBandName);
        default: return {};
    }
}

std::string writePlmnDigits(unsigned mcc, unsigned mnc) {
    return fmt::format("{:03d}", mcc) +
           (isThreeDigitMncCountry(mcc, mnc) ? fmt::format("{:03d}", mnc) : fmt::format("{:02d}", mnc));
}

std::string getAccessNetworkInfo(const RegisteredNetworkInfo& info, bool lteAllowed) {
    switch (info.dataMode) {
        case kGPRS:
        case kEDGE:
            if (!info.gsm) return {};
            return writePlmnDigits(info.gsm->mcc.value(), info.gsm->mnc.value()) +
                   fmt::format("{:04x}{:04x}", info.gsm->areaCode, info.gsm->cellId);
        case kWCDMA:
        case kHSDPA:
        case kHSUPA:
            if (info.umts)
                return writePlmnDigits(info.umts->mcc.value(), info.umts->mnc.value()) +
                       fmt::format("{:04x}{:07x}", info.umts->areaCode, info.umts->cellId);
            if (info.tdscdma)
                return writePlmnDigits(info.tdscdma->mcc.value(), info.tdscdma->mnc.value()) +
                       fmt::format("{:04x}{:07x}", info.tdscdma->areaCode, info.tdscdma->cellId);
            return {};
        case keHRPD: {
            if (!info.evdo) return {};
            std::string out;
            for (uint8_t b : info.evdo->sectorId) out += fmt::format("{:02x}", b);
            return out + fmt::format("{:02x}", info.hdrSubnetMaskLength.value_or(0));
        }
        case kLTE:
            if (!lteAllowed || !info.lte) return {};
            return writePlmnDigits(info.lte->mcc.value(), info.lte->mnc.value()) +
                   fmt::format("{:04x}{:07x}", info.lte->areaCode, info.lte->cellId);
        default: return {};
    }
}

}  // namespace ims::access
