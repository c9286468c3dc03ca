#pragma once

// The client library's button listener: an application registers a handler per button mask and
// event type, and the shell hands it the hardware-button events it does not keep for itself.
// Handlers run on the listeners' own serial queue, never on the main thread, so a handler may wait
// synchronously for the main queue. A handler answers true to leave the event to the system, false
// when the application took it.
//
// Button masks and event types are the shell's (WLXSButtonHandler.h): mask 2 is the side button;
// event 2 a single press (tap), 6 a press held (long press).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "kestros/dispatch/Queue.h"
#include "kestros/wlx/WLXSButtonListenerCache.h"

namespace kestros::plist {
class Value;
}

namespace kestros::wlx {

inline constexpr uint32_t kWLXSButtonListenerSideButton = 2;
inline constexpr int kWLXSButtonListenerEventTap = 2;
inline constexpr int kWLXSButtonListenerEventLongPress = 6;

class WLXSButtonListener : public std::enable_shared_from_this<WLXSButtonListener> {
public:
    using Handler = std::function<bool()>;

    static std::shared_ptr<WLXSButtonListener> create();
    ~WLXSButtonListener();

    // Replaces an earlier handler of the same mask and event; an empty handler removes it. Any
    // thread.
    void setHandlerForButtons(uint32_t buttonMask, int eventType, Handler handler);
    bool hasHandler(uint32_t buttonMask, int eventType) const;

    // The shell's side: one button event. Every live listener with a handler for it runs that
    // handler on handlerQueue(); the completion, there too, gets whether all of them left the event
    // to the system (none when no handler matched; then it is not called). Answers whether a
    // handler matched. Any thread.
    static bool deliverButtonEvent(uint32_t buttonMask, int eventType,
                                   std::function<void(bool leftToSystem)> completion = {});
    // An event of the hardware path as the event-injection service hands it to the application
    // ({"EventType": "Button", "Buttons": n, "ButtonEventType": t}, t 2 a press, 4 a long press, 6
    // held): presses go to the listeners as taps, long presses and holds as event 6; other events,
    // other types and malformed dictionaries are not the listeners' (false).
    static bool deliverInjectedButtonEvent(const plist::Value& event);

    // The queue handlers run on.
    static dispatch::QueuePtr handlerQueue();

private:
    WLXSButtonListener() = default;
    std::optional<Handler> handlerFor(uint32_t buttonMask, int eventType) const;
    WLXSButtonListenerCache<Handler> handlers_;
};

}  // namespace kestros::wlx
