// A process of its own that does nothing on air but scan: it prints "scanning" once its scan runs
// and "heard <peer> <manufacturer data in hex>" for each advertiser it hears, and ends when its
// standard input closes.
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>

#include "kestros/bt/Bluetooth.h"
#include "kestros/dispatch/Queue.h"

namespace {

using namespace kestros;
using namespace kestros::bt;

std::string hex(const Bytes& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

struct Listener : CentralManagerDelegate {
    std::mutex m;
    std::condition_variable cv;
    bool poweredOn = false;
    void centralManagerDidUpdateState(CentralManager& central) override {
        std::lock_guard l(m);
        poweredOn = central.state() == ManagerState::PoweredOn;
        cv.notify_all();
    }
    void centralManagerDidDiscoverPeripheral(CentralManager&, const std::shared_ptr<RemotePeripheral>& peripheral,
                                             const AdvertisementData& advertisement, int) override {
        std::lock_guard l(m);
        std::cout << "heard " << peripheral->identifier().string() << " " << hex(advertisement.manufacturerData)
                  << std::endl;
    }
};

}  // namespace

int main() {
    auto listener = std::make_shared<Listener>();
    auto queue = dispatch::Queue::createSerial("bt.scanner");
    CentralManager::Options options;
    options.showPowerAlert = false;
    options.tellInitialState = true;
    auto central = CentralManager::create(listener, queue, options);
    {
        std::unique_lock l(listener->m);
        listener->cv.wait(l, [&] { return listener->poweredOn; });
    }
    ScanOptions scan;
    scan.allowDuplicates = false;
    {
        // Held from the start of the scan until "scanning" is out: what the scan hears at once
        // is told on the queue and waits for the lock, so it never comes before "scanning".
        std::lock_guard l(listener->m);
        if (auto s = central->scanForPeripherals({}, scan); !s.ok()) {
            std::cerr << "scanner: " << s.error().description() << "\n";
            return 1;
        }
        std::cout << "scanning" << std::endl;
    }
    // Runs until the test closes standard input or stops it.
    char c;
    while (::read(STDIN_FILENO, &c, 1) > 0) {
    }
    central->stopScan();
    queue->sync([] {});
    return 0;
}
