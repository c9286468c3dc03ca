#include "kestros/activity/ActivityLibrary.h"

#include <atomic>
#include <mutex>

#include "kestros/activity/ActivityAdvertiser.h"
#include "kestros/activity/ActivityScanner.h"
#include "kestros/base/Singleton.h"
#include "kestros/log/Log.h"

namespace kestros::activity::library {

namespace {

struct State {
    std::mutex m;
    bool available = true;
    bool open = false;
    bool resetRegistered = false;
    std::vector<ActivityClass> classes;
};

State& state() {
    static State* s = new State();
    return *s;
}

}  // namespace

bool open() {
    auto& s = state();
    std::lock_guard l(s.m);
    if (!s.resetRegistered) {
        s.resetRegistered = true;
        registerSingletonReset([] {
            auto& st = state();
            std::lock_guard l2(st.m);
            st.open = false;
            st.available = true;
            st.classes.clear();
        });
    }
    if (s.open) return true;
    if (!s.available) {
        KESTROS_LOG(log::kErr, "activity library: cannot open {}", kActivityLibraryPath);
        return false;
    }
    s.classes = {
        ActivityClass{"KRActivityAdvertiser",
                      [] { return std::static_pointer_cast<Object>(KRActivityAdvertiser::sharedAdvertiser()); },
                      [] { return std::static_pointer_cast<Object>(KRActivityAdvertiser::sharedAdvertiser()); }},
        ActivityClass{"KRActivityScanner", nullptr,
                      [] { return std::static_pointer_cast<Object>(KRActivityScanner::scanner({})); }},
    };
    s.open = true;
    return true;
}

bool isOpen() {
    auto& s = state();
    std::lock_guard l(s.m);
    return s.open;
}

const ActivityClass* classNamed(std::string_view name) {
    if (!open()) return nullptr;
    auto& s = state();
    std::lock_guard l(s.m);
    for (auto& c : s.classes) {
        if (c.name == name) return &c;
    }
    return nullptr;
}

void setAvailableForTests(bool available) {
    open();  // registers the reset
    auto& s = state();
    std::lock_guard l(s.m);
    s.available = available;
    if (!available) {
        s.open = false;
        s.classes.clear();
    }
}

}  // namespace kestros::activity::library
