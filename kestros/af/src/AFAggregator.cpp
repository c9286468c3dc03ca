/*
 * Collects named numeric entries in two process-wide lists, one for usage and one for sessions,
 * until a caller takes them. Each logging method builds one entry and hands it to add(), whose
 * flag picks the list. Both lists are bounded and each has its own mutex, so logging and taking
 * may happen on different threads. Taking a list also empties it, so an entry is handed out once.
 */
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

// Both stores are created on the first call, and the reset hook is registered just once along with
// them. The hook empties the stores rather than destroying them, so references returned here stay
// valid after a reset.
Store& store(bool session = false) {
    static Store usage, sessions;
    static std::once_flag once;
    std::call_once(once, [] {
        registerSingletonReset([] {
            for (Store* s : {&usage, &sessions}) {
                // The stores are locked one after the other, never together, so no lock order has
                // to be kept.
                std::lock_guard l(s->m);
                s->entries.clear();
            }
        });
    });
    return session ? sessions : usage;
}

void add(AFAggregatorEntry entry, bool session = false) {
    auto& s = store(session);
    std::lock_guard l(s.m);
    // A full list drops its oldest entry to make room, so the most recent kMaxEntries survive.
    if (s.entries.size() >= AFAggregator::kMaxEntries) s.entries.erase(s.entries.begin());
    s.entries.push_back(std::move(entry));
}

}  // namespace

void AFAggregator::logPingTimeout() { add({"PingTimeout", 0}); }

void AFAggregator::logRequestLaunchedApp() { add({"RequestLaunchedApp", 1}); }

void AFAggregator::logRequestCancelAfterSeconds(int64_t seconds) {
    add({"RequestCancel", static_cast<double>(seconds)});
}

void AFAggregator::logTimeToBeepWithDuration(double seconds) { add({"TimeToBeep", seconds}); }
void AFAggregator::logRequestCompletedWithDuration(double seconds) { add({"RequestCompleted", seconds}); }
// Flags are stored as 1.0 or 0.0 because an entry's value is a number. Each call appends a new
// entry and does not replace the previous state.
void AFAggregator::setHasActiveRequest(bool active) { add({"HasActiveRequest", active ? 1.0 : 0.0}, true); }

void AFAggregator::setConnectionType(int connectionType) { add({"ConnectionType", static_cast<double>(connectionType)}, true); }

void AFAggregator::connectionDidFail() { add({"ConnectionFailed", 0}, true); }

void AFAggregator::connectionDidDrop() { add({"ConnectionDropped", 0}, true); }

void AFAggregator::speechResponseFailure() { add({"SpeechResponseFailure", 0}, true); }

void AFAggregator::beginSessionRetryPreferringWWAN(bool prefersWWAN) {
    add({"SessionRetry", prefersWWAN ? 1.0 : 0.0}, true);
}

void AFAggregator::startWaitingForSpeechResponse() { add({"StartWaitingForSpeechResponse", 0}, true); }

void AFAggregator::speechResponseReceived() { add({"SpeechResponseReceived", 0}, true); }

void AFAggregator::logCreateAssistant() { add({"CreateAssistant", 0}, true); }

void AFAggregator::logLoadAssistant() { add({"LoadAssistant", 0}, true); }

std::vector<AFAggregatorEntry> AFAggregator::takeEntries() {
    auto& s = store();
    std::lock_guard l(s.m);
    // Swapping in an empty list under the lock means that an entry added at the same moment lands
    // either in this result or in the next, never in both.
    return std::exchange(s.entries, {});
}

std::vector<AFAggregatorEntry> AFAggregator::takeSessionEntries() {
    auto& s = store(true);
    std::lock_guard l(s.m);
    return std::exchange(s.entries, {});
}

}  // namespace kestros::af
