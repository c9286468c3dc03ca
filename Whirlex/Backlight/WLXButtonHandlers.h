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

#include "kestros/wlx/WLXPI.h"
#include "kestros/wlx/WLXSButtonHandler.h"

namespace whirlex {

using WLXSButtonHandlerDelegate = kestros::wlx::WLXSButtonHandlerDelegate;

class WLXUIStandardButtonHandler : public WLXSButtonHandlerDelegate, public kestros::wlx::WLXPIButtonHandlerProtocol {
public:
    virtual ~WLXUIStandardButtonHandler() = default;
    Token setHandlerForButton(uint32_t buttons, int buttonAction, Callback handler) override;
    void removeHandlerForButton(uint32_t buttons, int buttonAction, const Token& token) override;
    bool implementsButtonEventVariants() const override { return true; }
    Token setHandlerForButtonEvent(uint32_t buttons, int buttonEvent, Callback handler) override;
    void removeHandlerForButtonEvent(uint32_t buttons, int buttonEvent, const Token& token) override;
    // Handlers of exactly this mask (a chord only matches its own), for the event type's action.
    bool handleButton(uint32_t buttons, int eventType, uint64_t firstDownTime = 0, uint64_t lastUpTime = 0) override;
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

// The application object's last handler. Made by create(), it is the delegate of the client
// library's button-handler bridge: in-process plug-ins register their handlers with it there.
class WLXUIFinalButtonHandler : public WLXUIStandardButtonHandler {
public:
    static std::shared_ptr<WLXUIFinalButtonHandler> create();
    bool handleButton(uint32_t buttons, int eventType, uint64_t firstDownTime = 0, uint64_t lastUpTime = 0) override;

protected:
    const char* className() const override { return "WLXUIFinalButtonHandler"; }
};

}  // namespace whirlex
