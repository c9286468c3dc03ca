#pragma once

// The daemon's process-wide objects, made on first use. The singleton reset drops them, so each
// test case starts with new ones; the end of the process never destroys them. Their teardown
// cancels sessions, hops onto queues and deregisters from services, and by the time static
// objects are destroyed at exit those queues, thread-local states and services may be gone.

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
    // Allocated once and never freed, so no destructor of theirs runs at exit.
    static std::mutex& lock() {
        static auto* m = new std::mutex;
        return *m;
    }
    static std::unique_ptr<T>& slot() {
        static auto* s = new std::unique_ptr<T>;
        return *s;
    }
};
