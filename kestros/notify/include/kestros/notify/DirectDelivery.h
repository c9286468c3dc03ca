#pragma once

// Direct delivery of posts between the broker's clients.
//
// Every client of the broker gets a delivery socket from it: a datagram socket pair the broker
// makes, whose reading end goes to the client and whose writing end the broker keeps. A poster
// asks the broker once for the observers of a name ("observers") and gets the writing ends of the
// observing processes (SCM_RIGHTS); from then on a post is one datagram into each of them, read
// by the observer's delivery thread, which runs the post's callbacks: one message and one wake-up
// per observing process, none through the broker. The kernel names the sending process of each
// datagram (SO_PASSCRED on the reading end), so the poster is vouched for as before.
//
// The broker stays the registry. Each name has a version in a table of kVersionSlots counters
// (a sealed memory file the broker writes and every client maps read-only); the broker adds one
// to the name's counter before it answers a registration or a cancel that changes who observes
// the name, so that a poster compares one counter before each post and asks again when it has
// moved: a registration answered before a post began is always reached by that post. Names share
// counters by hash; a collision costs a needless refresh only.
//
// Datagrams into a delivery socket: a compact post (CompactDatagram, op Post, number 0, the name)
// or, for a post with a payload, the property list {"op": "post", "name": ..., "payload": ...}.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/plist/Value.h"

namespace kestros::notify {

inline constexpr size_t kVersionSlots = 4096;
// At most this many descriptors travel in one answer (the kernel's limit per message); a name
// observed by more processes is posted through the broker.
inline constexpr size_t kMaxDirectObservers = 250;

// The slot of a name's version counter.
size_t versionSlot(std::string_view name);

// A post read from a delivery socket. name points into the datagram's bytes.
struct DeliveredPost {
    std::string name;
    plist::Value payload;  // null: none
};
// nullopt for anything that is not one of the two forms (or names an invalid name).
std::optional<DeliveredPost> decodeDelivery(std::span<const uint8_t> bytes);
// The bytes a poster sends for a post; an error when they do not fit one datagram.
Result<std::vector<uint8_t>> encodeDelivery(const std::string& name, const plist::Value& payload);

// Sends bytes as one datagram with descriptors attached, without blocking and without SIGPIPE.
Status sendWithDescriptors(int fd, std::span<const uint8_t> bytes, std::span<const int> fds);

// The broker's side: who observes what, the delivery sockets and the version table. Used on the
// broker's queue only (no locking of its own).
class DeliveryRegistry {
public:
    // Fails when the sealed table cannot be made: the broker then offers no direct delivery.
    static Result<std::unique_ptr<DeliveryRegistry>> create();
    ~DeliveryRegistry();
    DeliveryRegistry(const DeliveryRegistry&) = delete;
    DeliveryRegistry& operator=(const DeliveryRegistry&) = delete;

    // The table, for the clients (mappable read-only only).
    int versionsFd() const { return memfd_; }

    // Makes the delivery socket of client `key` (a second call makes a new one) and returns its
    // reading end, which the caller hands over and closes. The names the client observes change
    // version, since they may now be posted directly.
    Result<int> addClient(uint64_t key);
    // Forgets the client and what it observes.
    void removeClient(uint64_t key);
    // Counted: a client observes a name until its last registration of it is cancelled.
    void observe(const std::string& name, uint64_t key);
    void unobserve(const std::string& name, uint64_t key);

    struct Observers {
        uint64_t version = 0;
        // False when an observer has no delivery socket (or there are too many): the name is
        // posted through the broker.
        bool direct = true;
        std::vector<uint64_t> keys;
        std::vector<int> fds;  // the writing ends, owned by the registry
    };
    // throughBroker: the broker wants the name's posts itself (direct false).
    Observers observers(const std::string& name, bool throughBroker = false) const;

    uint64_t version(const std::string& name) const;

private:
    DeliveryRegistry(int memfd, uint64_t* table);
    void bump(const std::string& name);

    struct Client {
        int writeFd = -1;
        std::unordered_map<std::string, unsigned> names;
    };

    int memfd_;
    uint64_t* table_;
    std::unordered_map<uint64_t, Client> clients_;
    std::unordered_map<std::string, std::set<uint64_t>> observing_;
};

}  // namespace kestros::notify
