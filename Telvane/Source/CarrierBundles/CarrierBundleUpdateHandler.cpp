#include "Telvane/Source/CarrierBundles/CarrierBundleUpdateHandler.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <set>

#include "QRM/Source/Common/QRMLogModule.h"
#include "QRM/Source/PlatformSpecific/QRMPlatform.h"
#include "Telvane/Source/CarrierBundles/BundleFile.h"
#include "Telvane/Source/CarrierBundles/BundleMatch.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleDigest.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleFiles.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleHandler.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleMetrics.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleManager.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleUpdates.h"
#include "Telvane/Source/Localization/LocalizationHandler.h"
#include "kestros/fku/QpcJetsamAssertion.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/install/ArchiveCopier.h"
#include "kestros/root/Root.h"
#include "kestros/root/Users.h"
#include "kestros/security/Digest.h"
#include "kestros/usernotif/Alert.h"
#include "kestros/usernotif/UserNotification.h"

namespace plist = kestros::plist;
namespace fs = std::filesystem;

namespace {
fku::StaticLogger log() { return makeStaticLogger("cb.update"); }
void info(const std::string& text) { log().write(fku::level::kInfo, text); }
void debug(const std::string& text) { log().write(fku::level::kDebug, text); }

constexpr const char* kByVersion = "PortadevCarrierBundlesByProductVersion";

std::string osVersion() {
    auto v = kestros::device::copyAnswer("ProductVersion");
    return v && v->isString() ? v->stringValue() : std::string();
}

// How long an offer waits for the user: the check holds the server's update queue meanwhile.
constexpr double kOfferAnswerSeconds = 600;

// A mandatory update is announced with a one-button notice; an offer waits for the user's answer
// (no shell to ask, or no answer in time, counts as no refusal).
CarrierBundleUpdateHandler::Answer askTheUser(const std::string& title, const std::string& body,
                                              const std::string& accept, const std::string& decline) {
    namespace un = kestros::usernotif;
    if (decline.empty()) {
        un::display(0, un::kPlainAlertLevel, title.c_str(), body.c_str(), accept.c_str());
        return CarrierBundleUpdateHandler::Answer::Accepted;
    }
    auto answer = std::make_shared<std::promise<int32_t>>();
    auto response = answer->get_future();
    un::displayAlertAsync(kOfferAnswerSeconds, un::kPlainAlertLevel, title, body, accept, decline,
                          kestros::dispatch::Queue::createSerial("CarrierBundleUpdateHandler.alert"),
                          [answer](int32_t r) { answer->set_value(r); });
    return response.get() == un::kAlertAlternateResponse ? CarrierBundleUpdateHandler::Answer::Declined
                                                         : CarrierBundleUpdateHandler::Answer::Accepted;
}

std::string wirelessLibrary() {
    auto u = kestros::root::user("_wireless");
    return u ? u->home.string() + "/Library" : std::string();
}
}  // namespace

std::shared_ptr<CarrierBundleUpdateHandler> CarrierBundleUpdateHandler::create(const std::optional<plist::Value>& request,
                                                                               BundleUpdateCheckTrigger trigger) {
    return std::shared_ptr<CarrierBundleUpdateHandler>(new CarrierBundleUpdateHandler(request, trigger));
}

CarrierBundleUpdateHandler::CarrierBundleUpdateHandler(const std::optional<plist::Value>& request,
                                                       BundleUpdateCheckTrigger trigger)
    : request_(request && request->isDictionary() ? *request : plist::Value::dictionary({})), trigger_(trigger) {
    supportsVoice_ = request_.getBool("SupportsVoiceCall").value_or(false);
    deviceName_ = request_.getString("DeviceName").value_or("");
    prompt_ = askTheUser;
}

BundleUpdateResults CarrierBundleUpdateHandler::checkForUpdate() {
    // Held until the handler goes: the daemon must not be reclaimed for memory mid-check.
    activity_ = fku::QpcJetsamAssertion::instance()->createActivity("CarrierBundleUpdateHandler");
    std::string url;
    if (auto v = copyDeviceSpecificPreference(kBundleVersionsURLKey, std::nullopt); v && v->isString())
        url = v->stringValue();
    if (url.empty()) {
        info("URL is not being overridden, using the default URL");
        url = kBundleVersionsDefaultURL;
    }
    info("Connecting to the URL: " + url);
    auto versions = loadFileData(url, false);
    if (!versions || !versions->isDictionary()) {
        info("Failed to load version.xml from the server");
        return {};
    }
    return checkCriteria(*versions);
}

