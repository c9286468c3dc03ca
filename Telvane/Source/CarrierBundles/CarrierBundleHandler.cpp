#include "Telvane/Source/CarrierBundles/CarrierBundleHandler.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "QRM/Source/Common/QRMLogModule.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleEvents.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleServer.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleTypes.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleUpdateHandler.h"
#include "Telvane/Source/CarrierBundles/CarrierSettings.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Users.h"

namespace plist = kestros::plist;

bool isSafeBundleFileName(std::string_view name) {
    if (name.empty() || name == ".") return false;
    if (name.find('/') != std::string_view::npos) return false;
    if (name.find("..") != std::string_view::npos) return false;
    if (name.find('\0') != std::string_view::npos) return false;
    return true;
}

std::optional<std::string> joinBundleFile(const std::string& folder, std::string_view name) {
    if (folder.empty() || !isSafeBundleFileName(name)) return std::nullopt;
    return folder + "/" + std::string(name);
}

std::optional<plist::Value> readPlistDictionaryFile(const std::string& path) {
    const fku::StaticLogger log = makeStaticLogger("cb.network");
    if (path.empty()) {
        log.logf(fku::level::kNotice, "Failed to get the URL for the file %s", path.c_str());
        return std::nullopt;
    }
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec || size > kMaxBundleFileBytes) {
        log.write(fku::level::kNotice, "Failed to load the file: " + path);
        return std::nullopt;
    }
    auto value = plist::readFile(path);
    if (!value) {
        log.write(fku::level::kNotice, "Failed to load the file: " + path);
        return std::nullopt;
    }
    if (!value->isDictionary()) {
        log.write(fku::level::kNotice, "The root of the file is not a dictionary: " + path);
        return std::nullopt;
    }
    return std::move(*value);
}

bool fileExists(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

bool writeDictionaryToFile(const plist::Value* dictionary, const std::string& path, unsigned mode) {
    if (!dictionary || !dictionary->isDictionary() || path.empty()) return false;
    auto bytes = plist::encodeBinary(*dictionary);
    if (!bytes) return false;
    const std::string temp = path + ".tmp";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) return false;
    // The mode is set explicitly: the umask must not widen or narrow it.
    bool ok = ::fchmod(fd, mode) == 0;
    const uint8_t* p = bytes->data();
    size_t left = bytes->size();
    while (ok && left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) { ok = false; break; }
        p += n;
        left -= static_cast<size_t>(n);
    }
    ok = (::fsync(fd) == 0) && ok;
    ok = (::close(fd) == 0) && ok;
    if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

int removeFileAtPath(const std::string& path) {
    return ::unlink(path.c_str()) == 0 ? 0 : errno;
}

namespace {
fku::StaticLogger clientLog() { return makeStaticLogger("cb.client"); }

plist::Value command(const char* name) { return plist::Value::dictionary({{"kBundleCommand", plist::Value(name)}}); }

std::shared_ptr<CarrierBundleServer> makeServer() {
    return CarrierBundleServer::create([](const std::optional<plist::Value>& criteria, BundleUpdateCheckTrigger trigger) {
        return CarrierBundleUpdateHandler::create(criteria, trigger)->checkForUpdate();
    });
}

const char* const kReplyKeys[] = {"kDefaultBundle", "kCarrierBundle", "kOperatorBundle", "kBootstrapBundle"};
const BundleType kReplyTypes[] = {BundleType::kDefault, BundleType::kCarrier, BundleType::kOperator,
                                  BundleType::kBootstrap};
}  // namespace

CarrierBundleHandler& CarrierBundleHandler::instance() {
    static CarrierBundleHandler* handler = new CarrierBundleHandler(CarrierSettings::getInstance());
    return *handler;
}

std::unique_ptr<CarrierBundleHandler> CarrierBundleHandler::createForTesting(std::shared_ptr<CarrierSettings> settings) {
    return std::unique_ptr<CarrierBundleHandler>(new CarrierBundleHandler(std::move(settings)));
}

CarrierBundleHandler::CarrierBundleHandler(std::shared_ptr<CarrierSettings> settings)
    : queue_(kestros::dispatch::Queue::createSerial("CarrierBundleHandler")), settings_(std::move(settings)) {}

CarrierBundleHandler::~CarrierBundleHandler() {
    queue_->sync([] {});
    if (server_) {
        server_->queue()->sync([] {});
        server_->updateQueue()->sync([] {});
        server_->queue()->sync([] {});
    }
}

std::string CarrierBundleHandler::getBundleDirectory(BundleType type) const { return getBundleLinkPath(type); }

void CarrierBundleHandler::start() {
    queue_->async([this] { initialize_sync(); });
}

