// The call controller's dialing, the client events and published state, the client-service
// operations and the system inputs.
#include "QRM/Modules/CallModule/CallControllerImpl.h"
#include "QRM/Modules/CallModule/CallState.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "QRM/Modules/CallModule/AlternateCallList.h"
#include "QRM/Modules/CallModule/CallControllerImplInternal.h"
#include "QRM/Modules/CallModule/CallModuleEvents.h"
#include "QRM/Modules/CallModule/EmergencyNumbers.h"
#include "QRM/Modules/Common/PhoneServicesInterface.h"
#include "QRM/Source/Common/QRMGlobalEvents.h"
#include "Telvane/Source/Capabilities/ProductCapabilities.h"
#include "Telvane/Source/Capabilities/QRMError.h"
#include "Telvane/Source/CarrierBundles/CarrierSettings.h"
#include "Telvane/Source/Daemon/PowerObserver.h"
#include "kestros/usernotif/Alert.h"
#include "Telvane/Source/TVNQpcServer/FNKEvent.h"

using namespace kestros::qpc;
using Uuid = std::optional<CallUuid>;
using callcontroller::ccLog;
using callcontroller::shown;

namespace {

bool voiceCarrierBool(const char* key) {
    auto settings = getCarrierSettings();
    if (!settings) return false;
    auto v = settings->copyValue("com.quillon.carrier", "Voice", std::nullopt, false);
    if (!v || !v->isDictionary()) return false;
    const auto& item = (*v)[key];
    return item.isBool() && item.boolValue();
}

}  // namespace

// ---- dialing ----

bool CallControllerImpl::isBlockCallsOverCSEnabled(bool override) {
    auto settings = getCarrierSettings();
    auto v = settings ? settings->copyValue("com.quillon.carrier", "Voice", std::nullopt, override) : std::nullopt;
    if (!v || !v->isDictionary()) return false;
    const auto& item = (*v)["BlockCallsOverCS"];
    return item.isBool() && item.boolValue();
}

CurrentCallInfo CallControllerImpl::dial(const std::string& number, const std::string& source, bool emergency,
                                         int32_t externalId, const std::string& originalNumber, int64_t mode) {
    CallInfo result;
    queue_->sync([&] {
        if (!checkCanDial()) return;
        auto services = PhoneServicesInterface::instance();
        if (preferredDriver_ && preferredDriver_ == imsDriver_ && pdpActiveOnIWLAN_ && services &&
            !services->canDialNumber(number)) {
            ccLog().log(fku::level::kError, "Cannot dial number: {} over Wi-Fi", shown(number));
            // The client gets an ended call that was never kept or dialled.
            auto call = newCall(CallDirection::MobileOriginated, externalId, source, originalNumber);
            call->init(number, emergency, false);
            call->setCallStatus(CallStatus::kDisconnected);
            result = call->getCallInfo();
            return;
        }
        if (auto call = dial_sync(number, source, emergency, externalId, originalNumber, mode))
            result = call->getCallInfo();
    });
    return result.isValid() ? result.toCurrentCallInfo() : CurrentCallInfo{};
}

CallInfo CallControllerImpl::pullCallFromOtherDevice(const std::string& number, const std::string& name,
                                                     uint32_t duration, CallDirection direction, const Uuid& otherUuid) {
    CallInfo result;
    queue_->sync([&] {
        ccLog().log(fku::level::kDebug, "Secondary device's call: Ph Num: {}, Name: {}, Duration: {}, Direction: {}, UUID: {}",
                    shown(number), shown(name), duration, toString(direction), uuidToString(otherUuid));
        if (!getProductCapabilities().fPhoneServicesPrimary) {
            ccLog().write(fku::level::kError, "Secondary Drumvel device cannot pull down calls. Returning.");
            return;
        }
        if (!calls_.empty()) {
            ccLog().write(fku::level::kError, "Cannot pull a call from another device if we have a call going on! Returning.");
            return;
        }
        if (!preferredDriver_) {
            ccLog().write(fku::level::kError, "no fPreferredDriver to dial");
            return;
        }
        std::string dialNumber = "*11";
        if (auto settings = getCarrierSettings()) {
            auto v = settings->copyValue("com.quillon.carrier", "CallTransfer", std::nullopt, false);
            if (v && v->isDictionary() && (*v)["CallTransferDialNumber"].isString())
                dialNumber = (*v)["CallTransferDialNumber"].stringValue();
        }
        ccLog().log(fku::level::kInfo, "Pulling in call from other device. Dialing {}", dialNumber);
        auto call = newCall(direction, -1, "", "");
        call->init(number, false, !pdpActiveOnIWLAN_);
        if (otherUuid) call->setUuid(*otherUuid);
        call->setDialNumberOverride(dialNumber);
        call->setCallerName(name);
        call->setDurationOffset(duration);
        call->setPulledFromOtherDevice(true);
        call->updateCommandDriverType(preferredDriver_->getType());
        updateCallSubTypeForDriver(call);
        addNewCall(call, CallInfo());
        call->userDialed();
        result = call->getCallInfo();
    });
    return result;
}

CurrentCallInfo CallControllerImpl::pullCallFromOtherDevice(const std::string& number, const std::string& name,
                                                            int32_t durationSeconds, int32_t direction,
                                                            const Uuid& uuid) {
    auto info = pullCallFromOtherDevice(number, name, static_cast<uint32_t>(std::max(durationSeconds, 0)),
                                        static_cast<CallDirection>(direction), uuid);
    return info.isValid() ? info.toCurrentCallInfo() : CurrentCallInfo{};
}

CurrentCallInfo CallControllerImpl::dialVoicemail(const std::string& number, const std::string& source, int64_t mode) {
    CallInfo result;
    queue_->sync([&] {
        if (!checkCanDial()) return;
        if (auto call = dial_sync(number, source, false, -1, "", mode)) {
            call->setPhoneNumberType(kPhoneNumberVoicemail);
            result = call->getCallInfo();
        }
    });
    return result.isValid() ? result.toCurrentCallInfo() : CurrentCallInfo{};
}

void CallControllerImpl::createPrivateConversation(const CallUuid& uuid) {
    post([uuid](CallControllerImpl& self) { self.createPrivateConversation_sync(uuid); });
}

void CallControllerImpl::createPrivateConversation_sync(const Uuid& uuid) {
    auto call = findCall(uuid);
    if (!call) {
        ccLog().write(fku::level::kError, "Call to be made private cannot be found");
        return;
    }
    if (preferredDriver_) preferredDriver_->makeCallPrivate(call->getCallInfo());
}

