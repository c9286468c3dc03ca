#include "velorad/Daemon/VLDCallObserver.h"

#include "kestros/af/AFDevice.h"
#include "kestros/af/AFLog.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/dwx/DWXCallCenter.h"

using kestros::af::AFLog;
using kestros::af::AFLogContext;
using kestros::dispatch::Queue;
using kestros::notify::NotificationCenter;

namespace {

void removeOnMain(kestros::notify::ObserverToken token) {
    if (!token.valid()) return;
    Queue::main()->async([token] { NotificationCenter::defaultCenter().removeObserver(token); });
}

}  // namespace

VLDCallObserver::~VLDCallObserver() {
    // The main queue's blocks hold this object while they touch the token, so it is read safely
    // here; an observation left behind would be dropped with the object anyway.
    _isObserving = false;
    removeOnMain(_observer);
}

std::shared_ptr<VLDCallObserverDelegate> VLDCallObserver::delegate() const {
    std::lock_guard l(_lock);
    return _delegate.lock();
}

void VLDCallObserver::_reconcileOnMain() {
    if (_isObserving && !_observer.valid()) {
        AFLog(6, AFLogContext::Daemon, "Starting observing call state");
        (void)DWXCallCenter::sharedInstance();
        _observer = NotificationCenter::defaultCenter().addWeakObserver<VLDCallObserver>(
            weak_from_this(), DWXCallCenterCallStatusChangedNotification, nullptr,
            [](VLDCallObserver& observer, const kestros::notify::Notification&) { observer._callStateChanged(); },
            Queue::main());
    } else if (!_isObserving && _observer.valid()) {
        NotificationCenter::defaultCenter().removeObserver(_observer);
        _observer = {};
    }
}

void VLDCallObserver::startObservingCallStateWithDelegate(std::weak_ptr<VLDCallObserverDelegate> delegate) {
    if (!kestros::af::AFHasCellularTelephony()) {
        AFLog(6, AFLogContext::Daemon, "Not observing call state, no telephony");
        return;
    }
    {
        std::lock_guard l(_lock);
        _delegate = std::move(delegate);
    }
    if (_isObserving.exchange(true)) return;
    std::weak_ptr<VLDCallObserver> weak = weak_from_this();
    Queue::main()->async([weak] {
        if (auto self = weak.lock()) self->_reconcileOnMain();
    });
}

void VLDCallObserver::stopObservingCallStateWithCompletion(std::function<void()> completion) {
    AFLog(6, AFLogContext::Daemon, "{}", "-[VLDCallObserver stopObservingCallStateWithCompletion:]");
    {
        std::lock_guard l(_lock);
        _delegate.reset();
    }
    if (_isObserving.exchange(false)) {
        std::weak_ptr<VLDCallObserver> weak = weak_from_this();
        Queue::main()->async([weak] {
            if (auto self = weak.lock()) self->_reconcileOnMain();
        });
    }
    if (completion) completion();
}

void VLDCallObserver::_callStateChanged() {
    const size_t calls = DWXCallCenter::sharedInstance()->currentAudioAndVideoCallCount();
    if (auto d = delegate()) d->vldCallStateChangedCallInProcess(calls > 0);
}
