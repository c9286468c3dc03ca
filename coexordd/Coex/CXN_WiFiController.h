#pragma once

// The Wi-Fi client's controller (kind 1). Its radio state and what it writes to the driver come with
// the Wi-Fi manager client; the client itself sends the service no message it handles.

#include "coexordd/Coex/CXN_Controller.h"
#include "coexordd/Coex/CXN_Logging.h"

class CXN_WiFiController : public CXN_RadioController {
public:
    void handleMessage(const kestros::qpc::qpc_object_t& message) override {
        CXN_Logging::logLevel(COEX_Warning, "CXN_WiFiController: Unhandled message-id: %llu",
                              static_cast<unsigned long long>(kestros::qpc::qpc_dictionary_get_uint64(message, "kMessageId")));
    }
};
