#pragma once
// The subscriber utility: the home network codes of the subscription, worked out on the
// utility's own queue. Without a SIM (a device without a baseband) every answer is empty.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "kestros/plist/Value.h"

class SubscriberUtility {
public:
    virtual ~SubscriberUtility();

    // Created on first use.
    static std::shared_ptr<SubscriberUtility> instance();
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
};
