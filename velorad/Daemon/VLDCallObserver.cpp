#include "velorad/Daemon/VLDCallObserver.h"

#include <utility>

#include "kestros/af/AFLog.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/dwx/DWXCallServicesConnection.h"

using kestros::af::AFLog;
using kestros::af::AFLogContext;
using kestros::dispatch::Queue;

namespace {

// Only a device with a baseband places telephone calls of its own.
bool hasCellularTelephony() {
    auto answer = kestros::device::copyAnswer("HasBaseband");
    return answer && answer->truthValue();
}

}  // namespace

std::shared_ptr<VLDCallObserver> VLDCallObserver::create() { return std::shared_ptr<VLDCallObserver>(new VLDCallObserver()); }

VLDCallObserver::~VLDCallObserver() {
    if (connection_) connection_->invalidate();
}

void VLDCallObserver::startObservingCallStateWithDelegate(std::weak_ptr<VLDCallObserverDelegate> delegate) {
    if (!hasCellularTelephony()) {
        AFLog(6, AFLogContext::Daemon, "Not observing call state, no telephony");
        return;
    }
    {
        std::lock_guard l(m_);
        delegate_ = std::move(delegate);
        // A second start only replaces the delegate: one connection watches.
        if (observing_) return;
        observing_ = true;
    }
    std::weak_ptr<VLDCallObserver> weak = weak_from_this();
    Queue::main()->async([weak] {
        if (auto self = weak.lock()) self->_startOnMainQueue();
    });
}

void VLDCallObserver::_startOnMainQueue() {
    std::lock_guard l(m_);
    // Stopped again before the main queue came to it.
    if (!observing_ || connection_) return;
    AFLog(6, AFLogContext::Daemon, "Starting observing call state");
    std::weak_ptr<VLDCallObserver> weak = weak_from_this();
    connection_ = DWXCallServicesConnection::create([weak](const DWXCallServicesConnection::Update& update) {
        if (auto self = weak.lock()) self->_callCountChanged(update.calls.size());
    });
}

void VLDCallObserver::stopObservingCallStateWithCompletion(std::function<void()> completion) {
    AFLog(6, AFLogContext::Daemon, "{}", "stopObservingCallStateWithCompletion:");
    bool wasObserving = false;
    {
        std::lock_guard l(m_);
        delegate_.reset();
        wasObserving = std::exchange(observing_, false);
    }
    if (wasObserving) {
        std::weak_ptr<VLDCallObserver> weak = weak_from_this();
        Queue::main()->async([weak] {
            auto self = weak.lock();
            if (!self) return;
            std::shared_ptr<DWXCallServicesConnection> connection;
            {
                std::lock_guard l(self->m_);
                // Started again meanwhile: that start keeps its connection.
                if (self->observing_) return;
                connection = std::exchange(self->connection_, nullptr);
            }
            if (connection) connection->invalidate();
        });
    }
    // The removal is not awaited.
    if (completion) completion();
}

bool VLDCallObserver::isObserving() const {
    std::lock_guard l(m_);
    return observing_;
}

void VLDCallObserver::_callCountChanged(size_t count) {
    std::weak_ptr<VLDCallObserver> weak = weak_from_this();
    Queue::main()->async([weak, inProcess = count != 0] {
        auto self = weak.lock();
        if (!self) return;
        std::shared_ptr<VLDCallObserverDelegate> delegate;
        {
            std::lock_guard l(self->m_);
            if (!self->observing_) return;
            delegate = self->delegate_.lock();
        }
        if (delegate) delegate->vldCallStateChangedCallInProcess(inProcess);
    });
}
