// Relay messages encoded and decoded per second: an incoming-call message with its call model
// state, and a reset-state message listing four calls.
#include <benchmark/benchmark.h>

#include "ringwardd/DWXRingwardDaemon/Relay/RWDMessagingRelayMessage.h"

namespace {

// Fixed values keep the encoded size the same from run to run, so results can be compared.
RWDMessagingRelayMessagePtr incomingCall() {
    auto m = std::make_shared<RWDMessagingRelayMessage>();
    m->setType(RWDRelayIncomingCall);
    m->setUniqueProxyIdentifier("8C0F0E6E-8E3B-4F7E-9A55-7D4E1C9B2A10");
    m->setDestinationID("+15551234567");
    m->setSourceIdentifier("Speaker");
    DWXCallModelState s;
    s.holdAllowed = s.swappable = true;
    m->setCallModelState(s);
    m->setService(1);
    m->setCallerNameFromNetwork("Caller");
    m->addProtocolVersion();
    m->setHostCallCreationTime(1.8e9);
    // Sent 10 ms after the call was created. A double near 1.8e9 still resolves steps below a
    // microsecond, so the two times stay distinct.
    m->setMessageSendTime(1.8e9 + 0.01);
    return m;
}

RWDMessagingRelayMessagePtr resetState() {
    auto m = std::make_shared<RWDMessagingRelayMessage>();
    m->setType(RWDRelayResetState);
    for (int i = 0; i < 4; ++i) {
        auto c = std::make_shared<RWDMessagingCall>();
        c->setUniqueProxyIdentifier("CALL-" + std::to_string(i));
        // Statuses alternate 2, 1, 2, 1 over the four calls, and identifiers, destinations and
        // start times differ too, so no two entries are alike.
        c->setStatus(i % 2 ? 1 : 2);
        c->setDestinationID("+1555000000" + std::to_string(i));
        c->setService(1);
        c->setStartTime(1.8e9 + i);
        m->addProtoCall(c);
    }
    return m;
}

void BM_Encode(benchmark::State& state, RWDMessagingRelayMessagePtr (*make)()) {
    // Built once outside the timed loop, so the figures cover encoding and not the setters.
    auto m = make();
    size_t bytes = 0;
    for (auto _ : state) {
        auto d = m->data();
        bytes += d.size();
        benchmark::DoNotOptimize(d);
    }
    state.SetBytesProcessed(int64_t(bytes));
    state.SetItemsProcessed(state.iterations());
}

void BM_Decode(benchmark::State& state, RWDMessagingRelayMessagePtr (*make)()) {
    // The message is encoded once before timing starts, and each pass decodes the same bytes.
    auto d = make()->data();
    for (auto _ : state) {
        auto m = RWDMessagingRelayMessage::withData(d);
        // Keeps the compiler from discarding a decoded message that nothing else reads.
        benchmark::DoNotOptimize(m);
    }
    state.SetBytesProcessed(int64_t(state.iterations() * d.size()));
    state.SetItemsProcessed(state.iterations());
}

// Each message is measured in both directions through the same builder, so its encode and decode
// rates refer to equal content.
BENCHMARK_CAPTURE(BM_Encode, IncomingCall, &incomingCall);
BENCHMARK_CAPTURE(BM_Decode, IncomingCall, &incomingCall);
BENCHMARK_CAPTURE(BM_Encode, ResetStateFourCalls, &resetState);
BENCHMARK_CAPTURE(BM_Decode, ResetStateFourCalls, &resetState);

}  // namespace

BENCHMARK_MAIN();
