// The command centre's work that depends on whether the device is busy: during a telephone call
// it keeps the daemon alive and the server connection out of the call's way, and metrics go to
// the server live only when no call is under way or about to start; otherwise they are stored
// and sent one at a time later, when nothing is active.

#include "velorad/Daemon/VLDCommandCenter.h"

#include <chrono>

#include "kestros/af/AFLog.h"
#include "kestros/qpc/Api.h"
#include "velorad/Daemon/VLDAnalyticsEventGroup.h"
#include "velorad/Daemon/VLDAnalyticsMetricsUtilities.h"
#include "velorad/Daemon/VLDOfflineVCOMetricsManager.h"
#include "velorad/Daemon/VLDUtilities.h"
#include "velorad/Session/VLDSession.h"

using kestros::af::AFLog;
using kestros::af::AFLogContext;
using kestros::dispatch::Priority;
using kestros::dispatch::Queue;
using namespace kestros::vco;

namespace {

// A keep-alive never outlasts a long call: a lost end of call must not keep the daemon forever.
constexpr auto kCallKeepAliveDuration = std::chrono::seconds(300);
// Some time to settle after the call before the daemon may be stopped.
constexpr auto kCallKeepAliveDelayAfterCall = std::chrono::seconds(60);
// The session counts as needed this long after flushed events were handed on as metrics.
constexpr auto kFlushedEventsProcessingDelay = std::chrono::seconds(8);

}  // namespace

// ---- the call observer and the keep-alive -------------------------------------------------------------

void VLDCommandCenter::_startObservingCallState() {
    _queue->assertCurrent();
    if (callObserver_) return;
    callObserver_ = VLDCallObserver::create();
    callObserver_->startObservingCallStateWithDelegate(std::weak_ptr<VLDCallObserverDelegate>(self_));
}

void VLDCommandCenter::_stopObserveringCallState(Block completion) {
    _queue->assertCurrent();
    auto observer = std::exchange(callObserver_, nullptr);
    if (!observer) {
        if (completion) completion();
        return;
    }
    observer->stopObservingCallStateWithCompletion(std::move(completion));
}

void VLDCommandCenter::vldCallStateChangedCallInProcess(bool callInProcess) {
    std::weak_ptr<VLDCommandCenter> weak = self_;
    _queue->async([weak, callInProcess] {
        auto self = weak.lock();
        if (!self) return;
        AFLog(6, AFLogContext::Daemon, "Got call state changed; call is in process: {}", callInProcess ? 1 : 0);
        if (callInProcess == self->callInProcess_) return;
        self->callInProcess_ = callInProcess;
        if (callInProcess) {
            self->_session()->setHasActiveRequest(false);
            self->_scheduleCallKeepAlive();
            return;
        }
        self->_setCallIsLikely(false);
        self->_sync_continueIfConditionsMet();
        self->_queue->after(kCallKeepAliveDelayAfterCall, [weak] {
            if (auto self = weak.lock()) self->_cancelCallKeepAlive();
        });
    });
}

void VLDCommandCenter::_scheduleCallKeepAlive() {
    _queue->assertCurrent();
    _cancelCallKeepAlive();
    const std::string uuid = VLDCreateUUIDString();
    callTransactionUUID_ = uuid;
    kestros::qpc::qpc_transaction_begin();
    std::weak_ptr<VLDCommandCenter> weak = self_;
    _queue->after(kCallKeepAliveDuration, [weak, uuid] {
        auto self = weak.lock();
        if (self && self->callTransactionUUID_ == uuid) self->_cancelCallKeepAlive();
    });
}

void VLDCommandCenter::_cancelCallKeepAlive() {
    _queue->assertCurrent();
    if (!callTransactionUUID_) return;
    kestros::qpc::qpc_transaction_end();
    callTransactionUUID_.reset();
    _shutdownSessionWhenIdle();
}

