/*
 * Serves named notifications inside one process and chooses the broker the process uses. The
 * in-process broker indexes its registrations by name, for posts, and by id, for cancelling, under
 * one mutex that a post releases before it runs callbacks. While callbacks run, the payload and
 * the poster's identity sit in thread-local variables; scope objects set them and put the outer
 * values back, so nested posts work and only code on the posting thread sees them. The first call
 * of broker() fills a shared slot, with a socket connection if allowed and answered, else with an
 * in-process broker, and later calls return what the slot holds.
 */
#include "kestros/notify/Broker.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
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

#ifndef SO_PEERPIDFD
// For system headers that lack the constant. A kernel that does not know the option fails the
// getsockopt, and peerStartTime then goes on without a pidfd.
#define SO_PEERPIDFD 77
#endif

// This process's start time, for the posts the in-process broker names this process's own. Read
// once per thread and process (a forked child started later).
uint64_t ownStartTime() {
    thread_local int32_t readFor = 0;
    thread_local uint64_t ticks = 0;
    const int32_t self = int32_t(::getpid());
    // A forked child inherits both cached values but has another pid, so it reads again. A failed
    // read is cached too, as 0 for unknown.
    if (readFor != self) {
        ticks = detail::startTimeOfProcess(self);
        readFor = self;
    }
    return ticks;
}

}  // namespace

// The length counts bytes, and a name of exactly kMaxNameLength passes. The NUL test matters
// because a string_view can carry one in its middle, where a C string would end.
Status validateName(std::string_view name) {
    if (name.empty()) return brokerError(BrokerError::InvalidName, "empty notification name");
    if (name.size() > kMaxNameLength) return brokerError(BrokerError::InvalidName, "notification name too long");
    if (name.find('\0') != std::string_view::npos)
        return brokerError(BrokerError::InvalidName, "notification name contains a NUL byte");
    return {};
}

struct InProcessBroker::Impl {
    // Shared between both tables and the list a running post has copied, so the callback stays
    // alive until that post is done with it, even after cancel.
    struct Registration {
        RegistrationId id;
        std::string name;
        PostCallback onPost;
        // Atomic because post reads it after releasing the mutex.
        std::atomic<bool> cancelled{false};
    };
    using RegistrationPtr = std::shared_ptr<Registration>;

    struct NameEntry {
        uint64_t state = 0;
        // Tells a state set to 0 from one that was not set: restoreState overwrites only the
        // latter, and cancel keeps the entry for the former.
        bool stateSet = false;
        std::vector<RegistrationPtr> registrations;
    };

    mutable std::mutex mutex;
    std::unordered_map<std::string, NameEntry> names;
    std::unordered_map<RegistrationId, RegistrationPtr> registrations;
    // Ids only count up, so a cancelled id does not come to mean a later registration.
    RegistrationId nextId = 1;

    // The caller holds the mutex. With 65536 names in the table a new one is refused, while a
    // known one is still admitted, so existing states can go on changing.
    Status admitNameLocked(const std::string& name) {
        if (names.size() >= kMaxNames && names.find(name) == names.end())
            return brokerError(BrokerError::TooManyRegistrations, "too many notification names");
        return {};
    }
};

InProcessBroker::InProcessBroker() : impl_(std::make_unique<Impl>()) {}

InProcessBroker::~InProcessBroker() {
    // A post on its way through its copied list skips the registrations it has not reached yet.
    for (auto& [id, r] : impl_->registrations) r->cancelled = true;
}

Result<Broker::RegistrationId> InProcessBroker::registerName(const std::string& name, PostCallback onPost) {
    if (auto s = validateName(name); !s) return s.error();
    if (!onPost) return brokerError(BrokerError::InvalidRegistration, "registration without a callback");
    std::lock_guard l(impl_->mutex);
    if (impl_->registrations.size() >= kMaxRegistrations)
        return brokerError(BrokerError::TooManyRegistrations, "too many notification registrations");
    // Must come before names[name] below, which would itself create the entry.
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
    // Keeps the registration alive past the erase below; its name is still needed to find the
    // other table's entry.
    auto r = it->second;
    // A post that copied its list before this point still holds the registration; the flag stops
    // it from calling the callback later. A call that has already begun is not waited for.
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
    // A post without payload sets the pointer to null, so that a post made from within a callback
    // does not show the outer post's payload as its own.
    detail::PostPayloadScope scope(payload.isNull() ? nullptr : &payload);
    // Posted here, unless a broker serving other processes already named the poster.
    const bool named = currentPostPoster() != 0;
    detail::PostPosterScope poster(named ? currentPostPoster() : int32_t(::getpid()),
                                   named ? currentPostPosterStartTime() : ownStartTime());
    std::vector<Impl::RegistrationPtr> targets;
    {
        std::lock_guard l(impl_->mutex);
        auto n = impl_->names.find(name);
        if (n == impl_->names.end()) return {};
        // The copy fixes who hears this post: a registration added by a callback waits for the
        // next one, and changes to the list cannot disturb the loop.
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
    // An unknown name reads as 0 and gets no entry, so reading does not use up room in the table.
    return n == impl_->names.end() ? uint64_t(0) : n->second.state;
}

Status InProcessBroker::setState(const std::string& name, uint64_t state) {
    if (auto s = validateName(name); !s) return s;
    std::lock_guard l(impl_->mutex);
    if (auto s = impl_->admitNameLocked(name); !s) return s;
    auto& n = impl_->names[name];
    n.state = state;
    // From now on the entry stays when its last registration is cancelled, and counts towards
    // kMaxNames.
    n.stateSet = true;
    return {};
}

// Returns true only if it wrote the state. After setState(name, 5), restoring 3 returns false and
// leaves 5.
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

// Borrowed: points to the poster's value and holds only as long as the scope that set it. A
// callback that needs the payload later has to copy the value.
thread_local const plist::Value* tlsPostPayload = nullptr;
thread_local int32_t tlsPostPoster = 0;
thread_local uint64_t tlsPostPosterStartTime = 0;

}  // namespace

