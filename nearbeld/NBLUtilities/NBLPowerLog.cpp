#include "nearbeld/NBLUtilities/NBLPowerLog.h"

#include <dlfcn.h>

#include <mutex>

#include "kestros/metrics/PowerLogLibrary.h"
#include "kestros/plist/Value.h"
#include "kestros/root/Root.h"
#include "nearbeld/NBLLog.h"

namespace nearbeld {

namespace mtx = kestros::metrics;
using kestros::plist::Value;

namespace {

struct Library {
    bool loaded = false;
    void* handle = nullptr;
    mtx::PowerLogShouldLogFunction shouldLog = nullptr;
    mtx::PowerLogLogFunction log = nullptr;
};

std::mutex libraryMutex;
Library library;

Library load() {
    std::lock_guard l(libraryMutex);
    if (library.loaded) return library;
    library.loaded = true;
    const std::string path = kestros::root::path(mtx::kPowerLogLibraryPath).string();
    library.handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library.handle) return library;
    library.shouldLog = reinterpret_cast<mtx::PowerLogShouldLogFunction>(::dlsym(library.handle, mtx::kPowerLogShouldLogSymbol));
    library.log = reinterpret_cast<mtx::PowerLogLogFunction>(::dlsym(library.handle, mtx::kPowerLogLogSymbol));
    return library;
}

}  // namespace

void logPowerEvent(const std::string& eventName, const std::optional<std::string>& state,
                   const std::optional<std::string>& processName, int pid) {
    std::vector<kestros::plist::Entry> entries;
    if (state) entries.emplace_back("State", Value(*state));
    if (pid > 0) entries.emplace_back("pid", Value::integer(int64_t(pid)));
    if (processName) entries.emplace_back("id", Value(*processName));
    const Value dictionary = Value::dictionary(std::move(entries));
    const Library lib = load();
    if (!lib.shouldLog || !lib.log) return;
    if (lib.shouldLog(kNBLPowerLogEvent, eventName.c_str())) lib.log(kNBLPowerLogEvent, eventName.c_str(), &dictionary);
}

void NBLResetPowerLogForTesting() {
    std::lock_guard l(libraryMutex);
    // The library stays mapped: its code may still be referred to by a record's deleters.
    library = Library{};
}

}  // namespace nearbeld
