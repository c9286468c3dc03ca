#pragma once

// The slot of one process-wide power component: created on first use, dropped by the platform's
// singleton reset between tests. The slot itself is never destroyed, so a queue thread that
// reaches it while the process exits finds it.

#include <memory>
#include <mutex>

#include "kestros/base/Singleton.h"

template <class T>
class HDRSHLPowerSingleton {
public:
    static std::shared_ptr<T> get(bool create) {
        auto& s = slot();
        std::lock_guard lock(s.m);
        if (!s.instance && create) s.instance = std::make_shared<T>();
        return s.instance;
    }

private:
    struct Slot {
        std::mutex m;
        std::shared_ptr<T> instance;
    };
    static Slot& slot() {
        static Slot* s = [] {
            auto* created = new Slot;
            kestros::registerSingletonReset([created] {
                std::shared_ptr<T> gone;
                std::lock_guard lock(created->m);
                gone.swap(created->instance);
            });
            return created;
        }();
        return *s;
    }
};
