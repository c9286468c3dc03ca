#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kestros {

// A 128-bit identifier. Text form is uppercase "E621E1F8-C36C-495A-93FC-0C247A3E6E5F".
class UUID {
public:
    using Bytes = std::array<uint8_t, 16>;

    // The nil UUID (all zero).
    UUID() = default;
    explicit UUID(const Bytes& bytes) : bytes_(bytes) {}

    // A random (version 4) UUID from the kernel's random source.
    static UUID random();
    // Accepts the 8-4-4-4-12 hex form in either case; anything else is nullopt.
    static std::optional<UUID> parse(std::string_view text);
    // The text of a new random UUID.
    static std::string createString();

    std::string string() const;
    const Bytes& bytes() const { return bytes_; }
    bool isNil() const;
    int version() const { return bytes_[6] >> 4; }
    std::size_t hash() const;

    friend bool operator==(const UUID&, const UUID&) = default;
    friend std::strong_ordering operator<=>(const UUID&, const UUID&) = default;

private:
    Bytes bytes_{};
};

}  // namespace kestros

template <>
struct std::hash<kestros::UUID> {
    std::size_t operator()(const kestros::UUID& u) const noexcept { return u.hash(); }
};
