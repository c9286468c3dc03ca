/*
 * Carries in-call commands from the USSD service to the call controller. The commands lock a weak
 * pointer to the controller first and do nothing once it is gone. Those that concern a listed call
 * then run through the controller's own _sync methods, while ending held calls, call transfer and
 * USSD strings go straight to a command driver. Numbers and names meant for the log pass through
 * one helper that decides how much of them is printed.
 */
#pragma once

// What the call controller's two source files share: its logger, the shown form of dialed text
// and the USSD service's delegate.
#include <memory>
#include <string>

#include "QRM/Modules/CallModule/CallControllerDataService.h"
#include "QRM/Modules/CallModule/CallControllerImpl.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "QRM/Source/PlatformSpecific/QRMPlatform.h"

namespace callcontroller {

// Made per use: a logger keeps the log server it was made with.
inline fku::StaticLogger ccLog() { return makeStaticLogger("CallController"); }

inline std::string shown(const std::string& text) {
    // Outside an internal build only the length in bytes is printed: "+15551234" becomes "<9
    // characters>".
    return IsInternalBuild() ? text : "<" + std::to_string(text.size()) + " characters>";
}

}  // namespace callcontroller

// ---- the USSD service's in-call commands ----

class CallControllerImpl::USSDCallControlDelegate : public USSDService::MyDelegateBase {
public:
    // The weak pointer keeps this delegate from prolonging the controller's life; each command
    // holds a strong one only while it runs.
    explicit USSDCallControlDelegate(std::weak_ptr<CallControllerImpl> c) : controller_(std::move(c)) {}
    void mergeCalls() override {
        if (auto c = controller_.lock()) c->mergeCalls_sync();
    }
    void endHeldCalls() override {
        if (auto d = driver()) d->endHeldCalls();
    }
    void endActiveAnswerOther() override {
        auto c = controller_.lock();
        if (!c || c->calls_.empty()) return;
        // With a single call there is nothing to end in favour of another, so its hold state is
        // changed instead.
        if (c->calls_.size() == 1) {
            callcontroller::ccLog().write(fku::level::kDebug, "One call. Unhold active");
            c->holdOrUnholdCall_sync(c->calls_.front()->getUuid());
            return;
        }
        callcontroller::ccLog().write(fku::level::kDebug, "More than one call. End active, answer waiting");
        c->endActiveCall_sync("", c->calls_.front()->getCallSourceMode());
    }
    void endCallWithId(uint32_t callId) override {
        auto c = controller_.lock();
        if (!c) return;
        // The service names a call by its radio call id, the controller's methods by UUID. An id
        // that matches no call is ignored.
        if (auto call = c->findCallByCallId(callId)) c->endCall_sync(call->getUuid());
    }
    void holdActiveAnswerOther() override {
        auto c = controller_.lock();
        if (!c || c->calls_.empty()) return;
        if (c->calls_.size() == 1) {
            callcontroller::ccLog().write(fku::level::kDebug, "One call. Hold active");
            c->holdOrUnholdCall_sync(c->calls_.front()->getUuid());
            return;
        }
        callcontroller::ccLog().write(fku::level::kDebug, "More than one call. Hold active, answer waiting");
        c->answerWaitingHoldOther_sync(c->calls_.front()->getUuid());
    }
    void makeCallWithIdPrivate(uint32_t callId) override {
        auto c = controller_.lock();
        if (!c) return;
        if (auto call = c->findCallByCallId(callId)) c->createPrivateConversation_sync(call->getUuid());
    }
    void explicitCallTransfer() override {
        auto c = controller_.lock();
        if (!c) return;
        callcontroller::ccLog().write(fku::level::kDebug, "Call Control request for an explicit call transfer");
        if (c->preferredDriver_) c->preferredDriver_->explicitCallTransfer();
    }
    void activateCCBS(uint32_t) override {
        if (controller_.lock()) callcontroller::ccLog().write(fku::level::kInfo, "USSD:activeateCCBS - not implemented");
    }
    void sendUSSDProcedure(const std::string& text) override {
        auto c = controller_.lock();
        if (!c) return;
        // A local copy, so the switch to the other driver below holds for this one string and
        // leaves preferredDriver_ alone.
        auto d = c->preferredDriver_;
        // An IMS bearer without USSD leaves the string to the baseband's driver, when there is one.
        if (d && d == c->imsDriver_ && !d->ussdEnabled()) d = c->csDriver_;
        if (d) d->sendUSSDProcedure(text);
    }
    // The subscriber service holds no mobile-equipment information on this device.
    std::string copyIMEI() override { return {}; }

private:
    // The controller is released again on return, but the returned shared pointer keeps the driver
    // alive for the caller. Null means no controller or no preferred driver.
    std::shared_ptr<CallCommandDriver> driver() {
        auto c = controller_.lock();
        return c ? c->preferredDriver_ : nullptr;
    }
    std::weak_ptr<CallControllerImpl> controller_;
};
