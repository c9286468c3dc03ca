#pragma once
// What the contactless payment session takes from its neighbours in the daemon: the payment
// activity reporter, and the transaction records it builds or reads. Each is one object of the
// process that a test may replace for its own length.
#include <memory>
#include <optional>
#include <string>

#include "kestros/plist/Value.h"

namespace tapnard {

class NFContactlessPaymentStartEvent;
class NFContactlessPaymentEndEvent;

// Tells the platform that a payment activity begins and ends; the answers are only logged.
class NFPaymentActivityReporting {
public:
    virtual ~NFPaymentActivityReporting() = default;
    virtual bool willStartPaymentActivity() = 0;
    virtual bool didEndPaymentActivity() = 0;

    // The daemon's reporter unless replaced; none puts it back.
    static std::shared_ptr<NFPaymentActivityReporting> current();
    static void setCurrent(std::shared_ptr<NFPaymentActivityReporting> reporter);
};

// The transaction records as the session needs them.
class NFContactlessPaymentRecords {
public:
    virtual ~NFContactlessPaymentRecords() = default;
    // An end event from its dictionary form ("command", "status", "didError", "result",
    // "informative", "appletIdentifier").
    virtual std::shared_ptr<NFContactlessPaymentEndEvent> endEventWithDictionary(const kestros::plist::Value& d) = 0;
    virtual std::optional<std::string> appletIdentifierOf(const NFContactlessPaymentStartEvent& event) = 0;

    static std::shared_ptr<NFContactlessPaymentRecords> current();
    static void setCurrent(std::shared_ptr<NFContactlessPaymentRecords> records);
};

}  // namespace tapnard
