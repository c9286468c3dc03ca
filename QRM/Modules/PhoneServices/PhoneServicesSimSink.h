#pragma once
// The primary phone services' view of the SIM: the property "/tvn/props/sims" (an array of card
// records as the SIM model publishes them, each a dictionary with "state", a SIM state number,
// and "id", the subscriber identifier). Only the first card counts, and only once its state has
// settled; the handler hears the identifier when it differs from the last one this process saw.
// A value of another shape is a logged drop. Everything runs on the given queue; held by
// shared pointer (the observation holds it weakly).
#include <functional>
#include <memory>
#include <string>

#include "kestros/dispatch/Queue.h"
#include "kestros/fku/RestModule.h"
#include "kestros/qpc/Api.h"

class PhoneServicesSimSink : public std::enable_shared_from_this<PhoneServicesSimSink> {
public:
    using Handler = std::function<void(const std::string& subscriberId)>;
    PhoneServicesSimSink(kestros::dispatch::QueuePtr queue, Handler handler);
    ~PhoneServicesSimSink();

    // Connects to the daemon's property server and observes the property; values arrive on the
    // queue. False when the server cannot be reached (the sink then hears nothing).
    bool connect(kestros::qpc::qpc_connection_t connection);
    // One value of the property, on the queue.
    void handleValue(const kestros::qpc::qpc_object_t& value);

    // The identifier last handed on, for the whole process (empty at start).
    static const std::string& lastSubscriberId();
    static void resetForTests();

private:
    kestros::dispatch::QueuePtr queue_;
    Handler handler_;
    std::unique_ptr<kestros::fku::RestModule> rest_;
};
