#include "QRM/Modules/SMS/MmsController.h"
#include "QRM/Modules/SMS/SmsInterface.h"

#include <filesystem>
#include <fstream>
#include <mutex>

#include "QRM/Modules/Data/DataEvents.h"
#include "Telvane/Source/Events/TelvaneEvents.h"
#include "Telvane/Source/CarrierBundles/CarrierSettings.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleEvents.h"
#include "Telvane/Source/Capabilities/ProductCapabilities.h"
#include "QRM/Modules/CallModule/CallController.h"
#include "QRM/Modules/Registration/QRMRadioModule.h"
#include "QRM/Modules/Registration/RegistrationInterface.h"
#include "QRM/Modules/Subscriber/SimModel.h"
#include "QRM/Modules/Subscriber/SubscriberEvents.h"
#include "Telvane/Source/TVNQpcServer/Handlers/PacketDataSupport.h"
#include "Telvane/Source/TVNQpcServer/Handlers/RadioModuleAccess.h"
#include "QRM/Modules/SMS/MMSSettings.h"
#include "QRM/Modules/SMS/MessageOperation.h"
#include "QRM/Modules/SMS/SmsHelpers.h"
#include "QRM/Modules/SMS/Mms/MmsMessage.h"
#include "QRM/Modules/SMS/Mms/MmsServer.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "QRM/Source/PlatformSpecific/QRMPlatform.h"
#include "Telvane/Source/TVNRestServer/TVNRestServer.h"

// The controller's provisioning, the daemon's events it follows, and the settings it takes from the
// carrier bundle and the radio.

