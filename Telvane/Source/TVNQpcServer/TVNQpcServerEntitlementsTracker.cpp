#include "Telvane/Source/TVNQpcServer/TVNQpcServerEntitlementsTracker.h"

#include <algorithm>

#include "QRM/Source/Common/QRMLogModule.h"
#include "Telvane/Source/Events/TelvaneEvents.h"
#include "Telvane/Source/MTXMetrics/MTXMetrics.h"
#include "Telvane/Source/TVNQpcServer/FNKEvent.h"

namespace level = fku::level;
using kestros::plist::Value;

namespace {

template <class T>
void insertSorted(std::vector<T>& v, const T& x) {
    auto it = std::lower_bound(v.begin(), v.end(), x);
    if (it == v.end() || *it != x) {
        if (v.size() >= TVNQpcServerEntitlementsTracker::kMaxNamesPerProgram) return;
        v.insert(it, x);
    }
}

std::string clampName(const std::string& name) {
    return name.size() <= TVNQpcServerEntitlementsTracker::kMaxNameLength
               ? name
               : name.substr(0, TVNQpcServerEntitlementsTracker::kMaxNameLength);
}

}  // namespace

TVNQpcServerEntitlementsTracker::TVNQpcServerEntitlementsTracker(kestros::dispatch::QueuePtr queue)
    : fku::SharedLoggable<TVNQpcServerEntitlementsTracker>(std::move(queue), makeStaticLogger("qpc.tracker")) {
    stats_.max_load_factor(1.0f);
}

TVNQpcServerEntitlementsTracker::~TVNQpcServerEntitlementsTracker() = default;

std::shared_ptr<TVNQpcServerEntitlementsTracker> TVNQpcServerEntitlementsTracker::create(
    kestros::dispatch::QueuePtr queue) {
    auto tracker = fku::adopt_shared_ptr(new TVNQpcServerEntitlementsTracker(std::move(queue)));
    tracker->execute_weak([](const std::shared_ptr<TVNQpcServerEntitlementsTracker>& self) { self->init_sync(); });
    return tracker;
}

void TVNQpcServerEntitlementsTracker::init_sync() {
    auto self = getStrongSelf();
    mtx::metrics::mtxConfigChange.connectMember(self, getQueue(), &TVNQpcServerEntitlementsTracker::updateGathering);
    event::global::dumpState.connectMember(self, getQueue(), &TVNQpcServerEntitlementsTracker::handleDumpState);
    updateGathering();
    if (auto metrics = mtx::metrics::getMetricsServerConnection()) {
        metrics->setQueryCallback(kMetricId, [weak = getWeakSelf()](uint32_t) {
            if (auto t = weak.lock()) {
                t->execute_weak([](const std::shared_ptr<TVNQpcServerEntitlementsTracker>& s) { s->submitFullReport(); });
            }
        });
    }
}

std::string TVNQpcServerEntitlementsTracker::programKey(const std::string& name) {
    return name.rfind("pid-", 0) == 0 ? std::string("unknown") : name;
}

TVNQpcServerEntitlementsTracker::ProgramStats* TVNQpcServerEntitlementsTracker::statsFor(const std::string& procName) {
    const std::string key = programKey(clampName(procName));
    auto it = stats_.find(key);
    if (it != stats_.end()) return &it->second;
    if (stats_.size() >= kMaxPrograms) return nullptr;
    return &stats_[key];
}

void TVNQpcServerEntitlementsTracker::updateGathering() {
    const bool logged = getLogger().enabled(level::kDebug);
    const bool queriable = mtx::metrics::isMetricConfigured(kMetricId);
    gathering_ = logged || queriable;
    getLogger().log(level::kInfo, "Tracker gathering stats = {}(logged={}, queriable={})", gathering_ ? 1 : 0,
                    logged ? 1 : 0, queriable ? 1 : 0);
    if (!gathering_) stats_.clear();
}

void TVNQpcServerEntitlementsTracker::reportFailedApiCall(const std::string& request, int32_t pid,
                                                          const std::string& procName) {
    if (procName == "(pending)") {
        getLogger().log(level::kDebug, "Failed API Call Report: pending ({}, {})", request, pid);
        if (pendingRequests_.size() >= kMaxPending) {
            // The oldest goes: the list stays bounded whatever an unnamed client sends.
            pendingRequests_.erase(pendingRequests_.begin());
        }
        pendingRequests_.push_back(PendingRequest{pid, clampName(request)});
        return;
    }
    submitFailedApiCall(request, pid, procName);
}

