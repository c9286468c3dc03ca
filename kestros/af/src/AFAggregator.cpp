#include "kestros/af/AFAggregator.h"

#include <mutex>
#include <utility>

#include "kestros/base/Singleton.h"

namespace kestros::af {

namespace {

struct Store {
    std::mutex m;
    std::vector<AFAggregatorEntry> entries;
};

Store& store() {
    static Store s;
    static std::once_flag once;
    std::call_once(once, [] {
        registerSingletonReset([] {
            std::lock_guard l(store().m);
            store().entries.clear();
        });
    });
    return s;
}

void add(AFAggregatorEntry entry) {
    auto& s = store();
    std::lock_guard l(s.m);
    if (s.entries.size() >= AFAggregator::kMaxEntries) s.entries.erase(s.entries.begin());
    s.entries.push_back(std::move(entry));
}

}  // namespace

void AFAggregator::logPingTimeout() { add({"PingTimeout", 0}); }

void AFAggregator::logRequestCancelAfterSeconds(int64_t seconds) {
    add({"RequestCancel", static_cast<double>(seconds)});
}

void AFAggregator::logTimeToBeepWithDuration(double seconds) { add({"TimeToBeep", seconds}); }

std::vector<AFAggregatorEntry> AFAggregator::takeEntries() {
    auto& s = store();
    std::lock_guard l(s.m);
    return std::exchange(s.entries, {});
}

}  // namespace kestros::af
