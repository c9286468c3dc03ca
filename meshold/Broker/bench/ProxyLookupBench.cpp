// Proxy matching as every new connection endpoint runs it: 1,000 lookups, each against settings
// with 100 exceptions (domain patterns, wildcards and address prefixes) that none of them matches,
// so every exception is tried.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>

#include <filesystem>

#include "kestros/net/ProxySettings.h"
#include "kestros/net/SystemProxies.h"
#include "kestros/root/Root.h"
#include "meshold/Broker/NETProxyLookup.h"

namespace {

using namespace kestros;
using kestros::plist::Value;

// The static's initializer runs once per process, however often the benchmark library re-enters
// the benchmark function while it settles on an iteration count, so the directory is made and the
// root set a single time.
void setRoot() {
    static bool done = [] {
        static const auto root = std::filesystem::temp_directory_path() / "meshold-proxy-bench";
        std::filesystem::create_directories(root);
        root::setRoot(root);
        return true;
    }();
    (void)done;
}

// The remainder of i picks the kind of exception, so a count of 100 gives 25 of each, and i inside
// the text keeps the entries distinct.
Value settingsWithExceptions(int count) {
    std::vector<Value> exceptions;
    for (int i = 0; i < count; ++i) {
        switch (i % 4) {
            case 0: exceptions.emplace_back("*.branch" + std::to_string(i) + ".corp.lan"); break;
            case 1: exceptions.emplace_back("host" + std::to_string(i) + ".intra.lan"); break;
            case 2: exceptions.emplace_back("a.*.zone" + std::to_string(i) + ".lan"); break;
            default: exceptions.emplace_back("10." + std::to_string(i % 250) + ".0.0/16"); break;
        }
    }
    return Value::dictionary({{net::kProxiesHTTPSEnable, Value::integer(int64_t(1))},
                              {net::kProxiesHTTPSProxy, Value("px.corp.lan")},
                              {net::kProxiesHTTPSPort, Value::integer(int64_t(8443))},
                              {net::kProxiesExceptionsList, Value::array(std::move(exceptions))}});
}

void BM_ThousandLookupsAgainstHundredExceptions(benchmark::State& state) {
    setRoot();
    const std::optional<Value> settings = settingsWithExceptions(100);
    std::vector<net::nw_endpoint_t> endpoints;
    // Each host ends in ".example" while the name patterns end in ".lan", so no lookup can stop
    // early on a match.
    for (int i = 0; i < 1000; ++i)
        endpoints.push_back(net::nw_endpoint_create_host(("mail" + std::to_string(i) + ".example").c_str(), 443));
    auto parameters = net::nw_parameters_create();
    parameters->url = "https://mail.example/";
    parameters->proxyConfiguration = std::make_shared<const Value>(*settings);
    for (auto _ : state) {
        for (auto& endpoint : endpoints) {
            // A lookup object serves one endpoint, so its creation and cancellation are part of
            // the measured time.
            auto lookup = NETProxyLookup::initWithParameters(parameters, endpoint, 1, 1);
            benchmark::DoNotOptimize(lookup->findMatchingProxies());
            lookup->cancel();
        }
    }
    // The factor must equal the number of endpoints for the reported rate to mean lookups per
    // second.
    state.SetItemsProcessed(int64_t(state.iterations()) * 1000);
}
// The time shown covers one pass over the endpoints: 1 ms there is 1 µs per lookup.
BENCHMARK(BM_ThousandLookupsAgainstHundredExceptions)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
