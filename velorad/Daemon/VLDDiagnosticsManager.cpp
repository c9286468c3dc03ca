#include "velorad/Daemon/VLDDiagnosticsManager.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <vector>

#include "kestros/af/AFLog.h"
#include "kestros/dispatch/Group.h"
#include "kestros/net/HttpReadStream.h"
#include "kestros/runloop/RunLoop.h"
#include "kestros/time/Clock.h"
#include "kestros/vco/VCOConstants.h"
#include "velorad/Daemon/VLDAccount.h"

using kestros::af::AFLog;
using kestros::af::AFLogContext;
using kestros::dispatch::Queue;
using kestros::vco::AceObject;
using kestros::vco::AceObjectPtr;
namespace net = kestros::net;
namespace plist = kestros::plist;

namespace {

constexpr const char* kExchangeMode = "com.quillon.assistant.diagnostics.exchange";

using Action = VLDDiagnosticsManager::Action;

struct Outcome {
    std::optional<net::HttpResponseHeader> response;
    std::optional<std::string> error;
};

std::string describe(const std::optional<net::HttpResponseHeader>& h) { return h ? h->statusLine : "(null)"; }

// One request, run to its end on the calling thread's loop; the body is read and dropped.
Outcome exchange(const net::Url& url, const std::string& verb, std::chrono::seconds timeout) {
    net::HttpRequest request;
    request.method = verb;
    request.url = url;
    auto stream = net::HttpReadStream::create(request);
    bool done = false, failed = false;
    stream->setClient([&](net::HttpReadStream& s, net::StreamEvent e) {
        if (e == net::StreamEvent::HasBytesAvailable) {
            uint8_t buffer[8192];
            while (s.read(buffer, sizeof buffer) > 0) {
            }
        }
        if (e == net::StreamEvent::EndEncountered) done = true;
        if (e == net::StreamEvent::ErrorOccurred) done = failed = true;
    });
    auto loop = kestros::runloop::RunLoop::current();
    stream->schedule(loop, kExchangeMode);
    Outcome out;
    if (!stream->open()) {
        out.error = stream->error() ? stream->error()->description() : "cannot open";
        stream->close();
        return out;
    }
    const auto limit = std::chrono::steady_clock::now() + timeout;
    while (!done && std::chrono::steady_clock::now() < limit)
        loop->runInMode(kExchangeMode, std::chrono::milliseconds(5), true);
    out.response = stream->responseHeader();
    if (failed) out.error = stream->error() ? stream->error()->description() : "failed";
    else if (!done) out.error = "timed out";
    else if (!out.response) out.error = "no response";
    stream->clearClient();
    stream->close();
    return out;
}

bool hostUnder(const std::string& host, const std::string& domain) {
    if (domain.empty() || host.size() < domain.size()) return false;
    auto lower = [](std::string s) {
        std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        return s;
    };
    const std::string h = lower(host), d = lower(domain);
    if (h == d) return true;
    return h.size() > d.size() && h.compare(h.size() - d.size(), d.size(), d) == 0 && h[h.size() - d.size() - 1] == '.';
}

AceObjectPtr makeObject(const char* cls, plist::Dictionary properties) {
    plist::Dictionary d;
    d.set(kestros::vco::AceObjectClassPListKey, plist::Value(cls));
    d.set(kestros::vco::AceObjectGroupPListKey, plist::Value(kestros::vco::VCODiagnosticsGroupIdentifier));
    d.set(kestros::vco::AceObjectPropertiesPListKey, std::move(properties).freeze());
    auto made = AceObject::newAceObjectWithDictionary(std::move(d).freeze());
    return made ? *made : nullptr;
}

}  // namespace

std::shared_ptr<VLDDiagnosticsManager> VLDDiagnosticsManager::initWithQueue(kestros::dispatch::QueuePtr queue,
                                                                            VLDDiagnosticsPolicy policy) {
    return std::make_shared<VLDDiagnosticsManager>(std::move(queue), std::move(policy));
}

VLDDiagnosticsManager::VLDDiagnosticsManager(kestros::dispatch::QueuePtr queue, VLDDiagnosticsPolicy policy)
    : queue_(std::move(queue)),
      sessionQueue_(Queue::createConcurrent("com.quillon.assistant.diagnostics.session")),
      policy_(std::move(policy)) {}

