#pragma once

// The selection of a payment applet by a terminal, as the secure element reports it. Its
// contents come with the decoding of the secure element's transaction payloads; until then the
// record carries nothing and none is made.

#include <string>

#include "kestros/base/Object.h"

namespace tapnard {

class NFContactlessPaymentStartEvent : public kestros::Object {
public:
    std::string className() const override { return "NFContactlessPaymentStartEvent"; }
};

}  // namespace tapnard
