#pragma once
// The requests in flight of the phone-number and terminal registration controllers: request
// identifiers, the per-request token, the registration SMS text and the pending maps. Plain
// values; each owner uses its store on its own queue.
#include <cstdint>
#include <map>
#include <set>
#include <string>

inline constexpr uint32_t kFirstRegistrationRequestId = 0x40000001;
inline constexpr uint32_t kLastRegistrationRequestId = 0x4FFFFFFF;

class RegistrationRequestStore {
public:
    RegistrationRequestStore(uint32_t requestId, uint32_t version, uint32_t maxLength)
        : fRequestId(requestId), fVersion(version), fMaxLength(maxLength) {}

    // "<prefix>REG-REQ?v=<version>;t=<client text>;r=<token>", cut to the longest SMS text. A
    // client text holding ";" or "?" would rewrite the message's fields: it is refused with an
    // empty text, and nothing is recorded.
    std::string buildRegistrationRequest(const std::string& clientText);
    uint32_t getRequestId() const { return fRequestId; }
    bool hasPendingRequest(uint32_t id) const { return fPendingRequests.count(id) != 0; }
    std::string takePendingRequest(uint32_t id);
    bool addPendingRequest(uint32_t id, const std::string& text);
    std::string copyLastToken() const { return fLastToken; }
    void incrementResponseTimeoutCount() { ++fResponseTimeoutCount; }
    uint32_t getResponseTimeoutCount() const { return fResponseTimeoutCount; }

    // Decimal digits of one number from the system's cryptographic generator, so that a gateway
    // answer cannot be forged by guessing it.
    static std::string makeRequestToken(const std::string& clientText);
    static uint32_t nextRequestId(uint32_t id) { return id == kLastRegistrationRequestId ? kFirstRegistrationRequestId : id + 1; }

private:
    std::map<uint32_t, std::string> fPendingRequests;
    std::string fLastToken;
    uint32_t fRequestId;
    uint32_t fVersion;
    uint32_t fMaxLength;
    uint32_t fResponseTimeoutCount = 0;
};

class TerminalRegistrationStore {
public:
    bool hasPendingTerminalRequest(uint32_t id) const { return fPendingTerminalRequests.count(id) != 0; }
    void removePendingTerminalRequest(uint32_t id) { fPendingTerminalRequests.erase(id); }
    void addPendingTerminalRequest(uint32_t id) { fPendingTerminalRequests.insert(id); }

private:
    std::set<uint32_t> fPendingTerminalRequests;
};
