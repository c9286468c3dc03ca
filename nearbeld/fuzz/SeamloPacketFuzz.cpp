// A Seamlo packet comes from any nearby peer linked to the object. Whatever the packets hold,
// each is answered, the object never crashes, and the receive state stays consistent: a
// message being collected still expects bytes, and held messages stay within their bound.
#include <cstdio>
#include <cstdlib>

#include "FuzzSupport.h"
#include "kestros/dispatch/Scheduler.h"
#include "nearbeld/DaemonBluetooth.h"
#include "nearbeld/NBLSeamlo.h"

using namespace kestros;
using namespace nearbeld;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput || size < 1) return 0;
    static std::shared_ptr<NBLSeamlo> seamlo = [] {
        fuzz::temporaryRoot();
        dispatch::useManualScheduler();
        DaemonBluetooth::shared();
        auto s = NBLSeamlo::initWithConnection(nullptr, std::string("fuzzclient"));
        dispatch::drain();
        std::atexit([] {
            std::fflush(nullptr);
            std::_Exit(0);
        });
        return s;
    }();
    static const auto central = std::make_shared<bt::RemoteCentral>(
        *UUID::parse("2A6C8E04-1B3D-4F57-9A0C-E2F4068A1C3E"), 23, 0);
    seamlo->createSeamloService();
    seamlo->peers().clear();
    auto peer = std::make_shared<SeamloPeer>();
    peer->central = central;
    // The first byte: whether the link is reported already, and whether the packets come as one
    // list or one by one.
    peer->didConnectSent = data[0] & 1;
    seamlo->peers()[central->identifier()] = peer;
    std::vector<bt::ATTRequest> requests;
    // Then packets, each a length byte and that many bytes (the last takes what is left).
    for (size_t i = 1; i < size;) {
        size_t n = std::min<size_t>(data[i], size - i - 1);
        bt::ATTRequest r{central, seamlo->seamloCharacteristic(), bt::Bytes(data + i + 1, data + i + 1 + n)};
        if (data[0] & 2) seamlo->peripheralManagerDidReceiveWriteRequests(*seamlo->peripheralManager(), {r});
        else requests.push_back(std::move(r));
        i += n + 1;
    }
    if (!requests.empty()) seamlo->peripheralManagerDidReceiveWriteRequests(*seamlo->peripheralManager(), requests);
    if (!peer->firstReceivedPacket && peer->receivedDataSize == 0) std::abort();
    if (peer->heldMessages.size() > kSeamloMaxHeldMessages) std::abort();
    if (data[0] & 4) seamlo->peripheralManagerCentralDidSubscribe(*seamlo->peripheralManager(), central,
                                                                  seamlo->seamloCharacteristic());
    dispatch::drain();
    return 0;
}
