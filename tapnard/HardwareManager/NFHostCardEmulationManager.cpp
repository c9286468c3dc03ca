#include "tapnard/HardwareManager/NFHostCardEmulationManager.h"

#include <algorithm>

#include "kestros/dispatch/Queue.h"
#include "tapnard/HardwareManager/NFDriverWrapper.h"
#include "tapnard/HardwareManager/NFLog.h"

namespace tapnard {

#define HCE_LOG(level, ...) NF_LOG_INSTANCE(NFLogUnit::HostCardEmulationManager, (level), kClassName, __VA_ARGS__)

namespace {

constexpr uint8_t kInstructionSelect = 0xA4;
// A SELECT nobody takes: file or application not found.
const std::vector<uint8_t> kNoApplet = {0x6A, 0x82};

}  // namespace

std::shared_ptr<NFHostCardEmulationManager> NFHostCardEmulationManager::init(HostEmulationSwitch setHostEmulationEnabled) {
    return std::make_shared<NFHostCardEmulationManager>(std::move(setHostEmulationEnabled));
}

NFHostCardEmulationManager::NFHostCardEmulationManager(HostEmulationSwitch setHostEmulationEnabled)
    : setHostEmulationEnabled_(std::move(setHostEmulationEnabled)) {}

void NFHostCardEmulationManager::addApplet(const std::shared_ptr<NFHostCardAppletInterface>& applet) {
    if (!applet) return;
    std::lock_guard l(lock_);
    sessions_.push_back(applet);
    applet->setManager(weakSelf<NFHostCardEmulationManager>());
}

void NFHostCardEmulationManager::removeApplet(const std::shared_ptr<NFHostCardAppletInterface>& applet) {
    std::lock_guard l(lock_);
    auto it = std::find(sessions_.begin(), sessions_.end(), applet);
    if (it == sessions_.end()) return;
    sessions_.erase(it);
    applet->setManager({});
    if (sessions_.empty()) {
        if (setHostEmulationEnabled_) setHostEmulationEnabled_(false);
        emulationCount_ = 0;
    }
}

bool NFHostCardEmulationManager::containsApplet(const std::shared_ptr<NFHostCardAppletInterface>& applet) const {
    std::lock_guard l(lock_);
    return std::find(sessions_.begin(), sessions_.end(), applet) != sessions_.end();
}

uint32_t NFHostCardEmulationManager::count() const {
    std::lock_guard l(lock_);
    return uint32_t(sessions_.size());
}

uint32_t NFHostCardEmulationManager::emulationCount() const {
    std::lock_guard l(lock_);
    return emulationCount_;
}

bool NFHostCardEmulationManager::startEmulation() {
    std::lock_guard l(lock_);
    if (emulationCount_++ == 0 && !(setHostEmulationEnabled_ && setHostEmulationEnabled_(true))) {
        --emulationCount_;
        return false;
    }
    return true;
}

bool NFHostCardEmulationManager::stopEmulation() {
    std::lock_guard l(lock_);
    if (emulationCount_ == 0) return true;
    if (emulationCount_-- == 1 && !(setHostEmulationEnabled_ && setHostEmulationEnabled_(false))) {
        ++emulationCount_;
        return false;
    }
    return true;
}

std::vector<std::shared_ptr<NFHostCardAppletInterface>> NFHostCardEmulationManager::_appletsSnapshot() const {
    std::lock_guard l(lock_);
    return sessions_;
}

void NFHostCardEmulationManager::handleHostCardReaderDetected(
    std::shared_ptr<NFHostCardEmulationDeviceHandleInteface> device, bool paymentEnabled) {
    if (!device) return;
    // Held strongly by the block: the exchange finishes with the manager it started on.
    auto self = this->self<NFHostCardEmulationManager>();
    kestros::dispatch::Queue::global(kestros::dispatch::Priority::UserInteractive)
        ->async([self, device = std::move(device), paymentEnabled] { self->runHostCardEmulation(device, paymentEnabled); });
}

void NFHostCardEmulationManager::runHostCardEmulation(
    const std::shared_ptr<NFHostCardEmulationDeviceHandleInteface>& device, bool paymentEnabled) {
    std::lock_guard exchange(exchangeLock_);
    // A driver session keeps the controller open for the whole exchange, so that nothing closes
    // the driver under a blocked read; a driver already closed is not opened again for a reader
    // of the old one.
    std::shared_ptr<NFDriverWrapper> driver;
    if (auto handle = dynamic_cast<NFHostCardEmulationDeviceHandle*>(device.get())) driver = handle->driver();
    const bool heldSession = driver && driver->openSessionIfDriverOpen();

    std::shared_ptr<NFHostCardAppletInterface> current;
    for (;;) {
        auto bytes = device->readAPDU();
        if (!bytes) {
            if (current) current->handleDeselect();
            break;
        }
        auto command = NFCommandAPDU::initWithBytes(*bytes);
        if (!command || command->instruction() != kInstructionSelect) {
            if (!current) break;
            auto response = current->handleAPDU(command);
            device->sendAPDU(response ? response->data() : std::vector<uint8_t>{});
            continue;
        }
        if (current) current->handleDeselect();
        current.reset();
        for (const auto& applet : _appletsSnapshot()) {
            if (applet->respondsToSupportPayment()) applet->supportPayment(paymentEnabled);
            if (auto response = applet->handleSelect(*command)) {
                current = applet;
                device->sendAPDU(response->data());
                break;
            }
        }
        if (!current) {
            HCE_LOG(6, "Failed to find suitable applet");
            device->sendAPDU(kNoApplet);
            break;
        }
    }
    if (heldSession) driver->closeSession();
}

}  // namespace tapnard
