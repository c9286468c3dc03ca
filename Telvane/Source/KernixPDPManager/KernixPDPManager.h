#pragma once
// The host side of one packet-data context (the unit): the interface "pdp_ip"+unit, brought up
// per IP family (IPv4 through the privileged helper, IPv6 through an IP configuration session)
// and published in the dynamic store with its addresses, DNS servers, availability and protocol
// family; the unit's cellular service in the network preferences follows the APN list.
//
// Calls come from the data service's queue; store restarts and IPv6 session changes from the
// callback queue. One mutex guards every record and map; it is never held while the helper, the
// store or an event subscriber runs.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "QRM/Modules/Data/DataServiceInterface.h"
#include "QRM/Modules/Data/QRMPDPManager.h"
#include "Telvane/Source/KernixPDPManager/PDPHostPlatform.h"
#include "kestros/plist/Value.h"

namespace kestros::net {
class DynamicStore;
}

const char* getInterfaceAvailabilitySourceName(InterfaceAvailabilitySource source);

struct PDPInterfaceModel {
    enum State : int32_t { kError = -1, kOffline = 0, kOnline = 1 };
    QRMPacketAddress fIpAddress;
    QRMPacketAddress fPrimaryDns;
    QRMPacketAddress fSecondaryDns;
    int32_t state = kOffline;
    IPFamily fIPFamily = kDataConnectionFamilyIPv4;
    int32_t lastMTU = 0;
};

class KernixPDPManager : public QRMPDPManager {
public:
    struct Statistics {
        uint64_t uplinkPackets = 0;
        uint64_t downlinkPackets = 0;
        uint64_t uplinkBytes = 0;
        uint64_t downlinkBytes = 0;
    };
    static constexpr int32_t kDefaultMTU = 1450;
    static constexpr int32_t kResumeReason = 1;

    KernixPDPManager(bool primary, int32_t unit);
    ~KernixPDPManager() override;
    KernixPDPManager(const KernixPDPManager&) = delete;
    KernixPDPManager& operator=(const KernixPDPManager&) = delete;

    bool goOnline(const QRMPacketAddress& address, const QRMPacketAddress& primaryDns,
                  const QRMPacketAddress& secondaryDns, IPFamily family, int32_t reason) override;
    void goOffline(IPFamily family) override { goOffline(family, false); }
    void goOffline(IPFamily family, bool forced);
    void resetStatistics() override;
    ifstatus getInterfaceStatus() override;
    void setProtocolAvailability(DataProtocolFamily family, const char* reason) override;
    void getStatistics(uint32_t& txPackets, uint32_t& rxPackets, uint32_t& txBytes, uint32_t& rxBytes) override;
    bool refreshIPv6Service() override;
    bool refreshDNS(IPFamily family, const QRMPacketAddress& primaryDns, const QRMPacketAddress& secondaryDns) override;

    bool isPrimary() const { return primary_; }
    int32_t getContextIndex() const { return unit_; }
    std::string getInterfaceName() const;
    // Counters since the last reset; always 0 (the counters are in out).
    int getStatistics(Statistics& out);

    void setInterfaceAvailability(bool available, InterfaceAvailabilitySource source);
    // No source reported the interface unavailable.
    bool isInterfaceAvailable() const;
    void setRankDefault(bool rankDefault);
    // The family's address while it is online, else the empty address.
    QRMPacketAddress getIPAddress(IPFamily family) const;
    int32_t getState(IPFamily family) const;
    PDPInterfaceModel getRecord(IPFamily family) const;
    std::string getLastErrorText() const;
    std::optional<std::string> copyServiceID();

    // Re-applies the APN settings: mode 1 when the APN list changed, 2 when not; a change of
    // technology stores the data mode and its technology mask.
    bool applyAPNChange(bool apnListChanged, bool technologyChanged, int32_t dataMode);
    bool setDataEnabled(bool apnListChanged, bool technologyChanged, int32_t dataMode) {
        return applyAPNChange(apnListChanged, technologyChanged, dataMode);
    }
    int getLastApplyMode() const;
    // The technology of the data mode last applied (0 until one is).
    uint32_t technologyMask() const;
    int32_t getMTU() const;
    void dump() const;
    static bool allowNoDNS(int32_t unit);

    // The dynamic store restarted: rewrite the service and republish the families that are online.
    void handleDynamicStoreRestart();
    // Every manager of the process hears the restart on its callback queue.
    static void notifyDynamicStoreRestart();

    // IPv6 configuration sessions. 0 on success, 5 when the session cannot be made.
    int32_t bringUpIPv6Service(const QRMPacketAddress& address, int32_t mtu);
    bool monitorIPv6Service();
    void ipv6ServiceChanged();
    void tearDownIPv6Service();
    bool hasIPv6Session() const;

private:
    struct Alive {
        KernixPDPManager* manager;
    };
    PDPInterfaceModel& record(IPFamily family) { return family == kDataConnectionFamilyIPv6 ? ipv6_ : ipv4_; }
    const PDPInterfaceModel& record(IPFamily family) const {
        return family == kDataConnectionFamilyIPv6 ? ipv6_ : ipv4_;
    }
    bool notifySystemConfigOfSettings(IPFamily family);
    std::optional<kestros::plist::Value> buildDNSDictionary(const PDPInterfaceModel& snapshot,
                                                            const std::string& serviceID,
                                                            const std::string& fallbackDns);
    bool offlineCleanup(IPFamily family);
    // Ends the IPv6 session only while it is still the one of that generation.
    bool tearDownIPv6ServiceOfGeneration(uint64_t generation);
    std::optional<std::string> findServiceID() const;
    std::optional<std::string> serviceIDForPublishing(const char* cacheEmptyMessage);
    void applyDNSRules(PDPInterfaceModel& r, const QRMPacketAddress& primaryDns, const QRMPacketAddress& secondaryDns,
                       const std::string& fallbackDns);
    void reportError(IPFamily family, const std::string& text);
    // Call with the mutex held.
    void setStateLocked(PDPInterfaceModel& r, int32_t state);
    int32_t carrierMTU() const;
    std::string carrierFallbackDns() const;
    bool preferPrimaryDns() const;

    const bool primary_;
    const int32_t unit_;
    const std::shared_ptr<PDPHostPlatform> platform_;
    std::shared_ptr<Alive> alive_;
    mutable std::mutex mutex_;
    // Taken before mutex_, never while holding it: an IPv6 publish (with its check that the
    // session is still the current one) and an IPv6 withdraw never interleave, so a session
    // that ended cannot leave, or overwrite, another's entries in the store.
    std::mutex ipv6PublishMutex_;
    std::optional<std::string> serviceID_;
    bool rankDefault_ = false;
    bool rankPending_ = true;
    std::string lastError_;
    uint32_t baseline_[4] = {0, 0, 0, 0};
    DataProtocolFamily protocolFamily_ = kDataProtocolFamilyAny;
    PDPInterfaceModel ipv4_;
    PDPInterfaceModel ipv6_;
    uint32_t technologyMask_ = 0;
    int32_t dataMode_ = -1;
    int lastApplyMode_ = 0;
    std::map<InterfaceAvailabilitySource, bool> availability_;
    // IPv6 session state.
    std::optional<kestros::plist::Value> ipv6Dictionary_;
    std::optional<kestros::plist::Value> ipv6Addresses_;
    std::unique_ptr<IPv6ConfigSession> ipv6Session_;
    // Counts the sessions made, so a change handled across a teardown knows its session went.
    uint64_t ipv6SessionGeneration_ = 0;
    std::shared_ptr<kestros::net::DynamicStore> ipv6Monitor_;
};
