#include "QRM/Modules/CallModule/CallController.h"

#include <mutex>

#include "QRM/Modules/CallModule/CallControllerImpl.h"
#include "QRM/Modules/Data/DataServiceInterface.h"
#include "QRM/Modules/IMS/SystemDeterminationManager.h"
#include "QRM/Source/Common/QRMRadioModuleInstance.h"
#include "QRM/Source/Common/QRMSharedSlot.h"
#include "Telvane/Source/Daemon/PowerObserver.h"

const char* getCallSourceModeName(int64_t mode) {
    switch (mode) {
    case kTVNCallSourceModeNormal: return "TVNCallSourceMode::kTVNCallSourceModeNormal";
    case kTVNCallSourceModeRelay: return "TVNCallSourceMode::kTVNCallSourceModeRelay";
    default: return "Unknown";
    }
}

const char* getPhoneCallSubTypeName(PhoneCallSubType type) {
    switch (type) {
    case PhoneCallSubType::Telephony: return "Telephony";
    case PhoneCallSubType::Wifi: return "Wifi";
    case PhoneCallSubType::LTE: return "LTE";
    default: return "Unknown";
    }
}

CallController::~CallController() = default;

CurrentCallInfo CallController::dial(const std::string&, const std::string&, bool, int32_t, const std::string&,
                                     int64_t) {
    return {};
}
CurrentCallInfo CallController::dialVoicemail(const std::string&, const std::string&, int64_t) { return {}; }
CurrentCallInfo CallController::pullCallFromOtherDevice(const std::string&, const std::string&, int32_t, int32_t,
                                                        const std::optional<CallUuid>&) {
    return {};
}
std::vector<CurrentCallInfo> CallController::copyCurrentCallInfos() { return {}; }
bool CallController::isPullCallPossible() { return false; }
bool CallController::hasCall(const CallUuid&) { return false; }
bool CallController::anyCallsConnected(uint32_t) { return false; }
bool CallController::isAnyCallActiveOrHeld() { return false; }
std::string CallController::getUssdString() { return {}; }
bool CallController::isUssdResponseRequested() { return false; }
int32_t CallController::getMultiPartyCallCountMaximum() { return 0; }
bool CallController::isEmergencyCallActive() { return false; }
bool CallController::isEmergencyCallActiveForCallType(PhoneCallSubType) { return false; }
bool CallController::isVoicePrivacyActive() { return false; }
int64_t CallController::getDtmfType() { return 0; }
std::string CallController::copyDtmfHardPauseDigits(bool& readyToSend) {
    readyToSend = false;
    return {};
}
bool CallController::getCallMediaStatus() { return false; }
void CallController::getCallManagementState(CallManagementState& state) { state = CallManagementState(); }
bool CallController::addHeldToMultiPartyCall() { return false; }
bool CallController::swapCalls(const CallUuid&) { return false; }
void CallController::answerCall(const CallUuid&, const std::string&, int64_t) {}
void CallController::answerWaitingCallEndingHeld(int64_t) {}
void CallController::endActiveCall(const std::string&, int64_t) {}
void CallController::endCall(const CallUuid&) {}
void CallController::endCallWithCause(const CallUuid&, int32_t) {}
void CallController::endAllCalls() {}
void CallController::sendToVoicemail(const CallUuid&) {}
void CallController::createPrivateConversation(const CallUuid&) {}
void CallController::holdOrUnholdCall(const CallUuid&) {}
void CallController::setSilentHours(bool, const kestros::qpc::qpc_connection_t&) {}
void CallController::setVoicePrivacy(bool) {}
void CallController::setSupportsVoiceCall(bool) {}
void CallController::switchCallSource(const CallUuid&, int64_t) {}
void CallController::switchAllCallsSource(int64_t) {}
void CallController::sendUssdResponse(const std::string&) {}
void CallController::cancelUssdSession() {}
void CallController::startDtmfTone(uint32_t) {}
void CallController::stopDtmfTone() {}
void CallController::sendDtmfDigitsNow() {}
void CallController::setDtmfType(int64_t) {}
void CallController::cancelDtmfHardPause() {}

namespace {
QRMSharedSlot<CallController>& holder() { return sharedSlot<CallController>(); }

// The emergency connection as the radio module's data service keeps it. The service is looked up
// on each use: the radio module owns it, and the emergency manager lives as long as the process.
class DataServiceEmergencyPdn final : public e911::EmergencyPdnService {
public:
    void setContextActiveByMask(uint32_t mask, bool activate, int32_t ipFamily, const std::string& reason) override {
        if (auto data = getDataServiceInterface())
            data->setConnectionActive(mask, activate, static_cast<uint32_t>(ipFamily), reason);
    }
    bool getActiveByMask(uint32_t mask, int32_t& contextType) override {
        auto data = getDataServiceInterface();
        if (!data) return false;
        int32_t contextId = -1;
        bool active = false;
        data->getActiveAndIdByMask(mask, contextId, active, contextType);
        return active;
    }
    bool getContextConfiguredByMask(uint32_t mask, int32_t contextType) override {
        auto data = getDataServiceInterface();
        return data && data->getContextConfiguredByMask(mask, static_cast<DataContextType>(contextType));
    }
    std::string getNetworkInterface(int32_t connectionType) override {
        auto data = getDataServiceInterface();
        return data ? data->getNetworkInterfaceByConnection(static_cast<uint32_t>(connectionType)) : std::string();
    }
};
}  // namespace

std::shared_ptr<CallController> getSharedCallController() {
    return holder().get();
}

void setSharedCallController(std::shared_ptr<CallController> controller) {
    holder().set(std::move(controller));
}

void startCallModule() {
    constexpr uint32_t kCallModelBit = 0x1000000;
    if (!hasRadioModels(kCallModelBit) || getSharedCallController()) return;
    CallControllerImpl::Options options;
    // Over Wi-Fi too the emergency connection is the data service's (the Wi-Fi data path carries
    // it beside IMS); without a data service the emergency manager dials over CS.
    if (getDataServiceInterface()) options.emergencyPdn = std::make_shared<DataServiceEmergencyPdn>();
    setSharedCallController(CallControllerImpl::create(callModuleAgentClient(), std::move(options)));
}

std::shared_ptr<ImsCallAgent> callModuleAgentClient() {
    AgentPtr agent;
    auto sdm = SystemDeterminationManager::sharedInstance();
    sdm->getQueue()->sync([&] { agent = sdm->getClient_sync(); });
    if (agent) return agent;
    return IMSClientCreate(kestros::dispatch::Queue::createSerial("com.quillon.telephony.imsagent.client"));
}
