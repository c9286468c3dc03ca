#pragma once
// A client's value-added service session: towards the client a session that switches host
// emulation on and off, towards the host card emulation manager an applet that hands a
// terminal's commands to its loyalty agent. The transactions the agent finishes are collected
// and told to the client each time the terminal's selection ends.
//
// Client operations run on the work queue; applet operations arrive on the exchange's thread
// (one exchange at a time), which alone touches the transaction list.
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "tapnard/HardwareManager/NFHostCardAppletInterface.h"
#include "tapnard/HardwareManager/NFSession.h"
#include "tapnard/HardwareManager/NFValueAddedServiceSessionAgent.h"
#include "tapnard/HardwareManager/NFValueAddedServiceSessionInterface.h"

namespace tapnard {

class NFValueAddedServiceSession : public NFSession, public NFHostCardAppletInterface {
public:
    static constexpr const char* kClassName = "_NFValueAddedServiceSession";
    static constexpr uint32_t kRoutingModeHost = 4;
    // The payment activity a session reports at its start and, after such a start, at its end
    // (both none until set).
    using PaymentActivityReport = std::function<void()>;

    NFValueAddedServiceSession(std::shared_ptr<NFSessionRemoteObject> remoteObject,
                               kestros::dispatch::QueuePtr workQueue,
                               std::shared_ptr<NFValueAddedServiceSessionAgent> agent);
    ~NFValueAddedServiceSession() override;

    uint32_t initialRoutingMode() const override { return kRoutingModeHost; }
    // Reports the start of the payment activity, then answers as the base does.
    bool willStartSession() override;
    void didStartSession() override;
    // Stops the emulation the client left on, ends the payment activity, then the session.
    void endSession(std::function<void()> reply, bool startNextSession) override;
    using NFSession::endSession;
    void setPaymentActivityReports(PaymentActivityReport willStart, PaymentActivityReport didEnd);

    // The client's operations (on the work queue).
    void setHostCards(std::vector<std::shared_ptr<NFValueAddedServiceCard>> cards);
    void startEmulation(NFValueAddedServiceSessionInterface::EmulationReply reply);
    void stopEmulation(NFValueAddedServiceSessionInterface::EmulationReply reply);
    bool emulationActive() const;

    // The applet (on the exchange's thread).
    std::optional<NFResponseAPDU> handleSelect(const NFCommandAPDU& command) override;
    std::optional<NFResponseAPDU> handleAPDU(const std::optional<NFCommandAPDU>& command) override;
    void handleDeselect() override;
    void setManager(std::weak_ptr<NFHostCardEmulationManager> manager) override;
    bool respondsToSupportPayment() const override { return true; }
    void supportPayment(bool enabled) override;

    std::string className() const override { return kClassName; }

protected:
    const char* sessionClassName() const override { return kClassName; }

private:
    std::shared_ptr<NFHostCardEmulationManager> manager() const;

    mutable std::recursive_mutex lock_;
    bool emulationActive_ = false;
    std::shared_ptr<NFValueAddedServiceSessionAgent> loyaltyAgent_;
    std::vector<std::shared_ptr<NFValueAddedServiceTransaction>> events_;
    std::weak_ptr<NFHostCardEmulationManager> manager_;
    PaymentActivityReport willStartPaymentActivity_;
    PaymentActivityReport didEndPaymentActivity_;
    // The end is reported only for a start this session reported: the activity client is shared
    // with the payment session, whose running activity another session's end must not stop.
    bool paymentActivityStarted_ = false;
};

}  // namespace tapnard
