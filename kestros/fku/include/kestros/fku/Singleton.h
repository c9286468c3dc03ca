#pragma once
// Process-wide instances: created on first use by T::create() under the policy's guard; tests
// reset them through kestros::resetSingletonsForTests.
#include <memory>
#include <mutex>

#include "kestros/base/Singleton.h"

namespace kestros::fku {

// Creation serialised by a mutex: concurrent first callers get one instance.
struct PthreadMutexGuardPolicy {
    using Mutex = std::mutex;
};

template <class T, class GuardPolicy = PthreadMutexGuardPolicy>
class Singleton {
public:
    static std::shared_ptr<T> instance() {
        State& s = state();
        std::lock_guard l(s.mutex);
        if (!s.instance) {
            s.instance = T::create();
            if (!s.resetRegistered) {
                s.resetRegistered = true;
                registerSingletonReset([] { resetInstanceForTests(); });
            }
        }
        return s.instance;
    }
    // The instance when it exists; never creates it.
    static std::shared_ptr<T> currentInstance() {
        State& s = state();
        std::lock_guard l(s.mutex);
        return s.instance;
    }
    static void resetInstanceForTests() {
        std::shared_ptr<T> old;
        State& s = state();
        {
            std::lock_guard l(s.mutex);
            old.swap(s.instance);
        }
    }

protected:
    Singleton() = default;
    ~Singleton() = default;

private:
    struct State {
        typename GuardPolicy::Mutex mutex;
        std::shared_ptr<T> instance;
        bool resetRegistered = false;
    };
    static State& state() {
        static State s;
        return s;
    }
};

}  // namespace kestros::fku

namespace fku = ::kestros::fku;
