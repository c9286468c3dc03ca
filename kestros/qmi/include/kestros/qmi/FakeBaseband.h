#pragma once

// A scriptable baseband for one service on one endpoint: it records every request as bytes,
// answers each with the scripted QMI error (success by default, or a scripted response body) and
// injects indications into every started client. Thread-safe.

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kestros/qmi/Client.h"

namespace kestros::qmi {

class FakeBaseband : public Endpoint {
public:
    // Registers itself; the destructor does not unregister (call detachFromEndpoint()).
    static std::shared_ptr<FakeBaseband> create(std::string endpoint, uint32_t serviceType);
    void detachFromEndpoint();

    struct Request {
        uint16_t messageId = 0;
        Bytes bytes;  // the whole encoded message
        Message message;
    };
    std::vector<Request> requests() const;
    void clearRequests();

    // The next answers to messageId, in order; after them the default (success, empty body).
    void scriptError(uint16_t messageId, int32_t error);
    void scriptResponse(uint16_t messageId, int32_t error, std::vector<Tlv> tlvs);
    // Holds answers until release(): for time-out tests.
    void setSilent(bool silent);

    // Sends to every started client; raw bytes go as they are (for malformed-input tests).
    void inject(const Message& indication);
    void injectRaw(const Bytes& bytes);
    // Tells the clients the server left.
    void goAway();

    void receive(const std::shared_ptr<Client>& client, uint32_t transaction, const Bytes& request) override;

private:
    FakeBaseband(std::string endpoint, uint32_t serviceType);

    std::string endpoint_;
    uint32_t serviceType_;
    mutable std::mutex mutex_;
    std::vector<Request> requests_;
    std::map<uint16_t, std::deque<std::pair<int32_t, std::vector<Tlv>>>> scripted_;
    bool silent_ = false;
};

}  // namespace kestros::qmi
