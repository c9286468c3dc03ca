#include "ringwardd/DWXRingwardDaemon/RWDCall.h"

#include <fmt/format.h>

#include "kestros/dwx/DWXLogging.h"

void RWDCall::dialWithRequest(const DWXDialRequest& request) {
    RWDLog("RWDCall", 2, "dialWithRequest: dialRequest {}", request.description());
    if (!request.isValid()) DWXAssertionFailure(fmt::format("dialRequest is invalid: {}", request.description()));
    setDialRequest(request);
    setEndpointOnCurrentDevice(request.endpointOnCurrentDevice);
    setWasDialAssisted(request.dialAssisted);
    setSourceIdentifier(request.audioSourceIdentifier);
}

void RWDCall::updateWithProxyCall(const DWXProxyCall& proxy) {
    setWantsHoldMusic(proxy.wantsHoldMusic);
    setEndpointOnCurrentDevice(proxy.endpointOnCurrentDevice);
    setDisconnectedReason(proxy.disconnectedReason);
    setShouldSuppressRingtone(proxy.shouldSuppressRingtone);
    setUplinkMuted(proxy.uplinkMuted);
    setIsSendingAudio(proxy.sendingAudio);
}

int RWDCall::callStatus() const {
    return shouldOverrideCallStatus() ? callStatusFromOverride() : callStatusFromUnderlyingSource();
}

bool RWDCall::shouldOverrideCallStatus() const {
    int r = disconnectedReason();
    return r == DWXCallDisconnectedReasonDialFailed || r == DWXCallDisconnectedReasonCallFailed;
}

std::string RWDCall::destinationID() const { return dialRequest_ ? dialRequest_->destinationID : DWXCall::destinationID(); }
int RWDCall::callIdentifier() const { return dialRequest_ ? dialRequest_->callIdentifier : DWXCall::callIdentifier(); }
bool RWDCall::isOutgoing() const { return dialRequest_ ? true : DWXCall::isOutgoing(); }
bool RWDCall::isVoicemail() const { return dialRequest_ ? dialRequest_->dialType == 2 : DWXCall::isVoicemail(); }
bool RWDCall::isEmergencyCall() const { return dialRequest_ ? dialRequest_->dialType == 1 : DWXCall::isEmergencyCall(); }

void RWDCall::propertiesChanged() {
    if (auto d = delegate()) d->propertiesChangedForCall(std::static_pointer_cast<RWDCall>(shared_from_this()));
}

std::string RWDCall::description() const {
    return fmt::format("<{} {} uniqueProxyIdentifier={} status={} service={} outgoing={} disconnectedReason={}>",
                       className(), static_cast<const void*>(this), uniqueProxyIdentifier(),
                       DWXCallStatusName(status()), service(), isOutgoing(), disconnectedReason());
}
