#pragma once

// The client library's button handler: an object that takes handlers for a button mask and an
// event type. The shell hands every hardware-button event to deliverButtonEvent; each live handler
// object whose handler matches the event runs it. Main thread.
//
// Button masks: 1 crown, 2 and 0x10000 side button, 3 crown and side together, 0x20000 home,
// 0x100000 wake key. Event types: 1 up, 2 single press, 3 double press, 4 down, 6 held.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace kestros::wlx {

// Where handlers are registered: for a HID button action, or for an event type (mapped to its
// action).
class WLXSButtonHandlerDelegate {
public:
    using Callback = std::function<bool(uint64_t firstDownTime, uint64_t lastUpTime)>;
    using Token = std::shared_ptr<const Callback>;
    virtual ~WLXSButtonHandlerDelegate() = default;
    virtual Token setHandlerForButton(uint32_t buttons, int buttonAction, Callback handler) = 0;
    virtual void removeHandlerForButton(uint32_t buttons, int buttonAction, const Token& token) = 0;
    // Optional: implementsButtonEventVariants() tells whether a delegate has them.
    virtual bool implementsButtonEventVariants() const { return false; }
    virtual Token setHandlerForButtonEvent(uint32_t buttons, int buttonEvent, Callback handler) {
        return setHandlerForButton(buttons, buttonEvent, std::move(handler));
    }
    virtual void removeHandlerForButtonEvent(uint32_t buttons, int buttonEvent, const Token& token) {
        removeHandlerForButton(buttons, buttonEvent, token);
    }
};

// How in-process plug-ins reach the shell's last button handler: the shell makes that handler the
// bridge's delegate, and what plug-ins register here is registered there. Without a delegate
// nothing is registered and the token is none. Any thread.
class WLXSButtonHandlerBridge {
public:
    using Callback = WLXSButtonHandlerDelegate::Callback;
    using Token = WLXSButtonHandlerDelegate::Token;

    static WLXSButtonHandlerBridge& shared();

    // Kept weakly.
    void setDelegate(std::weak_ptr<WLXSButtonHandlerDelegate> delegate);
    std::shared_ptr<WLXSButtonHandlerDelegate> delegate() const;

    Token setHandlerForButton(uint32_t buttons, int buttonAction, Callback handler);
    void removeHandlerForButton(uint32_t buttons, int buttonAction, const Token& token);
    // For an event type: the delegate maps it to its action.
    Token setHandlerForButtonEvent(uint32_t buttons, int buttonEvent, Callback handler);
    void removeHandlerForButtonEvent(uint32_t buttons, int buttonEvent, const Token& token);

private:
    mutable std::mutex m_;
    std::weak_ptr<WLXSButtonHandlerDelegate> delegate_;
};

class WLXSButtonHandler : public std::enable_shared_from_this<WLXSButtonHandler> {
public:
    // The handler's answer is the library's own event disposition; the shell only counts that one ran.
    using Handler = std::function<int64_t()>;

    static std::shared_ptr<WLXSButtonHandler> create();
    ~WLXSButtonHandler();

    // Replaces an earlier handler of the same mask and event; none removes it.
    void setHandlerForButtons(uint32_t buttonMask, int eventType, Handler handler);
    bool hasHandler(uint32_t buttonMask, int eventType) const;

    // Runs the matching handlers of every live handler object; true when one ran.
    static bool deliverButtonEvent(uint32_t buttonMask, int eventType);

private:
    WLXSButtonHandler() = default;
    std::map<std::pair<uint32_t, int>, Handler> handlers_;
};

// Texts for logs: "Crown", "Side", "Side (legacy)", "Crown+Side", "Home", "Wake", else "0x<hex>";
// "Up", "SinglePress", "DoublePress", "Down", "Hold", else the number.
std::string WLXSButtonMaskString(uint32_t buttonMask);
std::string WLXSButtonEventTypeString(int eventType);

}  // namespace kestros::wlx
