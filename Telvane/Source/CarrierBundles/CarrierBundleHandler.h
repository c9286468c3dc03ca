#pragma once

#include <boost/signals2/connection.hpp>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Telvane/Source/CarrierBundles/BundleTableLookups.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleTypes.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/plist/Value.h"

class CarrierBundleServer;
namespace kestros::fku {
class RestModule;
class Timer;
}
class CarrierBundleSOSHandler;
class CarrierSettings;

// The last bundle event sent for one type; equal when each field is absent in both or equal.
struct BundleEventRecord {
    std::optional<BundleChangeType> change;
    std::optional<WirelessTechnologyList> technology;
    std::optional<BundleTechnologyType> technologyType;
    bool operator==(const BundleEventRecord& o) const {
        const bool techEqual = technology.has_value() == o.technology.has_value() &&
                               (!technology || technology->mask == o.technology->mask);
        return change == o.change && techEqual && technologyType == o.technologyType;
    }
};

struct BundleMatchOutcome {
    LinkedBundleInfo info;
    BundleChangeType change = BundleChangeType::kBundleChangeTypeNoChange;
    bool sentSetupInfo = false;
};

// What a bootstrap profile names of its subscriber; empty texts count as absent.
struct BootstrapProfile {
    std::string mcc, mnc, gid1, gid2, iccid;
};

// The only entry of the carrier-bundle machinery: it sends the SIM's matching information to the
// in-process bundle server, keeps what was linked per bundle type, reloads the carrier settings
// of a changed domain, fires the bundle events, refreshes what depends on the carrier, and keeps
// the schedule of bundle update checks. State lives on the queue "CarrierBundleHandler"; "_sync"
// operations run on it, "Sync" ones wait for it from elsewhere and must not be called on it.
class CarrierBundleHandler {
public:
    struct Options {
        std::shared_ptr<CarrierSettings> settings;
        // Run on a concurrent queue after a carrier (argument: not a set-up error) or an operator
        // change; the daemon's refreshes when not given.
        std::function<void(bool)> carrierRefresh;
        std::function<void()> operatorRefresh;
        // The internet availability at start; the system observer's when not given.
        std::function<bool()> internetAvailable;
        // Follow the daemon's events (internet, dump, update results, bootstrap profile).
        bool subscribeEvents = true;
        // Start the emergency-only country handler.
        bool withSOSHandler = true;
    };

    // Process-wide, created on first use; never fails and is never destroyed.
    static CarrierBundleHandler& instance();
    // A separate handler with its own server, for tests.
    static std::unique_ptr<CarrierBundleHandler> createForTesting(std::shared_ptr<CarrierSettings> settings);
    static std::unique_ptr<CarrierBundleHandler> createForTesting(Options options);
    ~CarrierBundleHandler();

    // "<mobile home>/Library/<bundle folder>"; empty when the mobile user is unknown.
    std::string getBundleDirectory(BundleType type) const;
    std::string getDefaultBundleDirectory() const { return getBundleDirectory(BundleType::kDefault); }
    std::string getCarrierBundleDirectory() const { return getBundleDirectory(BundleType::kCarrier); }

    // Queued: the restored update schedule, the server's start-up, then the default bundle's match.
    void start();
    // Waits for everything queued so far.
    void flush();

    // ---- matching, on the queue ----
    BundleMatchOutcome matchDefaultBundle_sync();
    BundleMatchOutcome matchCarrierBundle_sync(const std::optional<kestros::plist::Value>& info,
                                               const std::optional<kestros::plist::Value>& activation,
                                               WirelessTechnologyList technology, bool checkSimilar);
    BundleMatchOutcome matchSecondaryCarrierBundle_sync(const std::optional<kestros::plist::Value>& info,
                                                        const std::optional<kestros::plist::Value>& activation,
                                                        WirelessTechnologyList technology, bool checkSimilar);
    BundleMatchOutcome matchBootstrapBundle_sync(const std::optional<kestros::plist::Value>& info,
                                                 const std::optional<kestros::plist::Value>& activation,
                                                 bool checkSimilar);
    BundleMatchOutcome matchOperatorBundle_sync(const std::optional<kestros::plist::Value>& info, bool checkSimilar);
    // The operator bundle for the current network, by its radio access technology.
    BundleMatchOutcome matchBundle_sync(bool checkSimilar);
    BundleMatchOutcome matchBundleType_sync(BundleType type, const std::optional<kestros::plist::Value>& info,
                                            const std::optional<kestros::plist::Value>& activation,
                                            WirelessTechnologyList technology, bool checkSimilar,
                                            const std::function<void()>& onChange);
    void sendBundleEvent_sync(BundleType type, BundleChangeType change);
    void sendBundleSetupInfo_sync(BundleType type, BundleChangeType change);
    void rematchAllBundles_sync();
    std::optional<kestros::plist::Value> copyOperatorMatchingInfo_sync(const std::string& mcc, const std::string& mnc);
    std::optional<kestros::plist::Value> copyBundleMatchingInfo_sync(BundleType type);
    void handleBootstrapProfile_sync(const std::optional<BootstrapProfile>& profile);
    // The registration handling: a new network may re-match the carrier and the operator.
    void handleRegisteredNetworkInfo_sync(const RegisteredNetworkInfo& info);
    void setRadioSimMode_sync(int mode) { radioSimMode_ = mode; }