void CallControllerImpl::setVoicePrivacy(bool enabled) {
    post([enabled](CallControllerImpl& self) {
        if (self.preferredDriver_) self.preferredDriver_->enableVoicePrivacy(enabled);
    });
}

void CallControllerImpl::switchCallSource_sync(const std::shared_ptr<Call>& call, int64_t mode) {
    if (!call) {
        ccLog().write(fku::level::kError, "CallController::switchCallSource_sync with NULL call, ignoring");
        return;
    }
    if (call->getCallSourceMode() == mode) {
        ccLog().log(fku::level::kDebug, "Not switching call source mode for {} because call source is already {}",
                    call->getUuidString(), getCallSourceModeName(mode));
        return;
    }
    ccLog().log(fku::level::kInfo, "Switching call source mode for {} to {}", call->getUuidString(), mode);
    call->setCallSourceMode(static_cast<int32_t>(mode));
    // A relayed call must not be handed over between data paths while it lasts.
    callcontroller::setBlockInCallHandover(mode == kTVNCallSourceModeRelay);
    if (preferredDriver_) preferredDriver_->applyCallSource(call->getCallInfo());
}

void CallControllerImpl::switchCallSource(const CallUuid& uuid, int64_t mode) {
    post([uuid, mode](CallControllerImpl& self) { self.switchCallSource_sync(self.findCall(uuid), mode); });
}

void CallControllerImpl::switchAllCallsSource(int64_t mode) {
    post([mode](CallControllerImpl& self) {
        auto calls = self.calls_;
        for (auto& c : calls) self.switchCallSource_sync(c, mode);
    });
}

void CallControllerImpl::answerWaitingCallEndingHeld(int64_t mode) {
    post([mode](CallControllerImpl& self) {
        ccLog().write(fku::level::kInfo,
                      "User wants to end held call, put current call on hold and answer the waiting call");
        auto calls = self.calls_;
        for (auto& c : calls) {
            self.switchCallSource_sync(c, mode);
            c->heldCallEnded();
            c->activeCallHeldWaitingCallAccepted("");
        }
    });
}

void CallControllerImpl::sendDtmfDigitsNow() {
    post([](CallControllerImpl& self) {
        if (self.calls_.size() != 1) {
            ccLog().write(fku::level::kWarning, "No calls or more than one call, don't support DTMF");
            return;
        }
        auto call = self.calls_.front();
        if (!call->isFirstCall()) return;
        std::weak_ptr<CallControllerImpl> weak = self.weak_from_this();
        std::weak_ptr<Call> weakCall = call;
        // The digits after the hard pause go out from the controller's queue, where the driver lives.
        call->sendHardPauseDtmf([weak, weakCall](const std::vector<char>& digits) {
            auto s = weak.lock();
            if (!s) return;
            s->post([weakCall, digits](CallControllerImpl& c) {
                auto cc = weakCall.lock();
                if (!cc || !c.preferredDriver_) return;
                ccLog().write(fku::level::kDebug, "Sending out DTMF digits to command driver");
                c.preferredDriver_->sendDTMFDigits(digits, cc->getCallId());
            });
        });
    });
}

std::string CallControllerImpl::copyDtmfHardPauseDigits(bool& readyToSend) {
    std::string text;
    bool has = false;
    queue_->sync([&] {
        if (calls_.size() != 1) {
            ccLog().write(fku::level::kWarning, "No calls or more than one call, don't support DTMF");
            return;
        }
        auto& call = calls_.front();
        if (!call->isFirstCall()) return;
        has = call->dtmfQueue().hasHardPause();
        text = has ? call->dtmfQueue().getNextHardPauseDigits() : call->dtmfQueue().getUpcomingHardPauseDigits();
    });
    readyToSend = has;
    // Digits may carry a PIN: their count only.
    ccLog().log(fku::level::kDebug, "Have HardPause digits? {}. Here's the string: <{} digits>", has ? 1 : 0, text.size());
    return text;
}

void CallControllerImpl::cancelDtmfHardPause() {
    post([](CallControllerImpl& self) {
        for (auto& c : self.calls_)
            if (c->isFirstCall()) {
                c->clearDtmf();
                return;
            }
    });
}

void CallControllerImpl::setDtmfType(int64_t type) {
    post([type](CallControllerImpl& self) {
        for (auto& c : self.calls_)
            if (c->isFirstCall()) {
                c->setDtmfType(static_cast<int32_t>(type));
                return;
            }
    });
}

int64_t CallControllerImpl::getDtmfType() {
    return queue_->syncValue([&]() -> int64_t {
        for (auto& c : calls_)
            if (c->isFirstCall()) return c->getDtmfType();
        return 0;
    });
}

bool CallControllerImpl::checkCanDial() {
    if (!(imsRegisteredForVoice_ && pdpActiveOnIWLAN_)) {
        if (!radioOn_) {
            notifications_->sendEventNotification(kFNKEventPowerRadioModuleOffError);
            ccLog().write(fku::level::kError, "Radio is not on! Cannot dial.");
            return false;
        }
        if (airplaneMode_) {
            notifications_->sendEventNotification(kFNKEventPowerRadioModuleOffError);
            ccLog().write(fku::level::kError, "Call cannot be dialed in Airplane mode. Disconnecting.");
            return false;
        }
    }
    int32_t max = preferredDriver_ ? preferredDriver_->getCapability(CapabilityKey::kMaxSupportedCallCountKey) : 0;
    auto n = static_cast<int32_t>(calls_.size());
    if (n >= max) {
        ccLog().log(fku::level::kError,
                    "New call cannot be accepted. Already reached max call count. [Max: {}, Current Calls: {}]", max, n);
        return false;
    }
    return true;
}

