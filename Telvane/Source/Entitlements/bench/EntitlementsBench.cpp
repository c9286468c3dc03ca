// One entitlement transaction from the request to the results handed to the controller (JSON
// body, the driver's gate and back-off timer, response parsing; the transport answers at once),
// and seal and open of a 4 KB relay-calling record.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "Telvane/Source/Entitlements/HttpCommandDriver.h"
#include "Telvane/Source/Entitlements/NimbrelCryptoService.h"
#include "kestros/dispatch/Scheduler.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"

namespace {

using namespace entitlements;
using kestros::plist::Value;

// Stands in for the server by building the answer from the request itself: each action gets status
// 6000 and each name in it 6100, which the controller tests see as Allowed. No network time enters
// the measurement, but parsing the request and writing the answer do, since both happen inside the
// timed loop.
class AnsweringTransport : public EntitlementTransport {
public:
    std::shared_ptr<void> send(const Request& request, kestros::dispatch::QueuePtr queue, Completion completion) override {
        auto body = Json::parse(request.body.begin(), request.body.end());
        Json answers = Json::array();
        // Expects each action to carry its names and its id, which holds for the entitlement
        // queries sent here. The id is echoed as the response id so that the answer can be matched
        // to its action.
        for (const auto& e : body) {
            Json entries = Json::array();
            for (const auto& n : e["entitlement-names"]) entries.push_back({{"entitlement-name", n}, {"entitlement-status", 6100}});
            answers.push_back({{"response-id", e["request-id"]}, {"status", 6000}, {"response", entries}});
        }
        auto r = std::make_shared<fku::Http::HttpResponse>();
        r->result = fku::Http::ErrorType::kCompleted;
        r->status = 200;
        const std::string text = answers.dump();
        r->body.assign(text.begin(), text.end());
        // Queued instead of called directly, so send returns before the completion runs, as with a
        // real transport. The closure owns the response and a copy of the completion.
        queue->async([completion, r] { completion(r); });
        // A placeholder handle: releasing it does not stop the completion queued above.
        return std::make_shared<int>(0);
    }
};

// Counts the entitlement results and ignores the other answers, which are overridden because the
// interface demands them. The count proves after the loop that the transactions were completed.
class CountingClient : public ICommandDriverClient {
public:
    size_t results = 0;
    void handleEntitlementQueryResult(const EntitlementResults&) override { ++results; }
    void handleSetEntitlementResult(EventCause, std::shared_ptr<const SetEntitlementResults>) override {}
    void handleGetProvisioningResult(EventCause, std::shared_ptr<const GetProvisioningResults>) override {}
    void handleSetProvisioningResult(EventCause, std::shared_ptr<const SetProvisioningResults>) override {}
    void handleRegisteredLocationStatusResult(EventCause, std::shared_ptr<const GetPSASResult>) override {}
    void handleEnablePushNotificationResult(EventCause, const EnablePushNotificationResult&) override {}
    void handleDisablePushNotificationResult(EventCause, const DisablePushNotificationResult&) override {}
    void handlePhoneNumberResult(const PhoneNumberResult&) override {}
    void handleAuthenticationTokens(std::optional<std::vector<uint8_t>>, std::optional<std::vector<uint8_t>>,
                                    std::optional<AuthenticationResponseData>) override {}
    void handleUsageStatusResult(const AccountInfoResult&, bool) override {}
    void handleUpdatePushTokenResult(bool) override {}
    void handleVVMAccountStatusResult(const std::map<int, std::string>&) override {}
};

void BM_TransactionToResults(benchmark::State& state) {
    // Chosen before the driver exists, so that its queued work runs inside drain() and thus within
    // the timed loop.
    kestros::dispatch::useManualScheduler();
    // A writable array, because mkdtemp replaces the X characters in place; the same array then
    // names the directory to remove at the end.
    char dir[] = "/tmp/entitlements-bench-XXXXXX";
    kestros::root::setRoot(::mkdtemp(dir));
    const auto prefs = kestros::root::path("/var/mobile/Library/Preferences/com.quillon.carrier.plist");
    std::filesystem::create_directories(prefs.parent_path());
    (void)kestros::plist::writeFile(
        prefs,
        Value::dictionary({{"CarrierEntitlements",
                            Value::dictionary({{"ServerAddress", Value(std::string("https://entitlements.example/"))}})}}),
        kestros::plist::Format::Xml);
    auto client = std::make_shared<CountingClient>();
    auto driver = HttpCommandDriver::create(kDriverContextCell, 1, std::make_shared<AnsweringTransport>());
    driver->setClient(client);
    driver->start();
    driver->wifiAvailabilityChanged(true);
    // Finishes the start-up work here, so that it is not charged to the first iteration.
    kestros::dispatch::drain();
    EntitlementMask mask;
    // Bits 6, 7 and 3 are VoLTE, VoWiFi and Tethering.
    mask.set(6).set(7).set(3);
    for (auto _ : state) {
        driver->queryEntitlements(mask);
        // Runs the whole transaction to its result before the next query is made, so that queries
        // don't overlap.
        kestros::dispatch::drain();
    }
    // Expects exactly one result per iteration. A query that was held back or merged with another
    // would make the timing meaningless, so the run is marked as failed.
    if (client->results != size_t(state.iterations())) state.SkipWithError("a transaction got no results");
    // The driver goes first and its remaining work is drained, before the directory with its
    // settings is deleted.
    driver.reset();
    kestros::dispatch::drain();
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_TransactionToResults);

void BM_SealAndOpen4KRecord(benchmark::State& state) {
    // Made once outside the loop, so that creating the secret is not measured.
    const auto secret = makeSecretBytes();
    const Value record = Value::dictionary({{"payload", Value::data(std::vector<uint8_t>(4096, 0x5a))}});
    for (auto _ : state) {
        auto sealed = encodePropertyList(record, secret);
        auto opened = decodePropertyList(*sealed, secret);
        // Keeps the compiler from discarding the opened record as unused.
        benchmark::DoNotOptimize(opened);
    }
}
BENCHMARK(BM_SealAndOpen4KRecord);

}  // namespace
BENCHMARK_MAIN();
