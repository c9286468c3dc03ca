#pragma once

// Whether a telephone call is in progress, for the command centre: it keeps the server session
// dormant during calls and holds back stored metrics. The observer follows the call centre's
// status changes on the main queue and tells its delegate after each one.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "kestros/notify/NotificationCenter.h"

class VLDCallObserverDelegate {
public:
    virtual ~VLDCallObserverDelegate() = default;
    // On the main queue.
    virtual void vldCallStateChangedCallInProcess(bool callInProcess) = 0;
};

class VLDCallObserver : public std::enable_shared_from_this<VLDCallObserver> {
public:
    static std::shared_ptr<VLDCallObserver> create() { return std::shared_ptr<VLDCallObserver>(new VLDCallObserver()); }
    // Stops observing (without completion) when still observing.
    ~VLDCallObserver();
    VLDCallObserver(const VLDCallObserver&) = delete;
    VLDCallObserver& operator=(const VLDCallObserver&) = delete;

    // Nothing on a device without telephony; a second start only replaces the delegate.
    void startObservingCallStateWithDelegate(std::weak_ptr<VLDCallObserverDelegate> delegate);
    // The completion runs at once, not after the observer has been removed on the main queue.
    void stopObservingCallStateWithCompletion(std::function<void()> completion);

    bool isObserving() const { return _isObserving; }
    // Registered with the call centre's notification now (main queue only).
    bool isRegistered() const { return _observer.valid(); }
    std::shared_ptr<VLDCallObserverDelegate> delegate() const;

private:
    VLDCallObserver() = default;
    void _callStateChanged();
    // Brings the registration in line with the observing mark (on the main queue).
    void _reconcileOnMain();

    std::atomic<bool> _isObserving{false};
    mutable std::mutex _lock;
    std::weak_ptr<VLDCallObserverDelegate> _delegate;
    // Touched on the main queue only.
    kestros::notify::ObserverToken _observer;
};
