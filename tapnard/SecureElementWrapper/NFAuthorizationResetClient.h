#pragma once
// What renewing and checking the registry's authorization asks of the secure user-authentication
// service: a host challenge, a new authorization random and the activation time-out for a
// handshake. By default the service's own client answers; a test puts its own in place for the
// length of the test.
#include <cstdint>
#include <memory>
#include <optional>

#include "kestros/plist/Value.h"

namespace tapnard {

class NFAuthorizationResetClient {
public:
    using Bytes = kestros::plist::Bytes;
    virtual ~NFAuthorizationResetClient() = default;
    virtual std::optional<Bytes> hostChallenge() = 0;
    // Effaces the random and makes a new one with its ZEZ; false when refused.
    virtual bool resetAuthRandom(const Bytes& seid, Bytes* authRandom, Bytes* zez) = 0;
    // True when the service accepts the registry's response to the challenge.
    virtual bool authorizationTimeout(const Bytes& seid, const Bytes& challenge, const Bytes& response,
                                      uint16_t* timeout, Bytes* zez) = 0;

    // The client in use; none restores the service's own.
    static std::shared_ptr<NFAuthorizationResetClient> current();
    static void setCurrent(std::shared_ptr<NFAuthorizationResetClient> client);
};

}  // namespace tapnard