void CarrierBundleHandler::flush() {
    queue_->sync([] {});
    if (settings_) settings_->flush();
}

void CarrierBundleHandler::initialize_sync() {
    if (!server_) server_ = makeServer();
    const plist::Value reply = server_->handleCommand(command("kInitialize"));
    for (size_t i = 0; i < 4; ++i)
        if (auto bundle = reply.getDictionary(kReplyKeys[i]))
            applyBundle_sync(kReplyTypes[i], *bundle, BundleChangeType::kBundleChangeTypeNoChange);
    const plist::Value defaultInfo = plist::Value::dictionary({{kMatchIMSI, plist::Value(kDefaultBundleName)}});
    (void)matchBundle_sync(BundleType::kDefault, defaultInfo, WirelessTechnologyList());
}

void CarrierBundleHandler::applyBundle_sync(BundleType type, const plist::Value& reply, BundleChangeType change) {
    LinkedBundleInfo& info = linked_[type];
    info.bundle.name = reply.getString("kNameOfBundle").value_or("");
    info.bundle.identifier = reply.getString("kBundleIdentifier").value_or("");
    info.bundle.matchedPath = reply.getString("kMatchedPath").value_or("");
    info.bundle.resolvedPath = reply.getString("kResolvedPath").value_or("");
    info.bundle.version = reply.getString("kBundleVersion").value_or("");
    const plist::Value* tech = reply.get("kBundleTechnologyType");
    info.bundle.technology = static_cast<BundleTechnologyType>(tech && tech->isNumber() ? tech->asInt64() : 0);
    info.linkingPath = reply.getString("kLinkingPath").value_or("");
    info.preferenceFile = reply.getString("kPrefFile").value_or("");
    info.carrierFilePath = reply.getString("kCarrierFilePathName").value_or("");
    // A set-up error removed the links: the domain falls back to the preferences store.
    if (settings_ && (change != BundleChangeType::kBundleChangeTypeNoChange || !info.carrierFilePath.empty()))
        settings_->reloadPreferences(getBundlePreferenceDomain(type), info.carrierFilePath);
}

BundleChangeType CarrierBundleHandler::matchBundle_sync(BundleType type, const plist::Value& given,
                                                        WirelessTechnologyList technology) {
    const plist::Value info = filterCarrierInfo(given);
    if (info.size() == 0) {
        clientLog().write(fku::level::kInfo, "Invalid carrier info for " + toString(type) + ", not processing it");
        return BundleChangeType::kBundleChangeTypeNoChange;
    }
    if (!server_) server_ = makeServer();
    plist::Dictionary request(command("kMatchBundle"));
    request.set("kBundleType", plist::Value(static_cast<int64_t>(type)));
    request.set("kMatchingCriteria", info);
    request.set("kWirelessTechnology", plist::Value(static_cast<uint32_t>(technology.mask)));
    const plist::Value reply = server_->handleCommand(request.freeze());
    if (!reply.isDictionary()) return BundleChangeType::kBundleChangeTypeUnknown;
    const plist::Value* r = reply.get("kBundleMatchResult");
    const auto change = static_cast<BundleChangeType>(r && r->isNumber() ? r->asInt64() : -1);
    linked_[type].matchingInfo = info;
    linked_[type].technology = technology;
    applyBundle_sync(type, reply, change);
    lookupCache_.clear();
    fireSetupEvent_sync(type, change);
    return change;
}

void CarrierBundleHandler::fireSetupEvent_sync(BundleType type, BundleChangeType change) {
    if (change == BundleChangeType::kBundleChangeTypeNoChange) {
        clientLog().write(fku::level::kInfo, "Not sending any event for " + toString(type));
        return;
    }
    const LinkedBundleInfo& info = linked_[type];
    const std::string params = toString(change) + ", " + std::to_string(info.technology.mask) + " " +
                               wirelessTechnologyListToString(info.technology) + ", " +
                               toString(info.bundle.technology);
    switch (type) {
        case BundleType::kCarrier:
            clientLog().write(fku::level::kInfo, "Firing event 'carrier_bundle_setup': with params= " + params);
            event::carrier::carrier_bundle_setup.fire(change, info.technology, info.bundle.technology);
            break;
        case BundleType::kCarrier_2:
            event::carrier::secondary_carrier_bundle_setup.fire(change, info.technology, info.bundle.technology);
            break;
        case BundleType::kOperator:
            clientLog().write(fku::level::kInfo, "Firing event 'operator_bundle_setup': with params= " + params);
            event::carrier::operator_bundle_setup.fire(change, info.technology, info.bundle.technology);
            break;
        case BundleType::kBootstrap:
            event::carrier::bootstrap_bundle_setup.fire(change, info.bundle.technology);
            break;
        case BundleType::kDefault: event::carrier::default_bundle_setup.fire(change); break;
        case BundleType::kUnknown: break;
    }
}

