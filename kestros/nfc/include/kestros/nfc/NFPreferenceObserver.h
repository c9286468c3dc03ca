#pragma once
// Tells its callback when the NFC stack's preference domain changed (written by any process).
#include <functional>
#include <memory>
#include <string>

#include "kestros/dispatch/Queue.h"

namespace kestros::nfc {

// The domain of the controller's switches that the daemon follows.
inline constexpr char kNFPreferenceDomain[] = "com.quillon.fjordel";

class NFPreferenceObserver {
public:
    explicit NFPreferenceObserver(std::string domain = kNFPreferenceDomain);
    ~NFPreferenceObserver();
    NFPreferenceObserver(const NFPreferenceObserver&) = delete;
    NFPreferenceObserver& operator=(const NFPreferenceObserver&) = delete;

    // Runs on the observer's own serial queue, once per change, after the domain was re-read.
    void setCallback(std::function<void()> callback);
    // False when the change notifications cannot be observed. A second start does nothing.
    bool start();
    void stop();

private:
    std::string domain_;
    dispatch::QueuePtr queue_;
    struct Shared;
    std::shared_ptr<Shared> shared_;
    int token_ = -1;
};

}  // namespace kestros::nfc
