#pragma once
// The session a wallet client holds to pay at a terminal with a payment applet of the embedded
// secure element: it lists and activates the applets, arms the contactless registry for one
// payment and turns card emulation on, forwards the transaction's events, and after each
// transaction (and at its end) disarms, restores the default applet and goes back to wired mode,
// once the transaction on the secure element is safely over.
//
// Everything runs on the session's work queue. The waits for a safe end sleep on that queue (up
// to about 10.2 s): the flags they poll are set by the driver wrapper on its own thread.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "tapnard/HardwareManager/NFContactlessPaymentSessionInterface.h"
#include "tapnard/HardwareManager/NFSession.h"
#include "tapnard/HardwareManager/NFSessionSecureElementEvents.h"
#include "tapnard/SecureElementWrapper/NFSecureElement.h"

namespace tapnard {

// The preference under which the wearer's default payment applet is kept (its identifier).
inline constexpr char kNFDefaultAppletIdPreferenceKey[] = "DefaultAppletId";

class NFContactlessPaymentSession : public NFSession, public NFSessionEventHandler, public NFSessionSecureElementEvents {
public:
    static constexpr const char* kClassName = "_NFContactlessPaymentSession";
    using Applets = NFContactlessPaymentSessionInterface::PaymentApplets;
    using AppletPtr = std::shared_ptr<NFApplet>;
    using Error = std::optional<kestros::Error>;
    // Asks the controller for a routing mode: 0 field detect, 1 wired, 5 card emulation.
    using RoutingModeSetter = std::function<bool(uint32_t mode)>;

    enum RoutingMode : uint32_t { kFieldDetectMode = 0, kWiredMode = 1, kCardEmulationMode = 5 };
    enum TransactionState : uint8_t {
        kTransactionIdle = 0,
        kTransactionStarted = 1,
        kTransactionEnded = 2,
        kTransactionSecureElementDone = 3,
        kTransactionFieldLost = 4,
    };

    NFContactlessPaymentSession(std::shared_ptr<NFSessionRemoteObject> remoteObject,
                                kestros::dispatch::QueuePtr workQueue, RoutingModeSetter routing);

    std::shared_ptr<NFSecureElement> secureElement() const;
    void setSecureElement(std::shared_ptr<NFSecureElement> secureElement);
    bool readyForPayment() const;
    uint8_t transactionState() const { return transactionState_; }

    // Session hooks.
    uint32_t initialRoutingMode() const override { return kWiredMode; }
    bool willStartSession() override;
    void didStartSession() override;
    using NFSession::endSession;
    void endSession(std::function<void()> reply, bool startNextSession) override;
    void didEndSession(const NFErrorOrNone& error) override;

    // Client operations: each runs on the work queue and answers from there.
    void getApplets(NFContactlessPaymentSessionInterface::PaymentAppletsReply reply);
    void setActivePaymentApplet(AppletPtr applet, bool makeDefault, std::optional<kestros::plist::Bytes> authorization,
                                NFContactlessPaymentSessionInterface::ActivePaymentAppletReply reply);
    void startCardEmulationWithAuthorization(std::optional<kestros::plist::Bytes> authorization,
                                             NFContactlessPaymentSessionInterface::PaymentErrorReply reply);
    void startHostCardEmulation(NFContactlessPaymentSessionInterface::PaymentErrorReply reply);
    void stopCardEmulation(NFContactlessPaymentSessionInterface::PaymentErrorReply reply);

    // Controller events, on the work queue.
    void handleFieldChanged(bool present) override;
    void handleTechnologyDetected(const std::shared_ptr<NFTechnologyEvent>& event) override;
    bool handleFieldReset() override;
    bool handleSelectEvent(const std::string& applet) override;
    bool handleButtonActivationEvent(const std::string& applet) override;
    bool handleTimerExpiredEvent(const std::string& applet) override;
    bool handleTransactionStartEvent(const std::shared_ptr<NFContactlessPaymentStartEvent>& event) override;
    bool handleTransactionEndEvent(const std::shared_ptr<NFContactlessPaymentEndEvent>& event) override;
    bool handleSecureElementEndOfOperation() override;

    std::string className() const override { return kClassName; }

protected:
    const char* sessionClassName() const override { return kClassName; }

private:
    Error _setActiveApplet(const AppletPtr& applet);
    Error _preloadApplets();
    bool _authorize(const std::optional<kestros::plist::Bytes>& authorization);
    void _deauthorize();
    bool _startCardEmulation();
    bool _startWiredMode();
    bool _startFieldDetectMode();
    bool _startDefaultMode();
    void _waitForSafeTransactionCompletion();
    bool _setRoutingMode(uint32_t mode);
    std::shared_ptr<NFSecureElementHandleInterface> _handle() const;

    bool hasAuthorized_ = false;
    // The payment activity's start was reported (the session got the controller) and its stop
    // not yet.
    std::atomic<bool> reportedActivity_ = false;
    bool fieldPresent_ = false;
    uint8_t transactionState_ = kTransactionIdle;
    AppletPtr activeApplet_;
    AppletPtr defaultApplet_;
    std::optional<Applets> applets_;
    std::shared_ptr<NFContactlessPaymentStartEvent> transactionStartEvent_;
    mutable std::mutex secureElementLock_;  // the property is atomic
    std::shared_ptr<NFSecureElement> secureElement_;
    // The session object's own lock, held across the applet loading.
    std::recursive_mutex lock_;
    RoutingModeSetter routing_;
};

}  // namespace tapnard
