#include "QRM/Modules/Subscriber/SubscriberUtility.h"

#include <mutex>

namespace {
std::mutex& utilityMutex() {
    static std::mutex m;
    return m;
}
std::shared_ptr<SubscriberUtility>& utilityRef() {
    static std::shared_ptr<SubscriberUtility> utility;
    return utility;
}
}  // namespace

SubscriberUtility::~SubscriberUtility() = default;

std::shared_ptr<SubscriberUtility> SubscriberUtility::instance() {
    std::lock_guard<std::mutex> lock(utilityMutex());
    if (!utilityRef()) utilityRef() = std::make_shared<SubscriberUtility>();
    return utilityRef();
}

void SubscriberUtility::setInstance(std::shared_ptr<SubscriberUtility> utility) {
    std::lock_guard<std::mutex> lock(utilityMutex());
    utilityRef() = std::move(utility);
}

std::string SubscriberUtility::getHomeMcc() { return {}; }
std::string SubscriberUtility::getHomeMnc() { return {}; }
std::string SubscriberUtility::getLastKnownHomeMcc() { return {}; }
