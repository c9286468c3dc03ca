#include "Whirlex/Backlight/WLXButtonTapAssertionService.h"

#include <algorithm>

#include "kestros/base/Assert.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/launch/JobRecord.h"
#include "kestros/log/Log.h"

namespace whirlex {

using namespace kestros;
using namespace kestros::qpc;

std::optional<WLXButtonTapAssertionRequest> WLXButtonTapAssertionRequest::parse(const qpc_object_t& message, std::string* error) {
    auto fail = [&](const char* why) -> std::optional<WLXButtonTapAssertionRequest> {
        if (error) *error = why;
        return std::nullopt;
    };
    if (!message || qpc_get_type(message) != QPC_TYPE_DICTIONARY) return fail("a request must be a dictionary");
    const char* name = qpc_dictionary_get_string(message, "request");
    const std::string r = name ? name : "";
    WLXButtonTapAssertionRequest out;
    if (r == "activate") {
        out.kind = Kind::Activate;
        return out;
    }
    if (r == "deactivate") {
        out.kind = Kind::Deactivate;
        return out;
    }
    if (r == "initializeWithButtons") {
        auto v = qpc_dictionary_get_value(message, "buttons");
        std::optional<uint64_t> n;
        if (v && qpc_get_type(v) == QPC_TYPE_INT64 && qpc_int64_get_value(v) >= 0) n = uint64_t(qpc_int64_get_value(v));
        if (v && qpc_get_type(v) == QPC_TYPE_UINT64) n = qpc_uint64_get_value(v);
        if (!n || *n > UINT32_MAX) return fail("buttons must be an unsigned 32-bit mask");
        out.kind = Kind::InitializeWithButtons;
        out.buttons = uint32_t(*n);
        return out;
    }
    return fail("unknown request");
}

WLXButtonTapAssertionConnection::WLXButtonTapAssertionConnection(qpc_connection_t connection,
                                                                 std::function<void(uint32_t)> deactivated)
    : connection_(std::move(connection)), deactivated_(std::move(deactivated)) {}

WLXButtonTapAssertionConnection::~WLXButtonTapAssertionConnection() {
    if (connection_) qpc_connection_cancel(connection_);
}

void WLXButtonTapAssertionConnection::activate() {
    if (auto owner = owner_.lock()) owner->activateConnection(shared_from_this());
}

void WLXButtonTapAssertionConnection::deactivate() {
    if (auto owner = owner_.lock()) owner->deactivateConnection(shared_from_this());
}

void WLXButtonTapAssertionConnection::sendDeactivate(uint32_t code) {
    if (deactivated_) deactivated_(code);
    if (!connection_) return;
    auto m = qpc_dictionary_create();
    qpc_dictionary_set_string(m, "message", "deactivate");
    qpc_dictionary_set_uint64(m, "code", code);
    qpc_connection_send_message(connection_, m);
}

WLXProcessButtonTapAssertions::~WLXProcessButtonTapAssertions() {
    if (auto h = handler_.lock()) h->deactivateButtonTapAssertion();
}

void WLXProcessButtonTapAssertions::addConnection(const std::shared_ptr<WLXButtonTapAssertionConnection>& c) {
    std::lock_guard l(m_);
    connections_.push_back(c);
    c->setOwner(weak_from_this());
}

void WLXProcessButtonTapAssertions::removeConnection(const std::shared_ptr<WLXButtonTapAssertionConnection>& c) {
    std::lock_guard l(m_);
    deactivateConnection(c);
    std::erase(connections_, c);
}

void WLXProcessButtonTapAssertions::activateConnection(const std::shared_ptr<WLXButtonTapAssertionConnection>& c) {
    std::lock_guard l(m_);
    if (auto h = handler_.lock()) h->activateButtonTapAssertionWithButtons(c->buttons());
    activeConnectionStack_.push_back(c);
}

void WLXProcessButtonTapAssertions::deactivateConnection(const std::shared_ptr<WLXButtonTapAssertionConnection>& c) {
    std::lock_guard l(m_);
    if (activeConnection() == c) {
        activeConnectionStack_.pop_back();
        auto h = handler_.lock();
        if (!h) return;
        if (auto next = activeConnection()) h->activateButtonTapAssertionWithButtons(next->buttons());
        else h->deactivateButtonTapAssertion();
        return;
    }
    // Not the active one: it leaves the stack quietly, every time it was pushed.
    std::erase(activeConnectionStack_, c);
}

bool WLXProcessButtonTapAssertions::isActive() const {
    std::lock_guard l(m_);
    return !activeConnectionStack_.empty();
}

bool WLXProcessButtonTapAssertions::isEmpty() const {
    std::lock_guard l(m_);
    return handler_.expired() && connections_.empty();
}

std::shared_ptr<WLXButtonTapAssertionConnection> WLXProcessButtonTapAssertions::activeConnection() const {
    std::lock_guard l(m_);
    return activeConnectionStack_.empty() ? nullptr : activeConnectionStack_.back();
}

void WLXProcessButtonTapAssertions::setHandler(std::weak_ptr<WLXButtonTapAssertionHandler> handler) {
    std::lock_guard l(m_);
    if (auto old = handler_.lock(); old && isActive()) old->deactivateButtonTapAssertion();
    handler_ = handler;
    auto h = handler.lock();
    if (!h) return;
    if (auto active = activeConnection()) h->activateButtonTapAssertionWithButtons(active->buttons());
    else h->deactivateButtonTapAssertion();
}

void WLXButtonTapAssertionService::didCreate() {
    listener_ = qpc_connection_create_mach_service(WLXSButtonTapAssertionServiceName,
                                                   dispatch::Queue::createSerial("WLXButtonTapAssertionService"),
                                                   QPC_CONNECTION_MACH_SERVICE_LISTENER);
    if (!listener_) {
        KESTROS_LOG(log::kErr, "WLXButtonTapAssertionService: cannot serve {}", WLXSButtonTapAssertionServiceName);
        return;
    }
    std::weak_ptr<State> weak = state_;
    qpc_connection_set_event_handler(listener_, [weak](qpc_object_t peer) {
        if (qpc_get_type(peer) != QPC_TYPE_CONNECTION || weak.expired()) return;
        sharedInstance()->accept(peer);
    });
    qpc_connection_resume(listener_);
}

WLXButtonTapAssertionService::~WLXButtonTapAssertionService() {
    if (listener_) qpc_connection_cancel(listener_);
}

namespace {

// The client of a connection: its pid with its start time, both from the audit token the
// transport took at connection (word 6 carries the start time's high half, 7 its low half).
WLXButtonTapAssertionProcess processOf(const qpc_connection_t& peer) {
    AuditToken token{};
    qpc_connection_get_audit_token(peer, &token);
    return {int32_t(token[5]), (uint64_t(token[6]) << 32) | token[7]};
}

}  // namespace

std::shared_ptr<WLXProcessButtonTapAssertions> WLXButtonTapAssertionService::recordFor(WLXButtonTapAssertionProcess process,
                                                                                      bool create) {
    auto& map = state_->processAssertions;
    if (auto it = map.find(process); it != map.end()) return it->second;
    if (!create) return nullptr;
    // Another process now has this pid: the records of earlier ones whose process is gone go
    // (their handler hears the end), rather than linger beside the newcomer's.
    const auto running = launch::processStartTime(process.pid);
    for (auto it = map.lower_bound({process.pid, 0}); it != map.end() && it->first.pid == process.pid;) {
        const uint64_t started = it->first.startTime;
        if (started != 0 && running != started) {
            KESTROS_LOG(log::kInfo, "WLXButtonTapAssertionService: dropping the record of pid {} started at {}: the process is gone",
                        process.pid, started);
            it = map.erase(it);
        } else {
            ++it;
        }
    }
    auto record = std::make_shared<WLXProcessButtonTapAssertions>(process);
    map[process] = record;
    return record;
}

void WLXButtonTapAssertionService::accept(const qpc_connection_t& peer) {
    const WLXButtonTapAssertionProcess process = processOf(peer);
    auto wrapper = std::make_shared<WLXButtonTapAssertionConnection>(peer);
    std::shared_ptr<WLXProcessButtonTapAssertions> record;
    {
        std::lock_guard l(state_->assertionsLock);
        record = recordFor(process, true);
        record->addConnection(wrapper);
    }
    std::weak_ptr<WLXProcessButtonTapAssertions> weakRecord = record;
    std::weak_ptr<WLXButtonTapAssertionConnection> weakWrapper = wrapper;
    std::weak_ptr<State> weakState = state_;
    qpc_connection_set_target_queue(peer, dispatch::Queue::createSerial("WLXButtonTapAssertionConnection"));
    // The record holds the wrapper and the wrapper the connection; the handler holds them weakly.
    qpc_connection_set_event_handler(peer, [weakRecord, weakWrapper, weakState, process, weakPeer = std::weak_ptr<Object>(peer)](
                                               qpc_object_t message) {
        auto wrapper = weakWrapper.lock();
        if (qpc_get_type(message) == QPC_TYPE_ERROR) {
            auto record = weakRecord.lock();
            auto state = weakState.lock();
            if (!record || !wrapper || !state) return;
            std::lock_guard l(state->assertionsLock);
            record->removeConnection(wrapper);
            if (record->isEmpty()) {
                auto it = state->processAssertions.find(process);
                if (it != state->processAssertions.end() && it->second == record) state->processAssertions.erase(it);
            }
            return;
        }
        if (!wrapper) return;
        std::string error;
        auto request = WLXButtonTapAssertionRequest::parse(message, &error);
        auto reply = qpc_dictionary_create_reply(message);
        auto peer = weakPeer.lock();
        if (!request) {
            KESTROS_LOG(log::kInfo, "WLXButtonTapAssertionService: dropping a request from pid {}: {}", process.pid, error);
            if (reply && peer) {
                qpc_dictionary_set_string(reply, "error", error.c_str());
                qpc_connection_send_message(peer, reply);
            }
            return;
        }
        switch (request->kind) {
            case WLXButtonTapAssertionRequest::Kind::InitializeWithButtons: wrapper->initializeWithButtons(request->buttons); break;
            case WLXButtonTapAssertionRequest::Kind::Activate: wrapper->activate(); break;
            case WLXButtonTapAssertionRequest::Kind::Deactivate: wrapper->deactivate(); break;
        }
        if (reply && peer) {
            qpc_dictionary_set_bool(reply, "ok", true);
            qpc_connection_send_message(peer, reply);
        }
    });
    qpc_connection_resume(peer);
}

void WLXButtonTapAssertionService::setHandler(std::weak_ptr<WLXButtonTapAssertionHandler> handler,
                                              WLXButtonTapAssertionProcess process) {
    std::lock_guard l(state_->assertionsLock);
    auto record = recordFor(process, !handler.expired());
    if (!record) return;
    record->setHandler(handler);
    if (record->isEmpty()) state_->processAssertions.erase(process);
}

void WLXButtonTapAssertionService::deactivate(uint32_t code, WLXButtonTapAssertionProcess process) {
    std::shared_ptr<WLXProcessButtonTapAssertions> record;
    {
        std::lock_guard l(state_->assertionsLock);
        record = recordFor(process, false);
    }
    if (!record) return;
    auto active = record->activeConnection();
    if (!active) return;
    active->sendDeactivate(code);
    // As if the client had asked: the next active connection takes over.
    active->deactivate();
}

void WLXButtonTapAssertionService::addConnection(WLXButtonTapAssertionProcess process, Connection c) {
    auto wrapper = std::make_shared<WLXButtonTapAssertionConnection>(
        nullptr, [f = std::move(c.deactivate)](uint32_t code) {
            if (f) f(int64_t(code));
        });
    wrapper->initializeWithButtons(c.buttons);
    {
        std::lock_guard l(state_->assertionsLock);
        recordFor(process, true)->addConnection(wrapper);
    }
    wrapper->activate();
}

bool WLXButtonTapAssertionService::hasActiveConnection(WLXButtonTapAssertionProcess process) const {
    std::lock_guard l(state_->assertionsLock);
    auto it = state_->processAssertions.find(process);
    return it != state_->processAssertions.end() && it->second->isActive();
}

bool WLXButtonTapAssertionService::hasRecord(WLXButtonTapAssertionProcess process) const {
    std::lock_guard l(state_->assertionsLock);
    return state_->processAssertions.contains(process);
}

}  // namespace whirlex
