#pragma once

#include <map>
#include <functional>
#include <memory>
#include <vector>

#include "kestros/ui/View.h"

namespace kestros::ui {

class ViewController;
class Window;
using WindowPtr = std::shared_ptr<Window>;

namespace WindowLevel {
inline constexpr double kNormal = 0;
inline constexpr double kStatusBar = 1000;
inline constexpr double kAlert = 2000;
}  // namespace WindowLevel

// The name under which an application announces that a window stopped being the key window
// (object: that window).
inline constexpr const char* kWindowDidResignKeyNotification = "kestros.ui.WindowDidResignKey";

// A root of the view tree shown on the screen. Windows are listed while alive; the visible ones
// stack by level (equal levels: the later shown on top). At most one is the key window.
class Window : public View {
public:
    // Defaults to the main screen's bounds.
    static WindowPtr create(std::optional<Rect> frame = std::nullopt);
    // A window of a subclass (its constructor takes the frame), listed like any other.
    template <class T>
    static std::shared_ptr<T> createOfClass(std::optional<Rect> frame = std::nullopt) {
        auto w = makeView<T>(frame.value_or(mainScreenBounds()));
        registerWindow(w);
        return w;
    }
    ~Window() override;
    // A window that answers false is never made the key window.
    virtual bool canBecomeKeyWindow() const { return true; }

    double level() const { return level_; }
    void setLevel(double l) { level_ = l; }
    // The window's display context: a number no other window of the process has had.
    uint32_t contextID() const { return contextID_; }
    // The live window of that display context, or none.
    static WindowPtr windowWithContextID(uint32_t contextID);
    // Shows the window (hidden = false) and makes it the key window.
    void makeKeyAndVisible();
    void makeKeyWindow();
    bool isKeyWindow() const;
    // Told on the main thread whenever another window becomes the key window (resigned: the one
    // that was key, or none). The application posts the toolkit's key-window notifications from it.
    static void setKeyWindowChangeHandler(std::function<void(const WindowPtr& resigned, const WindowPtr& became)> handler);

    // Installs the controller's view as the window's content (filling the window, resizing
    // with it); the controller appears when the window is shown (or now when it is visible).
    std::shared_ptr<ViewController> rootViewController() const { return root_; }
    void setRootViewController(std::shared_ptr<ViewController> vc);

    // Injects a touch at a point of the window's coordinates. A touch that begins on no view is
    // dropped with the rest of its sequence.
    void sendTouch(uint64_t id, TouchPhase phase, Point p);
    // A tap: began and ended at p.
    void tap(Point p, uint64_t id = 1);
    // Ends every touch in progress as cancelled: recognisers and views hear Cancelled.
    void cancelAllTouches();
    // The same in every window (their views and recognisers hear it at once); the rest of each
    // cancelled sequence is dropped.
    static void cancelTouchesInAllWindows();

    std::shared_ptr<Responder> firstResponder() const { return firstResponder_.lock(); }

    // Injects a crown step of delta revolutions now; the velocity is delta over the time since
    // the previous step (0 for the first step after a rest of CrownInputSequencer::kIdleInterval).
    // Returns whether a responder handled it.
    bool sendCrownRotation(double delta);
    // The application's say on crown events before any window hears them: a gate that answers
    // false drops the event (sendCrownRotation then answers false). None: every event goes on.
    static void setCrownEventGate(std::function<bool()> gate);
    // Injects a button transition; Down and Up go out at once, presses when detected.
    bool sendButton(uint32_t button, bool down);
    // The responders an event goes to, in order: the first responder (or the root view
    // controller, or the window) and its next responders.
    std::vector<std::shared_ptr<Responder>> eventResponders();

    // Visible windows, bottom to top.
    static std::vector<WindowPtr> visibleWindows();
    static WindowPtr keyWindow();
    // The topmost view under a screen point in the visible windows.
    static ViewPtr hitTestScreen(Point p);

    std::shared_ptr<Responder> nextResponder() const override { return nullptr; }
    std::string className() const override { return "Window"; }

protected:
    explicit Window(const Rect& frame);
    static Rect mainScreenBounds();
    static void registerWindow(const WindowPtr& window);

private:
    friend class Responder;
    friend View;
    template <class T, class... A>
    friend std::shared_ptr<T> makeView(A&&...);
    void setFirstResponder(std::weak_ptr<Responder> r) { firstResponder_ = std::move(r); }

    struct TouchRecord {
        Touch touch;
        std::vector<GestureRecognizerPtr> recognizers;
        bool viewCancelled = false;
    };
    struct ButtonRecord {
        bool down = false;
        bool longFired = false;
        int presses = 0;
        uint64_t firstDown = 0, lastUp = 0;
        uint64_t generation = 0;
    };
    bool route(const ButtonEvent& e);
    std::map<uint64_t, TouchRecord> touches_;
    std::map<uint32_t, ButtonRecord> buttons_;
    double lastCrownTime_ = -1;
    double level_ = WindowLevel::kNormal;
    uint32_t contextID_ = 0;
    uint64_t order_ = 0;
    std::shared_ptr<ViewController> root_;
    std::weak_ptr<Responder> firstResponder_;
};

}  // namespace kestros::ui
