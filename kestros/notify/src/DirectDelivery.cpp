/*
 * Lets posts go straight to the observers' sockets instead of through the broker. The free
 * functions build, read and send the datagrams; the registry records which client observes which
 * name and holds the write end of each client's delivery socket. Each change to a name's observers
 * or their sockets raises a counter in shared memory that clients can only read, so a client
 * holding an earlier observer list can see that it is out of date. The registry takes no lock, so
 * its callers must not let calls overlap.
 */
#include "kestros/notify/DirectDelivery.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "kestros/notify/Broker.h"
#include "kestros/notify/SocketBroker.h"
#include "kestros/plist/Serialization.h"

#ifndef F_SEAL_FUTURE_WRITE
// For headers that lack the seal. On a kernel without it, adding the seals fails and so does
// create().
#define F_SEAL_FUTURE_WRITE 0x0010
#endif

namespace kestros::notify {

namespace {

constexpr size_t kTableBytes = kVersionSlots * sizeof(uint64_t);
// Room for bursts towards an observer that is busy for a moment; past it posts to it are dropped.
constexpr int kDeliveryBuffer = 1 << 20;

// Reads errno, so it has to run before any cleanup call such as close, which may overwrite it.
Error posixError(const char* what) { return Error::posix(errno, what); }

}  // namespace

// Both sides must compute the same slot, so the hash and kVersionSlots cannot change on one side
// alone. Names may share a slot: a change to one then also makes the other look changed, which
// costs a needless refresh but hides nothing.
size_t versionSlot(std::string_view name) {
    uint64_t h = 1469598103934665603ull;
    for (char c : name) {
        // The cast keeps the result independent of whether char is signed: byte 0xE9 enters as
        // 233, not as -23 with all its high bits set.
        h ^= uint8_t(c);
        h *= 1099511628211ull;
    }
    return size_t(h % kVersionSlots);
}

std::optional<DeliveredPost> decodeDelivery(std::span<const uint8_t> bytes) {
    if (auto c = CompactDatagram::decode(bytes)) {
        // Bytes that decode as compact are judged here for good: another op, a non-zero number or
        // a bad name ends in nullopt, without a try as a property list.
        if (c->op != CompactDatagram::Op::Post || c->number != 0 || !validateName(c->name)) return std::nullopt;
        // The decoded name points into the caller's bytes, hence the copy.
        return DeliveredPost{std::string(c->name), plist::Value()};
    }
    auto v = plist::decodeBinary(bytes);
    if (!v || !v->isDictionary() || v->getString("op").value_or("") != "post") return std::nullopt;
    auto name = v->getString("name");
    if (!name || !validateName(*name)) return std::nullopt;
    DeliveredPost p{*name, plist::Value()};
    // A missing payload leaves the null value, the same result as the compact form gives.
    if (const plist::Value* payload = v->get("payload")) p.payload = *payload;
    return p;
}

Result<std::vector<uint8_t>> encodeDelivery(const std::string& name, const plist::Value& payload) {
    if (auto s = validateName(name); !s) return s.error();
    if (payload.isNull()) {
        // Sized exactly, so the encoding fits: the name "abc" takes 12 + 3 = 15 bytes.
        std::vector<uint8_t> out(CompactDatagram::kHeader + name.size());
        CompactDatagram::encode(CompactDatagram::Op::Post, 0, name, out);
        return out;
    }
    plist::Dictionary d;
    d.set("op", "post").set("name", name).set("payload", payload);
    auto bytes = plist::encodeBinary(d.freeze());
    if (!bytes) return bytes.error();
    if (bytes->size() > kMaxBrokerDatagram)
        return Error(kBrokerErrorDomain, int64_t(BrokerError::InvalidName),
                     "post larger than " + std::to_string(kMaxBrokerDatagram) + " bytes");
    return std::move(*bytes);
}

// Sends one datagram without blocking. A full receiver comes back as an error (EAGAIN), and it is
// for the caller to drop or retry. The kernel passes on duplicates of the descriptors, so the
// caller still owns its own.
Status sendWithDescriptors(int fd, std::span<const uint8_t> bytes, std::span<const int> fds) {
    if (fds.size() > kMaxDirectObservers + 2) return Error::posix(EINVAL, "too many descriptors");
    iovec iov{const_cast<uint8_t*>(bytes.data()), bytes.size()};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    std::vector<char> control;
    if (!fds.empty()) {
        // CMSG_SPACE counts the padding after the data and sizes the buffer; CMSG_LEN below leaves
        // it out. For three descriptors on 64-bit Linux that is 32 against 28 bytes.
        control.assign(CMSG_SPACE(fds.size() * sizeof(int)), 0);
        msg.msg_control = control.data();
        msg.msg_controllen = control.size();
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(fds.size() * sizeof(int));
        std::memcpy(CMSG_DATA(c), fds.data(), fds.size() * sizeof(int));
    }
    for (;;) {
        // MSG_NOSIGNAL turns a vanished peer into an error instead of a SIGPIPE that could end the
        // process.
        if (::sendmsg(fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT) >= 0) return {};
        if (errno == EINTR) continue;
        return posixError("sendmsg");
    }
}

Result<std::unique_ptr<DeliveryRegistry>> DeliveryRegistry::create() {
    int fd = ::memfd_create("kestros.notify.versions", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return posixError("memfd_create");
    // The new bytes read as zero, so every counter starts at 0.
    if (::ftruncate(fd, off_t(kTableBytes)) != 0) {
        auto e = posixError("ftruncate");
        ::close(fd);
        return e;
    }
    // Has to be mapped before the seals are added: F_SEAL_FUTURE_WRITE leaves this writable
    // mapping working but refuses new ones.
    void* p = ::mmap(nullptr, kTableBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        auto e = posixError("mmap");
        ::close(fd);
        return e;
    }
    // Clients may only read: a client that could write would hide a change from the others.
    if (::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_FUTURE_WRITE | F_SEAL_SEAL) != 0) {
        auto e = posixError("F_ADD_SEALS");
        ::munmap(p, kTableBytes);
        ::close(fd);
        return e;
    }
    return std::unique_ptr<DeliveryRegistry>(new DeliveryRegistry(fd, static_cast<uint64_t*>(p)));
}

DeliveryRegistry::DeliveryRegistry(int memfd, uint64_t* table) : memfd_(memfd), table_(table) {}

// Closes the write ends only; the read ends were handed out by addClient.
DeliveryRegistry::~DeliveryRegistry() {
    for (auto& [key, c] : clients_)
        if (c.writeFd >= 0) ::close(c.writeFd);
    ::munmap(table_, kTableBytes);
    ::close(memfd_);
}

void DeliveryRegistry::bump(const std::string& name) {
    // Atomic because other processes read the table meanwhile; the release pairs with an acquiring
    // load.
    __atomic_add_fetch(&table_[versionSlot(name)], 1, __ATOMIC_RELEASE);
}

uint64_t DeliveryRegistry::version(const std::string& name) const {
    return __atomic_load_n(&table_[versionSlot(name)], __ATOMIC_ACQUIRE);
}

// Returns the read end, which the caller then owns, and keeps the write end. Calling again for the
// same key replaces the socket.
Result<int> DeliveryRegistry::addClient(uint64_t key) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, pair) != 0) return posixError("socketpair");
    int one = 1;
    // The kernel names each datagram's sender to the reader.
    if (::setsockopt(pair[0], SOL_SOCKET, SO_PASSCRED, &one, sizeof one) != 0) {
        auto e = posixError("SO_PASSCRED");
        ::close(pair[0]);
        ::close(pair[1]);
        return e;
    }
    int size = kDeliveryBuffer;
    (void)::setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    // The entry may exist already, from an earlier addClient or from observe.
    auto& c = clients_[key];
    if (c.writeFd >= 0) ::close(c.writeFd);
    c.writeFd = pair[1];
    // Lists handed out earlier lack this socket or hold the replaced one, so each name the client
    // observes has to look changed.
    for (const auto& [name, count] : c.names) bump(name);
    return pair[0];
}

