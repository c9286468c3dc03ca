#pragma once
// Packet-data contexts and the APN stores they are configured from: one PDP manager per context,
// the host PDP configuration, the APN list rebuild, the EU local break-out switch, the APNs the
// user configured and the managed cellular profile.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "QRM/Modules/Data/DataServiceInterface.h"
#include "Telvane/Source/KernixPDPManager/KernixPDPConfig.h"
#include "Telvane/Source/KernixPDPManager/KernixPDPManager.h"
#include "kestros/plist/Value.h"

namespace APNStorage {
// Rebuilds the APN list from the stores when needed; true when it changed.
bool reconfigure(KernixPDPConfig& config, uint32_t technologyMask, bool forced);
void refreshAll(KernixPDPConfig& config, int flags);
}  // namespace APNStorage

// "pdp_ip<id>"; false for a negative id.
bool makePdpInterfaceName(int32_t contextId, std::string& out);

// EU local break-out: an APN some carriers offer for roaming inside the EU.
class EULBO_APN_Storage {
public:
    static EULBO_APN_Storage& instance();
    // Stores the switch ("EULBOEnabled"); true when it changed while a break-out APN exists.
    bool setEnabled(bool enabled);
    bool isEnabled() const;
    bool isAvailable() const;
};

// The APNs the user entered in the settings screen.
class UI_APN_Storage {
public:
    static UI_APN_Storage& instance();
    // None clears them; true when the stored APNs changed.
    bool setApns(const std::optional<kestros::plist::Value>& apns);
    std::optional<kestros::plist::Value> copyApns() const;
    // Follows the subscriber the APNs belong to; true when it is a new one (the user's APNs were
    // entered for the previous subscriber and are cleared).
    bool refresh(const std::string& subscriberId);
    std::string getSubscriber() const;

private:
    mutable std::mutex mutex_;
    std::optional<kestros::plist::Value> apns_;
    std::string subscriber_;
};

// A managed cellular profile installed by a device-management profile; kept by the data
// service's cell profile store.
class IPCU_CellProfile {
public:
    static IPCU_CellProfile& instance();
    // True when the stored profile changed.
    bool loadProfile(const kestros::plist::Value& profile);
    void unloadProfile();
    std::optional<kestros::plist::Value> copyProfile() const;
    // The profile's "AttachAPN" entry.
    std::optional<kestros::plist::Value> copyAttachAPN() const;
};
