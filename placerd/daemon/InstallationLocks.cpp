#include "placerd/daemon/InstallationLocks.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

#include "kestros/base/Assert.h"
#include "kestros/log/Log.h"
#include "placerd/daemon/PLNErrors.h"

namespace {

constexpr int kTrace = kestros::log::kDebug;

void trace(const char* operation, const std::string& text) {
    if (kestros::log::enabled(kTrace)) PLNLog(kTrace, operation, text);
}

struct LockRecord {
    LockRecord() { pthread_rwlock_init(&lock, nullptr); }
    ~LockRecord() { pthread_rwlock_destroy(&lock); }
    pthread_rwlock_t lock;
    uint64_t useCount = 0;
    std::atomic<int32_t> lockState{0};
};

struct InstallationLocks {
    std::mutex mutex;
    std::condition_variable allClear;              // wakes a waiting all-writer
    std::condition_variable identifierWritersDone; // wakes all-readers
    std::condition_variable allLockFree;           // wakes identifier writers
    std::condition_variable allWriterGone;         // wakes identifier readers
    std::map<std::string, std::unique_ptr<LockRecord>> identifierToLockMap;
    int32_t identifierReaderCount = 0;
    int32_t identifierWriterCount = 0;
    int32_t allReaderWriterState = 0;
};

// Never destroyed: a request thread may still unlock while the process exits.
InstallationLocks& gInstallationLocks() {
    static InstallationLocks* locks = new InstallationLocks();
    return *locks;
}

enum class Mode { kReading, kWriting };

void take_one_lock(const std::string& identifier, Mode mode) {
    InstallationLocks& g = gInstallationLocks();
    LockRecord* record = nullptr;
    {
        std::unique_lock<std::mutex> lock(g.mutex);
        if (mode == Mode::kWriting) {
            g.allLockFree.wait(lock, [&] { return g.allReaderWriterState == 0; });
            ++g.identifierWriterCount;
        } else {
            g.allWriterGone.wait(lock, [&] { return g.allReaderWriterState != -1; });
            ++g.identifierReaderCount;
        }
        auto& slot = g.identifierToLockMap[identifier];
        if (!slot) slot = std::make_unique<LockRecord>();
        record = slot.get();
        ++record->useCount;
    }
    trace("take_one_lock",
          "Waiting to lock " + identifier + " for " + (mode == Mode::kWriting ? "writing" : "reading"));
    if (mode == Mode::kWriting) {
        pthread_rwlock_wrlock(&record->lock);
        int32_t expected = 0;
        KESTROS_ASSERT(record->lockState.compare_exchange_strong(expected, -1));
    } else {
        pthread_rwlock_rdlock(&record->lock);
        KESTROS_ASSERT(record->lockState.fetch_add(1) + 1 > 0);
    }
    trace("take_one_lock", "Got lock on identifier " + identifier);
}

void unlock_one_lock(const std::string& identifier) {
    InstallationLocks& g = gInstallationLocks();
    std::lock_guard<std::mutex> lock(g.mutex);
    auto it = g.identifierToLockMap.find(identifier);
    KESTROS_ASSERT(it != g.identifierToLockMap.end());
    LockRecord* record = it->second.get();
    KESTROS_ASSERT(record->lockState.load() != 0);
    if (record->lockState.load() == -1) {
        int32_t expected = -1;
        KESTROS_ASSERT(record->lockState.compare_exchange_strong(expected, 0));
        KESTROS_ASSERT(g.allReaderWriterState == 0);
        KESTROS_ASSERT(g.identifierWriterCount > 0);
        --g.identifierWriterCount;
        if (g.identifierWriterCount == 0 && g.identifierReaderCount == 0) g.allClear.notify_one();
        if (g.identifierWriterCount == 0 && g.allReaderWriterState != -1) g.identifierWritersDone.notify_all();
    } else {
        record->lockState.fetch_sub(1);
        KESTROS_ASSERT(g.allReaderWriterState >= 0);
        KESTROS_ASSERT(g.identifierReaderCount > 0);
        --g.identifierReaderCount;
        if (g.allReaderWriterState == 0 && g.identifierReaderCount == 0 && g.identifierWriterCount == 0)
            g.allClear.notify_one();
    }
    --record->useCount;
    pthread_rwlock_unlock(&record->lock);
    trace("unlock_one_lock", "Unlocked identifier " + identifier);
    if (record->useCount == 0) {
        trace("unlock_one_lock", "Destroying lock for identifier " + identifier);
        KESTROS_ASSERT(record->lockState.load() == 0);
        g.identifierToLockMap.erase(it);
    }
}

// Each identifier once: ascending to lock, descending to unlock.
std::vector<std::string> ordered(std::vector<std::string> identifiers, bool descending) {
    std::sort(identifiers.begin(), identifiers.end());
    identifiers.erase(std::unique(identifiers.begin(), identifiers.end()), identifiers.end());
    if (descending) std::reverse(identifiers.begin(), identifiers.end());
    return identifiers;
}

std::vector<std::string> identifiersOf(const kestros::plist::Value& value) {
    if (value.isString()) return {value.stringValue()};
    if (value.isArray()) {
        std::vector<std::string> out;
        for (auto& v : value.elements()) {
            if (!v.isString()) break;
            out.push_back(v.stringValue());
        }
        if (out.size() == value.size()) return out;
    }
    PLNLog(kestros::log::kErr, "_lock_identifier", "Unknown parameter type!");
    kestros::assertionFailed("Unknown parameter type!");
}

void _lock_identifier(const std::vector<std::string>& identifiers, Mode mode) {
    for (auto& id : ordered(identifiers, false)) take_one_lock(id, mode);
}

void unlock_identifier(const std::vector<std::string>& identifiers) {
    for (auto& id : ordered(identifiers, true)) unlock_one_lock(id);
}

void _lock_all_identifiers(Mode mode) {
    const char* how = mode == Mode::kWriting ? "writing" : "reading";
    trace("_lock_all_identifiers", std::string("Waiting to lock all identifiers for ") + how);
    InstallationLocks& g = gInstallationLocks();
    {
        std::unique_lock<std::mutex> lock(g.mutex);
        if (mode == Mode::kWriting) {
            g.allClear.wait(lock, [&] {
                return g.identifierReaderCount == 0 && g.identifierWriterCount == 0 && g.allReaderWriterState == 0;
            });
            g.allReaderWriterState = -1;
        } else {
            g.identifierWritersDone.wait(
                lock, [&] { return g.identifierWriterCount == 0 && g.allReaderWriterState != -1; });
            ++g.allReaderWriterState;
        }
    }
    trace("_lock_all_identifiers", std::string("Locked all identifiers for ") + how);
}

}  // namespace