std::shared_ptr<Call> CallControllerImpl::dial_sync(const std::string& number, const std::string& source,
                                                    bool emergency, int32_t externalId,
                                                    const std::string& originalNumber, int64_t mode) {
    auto call = newCall(CallDirection::MobileOriginated, externalId, source, originalNumber);
    call->init(number, emergency, false);
    if (!preferredDriver_) {
        ccLog().write(fku::level::kError, "no fPreferredDriver to dial");
        return nullptr;
    }
    switchCallSource_sync(call, mode);
    if (!checkCallConditions(call)) return nullptr;
    if (handleUssdOrMmi(call)) return nullptr;
    // A priority call waiting for the user's answer is dialled from the answer.
    if (!allowCallAfterWPSCheck(call)) return nullptr;
    if (call->isEmergency()) {
        switchCommandDriver(shouldDialEmergencyOverIMS(false, call) ? imsDriver_ : csDriver_, true);
        if (logicalRadioModeCapable_ && !emergencyRadioAssertion_ &&
            (registrationStatus_ == 1 || registrationStatus_ == 6) && radioLogicalMode_ != 1) {
            ccLog().write(fku::level::kInfo, "Asking for the single-radio mode for the emergency call");
            emergencyRadioAssertion_ = true;
        }
    }
    call->updateCommandDriverType(preferredDriver_->getType());
    updateCallSubTypeForDriver(call);
    // Clients learn of the emergency before the call itself appears.
    if (call->isEmergency()) setEmergencyCallStatus(true, call);
    ccLog().write(fku::level::kNotice, "Processing as a non-MMI/USSD voice call");
    addNewCall(call, CallInfo());
    call->userDialed();
    return call;
}

bool CallControllerImpl::checkCallConditions(const std::shared_ptr<Call>& call) {
    bool allEnded = std::all_of(calls_.begin(), calls_.end(),
                                [](const auto& c) { return c->getCallStatus() == CallStatus::kDisconnected; });
    if (preferredDriver_ && !preferredDriver_->isReadyToDial(allEnded)) {
        ccLog().log(fku::level::kError, "{} is unable to make calls. Cannot dial.", preferredDriver_->getName());
        return false;
    }
    ccLog().log(fku::level::kDebug, "About to be dialed call's type: {}", toString(call->getPhoneNumberType()));
    if (call->getPhoneNumberType() == kPhoneNumberError) {
        ccLog().write(fku::level::kError, "Call type Error, cannot dial call. Returning.");
        sendCallControlError(nullptr, kInvalidNumberFormat);
        return false;
    }
    auto alternate = AlternateCallList::instance();
    if (alternate->callCount() > 0) {
        if (call->isEmergency()) {
            ccLog().write(fku::level::kInfo,
                          "Alternate call in progress but user wants to dial emergency number. End all Alternate calls.");
            alternate->endAllCalls();
        } else if (alternate->hasVideoCall()) {
            ccLog().write(fku::level::kError, "Visoral Video call is in progress. Cannot make phone call!");
            return false;
        }
    }
    if (call->isEmergency()) return true;
    if (emCallActiveOnSoSWhenCarrierSupportsWifiCalling()) {
        ccLog().write(fku::level::kFault,
                      "Normal MO calls not allowed when there is an emergency call going on SOS PDN if carrier supports "
                      "Wifi Calling");
        return false;
    }
    return true;
}

bool CallControllerImpl::handleUssdOrMmi(const std::shared_ptr<Call>& call) {
    auto t = call->getPhoneNumberType();
    if (t != kPhoneNumberNormal && t != kPhoneNumberMMI && t != kPhoneNumberUSSD) return false;
    std::string digits = call->getPhoneNumber().getDigits();
    // No settings model on this device takes a settings MMI, so the string goes on.
    if (t == kPhoneNumberMMI) ccLog().write(fku::level::kInfo, "Trying to process an MMI command");
    bool supported = preferredDriver_->isUSSDSupported();
    // The display codes are answered here whatever the bearer carries.
    bool displayCode = digits == "*#06#" || digits == "*#07#";
    bool tryUssd = supported || displayCode;
    if (supported) {
        ccLog().write(fku::level::kInfo, "MMI-USSD is supported, putting number through USSD check");
    } else if (t == kPhoneNumberMMI) {
        if (preferredDriver_->ussdEnabled()) {
            ccLog().write(fku::level::kInfo, "Number has been marked as MMI, putting number through USSD check");
            tryUssd = true;
        } else if (!displayCode) {
            ccLog().write(fku::level::kInfo,
                          "Call type MMI but USSD is not supported on this command driver, processing as a normal call");
        }
    }
    if (tryUssd) {
        ccLog().write(fku::level::kInfo,
                      "The number was not processed as an MMI string. Need to check if it is an USSD string");
        CallInfo record = call->getCallInfo();
        record.phoneNumber = digits;
        ussdService_ = USSDService::create(record, !calls_.empty(), ussdDelegate_);
        if (ussdService_->handleUSSDString()) {
            ccLog().write(fku::level::kNotice, "The string handled as a USSD procedure");
            return true;
        }
    } else {
        ccLog().write(fku::level::kInfo, "Not putting the number through USSD check");
    }
    if (t == kPhoneNumberMMI) {
        ccLog().write(fku::level::kInfo, "Process MMI as a normal voice call");
        call->setPhoneNumberType(kPhoneNumberNormal);
    }
    return false;
}

bool CallControllerImpl::allowCallAfterWPSCheck(const std::shared_ptr<Call>& call) {
    if (!call) {
        ccLog().write(fku::level::kError, "CallController::allowCallAfterWPSCheck got a NULL call");
        return false;
    }
    std::string digits = call->getPhoneNumber().getDigits();
    if ((csDriver_ && preferredDriver_ == csDriver_) || digits.rfind("*272", 0) != 0) return true;
    if (auto settings = getCarrierSettings()) {
        auto v = settings->copyValue("com.quillon.carrier", "ForceWPSCallsOverCS", std::nullopt, false);
        if (v && v->isBool() && !v->boolValue()) return true;
    }
    ccLog().write(fku::level::kInfo, "This is a WPS call");
    if (calls_.empty()) {
        moveWPSCallToCS(call);
        return true;
    }
    // Asked without holding the queue: the other calls go on while the user decides.
    std::weak_ptr<CallControllerImpl> weak = weak_from_this();
    kestros::usernotif::displayAlertAsync(
        0, 2, "Priority Call", "Calling \u201c" + digits + "\u201d will end all active calls.", "Cancel", "Continue",
        queue_, [weak, call](int32_t response) {
            auto self = weak.lock();
            if (!self) return;
            if (response != kestros::usernotif::kAlertAlternateResponse) {
                ccLog().write(fku::level::kInfo, "User wants to cancel dialing this WPS call");
                ccLog().write(fku::level::kError, "Can't dial out WPS call since user doesn't want to end current calls");
                return;
            }
            ccLog().log(fku::level::kInfo,
                        "User wants to continue dialing this WPS call and end all existing calls {}", response);
            self->continueWPSCall(call);
        });
    return false;
}

