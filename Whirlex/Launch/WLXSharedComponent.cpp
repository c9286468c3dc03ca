/*
 * Keeps the list of created component names behind one mutex; the first note also registers the
 * reset that empties it.
 */
#include "Whirlex/Launch/WLXSharedComponent.h"

namespace whirlex {
namespace {
std::mutex gMutex;
std::vector<std::string>& created() {
    // Allocated once and not freed, so it stays usable during static destruction.
    static auto* v = new std::vector<std::string>;
    return *v;
}
}  // namespace

void WLXNoteComponentCreated(const char* name) {
    static std::once_flag once;
    std::call_once(once, [] {
        kestros::registerSingletonReset([] {
            std::lock_guard lock(gMutex);
            created().clear();
        });
    });
    std::lock_guard lock(gMutex);
    created().emplace_back(name);
}

std::vector<std::string> WLXCreatedComponents() {
    std::lock_guard lock(gMutex);
    return created();
}

}  // namespace whirlex
