#include "kestros/base/Singleton.h"

#include <mutex>
#include <vector>

namespace kestros {

namespace {
// Never destroyed: a singleton first used by another static's destructor still registers here
// after the ordinary statics are gone.
std::mutex& resetMutex() {
    static auto* m = new std::mutex;
    return *m;
}
std::vector<std::function<void()>>& resets() {
    static auto* r = new std::vector<std::function<void()>>;
    return *r;
}
}  // namespace

void registerSingletonReset(std::function<void()> reset) {
    std::lock_guard l(resetMutex());
    resets().push_back(std::move(reset));
}

void resetSingletonsForTests() {
    std::vector<std::function<void()>> copy;
    {
        std::lock_guard l(resetMutex());
        copy = resets();
    }
    // Newest first: later singletons may hold on to earlier ones.
    for (auto it = copy.rbegin(); it != copy.rend(); ++it) (*it)();
}

}  // namespace kestros