void CallControllerImpl::continueWPSCall(const std::shared_ptr<Call>& call) {
    // The calls end at the agent too, not only in the list.
    auto calls = calls_;
    for (auto& c : calls)
        if (c->getCommandDriverType() == CallCommandDriverType::IMS) c->endAllPressed();
    if (preferredDriver_) preferredDriver_->endAllCalls();
    moveWPSCallToCS(call);
    if (!preferredDriver_) return;
    call->updateCommandDriverType(preferredDriver_->getType());
    updateCallSubTypeForDriver(call);
    addNewCall(call, CallInfo());
    call->userDialed();
}

void CallControllerImpl::moveWPSCallToCS(const std::shared_ptr<Call>& call) {
    // Priority calls go over circuit switching where there is a circuit-switched bearer.
    call->updateCommandDriverType(CallCommandDriverType::Zentrel);
    call->setPhoneNumberType(kPhoneNumberWPS);
    switchCommandDriver(csDriver_, false);
}

void CallControllerImpl::addNewCall(const std::shared_ptr<Call>& call, CallInfo record) {
    if (!call) {
        ccLog().write(fku::level::kError, "No new call to add");
        return;
    }
    call->setCallId(record.callId);
    bool first = std::all_of(calls_.begin(), calls_.end(),
                             [](const auto& c) { return c->getCallStatus() == CallStatus::kDisconnected; });
    call->setFirstCall(first);
    calls_.push_back(call);
    updatePullCallPossible();
    if (call->getDirection() == CallDirection::MobileTerminated) {
        record.uuid = call->getUuid();
        if (record.phoneNumber != kNumberNotSet) setCallerId(record);
    } else {
        if (call->getPhoneNumberType() == kPhoneNumberSTKQXDM) {
            ccLog().log(fku::level::kInfo, "Got STK/QXDM call. Setting caller id for STK/QXDM call {} to \"{}\" with PI of {}",
                        call->getUuidString(), shown(record.phoneNumber), toString(record.presentationIndicator));
            call->setPhoneNumber(record.phoneNumber);
            call->setPresentationIndicator(record.presentationIndicator);
            if (!stkCallNumber_.empty() && record.phoneNumber == stkCallNumber_) {
                ccLog().write(fku::level::kInfo, "Got STK call. Updating the caller name to be the one that STK sent earlier.");
                call->setCallerName(stkCallName_);
            } else {
                call->setCallerName(record.callerName);
            }
            sendIncomingCallerIdEvent(call);
            updateRestCallValues();
        }
        sendClientEvent(kFNKEventCallIdentification, call);
    }
    if (calls_.size() == 1) {
        if (preferredDriver_ == imsDriver_) {
            callState_.voip = true;
            callList::model::CallState::instance().setVoipCall(true);
            preferredDriver_->sendCallStatus(nas::ImsCallStatus::Start, kNoError);
        }
        // The process-wide model counts the call even while the emergency radio assertion is held.
        callList::model::CallState::instance().setState(callList::model::CallState::kStateActive);
        // Not while the radio turns to its single-radio mode for an emergency call.
        callState_.active = !emergencyRadioAssertion_;
        publishCallState();
    }
    bool imsCarried = preferredDriver_ && preferredDriver_ == imsDriver_;
    if (!(call->getPhoneNumberType() == kPhoneNumberEmergency && voiceCarrierBool("E911OverIMSSupported")))
        event::call::start.fire(imsCarried ? callList::SignalingMode::IMS : callList::SignalingMode::CS, call->getPhoneNumberType());
    ccLog().log(fku::level::kInfo, "Adding a new call: {}", call->dump());
    ccLog().log(fku::level::kInfo, "Added to curr calls list. New size: {}", calls_.size());
}

void CallControllerImpl::sendCallControlError(const std::shared_ptr<Call>& call, int32_t error) {
    CallInfo info;
    if (call) info = call->getCallInfo();
    event::call::notifyClientsOfQRMEvent.fire(
        {event::call::kCallControlError, {call ? static_cast<int32_t>(call->getCallId()) : -1, error}});
    notifications_->sendCallControlError(info, error);
}

void CallControllerImpl::handleDialRequest(const Uuid& uuid) {
    auto call = findCall(uuid);
    if (!call) {
        ccLog().log(fku::level::kError, "Call {} cannot be found. Unable to dial call.", uuidToString(uuid));
        return;
    }
    switch (call->getPhoneNumberType()) {
    case kPhoneNumberNormal:
    case kPhoneNumberOTASP:
    case kPhoneNumberVoicemail:
    case kPhoneNumberWPS:
        if (preferredDriver_ && preferredDriver_ == csDriver_ && (isBlockCallsOverCSEnabled(false) || !hasRadioModels(0x1000))) {
            ccLog().log(fku::level::kError, "CS Calls are blocked, not allowing dialing call over CS: {}",
                        call->getUuidString());
            call->callEnded();
            return;
        }
        if (emergencyManager_ && call->getCommandDriverType() == CallCommandDriverType::Zentrel &&
            emergencyManager_->getEmergencyMode()) {
            event::global::CSCallDuringE911State.fire();
        }
        if (call->isRedialOverCSPending()) {
            ccLog().write(fku::level::kInfo, "Normal call treated as emergency. Parking it in WaitingToDial till all calls end.");
            return;
        }
        if (preferredDriver_ && preferredDriver_->prepareToDial(call->getCallInfo())) call->okToDial();
        return;
    case kPhoneNumberEmergency:
    case kPhoneNumberEmergencyTest:
        handleEmergencyDialRequest(call);
        return;
    default:
        ccLog().log(fku::level::kError, "Not dialing out to BB because it is an invalid call type, {}",
                    toString(call->getPhoneNumberType()));
        call->callEnded();
    }
}

void CallControllerImpl::dialCall(const Uuid& uuid) {
    ccLog().log(fku::level::kDebug, "Dialing out the call {} to the command driver...", uuidToString(uuid));
    auto call = findCall(uuid);
    if (!call) {
        ccLog().log(fku::level::kError, "Call Id {} cannot be found. Unable to dial call.", uuidToString(uuid));
        return;
    }
    ccLog().log(fku::level::kDebug, "Found the call. Dial {}", shown(call->getPhoneNumber().getDigits()));
    if (call->isEmergency()) setEmergencyCallStatus(true, call);
    CallInfo copy = call->getCallInfo();
    if (!call->getDialNumberOverride().empty()) {
        ccLog().log(fku::level::kInfo,
                    "Even though call object says phone number is {}, the actual number to be dialed is {}",
                    shown(copy.phoneNumber), call->getDialNumberOverride());
        copy.phoneNumber = call->getDialNumberOverride();
    }
    if (preferredDriver_) preferredDriver_->dial(copy);
    else ccLog().write(fku::level::kError, "Invalid preferred command driver in CallStatusDelegate::dial");
}

