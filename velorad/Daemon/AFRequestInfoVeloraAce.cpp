/*
 * Chooses one source for a request and wraps it in the matching VCO start request, handed back as
 * a base pointer. The payload setters fill fields that the command builder and the options
 * function read later, so a payload has to be set before either is called. Nothing is kept between
 * calls; the results travel in the return value and in the info passed by reference.
 */
#include "velorad/Daemon/AFRequestInfoVeloraAce.h"

#include "kestros/af/AFLog.h"
#include "velorad/Daemon/VLDRemoteRequestHelper.h"
#include "velorad/Session/VLDVCOExtensions.h"

using namespace kestros;
using af::AFLog;
using af::AFLogContext;

namespace {

std::shared_ptr<vco::VCOStartRequest> startRequest(const std::string& text) {
    auto request = vco::VCOStartRequest::create();
    request->setUtterance(text);
    return request;
}

std::shared_ptr<vco::VCOStartRelavoRequest> relavoRequest(const std::vector<uint8_t>& data) {
    auto request = vco::VCOStartRelavoRequest::create();
    request->setRelavoData(data);
    return request;
}

}  // namespace

vco::AceObjectPtr vldRequestCommandWithRequestHelper(af::AFRequestInfo& info, const VLDRemoteRequestHelper* helper) {
    vco::AceObjectPtr command;
    const af::AFRequestInfo* remote = helper && helper->remoteRequestInfo() ? &*helper->remoteRequestInfo() : nullptr;
    // Notify state shuts out the info's own fields: with notifyState and text both set but no
    // remote info, the text is ignored and no command results.
    if (info.notifyState) {
        if (remote && remote->text) command = startRequest(*remote->text);
        else if (remote && remote->relavoRequestData) command = relavoRequest(*remote->relavoRequestData);
        else if (remote) info.relavoURLString = remote->relavoURLString;
    } else if (info.text) {
        command = startRequest(*info.text);
    } else if (info.directAction) {
        auto request = vco::VCOStartDirectActionRequest::create();
        request->setDirectAction(info.directAction);
        command = request;
    } else if (info.relavoRequestData) {
        command = relavoRequest(*info.relavoRequestData);
    } else if (info.correctedSpeech) {
        auto request = vco::VCOSStartCorrectedSpeechRequest::create();
        request->setUtterance(info.correctedSpeech);
        vldSetAFCorrectionContext(*request, info.correctedSpeechContext);
        command = request;
    }
    // The URL branch also arrives here without a command, so a null result can still mean that
    // info.relavoURLString was overwritten.
    if (!command)
        AFLog(3, AFLogContext::Daemon, "Don't know how to make a request for this info {} {}",
              af::AFRequestInfoDescription(info), remote ? af::AFRequestInfoDescription(*remote) : "(null)");
    return command;
}

std::optional<af::AFSpeechRequestOptions> vldRequestOptions(const af::AFRequestInfo& info) {
    // Only info itself is examined; data held by the helper's remote info counts through
    // notifyState.
    if (info.relavoRequestData || info.notifyState)
        return af::AFSpeechRequestOptions::initWithActivationEvent(af::kAFSpeechEventButton);
    return std::nullopt;
}

void vldSetPayloadOnRequestInfo(const vco::AceObject& payload, af::AFRequestInfo& info) {
    // Casting pointers gives null on a mismatch, where a reference cast would throw, so an unknown
    // payload reaches the log line.
    if (auto session = dynamic_cast<const vco::VCOSessionRelavoPayload*>(&payload)) {
        info.relavoRequestData = session->sessionRelavoData();
    } else if (auto uri = dynamic_cast<const vco::VCOURIRelavoPayload*>(&payload)) {
        info.relavoURLString = uri->link();
    } else {
        AFLog(3, AFLogContext::Daemon, "{} Don't know how to set push off request paylaod", __func__);
    }
}

void vldSetRelavoPayload(af::AFRequestInfo& info, const vco::AceObject& payload) { vldSetPayloadOnRequestInfo(payload, info); }
