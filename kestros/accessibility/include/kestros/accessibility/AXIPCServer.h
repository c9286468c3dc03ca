#pragma once

// The accessibility IPC server: a request and reply service on one service name. A request is
// {"key": number, "payload": dictionary}; the handler registered for that key answers a reply
// message (a key and a payload, conventionally {"result": value}) which goes back as
// {"key": number, "payload": dictionary}. Each key has its entitlement list: a peer holding none
// of them (checked against the peer's installed entitlements, never anything it sends) is refused
// before any handler runs, logged, and answered {"error": "not entitled"}. An unknown key is
// answered {"error": "unknown key"}. Handlers run on the server's own queue, one at a time.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/plist/Value.h"

namespace kestros::accessibility {

struct AXIPCMessage {
    int64_t key = 0;
    plist::Value payload = plist::Value::dictionary({});
    // The peer (set by the server on requests).
    int clientPid = 0;
};

class AXIPCServer {
public:
    using Handler = std::function<AXIPCMessage(const AXIPCMessage& request)>;

    explicit AXIPCServer(std::string serviceName);
    ~AXIPCServer();
    AXIPCServer(const AXIPCServer&) = delete;
    AXIPCServer& operator=(const AXIPCServer&) = delete;

    // Any one of entitlements lets a peer use key; an empty list serves nobody.
    void setHandler(int64_t key, std::vector<std::string> entitlements, Handler handler);
    // The error when the name cannot be served (another process has it).
    Status startServer();
    void stopServer();
    bool isRunning() const;
    const std::string& serviceName() const { return name_; }
    // Requests refused for want of an entitlement (tests).
    uint64_t refusedCount() const;

    struct Impl;

private:
    std::string name_;
    std::shared_ptr<Impl> impl_;
};

// The client side (kestrosctl, tests): one request, waiting (bounded) for the reply.
class AXIPCClient {
public:
    explicit AXIPCClient(std::string serviceName);
    ~AXIPCClient();
    Result<AXIPCMessage> sendMessage(const AXIPCMessage& request);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace kestros::accessibility
