#pragma once

// The outcome of a contactless transaction, as the payment applet reports it. Its
// contents come with the decoding of the secure element's transaction payloads; until then the
// record carries nothing and none is made.

#include <string>

#include "kestros/base/Object.h"

namespace tapnard {

class NFContactlessPaymentEndEvent : public kestros::Object {
public:
    std::string className() const override { return "NFContactlessPaymentEndEvent"; }
};

}  // namespace tapnard
