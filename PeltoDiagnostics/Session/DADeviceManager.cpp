#include "PeltoDiagnostics/Session/DADeviceManager.h"

#include <algorithm>
#include <typeinfo>

#include "PeltoDiagnostics/Session/DAEmbeddedDevice.h"
#include "PeltoDiagnostics/Support/DALog.h"
#include "kestros/dispatch/Semaphore.h"

namespace diagnostics {

namespace {

// A launch address is outside input: only so much of it is looked at.
constexpr size_t kMaxURLBytes = 2048;
constexpr size_t kMaxPathComponents = 16;

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return c - 'a' + 10;
}

std::string describe(const std::vector<std::string>& products) {
    std::string out = "(";
    for (size_t i = 0; i < products.size(); ++i) out += (i ? ", " : "") + products[i];
    return out + ")";
}

}  // namespace

DADeviceManager& DADeviceManager::sharedInstance() {
    // Never torn down: queue threads may still use it while the process ends.
    static DADeviceManager* shared = new DADeviceManager();
    return *shared;
}

DADeviceManager::DADeviceManager()
    : unenrollmentQueue_(kestros::dispatch::Queue::createConcurrent("com.quillon.Diagnostics.unenrollment")) {}

DADeviceManager::~DADeviceManager() {
    // The start blocks use this manager: none may outlive it.
    starts_.wait();
}

void DADeviceManager::setParentDevice(const DADevicePtr& device) {
    {
        std::lock_guard lock(mutex_);
        parentDevice_ = device;
    }
    addDevice(device);
}

DADevicePtr DADeviceManager::parentDevice() const {
    std::lock_guard lock(mutex_);
    return parentDevice_.lock();
}

void DADeviceManager::addDevice(const DADevicePtr& device) {
    if (!device) return;
    {
        std::lock_guard lock(mutex_);
        if (std::find(devices_.begin(), devices_.end(), device) != devices_.end()) return;
    }
    const std::string product = device->productClass();
    {
        std::lock_guard lock(mutex_);
        if (std::find(devices_.begin(), devices_.end(), device) != devices_.end()) return;
        auto devices = devices_;
        devices.push_back(device);
        devices_ = std::move(devices);
        availableProducts_.push_back(product);
    }
    evaluateProductsFromURL();
}

std::vector<DADevicePtr> DADeviceManager::devices() const {
    std::lock_guard lock(mutex_);
    return devices_;
}

void DADeviceManager::setUrl(const std::optional<std::string>& url) {
    std::vector<std::string> available;
    {
        std::lock_guard lock(mutex_);
        url_ = url;
        if (url_ && url_->size() > kMaxURLBytes) url_->resize(kMaxURLBytes);
        available = availableProducts_;
    }
    DALog(kDALogInfo, "[URL] < Parsing URL [{}], available products: {}", url.value_or("(null)").substr(0, kMaxURLBytes),
          describe(available));
    evaluateProductsFromURL();
}

std::optional<std::string> DADeviceManager::url() const {
    std::lock_guard lock(mutex_);
    return url_;
}

bool DADeviceManager::isStringSafeForBitField(const std::optional<std::string>& text) {
    if (!text || text->empty() || text->size() > 8) return false;
    return isHexDigit(text->front()) && isHexDigit(text->back());
}

DADeviceManager::ProductSet DADeviceManager::productsFromBitFieldHexString(
    const std::optional<std::string>& text, const std::optional<std::vector<std::string>>& filteredBy) {
    ProductSet products;
    if (!text) return products;
    uint64_t value = 0;
    for (char c : *text) {
        if (!isHexDigit(c)) break;
        // Past 32 bits the high bits are set anyway, which selects nothing.
        value = std::min<uint64_t>((value << 4) | uint64_t(hexValue(c)), 0xFFFFFFFFull);
    }
    if (value & 0xC0000000ull) return products;
    for (size_t bit = 0; bit < std::size(kDAProductsByBit); ++bit) {
        if (!(value & (1ull << bit))) continue;
        const std::string product = kDAProductsByBit[bit];
        if (filteredBy && std::find(filteredBy->begin(), filteredBy->end(), product) == filteredBy->end()) continue;
        products.insert(product);
    }
    return products;
}

std::vector<std::string> DADeviceManager::pathComponents(const std::string& url) {
    std::vector<std::string> components;
    size_t start = 0;
    const size_t scheme = url.find("://");
    if (scheme != std::string::npos) {
        start = url.find('/', scheme + 3);
        if (start == std::string::npos) return components;
    } else if (const size_t colon = url.find(':'); colon != std::string::npos && url.find('/') > colon) {
        start = colon + 1;
    }
    const size_t end = std::min(url.find('?', start), url.find('#', start));
    const std::string path = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (path.empty() || path.front() != '/') return components;
    components.push_back("/");
    size_t i = 1;
    while (i <= path.size() && components.size() < kMaxPathComponents) {
        const size_t slash = path.find('/', i);
        const std::string segment = path.substr(i, slash == std::string::npos ? std::string::npos : slash - i);
        if (!segment.empty()) components.push_back(segment);
        if (slash == std::string::npos) break;
        i = slash + 1;
    }
    return components;
}

