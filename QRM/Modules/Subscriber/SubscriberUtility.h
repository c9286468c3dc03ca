#pragma once
// The subscriber utility: the home network codes of the subscription, worked out on the
// utility's own queue. Without a SIM (a device without a baseband) every answer is empty.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "kestros/plist/Value.h"

class SubscriberUtility : public std::enable_shared_from_this<SubscriberUtility> {
public:
    SubscriberUtility();
    virtual ~SubscriberUtility();

    // Created on first use, following the carrier-bundle set-up events.
    static std::shared_ptr<SubscriberUtility> instance();
    // The daemon's start: the shared utility, refreshed at once from the linked bundles.
    static void startShared();
    // Replaces the shared utility (the subscriber stack, or tests); null restores the default.
    static void setInstance(std::shared_ptr<SubscriberUtility> utility);

    virtual std::string getHomeMcc();
    virtual std::string getHomeMnc();
    virtual std::string getLastKnownHomeMcc();

    using MccMnc = std::pair<std::string, std::string>;
    // The ISO country of an MCC (the country-code cache in the daemon).
    using IsoLookup = std::function<std::string(const std::string& mcc)>;
    // The home codes a carrier bundle's "SupportedSIMs" declares: the first usable PLMN, when
    // every PLMN of the list lies in one country. "bs-" entries count without the prefix;
    // group-identifier entries and entries of 3 characters or fewer are skipped.
    static std::optional<MccMnc> mccMncFromSupportedSims(const kestros::plist::Value& list, const IsoLookup& iso);
    // A carrier identifier longer than 3 characters: MCC first, then MNC.
    static std::optional<MccMnc> mccMncFromCarrierId(const std::string& carrierId);

    // One record: home (carrier bundle) or roaming (secondary carrier bundle).
    struct Codes {
        std::string mcc;
        std::string mnc;
        std::string lastKnownMcc;
        std::string extractedMnc;
        int32_t technologyType = 0;  // 0 unknown, 1 SIM based, 2 carrier-identifier based
    };
    // Refreshes the record from a set-up's matching and set-up information, then fires its two
    // events. technologyType is a BundleTechnologyType. Queued on the utility's queue.
    void handleSetup(bool home, int32_t technologyType, std::optional<kestros::plist::Value> matching,
                     std::optional<kestros::plist::Value> setup);
    Codes getCodes(bool home);
    // Logs both records.
    void dumpState();
    // Waits for the work queued so far.
    void flush();

    // What the refresh needs from elsewhere, replaceable for tests: the radio module's models,
    // the ISO country of an MCC and the "SupportedSIMs" list of a record's bundle domain.
    struct Sources {
        std::function<bool(uint32_t mask)> hasRadioModels;
        IsoLookup iso;
        std::function<std::optional<kestros::plist::Value>(bool home)> supportedSims;
    };
    void setSourcesForTests(Sources sources);

private:
    void subscribe();
    void refreshAndFire(bool home, int32_t type, const std::optional<kestros::plist::Value>& matching,
                        const std::optional<kestros::plist::Value>& setup);
    void dumpState_sync();
    void refresh_sync(Codes& codes, bool home, int32_t type, const std::optional<kestros::plist::Value>& matching,
                      const std::optional<kestros::plist::Value>& setup);
    std::shared_ptr<struct SubscriberUtilityState> state_;
};
