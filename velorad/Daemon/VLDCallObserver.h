#pragma once

// Watches whether a telephone call is under way, through the call services daemon's call state
// controller. Only a device with cellular telephony has calls to watch; elsewhere it logs once and
// never reports. Its delegate hears, at each change the controller reports, whether any call is
// current, on the main queue.

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class DWXCallServicesConnection;

class VLDCallObserverDelegate {
public:
    virtual ~VLDCallObserverDelegate() = default;
    virtual void vldCallStateChangedCallInProcess(bool callInProcess) = 0;
};

class VLDCallObserver : public std::enable_shared_from_this<VLDCallObserver> {
public:
    static std::shared_ptr<VLDCallObserver> create();
    ~VLDCallObserver();

    // The delegate is kept weakly; a second start only replaces it. Destroying an observing
    // observer stops it (without completion).
    void startObservingCallStateWithDelegate(std::weak_ptr<VLDCallObserverDelegate> delegate);
    // The completion runs at once, on the caller's thread.
    void stopObservingCallStateWithCompletion(std::function<void()> completion);
    bool isObserving() const;

    // The calls the call state controller reported, on any thread.
    void _callCountChanged(size_t count);

private:
    VLDCallObserver() = default;
    void _startOnMainQueue();

    mutable std::mutex m_;
    std::weak_ptr<VLDCallObserverDelegate> delegate_;
    std::shared_ptr<DWXCallServicesConnection> connection_;
    bool observing_ = false;
};
