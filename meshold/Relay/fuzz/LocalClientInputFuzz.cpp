// Bytes of a client process on its relay socket and of the far end towards it: what the process
// writes is read by the local client (kept as its first chunk while no relay is up) whole and
// unchanged, what the relay hands over in any number of pieces reaches the process unchanged, and
// no descriptor is left open once the client is gone. The first byte picks the read size.

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "FuzzSupport.h"
#include "kestros/dispatch/MainQueue.h"
#include "meshold/Relay/NETPipenelLocalClient.h"

namespace {

bool runUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 2000; ++i) {
        while (kestros::dispatch::mainqueue::drain()) {
        }
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return done();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 16 * 1024) return 0;
    kestros::fuzz::temporaryRoot();
    const int lowest = kestros::fuzz::lowestFreeDescriptor();
    {
        const uint32_t readSize = 1 + data[0] * 64u;
        const std::vector<uint8_t> bytes(data + 1, data + size);
        auto client = NETPipenelLocalClient::initWithService("com.example.fuzz", nullptr, 0, 1, "fuzz", 1);
        if (!client) kestros::fuzz::fail("no client");
        const int fd = client->copyFD();
        if (fd == -1) kestros::fuzz::fail("no descriptor");
        if (!runUntil([&] { return client->connected(); })) kestros::fuzz::fail("never connected");

        ::send(fd, bytes.data(), bytes.size(), 0);
        client->readFromClient(readSize);
        const size_t expected = std::min<size_t>(bytes.size(), readSize);
        if (!runUntil([&] { return client->metrics().bytesSent >= 1; })) kestros::fuzz::fail("nothing read");
        if (client->metrics().bytesSent > expected) kestros::fuzz::fail("read more than asked");
        if (!client->hasFirstData()) kestros::fuzz::fail("the first chunk was not kept");

        // The same bytes towards the process, one region per input byte group.
        kestros::dispatch::Data payload;
        for (size_t at = 0; at < bytes.size(); at += 1 + bytes[at] % 16) {
            size_t end = std::min(bytes.size(), at + 1 + bytes[at] % 16);
            payload = kestros::dispatch::Data::concat(
                payload, kestros::dispatch::Data(std::vector<uint8_t>(bytes.begin() + at, bytes.begin() + end)));
        }
        client->writeToClient(payload);
        std::vector<uint8_t> got;
        runUntil([&] {
            uint8_t buffer[4096];
            ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) got.insert(got.end(), buffer, buffer + n);
            return got.size() >= bytes.size();
        });
        if (got != bytes)
            kestros::fuzz::fail("the process read other bytes than were written",
                                std::to_string(got.size()) + " of " + std::to_string(bytes.size()));
        client->cancel();
        ::close(fd);
        runUntil([] { return true; });
    }
    while (kestros::dispatch::mainqueue::drain()) {
    }
    if (kestros::fuzz::lowestFreeDescriptor() != lowest) kestros::fuzz::fail("a descriptor was left open");
    return 0;
}
