#pragma once
// What the contactless authorization asks of the secure user-authentication service: a host
// challenge and a cryptogram. By default the service's own client answers; a test puts its own
// in place for the length of the test.
#include <cstdint>
#include <memory>
#include <optional>

#include "kestros/plist/Value.h"

namespace tapnard {

class NFUserAuthenticationClient {
public:
    using Bytes = kestros::plist::Bytes;
    virtual ~NFUserAuthenticationClient() = default;
    virtual std::optional<Bytes> hostChallenge() = 0;
    virtual std::optional<Bytes> authorize(int32_t type, const Bytes& handle, const Bytes& seid, const Bytes& challenge,
                                           const Bytes& response, uint8_t* validation,
                                           std::optional<Bytes>* encryptedPIN) = 0;

    // The client in use; none restores the service's own.
    static std::shared_ptr<NFUserAuthenticationClient> current();
    static void setCurrent(std::shared_ptr<NFUserAuthenticationClient> client);
};

}  // namespace tapnard
