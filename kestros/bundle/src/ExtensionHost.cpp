#include "kestros/bundle/ExtensionHost.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "kestros/dispatch/Queue.h"

namespace kestros::bundle {

struct ExtensionHost::Discovery : DiscoveryToken {
    std::map<std::string, std::string> attributes;
    DiscoveryHandler handler;
    bool ended = false;
    std::vector<std::string> lastReported;  // uuids
    bool reportedOnce = false;
};

namespace {
std::mutex& hostMutex() {
    static std::mutex m;
    return m;
}
std::unique_ptr<ExtensionHost>& hostSlot() {
    static std::unique_ptr<ExtensionHost> host;
    return host;
}
}  // namespace

ExtensionHost::ExtensionHost() : queue_(dispatch::Queue::createSerial("com.quillon.kestros.extensionhost")) {}

ExtensionHost& ExtensionHost::defaultHost() {
    std::lock_guard l(hostMutex());
    auto& slot = hostSlot();
    if (!slot) slot = std::make_unique<ExtensionHost>();
    return *slot;
}

void ExtensionHost::resetForTesting() {
    std::lock_guard l(hostMutex());
    // Kept alive: queued answers may still point at the old host.
    static std::vector<std::unique_ptr<ExtensionHost>> retired;
    if (hostSlot()) retired.push_back(std::move(hostSlot()));
}

std::vector<PlugInPtr> ExtensionHost::matchesLocked(const Discovery& discovery) const {
    std::vector<PlugInPtr> out;
    for (const auto& p : plugIns_) {
        bool all = true;
        for (const auto& [key, value] : discovery.attributes) {
            auto v = p->attributes().getString(key);
            if (!v || *v != value) all = false;
        }
        if (all) out.push_back(p);
    }
    return out;
}

void ExtensionHost::report(const std::shared_ptr<Discovery>& discovery) {
    queue_->async([this, discovery] {
        std::vector<PlugInPtr> matches;
        DiscoveryHandler handler;
        {
            std::lock_guard l(m_);
            if (discovery->ended) return;
            matches = matchesLocked(*discovery);
            std::vector<std::string> ids;
            for (const auto& p : matches) ids.push_back(p->uuid());
            std::sort(ids.begin(), ids.end());
            if (discovery->reportedOnce && ids == discovery->lastReported) return;
            discovery->reportedOnce = true;
            discovery->lastReported = ids;
            handler = discovery->handler;
        }
        if (handler) handler(std::nullopt, matches);
    });
}

DiscoveryTokenPtr ExtensionHost::beginMatchingExtensions(std::map<std::string, std::string> attributes, uint32_t,
                                                         DiscoveryHandler handler) {
    auto discovery = std::make_shared<Discovery>();
    discovery->attributes = std::move(attributes);
    discovery->handler = std::move(handler);
    {
        std::lock_guard l(m_);
        discoveries_.push_back(discovery);
    }
    report(discovery);
    return discovery;
}

void ExtensionHost::endMatchingExtensions(const DiscoveryTokenPtr& token) {
    auto discovery = std::dynamic_pointer_cast<Discovery>(token);
    if (!discovery) return;
    DiscoveryHandler handler;
    {
        std::lock_guard l(m_);
        if (discovery->ended) return;
        discovery->ended = true;
        handler = std::move(discovery->handler);
        std::erase(discoveries_, discovery);
    }
    queue_->async([handler = std::move(handler)] {
        if (handler) handler(Error(kExtensionErrorDomain, kExtensionErrorDiscoveryCancelled, "discovery cancelled"), {});
    });
}

void ExtensionHost::beginUsing(const PlugInPtr& plugIn, Completion completion) {
    BeginUseResponder responder;
    {
        std::lock_guard l(m_);
        requests_.push_back({"beginUsing", plugIn ? plugIn->identifier() : std::string(), 0});
        responder = responder_;
    }
    queue_->async([plugIn, responder, completion = std::move(completion)] {
        std::optional<Error> error;
        if (!plugIn)
            error = Error(kExtensionErrorDomain, kExtensionErrorCouldNotActivate, "no plug-in");
        else if (responder)
            error = responder(plugIn);
        else if (!plugIn->isActive())
            error = Error(kExtensionErrorDomain, kExtensionErrorCouldNotActivate, "plug-in could not be activated");
        if (completion) completion(error);
    });
}

void ExtensionHost::endUsing(const PlugInPtr& plugIn, Completion completion) {
    bool ends = false;
    {
        std::lock_guard l(m_);
        requests_.push_back({"endUsing", plugIn ? plugIn->identifier() : std::string(), 0});
        ends = endUsingEndsProcesses_;
    }
    queue_->async([plugIn, ends, completion = std::move(completion)] {
        if (ends && plugIn && plugIn->isActive()) plugIn->simulateExit();
        if (completion) completion(std::nullopt);
    });
}

void ExtensionHost::kill(const PlugInPtr& plugIn, int signo) {
    {
        std::lock_guard l(m_);
        requests_.push_back({"kill", plugIn ? plugIn->identifier() : std::string(), signo});
    }
    if (plugIn && plugIn->isActive() && (signo == SIGKILL || signo == SIGTERM)) plugIn->simulateExit();
}

int ExtensionHost::signalProcess(int32_t pid, int signo) {
    PlugInPtr simulated;
    {
        std::lock_guard l(m_);
        requests_.push_back({"signal", std::to_string(pid), signo});
        for (const auto& p : plugIns_)
            if (pid != 0 && p->pid() == pid) simulated = p;
    }
    if (simulated) {
        if (signo == SIGKILL || signo == SIGTERM) simulated->simulateExit();
        return 0;
    }
    if (pid <= 0) return ESRCH;  // never a process group
    if (pid == ::getpid()) return EPERM;  // the host never ends itself
    return ::kill(pid, signo) == 0 ? 0 : errno;
}

void ExtensionHost::publish(const PlugInPtr& plugIn) {
    std::vector<std::shared_ptr<Discovery>> running;
    {
        std::lock_guard l(m_);
        if (std::find(plugIns_.begin(), plugIns_.end(), plugIn) == plugIns_.end()) plugIns_.push_back(plugIn);
        running = discoveries_;
    }
    for (const auto& d : running) report(d);
}

void ExtensionHost::withdraw(const PlugInPtr& plugIn) {
    std::vector<std::shared_ptr<Discovery>> running;
    {
        std::lock_guard l(m_);
        std::erase(plugIns_, plugIn);
        running = discoveries_;
    }
    for (const auto& d : running) report(d);
}

void ExtensionHost::setBeginUseResponder(BeginUseResponder responder) {
    std::lock_guard l(m_);
    responder_ = std::move(responder);
}

void ExtensionHost::setEndUsingEndsProcesses(bool on) {
    std::lock_guard l(m_);
    endUsingEndsProcesses_ = on;
}

std::vector<ExtensionHost::Request> ExtensionHost::requests() const {
    std::lock_guard l(m_);
    return requests_;
}

size_t ExtensionHost::runningDiscoveryCount() const {
    std::lock_guard l(m_);
    return discoveries_.size();
}

}  // namespace kestros::bundle
