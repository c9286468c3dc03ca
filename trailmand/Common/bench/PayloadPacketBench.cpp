// Encoding and decoding of payload packets of the default maximum size (9,984 bytes, the size a
// peer's request is answered within) and of 1 MiB (compressed on the wire).
#include <benchmark/benchmark.h>

#include <random>

#include "kestros/log/Sink.h"
#include "trailmand/Common/TRKBTLEZizuDizereraRataEncoding.h"

namespace {

using trailmand::Bytes;
using trailmand::DedoZeduzedeToBTLEPayload;

// User info that compresses about as well as archived property lists do: words from a small set.
Bytes userInfo(size_t size) {
    static const char* words[] = {"title", "article", "position", "scroll", "0.375", "reader", "https", "$class"};
    std::mt19937 random(357);
    Bytes out;
    out.reserve(size);
    while (out.size() < size) {
        const char* w = words[random() % 8];
        for (const char* c = w; *c && out.size() < size; ++c) out.push_back(uint8_t(*c));
        if (out.size() < size) out.push_back(uint8_t(random()));
    }
    return out;
}

std::shared_ptr<DedoZeduzedeToBTLEPayload> packet(size_t size) {
    // What the framing and the other items take, so that the packet is `size` bytes unpacked.
    auto p = DedoZeduzedeToBTLEPayload::init(std::nullopt, "Reading list", std::nullopt, Bytes{}, "QX7TEAM001",
                                             "com.example.reader.article");
    p->setWebpageURL("https://reader.example/a/17");
    size_t framing = p->encodeAsData().size();
    p->setUserInfoPayload(userInfo(size - framing));
    return p;
}

void BM_Encode(benchmark::State& state) {
    kestros::log::setStderrEnabled(false);
    auto p = packet(size_t(state.range(0)));
    size_t wire = 0;
    for (auto _ : state) {
        Bytes bytes = p->encodeAsData();
        wire = bytes.size();
        benchmark::DoNotOptimize(bytes.data());
    }
    state.counters["wire_bytes"] = double(wire);
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_Decode(benchmark::State& state) {
    kestros::log::setStderrEnabled(false);
    Bytes bytes = packet(size_t(state.range(0)))->encodeAsData();
    for (auto _ : state) {
        auto p = DedoZeduzedeToBTLEPayload::initWithData(bytes);
        if (!p) state.SkipWithError("packet does not decode");
        benchmark::DoNotOptimize(p.get());
    }
    state.counters["wire_bytes"] = double(bytes.size());
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

BENCHMARK(BM_Encode)->Arg(9984)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Decode)->Arg(9984)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
