#pragma once
// An optional process-wide service: a shared reference behind its own mutex. Users copy the
// reference out, test it and use the copy, so a service replaced meanwhile stays alive for them.
#include <memory>
#include <mutex>
#include <utility>

#include "kestros/base/Singleton.h"

template <class T>
class QRMSharedSlot {
public:
    std::shared_ptr<T> get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    void set(std::shared_ptr<T> value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }
    // The held service, made with make() on first use.
    template <class Make>
    std::shared_ptr<T> getOrCreate(Make make) {
        std::lock_guard lock(mutex_);
        if (!value_) value_ = make();
        return value_;
    }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<T> value_;
};

// The one slot of T (Tag tells apart two slots of one type); emptied by the test reset.
template <class T, class Tag = T>
QRMSharedSlot<T>& sharedSlot() {
    static QRMSharedSlot<T>* slot = [] {
        auto* made = new QRMSharedSlot<T>;
        kestros::registerSingletonReset([made] { made->set(nullptr); });
        return made;
    }();
    return *slot;
}
