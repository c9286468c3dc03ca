// Encode/decode speed of a ~10 MB document of mixed types.

#include <benchmark/benchmark.h>

#include "kestros/plist/Serialization.h"

namespace {

using namespace kestros::plist;

// Records like a store of settings and message metadata: strings, numbers, dates, small data,
// nested dictionaries and arrays. Returns the value and its item count.
const Value& document(size_t* items = nullptr) {
    // Being static, count can be updated by the lambda without a capture. The lambda runs once, on
    // the first call, so later calls reuse both the document and its total.
    static size_t count = 0;
    static const Value doc = [] {
        Array records;
        for (int i = 0; i < 40000; ++i) {
            Bytes blob(48);
            // Bytes wrap at 256, so payloads repeat every 256 records; titles repeat every 5000,
            // while identifiers stay unique.
            for (size_t k = 0; k < blob.size(); ++k) blob[k] = static_cast<uint8_t>(i + k);
            records.append(Value::dictionary({
                {"identifier", "record-" + std::to_string(i)},
                {"title", "A title for item number " + std::to_string(i % 5000)},
                {"kind", i % 3 == 0 ? "message" : "note"},
                {"count", i},
                {"size", int64_t(i) * 1000003},
                {"score", i * 0.37},
                {"created", Value::date(700000000.0 + i)},
                {"flagged", i % 2 == 0},
                {"payload", Value::data(blob)},
                {"tags", Value::array({"alpha", "beta", std::to_string(i % 100)})},
                {"location", Value::dictionary({{"lat", 47.3 + i * 1e-5}, {"lon", 8.5 - i * 1e-5}})},
            }));
            // A fixed figure per record, 800000 in total, not derived from the fields above; it
            // has to be kept in step by hand if the record changes.
            count += 20;
        }
        return std::move(records).freeze();
    }();
    if (items) *items = count;
    return doc;
}

void BM_BinaryEncode(benchmark::State& state) {
    size_t items;
    // Fetched before the loop, so building the document is never part of the timing.
    const Value& doc = document(&items);
    size_t bytes = 0;
    for (auto _ : state) {
        auto r = encodeBinary(doc);
        bytes = r->size();
        benchmark::DoNotOptimize(r);
    }
    // Totals over the whole run, which the library divides by time. Item rates compare across
    // formats because the count is the same; byte rates use each format's own encoded size.
    state.SetItemsProcessed(int64_t(state.iterations() * items));
    state.SetBytesProcessed(int64_t(state.iterations() * bytes));
    state.counters["doc_bytes"] = double(bytes);
}

void BM_BinaryDecode(benchmark::State& state) {
    size_t items;
    const Value& doc = document(&items);
    // Encoded once up front, so the loop measures decoding alone.
    Bytes data = *encodeBinary(doc);
    for (auto _ : state) {
        // The result dies at the end of each pass, so freeing the decoded tree is timed too.
        auto r = decodeBinary(data);
        if (!r) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(int64_t(state.iterations() * items));
    state.SetBytesProcessed(int64_t(state.iterations() * data.size()));
    state.counters["doc_bytes"] = double(data.size());
}

void BM_XmlEncode(benchmark::State& state) {
    size_t items;
    const Value& doc = document(&items);
    size_t bytes = 0;
    for (auto _ : state) {
        auto r = encodeXml(doc);
        // Each pass encodes the same document, so the last size stands for all of them.
        bytes = r->size();
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(int64_t(state.iterations() * items));
    state.SetBytesProcessed(int64_t(state.iterations() * bytes));
    state.counters["doc_bytes"] = double(bytes);
}

void BM_XmlDecode(benchmark::State& state) {
    size_t items;
    const Value& doc = document(&items);
    std::string xml = *encodeXml(doc);
    for (auto _ : state) {
        auto r = decodeXml(xml);
        // Marks the run as failed, so that a refused document is not reported as a fast decode.
        if (!r) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(int64_t(state.iterations() * items));
    state.SetBytesProcessed(int64_t(state.iterations() * xml.size()));
    state.counters["doc_bytes"] = double(xml.size());
}

BENCHMARK(BM_BinaryEncode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BinaryDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XmlEncode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XmlDecode)->Unit(benchmark::kMillisecond);

}  // namespace

// Expands to main, so it has to stay outside the unnamed namespace.
BENCHMARK_MAIN();
