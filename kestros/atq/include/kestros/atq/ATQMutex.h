#pragma once
// Locks of the AT-command library over pthread mutexes.
#include <pthread.h>

namespace kestros::atq {

class ATQMutex {
public:
    enum class Kind { kNormal, kRecursive };
    explicit ATQMutex(Kind kind = Kind::kNormal);
    ATQMutex(const ATQMutex&) = delete;
    ATQMutex& operator=(const ATQMutex&) = delete;
    ~ATQMutex();

    void lock();
    void unlock();
    bool tryLock();
    // Lower-case forms so that std::unique_lock and condition variables accept the mutex.
    bool try_lock() { return tryLock(); }
    Kind kind() const { return kind_; }

private:
    pthread_mutex_t m_;
    Kind kind_;
};

// Holds the mutex for its scope.
class ATQMutexLocker {
public:
    explicit ATQMutexLocker(ATQMutex& m) : m_(m) { m_.lock(); }
    ATQMutexLocker(const ATQMutexLocker&) = delete;
    ATQMutexLocker& operator=(const ATQMutexLocker&) = delete;
    ~ATQMutexLocker() { m_.unlock(); }

private:
    ATQMutex& m_;
};

}  // namespace kestros::atq

using kestros::atq::ATQMutex;
using kestros::atq::ATQMutexLocker;
