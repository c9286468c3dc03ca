#pragma once

// The IP telephony client's controller (kind 10): it keeps nothing of its own and passes the
// client's metrics (700) to the hand-over manager, which takes no action on them.

#include <string>

#include "coexordd/Coex/CXN_Controller.h"

class CXO_VoxlaneController : public CXN_AppController {
public:
    // On the server queue: 700 goes to the hand-over manager, anything else is dropped.
    void handleMessage(const kestros::qpc::qpc_object_t& message) override;
    void handleVoxlaneMetrics(const kestros::qpc::qpc_object_t& message);
    std::string description() const override { return "IP Telephony iRAT Manager Controller"; }
};
