#include "tapnard/HardwareManager/NFSecureElementHandle.h"

#include "tapnard/HardwareManager/NFDriverWrapper.h"
#include "tapnard/HardwareManager/NFLog.h"

namespace tapnard {

namespace {
constexpr const char* kClass = "NFSecureElementHandle";
constexpr NFLogUnit kUnit = NFLogUnit::SecureElementObject;
}  // namespace

NFSecureElementHandle::NFSecureElementHandle(std::shared_ptr<NFDriverWrapper> driver,
                                             std::shared_ptr<NFHardwareSecureElementInfo> info)
    : driver_(std::move(driver)), info_(std::move(info)) {}

std::optional<kestros::plist::Bytes> NFSecureElementHandle::transceive(std::span<const uint8_t> command) {
    auto wrapper = driver();
    if (!wrapper) {
        NF_LOG_INSTANCE(kUnit, 3, kClass, "Invalid parameter not satisfying: {}", "_driver != nil");
        return std::nullopt;
    }
    return wrapper->secureElementTransceive(command);
}

bool NFSecureElementHandle::setAlwaysOn(bool on) {
    auto wrapper = driver();
    if (!wrapper) {
        NF_LOG_INSTANCE(kUnit, 3, kClass, "Invalid parameter not satisfying: {}", "_driver != nil");
        return false;
    }
    return wrapper->setSecureElementAlwaysOn(on);
}

bool NFSecureElementHandle::isFieldPresent() const {
    auto wrapper = driver();
    return wrapper && wrapper->fieldPresent();
}

bool NFSecureElementHandle::hasTransactionEnded() const {
    auto wrapper = driver();
    return wrapper && wrapper->hasTransactionEnded();
}

bool NFSecureElementHandle::hasSentRAPDU() const {
    auto wrapper = driver();
    return wrapper && wrapper->hasSentRAPDU();
}

std::shared_ptr<NFHardwareSecureElementInfo> NFSecureElementHandle::info() const {
    std::lock_guard l(lock_);
    return info_;
}

void NFSecureElementHandle::setInfo(std::shared_ptr<NFHardwareSecureElementInfo> info) {
    std::lock_guard l(lock_);
    info_ = std::move(info);
}

std::shared_ptr<NFDriverWrapper> NFSecureElementHandle::driver() const {
    std::lock_guard l(lock_);
    return driver_;
}

void NFSecureElementHandle::setDriver(std::shared_ptr<NFDriverWrapper> driver) {
    std::lock_guard l(lock_);
    driver_ = std::move(driver);
}

}  // namespace tapnard
