#pragma once

// One client of the dictation service. It works on a queue of its own, which the connection's
// calls run on, and answers through the client's callback proxy.

#include <memory>
#include <optional>

#include "kestros/af/AFServices.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/qpc/Interface.h"

class VLDDictationSessionTracker;

class VLDDictationConnection : public kestros::af::AFDictationService {
public:
    using Delegate = kestros::qpc::Proxy<kestros::af::AFDictationServiceDelegate>;
    explicit VLDDictationConnection(Delegate serviceDelegate);

    const kestros::dispatch::QueuePtr& queue() const { return queue_; }
    // The dictations this client started and the work they still have in flight.
    const std::shared_ptr<VLDDictationSessionTracker>& sessionTracker() const { return sessionTracker_; }

private:
    kestros::dispatch::QueuePtr queue_;
    Delegate serviceDelegate_;
    std::shared_ptr<VLDDictationSessionTracker> sessionTracker_;
};
