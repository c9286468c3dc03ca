#pragma once

// The shell's reusable button handlers: per button mask and HID button action, a stack of
// callbacks offered an event newest first until one handles it. The application button handler
// is asked first while an app is in front (the button listener service registers its callbacks
// there); the final handler is the application object's last.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace whirlex {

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

class WLXUIStandardButtonHandler : public WLXSButtonHandlerDelegate {
public:
    virtual ~WLXUIStandardButtonHandler() = default;
    Token setHandlerForButton(uint32_t buttons, int buttonAction, Callback handler) override;
    void removeHandlerForButton(uint32_t buttons, int buttonAction, const Token& token) override;
    bool implementsButtonEventVariants() const override { return true; }
    Token setHandlerForButtonEvent(uint32_t buttons, int buttonEvent, Callback handler) override;
    void removeHandlerForButtonEvent(uint32_t buttons, int buttonEvent, const Token& token) override;
    // Handlers of exactly this mask (a chord only matches its own), for the event type's action.
    virtual bool handleButton(uint32_t buttons, int eventType, uint64_t firstDownTime = 0, uint64_t lastUpTime = 0);
    void removeAllHandlers();

protected:
    virtual const char* className() const { return "WLXUIStandardButtonHandler"; }

private:
    std::mutex m_;
    std::map<uint32_t, std::map<int, std::vector<Token>>> buttonToButtonHandler_;
};

// Consulted first by the view controller of an app in front; the button listener service
// registers its callbacks here.
class WLXUIApplicationButtonHandler : public WLXUIStandardButtonHandler,
                                      public std::enable_shared_from_this<WLXUIApplicationButtonHandler> {
public:
    static std::shared_ptr<WLXUIApplicationButtonHandler> sharedInstance();

protected:
    const char* className() const override { return "WLXUIApplicationButtonHandler"; }
};

// The application object's last handler.
class WLXUIFinalButtonHandler : public WLXUIStandardButtonHandler {
public:
    bool handleButton(uint32_t buttons, int eventType, uint64_t firstDownTime = 0, uint64_t lastUpTime = 0) override;

protected:
    const char* className() const override { return "WLXUIFinalButtonHandler"; }
};

}  // namespace whirlex
