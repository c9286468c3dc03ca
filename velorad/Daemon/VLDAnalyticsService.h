#pragma once

// The daemon's collector of analytics events: one shared object that every analytics connection
// exports and that the daemon's own analytics client stages into. Events are kept in a set and
// held back while any client connection keeps grouping open; after a quiet period (16 s idle,
// 4 s once a flush was asked for) the whole set goes to the events handler. While events are
// staged a transaction keeps the daemon alive. Every state change runs on the service's queue.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "kestros/af/AFAnalytics.h"
#include "kestros/af/AFServices.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/dispatch/Source.h"
#include "kestros/qpc/Interface.h"

class VLDAnalyticsService;

// Hears each handed-over set, on the service's queue; it must move the work to its own.
class VLDAnalyticsServiceEventsHandler {
public:
    virtual ~VLDAnalyticsServiceEventsHandler() = default;
    virtual void analyticsServiceHandleFlushedEvents(VLDAnalyticsService& service,
                                                     const std::vector<kestros::af::AFAnalyticsEvent>& events) = 0;
};

class VLDAnalyticsService : public kestros::af::AFAnalyticsService,
                            public std::enable_shared_from_this<VLDAnalyticsService> {
public:
    enum Mode : int32_t { kModeIdle = 0, kModeGrouping = 1, kModeFlushing = 2 };
    static constexpr double kIdleInterval = 16.0;
    static constexpr double kFlushInterval = 4.0;
    // A bound on what a client can make the daemon hold while grouping stays open.
    static constexpr size_t kMaxStagedEvents = kestros::af::AFAnalytics::kMaxStagedEvents;
    // What one other process may have staged at a time, so that it cannot push out the rest.
    static constexpr size_t kMaxStagedEventsPerOrigin = 128;
    // Events from other processes on their way to the queue; more are dropped, not queued.
    static constexpr size_t kMaxPendingRemoteEvents = 1024;

    static std::shared_ptr<VLDAnalyticsService> sharedService();
    VLDAnalyticsService();
    ~VLDAnalyticsService() override;

    // Each returns at once; the work runs on the queue.
    void stageEvent(const kestros::af::AFAnalyticsEvent& event);
    void stageEvents(const std::vector<kestros::af::AFAnalyticsEvent>& events);
    void beginEventsGrouping();
    void endEventsGrouping();
    // Asks for an early hand-over (4 s from now) unless grouping is open.
    void flushStagedEvents();
    // The analytics service's calls from another process (ObjectConnection::current() is the
    // caller): each event is checked, takes its origin from the connection and is staged; a
    // malformed message or one over the bounds is logged and dropped.
    void stageWireEvent(kestros::af::AFPlist event) override;
    void stageWireEvents(kestros::af::AFPlist events) override;
    void barrierWithReply(std::function<void()> reply) override;
    void connectionConnected(const kestros::qpc::ObjectConnection::Ptr& connection);
    void connectionDisconnected(const kestros::qpc::ObjectConnection::Ptr& connection);

    // Read and written without the queue.
    void setEventsHandler(std::weak_ptr<VLDAnalyticsServiceEventsHandler> handler);
    std::shared_ptr<VLDAnalyticsServiceEventsHandler> eventsHandler() const;

    // The daemon's own analytics client stages here rather than keeping its events.
    static void configureAnalyticsForDaemon();

    // State, read on the queue (tests and diagnostics).
    const kestros::dispatch::QueuePtr& queue() const { return queue_; }
    size_t connectionCount() const;
    int groupingDepth() const;
    int32_t mode() const;
    size_t stagedEventCount() const;
    bool hasHouseKeepingTimer() const;

private:
    using Mutation = std::function<void(std::vector<kestros::af::AFAnalyticsEvent>&)>;
    void _stageEvents(const std::vector<kestros::af::AFAnalyticsEvent>& events);
    void _stageEventsFromCaller(kestros::Result<std::vector<kestros::af::AFAnalyticsEvent>> events);
    void _mutateStagedEventsSynchronouslyUsingBlock(const Mutation& block);
    // Events the daemon's client logged before it staged here.
    void _absorbClientEvents();
    void _resetHouseKeepingTimerForCurrentMode();
    void _startHouseKeepingTimerWithInterval(double seconds);
    void _stopHouseKeepingTimer();
    void _setMode(int32_t mode);
    void _beginEventsGrouping();
    void _endEventsGrouping();
    void _flushStagedEvents();
    void _houseKeeperArrived();
    void _processStagedEvents();
    std::vector<kestros::af::AFAnalyticsEvent> _unstageEvents();

    kestros::dispatch::QueuePtr queue_;
    // Queue state.
    int32_t mode_ = kModeIdle;
    int depthOfEventsGrouping_ = 0;
    std::shared_ptr<kestros::dispatch::TimerSource> houseKeepingTimer_;
    std::vector<kestros::af::AFAnalyticsEvent> stagedEvents_;  // a set, in staging order
    std::vector<std::weak_ptr<kestros::qpc::ObjectConnection>> connections_;
    bool holdsTransaction_ = false;
    std::atomic<size_t> pendingRemoteEvents_{0};

    mutable std::mutex handlerLock_;
    std::weak_ptr<VLDAnalyticsServiceEventsHandler> eventsHandler_;
};
