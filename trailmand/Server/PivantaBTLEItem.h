#pragma once

// An activity another device of the wearer advertises, as this device pictures it: made from one
// received advertisement (its hashed bytes matched against the apps installed here), refreshed by
// later advertisements of the same device, and able to fetch its full payload from the peer.

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kestros/activity/ActivityScanner.h"
#include "kestros/base/Error.h"
#include "trailmand/Server/TRKDynamicUserActivities.h"
#include "trailmand/Server/TRKPivantaItem.h"
#include "trailmand/Server/TRKProperty.h"

namespace trailmand {

class TRKPivantaManager;

// Trace codes of a payload fetch.
inline constexpr uint32_t kTRKTracePayloadFetchStart = 0x2B0B0008;
inline constexpr uint32_t kTRKTracePayloadFetchAnswer = 0x2B0B000C;
// The device types a peer's model is sorted into, in order of preference.
extern const std::vector<std::string> kTRKDeviceTypeIdentifiers;

// How one payload fetch went; copied into the usage record by the usage counters.
struct TRKPayloadTransferRecord {
    std::optional<size_t> payloadSize;
    std::optional<double> transferDuration;  // seconds
    std::optional<double> transferSpeed;     // bytes per second
    std::optional<kestros::Error> error;
};

class PivantaBTLEItem : public TRKPivantaItem {
public:
    using ScannerPtr = std::shared_ptr<kestros::activity::KRActivityScanner>;

    // The factory the manager uses; none when no app on this device can take the activity.
    static std::shared_ptr<PivantaBTLEItem> pivantaBTLEItemWithKRAdvertisement(
        const kestros::activity::KRAdvertisement* advertisement, uint8_t optionBits, ScannerPtr scanner,
        std::weak_ptr<TRKPivantaManager> manager);
    // None without an activity type. teamIDs: none (no team at all) differs from an empty set.
    static std::shared_ptr<PivantaBTLEItem> initWithKRAdvertisement(
        const kestros::activity::KRAdvertisement* advertisement, uint8_t optionBits, uint32_t type,
        std::optional<std::string> activityType, std::optional<std::string> bundleIdentifier,
        std::optional<std::set<std::string>> teamIDs, std::optional<kestros::plist::Value> advertisingOptions,
        ScannerPtr scanner, std::weak_ptr<TRKPivantaManager> manager,
        std::optional<std::string> dynamicIdentifier = std::nullopt);

    PivantaBTLEItem(uint32_t type, std::optional<kestros::plist::Value> options);
    // An item of a known identifier that carries no advertisement (an injected one).
    PivantaBTLEItem(kestros::UUID uuid, uint32_t type, std::optional<kestros::plist::Value> options);
    std::string className() const override { return "PivantaBTLEItem"; }

    // Refreshes the bytes and dates from a later advertisement of the same activity; always true.
    bool updateFromKRAdvertisement(const kestros::activity::KRAdvertisement& advertisement);

    double when() const override;
    // None while an advertisement that carried no date is the latest one.
    std::optional<double> knownWhen() const override;
    void setWhen(double d) override;
    void requestPayloadWithCompletionHandler(TRKItemCompletionHandler handler) override;
    void clearPayload() override;
    std::string statusString() const override;

    const ScannerPtr& scanner() const { return scanner_; }
    std::shared_ptr<TRKPivantaManager> manager() const { return manager_.lock(); }
    Bytes advertisementPayload() const { return advertisementPayload_.get(); }
    void setAdvertisementPayload(Bytes b) { advertisementPayload_.set(std::move(b)); }
    uint8_t optionBits() const { return optionBits_; }
    std::optional<double> currentUntilDate() const { return currentUntilDate_.get(); }
    void setCurrentUntilDate(std::optional<double> d) { currentUntilDate_.set(d); }
    // The app's team identifiers; none when the app has none at all.
    std::optional<std::set<std::string>> itemTeamIDs() const { return itemTeamIDs_.get(); }
    TRKPayloadTransferRecord transferRecord() const { return transfer_.get(); }
    size_t payloadRequestedCompletionsCount() const;
    // Seconds until the payload of an injected item becomes available.
    double payloadAvailabilityDelay() const { return payloadAvailabilityDelay_.get(); }
    void setPayloadAvailabilityDelay(double d) { payloadAvailabilityDelay_.set(d); }
    // The payload arrived by other means than a fetch: takes the title and user info (no web page,
    // no streams), and answers every request waiting for it.
    void providePayload(std::optional<std::string> title, std::optional<Bytes> encodedUserInfo);

    // Checks a fetched payload packet against the item and, when it fits, takes its content;
    // the error when it does not.
    std::optional<kestros::Error> applyPayloadPacket(const Bytes& bytes);

    // Whether the system web browser is installed and can take web pages.
    static bool webBrowserCanContinue();
    // Seconds of the monotonic tick clock; not-a-number when it cannot be read.
    static double currentAbsoluteTime();
    // One line on the last payload fetch; empty before any.
    static std::string classStatusString();

private:
    std::optional<kestros::Error> applyPayloadPacketLocked(const Bytes& bytes, bool& applied);
    void payloadArrived(std::optional<Bytes> bytes, std::optional<kestros::Error> error, double startTicks);

    ScannerPtr scanner_;
    std::weak_ptr<TRKPivantaManager> manager_;
    uint8_t optionBits_ = 0;
    TRKProperty<Bytes> advertisementPayload_;
    TRKProperty<double> payloadAvailabilityDelay_{0};
    TRKProperty<std::optional<double>> currentUntilDate_;
    TRKProperty<std::optional<double>> date_;
    TRKProperty<std::optional<std::set<std::string>>> itemTeamIDs_;
    TRKProperty<TRKPayloadTransferRecord> transfer_;
    mutable std::recursive_mutex itemLock_;
    std::vector<TRKItemCompletionHandler> payloadRequestedCompletions_;
};
using PivantaBTLEItemPtr = std::shared_ptr<PivantaBTLEItem>;

}  // namespace trailmand
