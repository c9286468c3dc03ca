#include "Telvane/Source/CarrierBundles/CarrierBundleHandler.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "QRM/Modules/Registration/GroovalProfileService.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "Telvane/Source/Capabilities/ProductCapabilities.h"
#include "Telvane/Source/CarrierBundles/BundleMatch.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleFiles.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleMetrics.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleRefresh.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleSOSHandler.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleEvents.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleServer.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleTypes.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleUpdateHandler.h"
#include "Telvane/Source/CarrierBundles/CarrierSettings.h"
#include "Telvane/Source/CarrierServices/ServerUpdater.h"
#include "Telvane/Source/Events/SystemGlueEvents.h"
#include "Telvane/Source/Events/TelvaneEvents.h"
#include "Telvane/Source/Preferences/TelvanePreferences.h"
#include "Telvane/Source/SystemObserver/SystemObserver.h"
#include "Telvane/Source/TVNRestServer/TVNRestServer.h"
#include "kestros/fku/RestModule.h"
#include "Telvane/Source/Utilities/MccMnc.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/notify/Notify.h"
#include "kestros/plist/Serialization.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/time/Clock.h"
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

const char* const kReplyKeys[] = {"kCarrierBundle", "kOperatorBundle", "kBootstrapBundle", "kDefaultBundle"};
const BundleType kReplyTypes[] = {BundleType::kCarrier, BundleType::kOperator, BundleType::kBootstrap,
                                  BundleType::kDefault};
const char* const kReplyLabels[] = {"Carrier bundle: ", "Operator bundle: ", "Bootstrap bundle: ", "Default bundle: "};

constexpr const char* kBundleIdPrefix = "com.quillon.";
// Entries kept per bundle type: information from many SIMs or networks must not grow it for ever.
constexpr size_t kLookupCacheLimit = 64;

std::string describe(const std::optional<plist::Value>& v) { return v ? v->description() : std::string("(null)"); }

bool sameInfo(const std::optional<plist::Value>& a, const std::optional<plist::Value>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || *a == *b;
}

std::string dateText(double absolute) {
    const time_t t = static_cast<time_t>(absolute + 978307200.0);
    struct tm tm {};
    gmtime_r(&t, &tm);
    char buf[64];
    strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S +0000", &tm);
    return buf;
}

double nowAbsolute() { return kestros::time::absoluteTime(); }

int64_t secondsUntil(double date) { return static_cast<int64_t>(date - nowAbsolute()); }

bool productSupportsVoice() { return getProductCapabilities().fSupportsVoice; }
}  // namespace

CarrierBundleHandler& CarrierBundleHandler::instance() {
    // Leaked on purpose: queue work and timers may still reach it while the process exits.
    static CarrierBundleHandler* handler = [] {
        Options options;
        options.settings = CarrierSettings::getInstance();
        return new CarrierBundleHandler(std::move(options));
    }();
    return *handler;
}

std::unique_ptr<CarrierBundleHandler> CarrierBundleHandler::createForTesting(std::shared_ptr<CarrierSettings> settings) {
    Options options;
    options.settings = std::move(settings);
    options.carrierRefresh = [](bool) {};
    options.operatorRefresh = [] {};
    options.internetAvailable = [] { return false; };
    options.subscribeEvents = false;
    options.withSOSHandler = false;
    return createForTesting(std::move(options));
}

std::unique_ptr<CarrierBundleHandler> CarrierBundleHandler::createForTesting(Options options) {
    return std::unique_ptr<CarrierBundleHandler>(new CarrierBundleHandler(std::move(options)));
}

CarrierBundleHandler::CarrierBundleHandler(Options options)
    : options_(std::move(options)),
      queue_(kestros::dispatch::Queue::createSerial("CarrierBundleHandler")),
      refreshQueue_(kestros::dispatch::Queue::global()),
      settings_(options_.settings),
      tables_(BundleTableLookups::Hooks{
          [](const std::string& name) { return parseCarrierBundleName(name); },
          [this](int kind, const plist::Value& matching) {
              return lookupBundle_sync(static_cast<BundleType>(kind), matching).name;
          },
          [this](int) { (void)matchBundle_sync(true); },
          [this](unsigned mask) {
              const LinkedBundleInfo& carrier = linked_[BundleType::kCarrier];
              (void)matchCarrierBundle_sync(carrier.matchingInfo, carrier.activationInfo,
                                            WirelessTechnologyList(mask), true);
          }}) {}

CarrierBundleHandler::~CarrierBundleHandler() {
    for (auto& c : connections_) c.disconnect();
    if (simulationToken_ != -1) kestros::notify::notify_cancel(simulationToken_);
    queue_->sync([this] {
        cancelUpdateTimer_sync();
        lifetime_.reset();
        rest_.reset();
    });
    if (server_) {
        server_->queue()->sync([] {});
        server_->updateQueue()->sync([] {});
        server_->queue()->sync([] {});
    }
    queue_->sync([] {});
}

std::string CarrierBundleHandler::getBundleDirectory(BundleType type) const { return getBundleLinkPath(type); }

void CarrierBundleHandler::start() {
    queue_->async(guarded([this] { initialize_sync(); }));
}

void CarrierBundleHandler::flush() {
    queue_->sync([] {});
    if (settings_) settings_->flush();
    queue_->sync([] {});
}

std::function<void()> CarrierBundleHandler::guarded(std::function<void()> f) {
    std::weak_ptr<int> alive = lifetime_;
    return [alive, f = std::move(f)] {
        if (!alive.expired()) f();
    };
}

void CarrierBundleHandler::ensureServer_sync() {
    if (!server_) server_ = makeServer();
}

