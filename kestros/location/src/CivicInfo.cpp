/*
 * Keeps the latest civic information for the whole process and passes new information to
 * registered observers, each on the queue it was added with. One mutex guards the record, the
 * observers, the authorisation flag and the request count. A request is only counted, or refused
 * while unauthorised; the information itself arrives through deliver.
 */
#include "kestros/location/CivicInfo.h"

#include <map>
#include <mutex>
#include <vector>

namespace kestros::location {

struct CivicInfoService::Impl {
    mutable std::mutex mutex;
    bool authorized = true;
    size_t requests = 0;
    std::optional<CivicInfo> current;
    uint64_t nextToken = 1;
    // Keyed by tokens that count up from 1 and go on counting after a reset, so an old token
    // cannot remove a newer observer.
    std::map<uint64_t, std::pair<dispatch::QueuePtr, Observer>> observers;
};

CivicInfoService::CivicInfoService() : impl_(new Impl) {}

CivicInfoService& CivicInfoService::shared() {
    // Never destroyed: queue threads may still ask while the process exits.
    static CivicInfoService* service = new CivicInfoService();
    return *service;
}

bool CivicInfoService::requestCivicInfo() {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->authorized) return false;
    ++impl_->requests;
    return true;
}

std::optional<CivicInfo> CivicInfoService::current() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->current;
}

uint64_t CivicInfoService::addObserver(dispatch::QueuePtr queue, Observer observer) {
    std::lock_guard lock(impl_->mutex);
    uint64_t token = impl_->nextToken++;
    impl_->observers.emplace(token, std::make_pair(std::move(queue), std::move(observer)));
    return token;
}

void CivicInfoService::removeObserver(uint64_t token) {
    std::lock_guard lock(impl_->mutex);
    impl_->observers.erase(token);
}

void CivicInfoService::setAuthorized(bool authorized) {
    std::lock_guard lock(impl_->mutex);
    impl_->authorized = authorized;
}

void CivicInfoService::deliver(const CivicInfo& info) {
    std::vector<std::pair<dispatch::QueuePtr, Observer>> targets;
    {
        std::lock_guard lock(impl_->mutex);
        impl_->current = info;
        // Information without a state still replaces the current record, but observers are not
        // told of it.
        if (info.state.empty()) return;
        for (const auto& [token, o] : impl_->observers) targets.push_back(o);
    }
    // Queued from copies with the lock released; an observer removed after the copy still gets
    // this delivery.
    for (auto& target : targets) {
        auto observer = target.second;
        target.first->async([observer, info] { observer(info); });
    }
}

size_t CivicInfoService::requestCount() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->requests;
}

void CivicInfoService::resetForTesting() {
    std::lock_guard lock(impl_->mutex);
    impl_->authorized = true;
    impl_->requests = 0;
    impl_->current.reset();
}

}  // namespace kestros::location
