// A second device for the cross-process sync test: on its own device root it joins the fabric hub
// and the shared cloud store named on its command line, prints each record update it receives as
// "<transport> <key>" and answers a "ping" record with a "pong" record on both transports.
//
//   SyncPeer <device root> <hub name> <cloud store file> <seconds>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "QRM/Modules/Nimbrel/LKSConfigSync.h"
#include "QRM/Modules/Nimbrel/NimbrelConfigSync.h"
#include "kestros/lks/Fabric.h"
#include "kestros/root/Root.h"

using kestros::plist::Value;

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: SyncPeer <root> <hub> <store> <seconds>\n");
        return 2;
    }
    kestros::root::setRoot(argv[1]);
    ::setenv("KESTROS_CLOUD_KVS", argv[3], 1);
    auto endpoint = kestros::lks::Endpoint::connect({"WATCH-PROC", "Watch", "Watch5,1", "acct", false}, argv[2]);
    if (!endpoint) {
        std::fprintf(stderr, "no hub: %s\n", endpoint.error().description().c_str());
        return 1;
    }
    auto queue = kestros::dispatch::Queue::createSerial("PhoneServicesControl");
    auto lks = LKSConfigSync::create("com.quillon.private.alvorn.drumvel.settings", "[w]", nullptr, *endpoint);
    auto kvs = NimbrelConfigSync::create();
    std::atomic<bool> answered{false};
    auto on = [&](const char* transport) {
        return [&, transport](const SyncRecords& records, const SyncKeys& keys) {
            for (auto& [k, v] : syncRecordPairs(records, keys)) {
                std::printf("%s %s\n", transport, k.c_str());
                std::fflush(stdout);
                if (k == "ping" && v) {
                    Value pong = Value::dictionary({{"from", "watch"}});
                    lks->update("pong", pong);
                    kvs->update("pong", pong);
                    kvs->updateComplete();
                    answered = true;
                }
            }
        };
    };
    queue->sync([&] {
        lks->startSync(queue, on("LKS"));
        kvs->startSync(queue, on("KVS"));
    });
    std::printf("ready\n");
    std::fflush(stdout);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(argv[4]));
    while (std::chrono::steady_clock::now() < deadline && !answered)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Let the answer leave before the connection closes.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    queue->sync([&] {
        lks.reset();
        kvs.reset();
    });
    return answered ? 0 : 3;
}
