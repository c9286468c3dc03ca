#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace kestros::security {

using Bytes = std::vector<uint8_t>;

// MD5 and SHA-1 only for legacy formats that require them.
enum class DigestAlgorithm { Md5, Sha1, Sha256, Sha384, Sha512 };

// Output size in bytes (16, 20, 32, 48, 64).
size_t digestSize(DigestAlgorithm algorithm);

Bytes digest(DigestAlgorithm algorithm, std::span<const uint8_t> data);
Bytes digest(DigestAlgorithm algorithm, std::string_view data);
Bytes sha256(std::span<const uint8_t> data);

Bytes hmac(DigestAlgorithm algorithm, std::span<const uint8_t> key, std::span<const uint8_t> data);

// Constant-time comparison, for tags and MACs.
bool constantTimeEqual(std::span<const uint8_t> a, std::span<const uint8_t> b);

// Incremental digest for data that arrives in pieces.
class Hasher {
public:
    explicit Hasher(DigestAlgorithm algorithm);
    ~Hasher();
    Hasher(const Hasher&) = delete;
    Hasher& operator=(const Hasher&) = delete;

    void update(std::span<const uint8_t> data);
    void update(std::string_view data);
    // The digest of everything so far; the hasher starts over afterwards.
    Bytes finish();

private:
    DigestAlgorithm algorithm_;
    void* ctx_;  // the library's context, kept out of this header
};

}  // namespace kestros::security
