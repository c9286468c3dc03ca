#include "kestros/dwx/DWXCallCenterClient.h"

#include <map>
#include <mutex>

#include "kestros/dwx/DWXCallServicesConnection.h"

namespace {

struct Hub {
    std::mutex m;
    std::vector<std::weak_ptr<DWXCallCenterClient>> clients;
    std::map<std::string, DWXCallCenterCallEvent> lastSeen;
    std::shared_ptr<DWXCallServicesConnection> connection;
    bool connectionEnabled = true;
};

Hub& hub() {
    static Hub* h = new Hub;
    return *h;
}

}  // namespace

DWXCallCenterClient::DWXCallCenterClient(std::shared_ptr<kestros::dispatch::Queue> queue)
    : queue_(queue ? std::move(queue) : kestros::dispatch::Queue::main()) {}

std::shared_ptr<DWXCallCenterClient> DWXCallCenterClient::create(std::shared_ptr<kestros::dispatch::Queue> queue) {
    std::shared_ptr<DWXCallCenterClient> client(new DWXCallCenterClient(std::move(queue)));
    bool connect = false;
    {
        auto& h = hub();
        std::lock_guard l(h.m);
        // Drop the entries of clients gone, so that the list stays as long as the live ones.
        std::erase_if(h.clients, [](const auto& w) { return w.expired(); });
        h.clients.push_back(client);
        connect = h.connectionEnabled && !h.connection;
    }
    if (connect) {
        auto connection = DWXCallServicesConnection::create(
            [](const DWXCallServicesConnection::Update& update) { handleCurrentCalls(update.calls); });
        // The first request makes the daemon know this client (and so send it the changes); the
        // calls already there are the starting point, not events.
        connection->requestInitialState([](std::vector<DWXProxyCall> calls, kestros::plist::Value) {
            auto& h = hub();
            std::lock_guard l(h.m);
            for (const auto& call : calls)
                h.lastSeen.try_emplace(call.uniqueProxyIdentifier,
                                       DWXCallCenterCallEvent{call.uniqueProxyIdentifier, call.status, call.outgoing});
        });
        auto& h = hub();
        std::lock_guard l(h.m);
        if (!h.connection) h.connection = std::move(connection);
    }
    return client;
}

DWXCallCenterClient::~DWXCallCenterClient() = default;

void DWXCallCenterClient::setCallEventHandler(CallEventHandler handler) {
    auto& h = hub();
    std::lock_guard l(h.m);
    handler_ = handler ? std::make_shared<CallEventHandler>(std::move(handler)) : nullptr;
}

void DWXCallCenterClient::deliver(const DWXCallCenterCallEvent& event) {
    std::shared_ptr<CallEventHandler> handler;
    {
        std::lock_guard l(hub().m);
        handler = handler_;
    }
    if (!handler) return;
    queue_->async([handler, event] { (*handler)(event); });
}

void DWXCallCenterClient::handleCurrentCalls(const std::vector<DWXProxyCall>& calls) {
    std::vector<DWXCallCenterCallEvent> events;
    std::vector<std::shared_ptr<DWXCallCenterClient>> clients;
    {
        auto& h = hub();
        std::lock_guard l(h.m);
        std::map<std::string, DWXCallCenterCallEvent> now;
        for (const auto& call : calls) {
            DWXCallCenterCallEvent e{call.uniqueProxyIdentifier, call.status, call.outgoing};
            auto it = h.lastSeen.find(call.uniqueProxyIdentifier);
            if (it == h.lastSeen.end() || it->second.callState != call.status) events.push_back(e);
            now[call.uniqueProxyIdentifier] = e;
        }
        for (const auto& [id, seen] : h.lastSeen)
            if (!now.count(id) && seen.callState != kDWXCallCenterCallStateDisconnected)
                events.push_back({id, kDWXCallCenterCallStateDisconnected, seen.outgoing});
        h.lastSeen = std::move(now);
        for (const auto& w : h.clients)
            if (auto c = w.lock()) clients.push_back(std::move(c));
    }
    for (const auto& e : events)
        for (const auto& c : clients) c->deliver(e);
}

void DWXCallCenterClient::setDaemonConnectionEnabled(bool enabled) {
    std::shared_ptr<DWXCallServicesConnection> dropped;
    {
        auto& h = hub();
        std::lock_guard l(h.m);
        h.connectionEnabled = enabled;
        if (!enabled) dropped = std::move(h.connection);
    }
    if (dropped) dropped->invalidate();
}

void DWXCallCenterClient::resetForTests() {
    std::shared_ptr<DWXCallServicesConnection> dropped;
    {
        auto& h = hub();
        std::lock_guard l(h.m);
        h.lastSeen.clear();
        dropped = std::move(h.connection);
    }
    if (dropped) dropped->invalidate();
}
