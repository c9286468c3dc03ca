// Datagrams read from a process's delivery socket, which any client of the broker may write
// into: a well-formed post reaches its registration, anything else is dropped, never a crash.

#include <cstddef>
#include <cstdint>
#include <span>

#include "../src/BrokerDatagram.h"
#include "kestros/notify/Broker.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kestros;
    notify::detail::feedDeliveryDatagram(std::span<const uint8_t>(data, size), 4242, [](notify::Broker::RegistrationId) {
        (void)notify::currentPostPoster();
        (void)notify::currentPostPosterStartTime();
        if (const plist::Value* p = notify::currentPostPayload()) {
            (void)p->getString("object");
            (void)p->get("userInfo");
        }
    });
    return 0;
}
