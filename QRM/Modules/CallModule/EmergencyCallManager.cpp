#include "QRM/Modules/CallModule/EmergencyCallManager.h"

#include "QRM/Modules/CallModule/CallModuleEvents.h"
#include "QRM/Modules/Data/DataContextEvents.h"
#include "QRM/Modules/Data/DataEvents.h"
#include "QRM/Modules/Data/WiFiDataEvents.h"
#include "QRM/Source/Common/QRMGlobalEvents.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "Telvane/Source/Capabilities/QRMError.h"
#include "Telvane/Source/CarrierBundles/CarrierSettings.h"
#include "Telvane/Source/Events/PacketDataEvents.h"
#include "Telvane/Source/TVNRestServer/TVNRestServer.h"
#include "Telvane/Source/Utilities/FNKTimerService.h"

using namespace kestros::qpc;

namespace e911 {
namespace {

// Made per use: a logger keeps the log server it was made with.
fku::StaticLogger emLog() { return makeStaticLogger("em"); }

std::optional<kestros::plist::Value> bundleValue(const char* section, const char* key) {
    auto settings = getCarrierSettings();
    if (!settings) return std::nullopt;
    auto v = settings->copyValue("com.quillon.carrier", section, std::nullopt, false);
    if (!v || !v->isDictionary()) return std::nullopt;
    const auto& item = (*v)[key];
    if (item.isNull()) return std::nullopt;
    return item;
}

int64_t seconds(const char* key) {
    auto v = bundleValue("Voice", key);
    if (!v) return 20;
    return v->isNumber() ? v->asInt64() : 0;
}

}  // namespace

const char* toString(EmergencyCallState s) {
    static const char* names[] = {"EmergencyCallState::kIdle", "EmergencyCallState::kEnter", "EmergencyCallState::kReady",
                                  "EmergencyCallState::kPendingActivation", "EmergencyCallState::kDialed"};
    auto i = static_cast<uint32_t>(s);
    return i < 5 ? names[i] : "Unknown";
}

EmergencyCallManager::EmergencyCallManager(std::shared_ptr<EmergencyPdnService> data, Listener listener)
    : queue_(kestros::dispatch::Queue::createSerial("EmergencyCallManager")),
      data_(std::move(data)),
      listener_(std::move(listener)) {}

std::shared_ptr<EmergencyCallManager> EmergencyCallManager::create(std::shared_ptr<EmergencyPdnService> data,
                                                                   Listener listener) {
    auto m = std::shared_ptr<EmergencyCallManager>(new EmergencyCallManager(std::move(data), std::move(listener)));
    m->rest_ = std::make_unique<kestros::fku::RestModule>(m->queue_, "EmergencyCallManager");
    m->rest_->connect(TVNRestServer::createLocalConnection());
    m->subscribe();
    m->post([](EmergencyCallManager& self) { self.publishCallbackMode(); });
    return m;
}

void EmergencyCallManager::subscribe() {
    std::weak_ptr<EmergencyCallManager> weak = weak_from_this();
    // Each handler checks the connection type and queues its work itself.
    // The data side's own context-state event: its data-mode pairs tell whether the emergency
    // connection runs over Wi-Fi.
    connections_.emplace_back(event::data::pdpDataContextState.connect(
        weak, [weak](int, packet::State state, int mask, std::vector<DataModeConnectionMask> modes, uint64_t) {
            auto self = weak.lock();
            if (!self) return;
            std::vector<std::pair<int32_t, uint32_t>> pairs;
            pairs.reserve(modes.size());
            for (const auto& m : modes) pairs.emplace_back(static_cast<int32_t>(m.mode), m.mask);
            self->handlePdpContextState(static_cast<int32_t>(state), static_cast<uint32_t>(mask), pairs);
        }));
    connections_.emplace_back(event::data::pdpContextActivateError.connect(
        weak, [weak](int32_t contextId, int32_t error, uint32_t mask, int32_t family) {
            if (auto self = weak.lock()) self->handlePdpActivateError(contextId, error, mask, family);
        }));
    connections_.emplace_back(
        event::data::proxyUpdate.connect(weak, [weak](ProxyAddressList list, uint32_t mask, int32_t) {
            if (auto self = weak.lock()) self->handleProxyUpdate(list.addresses, mask);
        }));
    // The emergency connection's application id goes into every emergency dial's PDN info.
    connections_.emplace_back(event::data::ApplicationIDUpdate.connect(weak, [weak](int appId, int mask) {
        if (auto self = weak.lock()) self->handleAppIdChanged(appId, static_cast<uint32_t>(mask));
    }));
    connections_.emplace_back(event::global::E911StateReady.connect(weak, [weak] {
        if (auto self = weak.lock()) self->handleE911StateReady();
    }));
    connections_.emplace_back(event::data::dataWifiAvailable.connect(weak, [weak](bool available, InterfaceNameList) {
        if (auto self = weak.lock()) self->setDataWifiAvailable(available);
    }));
    connections_.emplace_back(event::global::CSCallDuringE911State.connect(weak, [weak] {
        if (auto self = weak.lock()) self->handleCSCallDuringE911State();
    }));
    connections_.emplace_back(event::call::emergencyCallConnected.connect(weak, [weak] {
        if (auto self = weak.lock()) self->handleEmergencyCallConnected();
    }));
}

void EmergencyCallManager::post(std::function<void(EmergencyCallManager&)> work) {
    std::weak_ptr<EmergencyCallManager> weak = weak_from_this();
    queue_->async([weak, work = std::move(work)] {
        if (auto self = weak.lock()) work(*self);
    });
}

int32_t EmergencyCallManager::allowedPdpTypeMask() const {
    auto v = bundleValue("Signaling", "AllowedPdpTypeMask");
    if (v) emLog().write(fku::level::kInfo, "val present in CB");
    return v && v->isNumber() ? static_cast<int32_t>(v->asInt64()) : 3;
}

void EmergencyCallManager::setState(EmergencyCallState s) {
    emLog().log(fku::level::kInfo, "Changing EmCallManager state from {} to {}", toString(state_), toString(s));
    state_ = s;
    if (s != EmergencyCallState::kPendingActivation) return;
    int64_t t = seconds("tLte911Timer");
    tlteTimer_.reset();
    if (t <= 0) return;
    std::weak_ptr<EmergencyCallManager> weak = weak_from_this();
    tlteTimer_ = FNKTimerService::instance()->createOneShotTimer(
        "Tlte timer", kestros::fku::TimeType::kUptime, std::chrono::seconds(t), queue_, [weak] {
            auto self = weak.lock();
            if (!self) return;
            emLog().write(fku::level::kInfo, "Tlte timer expired");
            self->fullExit();
        });
}

void EmergencyCallManager::prepareForCall(bool redial) {
    post([redial](EmergencyCallManager& self) {
        switch (self.state_) {
        case EmergencyCallState::kIdle: self.prepareE911State(redial); break;
        case EmergencyCallState::kDialed:
            if (redial) emLog().log(fku::level::kWarning, "Can not redial in state {}.", toString(self.state_));
            if (self.emPdnState_ == kPacketStateActive) {
                emLog().write(fku::level::kInfo, "Prepare another call: data context is already up, dial over IMS.");
                self.readyToDial(true);
            } else {
                emLog().write(fku::level::kInfo, "Prepare another call in kDialed state but no data context, WRONG state.");
                self.fullExit();
            }
            break;
        default:
            emLog().log(fku::level::kWarning, "Prepare another call without last one started? Wrong state {}.",
                        toString(self.state_));
            break;
        }
    });
}

void EmergencyCallManager::prepareE911State(bool redial) {
    if (state_ != EmergencyCallState::kIdle) {
        emLog().log(fku::level::kInfo, "prepareE911State: Already in state {}", toString(state_));
        return;
    }
    setState(EmergencyCallState::kEnter);
    if (listener_.stateEnter) listener_.stateEnter(redial);
    event::global::E911StateEnter.fire(redial);
    // Nothing here reports the network side ready, so the search timer's end (or a time-out of
    // 0 at once) runs the ready step: the call never waits for ever, with or without Wi-Fi.
    int64_t t = seconds("CellularE911SearchTimeout");
    searchTimer_.reset();
    if (t <= 0) {
        handleE911StateReady_sync();
        return;
    }
    emLog().write(fku::level::kInfo, "Starting E911 Search timer");
    std::weak_ptr<EmergencyCallManager> weak = weak_from_this();
    searchTimer_ = FNKTimerService::instance()->createOneShotTimer(
        "E911 Search Timer", kestros::fku::TimeType::kUptime, std::chrono::seconds(t), queue_, [weak] {
            auto self = weak.lock();
            if (!self) return;
            emLog().write(fku::level::kInfo, "E911 search timer expired");
            self->searchTimer_.reset();
            self->handleE911StateReady_sync();
        });
}

void EmergencyCallManager::handleE911StateReady() {
    post([](EmergencyCallManager& self) { self.handleE911StateReady_sync(); });
}

void EmergencyCallManager::handleE911StateReady_sync() {
    if (state_ != EmergencyCallState::kEnter) {
        emLog().log(fku::level::kInfo, "Got E911StateReady in wrong state {}", toString(state_));
        return;
    }
    searchTimer_.reset();
    setState(EmergencyCallState::kReady);
    if (data_ && (data_->getContextConfiguredByMask(kEmergencyConnectionMask, 0) ||
                  data_->getContextConfiguredByMask(kEmergencyConnectionMask, 1))) {
        bringupEmergencyPdn();
        return;
    }
    emLog().write(fku::level::kInfo, "Dialing CS");
    exitE911State();
    readyToDial(false);
}

void EmergencyCallManager::bringupEmergencyPdn() {
    if (!data_) {
        emLog().write(fku::level::kInfo, "iface is NULL ");
        return;
    }
    int32_t contextType = 0;
    if (data_->getActiveByMask(kEmergencyConnectionMask, contextType)) {
        emLog().write(fku::level::kInfo, "Em Pdp is already active");
        emPdnState_ = kPacketStateActive;
        emPdnOverWifi_ = contextType == 1;
        setState(EmergencyCallState::kDialed);
        readyToDial(true);
        return;
    }
    int32_t mask = allowedPdpTypeMask();
    if (mask & 2) {
        emLog().write(fku::level::kInfo, "bringupEmergencyPdn: Attempting to activate Pdp for ipv6");
        data_->setContextActiveByMask(kEmergencyConnectionMask, true, 2, "Activating Em Apn");
    } else if (mask & 1) {
        emLog().write(fku::level::kInfo, "bringupEmergencyPdn: Attempting to activate Pdp for ipv4");
        data_->setContextActiveByMask(kEmergencyConnectionMask, true, 1, "Activating Em Apn");
    } else {
        emLog().write(fku::level::kError, "No PdP Type Set...This is a fatal error. Dial over CS");
        exitE911State();
        readyToDial(false);
        return;
    }
    setState(EmergencyCallState::kPendingActivation);
}

void EmergencyCallManager::readyToDial(bool overIms) {
    if (overIms) {
        setSipEmergencyMode(true);
    } else {
        tlteTimer_.reset();
        setSipEmergencyMode(false);
    }
    if (listener_.readyToDial) listener_.readyToDial(overIms, overIms && emPdnOverWifi_);
    event::global::E911ReadyToDial.fire(overIms, overIms && emPdnOverWifi_);
}

void EmergencyCallManager::exitE911State() {
    tlteTimer_.reset();
    searchTimer_.reset();
    if (state_ == EmergencyCallState::kIdle)
        emLog().log(fku::level::kInfo, " exitE911State: Already in state {}", toString(state_));
    setState(EmergencyCallState::kIdle);
    setSipEmergencyMode(false);
    if (listener_.stateExit) listener_.stateExit();
    event::global::E911StateExit.fire();
}

void EmergencyCallManager::setSipEmergencyMode(bool mode) {
    if (mode == sipEmergencyMode_) return;
    emLog().log(fku::level::kInfo, "Updating SIP Emergency Mode from {} to {}", sipEmergencyMode_ ? 1 : 0, mode ? 1 : 0);
    sipEmergencyMode_ = mode;
    publishCallbackMode();
}

void EmergencyCallManager::deactivateEmergencyPdn() {
    // Also while an activation is still pending: one that completed after the exit would bring
    // the emergency mode back without a call.
    if (!data_) return;
    emLog().write(fku::level::kInfo, "Attempting to deactivate Pdp for both ipv4 & ipv6");
    data_->setContextActiveByMask(kEmergencyConnectionMask, false, 3, "Deactivating Em Apn");
}

void EmergencyCallManager::fullExit() {
    exitE911State();
    IMSClientResetEmergencyState(agent_);
    deactivateEmergencyPdn();
}

void EmergencyCallManager::publishCallbackMode() {
    callbackMode_.active = sipEmergencyMode_;
    callbackMode_.type = sipEmergencyMode_ ? (emPdnOverWifi_ ? 2 : 3) : callbackMode_.type;
    auto d = qpc_dictionary_create();
    qpc_dictionary_set_int64(d, "type", callbackMode_.type);
    qpc_dictionary_set_bool(d, "active", callbackMode_.active);
    if (rest_) rest_->setProperty("/tvn/props/emergency_callback_mode", d);
}

void EmergencyCallManager::handleEmergencyCallEnded() {
    post([](EmergencyCallManager& self) {
        // In kDialed the mode and the PDN stay up: the emergency callback mode.
        if (self.state_ != EmergencyCallState::kDialed) self.fullExit();
    });
}

void EmergencyCallManager::handleImsClientReady(AgentPtr agent) {
    post([agent](EmergencyCallManager& self) {
        self.agent_ = agent;
        if (!agent) return;
        std::weak_ptr<EmergencyCallManager> weak = self.weak_from_this();
        IMSClientRegisterForNotification(agent, kIMSEventEmergencyStateExited, true,
                                         [weak](int32_t event, const qpc_object_t&) {
                                             emLog().log(fku::level::kInfo, "Event: {}", IMSClientEventToString(event));
                                             if (event != kIMSEventEmergencyStateExited) {
                                                 emLog().write(fku::level::kInfo, "Cannot handle this event");
                                                 return;
                                             }
                                             if (auto s = weak.lock())
                                                 s->post([](EmergencyCallManager& m) { m.fullExit(); });
                                         });
    });
}

void EmergencyCallManager::handleCSCallDuringE911State() {
    post([](EmergencyCallManager& self) { self.fullExit(); });
}

void EmergencyCallManager::handleEmergencyCallConnected() {
    post([](EmergencyCallManager& self) {
        emLog().write(fku::level::kInfo, "Em call connected");
        self.tlteTimer_.reset();
    });
}

void EmergencyCallManager::setDataWifiAvailable(bool available) {
    post([available](EmergencyCallManager& self) { self.dataWifiAvailable_ = available; });
}

void EmergencyCallManager::handlePdpContextState(int32_t state, uint32_t mask,
                                                 const std::vector<std::pair<int32_t, uint32_t>>& modes) {
    if (!(mask & kEmergencyConnectionMask)) return;
    post([state, modes](EmergencyCallManager& self) {
        self.emPdnOverWifi_ = false;
        for (const auto& [mode, m] : modes)
            if (m & kEmergencyConnectionMask) {
                self.emPdnOverWifi_ = mode == kDataModeLTEiTech;
                break;
            }
        if (state == self.emPdnState_) return;
        self.emPdnState_ = state;
        if (state == kPacketStateActive) {
            emLog().write(fku::level::kInfo, "Em Pdp became active");
            self.setState(EmergencyCallState::kDialed);
            self.readyToDial(true);
        } else if (state == kPacketStateInactive) {
            emLog().write(fku::level::kInfo, "Em Pdp became inactive.");
            switch (self.state_) {
            case EmergencyCallState::kIdle:
                emLog().write(fku::level::kInfo, "Em PDP became inactive, and we are already in kIdle.");
                break;
            case EmergencyCallState::kEnter:
                emLog().log(fku::level::kInfo, "Em PDP bacame inactive, We shouldn't be in state {}.",
                            toString(self.state_));
                self.exitE911State();
                break;
            case EmergencyCallState::kReady:
            case EmergencyCallState::kPendingActivation:
                emLog().write(fku::level::kInfo, "Em PDP bacame inactive, dialing CS ");
                self.exitE911State();
                self.readyToDial(false);
                break;
            case EmergencyCallState::kDialed:
                emLog().write(fku::level::kInfo, "Pdn went down after call was dialed");
                self.exitE911State();
                IMSClientResetEmergencyState(self.agent_);
                break;
            }
        }
    });
}

void EmergencyCallManager::handlePdpActivateError(int32_t contextId, int32_t error, uint32_t mask, int32_t ipFamily) {
    if (!(mask & kEmergencyConnectionMask)) return;
    post([contextId, error, ipFamily](EmergencyCallManager& self) {
        emLog().log(fku::level::kInfo, "Activate error for Em Pdn ={}", QRMErrorString(static_cast<uint32_t>(error)));
        if ((ipFamily & 2) && (self.allowedPdpTypeMask() & 1)) {
            emLog().log(fku::level::kInfo,
                        "handleDataContextStatusChanged_sync:Attempting to activate Pdp (ID = {}) for ipv4", contextId);
            if (self.data_) self.data_->setContextActiveByMask(kEmergencyConnectionMask, true, 1, "Activating Em Apn");
            self.setState(EmergencyCallState::kPendingActivation);
            return;
        }
        self.emPdnOverWifi_ = false;
        self.exitE911State();
        if (self.listener_.readyToDial) self.listener_.readyToDial(false, false);
        event::global::E911ReadyToDial.fire(false, false);
    });
}

void EmergencyCallManager::handleProxyUpdate(const std::vector<std::string>& addresses, uint32_t mask) {
    if (!(mask & kEmergencyConnectionMask)) return;
    post([addresses](EmergencyCallManager& self) {
        self.proxies_ = addresses;
        emLog().log(fku::level::kInfo, "Count of Em IP address list = {}", self.proxies_.size());
    });
}

void EmergencyCallManager::handleAppIdChanged(int32_t appId, uint32_t mask) {
    if (!(mask & kEmergencyConnectionMask)) return;
    post([appId](EmergencyCallManager& self) {
        emLog().log(fku::level::kInfo, "handle Em AppIDChanged_sync: AppID = {}", appId);
        self.appId_ = static_cast<uint8_t>(appId);
    });
}

bool EmergencyCallManager::getEmergencyMode() { return queue_->syncValue([&] { return sipEmergencyMode_; }); }
bool EmergencyCallManager::isEmergencyCallOngoing() {
    return queue_->syncValue([&] { return state_ != EmergencyCallState::kIdle; });
}
bool EmergencyCallManager::isEmergencyPdnOverWifi() { return queue_->syncValue([&] { return emPdnOverWifi_; }); }
uint8_t EmergencyCallManager::getEmergencyAppId() { return queue_->syncValue([&] { return appId_; }); }
EmergencyCallManager::EmergencyPdnInfo EmergencyCallManager::getEmergencyPdnInfo() {
    return queue_->syncValue([&] {
        EmergencyPdnInfo info;
        info.appId = appId_;
        // Connection type 18: the emergency connection (mask 0x40000).
        if (data_) info.networkInterface = data_->getNetworkInterface(18);
        info.proxies = proxies_;
        return info;
    });
}
EmergencyCallState EmergencyCallManager::getState() { return queue_->syncValue([&] { return state_; }); }
CurrentEmergencyCallBackMode EmergencyCallManager::getCallbackMode() {
    return queue_->syncValue([&] { return callbackMode_; });
}

}  // namespace e911