std::vector<Action> VLDDiagnosticsManager::_actionsFromConfiguration(
    const std::shared_ptr<kestros::vco::VCODIAGSetLatencyDiagnosticConfiguration>& command) {
    std::vector<Action> actions;
    if (!command) return actions;
    auto objects = command->objectsProperty("diagnosticActions");
    if (objects.empty()) {
        // As read off the wire the actions are still in their dictionary form.
        const plist::Value list = command->propertyValue("diagnosticActions");
        for (size_t i = 0; list.isArray() && i < list.size(); ++i)
            if (auto made = AceObject::newAceObjectWithDictionary(list[i])) objects.push_back(*made);
    }
    for (const auto& a : objects) {
        if (!a) continue;
        actions.push_back({a->stringProperty("uri").value_or(""), a->stringProperty("verb").value_or("")});
    }
    return actions;
}

int32_t VLDDiagnosticsManager::_latencyMicroseconds(double seconds) {
    const double us = std::floor(seconds * 1000.0 * 1000.0);
    if (!(us > 0)) return 0;
    if (us >= double(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    return int32_t(us);
}

std::optional<std::string> VLDDiagnosticsManager::_refusalForAction(const std::string& uri,
                                                                   const std::string& verb) const {
    if (verb != "GET" && verb != "HEAD") return "only GET and HEAD are measured";
    auto url = net::Url::parse(uri);
    if (!url || url->host.empty()) return "not an http or https URL";
    if (!url->isHttps()) {
        if (!(policy_.allowLoopbackHttp && url->host == "127.0.0.1")) return "https is required";
        return std::nullopt;
    }
    const std::string domain = policy_.trustedDomain.empty() ? VLDTrustedServerDomain() : policy_.trustedDomain;
    if (!hostUnder(url->host, domain)) return "host outside " + domain;
    return std::nullopt;
}

void VLDDiagnosticsManager::updateLatencyDiagnosticConfiguration(
    const std::shared_ptr<kestros::vco::VCODIAGSetLatencyDiagnosticConfiguration>& command,
    std::function<void(AceObjectPtr report)> completion) {
    auto actions = _actionsFromConfiguration(command);
    if (actions.size() > policy_.maxActions) {
        AFLog(4, AFLogContext::Daemon, "Measuring {} of {} diagnostic actions", policy_.maxActions, actions.size());
        actions.resize(policy_.maxActions);
    }
    kestros::dispatch::Group group;
    auto reports = std::make_shared<std::vector<AceObjectPtr>>();
    for (const auto& action : actions) {
        const std::string request = action.verb + " " + action.uri;
        if (auto refusal = _refusalForAction(action.uri, action.verb)) {
            AFLog(4, AFLogContext::Daemon, "Could not complete {}: {}/{}", request, "(null)", *refusal);
            continue;
        }
        AFLog(6, AFLogContext::Daemon, "Dispatching diagnostic request: {}", request);
        group.enter();
        const double start = kestros::time::uptimeSeconds();
        auto url = *net::Url::parse(action.uri);
        sessionQueue_->async([group, reports, action, request, url, start, queue = queue_,
                              timeout = policy_.timeout]() mutable {
            auto outcome = exchange(url, action.verb, timeout);
            if (!outcome.error) {
                AFLog(6, AFLogContext::Daemon, "Completed {}: {}", request, describe(outcome.response));
                plist::Dictionary p;
                p.set("uri", plist::Value(action.uri));
                p.set("verb", plist::Value(action.verb));
                p.set("latency", plist::Value(int64_t(_latencyMicroseconds(kestros::time::uptimeSeconds() - start))));
                auto report = makeObject("LatencyDiagnosticReportDiagnosticReport", std::move(p));
                group.async(queue, [reports, report] { reports->push_back(report); });
            } else {
                AFLog(4, AFLogContext::Daemon, "Could not complete {}: {}/{}", request, describe(outcome.response),
                      *outcome.error);
            }
            group.leave();
        });
    }
    group.notify(queue_, [reports, completion = std::move(completion)] {
        auto report = makeObject("LatencyDiagnosticReport", {});
        if (report) report->setObjectsProperty("diagnosticReports", *reports);
        if (completion) completion(report);
    });
}
