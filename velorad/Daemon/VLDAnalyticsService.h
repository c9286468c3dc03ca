#pragma once

// The daemon's analytics service: one shared object that every analytics connection exports. It
// keeps the connected clients and groups the events of a client connection's life.

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "kestros/af/AFAnalytics.h"
#include "kestros/af/AFServices.h"
#include "kestros/qpc/Interface.h"

class VLDAnalyticsService;

// Hears the events each flush hands on, from the flushing thread.
class VLDAnalyticsServiceEventsHandler {
public:
    virtual ~VLDAnalyticsServiceEventsHandler() = default;
    virtual void analyticsServiceHandleFlushedEvents(VLDAnalyticsService& service,
                                                     const std::vector<kestros::af::AFAnalyticsEvent>& events) = 0;
};

class VLDAnalyticsService : public kestros::af::AFAnalyticsService {
public:
    static std::shared_ptr<VLDAnalyticsService> sharedService();

    void connectionConnected(const kestros::qpc::ObjectConnection::Ptr& connection);
    void connectionDisconnected(const kestros::qpc::ObjectConnection::Ptr& connection);
    void beginEventsGrouping();
    void endEventsGrouping();
    // Hands the events logged so far on to the connected clients' store.
    void flushStagedEvents();

    // None clears it.
    void setEventsHandler(std::weak_ptr<VLDAnalyticsServiceEventsHandler> handler);
    std::shared_ptr<VLDAnalyticsServiceEventsHandler> eventsHandler() const;

    size_t connectionCount() const;
    int groupingDepth() const;
    std::vector<kestros::af::AFAnalyticsEvent> flushedEvents() const;

private:
    mutable std::mutex m_;
    std::vector<std::weak_ptr<kestros::qpc::ObjectConnection>> connections_;
    int groupingDepth_ = 0;
    std::weak_ptr<VLDAnalyticsServiceEventsHandler> eventsHandler_;
    std::vector<kestros::af::AFAnalyticsEvent> flushed_;
};