plist::Value CarrierBundleUpdateHandler::buildBundleMatchCollection(const plist::Value& versions) {
    plist::Value collection = plist::Value::dictionary({});
    if (auto byId = versions.getDictionary("PortadevCarriersByCarrierID")) {
        debug("Merging the carriers by Carrier ID to bundle match collection");
        collection = mergeDictionaries(collection, *byId);
    }
    if (auto byPlmn = versions.getDictionary("PortadevCarriersByMccMnc")) {
        plist::Dictionary plmns;
        for (const auto& [plmn, entry] : byPlmn->entries()) {
            if (auto name = entry.getString("BundleName")) {
                debug("Adding " + plmn + " mapping to " + *name + " to the bundle collection");
                plmns.set(plmn, plist::Value(*name));
            } else {
                debug("No bundle name mentioned for the PLMN: " + plmn);
            }
            auto mvnos = entry.getArray("MVNOs");
            if (!mvnos) {
                debug("No MVNOs listed for " + plmn);
                continue;
            }
            size_t index = 0;
            for (const auto& mvno : mvnos->elements()) {
                auto name = mvno.getString("BundleName");
                if (!name) {
                    debug("No bundle name mentioned for MVNO with index: " + std::to_string(index++));
                    continue;
                }
                ++index;
                std::string key = plmn;
                if (auto g = mvno.getString("GID1")) key += "_GID1-" + *g;
                if (auto g = mvno.getString("GID2")) key += "_GID2-" + *g;
                if (auto g = mvno.getString("ICCID")) key += "_ID-" + *g;
                debug("Adding " + key + " mapping to " + *name + " to the bundle collection");
                plmns.set(key, plist::Value(*name));
            }
        }
        collection = mergeDictionaries(collection, plmns.freeze());
    }
    return collection;
}

plist::Value CarrierBundleUpdateHandler::copyVerifiedBundlesByProductVersion(const plist::Value& versions) {
    auto table = versions.getDictionary(kByVersion);
    if (!table) {
        info("PortadevCarrierBundlesByProductVersion is not found in version.xml");
        return plist::Value::dictionary({});
    }
    if (table->size() == 0) {
        info("PortadevCarrierBundlesByProductVersion has 0 elements");
        return plist::Value::dictionary({});
    }
    if (!verifySignedDictionary(*table)) {
        info("PortadevCarrierBundlesByProductVersion dict failed verification");
        return plist::Value::dictionary({});
    }
    return *table;
}

