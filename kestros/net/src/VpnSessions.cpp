#include "kestros/net/VpnSessions.h"

#include <algorithm>
#include <mutex>

#include "kestros/base/Singleton.h"
#include "kestros/dispatch/Queue.h"

namespace kestros::net::vpn {

namespace {
std::mutex& sessionsMutex() {
    static std::mutex m;
    return m;
}
std::vector<std::string>& sessions() {
    static std::vector<std::string> s;
    static std::once_flag once;
    std::call_once(once, [] {
        registerSingletonReset([] {
            std::lock_guard l(sessionsMutex());
            s.clear();
        });
    });
    return s;
}
}  // namespace

void startSession(const std::string& pluginType) {
    std::lock_guard l(sessionsMutex());
    sessions().push_back(pluginType);
}

std::vector<std::string> runningSessions() {
    std::lock_guard l(sessionsMutex());
    auto out = sessions();
    std::sort(out.begin(), out.end());
    return out;
}

void stopAllSessions(const std::string& pluginType, std::function<void()> completion) {
    {
        std::lock_guard l(sessionsMutex());
        auto& s = sessions();
        s.erase(std::remove(s.begin(), s.end(), pluginType), s.end());
    }
    if (!completion) return;
    dispatch::Queue::global(dispatch::Priority::UserInitiated)->async(std::move(completion));
}

}  // namespace kestros::net::vpn
