/*
 * Remembers recent multipath failures in one process-wide list and answers whether a host should
 * go without multipath for now. Reports and queries both go through lookup, which also drops
 * expired entries, so no timer is needed. An entry matches on host text, interface index and the
 * network's current signature hash together; after a move to another network the old entry stays
 * until it expires or is evicted, but no longer matches. The list has no lock, so callers have to
 * stay on one queue.
 */
#include "meshold/Interfaces/mptcp_cache.h"

#include <cstring>
#include <list>

#include "kestros/time/Clock.h"
#include "meshold/Core/meshold_settings.h"
#include "meshold/Pvn/pvn.h"
#include "meshold/Util/trelvo_log.h"

using namespace kestros::qpc;

namespace {

// 1800 s become 1,800,000,000,000 ns, well within 64 bits.
constexpr uint64_t kExpiryNanoseconds = kMptcpBypassSeconds * 1'000'000'000ull;

// The host object itself is held, not a copy of its text. The network hash is taken when the entry
// is made and is not updated later; a new network gets a new entry.
struct Entry {
    qpc_object_t host;
    int32_t ifindex = 0;
    uint64_t network = 0;
    uint64_t lastFailure = 0;  // machine time, ns
};

// Newest first.
std::list<Entry>& entries() {
    static auto* list = new std::list<Entry>();
    return *list;
}

uint64_t machineTime() {
    namespace t = kestros::time;
    return t::ticksToNanoseconds(t::ticks(), t::timebase());
}

bool switchedOff() { return meshold_settings_get_bool_with_default("mptcp_bypass_heuristics", false); }

// The same object matches at once, otherwise the texts are compared byte by byte, so upper and
// lower case differ. An object without text matches nothing but itself.
bool sameHost(const qpc_object_t& a, const qpc_object_t& b) {
    if (a == b) return true;
    const char* x = qpc_string_get_string_ptr(a);
    const char* y = qpc_string_get_string_ptr(b);
    return x && y && std::strcmp(x, y) == 0;
}

// The walk does not stop at a match, so expired entries behind it are erased too. The returned
// pointer stays valid until its entry is erased, since list nodes do not move.
Entry* lookup(int32_t ifindex, const qpc_object_t& host) {
    const uint64_t network = pvn_interface_signature_hash(uint32_t(ifindex));
    const uint64_t now = machineTime();
    Entry* found = nullptr;
    auto& list = entries();
    for (auto it = list.begin(); it != list.end();) {
        // The limit itself counts as expired: a failure 1799 s ago still matches, one exactly 1800
        // s ago is erased.
        if (now - it->lastFailure >= kExpiryNanoseconds) {
            it = list.erase(it);
            continue;
        }
        if (it->ifindex == ifindex && it->network == network && sameHost(it->host, host)) found = &*it;
        ++it;
    }
    return found;
}

const char* hostText(const qpc_object_t& host) {
    const char* text = qpc_string_get_string_ptr(host);
    return text ? text : "<NULL>";
}

}  // namespace

bool mptcp_host_report_failure(int32_t ifindex, const qpc_object_t& host) {
    // This comes before the argument checks, so while the cache is off even index 0 is answered
    // with true.
    if (switchedOff()) return true;
    if (ifindex == 0 || qpc_get_type(host) != QPC_TYPE_STRING) return false;
    Entry* entry = lookup(ifindex, host);
    if (!entry) {
        auto& list = entries();
        // lookup has just removed the expired entries, so the capacity is met by live ones here.
        // The back is the entry created longest ago; a repeated failure updates an entry's time
        // without moving it.
        if (list.size() >= kMptcpCacheCapacity) list.pop_back();
        // The time 0 is a placeholder, overwritten below before anything compares it.
        list.push_front(Entry{host, ifindex, pvn_interface_signature_hash(uint32_t(ifindex)), 0});
        entry = &list.front();
    }
    entry->lastFailure = machineTime();
    trelvo_log(TRELVO_LOG_DEBUG, "%s host: %s, ifindex: %d, will try mptcp again after %llus", __func__, hostText(host),
               ifindex, static_cast<unsigned long long>(kMptcpBypassSeconds));
    return true;
}

bool mptcp_host_in_bypass(int32_t ifindex, const qpc_object_t& host) {
    if (switchedOff()) return false;
    const bool bypass = lookup(ifindex, host) != nullptr;
    trelvo_log(TRELVO_LOG_DEBUG, "%s host: %s, interface: %I, bypass: %s", __func__, hostText(host), unsigned(ifindex),
               bypass ? "true" : "false");
    return bypass;
}

char* mptcp_copy_info_dump() {
    char* text = nullptr;
    trelvo_append_format(&text, "-- MPTCP Cache -- (expires every %llus)\n",
                         static_cast<unsigned long long>(kMptcpBypassSeconds));
    // One reading serves the whole dump, so the ages are relative to the same moment.
    const uint64_t now = machineTime();
    for (const auto& entry : entries()) {
        // A null text after an append ends the walk, and the caller then gets null instead of a
        // partial dump.
        if (!text) break;
        trelvo_append_format(&text, "\thost: %s, ifindex: %d, network: %llu, last failure: %llus ago\n",
                             hostText(entry.host), entry.ifindex, static_cast<unsigned long long>(entry.network),
                             static_cast<unsigned long long>((now - entry.lastFailure) / 1'000'000'000ull));
    }
    if (!text) trelvo_log_backtrace(TRELVO_LOG_ERR, "%s asprintf failed", __func__);
    return text;
}

void mptcp_cache_reset_for_testing() { entries().clear(); }

size_t mptcp_cache_count() { return entries().size(); }
