#include "QRM/Modules/Data/QpcAssertionServer.h"

#include <map>
#include <mutex>

#include "Telvane/Source/TVNQpcServer/TVNQpcServer.h"
#include "kestros/base/Singleton.h"

namespace {
constexpr size_t kMaxRecords = 256;  // one per registered call provider; bounded against floods

struct Records {
    std::mutex mutex;
    std::map<std::vector<uint8_t>, kestros::qpc::qpc_connection_t> byKey;
};
Records& records() {
    static Records* r = [] {
        auto* made = new Records;
        kestros::registerSingletonReset([made] {
            std::lock_guard lock(made->mutex);
            made->byKey.clear();
        });
        return made;
    }();
    return *r;
}
}  // namespace

void QpcAssertionServer::handleConnection(const kestros::qpc::qpc_object_t& connection, std::span<const uint8_t> key) {
    if (kestros::qpc::qpc_get_type(connection) != kestros::qpc::QPC_TYPE_CONNECTION) return;
    auto& r = records();
    std::lock_guard lock(r.mutex);
    std::vector<uint8_t> k(key.begin(), key.end());
    if (r.byKey.size() >= kMaxRecords && !r.byKey.count(k)) return;
    r.byKey[k] = connection;
}

void QpcAssertionServer::handleMessage(std::span<const uint8_t> key) {
    auto& r = records();
    std::lock_guard lock(r.mutex);
    r.byKey.erase(std::vector<uint8_t>(key.begin(), key.end()));
}

kestros::qpc::qpc_connection_t QpcAssertionServer::copyConnection(std::span<const uint8_t> key) {
    auto& r = records();
    std::lock_guard lock(r.mutex);
    auto it = r.byKey.find(std::vector<uint8_t>(key.begin(), key.end()));
    return it == r.byKey.end() ? nullptr : it->second;
}

void QpcAssertionServer::copyAssertionNames(std::vector<std::string>& names, int32_t contextId) {
    names.clear();
    if (auto server = TVNQpcServer::instance()) names = server->getAssertionHolderNames("pdp " + std::to_string(contextId));
}
