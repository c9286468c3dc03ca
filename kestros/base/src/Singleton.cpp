#include "kestros/base/Singleton.h"

#include <mutex>
#include <vector>

namespace kestros {

namespace {
std::mutex& resetMutex() {
    static std::mutex m;
    return m;
}
std::vector<std::function<void()>>& resets() {
    static std::vector<std::function<void()>> r;
    return r;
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