void CallControllerImpl::handleCallDialing(const CallInfo& info) {
    auto call = findCall(info.uuid);
    if (!call) {
        ccLog().log(fku::level::kError, "Call Id {} cannot be found. Unable to dial call.", uuidToString(info.uuid));
        return;
    }
    if (info.callId == kNoCallId || info.ccDisconnectError) {
        ccLog().write(fku::level::kError, "Dial Error, ending the call");
        call->setCCDisconnectError(info.ccDisconnectCode());
        call->setBBDisconnectCause(info.bbDisconnectCause);
        call->callEnded();
        return;
    }
    call->setCallId(info.callId);
}

void CallControllerImpl::handleDialFailed(const Uuid& uuid) {
    auto call = findCall(uuid);
    if (!call) return;
    ccLog().log(fku::level::kInfo, "Call dial failed. Ending the call {}!", uuidToString(uuid));
    call->callEnded();
}


// ---- client events and published state ----

void CallControllerImpl::sendClientEvent(int32_t event, const std::shared_ptr<Call>& call) {
    if (!call) {
        ccLog().log(fku::level::kError, "Cannot send {}. Call is invalid!", getClientEventName(event));
        return;
    }
    CallInfo info = call->getCallInfo();
    info.onlyCall = calls_.size() == 1;
    notifications_->sendCallNotification(event, info, 0);
}

void CallControllerImpl::publishCallState() {
    auto d = qpc_dictionary_create();
    qpc_dictionary_set_bool(d, "active", callState_.active);
    qpc_dictionary_set_bool(d, "voip", callState_.voip);
    if (rest_) rest_->setProperty("/tvn/props/call_state", d);
}

void CallControllerImpl::updateRestCallValues() {
    auto a = qpc_array_create();
    for (const auto& c : calls_) {
        auto d = buildCallEventDictionary(c->getCallInfo());
        ccLog().log(fku::level::kInfo, "Update Rest Call Values: {}", shown(qpc_copy_description(d)));
        qpc_array_append_value(a, d);
    }
    currentCalls_ = a;
    if (rest_) rest_->setProperty("/tvn/props/current_calls", a);
}

std::string CallControllerImpl::dumpState_sync() {
    std::ostringstream o;
    int index = 0;
    for (const auto& c : calls_) o << "Call #" << index++ << ":" << c->dump() << "\n";
    if (calls_.empty()) o << "No calls going on.\n";
    o << (preferredDriver_ ? preferredDriver_->dumpState() : std::string("Command Driver is NULL!")) << "\n";
    o << "Voice Calls Allowed (SPI): " << voiceCallsAllowed_ << "\n"
      << "Emergency Call Active: " << emergencyCallActive_ << "\n"
      << "In Airplane Mode: " << airplaneMode_ << "\n"
      << "Radio on: " << radioOn_ << "\n"
      << "IMS Enabled: " << imsEnabled_ << "\n"
      << "IMS Voice Enabled: " << imsRegisteredForVoice_ << "\n"
      << "Wifi Calling Forced Off: " << wifiCallingForcedOff_ << "\n"
      << "PDP Active on IWLAN (Wifi): " << pdpActiveOnIWLAN_ << "\n"
      << "Drumvel Call Relavo Possible:" << pullCallPossible_ << "\n"
      << "Emergency Numbers (prioritized order):\n"
      << EmergencyNumbers::instance().dumpState();
    return o.str();
}

void CallControllerImpl::dumpState() {
    ccLog().write(fku::level::kInfo, "---- Call Module State Dump Start ---- \n");
    ccLog().log(fku::level::kInfo, "{}", dumpState_sync());
    ccLog().write(fku::level::kInfo, "---- Call Module State Dump End ---- \n");
}

// ---- client-service operations ----

std::vector<CurrentCallInfo> CallControllerImpl::copyCurrentCallInfos() {
    std::vector<CurrentCallInfo> out;
    queue_->sync([&] {
        for (const auto& c : calls_)
            if (c->getVisibility() == CallVisibility::Visible) out.push_back(c->getCallInfo().toCurrentCallInfo());
    });
    return out;
}

bool CallControllerImpl::hasCall(const CallUuid& uuid) {
    return queue_->syncValue([&] { return findCall(uuid) != nullptr; });
}

bool CallControllerImpl::anyCallsConnected(uint32_t mask) {
    return queue_->syncValue([&] {
        for (const auto& c : calls_) {
            uint32_t hit = static_cast<uint32_t>(c->getCallSubType()) & mask;
            ccLog().log(fku::level::kDebug, "anyCallsConnected({}) => {}", mask, hit);
            if (hit != 0) return true;
        }
        return false;
    });
}

bool CallControllerImpl::isAnyCallActiveOrHeld() {
    return queue_->syncValue([&] { return std::any_of(calls_.begin(), calls_.end(), [](const auto& c) { return c->isActiveOrHeld(); }); });
}

std::string CallControllerImpl::getUssdString() {
    return queue_->syncValue([&] {
        if (!ussdService_) return std::string();
        std::string text = ussdService_->getUSSDString();
        ccLog().log(fku::level::kInfo, "User requested for ussd string. Returning: \"{}\"", shown(text));
        return text;
    });
}

bool CallControllerImpl::isUssdResponseRequested() {
    return queue_->syncValue([&] { return ussdService_ && ussdService_->isUSSDResponseRequested(); });
}

int32_t CallControllerImpl::getMultiPartyCallCountMaximum() {
    return queue_->syncValue([&] {
        return preferredDriver_ ? preferredDriver_->getCapability(CapabilityKey::kMaxMultiPartyCallCountKey) : 0;
    });
}

bool CallControllerImpl::isEmergencyCallActive() {
    return queue_->syncValue([&] { return emergencyCallActive_; });
}

bool CallControllerImpl::isEmergencyCallActiveForCallType(PhoneCallSubType type) {
    return queue_->syncValue([&] {
        // Only while the emergency status is on: an ended emergency call may still be listed.
        bool active = emergencyCallActive_ &&
                      std::any_of(calls_.begin(), calls_.end(),
                                  [&](const auto& c) { return c->isEmergency() && c->getCallSubType() == type; });
        ccLog().log(fku::level::kDebug, "isEmergencyCallActiveForCallType({})? {}", getPhoneCallSubTypeName(type),
                    active ? "true" : "false");
        return active;
    });
}

