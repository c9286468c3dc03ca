#include "coexordd/Platform/CXN_CoexAntennas.h"

namespace coexordd {

void CXN_CoexAntennas::configureAntennaForCoex() {
    if (context_.isActivePolicy(kPolicyAntennaSwitchCoex)) switchAntennas();
    if (context_.isActivePolicy(kPolicyAntennaSelectionCoex)) selectAntennas();
}

void CXN_CoexAntennas::switchAntennas() {
    const CXN_PlatformManager& p = context_.platform();
    const auto* cell = context_.cellular();
    const bool coex = cell && cell->isInCoexBand();
    if (CXN_BTAntennaControl* bt = context_.bluetooth()) {
        bt->setAntennaRSSIOffset();
        bt->setDefaultBTAntenna(static_cast<int32_t>(coex ? p.cxoCoexBTDefaultAntenna() : p.cxoNonCoexBTDefaultAntenna()));
        if (coex)
            bt->setBTAntennaSelectionPolicy(static_cast<int32_t>(p.cxoCoexBTAntennaConfig()),
                                            static_cast<int32_t>(p.cxoCoexBTAntennaConfigParam1()),
                                            static_cast<int32_t>(p.cxoCoexBTAntennaConfigParam2()));
        else
            bt->setBTAntennaSelectionPolicy(static_cast<int32_t>(p.cxoNonCoexBTAntennaConfig()),
                                            static_cast<int32_t>(p.cxoNonCoexBTAntennaConfigParam1()),
                                            static_cast<int32_t>(p.cxoNonCoexBTAntennaConfigParam2()));
    }
    if (CXN_WiFiCoexControl* wifi = context_.wifi()) {
        if (coex) wifi->updateAntennaPreference(p.cxoCoexWiFiAntennaConfig(), p.cxoCoexWiFiAntennaCellPolicy());
        else wifi->updateAntennaPreference(p.cxoNonCoexWiFiAntennaConfig(), p.cxoNonCoexWiFiAntennaCellPolicy());
    }
}

void CXN_CoexAntennas::selectAntennas() {
    const CXN_PlatformManager& p = context_.platform();
    CXN_LogSink& log = p.log();
    const auto* cell = context_.cellular();
    CXN_WiFiCoexControl* wifi = context_.wifi();
    const double dl = cell ? cell->dlCenterFreq() : 0;
    const double dlBW = cell ? cell->dlBandwidth() : 0;
    const double ul = cell ? cell->ulCenterFreq() : 0;
    const int32_t bandInfo = cell ? cell->bandInfoType() : 0;
    const int32_t state = wifi ? wifi->getRadioState() : kWiFiStateOff;

    CXN_AntennaSelectionWords words = kAntennaSelectionStart;
    if (state >= kWiFiStateAssociated2G && dl != 0 && dlBW != 0) {
        const int32_t channel = state == kWiFiStateHotspot ? wifi->hsChannel() : wifi->getWiFiAssociatedChannel();
        // Without an uplink nothing can be matched, and the words last sent stay.
        if (ul == 0) return;
        struct Walk {
            const CXN_CoexTable& table;
            const char* antenna;
            size_t first, second;
        };
        const Walk walks[] = {
            {p.cxoCoexWiFiAntennaSelectionTableForCellPrimaryAntenna(), "primary", 0, 2},
            {p.cxoCoexWiFiAntennaSelectionTableForCellSecondaryAntenna(), "secondary", 1, 3},
        };
        for (const Walk& w : walks) {
            coexLog(log, COEX_Trace,
                    "Searching Wifi antenna selection table for Cellular {} antenna: dlCenterFreq({:f}) dlBandwidth({:f}) "
                    "ulCenterFreq({:f}) wifiChannel({})",
                    w.antenna, dl, dlBW, ul, channel);
            for (const CXNCellularWifiCoex& record : w.table) {
                if (!record.withDlCenterFreq(log, dl, dlBW, ul, bandInfo)) continue;
                if (uint16_t bitmap = record.antennaBitmapForWifiUlOnChannel(log, channel)) {
                    coexLog(log, COEX_Trace, "Found Wifi UL antenna constraint for Cellular {} antenna!", w.antenna);
                    const uint16_t bits = static_cast<uint16_t>((uint32_t(bitmap) << 7) | 0x2000);
                    words[w.first] |= bits;
                    words[w.second] |= bits;
                }
                if (uint16_t bitmap = record.antennaBitmapForWifiDlOnChannel(log, channel)) {
                    coexLog(log, COEX_Trace, "Found Wifi DL antenna constraint for Cellular {} antenna!", w.antenna);
                    const uint16_t bits = static_cast<uint16_t>(bitmap | 0x40);
                    words[w.first] |= bits;
                    words[w.second] |= bits;
                }
                break;  // the first matching record decides
            }
        }
    }
    coexLog(log, COEX_Trace, "Updating antenna selection 0x{:x} 0x{:x} 0x{:x} 0x{:x}", words[0], words[1], words[2],
            words[3]);
    if (wifi) wifi->updateAntennaSelection(words);
}

}  // namespace coexordd