BundleUpdateResults CarrierBundleUpdateHandler::checkCriteria(const plist::Value& versions) {
    const plist::Value collection = buildBundleMatchCollection(versions);
    const plist::Value table = copyVerifiedBundlesByProductVersion(versions);
    auto criteria = request_.getArray("kBundleUpdateCheckCriteria");
    if (!criteria) {
        info("Cannot find bundle match criteria in the device info");
        return {};
    }
    BundleUpdateResults results;
    std::set<std::string> covered;
    for (const auto& given : criteria->elements()) {
        if (!given.isDictionary()) continue;
        plist::Value entry = given;
        const plist::Value* t = entry.get("kUpdateBundleType");
        const auto type = static_cast<BundleType>(t && t->isNumber() ? uint8_t(t->asInt64()) : 0);
        info("");
        info("================================= Checking update for " + toString(type) +
             " =================================");
        info("");
        if (type == BundleType::kBootstrap) entry = makeBootstrapMatchingInfo(entry);
        std::string bundle;
        plist::Value key;
        if (auto named = entry.getString("kBundleNameToCheckForUpdate")) {
            bundle = *named;
            key = plist::Value(bundle);
        } else {
            auto prefix = copyMatchPrefix(entry);
            auto match = findBestMatchInCollection(prefix, entry, collection, true);
            if (!match.cookieMatch.empty())
                if (auto name = collection.getString(match.cookieMatch.candidate)) {
                    bundle = *name;
                    info("Best match found is " + bundle);
                }
            info("Bundle name is not provided, the best match found from the version.xml is " + bundle);
            key = entry;
        }
        if (bundle.empty()) {
            info("Did not get the bundle to look for the update");
            continue;
        }
        if (!covered.insert(bundle).second) {
            info(bundle + " is already covered");
            continue;
        }
        submitUpdateCheckMetric(type, bundle, trigger_);
        BundleCheckOutcome outcome = checkBundleForUpdate(table, bundle, entry);
        BundleUpdateResult result = outcome.result;
        bool noticeShown = false;
        if (result == BundleUpdateResult::kNewUpdate) {
            info("Update downloaded for bundle: " + bundle);
            const StagingOutcome staged = stageAndPromptForUpdate(bundle, outcome.archivePath, lastDigest_);
            result = staged.installed  ? BundleUpdateResult::kNewUpdate
                     : staged.declined ? BundleUpdateResult::kNewUpdateRefused
                                       : BundleUpdateResult::kNewUpdateFailed;
            noticeShown = staged.noticeShown;
        }
        submitUpdateResultMetric(result, type, bundle, ScopedReleasePool().fileNameOfPath(outcome.archivePath),
                                 outcome.offeredVersion, noticeShown);
        results.emplace_back(key, result);
        info("");
    }
    return results;
}

BundleCheckOutcome CarrierBundleUpdateHandler::checkBundleForUpdate(const plist::Value& table, const std::string& bundle,
                                                                    const plist::Value& entry) {
    auto bundleEntry = table.getDictionary(bundle);
    if (!bundleEntry) {
        info("No entry for bundle " + bundle + " in the PortadevCarrierBundlesByProductVersion");
        return {BundleUpdateResult::kNoUpdate, {}, {}};
    }
    if (bundleEntry->size() == 0) {
        info("No product versions listed for " + bundle);
        return {BundleUpdateResult::kNoUpdate, {}, {}};
    }
    return checkByProductType(*bundleEntry, bundle, entry);
}

BundleCheckOutcome CarrierBundleUpdateHandler::checkByProductType(const plist::Value& bundleEntry,
                                                                  const std::string& bundle, const plist::Value& entry) {
    auto byType = bundleEntry.getDictionary("ByProductType");
    if (!byType) {
        info("No ByProductType key in the dictionary");
        return {};
    }
    auto device = byType->getDictionary(deviceName_);
    if (!device) {
        info("No entry for the device " + deviceName_ + " in ByProductType");
        const std::string family = supportsVoice_ ? "Handrel" : "Tabrel";
        device = byType->getDictionary(family);
        if (!device) {
            info("No entry for the device " + family + " in ByProductType");
            return {};
        }
    }
    if (device->getBool("FallbackToByProductVersion").value_or(false)) {
        info("Falling back to product version based search");
        return checkLatestVersion(bundleEntry, bundle, entry);
    }
    return checkLatestVersion(*device, bundle, entry);
}

