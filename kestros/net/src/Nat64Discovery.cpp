/*
 * Answers NAT64 prefix requests from a table filled by the test setters, and builds IPv6 addresses
 * from a prefix and an IPv4 address. A request reads the table at once and delivers the result on
 * the caller's queue, or is parked until a test releases it. The table, the switches and the
 * parked answers share one mutex.
 */
#include "kestros/net/Nat64Discovery.h"

#include <cstring>
#include <map>
#include <mutex>
#include <utility>
#include <functional>

#include "kestros/base/Singleton.h"
#include "kestros/dispatch/Queue.h"

namespace kestros::net {

namespace {

struct Discovery {
    std::mutex m;
    std::map<uint32_t, std::vector<Nat64Prefix>> prefixes;
    bool refused = false;
    // Answers kept back until a test releases them, in any order.
    bool hold = false;
    // Released slots are set to null rather than erased, so a request keeps its position. With two
    // answers held, releasing 1 and then 0 works.
    std::vector<std::function<void()>> held;
};

Discovery& discovery() {
    static Discovery* d = [] {
        auto* made = new Discovery;
        registerSingletonReset([made] {
            std::lock_guard l(made->m);
            made->prefixes.clear();
            made->refused = false;
            made->hold = false;
            made->held.clear();
        });
        return made;
    }();
    return *d;
}

}  // namespace

// A false return means the handler will not be called. Interfaces without an entry fall back to
// the one stored under 0, but an entry holding an empty list counts as found and stops the
// fallback. With neither, the handler still runs, with an empty list.
bool nw_nat64_copy_prefixes_async(uint32_t interfaceIndex, const std::shared_ptr<dispatch::Queue>& queue,
                                  Nat64PrefixHandler handler) {
    if (!queue || !handler) return false;
    std::vector<Nat64Prefix> found;
    auto& d = discovery();
    std::lock_guard l(d.m);
    if (d.refused) return false;
    auto it = d.prefixes.find(interfaceIndex);
    if (it == d.prefixes.end()) it = d.prefixes.find(0);
    if (it != d.prefixes.end()) found = it->second;
    // The prefixes are captured now, so changing the table later does not alter an answer already
    // held.
    auto answer = [queue, handler = std::move(handler), found = std::move(found)] {
        queue->async([handler, found] { handler(found); });
    };
    if (d.hold)
        d.held.push_back(std::move(answer));
    else
        answer();
    return true;
}

bool nw_nat64_synthesize_v6(const Nat64Prefix& prefix, const uint8_t ipv4[4], uint8_t out[16]) {
    // Where each prefix length puts the IPv4 bytes; bits 64-71 stay zero.
    static const struct {
        uint32_t length;
        int positions[4];
    } layouts[] = {{32, {4, 5, 6, 7}},   {40, {5, 6, 7, 9}},    {48, {6, 7, 9, 10}},
                   {56, {7, 9, 10, 11}}, {64, {9, 10, 11, 12}}, {96, {12, 13, 14, 15}}};
    for (const auto& layout : layouts) {
        if (layout.length != prefix.lengthBits) continue;
        std::memset(out, 0, 16);
        std::memcpy(out, prefix.bytes.data(), layout.length / 8);
        for (int i = 0; i < 4; ++i) out[layout.positions[i]] = ipv4[i];
        return true;
    }
    return false;
}

void nw_nat64_set_prefixes_for_tests(uint32_t interfaceIndex, std::vector<Nat64Prefix> prefixes) {
    auto& d = discovery();
    std::lock_guard l(d.m);
    d.prefixes[interfaceIndex] = std::move(prefixes);
}

void nw_nat64_set_discovery_refused_for_tests(bool refused) {
    auto& d = discovery();
    std::lock_guard l(d.m);
    d.refused = refused;
}

// Turning hold off affects new requests only; answers already held still need releasing one by
// one.
void nw_nat64_hold_answers_for_tests(bool hold) {
    auto& d = discovery();
    std::lock_guard l(d.m);
    d.hold = hold;
}

bool nw_nat64_release_answer_for_tests(size_t request) {
    std::function<void()> answer;
    {
        auto& d = discovery();
        std::lock_guard l(d.m);
        if (request >= d.held.size() || !d.held[request]) return false;
        // Emptying the slot under the lock makes a second release of the same request return
        // false. The answer then runs with the lock free.
        answer = std::exchange(d.held[request], nullptr);
    }
    answer();
    return true;
}

// Held answers are dropped without being run, so their handlers are never called.
void nw_nat64_reset_for_tests() {
    auto& d = discovery();
    std::lock_guard l(d.m);
    d.prefixes.clear();
    d.refused = false;
    d.hold = false;
    d.held.clear();
}

}  // namespace kestros::net
