#include "kestros/wlx/WLXSButtonListener.h"

#include <mutex>
#include <vector>

#include "kestros/plist/Value.h"

namespace kestros::wlx {

namespace {

// Never destroyed: deliveries may still run on the handler queue while the process exits.
std::mutex& gMutex = *new std::mutex;
std::vector<std::weak_ptr<WLXSButtonListener>>& live() {
    static auto* v = new std::vector<std::weak_ptr<WLXSButtonListener>>;
    return *v;
}

}  // namespace

std::shared_ptr<WLXSButtonListener> WLXSButtonListener::create() {
    std::shared_ptr<WLXSButtonListener> listener(new WLXSButtonListener);
    std::lock_guard l(gMutex);
    std::erase_if(live(), [](const auto& w) { return w.expired(); });
    live().push_back(listener);
    return listener;
}

WLXSButtonListener::~WLXSButtonListener() = default;

dispatch::QueuePtr WLXSButtonListener::handlerQueue() {
    static auto* queue = new dispatch::QueuePtr(dispatch::Queue::createSerial("com.quillon.wlx.buttonlistener"));
    return *queue;
}

void WLXSButtonListener::setHandlerForButtons(uint32_t buttonMask, int eventType, Handler handler) {
    if (eventType < 0) return;
    if (handler) handlers_.setEntryForButtons(buttonMask, uint32_t(eventType), std::move(handler));
    else handlers_.removeEntryForButtons(buttonMask, uint32_t(eventType));
}

bool WLXSButtonListener::hasHandler(uint32_t buttonMask, int eventType) const {
    return handlerFor(buttonMask, eventType).has_value();
}

std::optional<WLXSButtonListener::Handler> WLXSButtonListener::handlerFor(uint32_t buttonMask, int eventType) const {
    if (eventType < 0) return std::nullopt;
    return handlers_.entryForButtons(buttonMask, uint32_t(eventType));
}

bool WLXSButtonListener::deliverButtonEvent(uint32_t buttonMask, int eventType, std::function<void(bool)> completion) {
    std::vector<Handler> matching;
    {
        std::lock_guard l(gMutex);
        std::erase_if(live(), [](const auto& w) { return w.expired(); });
        for (const auto& weak : live())
            if (auto listener = weak.lock())
                if (auto handler = listener->handlerFor(buttonMask, eventType)) matching.push_back(std::move(*handler));
    }
    if (matching.empty()) return false;
    // Off the main thread: a handler may wait for the main queue, which delivers these events.
    handlerQueue()->async([matching = std::move(matching), completion = std::move(completion)] {
        bool leftToSystem = true;
        for (const auto& handler : matching) leftToSystem = handler() && leftToSystem;
        if (completion) completion(leftToSystem);
    });
    return true;
}

bool WLXSButtonListener::deliverInjectedButtonEvent(const plist::Value& event) {
    if (!event.isDictionary() || event.getString("EventType") != "Button") return false;
    auto buttons = event.getInt("Buttons");
    auto type = event.getInt("ButtonEventType");
    if (!buttons || !type || *buttons < 0 || *buttons > int64_t(UINT32_MAX)) return false;
    int listenerEvent = 0;
    if (*type == 2) listenerEvent = kWLXSButtonListenerEventTap;
    else if (*type == 4 || *type == 6) listenerEvent = kWLXSButtonListenerEventLongPress;
    else return false;
    return deliverButtonEvent(uint32_t(*buttons), listenerEvent);
}

}  // namespace kestros::wlx