BundleChangeType CarrierBundleHandler::matchCarrierBundleSync(const plist::Value& info, WirelessTechnologyList technology) {
    BundleChangeType result = BundleChangeType::kBundleChangeTypeUnknown;
    queue_->sync([&] { result = matchBundle_sync(BundleType::kCarrier, info, technology); });
    return result;
}

std::optional<MatchedBundle> CarrierBundleHandler::lookupCarrierBundleSync(BundleType type, const plist::Value& given) {
    std::optional<MatchedBundle> result;
    queue_->sync([&] {
        const plist::Value info = filterMatchingInformation(given);
        const std::string key = std::to_string(static_cast<int>(type)) + "|" + info.description();
        if (auto it = lookupCache_.find(key); it != lookupCache_.end()) {
            clientLog().write(fku::level::kInfo, "Bundle lookup result is already cached, returning result");
            result = it->second;
            return;
        }
        if (!server_) server_ = makeServer();
        plist::Dictionary request(command("kLookupBundle"));
        request.set("kBundleType", plist::Value(static_cast<int64_t>(type)));
        request.set("kMatchingCriteria", info);
        const plist::Value reply = server_->handleCommand(request.freeze());
        if (!reply.isDictionary()) return;
        MatchedBundle m;
        m.name = reply.getString("kNameOfBundle").value_or("");
        m.identifier = reply.getString("kBundleIdentifier").value_or("");
        m.matchedPath = reply.getString("kMatchedPath").value_or("");
        m.resolvedPath = reply.getString("kResolvedPath").value_or("");
        m.version = reply.getString("kBundleVersion").value_or("");
        // Bounded: information from many SIMs or networks must not grow the cache without end.
        if (lookupCache_.size() >= 64) lookupCache_.clear();
        lookupCache_[key] = m;
        result = m;
    });
    return result;
}

std::optional<LinkedBundleInfo> CarrierBundleHandler::linkedBundleSync(BundleType type) {
    std::optional<LinkedBundleInfo> result;
    queue_->sync([&] {
        if (auto it = linked_.find(type); it != linked_.end()) result = it->second;
    });
    return result;
}

std::string CarrierBundleHandler::getCarrierBundleNameSync() {
    auto info = linkedBundleSync(BundleType::kCarrier);
    return info ? info->bundle.name : std::string();
}

void CarrierBundleHandler::checkBundleUpdateAsync(const plist::Value& criteria, BundleUpdateCheckTrigger trigger) {
    queue_->async([this, criteria, trigger] {
        if (!server_) server_ = makeServer();
        plist::Dictionary request(command("kCheckBundleUpdate"));
        request.set("kMatchingCriteria", criteria);
        request.set("kUpdateTrigger", plist::Value(static_cast<int64_t>(trigger)));
        (void)server_->handleCommand(request.freeze());
    });
}

plist::Value removeBlacklistedSimInfo(const plist::Value& info) {
    auto imsi = info.getString(kMatchIMSI);
    if (!imsi || !info.contains(kMatchCarrierID)) return info;
    auto settings = getCarrierSettings();
    auto list = settings ? settings->CopyValueFromBundleForKeyHierarchyWithDefault(
                               kCarrierBundleDomain, {"OTAActivation", "BlacklistedSIMs"}, std::nullopt, false)
                         : std::nullopt;
    if (!list || !list->isArray()) return info;
    auto lower = [](std::string t) {
        for (auto& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return t;
    };
    for (const auto& e : list->elements()) {
        if (!e.isString()) continue;
        if (lower(*imsi).rfind(lower(e.stringValue()), 0) == 0) {
            clientLog().write(fku::level::kInfo, "The SIM PLMN is blacklisted, removing all SIM related info");
            plist::Dictionary d(info);
            d.remove(kMatch1xIMSI).remove(kMatchGwIMSI).remove(kMatchIMSI);
            return d.freeze();
        }
    }
    return info;
}

plist::Value filterCarrierInfo(const plist::Value& given, bool* multimode) {
    plist::Value info = removeBlacklistedSimInfo(filterMatchingInformation(given));
    if (info.getString(kMatch1xIMSI) && info.getString(kMatchCarrierID)) {
        clientLog().write(fku::level::kDebug, "1x IMSI and Carrier ID are present, removing Carrier ID");
        info = plist::Dictionary(info).remove(kMatchCarrierID).freeze();
    }
    if (multimode)
        *multimode = info.contains(kMatchIMSI) && (info.contains(kMatch1xIMSI) || info.contains(kMatchCarrierID));
    return info;
}

void startCarrierBundles() { CarrierBundleHandler::instance().start(); }
