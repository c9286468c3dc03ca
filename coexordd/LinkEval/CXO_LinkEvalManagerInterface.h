#pragma once

// What the coexistence service and the Wi-Fi manager client tell a link-evaluation manager
// (hand-over, companion link, bandwidth). Each call queues onto the manager's own serial queue
// and returns at once.

#include <cstdint>
#include <memory>

#include "kestros/dispatch/Queue.h"
#include "kestros/plist/Value.h"

class CXN_Controller;

// The hop every queued call makes: runs work(manager) on the manager's queue while it lives.
template <class Manager, class Work>
void CXO_OnManagerQueue(Manager& manager, const kestros::dispatch::QueuePtr& queue, Work work) {
    std::weak_ptr<Manager> weak = manager.weak_from_this();
    queue->async([weak, work = std::move(work)]() mutable {
        if (auto self = weak.lock()) work(*self);
    });
}

class CXO_LinkEvalManagerInterface {
public:
    virtual ~CXO_LinkEvalManagerInterface() = default;
    // None removes the kind.
    virtual void updateControllerSession(std::shared_ptr<CXN_Controller> controller, int64_t kind) = 0;
    // A client of that kind went away with this controller. A manager that lists several clients
    // of one kind removes this one; the others take it as the kind's removal.
    virtual void releaseControllerSession(std::shared_ptr<CXN_Controller> controller, int64_t kind) {
        updateControllerSession(nullptr, kind);
    }
    // A message {"kMessageId", "kMessageArgs"} (Wi-Fi link state and link quality).
    virtual void updateControllerState(const kestros::plist::Value& message) = 0;
    // Whether a subscriber of the manager needs Wi-Fi link-quality reports.
    virtual bool needWiFiLQM() = 0;
};

class CXO_HandoverManagerInterface : public CXO_LinkEvalManagerInterface {
public:
    // The process-wide switch of the hand-over alert user interface.
    virtual void setHOAlertUI(bool on) = 0;
    // The manager's serial queue; link-quality processing and its re-registration run there.
    virtual kestros::dispatch::QueuePtr getQueue() = 0;
    virtual void setWiFiLinkDown(bool down) = 0;
};

namespace coexordd {
using ::CXO_HandoverManagerInterface;
using ::CXO_LinkEvalManagerInterface;
}  // namespace coexordd