namespace mms {

// ---- provisioning

void Controller::setProvisioning(Provisioning provisioning, std::function<Identities()> identities) {
    onQueue([provisioning, identities](Controller& self) {
        self.provisioning_ = provisioning;
        self.identities_ = identities;
        std::error_code ec;
        self.provisioningSent_ = std::filesystem::exists(self.provisioningMarkerPath_sync(), ec);
        self.checkProvisioning_sync();
    });
}

void Controller::setServiceState(bool registered, bool smsOnline, bool smscAvailable) {
    onQueue([registered, smsOnline, smscAvailable](Controller& self) {
        self.registered_ = registered;
        self.smsOnline_ = smsOnline;
        self.smscAvailable_ = smscAvailable;
        self.checkProvisioning_sync();
    });
}

bool Controller::handleMessageSent(uint32_t id, bool success) {
    if (id != kProvisioningId) return false;
    onQueue([success](Controller& self) {
        self.provisioningResult_sync(success);
    });
    return true;
}

std::string Controller::provisioningMarkerPath() const {
    std::string path;
    queue_->sync([&] { path = provisioningMarkerPath_sync(); });
    return path;
}

std::string Controller::provisioningMarkerPath_sync() const {
    const Identities ids = identities_ ? identities_() : radioIdentities();
    // No marker without the wireless user's home: the check then finds none and writing one fails.
    const char* home = GetWirelessUserDirectory();
    if (!home) return {};
    return std::string(home) + "/mms.provisioned." + (ids.hasSimModel ? ids.iccid : "");
}

void Controller::checkProvisioning_sync() {
    auto log = makeStaticLogger("mms.controller");
    if (provisioningSent_) {
        log.write(fku::level::kInfo, "Provisioning request already sent");
        return;
    }
    if (provisioning_.messageType == 0 || provisioning_.address.empty()) return;
    const char* missing = !registered_          ? "Device has not camped on the network"
                          : !dataContextUsable_ ? "Can't use data context"
                          : !smsOnline_         ? "Sms is not available"
                          : !smscAvailable_     ? "Service center address not available"
                                                : nullptr;
    if (missing) {
        log.write(fku::level::kInfo, missing);
        return;
    }
    const Identities ids = identities_ ? identities_() : radioIdentities();
    // The body carries the device's identities: it is never logged.
    const std::string body = provisioningBody(provisioning_.format, ids.imei, ids.iccid, ids.imsi, ids.os);
    if (provisioning_.messageType == 2) {
        auto message = std::make_shared<MmsMessage>();
        message->setMessageType(type::kSendReq);
        message->addTo(provisioning_.address, true);
        message->addPartFromData(reinterpret_cast<const uint8_t*>(body.data()), body.size(), "text/plain");
        auto op = std::make_shared<MmsSendOperation>(nullptr, server_);
        op->id = kProvisioningId;
        op->setMessage(std::move(message));  // not spooled: it cannot be read back
        enqueue_sync(op, false);
    } else if (provisioning_.messageType == 1) {
        if (auto d = delegate_.lock()) d->queueProvisioningSms(kProvisioningId, provisioning_.address, body);
    }
}

void Controller::provisioningResult_sync(bool success) {
    provisioningSent_ = success;
    if (!success) return;
    const std::string path = provisioningMarkerPath_sync();
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    std::ofstream marker(path, std::ios::app);
    if (!marker) makeStaticLogger("mms.controller").write(fku::level::kInfo, "Failed to create mms provisioning file");
}

void Controller::subscribeToEvents() {
    std::weak_ptr<Controller> weak = weak_from_this();
    auto connection = event::data::connectionAvailability.connect(
        weak, [weak](bool, std::vector<DataConnectionAvailability> entries) {
            auto self = weak.lock();
            if (!self) return;
            std::vector<int32_t> statuses;
            for (const auto& e : entries) statuses.push_back(e.available ? 0 : (e.reason != 0 ? e.reason : -1));
            self->setConnectionAvailability(statuses);
        });
    // Each service-state event updates its input on this queue and checks the provisioning.
    auto onQueue = [weak](std::function<void(Controller&)> f) {
        if (auto self = weak.lock()) {
            self->queue_->async([weak, f] {
                if (auto s = weak.lock()) {
                    f(*s);
                    s->checkProvisioning_sync();
                }
            });
        }
    };
    auto online = event::smsevents::smsOnline.connect(weak, [onQueue](bool on) {
        onQueue([on](Controller& c) { c.smsOnline_ = on; });
    });
    auto available = event::smsevents::smscAddressAvailable.connect(weak, [onQueue] {
        onQueue([](Controller& c) { c.smscAvailable_ = true; });
    });
    auto fetchError = event::smsevents::smscFetchError.connect(weak, [onQueue] {
        onQueue([](Controller& c) { c.smscAvailable_ = false; });
    });
    auto rat = event::global::RATChanged.connect(weak, [onQueue](RadioAccessTechnology r) {
        const int32_t v = static_cast<int32_t>(r);
        onQueue([v](Controller& c) { c.registered_ = v != -1 && v != 10; });
    });
    auto onQueueOnly = [weak](std::function<void(Controller&)> f) {
        if (auto self = weak.lock()) {
            self->queue_->async([weak, f] {
                if (auto s = weak.lock()) f(*s);
            });
        }
    };
    // The SIM's records were read again: the marker of another SIM may be the one that counts now.
    auto infoAvailable = event::subscriber::info_available.connect(weak, [onQueue] {
        onQueue([](Controller& c) {
            std::error_code ec;
            c.provisioningSent_ = std::filesystem::exists(c.provisioningMarkerPath_sync(), ec);
        });
    });
    auto attached = event::global::dataAttached.connect(weak, [onQueueOnly] {
        onQueueOnly([](Controller& c) { c.dataAttached_ = true; });
    });
    auto notAttached = event::global::dataNotAttached.connect(weak, [onQueueOnly] {
        onQueueOnly([](Controller& c) { c.dataAttached_ = false; });
    });
    auto cellular = event::global::cellularDataStatusAvailable.connect(weak, [onQueueOnly](bool on) {
        onQueueOnly([on](Controller& c) { c.cellularDataEnabled_ = on; });
    });
    auto dump = event::global::dumpState.connect(weak, [onQueueOnly] {
        onQueueOnly([](Controller& c) {
            auto log = makeStaticLogger("mms.controller");
            for (const auto& line : c.dumpLines_sync()) {
                // The centre's own dump, on its own logger, in the place of its summary line.
                if (c.server_ && line.rfind("MMS server: ", 0) == 0) {
                    c.server_->dump();
                    continue;
                }
                log.write(fku::level::kInfo, line.c_str());
            }
        });
    });
    // A new or changed carrier bundle brings new MMS settings; the override made for the old
    // one no longer applies.
    auto setup = event::carrier::carrier_bundle_setup.connect(
        weak, [weak](BundleChangeType type, WirelessTechnologyList, BundleTechnologyType) {
            if (type == BundleChangeType::kBundleChangeTypeNoChange) return;
            auto self = weak.lock();
            if (!self) return;
            self->reloadMmsSettings();
            self->updateCharset();
        });
    queue_->sync([&] {
        carrierSetup_c_ = std::move(setup);
        availability_ = std::move(connection);
        smsOnline_c_ = std::move(online);
        smscAvailable_c_ = std::move(available);
        smscFetchError_c_ = std::move(fetchError);
        rat_c_ = std::move(rat);
        infoAvailable_c_ = std::move(infoAvailable);
        attached_c_ = std::move(attached);
        notAttached_c_ = std::move(notAttached);
        cellularData_c_ = std::move(cellular);
        dump_c_ = std::move(dump);
        const StartState state = startStateReader_ ? startStateReader_() : readStartState();
        callActive_ = state.callActive;
        cellularDataEnabled_ = state.cellularDataEnabled;
        dataAttached_ = state.dataAttached;
        registered_ = state.registered;
        if (state.smsOnline) smsOnline_ = *state.smsOnline;
        if (state.smscAvailable) smscAvailable_ = *state.smscAvailable;
        std::error_code ec;
        provisioningSent_ = std::filesystem::exists(provisioningMarkerPath_sync(), ec);
        checkProvisioning_sync();
        loadMmsSettings_sync();
    });
    // The data service answers with a fresh "connectionAvailability".
    event::data::recalculateConnectionAvailability.fire(true, "MMS Data Context");
}

Controller::Identities Controller::radioIdentities() {
    // No source of the IMEI exists without a baseband; it stays empty.
    Identities ids;
    if (QRMRadioModule* radio = handlerRadioModule()) ids.os = radio->getOsVersion();
    if (auto sim = radioSimModel()) {
        ids.hasSimModel = true;
        sim->copyIdentityString(0, ids.iccid);
        sim->copyIdentityString(3, ids.imsi);
    }
    return ids;
}

void Controller::setStartStateReader(std::function<StartState()> reader) {
    queue_->sync([&] { startStateReader_ = std::move(reader); });
}

Controller::StartState Controller::readStartState() {
    StartState state;
    if (auto calls = getSharedCallController()) state.callActive = calls->anyCallsConnected(15);
    state.cellularDataEnabled = ::isCellularDataEnabled();
    if (QRMRadioModule* radio = handlerRadioModule()) {
        if (auto registration = radio->getRegistrationModel()) {
            state.dataAttached = registration->isDataAttached();
            const int32_t rat = registration->getRadioAccessTechnology();
            state.registered = rat != -1 && rat != 10;
        }
    }
    if (auto facade = SmsInterface::instance()) {
        state.smsOnline = facade->isSmsOnline();
        state.smscAvailable = facade->isServiceCenterAddressAvailable();
    }
    return state;
}

std::vector<std::string> Controller::dumpLines() const {
    std::vector<std::string> lines;
    queue_->sync([&] { lines = dumpLines_sync(); });
    return lines;
}

std::vector<std::string> Controller::dumpLines_sync() const {
    auto b = [](bool v) { return std::string(v ? "true" : "false"); };
    std::vector<std::string> out;
    auto list = [&](const char* title, const std::deque<OperationPtr>& ops) {
        out.emplace_back(title);
        for (const auto& op : ops) out.push_back("  " + std::to_string(op->id));
    };
    list("Pending MT MMS: ", pendingMt_);
    list("Pending MO MMS: ", pendingMo_);
    list("Deferred MT MMS: ", deferredMt_);
    if (server_) out.push_back("MMS server: " + server_->baseUrl);
    out.push_back("User enable MMS: " + b(userMmsEnabled_));
    out.push_back("SMS service online: " + b(smsOnline_));
    out.push_back("SMSC address available: " + b(smscAvailable_));
    out.push_back("Provisioning request sent: " + b(provisioningSent_));
    out.push_back("Registered: " + b(registered_));
    out.push_back("MMS operation allowed: " + b(isMmsOperationAllowed_sync()));
    out.push_back("Default char set: " + std::to_string(defaultCharset_));
    out.push_back("Data context can be used: " + b(dataContextUsable_));
    out.push_back("Data context not usable reason: " + std::to_string(notUsableReason_));
    out.push_back("Call wait info: Call active: " + b(callActive_) +
                  " Max call wait period: " + std::to_string(maxCallWaitPeriod_));
    out.push_back("MMS allowed while data roaming: " + b(mmsAllowedWhileDataRoaming_));
    out.push_back("MMS allowed while data off: " + b(mmsAllowedWhileDataOff_));
    // The address is the carrier's number, not the user's; the format names fields only.
    out.push_back("MMS provisioning address: " + provisioning_.address);
    out.push_back("MMS provisioning message type: " + std::to_string(provisioning_.messageType));
    out.push_back("MMS provisioning message format: " + provisioning_.format);
    return out;
}

void Controller::updateCharset(std::shared_ptr<const CarrierSettingsBase> carrier) {
    if (!carrier) carrier = getCarrierSettings();
    const int32_t encoding = carrier ? sms::getSmsEncodingSetting(*carrier) : -1;
    onQueue([encoding](Controller& self) {
        // The platform's two Korean string encodings.
        self.defaultCharset_ = (encoding == 1058 || encoding == 2368) ? 36 : 106;
        makeStaticLogger("mms.controller")
            .logf(fku::level::kInfo, "Updated mms char set to: %s", charset::charsetName(static_cast<int32_t>(self.defaultCharset_)).c_str());
    });
}

uint32_t Controller::defaultCharset() const {
    uint32_t v = 0;
    queue_->sync([&] { v = defaultCharset_; });
    return v;
}

bool Controller::isDataAttached() const {
    bool v = false;
    queue_->sync([&] { v = dataAttached_; });
    return v;
}

bool Controller::isCellularDataEnabled() const {
    bool v = false;
    queue_->sync([&] { v = cellularDataEnabled_; });
    return v;
}

void Controller::setConnectionAvailability(const std::vector<int32_t>& statuses) {
    onQueue([statuses](Controller& self) {
        auto log = makeStaticLogger("mms.controller");
        if (!statuses.empty() && (statuses[0] == 0) != self.internetAvailable_) {
            self.internetAvailable_ = statuses[0] == 0;
            log.logf(fku::level::kInfo, "Internet availability is changing to: %s",
                     self.internetAvailable_ ? "true" : "false");
        }
        if (statuses.size() <= static_cast<size_t>(kDataConnectionMMS)) {
            log.write(fku::level::kError, "Connection vector doesn't contain information for mms data connection");
            return;
        }
        self.notUsableReason_ = statuses[kDataConnectionMMS];
        self.callActive_ = self.notUsableReason_ == kReasonCallActive;
        if (self.worker_) self.worker_->setCallWaitInfo({self.callActive_, self.maxCallWaitPeriod_});
        const bool usable = self.notUsableReason_ == 0;
        if (usable != self.dataContextUsable_) {
            self.dataContextUsable_ = usable;
            self.checkProvisioning_sync();
            self.evaluateQueues_sync();
        }
    });
}

void Controller::setRadioSimMode(RadioSimMode mode, bool switchable) {
    onQueue([mode, switchable](Controller& self) {
        if (mode != RadioSimMode::kUnknown) self.radioSimMode_ = mode;
        self.radioSimModeSwitchable_ = switchable;
        self.evaluateQueues_sync();
    });
}

void Controller::setMmsAllowedOnInternet(bool allowed, bool whileDataRoaming) {
    onQueue([allowed, whileDataRoaming](Controller& self) {
        self.mmsAllowedOnInternet_ = allowed;
        self.mmsAllowedWhileDataRoaming_ = whileDataRoaming;
        self.publishSettings_sync();
        self.evaluateQueues_sync();
    });
}

void Controller::setSettingsLoader(SettingsLoader loader, std::function<void()> clearOverride) {
    onQueue([loader = std::move(loader), clearOverride = std::move(clearOverride)](Controller& self) mutable {
        self.settingsLoader_ = std::move(loader);
        self.clearOverride_ = std::move(clearOverride);
    });
}

void Controller::loadMmsSettings() {
    onQueue([](Controller& self) { self.loadMmsSettings_sync(); });
}

void Controller::reloadMmsSettings(std::function<void()> done) {
    // `done` is held until the reload ran, also when the controller went away meanwhile.
    queue_->async([weak = weak_from_this(), done = std::move(done)] {
        if (auto self = weak.lock()) {
            if (self->clearOverride_) {
                self->clearOverride_();
            } else {
                MMSSettings(nullptr, MobilePreferences::helper()).clearOverride();
            }
            self->loadMmsSettings_sync();
        }
        if (done) done();
    });
}

void Controller::loadMmsSettings_sync() {
    MmsCarrierPolicy policy;
    std::shared_ptr<MmsServer> server;
    if (!getProductCapabilities().fSupportsMms) {
        makeStaticLogger("mms.controller").write(fku::level::kInfo, "Device doesn't support MMS");
    } else if (settingsLoader_) {
        server = settingsLoader_(policy);
    } else {
        server = MMSSettings(getCarrierSettings(), MobilePreferences::helper()).readServer(policy);
    }
    server_ = std::move(server);
    mmsAllowedWhileDataRoaming_ = policy.mmsAllowedWhileDataRoaming;
    mmsAllowedWhileDataOff_ = policy.mmsAllowedWhileDataOff;
    mmsAllowedOnInternet_ = policy.mmsAllowedOnInternet;
    maxCallWaitPeriod_ = policy.maxVoiceCallWaitPeriod;
    provisioning_.address = policy.provisioningAddress;
    provisioning_.messageType = static_cast<int32_t>(policy.provisioningMessageType);
    provisioning_.format = policy.provisioningMessageFormat;
    if (worker_) worker_->setCallWaitInfo({callActive_, maxCallWaitPeriod_});
    publishSettings_sync();
    updateMmsAllowed_sync();
    if (auto d = delegate_.lock()) d->mmsConfigurationChanged(server_ != nullptr);
}

// The settings getters read a copy: an exchange may hold the controller's queue for minutes.
void Controller::publishSettings_sync() {
    std::lock_guard lock(publishedMutex_);
    published_ = {server_, mmsAllowedWhileDataRoaming_, mmsAllowedWhileDataOff_};
}

bool Controller::hasMmsServer() const { return getMmsServer() != nullptr; }

std::shared_ptr<MmsServer> Controller::getMmsServer() const {
    std::lock_guard lock(publishedMutex_);
    return published_.server;
}

int32_t Controller::getMaxMessageSize() const {
    auto server = getMmsServer();
    return server ? server->maxMessageSize : -1;
}

bool Controller::isMmsAllowedWhileDataRoaming() const {
    std::lock_guard lock(publishedMutex_);
    return published_.whileDataRoaming;
}

bool Controller::isMmsAllowedWhileDataOff() const {
    std::lock_guard lock(publishedMutex_);
    return published_.whileDataOff;
}

bool Controller::observeRadioSimModeProperties(kestros::qpc::qpc_connection_t connection) {
    using namespace kestros::qpc;
    auto rest = std::make_unique<kestros::fku::RestModule>(queue_, "mms.controller");
    if (!rest->connect(std::move(connection))) return false;
    std::weak_ptr<Controller> weak = weak_from_this();
    auto integer = [](const qpc_object_t& v) -> int64_t {
        return qpc_get_type(v) == QPC_TYPE_INT64 ? qpc_int64_get_value(v) : 0;
    };
    // Both sinks are delivered on the controller's queue.
    rest->observeProperty(kRadioSimModePath, [weak, integer](const qpc_object_t& v) {
        if (auto self = weak.lock()) self->setRadioSimModeValue(integer(v));
    });
    rest->observeProperty(kDataUsageStatusPath, [weak, integer](const qpc_object_t& v) {
        if (auto self = weak.lock()) self->setDataUsageStatus(static_cast<uint8_t>(integer(v)));
    });
    queue_->sync([&] {
        rest_ = std::move(rest);
        radioSimModeSwitchable_ = true;
        if (!assertions_) RestAssertionManager<radio_mode_toggle>::instance()->setDefaultValue(RadioSimMode::kUnknown);
    });
    return true;
}

void Controller::useRadioStack() {
    useWorker(MmsDataService::radio(), MmsPower::platform());
    // The daemon's data service reports the MMS connection: until it has, MMS cannot use it.
    queue_->sync([&] {
        dataContextUsable_ = false;
        notUsableReason_ = 1;
        checkProvisioning_sync();
        evaluateQueues_sync();
    });
    event::data::recalculateConnectionAvailability.fire(true, "MMS Data Context");
    if (!getProductCapabilities().fSwitchesRadioSimMode) return;
    if (!observeRadioSimModeProperties(TVNRestServer::createLocalConnection())) {
        makeStaticLogger("mms.controller").write(fku::level::kError, "Unable to follow the radio SIM mode properties");
    }
}

void Controller::setRadioSimModeValue(int64_t value) {
    if ((value & 0xFF) == 0) return;
    onQueue([value](Controller& self) {
        self.radioSimMode_ = static_cast<RadioSimMode>(value & 0xFF);
        self.evaluateQueues_sync();
    });
}

void Controller::setDataUsageStatus(uint8_t status) {
    onQueue([status](Controller& self) {
        self.dataUsageStatus_ = status;
        if (status != 0) return;
        makeStaticLogger("mms.controller").write(fku::level::kInfo, "Data usage is idle, checking if SS assertion is required");
        self.acquireSingleMode_sync();
    });
}

void Controller::setMaxCallWaitPeriod(int32_t seconds) {
    onQueue([seconds](Controller& self) {
        self.maxCallWaitPeriod_ = seconds;
        if (self.worker_) self.worker_->setCallWaitInfo({self.callActive_, self.maxCallWaitPeriod_});
    });
}

}  // namespace mms
