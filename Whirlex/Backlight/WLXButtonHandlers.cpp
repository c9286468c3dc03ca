/*
 * Keeps button callbacks in a map from button mask to action to list, and offers an event to the
 * matching list until a callback returns true. The token handed out on registration is the shared
 * pointer holding the callback, and removal compares that pointer. A mutex guards the map but is
 * not held while callbacks run. The application handler is a resettable shared instance that makes
 * itself the button listener server's delegate when first created, while the final handler goes to
 * the client library's bridge and logs events it did not handle.
 */
#include "Whirlex/Backlight/WLXButtonHandlers.h"

#include <algorithm>

#include "Whirlex/Backlight/WLXButtonListenerServer.h"
#include "Whirlex/Backlight/WLXUIHIDHandler.h"
#include "kestros/base/Singleton.h"
#include "kestros/log/Log.h"
#include "kestros/wlx/WLXLogging.h"

namespace whirlex {

using namespace kestros;
using namespace kestros::wlx::WLXLogCategory;

// Every call makes a new token, so registering the same function twice gives two entries that are
// removed separately. Inserting at the front is what gives the latest registration the first say.
WLXSButtonHandlerDelegate::Token WLXUIStandardButtonHandler::setHandlerForButton(uint32_t buttons, int action, Callback handler) {
    auto token = std::make_shared<const Callback>(std::move(handler));
    {
        std::lock_guard l(m_);
        auto& list = buttonToButtonHandler_[buttons][action];
        list.insert(list.begin(), token);
    }
    WLXLOG(kButtons, 2, "{} set handler for button 0x{:x} action {} set handler {} as {}", className(), buttons, action,
           static_cast<const void*>(token.get()), static_cast<const void*>(token.get()));
    return token;
}

// An unknown mask, action or token changes nothing. An emptied list stays in the map, where
// handleButton() finds no callback to offer the event to and returns false.
void WLXUIStandardButtonHandler::removeHandlerForButton(uint32_t buttons, int action, const Token& token) {
    WLXLOG(kButtons, 2, "{} remove handler for button 0x{:x} event {} handler token {}", className(), buttons, action,
           static_cast<const void*>(token.get()));
    std::lock_guard l(m_);
    auto b = buttonToButtonHandler_.find(buttons);
    if (b == buttonToButtonHandler_.end()) return;
    auto a = b->second.find(action);
    if (a == b->second.end()) return;
    std::erase(a->second, token);
}

WLXSButtonHandlerDelegate::Token WLXUIStandardButtonHandler::setHandlerForButtonEvent(uint32_t buttons, int event,
                                                                                     Callback handler) {
    return setHandlerForButton(buttons, WLXButtonActionForEventType(event), std::move(handler));
}

void WLXUIStandardButtonHandler::removeHandlerForButtonEvent(uint32_t buttons, int event, const Token& token) {
    removeHandlerForButton(buttons, WLXButtonActionForEventType(event), token);
}

void WLXUIStandardButtonHandler::removeAllHandlers() {
    std::lock_guard l(m_);
    buttonToButtonHandler_.clear();
}

bool WLXUIStandardButtonHandler::handleButton(uint32_t buttons, int eventType, uint64_t firstDownTime, uint64_t lastUpTime) {
    const int action = WLXButtonActionForEventType(eventType);
    std::vector<Token> snapshot;
    {
        std::lock_guard l(m_);
        auto b = buttonToButtonHandler_.find(buttons);
        if (b == buttonToButtonHandler_.end()) return false;
        auto a = b->second.find(action);
        if (a == b->second.end()) return false;
        // The copied tokens share ownership, so a callback removed by an earlier one during the
        // loop stays alive and is still offered this event.
        snapshot = a->second;
    }
    if (snapshot.size() > 1)
        WLXLOG(kButtons, 2, "{} found {} handlers for 0x{:x} {}", className(), snapshot.size(), buttons, eventType);
    // Called outside the lock: a handler may register or remove handlers.
    for (auto& handler : snapshot) {
        const bool handled = (*handler)(firstDownTime, lastUpTime);
        WLXLOG(kButtons, 2, "{} Handler [{}] {} handle button", className(), static_cast<const void*>(handler.get()),
               handled ? "did" : "DIDN'T");
        if (handled) return true;
    }
    return false;
}

std::shared_ptr<WLXUIApplicationButtonHandler> WLXUIApplicationButtonHandler::sharedInstance() {
    static std::mutex m;
    static std::shared_ptr<WLXUIApplicationButtonHandler> shared;
    static std::once_flag once;
    std::call_once(once, [] {
        registerSingletonReset([] {
            // Declared before the lock guard, so it is destroyed after the mutex is released; if
            // it holds the last reference, the destructor does not run under the lock.
            std::shared_ptr<WLXUIApplicationButtonHandler> gone;
            std::lock_guard l(m);
            gone.swap(shared);
        });
    });
    // Set only by the call that makes the instance, which then attaches it to the server after
    // releasing the lock.
    std::shared_ptr<WLXUIApplicationButtonHandler> created;
    {
        std::lock_guard l(m);
        if (!shared) created = shared = std::make_shared<WLXUIApplicationButtonHandler>();
        else return shared;
    }
    // Registrations of listening processes land here.
    WLXButtonListenerServer::sharedInstance()->setDelegate(created);
    return created;
}

std::shared_ptr<WLXUIFinalButtonHandler> WLXUIFinalButtonHandler::create() {
    auto created = std::make_shared<WLXUIFinalButtonHandler>();
    kestros::wlx::WLXSButtonHandlerBridge::shared().setDelegate(created);
    return created;
}

bool WLXUIFinalButtonHandler::handleButton(uint32_t buttons, int eventType, uint64_t firstDownTime, uint64_t lastUpTime) {
    const bool handled = WLXUIStandardButtonHandler::handleButton(buttons, eventType, firstDownTime, lastUpTime);
    // Types 4 and 5 go unhandled without a log entry; the returned result is not affected.
    if (!handled && eventType != 4 && eventType != 5)
        KESTROS_LOG(log::kNotice, "{} did not handle 0x{:x} {}", className(), buttons, eventType);
    return handled;
}

}  // namespace whirlex
