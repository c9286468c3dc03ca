#pragma once

// The process-wide instance of a program's class, made on first use; the singleton reset drops
// it, so each test case starts with a new one.

#include <memory>
#include <mutex>

#include "kestros/base/Singleton.h"

namespace kestros {

template <class T>
class SharedInstance {
public:
    // make: returns a new T* (the class's constructor may be private to it).
    template <class Make>
    static T& get(Make&& make) {
        static std::once_flag once;
        std::call_once(once, [] {
            registerSingletonReset([] {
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

}  // namespace kestros
