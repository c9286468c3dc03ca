/*
 * Keeps the process's settings as one shared dictionary with its hash and answers typed lookups
 * from it. Each public accessor first runs the one-time set-up, which fills an empty cache from
 * the local file, and then reads the cache under a mutex. A lookup without a usable value gives
 * the caller's default, 0, false or null. A newer dictionary replaces the cached one whole,
 * together with its hash, and its log level is applied afterwards.
 */
#include "meshold/Core/meshold_settings.h"
#include "meshold/Util/trelvo_description.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "kestros/base/Singleton.h"
#include "kestros/plist/Serialization.h"
#include "kestros/qpc/Convert.h"
#include "kestros/root/Root.h"
#include "meshold/Util/trelvo_log.h"
#include "meshold/Util/trelvo_utilities.h"

using namespace kestros::qpc;

namespace {

// Exclusive upper bound: 10239 bytes are read, 10240 are not.
constexpr off_t kMaxDirectReadSize = 10240;

// Guards gCachedSettings and gCachedHash, which change together. Where gInitMutex is held too,
// that one is taken first.
std::mutex gSettingsMutex;
// The one-time set-up: callers that come while it runs wait for the direct read to end, so that
// no first query sees defaults the local file would have answered. The thread running it may come
// back (the log's own set-up reads the level through these accessors): it goes on without waiting.
enum class InitState { NotStarted, Running, Done };
// Separate from gSettingsMutex and free while the file is read, so the thread running the set-up
// can come back in and find its own id.
std::mutex gInitMutex;
std::condition_variable gInitDone;
InitState gInitState = InitState::NotStarted;  // under gInitMutex
std::thread::id gInitThread;                   // under gInitMutex
void (*gDirectReadHook)() = nullptr;
qpc_object_t gCachedSettings;
// Stays 0 for a dictionary that came from the direct read.
uint64_t gCachedHash = 0;

// Queries made before the helper's first answer see the local file; the managed override is the
// helper's to merge.
void readSettingsDirectly() {
    {
        std::lock_guard lock(gSettingsMutex);
        if (gCachedSettings) return;
    }
    std::string path = kestros::root::path(kMesholdSettingsPath).string();
    if (gDirectReadHook) gDirectReadHook();
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st {};
    if (fstat(fd, &st) == 0) {
        uint32_t size = uint32_t(st.st_size);
        // A size of 0 or of 10240 and more leaves the cache as it was, so lookups fall back to
        // their defaults.
        if (size >= 1 && size < kMaxDirectReadSize) {
            std::vector<uint8_t> buffer(size);
            ssize_t got = pread(fd, buffer.data(), size, 0);
            // An error (-1) or a short read fails this test, so a partly read file is not decoded.
            if (got == ssize_t(size)) {
                auto decoded = kestros::plist::decode(std::span<const uint8_t>(buffer.data(), buffer.size()));
                if (decoded.ok() && decoded->isDictionary()) {
                    qpc_object_t dict = fromPlist(*decoded);
                    {
                        std::lock_guard lock(gSettingsMutex);
                        // Checked again because the lock was free during the file read: a
                        // dictionary installed meanwhile must not be replaced by the file's.
                        if (!gCachedSettings) {
                            gCachedSettings = dict;
                            gCachedHash = 0;
                        }
                    }
                    trelvo_log(TRELVO_LOG_INFO, "%s meshold initialized settings by reading plist directly %p",
                               "meshold_settings_init_once", static_cast<void*>(dict.get()));
                }
            }
        }
    }
    close(fd);
}

// Hands the value out from under the lock; the caller checks its type afterwards without holding
// it.
qpc_object_t cachedValue(const char* key) {
    std::lock_guard lock(gSettingsMutex);
    if (!gCachedSettings || !key) return nullptr;
    return gCachedSettings->get(key);
}

// Answers for this moment only. The cache may be replaced before the caller's next lock, but
// outside the singleton reset it does not become null again.
bool haveSettings() {
    std::lock_guard lock(gSettingsMutex);
    return gCachedSettings != nullptr;
}

}  // namespace

void meshold_settings_init_once() {
    {
        std::unique_lock lock(gInitMutex);
        if (gInitState == InitState::Done) return;
        if (gInitState == InitState::Running) {
            if (gInitThread == std::this_thread::get_id()) return;
            // The predicate keeps a spurious wake-up from letting a caller through before the
            // state is Done.
            gInitDone.wait(lock, [] { return gInitState == InitState::Done; });
            return;
        }
        gInitState = InitState::Running;
        gInitThread = std::this_thread::get_id();
        // After a reset the next accessor runs the whole set-up again, file read included.
        kestros::registerSingletonReset([] {
            std::lock_guard initLock(gInitMutex);
            std::lock_guard settingsLock(gSettingsMutex);
            gInitState = InitState::NotStarted;
            gInitThread = {};
            gCachedSettings = nullptr;
            gCachedHash = 0;
        });
    }
    readSettingsDirectly();
    // The log module reads its level, and the description texts their switches, through these
    // accessors.
    trelvo_log_set_level_reader(&meshold_settings_get_int64);
    trelvo_description_set_bool_reader(&meshold_settings_get_bool);
    {
        // Changed under the mutex so that a waiter cannot test the state, miss the notification
        // and then sleep on.
        std::lock_guard lock(gInitMutex);
        gInitState = InitState::Done;
        gInitThread = {};
    }
    gInitDone.notify_all();
}