    // ---- look-ups, on the queue ----
    MatchedBundle lookupBundle_sync(BundleType type, const kestros::plist::Value& info);
    MatchedBundle lookupBundleWithEquivalents_sync(BundleType type, const kestros::plist::Value& info);

    // ---- update schedule, on the queue ----
    void setUpdateTrigger_sync(CheckBundleUpdateUpon upon, BundleUpdateCheckTrigger trigger);
    void setUpdateUpon_sync(CheckBundleUpdateUpon upon);
    void checkBundleUpdate_sync();
    void handleUpdateResults_sync(const BundleUpdateResults& results);
    void internetAvailable_sync(bool available);
    void restoreUpdateSchedule_sync();
    void dumpState_sync();
    CheckBundleUpdateUpon updateUpon() const { return upon_; }
    // The name of the pending update timer, empty when none is pending.
    std::string pendingUpdateTimerName() const;
    BundleUpdateCheckTrigger updateTrigger() const { return trigger_; }
    // Seconds since 2001-01-01 UTC.
    std::optional<double> nextUpdateDate() const { return nextUpdate_; }
    // The type's record, created empty; on the queue only.
    LinkedBundleInfo& getBundleState(BundleType type) { return linked_[type]; }

    // ---- facade ----
    MatchedBundle lookupCarrierBundleSync(const kestros::plist::Value& info);
    // What the setup information carries for kCarrier or kCarrier_2: the technology type, the
    // matching information as kept for re-use and the activation information (empty otherwise).
    struct LinkedBundles {
        BundleTechnologyType technology = kBundleTechnologyTypeUnknown;
        std::optional<kestros::plist::Value> matchingInfo;
        std::optional<kestros::plist::Value> activationInfo;
    };
    LinkedBundles getLinkedBundlesSync(BundleType type);
    std::optional<LinkedBundleInfo> linkedBundleSync(BundleType type);
    std::optional<std::string> getCarrierBundleNameSync();
    std::optional<std::string> getDataBundleNameSync();
    BundleTechnologyType getCarrierBundleTechnologyTypeSync();
    std::string getCarrierFilePathSync(BundleType type);
    std::string getCarrierBundleDirectorySync();
    void resetAsync();
    void checkBundleUpdateAsync();
    // Posts a carrier match (the subscriber's information, as the SIM gives it).
    void matchCarrierBundleAsync(kestros::plist::Value info, WirelessTechnologyList technology);
    void handleRegisteredNetworkInfoAsync(RegisteredNetworkInfo info);
    static bool isTetheringEditingSupported();

    const kestros::dispatch::QueuePtr& queue() const { return queue_; }
    // Expires when the handler is destroyed: what holds the handler weakly checks it.
    std::weak_ptr<int> lifetimeToken() const { return lifetime_; }
    const std::shared_ptr<CarrierBundleServer>& server() const { return server_; }

private:
    explicit CarrierBundleHandler(Options options);
    void initialize_sync();
    void ensureServer_sync();
    // f, run only while the handler exists (checked on its queue).
    std::function<void()> guarded(std::function<void()> f);
    void copyReplyInto_sync(BundleType type, const kestros::plist::Value& reply);
    void runChangeFanOut_sync(int code, BundleType type);
    void saveNextUpdateDate_sync(double date);
    void scheduleUpdateTimer_sync();
    void cancelUpdateTimer_sync();
    void appendCriteriaEntries_sync(BundleType type, std::vector<kestros::plist::Value>& out);
    void applyNetworkSimulation_sync();

