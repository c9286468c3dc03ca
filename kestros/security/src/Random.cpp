#include "kestros/security/Random.h"

#include <openssl/rand.h>

#include <algorithm>
#include <climits>

#include "kestros/security/Status.h"

namespace kestros::security {

Status fillRandom(std::span<uint8_t> out) {
    size_t done = 0;
    while (done < out.size()) {
        size_t chunk = std::min<size_t>(out.size() - done, INT_MAX);
        if (RAND_bytes(out.data() + done, static_cast<int>(chunk)) != 1)
            return statusError(errSecInternalComponent, "the random generator failed");
        done += chunk;
    }
    return {};
}

Result<std::vector<uint8_t>> randomBytes(size_t count) {
    // A caller asking for more than this is a bug, not a need; refuse before allocating.
    constexpr size_t kMaxRandomBytes = 64u << 20;
    if (count > kMaxRandomBytes) return statusError(errSecParam, "too many random bytes requested");
    std::vector<uint8_t> out(count);
    KESTROS_RETURN_IF_ERROR(fillRandom(out));
    return out;
}

}  // namespace kestros::security
