#include "kestros/notify/Broker.h"

#include <unistd.h>

#include <atomic>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "ModuleReset.h"
#include "kestros/dispatch/Scheduler.h"
#include "kestros/log/Log.h"
#include "kestros/notify/SocketBroker.h"
#include "kestros/root/Root.h"

namespace kestros::notify {

namespace {

Error brokerError(BrokerError code, std::string description) {
    return Error(kBrokerErrorDomain, int64_t(code), std::move(description));
}

// Names that carry a state or a registration; beyond this setState and registerName refuse new
// names, so that the tables stay bounded whatever callers send.
constexpr size_t kMaxNames = 1 << 16;

}  // namespace

Status validateName(std::string_view name) {
    if (name.empty()) return brokerError(BrokerError::InvalidName, "empty notification name");
    if (name.size() > kMaxNameLength) return brokerError(BrokerError::InvalidName, "notification name too long");
    if (name.find('\0') != std::string_view::npos)
        return brokerError(BrokerError::InvalidName, "notification name contains a NUL byte");
    return {};
}

struct InProcessBroker::Impl {
    struct Registration {
        RegistrationId id;
        std::string name;
        PostCallback onPost;
        std::atomic<bool> cancelled{false};
    };
    using RegistrationPtr = std::shared_ptr<Registration>;

    struct NameEntry {
        uint64_t state = 0;
        bool stateSet = false;
        std::vector<RegistrationPtr> registrations;
    };

    mutable std::mutex mutex;
    std::unordered_map<std::string, NameEntry> names;
    std::unordered_map<RegistrationId, RegistrationPtr> registrations;
    RegistrationId nextId = 1;

