#pragma once

// A stand-in for the telephony daemon's named service inside one process, for the tests of its
// clients: it answers pings and records every request and the name a client gives itself. The
// process must use the in-process transport (kestros/qpc/Testing.h).

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "kestros/qpc/Api.h"

namespace kestros::telephony::testing {

using namespace kestros::qpc;

class TelvaneServiceStandIn {
public:
    TelvaneServiceStandIn() {
        listener_ = qpc_connection_create_mach_service("com.quillon.telvane.qpc", nullptr, QPC_CONNECTION_MACH_SERVICE_LISTENER);
        if (!listener_) return;
        qpc_connection_set_event_handler(listener_, [this](qpc_object_t peer) {
            if (qpc_get_type(peer) != QPC_TYPE_CONNECTION) return;
            qpc_connection_set_event_handler(peer, [this, peer](qpc_object_t m) {
                if (qpc_get_type(m) != QPC_TYPE_DICTIONARY) return;
                const char* name = qpc_dictionary_get_string(m, "kRequest");
                const std::string request = name ? name : "";
                {
                    std::lock_guard l(mutex_);
                    requests_.push_back(request);
                    if (request == "kWhois") {
                        const char* who = qpc_dictionary_get_string(m, "kName");
                        client_ = who ? who : "";
                    }
                }
                arrived_.notify_all();
                if (request == "kPing") qpc_connection_send_message(peer, qpc_dictionary_create_reply(m));
            });
            qpc_connection_resume(peer);
        });
        qpc_connection_resume(listener_);
    }
    ~TelvaneServiceStandIn() {
        if (listener_) qpc_connection_cancel(listener_);
    }
    TelvaneServiceStandIn(const TelvaneServiceStandIn&) = delete;
    TelvaneServiceStandIn& operator=(const TelvaneServiceStandIn&) = delete;

    bool listening() const { return bool(listener_); }
    std::vector<std::string> requests() const {
        std::lock_guard l(mutex_);
        return requests_;
    }
    bool asked(const std::string& request) const {
        std::lock_guard l(mutex_);
        return std::find(requests_.begin(), requests_.end(), request) != requests_.end();
    }
    // A request sent without waiting for an answer is handled on another thread: wait for it, within a bound.
    bool waitForRequest(const std::string& request, std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
        std::unique_lock l(mutex_);
        return arrived_.wait_for(l, limit, [&] {
            return std::find(requests_.begin(), requests_.end(), request) != requests_.end();
        });
    }
    std::string client() const {
        std::lock_guard l(mutex_);
        return client_;
    }

private:
    qpc_connection_t listener_;
    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    std::vector<std::string> requests_;
    std::string client_;
};

}  // namespace kestros::telephony::testing