void CarrierBundleHandler::initialize_sync() {
    if (options_.subscribeEvents) {
        registerBundleMetricCallbacks(*this);
        std::weak_ptr<int> alive = lifetime_;
        connections_.push_back(event::global::internetAvailable.connect(queue_, [this, alive](bool available) {
            if (!alive.expired()) internetAvailable_sync(available);
        }));
        connections_.push_back(event::global::dumpState.connect(queue_, [this, alive] {
            if (!alive.expired()) dumpState_sync();
        }));
        connections_.push_back(event::carrier::bundle_update_results.connect(
            queue_, [this, alive](const BundleUpdateResults& results) {
                if (!alive.expired()) handleUpdateResults_sync(results);
            }));
        connections_.push_back(event::grooval::bootstrapProfile.connect(
            queue_, [this, alive](int, const std::optional<GroovalProfileDetails>& details) {
                if (alive.expired()) return;
                std::optional<BootstrapProfile> profile;
                if (details) profile = BootstrapProfile{details->mcc, details->mnc, details->gid1, details->gid2,
                                                        details->iccid};
                handleBootstrapProfile_sync(profile);
            }));
        kestros::notify::notify_register_dispatch(kNetworkSimulationNotification, &simulationToken_, queue_,
                                                  [this, alive](int) {
                                                      if (!alive.expired()) applyNetworkSimulation_sync();
                                                  });
        rest_ = std::make_unique<fku::RestModule>(queue_, "CB");
        rest_->connect(TVNRestServer::createLocalConnection());
        rest_->observeProperty("/tvn/props/rs_mode", [this, alive](const kestros::qpc::qpc_object_t& v) {
            if (!alive.expired() && kestros::qpc::qpc_get_type(v) == kestros::qpc::QPC_TYPE_INT64)
                radioSimMode_ = static_cast<int>(kestros::qpc::qpc_int64_get_value(v));
        });
    }
    if (options_.withSOSHandler && !sos_) sos_ = CarrierBundleSOSHandler::create();
    if (options_.internetAvailable) {
        internet_ = options_.internetAvailable();
    } else if (auto observer = SystemObserver::instance()) {
        internet_ = observer->isInternetAvailable();
    }
    restoreUpdateSchedule_sync();
    clientLog().write(fku::level::kDebug, "Initializing Carrier Bundle Interface Client");
    ensureServer_sync();
    const plist::Value reply = server_->handleCommand(command("kInitialize"));
    for (size_t i = 0; i < 4; ++i) {
        const plist::Value* bundle = reply.isDictionary() ? reply.get(kReplyKeys[i]) : nullptr;
        copyReplyInto_sync(kReplyTypes[i], bundle && bundle->isDictionary() ? *bundle : plist::Value::dictionary({}));
        LinkedBundleInfo& info = linked_[kReplyTypes[i]];
        // A bundle without a carrier file leaves the domain to the preferences store.
        if (settings_ && !info.carrierFilePath.empty())
            settings_->reloadPreferences(getBundlePreferenceDomain(kReplyTypes[i]), info.carrierFilePath);
        clientLog().write(fku::level::kInfo, kReplyLabels[i] + info.description());
    }
    (void)matchDefaultBundle_sync();
    if (options_.subscribeEvents) applyNetworkSimulation_sync();
}

void CarrierBundleHandler::copyReplyInto_sync(BundleType type, const plist::Value& reply) {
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
}

// ---- matching ----

BundleMatchOutcome CarrierBundleHandler::matchBundleType_sync(BundleType type, const std::optional<plist::Value>& given,
                                                              const std::optional<plist::Value>& givenActivation,
                                                              WirelessTechnologyList technology, bool checkSimilar,
                                                              const std::function<void()>& onChange) {
    const std::string T = toString(type);
    BundleMatchOutcome outcome;
    bool multimode = false;
    std::optional<plist::Value> info;
    if (given && given->isDictionary()) info = filterCarrierInfo(*given, &multimode);
    std::optional<plist::Value> activation;
    if (givenActivation && givenActivation->isDictionary()) {
        plist::Dictionary d;
        for (const auto& key : activationInformationKeys())
            if (const plist::Value* v = givenActivation->get(key)) d.set(key, *v);
        activation = d.freeze();
        clientLog().write(fku::level::kDebug,
                          "Filtered out activation info: " + activation->description() + " from " +
                              givenActivation->description());
    }
    if (!info || info->size() == 0) {
        clientLog().write(fku::level::kInfo, "Invalid carrier info for " + T + ", not processing it");
        return outcome;
    }
    LinkedBundleInfo& state = linked_[type];
    const BundleTechnologyType technologyTypeBefore = state.bundle.technology;
    const bool hadInfo = state.matchingInfo.has_value();
    const bool infoChanged = !sameInfo(info, state.matchingInfo);
    const bool activationChanged = !sameInfo(activation, state.activationInfo);
    const bool techChanged = !(technology == state.technology);
    if (infoChanged) {
        clientLog().write(fku::level::kInfo, T + ": Matching info has changed");
        state.matchingInfo = info;
    }
    if (activationChanged) {
        clientLog().write(fku::level::kInfo, T + ": Activation info has changed");
        state.activationInfo = activation;
    }
    if (techChanged) {
        clientLog().write(fku::level::kInfo, T + ": Wireless tech has changed from " +
                                                 wirelessTechnologyListToString(state.technology) + " to " +
                                                 wirelessTechnologyListToString(technology));
        state.technology = technology;
    }
    BundleChangeType change = BundleChangeType::kBundleChangeTypeNoChange;
    bool ask = true;
    if (checkSimilar) {
        if (!infoChanged && (!techChanged || !multimode)) {
            clientLog().write(fku::level::kDebug, T + ": Request to initialize bundle, but the matching information "
                                                      "and tech have not changed. Not processing further");
            ask = false;
        }
    } else {
        clientLog().write(fku::level::kDebug, T + ": Not doing similar check");
    }
    if (ask) {
        ensureServer_sync();
        plist::Dictionary request(command("kMatchBundle"));
        request.set("kBundleType", plist::Value(static_cast<int64_t>(type)));
        request.set("kMatchingCriteria", *info);
        request.set("kWirelessTechnology", plist::Value(static_cast<uint32_t>(technology.mask)));
        const plist::Value requestValue = request.freeze();
        const plist::Value reply = server_->handleCommand(requestValue);
        clientLog().write(fku::level::kInfo, T + ": Sent request " + requestValue.description() +
                                                 " to match bundle, received result: " + reply.description());
        const plist::Value empty = plist::Value::dictionary({});
        const plist::Value& bundle = reply.isDictionary() ? reply : empty;
        copyReplyInto_sync(type, bundle);
        const plist::Value* r = bundle.get("kBundleMatchResult");
        change = static_cast<BundleChangeType>(
            static_cast<int8_t>(r && r->isNumber() ? r->asInt64() : 0));
        if (hadInfo && infoChanged && onChange) onChange();
    }
    sendBundleEvent_sync(type, change);
    LinkedBundleInfo& after = linked_[type];
    if (infoChanged || activationChanged || change != BundleChangeType::kBundleChangeTypeNoChange ||
        after.bundle.technology != technologyTypeBefore) {
        sendBundleSetupInfo_sync(type, change);
        outcome.sentSetupInfo = true;
    } else {
        clientLog().write(fku::level::kInfo, T + ": Not sending bundle setup event because nothing has changed");
        change = BundleChangeType::kBundleChangeTypeNoChange;
    }
    outcome.change = change;
    outcome.info = after;
    return outcome;
}

