#include "velorad/Daemon/VLDAnalyticsService.h"

#include <algorithm>
#include <chrono>

#include "kestros/af/AFLog.h"
#include "kestros/base/Singleton.h"
#include "kestros/qpc/Api.h"
#include "velorad/Daemon/VLDNeurelSyncConnection.h"

using kestros::af::AFAnalytics;
using kestros::af::AFAnalyticsEvent;
using kestros::af::AFLog;
using kestros::af::AFLogContext;
using kestros::dispatch::Priority;
using kestros::dispatch::Queue;

namespace {

bool sameEvent(const AFAnalyticsEvent& a, const AFAnalyticsEvent& b) {
    return a.type == b.type && a.categoryType == b.categoryType && a.machAbsoluteTime == b.machAbsoluteTime &&
           a.wallNanoseconds == b.wallNanoseconds && a.context == b.context && a.origin == b.origin;
}

// The caller as its connection names it: its application identifier, else its process name and
// pid; never anything the caller sent.
std::string originOfConnection(const kestros::qpc::ObjectConnection& connection) {
    if (auto bundle = VLDNeurelSyncConnection::callerBundleIdentifierForConnection(connection)) return *bundle;
    std::string name = connection.processName();
    return (name.empty() ? std::string("process") : name) + "[" + std::to_string(connection.processIdentifier()) + "]";
}

const char* modeName(int32_t mode) {
    switch (mode) {
        case VLDAnalyticsService::kModeIdle: return "idle";
        case VLDAnalyticsService::kModeGrouping: return "grouping";
        case VLDAnalyticsService::kModeFlushing: return "flushing";
    }
    return "unknown";
}

}  // namespace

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

void VLDAnalyticsService::configureAnalyticsForDaemon() {
    AFLog(6, AFLogContext::Analytics, "{}", "configureForDaemon");
    auto& analytics = AFAnalytics::sharedAnalytics();
    analytics.configureForDaemon();
    // Looked up per event: the shared service may be replaced (tests reset it).
    analytics.setService([](const AFAnalyticsEvent& event) { sharedService()->stageEvent(event); });
}

VLDAnalyticsService::VLDAnalyticsService()
    : queue_(Queue::createSerial("com.quillon.assistant.analytics.service", Queue::global(Priority::Utility))) {}

VLDAnalyticsService::~VLDAnalyticsService() {
    if (houseKeepingTimer_) houseKeepingTimer_->cancel();
    if (holdsTransaction_) kestros::qpc::qpc_transaction_end();
}

void VLDAnalyticsService::stageEvent(const AFAnalyticsEvent& event) { stageEvents({event}); }

void VLDAnalyticsService::stageWireEvent(kestros::af::AFPlist event) {
    auto decoded = kestros::af::AFAnalyticsEventFromPlist(event);
    if (!decoded) return _stageEventsFromCaller(decoded.error());
    _stageEventsFromCaller(std::vector<AFAnalyticsEvent>{std::move(*decoded)});
}

void VLDAnalyticsService::stageWireEvents(kestros::af::AFPlist events) {
    _stageEventsFromCaller(kestros::af::AFAnalyticsEventsFromPlist(events));
}

void VLDAnalyticsService::barrierWithReply(std::function<void()> reply) {
    // Behind every staging the caller sent before it.
    queue_->async([reply = std::move(reply)] { reply(); });
}

void VLDAnalyticsService::_stageEventsFromCaller(kestros::Result<std::vector<AFAnalyticsEvent>> events) {
    auto connection = kestros::qpc::ObjectConnection::current();
    if (!connection) {
        AFLog(3, AFLogContext::Analytics, "Dropping analytics events staged outside a connection");
        return;
    }
    const std::string origin = originOfConnection(*connection);
    const int pid = connection->processIdentifier();
    if (!events) {
        AFLog(4, AFLogContext::Analytics, "Dropping a malformed analytics message from {} (pid={}): {}", origin, pid,
              events.error().localizedDescription());
        return;
    }
    if (events->empty()) return;
    const size_t n = events->size();
    if (pendingRemoteEvents_.fetch_add(n) + n > kMaxPendingRemoteEvents) {
        pendingRemoteEvents_.fetch_sub(n);
        AFLog(4, AFLogContext::Analytics, "Dropping {} analytics events from {} (pid={}): too many are waiting", n, origin,
              pid);
        return;
    }
    for (auto& e : *events) e.origin = origin;
    queue_->async([self = shared_from_this(), events = std::move(*events), origin, pid, n] {
        self->pendingRemoteEvents_.fetch_sub(n);
        self->_stageEvents(events);
        AFLog(6, AFLogContext::Analytics, "Staged {} analytics events from {} (pid={})", n, origin, pid);
    });
}

