#pragma once
// IMS connectivity over one transport, as the system determination drives it.
#include <memory>

// The transport numbers clients see (1 = Wi-Fi).
enum IMSConnectivityTransport : int {
    kIMSTransportCellular = 0,
    kIMSTransportWifi = 1,
};

class IMSConnectivityHelperInterface {
public:
    virtual ~IMSConnectivityHelperInterface() = default;
    virtual IMSConnectivityTransport getTransport() const = 0;
};

using IMSConnectivityHelperRef = std::shared_ptr<IMSConnectivityHelperInterface>;
