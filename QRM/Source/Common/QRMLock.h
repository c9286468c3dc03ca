#pragma once
// A named, recursive lock that knows whether the calling thread holds it, so that functions
// whose callers must hold it can check.
#include <atomic>
#include <mutex>
#include <string>
#include <thread>

class QRMLock {
public:
    explicit QRMLock(std::string name) : name_(std::move(name)) {}
    QRMLock(const QRMLock&) = delete;
    QRMLock& operator=(const QRMLock&) = delete;

    void lock() {
        m_.lock();
        if (depth_++ == 0) owner_.store(std::this_thread::get_id());
    }
    void unlock() {
        if (--depth_ == 0) owner_.store(std::thread::id());
        m_.unlock();
    }
    // True when the calling thread holds the lock.
    bool isLocked() const { return owner_.load() == std::this_thread::get_id(); }
    const std::string& name() const { return name_; }

private:
    std::string name_;
    std::recursive_mutex m_;
    std::atomic<std::thread::id> owner_{};
    int depth_ = 0;  // touched only by the holder
};

using QRMLockGuard = std::lock_guard<QRMLock>;
