#pragma once
// SRP-6a over the 2048-bit group with generator 2 (the group of RFC 5054) and SHA-256, both
// sides: the device proves it knows the password without sending it; the server proves it holds
// the verifier. The password is stretched with PBKDF2-HMAC-SHA256 over the salt before it enters
// the exchange. Values travel as big-endian bytes; secrets stay inside and are wiped on release.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kestros/base/Error.h"

namespace kestros::account::srp {

using Bytes = std::vector<uint8_t>;

inline constexpr size_t kSaltBytes = 16;
inline constexpr size_t kSessionKeyBytes = 32;
// PBKDF2 rounds a client accepts from a server: fewer would make a stolen verifier cheap to
// attack, more would let a server hold the device's queue busy.
inline constexpr uint32_t kMinIterations = 1000;
inline constexpr uint32_t kMaxIterations = 1000000;

// The group's modulus, big-endian (256 bytes).
const Bytes& groupModulus();

// What a server keeps instead of the password.
struct Verifier {
    Bytes salt;
    uint32_t iterations = 0;
    Bytes verifier;  // g^x mod N
};

// A fresh random salt and the verifier of password for username.
Result<Verifier> makeVerifier(std::string_view username, std::string_view password, uint32_t iterations);
// The verifier of password with a given salt (a server that meets an account it only knows by a
// token in the password's place).
Result<Verifier> makeVerifierWithSalt(std::string_view username, std::string_view password, const Bytes& salt,
                                      uint32_t iterations);

// Equal contents in time that depends on the length only.
bool constantTimeEquals(const Bytes& a, const Bytes& b);

class Client {
public:
    // A fresh random ephemeral a and A = g^a.
    static Result<Client> create(std::string username);
    ~Client();
    Client(Client&&) noexcept;
    Client& operator=(Client&&) noexcept;

    const Bytes& publicValue() const;  // A

    // From the server's salt, rounds and public value B: the session key and the client's proof
    // M1. Refused: B = 0 mod N, a scrambling parameter u of 0, rounds outside the bounds above, an
    // empty salt.
    Status computeProof(std::string_view password, const Bytes& salt, uint32_t iterations, const Bytes& serverPublic);
    const Bytes& clientProof() const;  // M1
    const Bytes& sessionKey() const;   // K = H(S)
    // The server's proof M2 = H(A | M1 | K), compared in constant time.
    bool verifyServerProof(const Bytes& serverProof) const;

private:
    Client();
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

class Server {
public:
    // A fresh random ephemeral b and B = k v + g^b.
    static Result<Server> create(std::string username, Verifier verifier);
    ~Server();
    Server(Server&&) noexcept;
    Server& operator=(Server&&) noexcept;

    const Bytes& publicValue() const;  // B
    const Verifier& verifier() const;

    // Checks the client's public value (refused when A = 0 mod N) and its proof (in constant
    // time); on success the session key is set and the server's proof M2 is answered.
    Result<Bytes> verifyClientProof(const Bytes& clientPublic, const Bytes& clientProof);
    const Bytes& sessionKey() const;

private:
    Server();
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kestros::account::srp