void VLDAnalyticsService::stageEvents(const std::vector<AFAnalyticsEvent>& events) {
    if (events.empty()) return;
    queue_->async([self = shared_from_this(), events] { self->_stageEvents(events); });
}

void VLDAnalyticsService::beginEventsGrouping() {
    AFLog(6, AFLogContext::Analytics, "{}", __func__);
    queue_->async([self = shared_from_this()] { self->_beginEventsGrouping(); });
}

void VLDAnalyticsService::endEventsGrouping() {
    AFLog(6, AFLogContext::Analytics, "{}", __func__);
    queue_->async([self = shared_from_this()] { self->_endEventsGrouping(); });
}

void VLDAnalyticsService::flushStagedEvents() {
    AFLog(6, AFLogContext::Analytics, "{}", __func__);
    queue_->async([self = shared_from_this()] { self->_flushStagedEvents(); });
}

void VLDAnalyticsService::connectionConnected(const kestros::qpc::ObjectConnection::Ptr& connection) {
    if (!connection) return;
    queue_->async([self = shared_from_this(), weak = std::weak_ptr(connection)] {
        std::erase_if(self->connections_, [](const auto& w) { return w.expired(); });
        self->connections_.push_back(weak);
    });
}

void VLDAnalyticsService::connectionDisconnected(const kestros::qpc::ObjectConnection::Ptr& connection) {
    if (!connection) return;
    queue_->async([self = shared_from_this(), connection] {
        std::erase_if(self->connections_, [&](const auto& w) {
            auto c = w.lock();
            return !c || c == connection;
        });
    });
}

void VLDAnalyticsService::setEventsHandler(std::weak_ptr<VLDAnalyticsServiceEventsHandler> handler) {
    std::lock_guard l(handlerLock_);
    eventsHandler_ = std::move(handler);
}

std::shared_ptr<VLDAnalyticsServiceEventsHandler> VLDAnalyticsService::eventsHandler() const {
    std::lock_guard l(handlerLock_);
    return eventsHandler_.lock();
}

void VLDAnalyticsService::_stageEvents(const std::vector<AFAnalyticsEvent>& events) {
    _mutateStagedEventsSynchronouslyUsingBlock([&](std::vector<AFAnalyticsEvent>& staged) {
        size_t refused = 0;
        for (const auto& e : events) {
            if (std::any_of(staged.begin(), staged.end(), [&](const auto& s) { return sameEvent(s, e); })) continue;
            if (!e.origin.empty() &&
                size_t(std::count_if(staged.begin(), staged.end(), [&](const auto& s) { return s.origin == e.origin; })) >=
                    kMaxStagedEventsPerOrigin) {
                ++refused;
                continue;
            }
            staged.push_back(e);
        }
        if (refused > 0)
            AFLog(4, AFLogContext::Analytics, "Dropping {} analytics events from {}: it has {} staged already", refused,
                  events.front().origin, kMaxStagedEventsPerOrigin);
        if (staged.size() > kMaxStagedEvents) {
            AFLog(4, AFLogContext::Analytics, "Dropping {} oldest staged events", staged.size() - kMaxStagedEvents);
            staged.erase(staged.begin(), staged.end() - kMaxStagedEvents);
        }
    });
    _resetHouseKeepingTimerForCurrentMode();
}

void VLDAnalyticsService::_mutateStagedEventsSynchronouslyUsingBlock(const Mutation& block) {
    queue_->assertCurrent();
    const size_t before = stagedEvents_.size();
    block(stagedEvents_);
    const size_t after = stagedEvents_.size();
    AFLog(6, AFLogContext::Analytics, "numberOfStagedEventsBefore = {}, numberOfStagedEventsAfter = {}", before, after);
    // The daemon stays alive exactly while events wait here.
    if (before == 0 && after > 0 && !holdsTransaction_) {
        kestros::qpc::qpc_transaction_begin();
        holdsTransaction_ = true;
    } else if (before > 0 && after == 0 && holdsTransaction_) {
        kestros::qpc::qpc_transaction_end();
        holdsTransaction_ = false;
    }
}

void VLDAnalyticsService::_absorbClientEvents() {
    auto logged = AFAnalytics::sharedAnalytics().takeStagedEvents();
    if (!logged.empty()) _stageEvents(logged);
}

void VLDAnalyticsService::_stopHouseKeepingTimer() {
    if (!houseKeepingTimer_) return;
    houseKeepingTimer_->cancel();
    houseKeepingTimer_.reset();
}