BundleMatchOutcome CarrierBundleHandler::matchDefaultBundle_sync() {
    const plist::Value info = plist::Value::dictionary({{kMatchIMSI, plist::Value(kDefaultBundleName)}});
    BundleMatchOutcome o = matchBundleType_sync(BundleType::kDefault, info, std::nullopt, WirelessTechnologyList(),
                                                false, nullptr);
    o.sentSetupInfo = false;
    return o;
}

BundleMatchOutcome CarrierBundleHandler::matchCarrierBundle_sync(const std::optional<plist::Value>& info,
                                                                 const std::optional<plist::Value>& activation,
                                                                 WirelessTechnologyList technology, bool checkSimilar) {
    BundleMatchOutcome o = matchBundleType_sync(BundleType::kCarrier, info, activation, technology, checkSimilar, [this] {
        setUpdateTrigger_sync(CheckBundleUpdateUpon::kTimerNow, BundleUpdateCheckTrigger::kSubscriberInfoChanged);
    });
    if (o.change == BundleChangeType::kBundleChangeTypeOverrideSwitch) {
        clientLog().write(fku::level::kDebug, "Carrier Bundle did not change, except for the carrier plist file");
        o.change = BundleChangeType::kBundleChangeTypeNoChange;
    } else if (o.change != BundleChangeType::kBundleChangeTypeNoChange) {
        clientLog().write(fku::level::kDebug, "Carrier Bundle has changed, rematching the operator bundle");
        (void)matchBundle_sync(true);
    }
    if (upon_ == CheckBundleUpdateUpon::kSubscriberInformationAvailable) {
        clientLog().write(fku::level::kInfo, "Subscriber information available, checking for bundle update");
        queue_->async(guarded([this] {
            setUpdateTrigger_sync(CheckBundleUpdateUpon::kTimerNow, BundleUpdateCheckTrigger::kUser);
        }));
    }
    return o;
}

BundleMatchOutcome CarrierBundleHandler::matchSecondaryCarrierBundle_sync(const std::optional<plist::Value>& info,
                                                                          const std::optional<plist::Value>& activation,
                                                                          WirelessTechnologyList technology,
                                                                          bool checkSimilar) {
    BundleMatchOutcome o = matchBundleType_sync(BundleType::kCarrier_2, info, activation, technology, checkSimilar, [this] {
        setUpdateTrigger_sync(CheckBundleUpdateUpon::kTimerNow, BundleUpdateCheckTrigger::kSubscriberInfoChanged);
    });
    if (o.change == BundleChangeType::kBundleChangeTypeOverrideSwitch) {
        clientLog().write(fku::level::kDebug, "Carrier Bundle did not change, except for the carrier plist file");
        o.change = BundleChangeType::kBundleChangeTypeNoChange;
    }
    o.sentSetupInfo = false;
    return o;
}

BundleMatchOutcome CarrierBundleHandler::matchBootstrapBundle_sync(const std::optional<plist::Value>& info,
                                                                   const std::optional<plist::Value>& activation,
                                                                   bool checkSimilar) {
    BundleMatchOutcome o = matchBundleType_sync(
        BundleType::kBootstrap, info, activation, WirelessTechnologyList(), checkSimilar, [this] {
            setUpdateTrigger_sync(CheckBundleUpdateUpon::kTimerNow,
                                  BundleUpdateCheckTrigger::kBootstrapSubscriberInfoChanged);
        });
    o.sentSetupInfo = false;
    return o;
}

BundleMatchOutcome CarrierBundleHandler::matchOperatorBundle_sync(const std::optional<plist::Value>& info,
                                                                  bool checkSimilar) {
    BundleMatchOutcome o =
        matchBundleType_sync(BundleType::kOperator, info, std::nullopt, WirelessTechnologyList(), checkSimilar, nullptr);
    o.sentSetupInfo = false;
    return o;
}

BundleMatchOutcome CarrierBundleHandler::matchBundle_sync(bool checkSimilar) {
    const MCC& mcc = tables_.networkMcc();
    const MNC& mnc = tables_.networkMnc();
    switch (tables_.currentRat()) {
        case kRatGSM:
        case kRatGSMCompact:
        case kRatUTRAN:
        case kRatLTE:
        case kRat1xLTE:
        case kRatTDSCDMA:
            if (!mcc.isSet() || !mnc.isSet()) {
                clientLog().write(fku::level::kDebug, "Network MCC or MNC unknown, not matching the operator bundle");
                return {};
            }
            return matchOperatorBundle_sync(copyOperatorMatchingInfo_sync(mcc.text(), mnc.text()), checkSimilar);
        case kRatCDMA1x:
        case kRatCDMAHybrid:
            if (tables_.currentCdma1xResult()) return matchOperatorBundle_sync(tables_.currentCdma1xResult(), checkSimilar);
            [[fallthrough]];
        case kRatCDMAEVDO:
            return matchOperatorBundle_sync(copyBundleMatchingInfo_sync(BundleType::kCarrier), checkSimilar);
        default:
            return {};
    }
}

