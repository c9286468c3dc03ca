// Datagrams from the notification broker as the client reads them: whatever arrives is delivered,
// handed to a waiting call or dropped, never a crash.

#include <cstddef>
#include <cstdint>
#include <span>

#include "../src/BrokerDatagram.h"
#include "kestros/notify/Broker.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kestros;
    notify::detail::feedBrokerDatagram(std::span<const uint8_t>(data, size), [](notify::Broker::RegistrationId) {
        // The poster is the broker's word, the payload the sender's: a callback reads both as it likes.
        (void)notify::currentPostPoster();
        (void)notify::currentPostPosterStartTime();
        if (const plist::Value* p = notify::currentPostPayload()) {
            (void)p->getString("object");
            (void)p->get("userInfo");
        }
    });
    return 0;
}