std::map<CapabilityKey, int32_t> CallControllerImpl::buildCallManagementState() const {
    if (!preferredDriver_) return {};
    auto caps = preferredDriver_->copyCapabilities();
    caps[CapabilityKey::kHardPauseSupportedKey] = 1;
    caps[CapabilityKey::kPhoneServicesActiveKey] = imsRegisteredForVoice_ && pdpActiveOnIWLAN_ ? 1 : 0;
    caps[CapabilityKey::kPhoneCallSubTypeKey] = !imsRegisteredForVoice_ ? 1 : pdpActiveOnIWLAN_ ? 2 : 4;
    return caps;
}

bool CallControllerImpl::computePullCallPossible() const {
    const auto& caps = getProductCapabilities();
    if (caps.fPhoneServicesPrimary) {
        bool onlyIfRegistered = false;
        if (auto settings = getCarrierSettings()) {
            auto v = settings->copyValue("com.quillon.carrier", "CallTransfer", std::nullopt, false);
            if (v && v->isDictionary()) {
                const auto& item = (*v)["CallTransferOnlyIfIMSRegistered"];
                onlyIfRegistered = item.isBool() && item.boolValue();
            }
        }
        if (onlyIfRegistered && !(imsEnabled_ && imsRegisteredForVoice_)) {
            ccLog().write(fku::level::kDebug,
                          "Is Relavo Possible: No. Carrier supports call transfer only if IMS registered and device is "
                          "not IMS registered. ");
            return false;
        }
        if (calls_.empty()) return true;
        ccLog().write(fku::level::kDebug, "Is Relavo Possible: No. Primary device on the call.");
        return false;
    }
    if (caps.fPhoneServicesSecondary) {
        if (calls_.empty()) {
            ccLog().write(fku::level::kDebug, "Is Relavo Possible: No. Secondary device has no calls to pull.");
            return false;
        }
        if (calls_.size() > 1) {
            ccLog().write(fku::level::kDebug, "Is Relavo Possible: No. Secondary device has more than 1 call.");
            return false;
        }
        const auto& call = calls_.front();
        if (call->isEmergency()) {
            ccLog().write(fku::level::kDebug, "Is Relavo Possible: No. Secondary device has an emergency call going on.");
            return false;
        }
        if (call->isActiveOrHeld()) return true;
        ccLog().log(fku::level::kDebug, "Is Relavo Possible: No. Secondary device has a call in an unsupported state, {}",
                    toString(call->getCallStatus()));
        return false;
    }
    ccLog().write(fku::level::kError, "Is Relavo Possible: No. Device does not support Drumvel!");
    return false;
}

bool CallControllerImpl::isEmergencyWifiCallCapable() const {
    if (!dataWifiAvailable_) return false;
    if (voiceCarrierBool("E911OverITechSupported") && imsRegisteredForVoice_ && pdpActiveOnIWLAN_) return true;
    // The emergency connection configured on the Wi-Fi transport.
    constexpr uint32_t kEmergencyConnectionMask = 0x40000;
    return voiceCarrierBool("E911OverIMSSupported") && imsRegisteredForVoice_ && emergencyPdn_ &&
           emergencyPdn_->getContextConfiguredByMask(kEmergencyConnectionMask, 1);
}

void CallControllerImpl::updatePullCallPossible() {
    bool now = computePullCallPossible();
    if (now == pullCallPossible_) return;
    ccLog().log(fku::level::kInfo, "Changing fDrumvelCallRelavoPossible from {} to {}", pullCallPossible_ ? 1 : 0, now ? 1 : 0);
    pullCallPossible_ = now;
    notifications_->sendPullCallIsPossibleUpdate(now);
}

bool CallControllerImpl::isPullCallPossible() {
    return queue_->syncValue([&] { return pullCallPossible_; });
}

void CallControllerImpl::sendCallManagementStateChange() {
    if (!preferredDriver_) {
        ccLog().write(fku::level::kError, "Not sending kCallManagementStateChange since preferred command driver is null");
        return;
    }
    ccLog().write(fku::level::kDebug, "Sending out kCallManagementStateChange event");
    auto caps = buildCallManagementState();
    auto get = [&](CapabilityKey k) {
        auto it = caps.find(k);
        return it == caps.end() ? 0 : it->second;
    };
    using K = CapabilityKey;
    std::vector<std::pair<std::string, CallManagementValue>> state{
        {"kFNKCallManagementIsSwappable", get(K::kSwappableKey) != 0},
        {"kFNKCallManagementIsMergeable", get(K::kMergeableKey) != 0},
        {"kFNKCallManagementIsAmbiguousMultiParty", get(K::kAmbiguousMultiPartyKey) != 0},
        {"kFNKCallManagementMaxMultiPartyCallCount", get(K::kMaxMultiPartyCallCountKey)},
        {"kFNKCallManagementMaxSupportedCallCount", get(K::kMaxSupportedCallCountKey)},
        {"kFNKCallManagementIsHardPauseSupported", get(K::kHardPauseSupportedKey) != 0},
        {"kFNKCallManagementIsHoldAllowed", get(K::kHoldAllowedKey) != 0},
        {"kFNKCallManagementIsAmbiguousCallList", get(K::kAmbiguousCallListKey) != 0},
        {"kFNKCallManagementIsAddCallAllowed", get(K::kAddCallAllowedKey) != 0},
        {"kFNKCallManagementIsEndAndAnswerAllowed", get(K::kEndAndAnswerAllowedKey) != 0},
        {"kFNKCallManagementIsConferenceSideBarBlocked", get(K::kIsConferenceSideBarBlockedKey) != 0},
        {"kFNKCallManagementIsPhoneServicesActive", get(K::kPhoneServicesActiveKey) != 0},
        {"kFNKCallManagementExpectedCallSubType",
         std::string(callSubTypeClientConstant(static_cast<PhoneCallSubType>(get(K::kPhoneCallSubTypeKey))))},
        {"kFNKCallManagementEmergencyWifiCallCapable", isEmergencyWifiCallCapable()},
    };
    notifications_->sendCallManagementStateUpdate(state);
}

