// A Seamlo request comes from any client process with the right. Whatever its keys hold, the
// object answers or drops it without a crash, and no advertiser of a type outside the Seamlo
// types reaches the shared owner.
#include <cstdio>
#include <cstdlib>

#include "FuzzSupport.h"
#include "kestros/dispatch/Scheduler.h"
#include "nearbeld/DaemonBluetooth.h"
#include "nearbeld/NBLObject.h"
#include "nearbeld/NBLSeamlo.h"

using namespace kestros;
using namespace nearbeld;

namespace {

const char* const kTypes[] = {
    "kSeamloRequestStartAdvertisingOfType", "kSeamloRequestStopAdvertisingOfType",
    "kSeamloRequestStartScanningForType",   "kSeamloRequestStopScanningForType",
    "kSeamloRequestConnectToPeer",          "kSeamloRequestDisconnectFromPeer",
    "kSeamloRequestSendData",               "kSeamloStartTrackingPeer",
    "kSeamloStopTrackingPeer",              "kSeamloRequestBogus",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput || size < 2) return 0;
    static std::shared_ptr<NBLSeamlo> seamlo = [] {
        fuzz::temporaryRoot();
        dispatch::useManualScheduler();
        DaemonBluetooth::shared();
        auto s = NBLSeamlo::initWithConnection(nullptr, std::string("fuzzclient"));
        dispatch::drain();
        // The shared owner lives as long as the daemon; at exit the platform layer it uses may
        // have gone already, so the process ends without tearing it down.
        std::atexit([] {
            std::fflush(nullptr);
            std::_Exit(0);
        });
        return s;
    }();
    // The first byte picks the request (one more: no "kEventType"), the second how "kSeamloType"
    // is given; the rest is "kSeamloData" and, as text, the peer.
    Object request = Object::dictionary({});
    if (data[0] % (std::size(kTypes) + 1) < std::size(kTypes))
        request.set("kEventType", Object::text(kTypes[data[0] % (std::size(kTypes) + 1)]));
    std::vector<uint8_t> rest(data + 2, data + size);
    int64_t number = 0;
    for (size_t i = 0; i < rest.size() && i < 8; ++i) number = number << 8 | rest[i];
    switch (data[1] % 6) {
        case 0: break;
        case 1: request.set("kSeamloType", Object::int64(int8_t(data[1]) >> 3)); break;
        case 2: request.set("kSeamloType", Object::int64(number)); break;
        case 3: request.set("kSeamloType", Object::uint64(uint64_t(number))); break;
        case 4: request.set("kSeamloType", Object::text(std::string(rest.begin(), rest.end()))); break;
        case 5: request.set("kSeamloType", Object::real(double(number) / 7.0)); break;
    }
    request.set("kSeamloData", data[1] & 0x80 ? Object::text(std::string(rest.begin(), rest.end())) : Object::bytes(rest));
    request.set("kSeamloArgumentPeerUUID", Object::text(std::string(rest.begin(), rest.end())));
    seamlo->messageArrived(request);
    dispatch::advance(std::chrono::seconds(3));
    for (const auto& [type, advertiser] : DaemonBluetooth::shared()->currentAdvertisers())
        if (type < 12 || type > 14) fuzz::fail("an advertiser outside the Seamlo types");
    return 0;
}
