#pragma once
// The host side of one packet-data context: brings its network interface up and down per IP
// family and publishes what the network gave it.
#include <cstdint>

#include "QRM/Modules/Data/DataTypes.h"
#include "QRM/Modules/Data/QRMPacketAddress.h"

enum IPFamily : int32_t {
    kDataConnectionFamilyIPv4 = 1,
    kDataConnectionFamilyIPv6 = 2,
};

class QRMPDPManager {
public:
    // What the platform records for the interface.
    enum ifstatus : int32_t { kUnknown = 0, kAvailable = 1, kNotAvailable = 2 };

    virtual ~QRMPDPManager() {}
    // Reason 1: the context resumes.
    virtual bool goOnline(const QRMPacketAddress& address, const QRMPacketAddress& primaryDns,
                          const QRMPacketAddress& secondaryDns, IPFamily family, int32_t reason) = 0;
    virtual void goOffline(IPFamily family) = 0;
    virtual void resetStatistics() = 0;
    virtual ifstatus getInterfaceStatus() = 0;
    // reason may be null.
    virtual void setProtocolAvailability(DataProtocolFamily family, const char* reason) = 0;
    virtual void getStatistics(uint32_t& txPackets, uint32_t& rxPackets, uint32_t& txBytes, uint32_t& rxBytes) = 0;
    virtual bool refreshIPv6Service() = 0;
    virtual bool refreshDNS(IPFamily family, const QRMPacketAddress& primaryDns, const QRMPacketAddress& secondaryDns) = 0;
};