    Options options_;
    kestros::dispatch::QueuePtr queue_;
    kestros::dispatch::QueuePtr refreshQueue_;
    std::shared_ptr<CarrierBundleServer> server_;
    std::shared_ptr<CarrierSettings> settings_;
    std::map<BundleType, LinkedBundleInfo> linked_;
    std::map<BundleType, BundleEventRecord> lastSent_;
    std::map<BundleType, std::vector<std::pair<kestros::plist::Value, MatchedBundle>>> lookupCache_;
    BundleTableLookups tables_;
    int radioSimMode_ = 0;
    BundleUpdateCheckTrigger trigger_ = BundleUpdateCheckTrigger::kUnknown;
    CheckBundleUpdateUpon upon_ = CheckBundleUpdateUpon::kTimerExpiry;
    std::optional<double> nextUpdate_;
    // Bumped to cancel the pending update timer: a timer block runs only with its own number.
    uint64_t timerGeneration_ = 0;
    // Released on the queue when the handler goes: a late timer block then does nothing.
    std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
    bool timerPending_ = false;
    // The pending "Carrier bundle update timer" of the daemon's timer service; released to cancel.
    std::unique_ptr<kestros::fku::Timer> updateTimer_;
    bool internet_ = false;
    std::shared_ptr<CarrierBundleSOSHandler> sos_;
    std::vector<boost::signals2::connection> connections_;
    int simulationToken_ = -1;
    // The property-bus module "CB": the radio SIM mode.
    std::unique_ptr<kestros::fku::RestModule> rest_;
};

// The matching information kept for matching: the 14 string keys, blacklisted SIM identities
// removed (the carrier's "OTAActivation"/"BlacklistedSIMs" IMSI prefixes, only with a carrier
// ID), and the carrier ID dropped beside a 1x IMSI. multimode tells whether an IMSI comes with a
// 1x IMSI or a carrier ID.
kestros::plist::Value filterCarrierInfo(const kestros::plist::Value& info, bool* multimode = nullptr);
kestros::plist::Value removeBlacklistedSimInfo(const kestros::plist::Value& info);
// The tethering-editing rule: "MandatoryVerify" must be a dictionary whose "SIMs" array does not
// name the data bundle; no data bundle name, no rule.
bool tetheringEditingAllowed(const std::optional<kestros::plist::Value>& mandatoryVerify,
                             const std::optional<std::string>& dataBundleName);

// The key of the persisted next update check date (device-specific, not backed up).
inline constexpr const char* kNextCarrierBundleUpdateCheckKey = "kNextCarrierBundleUpdateCheck";
// Where, on a device without a baseband, a simulator places the registered network it pretends:
// "RegisteredNetworkRAT" (number), "RegisteredNetworkMCC" and "RegisteredNetworkMNC" (digit texts)
// of this domain, read at start and again whenever the notification is posted.
inline constexpr const char* kNetworkSimulationDomain = "com.quillon.telvane.simulation";
inline constexpr const char* kNetworkSimulationNotification = "com.quillon.telvane.simulation.network";
// The subscriber's number a simulator gives a device without a SIM model ("PhoneNumber", a text of
// digits with an optional leading "+"), read at start and on the same notification.
inline constexpr const char* kSimulatedPhoneNumberKey = "PhoneNumber";
// The simulated number, or nothing when it is absent or not a plausible number.
std::optional<std::string> copySimulatedPhoneNumber();
// Its IMS private identity ("IMSPrivateIdentity", text), which a SIM's IMS application would give;
// empty when absent.
inline constexpr const char* kSimulatedImsPrivateIdentityKey = "IMSPrivateIdentity";
std::string copySimulatedImsPrivateIdentity();

// Bundle files are small; anything larger is refused rather than read.
inline constexpr size_t kMaxBundleFileBytes = size_t(8) << 20;

// A bundle-supplied file name is a single plain component: not empty, no "/", no "..", no NUL.
bool isSafeBundleFileName(std::string_view name);
// folder + "/" + name, or nothing when the name is not safe or the folder is empty.
std::optional<std::string> joinBundleFile(const std::string& folder, std::string_view name);

// The root dictionary of the property list at path; nothing (logged on "cb.network") when the
// file is missing, too large, unparsable or its root is not a dictionary.
std::optional<kestros::plist::Value> readPlistDictionaryFile(const std::string& path);
bool fileExists(const std::string& path);
// Writes atomically (temporary file, then rename) with the given mode. False without a dictionary.
bool writeDictionaryToFile(const kestros::plist::Value* dictionary, const std::string& path, unsigned mode = 0600);
// 0 or the errno of the removal.
int removeFileAtPath(const std::string& path);

// The daemon's start of the carrier-bundle machinery (the default bundle is linked at once).
void startCarrierBundles();
