#include "kestros/lks/PairedDeviceManager.h"

#include "kestros/base/Singleton.h"
#include "kestros/lks/Fabric.h"

namespace kestros::lks {

std::optional<Device> PairedDeviceInfo::defaultPairedDevice() const {
    for (const auto& d : pairedDevices)
        if (d.isDefaultPairedDevice()) return d;
    return std::nullopt;
}

PairedDeviceManager& PairedDeviceManager::sharedInstance() {
    static PairedDeviceManager* manager = [] {
        auto* made = new PairedDeviceManager;  // outlives static destruction: answers may still be queued
        registerSingletonReset([made] {
            std::lock_guard l(made->m_);
            made->held_ = false;
            made->waiting_.clear();
        });
        return made;
    }();
    return *manager;
}

void PairedDeviceManager::requestPairedDeviceInfo(dispatch::QueuePtr queue, Completion completion) {
    if (!completion) return;
    if (!queue) queue = dispatch::Queue::main();
    {
        std::lock_guard l(m_);
        if (held_) {
            waiting_.push_back({std::move(queue), std::move(completion)});
            return;
        }
    }
    answer(queue, std::move(completion));
}

void PairedDeviceManager::answer(const dispatch::QueuePtr& queue, Completion completion) const {
    // Read when the answer is made, not when it runs: the answer is what the registry held then.
    auto endpoint = Endpoint::local();
    PairedDeviceInfo info;
    std::optional<Error> error;
    if (endpoint->connected()) {
        info.pairedDevices = endpoint->devices();
    } else {
        error = Error(kLKSErrorDomain, kLKSErrorNotConnected, "this device is not on a fabric");
    }
    queue->async([completion = std::move(completion), info = std::move(info), error = std::move(error)] {
        completion(info, error);
    });
}

void PairedDeviceManager::setAnswersHeldForTests(bool held) {
    std::vector<Request> release;
    {
        std::lock_guard l(m_);
        held_ = held;
        if (!held) release.swap(waiting_);
    }
    for (auto& r : release) answer(r.queue, std::move(r.completion));
}

size_t PairedDeviceManager::heldRequestsForTests() const {
    std::lock_guard l(m_);
    return waiting_.size();
}

}  // namespace kestros::lks