std::optional<plist::Value> CarrierBundleHandler::copyOperatorMatchingInfo_sync(const std::string& mcc,
                                                                               const std::string& mnc) {
    const std::string plmn = mcc + mnc;
    auto supported = settings_ ? settings_->CopyValueFromBundle(kCarrierBundleDomain, "SupportedPLMNs", std::nullopt, false)
                               : std::nullopt;
    if (supported && supported->isArray()) {
        for (const auto& e : supported->elements())
            if (e.isString() && e.stringValue() == plmn) return copyBundleMatchingInfo_sync(BundleType::kCarrier);
        clientLog().write(fku::level::kInfo, "Current PLMN " + mcc + "-" + mnc + " is not present in the Supported PLMNs");
    }
    const plist::Value candidate = plist::Value::dictionary({{kMatchIMSI, plist::Value(plmn)}});
    const MatchedBundle found = lookupBundle_sync(BundleType::kOperator, candidate);
    if (found.name.empty() || found.name == kUnknownBundleName) {
        if (auto equivalent = tables_.lookupEquivalentTable(MCCAndMNC(mcc, mnc))) {
            clientLog().write(fku::level::kInfo, "Found equivalent matching info: " + equivalent->description());
            return equivalent;
        }
    }
    return candidate;
}

std::optional<plist::Value> CarrierBundleHandler::copyBundleMatchingInfo_sync(BundleType type) {
    auto it = linked_.find(type);
    if (it == linked_.end() || !it->second.matchingInfo) return std::nullopt;
    const plist::Value& info = *it->second.matchingInfo;
    if (it->second.bundle.technology == kBundleTechnologySimBased && info.contains(kMatchCarrierID))
        return plist::Dictionary(info).remove(kMatchCarrierID).freeze();
    return info;
}

void CarrierBundleHandler::sendBundleEvent_sync(BundleType type, BundleChangeType change) {
    const std::string T = toString(type);
    LinkedBundleInfo& state = linked_[type];
    const BundleEventRecord record{change, state.technology, state.bundle.technology};
    const bool sentBefore = lastSent_.count(type) != 0;
    if (change == BundleChangeType::kBundleChangeTypeNoChange && sentBefore && lastSent_[type] == record) {
        clientLog().write(fku::level::kDebug, "Not sending any event for " + T);
        return;
    }
    const bool changed = change != BundleChangeType::kBundleChangeTypeNoChange;
    int code = 0;
    bool reissue = false;
    if ((type == BundleType::kCarrier || type == BundleType::kDefault) && (changed || !sentBefore)) {
        tables_.setSidTablePath();
        tables_.setEquivalentBundleTablePath();
    }
    switch (type) {
        case BundleType::kCarrier:
        case BundleType::kCarrier_2: {
            const bool first = type == BundleType::kCarrier;
            if (settings_) settings_->reloadPreferences(getBundlePreferenceDomain(type), state.carrierFilePath);
            (first ? event::carrier::carrier_bundle_setup : event::carrier::secondary_carrier_bundle_setup)
                .fire(change, state.technology, state.bundle.technology);
            const int wanted = first ? 1 : 2;
            if (radioSimMode_ != wanted) {
                clientLog().write(fku::level::kInfo,
                                  "Not sending cellular data bundle changed event due to radio SIM mode: " +
                                      std::to_string(radioSimMode_));
            } else if (changed) {
                event::carrier::cellular_data_bundle_updated.fire();
            }
            code = first ? 161 : 162;
            break;
        }
        case BundleType::kOperator:
            if (settings_) settings_->reloadPreferences(kOperatorBundleDomain, state.carrierFilePath);
            event::carrier::operator_bundle_setup.fire(change, state.technology, state.bundle.technology);
            code = 163;
            break;
        case BundleType::kBootstrap:
            if (settings_) settings_->reloadPreferences(kBootstrapBundleDomain, state.carrierFilePath);
            event::carrier::bootstrap_bundle_setup.fire(change, state.bundle.technology);
            code = 164;
            break;
        case BundleType::kDefault:
            if (settings_) settings_->reloadPreferences(kDefaultCarrierBundleDomain, state.carrierFilePath);
            event::carrier::default_bundle_setup.fire(change);
            if (linked_[BundleType::kCarrier].matchingInfo) {
                code = 165;
            } else {
                clientLog().write(fku::level::kInfo, "Not sending default bundle change as there is no carrier info");
            }
            reissue = true;
            break;
        case BundleType::kUnknown: return;
    }
    lastSent_[type] = record;
    if (changed && code != 0) {
        runChangeFanOut_sync(code, type);
        submitBundleStateMetric(*this, type);
        if (reissue) {
            for (BundleType t : {BundleType::kCarrier, BundleType::kOperator, BundleType::kBootstrap}) {
                if (!linked_[t].matchingInfo) continue;
                clientLog().write(fku::level::kInfo, "Default bundle is updated, issuing update for " + toString(t));
                sendBundleEvent_sync(t, BundleChangeType::kBundleChangeTypeUpdate);
            }
        }
    }
}

void CarrierBundleHandler::runChangeFanOut_sync(int code, BundleType type) {
    if (code == 161) {
        setPreferenceValue(kTelvanePreferenceDomain, "CarrierBundleName", plist::Value(linked_[type].bundle.name));
        const bool notSetupError = lastSent_[type].change != BundleChangeType::kBundleChangeTypeSetupError;
        auto refresh = options_.carrierRefresh ? options_.carrierRefresh : std::function<void(bool)>(runCarrierChangeRefresh);
        refreshQueue_->async([refresh, notSetupError] { refresh(notSetupError); });
    } else if (code == 163) {
        auto refresh = options_.operatorRefresh ? options_.operatorRefresh : std::function<void()>(runOperatorChangeRefresh);
        refreshQueue_->async([refresh] { refresh(); });
    }
}

