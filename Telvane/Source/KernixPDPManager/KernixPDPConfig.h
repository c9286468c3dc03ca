#pragma once
// The process-wide APN list of the packet-data contexts: entry i is the APN of host PDP interface
// i, rebuilt from the APN stores on configuration and technology changes. The list holds copies,
// never a store's own records, and changes only inside reconfigure.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "QRM/Modules/Data/DataSettings.h"
#include "kestros/fku/StaticLogger.h"

// Where the rebuild finds its records. The default reads this device's stores; tests put others.
class KernixAPNSources {
public:
    virtual ~KernixAPNSources() = default;
    virtual std::optional<APNInfo> carrierBundle(uint32_t typeMask, uint32_t technology, bool forTech) = 0;
    virtual std::optional<APNInfo> euLocalBreakOut(uint32_t typeMask, uint32_t technology, bool forTech) = 0;
    // A forced refresh of the EU local break-out store; true when its usable records may differ.
    virtual bool refreshEULocalBreakOut(bool) { return false; }
    virtual std::optional<APNInfo> user(uint32_t typeMask, uint32_t technology, const std::optional<APNInfo>& cb,
                                        bool forTech) = 0;
    virtual std::optional<APNInfo> cellProfile(uint32_t typeMask, uint32_t technology) = 0;
    virtual std::optional<APNInfo> deviceManagement(uint32_t typeMask, uint32_t technology, const APNInfo& cb) = 0;
    virtual std::optional<APNInfo> wifiPath(uint32_t typeMask, uint32_t technology) = 0;
    virtual bool allowsWirelessModem() = 0;
    virtual bool naiSelectionAllowed() = 0;
    virtual uint32_t defaultTechnology() = 0;
};
std::shared_ptr<KernixAPNSources> makeDeviceAPNSources();

class KernixPDPConfig {
public:
    // Created (and built for the default technology) on first use; lives until the process ends.
    static KernixPDPConfig& instance();
    // Tests: the sources of the next construction; a reset of the singletons rebuilds it.
    static void setSourcesForTesting(std::shared_ptr<KernixAPNSources> sources);

    // True when the APN list changed. Technology 0 means "the last one" and needs forced.
    bool reconfigure(uint32_t technology, bool forced);
    std::shared_ptr<const APNInfo> getAPN(size_t index) const;
    size_t getAPNCount() const;
    uint32_t getLastTechnology() const;
    uint32_t getCompatibleTechnologies() const;
    bool isCorporateInternetAPN() const;
    // Refreshes every APN store (the user store for subscriber, "" when none); the list itself is
    // rebuilt by reconfigure.
    void refresh(const std::string* subscriber);
    // True when subscriber is not empty and differs from the one the user store held.
    bool refreshUIAPNs(const std::string& subscriber);
    // The list, then every store's state.
    void dump() const;

    // Use instance(); public for the singleton's holder only.
    explicit KernixPDPConfig(std::shared_ptr<KernixAPNSources> sources);

private:
    void construct();
    std::optional<APNInfo> findBasebandAPN_locked(uint32_t mask, uint32_t technology);
    std::optional<APNInfo> findTechAPN_locked(uint32_t mask, uint32_t technology);
    bool isCorporateInternetAPN_locked(const std::optional<APNInfo>& internet, uint32_t technology);
    void add_locked(std::vector<std::shared_ptr<APNInfo>>& list, const APNInfo& record, uint32_t mask, bool tech) const;
    bool migrateUISettingsIfNeeded();
    void migrateOMADMSettingsIfNeeded();
    void dumpList_locked(fku::StaticLogger& log) const;

    const std::shared_ptr<KernixAPNSources> sources_;
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<APNInfo>> list_;
    uint32_t lastTechnology_ = 0;
    uint32_t compatibleTechnologies_ = 0;
    bool allowsDupApnNames_ = false;
    bool isInHomeCountry_ = true;
    bool isCorporateInternetAPN_ = false;
};
