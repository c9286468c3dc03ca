#include "velorad/Daemon/VLDCallObserver.h"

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
    }
    std::weak_ptr<VLDCallObserver> weak = weak_from_this();
    Queue::main()->async([weak] {
        if (auto self = weak.lock()) self->_startOnMainQueue();
    });
}

void VLDCallObserver::_startOnMainQueue() {
    std::lock_guard l(m_);
    if (observing_) return;
    observing_ = true;
    std::weak_ptr<VLDCallObserver> weak = weak_from_this();
    connection_ = DWXCallServicesConnection::create([weak](const DWXCallServicesConnection::Update& update) {
        if (auto self = weak.lock()) self->_callCountChanged(update.calls.size());
    });
}

void VLDCallObserver::stopObservingCallStateWithCompletion(std::function<void()> completion) {
    {
        std::lock_guard l(m_);
        delegate_.reset();
    }
    std::weak_ptr<VLDCallObserver> weak = weak_from_this();
    Queue::main()->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        std::shared_ptr<DWXCallServicesConnection> connection;
        {
            std::lock_guard l(self->m_);
            if (!self->observing_) return;
            self->observing_ = false;
            connection = std::exchange(self->connection_, nullptr);
        }
        if (connection) connection->invalidate();
    });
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