    Status admitNameLocked(const std::string& name) {
        if (names.size() >= kMaxNames && names.find(name) == names.end())
            return brokerError(BrokerError::TooManyRegistrations, "too many notification names");
        return {};
    }
};

InProcessBroker::InProcessBroker() : impl_(std::make_unique<Impl>()) {}

InProcessBroker::~InProcessBroker() {
    for (auto& [id, r] : impl_->registrations) r->cancelled = true;
}

Result<Broker::RegistrationId> InProcessBroker::registerName(const std::string& name, PostCallback onPost) {
    if (auto s = validateName(name); !s) return s.error();
    if (!onPost) return brokerError(BrokerError::InvalidRegistration, "registration without a callback");
    std::lock_guard l(impl_->mutex);
    if (impl_->registrations.size() >= kMaxRegistrations)
        return brokerError(BrokerError::TooManyRegistrations, "too many notification registrations");
    if (auto s = impl_->admitNameLocked(name); !s) return s.error();
    auto r = std::make_shared<Impl::Registration>();
    r->id = impl_->nextId++;
    r->name = name;
    r->onPost = std::move(onPost);
    impl_->names[name].registrations.push_back(r);
    impl_->registrations.emplace(r->id, r);
    return r->id;
}

Status InProcessBroker::cancel(RegistrationId id) {
    std::lock_guard l(impl_->mutex);
    auto it = impl_->registrations.find(id);
    if (it == impl_->registrations.end())
        return brokerError(BrokerError::InvalidRegistration, "unknown notification registration");
    auto r = it->second;
    r->cancelled = true;
    impl_->registrations.erase(it);
    auto n = impl_->names.find(r->name);
    if (n != impl_->names.end()) {
        std::erase(n->second.registrations, r);
        // A name nobody listens to is kept only for its state.
        if (n->second.registrations.empty() && !n->second.stateSet) impl_->names.erase(n);
    }
    return {};
}

Status InProcessBroker::post(const std::string& name) {
    return postWithPayload(name, plist::Value());
}

Status InProcessBroker::postWithPayload(const std::string& name, const plist::Value& payload) {
    if (auto s = validateName(name); !s) return s;
    detail::PostPayloadScope scope(payload.isNull() ? nullptr : &payload);
    // Posted here, unless a broker serving other processes already named the poster.
    detail::PostPosterScope poster(currentPostPoster() != 0 ? currentPostPoster() : int32_t(::getpid()));
    std::vector<Impl::RegistrationPtr> targets;
    {
        std::lock_guard l(impl_->mutex);
        auto n = impl_->names.find(name);
        if (n == impl_->names.end()) return {};
        targets = n->second.registrations;
    }
    // Outside the lock: callbacks may register, cancel and post again.
    for (const auto& r : targets)
        if (!r->cancelled) r->onPost(r->id);
    return {};
}

Result<uint64_t> InProcessBroker::getState(const std::string& name) {
    if (auto s = validateName(name); !s) return s.error();
    std::lock_guard l(impl_->mutex);
    auto n = impl_->names.find(name);
    return n == impl_->names.end() ? uint64_t(0) : n->second.state;
}

Status InProcessBroker::setState(const std::string& name, uint64_t state) {
    if (auto s = validateName(name); !s) return s;
    std::lock_guard l(impl_->mutex);
    if (auto s = impl_->admitNameLocked(name); !s) return s;
    auto& n = impl_->names[name];
    n.state = state;
    n.stateSet = true;
    return {};
}

Result<bool> InProcessBroker::restoreState(const std::string& name, uint64_t state) {
    if (auto s = validateName(name); !s) return s.error();
    std::lock_guard l(impl_->mutex);
    auto n = impl_->names.find(name);
    if (n != impl_->names.end() && n->second.stateSet) return false;
    if (auto s = impl_->admitNameLocked(name); !s) return s.error();
    auto& entry = impl_->names[name];
    entry.state = state;
    entry.stateSet = true;
    return true;
}

size_t InProcessBroker::registrationCount() const {
    std::lock_guard l(impl_->mutex);
    return impl_->registrations.size();
}

namespace {

thread_local const plist::Value* tlsPostPayload = nullptr;
thread_local int32_t tlsPostPoster = 0;

}  // namespace

const plist::Value* currentPostPayload() { return tlsPostPayload; }

int32_t currentPostPoster() { return tlsPostPoster; }

namespace detail {

PostPosterScope::PostPosterScope(int32_t pid) : outer_(tlsPostPoster) { tlsPostPoster = pid; }

PostPosterScope::~PostPosterScope() { tlsPostPoster = outer_; }

PostPayloadScope::PostPayloadScope(const plist::Value* payload) : outer_(tlsPostPayload) {
    tlsPostPayload = payload;
}

PostPayloadScope::~PostPayloadScope() { tlsPostPayload = outer_; }

}  // namespace detail

namespace {

std::atomic<SystemBrokerUse> systemBrokerUse{SystemBrokerUse::UnlessTestMode};

// Never destroyed: queue threads post and register, and a delivery thread may be the one that
// ends the process.
std::mutex& brokerMutex() {
    static auto* m = new std::mutex;
    return *m;
}

std::shared_ptr<Broker>& brokerSlot() {
    static auto* b = new std::shared_ptr<Broker>;
    return *b;
}

// Called with the broker lock held, so that racing first uses connect once.
std::shared_ptr<Broker> makeProcessBroker() {
    SystemBrokerUse use = systemBrokerUse.load();
    if (use == SystemBrokerUse::Never || (use == SystemBrokerUse::UnlessTestMode && dispatch::isTestMode()))
        return std::make_shared<InProcessBroker>();
    auto remote = SocketBroker::connect(systemBrokerAddress());
    if (remote) return *remote;
    KESTROS_LOG(log::kWarning,
                "notify: no launcher serves the device root {} ({}): notifications and their states stay in "
                "this process",
                root::deviceRoot().string(), remote.error().localizedDescription());
    return std::make_shared<InProcessBroker>();
}

}  // namespace

void setSystemBrokerUse(SystemBrokerUse use) {
    detail::ensureModuleReset();
    systemBrokerUse.store(use);
}

std::shared_ptr<Broker> broker() {
    detail::ensureModuleReset();
    std::lock_guard l(brokerMutex());
    auto& b = brokerSlot();
    if (!b) b = makeProcessBroker();
    return b;
}

void setBroker(std::shared_ptr<Broker> b) {
    detail::ensureModuleReset();
    std::lock_guard l(brokerMutex());
    brokerSlot() = b ? std::move(b) : std::make_shared<InProcessBroker>();
}

namespace detail {

void resetBrokerForTests() {
    std::shared_ptr<Broker> old;
    {
        std::lock_guard l(brokerMutex());
        old = std::move(brokerSlot());
    }
    systemBrokerUse.store(SystemBrokerUse::UnlessTestMode);
    // Released outside the lock: its destructor cancels what is left.
}

}  // namespace detail

}  // namespace kestros::notify
