#pragma once
// IMS connectivity over one transport, as the system determination drives it.
#include <memory>

#include "QRM/Modules/Data/DataTypes.h"

// The transport numbers clients see (1 = Wi-Fi).
enum IMSConnectivityTransport : int {
    kIMSTransportCellular = 0,
    kIMSTransportWifi = 1,
};

class IMSConnectivityHelperInterface {
public:
    virtual ~IMSConnectivityHelperInterface() = default;
    virtual IMSConnectivityTransport getTransport() const = 0;
    // The manager makes one helper current at a time.
    virtual void startUsing() {}
    virtual void stopUsing() {}
    // Brings the IMS PDN up or down over this transport; the outcome comes back through the
    // manager's PDN handlers.
    virtual void acitvatePDN() {}
    virtual void deactivatePDN() {}
    // Re-reads what the connection depends on; true when the manager should look at its mask again.
    virtual bool refreshConnectivity() { return false; }
    // The IMS service mask went from none to some.
    virtual void handleServiceMaskUp() {}
    // The data transport the IMS PDN runs over; unknown when the helper cannot tell.
    virtual DataContextType getTransportType() const { return kDataContextUnknown; }
};

using IMSConnectivityHelperRef = std::shared_ptr<IMSConnectivityHelperInterface>;
