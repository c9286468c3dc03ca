// A loyalty terminal's exchange as the daemon runs it, the controller left out: the host card
// emulation loop reads each command from an in-memory reader, offers the select to the
// value-added service session, which hands it and the GET VAS DATA after it to its loyalty agent,
// and the answers go back to the reader; the reader then leaves and the session reports the
// exchange. Reported per command ("per_apdu"), for a client with `cards` cards whose merchant's
// card is the last one. A terminal gives the device a few milliseconds per command; the daemon's
// own share should stay well under one.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "kestros/dispatch/Queue.h"
#include "kestros/nfc/NFData.h"
#include "kestros/nfc/NFMTXLogger.h"
#include "tapnard/HardwareManager/NFHostCardEmulationManager.h"
#include "tapnard/HardwareManager/NFLoyaltyAgent.h"
#include "tapnard/HardwareManager/NFValueAddedServiceSession.h"
#include "tapnard/bench/NFBenchSupport.h"

namespace {

using namespace tapnard;

Bytes bytes(const std::string& hex) { return *kestros::nfc::NF_dataWithHexString(hex); }

std::string repeated(const std::string& byteHex, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += byteHex;
    return out;
}

const std::string kSelect = "00A404000A4F53452E5641532E303100";
// Version, the merchant (32 bytes of 4B) and capabilities "loyalty only".
const std::string kGetVasData = "80CA01012F9F220201009F2520" + repeated("4B", 32) + "9F26040000000200";

// The reader's side without a controller: its commands in order, then it leaves.
class InMemoryReader final : public NFHostCardEmulationDeviceHandleInteface {
public:
    explicit InMemoryReader(const std::vector<Bytes>* commands) : commands_(commands) {}
    void arrive() {
        next_ = 0;
        answered_ = 0;
        ok_ = true;
    }
    std::optional<Bytes> readAPDU() override {
        if (next_ >= commands_->size()) return std::nullopt;
        return (*commands_)[next_++];
    }
    bool sendAPDU(const Bytes& data) override {
        // Each answer ends in 90 00: the select's and the whole pass.
        ok_ = ok_ && data.size() >= 2 && data[data.size() - 2] == 0x90 && data.back() == 0x00;
        ++answered_;
        return true;
    }
    bool answeredAll() const { return ok_ && answered_ == commands_->size(); }

private:
    const std::vector<Bytes>* commands_;
    size_t next_ = 0;
    size_t answered_ = 0;
    bool ok_ = true;
};

void BM_ValueAddedServiceExchange(benchmark::State& state) {
    tapnard::bench::useDeviceRoot("tapnard-vas-exchange-bench");
    auto agent = NFLoyaltyAgent::init();
    NFLoyaltyAgent::Cards cards;
    for (int64_t i = 0; i < state.range(0); ++i) {
        auto c = NFValueAddedServiceCard::init();
        c->setIdentifier(Bytes(32, i + 1 == state.range(0) ? 0x4B : uint8_t(i)));
        c->setType(1);
        c->setToken(Bytes(16, 0x70));
        c->setData(Bytes(100, 0x50));
        cards.push_back(c);
    }
    agent->setHostCards(std::move(cards));
    // A session without a client connection: its callbacks go nowhere, as for a client gone.
    auto session = std::make_shared<NFValueAddedServiceSession>(
        std::make_shared<NFSessionRemoteObject>(std::weak_ptr<kestros::qpc::ObjectConnection>(), 1),
        kestros::dispatch::Queue::createSerial("tapnard-vas-exchange-bench"), agent);
    auto manager = NFHostCardEmulationManager::init([](bool) { return true; });
    manager->addApplet(session);

    const std::vector<Bytes> commands = {bytes(kSelect), bytes(kGetVasData)};
    auto reader = std::make_shared<InMemoryReader>(&commands);
    for (auto _ : state) {
        reader->arrive();
        manager->runHostCardEmulation(reader, false);
        if (!reader->answeredAll()) {
            state.SkipWithError("the reader did not get the pass");
            break;
        }
    }
    state.counters["per_apdu"] = benchmark::Counter(double(state.iterations() * commands.size()),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    manager->removeApplet(session);
    kestros::nfc::NFMTXLogger::resetForTests();
}
BENCHMARK(BM_ValueAddedServiceExchange)->ArgName("cards")->Arg(1)->Arg(16)->Arg(64)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
