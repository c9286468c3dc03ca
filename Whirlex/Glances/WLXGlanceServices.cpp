#include "Whirlex/Glances/WLXGlanceServices.h"

#include <atomic>

#include "kestros/dispatch/Queue.h"
#include "kestros/notify/NotificationCenter.h"

namespace whirlex {
namespace {
std::atomic<bool> gOverlay{false};
}
void WLXStatusOverlayServer::run() { gOverlay = true; }
bool WLXStatusOverlayServer::isRunning() { return gOverlay; }
}  // namespace whirlex

#include "Whirlex/Launch/WLXStoreDemoSupport.h"
#include "kestros/notify/NotificationCenter.h"

namespace whirlex {

void PKCClockViewController::setCurrentFaceDescription(std::string d) {
    if (d == faceDescription_) return;
    faceDescription_ = std::move(d);
    kestros::notify::NotificationCenter::defaultCenter().post(kPKCClockSignificantAppearanceChangeNotification);
}

bool PKCClockViewController::handleCrownPressed() {
    if (!editing_) return false;
    endEditing();
    return true;
}

void PKCClockViewController::beginEditing() {
    if (editing_) return;
    editing_ = true;
    kestros::notify::NotificationCenter::defaultCenter().post(kWLXFaceEditingBeganNotification);
}

void PKCClockViewController::endEditing() {
    if (!editing_) return;
    editing_ = false;
    kestros::notify::NotificationCenter::defaultCenter().post(kWLXFaceEditingEndedNotification);
}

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

void WLXGlanceManager::reloadGlanceWithGlanceID(const std::string& glanceID, std::function<void()> beforeReload,
                                                std::function<void()> completion) {
    static auto queue = kestros::dispatch::Queue::createSerial("WLXGlanceManagerReloadQueue");
    auto self = sharedInstance();
    queue->async([self, glanceID, beforeReload = std::move(beforeReload), completion = std::move(completion)] {
        if (beforeReload) beforeReload();
        {
            std::lock_guard lock(self->m_);
            self->reloaded_.push_back(glanceID);
        }
        if (completion) completion();
    });
}

void WLXGlanceManager::setGlanceLimit(std::function<bool(const std::string&)> belongs) {
    {
        std::lock_guard lock(m_);
        belongs_ = std::move(belongs);
    }
    kestros::notify::NotificationCenter::defaultCenter().post(kWLXGlanceManagerGlancesDidChangeNotification);
}

}  // namespace whirlex