void CallControllerImpl::getCallManagementState(CallManagementState& state) {
    queue_->sync([&] {
        // Without a driver the caller's values stand.
        auto caps = buildCallManagementState();
        if (caps.empty()) return;
        auto get = [&](CapabilityKey k) {
            auto it = caps.find(k);
            return it == caps.end() ? 0 : it->second;
        };
        using K = CapabilityKey;
        state.swappable = get(K::kSwappableKey) != 0;
        state.mergeable = get(K::kMergeableKey) != 0;
        state.ambiguousMultiParty = get(K::kAmbiguousMultiPartyKey) != 0;
        state.maxMultiPartyCallCount = get(K::kMaxMultiPartyCallCountKey);
        state.maxSupportedCallCount = get(K::kMaxSupportedCallCountKey);
        state.hardPauseSupported = get(K::kHardPauseSupportedKey) != 0;
        state.holdAllowed = get(K::kHoldAllowedKey) != 0;
        state.ambiguousCallList = get(K::kAmbiguousCallListKey) != 0;
        state.addCallAllowed = get(K::kAddCallAllowedKey) != 0;
        state.endAndAnswerAllowed = get(K::kEndAndAnswerAllowedKey) != 0;
        state.conferenceSideBarBlocked = get(K::kIsConferenceSideBarBlockedKey) != 0;
        state.expectedCallSubType = get(K::kPhoneCallSubTypeKey);
        state.phoneServicesActive = get(K::kPhoneServicesActiveKey) != 0;
        state.emergencyWifiCallCapable = isEmergencyWifiCallCapable();
    });
}

void CallControllerImpl::answerCall(const CallUuid& uuid, const std::string& source, int64_t mode) {
    post([uuid, source, mode](CallControllerImpl& self) {
        auto call = self.findCall(uuid);
        if (!call) {
            ccLog().write(fku::level::kError, "Call not found while answering the call");
            return;
        }
        self.switchCallSource_sync(call, mode);
        if (self.calls_.size() == 1) {
            ccLog().write(fku::level::kInfo, "User wants to answer current call");
            call->callAnswered(source);
        } else {
            ccLog().write(fku::level::kInfo, "User wants to hold current call and answer the waiting call");
            call->activeCallHeldWaitingCallAccepted(source);
        }
    });
}

void CallControllerImpl::answerIncomingCall_sync(const Uuid& uuid, const std::string& source) {
    auto call = findCall(uuid);
    if (!call) {
        ccLog().log(fku::level::kError, "Call, {}, not found to answer", uuidToString(uuid));
        return;
    }
    if (!source.empty()) call->setSource(source);
    if (!preferredDriver_) {
        ccLog().write(fku::level::kError, "Preferred command driver is null in answerIncomingCall_sync");
        return;
    }
    preferredDriver_->answerIncomingCall(call->getCallInfo());
}

void CallControllerImpl::answerWaitingHoldOther_sync(const Uuid& uuid) {
    if (!preferredDriver_) {
        ccLog().write(fku::level::kError, "Preferred command driver is null in answerWaitingHoldOther_sync");
        return;
    }
    preferredDriver_->answerWaitingHoldOther(uuid);
}

void CallControllerImpl::endActiveCall(const std::string& source, int64_t mode) {
    post([source, mode](CallControllerImpl& self) { self.endActiveCall_sync(source, mode); });
}

void CallControllerImpl::endActiveCall_sync(const std::string& source, int64_t mode) {
    if (calls_.empty()) {
        ccLog().write(fku::level::kError, "No calls going on to end");
        return;
    }
    if (calls_.size() == 1) {
        ccLog().write(fku::level::kInfo, "User wants to end current call");
        calls_.front()->endPressed();
        return;
    }
    ccLog().write(fku::level::kInfo, "User wants to end calls and maybe retrieve other calls");
    int ended = 0;
    auto calls = calls_;
    for (auto& c : calls) {
        switchCallSource_sync(c, mode);
        c->activeCallEndedWaitingCallAccepted(source, ended);
    }
    if (ended > 0) {
        ccLog().log(fku::level::kInfo, "Active calls ended. This is how many ended: {}", ended);
        return;
    }
    ccLog().write(fku::level::kInfo,
                  "No active calls ended, so we must be dealing with only Held calls here, end all of them");
    endAllCalls_sync();
}

void CallControllerImpl::endCall(const CallUuid& uuid) {
    post([uuid](CallControllerImpl& self) { self.endCall_sync(uuid); });
}

void CallControllerImpl::endCall_sync(const Uuid& uuid) {
    ccLog().log(fku::level::kInfo, "User wants to end call {}", uuidToString(uuid));
    if (auto call = findCall(uuid)) call->endPressed();
}

void CallControllerImpl::endCallWithCause(const CallUuid& uuid, int32_t cause) {
    post([uuid, cause](CallControllerImpl& self) {
        ccLog().log(fku::level::kInfo, "User wants to end call {}, cause = {}", uuidToString(uuid),
                    QRMErrorString(static_cast<uint32_t>(cause)));
        if (auto call = self.findCall(uuid)) {
            call->setCCDisconnectError(cause);
            call->endPressed();
        }
    });
}

void CallControllerImpl::endAllCalls_sync() {
    ccLog().write(fku::level::kInfo, "User wants to end all existing calls");
    auto calls = calls_;
    for (auto& c : calls) c->endAllPressed();
    if (preferredDriver_) preferredDriver_->endAllCalls();
}

void CallControllerImpl::endAllCalls() {
    post([](CallControllerImpl& self) { self.endAllCalls_sync(); });
}

void CallControllerImpl::endThisCall(const Uuid& uuid) {
    auto call = findCall(uuid);
    if (!call) {
        ccLog().log(fku::level::kError, "Call, {}, not found to end", uuidToString(uuid));
        return;
    }
    ccLog().log(fku::level::kDebug, "CallController: Ending This call {}", uuidToString(uuid));
    if (preferredDriver_) preferredDriver_->endThisCall(call->getCallInfo());
}

void CallControllerImpl::sendToVoicemail(const CallUuid&) {
    // Every call is told; each one's state machine decides whether it goes to voicemail.
    post([](CallControllerImpl& self) {
        ccLog().write(fku::level::kInfo, "Send calls to voicemail");
        auto calls = self.calls_;
        for (auto& c : calls) c->callIgnored();
    });
}

bool CallControllerImpl::mergeCalls_sync() {
    if (!preferredDriver_ || preferredDriver_->getCapability(CapabilityKey::kMergeableKey) == 0) {
        ccLog().write(fku::level::kError,
                      "Cannot Merge calls. CommandDriver says you cannot merge calls. Or preferred command driver is null.");
        return false;
    }
    ccLog().write(fku::level::kDebug, "CD says you can merge calls");
    preferredDriver_->mergeCalls();
    return true;
}

