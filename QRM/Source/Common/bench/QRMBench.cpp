// Phone-number parsing and persistent-property writes (each rewrites the whole file).
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "QRM/Source/Common/QRMPersistentProperties.h"
#include "QRM/Source/Common/QRMPhoneNumber.h"
#include "kestros/base/Singleton.h"
#include "kestros/root/Root.h"

namespace {

void BM_PhoneNumberParse(benchmark::State& state) {
    const std::string texts[] = {"+1 (408) 555-1234", "555-TIME", "*21#12345", "01144 20 7946 0958"};
    size_t i = 0;
    for (auto _ : state) {
        // The mask cycles through the four texts and works because their count is a power of two;
        // another count needs a different mask or a modulo.
        QRMPhoneNumber n(texts[i++ & 3]);
        benchmark::DoNotOptimize(n.digitsWithInternationalPrefix());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PhoneNumberParse);

void BM_PersistentPropertySetWith50Keys(benchmark::State& state) {
    // mkdtemp replaces the X characters in place, so afterwards tmpl holds the real folder name.
    std::string tmpl = (std::filesystem::temp_directory_path() / "qrm-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) {
        state.SkipWithError("no temporary folder");
        return;
    }
    // The root must point at the temporary folder before the first property is set, or the writes
    // would go to the normal root.
    kestros::root::setRoot(tmpl);
    for (int k = 0; k < 50; ++k) QRMPersistentProperties::setUInt32("Bench::key" + std::to_string(k), k);
    uint32_t v = 0;
    // Incrementing gives each write a value different from the stored one.
    for (auto _ : state) QRMPersistentProperties::setUInt32("Bench::key25", ++v);
    state.SetItemsProcessed(state.iterations());
    // Singletons are reset before the folder goes, so the loaded properties do not carry over past
    // this benchmark.
    kestros::resetSingletonsForTests();
    std::filesystem::remove_all(tmpl);
    kestros::root::setRoot({});
}
BENCHMARK(BM_PersistentPropertySetWith50Keys);

}  // namespace

BENCHMARK_MAIN();
