// The resume delay a user feels on the other device: from a peer's payload request to its
// completion, with an app that saves and answers at once. Reported as the median and the 99th
// percentile of single requests.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "kestros/activity/TrailmarkInfo.h"
#include "kestros/log/Sink.h"
#include "kestros/root/Root.h"
#include "trailmand/Server/TRKAdvertisingPass.h"
#include "trailmand/Server/TRKDedoZeduzedeAdvertisableItem.h"
#include "trailmand/Server/TRKPivantaManager.h"

namespace {

using namespace trailmand;
using kestros::plist::Value;

// Fixed answers in place of the platform's, so the device's lock history, policy or battery state
// cannot decide whether a request is served.
struct OpenState : TRKSystemStateInputs {
    bool deviceUnlockedSinceBoot() override { return true; }
    bool activityContinuationAllowedByPolicy() override { return true; }
    bool isBatterySaverModeEnabled() override { return false; }
};

// The app's side of an item, answering on the caller's thread. The owner is held weakly, so the
// app does not keep the manager alive; manager() gives null once the last owner has let go.
struct PromptApp : TRKDedoZeduzedeItemClient {
    std::weak_ptr<TRKPivantaManager> owner;
    std::shared_ptr<TRKPivantaManager> manager() const override { return owner.lock(); }
    std::string teamID() const override { return "TEAMBIRCH22"; }
    long processIdentifier() const override { return 808; }
    bool isEligibleToAdvertiseWithUUID(const kestros::UUID&) override { return true; }
    bool isEligibleToAlwaysAdvertiseWithUUID(const kestros::UUID&) override { return false; }
    bool isDirtyActivityWithUUID(const kestros::UUID&) override { return true; }
    // The handler runs before the call returns, so no waiting for an app enters the measured time;
    // what remains is the daemon's own work.
    bool askSourceProcessToUpdateActivityWithUUID(const kestros::UUID&, bool, TRKItemCompletionHandler h) override {
        h(std::nullopt);
        return true;
    }
    bool didResumeTrailmarkWithUUID(const kestros::UUID&, TRKItemCompletionHandler h) override {
        h(std::nullopt);
        return true;
    }
};

// The library may call this function several times while it settles on an iteration count. The
// root path is therefore made once, creating its directories tolerates existing ones, and each
// call builds its own manager and item before the timed loop. Log output to stderr is off so that
// writing it does not count.
void BM_ServePayloadRequest(benchmark::State& state) {
    kestros::log::setStderrEnabled(false);
    static const auto root = std::filesystem::temp_directory_path() / "trailmand-serve-bench";
    std::filesystem::create_directories(root);
    kestros::root::setRoot(root);

    TRKPivantaManagerEnvironment env;
    env.systemStateInputs = std::make_shared<OpenState>();
    auto manager = TRKPivantaManager::pivantaManager(std::move(env));
    // The loop dereferences the advertiser, so a manager without one ends the run with an error
    // here.
    if (!manager->advertiser()) {
        state.SkipWithError("no activity advertiser");
        return;
    }
    auto app = std::make_shared<PromptApp>();
    app->owner = manager;
    auto item = std::make_shared<TRKDedoZeduzedeAdvertisableItem>(kestros::UUID::random(), app);
    item->setType(1);
    item->setTypeIdentifier("com.birchnotes.page");
    item->setTitle("Spring census");
    // The 2000-character draft makes up nearly all of the user info, so the request is not timed
    // on an almost empty record.
    Value info = Value::dictionary({{"page", Value(int64_t(42))}, {"scroll", Value(0.375)}, {"draft", Value(std::string(2000, 'w'))}});
    item->setEncodedUserInfo(kestros::activity::packUserInfo(info));
    manager->addAdvertiseableItem(item);
    manager->setCurrentAdvertisedItem(item);
    // Taken after the item has its type and contents. The item's bytes plus two more form the
    // advertisement the peer asks about, built once so that the loop times only the request.
    auto bytes = *item->advertisingBytes();
    bytes.push_back(0);
    bytes.push_back(0x80);
    kestros::activity::KRDevice peer{"3E2A1B0C-9D8E-4F7A-8B6C-5D4E3F2A1B0C", "Field phone", "Phone7,1",
                                     kTRKPhoneOSProductName, "14A1"};

    std::vector<double> micros;
    for (auto _ : state) {
        // The completion must run before the request call returns, since the flag is read straight
        // after it. A request that is refused or still pending ends the benchmark with an error
        // instead of adding a misleadingly short time.
        bool answered = false;
        auto start = std::chrono::steady_clock::now();
        manager->activityPayloadForAdvertisementPayload(*manager->advertiser(), bytes, peer,
                                                        [&](auto, auto payload, auto) { answered = bool(payload); });
        auto end = std::chrono::steady_clock::now();
        if (!answered) {
            state.SkipWithError("request not answered");
            break;
        }
        // Single times are kept because the library's own figure is an average, which hides slow
        // requests. The vector grows after the second clock reading, so its allocations are not
        // counted.
        micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    if (!micros.empty()) {
        std::sort(micros.begin(), micros.end());
        // An even count takes the upper of the two middle values: 200 samples use index 100 for
        // the median and 198 for the 99th percentile. Up to 100 samples, the latter is simply the
        // slowest request.
        state.counters["p50_us"] = micros[micros.size() / 2];
        state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
    }
}
BENCHMARK(BM_ServePayloadRequest);

}  // namespace

BENCHMARK_MAIN();
