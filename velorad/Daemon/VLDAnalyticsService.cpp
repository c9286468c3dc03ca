#include "velorad/Daemon/VLDAnalyticsService.h"

#include <algorithm>

#include "kestros/base/Singleton.h"

std::shared_ptr<VLDAnalyticsService> VLDAnalyticsService::sharedService() {
    static std::once_flag once;
    static std::mutex lock;
    static std::shared_ptr<VLDAnalyticsService> shared;
    std::call_once(once, [] {
        kestros::registerSingletonReset([] {
            std::lock_guard l(lock);
            shared.reset();
        });
    });
    std::lock_guard l(lock);
    if (!shared) shared = std::make_shared<VLDAnalyticsService>();
    return shared;
}

void VLDAnalyticsService::connectionConnected(const kestros::qpc::ObjectConnection::Ptr& connection) {
    std::lock_guard l(m_);
    std::erase_if(connections_, [](const auto& w) { return w.expired(); });
    connections_.push_back(connection);
}

void VLDAnalyticsService::connectionDisconnected(const kestros::qpc::ObjectConnection::Ptr& connection) {
    std::lock_guard l(m_);
    std::erase_if(connections_, [&](const auto& w) {
        auto c = w.lock();
        return !c || c == connection;
    });
}

void VLDAnalyticsService::beginEventsGrouping() {
    std::lock_guard l(m_);
    ++groupingDepth_;
}

void VLDAnalyticsService::endEventsGrouping() {
    std::lock_guard l(m_);
    if (groupingDepth_ > 0) --groupingDepth_;
}

void VLDAnalyticsService::flushStagedEvents() {
    auto events = kestros::af::AFAnalytics::sharedAnalytics().takeStagedEvents();
    std::shared_ptr<VLDAnalyticsServiceEventsHandler> handler;
    {
        std::lock_guard l(m_);
        flushed_.insert(flushed_.end(), events.begin(), events.end());
        if (flushed_.size() > kestros::af::AFAnalytics::kMaxStagedEvents)
            flushed_.erase(flushed_.begin(), flushed_.end() - kestros::af::AFAnalytics::kMaxStagedEvents);
        handler = eventsHandler_.lock();
    }
    // Outside the lock: the handler may ask the service for more.
    if (handler) handler->analyticsServiceHandleFlushedEvents(*this, events);
}

void VLDAnalyticsService::setEventsHandler(std::weak_ptr<VLDAnalyticsServiceEventsHandler> handler) {
    std::lock_guard l(m_);
    eventsHandler_ = std::move(handler);
}

std::shared_ptr<VLDAnalyticsServiceEventsHandler> VLDAnalyticsService::eventsHandler() const {
    std::lock_guard l(m_);
    return eventsHandler_.lock();
}

size_t VLDAnalyticsService::connectionCount() const {
    std::lock_guard l(m_);
    size_t n = 0;
    for (const auto& w : connections_) n += w.expired() ? 0 : 1;
    return n;
}

int VLDAnalyticsService::groupingDepth() const {
    std::lock_guard l(m_);
    return groupingDepth_;
}

std::vector<kestros::af::AFAnalyticsEvent> VLDAnalyticsService::flushedEvents() const {
    std::lock_guard l(m_);
    return flushed_;
}