void VLDAnalyticsService::_resetHouseKeepingTimerForCurrentMode() {
    _stopHouseKeepingTimer();
    if (mode_ == kModeFlushing) _startHouseKeepingTimerWithInterval(kFlushInterval);
    else if (mode_ == kModeIdle) _startHouseKeepingTimerWithInterval(kIdleInterval);
}

void VLDAnalyticsService::_startHouseKeepingTimerWithInterval(double seconds) {
    if (houseKeepingTimer_) return;
    houseKeepingTimer_ = kestros::dispatch::TimerSource::create(queue_);
    std::weak_ptr<VLDAnalyticsService> weak = weak_from_this();
    houseKeepingTimer_->setHandler([weak] {
        if (auto self = weak.lock()) self->_houseKeeperArrived();
    });
    houseKeepingTimer_->setTimer(std::chrono::duration_cast<kestros::dispatch::Duration>(
        std::chrono::duration<double>(seconds)));
    houseKeepingTimer_->resume();
}

void VLDAnalyticsService::_setMode(int32_t mode) {
    AFLog(6, AFLogContext::Analytics, "{} (mode = {})", __func__, mode);
    if (mode == mode_) return;
    AFLog(7, AFLogContext::Analytics, "{} -> {}", modeName(mode_), modeName(mode));
    mode_ = mode;
    _resetHouseKeepingTimerForCurrentMode();
}

void VLDAnalyticsService::_beginEventsGrouping() {
    AFLog(6, AFLogContext::Analytics, "{} (depth: {} -> {})", __func__, depthOfEventsGrouping_,
          depthOfEventsGrouping_ + 1);
    if (depthOfEventsGrouping_ == 0) _setMode(kModeGrouping);
    ++depthOfEventsGrouping_;
}

void VLDAnalyticsService::_endEventsGrouping() {
    if (depthOfEventsGrouping_ <= 0) {
        // An unbalanced end would leave grouping open for ever at the next begin.
        AFLog(3, AFLogContext::Analytics, "{} without a matching begin", __func__);
        return;
    }
    AFLog(6, AFLogContext::Analytics, "{} (depth: {} -> {})", __func__, depthOfEventsGrouping_,
          depthOfEventsGrouping_ - 1);
    --depthOfEventsGrouping_;
    if (depthOfEventsGrouping_ == 0) {
        _setMode(kModeIdle);
        _flushStagedEvents();
    }
}

void VLDAnalyticsService::_flushStagedEvents() {
    AFLog(6, AFLogContext::Analytics, "{}", __func__);
    _absorbClientEvents();
    if (mode_ == kModeIdle) _setMode(kModeFlushing);
}

void VLDAnalyticsService::_houseKeeperArrived() {
    AFLog(6, AFLogContext::Analytics, "{}", __func__);
    _stopHouseKeepingTimer();
    _processStagedEvents();
}

std::vector<AFAnalyticsEvent> VLDAnalyticsService::_unstageEvents() {
    std::vector<AFAnalyticsEvent> taken;
    _mutateStagedEventsSynchronouslyUsingBlock([&](std::vector<AFAnalyticsEvent>& staged) { taken.swap(staged); });
    return taken;
}

void VLDAnalyticsService::_processStagedEvents() {
    // Events logged in process before the daemon's client staged here travel with the rest.
    auto logged = AFAnalytics::sharedAnalytics().takeStagedEvents();
    if (!logged.empty())
        _mutateStagedEventsSynchronouslyUsingBlock([&](std::vector<AFAnalyticsEvent>& staged) {
            for (auto& e : logged) staged.push_back(std::move(e));
        });
    if (stagedEvents_.empty()) return;
    auto events = _unstageEvents();
    if (auto handler = eventsHandler()) handler->analyticsServiceHandleFlushedEvents(*this, events);
    _setMode(kModeIdle);
}

size_t VLDAnalyticsService::connectionCount() const {
    queue_->assertCurrent();
    size_t n = 0;
    for (const auto& w : connections_) n += w.expired() ? 0 : 1;
    return n;
}

int VLDAnalyticsService::groupingDepth() const {
    queue_->assertCurrent();
    return depthOfEventsGrouping_;
}

int32_t VLDAnalyticsService::mode() const {
    queue_->assertCurrent();
    return mode_;
}

size_t VLDAnalyticsService::stagedEventCount() const {
    queue_->assertCurrent();
    return stagedEvents_.size();
}

bool VLDAnalyticsService::hasHouseKeepingTimer() const {
    queue_->assertCurrent();
    return houseKeepingTimer_ != nullptr;
}