BundleCheckOutcome CarrierBundleUpdateHandler::checkLatestVersion(const plist::Value& versions, const std::string& bundle,
                                                                  const plist::Value& entry) {
    const std::string os = osVersion();
    std::vector<std::string> candidates;
    for (const auto& [k, v] : versions.entries())
        if (k != "ByProductType" && CompareBundleVersionStrings(k, "7.0") >= 0 && CompareBundleVersionStrings(k, os) <= 0)
            candidates.push_back(k);
    if (candidates.empty()) {
        info("Cannot find version specific dict");
        return {};
    }
    std::sort(candidates.begin(), candidates.end(),
              [](const std::string& a, const std::string& b) { return CompareBundleVersionStrings(a, b) < 0; });
    info("latest version available: " + candidates.back());
    auto version = versions.getDictionary(candidates.back());
    if (!version) {
        info("Cannot find version specific dict");
        return {};
    }
    auto url = version->getString("BundleURL");
    if (!url) {
        info("No bundle URL key found in the version specific dict");
        return {BundleUpdateResult::kMalformedXML, {}, {}};
    }
    auto digest = version->getData("Digest");
    if (!digest) info("No bundle digest found in the version specific dict");
    auto currentId = entry.getString("BundleIDOnTheDevice");
    auto currentVersion = entry.getString("BundleVersionOnTheDevice");
    const std::string offered = version->getString("BuildVersion").value_or("");
    info("Current bundle ID " + currentId.value_or("") + " and version " + currentVersion.value_or("") +
         ", Available bundle ID: " + bundle + " and version " + offered);
    if (!isNewerBundle(currentId, currentVersion, bundle, offered)) {
        info("Not a new bundle, nothing to download");
        return {BundleUpdateResult::kNoUpdate, {}, {}};
    }
    BundleCheckOutcome outcome;
    outcome.offeredVersion = offered;
    // The name comes from the list and becomes a file name: it must stay in the folder.
    const std::string library = wirelessLibrary();
    if (!isSafeBundleFileName(bundle) || library.empty()) {
        info("Failed to download and save the update");
        outcome.result = BundleUpdateResult::kDownloadFailed;
        return outcome;
    }
    outcome.archivePath = library + "/" + bundle + ".qcfg";
    if (downloadBundle(*url, outcome.archivePath, digest)) {
        info("Update has been successfully downloaded at " + outcome.archivePath);
        outcome.result = BundleUpdateResult::kNewUpdate;
        lastDigest_ = digest;
    } else {
        info("Failed to download and save the update");
        outcome.result = BundleUpdateResult::kDownloadFailed;
    }
    return outcome;
}

bool CarrierBundleUpdateHandler::isNewerBundle(const std::optional<std::string>& currentId,
                                               const std::optional<std::string>& currentVersion,
                                               const std::string& offeredId, const std::string& offeredVersion) {
    if (!currentId || !currentVersion) {
        info("Either no current bundle ID or version");
        return true;
    }
    if (*currentId == offeredId) {
        const bool newer = CompareBundleVersionStrings(offeredVersion, *currentVersion) > 0;
        if (newer) info("Current bundle ID has a lower version than the one available");
        return newer;
    }
    info("Current bundle ID does not match with the one available");
    return true;
}

bool CarrierBundleUpdateHandler::downloadBundle(const std::string& url, const std::string& path,
                                                const std::optional<std::vector<uint8_t>>& digest) {
    std::vector<uint8_t> data;
    if (!fetchURLData(url, data)) {
        info("Failed to download the bundle");
        return false;
    }
    ScopedReleasePool pool;
    if (pool.fileExists(path) && pool.removeFileAtPath(path) != 0) {
        info("A file at " + path + " already exists, cannot remove it");
        return false;
    }
    if (data.empty() || !pool.writeDataToFile(path, &data)) {
        info("Failed to write the downloaded data to " + path);
        return false;
    }
    if (::geteuid() == 0 && pool.setOwnerOfPath(path, GetWirelessUserUID(), GetWirelessUserGID(), true) != 0) {
        info("Failed to restore the permissions of the downloaded file at " + path);
        return false;
    }
    info("Save location:" + path);
    auto [status, sha] = computeFileDigest(path);
    if (status != 0) {
        info("Not able to get the SHA1 signature of the downloaded file");
        return false;
    }
    if (digest && digest->size() == sha.size() &&
        kestros::security::constantTimeEqual(std::span<const uint8_t>(sha), *digest)) {
        info("Bundle has been downloaded at " + path + " successfully");
        return true;
    }
    info("Verification failed for the downloaded bundle");
    return false;
}

bool CarrierBundleUpdateHandler::installBundle(const std::string& extracted, const std::string& bundle) {
    const std::string location = CarrierBundleManager::userLocationPath();
    auto ops = getMobileFileOps();
    if (location.empty() || !ops) return false;
    const std::string target = location + bundle;
    // Replaces an older copy of the same bundle.
    BundleFile old;
    old.setMatchedPath(target);
    if (ScopedReleasePool().fileExists(target) && !old.removeFailedBundle()) return false;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(extracted, fs::directory_options::none, ec), end; !ec && it != end;
         it.increment(ec)) {
        if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
        const fs::path rel = fs::relative(it->path(), extracted, ec);
        const std::string to = (fs::path(target) / rel).parent_path().string();
        if (ops->copyFile(it->path().parent_path().string(), to, it->path().filename().string()) != 0) return false;
    }
    return !ec;
}

