#include "Whirlex/Glances/WLXGlanceServices.h"

#include <atomic>

#include "kestros/notify/NotificationCenter.h"

namespace whirlex {
namespace {
std::atomic<bool> gOverlay{false};
}
void WLXStatusOverlayServer::run() { gOverlay = true; }
bool WLXStatusOverlayServer::isRunning() { return gOverlay; }
}  // namespace whirlex

namespace whirlex {

std::vector<std::string> WLXGlanceManager::activeGlances(const std::vector<std::string>& glances) const {
    std::function<bool(const std::string&)> belongs;
    {
        std::lock_guard lock(m_);
        belongs = belongs_;
    }
    if (!belongs) return glances;
    std::vector<std::string> out;
    for (auto& g : glances)
        if (belongs(g)) out.push_back(g);
    return out;
}

void WLXGlanceManager::setGlanceLimit(std::function<bool(const std::string&)> belongs) {
    {
        std::lock_guard lock(m_);
        belongs_ = std::move(belongs);
    }
    kestros::notify::NotificationCenter::defaultCenter().post(kWLXGlanceManagerGlancesDidChangeNotification);
}

}  // namespace whirlex
