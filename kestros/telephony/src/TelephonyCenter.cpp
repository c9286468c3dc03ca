#include "kestros/telephony/TelephonyCenter.h"

#include <mutex>
#include <vector>

#include "kestros/dispatch/Queue.h"

namespace {

struct Entry {
    uint64_t id;
    const void* owner;
    std::string name;
    FNKTelephonyCenterCallback callback;
};

struct Center {
    std::mutex m;
    std::vector<Entry> entries;
    uint64_t next = 1;
};

Center& center() {
    static Center c;
    return c;
}

bool stillObserving(uint64_t id) {
    std::lock_guard lock(center().m);
    for (const auto& e : center().entries)
        if (e.id == id) return true;
    return false;
}

}  // namespace

void FNKTelephonyCenterAddObserver(const void* owner, const std::string& name, FNKTelephonyCenterCallback callback) {
    std::lock_guard lock(center().m);
    center().entries.push_back({center().next++, owner, name, std::move(callback)});
}

void FNKTelephonyCenterRemoveEveryObserver(const void* owner) {
    std::lock_guard lock(center().m);
    std::erase_if(center().entries, [owner](const Entry& e) { return e.owner == owner; });
}

void FNKTelephonyCenterPost(const std::string& name, FNKCallRef call, kestros::plist::Value userInfo) {
    kestros::dispatch::Queue::main()->async([name, call = std::move(call), userInfo = std::move(userInfo)] {
        std::vector<Entry> matching;
        {
            std::lock_guard lock(center().m);
            for (const auto& e : center().entries)
                if (e.name == name) matching.push_back(e);
        }
        // An observer removed by an earlier one of this post is not called.
        for (const auto& e : matching)
            if (stillObserving(e.id)) e.callback(name, call, userInfo);
    });
}

size_t FNKTelephonyCenterObserverCount() {
    std::lock_guard lock(center().m);
    return center().entries.size();
}

void FNKTelephonyCenterResetForTests() {
    std::lock_guard lock(center().m);
    center().entries.clear();
}
