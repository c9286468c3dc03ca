#include "placerd/daemon/PLNUninstalledAppList.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "kestros/base/Singleton.h"
#include "kestros/log/Log.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"
#include "kestros/time/Clock.h"
#include "placerd/daemon/PLNErrors.h"
#include "placerd/daemon/PLNGlobalConfiguration.h"

using kestros::plist::Dictionary;
using kestros::plist::Value;

namespace {
constexpr int64_t kRecentSyncSeconds = 31536000;  // 365 days

std::mutex gSharedMutex;
// Never destroyed at exit: a request thread may still record an uninstall then.
PLNUninstalledAppList* gShared = nullptr;
}  // namespace

PLNUninstalledAppList& PLNUninstalledAppList::sharedList() {
    std::lock_guard lock(gSharedMutex);
    if (!gShared) {
        static std::once_flag registered;
        std::call_once(registered, [] {
            kestros::registerSingletonReset([] {
                std::lock_guard lock(gSharedMutex);
                delete gShared;
                gShared = nullptr;
            });
        });
        gShared = new PLNUninstalledAppList();
    }
    return *gShared;
}

PLNUninstalledAppList::PLNUninstalledAppList()
    : _listQueue(kestros::dispatch::Queue::createSerial("com.quillon.Placeron.UninstalledAppListQueue")) {}

std::filesystem::path PLNUninstalledAppList::_mapPath() const {
    return PLNGlobalConfiguration::sharedInstance().dataDirectory() / "UninstalledApplications.plist";
}

bool PLNUninstalledAppList::deviceSynchronisedRecently() {
    struct stat st {};
    if (::lstat(kestros::root::path("/var/mobile/Library/ApplicationSync").c_str(), &st) != 0) return false;
    const int64_t now = kestros::time::wallNanoseconds() / 1000000000;
    return int64_t(st.st_mtim.tv_sec) > now - kRecentSyncSeconds;
}

void PLNUninstalledAppList::unlinkMap(const std::filesystem::path& path) {
    if (::unlink(path.c_str()) != 0) {
        int e = errno;
        PLNLog(kestros::log::kErr, "_onQueue_setUninstalledList",
               std::string("Failed to unlink no longer needed install map: ") + std::strerror(e));
    }
}

Dictionary& PLNUninstalledAppList::_onQueue_uninstalledList() {
    _listQueue->assertCurrent();
    if (!_uninstalledList) {
        auto stored = kestros::plist::readFile(_mapPath());
        _uninstalledList.emplace(stored && stored->isDictionary() ? Dictionary(*stored) : Dictionary());
    }
    return *_uninstalledList;
}

void PLNUninstalledAppList::_onQueue_setUninstalledList(std::optional<Dictionary> list) {
    _listQueue->assertCurrent();
    if (list && list->size() > 0) {
        _uninstalledList = std::move(list);
        if (!kestros::plist::writeFile(_mapPath(), _uninstalledList->freeze(), kestros::plist::Format::Binary))
            PLNLog(kestros::log::kErr, "_onQueue_setUninstalledList", "Failed to write uninstalled list");
        return;
    }
    _uninstalledList.reset();
    std::error_code ec;
    if (std::filesystem::exists(_mapPath(), ec)) unlinkMap(_mapPath());
}

void PLNUninstalledAppList::addIdentifier(const std::string& identifier) {
    if (!deviceSynchronisedRecently()) return;
    _listQueue->sync([&] {
        Dictionary list = _onQueue_uninstalledList();
        list.set(identifier, Value::date(kestros::time::absoluteTime()));
        _onQueue_setUninstalledList(std::move(list));
    });
}

void PLNUninstalledAppList::removeIdentifiers(const std::vector<std::string>& identifiers) {
    _listQueue->sync([&] {
        Dictionary list = _onQueue_uninstalledList();
        for (auto& id : identifiers) list.remove(id);
        _onQueue_setUninstalledList(std::move(list));
    });
}

Value PLNUninstalledAppList::uninstalledDictionary() {
    Value out;
    _listQueue->sync([&] { out = _onQueue_uninstalledList().freeze(); });
    return out;
}

void PLNUninstalledAppList::preflightUninstalledMap() {
    if (!deviceSynchronisedRecently()) unlinkMap(_mapPath());
}
