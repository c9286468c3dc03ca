#pragma once
// The secure user-authentication service's answers for the authorisation flows: challenges,
// cryptograms, PIN cryptograms, activation timeouts and the authorisation random, as byte buffers
// and yes/no answers; and which PIN policy a credential context satisfies. Every failure is logged
// (level 3) and answered as nothing or false.
#include <cstdint>
#include <optional>

#include "kestros/base/Object.h"
#include "kestros/plist/Value.h"

namespace tapnard {

// No instances: every operation is a class method.
class NFQVTWrapper : public kestros::Object {
public:
    using Bytes = kestros::plist::Bytes;

    NFQVTWrapper() = delete;

    // An 8-byte host challenge.
    static std::optional<Bytes> qvtGetHostChallenge();

    // The 8-byte cryptogram of an authorisation of this type (5: with PIN, whose 16-byte encrypted
    // PIN goes to `encryptedPIN`; any other type sets it to none). `response` is 16 bytes.
    // `validation`, when given, receives 1 or 2 (5 or 6 for type 5); an unknown validation kind
    // leaves it as it was and still answers the cryptogram.
    static std::optional<Bytes> qvtAuthorize(int32_t type, const Bytes& handle, const Bytes& seid, const Bytes& challenge,
                                             const Bytes& response, uint8_t* validation,
                                             std::optional<Bytes>* encryptedPIN);

    // The activation timeout and its 8-byte ZEZ for a handshake's challenge and 16-byte response.
    static bool qvtGetAuthorizationTimeout(const Bytes& seid, const Bytes& challenge, const Bytes& response,
                                           uint16_t* timeout, Bytes* zez);

    // Effaces the authorisation random and makes a new one: 16 bytes and their 8-byte ZEZ.
    static bool qvtResetAuthRandom(const Bytes& seid, Bytes* authRandom, Bytes* zez);

    // 2 when the credential context (external form) satisfies "ZemraPIN", else 1 when it satisfies
    // "Zemra", else 0.
    static uint8_t kvqGetZmeraType(const Bytes& credentialContext);
};

}  // namespace tapnard