// ---- calls and stored metrics ------------------------------------------------------------------------

void VLDCommandCenter::_setCallIsLikely(bool likely) {
    callIsLikely_ = likely;
    // The connection must not compete with the call the request is about to place.
    if (likely) _session()->setDormant(true);
}

bool VLDCommandCenter::_canProcessOfflineMetrics() {
    const bool hasClient = currentClient_ || requestDelegate_ || speechDelegate_ || speechFileDelegate_;
    AFLog(6, AFLogContext::Daemon, "{} (callIsLikely = {}, isInCall = {}, hasCurrentRequest = {}, hasActiveClient = {})",
          __func__, callIsLikely_ ? 1 : 0, _isInCall() ? 1 : 0, currentRequest_ ? 1 : 0, hasClient ? 1 : 0);
    if (callIsLikely_ || _isInCall()) return false;
    return !currentRequest_ && !hasClient;
}

void VLDCommandCenter::_processNextOfflineMetricsWhenIdle() {
    _queue->assertCurrent();
    if (!_canProcessOfflineMetrics()) {
        AFLog(6, AFLogContext::Daemon, "Attempted to process offline metrics when busy.");
        return;
    }
    if (isProcessingOfflineMetrics_) {
        AFLog(6, AFLogContext::Daemon, "Attempted to process offline metrics when another offline metrics is being processed.");
        return;
    }
    isProcessingOfflineMetrics_ = true;
    AFLog(6, AFLogContext::Daemon, "Fetching next offline metrics...");
    std::weak_ptr<VLDCommandCenter> weak = self_;
    auto queue = _queue;
    _offlineVCOMetricsManager()->fetchFirstOfflineMetricsPlistUsingBlock(
        [weak, queue](std::optional<kestros::plist::Value> stored, std::optional<std::string> token) {
            if (!stored || !token) {
                AFLog(6, AFLogContext::Daemon, "No offline metrics fetched.");
                queue->async([weak] {
                    if (auto self = weak.lock()) self->isProcessingOfflineMetrics_ = false;
                });
                return;
            }
            queue->async([weak, stored = std::move(*stored), token = std::move(*token)] {
                if (auto self = weak.lock()) self->_sendOfflineMetrics(stored, token);
            });
        });
}

void VLDCommandCenter::_sendOfflineMetrics(const kestros::plist::Value& stored, const std::string& token) {
    _queue->assertCurrent();
    auto made = VCOMetrics::initWithDictionary(stored);
    if (!made) {
        // A stored entry that is no metrics command would block every later one: it goes.
        AFLog(3, AFLogContext::Daemon, "Dropping stored metrics that do not read: {}", made.error().description());
        _offlineVCOMetricsManager()->deleteOfflineMetricsPlistWithToken(token);
        isProcessingOfflineMetrics_ = false;
        _processNextOfflineMetricsWhenIdle();
        return;
    }
    auto metrics = *made;
    std::weak_ptr<VLDCommandCenter> weak = self_;
    auto queue = _queue;
    metrics->afAddSendCompletion([weak, queue, token](int64_t result, const std::optional<kestros::Error>& error) {
        queue->async([weak, token, result, error] {
            auto self = weak.lock();
            if (!self) return;
            if (result != kVCOSendCompletionSent) {
                AFLog(6, AFLogContext::Daemon, "Failed to send offline metrics (result = {}, error = {}).", result,
                      error ? error->description() : "(null)");
                self->isProcessingOfflineMetrics_ = false;
                if (result == kVCOSendCompletionFailed) {
                    // The entry itself cannot be sent and would be first in line for ever,
                    // holding back every later one: it goes, and the next is tried.
                    AFLog(3, AFLogContext::Daemon, "Dropping offline metrics that cannot be sent.");
                    self->_offlineVCOMetricsManager()->deleteOfflineMetricsPlistWithToken(token);
                    self->_processNextOfflineMetricsWhenIdle();
                }
                return;
            }
            AFLog(6, AFLogContext::Daemon, "Sent offline metrics, now deleting it and sending the next one.");
            self->_offlineVCOMetricsManager()->deleteOfflineMetricsPlistWithToken(token);
            self->isProcessingOfflineMetrics_ = false;
            self->_processNextOfflineMetricsWhenIdle();
        });
    });
    if (_canProcessOfflineMetrics()) {
        AFLog(6, AFLogContext::Daemon, "Sending offline metrics...");
        _sendCommandToServer(metrics, true);
        return;
    }
    AFLog(6, AFLogContext::Daemon, "Attempted to send offline metrics when busy.");
    metrics->afDispatchSendCompletionsWithResult(kVCOSendCompletionNotSent, std::nullopt);
}

