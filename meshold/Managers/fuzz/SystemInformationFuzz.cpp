// The kernel's system-information counters as they reach the statistics manager: each 16 bytes
// of input are one (counter number, value) pair; the first byte splits the pairs into two
// deliveries of one burst. Whatever arrives, the aggregate record is built and submitted without
// a crash.
#include "FuzzSupport.h"

#include <cstring>

#include "kestros/dispatch/Scheduler.h"
#include "kestros/net/SimulatedNetwork.h"
#include "meshold/Managers/NETMTXManager.h"

using namespace kestros;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > fuzz::kMaxInput) return 0;
    fuzz::temporaryRoot();
    static bool once = [] {
        dispatch::useManualScheduler();
        return true;
    }();
    (void)once;
    net::SystemInformation first, second;
    size_t split = data[0];
    size_t pair = 0;
    for (size_t at = 1; at + 16 <= size; at += 16, ++pair) {
        int64_t key;
        uint64_t value;
        std::memcpy(&key, data + at, 8);
        std::memcpy(&value, data + at + 8, 8);
        (pair < split ? first : second)[key] = value;
    }
    auto manager = NETMTXManager::sharedMTXManager();
    NETMTXManager::setConnectionStatsFetcher([](uint64_t& t, uint64_t& s, uint64_t& f) {
        t = 3, s = 2, f = 1;
        return true;
    });
    manager->statisticsManagerDidReceiveDirectSystemInformation(first);
    net::SimulatedNetwork::shared().deliverSystemInformation(second);
    dispatch::drain();
    dispatch::advance(std::chrono::milliseconds(150));
    return 0;
}