void CarrierBundleHandler::sendBundleSetupInfo_sync(BundleType type, BundleChangeType change) {
    if (type != BundleType::kCarrier && type != BundleType::kCarrier_2) return;
    auto& ev = type == BundleType::kCarrier ? event::carrier::carrier_bundle_setup_info
                                            : event::carrier::secondary_carrier_bundle_setup_info;
    auto it = linked_.find(type);
    if (it == linked_.end()) {
        clientLog().write(fku::level::kInfo, "Did not match bundle type " + toString(type) + " against " +
                                                 std::to_string(linked_.size()) + " linked bundles");
        ev.fire(kBundleTechnologyTypeUnknown, change, plist::Value(), plist::Value());
        return;
    }
    ev.fire(it->second.bundle.technology, change, copyBundleMatchingInfo_sync(type).value_or(plist::Value()),
            it->second.activationInfo.value_or(plist::Value()));
}

void CarrierBundleHandler::rematchAllBundles_sync() {
    lookupCache_.clear();
    (void)matchDefaultBundle_sync();
    const LinkedBundleInfo carrier = linked_[BundleType::kCarrier];
    (void)matchCarrierBundle_sync(carrier.matchingInfo, carrier.activationInfo, carrier.technology, false);
    const LinkedBundleInfo carrier2 = linked_[BundleType::kCarrier_2];
    (void)matchSecondaryCarrierBundle_sync(carrier2.matchingInfo, carrier2.activationInfo, carrier2.technology, false);
    const LinkedBundleInfo bootstrap = linked_[BundleType::kBootstrap];
    (void)matchBootstrapBundle_sync(bootstrap.matchingInfo, bootstrap.activationInfo, false);
    (void)matchBundle_sync(false);
}

void CarrierBundleHandler::handleBootstrapProfile_sync(const std::optional<BootstrapProfile>& profile) {
    if (!profile) {
        clientLog().write(fku::level::kInfo, "Bootstrap profile isn't set, not processing");
        return;
    }
    plist::Dictionary d;
    auto add = [&](const char* key, const std::string& value) {
        if (value.empty()) {
            clientLog().write(fku::level::kInfo, std::string("Not adding ") + key + " as it is empty");
            return;
        }
        d.set(key, plist::Value(value));
    };
    add("MCC", profile->mcc);
    add("MNC", profile->mnc);
    add(kMatchGID1, profile->gid1);
    add(kMatchGID2, profile->gid2);
    add(kMatchICCID, profile->iccid);
    add(kMatchIMSI, profile->mcc + profile->mnc);
    const plist::Value info = d.freeze();
    clientLog().write(fku::level::kInfo, "Received bootstrap profile, created dictionary: " + info.description());
    (void)matchBootstrapBundle_sync(info, info, false);
}

void CarrierBundleHandler::handleRegisteredNetworkInfo_sync(const RegisteredNetworkInfo& info) {
    tables_.handleRegistrationNetworkInfo(info);
}