void VLDCommandCenter::_reallyCommitOrSaveMetrics(const std::shared_ptr<VCOMetrics>& metrics) {
    _queue->assertCurrent();
    if (!metrics) return;
    const kestros::plist::Value stored = metrics->dictionary();
    if (callIsLikely_ || _isInCall()) {
        // The connection must not compete with the call: the metrics wait on disk.
        _offlineVCOMetricsManager()->saveOfflineMetricsPlist(stored);
        return;
    }
    std::weak_ptr<VLDCommandCenter> weak = self_;
    auto queue = _queue;
    metrics->afAddSendCompletion([weak, queue, stored](int64_t result, const std::optional<kestros::Error>& error) {
        queue->async([weak, stored, result, error] {
            auto self = weak.lock();
            if (!self) return;
            if (result != kVCOSendCompletionSent) {
                AFLog(6, AFLogContext::Daemon, "Failed to send live metrics (result = {}, error = {}).", result,
                      error ? error->description() : "(null)");
                self->_offlineVCOMetricsManager()->saveOfflineMetricsPlist(stored);
                return;
            }
            AFLog(6, AFLogContext::Daemon, "Sent live metrics.");
        });
    });
    AFLog(6, AFLogContext::Daemon, "Sending live metrics...");
    _sendCommandToServer(metrics, true);
}

void VLDCommandCenter::analyticsServiceHandleFlushedEvents(VLDAnalyticsService&,
                                                           const std::vector<kestros::af::AFAnalyticsEvent>& events) {
    AFLog(6, AFLogContext::Analytics, "{}", __func__);
    std::weak_ptr<VLDCommandCenter> weak = self_;
    _queue->async([weak, events] {
        auto self = weak.lock();
        if (!self) return;
        // While set the session counts as needed: the metrics of the events are on their way.
        self->isProcessingFlushedEvents_ = true;
        // Grouping touches no state of ours, so it stays off the command centre's queue.
        auto queue = self->_queue;
        Queue::global(Priority::Utility)->async([weak, queue, events] {
            const auto groups = VLDAnalyticsEventGroupsCreate(events);
            AFLog(6, AFLogContext::Analytics, "{} event groups created from {} events", groups.size(), events.size());
            std::vector<std::shared_ptr<VCOMetrics>> made;
            for (const auto& group : groups) {
                AFLog(6, AFLogContext::Analytics, "{}", group->description());
                if (auto metrics = VLDAnalyticsMetricsCreateWithEventGroup(*group)) made.push_back(std::move(metrics));
            }
            queue->async([weak, made = std::move(made)] {
                auto self = weak.lock();
                if (!self) return;
                for (const auto& metrics : made) self->_reallyCommitOrSaveMetrics(metrics);
                // Counted from the hand-over, not from the flush: however long the grouping took,
                // the metrics just sent get their time before the session may go.
                self->_queue->after(kFlushedEventsProcessingDelay, [weak] {
                    auto self = weak.lock();
                    if (!self) return;
                    self->isProcessingFlushedEvents_ = false;
                    self->_shutdownSessionWhenIdle();
                });
            });
        });
    });
}

