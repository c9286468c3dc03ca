#include "kestros/wlx/WLXSButtonHandler.h"

#include <cstdio>
#include <mutex>
#include <vector>

namespace kestros::wlx {

namespace {

std::mutex gMutex;
std::vector<std::weak_ptr<WLXSButtonHandler>>& live() {
    static auto* v = new std::vector<std::weak_ptr<WLXSButtonHandler>>;
    return *v;
}

}  // namespace

// ---- the bridge to the shell's handler -----------------------------------------------------------

WLXSButtonHandlerBridge& WLXSButtonHandlerBridge::shared() {
    static auto* bridge = new WLXSButtonHandlerBridge;
    return *bridge;
}

void WLXSButtonHandlerBridge::setDelegate(std::weak_ptr<WLXSButtonHandlerDelegate> delegate) {
    std::lock_guard l(m_);
    delegate_ = std::move(delegate);
}

std::shared_ptr<WLXSButtonHandlerDelegate> WLXSButtonHandlerBridge::delegate() const {
    std::lock_guard l(m_);
    return delegate_.lock();
}

WLXSButtonHandlerBridge::Token WLXSButtonHandlerBridge::setHandlerForButton(uint32_t buttons, int buttonAction,
                                                                            Callback handler) {
    auto d = delegate();
    return d && handler ? d->setHandlerForButton(buttons, buttonAction, std::move(handler)) : nullptr;
}

void WLXSButtonHandlerBridge::removeHandlerForButton(uint32_t buttons, int buttonAction, const Token& token) {
    if (auto d = delegate(); d && token) d->removeHandlerForButton(buttons, buttonAction, token);
}

WLXSButtonHandlerBridge::Token WLXSButtonHandlerBridge::setHandlerForButtonEvent(uint32_t buttons, int buttonEvent,
                                                                                 Callback handler) {
    auto d = delegate();
    return d && handler ? d->setHandlerForButtonEvent(buttons, buttonEvent, std::move(handler)) : nullptr;
}

void WLXSButtonHandlerBridge::removeHandlerForButtonEvent(uint32_t buttons, int buttonEvent, const Token& token) {
    if (auto d = delegate(); d && token) d->removeHandlerForButtonEvent(buttons, buttonEvent, token);
}

// ---- handler objects ------------------------------------------------------------------------------

std::shared_ptr<WLXSButtonHandler> WLXSButtonHandler::create() {
    std::shared_ptr<WLXSButtonHandler> h(new WLXSButtonHandler);
    std::lock_guard l(gMutex);
    std::erase_if(live(), [](const auto& w) { return w.expired(); });
    live().push_back(h);
    return h;
}

WLXSButtonHandler::~WLXSButtonHandler() = default;

void WLXSButtonHandler::setHandlerForButtons(uint32_t buttonMask, int eventType, Handler handler) {
    if (handler) handlers_[{buttonMask, eventType}] = std::move(handler);
    else handlers_.erase({buttonMask, eventType});
}

bool WLXSButtonHandler::hasHandler(uint32_t buttonMask, int eventType) const {
    return handlers_.contains({buttonMask, eventType});
}

bool WLXSButtonHandler::deliverButtonEvent(uint32_t buttonMask, int eventType) {
    std::vector<std::shared_ptr<WLXSButtonHandler>> handlers;
    {
        std::lock_guard l(gMutex);
        for (auto& w : live())
            if (auto h = w.lock()) handlers.push_back(std::move(h));
    }
    bool ran = false;
    for (auto& h : handlers) {
        auto it = h->handlers_.find({buttonMask, eventType});
        if (it == h->handlers_.end()) continue;
        // A copy: the handler may replace itself.
        auto handler = it->second;
        (void)handler();
        ran = true;
    }
    return ran;
}

std::string WLXSButtonMaskString(uint32_t buttonMask) {
    switch (buttonMask) {
    case 1: return "Crown";
    case 2: return "Side (legacy)";
    case 3: return "Crown+Side";
    case 0x10000: return "Side";
    case 0x20000: return "Home";
    case 0x100000: return "Wake";
    default: {
        char text[16];
        std::snprintf(text, sizeof text, "0x%x", buttonMask);
        return text;
    }
    }
}

std::string WLXSButtonEventTypeString(int eventType) {
    switch (eventType) {
    case 1: return "Up";
    case 2: return "SinglePress";
    case 3: return "DoublePress";
    case 4: return "Down";
    case 6: return "Hold";
    default: return std::to_string(eventType);
    }
}

}  // namespace kestros::wlx
