#pragma once

// What the call controller's two source files share: its logger, the shown form of dialed text
// and the USSD service's delegate.
#include <memory>
#include <string>

#include "QRM/Modules/CallModule/CallControllerImpl.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "QRM/Source/PlatformSpecific/QRMPlatform.h"

namespace callcontroller {

// Made per use: a logger keeps the log server it was made with.
inline fku::StaticLogger ccLog() { return makeStaticLogger("CallController"); }

inline std::string shown(const std::string& text) {
    return IsInternalBuild() ? text : "<" + std::to_string(text.size()) + " characters>";
}

}  // namespace callcontroller

// ---- the USSD service's in-call commands ----

class CallControllerImpl::USSDCallControlDelegate : public USSDService::MyDelegateBase {
public:
    explicit USSDCallControlDelegate(std::weak_ptr<CallControllerImpl> c) : controller_(std::move(c)) {}
    void mergeCalls() override {
        if (auto d = driver()) d->mergeCalls();
    }
    void endHeldCalls() override {
        if (auto d = driver()) d->endHeldCalls();
    }
    void endActiveAnswerOther() override {
        auto c = controller_.lock();
        if (!c) return;
        int ended = 0;
        auto calls = c->calls_;
        for (auto& call : calls)
            if (call->getCallStatus() == CallStatus::kWaiting) call->activeCallEndedWaitingCallAccepted("", ended);
        for (auto& call : calls)
            if (call->getCallStatus() == CallStatus::kActive) call->activeCallEndedWaitingCallAccepted("", ended);
    }
    void endCallWithId(uint32_t callId) override {
        auto c = controller_.lock();
        if (!c) return;
        if (auto call = c->findCallByCallId(callId)) call->endPressed();
    }
    void holdActiveAnswerOther() override {
        auto c = controller_.lock();
        if (!c) return;
        for (auto& call : c->calls_)
            if (call->getCallStatus() == CallStatus::kWaiting) {
                call->activeCallHeldWaitingCallAccepted("");
                return;
            }
        if (auto d = c->preferredDriver_) d->holdUnHoldActiveCall(std::nullopt);
    }
    void makeCallWithIdPrivate(uint32_t callId) override {
        auto c = controller_.lock();
        if (!c || !c->preferredDriver_) return;
        if (auto call = c->findCallByCallId(callId)) c->preferredDriver_->makeCallPrivate(call->getCallInfo());
    }
    void explicitCallTransfer() override {
        if (auto d = driver()) d->explicitCallTransfer();
    }
    void activateCCBS(uint32_t) override { callcontroller::ccLog().write(fku::level::kInfo, "USSD:activeateCCBS - not implemented"); }
    void sendUSSDProcedure(const std::string& text) override {
        if (auto d = driver()) d->sendUSSDProcedure(text);
    }
    // The subscriber service holds no mobile-equipment information on this device.
    std::string copyIMEI() override { return {}; }

private:
    std::shared_ptr<CallCommandDriver> driver() {
        auto c = controller_.lock();
        return c ? c->preferredDriver_ : nullptr;
    }
    std::weak_ptr<CallControllerImpl> controller_;
};
