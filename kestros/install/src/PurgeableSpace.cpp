#include "kestros/install/PurgeableSpace.h"

#include <sys/statvfs.h>

#include <mutex>

#include "kestros/base/Singleton.h"
#include "kestros/root/Root.h"

namespace kestros::install {

namespace {

struct Fixed {
    std::mutex mutex;
    std::optional<bool> available;
    std::optional<int64_t> bytes;
};

Fixed& fixed() {
    static Fixed* f = [] {
        auto* created = new Fixed;
        registerSingletonReset([created] {
            std::lock_guard l(created->mutex);
            created->available.reset();
            created->bytes.reset();
        });
        return created;
    }();
    return *f;
}

std::optional<struct statvfs> dataVolume() {
    struct statvfs st {};
    if (::statvfs(root::path("/var").c_str(), &st) != 0 && ::statvfs(root::deviceRoot().c_str(), &st) != 0)
        return std::nullopt;
    return st;
}

}  // namespace

bool PurgeableSpace::cachingAvailableForInstalls() {
    {
        auto& f = fixed();
        std::lock_guard l(f.mutex);
        if (f.available) return *f.available;
    }
    return dataVolume().has_value();
}

int64_t PurgeableSpace::cacheableSpace() {
    {
        auto& f = fixed();
        std::lock_guard l(f.mutex);
        if (f.bytes) return *f.bytes;
    }
    auto st = dataVolume();
    if (!st) return 0;
    const unsigned __int128 bytes = (unsigned __int128)st->f_bavail * st->f_frsize;
    return bytes > (unsigned __int128)INT64_MAX ? INT64_MAX : int64_t(bytes);
}

void PurgeableSpace::setForTesting(std::optional<bool> available, std::optional<int64_t> bytes) {
    auto& f = fixed();
    std::lock_guard l(f.mutex);
    f.available = available;
    f.bytes = bytes;
}

}  // namespace kestros::install
