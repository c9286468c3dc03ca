#pragma once

// The network technology a server connection runs over, with the coarse classifications the
// session, diagnostics and counters take.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// The printed name of a technology code; none for a code that is not one.
std::optional<std::string> VLDConnectionTechnologyGetName(int32_t technology);

class VLDConnectionType {
public:
    enum Technology : int32_t {
        kUnknown = 0,
        kWiFi = 1000,
        kWWAN = 2000,
        kGSM = 2001,
        kGSMCompact = 2002,
        kUTRAN = 2003,
        kCDMA1x = 2004,
        kCDMAEVDO = 2005,
        kCDMAHybrid = 2006,
        kHRPD = 2007,
        kLTE = 2008,
        kMPTCP = 3000,
        kPipenel = 3001,
        kLKS = 3002,
        kPOP = 3003,
        kBrisolo = 3004,
    };

    explicit VLDConnectionType(int32_t technology) : technology_(technology) {}
    static std::shared_ptr<VLDConnectionType> initWithTechnology(int32_t technology) {
        return std::make_shared<VLDConnectionType>(technology);
    }

    int32_t technology() const { return technology_; }
    // "<address VLDConnectionType: technology=name>".
    std::string description() const;
    bool isWWAN() const;
    bool canUseWiFiDirectly() const;
    bool isEdge() const;
    // 2 WWAN, 1 Wi-Fi, 0 otherwise.
    int diagnosticConnectionType() const;
    int aggregatorConnectionType() const;

private:
    const int32_t technology_;
};