bool CallControllerImpl::swapCalls_sync(const Uuid& uuid) {
    ccLog().write(fku::level::kInfo, "User trying to swap calls or unhold the active call");
    if (!preferredDriver_ || preferredDriver_->getCapability(CapabilityKey::kSwappableKey) == 0) return false;
    ccLog().write(fku::level::kDebug, "CD says you can swap calls");
    preferredDriver_->swapCalls(uuid);
    return true;
}

bool CallControllerImpl::swapCalls(const CallUuid& uuid) {
    return queue_->syncValue([&] { return swapCalls_sync(uuid); });
}

bool CallControllerImpl::addHeldToMultiPartyCall() {
    return queue_->syncValue([&] { return mergeCalls_sync(); });
}

void CallControllerImpl::holdOrUnholdCall(const CallUuid& uuid) {
    ccLog().log(fku::level::kDebug, "This is the call that's holding/unholding: {}", uuidToString(uuid));
    post([uuid](CallControllerImpl& self) { self.holdOrUnholdCall_sync(uuid); });
}

void CallControllerImpl::holdOrUnholdCall_sync(const Uuid& uuid) {
    ccLog().write(fku::level::kNotice, "User wanted to hold active call");
    auto d = preferredDriver_;
    if (!d) return;
    if (d->getCapability(CapabilityKey::kHoldAllowedKey) != 0) {
        d->holdUnHoldActiveCall(uuid);
        return;
    }
    ccLog().write(fku::level::kInfo, "Hold active call is not allowed in this technology, must mean swap");
    swapCalls_sync(uuid);
}

void CallControllerImpl::sendUssdResponse(const std::string& text) {
    post([text](CallControllerImpl& self) {
        if (self.ussdService_) self.ussdService_->resetState();
        else ccLog().write(fku::level::kError, "Asked to send USSD user response but USSDService is NULL");
        if (!self.preferredDriver_) return;
        ccLog().log(fku::level::kInfo, "User responded to USSD request/ind with response: {}", shown(text));
        self.preferredDriver_->sendUSSDUserReply(text);
    });
}

void CallControllerImpl::cancelUssdSession() {
    post([](CallControllerImpl& self) {
        if (self.ussdService_) self.ussdService_->resetState();
        else ccLog().write(fku::level::kError, "Asked to cancel USSD procedure but USSDService is NULL");
        if (!self.preferredDriver_) return;
        ccLog().write(fku::level::kInfo, "User requested to cancel USSD procedure");
        self.preferredDriver_->cancelUssdSession();
    });
}

void CallControllerImpl::handleUSSDIndication(bool responseRequested, const std::string& text, USSDEncoding encoding,
                                              bool success) {
    if (!ussdService_) ussdService_ = USSDService::create(CallInfo(), !calls_.empty(), ussdDelegate_);
    ussdService_->handleUSSDIndication(responseRequested, text, encoding, success);
}

void CallControllerImpl::startDtmfTone(uint32_t digit) {
    post([digit](CallControllerImpl& self) {
        // A conference takes the digit once, through its first call.
        bool conferenceTold = false;
        for (auto& c : self.calls_) {
            if (c->isMultiParty()) {
                if (conferenceTold) {
                    ccLog().write(fku::level::kDebug, "This call's in a merged call, only send one start DTMF request");
                    continue;
                }
                conferenceTold = true;
            }
            c->sendDTMFDigit(static_cast<uint8_t>(digit));
        }
    });
}

void CallControllerImpl::stopDtmfTone() {
    post([](CallControllerImpl& self) {
        bool conferenceTold = false;
        for (auto& c : self.calls_) {
            if (c->isMultiParty()) {
                if (conferenceTold) {
                    ccLog().write(fku::level::kDebug, "This call's in a merged call, only send one stop DTMF request");
                    continue;
                }
                conferenceTold = true;
            }
            c->stopDTMFDigit();
        }
    });
}

// ---- system inputs ----

void CallControllerImpl::setAirplaneMode(bool on) {
    std::weak_ptr<CallControllerImpl> weak = weak_from_this();
    queue_->async([weak, on] {
        auto self = weak.lock();
        if (!self) return;
        self->airplaneMode_ = on;
        // An emergency call that turns the radio to its single-radio mode is not ended.
        if (!on || self->emergencyRadioAssertion_) return;
        ccLog().write(fku::level::kInfo, "Phone enterting Airplane Mode. Moving all calls to WaitingToDisconnect");
        // The calls end at the bearer too, not only in the list.
        auto calls = self->calls_;
        for (auto& c : calls) c->endAllPressed();
        if (self->preferredDriver_) self->preferredDriver_->endAllCalls();
    });
}

// ---- settings, media status and the call-waiting tone ----

void CallControllerImpl::setSilentHours(bool enabled, const kestros::qpc::qpc_connection_t&) {
    post([enabled](CallControllerImpl& self) {
        if (!getProductCapabilities().fSupportsVoice) {
            ccLog().write(fku::level::kInfo, "enableSilentHours was called but data only device, so ignoring");
            return;
        }
        ccLog().log(fku::level::kInfo,
                    "User requested to {}able Do Not Disturb and registered a callback. This function is deprecated "
                    "and we will ignore these values",
                    enabled ? "en" : "dis");
        self.silentHoursEnabled_ = enabled;
    });
}

bool CallControllerImpl::isVoicePrivacyActive() {
    return queue_->syncValue([&] {
        return preferredDriver_ && preferredDriver_->getCapability(CapabilityKey::kVoicePrivacyKey) != 0;
    });
}

bool CallControllerImpl::getCallMediaStatus() {
    return queue_->syncValue([&] { return mediaStatusActive_; });
}

void CallControllerImpl::setSupportsVoiceCall(bool supports) {
    post([supports](CallControllerImpl& self) { self.voiceCallsAllowed_ = supports; });
}

void CallControllerImpl::setMediaStatus(bool active) {
    if (active == mediaStatusActive_) return;
    ccLog().log(fku::level::kInfo, "Media status is changing from {}, to {}", mediaStatusActive_ ? 1 : 0, active ? 1 : 0);
    mediaStatusActive_ = active;
}

void CallControllerImpl::playCallWaitingTones(bool restart) {
    if (restart) callWaitingTonesLeft_ = callWaitingToneCount_;
    if (callWaitingTonesLeft_ < 1) {
        ccLog().write(fku::level::kInfo, "Do not need to send another call waiting tone, so stopping");
        return;
    }
    if (preferredDriver_) preferredDriver_->playCallWaitingTone();
    --callWaitingTonesLeft_;
    ccLog().log(fku::level::kInfo, "Sending a Call Waiting tone. {} tones left to send.", callWaitingTonesLeft_);
}
