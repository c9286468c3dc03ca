#include "kestros/ui/Display.h"

#include <mutex>

#include "kestros/base/Singleton.h"

namespace kestros::ui {
namespace {
struct State {
    std::mutex m;
    std::vector<Display> displays{Display{}};
};
State& state() {
    static State* s = [] {
        auto* created = new State;
        registerSingletonReset([created] {
            std::lock_guard lock(created->m);
            created->displays = {Display{}};
        });
        return created;
    }();
    return *s;
}
}  // namespace

std::vector<Display> displays() {
    std::lock_guard lock(state().m);
    return state().displays;
}

void setDisplaysForTests(std::vector<Display> d) {
    std::lock_guard lock(state().m);
    state().displays = std::move(d);
}

int64_t displayIdentifierOfScreen(const Screen&) { return 1; }

const Screen* carScreen() { return nullptr; }

}  // namespace kestros::ui
