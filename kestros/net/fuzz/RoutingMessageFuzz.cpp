// Whatever a program writes to a routing socket, the simulated kernel refuses it or answers
// with a reply that reads back as a routing message of the length it says it has.
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "FuzzSupport.h"
#include "kestros/net/Kernel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kestros::net;
    if (size > kestros::fuzz::kMaxInput) return 0;
    kestros::fuzz::temporaryRoot();
    int fd = kernel::socket(kernel::kProtocolFamilyRoute, kernel::kSocketRaw, kernel::kProtocolFamilyRoute);
    if (fd < 0) abort();
    if (kernel::write(fd, data, size) >= 0) {
        uint8_t reply[2048];
        ssize_t n;
        while ((n = ::recv(fd, reply, sizeof reply, MSG_DONTWAIT)) > 0) {
            kernel::rt_msghdr h;
            if (size_t(n) < sizeof h) abort();
            std::memcpy(&h, reply, sizeof h);
            if (h.rtm_msglen != n || h.rtm_type != kernel::kRouteGet) abort();
        }
    }
    kernel::close(fd);
    return 0;
}
