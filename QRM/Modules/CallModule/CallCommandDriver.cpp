#include "QRM/Modules/CallModule/CallCommandDriver.h"

#include <sstream>

#include "QRM/Modules/Registration/QRMRadioModule.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "QRM/Source/Common/QRMRadioModuleInstance.h"
#include "QRM/Source/PlatformSpecific/QRMPlatform.h"
#include "Telvane/Source/Capabilities/ProductCapabilities.h"
#include "Telvane/Source/CarrierBundles/CarrierSettings.h"
#include "Telvane/Source/Daemon/PowerObserver.h"

namespace {
// Made per use: a logger keeps the log server it was made with.
fku::StaticLogger driverLog() { return makeStaticLogger("call.CmdDriver"); }
constexpr uint32_t kSupplementaryServicesModel = 0x4000;
}  // namespace

const char* capabilityKeyText(CapabilityKey key) {
    static const char* names[] = {"kMaxSupportedCallCountKey", "kMaxMultiPartyCallCountKey", "kSwappableKey",
                                  "kMergeableKey",             "kAmbiguousMultiPartyKey",    "kAmbiguousCallListKey",
                                  "kAddCallAllowedKey",        "kHoldAllowedKey",            "kEndToneInProgressKey",
                                  "kEndAndAnswerAllowedKey",   "kIsConferenceSideBarBlockedKey", "kVoicePrivacyKey",
                                  "kSendDTMFInBursts",         "kHardPauseSupportedKey",     "kPhoneServicesActiveKey",
                                  "kPhoneCallSubTypeKey"};
    auto i = static_cast<uint32_t>(key);
    return i < 16 ? names[i] : "";
}

const char* nas::toString(ImsCallStatus s) {
    switch (s) {
    case ImsCallStatus::Start: return "nas::ImsCallStatus::Start";
    case ImsCallStatus::Stop: return "nas::ImsCallStatus::Stop";
    default: return "Unknown";
    }
}

CallCommandDriver::CallCommandDriver(kestros::dispatch::QueuePtr queue, std::string name)
    : queue_(std::move(queue)), name_(std::move(name)) {}

CallCommandDriver::~CallCommandDriver() = default;

void CallCommandDriver::startOTASP() { driverLog().write(fku::level::kError, "OTASP not suppored"); }
void CallCommandDriver::commitOTASP() { driverLog().write(fku::level::kError, "OTASP not suppored"); }

void CallCommandDriver::setCapability(CapabilityKey key, int32_t value) { capabilities_[key] = value; }

int32_t CallCommandDriver::getCapability(CapabilityKey key) const {
    auto it = capabilities_.find(key);
    return it == capabilities_.end() ? 0 : it->second;
}

std::string CallCommandDriver::dumpState() {
    std::ostringstream o;
    o << "Command Driver Name: " << name_ << "\n"
      << "Call Capabilities: \n";
    for (const auto& [key, value] : capabilities_) o << "\t" << capabilityKeyText(key) << " = " << value << "\n";
    return o.str();
}

bool CallCommandDriver::isIncomingCallAllowed(bool isWaiting) {
    bool ringEverywhere = false;
    if (auto settings = getCarrierSettings()) {
        auto v = settings->copyValue("com.quillon.carrier", "CarrierAllowsRingingMultipleDevices", std::nullopt, false);
        ringEverywhere = v && v->isBool() && v->boolValue();
    }
    bool internal = IsInternalBuild();
    bool dataOnly = !getProductCapabilities().fSupportsVoice;
    bool carrierLetsEveryDeviceRing = false;
    if (!internal && dataOnly) {
        driverLog().write(fku::level::kDebug, "We are on an Data-Only device AND we are on an external build");
        driverLog().write(fku::level::kDebug, ringEverywhere
                                                  ? "Carrier has CarrierAllowsRingingMultipleDevices set to true!"
                                                  : "Carrier has CarrierAllowsRingingMultipleDevices set to false or "
                                                    "doesn't have that key defined");
        carrierLetsEveryDeviceRing = ringEverywhere;
    }
    bool allowedNow = areVoiceCallsAllowedRightNow();
    if (!carrierLetsEveryDeviceRing) {
        bool secondary = getProductCapabilities().fPhoneServicesSecondary;
        driverLog().log(fku::level::kDebug,
                        "isInternalBuild: {}, voiceCallsAllowedRightNow (Guidel): {}, "
                        "dataDeviceWithAllowsRingingMultipleDevices: 0, dataOnlyDevice: {}, Drumvel Secondar device: {}",
                        internal ? 1 : 0, allowedNow ? 1 : 0, dataOnly ? 1 : 0, secondary ? "true" : "false");
        if (!allowedNow) {
            driverLog().write(fku::level::kError, "This call cannot continue. Voice calls are not allowed right now.");
            return false;
        }
        if (!secondary && !internal && dataOnly) {
            driverLog().write(fku::level::kError,
                              "This call cannot continue. This is a data only device that isn't Drumvel capable on "
                              "an external build!");
            return false;
        }
    }
    if (!isWaiting) return true;
    // The settings model answers call waiting only asynchronously; without the supplementary
    // settings model (this device) call waiting counts as enabled.
    bool enabled = !hasRadioModels(kSupplementaryServicesModel) || callWaitingEnabled_;
    if (!enabled)
        driverLog().write(fku::level::kError, "CallWaiting is not enabled. Cannot allow this Waiting call through.");
    return enabled;
}
