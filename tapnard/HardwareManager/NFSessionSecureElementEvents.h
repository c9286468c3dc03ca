#pragma once
// Secure element events a running session may take. A session that takes some derives from this
// and overrides those; each answers true when it took the event, so the manager can log the
// events nobody takes.
#include <memory>
#include <string>

namespace tapnard {

class NFContactlessPaymentStartEvent;
class NFContactlessPaymentEndEvent;

class NFSessionSecureElementEvents {
public:
    virtual ~NFSessionSecureElementEvents() = default;
    virtual bool handleFieldReset() { return false; }
    virtual bool handleSecureElementEndOfOperation() { return false; }
    virtual bool handleSelectEvent(const std::string&) { return false; }
    virtual bool handleButtonActivationEvent(const std::string&) { return false; }
    virtual bool handleTimerExpiredEvent(const std::string&) { return false; }
    virtual bool handleTransactionStartEvent(const std::shared_ptr<NFContactlessPaymentStartEvent>&) { return false; }
    virtual bool handleTransactionEndEvent(const std::shared_ptr<NFContactlessPaymentEndEvent>&) { return false; }
};

}  // namespace tapnard
