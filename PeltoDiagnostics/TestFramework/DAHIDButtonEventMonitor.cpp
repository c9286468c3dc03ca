#include "PeltoDiagnostics/TestFramework/DAHIDButtonEventMonitor.h"

#include <algorithm>

#include "kestros/base/Singleton.h"
#include "kestros/device/HIDEventSystem.h"
#include "kestros/device/HIDKeyboardEvents.h"
#include "kestros/dispatch/Queue.h"

namespace diagnostics {

namespace device = kestros::device;
using kestros::plist::Value;

std::shared_ptr<DAHIDButtonEventMonitor> DAHIDButtonEventMonitor::sharedInstance() {
    static std::mutex m;
    static auto* instance = [] {
        auto* made = new std::shared_ptr<DAHIDButtonEventMonitor>;
        kestros::registerSingletonReset([made] {
            std::shared_ptr<DAHIDButtonEventMonitor> old;
            {
                std::lock_guard l(m);
                old = std::move(*made);
                made->reset();
            }
            if (old) old->stopMonitoring();
        });
        return made;
    }();
    std::lock_guard l(m);
    if (!*instance) *instance = std::make_shared<DAHIDButtonEventMonitor>();
    return *instance;
}

DAHIDButtonEventMonitor::DAHIDButtonEventMonitor() = default;

DAHIDButtonEventMonitor::~DAHIDButtonEventMonitor() {
    std::lock_guard l(clientMutex_);
    if (buttonHIDSystemClient_) {
        buttonHIDSystemClient_->unregisterEventFilterCallback();
        buttonHIDSystemClient_->cancel();
    }
}

void DAHIDButtonEventMonitor::startMonitoring() {
    std::lock_guard l(clientMutex_);
    if (buttonHIDSystemClient_) return;
    auto queue = kestros::dispatch::Queue::createSerial(kDAHIDButtonEventMonitorQueueLabel);
    auto client = device::HIDEventSystemClient::create();
    if (!client) return;
    client->setMatching(Value::dictionary({{"PrimaryUsagePage", Value(int32_t(device::kHIDPageTelephony))},
                                           {"PrimaryUsage", Value(int32_t(device::kHIDUsageTelephonyPhone))}}));
    std::weak_ptr<DAHIDButtonEventMonitor> weak = weak_from_this();
    client->scheduleWithDispatchQueue(queue);
    client->registerEventFilterCallback([weak](const Value& event, const device::HIDServicePtr&) {
        auto self = weak.lock();
        if (!self) return false;
        if (device::hidEventType(event) != device::kHIDEventTypeKeyboard) return false;
        auto page = device::hidEventIntegerValue(event, device::kHIDEventFieldKeyboardUsagePage);
        auto usage = device::hidEventIntegerValue(event, device::kHIDEventFieldKeyboardUsage);
        auto down = device::hidEventIntegerValue(event, device::kHIDEventFieldKeyboardDown);
        if (!page || !usage) return false;
        return self->handleKeyboardEvent(*page, *usage, down.value_or(0) != 0);
    });
    buttonHIDSystemClient_ = std::move(client);
    queue_ = std::move(queue);
}

void DAHIDButtonEventMonitor::stopMonitoring() {
    std::shared_ptr<device::HIDEventSystemClient> client;
    {
        std::lock_guard l(clientMutex_);
        client = std::move(buttonHIDSystemClient_);
        buttonHIDSystemClient_.reset();
        queue_.reset();
    }
    if (!client) return;
    client->unregisterEventFilterCallback();
    client->cancel();
}

bool DAHIDButtonEventMonitor::isMonitoring() const {
    std::lock_guard l(clientMutex_);
    return buttonHIDSystemClient_ != nullptr;
}

void DAHIDButtonEventMonitor::setHIDButtonEventDelegate(const std::shared_ptr<DAHIDButtonEventDelegate>& delegate,
                                                        uint32_t buttons) {
    if (!delegate) return;
    std::lock_guard l(buttonDelegateChangeLock_);
    if (buttons & kDAHIDButtonDigitalCrown) digitalCrownButtonDelegates_.push_back(delegate);
    if (buttons & kDAHIDButtonSide) sideButtonDelegates_.push_back(delegate);
}

void DAHIDButtonEventMonitor::resignActiveHIDButtonEventDelegate(const DAHIDButtonEventDelegate* delegate) {
    if (!delegate) return;
    std::lock_guard l(buttonDelegateChangeLock_);
    auto same = [delegate](const std::weak_ptr<DAHIDButtonEventDelegate>& w) {
        auto d = w.lock();
        // Entries of delegates that are gone go as well.
        return !d || d.get() == delegate;
    };
    std::erase_if(digitalCrownButtonDelegates_, same);
    std::erase_if(sideButtonDelegates_, same);
}

std::shared_ptr<DAHIDButtonEventDelegate> DAHIDButtonEventMonitor::lastLive(DelegateList& list) {
    while (!list.empty()) {
        if (auto d = list.back().lock()) return d;
        list.pop_back();
    }
    return nullptr;
}

std::shared_ptr<DAHIDButtonEventDelegate> DAHIDButtonEventMonitor::activeDelegateForButton(uint32_t button) const {
    std::lock_guard l(buttonDelegateChangeLock_);
    const DelegateList* list = button == kDAHIDButtonDigitalCrown ? &digitalCrownButtonDelegates_
                               : button == kDAHIDButtonSide      ? &sideButtonDelegates_
                                                                 : nullptr;
    if (!list) return nullptr;
    for (auto it = list->rbegin(); it != list->rend(); ++it)
        if (auto d = it->lock()) return d;
    return nullptr;
}

size_t DAHIDButtonEventMonitor::registrationCount(uint32_t button) const {
    std::lock_guard l(buttonDelegateChangeLock_);
    const DelegateList* list = button == kDAHIDButtonDigitalCrown ? &digitalCrownButtonDelegates_
                               : button == kDAHIDButtonSide      ? &sideButtonDelegates_
                                                                 : nullptr;
    if (!list) return 0;
    return size_t(std::count_if(list->begin(), list->end(), [](auto& w) { return !w.expired(); }));
}

bool DAHIDButtonEventMonitor::handleKeyboardEvent(int64_t usagePage, int64_t usage, bool down) {
    int64_t key = usagePage * 65536 + usage;
    int64_t value;
    std::shared_ptr<DAHIDButtonEventDelegate> delegate;
    {
        std::lock_guard l(buttonDelegateChangeLock_);
        if (key == kDAHIDKeySideButton) {
            value = down ? kDAHIDButtonEventSideDown : kDAHIDButtonEventSideUp;
            delegate = lastLive(sideButtonDelegates_);
        } else if (key == kDAHIDKeyDigitalCrownButton) {
            value = down ? kDAHIDButtonEventDigitalCrownDown : kDAHIDButtonEventDigitalCrownUp;
            delegate = lastLive(digitalCrownButtonDelegates_);
        } else {
            return false;
        }
    }
    if (!delegate) return false;
    // Outside the lock: the delegate may resign or register from its handler.
    delegate->buttonEventMonitorDidReceiveButtonEvent(*this, value);
    return true;
}

}  // namespace diagnostics
