#pragma once

// The test client's controller (kind 6). The least form: every message is logged as not handled
// until the link evaluation's test commands exist.

#include "coexordd/Coex/CXN_Controller.h"
#include "coexordd/Coex/CXN_Logging.h"
#include "coexordd/Coex/CXN_Message.h"

class CXO_TestController : public CXN_Controller {
public:
    void handleMessage(const kestros::qpc::qpc_object_t& message) override {
        CXN_Logging::logLevel(IRAT_Warning, "CXO_TestController: message-id %llu Not handled",
                              static_cast<unsigned long long>(CXN_Message::idOf(message)));
    }
};