void TVNQpcServerEntitlementsTracker::reportFailedNotification(int32_t event, int32_t pid,
                                                               const std::string& procName) {
    if (procName == "(pending)") {
        getLogger().log(level::kDebug, "Failed Notification Report: pending ({}, {})", getClientEventName(event), pid);
        if (pendingNotifications_.size() >= kMaxPending) pendingNotifications_.erase(pendingNotifications_.begin());
        pendingNotifications_.push_back(PendingNotification{pid, event});
        return;
    }
    submitFailedNotification(event, pid, procName);
}

void TVNQpcServerEntitlementsTracker::submitFailedApiCall(const std::string& request, int32_t pid,
                                                          const std::string& procName) {
    getLogger().log(level::kInfo, "Failed API Call Report: reporting {} for {}[{}]", request, pid, procName);
    const std::string name = clampName(request);
    if (gathering_) {
        if (ProgramStats* s = statsFor(procName)) insertSorted(s->requests, name);
    }
    submitReport({{procName, name}});
}

void TVNQpcServerEntitlementsTracker::submitFailedNotification(int32_t event, int32_t pid,
                                                               const std::string& procName) {
    getLogger().log(level::kInfo, "Failed Notification Report: reporting {} for {}[{}]", getClientEventName(event),
                    pid, procName);
    if (gathering_) {
        if (ProgramStats* s = statsFor(procName)) insertSorted(s->events, event);
    }
    submitReport({{procName, getClientEventName(event)}});
}

void TVNQpcServerEntitlementsTracker::flushPending(int32_t pid) {
    if (pendingRequests_.empty() && pendingNotifications_.empty()) return;
    const std::string name = "pid-" + std::to_string(pid);
    std::vector<PendingRequest> requests;
    std::erase_if(pendingRequests_, [&](const PendingRequest& p) {
        if (p.pid != pid) return false;
        requests.push_back(p);
        return true;
    });
    std::vector<PendingNotification> notifications;
    std::erase_if(pendingNotifications_, [&](const PendingNotification& p) {
        if (p.pid != pid) return false;
        notifications.push_back(p);
        return true;
    });
    for (const auto& p : requests) submitFailedApiCall(p.request, pid, name);
    for (const auto& p : notifications) submitFailedNotification(p.event, pid, name);
}

bool TVNQpcServerEntitlementsTracker::submitReport(const std::vector<std::pair<std::string, std::string>>& entries) {
    auto metrics = mtx::metrics::getMetricsServerConnection();
    if (!metrics) return false;
    std::vector<Value> list;
    list.reserve(entries.size());
    for (const auto& [program, name] : entries) {
        list.push_back(Value::dictionary({{"program", Value(program)}, {"name", Value(name)}}));
    }
    mtx::metrics::MetricRecord record;
    record.add(Value::array(std::move(list)));
    metrics->submit(kMetricId, std::move(record), metrics->currentTimestamp());
    return true;
}

void TVNQpcServerEntitlementsTracker::submitFullReport() {
    std::vector<std::pair<std::string, std::string>> entries;
    for (const auto& [key, s] : stats_) {
        for (const auto& r : s.requests) entries.emplace_back(key, r);
        for (int32_t e : s.events) entries.emplace_back(key, getClientEventName(e));
    }
    const bool submitted = submitReport(entries);
    getLogger().log(level::kInfo, "Full report submitted={}; gathered={}; sent={}", submitted ? 1 : 0,
                    gathering_ ? 1 : 0, submitted ? entries.size() : 0);
    stats_.clear();
}

void TVNQpcServerEntitlementsTracker::handleDumpState() {
    const fku::StaticLogger& log = getLogger();
    if (!pendingRequests_.empty()) {
        std::string text;
        for (const auto& p : pendingRequests_) {
            if (!text.empty()) text += ",";
            text += std::to_string(p.pid) + ":" + p.request;
        }
        log.log(level::kInfo, "Pending requests: {}", text);
    }
    if (!pendingNotifications_.empty()) {
        std::string text;
        for (const auto& p : pendingNotifications_) {
            if (!text.empty()) text += ",";
            text += std::to_string(p.pid) + ":" + getClientEventName(p.event);
        }
        log.log(level::kInfo, "Pending notifications: {}", text);
    }
    if (stats_.empty()) {
        log.log(level::kInfo, "Stats: {}", gathering_ ? "empty" : "disabled");
        return;
    }
    log.log(level::kInfo, "Stats:");
    for (const auto& [key, s] : stats_) {
        std::string requests;
        for (const auto& r : s.requests) requests += (requests.empty() ? "" : ",") + r;
        std::string events;
        for (int32_t e : s.events) events += (events.empty() ? "" : ",") + std::to_string(e);
        log.log(level::kInfo, " - {}: requests=[{}], events=[{}]", key, requests, events);
    }
}
