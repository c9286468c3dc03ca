#pragma once

// The Bluetooth stack's controller (kind 4). The least form: it takes the client's connection and
// kind and answers the policy manager as a powered-off radio (state 0, no audio link), so that
// every Bluetooth command of the policy manager is skipped; the Bluetooth messages (500 to 511)
// and commands (1406 to 1422) come with the Bluetooth controller proper.

#include <cstdint>
#include <vector>

#include "coexordd/Coex/CXN_Controller.h"
#include "coexordd/Coex/CXN_Logging.h"
#include "coexordd/Platform/CXN_CoexPolicyContext.h"

class CXN_BasebandSource;

class CXN_BTController : public CXN_RadioController, public coexordd::CXN_BTAntennaControl {
public:
    // 0 powered off, 1 powered without connection, 2 powered with a connection.
    int32_t getBTState() const { return 0; }
    bool btPowerState() const { return false; }
    // 3 is a hands-free audio link.
    int32_t getAudioConnectionType() const { return 0; }

    void updatePreferredAFHMap(const std::vector<uint8_t>&) { skipped("updatePreferredAFHMap"); }
    void updatePreferredRole(uint8_t) { skipped("updatePreferredRole"); }
    void configureWCI2(bool) { skipped("configureWCI2"); }
    void configureWCI2Nudging(const CXN_BasebandSource*) { skipped("configureWCI2Nudging"); }
    void updateMWSChannelParameters(const CXN_BasebandSource*) { skipped("updateMWSChannelParameters"); }
    void keepBTAwake(bool) { skipped("keepBTAwake"); }
    void configureMWSSignaling() { skipped("configureMWSSignaling"); }
    void getCurrentBTAntennaSetting() { skipped("getCurrentBTAntennaSetting"); }
    void setMWSScanFrequencyTable(const std::vector<std::pair<int64_t, int64_t>>&) { skipped("setMWSScanFrequencyTable"); }
    void setAntennaRSSIOffset() override { skipped("setAntennaRSSIOffset"); }
    void setDefaultBTAntenna(int32_t) override { skipped("setDefaultBTAntenna"); }
    void setBTAntennaSelectionPolicy(int32_t, int32_t, int32_t) override { skipped("setBTAntennaSelectionPolicy"); }

private:
    static void skipped(const char* what) { CXN_Logging::logLevel(COEX_Detail, "BT OFF, not sending %s", what); }
};
