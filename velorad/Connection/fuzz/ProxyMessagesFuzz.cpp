// Proxy-service messages from the paired device: each reads or is refused without a crash, and
// what reads writes back to an encoding that reads as the same message. The metrics response also
// converts to a metrics record.
// Input: one byte choosing the message (type code 0-2 for the requests, 3 the metrics response,
// 4 one interface's TCP statistics), then the encoding.
#include "FuzzSupport.h"
#include "velorad/Connection/VLDPBProxyMessages.h"

namespace {

template <class M>
void roundTrip(std::span<const uint8_t> data) {
    M message;
    if (!message.readFrom(data)) return;
    (void)message.dictionaryRepresentation();
    const auto encoded = message.data();
    M again;
    if (!again.readFrom(encoded)) kestros::fuzz::fail("a message written from a read one does not read");
    // Compared by encoding: a NaN read from the wire is not equal to itself.
    if (again.data() != encoded) kestros::fuzz::fail("a message changed through writing and reading");
    if constexpr (std::is_same_v<M, _VLDPBProxyGetMetricsResponse>) (void)_vld_metrics(message);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > kestros::fuzz::kMaxInput) return 0;
    const std::span<const uint8_t> body(data + 1, size - 1);
    switch (data[0] % 5) {
        case 0: roundTrip<_VLDPBProxyWakeUpRequest>(body); break;
        case 1: roundTrip<_VLDPBProxyGetMetricsRequest>(body); break;
        case 2: roundTrip<_VLDPBProxyReestablishRequest>(body); break;
        case 3: roundTrip<_VLDPBProxyGetMetricsResponse>(body); break;
        default: roundTrip<_VLDPBProxyTCPInfoMetrics>(body); break;
    }
    return 0;
}
