#pragma once
// The registration cache of the IMS system determination: the only part of the manager's state
// that other threads read (client-service handlers, call drivers). The manager writes it on its
// queue after each change of the records it mirrors; readers take a copy under the cache's own
// mutex and never touch the manager's queue state.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "QRM/Modules/IMS/IMSConnectivityHelperInterface.h"
#include "Telvane/Source/Radio/RadioEnumerations.h"
#include "Telvane/Source/Radio/RegisteredNetworkInfo.h"

struct IMSRegistrationState {
    std::string name;
    DataMode dataMode = kDataModeUnknown;
    // Bit 0 and bit 1 are the two IMS services reported to clients.
    uint64_t services = 0;
    bool registered = false;
    bool wifiContext = false;
    int transport = kIMSTransportCellular;

    bool operator==(const IMSRegistrationState&) const = default;
};

// What the network told the manager about the IMS network: the application id, the P-CSCF list,
// the registered network, its radio band and the IMS services allowed.
struct SDImsNetworkState {
    std::string applicationId;
    std::vector<std::string> proxies;
    RegisteredNetworkInfo network;
    RFBandType rfBandType = RFBandType::kUnknown;
    uint64_t services = 0;
};

class SDRegistrationCache {
public:
    // kDataContextUnknown of the data service's context types.
    static constexpr int kTransportUnknown = 2;

    struct Contents {
        IMSRegistrationState current{"Current Cache"};
        IMSRegistrationState notified{"Notified Cache"};
        bool onIWLAN = false;
        int transportType = kTransportUnknown;
        bool volteFeature = false;
        SDImsNetworkState networkState;
    };

    // A copy taken under the mutex.
    Contents read() const;
    // Replaces everything but the two records' names.
    void write(Contents contents);

    bool isVoLTEFeatureOn() const;
    // which 1: the current record, else the notified one.
    IMSRegistrationState registrationState(int which) const;

private:
    mutable std::mutex mutex_;
    Contents contents_;
};
