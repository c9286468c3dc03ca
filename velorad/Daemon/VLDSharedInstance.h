#pragma once

// The process-wide instance of a daemon class, made on first use; tests start each case with a
// new one (the instance is dropped by the singleton reset).

#include <memory>
#include <mutex>

#include "kestros/base/Singleton.h"

template <class T>
class VLDSharedInstance {
public:
    // make: returns a new T* (the class's constructor may be private to it).
    template <class Make>
    static T& get(Make&& make) {
        static std::once_flag once;
        std::call_once(once, [] {
            kestros::registerSingletonReset([] {
                std::lock_guard l(lock());
                slot().reset();
            });
        });
        std::lock_guard l(lock());
        if (!slot()) slot().reset(make());
        return *slot();
    }

private:
    static std::mutex& lock() {
        static std::mutex m;
        return m;
    }
    static std::unique_ptr<T>& slot() {
        static std::unique_ptr<T> s;
        return s;
    }
};
