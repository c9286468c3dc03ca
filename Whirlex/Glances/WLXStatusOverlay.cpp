/*
 * Keeps the wanted text and visibility under a mutex and brings a window and label into line with
 * them on the main queue. Each setter stores its value and then calls apply, whose block reads the
 * state when it runs rather than when it was queued, so several quick changes settle on the
 * latest. The window is made on showing and dropped on hiding, while the label is made once and
 * reused.
 */
#include "Whirlex/Glances/WLXStatusOverlay.h"

#include "kestros/dispatch/Queue.h"
#include "kestros/ui/Color.h"
#include "kestros/ui/Font.h"
#include "kestros/ui/Label.h"
#include "kestros/ui/Window.h"

namespace whirlex {

namespace ui = kestros::ui;

std::shared_ptr<WLXStatusOverlay> WLXStatusOverlay::create(const ui::Rect& frame, double displayScale) {
    return std::shared_ptr<WLXStatusOverlay>(new WLXStatusOverlay(frame, displayScale));
}

// The size is turned into pixels here and divided back in apply: 200 points at scale 2 is kept as
// 400 and drawn as 200. A scale of zero or less becomes 1, so that division is defined.
// displayScale_ must stay declared before frame_, whose initializer reads it.
WLXStatusOverlay::WLXStatusOverlay(const ui::Rect& frame, double displayScale)
    : displayScale_(displayScale > 0 ? displayScale : 1),
      frame_(frame.origin.x, frame.origin.y, frame.size.width * displayScale_, frame.size.height * displayScale_) {}

void WLXStatusOverlay::setStatusString(std::string text) {
    {
        std::lock_guard l(m_);
        statusString_ = std::move(text);
    }
    apply();
}

void WLXStatusOverlay::setHidden(bool hidden) {
    {
        std::lock_guard l(m_);
        if (hidden_ == hidden) return;
        hidden_ = hidden;
    }
    apply();
}

bool WLXStatusOverlay::isHidden() const {
    std::lock_guard l(m_);
    return hidden_;
}

std::string WLXStatusOverlay::statusString() const {
    std::lock_guard l(m_);
    return statusString_;
}

std::shared_ptr<ui::Window> WLXStatusOverlay::context() const {
    std::lock_guard l(m_);
    return context_;
}

void WLXStatusOverlay::apply() {
    // The weak reference lets an overlay released before the block runs go away undrawn.
    std::weak_ptr<WLXStatusOverlay> weak = weak_from_this();
    kestros::dispatch::Queue::main()->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        bool hidden;
        std::string text;
        std::shared_ptr<ui::Window> context;
        {
            std::lock_guard l(self->m_);
            hidden = self->hidden_;
            text = self->statusString_;
            context = self->context_;
        }
        if (hidden) {
            // Without a window there is nothing to take down, as when text is set while hidden.
            if (!context) return;
            // Detach the layer and drop the context.
            if (self->textLayer_) self->textLayer_->removeFromSuperview();
            context->setHidden(true);
            std::lock_guard l(self->m_);
            self->context_.reset();
            return;
        }
        double scale = self->displayScale_;
        if (!self->textLayer_) {
            // The layer is laid out in pixels; the window system here works in points.
            self->textLayer_ = ui::Label::create(ui::Rect(0, 0, self->frame_.size.width / scale, kWLXStatusOverlayTextHeight / scale));
            self->textLayer_->setTextAlignment(ui::TextAlignment::Center);
            self->textLayer_->setFont(ui::Font::system(kWLXStatusOverlayFontSize / scale));
            self->textLayer_->setBackgroundColor(ui::Color::rgb(0.28, 0.11, 0.43, 1.0));
            self->textLayer_->setTextColor(ui::Color::rgb(1, 1, 1, 1));
        }
        self->textLayer_->setText(text);
        // A window already on screen needs just the new text.
        if (context) return;
        context = ui::Window::create(ui::Rect(self->frame_.origin.x, self->frame_.origin.y, self->frame_.size.width / scale,
                                              kWLXStatusOverlayTextHeight / scale));
        context->setLevel(kWLXStatusOverlayLevel);
        context->setUserInteractionEnabled(false);  // ignores hit-testing
        context->addSubview(self->textLayer_);
        context->setHidden(false);
        // The window is published once fully set up, so context() does not return a half-built
        // one.
        std::lock_guard l(self->m_);
        self->context_ = context;
    });
}

}  // namespace whirlex