void DADeviceManager::evaluateProductsFromURL() {
    std::optional<std::string> url;
    std::vector<std::string> available;
    {
        std::lock_guard lock(mutex_);
        url = url_;
        available = availableProducts_;
    }
    const std::vector<std::string> components = url ? pathComponents(*url) : std::vector<std::string>{};
    const ProductSet all(available.begin(), available.end());

    std::optional<ProductSet> required = ProductSet{};
    if (components.size() >= 2) {
        required.reset();
        if (isStringSafeForBitField(components[1])) required = productsFromBitFieldHexString(components[1], available);
    }
    std::optional<ProductSet> others = all;
    if (components.size() >= 3) {
        others.reset();
        if (isStringSafeForBitField(components[2])) others = productsFromBitFieldHexString(components[2], available);
    }
    ProductSet involved;
    if (required) involved.insert(required->begin(), required->end());
    if (others) involved.insert(others->begin(), others->end());
    if (involved.empty() || !required || !others) {
        required = ProductSet{};
        involved = all;
    }
    if (available.size() == 1) required = ProductSet{available.front()};

    std::lock_guard lock(mutex_);
    requiredProducts_ = std::move(required);
    involvedProducts_ = std::move(involved);
}

std::optional<DADeviceManager::ProductSet> DADeviceManager::requiredProducts() const {
    std::lock_guard lock(mutex_);
    return requiredProducts_;
}

DADeviceManager::ProductSet DADeviceManager::involvedProducts() const {
    std::lock_guard lock(mutex_);
    return involvedProducts_;
}

std::vector<std::string> DADeviceManager::availableProducts() const {
    std::lock_guard lock(mutex_);
    return availableProducts_;
}

std::vector<DADevicePtr> DADeviceManager::involvedDevices() const {
    std::vector<DADevicePtr> devices;
    ProductSet involved;
    {
        std::lock_guard lock(mutex_);
        devices = devices_;
        involved = involvedProducts_;
    }
    std::vector<DADevicePtr> out;
    for (const auto& device : devices)
        if (involved.count(device->productClass())) out.push_back(device);
    return out;
}

bool DADeviceManager::multipleProducts() const {
    const auto available = availableProducts();
    const ProductSet distinct(available.begin(), available.end());
    return distinct.size() != available.size();
}

bool DADeviceManager::multipleOfSingleProduct() const {
    const auto required = requiredProducts();
    if (!required || required->size() != 1) return false;
    const auto available = availableProducts();
    return std::count(available.begin(), available.end(), *required->begin()) > 1;
}

void DADeviceManager::setDisplayLKSMessageFailureDelegate(std::weak_ptr<DADisplayLKSMessageFailureDelegate> delegate) {
    std::lock_guard lock(mutex_);
    displayLKSMessageFailureDelegate_ = std::move(delegate);
}

std::shared_ptr<DADisplayLKSMessageFailureDelegate> DADeviceManager::displayLKSMessageFailureDelegate() const {
    std::lock_guard lock(mutex_);
    return displayLKSMessageFailureDelegate_.lock();
}

void DADeviceManager::startClientStatusLoopsForAllDevices() {
    startClientStatusLoopsForDevices(devices());
}

void DADeviceManager::startClientStatusLoopsForDevices(std::vector<DADevicePtr> devices) {
    // The manager waits for its start blocks before it goes (the destructor), so `this` holds.
    starts_.async(kestros::dispatch::Queue::global(kestros::dispatch::Priority::Default), [this, devices = std::move(devices)] {
        for (const auto& device : devices) {
            // Only this device runs a session here; the phone runs its own.
            if (!device || typeid(*device) != typeid(DAEmbeddedDevice)) continue;
            if (device->startClientStatusLoop()) addEnrolled(device);
        }
    });
}

void DADeviceManager::addEnrolled(const DADevicePtr& device) {
    std::lock_guard lock(mutex_);
    if (std::find(enrolledDevices_.begin(), enrolledDevices_.end(), device) == enrolledDevices_.end())
        enrolledDevices_.push_back(device);
}

std::vector<DADevicePtr> DADeviceManager::enrolledDevices() const {
    std::lock_guard lock(mutex_);
    return enrolledDevices_;
}

bool DADeviceManager::isEnrolled(const DADevicePtr& device) const {
    std::lock_guard lock(mutex_);
    return std::find(enrolledDevices_.begin(), enrolledDevices_.end(), device) != enrolledDevices_.end();
}

void DADeviceManager::unenrollDevice(const DADevicePtr& device) {
    if (!device) return;
    for (const auto& child : device->childDevices()) unenrollDevice(child);
    {
        std::lock_guard lock(mutex_);
        auto it = std::find(enrolledDevices_.begin(), enrolledDevices_.end(), device);
        if (it == enrolledDevices_.end()) return;
        enrolledDevices_.erase(it);
    }
    unenrollment_.async(unenrollmentQueue_, [device] {
        // The semaphore lives as long as either side holds it, so a late callback is harmless.
        auto ended = std::make_shared<kestros::dispatch::Semaphore>(0);
        device->endClientStatusLoopWithCompletion([ended] { ended->signal(); });
        ended->wait(std::chrono::duration_cast<kestros::dispatch::Duration>(
            std::chrono::duration<double>(kDAUnenrollTimeoutSeconds)));
    });
}

void DADeviceManager::unenrollAllDevices() {
    for (const auto& device : devices()) unenrollDevice(device);
    unenrollment_.wait();
}

}  // namespace diagnostics