void lock_identifiers_for_reading(const kestros::plist::Value& identifiers) {
    _lock_identifier(identifiersOf(identifiers), Mode::kReading);
}
void lock_identifiers_for_writing(const kestros::plist::Value& identifiers) {
    _lock_identifier(identifiersOf(identifiers), Mode::kWriting);
}
void unlock_identifiers(const kestros::plist::Value& identifiers) { unlock_identifier(identifiersOf(identifiers)); }

void lock_identifiers_for_reading(const std::vector<std::string>& identifiers) {
    _lock_identifier(identifiers, Mode::kReading);
}
void lock_identifiers_for_writing(const std::vector<std::string>& identifiers) {
    _lock_identifier(identifiers, Mode::kWriting);
}
void unlock_identifiers(const std::vector<std::string>& identifiers) { unlock_identifier(identifiers); }

void lock_all_identifiers_for_reading() { _lock_all_identifiers(Mode::kReading); }
void lock_all_identifiers_for_writing() { _lock_all_identifiers(Mode::kWriting); }

void unlock_all_identifiers() {
    InstallationLocks& g = gInstallationLocks();
    {
        std::lock_guard<std::mutex> lock(g.mutex);
        if (g.allReaderWriterState == -1) {
            g.allReaderWriterState = 0;
            g.allClear.notify_one();
            g.identifierWritersDone.notify_all();
            g.allLockFree.notify_all();
            g.allWriterGone.notify_all();
        } else {
            KESTROS_ASSERT(g.allReaderWriterState > 0);
            --g.allReaderWriterState;
            if (g.allReaderWriterState == 0) g.allLockFree.notify_all();
            if (g.allReaderWriterState == 0 && g.identifierReaderCount == 0 && g.identifierWriterCount == 0)
                g.allClear.notify_one();
        }
    }
    trace("unlock_all_identifiers", "Unlocked all identifiers");
}

PLNIdentifierLock::PLNIdentifierLock(std::vector<std::string> identifiers, Mode mode)
    : identifiers_(std::move(identifiers)) {
    if (mode == kWriting)
        lock_identifiers_for_writing(identifiers_);
    else
        lock_identifiers_for_reading(identifiers_);
}

PLNIdentifierLock::~PLNIdentifierLock() { unlock_identifiers(identifiers_); }

PLNInstallationLockCounts PLNInstallationLockCountsNow() {
    InstallationLocks& g = gInstallationLocks();
    std::lock_guard<std::mutex> lock(g.mutex);
    return {g.identifierReaderCount, g.identifierWriterCount, g.allReaderWriterState, g.identifierToLockMap.size()};
}

bool PLNInstallationLockRecordExists(const std::string& identifier) {
    InstallationLocks& g = gInstallationLocks();
    std::lock_guard<std::mutex> lock(g.mutex);
    return g.identifierToLockMap.count(identifier) != 0;
}
