#pragma once

// The window class of the shell's small status indicators (the companion-connection and on-wrist
// indicators): a window that never becomes the key window, so showing one never takes the
// buttons and the crown away from the window that has them.

#include <memory>
#include <optional>

#include "kestros/ui/Window.h"

namespace whirlex {

class WLXStatusIndicatorWindow : public kestros::ui::Window {
public:
    static std::shared_ptr<WLXStatusIndicatorWindow> create(std::optional<kestros::ui::Rect> frame = std::nullopt) {
        return kestros::ui::Window::createOfClass<WLXStatusIndicatorWindow>(frame);
    }
    explicit WLXStatusIndicatorWindow(const kestros::ui::Rect& frame) : kestros::ui::Window(frame) {}
    bool canBecomeKeyWindow() const override { return false; }
    std::string className() const override { return "WLXStatusIndicatorWindow"; }
};

}  // namespace whirlex
