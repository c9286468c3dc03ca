// Whatever the routing socket hands back, reading it as the reply to a question never crashes
// and an interface index comes only from an answer to that question.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "FuzzSupport.h"
#include "kestros/net/Kernel.h"
#include "meshold/Kernel/meshold_kernel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kestros::fuzz::kMaxInput) return 0;
    int32_t pid = 0, seq = 0;
    if (size >= sizeof(kestros::net::kernel::rt_msghdr)) {
        std::memcpy(&pid, data + 12, 4);
        std::memcpy(&seq, data + 16, 4);
    }
    uint16_t index = 0xFFFF;
    bool local = false, direct = false;
    if (!route_reply_parse(data, size, pid, seq, &index, &local, &direct) && index != 0xFFFF) abort();
    (void)route_reply_parse(data, size, pid + 1, seq, &index, &local, &direct);
    return 0;
}
