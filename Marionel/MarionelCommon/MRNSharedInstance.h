#pragma once

// The process-wide instance of a daemon class, made on first use under a once-flag; tests start
// each case with a new one (the singleton reset drops it).

#include <memory>
#include <mutex>

#include "kestros/base/Singleton.h"

namespace marionel {

template <class T>
class MRNSharedInstance {
public:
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

}  // namespace marionel
