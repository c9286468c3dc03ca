#include "Telvane/Source/DeviceManagement/DMManager.h"

#include <cctype>

#include "QRM/Modules/Data/DataServiceQueries.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "QRM/Source/Common/QRMNotices.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleEvents.h"
#include "Telvane/Source/CarrierServices/OMADMFiles.h"
#include "Telvane/Source/DeviceManagement/FileType.h"
#include "Telvane/Source/Events/TelvaneEvents.h"
#include "Telvane/Source/Radio/RadioEnumerations.h"
#include "Telvane/Source/TVNQpcServer/Handlers/SimModelAccessors.h"
#include "Telvane/Source/Utilities/FNKTimerService.h"
#include "kestros/base/Singleton.h"
#include "kestros/dispatch/Semaphore.h"

using kestros::plist::Value;

namespace {

constexpr auto kLevel = fku::level::kInfo;
constexpr std::chrono::seconds kDataAttachWait{60};
constexpr uint32_t kOTAHeartbeatSeconds = 240;
constexpr double kUpdateStatusNoticeTimeout = 120;

// Made per use: the log server is replaced when the daemon (or a test) restarts it.
fku::StaticLogger logger() { return makeStaticLogger("dm"); }

const char* sessionTypeName(int32_t t) {
    switch (t) {
        case kDMSessionHFA: return "HFA";
        case kDMSessionCIDC: return "CI DC";
        case kDMSessionFUMO: return "Software Update (FUMO only)";
        default: return "none";
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Creation

std::shared_ptr<DMManager> DMManager::instance() {
    if (!::usingOMADM()) return nullptr;
    static std::mutex* mutex = new std::mutex();
    // Never destroyed: timers and the helper's callback may still reach it while the process exits.
    static auto* holder = new std::shared_ptr<DMManager>();
    static std::once_flag once;
    std::call_once(once, [] {
        kestros::registerSingletonReset([] {
            std::lock_guard lock(*mutex);
            holder->reset();
        });
    });
    std::lock_guard lock(*mutex);
    if (!*holder) *holder = create(defaultEnvironment());
    return *holder;
}

std::shared_ptr<DMManager> DMManager::create(Environment environment) {
    std::shared_ptr<DMManager> m(new DMManager(std::move(environment)));
    m->subscribe();
    std::lock_guard lock(m->fLock);
    m->reset();
    return m;
}

DMManager::DMManager(Environment environment)
    : env_(std::move(environment)), fDispatchQueue(kestros::dispatch::Queue::createSerial("DMManager Job Queue")) {}

DMManager::~DMManager() {
    if (fDataAttachWaitTimer) fDataAttachWaitTimer->cancel();
}

void DMManager::subscribe() {
    FKU_LOG(logger(), kLevel) << "Registering for Data Status notifications";
    std::weak_ptr<DMManager> weak = weak_from_this();
    auto q = fDispatchQueue;
    auto on = [weak](auto f) {
        return [weak, f](auto&&... args) {
            if (auto self = weak.lock()) {
                std::lock_guard lock(self->fLock);
                f(*self, args...);
            }
        };
    };
    fConnections.emplace_back(event::global::dataAttached.connect(weak, q, on([](DMManager& m) {
        m.fDataAttached = true;
        m.checkPending();
    })));
    fConnections.emplace_back(
        event::global::dataNotAttached.connect(weak, q, on([](DMManager& m) { m.fDataAttached = false; })));
    fConnections.emplace_back(event::global::dataModeChanged.connect(weak, q, on([](DMManager& m, DataMode a, DataMode b) {
        m.fAdjustedMode = a;
        m.fActualMode = b;
        m.checkPending();
    })));
    fConnections.emplace_back(event::global::active.connect(weak, q, on([](DMManager& m) { m.fCallActive = true; })));
    auto idle = on([](DMManager& m) {
        m.fCallActive = false;
        m.checkPending();
    });
    fConnections.emplace_back(event::global::inactive.connect(weak, q, idle));
    fConnections.emplace_back(event::global::reset.connect(weak, q, idle));
}

// ---------------------------------------------------------------------------------------------
// Sessions

std::unique_ptr<DMHelperConnection> DMManager::openHelper(bool withInvalidation) {
    if (!env_.openHelper) return nullptr;
    std::function<void()> onDeath;
    if (withInvalidation) {
        std::weak_ptr<DMManager> weak = weak_from_this();
        onDeath = [weak] {
            auto self = weak.lock();
            if (!self) return;
            FKU_LOG(logger(), kLevel) << "DMHelper appears to have crashed!  Resetting DMManager";
            self->sessionComplete(0);
        };
    }
    return env_.openHelper(std::move(onDeath));
}

bool DMManager::startDMSession(bool userInitiated, bool forceHFA) {
    std::lock_guard lock(fLock);
    return startDMSession_noLock(userInitiated, forceHFA, false);
}

bool DMManager::startDMSession_noLock(bool userInitiated, bool forceHFA, bool restartingPending) {
    FKU_LOG(logger(), kLevel) << "DMManager::startDMSession_noLock(" << (userInitiated ? "" : "not ")
                              << "user initiated), forceHFA:" << (forceHFA ? "true" : "false");
    bool result = false;
    auto finish = [&] {
        if (fDMHelper && fSessionType == kDMSessionNone) fDMHelper.reset();
        // A pending request that cannot start now still ends in exactly one completion.
        if (restartingPending && !result) sessionComplete_noLock(false);
        return result;
    };
    if (fSessionType != kDMSessionNone || fPendingSession != kDMPendingNone) {
        FKU_LOG(logger(), kLevel) << "Already in active DM session (type:" << fSessionType
                                  << " || pending:" << fPendingSession << "). Ignoring new request";
        // Refused: the caller's request is not the one that runs.
        result = false;
        restartingPending = false;
        return finish();
    }
    auto delay = [&] {
        if (userInitiated) {
            fPendingSession = kDMPendingUser;
        } else {
            auto a = env_.activation ? env_.activation() : std::nullopt;
            fPendingSession = a && a->provisioned && !forceHFA && !isReprovisioningRequired() ? kDMPendingUpdate
                                                                                                 : kDMPendingForced;
        }
        startWaitTimer();
        result = true;
        restartingPending = false;
        return finish();
    };
    if (!fDMConfigured) {
        FKU_LOG(logger(), kLevel) << "Delaying DM session waiting for DM to be configured";
        return delay();
    }
    if (!networkReachableByCell() && !(!fCallActive && networkReachableByWiFi())) {
        FKU_LOG(logger(), kLevel) << "Delaying DM session waiting for data attached";
        return delay();
    }
    if (!env_.usingOMADM || !env_.usingOMADM()) return finish();
    if (!fDMHelper) fDMHelper = openHelper(true);
    if (!fDMHelper) return finish();
    auto activation = env_.activation ? env_.activation() : std::nullopt;
    if (!activation) {
        FKU_LOG(logger(), kLevel) << "ERROR: Aborting full DM Session initiation - Activation Service not available!";
        return finish();
    }
    const bool provisioned = activation->provisioned;
    const bool reprovisioning = isReprovisioningRequired();
    FKU_LOG(logger(), kLevel) << "Performing DM Session (baseband is " << (provisioned ? "" : "NOT ")
                              << "provisioned, reprovisioning is " << (reprovisioning ? "" : "NOT ") << "required)";
    if (userInitiated && !fServiceUpdateNotice) fServiceUpdateNotice = showNotice("Starting Service Update", 0);
    startOTAHeartbeat();
    std::vector<std::pair<int32_t, int32_t>> starts;
    if (!provisioned || forceHFA || reprovisioning) {
        fSessionType = kDMSessionHFA;
        starts = {{1, 3}, {2, 3}, {3, 3}};
    } else if (userInitiated) {
        fSessionType = kDMSessionCIDC;
        starts = {{1, 1}, {2, 1}, {3, 1}};
    } else {
        fSessionType = kDMSessionFUMO;
        starts = {{3, 2}};
    }
    FKU_LOG(logger(), kLevel) << "Session type: " << sessionTypeName(fSessionType);
    for (auto [a, b] : starts) fDMHelper->startSession(a, b);
    result = true;
    restartingPending = false;
    return finish();
}

void DMManager::checkPending() {
    auto a = env_.activation ? env_.activation() : std::nullopt;
    const bool activated = a && a->activated;
    FKU_LOG(logger(), kLevel) << "Checking for pending session: bbActivated: " << activated
                              << ", pending:" << fPendingSession << ", ni queue size: " << fNIAlertQueue.size()
                              << ", attached:" << fDataAttached << ", actualMode:" << getDataModeName(fActualMode)
                              << ", adjustedMode:" << getDataModeName(fAdjustedMode) << ", DM "
                              << (fDMConfigured ? "configured" : "not configured yet");
    if (!activated || !fDataAttached || fActualMode < 1 || fAdjustedMode < 1 || !fDMConfigured) return;
    if (fPendingSession != kDMPendingNone) {
        FKU_LOG(logger(), kLevel) << "Starting pending session";
        stopWaitTimer();
        const int32_t k = fPendingSession;
        fPendingSession = kDMPendingNone;
        startDMSession_noLock(k == kDMPendingUser, k == kDMPendingForced, true);
    }
    processNIAlertQueue();
}

void DMManager::processNIAlertQueue() {
    if (!(networkReachableByCell() || (!fCallActive && networkReachableByWiFi())) || fNIAlertQueue.empty()) return;
    auto helper = openHelper(false);
    if (!helper) {
        FKU_LOG(logger(), kLevel) << "ERROR: Unable to create DMHelper while processing NI Alert Queue!";
        return;
    }
    fProcessingNIQueue = true;
    while (!fNIAlertQueue.empty()) {
        std::vector<uint8_t> payload = fNIAlertQueue.front();
        FKU_LOG(logger(), kLevel) << "Starting NI session from queue (payload length: " << payload.size() << ")";
        helper->startNISession(payload);
        fNIAlertQueue.pop_front();
    }
    FKU_LOG(logger(), kLevel) << "Processing NI Alert Queue completed";
}

void DMManager::queueNIAlert(std::vector<uint8_t> payload) {
    if (payload.empty()) return;
    std::lock_guard lock(fLock);
    fNIAlertQueue.push_back(std::move(payload));
}

void DMManager::applyDMConfig(const std::optional<Value>& config) {
    bool wasConfigured;
    std::optional<Value> c;
    {
        std::lock_guard lock(fLock);
        wasConfigured = fDMConfigured;
        c = config ? config : fDMConfig;
    }
    std::weak_ptr<DMManager> weak = weak_from_this();
    fDispatchQueue->async([weak, wasConfigured, c] {
        auto self = weak.lock();
        if (!self || wasConfigured || !c) return;
        FKU_LOG(logger(), kLevel) << "Setting DM engine configuration";
        auto helper = self->openHelper(false);
        if (!helper) {
            FKU_LOG(logger(), kLevel) << "applyDMConfig, failed to created helper";
            return;
        }
        const bool accepted = helper->setAccountDetails(*c);
        std::lock_guard lock(self->fLock);
        if (!self->fDMConfigured && accepted) {
            self->fDMConfigured = true;
            self->fDMConfig = c;
            FKU_LOG(logger(), kLevel) << "Check Pending after initial configuration";
            self->checkPending();
        }
    });
}

void DMManager::refreshTree() {
    std::weak_ptr<DMManager> weak = weak_from_this();
    refreshOMADMTree(OMADMTreePaths::defaults(), [weak] {
        auto self = weak.lock();
        if (!self) return;
        {
            std::lock_guard lock(self->fLock);
            self->fDMConfigured = false;
        }
        self->applyDMConfig(std::nullopt);
    });
}

boost::signals2::connection DMManager::connectTreeRefreshOnBundleChange(
    std::function<std::shared_ptr<DMManager>()> manager) {
    return event::carrier::carrier_bundle_setup.connect(
        [manager](BundleChangeType change, WirelessTechnologyList, BundleTechnologyType) {
            const int c = static_cast<int>(change);
            if (c < 1 || c > 4) return;
            if (auto dm = manager()) dm->refreshTree();
        });
}

void DMManager::sessionComplete(int success) {
    std::lock_guard lock(fLock);
    FKU_LOG(logger(), kLevel) << "DMManager::sessionComplete(" << success << ")";
    sessionComplete_noLock(success != 0);
}

void DMManager::sessionComplete_noLock(bool success) {
    FKU_LOG(logger(), kLevel) << "DMManager::sessionComplete_noLock(" << (success ? "success" : "failure") << ")";
    fLastResult = success ? 1 : 0;
    fServiceUpdateNotice.reset();
    stopOTAHeartbeat();
    if (fSessionType == kDMSessionCIDC) showUpdateStatusUI(success);
    event::dm::omadmComplete.fire(success);
    if (!success && env_.fireFailedSessionEvent) env_.fireFailedSessionEvent();
    reset();
}

void DMManager::reset() {
    FKU_LOG(logger(), kLevel) << "DMManager::reset()";
    fDMHelper.reset();
    stopWaitTimer();
    fPendingSession = kDMPendingNone;
    fDataAttached = false;
    fCallActive = false;
    fSessionType = kDMSessionNone;
    fProcessingNIQueue = false;
    fAdjustedMode = fActualMode = -1;
    const bool preserve = env_.preserveGeneratedFiles && env_.preserveGeneratedFiles();
    for (auto& [type, path] : fExpectedFiles) {
        if (preserve) continue;
        FKU_LOG(logger(), kLevel) << "Removing DM file: " << path;
        if (env_.removeFile) env_.removeFile(path);
    }
    fExpectedFiles.clear();
}

void DMManager::addExpectedFileType(int fileType, const std::string& path) {
    std::lock_guard lock(fLock);
    if (fSessionType == kDMSessionNone && !fProcessingNIQueue) return;
    const char* name = getFileTypeName(static_cast<unsigned>(fileType));
    // Only a plain path inside the DM helper's folder is ever recorded, so reset can remove
    // nothing else.
    if (!canonicalDMFilePath(path)) {
        FKU_LOG(logger(), kLevel) << "DMManager::addExpectedFileType_noLock(" << name
                                  << "): not a file of the DM folder, not recorded";
        return;
    }
    FKU_LOG(logger(), kLevel) << "DMManager::addExpectedFileType_noLock(" << name << ", " << path << ")";
    fExpectedFiles.emplace(fileType, path);
}

// ---------------------------------------------------------------------------------------------
// Gates, timer, heartbeat, notices

bool DMManager::networkReachableByCell() {
    const bool yes = env_.reachableByCell ? env_.reachableByCell() : (fDataAttached && fActualMode > 0);
    FKU_LOG(logger(), kLevel) << "networkReachableByCell: " << (yes ? "yes" : "no");
    return yes;
}

bool DMManager::networkReachableByWiFi() {
    const bool yes = env_.reachableByWiFi && env_.reachableByWiFi();
    FKU_LOG(logger(), kLevel) << "networkReachableByWiFi: " << (yes ? "yes" : "no");
    return yes;
}

bool DMManager::isReprovisioningRequired() {
    return env_.useAPNValuesFromOMADM && env_.useAPNValuesFromOMADM() && env_.omadmAPNCount &&
           env_.omadmAPNCount() == 0;
}

void DMManager::startWaitTimer() {
    stopWaitTimer();
    FKU_LOG(logger(), kLevel) << "Starting data attach wait timer for " << kDataAttachWait.count() << " seconds";
    fPowerAssertion.reset();
    if (env_.takePowerAssertion) fPowerAssertion = env_.takePowerAssertion();
    if (!env_.timers) return;
    std::weak_ptr<DMManager> weak = weak_from_this();
    fDataAttachWaitTimer = env_.timers->createOneShotTimer(
        "DM data attach wait", fku::TimeType::kUptime, kDataAttachWait, fDispatchQueue, [weak] {
            auto self = weak.lock();
            if (!self) return;
            FKU_LOG(logger(), kLevel) << "Data attach wait timer expired, aborting pending session";
            self->sessionComplete(0);
        });
}

void DMManager::stopWaitTimer() {
    if (!fDataAttachWaitTimer) return;
    FKU_LOG(logger(), kLevel) << "Stopping data attach wait timer";
    fDataAttachWaitTimer->cancel();
    fDataAttachWaitTimer.reset();
    fPowerAssertion.reset();
}

void DMManager::startOTAHeartbeat() {
    if (!env_.requiresHeartbeat || !env_.requiresHeartbeat()) return;
    if (env_.setHeartbeat && env_.setHeartbeat(true, kOTAHeartbeatSeconds))
        FKU_LOG(logger(), kLevel) << "Starting OTA heartbeat";
    else
        FKU_LOG(logger(), kLevel) << "Starting OTA heartbeat - could not create TVNMobileHelper!";
}

void DMManager::stopOTAHeartbeat() {
    if (env_.setHeartbeat && env_.setHeartbeat(false, 0))
        FKU_LOG(logger(), kLevel) << "Stopping OTA heartbeat";
    else
        FKU_LOG(logger(), kLevel) << "Stopping OTA heartbeat - could not create TVNMobileHelper!";
}

void DMManager::showUpdateStatusUI(bool success) {
    FKU_LOG(logger(), kLevel) << "DMManager::showUpdateStatusUI(" << (success ? "success" : "fail") << ")";
    (void)showNotice(success ? "Service Update Complete" : "Service Update Failed", kUpdateStatusNoticeTimeout);
}

std::shared_ptr<void> DMManager::showNotice(const char* headerKey, double timeout) {
    if (!env_.showNotice) return nullptr;
    auto text = [this](const char* key) { return env_.localize ? env_.localize(key) : std::string(key); };
    return env_.showNotice(text(headerKey), text("OK"), timeout);
}

// ---------------------------------------------------------------------------------------------
// Delivered values

int DMManager::parseVoWiFiCredentialLine(const std::string& line, OmadmVoWiFiCredentials& out) {
    // Empty fields are kept, so that a missing value never moves the later ones into its place.
    std::vector<std::string> tokens;
    size_t start = 0;
    for (;;) {
        size_t comma = line.find(',', start);
        tokens.push_back(line.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    int slot = 0;
    for (char c : tokens[0]) {
        if (!std::isdigit(static_cast<unsigned char>(c))) break;
        if (slot > 100000) break;
        slot = slot * 10 + (c - '0');
    }
    for (size_t i = 1; i < tokens.size() && i <= 5; ++i) out.values[i - 1] = tokens[i];
    FKU_LOG(logger(), kLevel) << "VoWiFi " << slot << " credentials parsed";
    return slot;
}

std::shared_ptr<OmadmVoWiFiCredentialsList> DMManager::parseVoWiFiCredentials() {
    auto lines = env_.copyLocalStoreValue ? env_.copyLocalStoreValue("IMSCredentials") : std::nullopt;
    if (!lines || !lines->isArray() || lines->size() == 0) return nullptr;
    const int n = static_cast<int>(lines->size());
    OmadmVoWiFiCredentialsList slots(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        auto record = std::make_shared<OmadmVoWiFiCredentials>();
        const Value& line = (*lines)[size_t(i)];
        const int slot = parseVoWiFiCredentialLine(line.isString() ? line.stringValue() : std::string(), *record);
        if (slot == 0) continue;
        if (slot < 0 || slot > n) {
            FKU_LOG(logger(), kLevel) << "OMADM VoWiFi payload has " << slot << " ID on line " << i
                                      << " of payload - ignored";
            continue;
        }
        FKU_LOG(logger(), kLevel) << "OMADM VoWiFi slot " << slot << " found";
        slots[size_t(slot - 1)] = record;
    }
    auto out = std::make_shared<OmadmVoWiFiCredentialsList>();
    for (auto& s : slots)
        if (s) out->push_back(s);
    return out;
}

bool DMManager::hasIMSCredentials() {
    auto v = env_.copyLocalStoreValue ? env_.copyLocalStoreValue("IMSCredentials") : std::nullopt;
    return v && v->isArray() && v->size() > 0;
}

void DMManager::handleOMAAPNArray(const Value& apns) {
    if (!env_.useAPNValuesFromOMADM || !env_.useAPNValuesFromOMADM()) {
        FKU_LOG(logger(), kLevel) << "OMA APN array arrived while we do not support OMADM APNs";
        return;
    }
    if (env_.setOMADMAPNs) env_.setOMADMAPNs(apns);
}

std::optional<Value> DMManager::copyAttachAPN() {
    if (!env_.useAPNValuesFromOMADM || !env_.useAPNValuesFromOMADM() || !env_.copyOMADMAttachAPN) return std::nullopt;
    return env_.copyOMADMAttachAPN();
}

std::optional<Value> DMManager::copyDMHelperAPNList() {
    if (!env_.useAPNValuesFromOMADM || !env_.useAPNValuesFromOMADM()) return std::nullopt;
    std::lock_guard lock(fLock);
    if (!fDMHelper) fDMHelper = openHelper(true);
    if (!fDMHelper) return std::nullopt;
    int64_t result = 0;
    auto v = fDMHelper->copyProperty("kFNKDeviceManagementAPNList", &result);
    if (fSessionType == kDMSessionNone) fDMHelper.reset();
    if (result != 0) {
        FKU_LOG(logger(), kLevel) << "failed = " << result;
        return std::nullopt;
    }
    if (!v || !v->isArray()) return std::nullopt;
    return v;
}

void DMManager::storeTreeValue(const std::string& key, const Value& value) {
    if (env_.setLocalStoreValue) env_.setLocalStoreValue(key, value);
}

std::optional<Value> DMManager::copyTreeValue(const std::string& key) const {
    return env_.copyLocalStoreValue ? env_.copyLocalStoreValue(key) : std::nullopt;
}

std::optional<int> DMManager::lastSessionResult() const {
    std::lock_guard lock(fLock);
    return fLastResult;
}

int32_t DMManager::sessionType() const {
    std::lock_guard lock(fLock);
    return fSessionType;
}

int32_t DMManager::pendingSession() const {
    std::lock_guard lock(fLock);
    return fPendingSession;
}

bool DMManager::isConfigured() const {
    std::lock_guard lock(fLock);
    return fDMConfigured;
}

void isCSIMResetRequired() {
    const fku::StaticLogger setLogger = makeStaticLogger("set");
    setLogger.log(fku::level::kInfo, "CSIM reset required");
    std::shared_ptr<SimModel> model = getSharedSimModel();
    if (!model) return;
    auto done = std::make_shared<kestros::dispatch::Semaphore>(0);
    model->resetCsim([done, setLogger](bool success) {
        setLogger.logf(fku::level::kInfo, "CSIM reset %s", success ? "complete" : "failed");
        done->signal();
    });
    // The client service's callback queue waits here: never longer than 3 s.
    if (!done->wait(std::chrono::seconds(3))) setLogger.log(fku::level::kWarning, "CSIM reset timed out");
}
