/*
 * Holds the process-wide service table and the current UI delegate, each created on first use and
 * registered for singleton reset. The delegate slot has a mutex; the service table has none.
 */
#include "HandrosSystemShell/Workspace/HDRSHLShellServices.h"

#include <mutex>

#include "HandrosSystemShell/Workspace/HDRSHLUIDelegate.h"
#include "kestros/base/Singleton.h"

namespace {

struct DelegateSlot {
    std::mutex m;
    std::weak_ptr<HDRSHLUIDelegate> delegate;
};

DelegateSlot& delegateSlot() {
    // Allocated once and not deleted here, so the slot remains usable during static destruction.
    static auto* s = [] {
        auto* created = new DelegateSlot;
        kestros::registerSingletonReset([created] {
            std::lock_guard l(created->m);
            created->delegate.reset();
        });
        return created;
    }();
    return *s;
}

}  // namespace

HDRSHLShellServices& HDRSHLShellServices::shared() {
    static auto* s = [] {
        auto* created = new HDRSHLShellServices;
        kestros::registerSingletonReset([] { HDRSHLShellServices::reset(); });
        return created;
    }();
    return *s;
}

// Assigns over the existing object, so references from shared() stay valid.
void HDRSHLShellServices::reset() { shared() = HDRSHLShellServices{}; }

std::shared_ptr<HDRSHLUIDelegate> HDRSHLCurrentUIDelegate() {
    auto& s = delegateSlot();
    std::lock_guard l(s.m);
    // Null once the delegate has been destroyed.
    return s.delegate.lock();
}

void HDRSHLSetCurrentUIDelegate(std::weak_ptr<HDRSHLUIDelegate> delegate) {
    auto& s = delegateSlot();
    std::lock_guard l(s.m);
    s.delegate = std::move(delegate);
}
