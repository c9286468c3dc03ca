#include "QRM/Modules/CallModule/Call.h"

#include <sstream>

#include "QRM/Modules/CallModule/DialledNumber.h"
#include "QRM/Modules/CallModule/EmergencyNumbers.h"
#include "QRM/Modules/Registration/QRMRadioModule.h"
#include "QRM/Modules/Registration/RegistrationInterface.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "QRM/Source/Common/QRMRadioModuleInstance.h"
#include "QRM/Source/PlatformSpecific/QRMPlatform.h"
#include "Telvane/Source/Daemon/PowerObserver.h"
#include "Telvane/Source/Utilities/IsoMccCache.h"
#include "kestros/time/Clock.h"

namespace {

// Made per use: a logger keeps the log server it was made with.
fku::StaticLogger callLog() { return makeStaticLogger("call.Call"); }

constexpr uint32_t kMccMncModel = 0x2000;

}  // namespace

using K = CallStatusState::EventKind;

Call::Call(std::string originalNumber, CallDirection direction, int32_t externalId, std::string source,
           std::shared_ptr<CallStatusState::DelegateBase> delegate)
    : originalNumber_(std::move(originalNumber)), machine_(std::make_unique<CallStatusState>(std::move(delegate))) {
    info_.direction = direction;
    info_.externalId = externalId;
    info_.source = std::move(source);
}

std::shared_ptr<Call> Call::create(std::string originalNumber, CallDirection direction, int32_t externalId,
                                   std::string source, std::shared_ptr<CallStatusState::DelegateBase> delegate) {
    return std::shared_ptr<Call>(
        new Call(std::move(originalNumber), direction, externalId, std::move(source), std::move(delegate)));
}

Call::~Call() {
    callLog().write(fku::level::kDebug, "Deleting this call.");
    machine_.reset();
}

void Call::init(std::string number, bool emergencyOnly, bool clientNeedsAudioInterruptionSetup) {
    // The dialled text may carry DTMF digits (PINs): only internal builds log it.
    if (IsInternalBuild()) callLog().log(fku::level::kInfo, "Init Call with number: {}", number);
    else callLog().log(fku::level::kInfo, "Init Call with a number of {} characters", number.size());
    if (number == "kLocalEmergencyNumber" || number == "kLocalEmergencyNumberTest") {
        auto preferred = EmergencyNumbers::instance().getPreferredEmergencyNumber(number == "kLocalEmergencyNumberTest");
        callLog().log(fku::level::kNotice, "Local emergency num found as {}", preferred.digitsWithInternationalPrefix());
        if (preferred.getDigits().empty()) preferred.setType(kPhoneNumberError);
        setPhoneNumber(preferred);
    } else {
        setPhoneNumber(classifyDialledNumber(number, emergencyOnly));
    }
    if (hasRadioModels(kMccMncModel)) {
        if (auto* radio = getRadioModule()) {
            if (auto reg = radio->getRegistrationModel()) {
                info_.mobileCountryCode = static_cast<int32_t>(reg->getMobileCountryCode());
                mobileNetworkCode_ = static_cast<int32_t>(reg->getMobileNetworkCode());
                info_.isoCountryCode = IsoMccCache::instance().lookup(static_cast<unsigned>(info_.mobileCountryCode));
            }
        }
    }
    info_.phoneNumberType = phoneNumber_.getType();
    info_.uuid = newCallUuid();
    callAssertion_ = kestros::fku::QpcJetsamAssertion::defaultAssertion()->createActivity("Call-" + getUuidString());
    callLog().log(fku::level::kInfo, "Setting {} DTMF characters as this call's DTMF digits",
                  phoneNumber_.getPostDialDigits().size());
    dtmfQueue_.setDigits(phoneNumber_.getPostDialDigits());
    creationTimestamp_ = kestros::time::clock().monotonicNanoseconds();
    info_.clientNeedsAudioInterruptionSetup = clientNeedsAudioInterruptionSetup;
}

const std::optional<CallUuid>& Call::getUuid() const {
    if (!info_.uuid) callLog().write(fku::level::kError, "CFUUIDSharedRef is null!");
    return info_.uuid;
}

void Call::setPhoneNumber(const QRMPhoneNumber& number) {
    phoneNumber_ = number;
    info_.phoneNumber = number.digitsWithInternationalPrefix();
    info_.emergencyCategory = static_cast<uint32_t>(number.getEmergencyCategory());
    info_.clirMode = number.getClirMode();
}

void Call::setMultiParty(bool m) {
    if (m) dtmfQueue_.clear();
    info_.multiParty = m;
}

void Call::setCallId(uint32_t id) {
    info_.callId = id;
    raise(K::GotCallId);
}

void Call::updateCommandDriverType(CallCommandDriverType type) {
    if (type == cmdDriverType_) return;
    callLog().log(fku::level::kInfo, "Call {} updating internal CmdDriver from {} to {}", getUuidString(),
                  toString(cmdDriverType_), toString(type));
    cmdDriverType_ = type;
}

void Call::setFirstDialCommandDriverType(CallCommandDriverType type) {
    if (firstDialCmdDriverType_) return;
    callLog().log(fku::level::kInfo, "Call {} setting first dial command driver to {}", getUuidString(), toString(type));
    firstDialCmdDriverType_ = type;
}

