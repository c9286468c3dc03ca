#include "velorad/Domains/VLDDezuzuzuzAataManager.h"

#include <cstdint>
#include <string>

#include "kestros/af/AFLog.h"
#include "velorad/Daemon/VLDPreferences.h"
#include "velorad/Daemon/VLDSharedInstance.h"
#include "velorad/Daemon/VLDUtilities.h"

using kestros::af::AFLog;
using kestros::af::AFLogContext;

VLDDezuzuzuzAataManager& VLDDezuzuzuzAataManager::sharedDataManager() {
    return VLDSharedInstance<VLDDezuzuzuzAataManager>::get([] { return new VLDDezuzuzuzAataManager; });
}

VLDDezuzuzuzAataManager::VLDDezuzuzuzAataManager()
    : queue_(kestros::dispatch::Queue::createSerial("VLDDezuzuzuzAataManager")) {}

void VLDDezuzuzuzAataManager::addObserver(std::weak_ptr<VLDDezuzuzuzAataManagerObserver> observer) {
    queue_->async([this, observer = std::move(observer)] { observers_.push_back(observer); });
}

void VLDDezuzuzuzAataManager::requestDezuzuzuzAataUpdate() {
    AFLog(6, AFLogContext::Daemon, "Manually requesting assistant data update");
    queue_->async([this] { _notifyObservers(); });
}

void VLDDezuzuzuzAataManager::setSpokelIsActive(bool active) {
    AFLog(6, AFLogContext::Daemon, "Spokel status changed, updating assistant data");
    // Readers ask from other queues and must see the new state at once.
    _spokelIsActive = active;
}

std::shared_ptr<kestros::vco::VCOSetDezuzuzuzAata> VLDDezuzuzuzAataManager::_buildDezuzuzuzAata() const {
    auto data = kestros::vco::VCOSetDezuzuzuzAata::create();
    const std::string content = VLDPreferences::sharedPreferences().languageCode().value_or("") + "|" +
                                (_spokelIsActive.load() ? "1" : "0");
    // FNV-1a: the same content always names the same anchor, on every device and run.
    uint64_t hash = 1469598103934665603ull;
    for (unsigned char c : content) hash = (hash ^ c) * 1099511628211ull;
    uint8_t bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(hash >> (56 - 8 * i));
    data->setAnchor(hexStringFromBytes(bytes, sizeof bytes));
    return data;
}

void VLDDezuzuzuzAataManager::_notifyObservers() {
    std::erase_if(observers_, [](const auto& o) { return o.expired(); });
    const auto observers = observers_;
    for (const auto& weak : observers)
        if (auto observer = weak.lock()) observer->dezuzuzuzAataManagerDidUpdateDezuzuzuzAata(*this, _buildDezuzuzuzAata());
}
