#pragma once
// Host-name resolution bound to one interface. A resolver resolves one name once and reports
// to its client on the queue it is scheduled on. Lookup order: the test table, the device's
// "/etc/hosts" (under the device root), a numeric host, then getaddrinfo on a worker (the
// interface binding is recorded: this machine has one resolver for every interface).
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <sys/socket.h>

#include "kestros/base/Error.h"
#include "kestros/dispatch/Queue.h"

namespace kestros::net {

// Error domains of the client callback: 0 none, 1 the resolver's own (code 1 no such name).
inline constexpr int32_t kHostErrorDomainNone = 0;
inline constexpr int32_t kHostErrorDomainResolver = 1;
inline constexpr int32_t kHostErrorDomainGetaddrinfo = 12;

class HostResolver : public std::enable_shared_from_this<HostResolver> {
public:
    // kind 0 is the addresses kind, the only one resolved here.
    using Client = std::function<void(HostResolver& host, int32_t kind, int32_t errorDomain, int32_t errorCode)>;

    // Null for an empty name.
    static std::shared_ptr<HostResolver> create(const std::string& name);
    ~HostResolver();

    const std::string& name() const { return name_; }
    bool setClient(Client client);
    void schedule(dispatch::QueuePtr queue);
    void unschedule();
    // Starts resolving the addresses; an error when already started or not scheduled.
    Status start(const std::string& interfaceName);
    void cancel();

    // Numeric texts, in the order found; meaningful once hasResolved().
    std::vector<std::string> addresses() const;
    bool hasResolved() const;
    std::string boundInterface() const;

    // Tests: a name table that answers before anything else, with a delay on the process clock
    // and an error instead of addresses.
    struct Entry {
        std::vector<std::string> addresses;
        std::chrono::milliseconds delay{0};
        int32_t errorCode = 0;  // non-zero: fails in the resolver's domain
    };
    static void setTable(std::map<std::string, Entry> table);
    static void clearTable();
    // Starts so far (tests count them).
    static uint64_t startCount();

private:
    explicit HostResolver(std::string name) : name_(std::move(name)) {}
    void finish(std::vector<std::string> addresses, int32_t domain, int32_t code);

    const std::string name_;
    mutable std::mutex mutex_;
    Client client_;
    dispatch::QueuePtr queue_;
    std::string interface_;
    bool started_ = false;
    bool resolved_ = false;
    bool cancelled_ = false;
    std::vector<std::string> addresses_;
};

// The numeric text of a socket address ("" for another family).
std::string numericHostText(const sockaddr* address, socklen_t length);

}  // namespace kestros::net
