#include "kestros/scene/ApplicationStateMonitor.h"

#include <algorithm>
#include <map>
#include <utility>

#include "kestros/base/Singleton.h"

namespace kestros::scene {
namespace {

struct Table {
    std::mutex m;
    std::map<int32_t, Process> processes;
    std::vector<std::weak_ptr<ApplicationStateMonitor>> monitors;
};

Table& table() {
    static Table* t = [] {
        auto* created = new Table;
        registerSingletonReset([] { ProcessTable::reset(); });
        return created;
    }();
    return *t;
}

// The monitors alive now; forgets the gone ones.
std::vector<std::shared_ptr<ApplicationStateMonitor>> liveMonitorsLocked(Table& t) {
    std::vector<std::shared_ptr<ApplicationStateMonitor>> live;
    std::vector<std::weak_ptr<ApplicationStateMonitor>> kept;
    for (auto& w : t.monitors) {
        if (auto s = w.lock()) {
            live.push_back(s);
            kept.push_back(w);
        }
    }
    t.monitors.swap(kept);
    return live;
}

void report(const Process& p) {
    std::vector<std::shared_ptr<ApplicationStateMonitor>> monitors;
    {
        Table& t = table();
        std::lock_guard l(t.m);
        monitors = liveMonitorsLocked(t);
    }
    plist::Value r = makeReport(p);
    for (auto& m : monitors) m->deliver_(r);
}

}  // namespace

plist::Value makeReport(const Process& p) {
    std::vector<plist::Entry> e{{kApplicationStateProcessIDKey, plist::Value(p.pid)},
                                {kApplicationStateKey, plist::Value(p.state)}};
    if (!p.bundleIdentifier.empty()) e.emplace_back(kApplicationStateDisplayIDKey, plist::Value(p.bundleIdentifier));
    return plist::Value::dictionary(std::move(e));
}

// ---- monitor ------------------------------------------------------------------------------------

ApplicationStateMonitor::ApplicationStateMonitor(dispatch::QueuePtr handlerQueue)
    : queue_(handlerQueue ? std::move(handlerQueue) : dispatch::Queue::createSerial("com.kestros.scene.appstate")) {}

ApplicationStateMonitor::~ApplicationStateMonitor() = default;

std::shared_ptr<ApplicationStateMonitor> ApplicationStateMonitor::create(dispatch::QueuePtr handlerQueue) {
    auto m = std::make_shared<ApplicationStateMonitor>(std::move(handlerQueue));
    Table& t = table();
    std::lock_guard l(t.m);
    t.monitors.push_back(m);
    return m;
}

void ApplicationStateMonitor::setHandler(Handler handler) {
    std::lock_guard l(m_);
    handler_ = handler ? std::make_shared<Handler>(std::move(handler)) : nullptr;
}

void ApplicationStateMonitor::deliver_(const plist::Value& r) {
    // Validity is checked again when the block runs: an invalidation in between wins.
    queue_->async([weak = weak_from_this(), r] {
        auto self = weak.lock();
        if (!self) return;
        std::shared_ptr<Handler> h;
        {
            std::lock_guard l(self->m_);
            if (!self->valid_) return;
            h = self->handler_;
        }
        if (h) (*h)(r);
    });
}

void ApplicationStateMonitor::applicationInfoForPID(int32_t pid, InfoCompletion completion) {
    if (!completion) return;
    queue_->async([weak = weak_from_this(), pid, completion = std::move(completion)] {
        auto self = weak.lock();
        if (!self || !self->isValid()) return;
        std::optional<Process> p = ProcessTable::process(pid);
        completion(p ? makeReport(*p) : plist::Value::dictionary({}));
    });
}

std::optional<plist::Value> ApplicationStateMonitor::valueForKeyOfBundleInfo(int32_t pid, std::string_view key) const {
    std::optional<Process> p = ProcessTable::process(pid);
    if (!p) return std::nullopt;
    const plist::Value* v = p->bundleInfo.get(key);
    if (!v) return std::nullopt;
    return *v;
}

void ApplicationStateMonitor::invalidate() {
    std::lock_guard l(m_);
    valid_ = false;
    handler_.reset();
}

bool ApplicationStateMonitor::isValid() const {
    std::lock_guard l(m_);
    return valid_;
}

// ---- process table ------------------------------------------------------------------------------

void ProcessTable::setProcess(Process process) {
    bool changed;
    {
        Table& t = table();
        std::lock_guard l(t.m);
        auto it = t.processes.find(process.pid);
        changed = it == t.processes.end() ? process.state != kApplicationStateUnknown : it->second.state != process.state;
        t.processes[process.pid] = process;
    }
    if (changed) report(process);
}

bool ProcessTable::setState(int32_t pid, int64_t state) {
    Process copy;
    {
        Table& t = table();
        std::lock_guard l(t.m);
        auto it = t.processes.find(pid);
        if (it == t.processes.end()) return false;
        if (it->second.state == state) return true;
        it->second.state = state;
        copy = it->second;
    }
    report(copy);
    return true;
}

void ProcessTable::removeProcess(int32_t pid) {
    Table& t = table();
    std::lock_guard l(t.m);
    t.processes.erase(pid);
}

std::optional<Process> ProcessTable::process(int32_t pid) {
    Table& t = table();
    std::lock_guard l(t.m);
    auto it = t.processes.find(pid);
    if (it == t.processes.end()) return std::nullopt;
    return it->second;
}

std::vector<Process> ProcessTable::processes() {
    Table& t = table();
    std::lock_guard l(t.m);
    std::vector<Process> out;
    for (auto& [pid, p] : t.processes) out.push_back(p);
    return out;
}

void ProcessTable::reset() {
    Table& t = table();
    std::lock_guard l(t.m);
    t.processes.clear();
    t.monitors.clear();
}

}  // namespace kestros::scene
