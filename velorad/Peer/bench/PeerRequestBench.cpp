// Peer request round trip: from a wrist channel's send of a get-data request until its
// completion holds the phone's answer, both devices on the in-process fabric with worker threads.
// Encoding, the two channel queues, the fabric's delivery both ways and the decoding are in it.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>

#include "kestros/lks/Fabric.h"
#include "velorad/Peer/VLDPBDeviceMessages.h"
#include "velorad/Peer/VLDPeerConnection.h"

namespace {

namespace lks = kestros::lks;

// Stands in for the phone's side and answers on the calling queue with a fixed record, so no
// settings lookup is counted in the measured time. The request is not inspected, because this
// benchmark sends one kind.
struct Answering : VLDPeerConnectionDelegate {
    void peerConnectionHandlePBSubclass(VLDPeerConnection&, const kestros::pb::MessagePtr&,
                                        VLDPeerResponseCompletion completion) override {
        auto m = std::make_shared<_VLDPBDeviceSetDataRequest>();
        VLDSharedData d;
        d.veloraEnabled = true;
        d.languageCode = "en-GB";
        d.hostname = "assistant.quillon.invalid";
        m->_vld_setData(d);
        if (completion) completion(m, std::nullopt);
    }
};

// Keeps one request in flight at a time: the loop sends, blocks until the completion has run, then
// goes round again. Both devices and channels are made before the loop, so their creation is not
// timed. The result is therefore a latency, not the throughput of many requests together.
void BM_PeerRequestRoundTrip(benchmark::State& state) {
    auto fabric = lks::Fabric::create();
    auto wrist = *lks::Endpoint::attach(lks::DeviceRecord{"WRIST-B", "Wrist", "Wrist3,1", "bench", true}, fabric);
    auto phone = *lks::Endpoint::attach(lks::DeviceRecord{"PHONE-B", "Phone", "Phone14,2", "bench", true}, fabric);
    auto delegate = std::make_shared<Answering>();
    auto phoneChannel = VLDPeerConnection::initWithServiceIdentifier(VLDDeviceServiceIdentifier,
                                                                     &VLDDeviceRequestTypeForClass, false, phone);
    phoneChannel->setDelegateForRequestTypes(delegate, &VLDDeviceRequestClassForType);
    auto wristChannel = VLDPeerConnection::initWithServiceIdentifier(VLDDeviceServiceIdentifier,
                                                                     &VLDDeviceRequestTypeForClass, false, wrist);
    std::mutex m;
    std::condition_variable cv;
    for (auto _ : state) {
        bool done = false;
        wristChannel->sendRequest(std::make_shared<_VLDPBDeviceGetDataRequest>(), &_VLDPBDeviceSetDataRequest::cls(),
                                  [&](kestros::pb::MessagePtr response, std::optional<kestros::Error>) {
                                      if (!response) state.SkipWithError("no answer");
                                      // The flag is set and the waiter notified under the lock, so
                                      // the benchmark thread cannot go on and end the life of done
                                      // while this block still uses it. It is set even without a
                                      // response, which spares a wait of 5 seconds.
                                      std::lock_guard l(m);
                                      done = true;
                                      cv.notify_one();
                                  });
        std::unique_lock l(m);
        // The predicate is tested before sleeping, so an answer that came before the wait began is
        // not missed.
        if (!cv.wait_for(l, std::chrono::seconds(5), [&] { return done; })) {
            state.SkipWithError("timed out");
            // SkipWithError marks the run but does not leave the loop, so the break is needed.
            break;
        }
    }
    // Both channels go before the endpoints they were made on are detached.
    wristChannel.reset();
    phoneChannel.reset();
    wrist->detach();
    phone->detach();
}
// The benchmark thread mostly sleeps while other threads do the work, so its CPU time would say
// little; wall time is measured instead.
BENCHMARK(BM_PeerRequestRoundTrip)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
