#include "kestros/qpc/Connection.h"
#include "kestros/qpc/ClientIdentity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unordered_set>
#include <vector>

#include "PeerProcess.h"
#include "Transport.h"
#include "kestros/base/Assert.h"
#include "kestros/base/Singleton.h"
#include "kestros/dispatch/Scheduler.h"
#include "kestros/dispatch/Semaphore.h"
#include "kestros/launch/RootInstall.h"
#include "kestros/log/Log.h"
#include "kestros/plist/Serialization.h"
#include "kestros/qpc/Convert.h"
#include "kestros/qpc/Testing.h"
#include "kestros/qpc/Wire.h"
#include "kestros/root/Root.h"

namespace kestros::qpc {

void resetActivitiesForTests();

namespace detail {

namespace {
class EndpointObject final : public Object {
public:
    EndpointObject(std::string address, bool inProcess)
        : Object(Type::Endpoint), address_(std::move(address)), inProcess_(inProcess) {}
    std::string address_;
    bool inProcess_;

protected:
    void describe(std::string& out, int) const override {
        describeHeader(out);
        out += " { address = " + address_ + (inProcess_ ? ", in-process" : "") + " }";
    }
};
}  // namespace

ObjectPtr makeEndpoint(std::string address, bool inProcess) {
    return std::make_shared<EndpointObject>(std::move(address), inProcess);
}

bool endpointInfo(const ObjectPtr& endpoint, std::string* address, bool* inProcess) {
    auto e = std::dynamic_pointer_cast<EndpointObject>(endpoint);
    if (!e) return false;
    *address = e->address_;
    *inProcess = e->inProcess_;
    return true;
}

plist::Value entitlementsInTable(std::string_view bytes, std::string* problem) {
    problem->clear();
    auto v = plist::decode(bytes);
    if (!v) {
        *problem = "it is not a property list (" + v.error().localizedDescription() + ")";
        return plist::Value::dictionary({});
    }
    if (!v->isDictionary()) {
        *problem = "it is not a dictionary";
        return plist::Value::dictionary({});
    }
    return *v;
}

}  // namespace detail

namespace {

struct Live {
    std::mutex m;
    std::unordered_set<ConnectionPtr> set;
};
Live& live() {
    static Live* l = new Live;
    return *l;
}

// Programs already warned about: a refused program is named once, not on every connection.
struct Refused {
    std::mutex m;
    std::unordered_set<std::string> programs;
};
Refused& refused() {
    static Refused* r = new Refused;
    return *r;
}

void warnOnce(const std::string& program, const std::string& text) {
    {
        std::lock_guard l(refused().m);
        if (!refused().programs.insert(program).second) return;
    }
    KESTROS_LOG(log::kWarning, "qpc: {}", text);
}

void ensureResetRegistered() {
    static std::once_flag once;
    std::call_once(once, [] {
        registerSingletonReset([] {
            Connection::resetAllForTests();
            detail::resetInProcess();
            resetActivitiesForTests();
            std::lock_guard l(refused().m);
            refused().programs.clear();
        });
    });
}

// The entitlement table names programs, and anyone can give a program any name. So an entry
// counts only for the program root install placed in the device root under that name: the
// executable the kernel reports must be that file, by its path inside the root (resolved: no "..",
// no symlink at or out of the place) and by file identity, or that very file (same device and
// inode) under another path, a hard link to it, which runs the same code. A program of that name
// run from anywhere else (a copy, a build) gets nothing, and so does a name the root holds no
// program for.
// Where it lives: its root install path; a program root install does not know (a test client, a
// developer's tool) may also be installed in /usr/local/bin, as the device's tools are.
enum class Origin { Installed, NotInstalled, NoProgram };

// Whether the peer, still running as the process it was at connection, runs the file `installed`.
// One replaced since it started (a later install put a new file at its place, which only the
// root's owner can) still counts. A peer gone since is judged by the path taken while it ran, but
// only when its pid descriptor says whose that path was; without one (older kernels) what is read
// under its pid counts only while the pid's start time is the peer's, and a peer gone or replaced
// at its pid is nobody.
// `atPath`: the kernel named the installed path itself; otherwise only the file's identity, read
// now, counts (a hard link of it), never a path.
bool runsFileNow(const PeerIdentity& p, const struct stat& installed, bool atPath) {
    const std::string link = "/proc/" + std::to_string(p.pid) + "/exe";
    struct stat running;
    if (::stat(link.c_str(), &running) != 0) {
        // Another user's link cannot be followed: the launcher reads it for us, now (the peer may
        // have exec'd another program since it was started), and only for one of its own jobs; a
        // process it did not start (a tool run by root) has no entitlements. The file it found
        // must be the installed one: a path the kernel shows as deleted names no file, and
        // anything could have been run from it.
        if (errno != EACCES && errno != EPERM) return atPath;
        // The launcher names what its jobs run from their installed place only.
        if (!atPath) return false;
        auto vouched = detail::launcherVouchFor(p.pid, p.startTime);
        return vouched && vouched->device == uint64_t(installed.st_dev) && vouched->inode == uint64_t(installed.st_ino);
    }
    if (running.st_dev == installed.st_dev && running.st_ino == installed.st_ino) return true;
    if (!atPath) return false;
    bool replaced = false;
    const std::string path = detail::executablePathOfPid(p.pid, &replaced);
    return replaced && path == p.executablePath;
}

bool runsFile(const PeerIdentity& p, const struct stat& installed, bool atPath) {
    if (p.pid <= 0) return false;
    if (p.process) {
        if (!p.process->running()) return atPath;
        const bool runs = runsFileNow(p, installed, atPath);
        return runs || (atPath && !p.process->running());
    }
    if (p.startTime == 0 || detail::processStartTime(p.pid) != p.startTime) return false;
    const bool runs = runsFileNow(p, installed, atPath);
    return runs && detail::processStartTime(p.pid) == p.startTime;
}

std::string whyNotTrusted(const struct stat& st, const char* what);

// A system app's executable, in an app bundle of the root's "/Applications" where root install
// puts them ("/Applications/<App>.app/<program>"): the file and each folder from it up to the root
// must be the root's or its owner's and closed to others, so that nobody else can have put it
// there. Apps the installer places for users (their names are the senders' choice) never count.
bool placedAsApp(const std::filesystem::path& root, const std::filesystem::path& exe, const std::string& program) {
    namespace fs = std::filesystem;
    if (exe.filename() != program) return false;
    const fs::path bundle = exe.parent_path();
    if (bundle.extension() != ".app" || bundle.parent_path() != root / "Applications") return false;
    struct stat st;
    if (::lstat(exe.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !whyNotTrusted(st, "it").empty()) return false;
    for (fs::path at = bundle; at != root; at = at.parent_path()) {
        if (::lstat(at.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !whyNotTrusted(st, "a folder").empty()) return false;
    }
    return true;
}

// `matched`: the installed file's path inside the root, when it is the peer's.
Origin originOf(const PeerIdentity& p, std::string* expected, std::string* matched) {
    namespace fs = std::filesystem;
    std::vector<std::string> places = {launch::deviceProgramPath(p.program)};
    bool known = false;
    for (const auto& f : launch::systemFiles()) known = known || (!f.fromSource && p.program == f.from);
    if (!known) places.push_back("/usr/local/bin/" + p.program);

    std::error_code ec;
    const fs::path root = fs::weakly_canonical(root::deviceRoot(), ec);
    if (ec || root.empty()) return Origin::NotInstalled;
    bool anyPlaced = false;
    for (const auto& place : places) {
        const fs::path file = root::path(place);
        struct stat st;
        if (::lstat(file.c_str(), &st) != 0) continue;
        anyPlaced = true;
        if (expected->empty()) *expected = file.string();
        if (!S_ISREG(st.st_mode)) continue;  // root install places files, never links
        // The folders resolved, so that a root reached through a link still matches the kernel's
        // path, and a folder linked out of the root does not.
        const fs::path folder = fs::canonical(file.parent_path(), ec);
        if (ec) continue;
        const fs::path at = folder / file.filename();
        if (std::mismatch(root.begin(), root.end(), at.begin(), at.end()).first != root.end()) continue;
        const fs::path exe(p.executablePath);
        const bool atPath = exe.is_absolute() && exe.lexically_normal() == exe && exe == at;
        // The file under another path counts only for its owner, who could change the file itself:
        // anyone else would run an entitled program beside files of their choosing.
        if (!atPath && p.uid != st.st_uid) continue;
        if (runsFile(p, st, atPath)) {
            *matched = at.string();
            return Origin::Installed;
        }
    }
    // Only a name no program of the root holds: an app never takes a program's entry.
    const fs::path exe(p.executablePath);
    if (!anyPlaced && exe.is_absolute() && exe.lexically_normal() == exe && placedAsApp(root, exe, p.program)) {
        struct stat st;
        if (::lstat(exe.c_str(), &st) == 0 && S_ISREG(st.st_mode) && runsFile(p, st, true)) {
            *matched = exe.string();
            return Origin::Installed;
        }
    }
    return anyPlaced ? Origin::NotInstalled : Origin::NoProgram;
}

// Whether the table entry of the peer's program counts for it; a refusal is logged once (when
// `warn`: a program without an entry is refused nothing worth a line).
// `at`: where the root holds the peer's program.
bool tableAppliesTo(const PeerIdentity& peer, bool warn, std::string* at) {
    std::string installed;
    const Origin origin = originOf(peer, &installed, at);
    if (origin == Origin::Installed) return true;
    if (!warn) return false;
    const std::string exe = peer.executablePath.empty() ? std::string("an unknown executable") : peer.executablePath;
    if (origin == Origin::NoProgram)
        warnOnce(peer.program, exe + " is not an installed program: the root holds no " + peer.program + ": no entitlements");
    else
        warnOnce(peer.program, exe + " is not the installed " + peer.program + " (" + installed + "): no entitlements");
    return false;
}

bool plainProgramName(const std::string& program) {
    return !program.empty() && program != "." && program != ".." && program.find('/') == std::string::npos;
}

std::filesystem::path tableFileOf(const std::string& program) {
    return root::path("/System/Library/Kestros/Entitlements/" + program + ".plist");
}

// An entitlements file is far smaller; anything larger is not one.
constexpr off_t kMaxTableBytes = 1 << 20;

// Root install writes the table as root or as the device root's owner; a file or folder of anyone
// else, or one its group or others may write, could grant any program anything.
std::string whyNotTrusted(const struct stat& st, const char* what) {
    const auto owner = root::rootOwner();
    if (st.st_uid != 0 && (!owner || st.st_uid != *owner))
        return std::string(what) + " belongs to uid " + std::to_string(st.st_uid) + ", neither root nor the device root's owner";
    if (st.st_mode & (S_IWGRP | S_IWOTH)) return std::string(what) + " is writable by its group or others";
    return {};
}

// The table entry of a program already judged to be the peer's; empty when it has none or the
// file is not one root install left. A refusal is logged once per file.
plist::Value readTableEntry(const std::string& program) {
    plist::Value empty = plist::Value::dictionary({});
    const auto path = tableFileOf(program);
    // The folder and then the file in it, each checked on what was opened: a rename or a link put
    // there between the check and the read does not pass.
    int dir = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return empty;
    struct stat st;
    std::string why;
    if (::fstat(dir, &st) != 0) why = "its folder cannot be examined";
    else why = whyNotTrusted(st, "its folder");
    int fd = why.empty() ? ::openat(dir, path.filename().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC) : -1;
    const int openError = errno;
    ::close(dir);
    if (why.empty() && fd < 0) {
        if (openError == ENOENT) return empty;
        why = openError == ELOOP ? "it is a link" : std::string("it cannot be opened: ") + std::strerror(openError);
    }
    std::string bytes;
    if (fd >= 0) {
        if (::fstat(fd, &st) != 0) why = "it cannot be examined";
        else if (!S_ISREG(st.st_mode)) why = "it is not a regular file";
        else if (st.st_size > kMaxTableBytes) why = "it is too large";
        else why = whyNotTrusted(st, "it");
        if (why.empty()) {
            char buffer[8192];
            for (ssize_t n; off_t(bytes.size()) <= kMaxTableBytes && (n = ::read(fd, buffer, sizeof buffer)) > 0;)
                bytes.append(buffer, size_t(n));
            if (off_t(bytes.size()) > kMaxTableBytes) why = "it is too large";
        }
        ::close(fd);
    }
    if (why.empty()) {
        auto entry = detail::entitlementsInTable(bytes, &why);
        if (why.empty()) return entry;
    }
    warnOnce("table:" + path.string() + ":" + why, "entitlements file " + path.string() + " not trusted: " + why +
                                           ": no entitlements for " + program);
    return empty;
}

// Hands a handler to its queue. Read by a socket link's worker, it runs on that worker when the
// queue is idle.
void handOn(const dispatch::QueuePtr& queue, dispatch::Block b) {
    if (auto* slot = detail::inlineSlot(); slot && !slot->claim) {
        slot->claim = queue->asyncOrClaim(std::move(b));
        return;
    }
    queue->async(std::move(b));
}

dispatch::QueuePtr makeQueue(const std::string& label, dispatch::QueuePtr target) {
    auto q = dispatch::Queue::createSerial(label, std::move(target));
    q->suspend();  // nothing is delivered before resume()
    return q;
}

}  // namespace

struct Connection::Private {};

Connection::Connection(Kind kind, std::string name, uint64_t flags, bool inProcess, Private)
    : Object(Type::Connection), kind_(kind), name_(std::move(name)), flags_(flags), inProcess_(inProcess) {}

Connection::~Connection() {
    if (link_) link_->close();
    if (listener_) listener_->close();
}

ConnectionPtr Connection::createService(const std::string& name, dispatch::QueuePtr target, uint64_t flags) {
    ensureResetRegistered();
    bool inProcess = testing::isInProcessTransport();
    Kind kind = (flags & QPC_CONNECTION_MACH_SERVICE_LISTENER) ? Kind::Listener : Kind::Client;
    auto c = std::make_shared<Connection>(kind, name, flags, inProcess, Private{});
    c->target_ = target;
    c->q_ = makeQueue("kestros.qpc." + name, target);
    if (kind == Kind::Listener) {
        auto backend = inProcess ? detail::inProcessListen(name) : detail::socketListen(name);
        if (!backend) {
            KESTROS_LOG(log::kErr, "qpc: cannot listen on {}: {}", name, backend.error().localizedDescription());
            return nullptr;
        }
        c->listener_ = *backend;
    } else {
        c->address_ = inProcess ? name : detail::socketServiceAddress(name);
    }
    return c;
}

ConnectionPtr Connection::createAnonymousListener(dispatch::QueuePtr target) {
    ensureResetRegistered();
    bool inProcess = testing::isInProcessTransport();
    auto c = std::make_shared<Connection>(Kind::Listener, "", 0, inProcess, Private{});
    c->target_ = target;
    c->q_ = makeQueue("kestros.qpc.anonymous", target);
    auto backend = inProcess ? detail::inProcessListen("") : detail::socketListen("");
    if (!backend) {
        KESTROS_LOG(log::kErr, "qpc: cannot create an anonymous listener: {}", backend.error().localizedDescription());
        return nullptr;
    }
    c->listener_ = *backend;
    return c;
}

ConnectionPtr Connection::createFromEndpoint(const ObjectPtr& endpoint) {
    ensureResetRegistered();
    std::string address;
    bool inProcess = false;
    if (!detail::endpointInfo(endpoint, &address, &inProcess)) return nullptr;
    auto c = std::make_shared<Connection>(Kind::EndpointClient, "", 0, inProcess, Private{});
    c->q_ = makeQueue("kestros.qpc.endpoint", nullptr);
    c->address_ = address;
    return c;
}

ObjectPtr Connection::endpoint() {
    std::lock_guard l(m_);
    if (kind_ != Kind::Listener || !listener_) return nullptr;
    return detail::makeEndpoint(listener_->address(), inProcess_);
}

void Connection::setEventHandler(qpc_handler_t handler) {
    std::lock_guard l(m_);
    if (invalidDelivered_) return;
    handler_ = std::move(handler);
}

void Connection::setTargetQueue(dispatch::QueuePtr queue) {
    {
        std::lock_guard l(m_);
        target_ = queue;
    }
    q_->setTarget(std::move(queue));
}

void Connection::resume() {
    bool first = false;
    {
        std::lock_guard l(m_);
        if (suspendCount_ == 0) {
            KESTROS_LOG(log::kErr, "qpc: resume of a connection that is not suspended ignored");
            return;
        }
        --suspendCount_;
        if (suspendCount_ == 0 && !started_) {
            started_ = true;
            first = true;
        }
    }
    if (first) start();
    q_->resume();
}

void Connection::suspend() {
    {
        std::lock_guard l(m_);
        ++suspendCount_;
    }
    q_->suspend();
}

bool Connection::isCancelled() const {
    std::lock_guard l(m_);
    return cancelled_;
}

void Connection::retain() {
    std::lock_guard l(live().m);
    live().set.insert(std::static_pointer_cast<Connection>(shared_from_this()));
}

void Connection::release() {
    auto self = std::static_pointer_cast<Connection>(shared_from_this());
    std::lock_guard l(live().m);
    live().set.erase(self);
}

void Connection::start() {
    if (kind_ != Kind::Peer) retain();  // peers are held from acceptance
    if (kind_ == Kind::Listener) {
        std::shared_ptr<detail::ListenerBackend> backend;
        {
            std::lock_guard l(m_);
            backend = listener_;
        }
        std::weak_ptr<Connection> w = std::static_pointer_cast<Connection>(shared_from_this());
        if (backend)
            backend->start([w](std::shared_ptr<detail::Link> link) {
                if (auto s = w.lock()) s->onAccept(std::move(link));
                else link->close();
            });
        return;
    }
    if (kind_ == Kind::Client || kind_ == Kind::EndpointClient) {
        std::unique_lock l(m_);
        if (!link_ && !cancelled_ && !invalidPosted_) {
            if (!connectLocked(l)) {
                // connectLocked unlocked and reported.
            }
        }
    }
}

// Connects; on failure reports (unlocking l) and answers false. Holds l when it answers true.
bool Connection::connectLocked(std::unique_lock<std::mutex>& l) {
    auto r = inProcess_ ? detail::inProcessConnect(address_) : detail::socketConnect(address_);
    if (r) {
        attachLocked(*r);
        everConnected_ = true;
        return true;
    }
    bool refused = r.error().isPosix(ECONNREFUSED) || r.error().isPosix(ENOENT);
    if (!everConnected_ || kind_ == Kind::EndpointClient || !refused) {
        if (everConnected_ && kind_ == Kind::Client) {
            // Known to have been served: the server is coming back (or not); stay usable.
            l.unlock();
            return false;
        }
        KESTROS_LOG(log::kDebug, "qpc: cannot connect to {}: {}", name_.empty() ? address_ : name_,
                    r.error().localizedDescription());
        invalidPosted_ = true;
        auto pending = std::move(pending_);
        pending_.clear();
        l.unlock();
        for (auto& [id, p] : pending) deliver(std::move(p), errorConnectionInvalid());
        postEvent(errorConnectionInvalid());
        return false;
    }
    l.unlock();
    return false;
}

void Connection::attachLocked(std::shared_ptr<detail::Link> link) {
    link_ = link;
    link->owner = std::static_pointer_cast<Connection>(shared_from_this());
    uint64_t gen = ++generation_;
    peer_ = link->peer();
    entitlements_.reset();
    std::weak_ptr<Connection> w = std::static_pointer_cast<Connection>(shared_from_this());
    link->start(
        [w, gen](detail::WireMessage m) {
            if (auto s = w.lock()) s->onLinkMessage(gen, m.flags, m.id, m.replyTo, std::move(m.body));
        },
        [w, gen] {
            if (auto s = w.lock()) s->onLinkClosed(gen);
        });
}

namespace {
// A message that wants a reply and the context its replies carry, allocated together.
struct ReceivedContexts {
    detail::MessageContext message;
    detail::MessageContext reply;
};

std::shared_ptr<detail::MessageContext> receivedContext(const ConnectionPtr& remote, uint64_t id, bool wantsReply) {
    if (!wantsReply) {
        auto ctx = std::make_shared<detail::MessageContext>();
        ctx->remote = remote;
        ctx->id = id;
        return ctx;
    }
    auto both = std::make_shared<ReceivedContexts>();
    both->message.remote = remote;
    both->message.id = id;
    both->message.wantsReply = true;
    both->message.replyContext = &both->reply;
    both->reply.remote = remote;
    both->reply.id = id;
    both->reply.isReply = true;
    both->reply.replied = &both->message.answered;
    return std::shared_ptr<detail::MessageContext>(both, &both->message);
}
}  // namespace

void Connection::onLinkMessage(uint64_t generation, uint16_t flags, uint64_t id, uint64_t replyTo, ObjectPtr body) {
    const auto self = std::static_pointer_cast<Connection>(shared_from_this());
    auto ctx = receivedContext(self, id, (flags & wire::kWantsReply) && !(flags & wire::kIsReply));
    std::unique_lock l(m_);
    if (generation != generation_ || cancelled_ || invalidPosted_) return;
    if (flags & wire::kIsReply) {
        auto p = pending_.take(replyTo);
        l.unlock();
        if (!p) {
            KESTROS_LOG(log::kDebug, "qpc: reply to unknown message {} dropped", replyTo);
            return;
        }
        body->setMessageContext(std::move(ctx));
        deliver(std::move(*p), std::move(body));
        return;
    }
    l.unlock();
    body->setMessageContext(std::move(ctx));
    std::weak_ptr<Connection> w = self;
    handOn(q_, [w, body = std::move(body)] {
        auto s = w.lock();
        if (!s) return;
        qpc_handler_t h;
        {
            std::lock_guard l2(s->m_);
            if (s->cancelled_ || s->invalidDelivered_) return;
            h = s->handler_;
        }
        if (h) h(body);
    });
}

void Connection::onLinkClosed(uint64_t generation) {
    std::unique_lock l(m_);
    if (generation != generation_) return;
    link_.reset();
    if (cancelled_ || invalidPosted_) return;
    auto pending = std::move(pending_);
    pending_.clear();
    bool interrupted = kind_ == Kind::Client;
    if (!interrupted) invalidPosted_ = true;
    l.unlock();
    auto error = interrupted ? errorConnectionInterrupted() : errorConnectionInvalid();
    for (auto& [id, p] : pending) deliver(std::move(p), error);
    postEvent(error);
}

void Connection::onAccept(std::shared_ptr<detail::Link> link) {
    PeerIdentity id = link->peer();
    if ((flags_ & QPC_CONNECTION_MACH_SERVICE_PRIVILEGED) && id.uid != 0 && id.uid != ::geteuid()) {
        KESTROS_LOG(log::kWarning, "qpc: {} refused pid {} (uid {}): privileged service", name_, id.pid, id.uid);
        link->close();
        return;
    }
    auto peer = std::make_shared<Connection>(Kind::Peer, name_, 0, inProcess_, Private{});
    peer->q_ = makeQueue("kestros.qpc.peer." + name_, nullptr);
    {
        std::lock_guard l(peer->m_);
        peer->attachLocked(std::move(link));
        peer->everConnected_ = true;
    }
    peer->retain();
    std::weak_ptr<Connection> w = std::static_pointer_cast<Connection>(shared_from_this());
    q_->async([w, peer] {
        auto s = w.lock();
        qpc_handler_t h;
        if (s) {
            std::lock_guard l(s->m_);
            if (!s->cancelled_ && !s->invalidDelivered_) h = s->handler_;
        }
        if (h) h(peer);
        else peer->cancel();
    });
}

namespace testing {

void interruptConnection(const ObjectPtr& connection) {
    auto c = std::dynamic_pointer_cast<Connection>(connection);
    if (!c) return;
    Connection::PendingReplies pending;
    {
        std::lock_guard l(c->m_);
        if (c->cancelled_ || c->invalidPosted_) return;
        pending = std::move(c->pending_);
        c->pending_.clear();
    }
    for (auto& [id, p] : pending) Connection::deliver(std::move(p), errorConnectionInterrupted());
    c->postEvent(errorConnectionInterrupted());
}

void interruptPeerOf(const ObjectPtr& connection) {
    auto c = std::dynamic_pointer_cast<Connection>(connection);
    if (!c) return;
    std::shared_ptr<detail::Link> link;
    {
        std::lock_guard l(c->m_);
        link = c->link_;
    }
    auto other = link ? link->otherEnd() : nullptr;
    if (auto peer = other ? other->owner.lock() : nullptr) interruptConnection(peer);
}

}  // namespace testing

void Connection::postEvent(ObjectPtr event) {
    std::weak_ptr<Connection> w = std::static_pointer_cast<Connection>(shared_from_this());
    q_->async([w, event] {
        auto s = w.lock();
        if (!s) return;
        bool invalid = event == errorConnectionInvalid();
        qpc_handler_t h;
        {
            std::lock_guard l(s->m_);
            if (s->invalidDelivered_) return;
            if (s->cancelled_ && !invalid) return;
            h = s->handler_;
            if (invalid) {
                s->invalidDelivered_ = true;
                s->handler_ = nullptr;
            }
        }
        if (h) h(event);
        if (invalid) s->release();
    });
}

void Connection::cancel() {
    std::shared_ptr<detail::Link> link;
    std::shared_ptr<detail::ListenerBackend> listener;
    PendingReplies pending;
    bool alreadyInvalid;
    {
        std::lock_guard l(m_);
        if (cancelled_) return;
        cancelled_ = true;
        alreadyInvalid = invalidPosted_;
        invalidPosted_ = true;
        link = std::move(link_);
        listener = std::move(listener_);
        pending = std::move(pending_);
        pending_.clear();
        ++generation_;
    }
    if (link) link->close();
    if (listener) listener->close();
    for (auto& [id, p] : pending) deliver(std::move(p), errorConnectionInvalid());
    bool started;
    {
        std::lock_guard l(m_);
        started = started_;
        if (!started) handler_ = nullptr;
    }
    // A connection never resumed delivers nothing; let the library's hold go now.
    if (!started) release();
    else if (!alreadyInvalid) postEvent(errorConnectionInvalid());
}

// The result is written once, before `answered` is set and the semaphore signalled: the caller
// reads it after seeing either, so it needs no lock of its own.
std::optional<Connection::Pending> Connection::PendingReplies::take(uint64_t id) {
    const auto first = begin();
    auto it = std::lower_bound(first, end(), id, [](const auto& item, uint64_t v) { return item.first < v; });
    if (it == end() || it->first != id) return std::nullopt;
    std::optional<Pending> p(std::move(it->second));
    if (it == first) {
        ++head_;
    } else {
        items_.erase(it);
    }
    if (head_ == items_.size()) {
        clear();
    } else if (head_ > 32 && head_ * 2 > items_.size()) {
        // Taken items in front outnumber the rest: let them go.
        items_.erase(items_.begin(), items_.begin() + std::ptrdiff_t(head_));
        head_ = 0;
    }
    return p;
}

struct Connection::SyncReply {
    ObjectPtr result;
    std::atomic<bool> answered{false};
    dispatch::Semaphore done{0};

    void answer(ObjectPtr r) {
        result = std::move(r);
        answered.store(true, std::memory_order_release);
        done.signal();
    }
};

void Connection::deliver(Pending p, ObjectPtr result) {
    if (p.sync) {
        p.sync->answer(std::move(result));
        return;
    }
    if (!p.handler) return;
    if (!p.queue) {
        p.handler(std::move(result));
        return;
    }
    handOn(p.queue, [h = std::move(p.handler), result = std::move(result)] { h(result); });
}

void Connection::transmit(const ObjectPtr& message, std::optional<Pending> pending) {
    if (!message || message->type() != Type::Dictionary) {
        KESTROS_LOG(log::kErr, "qpc: only dictionaries can be sent; message dropped");
        if (pending) deliver(std::move(*pending), errorConnectionInvalid());
        return;
    }
    uint16_t flags = 0;
    uint64_t replyTo = 0;
    const auto& ctx = message->messageContext();
    if (ctx && ctx->isReply) {
        if (pending) {
            KESTROS_LOG(log::kErr, "qpc: a reply cannot ask for a reply; message dropped");
            deliver(std::move(*pending), errorConnectionInvalid());
            return;
        }
        if (ctx->replied && ctx->replied->exchange(true)) {
            KESTROS_LOG(log::kNotice, "qpc: a second reply to message {} ignored", ctx->id);
            return;
        }
        flags = wire::kIsReply;
        replyTo = ctx->id;
    }
    if (pending) flags |= wire::kWantsReply;

    std::unique_lock l(m_);
    if (cancelled_ || invalidPosted_ || kind_ == Kind::Listener) {
        bool listener = kind_ == Kind::Listener;
        l.unlock();
        if (listener) KESTROS_LOG(log::kErr, "qpc: a listener sends no messages; message dropped");
        if (pending) deliver(std::move(*pending), errorConnectionInvalid());
        return;
    }
    if (!link_) {
        if (kind_ == Kind::Peer || !connectLocked(l)) {
            bool invalid;
            if (l.owns_lock()) {
                invalidPosted_ = true;  // a peer without its link is gone
                l.unlock();
                invalid = true;
            } else {
                std::lock_guard l2(m_);
                invalid = invalidPosted_;
            }
            if (pending)
                deliver(std::move(*pending), invalid ? errorConnectionInvalid() : errorConnectionInterrupted());
            return;
        }
    }
    uint64_t id = nextId_++;
    if (pending) pending_.add(id, std::move(*pending));
    auto link = link_;
    l.unlock();
    Status st = link->send(detail::WireMessage{flags, id, replyTo, message});
    if (!st) {
        KESTROS_LOG(log::kErr, "qpc: message to {} not sent: {}", name_.empty() ? address_ : name_,
                    st.error().localizedDescription());
        std::optional<Pending> p;
        {
            std::lock_guard l2(m_);
            p = pending_.take(id);
        }
        bool interrupted = kind_ == Kind::Client && !st.error().isPosix(EBADMSG);
        if (p) deliver(std::move(*p), interrupted ? errorConnectionInterrupted() : errorConnectionInvalid());
    }
}

void Connection::send(const ObjectPtr& message) { transmit(message, std::nullopt); }

void Connection::sendWithReply(const ObjectPtr& message, dispatch::QueuePtr replyQueue, qpc_handler_t handler) {
    // A reply for the queue the connection's messages run on goes through the connection's own
    // queue, behind what the peer sent before it; handed straight to the target it could overtake them.
    {
        std::lock_guard l(m_);
        if (!replyQueue || replyQueue == target_) replyQueue = q_;
    }
    transmit(message, Pending{std::move(replyQueue), std::move(handler), nullptr});
}

ObjectPtr Connection::sendWithReplySync(const ObjectPtr& message) {
    dispatch::QueuePtr target;
    std::shared_ptr<detail::Link> link;
    const bool readHereAllowed = !dispatch::isManualScheduler();
    {
        std::lock_guard l(m_);
        target = target_;
        if (readHereAllowed) link = link_;
    }
    if (q_->isCurrent() || (target && target->isCurrent()))
        assertionFailed("qpc_connection_send_message_with_reply_sync called on the connection's target queue");
    auto slot = std::make_shared<SyncReply>();
    // A worker that waits here, in the connect, the send or for the reply, counts as blocked: the
    // work that answers may need a worker of this process's pool.
    dispatch::BlockingScope blocking;
    // The reply is read on this thread when nobody else reads the link: the kernel wakes this
    // thread as it would a plain socket's reader, without a hand-off through another thread. The
    // reading is taken before the send, so that no delivery is woken for the reply. Else (or
    // under the manual scheduler, which runs the queues in the wait itself) the thread that
    // reads the reply wakes this one once.
    if (link && !link->claimReader()) link.reset();
    transmit(message, Pending{nullptr, nullptr, slot});
    auto answered = [&slot] { return slot->answered.load(std::memory_order_acquire); };
    if (link) link->readHere(answered);
    if (!answered()) slot->done.wait();
    return std::move(slot->result);
}

PeerIdentity Connection::peer() const {
    std::lock_guard l(m_);
    return peer_;
}

AuditToken Connection::auditToken() const {
    PeerIdentity p = peer();
    // The pid version is the start time's low half; word 6 carries its high half, so that a
    // reader compares the whole start time.
    return {p.uid, p.uid, p.gid, p.uid, p.gid, uint32_t(p.pid), uint32_t(p.startTime >> 32), uint32_t(p.startTime)};
}

plist::Value Connection::entitlements() {
    PeerIdentity p;
    {
        std::lock_guard l(m_);
        if (entitlements_) return *entitlements_;
        p = peer_;
    }
    plist::Value v = identifyPeer(p).entitlements;
    std::lock_guard l(m_);
    if (!entitlements_) entitlements_ = v;
    return *entitlements_;
}

namespace {

// The effective user of the process at pid, as the kernel shows it to all; none when it is gone.
std::optional<uint32_t> effectiveUidOf(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("Uid:", 0) != 0) continue;
        std::istringstream ids(line.substr(4));
        uint32_t real = 0, effective = 0;
        if (ids >> real >> effective) return effective;
        break;
    }
    return std::nullopt;
}

// A process named by its pid: a descriptor of the process holding it now, then its start time
// (read while that process runs) tells whether it is the one meant. Another user's executable is
// the launcher's answer, for its jobs only (identityOfPid asks it).
std::optional<PeerIdentity> liveIdentity(int pid, uint64_t startTime) {
    if (pid <= 0) return std::nullopt;
    auto process = detail::processOfPid(pid);
    if (process && !process->running()) return std::nullopt;
    const auto uid = effectiveUidOf(pid);
    if (!uid) return std::nullopt;
    PeerIdentity p = detail::identityOfPid(pid, *uid, 0);
    if (process && !process->running()) return std::nullopt;
    if (!process && effectiveUidOf(pid) != uid) return std::nullopt;
    if (p.executablePath.empty() || p.startTime == 0 || (startTime != 0 && p.startTime != startTime))
        return std::nullopt;
    p.process = std::move(process);
    return p;
}

}  // namespace

plist::Value entitlementsOfProcess(int pid, uint64_t startTime) { return identifyProcess(pid, startTime).entitlements; }

bool entitlementTableAppliesTo(int pid, uint64_t startTime) { return identifyProcess(pid, startTime).identified; }

std::optional<plist::Value> ClientIdentity::entitlement(const std::string& key) const {
    const plist::Value* v = entitlements.isDictionary() ? entitlements.get(key) : nullptr;
    if (!v) return std::nullopt;
    return *v;
}

bool ClientIdentity::hasEntitlement(const std::string& key) const {
    auto v = entitlement(key);
    return v && ((v->isBool() && v->boolValue()) || (v->isString() && v->stringValue() == "YES"));
}

ClientIdentity identifyPeer(const PeerIdentity& peer) {
    ClientIdentity c;
    c.pid = peer.pid;
    c.uid = peer.uid;
    c.startTime = peer.startTime;
    if (peer.entitlements) {
        // The in-process test transport names its clients itself.
        c.identified = true;
        c.program = peer.program;
        c.executablePath = peer.executablePath;
        if (peer.entitlements->isDictionary()) c.entitlements = *peer.entitlements;
        return c;
    }
    if (!plainProgramName(peer.program)) return c;
    // A program without an entry is refused nothing: its judgement is not worth a line.
    std::error_code ec;
    std::string at;
    if (!tableAppliesTo(peer, std::filesystem::exists(tableFileOf(peer.program), ec), &at)) return c;
    c.identified = true;
    c.program = peer.program;
    c.executablePath = at;
    c.entitlements = readTableEntry(peer.program);
    return c;
}

ClientIdentity identifyProcess(int pid, uint64_t startTime) {
    auto p = liveIdentity(pid, startTime);
    if (!p) {
        ClientIdentity none;
        none.pid = pid;
        none.startTime = startTime;
        if (auto uid = pid > 0 ? effectiveUidOf(pid) : std::nullopt) none.uid = *uid;
        return none;
    }
    return identifyPeer(*p);
}

ObjectPtr Connection::entitlementValue(const std::string& key) {
    plist::Value e = entitlements();
    const plist::Value* v = e.get(key);
    return v ? fromPlist(*v) : nullptr;
}

ObjectPtr Connection::copy() const { return std::const_pointer_cast<Object>(shared_from_this()); }

void Connection::describe(std::string& out, int) const {
    describeHeader(out);
    static const char* kinds[] = {"listener", "client", "peer", "endpoint client"};
    PeerIdentity p = peer();
    char buf[96];
    std::snprintf(buf, sizeof buf, "%s, pid = %d", kinds[int(kind_)], p.pid);
    out += " { name = " + (name_.empty() ? std::string("(anonymous)") : name_) + ", " + buf + " }";
}

void Connection::resetAllForTests() {
    std::unordered_set<ConnectionPtr> all;
    {
        std::lock_guard l(live().m);
        all.swap(live().set);
    }
    for (const auto& c : all) {
        std::shared_ptr<detail::Link> link;
        std::shared_ptr<detail::ListenerBackend> listener;
        {
            std::lock_guard l(c->m_);
            c->cancelled_ = true;
            c->invalidPosted_ = true;
            link = std::move(c->link_);
            listener = std::move(c->listener_);
            c->pending_.clear();
            c->handler_ = nullptr;
        }
        if (link) link->close();
        if (listener) listener->close();
    }
}

}  // namespace kestros::qpc
