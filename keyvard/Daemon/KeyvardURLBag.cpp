#include "keyvard/Daemon/KeyvardURLBag.h"

#include <sys/stat.h>

#include <mutex>
#include <optional>
#include <string>

#include "kestros/base/Singleton.h"
#include "kestros/root/Root.h"

namespace keyvard {

namespace {

namespace acct = kestros::account;

// What tells one bag file from another: the bag is replaced by a rename (a new inode) or, by a
// hand, rewritten in place (a new size or time).
struct FileSignature {
    std::string path;
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    struct timespec modified {};
    struct timespec changed {};

    static FileSignature of(const std::string& path) {
        FileSignature s;
        s.path = path;
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) return s;
        s.exists = true;
        s.device = st.st_dev;
        s.inode = st.st_ino;
        s.size = st.st_size;
        s.modified = st.st_mtim;
        s.changed = st.st_ctim;
        return s;
    }
    bool operator==(const FileSignature& o) const {
        return path == o.path && exists == o.exists && device == o.device && inode == o.inode && size == o.size &&
               modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec &&
               changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec;
    }
};

struct LastLook {
    std::mutex mutex;
    std::optional<FileSignature> seen;
};

LastLook& lastLook() {
    // Never destroyed: lookups run on queue threads that may outlive static destruction.
    static LastLook* look = [] {
        auto* l = new LastLook;
        kestros::registerSingletonReset([l] {
            std::lock_guard lock(l->mutex);
            l->seen.reset();
        });
        return l;
    }();
    return *look;
}

}  // namespace

acct::VRLURLBag& currentURLBag() {
    auto& bag = acct::VRLURLBag::sharedBag();
    auto now = FileSignature::of(kestros::root::path(acct::kVRLURLBagPath).string());
    LastLook& look = lastLook();
    std::lock_guard lock(look.mutex);
    // The first look reloads too: the bag may have been read before it (at start, by another
    // part of the framework) from a file that is not this one.
    if (!look.seen || !(*look.seen == now)) {
        bag.reload();
        look.seen = std::move(now);
    }
    return bag;
}

}  // namespace keyvard
