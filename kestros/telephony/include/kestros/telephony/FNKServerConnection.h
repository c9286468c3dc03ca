#pragma once

// A short-lived connection to the telephony daemon ("com.quillon.telvane.qpc") for a client that
// asks it for one thing and goes, such as the installer telling it to reload carrier bundles.
// The connection counts as open once the daemon has answered; closing it is letting it go.

#include <functional>
#include <memory>
#include <string>

#include "kestros/dispatch/Queue.h"
#include "kestros/qpc/Api.h"
#include "kestros/time/Clock.h"

class FNKServerConnection {
public:
    // Gets what the daemon sends on the connection, its errors included.
    using Callback = std::function<void(const kestros::qpc::qpc_object_t& event)>;

    // None when the daemon does not answer within the time-out (on the process clock).
    static std::unique_ptr<FNKServerConnection> create(const std::string& clientName, Callback callback,
                                                       kestros::time::Duration timeout = std::chrono::seconds(3));
    ~FNKServerConnection();

    // Asks the daemon to reset its carrier bundle (reload the installed bundles).
    void resetCarrierBundle();

private:
    FNKServerConnection() = default;
    kestros::dispatch::QueuePtr queue_;
    kestros::qpc::qpc_connection_t connection_;
};
