/*
 * Resolves a host name to numeric addresses and reports the result to a client on the scheduled
 * queue. start() tries a process-wide table first if one is set, then the name itself as an
 * address, then the hosts file, and last getaddrinfo on a worker queue. All these paths end in
 * finish(), which stores the result and calls the client. A queue must be scheduled before
 * start(), and a resolver starts at most once.
 */
#include "kestros/net/HostResolver.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <atomic>
#include <sstream>

#include "kestros/root/Files.h"
#include "kestros/root/Root.h"

namespace kestros::net {

namespace {

// Guards the table, which is shared by all resolvers; a resolver's own fields are under its
// mutex_.
std::mutex gTableMutex;
std::optional<std::map<std::string, HostResolver::Entry>>& table() {
    static auto* t = new std::optional<std::map<std::string, HostResolver::Entry>>;
    return *t;
}
std::atomic<uint64_t> gStarts{0};

bool isNumeric(const std::string& s) {
    // Sixteen bytes hold the larger of the two results, an IPv6 address.
    unsigned char buf[16];
    return inet_pton(AF_INET, s.c_str(), buf) == 1 || inet_pton(AF_INET6, s.c_str(), buf) == 1;
}

// The device's hosts file: "address name [alias...]" lines, '#' comments.
std::vector<std::string> fromHostsFile(const std::string& name) {
    std::vector<std::string> out;
    auto text = root::readFile(root::path("/etc/hosts"), 1 << 20);
    if (!text) return out;
    std::istringstream lines(*text);
    std::string line;
    while (std::getline(lines, line)) {
        if (auto hash = line.find('#'); hash != std::string::npos) line.resize(hash);
        std::istringstream words(line);
        std::string address, word;
        if (!(words >> address) || !isNumeric(address)) continue;
        while (words >> word) {
            if (word == name) {
                out.push_back(address);
                // A line that repeats the name still adds its address once; later lines can add
                // more.
                break;
            }
        }
    }
    return out;
}

// Leaked: a lookup may still run while the process exits.
dispatch::QueuePtr workers() {
    static auto* q = new dispatch::QueuePtr(dispatch::Queue::createConcurrent("net.host-resolver"));
    return *q;
}

}  // namespace

std::string numericHostText(const sockaddr* address, socklen_t length) {
    if (!address) return {};
    char host[NI_MAXHOST];
    if (address->sa_family != AF_INET && address->sa_family != AF_INET6) return {};
    // NI_NUMERICHOST formats the address as text without a reverse name lookup.
    if (getnameinfo(address, length, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0) return {};
    return host;
}

std::shared_ptr<HostResolver> HostResolver::create(const std::string& name) {
    if (name.empty()) return nullptr;
    return std::shared_ptr<HostResolver>(new HostResolver(name));
}

HostResolver::~HostResolver() = default;

bool HostResolver::setClient(Client client) {
    std::lock_guard lock(mutex_);
    client_ = std::move(client);
    return true;
}

void HostResolver::schedule(dispatch::QueuePtr queue) {
    std::lock_guard lock(mutex_);
    queue_ = std::move(queue);
}

void HostResolver::unschedule() {
    std::lock_guard lock(mutex_);
    queue_.reset();
}

void HostResolver::cancel() {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    client_ = nullptr;
}

Status HostResolver::start(const std::string& interfaceName) {
    dispatch::QueuePtr queue;
    {
        std::lock_guard lock(mutex_);
        // Both refusals come before any state changes, so a start refused for want of a queue can
        // be repeated after schedule().
        if (started_) return Error("kestros.net.host", 2, "already started");
        if (!queue_) return Error("kestros.net.host", 3, "not scheduled");
        started_ = true;
        interface_ = interfaceName;
        queue = queue_;
    }
    ++gStarts;
    std::weak_ptr<HostResolver> weak = weak_from_this();
    std::optional<Entry> entry;
    {
        std::lock_guard lock(gTableMutex);
        if (table()) {
            auto it = table()->find(name_);
            // Once a table is set it decides for every name: one it lacks gets an entry with no
            // addresses instead of going on to the hosts file or getaddrinfo. The entry is copied,
            // so later table changes do not affect this start.
            entry = it != table()->end() ? it->second : Entry{{}, {}, 1};
        }
    }
    if (entry) {
        auto report = [weak, entry = *entry] {
            if (auto self = weak.lock()) {
                self->finish(entry.errorCode ? std::vector<std::string>() : entry.addresses,
                             entry.errorCode ? kHostErrorDomainResolver : kHostErrorDomainNone, entry.errorCode);
            }
        };
        if (entry->delay.count() > 0) queue->after(entry->delay, report);
        else queue->async(report);
        return {};
    }
    std::vector<std::string> local = isNumeric(name_) ? std::vector<std::string>{name_} : fromHostsFile(name_);
    if (!local.empty()) {
        // Even an answer known at once goes through the queue, so start() itself does not call the
        // client.
        queue->async([weak, local] {
            if (auto self = weak.lock()) self->finish(local, kHostErrorDomainNone, 0);
        });
        return {};
    }
    const std::string name = name_;
    // getaddrinfo can block for long, so it runs on a worker with just a copy of the name and a
    // weak reference; the resolver can be destroyed meanwhile.
    workers()->async([weak, name] {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        // Naming one socket type keeps getaddrinfo from listing the same address once for each
        // type.
        hints.ai_socktype = SOCK_DGRAM;
        addrinfo* found = nullptr;
        const int rc = getaddrinfo(name.c_str(), nullptr, &hints, &found);
        std::vector<std::string> addresses;
        for (addrinfo* a = found; a; a = a->ai_next) {
            std::string text = numericHostText(a->ai_addr, a->ai_addrlen);
            if (!text.empty()) addresses.push_back(text);
        }
        if (found) freeaddrinfo(found);
        auto self = weak.lock();
        if (!self) return;
        dispatch::QueuePtr q;
        {
            std::lock_guard lock(self->mutex_);
            // The queue is read again after the lookup, since it may have been replaced or removed
            // by then.
            q = self->queue_;
        }
        if (!q) return;
        q->async([weak, addresses, rc] {
            if (auto s = weak.lock()) s->finish(addresses, rc ? kHostErrorDomainGetaddrinfo : kHostErrorDomainNone, rc);
        });
    });
    return {};
}

void HostResolver::finish(std::vector<std::string> addresses, int32_t domain, int32_t code) {
    Client client;
    {
        std::lock_guard lock(mutex_);
        // A result that arrives after cancel() or unschedule() is dropped: nothing is stored and
        // no client is called.
        if (cancelled_ || !queue_) return;
        resolved_ = domain == kHostErrorDomainNone;
        addresses_ = std::move(addresses);
        client = client_;
    }
    // Called on a copy with mutex_ released, because the client may well call addresses() or
    // hasResolved(), which take it.
    if (client) client(*this, 0, domain, code);
}

std::vector<std::string> HostResolver::addresses() const {
    std::lock_guard lock(mutex_);
    return addresses_;
}

bool HostResolver::hasResolved() const {
    std::lock_guard lock(mutex_);
    return resolved_;
}

std::string HostResolver::boundInterface() const {
    std::lock_guard lock(mutex_);
    return interface_;
}

// An empty table is not the same as none: it still overrides each lookup, and clearTable() is what
// brings back the real ones.
void HostResolver::setTable(std::map<std::string, Entry> t) {
    std::lock_guard lock(gTableMutex);
    table() = std::move(t);
}

void HostResolver::clearTable() {
    std::lock_guard lock(gTableMutex);
    table().reset();
}

uint64_t HostResolver::startCount() { return gStarts.load(); }

}  // namespace kestros::net
