#pragma once

#include <memory>

#include "kestros/ui/Input.h"

namespace kestros::ui {

class Window;

// The responder chain: view -> its view controller (when it is that controller's view) or its
// superview; view controller -> its view's superview (or its parent / presenting controller);
// window -> none.
class Responder : public std::enable_shared_from_this<Responder> {
public:
    virtual ~Responder() = default;

    virtual std::shared_ptr<Responder> nextResponder() const = 0;
    virtual bool canBecomeFirstResponder() const { return false; }
    // Takes first-responder status in the responder's window; false when it cannot (the
    // responder refuses, is not in a window, or the current one refuses to resign).
    virtual bool becomeFirstResponder();
    virtual bool canResignFirstResponder() const { return true; }
    virtual bool resignFirstResponder();
    bool isFirstResponder() const;

    // Crown and button events travel along the chain until a responder returns true.
    virtual bool crownRotated(const CrownEvent& e) { return false; }
    virtual bool buttonEvent(const ButtonEvent& e) { return false; }

protected:
    // The window the responder belongs to, for first-responder bookkeeping.
    virtual std::shared_ptr<Window> responderWindow() const = 0;
};

}  // namespace kestros::ui