void meshold_settings_set_direct_read_hook_for_tests(void (*hook)()) { gDirectReadHook = hook; }

int64_t meshold_settings_get_int64(const char* key) {
    meshold_settings_init_once();
    if (!haveSettings()) {
        if (trelvo_log_debug_enabled())
            trelvo_log(TRELVO_LOG_DEBUG, "%s meshold sCachedSettings is NULL, returning 0 when queried for %s",
                       "meshold_settings_get_int64", key ? key : "(null)");
        return 0;
    }
    qpc_object_t v = cachedValue(key);
    return v && v->is(QPC_TYPE_INT64) ? v->int64Value() : 0;
}

// The default also covers a value of another type, while a stored 0 is returned as 0.
int64_t meshold_settings_get_int64_with_default(const char* key, int64_t defaultValue) {
    meshold_settings_init_once();
    if (!haveSettings()) {
        if (trelvo_log_debug_enabled())
            trelvo_log(TRELVO_LOG_DEBUG,
                       "%s meshold sCachedSettings is NULL, returning default value %lld when queried for %s",
                       "meshold_settings_get_int64_with_default", static_cast<long long>(defaultValue),
                       key ? key : "(null)");
        return defaultValue;
    }
    qpc_object_t v = cachedValue(key);
    return v && v->is(QPC_TYPE_INT64) ? v->int64Value() : defaultValue;
}

// An integer 1 is not taken for true: without a boolean under the key the default is returned.
bool meshold_settings_get_bool_with_default(const char* key, bool defaultValue) {
    meshold_settings_init_once();
    if (!haveSettings()) {
        if (trelvo_log_debug_enabled())
            trelvo_log(TRELVO_LOG_DEBUG,
                       "%s meshold sCachedSettings is NULL, returning default value %s when queried for %s",
                       "meshold_settings_get_bool_with_default", defaultValue ? "true" : "false",
                       key ? key : "(null)");
        return defaultValue;
    }
    qpc_object_t v = cachedValue(key);
    return v && v->is(QPC_TYPE_BOOL) ? v->boolValue() : defaultValue;
}

bool meshold_settings_get_bool(const char* key) { return meshold_settings_get_bool_with_default(key, false); }

qpc_object_t meshold_settings_copy_value_of_type(const char* key, std::optional<qpc_type_t> type) {
    meshold_settings_init_once();
    if (!haveSettings()) {
        if (trelvo_log_debug_enabled())
            trelvo_log(TRELVO_LOG_DEBUG, "%s meshold sCachedSettings is NULL, returning NULL when queried for %s",
                       "meshold_settings_copy_value_of_type", key ? key : "(null)");
        return nullptr;
    }
    std::lock_guard lock(gSettingsMutex);
    return trelvo_qpc_dictionary_get_value_of_type(gCachedSettings, key, type);
}

// Both are read under one lock, so the hash belongs to the dictionary returned. The result is the
// cached dictionary itself, so callers must not modify it.
qpc_object_t meshold_settings_copy_all(uint64_t* hash) {
    meshold_settings_init_once();
    std::lock_guard lock(gSettingsMutex);
    if (hash) *hash = gCachedSettings ? gCachedHash : 0;
    return gCachedSettings;
}

void meshold_settings_changed(const qpc_object_t& settings, uint64_t hash) {
    // Ends the direct read before the new dictionary goes in, even when this is the first call
    // made here.
    meshold_settings_init_once();
    if (!settings) return;
    // Stays 0 when the dictionary holds no integer level, and is passed on as 0.
    int64_t level = 0;
    bool datapath = false;
    {
        std::lock_guard lock(gSettingsMutex);
        qpc_object_t old = gCachedSettings;
        if (trelvo_log_debug_enabled())
            trelvo_log(TRELVO_LOG_DEBUG, "%s meshold updating settings from %p to %p", "meshold_settings_changed",
                       static_cast<void*>(old.get()), static_cast<void*>(settings.get()));
        gCachedSettings = settings;
        gCachedHash = hash;
        if (auto v = settings->getOfType("meshold_log_level", QPC_TYPE_INT64)) level = v->int64Value();
        if (auto v = settings->getOfType("libtrelvo_log_datapath", QPC_TYPE_BOOL)) datapath = v->boolValue();
    }
    // Called with copied values after the lock is released, since the log module may read settings
    // through the accessors.
    trelvo_log_set_level(level, datapath);
}

// On unless the settings hold a boolean false, so also before there are any settings.
bool meshold_settings_pipenel_enabled() { return meshold_settings_get_bool_with_default("pipenel", true); }
