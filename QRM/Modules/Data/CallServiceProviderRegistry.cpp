/*
 * Keeps a process-wide list of UUID and connection pairs behind one mutex. Registration validates
 * its input, appends an entry and then asks the server to report when the connection goes, which
 * removes every entry of that connection. Look-ups scan the list in registration order. Removed
 * entries are moved to a local vector, so their connection references are let go after the mutex.
 */
#include "QRM/Modules/Data/CallServiceProviderRegistry.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <vector>

#include "QRM/Source/Common/QRMLogModule.h"
#include "Telvane/Source/TVNQpcServer/TVNQpcServer.h"
#include "kestros/base/Singleton.h"

namespace {

using Uuid = std::array<uint8_t, CallServiceProviderRegistry::kUuidBytes>;

struct Entry {
    Uuid key;
    kestros::qpc::qpc_connection_t connection;
};

struct Registry {
    std::mutex mutex;
    std::vector<Entry> entries;
};

// Leaked: an invalidation callback may still run on the client service's queue at exit.
Registry& registry() {
    static Registry* r = [] {
        auto* made = new Registry;
        kestros::registerSingletonReset([made] {
            // Declared before the lock, so it is destroyed after it: the connections are released
            // with the mutex already free.
            std::vector<Entry> dropped;
            std::lock_guard lock(made->mutex);
            dropped.swap(made->entries);
        });
        return made;
    }();
    return *r;
}

// The length is checked before copying, as out has room for exactly 16 bytes; on false it is left
// untouched.
bool toUuid(std::span<const uint8_t> bytes, Uuid& out) {
    if (bytes.size() != out.size()) return false;
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return true;
}

fku::StaticLogger logger() { return makeStaticLogger("data"); }

void dropConnection(const kestros::qpc::qpc_connection_t& connection) {
    std::vector<Entry> dropped;  // released outside the lock
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto keep = std::stable_partition(r.entries.begin(), r.entries.end(),
                                      [&](const Entry& e) { return e.connection != connection; });
    std::move(keep, r.entries.end(), std::back_inserter(dropped));
    r.entries.erase(keep, r.entries.end());
}

}  // namespace

bool CallServiceProviderRegistry::registerProvider(const kestros::qpc::qpc_object_t& connection,
                                                   std::span<const uint8_t> uuid) {
    // Checked first because the argument is a general object, and only a connection can be stored
    // and watched for invalidation.
    if (kestros::qpc::qpc_get_type(connection) != kestros::qpc::QPC_TYPE_CONNECTION) return false;
    Uuid key{};
    if (!toUuid(uuid, key)) {
        logger().logf(fku::level::kError, "registerCallServiceProvider: a UUID of %zu bytes, dropped", uuid.size());
        return false;
    }
    {
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        // The test and the append share one lock, so callers racing at 255 entries cannot both get
        // in.
        if (r.entries.size() >= kMaxEntries) {
            logger().log(fku::level::kError, "registerCallServiceProvider: too many providers, dropped");
            return false;
        }
        // Recorded before the callback is added, so an invalidation reported from then on finds an
        // entry to remove.
        r.entries.push_back(Entry{key, connection});
    }
    // The callback gets the connection as an argument: capturing it would keep it alive.
    TVNQpcServer::addInvalidationCallback(connection, [](const kestros::qpc::qpc_connection_t& gone) {
        dropConnection(gone);
    });
    return true;
}

void CallServiceProviderRegistry::unregisterProvider(std::span<const uint8_t> uuid) {
    Uuid key{};
    if (!toUuid(uuid, key)) return;
    std::vector<Entry> dropped;
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    // Matches by UUID alone, so entries from different connections all go. The stable partition
    // keeps the order of the rest, on which firstConnection depends.
    auto keep = std::stable_partition(r.entries.begin(), r.entries.end(), [&](const Entry& e) { return e.key != key; });
    std::move(keep, r.entries.end(), std::back_inserter(dropped));
    r.entries.erase(keep, r.entries.end());
}

size_t CallServiceProviderRegistry::countForUuid(std::span<const uint8_t> uuid) {
    Uuid key{};
    if (!toUuid(uuid, key)) return 0;
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    return static_cast<size_t>(std::count_if(r.entries.begin(), r.entries.end(), [&](const Entry& e) { return e.key == key; }));
}

size_t CallServiceProviderRegistry::countForConnection(const kestros::qpc::qpc_connection_t& connection) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    return static_cast<size_t>(
        std::count_if(r.entries.begin(), r.entries.end(), [&](const Entry& e) { return e.connection == connection; }));
}

// Returns a copy of the stored handle, which stays usable by the caller after the entry is
// removed. A UUID of the wrong length gives null, like an unknown one.
kestros::qpc::qpc_connection_t CallServiceProviderRegistry::firstConnection(std::span<const uint8_t> uuid) {
    Uuid key{};
    if (!toUuid(uuid, key)) return nullptr;
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    for (const Entry& e : r.entries) {
        if (e.key == key) return e.connection;
    }
    return nullptr;
}