void Call::setStartTimeNow() {
    uint32_t now = static_cast<uint32_t>(getMonotonicSeconds()) - durationOffset_;
    info_.startMonotonic = now;
    info_.sessionStartMonotonic = now;
}

void Call::setSessionStartTime(uint32_t seconds) {
    callLog().log(fku::level::kDebug, "Setting session time. Was {}. To: {}", info_.sessionStartMonotonic, seconds);
    if (info_.sessionStartMonotonic == 0) info_.sessionStartMonotonic = seconds;
}

void Call::setEndTime() {
    if (info_.startMonotonic != 0) info_.endMonotonic = static_cast<uint32_t>(getMonotonicSeconds());
}

int64_t Call::getElapsedSinceCreation() const {
    return kestros::time::clock().monotonicNanoseconds() - creationTimestamp_;
}

void Call::sendSoftPauseDtmfOnActive(DtmfDigitQueue::SendDigits send, kestros::dispatch::QueuePtr queue) {
    callLog().write(fku::level::kDebug, "Call went to active, send soft pause DTMF tones if any");
    dtmfQueue_.setNewDigitsCallback(std::move(send));
    dtmfQueue_.setParentQueue(std::move(queue));
    dtmfQueue_.start();
}

void Call::sendHardPauseDtmf(DtmfDigitQueue::SendDigits send) {
    if (!dtmfQueue_.hasHardPause()) return;
    callLog().write(fku::level::kDebug, "We have hard pauses. Let's process & send them.");
    dtmfQueue_.setHardPausePresent(false);
    dtmfQueue_.setNewDigitsCallback(std::move(send));
    dtmfQueue_.resumeAfterHardPause();
}

void Call::processRemainingDtmf() {
    callLog().write(fku::level::kDebug, "Going to parse the remainig of the DTMF tones, if any");
    dtmfQueue_.processDtmf();
}

void Call::raise(CallStatusState::EventKind kind, std::string source, int* endedCount, uint8_t digit) {
    // An action may drop the controller's reference to this call; the call, and with it the
    // machine, stays until the event and those it raised are done.
    auto self = shared_from_this();
    // Events that name the call take its UUID through getUuid, which reports a call without one.
    bool carriesUuid = kind != K::STKCallDialing && kind != K::SendDTMFDigit && kind != K::StopDTMFDigit &&
                       kind != K::ExpectDisconnection;
    CallStatusState::Event e{kind, carriesUuid ? getUuid() : std::nullopt, weak_from_this(), std::move(source),
                             endedCount, digit};
    machine_->processEvent(e);
}

void Call::okToDial() { raise(K::OkToDial); }
void Call::userDialed() { raise(K::UserDialed); }
void Call::redial() { raise(K::Redial); }
void Call::stkCallDialing() { raise(K::STKCallDialing); }
void Call::callAlerting() { raise(K::CallAlerting); }
void Call::callActive() { raise(K::CallActive); }
void Call::activeCallHeldWaitingCallAccepted(const std::string& source) {
    raise(K::ActiveCallHeldWaitingCallAccepted, source);
}
void Call::activeCallEndedWaitingCallAccepted(const std::string& source, int& endedCount) {
    raise(K::ActiveCallEndedWaitingCallAccepted, source, &endedCount);
}
void Call::callIncoming() { raise(K::CallIncoming); }
void Call::callIncomingWithAltCall() { raise(K::CallIncomingWithAltCall); }
void Call::callWaiting() { raise(K::CallWaiting); }
void Call::callAnswered(const std::string& source) { raise(K::CallAnswered, source); }
void Call::heldCallEnded() { raise(K::HeldCallEnded); }
void Call::activeCallEnded() { raise(K::ActiveCallEnded); }
void Call::endPressed() { raise(K::EndPressed); }
void Call::endAllPressed() {
    callLog().write(fku::level::kDebug, "EndAllPressed event is happening (ie. endWithoutEffect)");
    raise(K::EndAllPressed);
}
void Call::callEnded() { raise(K::CallEnded); }
void Call::callEndedWithError(int32_t error) {
    info_.ccDisconnectError = error;
    raise(K::CallEnded);
}
void Call::callIgnored() { raise(K::CallIgnored); }
void Call::callHeld() {
    dtmfQueue_.clear();
    raise(K::CallHeld);
}
void Call::callHoldFailure() { raise(K::CallHoldFailure); }
void Call::sendDTMFDigit(uint8_t digit) {
    if (dtmfQueue_.isPauseStringPending()) dtmfQueue_.clear();
    raise(K::SendDTMFDigit, {}, nullptr, digit);
}
void Call::stopDTMFDigit() { raise(K::StopDTMFDigit); }
void Call::expectDisconnection() { raise(K::ExpectDisconnection); }

std::string Call::dump() const {
    std::ostringstream o;
    o << info_.dump() << "Visible: " << toString(visibility_) << "\n"
      << "Is Blocked Call: " << (blocked_ ? 1 : 0) << "\n"
      << "Cmd Driver Type:" << toString(cmdDriverType_) << "\n"
      << dtmfQueue_.dumpState() << "Creation timestamp (ms): " << creationTimestamp_ / 1000000 << "\n";
    return o.str();
}
