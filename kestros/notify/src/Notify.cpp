#include "kestros/notify/Notify.h"

#include <atomic>
#include <climits>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

#include "BrokerDatagram.h"
#include "ModuleReset.h"
#include "kestros/notify/Broker.h"

namespace kestros::notify {

namespace {

struct Token {
    int token = NOTIFY_TOKEN_INVALID;
    std::string name;
    // The broker the registration lives in, which stays right even if the process's broker is
    // replaced later.
    std::shared_ptr<Broker> broker;
    Broker::RegistrationId registration = 0;
    // The first check after registration reports a change so that a poller reads its first state.
    std::atomic<bool> changed{true};
    std::atomic<bool> cancelled{false};
    std::atomic<bool> suspended{false};
    // A post arrived while suspended; the resume delivers it.
    std::atomic<bool> held{false};
    dispatch::QueuePtr queue;
    std::function<void(int)> handler;
};
using TokenPtr = std::shared_ptr<Token>;

struct Tokens {
    std::mutex mutex;
    std::unordered_map<int, TokenPtr> live;
    int next = 1;
    // Injected failures by name, each used once.
    std::unordered_map<std::string, uint32_t> failRegistration;
    std::unordered_map<std::string, uint32_t> failGetState;
};

Tokens& tokens();

// The injected failure for `name`, taken; OK when none.
uint32_t takeInjected(std::unordered_map<std::string, uint32_t> Tokens::*which, const std::string& name) {
    auto& all = tokens();
    std::lock_guard l(all.mutex);
    auto& failures = all.*which;
    auto it = failures.find(name);
    if (it == failures.end()) return NOTIFY_STATUS_OK;
    uint32_t status = it->second;
    failures.erase(it);
    return status;
}

Tokens& tokens() {
    static Tokens t;
    detail::ensureModuleReset();
    return t;
}

TokenPtr findToken(int token) {
    auto& t = tokens();
    std::lock_guard l(t.mutex);
    auto it = t.live.find(token);
    return it == t.live.end() ? nullptr : it->second;
}

uint32_t statusFor(const Error& e) {
    if (e.domain() != kBrokerErrorDomain) return NOTIFY_STATUS_FAILED;
    switch (BrokerError(e.code())) {
    case BrokerError::InvalidName: return NOTIFY_STATUS_INVALID_NAME;
    case BrokerError::InvalidRegistration: return NOTIFY_STATUS_INVALID_TOKEN;
    case BrokerError::NotAuthorized: return NOTIFY_STATUS_NOT_AUTHORIZED;
    case BrokerError::TooManyRegistrations:
    case BrokerError::Unavailable: return NOTIFY_STATUS_FAILED;
    }
    return NOTIFY_STATUS_FAILED;
}

// A C string read with a bound, so that a name without a terminator within reach is refused
// rather than read on.
bool readName(const char* name, std::string& out) {
    if (!name) return false;
    size_t n = strnlen(name, kMaxNameLength + 1);
    if (n == 0 || n > kMaxNameLength) return false;
    out.assign(name, n);
    return true;
}

uint32_t registerToken(const char* name, int* outToken, dispatch::QueuePtr queue,
                       std::function<void(int)> handler) {
    if (!outToken) return NOTIFY_STATUS_INVALID_REQUEST;
    *outToken = NOTIFY_TOKEN_INVALID;
    auto t = std::make_shared<Token>();
    if (!readName(name, t->name)) return NOTIFY_STATUS_INVALID_NAME;
    if (uint32_t injected = takeInjected(&Tokens::failRegistration, t->name)) return injected;
    t->queue = std::move(queue);
    t->handler = std::move(handler);
    {
        auto& all = tokens();
        std::lock_guard l(all.mutex);
        if (all.next == INT_MAX) return NOTIFY_STATUS_FAILED;
        t->token = all.next++;
    }
    t->broker = broker();
    std::weak_ptr<Token> weak = t;
    auto registered = t->broker->registerName(t->name, [weak](Broker::RegistrationId) {
        auto t = weak.lock();
        if (!t || t->cancelled) return;
        t->changed = true;
        if (t->queue && t->suspended) {
            t->held = true;
            // A resume between the two stores may have missed the mark: deliver it here then.
            if (t->suspended || !t->held.exchange(false)) return;
        }
        if (t->queue) {
            auto deliver = [t] {
                if (!t->cancelled) t->handler(t->token);
            };
            // Read from the broker's socket: the reading thread runs the handler when its queue
            // is idle, without waking a worker for it.
            if (!detail::handingOnFromBroker()) {
                t->queue->async(std::move(deliver));
            } else if (auto claim = t->queue->asyncOrClaim(std::move(deliver))) {
                // The post's payload is the broker callback's, not the handler's, as when queued.
                detail::PostPayloadScope none(nullptr);
                claim.run();
            }
        }
    });
    if (!registered) return statusFor(registered.error());
    t->registration = *registered;
    {
        auto& all = tokens();
        std::lock_guard l(all.mutex);
        all.live.emplace(t->token, t);
    }
    *outToken = t->token;
    return NOTIFY_STATUS_OK;
}

}  // namespace

uint32_t notify_post(const char* name) {
    std::string n;
    if (!readName(name, n)) return NOTIFY_STATUS_INVALID_NAME;
    auto s = broker()->post(n);
    return s ? NOTIFY_STATUS_OK : statusFor(s.error());
}

uint32_t notify_register_check(const char* name, int* out_token) {
    return registerToken(name, out_token, nullptr, nullptr);
}

uint32_t notify_register_dispatch(const char* name, int* out_token, dispatch::QueuePtr queue,
                                  std::function<void(int token)> handler) {
    if (out_token) *out_token = NOTIFY_TOKEN_INVALID;
    if (!queue || !handler) return NOTIFY_STATUS_INVALID_REQUEST;
    return registerToken(name, out_token, std::move(queue), std::move(handler));
}

uint32_t notify_check(int token, int* check) {
    if (!check) return NOTIFY_STATUS_INVALID_REQUEST;
    auto t = findToken(token);
    if (!t) return NOTIFY_STATUS_INVALID_TOKEN;
    *check = t->changed.exchange(false) ? 1 : 0;
    return NOTIFY_STATUS_OK;
}

uint32_t notify_get_state(int token, uint64_t* state) {
    if (!state) return NOTIFY_STATUS_INVALID_REQUEST;
    auto t = findToken(token);
    if (!t) return NOTIFY_STATUS_INVALID_TOKEN;
    if (uint32_t injected = takeInjected(&Tokens::failGetState, t->name)) return injected;
    auto r = t->broker->getState(t->name);
    if (!r) return statusFor(r.error());
    *state = *r;
    return NOTIFY_STATUS_OK;
}

uint32_t notify_set_state(int token, uint64_t state) {
    auto t = findToken(token);
    if (!t) return NOTIFY_STATUS_INVALID_TOKEN;
    auto s = t->broker->setState(t->name, state);
    return s ? NOTIFY_STATUS_OK : statusFor(s.error());
}

uint32_t notify_cancel(int token) {
    TokenPtr t;
    {
        auto& all = tokens();
        std::lock_guard l(all.mutex);
        auto it = all.live.find(token);
        if (it == all.live.end()) return NOTIFY_STATUS_INVALID_TOKEN;
        t = it->second;
        all.live.erase(it);
    }
    t->cancelled = true;
    // The token is gone for the caller whatever the broker answers.
    t->broker->cancel(t->registration);
    return NOTIFY_STATUS_OK;
}

uint32_t notify_suspend(int token) {
    auto t = findToken(token);
    if (!t) return NOTIFY_STATUS_INVALID_TOKEN;
    t->suspended = true;
    return NOTIFY_STATUS_OK;
}

uint32_t notify_resume(int token) {
    auto t = findToken(token);
    if (!t) return NOTIFY_STATUS_INVALID_TOKEN;
    if (!t->suspended.exchange(false)) return NOTIFY_STATUS_OK;
    if (t->queue && t->held.exchange(false)) {
        t->queue->async([t] {
            if (!t->cancelled) t->handler(t->token);
        });
    }
    return NOTIFY_STATUS_OK;
}

bool notify_is_valid_token(int token) { return findToken(token) != nullptr; }

void failNextRegistrationForTests(const char* name, uint32_t status) {
    if (!name || status == NOTIFY_STATUS_OK) return;
    auto& all = tokens();
    std::lock_guard l(all.mutex);
    all.failRegistration[name] = status;
}

void failNextGetStateForTests(const char* name, uint32_t status) {
    if (!name || status == NOTIFY_STATUS_OK) return;
    auto& all = tokens();
    std::lock_guard l(all.mutex);
    all.failGetState[name] = status;
}

namespace detail {

void resetTokensForTests() {
    std::unordered_map<int, TokenPtr> old;
    {
        auto& all = tokens();
        std::lock_guard l(all.mutex);
        old.swap(all.live);
        // Numbers keep counting: one an earlier test still holds must not name a new registration.
        all.failRegistration.clear();
        all.failGetState.clear();
    }
    for (auto& [id, t] : old) {
        t->cancelled = true;
        t->broker->cancel(t->registration);
    }
}

}  // namespace detail

}  // namespace kestros::notify
