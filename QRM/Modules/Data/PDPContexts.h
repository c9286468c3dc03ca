#pragma once
// Packet-data contexts and the APN stores they are configured from: one PDP manager per context,
// the host PDP configuration, the APN list rebuild, the EU local break-out switch, the APNs the
// user configured and the managed cellular profile.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "QRM/Modules/Data/DataServiceInterface.h"
#include "Telvane/Source/KernixPDPManager/KernixPDPConfig.h"
#include "Telvane/Source/KernixPDPManager/KernixPDPManager.h"
#include "kestros/plist/Value.h"

namespace APNStorage {
// Rebuilds the APN list from the stores when needed; true when it changed.
bool reconfigure(KernixPDPConfig& config, uint32_t technologyMask, bool forced);
void refreshAll(KernixPDPConfig& config, int flags);
}  // namespace APNStorage

// The daemon's start: the carrier-bundle store learns the bundle names from the carrier bundle
// handler, and the EU local break-out store its MCCs from the subscriber utility and the radio
// module, their countries from the country-code cache.
void useDeviceAPNStoreSources();

// "pdp_ip<id>"; false for a negative id.
bool makePdpInterfaceName(int32_t contextId, std::string& out);

// EU local break-out: while roaming in an EU network, some connection types may leave through an
// APN of the visited network. The store holds records only while away from home in an EU network
// (or one whose operator bundle lists break-out APNs); a lookup gets one only when its type may be
// rerouted and the user's switch is on.
class EULBO_APN_Storage {
public:
    // What a refresh reads of the SIM and the network.
    struct Facts {
        std::string homeMcc;     // the SIM's; empty without one
        std::string servingMcc;  // the serving network's; empty when unknown
        std::string homeIso, servingIso;
        bool homeIsEU = false;
        bool servingIsEU = false;
    };
    static constexpr uint32_t kDefaultReroutableMask = 49;  // Internet and both tethering types
    static constexpr uint32_t kTechnologyMask = 44;

    static EULBO_APN_Storage& instance();
    // Replaces how the facts are gathered (tests); none restores the radio's.
    static void setFactsSource(std::function<Facts()> source);
    // Replaces the "EULocalBreakOut" values of the bundles (tests): (domain, key, with the default
    // bundle's fall-back) → value; none restores the carrier settings.
    using BundleReader = std::function<std::optional<kestros::plist::Value>(const std::string&, const std::string&, bool)>;
    static void setBundleReaderForTests(BundleReader reader);

    // True when the usable records may have changed.
    bool refresh(bool atHome, bool force);
    std::shared_ptr<const APNInfo> getAPN(uint32_t typeMask, uint32_t technologyMask, bool forTech) const;
    // Stores the switch ("EULBOEnabled"); true when it changed while types may be rerouted and
    // records exist (the caller reconfigures).
    bool setEnabled(bool enabled);
    bool isEnabled() const;
    bool isAllowed() const;
    bool isAvailable() const { return isAllowed(); }
    size_t count() const;
    void dump() const;

private:
    mutable std::mutex mutex_;
    bool enabled_ = false;
    uint32_t allowedMask_ = 0;
    std::vector<std::shared_ptr<APNInfo>> records_;
    bool evaluated_ = false;
};

// The APNs the user entered in the settings screen, kept per SIM (ICCID) in the preference domain
// "com.quillon.telvane.user_apns"; their passwords live in the keychain, never in the domain. A
// configuration is {"apns": [APN dictionaries], "source": text}.
class UI_APN_Storage {
public:
    static UI_APN_Storage& instance();
    UI_APN_Storage();
    // None clears them; true when the stored APNs changed. Saved for the current SIM only.
    bool setApns(const std::optional<kestros::plist::Value>& apns);
    // The current SIM's configuration as stored (an older unbound one moves to the SIM first).
    std::optional<kestros::plist::Value> copyApns();
    // None: the attach APN is not taken from the user's settings.
    std::optional<kestros::plist::Value> getAttachAPN() const;
    // Ties the store to the SIM (an empty ICCID keeps the current one) and reloads what was saved
    // for it; true when it is a new one.
    bool refresh(const std::string& subscriberId);
    void dump() const;
    std::string getSubscriber() const;
    // A copy of the user record for a connection type of mask, its zero protocol masks taken from
    // the carrier record (else IPv4).
    std::optional<APNInfo> getAPN(uint32_t typeMask, const std::optional<APNInfo>& cb, bool forTech) const;
    size_t getAPNCount() const;

private:
    std::optional<kestros::plist::Value> readConfiguration_locked();
    void save_locked(const std::optional<kestros::plist::Value>& config);
    void apply_locked();

    mutable std::mutex mutex_;
    std::optional<kestros::plist::Value> apns_;
    std::string subscriber_;
    std::vector<APNInfo> records_;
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
