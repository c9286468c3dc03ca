#include "kestros/net/PathEvaluator.h"

#include <map>
#include <mutex>
#include <vector>

#include "AgentRegistry.h"

namespace kestros::net {

namespace {

struct Iface {
    InterfaceType type;
    bool satisfied;
};

struct Paths {
    std::recursive_mutex m;  // an observer may create or cancel evaluators from its callback
    std::map<std::string, Iface> interfaces;
    std::string defaultInterface;
    std::vector<std::weak_ptr<PathEvaluator>> evaluators;
    dispatch::QueuePtr queue;
};

Paths& paths() {
    static Paths* p = new Paths();  // leaked: deliveries may still be queued at exit
    return *p;
}

bool samePath(const Path& a, const Path& b) {
    return a.status == b.status && a.interfaceName == b.interfaceName && a.interfaceType == b.interfaceType &&
           a.agent == b.agent;
}

void reevaluateAll() {
    std::vector<std::shared_ptr<PathEvaluator>> live;
    {
        Paths& p = paths();
        std::lock_guard<std::recursive_mutex> lock(p.m);
        std::erase_if(p.evaluators, [](const auto& w) { return w.expired(); });
        for (auto& w : p.evaluators) {
            if (auto e = w.lock()) live.push_back(std::move(e));
        }
    }
    for (auto& e : live) e->path();  // path() refreshes and posts a change
}

}  // namespace

bool Path::usesAgent(const std::string& domain, const std::string& type) const {
    return agent && agent->first == domain && agent->second == type;
}

std::string Path::description() const {
    std::string s = satisfied() ? "satisfied" : "unsatisfied";
    if (!interfaceName.empty()) s += " (Interface: " + interfaceName + ")";
    if (agent) s += " agent " + agent->first + "/" + agent->second;
    return s;
}

std::shared_ptr<PathEvaluator> PathEvaluator::create(PathParameters parameters) {
    std::shared_ptr<PathEvaluator> e(new PathEvaluator(std::move(parameters)));
    Paths& p = paths();
    std::lock_guard<std::recursive_mutex> lock(p.m);
    e->last_ = e->evaluate();
    p.evaluators.push_back(e);
    return e;
}

PathEvaluator::~PathEvaluator() = default;

Path PathEvaluator::evaluate() const {
    Paths& p = paths();
    std::lock_guard<std::recursive_mutex> lock(p.m);
    Path out;
    out.status = 2;
    std::string name = parameters_.requiredInterface.empty() ? p.defaultInterface : parameters_.requiredInterface;
    auto it = p.interfaces.find(name);
    if (it == p.interfaces.end()) return out;
    out.interfaceName = name;
    out.interfaceType = it->second.type;
    bool ok = it->second.satisfied;
    if (parameters_.requiredAgentDomain && parameters_.requiredAgentType) {
        if (detail::agentPublishedOn(name, *parameters_.requiredAgentDomain, *parameters_.requiredAgentType)) {
            out.agent = std::make_pair(*parameters_.requiredAgentDomain, *parameters_.requiredAgentType);
        } else {
            ok = false;
        }
    }
    out.status = ok ? 1 : 2;
    return out;
}

Path PathEvaluator::path() const {
    const_cast<PathEvaluator*>(this)->reevaluate();
    Paths& p = paths();
    std::lock_guard<std::recursive_mutex> lock(p.m);
    return last_;
}

void PathEvaluator::reevaluate() {
    Paths& p = paths();
    std::lock_guard<std::recursive_mutex> lock(p.m);
    Path now = evaluate();
    if (samePath(now, last_)) return;
    last_ = now;
    if (!observing_) return;
    if (!p.queue) p.queue = dispatch::Queue::createSerial("kestros.net.path");
    std::weak_ptr<PathEvaluator> weak = weak_from_this();
    p.queue->async([weak, now] {
        auto self = weak.lock();
        if (!self) return;
        std::function<void(const Path&)> observer;
        {
            std::lock_guard<std::recursive_mutex> lock(paths().m);
            if (!self->observing_) return;
            observer = self->observer_;
        }
        if (observer) observer(now);
    });
}

void PathEvaluator::observe(std::function<void(const Path&)> observer) {
    Path now;
    std::function<void(const Path&)> first = observer;
    {
        Paths& p = paths();
        std::lock_guard<std::recursive_mutex> lock(p.m);
        observer_ = std::move(observer);
        observing_ = true;
        last_ = evaluate();
        now = last_;
    }
    if (first) first(now);
}

void PathEvaluator::cancel() {
    std::lock_guard<std::recursive_mutex> lock(paths().m);
    observing_ = false;
    observer_ = nullptr;
}

void PathEvaluator::setInterface(const std::string& name, InterfaceType type, bool satisfied) {
    {
        std::lock_guard<std::recursive_mutex> lock(paths().m);
        paths().interfaces[name] = Iface{type, satisfied};
    }
    reevaluateAll();
}

void PathEvaluator::removeInterface(const std::string& name) {
    {
        std::lock_guard<std::recursive_mutex> lock(paths().m);
        paths().interfaces.erase(name);
    }
    reevaluateAll();
}

void PathEvaluator::setDefaultInterface(const std::string& name) {
    {
        std::lock_guard<std::recursive_mutex> lock(paths().m);
        paths().defaultInterface = name;
    }
    reevaluateAll();
}

void PathEvaluator::agentsChanged() { reevaluateAll(); }

void PathEvaluator::resetForTests() {
    Paths& p = paths();
    std::lock_guard<std::recursive_mutex> lock(p.m);
    p.interfaces.clear();
    p.defaultInterface.clear();
    p.evaluators.clear();
    p.queue.reset();
}

}  // namespace kestros::net
