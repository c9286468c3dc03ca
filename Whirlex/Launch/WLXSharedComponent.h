#pragma once

// The shell's process-wide components: each is created on first use of its class accessor and
// kept for the process. Every creation is recorded in order, so the start-up order can be read
// back (and tested); tests drop every instance through the platform's singleton reset.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kestros/base/Singleton.h"

namespace whirlex {

// Names of the components created so far, in creation order.
std::vector<std::string> WLXCreatedComponents();
void WLXNoteComponentCreated(const char* name);

template <class T>
class WLXSharedComponent {
public:
    static std::shared_ptr<T> sharedInstance() {
        std::lock_guard lock(slotMutex());
        auto& s = slot();
        if (!s) {
            static std::once_flag once;
            std::call_once(once, [] {
                kestros::registerSingletonReset([] {
                    std::shared_ptr<T> gone;
                    {
                        std::lock_guard l(slotMutex());
                        gone.swap(slot());
                    }
                });
            });
            s = std::shared_ptr<T>(new T);
            WLXNoteComponentCreated(T::kComponentName);
            s->didCreate();
        }
        return s;
    }
    static bool exists() {
        std::lock_guard lock(slotMutex());
        return slot() != nullptr;
    }

protected:
    WLXSharedComponent() = default;
    // Runs once, right after creation (a component starts its own work here).
    void didCreate() {}

private:
    static std::recursive_mutex& slotMutex() {
        static std::recursive_mutex m;
        return m;
    }
    static std::shared_ptr<T>& slot() {
        static std::shared_ptr<T> s;
        return s;
    }
};

// A component whose only promise so far is to exist once the start-up created it.
#define WLX_STARTUP_COMPONENT(Name)                                        \
    class Name : public ::whirlex::WLXSharedComponent<Name> {             \
    public:                                                               \
        static constexpr const char* kComponentName = #Name;              \
                                                                          \
    private:                                                              \
        friend class ::whirlex::WLXSharedComponent<Name>;                 \
        Name() = default;                                                 \
    }

}  // namespace whirlex
