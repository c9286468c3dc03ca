#pragma once

// The client of the accessibility user-interface server (the focus cursor, caption, visual
// rotor, curtain): numbered messages with a dictionary, sent without waiting and without reply.
// On this device the server is a recorder inside kestros-axserver: it keeps every message with
// the client's identifier, which `kestrosctl ax ui-messages` prints and copyServerMessages
// reads. The client keeps what it sent too (sentMessages) for unit tests without a server.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/plist/Value.h"

namespace kestros::accessibility {

struct AXUIServerMessage {
    std::string clientIdentifier;
    std::string serviceBundleName;
    int32_t messageID = 0;
    plist::Value payload;
};

class AXUIServerClient {
public:
    // identifier "SPTAXUIClientIdentifier", name "Spokel" for the screen reader.
    AXUIServerClient(std::string identifier, std::string serviceBundleName);
    ~AXUIServerClient();
    AXUIServerClient(const AXUIServerClient&) = delete;
    AXUIServerClient& operator=(const AXUIServerClient&) = delete;

    void sendAsynchronousMessage(const plist::Value& payload, int32_t messageID);

    const std::string& identifier() const { return identifier_; }
    const std::string& serviceBundleName() const { return name_; }
    std::vector<AXUIServerMessage> sentMessages() const;

    // What the server recorded from every client, oldest first: [{"client", "name", "id",
    // "payload"}]; the error when unreachable.
    static Result<plist::Value> copyServerMessages();

private:
    std::string identifier_;
    std::string name_;
    mutable std::mutex m_;
    std::vector<AXUIServerMessage> sent_;
};

}  // namespace kestros::accessibility