StagingOutcome CarrierBundleUpdateHandler::stageAndPromptForUpdate(const std::string& bundle,
                                                                   const std::string& archivePath,
                                                                   const std::optional<std::vector<uint8_t>>& digest) {
    StagingOutcome outcome;
    ScopedReleasePool pool;
    if (!isSafeBundleFileName(bundle)) return outcome;
    // A private folder: nobody else can plant or swap a file in it.
    std::string pattern = (kestros::root::path("/tmp") / "CBTemp.XXXXXXX").string();
    fs::create_directories(fs::path(pattern).parent_path());
    if (!::mkdtemp(pattern.data())) {
        info("Failed to make a private staging folder");
        return outcome;
    }
    const std::string staging = pattern;
    const std::string staged = staging + "/" + pool.fileNameOfPath(archivePath);
    info("Bundle source dir: " + pool.directoryOfPath(archivePath) + ", dest dir: " + staging +
         ", file name: " + pool.fileNameOfPath(archivePath) + ", bundle path in mobile: " + staged);
    [&] {
        if (pool.copyItemAsCurrentUser(archivePath, staged) != 0) {
            info("Failed to copy " + archivePath + " to " + staging);
            return;
        }
        // The staged copy is the one extracted: it must still be the archive the list vouched for.
        auto [status, sha] = computeFileDigest(staged);
        if (status != 0 || !digest || digest->size() != sha.size() ||
            !kestros::security::constantTimeEqual(std::span<const uint8_t>(sha), *digest)) {
            info("The staged archive is not the downloaded one");
            return;
        }
        const std::string out = staging + "/extracted";
        ::mkdir(out.c_str(), 0700);
        if (auto st = kestros::install::ArchiveCopier().copy(staged, out); !st) {
            info("BOM copy failed from " + staged + ": " + st.error().description());
            return;
        }
        const std::string bundleDir = out + "/Payload/" + bundle + ".bundle";
        if (!verifyCarrierBundleSignature(bundleDir, std::nullopt, false)) {
            info("The downloaded bundle " + bundle + " is not signed by a carrier-bundle signer");
            return;
        }
        // The offer's texts: the downloaded bundle's own table first, else the framework's.
        const char* keys[] = {"CBMessageTitle", "CBMessageBody", "CBMessageAcceptButton", "CBMessageDeclineButton"};
        std::optional<std::string> texts[4];
        auto resolved = [&](size_t i) { return texts[i] && *texts[i] != keys[i]; };
        auto localization = LocalizationHandler::instance();
        for (size_t i = 0; i < 4; ++i)
            texts[i] = localization->copyLocalizedString(bundleDir, kFallbackStringsTable, keys[i], false);
        if (!resolved(0) || !resolved(1) || !resolved(2)) {
            info("There is no localization directory in the downloaded bundle, using the one from Fonika framework "
                 "itself");
            for (size_t i = 0; i < 4; ++i)
                texts[i] = localization->copyLocalizedStringFromBundle(kTelephonyFrameworkBundleId,
                                                                       kFallbackStringsTable, keys[i], false);
        }
        if (!resolved(0) || !resolved(1) || !resolved(2)) {
            info("Failed to load user strings to show the dialog");
            return;
        }
        if (!resolved(3)) {
            // No way to decline: the update is announced, not offered.
            info("This is a mandatory update, showing the notice");
            prompt_(*texts[0], *texts[1], *texts[2], std::string());
            outcome.noticeShown = true;
        } else if (prompt_(*texts[0], *texts[1], *texts[2], *texts[3]) == Answer::Declined) {
            info("User has declined the update, aborting the update");
            outcome.declined = true;
            return;
        } else {
            info("User has accepted the update, will install the update");
        }
        info("Installation is needed for the bundle at " + staged);
        outcome.installed = installBundle(bundleDir, bundle);
        info(outcome.installed ? "The bundle " + bundle + " is installed" : "Failed to install the bundle " + bundle);
    }();
    pool.removeFileAtPath(staging);
    return outcome;
}
