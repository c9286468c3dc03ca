#include "kestros/nfc/NFPreferenceObserver.h"

#include <mutex>

#include "kestros/log/Log.h"
#include "kestros/prefs/Preferences.h"

namespace kestros::nfc {

// What a delivery needs, kept apart from the observer so that one queued before stop() finds
// the callback gone rather than the observer.
struct NFPreferenceObserver::Shared {
    std::mutex m;
    std::function<void()> callback;
    bool stopped = false;
};

NFPreferenceObserver::NFPreferenceObserver(std::string domain)
    : domain_(std::move(domain)),
      queue_(dispatch::Queue::createSerial("NFPreferenceObserver")),
      shared_(std::make_shared<Shared>()) {}

NFPreferenceObserver::~NFPreferenceObserver() { stop(); }

void NFPreferenceObserver::setCallback(std::function<void()> callback) {
    std::lock_guard lock(shared_->m);
    shared_->callback = std::move(callback);
}

bool NFPreferenceObserver::start() {
    if (token_ >= 0) return true;
    {
        std::lock_guard lock(shared_->m);
        shared_->stopped = false;
    }
    auto shared = shared_;
    token_ = prefs::observeDomain(domain_, queue_, [shared] {
        std::function<void()> callback;
        {
            std::lock_guard lock(shared->m);
            if (shared->stopped) return;
            callback = shared->callback;
        }
        if (callback) callback();
    });
    if (token_ < 0) {
        KESTROS_LOG(log::kErr, "Failed to observe preferences of {}", domain_);
        return false;
    }
    return true;
}

void NFPreferenceObserver::stop() {
    {
        std::lock_guard lock(shared_->m);
        shared_->stopped = true;
    }
    if (token_ < 0) return;
    prefs::stopObserving(token_);
    token_ = -1;
}

}  // namespace kestros::nfc
