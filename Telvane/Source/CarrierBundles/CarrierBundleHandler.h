#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "Telvane/Source/CarrierBundles/CarrierBundleTypes.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/plist/Value.h"

class CarrierBundleServer;
class CarrierSettings;

// The only entry of the carrier-bundle machinery: it sends the SIM's matching information to the
// in-process bundle server, keeps what was linked per bundle type, reloads the carrier settings
// of a changed domain and fires the bundle events. State lives on the queue
// "CarrierBundleHandler"; "_sync" operations run on it, "Sync" ones wait for it from elsewhere.
class CarrierBundleHandler {
public:
    // Process-wide, created on first use; never fails and is never destroyed.
    static CarrierBundleHandler& instance();
    // A separate handler with its own server and settings, for tests.
    static std::unique_ptr<CarrierBundleHandler> createForTesting(std::shared_ptr<CarrierSettings> settings);
    ~CarrierBundleHandler();

    // "<mobile home>/Library/<bundle folder>"; empty when the mobile user is unknown.
    std::string getBundleDirectory(BundleType type) const;
    std::string getDefaultBundleDirectory() const { return getBundleDirectory(BundleType::kDefault); }
    std::string getCarrierBundleDirectory() const { return getBundleDirectory(BundleType::kCarrier); }

    // Queued: the server's start-up, then the default bundle's match.
    void start();
    // Waits for everything queued so far.
    void flush();

    BundleChangeType matchBundle_sync(BundleType type, const kestros::plist::Value& info,
                                      WirelessTechnologyList technology);
    BundleChangeType matchCarrierBundleSync(const kestros::plist::Value& info, WirelessTechnologyList technology);
    // The bundle the information selects, without linking it; cached per (type, information).
    std::optional<MatchedBundle> lookupCarrierBundleSync(BundleType type, const kestros::plist::Value& info);
    std::optional<LinkedBundleInfo> linkedBundleSync(BundleType type);
    std::string getCarrierBundleNameSync();
    void checkBundleUpdateAsync(const kestros::plist::Value& criteria, BundleUpdateCheckTrigger trigger);

    const kestros::dispatch::QueuePtr& queue() const { return queue_; }
    const std::shared_ptr<CarrierBundleServer>& server() const { return server_; }

private:
    explicit CarrierBundleHandler(std::shared_ptr<CarrierSettings> settings);
    void initialize_sync();
    void applyBundle_sync(BundleType type, const kestros::plist::Value& reply, BundleChangeType change);
    void fireSetupEvent_sync(BundleType type, BundleChangeType change);

    kestros::dispatch::QueuePtr queue_;
    std::shared_ptr<CarrierBundleServer> server_;
    std::shared_ptr<CarrierSettings> settings_;
    std::map<BundleType, LinkedBundleInfo> linked_;
    std::map<std::string, MatchedBundle> lookupCache_;
};

// The matching information kept for matching: the 14 string keys, blacklisted SIM identities
// removed (the carrier's "OTAActivation"/"BlacklistedSIMs" IMSI prefixes, only with a carrier
// ID), and the carrier ID dropped beside a 1x IMSI. multimode tells whether an IMSI comes with a
// 1x IMSI or a carrier ID.
kestros::plist::Value filterCarrierInfo(const kestros::plist::Value& info, bool* multimode = nullptr);
kestros::plist::Value removeBlacklistedSimInfo(const kestros::plist::Value& info);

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
