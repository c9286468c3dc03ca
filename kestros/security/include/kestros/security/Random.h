#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "kestros/base/Error.h"

namespace kestros::security {

// Cryptographically secure random bytes from the system generator. Failure is reported, never
// papered over with weaker randomness.
Result<std::vector<uint8_t>> randomBytes(size_t count);
Status fillRandom(std::span<uint8_t> out);

}  // namespace kestros::security