std::optional<std::string> copySimulatedPhoneNumber() {
    namespace prefs = kestros::prefs;
    const auto value = prefs::copyValue(kSimulatedPhoneNumberKey, kNetworkSimulationDomain, prefs::kCurrentUser,
                                        prefs::kAnyHost);
    if (!value || !value->isString()) return std::nullopt;
    const std::string& text = value->stringValue();
    const size_t start = !text.empty() && text[0] == '+' ? 1 : 0;
    const size_t digits = text.size() - start;
    if (digits < 3 || digits > 20 ||
        !std::all_of(text.begin() + start, text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return text;
}

std::string copySimulatedImsPrivateIdentity() {
    namespace prefs = kestros::prefs;
    const auto value = prefs::copyValue(kSimulatedImsPrivateIdentityKey, kNetworkSimulationDomain, prefs::kCurrentUser,
                                        prefs::kAnyHost);
    // An identity is a short printable text; anything else is not one.
    if (!value || !value->isString() || value->stringValue().size() > 256) return {};
    const std::string& text = value->stringValue();
    if (!std::all_of(text.begin(), text.end(), [](char c) { return c > ' ' && c < 0x7f; })) return {};
    return text;
}

void CarrierBundleHandler::applyNetworkSimulation_sync() {
    namespace prefs = kestros::prefs;
    prefs::synchronize(kNetworkSimulationDomain, prefs::kCurrentUser, prefs::kAnyHost);
    if (auto number = copySimulatedPhoneNumber()) {
        // Only the tail: the whole number identifies the subscriber.
        clientLog().write(fku::level::kInfo,
                          "Simulated phone number ending in " + number->substr(number->size() - 2));
        event::global::phoneNumberAvailable.fire(std::make_shared<QRMPhoneNumber>(*number));
    } else if (prefs::copyValue(kSimulatedPhoneNumberKey, kNetworkSimulationDomain, prefs::kCurrentUser,
                                prefs::kAnyHost)) {
        clientLog().write(fku::level::kNotice, "Ignoring a malformed simulated phone number");
    }
    auto read = [](const char* key) { return prefs::copyValue(key, kNetworkSimulationDomain, prefs::kCurrentUser, prefs::kAnyHost); };
    const auto rat = read("RegisteredNetworkRAT");
    const auto mccValue = read("RegisteredNetworkMCC");
    const auto mncValue = read("RegisteredNetworkMNC");
    if (!rat && !mccValue && !mncValue) return;
    if (!rat || !rat->isNumber() || !mccValue || !mccValue->isString() || !mncValue || !mncValue->isString()) {
        clientLog().write(fku::level::kNotice, "Ignoring a simulated network without RAT, MCC and MNC");
        return;
    }
    const std::string mcc = mccValue->stringValue();
    const std::string mnc = mncValue->stringValue();
    // Only digit codes of the usual lengths: they end up in bundle names and look-ups.
    auto digits = [](const std::string& t, size_t lo, size_t hi) {
        return t.size() >= lo && t.size() <= hi &&
               std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (!digits(mcc, 3, 3) || !digits(mnc, 2, 3)) {
        clientLog().write(fku::level::kNotice, "Ignoring a simulated network with malformed codes");
        return;
    }
    const int64_t ratValue = rat->asInt64();
    if (ratValue < kRatGSM || ratValue > kRatUnknown) {
        clientLog().write(fku::level::kNotice, "Ignoring a simulated network with an unknown RAT");
        return;
    }
    RegisteredNetworkInfo info;
    info.rat = static_cast<RadioAccessTechnology>(ratValue);
    LteCell cell;
    cell.mcc = MCC(mcc);
    cell.mnc = MNC(mnc);
    GsmCell gsm;
    gsm.mcc = cell.mcc;
    gsm.mnc = cell.mnc;
    UmtsCell umts;
    umts.mcc = cell.mcc;
    umts.mnc = cell.mnc;
    TDSCDMACell td;
    td.mcc = cell.mcc;
    td.mnc = cell.mnc;
    info.lte = cell;
    info.gsm = gsm;
    info.umts = umts;
    info.tdscdma = td;
    clientLog().write(fku::level::kInfo, "Simulated registered network: " + toString(info));
    handleRegisteredNetworkInfo_sync(info);
}

// ---- look-ups ----

MatchedBundle CarrierBundleHandler::lookupBundle_sync(BundleType type, const plist::Value& given) {
    const std::string T = toString(type);
    const plist::Value info = given.isDictionary() ? filterCarrierInfo(given) : plist::Value::dictionary({});
    if (info.size() == 0) {
        clientLog().write(fku::level::kInfo, "Invalid carrier info for " + T + ", not processing it");
        return {};
    }
    auto& entries = lookupCache_[type];
    for (const auto& [criteria, bundle] : entries) {
        if (criteria == info) {
            clientLog().write(fku::level::kDebug, "Bundle lookup result is already cached, returning result");
            return bundle;
        }
    }
    ensureServer_sync();
    plist::Dictionary request(command("kLookupBundle"));
    request.set("kBundleType", plist::Value(static_cast<int64_t>(type)));
    request.set("kMatchingCriteria", info);
    const plist::Value requestValue = request.freeze();
    const plist::Value reply = server_->handleCommand(requestValue);
    clientLog().write(fku::level::kInfo, "Sent request " + requestValue.description() +
                                             " to lookup bundle, received result: " + reply.description());
    MatchedBundle m;
    if (reply.isDictionary()) {
        m.name = reply.getString("kNameOfBundle").value_or("");
        m.identifier = reply.getString("kBundleIdentifier").value_or("");
        m.matchedPath = reply.getString("kMatchedPath").value_or("");
        m.resolvedPath = reply.getString("kResolvedPath").value_or("");
        m.version = reply.getString("kBundleVersion").value_or("");
        const plist::Value* tech = reply.get("kBundleTechnologyType");
        m.technology = static_cast<BundleTechnologyType>(tech && tech->isNumber() ? tech->asInt64() : 0);
    }
    if (entries.size() >= kLookupCacheLimit) entries.erase(entries.begin());
    entries.emplace_back(info, m);
    return m;
}

MatchedBundle CarrierBundleHandler::lookupBundleWithEquivalents_sync(BundleType type, const plist::Value& info) {
    MatchedBundle result = lookupBundle_sync(type, info);
    if (result.name != kUnknownBundleName) return result;
    clientLog().write(fku::level::kInfo, "Looked bundle is unknown bundle, extending the lookup to equivalent bundles");
    auto imsi = info.isDictionary() ? info.getString(kMatchIMSI) : std::nullopt;
    if (!imsi || imsi->size() < 5) return result;
    const std::string mcc = imsi->substr(0, 3);
    unsigned mccValue = 0;
    for (char c : mcc) {
        if (c < '0' || c > '9') return result;
        mccValue = mccValue * 10 + unsigned(c - '0');
    }
    const size_t mncLength = isThreeDigitMncCountry(mccValue, *imsi) ? 3 : 2;
    if (imsi->size() < 3 + mncLength) return result;
    if (auto equivalent = tables_.lookupEquivalentTable(MCCAndMNC(mcc, imsi->substr(3, mncLength)))) {
        result = lookupBundle_sync(type, *equivalent);
        clientLog().write(fku::level::kInfo, "Matched bundle using equivalent bundle is: " + result.description());
    }
    return result;
}

// ---- update schedule ----

void CarrierBundleHandler::setUpdateTrigger_sync(CheckBundleUpdateUpon upon, BundleUpdateCheckTrigger trigger) {
    if (trigger != trigger_) {
        clientLog().write(fku::level::kInfo, "Setting update trigger from " + toString(trigger_) + " to " + toString(trigger));
        trigger_ = trigger;
    }
    setUpdateUpon_sync(upon);
}

void CarrierBundleHandler::setUpdateUpon_sync(CheckBundleUpdateUpon upon) {
    clientLog().write(fku::level::kInfo,
                      "Setting carrier bundle update upon from " + toString(upon_) + " to " + toString(upon));
    upon_ = upon;
    switch (upon) {
        case CheckBundleUpdateUpon::kTimerNow:
            saveNextUpdateDate_sync(nowAbsolute());
            cancelUpdateTimer_sync();
            checkBundleUpdate_sync();
            break;
        case CheckBundleUpdateUpon::kTimerExpiry: scheduleUpdateTimer_sync(); break;
        case CheckBundleUpdateUpon::kRegularTimerExpiry:
            saveNextUpdateDate_sync(nowAbsolute() + double(std::rand() % 7 + 8) * 86400.0);
            scheduleUpdateTimer_sync();
            break;
        case CheckBundleUpdateUpon::kRegularShorterTimerExpiry:
            saveNextUpdateDate_sync(nowAbsolute() + double(std::rand() % 24 + 1) * 3600.0);
            scheduleUpdateTimer_sync();
            break;
        case CheckBundleUpdateUpon::kSubscriberInformationAvailable:
        case CheckBundleUpdateUpon::kInternetAvailable:
            clientLog().write(fku::level::kInfo, "Not starting an update timer, bundle update will be checked as soon as " +
                                                     toString(upon) + " happens");
            break;
    }
}

void CarrierBundleHandler::saveNextUpdateDate_sync(double date) {
    nextUpdate_ = date;
    clientLog().write(fku::level::kInfo, "Saving the next update check at " + dateText(date));
    setDeviceSpecificPreference(kNextCarrierBundleUpdateCheckKey, plist::Value::date(date));
    submitUpdateScheduleMetric(*this);
}

void CarrierBundleHandler::cancelUpdateTimer_sync() {
    ++timerGeneration_;
    timerPending_ = false;
}

void CarrierBundleHandler::scheduleUpdateTimer_sync() {
    cancelUpdateTimer_sync();
    const int64_t seconds = nextUpdate_ ? secondsUntil(*nextUpdate_) : 0;
    const int64_t hours = seconds / 3600;
    const int64_t days = hours / 24;
    clientLog().write(fku::level::kInfo, "Scheduling a carrier bundle update check in seconds: " +
                                             std::to_string(seconds) + ", in hours: " + std::to_string(hours) +
                                             ", in days: " + std::to_string(days));
    const uint64_t generation = timerGeneration_;
    timerPending_ = true;
    std::weak_ptr<int> alive = lifetime_;
    queue_->after(std::chrono::seconds(std::max<int64_t>(seconds, 0)), [this, generation, alive] {
        if (alive.expired() || generation != timerGeneration_) return;
        timerPending_ = false;
        clientLog().write(fku::level::kInfo, "Carrier bundle update timer has fired");
        checkBundleUpdate_sync();
    });
}

void CarrierBundleHandler::checkBundleUpdate_sync() {
    clientLog().write(fku::level::kInfo, "Checking if there is carrier bundle update");
    if (!linked_[BundleType::kCarrier].matchingInfo && !linked_[BundleType::kBootstrap].matchingInfo) {
        clientLog().write(fku::level::kInfo, "Subscriber information not available, cannot check for bundle update "
                                             "now, will check once it is available");
        setUpdateUpon_sync(CheckBundleUpdateUpon::kSubscriberInformationAvailable);
        return;
    }
    if (!internet_) {
        clientLog().write(fku::level::kInfo, "Internet not available, will check for update after internet is available");
        setUpdateUpon_sync(CheckBundleUpdateUpon::kInternetAvailable);
        return;
    }
    std::vector<plist::Value> entries;
    for (BundleType t : {BundleType::kCarrier, BundleType::kOperator, BundleType::kBootstrap, BundleType::kDefault})
        appendCriteriaEntries_sync(t, entries);
    plist::Dictionary criteria;
    criteria.set("SupportsVoiceCall", plist::Value(productSupportsVoice()));
    criteria.set("DeviceName", plist::Value(kestros::device::productType()));
    criteria.set("kBundleUpdateCheckCriteria", plist::Value::array(std::move(entries)));
    plist::Dictionary request(command("kCheckBundleUpdate"));
    request.set("kUpdateTrigger", plist::Value(static_cast<int64_t>(trigger_)));
    request.set("kMatchingCriteria", criteria.freeze());
    const plist::Value requestValue = request.freeze();
    ensureServer_sync();
    (void)server_->handleCommand(requestValue);
    clientLog().write(fku::level::kInfo, "Sent request " + requestValue.description() + " to check bundle update");
}

void CarrierBundleHandler::appendCriteriaEntries_sync(BundleType type, std::vector<plist::Value>& out) {
    const LinkedBundleInfo& state = linked_[type];
    if (!state.matchingInfo) {
        clientLog().write(fku::level::kInfo, "No matching info for " + toString(type));
        return;
    }
    const size_t prefix = std::string_view(kBundleIdPrefix).size();
    const MatchedBundle found = lookupBundle_sync(type, *state.matchingInfo);
    plist::Dictionary a(*state.matchingInfo);
    if (!found.name.empty() && found.identifier.size() > prefix) {
        if (found.technology == kBundleTechnologySimBased) a.remove(kMatchCarrierID);
        a.set("BundleIDOnTheDevice", plist::Value(found.identifier.substr(prefix)));
        a.set("BundleVersionOnTheDevice", plist::Value(found.version));
        a.set("kUpdateBundleType", plist::Value(static_cast<int64_t>(type)));
    }
    out.push_back(a.freeze());
    const LinkedBundleInfo& record = linked_[type];
    if (!record.bundle.name.empty() && record.bundle.identifier.size() > prefix) {
        const std::string id = record.bundle.identifier.substr(prefix);
        out.push_back(plist::Value::dictionary({{"BundleIDOnTheDevice", plist::Value(id)},
                                                {"BundleVersionOnTheDevice", plist::Value(record.bundle.version)},
                                                {"kBundleNameToCheckForUpdate", plist::Value(id)},
                                                {"kUpdateBundleType", plist::Value(static_cast<int64_t>(type))}}));
    }
}

void CarrierBundleHandler::handleUpdateResults_sync(const BundleUpdateResults& results) {
    auto has = [&](BundleUpdateResult r) {
        for (const auto& [id, result] : results)
            if (result == r) return true;
        return false;
    };
    CheckBundleUpdateUpon upon = CheckBundleUpdateUpon::kRegularTimerExpiry;
    BundleUpdateCheckTrigger trigger = trigger_;
    if (has(BundleUpdateResult::kNewUpdate)) {
        clientLog().write(fku::level::kInfo, "New update has been installed");
        rematchAllBundles_sync();
        trigger = BundleUpdateCheckTrigger::kPeriodicCheck;
    }
    if (has(BundleUpdateResult::kFailedToReachServer)) {
        clientLog().write(fku::level::kInfo, "Could not reach the server, will try after internet becomes available");
        upon = CheckBundleUpdateUpon::kInternetAvailable;
    }
    if (has(BundleUpdateResult::kMalformedXML) || has(BundleUpdateResult::kNewUpdateFailed) ||
        has(BundleUpdateResult::kDownloadFailed) || has(BundleUpdateResult::kNewUpdateRefused)) {
        clientLog().write(fku::level::kInfo, "Could not check for update, will try shortly");
        upon = CheckBundleUpdateUpon::kRegularShorterTimerExpiry;
        trigger = BundleUpdateCheckTrigger::kShorterPeriodicCheck;
    }
    if (results.empty()) {
        clientLog().write(fku::level::kInfo, "No result from update check, will try shortly");
        upon = CheckBundleUpdateUpon::kRegularShorterTimerExpiry;
        trigger = BundleUpdateCheckTrigger::kShorterPeriodicCheck;
    }
    setUpdateTrigger_sync(upon, trigger);
}

void CarrierBundleHandler::restoreUpdateSchedule_sync() {
    auto saved = copyDeviceSpecificPreference(kNextCarrierBundleUpdateCheckKey, std::nullopt);
    CheckBundleUpdateUpon upon;
    if (saved && saved->isDate()) {
        nextUpdate_ = saved->dateValue();
        clientLog().write(fku::level::kInfo, "Retrieved next update from preferences file: " + dateText(*nextUpdate_));
        upon = nowAbsolute() >= *nextUpdate_ ? CheckBundleUpdateUpon::kSubscriberInformationAvailable
                                             : CheckBundleUpdateUpon::kTimerExpiry;
    } else {
        clientLog().write(fku::level::kInfo, "No saved update date in preferences file");
        upon = CheckBundleUpdateUpon::kRegularTimerExpiry;
    }
    setUpdateTrigger_sync(upon, BundleUpdateCheckTrigger::kPeriodicCheck);
}

void CarrierBundleHandler::internetAvailable_sync(bool available) {
    if (available != internet_) {
        clientLog().write(fku::level::kInfo, std::string("Internet availability is changing from ") +
                                                 (internet_ ? "true" : "false") + " to " + (available ? "true" : "false"));
        internet_ = available;
    }
    if (available && upon_ == CheckBundleUpdateUpon::kInternetAvailable) {
        clientLog().write(fku::level::kInfo, "Internet available, checking for bundle update");
        checkBundleUpdate_sync();
    }
}

void CarrierBundleHandler::dumpState_sync() {
    auto line = [](const std::string& t) { clientLog().write(fku::level::kInfo, t); };
    line("----------------------------------------");
    line("      Carrier Bundle Dump State");
    line("----------------------------------------");
    ensureServer_sync();
    (void)server_->handleCommand(command("kDumpState"));
    for (const auto& [type, info] : linked_) line("Linked " + toString(type) + " bundle: " + info.description());
    for (const auto& [type, entries] : lookupCache_) {
        line("Cached look up results for " + toString(type));
        for (const auto& [criteria, bundle] : entries)
            line("Match criteria " + criteria.description() + " bundle: " + bundle.description());
    }
    line(std::string("Current technology : ") + getRadioAccessTechnologyName(tables_.currentRat()));
    auto code = [](const OperatorCode& c) { return c.isSet() ? c.text() : std::string("< Not Present >"); };
    line("Current Network MCC : " + code(tables_.networkMcc()));
    line("Current Network MNC : " + code(tables_.networkMnc()));
    line("Current Network Bundle info for CDMA 1x network : " + describe(tables_.currentCdma1xResult()));
    line("Best CDMA 1x to bundle name table path: " + tables_.sidTablePath());
    line("Best Equivalent bundle name table path: " + tables_.equivalentTablePath());
    line(std::string("Internet available: ") + (internet_ ? "true" : "false"));
    line("Check bundle update upon: " + toString(upon_));
    line("Date of next update: " + (nextUpdate_ ? dateText(*nextUpdate_) : std::string("none")));
}

// ---- facade ----

MatchedBundle CarrierBundleHandler::lookupCarrierBundleSync(const plist::Value& info) {
    return queue_->syncValue([&] { return lookupBundleWithEquivalents_sync(BundleType::kCarrier, info); });
}

std::optional<LinkedBundleInfo> CarrierBundleHandler::linkedBundleSync(BundleType type) {
    return queue_->syncValue([&]() -> std::optional<LinkedBundleInfo> {
        if (auto it = linked_.find(type); it != linked_.end()) return it->second;
        return std::nullopt;
    });
}

std::optional<std::string> CarrierBundleHandler::getCarrierBundleNameSync() {
    auto info = linkedBundleSync(BundleType::kCarrier);
    if (!info) return std::nullopt;
    return info->bundle.name;
}

std::optional<std::string> CarrierBundleHandler::getDataBundleNameSync() {
    const int mode = queue_->syncValue([&] { return radioSimMode_; });
    auto info = linkedBundleSync(mode == 2 ? BundleType::kCarrier_2 : BundleType::kCarrier);
    if (!info) return std::nullopt;
    return info->bundle.name;
}

BundleTechnologyType CarrierBundleHandler::getCarrierBundleTechnologyTypeSync() {
    auto info = linkedBundleSync(BundleType::kCarrier);
    return info ? info->bundle.technology : kBundleTechnologyTypeUnknown;
}

std::string CarrierBundleHandler::getCarrierFilePathSync(BundleType type) {
    auto info = linkedBundleSync(type);
    return info ? info->carrierFilePath : std::string();
}

std::string CarrierBundleHandler::getCarrierBundleDirectorySync() {
    return queue_->syncValue([&] { return getBundleLinkPath(BundleType::kCarrier); });
}

void CarrierBundleHandler::resetAsync() {
    queue_->async(guarded([this] { rematchAllBundles_sync(); }));
}

void CarrierBundleHandler::checkBundleUpdateAsync() {
    queue_->async(guarded([this] { setUpdateTrigger_sync(CheckBundleUpdateUpon::kTimerNow, BundleUpdateCheckTrigger::kUser); }));
}

void CarrierBundleHandler::matchCarrierBundleAsync(plist::Value info, WirelessTechnologyList technology) {
    queue_->async(guarded([this, info = std::move(info), technology] {
        (void)matchCarrierBundle_sync(info, std::nullopt, technology, true);
    }));
}

void CarrierBundleHandler::handleRegisteredNetworkInfoAsync(RegisteredNetworkInfo info) {
    queue_->async(guarded([this, info = std::move(info)] { handleRegisteredNetworkInfo_sync(info); }));
}

bool CarrierBundleHandler::isTetheringEditingSupported() {
    auto settings = getCarrierSettings();
    auto value = settings ? settings->CopyValueFromBundleWithDefault(kDataBundleDomain, "MandatoryVerify", std::nullopt,
                                                                     false)
                          : std::nullopt;
    auto name = instance().getDataBundleNameSync();
    if (!value || !value->isDictionary() || !name) return false;
    auto sims = value->getArray("SIMs");
    if (!sims) return false;
    for (const auto& e : sims->elements())
        if (e.isString() && e.stringValue() == *name) return false;
    return true;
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