const plist::Value* currentPostPayload() { return tlsPostPayload; }

int32_t currentPostPoster() { return tlsPostPoster; }

uint64_t currentPostPosterStartTime() { return tlsPostPosterStartTime; }

namespace detail {

// The initialisers save the outer poster before the body overwrites it, so scopes must end in
// reverse order, as locals do.
PostPosterScope::PostPosterScope(int32_t pid, uint64_t startTime)
    : outer_(tlsPostPoster), outerStartTime_(tlsPostPosterStartTime) {
    tlsPostPoster = pid;
    // A start time means nothing without a process, so an unknown poster gets 0.
    tlsPostPosterStartTime = pid > 0 ? startTime : 0;
}

PostPosterScope::~PostPosterScope() {
    tlsPostPoster = outer_;
    tlsPostPosterStartTime = outerStartTime_;
}

// Returns the start time in clock ticks since boot, or 0 when it cannot be told. Pid and start
// time together tell a process from a later one that was given the same pid.
uint64_t startTimeOfProcess(int32_t pid, int pidfd) {
    if (pid <= 0) return 0;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string line((std::istreambuf_iterator<char>(in)), {});
    // The command name before it is any process's choice (spaces, parentheses): the fields follow
    // its last ')'.
    const auto close = line.rfind(')');
    if (close == std::string::npos) return 0;
    const char* p = line.c_str() + close + 1;
    uint64_t ticks = 0;
    // Field 3, the process state, is the first after the command name: for "12 (my app) S 1 ..." p
    // starts at " S 1". Each round skips one field until field 22, the start time.
    for (int field = 3; field <= 22; ++field) {
        while (*p == ' ') ++p;
        if (!*p) return 0;
        if (field == 3 && (*p == 'Z' || *p == 'X')) return 0;  // ended: its pid is on its way out
        if (field == 22) {
            char* end = nullptr;
            ticks = std::strtoull(p, &end, 10);
            if (end == p) return 0;
        }
        while (*p && *p != ' ') ++p;
    }
    if (pidfd >= 0) {
        // Not ended after the read: the pid was still its own while it was read.
        pollfd ended{pidfd, POLLIN, 0};
        // A pidfd turns readable when its process ends. With a zero timeout, 0 means still
        // running; an end or a poll error makes the result unknown.
        if (::poll(&ended, 1, 0) != 0) return 0;
    }
    return ticks;
}

uint64_t peerStartTime(int socket) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.pid <= 0) return 0;
    int pidfd = -1;
    len = sizeof pidfd;
    // Without a pidfd the start time is still read, but not checked against the process ending
    // meanwhile.
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERPIDFD, &pidfd, &len) != 0 || len != sizeof pidfd) pidfd = -1;
    const uint64_t ticks = startTimeOfProcess(int32_t(cred.pid), pidfd);
    // The getsockopt call made a new descriptor that belongs to this function.
    if (pidfd >= 0) ::close(pidfd);
    return ticks;
}

// The payload must outlive the scope, since only its address is kept.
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
    // A function-local static is also ready for callers that run during static initialisation.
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
    // This choice stays in the slot: a launcher that starts later is not looked for until the slot
    // is emptied or replaced.
    return std::make_shared<InProcessBroker>();
}

}  // namespace

// Takes effect when a broker is next made; one already in the slot stays.
void setSystemBrokerUse(SystemBrokerUse use) {
    detail::ensureModuleReset();
    systemBrokerUse.store(use);
}

std::shared_ptr<Broker> broker() {
    detail::ensureModuleReset();
    std::lock_guard l(brokerMutex());
    auto& b = brokerSlot();
    // Connecting happens under the lock, so other first callers wait for it and share the result.
    // Callers get their own reference, which keeps the broker alive if the slot changes.
    if (!b) b = makeProcessBroker();
    return b;
}

void setBroker(std::shared_ptr<Broker> b) {
    detail::ensureModuleReset();
    std::lock_guard l(brokerMutex());
    // Null installs a fresh in-process broker, with no states or registrations, rather than
    // leaving the slot empty for broker() to fill by connecting.
    brokerSlot() = b ? std::move(b) : std::make_shared<InProcessBroker>();
}

namespace detail {

void resetBrokerForTests() {
    std::shared_ptr<Broker> old;
    {
        std::lock_guard l(brokerMutex());
        // The move leaves the slot null, so the next broker() call chooses again under the mode
        // restored below.
        old = std::move(brokerSlot());
    }
    systemBrokerUse.store(SystemBrokerUse::UnlessTestMode);
    // Released outside the lock: its destructor cancels what is left.
}

}  // namespace detail

}  // namespace kestros::notify