void DeliveryRegistry::removeClient(uint64_t key) {
    auto it = clients_.find(key);
    if (it == clients_.end()) return;
    // Goes by name, not by count: a client that observed a name three times is taken out once,
    // with one bump.
    for (const auto& [name, count] : it->second.names) {
        auto o = observing_.find(name);
        if (o != observing_.end()) {
            o->second.erase(key);
            if (o->second.empty()) observing_.erase(o);
        }
        bump(name);
    }
    if (it->second.writeFd >= 0) ::close(it->second.writeFd);
    clients_.erase(it);
}

void DeliveryRegistry::observe(const std::string& name, uint64_t key) {
    auto& c = clients_[key];
    // Counts registrations per client and name. Only the first makes the client an observer; after
    // two calls, the first unobserve leaves 1 and changes nothing, the second reaches 0 and
    // removes it.
    if (c.names[name]++ != 0) return;
    observing_[name].insert(key);
    bump(name);
}

void DeliveryRegistry::unobserve(const std::string& name, uint64_t key) {
    auto it = clients_.find(key);
    if (it == clients_.end()) return;
    auto n = it->second.names.find(name);
    // The decrement is part of the test, so it takes effect even when the function returns here.
    if (n == it->second.names.end() || --n->second != 0) return;
    it->second.names.erase(n);
    auto o = observing_.find(name);
    if (o != observing_.end()) {
        o->second.erase(key);
        if (o->second.empty()) observing_.erase(o);
    }
    bump(name);
}

// All or nothing: one observer without a socket, or more than kMaxDirectObservers, clears both
// lists. The descriptors are borrowed and valid only until their client is removed or added again.
DeliveryRegistry::Observers DeliveryRegistry::observers(const std::string& name, bool throughBroker) const {
    Observers out;
    out.version = version(name);
    if (throughBroker) {
        out.direct = false;
        return out;
    }
    auto add = [&](uint64_t key) {
        auto c = clients_.find(key);
        if (c == clients_.end() || c->second.writeFd < 0) {
            out.direct = false;
            return;
        }
        out.keys.push_back(key);
        // Pushed together with the key, so that position i in both lists means the same client.
        out.fds.push_back(c->second.writeFd);
    };
    if (auto o = observing_.find(name); o != observing_.end())
        for (uint64_t key : o->second) add(key);
    if (out.keys.size() > kMaxDirectObservers) out.direct = false;
    if (!out.direct) {
        out.keys.clear();
        out.fds.clear();
    }
    return out;
}

}  // namespace kestros::notify
