#pragma once

// One line of status text drawn over everything else: a text layer in a display context of its
// own (here a window above every other window), shown and hidden on request. Its state changes
// on the caller's queue (the overlay server's); the drawing follows on the main thread.

#include <memory>
#include <mutex>
#include <string>

#include "kestros/ui/Geometry.h"

namespace kestros::ui {
class Window;
class Label;
}  // namespace kestros::ui

namespace whirlex {

inline constexpr double kWLXStatusOverlayLevel = 10000;
inline constexpr double kWLXStatusOverlayTextHeight = 42;  // pixels
inline constexpr double kWLXStatusOverlayFontSize = 32;    // pixels

class WLXStatusOverlay : public std::enable_shared_from_this<WLXStatusOverlay> {
public:
    // frame in points; the overlay keeps the origin and takes the size in pixels.
    static std::shared_ptr<WLXStatusOverlay> create(const kestros::ui::Rect& frame, double displayScale);

    void setStatusString(std::string text);
    void setHidden(bool hidden);
    bool isHidden() const;
    std::string statusString() const;
    // Pixels.
    kestros::ui::Rect frame() const { return frame_; }
    // The window showing the text (main thread; none while hidden).
    std::shared_ptr<kestros::ui::Window> context() const;

private:
    WLXStatusOverlay(const kestros::ui::Rect& frame, double displayScale);
    void apply();

    mutable std::mutex m_;
    bool hidden_ = true;
    std::string statusString_;
    double displayScale_;
    std::shared_ptr<kestros::ui::Window> context_;
    std::shared_ptr<kestros::ui::Label> textLayer_;
    kestros::ui::Rect frame_;
};

}  // namespace whirlex
