#pragma once

// Short notices that need no answer (screen locked, workout paused, workout saved): a
// full-screen overlay above everything, status bar included, that fades in over a blurred still
// of the app, stays for a while and fades out by itself. It never takes touches: they go to the
// app below. Main thread only.
//
//   SRLAlertView                    what a notice's content may implement (both optional)
//   SRLAlertController              shows one content view in a window of its own for a duration
//   SRLAlertViewController          that window's root: blur below, content on top, the fades
//   SRLSessionInteractionAlertView  the standard notice: a title and a message
//
// Time on screen: 0.3 s fade-in + the duration + 0.3 s fade-out.

#include <functional>
#include <memory>
#include <string>

#include "kestros/base/Object.h"
#include "kestros/ui/Label.h"
#include "kestros/ui/View.h"
#include "kestros/ui/ViewController.h"
#include "kestros/ui/Window.h"

namespace stridelo {

// Implemented by the content of a notice (beside kestros::ui::View). Both calls are optional:
// the defaults do nothing, and a content view that does not implement this interface at all is
// shown and removed the same way.
class SRLAlertView {
public:
    virtual ~SRLAlertView() = default;
    // Just before the fade-in starts.
    virtual void alertViewWillPresent() {}
    // When the hold is over, just before the fade-out starts.
    virtual void alertViewWillDismiss() {}
};

// The overlay window's root controller: a clear view holding a blurred still of the source view
// and the content view on top, both filling it.
class SRLAlertViewController : public kestros::ui::ViewController {
public:
    // alertView: the content (ideally an SRLAlertView); blurSourceView: whose picture is blurred
    // (none: the blur view stays empty).
    static std::shared_ptr<SRLAlertViewController> initWithAlertView(kestros::ui::ViewPtr alertView,
                                                                     kestros::ui::ViewPtr blurSourceView);

    // Fades in (0.3 s, ease-out), holds the duration on the main queue, fades out (0.3 s,
    // ease-in), then calls completion.
    void displayForDuration(double duration, std::function<void()> completion);

    const kestros::ui::ViewPtr& blurView() const { return blurView_; }
    void setBlurView(kestros::ui::ViewPtr v) { blurView_ = std::move(v); }
    const kestros::ui::ViewPtr& alertView() const { return alertView_; }
    void setAlertView(kestros::ui::ViewPtr v) { alertView_ = std::move(v); }

    void loadView() override;
    std::string className() const override { return "SRLAlertViewController"; }

    SRLAlertViewController(kestros::ui::ViewPtr alertView, kestros::ui::ViewPtr blurSourceView);

private:
    kestros::ui::ViewPtr blurView_;
    kestros::ui::ViewPtr alertView_;
    std::weak_ptr<kestros::ui::View> blurSource_;
};

class SRLAlertController : public kestros::Object {
public:
    static std::shared_ptr<SRLAlertController> initWithAlertView(kestros::ui::ViewPtr alertView);

    // Makes a window of its own over the main screen at the status bar level, not taking
    // touches, shows the content in it for the duration and drops the window when the fade-out
    // ends. The controller keeps itself alive until then: callers need not hold it. Each call
    // makes its own window.
    void showForDuration(double duration);

    const kestros::ui::ViewPtr& alertView() const { return alertView_; }
    void setAlertView(kestros::ui::ViewPtr v) { alertView_ = std::move(v); }
    // The overlay window while a notice is up (the latest one when shown twice).
    const kestros::ui::WindowPtr& window() const { return window_; }
    void setWindow(kestros::ui::WindowPtr w) { window_ = std::move(w); }

    explicit SRLAlertController(kestros::ui::ViewPtr alertView) : alertView_(std::move(alertView)) {}

private:
    kestros::ui::ViewPtr alertView_;
    kestros::ui::WindowPtr window_;
};

// The standard notice: a 17 pt white title whose first baseline sits 50 pt from the top and an
// 11 pt light grey message whose first baseline lies 25 pt below the title's last one.
class SRLSessionInteractionAlertView : public kestros::ui::View, public SRLAlertView {
public:
    static std::shared_ptr<SRLSessionInteractionAlertView> initWithTitle(const std::string& title,
                                                                         const std::string& message);

    const std::shared_ptr<kestros::ui::Label>& titleLabel() const { return titleLabel_; }
    void setTitleLabel(std::shared_ptr<kestros::ui::Label> l) { titleLabel_ = std::move(l); }
    const std::shared_ptr<kestros::ui::Label>& messageLabel() const { return messageLabel_; }
    void setMessageLabel(std::shared_ptr<kestros::ui::Label> l) { messageLabel_ = std::move(l); }

    void layoutSubviews() override;
    std::string className() const override { return "SRLSessionInteractionAlertView"; }

protected:
    explicit SRLSessionInteractionAlertView(const kestros::ui::Rect& frame) : View(frame) {}

private:
    template <class T, class... A>
    friend std::shared_ptr<T> kestros::ui::makeView(A&&...);
    void setUp(const std::string& title, const std::string& message);

    std::shared_ptr<kestros::ui::Label> titleLabel_;
    std::shared_ptr<kestros::ui::Label> messageLabel_;
};

}  // namespace stridelo
