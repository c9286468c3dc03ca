// The loyalty agent's own share of a terminal's time: each of the terminal's two commands (the
// select with its fresh nonce, and GET VAS DATA answered with a 100-byte pass), from the parsed
// command to the response bytes. The merchant's card is the last of `cards` cards, so the lookup
// walks the whole list. Terminals give the device a few milliseconds per command; the agent
// should stay well under one.

#include <benchmark/benchmark.h>

#include <string>

#include "kestros/nfc/NFData.h"
#include "kestros/nfc/NFMTXLogger.h"
#include "tapnard/HardwareManager/NFLoyaltyAgent.h"
#include "tapnard/bench/NFBenchSupport.h"

namespace {

using namespace tapnard;

NFCommandAPDU parse(const std::string& hex) { return *NFCommandAPDU::initWithBytes(*kestros::nfc::NF_dataWithHexString(hex)); }

std::shared_ptr<NFLoyaltyAgent> agentWithCards(int64_t count) {
    auto agent = NFLoyaltyAgent::init();
    NFLoyaltyAgent::Cards cards;
    for (int64_t i = 0; i < count; ++i) {
        auto c = NFValueAddedServiceCard::init();
        c->setIdentifier(Bytes(32, i + 1 == count ? 0x4B : uint8_t(i)));
        c->setType(1);
        c->setToken(Bytes(16, 0x70));
        c->setData(Bytes(100, 0x50));
        cards.push_back(c);
    }
    agent->setHostCards(std::move(cards));
    return agent;
}

const std::string kSelect = "00A404000A4F53452E5641532E3031";
std::string repeated(const std::string& byteHex, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += byteHex;
    return out;
}

// Version, the merchant (32 bytes of 4B) and capabilities "loyalty only".
const std::string kGetVasData = "80CA01012F" "9F22020100" "9F2520" + repeated("4B", 32) +
                                "9F260400000002";

void BM_LoyaltyAgentSelect(benchmark::State& state) {
    tapnard::bench::useDeviceRoot("tapnard-loyalty-agent-bench");
    auto agent = agentWithCards(state.range(0));
    const NFCommandAPDU select = parse(kSelect);
    for (auto _ : state) {
        agent->handleDeselect();
        benchmark::DoNotOptimize(agent->handleAPDU(select));
    }
    kestros::nfc::NFMTXLogger::resetForTests();
}
BENCHMARK(BM_LoyaltyAgentSelect)->ArgName("cards")->Arg(1)->Arg(16)->Unit(benchmark::kMicrosecond);

void BM_LoyaltyAgentGetVasData(benchmark::State& state) {
    tapnard::bench::useDeviceRoot("tapnard-loyalty-agent-bench");
    auto agent = agentWithCards(state.range(0));
    const NFCommandAPDU select = parse(kSelect);
    const NFCommandAPDU getVasData = parse(kGetVasData);
    agent->handleAPDU(select);
    for (auto _ : state) {
        auto response = agent->handleAPDU(getVasData);
        if (!response || response->status() != 0x9000) {
            state.SkipWithError("the terminal did not get the pass");
            break;
        }
        benchmark::DoNotOptimize(response);
    }
    kestros::nfc::NFMTXLogger::resetForTests();
}
BENCHMARK(BM_LoyaltyAgentGetVasData)->ArgName("cards")->Arg(1)->Arg(16)->Arg(64)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
