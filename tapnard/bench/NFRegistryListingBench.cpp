// The contactless registry's listing as the daemon reads it: SELECT of the registry, then GET
// STATUS rounds until the registry stops answering 6310, through the driver wrapper and its
// secure element handle to the simulated controller's scripted secure element. 64 applets come
// back over 10 rounds, their templates cut across round boundaries as a full registry answers.
//
// Beside it, in the same run, the same eleven commands sent as bare driver transceive calls:
// what the wrapper, the handle, the framing, the logging and the parse add per APDU.

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "kestros/nfc/Driver.h"
#include "kestros/nfc/DriverSimulator.h"
#include "kestros/nfc/NFData.h"
#include "kestros/nfc/NFTLV.h"
#include "kestros/testing/bench/BenchSupport.h"
#include "tapnard/HardwareManager/NFDriverWrapper.h"
#include "tapnard/HardwareManager/NFSecureElementHandle.h"
#include "tapnard/QPC/Objects/NFHardwareSecureElementInfo.h"
#include "tapnard/SecureElementWrapper/NFSecureElementWrapper.h"
#include "tapnard/bench/NFBenchSupport.h"

namespace {

using namespace kestros;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr int kApplets = 64;
constexpr int kRounds = 10;
constexpr int kApdusPerListing = 1 + kRounds;

const Bytes kSelectRegistry = {0x00, 0xA4, 0x04, 0x00, 0x09, 0xA0, 0x00, 0x00, 0x01,
                               0x51, 0x43, 0x52, 0x53, 0x00, 0x00};
// GET STATUS with the criteria of a client's listing; P2 (byte 3) is 01 for the following rounds.
const Bytes kGetStatusFirst = {0x80, 0xF2, 0x40, 0x00, 0x0B, 0x4F, 0x00, 0x5C, 0x07,
                               0x4F, 0x9F, 0x70, 0xA6, 0x87, 0xA2, 0xA3, 0x00};
Bytes getStatusNext() {
    Bytes b = kGetStatusFirst;
    b[3] = 0x01;
    return b;
}

// One answer template per applet: its identifier, lifecycle and activation state, family.
Bytes registryContents() {
    Bytes all;
    for (int i = 0; i < kApplets; ++i) {
        Bytes aid = {0xA0, 0x00, 0x00, 0x07, 0x31, 0x10, 0x10, uint8_t(i)};
        Bytes inner = nfc::NFTLV::TLVWithTagValue(0x4F, aid).asData();
        Bytes state = nfc::NFTLV::TLVWithTagValue(0x9F70, Bytes{uint8_t(i % 2 ? 0x0F : 0x07), 0x01}).asData();
        Bytes family = nfc::NFTLV::TLVWithTagValue(0x87, Bytes{0x02}).asData();
        inner.insert(inner.end(), state.begin(), state.end());
        inner.insert(inner.end(), family.begin(), family.end());
        Bytes tlv = nfc::NFTLV::TLVWithTagValue(0x61, inner).asData();
        all.insert(all.end(), tlv.begin(), tlv.end());
    }
    return all;
}

// The registry as rules of the scripted element: each GET STATUS round answers the next slice
// and moves the element's "round" on, so that every listing reads the same ten answers.
nfc::DriverScenario registryScenario() {
    nfc::DriverScenario s;
    s.rules.push_back({kSelectRegistry, false, {{0x90, 0x00}}, {}, {}});
    const Bytes contents = registryContents();
    const size_t slice = (contents.size() + kRounds - 1) / kRounds;
    for (int round = 0; round < kRounds; ++round) {
        size_t from = std::min(contents.size(), size_t(round) * slice);
        size_t to = std::min(contents.size(), from + slice);
        Bytes answer(contents.begin() + long(from), contents.begin() + long(to));
        if (round + 1 < kRounds) answer.insert(answer.end(), {0x63, 0x10});
        else answer.insert(answer.end(), {0x90, 0x00});
        nfc::SeRule rule{round == 0 ? kGetStatusFirst : getStatusNext(), false, {answer}, {}, {}};
        if (round > 0) rule.when["round"] = std::to_string(round);
        rule.set["round"] = std::to_string(round + 1);
        s.rules.push_back(std::move(rule));
    }
    return s;
}

std::vector<Bytes> listingCommands() {
    std::vector<Bytes> out = {kSelectRegistry, kGetStatusFirst};
    for (int round = 1; round < kRounds; ++round) out.push_back(getStatusNext());
    return out;
}

// The eleven commands as bare driver calls, `listings` times over; false when one went unanswered.
bool bareListings(nfc::NFDriver* driver, int64_t listings) {
    const auto commands = listingCommands();
    for (int64_t n = 0; n < listings; ++n) {
        for (const Bytes& command : commands) {
            nfc::NFData* capdu = nfc::NFDataCreateWithBytes(command.data(), uint32_t(command.size()));
            nfc::NFData* rapdu = nfc::NFDriverSecureElementTransceive(driver, capdu);
            nfc::NFDataRelease(capdu);
            if (!rapdu || rapdu->length < 2) return false;
            benchmark::DoNotOptimize(rapdu->bytes[rapdu->length - 1]);
            nfc::NFDataRelease(rapdu);
        }
    }
    return true;
}

void BM_RegistryListing64Applets10Rounds(benchmark::State& state) {
    bench::Load load(state.range(0) != 0);
    tapnard::bench::useDeviceRoot("tapnard-registry-bench");
    auto& sim = nfc::DriverSimulator::shared();
    sim.reset();

    // The daemon's path. The first open reads the device's own scenario; the registry's replaces it.
    auto driver = tapnard::NFDriverWrapper::init();
    if (!driver->openSession()) return state.SkipWithError("the driver did not open");
    sim.load(registryScenario());
    std::shared_ptr<tapnard::NFHardwareSecureElementInfo> info;
    driver->getSecureElementInfo(&info);
    auto handle = std::make_shared<tapnard::NFSecureElementHandle>(driver, info);
    auto wrapper = tapnard::NFSecureElementWrapper::initWithHandle(handle);

    double wrapperWall = 0, wrapperCPU = 0;
    for (auto _ : state) {
        const double cpu = bench::cpuOfSelf();
        const auto start = Clock::now();
        tapnard::NFAppletList applets;
        const uint32_t code = wrapper->getApplications(&applets);
        wrapperWall += std::chrono::duration<double>(Clock::now() - start).count();
        wrapperCPU += bench::cpuOfSelf() - cpu;
        if (code != 0 || applets.size() != size_t(kApplets)) {
            state.SkipWithError(("the listing gave code " + std::to_string(code) + " and " +
                                 std::to_string(applets.size()) + " applets")
                                    .c_str());
            break;
        }
    }
    driver->closeSession();
    if (state.error_occurred()) return;

    // The peer: the same exchange as many times over, straight to the driver.
    nfc::NFDriverConfig config{nullptr, nullptr, nullptr, 0};
    nfc::NFDriver* bare = nfc::NFDriverOpen(&config);
    if (!bare || !nfc::NFDriverLoadStack(bare)) {
        if (bare) nfc::NFDriverClose(bare);
        return state.SkipWithError("the bare driver did not open");
    }
    sim.load(registryScenario());
    const double bareCPUStart = bench::cpuOfSelf();
    const auto bareStart = Clock::now();
    const bool answered = bareListings(bare, state.iterations());
    const double bareWall = std::chrono::duration<double>(Clock::now() - bareStart).count();
    const double bareCPU = bench::cpuOfSelf() - bareCPUStart;
    nfc::NFDriverUnloadStack(bare);
    nfc::NFDriverClose(bare);
    if (!answered) return state.SkipWithError("a bare transceive went unanswered");

    const double apdus = double(state.iterations()) * kApdusPerListing;
    state.counters["apdus"] = kApdusPerListing;
    state.counters["us_per_apdu"] = wrapperWall / apdus * 1e6;
    state.counters["bare_us_per_apdu"] = bareWall / apdus * 1e6;
    state.counters["vs_bare"] = bareWall > 0 ? wrapperWall / bareWall : 0;
    state.counters["cpu_vs_bare"] = bareCPU > 0 ? wrapperCPU / bareCPU : 0;
    sim.reset();
}
BENCHMARK(BM_RegistryListing64Applets10Rounds)->ArgName("load")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
